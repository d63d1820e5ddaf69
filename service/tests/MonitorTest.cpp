/*
 * Tests daysInMonth and one hour of a Monitor's work over a real plan table, account table and
 * log, with a manual clock. Each cycleAt moves the clock and runs one cycle. When the local day,
 * week or month changes, the cycle resets the matching time remainders from the plan and charges
 * the monthly fee as a share for the day, at most once a day. Log entries are counted across every
 * file under logs.
 */
#include "service/monitor/Monitor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "common/Clock.h"
#include "service/accounts/AccountServer.h"
#include "service/accounts/AccountTable.h"
#include "service/core/Config.h"
#include "service/core/ServiceLog.h"
#include "service/accounts/TariffTable.h"
#include "tests/support/TestSupport.h"

namespace zendral::service {
namespace {

namespace fs = std::filesystem;

using test::utc;

// Months count from 0, so 1 is February, which has 29 days in 2024.
TEST(DaysInMonth, FebruaryFollowsTheYear) {
    struct Case {
        int month, year, days;
    } cases[] = {{0, 2023, 31}, {1, 2023, 28}, {1, 2024, 29}, {3, 2024, 30}, {6, 2024, 31}, {11, 2024, 31}};
    for (const Case& c : cases) EXPECT_EQ(daysInMonth(c.month, c.year), c.days) << c.month << " " << c.year;
}

// A monitor without servers: its clock and its hourly work.
class MonitorTest : public ::testing::Test {
protected:
    // The monitor works in local time, so the zone is set through TZ and tzset, and restored to
    // UTC afterwards so one test's zone does not reach the next.
    void SetUp() override { setZone("UTC"); }
    void TearDown() override { setZone("UTC"); }
    void setZone(const char* zone) {
        setenv("TZ", zone, 1);
        tzset();
    }
    // The plan, a connected-before account on it, and a monitor started now.
    void start(std::time_t now) {
        clock.set(now);
        // The plan file gives a monthly fee of 31 and time limits in minutes, which the account
        // stores in seconds.
        test::writeFile(home / "tariff/month.trf",
                        "#name Month\n#monthpayment 31\n#timetotal 100000\n#timemonth 10000\n#timeweek 1000\n"
                        "#timeday 100\n#defmoney 100\n");
        ASSERT_TRUE(log.open());
        ASSERT_TRUE(plans.load());
        ASSERT_TRUE(accounts.load());
        alice = accounts.create("alice", [&](AccountRecord& r) {
            setFieldText(r.tariff, "month");
            r.balance = 100;
            r.lastLogin = int32_t(now - 3600);
            r.lastCheck = int32_t(now - 60);
            r.lastFee = int32_t(now - 86400);
            // Remainders are in the order total, month, week, day, so a reset of the day alone
            // changes only the last one.
            r.restTime = {50'000, 5'000, 500, 50};
        });
        {
            MutexLock lock(alice->mutex());
            // The plan is attached under the account's lock, as every other change to an account
            // is in these tests.
            alice->setPlan(*plans.find("month"));
        }
        // The monitor is built after the clock is set, so its first cycle treats the start time as
        // current and does no hourly work.
        monitor = std::make_unique<Monitor>(config, plans, accounts, log, clock, home.path());
    }
    void cycleAt(std::time_t now) {
        clock.set(now);
        monitor->cycle(token);
    }
    int entries(const std::string& text) {
        int n = 0;
        for (const auto& entry : fs::directory_iterator(home / "logs")) {
            std::string s = test::readFile(entry.path());
            // The search resumes one character past each match, so overlapping matches are counted
            // too.
            for (size_t at = s.find(text); at != std::string::npos; at = s.find(text, at + 1)) ++n;
        }
        return n;
    }

    test::TempDir home;
    ManualClock clock{0};
    Config config = Config::withDefaults("ras1");
    ServiceLog log{home.path(), clock, nullptr};
    TariffTable plans{home.path(), config, log};
    MemoryAccountServer server;
    AccountTable accounts{home.path(), config, plans, log, server, clock};
    std::shared_ptr<Account> alice;
    std::unique_ptr<Monitor> monitor;
    std::atomic<uint64_t> generation{1};
    MonitorThread::Token token{generation, 1};
};

TEST_F(MonitorTest, MidnightOnTheFirstOfAMonthResetsThePeriodsAndChargesTheFeeOnce) {
    start(utc(2024, 6, 30, 23, 59));  // Sunday
    cycleAt(utc(2024, 6, 30, 23, 59) + 30);
    EXPECT_EQ(entries("вычет абонентной платы"), 0);  // no hourly work at start
    // 1 July 2024 starts a new day, week and month together.
    cycleAt(utc(2024, 7, 1, 0, 0));  // Monday, 1 July: day, week and month change
    cycleAt(utc(2024, 7, 1, 0, 0) + 5);
    cycleAt(utc(2024, 7, 1, 0, 30));
    EXPECT_EQ(entries("вычет абонентной платы 1.000  у - alice"), 1);
    // The July share is 31 divided by its 31 days, which is 1, leaving a balance of 99.
    EXPECT_NEAR(alice->recordSnapshot().balance, 100 - 31.0 / 31, 1e-6);
    EXPECT_NEAR(alice->recordSnapshot().totalCharged, 1.0, 1e-6);
    EXPECT_EQ(alice->recordSnapshot().restTime[kDay], 100 * 60);  // the file gives minutes
    EXPECT_EQ(alice->recordSnapshot().restTime[kWeek], 1000 * 60);
    EXPECT_EQ(alice->recordSnapshot().restTime[kMonth], 10000 * 60);
    EXPECT_EQ(alice->recordSnapshot().restTime[kTotal], 50'000);
    // The next hour runs the hourly work again, but the day's fee is already paid.
    cycleAt(utc(2024, 7, 1, 1, 0));  // the next hour: the fee of today is paid
    EXPECT_EQ(entries("вычет абонентной платы"), 1);
}

TEST_F(MonitorTest, TheHourChangesWithTheLocalHourInAHalfHourZone) {
    setZone("<+0530>-5:30");
    // 23:25 local on 14 May is 17:55 UTC.
    start(utc(2024, 5, 14, 17, 55));
    // At +05:30, 18:05 UTC is 23:35 local, still 14 May, so nothing resets.
    cycleAt(utc(2024, 5, 14, 18, 5));  // a new UTC hour, still 23:35 local
    EXPECT_EQ(entries("вычет абонентной платы"), 0);
    EXPECT_EQ(alice->recordSnapshot().restTime[kDay], 50);
    // 18:35 + 5:30 = 00:05 on 15 May, a new local day, so the fee is charged and the day remainder
    // reset.
    cycleAt(utc(2024, 5, 14, 18, 35));  // 00:05 local, 15 May
    EXPECT_EQ(entries("вычет абонентной платы"), 1);
    EXPECT_EQ(alice->recordSnapshot().restTime[kDay], 100 * 60);
}

TEST_F(MonitorTest, ExportRequestSavesEveryAccount) {
    start(utc(2024, 5, 14, 10, 0));
    {
        MutexLock lock(alice->mutex());
        alice->record().balance = 42;
    }
    monitor->requestExport();
    // The export requested above runs on the next cycle.
    cycleAt(utc(2024, 5, 14, 10, 0) + 5);
    EXPECT_EQ(entries("производится экспорт данных в таблицу users_data"), 1);
    // A fresh table loaded from disk sees the balance set before the export, so the export wrote
    // the accounts.
    auto reloaded = std::make_unique<AccountTable>(home.path(), config, plans, log, server, clock);
    ASSERT_TRUE(reloaded->load());
    EXPECT_EQ(reloaded->find("alice")->recordSnapshot().balance, 42);
}

}  // namespace
}  // namespace zendral::service
