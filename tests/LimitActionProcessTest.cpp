// A prepaid user runs out of money against a real dial-in server: the
// service cuts him with reason 1, mails the administrator's notice through
// a real SMTP server, and moves him to the plan his tariff names.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <thread>

#include "common/AccountRecord.h"
#include "common/CodePage.h"
#include "common/Text.h"
#include "rasemu/FakeRas.h"
#include "platform/RasBackend.h"
#include "platform/ServiceStatus.h"
#include "rasemu/tests/RasdProcess.h"
#include "service/records/Notices.h"
#include "service/Service.h"
#include "tests/support/AccountFiles.h"
#include "tests/support/TestSupport.h"

namespace zendral {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(LimitActionProcessTest, ExhaustedBalanceCutsMailsAndMoves) {
    test::TempDir root;
    std::string rasDir = root / "ras/";
    std::string home = root / "zendral/";
    std::string mail = root / "mail/";
    fs::create_directories(rasDir);
    fs::create_directories(mail);
    test::RasdServers ras(rasDir);

    test::Child sink({"/usr/bin/python3", test::sourceFolder() + "tests/support/smtp_sink.py", mail}, {},
                     mail + "sink.out");
    ASSERT_TRUE(test::waitUntil([&] { return test::fileExists(mail + "port"); })) << test::readFile(mail + "sink.out");
    int port = readInt(test::readFile(mail + "port"));

    ASSERT_TRUE(ras.start("ras1"));
    ASSERT_EQ(test::run({test::binFolder() + "rasctl", "user", "add", "carol", "pw", "--dialin"},
                        {{"ZENDRAL_RAS_DIR", rasDir}})
                  .status,
              0);

    test::writeFile(home + "config/kro.cfg",
                    "#checkevery 5\n#loggingtype 2\n#usersdata 0\n#userschanges 0\n#mailwhen 4\n"
                    "#smtpserver 127.0.0.1\n#smtpport " + std::to_string(port) +
                    "\n#adminemail admin@example.com\n#mailfrom billing@example.com\n");
    // One money unit a second; at 0 the money action moves the user to "basic".
    test::writeFile(home + "tariff/prepaid.trf",
                    "#name Prepaid\n#defhourcost 1\n#accountlimit 0\n#actionwhen 1\n#actiontypemoney 8\n"
                    "#movetogroupmoney basic\n");
    test::writeFile(home + "tariff/basic.trf", "#name Basic\n");
    AccountRecord carol;
    setFieldText(carol.userName, "carol");
    setFieldText(carol.tariff, "prepaid");
    carol.balance = 2;
    test::writeAccountFile(home, carol);

    service::ServiceOptions options;
    options.programFolder = home;
    options.monitorPeriod = 200ms;
    auto running = std::make_unique<service::Service>(options, nullptr);
    std::thread runner([&] { running->run(); });
    auto logText = [&] {
        std::string text;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(home + "logs", ec))
            if (e.path().extension() == ".log") text += test::readFile(e.path());
        return text;
    };
    EXPECT_TRUE(test::waitUntil([&] { return logText().find("запуск потока контроля") != std::string::npos; }));

    test::RunResult dial = test::run({test::binFolder() + "rasctl", "dial", "carol", "pw"}, {{"ZENDRAL_RAS_DIR", rasDir}});
    EXPECT_EQ(dial.status, 0) << dial.output;
    bool cut = test::waitUntil(
        [&] { return logText().find("инициировано отключение пользователя - carol, причина - выработка бюджета") !=
                     std::string::npos; },
        30s);
    bool moved = test::waitUntil([&] {
        auto account = running->accounts()->find("carol");
        if (!account) return false;
        return &account->currentPlan() == running->plans()->find("basic");
    });
    bool mailed = test::waitUntil([&] { return test::fileExists(mail + "message1.eml"); });

    running->control(platform::kControlStop);
    runner.join();
    running.reset();

    EXPECT_TRUE(cut) << logText();
    EXPECT_TRUE(moved) << logText();
    ASSERT_TRUE(mailed) << test::readFile(mail + "sink.out") << logText();
    std::string envelope = test::readFile(mail + "message1.env");
    EXPECT_NE(envelope.find("admin@example.com"), std::string::npos) << envelope;
    std::string letter = test::readFile(mail + "message1.eml");
    EXPECT_NE(letter.find("charset=koi8-r"), std::string::npos) << letter;
    EXPECT_NE(koi8rToUtf8(letter).find("carol"), std::string::npos) << koi8rToUtf8(letter);

    // The account file keeps the move: the plan's name is in its tariff field.
    std::string saved = test::readFile(home + "users/carol.dat");
    ASSERT_GE(saved.size(), 40u);
    EXPECT_EQ(toLower(saved.substr(20, 5)), "basic");
}

}  // namespace
}  // namespace zendral
