// The log database with real servers: a private PostgreSQL started by the
// test (through psqlODBC, with the sample statements for PostgreSQL), dbredo
// and altertab as programs, and numbers under a decimal-comma locale.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <filesystem>

#include "common/Text.h"
#include "platform/Odbc.h"
#include "service/core/Config.h"
#include "service/records/DbLogger.h"
#include "service/core/ServiceLog.h"
#include "tests/support/TestSupport.h"

namespace zendral {
namespace {

using Rows = std::vector<std::vector<std::string>>;
using service::AccountChangeRow;
using service::Config;
using service::DbLogger;
using service::FinishedConnectionRow;

// Collects every directory under /usr/lib/postgresql that holds bin/pg_ctl as "<dir>/bin/", sorts
// the strings and returns the last one. The error_code overload keeps a missing folder from
// throwing. An empty result is what the PostgresServer constructor reports as "no PostgreSQL".
std::string postgresBin() {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", ec))
        if (std::filesystem::exists(entry.path() / "bin/pg_ctl")) found.push_back(entry.path() / "bin/");
    std::sort(found.begin(), found.end());
    return found.empty() ? "" : found.back();
}

// A private PostgreSQL server in a temporary folder, on a free port of
// 127.0.0.1 and a Unix socket in that folder; role "zendral", trusted. Run
// as root, the server runs as the user postgres. Stopped at destruction.
class PostgresServer {
public:
    // Each step stops at the first failure and leaves its reason in error_, which the fixture's
    // SetUp asserts is empty, so no test runs against a half-made server. dir_ is declared before
    // data_, so the temporary folder exists before data_ is built from it.
    PostgresServer() : bin_(postgresBin()), data_(dir_ / "pg/data"), port_(test::freePort()) {
        if (bin_.empty()) {
            error_ = "no PostgreSQL under /usr/lib/postgresql (Debian package postgresql)";
            return;
        }
        std::filesystem::create_directories(dir_ / "pg");
        // PostgreSQL refuses to run as root. So under root the pg folder is handed to the user
        // postgres, and the temporary folder is set to 0711 so that user can pass through it
        // without listing it.
        if (geteuid() == 0) {
            passwd* pw = getpwnam("postgres");
            if (!pw) {
                error_ = "no user postgres to run the server as";
                return;
            }
            std::filesystem::permissions(dir_.path(), std::filesystem::perms(0711));
            if (chown((dir_ / "pg").c_str(), pw->pw_uid, pw->pw_gid) != 0) {
                error_ = "cannot hand the server folder to postgres";
                return;
            }
            asPostgres_ = true;
        }
        // Trust authentication with superuser zendral lets the password-less DSN connect.
        // --no-locale keeps the cluster itself in the C locale.
        test::RunResult init = pg({bin_ + "initdb", "-D", data_, "-A", "trust", "-U", "zendral", "-E", "UTF8",
                                   "--no-locale"});
        if (init.status != 0) {
            error_ = "initdb: " + init.output;
            return;
        }
        // A trial connection through the ODBC driver turns a missing psqlODBC into a setup error
        // here, instead of failing inside each test.
        if (!start()) return;
        platform::OdbcConnection db;
        platform::OdbcError e;
        if (!db.connect(dsn("postgres"), e)) error_ = "psqlODBC: " + e.text;
    }
    ~PostgresServer() { stop(); }

    bool start() {
        test::RunResult r = pg({bin_ + "pg_ctl", "start", "-w", "-t", "60", "-D", data_, "-l", dir_ / "pg/server.log",
                                "-o",
                                "-k " + dir_ / "pg" + " -p " + std::to_string(port_) +
                                    " -c listen_addresses=127.0.0.1 -c fsync=off"});
        if (r.status != 0) error_ = "pg_ctl start: " + r.output + test::readFile(dir_ / "pg/server.log");
        return r.status == 0;
    }
    // A missing postmaster.pid means the server is not running (never started or already stopped),
    // so there is nothing to do. A fast shutdown is tried first, then an immediate one. Returns
    // whether the server ended up stopped.
    bool stop() {
        if (!std::filesystem::exists(data_ + "/postmaster.pid")) return true;
        if (pg({bin_ + "pg_ctl", "stop", "-w", "-m", "fast", "-D", data_}).status == 0) return true;
        return pg({bin_ + "pg_ctl", "stop", "-w", "-m", "immediate", "-D", data_}).status == 0;
    }

    const std::string& error() const { return error_; }
    // Connects over TCP on the chosen port. The empty password works only because initdb set trust
    // authentication.
    std::string dsn(const std::string& database) const {
        return "Driver=PostgreSQL Unicode;Server=127.0.0.1;Port=" + std::to_string(port_) +
               ";Database=" + database + ";Uid=zendral;Pwd=";
    }
    // A new database; its connection string.
    std::string createDatabase(const std::string& name) const {
        platform::OdbcConnection db;
        platform::OdbcError e;
        EXPECT_TRUE(db.connect(dsn("postgres"), e)) << e.text;
        EXPECT_TRUE(db.execute("CREATE DATABASE " + name, e)) << e.text;
        return dsn(name);
    }

private:
    // Under root, prefixes the command with runuser so the PostgreSQL tool runs as postgres. argv
    // is taken by value, so the caller's vector is untouched.
    test::RunResult pg(std::vector<std::string> argv) const {
        if (asPostgres_) argv.insert(argv.begin(), {"/usr/sbin/runuser", "-u", "postgres", "--"});
        return test::run(std::move(argv));
    }

    test::TempDir dir_;
    std::string bin_;
    std::string data_;
    // A port found free when the object is built; the server binds it only in start().
    int port_;
    bool asPostgres_ = false;
    std::string error_;
};

// A fixed finished connection. bytesReceived 3000000000 exceeds the int32 maximum 2147483647, so
// reading back "3000000000" shows the value is stored without wrapping. The backslash in port and
// the user name that becomes a table name both test how statements are built.
FinishedConnectionRow connection(std::string user, uint32_t duration) {
    FinishedConnectionRow row;
    row.reason = 6;
    row.startTime = 1715770800;
    row.duration = duration;
    row.bytesSent = 1000;
    row.bytesReceived = 3000000000u;
    row.lineSpeed = 33600;
    row.cost = 1.25f;
    row.userName = std::move(user);
    row.address = "10.1.0.5";
    row.port = "ras1\\VPN1";
    return row;
}

// The comment mixes Cyrillic, a single quote and CR LF. In the expected sql.err text the quote is
// doubled ('') and the line break becomes one space. Direct writes keep the "\r\n". bytesReceived
// 5e9 reads back as "5e+09", and flags 0x4000 reads back as 16384.
AccountRecord account(std::string_view name, double balance) {
    AccountRecord a;
    setFieldText(a.userName, name);
    setFieldText(a.tariff, "day");
    setFieldText(a.comment, "отдел 'Б'\r\nкомн. 5");
    a.balance = balance;
    a.calls = 2;
    a.bytesReceived = 5e9;
    a.flags = 0x4000;
    return a;
}

// Opens a fresh connection for each query. Failures are recorded with EXPECT and yield empty rows,
// so the caller's comparison fails too without aborting the loop.
Rows select(const std::string& dsn, const std::string& query) {
    platform::OdbcConnection db;
    platform::OdbcError e;
    Rows rows;
    EXPECT_TRUE(db.connect(dsn, e)) << e.text;
    EXPECT_TRUE(db.query(query, rows, e)) << query << ": " << e.text;
    return rows;
}

// Names are sorted by bytes, so UTF-8 "иван" sorts after the ASCII names, matching the order of
// the expected lists.
std::vector<std::string> tables(const std::string& dsn) {
    platform::OdbcConnection db;
    platform::OdbcError e;
    std::vector<std::string> names;
    EXPECT_TRUE(db.connect(dsn, e)) << e.text;
    EXPECT_TRUE(db.listTables(names, e)) << e.text;
    std::sort(names.begin(), names.end());
    return names;
}

// An installation folder whose configuration holds the sample statements
// for PostgreSQL.
struct Site {
    test::TempDir home;
    // One hour (3600 s) after the connections' startTime of 1715770800.
    ManualClock clock{1715774400};
    service::ServiceLog log{home.path(), clock, nullptr};
    Config config = Config::withDefaults("testhost");

    // The service log is opened before any logger uses it. logDsn is set after parsing the sample
    // configuration, so the test's database replaces whatever the file names, while every
    // statement still comes from the sample.
    explicit Site(std::string dsn) {
        log.open();
        config.parse(test::readFile(test::sourceFolder() + "dist/config/kro-postgresql.cfg"));
        config.logDsn = std::move(dsn);
    }
    // Statements that could not run are kept here, one per line, as the tests' line-by-line checks
    // show.
    std::string sqlErr() const { return test::readFile(home / "logs/sql.err"); }
    std::string logText() const { return test::readFile(log.fileName()); }
};

class PostgresLoggingTest : public ::testing::Test {
protected:
    // The server is built in the fixture's constructor; a failed setup stops the test here with
    // its reason.
    void SetUp() override { ASSERT_EQ(server.error(), ""); }
    PostgresServer server;
};

// The expected table lists show what loggingTo selects: 0 gives only per-user tables, 1 gives only
// all_connections, and 2 gives both. users_data and users_changes exist in every case, and no case
// has a table for "gone".
TEST_F(PostgresLoggingTest, TheSampleStatementsWriteEveryKindOfRow) {
    const struct {
        int loggingTo;
        std::vector<std::string> tables;
    } cases[] = {
        {0, {"bob", "users_changes", "users_data", "иван"}},
        {1, {"all_connections", "users_changes", "users_data"}},
        {2, {"all_connections", "bob", "users_changes", "users_data", "иван"}},
    };
    for (const auto& c : cases) {
        // Each case gets its own database (log0, log1, log2), so no tables carry over between
        // cases.
        Site site(server.createDatabase("log" + std::to_string(c.loggingTo)));
        site.config.loggingTo = c.loggingTo;
        site.config.delUsersTable = 1;
        {
            // The queries below run only after the logger is destroyed at the closing brace. The
            // checks rely on every posted row being written by then.
            DbLogger logger(site.config, site.home.path(), site.log, site.clock);
            ASSERT_TRUE(logger.open());
            logger.postConnection(connection("bob", 125));
            logger.postConnection(connection("иван", 60));
            logger.postAccount(account("bob", 10.5));
            // The second account post for bob replaces the first, so users_data holds one bob row
            // with money 4.25.
            logger.postAccount(account("bob", 4.25));
            // moneynew is 10 minus the code, so each users_changes row has moneychange equal to
            // -code. For example, code 3 gives 10, 7, -3. Code 4 is not posted, so it has no row.
            for (int32_t code : {0, 1, 2, 3, 5, 6, 7})
                logger.postMoneyChange({"bob", 10, 10 - float(code), code, "admin"});
            // The expected last row is 6, 0, 0, -0.5: a delta keeps only the change, 9.5 - 10, and
            // writes 0 for the old and new values.
            logger.postMoneyDelta({"bob", 10, 9.5f, 6, "service"});
            // A deleted user leaves users_data, and his own table is dropped.
            logger.postConnection(connection("gone", 5));
            logger.postAccount(account("gone", 1));
            logger.postDeletion("gone");
        }
        const std::string& dsn = site.config.logDsn;
        EXPECT_EQ(tables(dsn), c.tables) << c.loggingTo;
        // One column list is used for both per-user and shared tables, so both must have the same
        // layout.
        const std::string columns = "SELECT TimeUTC, UserName, Duration, Sent, Received, Cost, IP, DReason, LineSpeed ";
        const Rows expected{{"1715770800", "bob", "125", "1000", "3000000000", "1.25", "10.1.0.5", "6", "33600"},
                            {"1715770800", "иван", "60", "1000", "3000000000", "1.25", "10.1.0.5", "6", "33600"}};
        if (c.loggingTo != 1) {
            EXPECT_EQ(select(dsn, columns + "FROM bob"), Rows{expected[0]});
            EXPECT_EQ(select(dsn, columns + "FROM \"иван\""), Rows{expected[1]});
        }
        if (c.loggingTo != 0) {
            EXPECT_EQ(select(dsn, "SELECT UserName FROM all_connections ORDER BY RecId"),
                      (Rows{{"bob"}, {"иван"}, {"gone"}}));
            // Duration > 5 drops gone's 5-second row, leaving bob and иван in the order posted.
            EXPECT_EQ(select(dsn, columns + "FROM all_connections WHERE Duration > 5 ORDER BY RecId"), expected);
        }
        // fullname reads "-" although account() sets none. The CR LF in the comment survives a
        // direct write.
        EXPECT_EQ(select(dsn, "SELECT uname, fullname, comment, money, calls, received, uflags FROM users_data"),
                  (Rows{{"bob", "-", "отдел 'Б'\r\nкомн. 5", "4.25", "2", "5e+09", "16384"}}));
        EXPECT_EQ(select(dsn, "SELECT infocode, moneywas, moneynew, moneychange FROM users_changes"),
                  (Rows{{"0", "10", "10", "0"},
                        {"1", "10", "9", "-1"},
                        {"2", "10", "8", "-2"},
                        {"3", "10", "7", "-3"},
                        {"5", "10", "5", "-5"},
                        {"6", "10", "4", "-6"},
                        {"7", "10", "3", "-7"},
                        {"6", "0", "0", "-0.5"}}));
        // No sql.err means every statement reached the database.
        EXPECT_FALSE(test::fileExists(site.home / "logs/sql.err")) << site.sqlErr();
    }
}

TEST_F(PostgresLoggingTest, AStoppedServerSendsStatementsToSqlErrAndDbredoReplaysThem) {
    Site site(server.createDatabase("zendral"));
    const std::string& dsn = site.config.logDsn;
    DbLogger logger(site.config, site.home.path(), site.log, site.clock);
    ASSERT_TRUE(logger.open());
    logger.postConnection(connection("bob", 1));
    // The first job is written while the server is still up, so the outage below affects only the
    // later jobs.
    logger.waitForPending();

    ASSERT_TRUE(server.stop());
    logger.postConnection(connection("bob", 2));    // meets the lost connection
    logger.postAccount(account("alice", 3));         // cannot connect
    logger.postConnection(connection("carol", 3));  // a table nobody made yet
    logger.waitForPending();
    EXPECT_NE(site.logText().find("ошибка SQL - "), std::string::npos);
    std::vector<std::string> heads;
    // Each sql.err line is cut at " (" so only the start of each statement is compared. The final
    // "" comes from the trailing newline. Eight statements were queued: bob's two inserts; alice's
    // CREATE TABLE, INSERT and full UPDATE; carol's CREATE TABLE, INSERT and shared insert.
    for (const std::string& line : split(site.sqlErr(), '\n')) heads.push_back(line.substr(0, line.find(" (")));
    EXPECT_EQ(heads, (std::vector<std::string>{"INSERT INTO \"bob\"", "INSERT INTO \"all_connections\"",
                                               "CREATE TABLE users_data", "INSERT INTO users_data",
                                               "UPDATE users_data SET fullname='-', tariff='day', comment='отдел "
                                               "''Б'' комн. 5', email='-', money=3.000000, lastloginutc=0, calls=2, "
                                               "online=0, sent=0.000000, received=5000000000.000000, "
                                               "resttimeall=0.000000, resttimemon=0.000000, resttimewek=0.000000, "
                                               "resttimeday=0.000000, resttrafall=0.000000, resttrafmon=0.000000, "
                                               "resttrafwek=0.000000, resttrafday=0.000000, uflags=16384 WHERE "
                                               "uname='alice'",
                                               "CREATE TABLE \"carol\"", "INSERT INTO \"carol\"",
                                               "INSERT INTO \"all_connections\"", ""}));

    // Back again: the next job connects and writes directly.
    ASSERT_TRUE(server.start());
    // The queued statements are not retried on their own: all_connections holds only 1 and 4 until
    // dbredo runs.
    logger.postConnection(connection("dave", 4));
    logger.waitForPending();
    EXPECT_EQ(select(dsn, "SELECT Duration FROM dave"), Rows{{"4"}});
    EXPECT_EQ(select(dsn, "SELECT Duration FROM all_connections ORDER BY RecId"), (Rows{{"1"}, {"4"}}));

    // dbredo replays everything but a line that cannot work.
    test::writeFile(site.home / "logs/sql.err", site.sqlErr() + "INSERT INTO nowhere VALUES (1)\n");
    // dbredo runs inside logs/, where sql.err lies. The paths reach the shell as $0 to $2 rather
    // than being spliced into the script, so spaces in them cannot break the quoting.
    test::RunResult redo = test::run({"/bin/sh", "-c", "cd \"$0\" && exec \"$1\" \"$2\"", site.home / "logs",
                                      test::binFolder() + "dbredo", dsn});
    EXPECT_EQ(redo.status, 0);
    size_t replayed = 0, failed = 0;
    for (const std::string& line : split(redo.output, '\n')) {
        if (line.ends_with(" - Ok")) ++replayed;
        if (line.starts_with("INSERT INTO nowhere VALUES (1) - Error: ")) ++failed;
    }
    // Eight matches the eight statements queued during the outage.
    EXPECT_EQ(replayed, 8u) << redo.output;
    EXPECT_EQ(failed, 1u) << redo.output;
    // Afterwards sql.err keeps only the line that failed.
    EXPECT_EQ(site.sqlErr(), "INSERT INTO nowhere VALUES (1)\n");
    EXPECT_EQ(select(dsn, "SELECT Duration FROM bob ORDER BY RecId"), (Rows{{"1"}, {"2"}}));
    EXPECT_EQ(select(dsn, "SELECT Duration FROM carol"), Rows{{"3"}});
    // Sorted by Duration rather than RecId, because the replayed rows 2 and 3 were inserted after
    // dave's row 4.
    EXPECT_EQ(select(dsn, "SELECT Duration FROM all_connections ORDER BY Duration"),
              (Rows{{"1"}, {"2"}, {"3"}, {"4"}}));
    // alice's comment holds a space instead of CR LF, because it travelled through a line of
    // sql.err.
    EXPECT_EQ(select(dsn, "SELECT uname, comment, money FROM users_data"),
              (Rows{{"alice", "отдел 'Б' комн. 5", "3"}}));
}

// The logger creates bob, all_connections, users_data and users_changes, and the test adds a view.
// altertab must alter only the first two.
TEST_F(PostgresLoggingTest, AltertabChangesEveryLogTableButTheAccountTablesAndViews) {
    Site site(server.createDatabase("zendral"));
    const std::string& dsn = site.config.logDsn;
    {
        DbLogger logger(site.config, site.home.path(), site.log, site.clock);
        ASSERT_TRUE(logger.open());
        logger.postConnection(connection("bob", 1));
        logger.postAccount(account("bob", 1));
        logger.postMoneyChange({"bob", 1, 2, 2, "admin"});
    }
    platform::OdbcConnection db;
    platform::OdbcError e;
    ASSERT_TRUE(db.connect(dsn, e)) << e.text;
    ASSERT_TRUE(db.execute("CREATE VIEW recent AS SELECT UserName FROM all_connections", e)) << e.text;

    const std::string altertab = test::binFolder() + "altertab";
    test::RunResult first = test::run({altertab, dsn, "ADD port char(30)"});
    EXPECT_EQ(first.status, 0);
    std::vector<std::string> lines = split(first.output, '\n');
    // Sorted because the order in which altertab visits the tables is not fixed. The "" comes from
    // the trailing newline.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"", "Executing: ALTER TABLE \"all_connections\" ADD port char(30)",
                                               "Executing: ALTER TABLE \"bob\" ADD port char(30)"}));
    Rows rows;
    EXPECT_TRUE(db.query("SELECT port FROM bob", rows, e)) << e.text;
    EXPECT_TRUE(db.query("SELECT port FROM all_connections", rows, e)) << e.text;
    // A failed query means the column was not added to that table or view.
    EXPECT_FALSE(db.query("SELECT port FROM users_data", rows, e));
    EXPECT_FALSE(db.query("SELECT port FROM users_changes", rows, e));
    EXPECT_FALSE(db.query("SELECT port FROM recent", rows, e));

    // Again: each table reports that the column exists, and the next is still tried.
    test::RunResult second = test::run({altertab, dsn, "ADD port char(30)"});
    // Only the line count and PostgreSQL's "already exists" are checked; the exact text of each
    // line is left free.
    EXPECT_EQ(std::count(second.output.begin(), second.output.end(), '\n'), 4) << second.output;
    EXPECT_NE(second.output.find("already exists"), std::string::npos) << second.output;
}

// Statements carry numbers in the C locale even when the process runs
// under a locale with a decimal comma.
TEST(DbLocaleTest, NumbersAreWrittenInTheCLocale) {
    // localedef compiles ru_RU.UTF-8 into a temporary folder, and glibc looks there because
    // LOCPATH is set. The "1,50" check proves the decimal comma is really active before the logger
    // runs.
    test::TempDir locales;
    test::RunResult made =
        test::run({"/usr/bin/localedef", "-i", "ru_RU", "-f", "UTF-8", locales / "ru_RU.UTF-8"});
    ASSERT_EQ(made.status, 0) << made.output;
    setenv("LOCPATH", locales.path().c_str(), 1);
    ASSERT_NE(std::setlocale(LC_NUMERIC, "ru_RU.UTF-8"), nullptr);
    ASSERT_EQ(format("%.2f", 1.5), "1,50");

    test::TempDir home;
    ManualClock clock(1715774400);
    service::ServiceLog log(home.path(), clock, nullptr);
    log.open();
    Config config = Config::withDefaults("testhost");
    // SQLite needs no server. The database file is created inside home.
    config.logDsn = "Driver=SQLite3;Database=" + home / "log.db";
    {
        DbLogger logger(config, home.path(), log, clock);
        logger.open();
        logger.postConnection(connection("bob", 1));
        logger.postAccount(account("bob", 10.5));
        // 10.5, 9.25 and their difference -1.25 are exact in binary floating point, so the text
        // read back can be compared exactly.
        logger.postMoneyChange({"bob", 10.5f, 9.25f, 2, "admin"});
    }
    // The C locale is restored before reading back, so the read side does not depend on the comma
    // locale.
    std::setlocale(LC_NUMERIC, "C");
    unsetenv("LOCPATH");

    EXPECT_FALSE(test::fileExists(home / "logs/sql.err")) << test::readFile(home / "logs/sql.err");
    EXPECT_EQ(select(config.logDsn, "SELECT Cost FROM bob"), Rows{{"1.25"}});
    EXPECT_EQ(select(config.logDsn, "SELECT money FROM users_data"), Rows{{"10.5"}});
    EXPECT_EQ(select(config.logDsn, "SELECT moneywas, moneynew, moneychange FROM users_changes"),
              (Rows{{"10.5", "9.25", "-1.25"}}));
}

}  // namespace
}  // namespace zendral
