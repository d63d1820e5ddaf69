/*
 * Tests the mail notices sent about accounts. A notice slot fixes a subject, a template file and
 * whether the user or the administrator receives the letter. placeholderValues turns a
 * NoticeAccount into text values, fillPlaceholders puts them into a template, and noticeLetter
 * builds the finished message in KOI8-R. Notices loads templates from a folder, sends letters in
 * the background and logs each failure with the clock's time.
 */
#include "service/records/Notices.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "common/CodePage.h"
#include "common/Text.h"
#include "service/core/Config.h"
#include "service/core/ServiceLog.h"
#include "tests/support/TestSupport.h"

namespace zendral::service {
namespace {


// Its numbers are chosen so that each placeholder format shows a rounding or scaling step, checked
// in PlaceholderValuesFollowTheirFormats.
NoticeAccount ivan() {
    NoticeAccount a;
    a.name = "ivan";
    a.fullName = "Иван Петров";
    a.comment = "отдел 5";
    a.email = "ivan@example.com";
    a.tariff = "night";
    a.ip = "10.0.0.7";
    a.money = 4.567;
    a.lastLogin = test::localTime(2024, 1, 15, 13, 5, 9);
    a.calls = 42;
    a.online = 3725;  // 62 minutes 5 seconds
    a.sent = 2048;
    a.received = 1536;
    a.restTime[0] = 600;
    a.restTime[1] = 90;
    a.restTime[2] = 30;
    a.restTime[3] = 0;
    a.restTraffic[0] = 1048576;
    a.restTraffic[1] = 512;
    a.restTraffic[2] = 256;
    a.restTraffic[3] = 1;
    return a;
}

// A port on loopback where nobody listens.
int closedPort() {
    // Binding with port zero lets the system choose a free port, and getsockname reads it back.
    // Once the socket is closed nothing listens there, so a mail relay set to that port cannot be
    // reached.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), length);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

TEST(NoticesTest, SlotsNameTheirSubjectsRecipientsAndSwitches) {
    EXPECT_EQ(noticeSubject(kNoticeWarning2), "предупреждение #2");
    EXPECT_EQ(noticeSubject(kNoticeTimeLimit), "выработка суммарного лимита по времени");
    EXPECT_EQ(noticeSubject(kNoticeConcurrentLogin), "двойное подключение");
    EXPECT_STREQ(noticeSlot(kNoticeDialinRemoved).templateFile, "rmdialin.tpl");
    EXPECT_TRUE(noticeSlot(kNoticeWarning3).toUser);
    EXPECT_FALSE(noticeSlot(kNoticeMoneyLimit).toUser);

    // Warnings go whatever #mailwhen says; the others by their own bit.
    EXPECT_TRUE(noticeWanted(0, kNoticeWarning1));
    // Bit 0x08 is the switch for user-deleted notices. 0x37 lacks that bit, so the notice is
    // refused.
    EXPECT_TRUE(noticeWanted(0x08, kNoticeUserDeleted));
    EXPECT_FALSE(noticeWanted(0x37, kNoticeUserDeleted));
    // Concurrent-login notices have their own bit, 0x20.
    EXPECT_TRUE(noticeWanted(0x20, kNoticeConcurrentLogin));
    // Slot 10 is not wanted even with every bit set.
    EXPECT_FALSE(noticeWanted(0xFF, 10));
}

TEST(NoticesTest, PlaceholdersIgnoreCaseAndKeepUnknownOnes) {
    // The fullname value is itself placeholder text. It shows that filled values are not scanned
    // again.
    const PlaceholderValues values{{"name", "ivan"}, {"money", "4.57"}, {"fullname", "<money>"}};
    const std::pair<const char*, const char*> cases[] = {
        {"<name> has <MONEY>", "ivan has 4.57"},
        {"<NaMe><name>", "ivanivan"},
        {"<unknown> and <>", "<unknown> and <>"},
        {"a < b <name>", "a < b ivan"},
        {"<name", "<name"},
        {"x > y <name>>", "x > y ivan>"},
        // A value is not searched again.
        {"<fullname>", "<money>"},
        {"Привет, <name>!", "Привет, ivan!"},
    };
    // Names match without regard to case. Unknown names, empty brackets and unclosed brackets are
    // copied unchanged, and a stray closing bracket after a filled name stays as text.
    for (auto [text, filled] : cases) EXPECT_EQ(fillPlaceholders(text, values), filled) << text;
}

TEST(NoticesTest, PlaceholderValuesFollowTheirFormats) {
    const std::string all =
        "<name>|<fullname>|<comment>|<email>|<tariff>|<ip>|<money>|<lastlogin>|<calls>|<online>|<sent>|<received>|"
        "<resttimeall>|<resttimemon>|<resttimewek>|<resttimeday>|"
        "<resttrafall>|<resttrafmon>|<resttrafwek>|<resttrafday>|<time>|<date>";
    // Worked formats: money 4.567 becomes 4.57, and online 3725 seconds becomes 62:5, minutes and
    // unpadded seconds. Sent 2048 and received 1536 are divided by 1024 into 2.00 and 1.50. Rest
    // times of 600, 90 and 30 seconds become 10.00, 1.50 and 0.50 minutes. Rest traffic of
    // 1048576, 512, 256 and 1, divided by 1024, gives 1024.00, 0.50, 0.25 and 0.00. The time and
    // date come from the second argument, not from lastLogin.
    EXPECT_EQ(fillPlaceholders(all, placeholderValues(ivan(), test::localTime(2024, 2, 3, 4, 5, 6))),
              "ivan|Иван Петров|отдел 5|ivan@example.com|night|10.0.0.7|4.57|13:05:09 - 15/01/2024|42|62:5|2.00|1.50|"
              "10.00|1.50|0.50|0.00|"
              "1024.00|0.50|0.25|0.00|04:05:06|03/02/2024");
}

TEST(NoticesTest, TemplateLinesLoseCarriageReturnsAndEndInCrLf) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"one", "one\r\n"},
        {"one\r\ntwo\r\n", "one\r\ntwo\r\n"},
        {"one\ntwo", "one\r\ntwo\r\n"},
        {"a\rb\r\n\r\n", "ab\r\n\r\n"},
        {"\xEF\xBB\xBFПривет\r\n", "Привет\r\n"},
    };
    // Lone carriage returns are dropped, and every line, even a last one without an end, ends in
    // CRLF. An empty file stays empty, and a leading UTF-8 byte-order mark is removed.
    for (auto [file, text] : cases) EXPECT_EQ(templateText(file), text) << file;
}

TEST(NoticesTest, TemplatesReplaceTheDefaultTexts) {
    test::TempDir home;
    test::writeFile(home / "template/warn1.tpl", "Баланс <money>\r\nпора платить\r\n");
    test::writeFile(home / "template/deluser.tpl", "");
    const Config config = Config::withDefaults("host");
    ManualClock clock(0);
    ServiceLog log(home.path(), clock, nullptr);
    Notices notices(config, log, clock);
    // Templates are read from the template folder under the given home. A slot with no file, or
    // with an empty one, keeps its built-in message text.
    notices.loadTemplates(home.path());

    EXPECT_EQ(notices.text(kNoticeWarning1), "Баланс <money>\r\nпора платить\r\n");
    EXPECT_EQ(notices.text(kNoticeWarning2), messageText(2006));
    EXPECT_EQ(notices.text(kNoticeUserDeleted), messageText(2081)) << "an empty file keeps the default";
    EXPECT_EQ(notices.text(kNoticeTrafficLimit), messageText(2014));

    // A missing folder is created.
    test::TempDir bare;
    // Loading again from a folder without templates resets the warning to its default, so nothing
    // loaded earlier is kept.
    notices.loadTemplates(bare.path());
    EXPECT_TRUE(test::fileExists(bare / "template"));
    EXPECT_EQ(notices.text(kNoticeWarning1), messageText(2006));
}

TEST(NoticesTest, LettersAreKoi8rAfterTheFilling) {
    MailSettings settings{"relay", 25, "billing@example.com", "Биллинг", "admin@example.com"};
    const std::time_t now = test::localTime(2024, 2, 3, 4, 5, 6);
    NoticeAccount account = ivan();
    // A character that KOI8-R cannot hold becomes a question mark in the converted body.
    account.fullName = "Иван ☃";  // KOI8-R has no snowman

    // The body is filled first and converted afterwards, and the mixed-case placeholder name still
    // matches.
    MailMessage warning = noticeLetter(kNoticeWarning1, "Здравствуйте, <FullName>! <money>\r\n", account, settings, now);
    EXPECT_EQ(warning.recipients, std::vector<std::string>{"ivan@example.com"});
    EXPECT_EQ(warning.senderAddress, "billing@example.com");
    EXPECT_EQ(warning.senderName, utf8ToKoi8r("Биллинг"));
    EXPECT_EQ(warning.subject, utf8ToKoi8r("предупреждение #1"));
    EXPECT_EQ(warning.body, utf8ToKoi8r("Здравствуйте, Иван ?! 4.57\r\n"));
    EXPECT_EQ(koi8rToUtf8(warning.body), "Здравствуйте, Иван ?! 4.57\r\n");
    EXPECT_TRUE(warning.attachments.empty());

    // An administrator notice goes to the admin address in the settings, not to the account's own
    // address. Its subject and body are converted the same way.
    MailMessage deleted = noticeLetter(kNoticeUserDeleted, messageText(2081), account, settings, now);
    EXPECT_EQ(deleted.recipients, std::vector<std::string>{"admin@example.com"});
    EXPECT_EQ(koi8rToUtf8(deleted.subject), "удаление пользователя");
    EXPECT_EQ(koi8rToUtf8(deleted.body), "Пользователь ivan удален.\r\n");
}

TEST(NoticesTest, FailuresAreLoggedAndHostileOrMissingRecipientsSendNothing) {
    test::TempDir home;
    Config config = Config::withDefaults("host");
    config.smtpServer = "127.0.0.1";
    config.smtpPort = closedPort();
    ManualClock clock(test::localTime(2024, 5, 6, 7, 8, 9));
    ServiceLog log(home.path(), clock, nullptr);
    ASSERT_TRUE(log.open());
    {
        // waitAll makes every background send finish before this scope ends and the log is read.
        Notices notices(config, log, clock, std::chrono::milliseconds(500));
        notices.send(kNoticeWarning1, ivan());
        NoticeAccount hostile = ivan();
        // This address carries a line break and a second recipient command. It is refused as an
        // invalid address.
        hostile.email = "ivan@example.com>\r\nRCPT TO:<boss@example.com";
        notices.send(kNoticeWarning2, hostile);
        NoticeAccount silent = ivan();
        silent.email.clear();
        // An empty address sends nothing and writes no log line, so only two lines are expected.
        notices.send(kNoticeWarning3, silent);
        notices.waitAll();
    }
    const std::string prefix = "06/05/2024 - 07:08:09 : ошибка отправки предупреждения - ";
    const std::string text = test::readFile(home / "logs/20240506.log");
    std::vector<std::string> lines = split(text, '\n');
    // Two log lines, plus the empty piece after the last newline.
    ASSERT_EQ(lines.size(), 3u) << text;
    EXPECT_TRUE(lines.back().empty());
    lines.pop_back();
    // Sends run in the background and may finish in any order, so the lines are sorted before they
    // are compared.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines[0], prefix + "An invalid mail address was given");
    EXPECT_EQ(lines[1],
              prefix + "Could not connect to the SMTP server 127.0.0.1 on port " + std::to_string(config.smtpPort));
}

TEST(NoticesTest, AdminNoticesNeedAnAdminAddress) {
    test::TempDir home;
    Config config = Config::withDefaults("host");
    config.smtpServer = "127.0.0.1";
    config.smtpPort = closedPort();
    config.adminEmail.clear();
    ManualClock clock(test::localTime(2024, 5, 6, 7, 8, 9));
    ServiceLog log(home.path(), clock, nullptr);
    ASSERT_TRUE(log.open());
    Notices notices(config, log, clock);
    EXPECT_FALSE(notices.mail(kNoticeUserDeleted, ivan()));
    EXPECT_FALSE(notices.mail(kNoticeWarning1, ivan()));  // the user's address is there; the relay is not
    // One line, plus the empty piece after its newline: only one of the two failed mails wrote to
    // the log.
    EXPECT_EQ(split(test::readFile(home / "logs/20240506.log"), '\n').size(), 2u);
}

TEST(NoticesTest, AccountRecordsGiveTheirValuesInUtf8) {
    AccountRecord r;
    setFieldText(r.userName, "ivan");
    setFieldText(r.fullName, "Иван Петров");
    setFieldText(r.comment, "отдел 5");
    setFieldText(r.tariff, "Night");
    setFieldText(r.address, "10.0.0.7");
    r.balance = 4.5;
    r.onlineTime = 125;
    r.restTraffic = {1024, 2048, 0, 0};
    // The record's fields are converted into a NoticeAccount whose texts are UTF-8. The tariff
    // keeps its letter case.
    NoticeAccount a = noticeAccountOf(r);
    PlaceholderValues v = placeholderValues(a, 0);
    // Online 125 seconds gives 2:5 and balance 4.5 gives 4.50. The second restTraffic entry, 2048,
    // is the monthly value and shows as 2.00.
    EXPECT_EQ(fillPlaceholders("<fullname>, <comment>: <tariff> <ip> <money> <online> <resttrafmon>", v),
              "Иван Петров, отдел 5: Night 10.0.0.7 4.50 2:5 2.00");
}

}  // namespace
}  // namespace zendral::service
