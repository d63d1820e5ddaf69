// krosvc as a real process runs a command job dropped into commands/ on its
// next monitor cycle: the account changes on disk, a new user reaches the
// dial-in server's user database and can dial in, and the job leaves only
// its results.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <filesystem>

#include "common/AccountRecord.h"
#include "rasemu/FakeRas.h"
#include "rasemu/tests/RasdProcess.h"
#include "tests/support/AccountFiles.h"
#include "tests/support/TestSupport.h"

namespace zendral {
namespace {

namespace fs = std::filesystem;

// The service binary is copied into home, next to the commands/, config/ and tariff/ folders this
// test fills.
TEST(ExternalCommandsProcessTest, AJobDroppedWhileTheServiceRunsIsExecuted) {
    test::TempDir root;
    std::string rasDir = root / "ras/";
    std::string home = root / "zendral/";
    fs::create_directories(rasDir);
    fs::create_directories(home + "commands");
    fs::copy_file(test::binFolder() + "krosvc", home + "krosvc");
    // Moves the registry, run folder, event log, computer name and dial-in folder into the
    // temporary tree. rasctl gets the same map, so both processes see one dial-in server.
    std::map<std::string, std::string> environment{
        {"ZENDRAL_REGISTRY", root / "registry.reg"}, {"ZENDRAL_RUN_DIR", root / "run"},
        {"ZENDRAL_EVENTLOG", root / "events.txt"},   {"ZENDRAL_COMPUTERNAME", "ras1"},
        {"ZENDRAL_RAS_DIR", rasDir}};
    test::RasdServers ras(rasDir, "");
    ASSERT_TRUE(ras.start("ras1"));
    // ann must already exist on the dial-in server for the job's setmoney line.
    ASSERT_EQ(test::run({test::binFolder() + "rasctl", "user", "add", "ann", "pw1", "--dialin"}, environment).status, 0);

    test::writeFile(home + "config/kro.cfg", "#checkevery 1\n#enableexternalcommands 1\n#loggingtype 0\n"
                                             "#usersdata 0\n#userschanges 0\n");
    test::writeFile(home + "tariff/prepaid.trf", "#name Prepaid\n#defmoney 7\n");
    auto logText = [&] {
        std::string text;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(home + "logs", ec))
            if (e.path().extension() == ".log") text += test::readFile(e.path());
        return text;
    };
    test::Child service({home + "krosvc"}, environment, root / "out.txt");
    // The job is dropped only after the monitor thread reports its start, so it arrives while the
    // service is running.
    ASSERT_TRUE(test::waitUntil([&] { return logText().find("запуск потока контроля - успешно") != std::string::npos; }))
        << logText() << test::readFile(root / "out.txt");
    EXPECT_NE(logText().find("инициализация модуля обработки внешних команд  - успешно"), std::string::npos);

    // The .go file is written after the complete .cmd. The wait ends when the service has removed
    // the .cmd.
    test::writeFile(home + "commands/shop.cmd",
                    "user ann setmoney 42.5\nadduser zed pw123 \"Zed Z\" prepaid \"\" \"\" \"\" \"\" 1 0\n");
    test::writeFile(home + "commands/shop.go", "");
    ASSERT_TRUE(test::waitUntil([&] { return !test::fileExists(home + "commands/shop.cmd"); }));

    // Each command line comes back prefixed with "0,", and adduser's password is replaced by ***.
    EXPECT_EQ(test::readFile(home + "commands/shop.ok"),
              "0,user ann setmoney 42.5\n0,adduser zed *** \"Zed Z\" prepaid \"\" \"\" \"\" \"\" 1 0\n");
    EXPECT_FALSE(test::fileExists(home + "commands/shop.go"));
    std::optional<AccountRecord> ann = test::readAccountFile(home + "users/ann.dat");
    ASSERT_TRUE(ann);
    EXPECT_EQ(ann->balance, 42.5);
    EXPECT_TRUE(test::fileExists(home + "users/zed.dat"));
    // The new user dials in with the password the job gave him.
    test::RunResult dial = test::run({test::binFolder() + "rasctl", "dial", "zed", "pw123"}, environment);
    EXPECT_EQ(dial.status, 0) << dial.output;

    // The service must exit with status 0 on SIGTERM.
    service.signal(SIGTERM);
    EXPECT_EQ(service.wait(), 0);
}

}  // namespace
}  // namespace zendral
