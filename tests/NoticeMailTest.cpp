// Notices through a real mail server: a money warning, decided by the
// thresholds and mailed from its own thread, arrives with its subject, its
// KOI8-R body and its placeholders filled.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "common/CodePage.h"
#include "common/Text.h"
#include "service/core/Config.h"
#include "service/accounts/MoneyWarnings.h"
#include "service/records/Notices.h"
#include "service/core/ServiceLog.h"
#include "tests/support/TestSupport.h"

namespace zendral {
namespace {

using namespace service;

// The loopback mail server of tests/support/smtp_sink.py.
class MailSink {
public:
    MailSink()
        : server_({"/usr/bin/python3", test::sourceFolder() + "tests/support/smtp_sink.py", folder_.path()}, {},
                  folder_ / "sink.out") {}

    // The port, once the server listens; 0 when it did not start.
    int port() {
        if (!test::waitUntil([&] { return test::fileExists(folder_ / "port") || !server_.running(); })) return 0;
        if (!test::fileExists(folder_ / "port")) return 0;
        return readInt(test::readFile(folder_ / "port"));
    }
    std::string output() { return test::readFile(folder_ / "sink.out"); }
    bool has(int n) { return test::fileExists(folder_ / ("message" + std::to_string(n) + ".eml")); }
    std::string message(int n) { return test::readFile(folder_ / ("message" + std::to_string(n) + ".eml")); }
    std::string envelope(int n) { return test::readFile(folder_ / ("message" + std::to_string(n) + ".env")); }

private:
    test::TempDir folder_;
    test::Child server_;
};

std::vector<std::string> headerLines(const std::string& message) {
    return split(message.substr(0, message.find("\r\n\r\n")), '\n');
}

bool hasLine(const std::vector<std::string>& lines, const std::string& line) {
    for (const std::string& l : lines)
        if (l == line + "\r") return true;
    return false;
}

TEST(NoticeMailTest, MoneyWarningReachesTheMailbox) {
    MailSink sink;
    const int port = sink.port();
    ASSERT_NE(port, 0) << "the mail server did not start (is python3-aiosmtpd installed?)\n" << sink.output();

    test::TempDir home;
    test::writeFile(home / "template/warn2.tpl",
                    "Здравствуйте, <FullName>!\n"
                    "Остаток: <money> у.е., тариф <tariff>, <unknown> остается.\n"
                    ".\n"
                    "Zendral\n");
    Config config = Config::withDefaults("host");
    config.smtpServer = "127.0.0.1";
    config.smtpPort = port;
    config.mailFrom = "billing@example.com";
    config.senderName = "Биллинг";
    const SystemClock clock;
    ServiceLog log(home.path(), clock, nullptr);
    ASSERT_TRUE(log.open());

    NoticeAccount account;
    account.name = "ivan";
    account.fullName = "Иван Петров";
    account.email = "ivan@example.com";
    account.tariff = "night";
    account.money = 4.5;
    // The balance fell from 7 to 4.5 with thresholds 10, 5, 1: the second warning.
    const MoneyWarningStep step = checkMoneyWarnings({3, {10, 5, 1}}, account.money, 0x1, true);
    ASSERT_EQ(step.notice, kNoticeWarning2);
    {
        Notices notices(config, log, clock);
        notices.loadTemplates(home.path());
        notices.send(step.notice, account);
        notices.waitAll();
    }
    ASSERT_TRUE(sink.has(1)) << test::readFile(log.fileName());
    EXPECT_EQ(sink.envelope(1), "MAIL FROM:billing@example.com\r\nRCPT TO:ivan@example.com\r\n");

    const std::string message = sink.message(1);
    const std::vector<std::string> header = headerLines(message);
    EXPECT_TRUE(hasLine(header, "Subject: " + utf8ToKoi8r("предупреждение #2"))) << message;
    EXPECT_TRUE(hasLine(header, "From: " + utf8ToKoi8r("Биллинг") + " <billing@example.com>")) << message;
    EXPECT_TRUE(hasLine(header, "To: ivan@example.com"));
    EXPECT_TRUE(hasLine(header, "Content-Type: text/plain; charset=koi8-r"));
    EXPECT_TRUE(hasLine(header, "X-Mailer: Zendral for R&RAS"));

    const std::string body = message.substr(message.find("\r\n\r\n") + 4);
    EXPECT_EQ(koi8rToUtf8(body),
              "Здравствуйте, Иван Петров!\r\n"
              "Остаток: 4.50 у.е., тариф night, <unknown> остается.\r\n"
              ".\r\n"
              "Zendral\r\n"
              "\r\n");
    EXPECT_EQ(body.find("Здравствуйте"), std::string::npos) << "the body is not UTF-8";
    EXPECT_EQ(test::readFile(log.fileName()), "") << "nothing failed";
}

}  // namespace
}  // namespace zendral
