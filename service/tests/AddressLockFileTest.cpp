/*
 * Tests the address-lock file that is built from the tariff plans and accounts and stored as
 * config/addrlock.cfg. It covers the file's text, direct writes and refreshes, a writer thread
 * woken by requests, copies to the configured targets and a periodic replication thread. Before
 * each test the fixture writes plan and account files into a temporary home folder and loads both
 * tables. expected() rebuilds the text the file should hold from the plans in table order. Results
 * are observed through the file contents, the two Event objects and counts of service-log lines.
 */
#include "service/monitor/AddressLockFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "common/AccountRecord.h"
#include "common/Clock.h"
#include "service/accounts/AccountServer.h"
#include "service/accounts/AccountTable.h"
#include "service/core/Config.h"
#include "service/core/MonitorThread.h"
#include "service/core/ServiceLog.h"
#include "service/accounts/TariffTable.h"
#include "tests/support/TestSupport.h"

namespace zendral::service {
namespace {

namespace fs = std::filesystem;

std::string accountFile(const std::string& name, const std::string& plan, const std::string& address) {
    AccountRecord r;
    setFieldText(r.userName, name);
    setFieldText(r.tariff, plan);
    setFieldText(r.address, address);
    AccountBytes b = encodeAccount(r);
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

class AddressLockFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Pins the local time zone to UTC, so any time formatted from the manual clock comes out
        // the same on every host.
        setenv("TZ", "UTC", 1);
        tzset();
        ASSERT_TRUE(log.open());
        fs::create_directories(home / "config");
        test::writeFile(home / "tariff/night.trf", "#name Night\n#addrlock 10.9.0.1\n");
        test::writeFile(home / "tariff/empty.trf", "#name Empty\n#addrlock *\n");
        test::writeFile(home / "users/zoe.dat", accountFile("zoe", "night", "10.9.0.7"));
        test::writeFile(home / "users/bob.dat", accountFile("bob", "night", "*"));
        // ann has an empty address, so her line must still end with a comma.
        test::writeFile(home / "users/ann.dat", accountFile("ann", "accounts", ""));
        ASSERT_TRUE(plans.load());
        ASSERT_TRUE(accounts.load());
    }
    std::string logText() { return test::readFile(log.fileName()); }
    size_t count(const std::string& text, const std::string& what) {
        size_t n = 0;
        // Each search restarts one character past the previous match, so overlapping occurrences
        // are counted too; the tests use this to check that a log line appears exactly once or not
        // at all.
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }
    // The file's text as the plans and accounts now stand, plans in table order.
    std::string expected() {
        std::string text;
        for (const TariffPlan* plan : plans.plans()) {
            text += "#" + plan->data().addrLock + "\n";
            // bob is listed before zoe although zoe's file is written first, so the expected text
            // assumes each plan's accounts come in name order, each as name,address.
            if (plan->key() == "night") text += "bob,*\nzoe,10.9.0.7\n";
            if (plan->key() == "accounts") text += "ann,\n";
        }
        return text;
    }

    test::TempDir home;
    ManualClock clock{1718447445};
    Config config = Config::withDefaults("host1");
    ServiceLog log{home.path(), clock, nullptr};
    TariffTable plans{home.path(), config, log};
    MemoryAccountServer server;
    AccountTable accounts{home.path(), config, plans, log, server, clock};
    Event writeDone{true}, copyDone{true};
};

TEST_F(AddressLockFileTest, EveryPlanGetsItsLineAndItsAccounts) {
    ASSERT_EQ(plans.size(), 3u);
    std::string text = addressLockText(plans, accounts);
    EXPECT_EQ(text, expected());
    EXPECT_NE(text.find("#*\n"), std::string::npos);  // the plan without accounts
}

TEST_F(AddressLockFileTest, WriteReplacesTheFileAndMarksItChanged) {
    AddressLockFile file(home.path(), config, log, writeDone, copyDone);
    // The old content is longer than the new text, so the equality check below shows the file is
    // replaced whole rather than overwritten in place with a tail left behind.
    test::writeFile(file.path(), "old text that is longer than the new one ................................");
    // A freshly constructed object reports no change until its first successful write.
    EXPECT_FALSE(file.changed());
    ASSERT_TRUE(file.write(plans, accounts));
    EXPECT_EQ(test::readFile(home / "config/addrlock.cfg"), expected());
    EXPECT_TRUE(file.changed());
    EXPECT_EQ(count(logText(), "обновлен файл настроек addrlock.cfg"), 1u);
    EXPECT_TRUE(writeDone.isSet());
    // Nothing is left beside it.
    size_t files = 0;
    // Only addrlock.cfg may remain in config, so any temporary file used during the write must be
    // gone afterwards.
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(home / "config")) ++files;
    EXPECT_EQ(files, 1u);
}

TEST_F(AddressLockFileTest, RefreshWritesOnlyAChangedText) {
    AddressLockFile file(home.path(), config, log, writeDone, copyDone);
    ASSERT_TRUE(file.write(plans, accounts));
    // Nothing changed since the write, so refresh still returns true but logs no second update.
    EXPECT_TRUE(file.refresh(plans, accounts));
    EXPECT_EQ(count(logText(), "обновлен файл настроек addrlock.cfg"), 1u);

    test::writeFile(home / "tariff/night.trf", "#name Night\n#addrlock 10.9.0.2\n// a longer file\n");
    // One plan is reloaded with a new lock address, so the next refresh must produce different
    // text and log a second update.
    ASSERT_EQ(plans.reloadChanged(), 1);
    EXPECT_TRUE(file.refresh(plans, accounts));
    EXPECT_EQ(count(logText(), "обновлен файл настроек addrlock.cfg"), 2u);
    EXPECT_NE(test::readFile(file.path()).find("#10.9.0.2\nbob,*\nzoe,10.9.0.7\n"), std::string::npos);
}

TEST_F(AddressLockFileTest, RequestedWriteRunsWhileTheAskerHoldsAnAccount) {
    AddressLockFile file(home.path(), config, log, writeDone, copyDone);
    file.requestWrite();  // no writer yet: nothing happens
    EXPECT_FALSE(test::fileExists(file.path()));
    // From here on, requests wake a writer thread that reads the plans and accounts itself.
    file.startWriter(plans, accounts);
    std::shared_ptr<Account> zoe = accounts.find("zoe");
    {
        // As a change of an address does: the account's lock is held while asking.
        MutexLock lock(zoe->mutex());
        setFieldText(zoe->record().address, "10.9.0.8");
        file.requestWrite();
    }
    // The write runs on the writer thread, so the test polls until the new address appears.
    EXPECT_TRUE(test::waitUntil([&] { return test::readFile(file.path()).find("zoe,10.9.0.8\n") != std::string::npos; }));
    // A request made just before the stop is still carried out.
    {
        MutexLock lock(zoe->mutex());
        setFieldText(zoe->record().address, "10.9.0.9");
    }
    // The request is made after the account lock is released, just before stop.
    file.requestWrite();
    // stop must carry out the pending request before returning, because the file is read right
    // afterwards with no wait.
    file.stop();
    EXPECT_NE(test::readFile(file.path()).find("zoe,10.9.0.9\n"), std::string::npos);
}

TEST_F(AddressLockFileTest, FailedWriteIsNeitherLoggedNorMarked) {
    fs::remove_all(home / "config");
    // A regular file named config makes writing into the config folder impossible.
    test::writeFile(home / "config", "a file where the folder should be");
    AddressLockFile file(home.path(), config, log, writeDone, copyDone);
    EXPECT_FALSE(file.write(plans, accounts));
    EXPECT_FALSE(file.changed());
    // A failed write logs nothing about addrlock.cfg, yet writeDone is still set, so a waiter is
    // released either way.
    EXPECT_EQ(count(logText(), "addrlock.cfg"), 0u);
    EXPECT_TRUE(writeDone.isSet());
}

TEST_F(AddressLockFileTest, FailedCopyKeepsTheMarkAndIsTriedAgain) {
    std::string good = home / "ras2/addrlock.cfg", missing = home / "ras3/addrlock.cfg";
    fs::create_directories(home / "ras2");
    // The ras2 target folder exists and ras3 does not, so the first copy pass succeeds only in
    // part.
    config.addrLockCopies = {good, missing};
    AddressLockFile file(home.path(), config, log, writeDone, copyDone);
    ASSERT_TRUE(file.write(plans, accounts));

    // A partial copy returns false and keeps the changed mark, so the next replicate tries again.
    EXPECT_FALSE(file.replicate());
    EXPECT_TRUE(file.changed());
    EXPECT_EQ(test::readFile(good), expected());
    EXPECT_EQ(count(logText(), "обновлен файл - " + good), 1u);
    EXPECT_EQ(count(logText(), "обновлен файл - " + missing), 0u);

    fs::create_directories(home / "ras3");
    // Once every target takes the copy, the mark clears and copyDone is set.
    EXPECT_TRUE(file.replicate());
    EXPECT_FALSE(file.changed());
    EXPECT_EQ(test::readFile(missing), expected());
    EXPECT_TRUE(copyDone.isSet());

    // Unchanged since the last copy: nothing is copied.
    test::writeFile(good, "edited by hand");
    // The mark is clear, so nothing is copied and the hand edit survives.
    EXPECT_TRUE(file.replicate());
    EXPECT_EQ(test::readFile(good), "edited by hand");
    // Two copies were logged for the good target: the first pass copied it, the retry copied it
    // again along with ras3, and this pass copied nothing.
    EXPECT_EQ(count(logText(), "обновлен файл - " + good), 2u);
}

TEST_F(AddressLockFileTest, ReplicationThreadCopiesAChangeAndStops) {
    std::string target = home / "ras2/addrlock.cfg";
    fs::create_directories(home / "ras2");
    config.addrLockCopies = {target};
    // The parser converts minutes to seconds, so this field holds seconds; setting 1 makes the
    // thread copy soon after each write.
    config.copyCfgEvery = 1;
    WorkerFlags flags;
    AddressLockFile file(home.path(), config, log, writeDone, copyDone);
    file.startReplication(flags);
    EXPECT_NE(logText().find("запуск потока репликации файлов конфигурации AddrLock - успешно"), std::string::npos);

    ASSERT_TRUE(file.write(plans, accounts));
    // The thread clears the changed mark after copying, and that is what this wait watches for.
    EXPECT_TRUE(test::waitUntil([&] { return test::fileExists(target) && !file.changed(); }));
    EXPECT_EQ(test::readFile(target), expected());

    {
        std::shared_ptr<Account> zoe = accounts.find("zoe");
        MutexLock lock(zoe->mutex());
        setFieldText(zoe->record().address, "10.9.0.8");
    }
    // The second write puts zoe's new address into the file, and the running thread must carry it
    // to the target without any further call.
    ASSERT_TRUE(file.write(plans, accounts));
    EXPECT_TRUE(test::waitUntil([&] { return test::readFile(target).find("zoe,10.9.0.8\n") != std::string::npos; }));
    file.stop();
}

TEST_F(AddressLockFileTest, NoReplicationThreadWithoutAPeriod) {
    // A zero period starts no thread and logs no start line.
    config.copyCfgEvery = 0;
    WorkerFlags flags;
    AddressLockFile file(home.path(), config, log, writeDone, copyDone);
    file.startReplication(flags);
    EXPECT_EQ(logText().find("запуск потока репликации"), std::string::npos);
}

// One thread rewrites the file 200 times while another copies it and this thread reads both files;
// every read must see the whole text, so writes and copies must never leave a truncated or partly
// written file visible.
TEST_F(AddressLockFileTest, CopiesNeverMeetHalfAFile) {
    std::string target = home / "ras2/addrlock.cfg";
    fs::create_directories(home / "ras2");
    config.addrLockCopies = {target};
    AddressLockFile file(home.path(), config, log, writeDone, copyDone);
    ASSERT_TRUE(file.write(plans, accounts));
    const std::string whole = expected();
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 200; ++i) file.write(plans, accounts);
        done = true;
    });
    std::thread copier([&] {
        while (!done) file.replicate();
    });
    bool allWhole = true;
    // The loop reads until the writer finishes; a half-written source or copy would differ from
    // whole and clear allWhole.
    while (!done) {
        if (test::readFile(file.path()) != whole) allWhole = false;
        if (test::fileExists(target) && test::readFile(target) != whole) allWhole = false;
    }
    writer.join();
    copier.join();
    EXPECT_TRUE(allWhole);
}

}  // namespace
}  // namespace zendral::service
