/*
 * Tests the statement builders behind DbLogger, then the logger itself against a SQLite database
 * reached through ODBC. The first group checks text only: placeholder filling in connection
 * inserts, the users_data insert and update, users_changes inserts, the one-line form kept in
 * sql.err, and which errors count as a lost connection. The second group builds a fresh Site per
 * case, posts jobs to a DbLogger and waits for them. It then reads the tables, the service log and
 * logs/sql.err to see where each row went and what was kept for a replay.
 */
#include "service/records/DbLogger.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>

#include "common/Messages.h"
#include "platform/Odbc.h"
#include "service/core/ServiceLog.h"
#include "tests/support/TestSupport.h"

namespace zendral::service {
namespace {

using Rows = std::vector<std::vector<std::string>>;

constexpr std::time_t kNow = 1715774400;  // 15 May 2024, 12:00 UTC

// Formats t in the local time zone, as the statements do for their date and time text; strftime
// returns 0 when the result does not fit, which yields an empty string.
std::string localText(const char* pattern, std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    char buffer[64];
    return std::string(buffer, std::strftime(buffer, sizeof buffer, pattern, &local));
}

// A finished connection one hour before kNow, so TimeUTC is 1715774400 - 3600 = 1715770800;
// bytesReceived 3000000000 is above the int32 range, and the expected statements carry it
// unsigned.
FinishedConnectionRow connection(std::string user = "bob", uint32_t duration = 125) {
    FinishedConnectionRow row;
    row.reason = 16;
    row.startTime = int32_t(kNow - 3600);
    row.duration = duration;
    row.bytesSent = 1000;
    row.bytesReceived = 3000000000u;
    row.lineSpeed = 33600;
    row.cost = 1.25f;
    row.userName = std::move(user);
    row.address = "10.1.0.5";
    row.port = "ras1\\COM1";
    return row;
}

// Its text holds a quote, written 'it''s' once escaped, and Cyrillic; flags 0x4000 show up as
// 16384 in the statements, and email is left unset, which the statements write as '-'.
AccountRecord account(std::string_view name = "bob") {
    AccountRecord a;
    setFieldText(a.userName, name);
    setFieldText(a.fullName, "Боб Б");
    setFieldText(a.tariff, "day");
    setFieldText(a.comment, "it's");
    a.balance = 10.5;
    a.lastLogin = int32_t(kNow);
    a.calls = 3;
    a.onlineTime = 3600;
    a.bytesSent = 1000;
    a.bytesReceived = 2000;
    a.restTime = {1, 2, 3, 4};
    a.restTraffic = {5, 6, 7, 8};
    a.flags = 0x4000;
    return a;
}

// An installation folder with its service log and a SQLite log database.
struct Site {
    test::TempDir home;
    ManualClock clock{kNow};
    // The logger is given this same clock, and UsersChangesHoldEveryInfoCode advances it to move
    // utcdate between jobs.
    ServiceLog log{home.path(), clock, nullptr};
    Config config = Config::withDefaults("testhost");

    // The log is opened before any DbLogger is made, since tests search its text afterwards; the
    // DSN points the SQLite3 ODBC driver at log.db inside the temporary folder.
    Site() {
        log.open();
        config.logDsn = "Driver=SQLite3;Database=" + home / "log.db";
    }
    std::string logText() const { return test::readFile(log.fileName()); }
    // logs/sql.err holds, one per line, the statements the logger could not run.
    std::string sqlErr() const { return test::readFile(home / "logs/sql.err"); }

    // Opens its own ODBC connection per call, apart from the logger's, and returns every column as
    // text, so numbers compare as strings such as "1.25".
    Rows select(const std::string& query) const {
        platform::OdbcConnection db;
        platform::OdbcError error;
        Rows rows;
        EXPECT_TRUE(db.connect(config.logDsn, error)) << error.text;
        EXPECT_TRUE(db.query(query, rows, error)) << query << ": " << error.text;
        return rows;
    }
    std::vector<std::string> tables() const {
        platform::OdbcConnection db;
        platform::OdbcError error;
        std::vector<std::string> names;
        EXPECT_TRUE(db.connect(config.logDsn, error)) << error.text;
        EXPECT_TRUE(db.listTables(names, error)) << error.text;
        std::sort(names.begin(), names.end());
        return names;
    }
    size_t count(const std::string& table) const {
        // Table names are user names such as a"b or иван, so they are escaped and double-quoted; a
        // result with no rows gives 0.
        Rows rows = select("SELECT COUNT(*) FROM \"" + platform::escapeIdentifier(table) + "\"");
        return rows.empty() ? 0 : std::stoul(rows[0][0]);
    }
};

// Splits text at each '\n'; a tail without a final line end fails the check and is not returned.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        out.push_back(text.substr(start, end - start));
    EXPECT_EQ(start, text.size()) << "the last line has no line end";
    return out;
}

// ---- Statements ----------------------------------------------------------

TEST(DbStatementsTest, DefaultConnectionInsertIsFilled) {
    // With the messageText(2077) pattern every column is filled: TimeUTC 1715770800, the local
    // date and time of that instant, the cost as 1.250 and the received bytes unsigned.
    const std::string statement = connectionInsert(messageText(2077), "bob", connection());
    EXPECT_EQ(statement,
              "INSERT INTO \"bob\" ( TimeUTC, RecDate, RecTime, UserName, Duration, Sent, Received, Cost, IP, "
              "DReason, LineSpeed ) VALUES ( 1715770800, '" +
                  localText("%d/%m/%Y", kNow - 3600) + "', '" + localText("%H:%M:%S", kNow - 3600) +
                  "', 'bob', 125, 1000, 3000000000, 1.250, '10.1.0.5', 16, 33600 )");
}

// Angle-bracket placeholders match in any case, unknown ones stay as written, every %s becomes the
// table name even inside brackets, and other % signs stay. Values are quoted for their place:
// o'hara becomes o''hara, and a"b inside the quoted table name becomes a""b. A spare '>' after a
// placeholder stays, so <dreason>> gives 16>.
TEST(DbStatementsTest, PlaceholdersAndTableName) {
    FinishedConnectionRow row = connection("o'hara");
    const struct {
        const char* pattern;
        const char* table;
        const char* expected;
    } cases[] = {
        {"<COST>|<Cost>|<PORT>|<UserName>", "t", "1.250|1.250|ras1\\COM1|o''hara"},
        {"<unknown> <x%s> <timeutc>", "t", "<unknown> <xt> 1715770800"},
        {"a < b %s <ip", "t", "a < b t <ip"},                          // no ">": the rest as it stands
        {"INSERT INTO \"%s\" VALUES (100%, 'x')", "a\"b", "INSERT INTO \"a\"\"b\" VALUES (100%, 'x')"},
        {"%s %s %d <dreason>>", "t", "t t %d 16>"},
        {"", "t", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(connectionInsert(c.pattern, c.table, row), c.expected) << c.pattern;
}

TEST(DbStatementsTest, FilledValuesAreNeverReadAgain) {
    // Values are filled in one pass: the table name <port>, the user name <ip>%s and the address
    // <username> come out literally and are not expanded again.
    FinishedConnectionRow row = connection("<ip>%s");
    row.address = "<username>";
    EXPECT_EQ(connectionInsert("%s|<username>|<ip>", "<port>", row), "<port>|<ip>%s|<username>");
}

// Numbers are printed with six decimals in a fixed order, balance, last login, calls, online time,
// bytes and the eight rest values, with flags as the integer 16384; the UPDATE keys on uname and
// sets every other column.
TEST(DbStatementsTest, UsersDataStatementsFollowTheDefaultColumnOrder) {
    AccountRecord a = account();
    const std::string numbers =
        "10.500000, 1715774400, 3, 3600, 1000.000000, 2000.000000, 1.000000, 2.000000, 3.000000, 4.000000, "
        "5.000000, 6.000000, 7.000000, 8.000000, 16384";
    EXPECT_TRUE(usersDataInsert(messageText(2012), a)
                    .ends_with("VALUES ( 'bob', 'Боб Б', 'day', 'it''s', '-', " + numbers + " )"));
    EXPECT_EQ(usersDataUpdate(messageText(2013), a),
              "UPDATE users_data SET fullname='Боб Б', tariff='day', comment='it''s', email='-', money=10.500000, "
              "lastloginutc=1715774400, calls=3, online=3600, sent=1000.000000, received=2000.000000, "
              "resttimeall=1.000000, resttimemon=2.000000, resttimewek=3.000000, resttimeday=4.000000, "
              "resttrafall=5.000000, resttrafmon=6.000000, resttrafwek=7.000000, resttrafday=8.000000, "
              "uflags=16384 WHERE uname='bob'");
}

TEST(DbStatementsTest, UsersChangesWithAndWithoutTheOldAndNewMoney) {
    // moneychange is new minus was: 7.5 - 10.0 = -2.5, and kRecordWritten is written as 2.
    AccountChangeRow change{"bob", 10.0f, 7.5f, info_code::kRecordWritten, "d'Artagnan"};
    const std::string date = localText("%H:%M:%S-%d/%m/%Y", kNow);
    EXPECT_EQ(usersChangesInsert(messageText(2065), change, true, kNow),
              "INSERT INTO users_changes ( uname, utcdate, textdate, moneywas, moneynew, moneychange, infocode ) "
              "VALUES ( 'bob', 1715774400, '" + date + "', 10.000000, 7.500000, -2.500000, 2 )");
    // With the flag false the old and new money are written as 0 while the change stays -2.5.
    EXPECT_TRUE(usersChangesInsert(messageText(2065), change, false, kNow)
                    .ends_with("0.000000, 0.000000, -2.500000, 2 )"));
    // The actor is an extra last value for statements that want it.
    EXPECT_EQ(usersChangesInsert("%s by %s", change, true, kNow), "bob by 1715774400");
    // Each conversion takes the next value whatever its letter, as the %s that got the utcdate
    // above shows; the actor comes last and is quote-escaped like the other text.
    EXPECT_EQ(usersChangesInsert("%s %d %s %f %f %f %d '%s'", change, true, kNow),
              "bob 1715774400 " + date + " 10.000000 7.500000 -2.500000 2 'd''Artagnan'");
}

TEST(DbStatementsTest, SqlErrLineAndLostConnections) {
    // Each \r\n, \n and \r becomes one space, so a line break inside a value cannot split a kept
    // statement across lines of sql.err.
    EXPECT_EQ(sqlErrLine("a\r\nb\nc\rd\r"), "a b c d ");
    const struct {
        const char* text;
        const char* state;
        bool dead;
        bool lost;
    } cases[] = {
        {"[Microsoft][ODBC SQL Server Driver]Communication link failure", "HY000", false, true},
        {"[DBNETLIB]General Network error. Check your network documentation.", "HY000", false, true},
        {"Login failed for user 'kro'.", "28000", false, true},
        {"Сбой связи", "HY000", false, true},
        {"SQL-сервер не существует или доступ запрещен", "HY000", false, true},
        {"could not send query", "08S01", false, true},
        {"FATAL: terminating connection due to administrator command", "57P01", true, false},
        {"UNIQUE constraint failed: users_data.uname", "HY000", false, false},
        {"syntax error", "42601", false, false},
    };
    for (const auto& c : cases) {
        // A dead connection counts as lost whatever its text; otherwise the error decides, English
        // and Russian messages alike, and constraint or syntax errors are not lost.
        const bool expected = c.lost || c.dead;
        EXPECT_EQ(isLostConnection({c.text, c.state}, c.dead), expected) << c.text;
    }
}

// ---- The logger on SQLite ------------------------------------------------

TEST(DbLoggerTest, ConnectionRowsGoWhereLoggingToSays) {
    // loggingTo 0 writes each connection to the user's own table, 1 to all_connections only, and 2
    // to both.
    const struct {
        int loggingTo;
        size_t own, common;
    } cases[] = {{0, 1, 0}, {1, 0, 1}, {2, 1, 1}};
    for (const auto& c : cases) {
        Site site;
        site.config.loggingTo = c.loggingTo;
        DbLogger logger(site.config, site.home.path(), site.log, site.clock);
        ASSERT_TRUE(logger.open());
        // all_connections is made at open when it is wanted; a user's table at his first row.
        std::vector<std::string> atOpen;
        if (c.common) atOpen.push_back("all_connections");
        EXPECT_EQ(site.tables(), atOpen) << c.loggingTo;

        logger.postConnection(connection());
        logger.postConnection(connection("bob", 60));
        logger.waitForPending();
        // The ternary skips counting a table that must not exist, since count would query a
        // missing table and fail its own check.
        EXPECT_EQ(c.own ? site.count("bob") : 0, 2 * c.own) << c.loggingTo;
        EXPECT_EQ(c.common ? site.count("all_connections") : 0, 2 * c.common) << c.loggingTo;
        EXPECT_EQ(site.tables().size(), c.own + c.common) << c.loggingTo;
        EXPECT_FALSE(test::fileExists(site.home / "logs/sql.err"));
    }
}

TEST(DbLoggerTest, AConnectionRowHoldsTheConnectionsFields) {
    Site site;
    DbLogger logger(site.config, site.home.path(), site.log, site.clock);
    ASSERT_TRUE(logger.open());
    logger.postConnection(connection("иван"));
    logger.waitForPending();
    // Read back through SQLite, the cost 1.25f comes out as 1.25 and the Cyrillic table and user
    // name as stored.
    Rows rows = site.select(
        "SELECT TimeUTC, RecDate, RecTime, UserName, Duration, Sent, Received, Cost, IP, DReason, LineSpeed "
        "FROM \"иван\"");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"1715770800", localText("%d/%m/%Y", kNow - 3600),
                                                 localText("%H:%M:%S", kNow - 3600), "иван", "125", "1000",
                                                 "3000000000", "1.25", "10.1.0.5", "16", "33600"}));
    // The service log carries the ODBC-module line with the success ending;
    // ADatabaseThatIsDownLosesNothing expects the error ending instead.
    EXPECT_NE(site.logText().find("инициализация модуля работы с ODBC - успешно"), std::string::npos);
}

TEST(DbLoggerTest, UsersDataIsInsertedThenUpdated) {
    Site site;
    DbLogger logger(site.config, site.home.path(), site.log, site.clock);
    ASSERT_TRUE(logger.open());
    AccountRecord a = account();
    // The comment keeps its \r\n in the database; only the sql.err form flattens line breaks.
    setFieldText(a.comment, "отдел 'Б'\r\nкомн. 5");
    logger.postAccount(a);
    a.balance = 4.25;
    a.calls = 4;
    setFieldText(a.email, "bob@example.com");
    // The second post for bob meets his existing row, so the new balance, calls and email reach it
    // through the UPDATE.
    logger.postAccount(a);
    logger.postAccount(account("alice"));
    logger.waitForPending();

    Rows rows = site.select("SELECT uname, fullname, tariff, comment, email, money, calls, uflags FROM users_data "
                            "ORDER BY uname");
    ASSERT_EQ(rows.size(), 2u);
    // alice has the same full name as bob because account() sets it for any name.
    EXPECT_EQ(rows[0], (std::vector<std::string>{"alice", "Боб Б", "day", "it's", "-", "10.5", "3", "16384"}));
    EXPECT_EQ(rows[1], (std::vector<std::string>{"bob", "Боб Б", "day", "отдел 'Б'\r\nкомн. 5", "bob@example.com",
                                                 "4.25", "4", "16384"}));
    // The INSERT that the UPDATE made good is not kept for a replay.
    EXPECT_FALSE(test::fileExists(site.home / "logs/sql.err"));
}

TEST(DbLoggerTest, AFailedInsertThatTheUpdateDoesNotMakeGoodIsKept) {
    Site site;
    // An INSERT that always fails; the UPDATE finds no row to change.
    site.config.insertUsrStr = "INSERT INTO no_such_table VALUES ('%s')";
    DbLogger logger(site.config, site.home.path(), site.log, site.clock);
    ASSERT_TRUE(logger.open());
    logger.postAccount(account());
    logger.waitForPending();
    // users_data exists but is empty: the UPDATE matched no row, so the failed INSERT text is kept
    // in sql.err, ended by a line end.
    EXPECT_EQ(site.count("users_data"), 0u);
    EXPECT_EQ(site.sqlErr(), "INSERT INTO no_such_table VALUES ('bob')\n");
}

TEST(DbLoggerTest, UsersChangesHoldEveryInfoCode) {
    Site site;
    DbLogger logger(site.config, site.home.path(), site.log, site.clock);
    ASSERT_TRUE(logger.open());
    const int32_t codes[] = {info_code::kCreatedByManager, info_code::kCreatedByCommand, info_code::kRecordWritten,
                             info_code::kMoneyReset,       info_code::kCountersChanged,  info_code::kChangedByCommand,
                             info_code::kDailyFee};
    for (int32_t code : codes) {
        // Each change goes from 10 to 10 + code, and the clock moves 60 seconds per job, so every
        // row gets its own utcdate and textdate.
        logger.postMoneyChange({"bob", 10.0f, 10.0f + float(code), code, code == 7 ? "service" : "admin"});
        site.clock.advance(60);
    }
    // postMoneyDelta writes only the change: was and new read back as 0.0 and the change as 8.5 -
    // 10.0 = -1.5.
    logger.postMoneyDelta({"bob", 10.0f, 8.5f, info_code::kChangedByCommand, "service"});
    logger.waitForPending();

    Rows rows = site.select("SELECT uname, utcdate, textdate, moneywas, moneynew, moneychange, infocode "
                            "FROM users_changes ORDER BY rowid");
    ASSERT_EQ(rows.size(), 8u);
    for (size_t i = 0; i < 7; ++i) {
        // Row i was written after i clock advances, at kNow + 60 * i.
        const std::time_t when = kNow + 60 * std::time_t(i);
        const std::string code = std::to_string(codes[i]);
        EXPECT_EQ(rows[i], (std::vector<std::string>{"bob", std::to_string(when),
                                                     localText("%H:%M:%S-%d/%m/%Y", when), "10.0",
                                                     std::to_string(10 + codes[i]) + ".0", code + ".0", code}));
    }
    EXPECT_EQ(rows[7][3], "0.0");
    EXPECT_EQ(rows[7][4], "0.0");
    EXPECT_EQ(rows[7][5], "-1.5");
    EXPECT_EQ(rows[7][6], "6");
}

// Placeholders may be in any case, and a statement with none stores its literals as written, 100%
// included; the unset Cost column then reads back as empty text.
TEST(DbLoggerTest, InsertStringsWithPlaceholdersInAnyCaseOrNone) {
    const struct {
        const char* insertString;
        std::vector<std::string> row;  // UserName, IP, Cost
    } cases[] = {
        {"INSERT INTO \"%s\" (UserName, IP, Cost) VALUES ('<USERNAME>', '<Port>', <CoSt>)",
         {"o'hara", "ras1\\COM1", "1.25"}},
        {"INSERT INTO \"%s\" (UserName, IP) VALUES ('fixed', '100%')", {"fixed", "100%", ""}},
    };
    for (const auto& c : cases) {
        Site site;
        // Own tables only, so the row lands in the table named o'hara.
        site.config.loggingTo = 0;
        site.config.insertString = c.insertString;
        DbLogger logger(site.config, site.home.path(), site.log, site.clock);
        ASSERT_TRUE(logger.open());
        logger.postConnection(connection("o'hara"));
        logger.waitForPending();
        EXPECT_EQ(site.select("SELECT UserName, IP, Cost FROM \"o'hara\""), Rows{c.row}) << c.insertString;
    }
}

TEST(DbLoggerTest, NoAccountFieldCanChangeAStatement) {
    Site site;
    DbLogger logger(site.config, site.home.path(), site.log, site.clock);
    ASSERT_TRUE(logger.open());
    // A value that would close the quote and add a statement if pasted unescaped; the checks below
    // find it stored whole and users_data still present.
    const std::string hostile = "x'); DROP TABLE users_data; --";
    AccountRecord a = account("o'neil");
    setFieldText(a.comment, hostile);
    setFieldText(a.fullName, "\"quoted\" ' name");
    logger.postAccount(a);
    // Posted twice, so both the INSERT and the UPDATE carry the same text.
    logger.postAccount(a);
    logger.postConnection(connection("a\"b"));
    logger.postMoneyChange({"o'neil", 1, 2, info_code::kRecordWritten, hostile});
    logger.waitForPending();
    EXPECT_EQ(site.select("SELECT uname, fullname, comment FROM users_data"),
              (Rows{{"o'neil", "\"quoted\" ' name", hostile}}));
    EXPECT_EQ(site.count("a\"b"), 1u);
    EXPECT_EQ(site.select("SELECT uname FROM users_changes"), Rows{{"o'neil"}});
    EXPECT_FALSE(test::fileExists(site.home / "logs/sql.err"));
}

TEST(DbLoggerTest, ADatabaseThatIsDownLosesNothing) {
    Site site;
    // SQLite cannot open a database in a folder that does not exist yet.
    site.config.logDsn = "Driver=SQLite3;Database=" + site.home / "db/log.db";
    DbLogger logger(site.config, site.home.path(), site.log, site.clock);
    // open reports the failure, yet posting still works, and the jobs below end up in sql.err.
    EXPECT_FALSE(logger.open());
    EXPECT_NE(site.logText().find("инициализация модуля работы с ODBC - ошибка"), std::string::npos);

    AccountRecord a = account();
    setFieldText(a.comment, "first\r\nsecond");
    logger.postConnection(connection());
    logger.postAccount(a);
    logger.postMoneyChange({"bob", 5, 4, info_code::kRecordWritten, "admin"});
    logger.postConnection(connection("bob", 61));
    logger.waitForPending();

    // Each statement on its own line, each table created before its first row.
    std::vector<std::string> kept = lines(site.sqlErr());
    std::vector<std::string> heads;
    // Cutting each line at " (" leaves the head of CREATE and INSERT lines; the UPDATE has no " ("
    // and is compared whole, with first\r\nsecond flattened to first second.
    for (const std::string& line : kept) heads.push_back(line.substr(0, line.find(" (")));
    // Each table's CREATE comes right before its first kept row, and the second connection needs
    // none, because bob and all_connections are already in the file.
    EXPECT_EQ(heads, (std::vector<std::string>{
                         "CREATE TABLE \"bob\"", "INSERT INTO \"bob\"", "CREATE TABLE \"all_connections\"",
                         "INSERT INTO \"all_connections\"", "CREATE TABLE users_data", "INSERT INTO users_data",
                         "UPDATE users_data SET fullname='Боб Б', tariff='day', comment='first second', email='-', "
                         "money=10.500000, lastloginutc=1715774400, calls=3, online=3600, sent=1000.000000, "
                         "received=2000.000000, resttimeall=1.000000, resttimemon=2.000000, resttimewek=3.000000, "
                         "resttimeday=4.000000, resttrafall=5.000000, resttrafmon=6.000000, resttrafwek=7.000000, "
                         "resttrafday=8.000000, uflags=16384 WHERE uname='bob'",
                         "CREATE TABLE users_changes", "INSERT INTO users_changes", "INSERT INTO \"bob\"",
                         "INSERT INTO \"all_connections\""}));

    // Once the database is there, the lines replay into it whole and in order.
    std::filesystem::create_directories(site.home / "db");
    {
        platform::OdbcConnection db;
        platform::OdbcError error;
        ASSERT_TRUE(db.connect(site.config.logDsn, error)) << error.text;
        // Running the kept lines in order on the new database rebuilds all four tables and their
        // rows.
        for (const std::string& line : kept) EXPECT_TRUE(db.execute(line, error)) << line << ": " << error.text;
    }
    EXPECT_EQ(site.select("SELECT Duration FROM bob ORDER BY rowid"), (Rows{{"125"}, {"61"}}));
    EXPECT_EQ(site.count("all_connections"), 2u);
    EXPECT_EQ(site.select("SELECT comment FROM users_data"), Rows{{"first second"}});
    EXPECT_EQ(site.count("users_changes"), 1u);

    // The next job connects again and writes straight into the database.
    std::filesystem::remove(site.home / "logs/sql.err");
    // With sql.err removed, a job after the database appears connects and writes directly, leaving
    // no new file.
    logger.postConnection(connection("bob", 7));
    logger.waitForPending();
    EXPECT_EQ(site.count("bob"), 3u);
    EXPECT_FALSE(test::fileExists(site.home / "logs/sql.err"));
}

TEST(DbLoggerTest, DeletingAUserRemovesHisRowAndOptionallyHisTable) {
    // delUsersTable 0 keeps a deleted user's own table and 1 drops it; his users_data row goes
    // either way.
    for (int dropTable : {0, 1}) {
        Site site;
        site.config.delUsersTable = dropTable;
        DbLogger logger(site.config, site.home.path(), site.log, site.clock);
        ASSERT_TRUE(logger.open());
        logger.postAccount(account("bob"));
        logger.postAccount(account("alice"));
        logger.postConnection(connection("bob"));
        logger.postDeletion("bob");
        logger.postDeletion("all_connections");  // a shared table is never dropped
        logger.postDeletion("nobody");           // no table to drop, nothing to replay
        logger.waitForPending();
        EXPECT_EQ(site.select("SELECT uname FROM users_data"), Rows{{"alice"}});
        const std::vector<std::string> withBob{"all_connections", "bob", "users_data"};
        const std::vector<std::string> withoutBob{"all_connections", "users_data"};
        EXPECT_EQ(site.tables(), dropTable ? withoutBob : withBob);
        EXPECT_EQ(site.count("all_connections"), 1u);

        // A user of the same name made later gets a table again.
        logger.postConnection(connection("bob"));
        logger.postAccount(account("bob"));
        logger.waitForPending();
        // A kept table holds the old row plus the new one, 2; a dropped table is made again and
        // holds 1.
        EXPECT_EQ(site.count("bob"), dropTable ? 1u : 2u);
        EXPECT_EQ(site.count("users_data"), 2u);
        EXPECT_FALSE(test::fileExists(site.home / "logs/sql.err"));
    }
}

TEST(DbLoggerTest, AUserNamedLikeASharedTableGetsNoTableOfHisOwn) {
    // A user name matching a shared table in any case gets no own table; its connection goes to
    // all_connections even under loggingTo 0, and the service log names the refused table.
    for (int loggingTo : {0, 2}) {
        Site site;
        site.config.loggingTo = loggingTo;
        DbLogger logger(site.config, site.home.path(), site.log, site.clock);
        ASSERT_TRUE(logger.open());
        logger.postAccount(account("alice"));
        logger.postConnection(connection("users_data"));
        logger.postConnection(connection("ALL_CONNECTIONS"));
        logger.waitForPending();
        // Only alice's row: no connection row landed in users_data.
        EXPECT_EQ(site.count("users_data"), 1u) << loggingTo;
        EXPECT_EQ(site.select("SELECT UserName FROM all_connections ORDER BY rowid"),
                  (Rows{{"users_data"}, {"ALL_CONNECTIONS"}}))
            << loggingTo;
        EXPECT_NE(site.logText().find("\"users_data\" не может быть именем таблицы"), std::string::npos);
        EXPECT_FALSE(test::fileExists(site.home / "logs/sql.err"));
    }
}

TEST(DbLoggerTest, JobsRunInPostingOrderAndFinishWaitsForThem) {
    Site site;
    site.config.loggingTo = 1;
    DbLogger logger(site.config, site.home.path(), site.log, site.clock);
    ASSERT_TRUE(logger.open());
    Rows expected;
    // Connection and account jobs alternate, and the durations coming back as 1 to 40 in rowid
    // order show that posting order held across both kinds.
    for (uint32_t n = 1; n <= 40; ++n) {
        logger.postConnection(connection("bob", n));
        logger.postAccount(account());
        expected.push_back({std::to_string(n)});
    }
    // finish returns once nothing is pending, and the service log shows that it waited for the
    // database transactions.
    logger.finish();
    EXPECT_EQ(logger.pending(), 0u);
    EXPECT_EQ(site.select("SELECT Duration FROM all_connections ORDER BY rowid"), expected);
    EXPECT_NE(site.logText().find("ожидаение завершения транзакций к базе данных"), std::string::npos);
}

TEST(DbLoggerTest, WhatTheConfigurationDoesNotWantIsNotWritten) {
    Site site;
    site.config.loggingType = 0x02;  // connections to the CSV logs only
    site.config.usersData = 0;
    site.config.usersChanges = 0;
    DbLogger logger(site.config, site.home.path(), site.log, site.clock);
    ASSERT_TRUE(logger.open());
    logger.postConnection(connection());
    logger.postAccount(account());
    logger.postMoneyChange({"bob", 1, 2, info_code::kRecordWritten, "admin"});
    logger.postDeletion("bob");  // no users_data table: no DELETE to fail
    logger.waitForPending();
    // all_connections is still made at open, but no connection row, users_data or users_changes
    // table is written, and the deletion fails nothing.
    EXPECT_EQ(site.tables(), std::vector<std::string>{"all_connections"});
    EXPECT_EQ(site.count("all_connections"), 0u);
    EXPECT_FALSE(test::fileExists(site.home / "logs/sql.err"));
}

}  // namespace
}  // namespace zendral::service
