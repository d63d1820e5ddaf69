/*
 * Tests for the account table and single accounts: loading account files of older sizes, damaged
 * or with an unknown plan, saves with .bak and temporary files, save batches, counter rollover,
 * period checks, deletion through the account server, automatic creation and synchronisation with
 * the server. Every test gets a temporary home whose SetUp writes the night plan, opens the
 * service log and loads the plans, in that order, so plans.load() can find the plan file. A test
 * then writes account files under users/ and builds a table with loadTable(). A second loadTable()
 * reads the files back, which is how the tests check what a save put on disk.
 */
#include "service/accounts/AccountTable.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <thread>

#include "common/Clock.h"
#include "service/accounts/AccountFile.h"
#include "service/accounts/AccountServer.h"
#include "service/core/Config.h"
#include "service/core/ServiceLog.h"
#include "service/accounts/TariffTable.h"
#include "tests/support/TestSupport.h"

namespace zendral::service {
namespace {

namespace fs = std::filesystem;

using test::utc;

// Encodes the record and keeps its first size bytes, so a size below the full one gives a file in
// an older, shorter layout with the same leading fields.
std::string bytesOf(const AccountRecord& r, size_t size = kAccountRecordSize) {
    AccountBytes b = encodeAccount(r);
    return std::string(reinterpret_cast<const char*>(b.data()), size);
}

// Every field gets a distinct nonzero value, so a round trip, a truncation or a reset shows in the
// bytes; only the user name and the plan name vary between callers.
AccountRecord sample(const std::string& name, const std::string& plan) {
    AccountRecord r;
    setFieldText(r.userName, name);
    setFieldText(r.tariff, plan);
    setFieldText(r.address, "10.1.1.1");
    setFieldText(r.fullName, "Сидоров");
    r.balance = 12.5;
    r.calls = 3;
    r.firstLogin = int32_t(utc(2024, 4, 1));
    r.lastLogin = int32_t(utc(2024, 5, 1));
    r.lifetimeStart = int32_t(utc(2024, 4, 1));
    r.restTime = {100, 200, 300, 400};
    r.timeLimits = {1, 2, 3, 4, 5};
    r.trafficMode = 1;
    r.lastCheck = int32_t(utc(2024, 5, 1));
    r.moneyLimit = -5;
    r.hours = {1, 2, 3, 4, 5, 6, 7};
    r.totalCharged = 7;
    r.lastFee = 11;
    r.lastChange = 1234;
    r.pingInterval = 9;
    return r;
}

class AccountTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Pinning the zone to UTC makes the day, week and month boundaries that rollover checks
        // line up with the instants utc() builds.
        setenv("TZ", "UTC", 1);
        tzset();
        // The night plan gives minute limits of 60 a day, 600 a week, 6000 a month and 60000 in
        // total, and a day traffic of 1; resets turn them into 3600, 36000, 360000 and 3600000
        // seconds and 1024 for traffic, and #defmoney 25 is the balance resetMoney sets.
        test::writeFile(home / "tariff/night.trf",
                        "#name Night\n#timeday 60\n#timeweek 600\n#timemonth 6000\n#timetotal 60000\n#trafday 1\n#defmoney 25\n");
        ASSERT_TRUE(log.open());
        ASSERT_TRUE(plans.load());
        // The tests write account files straight into users/, so the folder must exist before any
        // writeUser.
        fs::create_directories(home / "users");
    }

    // A fresh table, as a start of the service would build it.
    std::unique_ptr<AccountTable> loadTable() {
        // load() reads every file in users/, so each call sees only what earlier saves left on
        // disk.
        auto table = std::make_unique<AccountTable>(home.path(), config, plans, log, server, clock);
        EXPECT_TRUE(table->load());
        return table;
    }
    std::string user(const std::string& file) const { return home / ("users/" + file); }
    void writeUser(const std::string& file, const std::string& bytes) { test::writeFile(user(file), bytes); }

    std::string logText() { return test::serviceLogText(home / ""); }
    bool logHas(const std::string& s) { return logText().find(s) != std::string::npos; }

    // Members are built in this order: log needs clock, and plans needs config and log, so plans
    // must stay below them.
    test::TempDir home;
    ManualClock clock{utc(2024, 5, 15)};
    Config config = Config::withDefaults("host1");
    ServiceLog log{home.path(), clock, nullptr};
    TariffTable plans{home.path(), config, log};
    MemoryAccountServer server;
};

// Each older size must load, be rewritten at the full size with the missing tail zero-filled, and
// keep its old bytes as .bak; the full-size file is left as it was, with no .bak.
TEST_F(AccountTableTest, EveryOlderSizeLoadsAndIsRewrittenAtFullSize) {
    const size_t sizes[] = {308, 352, 360, 364, 392, 396, 400, 404};
    for (size_t size : sizes) writeUser("u" + std::to_string(size) + ".dat", bytesOf(sample("u" + std::to_string(size), "night"), size));
    std::string current = bytesOf(sample("full", "night"));
    writeUser("full.dat", current);

    auto table = loadTable();
    EXPECT_EQ(table->size(), std::size(sizes) + 1);
    for (size_t size : sizes) {
        std::string name = "u" + std::to_string(size);
        std::string original = bytesOf(sample(name, "night"), size);
        std::string now = test::readFile(user(name + ".dat"));
        ASSERT_EQ(now.size(), kAccountRecordSize) << size;
        EXPECT_EQ(now.substr(0, size), original) << size;
        EXPECT_EQ(now.substr(size), std::string(kAccountRecordSize - size, '\0')) << size;
        EXPECT_EQ(test::readFile(user(name + ".bak")), original) << size;
        // Pointer equality shows that every account refers to the one plan object the plan table
        // holds.
        EXPECT_EQ(&table->find(name)->currentPlan(), &table->find("full")->currentPlan());
    }
    EXPECT_EQ(test::readFile(user("full.dat")), current);
    EXPECT_FALSE(test::fileExists(user("full.bak")));
    // The plan counts every loaded account on it: eight older files plus the full one.
    EXPECT_EQ(plans.find("night")->accounts.load(), int(std::size(sizes) + 1));
}

// Files neither full-sized nor an older size, here 407 bytes or one byte too long, are logged as
// damaged, not loaded, and left untouched.
TEST_F(AccountTableTest, AFileOfAnotherSizeIsReportedAndKept) {
    std::string damaged = bytesOf(sample("bad", "night"), 407);
    writeUser("bad.dat", damaged);
    writeUser("long.dat", bytesOf(sample("long", "night")) + "x");
    auto table = loadTable();
    EXPECT_EQ(table->size(), 0u);
    EXPECT_TRUE(logHas("файл данных о пользователе - " + user("bad.dat") + " - вероятно поврежден"));
    EXPECT_TRUE(logHas("файл данных о пользователе - " + user("long.dat") + " - вероятно поврежден"));
    EXPECT_EQ(test::readFile(user("bad.dat")), damaged);

    // A user who connects is not given a fresh account over the kept file.
    EXPECT_EQ(table->create("bad"), nullptr);
    EXPECT_EQ(test::readFile(user("bad.dat")), damaged);
}

// The file names the user "Petrov" on plan "gone"; lookup ignores case, and the account is moved
// to the default plan and saved.
TEST_F(AccountTableTest, AnAccountOnAnUnknownPlanIsMovedToTheDefaultPlanAndSaved) {
    std::string original = bytesOf(sample("Petrov", "gone"));
    writeUser("Petrov.dat", original);
    auto table = loadTable();
    auto account = table->find("PETROV");
    ASSERT_NE(account, nullptr);
    EXPECT_EQ(&account->currentPlan(), &plans.defaultPlan());
    EXPECT_TRUE(logHas("пользователь - petrov - работает по неизвестному тарифному плану - gone"));
    EXPECT_TRUE(logHas("пользователь - petrov - переведен на тарифный план accounts"));

    AccountRecord saved = decodeAccount(std::span<const uint8_t>(
        reinterpret_cast<const uint8_t*>(test::readFile(user("Petrov.dat")).data()), kAccountRecordSize));
    // The rewritten file holds the name in lower case and the default plan's name, keeps the
    // balance, and .bak keeps the bytes as they were.
    EXPECT_EQ(fieldText(saved.userName), "petrov");
    EXPECT_EQ(fieldText(saved.tariff), "accounts");
    EXPECT_EQ(saved.balance, 12.5);
    EXPECT_EQ(test::readFile(user("Petrov.bak")), original);
}

// Each save first copies the current file to .bak, so .bak always lags one save behind.
TEST_F(AccountTableTest, TheBakFileHoldsThePreviousContents) {
    std::string first = bytesOf(sample("ann", "night"));
    writeUser("ann.dat", first);
    auto table = loadTable();
    auto ann = table->find("ann");
    MutexLock lock(ann->mutex());

    ann->record().balance = 1;
    ASSERT_TRUE(table->save(*ann));
    std::string second = test::readFile(user("ann.dat"));
    EXPECT_EQ(test::readFile(user("ann.bak")), first);

    ann->record().balance = 2;
    ASSERT_TRUE(table->save(*ann));
    EXPECT_EQ(test::readFile(user("ann.bak")), second);
    EXPECT_NE(test::readFile(user("ann.dat")), second);

    // With createBakFiles at 0 a save makes no .bak at all.
    config.createBakFiles = 0;
    fs::remove(user("ann.bak"));
    ASSERT_TRUE(table->save(*ann));
    EXPECT_FALSE(test::fileExists(user("ann.bak")));
}

// Ends the table right after the temporary file is written, as a crash before the rename would.
TEST_F(AccountTableTest, ASaveInterruptedAfterTheTemporaryFileLeavesTheOldFile) {
    std::string original = bytesOf(sample("ann", "night"));
    writeUser("ann.dat", original);
    {
        auto table = loadTable();
        auto ann = table->find("ann");
        MutexLock lock(ann->mutex());
        ann->record().balance = 99;
        AccountBytes newer = encodeAccount(ann->record());
        // The process ends after the temporary file is written, before the rename.
        ASSERT_EQ(account_file::writeTemporary(ann->filePath(), ann->bakPath(), newer, true), 0);
    }
    EXPECT_EQ(test::readFile(user("ann.dat")), original);

    // On reload the left-over temporary file is neither taken as an account nor logged as damaged,
    // and the account keeps its old balance of 12.5.
    auto table = loadTable();
    EXPECT_EQ(table->size(), 1u);
    EXPECT_FALSE(logHas("вероятно поврежден"));
    auto ann = table->find("ann");
    MutexLock lock(ann->mutex());
    EXPECT_EQ(ann->record().balance, 12.5);
    ASSERT_TRUE(table->save(*ann));
    // The next save replaces the stale temporary file, so none is left behind.
    EXPECT_FALSE(test::fileExists(account_file::temporaryPath(user("ann.dat"))));
}

TEST_F(AccountTableTest, ASaveThatCannotWriteLeavesTheOldFile) {
    std::string original = bytesOf(sample("ann", "night"));
    writeUser("ann.dat", original);
    auto table = loadTable();
    auto ann = table->find("ann");
    // A folder sitting at the temporary path makes creating the file fail.
    fs::create_directories(account_file::temporaryPath(user("ann.dat")));  // the temporary file cannot be made
    {
        MutexLock lock(ann->mutex());
        ann->record().balance = 99;
        EXPECT_FALSE(table->save(*ann));
    }
    EXPECT_EQ(test::readFile(user("ann.dat")), original);
    // saveAll returns how many accounts it wrote; 0 here, and the failure leaves the old file in
    // place.
    EXPECT_EQ(table->saveAll(), 0u);
    EXPECT_EQ(test::readFile(user("ann.dat")), original);
}

TEST_F(AccountTableTest, SaveAllWritesEveryAccount) {
    for (const char* name : {"a1", "a2", "a3"}) writeUser(std::string(name) + ".dat", bytesOf(sample(name, "night")));
    auto table = loadTable();
    // Only the records in memory change here; the files still hold the old call count.
    for (const auto& account : table->accounts()) {
        MutexLock lock(account->mutex());
        account->record().calls = 77;
    }
    int rows = 0;
    // hooks.saved runs once for each account written, which lets the test count saves.
    table->hooks.saved = [&](const Account&) { ++rows; };
    // All three accounts are written, each with a .bak, and no temporary file is left; the reload
    // confirms the new calls value.
    EXPECT_EQ(table->saveAll(), 3u);
    EXPECT_EQ(rows, 3);
    auto again = loadTable();
    for (const auto& account : again->accounts()) EXPECT_EQ(account->recordSnapshot().calls, 77) << account->name();
    EXPECT_TRUE(test::fileExists(user("a2.bak")));
    EXPECT_FALSE(test::fileExists(account_file::temporaryPath(user("a2.dat"))));
}

// The monitor's saves of one cycle are written when the cycle ends; other
// threads' saves at once; an account deleted meanwhile is not written back.
TEST_F(AccountTableTest, ABatchWritesItsSavesAtItsEndOnce) {
    // a1 to a3 are saved under a batch, a4 from another thread, and a3 is deleted before the batch
    // ends.
    for (const char* name : {"a1", "a2", "a3", "a4"}) writeUser(std::string(name) + ".dat", bytesOf(sample(name, "night")));
    auto table = loadTable();
    // Reads a file straight from disk, so a save the batch still holds does not show yet.
    auto calls = [&](const std::string& name) {
        std::string bytes = test::readFile(user(name + ".dat"));
        return decodeAccount(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()))
            .calls;
    };
    int rows = 0;
    table->hooks.saved = [&](const Account&) { ++rows; };
    {
        AccountTable::SaveBatch batch(*table);
        for (const char* name : {"a1", "a2", "a3"}) {
            auto account = table->find(name);
            MutexLock lock(account->mutex());
            account->record().calls = 10;
            EXPECT_TRUE(table->save(*account));
            {
                // A nested batch does not write when it ends; only the outermost one does, so a1
                // still reads 3 after it.
                AccountTable::SaveBatch inner(*table);
                account->record().calls = 20;
                EXPECT_TRUE(table->save(*account));
            }
        }
        EXPECT_EQ(calls("a1"), 3);
        auto a4 = table->find("a4");
        // A save from a thread other than the batch's is written at once; rows becomes 1 and a4
        // reads 40.
        std::thread([&] {
            MutexLock lock(a4->mutex());
            a4->record().calls = 40;
            EXPECT_TRUE(table->save(*a4));
        }).join();
        EXPECT_EQ(calls("a4"), 40);
        // a3 is removed while it is still waiting in the batch, so the batch's end must not write
        // it back.
        EXPECT_TRUE(table->remove(*table->find("a3"), 0));
        EXPECT_EQ(rows, 1);
    }
    // Two saves each of a1 and a2 become one write each, carrying the last value, 20.
    EXPECT_EQ(rows, 3);  // a4, then a1 and a2 once each
    EXPECT_EQ(calls("a1"), 20);
    EXPECT_EQ(calls("a2"), 20);
    EXPECT_FALSE(test::fileExists(user("a3.dat")));
    EXPECT_FALSE(test::fileExists(account_file::temporaryPath(user("a1.dat"))));
}

// One rollover case: the last check, the new time, and which of the day, week and month counters
// are expected to reset.
struct RolloverCase {
    std::time_t lastCheck;
    std::time_t now;
    bool day, week, month;
    const char* what;
};

// Each case starts from counters of 1 and the night plan, so a reset shows as the plan's limit and
// a kept counter stays 1.
TEST_F(AccountTableTest, RolloverResetsTheDayWeekAndMonthThatChanged) {
    // The cases cover the Sunday-to-Monday step that alone resets the week, a month change without
    // a week change, and a year gap that resets all three even when the month and week number
    // match.
    const RolloverCase cases[] = {
        {utc(2024, 5, 15, 1), utc(2024, 5, 15, 23), false, false, false, "same day"},
        {utc(2024, 5, 15), utc(2024, 5, 16), true, false, false, "next day, same week"},
        {utc(2024, 5, 19), utc(2024, 5, 20), true, true, false, "Sunday to Monday"},
        {utc(2024, 5, 31), utc(2024, 6, 1), true, false, true, "into June within a week"},
        {utc(2023, 5, 15), utc(2024, 5, 15), true, true, true, "a year later: same month and week number"},
        {utc(2019, 12, 3), utc(2024, 12, 3), true, true, true, "five years later"},
        {0, utc(2024, 5, 15), true, true, true, "never checked"},
    };
    TariffPlan& night = *plans.find("night");
    for (const RolloverCase& c : cases) {
        AccountRecord r = sample("ann", "night");
        r.lastCheck = int32_t(c.lastCheck);
        r.restTime = {1, 1, 1, 1};
        r.restTraffic = {1, 1, 1, 1};
        // An Account is built directly from a record, a plan and a path, with no table; the path
        // is never opened here.
        Account account(r, night, user("ann.dat"));
        // The record is only read and changed with the account mutex held.
        MutexLock lock(account.mutex());
        bool changed = account.rollover(c.now);
        EXPECT_EQ(account.record().restTime[kDay], c.day ? 3600 : 1) << c.what;
        EXPECT_EQ(account.record().restTraffic[kDay], c.day ? 1024 : 1) << c.what;
        EXPECT_EQ(account.record().restTime[kWeek], c.week ? 36000 : 1) << c.what;
        EXPECT_EQ(account.record().restTime[kMonth], c.month ? 360000 : 1) << c.what;
        EXPECT_EQ(account.record().restTraffic[kMonth], 1) << c.what << ": a limit of 0 resets nothing";
        // The total counter is never reset by rollover, and lastCheck always moves to the new
        // time.
        EXPECT_EQ(account.record().restTime[kTotal], 1) << c.what;
        EXPECT_EQ(account.record().lastCheck, int32_t(c.now)) << c.what;
        // In these cases rollover reports a change exactly when the day counter was reset.
        EXPECT_EQ(changed, c.day) << c.what;
    }
}

TEST_F(AccountTableTest, RolloverDetails) {
    TariffPlan& night = *plans.find("night");
    AccountRecord r = sample("ann", "night");
    r.lastCheck = 0;
    // kCheckFromNow with no previous check makes rollover start counting from now instead of
    // resetting the counters.
    r.flags = account_flag::kCheckFromNow | account_flag::kOwnTime;
    r.firstLogin = 0;
    r.lifetimeStart = 0;
    r.restTime = {1, 1, 1, 1};
    Account fromNow(r, night, "");
    MutexLock fromNowLock(fromNow.mutex());
    // The result is true although no counter moved, and firstLogin and lifetimeStart are set to
    // lastLogin.
    EXPECT_TRUE(fromNow.rollover(utc(2024, 5, 15)));
    EXPECT_EQ(fromNow.record().restTime, (std::array<double, 4>{1, 1, 1, 1})) << "counts from now";
    EXPECT_EQ(fromNow.record().firstLogin, r.lastLogin);
    EXPECT_EQ(fromNow.record().lifetimeStart, r.lastLogin);
    EXPECT_EQ(fromNow.record().lastChange, r.lastChange) << "no reset, no change time";

    Account own(r, night, "");
    MutexLock ownLock(own.mutex());
    // With only kOwnTime left and the last check a day back, the day counter resets to the
    // account's own limit, timeLimits at index kDay, which is 4, and lastChange moves to now.
    own.record().flags = account_flag::kOwnTime;
    own.record().lastCheck = int32_t(utc(2024, 5, 14));
    own.rollover(utc(2024, 5, 15));
    EXPECT_EQ(own.record().restTime[kDay], 4) << "own day limit";
    EXPECT_EQ(own.record().lastChange, int32_t(utc(2024, 5, 15)));

    // This account copies the kCheckFromNow record with no check time, but with lastLogin cleared.
    Account neverOnline(r, night, "");
    MutexLock neverOnlineLock(neverOnline.mutex());
    neverOnline.record().lastLogin = 0;
    // With no login ever recorded, rollover changes nothing and leaves lastCheck at 0.
    EXPECT_FALSE(neverOnline.rollover(utc(2024, 5, 15)));
    EXPECT_EQ(neverOnline.record().lastCheck, 0);
}

TEST_F(AccountTableTest, PeriodCheckSavesAndRemovesAnExpiredDialinRight) {
    AccountRecord r = sample("ann", "night");
    // The check is already on the clock's day, so only the expired dial-in right can make
    // checkPeriods change anything.
    r.lastCheck = int32_t(utc(2024, 5, 15, 1));
    r.dialinExpiry = int32_t(utc(2024, 5, 10));
    writeUser("ann.dat", bytesOf(r));
    auto table = loadTable();
    auto ann = table->find("ann");
    MutexLock lock(ann->mutex());

    // The absence of a .bak afterwards shows no save happened, since saves write one by default.
    table->checkPeriods(*ann);  // no hook: the expiry stays, nothing else changed
    EXPECT_EQ(ann->record().dialinExpiry, r.dialinExpiry);
    EXPECT_FALSE(test::fileExists(user("ann.bak")));

    // The hook is called with the account mutex held; returning true lets checkPeriods clear the
    // expiry and save.
    table->hooks.removeDialin = [](Account& a) {
        a.mutex().assertHeld();
        a.record().flags &= ~account_flag::kDialin;
        return true;
    };
    table->checkPeriods(*ann);
    EXPECT_EQ(ann->record().dialinExpiry, 0);
    auto again = loadTable();
    EXPECT_EQ(again->find("ann")->recordSnapshot().dialinExpiry, 0);

    // One day later checkPeriods rolls the day counter over and saves it, so a fresh load reads
    // 3600.
    clock.set(utc(2024, 5, 16));
    table->checkPeriods(*ann);
    EXPECT_EQ(loadTable()->find("ann")->recordSnapshot().restTime[kDay], 3600);
}

TEST_F(AccountTableTest, DeletingAConnectedUserOnlyMarksIt) {
    writeUser("ann.dat", bytesOf(sample("ann", "night")));
    // The server knows the user as "Ann"; the match with the account name ignores case.
    server.addUser({"Ann", "", ""});
    auto table = loadTable();
    auto ann = table->find("ann");
    {
        MutexLock lock(ann->mutex());
        // With a connection open, removal only marks the account: remove returns false, and the
        // server user, the file and the table entry all stay.
        ann->openConnections = 1;
    }
    EXPECT_FALSE(table->remove(*ann, 2));
    {
        MutexLock lock(ann->mutex());
        // Reason 2 leaves deletionPending at 12 on the account.
        EXPECT_EQ(ann->deletionPending, 12);
    }
    EXPECT_TRUE(server.hasUser("ann"));
    EXPECT_TRUE(test::fileExists(user("ann.dat")));
    EXPECT_EQ(table->find("ann"), ann);
}

TEST_F(AccountTableTest, DeletionRemovesTheSystemUserTheFileAndTheAccount) {
    writeUser("ann.dat", bytesOf(sample("ann", "night")));
    server.addUser({"ann", "", ""});
    auto table = loadTable();
    std::vector<std::string> calls;
    // The hooks record their order: the deleted-record hook first, then password removal, then the
    // address-lock change.
    table->hooks.deleted = [&](const AccountRecord& r) { calls.push_back("row " + fieldText(r.userName)); };
    table->hooks.removePassword = [&](const std::string& n) { calls.push_back("password " + n); };
    table->hooks.addressLocksChanged = [&] { calls.push_back("addrlock"); };

    EXPECT_TRUE(table->remove(*table->find("ann"), 0));
    EXPECT_FALSE(server.hasUser("ann"));
    EXPECT_FALSE(test::fileExists(user("ann.dat")));
    EXPECT_EQ(table->find("ann"), nullptr);
    // Removal also lowers the plan's account count from 1 to 0.
    EXPECT_EQ(plans.find("night")->accounts.load(), 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"row ann", "password ann", "addrlock"}));
    EXPECT_TRUE(logHas("инициировано удаление пользователя - ann, причина - запрос администратора"));
    EXPECT_TRUE(logHas("удален пользователь - ann"));
}

TEST_F(AccountTableTest, DeletionMovesTheFileAndKeepsItWhenTheCopyFails) {
    for (const char* name : {"ann", "bob"}) writeUser(std::string(name) + ".dat", bytesOf(sample(name, "night")));
    std::string bob = test::readFile(user("bob.dat"));
    // With removeWhenDelUser at 0 the password hook is not run, and moveOnDelete moves the file to
    // moveToDir instead of deleting it.
    config.removeWhenDelUser = 0;
    config.moveOnDelete = true;
    config.moveToDir = home / "old/";
    fs::create_directories(home / "old");
    auto table = loadTable();
    bool passwordRemoved = false;
    table->hooks.removePassword = [&](const std::string&) { passwordRemoved = true; };

    // The system user is already gone: error 2221 is no failure.
    EXPECT_TRUE(table->remove(*table->find("ann"), 1));
    EXPECT_FALSE(test::fileExists(user("ann.dat")));
    EXPECT_EQ(test::readFile(home / "old/ann.dat"), bytesOf(sample("ann", "night")));
    EXPECT_FALSE(passwordRemoved);
    EXPECT_TRUE(logHas("причина - время жизни account'а"));

    // Pointing moveToDir at a folder that does not exist makes the copy fail.
    config.moveToDir = home / "missing/";
    // The account still leaves the table and remove returns true, but the file stays in users/
    // with its bytes unchanged.
    EXPECT_TRUE(table->remove(*table->find("bob"), 2));
    EXPECT_EQ(table->find("bob"), nullptr);
    EXPECT_EQ(test::readFile(user("bob.dat")), bob);
}

TEST_F(AccountTableTest, AFailedSystemDeletionKeepsTheAccount) {
    writeUser("ann.dat", bytesOf(sample("ann", "night")));
    // Every server call now fails with error 5, so the system user cannot be deleted.
    server.failWith(5);
    auto table = loadTable();
    auto ann = table->find("ann");
    EXPECT_FALSE(table->remove(*ann, 2));
    {
        MutexLock lock(ann->mutex());
        // The account stays in the table with failedDeletion set, its file is kept, and the
        // server's error text is logged.
        EXPECT_TRUE(ann->failedDeletion);
    }
    EXPECT_EQ(table->find("ann"), ann);
    EXPECT_TRUE(test::fileExists(user("ann.dat")));
    EXPECT_TRUE(logHas("ошибка NetApi  (NetUserDel ann) - Access is denied."));
}

TEST_F(AccountTableTest, CheckAccountsDeletesOnlyUsersTheServerDoesNotKnow) {
    // With checkAccounts on, load asks the server about each account and deletes, with its file,
    // any whose user it does not know.
    config.checkAccounts = 1;
    writeUser("ann.dat", bytesOf(sample("ann", "night")));
    writeUser("ghost.dat", bytesOf(sample("ghost", "night")));
    server.addUser({"ANN", "", ""});
    auto table = loadTable();
    EXPECT_NE(table->find("ann"), nullptr);
    EXPECT_EQ(table->find("ghost"), nullptr);
    EXPECT_FALSE(test::fileExists(user("ghost.dat")));
    EXPECT_TRUE(logHas("удален неизвестный account - ghost"));

    writeUser("ghost.dat", bytesOf(sample("ghost", "night")));
    // When the server cannot be reached, the account is kept: only a definite answer that the user
    // is unknown deletes it.
    server.failWith(1722);
    auto unreachable = loadTable();
    EXPECT_NE(unreachable->find("ghost"), nullptr);
    EXPECT_TRUE(logHas("ошибка NetApi  (NetUserGetInfo ghost) - "));
}

TEST_F(AccountTableTest, ASecondFileOfTheSameUserIsSkipped) {
    writeUser("ann.dat", bytesOf(sample("ann", "night")));
    // The copy names the same user in other case, so whichever file is read second is skipped and
    // logged as already loaded.
    writeUser("ann-copy.dat", bytesOf(sample("ANN", "night")));
    auto table = loadTable();
    EXPECT_EQ(table->size(), 1u);
    EXPECT_TRUE(logHas("информация по пользователю - ann - уже загружена"));
}

TEST_F(AccountTableTest, NamesThatCouldLeaveTheUsersFolderAreRefused) {
    // A user name with path parts is taken as a damaged file, so no save can write outside users/,
    // and the file is kept.
    std::string hostile = bytesOf(sample("../../etc/x", "night"));
    writeUser("x.dat", hostile);
    auto table = loadTable();
    EXPECT_EQ(table->size(), 0u);
    EXPECT_TRUE(logHas("файл данных о пользователе - " + user("x.dat") + " - вероятно поврежден"));
    EXPECT_EQ(test::readFile(user("x.dat")), hostile);

    // create refuses names holding "..", either slash or a line break; the log shows the line
    // break as '?'.
    for (const char* name : {"../evil", "a/b", "a\\b", "evil\nname", ".."}) EXPECT_EQ(table->create(name), nullptr) << name;
    EXPECT_TRUE(logHas("имя пользователя содержит запрещенные символы или содержит более 19 символов - evil?name"));
    EXPECT_EQ(table->size(), 0u);
    EXPECT_FALSE(test::fileExists(home / "evil.dat"));
    // Only the damaged x.dat remains in users/, so no refused name produced a file.
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(home / "users")) ++files;
    EXPECT_EQ(files, 1u);
}

TEST_F(AccountTableTest, AutomaticCreation) {
    config.mailDomain = "isp.example";
    auto table = loadTable();
    // create lower-cases the name and cuts it to 19 characters, "very_long_user_name"; find cuts
    // its argument the same way.
    auto account = table->create("Very_Long_User_Name_2024");
    ASSERT_NE(account, nullptr);
    EXPECT_EQ(account->name(), "very_long_user_name");
    EXPECT_EQ(table->find("VERY_LONG_USER_NAME_2024"), account);
    // A different name with the same first 19 characters returns the existing account instead of a
    // second one.
    EXPECT_EQ(table->create("very_long_user_name_x"), account);
    EXPECT_TRUE(logHas("в группу accounts добавлен пользователь - very_long_user_name"));

    // Reloading proves the new account was saved right away under its cut name.
    auto again = loadTable()->find("very_long_user_name");
    ASSERT_NE(again, nullptr);
    const AccountRecord r = again->recordSnapshot();
    EXPECT_EQ(again->filePath(), user("very_long_user_name.dat"));
    EXPECT_EQ(fieldText(r.tariff), "accounts");
    EXPECT_EQ(fieldText(r.comment), "auto added by kro");
    EXPECT_EQ(fieldText(r.address), "*");
    // The mail address uses the full lower-cased name, not the cut one, followed by mailDomain.
    EXPECT_EQ(fieldText(r.email), "very_long_user_name_2024@isp.example");
    EXPECT_EQ(r.lastChange, int32_t(clock.now()));
    EXPECT_EQ(r.balance, 0);
    EXPECT_EQ(r.flags, 0u);
}

TEST_F(AccountTableTest, SynchronisationCreatesAccountsForTheSystemsUsers) {
    writeUser("ann.dat", bytesOf(sample("ann", "night")));
    server.addUser({"Ann", "Someone Else", ""});
    server.addUser({"Boris", "Борис Петров", "Отдел снабжения, второй этаж, комната 12, телефон 3-45"});
    server.addUser({"carl", "", "short comment"});
    auto table = loadTable();
    // synchronise creates an account, saved at once, for each server user the table lacks;
    // existing accounts such as ann keep their own full name.
    EXPECT_TRUE(table->synchronise());
    EXPECT_EQ(table->size(), 3u);
    EXPECT_EQ(fieldText(table->find("ann")->recordSnapshot().fullName), "Сидоров");

    const AccountRecord boris = table->find("boris")->recordSnapshot();
    EXPECT_EQ(fieldText(boris.fullName), "Борис Петров");
    // A comment too long for the field is split at a space with "\r\n"; the short comment is
    // stored as given.
    EXPECT_EQ(fieldText(boris.comment), "Отдел снабжения, второй этаж, комната\r\n12, телефон 3-45");
    EXPECT_EQ(fieldText(table->find("carl")->recordSnapshot().comment), "short comment");
    EXPECT_EQ(fieldText(loadTable()->find("boris")->recordSnapshot().fullName), "Борис Петров");
    EXPECT_TRUE(logHas("получения списка пользователей с ACCOUNT сервера - успешно"));

    // A failed user listing makes synchronise return false and logs both the listing failure and
    // the server error.
    server.failWith(1722);
    EXPECT_FALSE(table->synchronise());
    EXPECT_TRUE(logHas("получения списка пользователей с ACCOUNT сервера - ошибка"));
    EXPECT_TRUE(logHas("ошибка NetApi  (NetUserEnum) - "));
}

TEST_F(AccountTableTest, ResetsAndLimitsInForce) {
    writeUser("ann.dat", bytesOf(sample("ann", "night")));
    auto table = loadTable();
    Account& ann = *table->find("ann");
    MutexLock lock(ann.mutex());
    clock.set(utc(2024, 6, 1));
    ann.resetCounters(clock.now());
    // The counters are stored total, month, week, day, so the plan's limits in seconds appear in
    // that order; only the day has a traffic limit, 1024.
    EXPECT_EQ(ann.record().restTime, (std::array<double, 4>{3600000, 360000, 36000, 3600}));
    EXPECT_EQ(ann.record().restTraffic, (std::array<double, 4>{0, 0, 0, 1024}));
    // kOwnTime takes the counters from the account's own timeLimits, whose fifth entry, 5, is the
    // session limit, and kOwnMoneyLimit takes its money limit of -5.
    ann.record().flags |= account_flag::kOwnTime | account_flag::kOwnMoneyLimit;
    ann.resetCounters(clock.now());
    EXPECT_EQ(ann.record().restTime, (std::array<double, 4>{1, 2, 3, 4}));
    EXPECT_EQ(ann.timeLimit(kSession), 5);
    EXPECT_EQ(ann.moneyLimit(), -5);
    // No flag set here applies the record's trafficMode of 1, so the plan's 0 is returned.
    EXPECT_EQ(ann.trafficMode(), 0);
    // resetMoney sets the balance to the plan's #defmoney of 25; resetStatistics zeroes calls and
    // totalCharged and sets lastChange to the given time.
    ann.resetMoney(clock.now());
    EXPECT_EQ(ann.record().balance, 25);
    ann.resetStatistics(clock.now());
    EXPECT_EQ(ann.record().calls, 0);
    EXPECT_EQ(ann.record().totalCharged, 0);
    EXPECT_EQ(ann.record().lastChange, int32_t(utc(2024, 6, 1)));
}

}  // namespace
}  // namespace zendral::service
