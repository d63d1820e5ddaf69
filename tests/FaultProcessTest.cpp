// The service against failing surroundings, with real dial-in servers: a
// log database that cannot be reached, a mail server that refuses or is
// not there, a remote dial-in server killed, the log folder's files on a
// full disk. In every case the service keeps charging the users it can
// see, saves every account, and says what failed: in its log, or, when the
// log itself cannot be written, in the event log.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <thread>

#include "common/AccountRecord.h"
#include "common/Text.h"
#include "common/TimeFormat.h"
#include "rasemu/FakeRas.h"
#include "platform/MprApi.h"
#include "platform/NetApi.h"
#include "platform/RasBackend.h"
#include "platform/ServiceStatus.h"
#include "platform/ras/RasProtocol.h"
#include "rasemu/tests/RasdProcess.h"
#include "service/Service.h"
#include "tests/support/AccountFiles.h"
#include "tests/support/TestSupport.h"

namespace zendral {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The balance each account starts every case with; saved balances must end below it.
constexpr double kStartBalance = 100;

class FaultProcessTest : public ::testing::Test {
protected:
    // The service runs inside this process, so the event log path is set in this process's own
    // environment. The tariff warns below 99.99, so the first charge from 100 already triggers a
    // warning mail.
    void SetUp() override {
        setenv("ZENDRAL_EVENTLOG", (root / "events.txt").c_str(), 1);
        ASSERT_TRUE(startRasd("ras1"));
        ras.addUser("ras1", "alice");
        ras.addUser("ras1", "bob");
        // A hundredth a second; a warning below 99.99 (the first charge).
        test::writeFile(home + "tariff/day.trf",
                        "#name Day\n#defhourcost 0.01\n#accountlimit -1000\n#sendwarn 1\n#1warn 99.99\n");
    }
    // Stopping the service before unsetting the variable means the service never runs without its
    // event log path.
    void TearDown() override {
        stopService();
        unsetenv("ZENDRAL_EVENTLOG");
    }

    // Each case begins with nobody online, fresh accounts and no logs.
    void freshStart() {
        test::run({test::binFolder() + "rasctl", "hangup", "--all"}, {{"ZENDRAL_RAS_DIR", rasDir}});
        for (const char* name : {"alice", "bob"}) {
            AccountRecord r;
            setFieldText(r.userName, name);
            setFieldText(r.tariff, "day");
            setFieldText(r.email, std::string(name) + "@example.com");
            r.balance = float(kStartBalance);
            test::writeAccountFile(home, r);
        }
        fs::remove_all(home + "logs");
        fs::create_directories(home + "logs");
        fs::remove(root / "events.txt");
    }

    bool startRasd(const std::string& name) {
        return ras.start(name, {"--pending-ms", "0", "--no-builtin-users"});
    }
    uint64_t dial(const std::string& server, const std::string& user) { return ras.dial(server, user); }
    void hangUp(const std::string& server, uint64_t handle) { ras.hangUp(server, handle); }

    // The service in this process, its monitor every 200 ms, with these
    // settings after the common ones.
    void startService(const std::string& settings) {
        // listenport gets a free port on every start. The case's settings follow the common ones,
        // so a case can repeat loggingtype, usersdata or userschanges.
        test::writeFile(home + "config/kro.cfg", "#checkevery 5\n#listenport " + std::to_string(test::freePort()) +
                                                     "\n#loggingtype 2\n#usersdata 0\n#userschanges 0\n"
                                                     "#enablestats 0\n" + settings);
        service::ServiceOptions options;
        options.programFolder = home;
        options.monitorPeriod = 200ms;
        service = std::make_unique<service::Service>(options, nullptr);
        // run() blocks until stopService sends the stop control.
        runner = std::thread([this] { service->run(); });
        // Its start is reported to the event log also when its own log cannot be written.
        ASSERT_TRUE(test::waitUntil([&] {
            return test::readFile(root / "events.txt").find("0x00020002") != std::string::npos;
        })) << logText();
    }
    // Does nothing when no service is running, so TearDown can call it after a test already
    // stopped it. The thread is joined before reset so it never touches a freed service.
    void stopService() {
        if (!service) return;
        service->control(platform::kControlStop);
        runner.join();
        service.reset();
    }

    static std::string todaysLog() { return formatLocalTime("%Y%m%d", std::time(nullptr)) + ".log"; }
    std::string logText() { return test::serviceLogText(home); }
    bool logHas(const std::string& s) { return logText().find(s) != std::string::npos; }
    bool logShows(const std::string& s) {
        return test::waitUntil([&] { return logHas(s); }, 30s);
    }
    // The rest of the first log line that holds `s`.
    std::string logLineAfter(const std::string& s) {
        std::string text = logText();
        size_t at = text.find(s);
        if (at == std::string::npos) return "";
        at += s.size();
        return text.substr(at, text.find('\n', at) - at);
    }

    // Reads the in-memory account; -1 marks an unknown user.
    double balance(const std::string& user) {
        auto account = service->accounts()->find(user);
        if (!account) return -1;
        return account->recordSnapshot().balance;
    }
    // Charged again within the next seconds: the monitor goes on.
    bool keepsCharging(const std::string& user) {
        double before = balance(user);
        return test::waitUntil([&] { return balance(user) < before - 0.015; }, 20s);
    }
    AccountRecord savedAccount(const std::string& user) {
        std::optional<AccountRecord> saved = test::readAccountFile(home + "users/" + user + ".dat");
        EXPECT_TRUE(saved) << user << ".dat is not one whole record";
        return saved.value_or(AccountRecord{});
    }
    // Stops the service; every account's file holds what it was charged.
    void stopAndExpectSaved(const std::vector<std::string>& users) {
        std::map<std::string, double> charged;
        for (const std::string& user : users) charged[user] = balance(user);
        stopService();
        for (const std::string& user : users) {
            double saved = savedAccount(user).balance;
            EXPECT_LT(saved, kStartBalance) << user << ": no charge was saved";
            EXPECT_LE(saved, charged[user] + 1e-4) << user << ": a charge was lost";
        }
    }

    test::TempDir root;
    std::string rasDir = root / "ras/";
    std::string home = root / "zendral/";
    test::RasdServers ras{rasDir};
    std::unique_ptr<service::Service> service;
    std::thread runner;
};

// Each DSN makes ODBC setup fail at start, yet users are still charged. Connection, account and
// change statements collect in sql.err.
TEST_F(FaultProcessTest, AnUnreachableDatabaseCostsOnlyItsRows) {
    const struct {
        const char* what;
        std::string dsn;
    } cases[] = {
        {"SQLite in a folder that does not exist", "Driver=SQLite3;Database=" + root / "nowhere/zendral.db"},
        {"PostgreSQL on a port nobody listens on",
         "Driver=PostgreSQL Unicode;Server=127.0.0.1;Port=" + std::to_string(test::freePort()) +
             ";Database=zendral;Uid=zendral;Pwd="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        freshStart();
        startService("#loggingtype 3\n#usersdata 1\n#userschanges 1\n#logdsn " + c.dsn + "\n");
        EXPECT_TRUE(logHas("инициализация модуля работы с ODBC - ошибка")) << logText();
        uint64_t alice = dial("ras1", "alice");
        dial("ras1", "bob");
        ASSERT_TRUE(keepsCharging("alice")) << logText();
        hangUp("ras1", alice);
        ASSERT_TRUE(logShows("завершено соединение - ")) << logText();
        // The connection's rows wait in sql.err for the database.
        ASSERT_TRUE(test::waitUntil(
            [&] { return test::readFile(home + "logs/sql.err").find("INSERT INTO \"alice\"") != std::string::npos; }))
            << logText();
        // More than 10 characters after the prefix means the message carries the database's own
        // reason.
        EXPECT_GT(logLineAfter("ошибка SQL - ").size(), 10u) << logText();
        EXPECT_TRUE(keepsCharging("bob"));
        stopAndExpectSaved({"alice", "bob"});
        std::string sqlErr = test::readFile(home + "logs/sql.err");
        EXPECT_NE(sqlErr.find("UPDATE users_data SET"), std::string::npos) << sqlErr;
        EXPECT_NE(sqlErr.find("INSERT INTO users_changes"), std::string::npos) << sqlErr;
    }
}

TEST_F(FaultProcessTest, AMailServerThatRefusesCostsOnlyTheMail) {
    const struct {
        const char* what;
        bool server;
        std::string error;
    } cases[] = {
        {"a relay that turns everybody away", true, "An unexpected SMTP login response was received"},
        {"no relay at all", false, "Could not connect to the SMTP server 127.0.0.1 on port "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        freshStart();
        test::TempDir mail;
        int port = test::freePort();
        std::unique_ptr<test::Child> sink;
        // The sink script writes its chosen port to the file "port" once it listens. Without a
        // sink, the free port stays unused and the connection fails.
        if (c.server) {
            sink = std::make_unique<test::Child>(
                std::vector<std::string>{"/usr/bin/python3", test::sourceFolder() + "tests/support/smtp_sink.py",
                                         mail.path(), "--refuse"},
                std::map<std::string, std::string>{}, mail / "sink.out");
            // The test waits for the sink's "port" file before reading it.
            ASSERT_TRUE(test::waitUntil([&] { return test::fileExists(mail / "port"); })) << test::readFile(mail / "sink.out");
            port = readInt(test::readFile(mail / "port"));
        }
        startService("#smtpserver 127.0.0.1\n#smtpport " + std::to_string(port) + "\n#mailfrom billing@example.com\n");
        uint64_t alice = dial("ras1", "alice");
        ASSERT_TRUE(logShows("ошибка отправки предупреждения - " + c.error)) << logText();
        EXPECT_TRUE(keepsCharging("alice"));
        hangUp("ras1", alice);
        ASSERT_TRUE(logShows("завершено соединение - ")) << logText();
        stopAndExpectSaved({"alice"});
        EXPECT_EQ(savedAccount("alice").flags & 0x1, 0x1u) << "the warning flag was not saved";
    }
}

// ras2 is added through #addrasserver. Killing it with SIGKILL gives it no chance to end its
// connections cleanly.
TEST_F(FaultProcessTest, AKilledRemoteServerEndsItsConnectionsAndTheLocalOnesAreStillCharged) {
    ASSERT_TRUE(startRasd("ras2"));
    ras.addUser("ras2", "bob");
    freshStart();
    startService("#addrasserver ras2\n");
    ASSERT_TRUE(logShows("сервис RRAS на - \\\\ras2 - запущен")) << logText();
    dial("ras1", "alice");
    dial("ras2", "bob");
    ASSERT_TRUE(keepsCharging("bob")) << logText();
    double bobBefore = balance("bob");

    ras["ras2"].child().signal(SIGKILL);
    ras["ras2"].child().wait();
    ASSERT_TRUE(logShows("сервис RRAS на - \\\\ras2 - остановлен")) << logText();
    EXPECT_TRUE(logShows("bob на \\\\ras2\\")) << logText();
    // bob's charges up to the kill must already be on disk, with no more than bobBefore plus the
    // tolerance.
    EXPECT_LT(savedAccount("bob").balance, kStartBalance) << "bob's charges were not saved at his end";
    EXPECT_LE(savedAccount("bob").balance, bobBefore + 1e-4);
    EXPECT_TRUE(keepsCharging("alice"));

    // The server comes back with its users; bob is charged again.
    ASSERT_TRUE(startRasd("ras2"));
    // The first "started" line for ras2 stays in the log, so the restart is detected by a second
    // occurrence.
    ASSERT_TRUE(test::waitUntil([&] {
        std::string text = logText();
        size_t first = text.find("сервис RRAS на - \\\\ras2 - запущен");
        return first != std::string::npos && text.find("сервис RRAS на - \\\\ras2 - запущен", first + 1) != std::string::npos;
    }, 30s)) << logText();
    dial("ras2", "bob");
    EXPECT_TRUE(keepsCharging("bob"));
    stopAndExpectSaved({"alice", "bob"});
}

// Symlinks to /dev/full make every write to those files fail with "No space left on device". In
// the sql.err case the database is also unreachable, so statements are sent to the full sql.err.
TEST_F(FaultProcessTest, LogFilesOnAFullDiskCostOnlyTheirLines) {
    const std::string unreachable = "#loggingtype 3\n#logdsn Driver=SQLite3;Database=" + root / "nowhere/zendral.db\n";
    const struct {
        const char* what;
        std::vector<std::string> full;  // files of logs/ on /dev/full
        std::string settings;
        bool inEventLog;   // else in the service log
        std::string said;  // what tells of the failure
    } cases[] = {
        {"the CSV logs", {"alice.csv", "all_connections.csv"}, "", false,
         "alice.csv ( причина - No space left on device"},
        {"the service log", {todaysLog()}, "", true, todaysLog() + ": No space left on device"},
        {"sql.err, the database down", {"sql.err"}, unreachable, false,
         "ошибка SQL - sql.err: No space left on device - INSERT INTO \"alice\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        freshStart();
        for (const std::string& file : c.full) fs::create_symlink("/dev/full", home + "logs/" + file);
        startService(c.settings);
        uint64_t alice = dial("ras1", "alice");
        dial("ras1", "bob");
        ASSERT_TRUE(keepsCharging("alice")) << logText();
        hangUp("ras1", alice);
        // Waiting until alice's connection appears among the recent ones means her log lines have
        // been attempted before the checks.
        ASSERT_TRUE(test::waitUntil([&] { return service->connectionMonitor()->recent().copy().size() == 1; }));
        EXPECT_TRUE(keepsCharging("bob"));
        stopAndExpectSaved({"alice", "bob"});
        std::string told = c.inEventLog ? test::readFile(root / "events.txt") : logText();
        EXPECT_NE(told.find(c.said), std::string::npos) << told;
        // The other files of logs/ still get their lines.
        if (c.full.size() == 1) {
            EXPECT_NE(test::readFile(home + "logs/alice.csv").find("alice;"), std::string::npos);
        }
        EXPECT_NE(test::readFile(home + "logs/bob.csv").find("bob;"), std::string::npos);
    }
}

}  // namespace
}  // namespace zendral
