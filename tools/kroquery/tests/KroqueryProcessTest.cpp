// kroquery as a program against krosvc as a process: replies come through
// with the right exit status, rights are enforced, and a wrong password or
// an absent service ends with status 1 and a reason.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

#include "common/AccountRecord.h"
#include "common/StreamSocket.h"
#include "tests/support/TestSupport.h"

namespace zendral {
namespace {

void writeAccount(const std::string& path, const std::string& name, double balance) {
    AccountRecord r;
    setFieldText(r.userName, name);
    setFieldText(r.tariff, "accounts");
    r.balance = balance;
    AccountBytes bytes = encodeAccount(r);
    test::writeFile(path, std::string(bytes.begin(), bytes.end()));
}

TEST(KroqueryProcessTest, RequestsRepliesAndRefusals) {
    test::TempDir root;
    std::string home = test::installService(root.path());
    uint16_t port = test::freePort();
    test::writeFile(home + "config/kro.cfg", "#listenport " + std::to_string(port) + "\n#accountserver acct9\n");
    // "viewer" may read but not disconnect anybody.
    test::writeFile(home + "config/users.cfg",
                    "<user>\nName admin\nPassword secret\nAccessFromIp *\nManageKroGroups *\nUserRights *\n</user>\n"
                    "<user>\nName viewer\nPassword look\nAccessFromIp 127.0.0.1,\nManageKroGroups accounts,\n"
                    "UserRights r_resetstats\n</user>\n");
    writeAccount(home + "users/alice.dat", "alice", 12.5);
    writeAccount(home + "users/bob.dat", "bob", -3);
    auto logText = [&] { return test::serviceLogText(home); };
    test::Child service({home + "krosvc"}, test::serviceEnvironment(root.path()), root / "out.txt");
    ASSERT_TRUE(test::waitUntil([&] {
        return logText().find("запуск потока контроля - успешно") != std::string::npos;
    })) << logText();

    auto kroquery = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {test::binFolder() + "kroquery", "-p", std::to_string(port)});
        return test::run(args);
    };
    struct Case {
        std::vector<std::string> args;
        int status;
        std::vector<std::string> output;
    };
    const Case cases[] = {
        {{"admin", "secret", "1|"}, 0, {"200|acct9\n"}},
        {{"-r", "admin", "secret", "24|alice,bob,"}, 0, {"alice", "12.500", "bob", "-3.000", "accounts"}},
        {{"-r", "viewer", "look", "4|alice"}, 0, {"balance", "12.500"}},
        {{"-r", "admin", "secret", "21|"}, 0, {"0 connections"}},
        {{"admin", "secret", "4|nobody"}, 1, {"302|\n"}},
        {{"-r", "admin", "secret", "24|alice,nobody,"}, 1, {"320 (one of the listed users is unknown)"}},
        {{"-r", "admin", "secret", "34|"}, 0, {"0 connections"}},
        // Rights: the viewer may not disconnect, and not list managers.
        {{"viewer", "look", "23|"}, 1, {"400|\n"}},
        {{"-r", "viewer", "look", "41|"}, 1, {"400 (the manager lacks the right for this operation)"}},
        {{"admin", "secret", "5|"}, 1, {"300|\n"}},
        {{"admin", "wrong", "1|"}, 1, {"unknown manager or wrong password"}},
        {{"nobody", "secret", "1|"}, 1, {"unknown manager or wrong password"}},
    };
    for (const Case& c : cases) {
        test::RunResult r = kroquery(c.args);
        EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.args) << "\n" << r.output;
        for (const std::string& expected : c.output)
            EXPECT_NE(r.output.find(expected), std::string::npos) << expected << "\n" << r.output;
    }
    EXPECT_NE(logText().find("неверный пароль или имя пользователя"), std::string::npos);
    // The password from standard input keeps it off the command line.
    test::RunResult piped =
        test::run({"/bin/sh", "-c",
                   "echo secret | '" + test::binFolder() + "kroquery' -p " + std::to_string(port) + " admin - '1|'"});
    EXPECT_EQ(piped.status, 0) << piped.output;
    EXPECT_EQ(piped.output, "200|acct9\n");

    service.signal(SIGTERM);
    EXPECT_EQ(service.wait(), 0);
    test::RunResult gone = kroquery({"admin", "secret", "1|"});
    EXPECT_EQ(gone.status, 1);
    EXPECT_NE(gone.output.find("cannot connect"), std::string::npos) << gone.output;
}

}  // namespace
}  // namespace zendral
