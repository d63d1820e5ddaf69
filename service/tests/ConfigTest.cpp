/*
 * Tests configuration parsing. Each line case parses one text on top of the defaults for host
 * Host1 and checks a single field; together they cover clamping of ranges, unit conversion, lists
 * that append or replace, key case, comments, carriage returns and trimming. Further tests check
 * the defaults, the holiday and privileged-user checks, and loading config/kro.cfg from a program
 * folder.
 */
#include "service/core/Config.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include "common/Clock.h"
#include "common/Messages.h"
#include "tests/support/TestSupport.h"

namespace zendral::service {
namespace {

Config parsed(const std::string& text) {
    // The defaults lower-case the host: an empty #accountserver gives host1, and localServer is
    // \\host1.
    Config c = Config::withDefaults("Host1");
    c.parse(text);
    return c;
}

struct LineCase {
    const char* text;
    // A predicate over the parsed config, plus a label printed when it fails.
    std::function<bool(const Config&)> holds;
    const char* what;
};

TEST(ConfigTest, LinesAndTheValuesTheyGive) {
    // Ranges shown: checkevery keeps 5..300 and resets values outside it to 5; rememberlastconn is
    // clamped to 10..500; connexporttime below 60 is raised to 60; loggingto 7 becomes 2;
    // copycfgevery is minutes times 60, capped at INT_MAX.
    const LineCase cases[] = {
        {"#checkevery 4", [](const Config& c) { return c.checkEvery == 5; }, "below 5 becomes 5"},
        {"#checkevery 300", [](const Config& c) { return c.checkEvery == 300; }, "300 stays"},
        {"#checkevery 301", [](const Config& c) { return c.checkEvery == 5; }, "above 300 becomes 5"},
        {"#rememberlastconn 5", [](const Config& c) { return c.rememberLastConn == 10; }, "below 10"},
        {"#rememberlastconn 1000", [](const Config& c) { return c.rememberLastConn == 500; }, "above 500"},
        {"#connexporttime 30", [](const Config& c) { return c.connExportTime == 60; }, "30 becomes 60"},
        {"#connexporttime 60", [](const Config& c) { return c.connExportTime == 60; }, "60 stays"},
        {"#connexporttime 61", [](const Config& c) { return c.connExportTime == 61; }, "61 stays"},
        {"#loggingto 7", [](const Config& c) { return c.loggingTo == 2; }, "7 becomes 2"},
        {"#loggingto 1", [](const Config& c) { return c.loggingTo == 1; }, "1 stays"},
        {"#copycfgevery 10", [](const Config& c) { return c.copyCfgEvery == 600; }, "minutes to seconds"},
        {"#copycfgevery 99999999", [](const Config& c) { return c.copyCfgEvery == INT_MAX; }, "too many seconds: the most"},
        {"#addrasserver RAS2", [](const Config& c) { return c.rasServers == std::vector<std::string>{"\\\\ras2"}; }, "lower case with \\\\"},
        {"#addrasserver \\\\Ras3", [](const Config& c) { return c.rasServers == std::vector<std::string>{"\\\\ras3"}; }, "no second \\\\"},
        {"#addrasserver a\n#addrasserver b", [](const Config& c) { return c.rasServers.size() == 2; }, "appends"},
        {"#accountserver", [](const Config& c) { return c.accountServer == "host1" && c.accountServerUnc == "\\\\host1"; }, "empty: local"},
        {"#accountserver   Dc1", [](const Config& c) { return c.accountServer == "Dc1" && c.accountServerUnc == "\\\\Dc1"; }, "case kept"},
        {"#accountserver \\\\dc2", [](const Config& c) { return c.accountServerUnc == "\\\\dc2"; }, "already \\\\"},
        {"   // #listenport 1", [](const Config& c) { return c.listenPort == 7123; }, "comment"},
        {"#ListenPort 8000", [](const Config& c) { return c.listenPort == 8000; }, "key case"},
        {"#listenport 8000abc", [](const Config& c) { return c.listenPort == 8000; }, "atoi stops"},
        {"#listenport x", [](const Config& c) { return c.listenPort == 0; }, "atoi of nothing"},
        {"#holidays 0101, 0703,,2512", [](const Config& c) { return c.holidays.size() == 3 && c.holidays.count("0703"); }, "three holidays"},
        {"#holidays 0101\n#holidays 0202", [](const Config& c) { return c.holidays == std::set<std::string>{"0202"}; }, "replaces"},
        {"#privilegedusers  Admin , ,Boss", [](const Config& c) { return c.privilegedUsers == std::vector<std::string>{"admin", "boss"}; }, "list"},
        {"#copyaddrlkcfg /srv/x", [](const Config& c) { return c.addrLockCopies == std::vector<std::string>{"/srv/x/addrlock.cfg"}; }, "target"},
        {"#copyaddrlkcfg /srv/x/\n#copyaddrlkcfg /srv/y", [](const Config& c) { return c.addrLockCopies.size() == 2 && c.addrLockCopies[0] == "/srv/x/addrlock.cfg"; }, "appends"},
        {"#movetodir /var/old", [](const Config& c) { return c.moveToDir == "/var/old/" && c.moveOnDelete; }, "move folder"},
        {"#accountsconcconn 0", [](const Config& c) { return c.accountsConcConn == 0; }, "forbids"},
        {"#mailfrom Billing@Example.NET  ", [](const Config& c) { return c.mailFrom == "Billing@Example.NET  "; }, "text keeps case and trailing blanks"},
        {"#logdsn  Driver=SQLite3;Database=/tmp/A.db  ", [](const Config& c) { return c.logDsn == "Driver=SQLite3;Database=/tmp/A.db"; }, "logdsn trimmed"},
        {"#insertstring INSERT INTO %s VALUES (1)", [](const Config& c) { return c.insertString == "INSERT INTO %s VALUES (1)"; }, "statement"},
        {"#listenports 8000", [](const Config& c) { return c.listenPort == 0; }, "prefix match: the value starts after the key"},
        {"#checkevery 10\r", [](const Config& c) { return c.checkEvery == 10; }, "carriage return"},
        {"#passwordfile /etc/pw.txt\r", [](const Config& c) { return c.passwordFile == "/etc/pw.txt"; }, "no CR in text"},
        {"#nosuchkey 5", [](const Config& c) { return c.checkEvery == 5 && c.listenPort == 7123; }, "ignored"},
    };
    // Each case parses alone on fresh defaults. Keys match by prefix, so #listenports reads "s
    // 8000" and atoi gives 0.
    for (const LineCase& tc : cases) EXPECT_TRUE(tc.holds(parsed(tc.text))) << tc.what << ": " << tc.text;
}

TEST(ConfigTest, DefaultsOfAnEmptyFile) {
    Config c = parsed("");
    EXPECT_EQ(c.listenPort, 7123);
    EXPECT_EQ(c.clientPort, 7124);
    EXPECT_EQ(c.loggingType, 1);
    EXPECT_EQ(c.accountsConcConn, 1);
    // All four flags default to 0, so summing them checks them in one comparison.
    EXPECT_EQ(c.enableExternalCommands + c.discUsersFromAccounts + c.delUsersTable + c.mailWhen, 0);
    EXPECT_EQ(c.localServer, "\\\\host1");
    // The default statements come from the message table by number.
    EXPECT_EQ(c.createTable, messageText(2076));
    EXPECT_EQ(c.insertTrnStr, messageText(2065));
    EXPECT_TRUE(c.databaseWanted());
}

TEST(ConfigTest, HolidayTestAndPrivilegedUsers) {
    Config c = parsed("#holidays 0703\n#privilegedusers root");
    // tm_mon 2 is March and tm_year 126 is 2026; holidays are written DDMM, so 0703 is 7 March.
    std::tm march7{};
    march7.tm_mday = 7;
    march7.tm_mon = 2;
    march7.tm_year = 126;
    std::tm march8 = march7;
    march8.tm_mday = 8;
    EXPECT_TRUE(c.isHoliday(march7));
    EXPECT_FALSE(c.isHoliday(march8));
    // Names are compared trimmed and without regard to case, but whole, so rooter does not match.
    EXPECT_TRUE(c.isPrivileged(" Root "));
    EXPECT_FALSE(c.isPrivileged("rooter"));
}

TEST(ConfigTest, LoadsFromTheProgramFolderOrFails) {
    test::TempDir home;
    Config c = Config::withDefaults("h");
    // Load fails while config/kro.cfg is missing; the CRLF line ends written next are accepted.
    EXPECT_FALSE(c.load(home.path()));
    test::writeFile(home / "config/kro.cfg", "#listenport 9000\r\n#checkevery 7\r\n");
    EXPECT_TRUE(c.load(home.path()));
    EXPECT_EQ(c.listenPort, 9000);
    EXPECT_EQ(c.checkEvery, 7);
}

}  // namespace
}  // namespace zendral::service
