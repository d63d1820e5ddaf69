#include "service/monitor/ServerMonitor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "common/Clock.h"
#include "rasemu/FakeRas.h"
#include "platform/ras/RasProtocol.h"
#include "service/accounts/AccountServer.h"
#include "service/accounts/AccountTable.h"
#include "service/core/Config.h"
#include "service/records/ConnectionStates.h"
#include "service/core/ServiceLog.h"
#include "service/accounts/TariffTable.h"
#include "tests/support/TestSupport.h"

namespace zendral::service {
namespace {

namespace fs = std::filesystem;
using rasemu::FakeRas;
using platform::RasHandle;

const char* const kServer = "\\\\ras1";

using test::utc;

// One fake dial-in server and a server monitor on it, both on a set clock.
class ServerMonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        // 36 per hour, 1 per million bytes sent; no concurrent logins, both cut.
        test::writeFile(home / "tariff/day.trf",
                        "#name Day\n#defhourcost 0.01\n#defsentcost 0.000001\n#concConnection 0\n"
                        "#disconnectBoth 1\n#accountlimit 0\n#defmoney 100\n");
        // 0.5 per hour.
        test::writeFile(home / "tariff/cheap.trf", "#name Cheap\n#defhourcost 0.000138888888888889\n#accountlimit -1e9\n");
        // Plans of one rule each.
        test::writeFile(home / "tariff/slow.trf", "#name Slow\n#minlinespeed 50000\n");
        test::writeFile(home / "tariff/session.trf", "#name Session\n#timesession 1\n");  // minutes
        test::writeFile(home / "tariff/idle.trf", "#name Idle\n#idleseconds 30\n#idlebytes 100\n");
        test::writeFile(home / "tariff/closed.trf",
                        "#name Closed\n#perHourParametersBegin\n#Wednesday\n0-24=0,0,0,0\n#perHourParametersEnd\n");
        test::writeFile(home / "tariff/pause.trf", "#name Pause\n#timebetwcalls 60\n");
        test::writeFile(home / "tariff/small.trf", "#name Small\n#maxusers 1\n");
        config.loggingType = 0x02;
        ASSERT_TRUE(log.open());
        ASSERT_TRUE(plans.load());
        ASSERT_TRUE(accounts.load());

        FakeRas& fake = rasemu::useFakeRas();
        rasemu::RasServerSetup setup = FakeRas::quickSetup();
        setup.name = "ras1";
        setup.ports = rasemu::RasServerSetup::defaultPorts();
        ras = &fake.addServer(kServer, setup, [this] { return steadyMs; });
        for (const char* name : {"alice", "bob"}) {
            ras->withUsers([&](rasemu::UserDatabase& db) {
                platform::UserInfo u;
                u.name = name;
                u.password = "pw";
                db.add(u, 0);
                return db.setRas(name, platform::RasUser0{platform::kRasPrivNoCallback | platform::kRasPrivDialin, ""});
            });
        }
        ctx.csv = &csv;
        monitor = std::make_unique<ServerMonitor>(kServer, ctx);
    }
    void TearDown() override {
        monitor.reset();
        platform::useRasd();
    }

    std::shared_ptr<Account> account(const std::string& name, const std::string& plan, double balance) {
        auto a = accounts.create(name, [&](AccountRecord& r) {
            setFieldText(r.tariff, plan);
            r.balance = balance;
        });
        MutexLock lock(a->mutex());
        a->setPlan(*plans.find(plan));
        a->record().balance = balance;  // also when the account was there already
        return a;
    }
    RasHandle dial(const std::string& user) {
        rasemu::DialResult result;
        EXPECT_EQ(ras->dial({user, "pw", "DOM", {}, "modem", false}, result), 0u);
        return result.connection;
    }
    void setSent(RasHandle c, uint64_t sent) {
        rasemu::RasCounters counters;
        counters.bytesXmited = sent;
        ras->setCounters(c, counters);
    }
    void setDuration(RasHandle c, uint32_t seconds) {
        rasemu::RasCounters counters;
        counters.duration = seconds;
        ras->setCounters(c, counters);
    }
    // Moves both clocks and runs one cycle.
    void cycle(int seconds = 5) {
        clock.advance(seconds);
        steadyMs += seconds * 1000;
        ctx.clock = MonitorClock::at(clock.now(), config);
        monitor->poll(ras->isServiceRunning());
    }
    // The service started again: a table read from the account files and a
    // monitor of its own, polled by `cycle`.
    struct NextRun {
        explicit NextRun(ServerMonitorTest& t)
            : accounts{t.home.path(), t.config, t.plans, t.log, t.server, t.clock},
              loaded(accounts.load()),
              ctx{t.config, t.plans, accounts, t.log, t.states, t.recent, nullptr, nullptr, nullptr, {},
                  {t.clock.now(), {}}, false, false},
              monitor(kServer, ctx) {}
        AccountTable accounts;
        bool loaded;
        MonitorContext ctx;
        ServerMonitor monitor;
    };
    void cycle(NextRun& run, int seconds) {
        clock.advance(seconds);
        steadyMs += seconds * 1000;
        run.ctx.clock = MonitorClock::at(clock.now(), config);
        run.monitor.poll(true);
    }
    std::string logText() { return test::serviceLogText(home / ""); }
    bool connected(RasHandle c) {
        platform::RasConnection1 info;
        return ras->connectionGetInfo(c, info) == 0;
    }
    uint16_t lastReason() { return recent.copy().back().reason; }

    test::TempDir home;
    ManualClock clock{utc(2024, 5, 15, 10)};
    int64_t steadyMs = 1'000'000;
    Config config = Config::withDefaults("ras1");
    ServiceLog log{home.path(), clock, nullptr};
    TariffTable plans{home.path(), config, log};
    MemoryAccountServer server;
    AccountTable accounts{home.path(), config, plans, log, server, clock};
    ConnectionStates states;
    RecentConnections recent{100};
    ConnectionLog csv{config, log, home.path()};
    MonitorContext ctx{config, plans, accounts, log, states, recent, nullptr, nullptr, nullptr, {}, {clock.now(), {}},
                       false, false};
    rasemu::RasServer* ras = nullptr;
    std::unique_ptr<ServerMonitor> monitor;
};

TEST_F(ServerMonitorTest, ChargesTimeAndTrafficAndLogsTheConnection) {
    auto alice = account("alice", "day", 100);
    cycle();  // the service is seen to run
    EXPECT_NE(logText().find("сервис RRAS на - \\\\ras1 - запущен"), std::string::npos);
    RasHandle c = dial("alice");
    cycle(0);  // new, 0 seconds
    EXPECT_NE(logText().find("подключился пользователь DOM\\alice,  (обслуживание по тарифному плану - Day)"),
              std::string::npos);
    for (int i = 0; i < 12; ++i) {
        setSent(c, uint64_t(i + 1) * 100'000);
        cycle();
    }
    // 60 seconds at 0.01 and 1.2 million bytes at one per million.
    EXPECT_NEAR(alice->recordSnapshot().balance, 100 - 0.6 - 1.2, 1e-9);
    EXPECT_EQ(alice->recordSnapshot().onlineTime, 60u);
    EXPECT_EQ(alice->recordSnapshot().bytesSent, 1'200'000);
    ASSERT_EQ(states.snapshot().size(), 1u);
    EXPECT_EQ(states.snapshot()[0].elapsed, 60u);
    EXPECT_EQ(states.snapshot()[0].bytesSent, 1'200'000u);

    ras->hangUp(c);
    cycle();
    EXPECT_EQ(states.inUse(), 0u);
    ASSERT_EQ(recent.copy().size(), 1u);
    EXPECT_EQ(lastReason(), 0);
    {
        MutexLock lock(alice->mutex());
        EXPECT_EQ(alice->openConnections, 0);
    }
    std::string csvText = test::readFile(home / "logs/alice.csv");
    EXPECT_NE(csvText.find(";60;0;1200000;1.800;"), std::string::npos) << csvText;
    EXPECT_NE(logText().find("длительность 1 мин 0 секунд"), std::string::npos);
}

TEST_F(ServerMonitorTest, AConnectionFoundRunningIsChargedOnlyFromThen) {
    struct Case {
        uint32_t foundAt;
        uint32_t charged;  // seconds after 10 more
    } cases[] = {{45, 10}, {20, 30}};
    for (const Case& k : cases) {
        auto bob = account("bob", "day", 100);
        {
            MutexLock lock(bob->mutex());
            bob->record().onlineTime = 0;
        }
        RasHandle c = dial("bob");
        setDuration(c, k.foundAt);
        cycle(0);
        cycle(10);
        EXPECT_EQ(bob->recordSnapshot().onlineTime, k.charged) << k.foundAt;
        ras->hangUp(c);
        cycle();
    }
}

TEST_F(ServerMonitorTest, ExhaustedMoneyCutsTheConnectionWithReasonOne) {
    auto alice = account("alice", "day", 0.3);  // 30 seconds' worth
    RasHandle c = dial("alice");
    cycle();
    for (int i = 0; i < 6; ++i) cycle(10);
    EXPECT_LT(alice->recordSnapshot().balance, 0);
    EXPECT_FALSE(connected(c));
    cycle();
    EXPECT_EQ(lastReason(), 1);
    EXPECT_NE(logText().find("инициировано отключение пользователя - alice, причина - выработка бюджета"),
              std::string::npos);
}

// One connection of a minute in 10-second cycles; the reason it ends with.
TEST_F(ServerMonitorTest, EachRuleCutsWithItsReason) {
    struct Case {
        const char* plan;
        double balance;
        bool fromDefaultPlan;  // #discusersfromaccounts and no account of his own
        uint16_t reason;
    } cases[] = {
        {"day", -0.5, false, 17},    // below the money limit before any charge
        {"day", 0.0, false, 1},      // exactly at the limit: on until the first charge
        {"slow", 10, false, 18},     // 33,600 bits per second is below the plan's minimum
        {"session", 10, false, 14},  // 60 seconds a session
        {"idle", 10, false, 16},     // no traffic for 30 seconds
        {"closed", 10, false, 5},    // Wednesday is closed all day
        {"day", 10, true, 25},
    };
    for (const Case& k : cases) {
        std::string user = k.fromDefaultPlan ? "carol" : "alice";
        if (k.fromDefaultPlan) {
            config.discUsersFromAccounts = 1;
            ras->withUsers([&](rasemu::UserDatabase& db) {
                platform::UserInfo u;
                u.name = user;
                u.password = "pw";
                db.add(u, 0);
                return db.setRas(user, platform::RasUser0{platform::kRasPrivNoCallback | platform::kRasPrivDialin, ""});
            });
        } else {
            account(user, k.plan, k.balance);
        }
        RasHandle c = dial(user);
        cycle(0);
        for (int i = 0; i < 7 && connected(c); ++i) cycle(10);
        EXPECT_FALSE(connected(c)) << k.plan;
        cycle();
        EXPECT_EQ(lastReason(), k.reason) << k.plan;
        config.discUsersFromAccounts = 0;
    }
}

TEST_F(ServerMonitorTest, AnAccountTheLimitActionDeletedIsNotWrittenBack) {
    account("alice", "day", 0.05);
    int actions = 0;
    ctx.hooks.limitAction = [&](Account& a, int kind) {
        EXPECT_EQ(kind, kMoneyAction);
        ++actions;
        accounts.remove(a, 2);
    };
    RasHandle c = dial("alice");
    cycle(0);
    cycle(10);  // 0.1 charged: below the limit, reason 1, cut
    EXPECT_FALSE(connected(c));
    cycle();
    EXPECT_EQ(actions, 1);
    EXPECT_EQ(accounts.find("alice"), nullptr);
    EXPECT_FALSE(fs::exists(home / "users/alice.dat"));
}

TEST_F(ServerMonitorTest, PauseBetweenCallsAndGroupSize) {
    account("alice", "pause", 10);
    RasHandle first = dial("alice");
    cycle(0);
    ras->hangUp(first);
    cycle(10);
    RasHandle again = dial("alice");
    cycle(10);  // 10 seconds after the last call ended: too soon
    EXPECT_FALSE(connected(again));
    cycle();
    EXPECT_EQ(lastReason(), 21);
    clock.advance(60);
    RasHandle later = dial("alice");
    cycle(10);
    EXPECT_TRUE(connected(later));  // the pause has passed

    account("bob", "small", 10);
    account("carol2", "small", 10);
    RasHandle bob = dial("bob");
    cycle(0);
    EXPECT_TRUE(connected(bob));
    ras->withUsers([&](rasemu::UserDatabase& db) {
        platform::UserInfo u;
        u.name = "carol2";
        u.password = "pw";
        db.add(u, 0);
        return db.setRas("carol2", platform::RasUser0{platform::kRasPrivNoCallback | platform::kRasPrivDialin, ""});
    });
    RasHandle carol = dial("carol2");
    cycle(10);
    EXPECT_FALSE(connected(carol));
    EXPECT_TRUE(connected(bob));
    cycle();
    EXPECT_EQ(lastReason(), 24);
}

TEST_F(ServerMonitorTest, ConcurrentLoginIsRefusedAndWithDisconnectBothTheFirstGoesToo) {
    account("alice", "day", 100);
    dial("alice");
    cycle();
    dial("alice");
    cycle();  // the second: reason 4, cut
    cycle();  // the first: reason 2
    cycle();
    auto reasons = recent.copy();
    ASSERT_EQ(reasons.size(), 2u);
    EXPECT_EQ(reasons[0].reason, 4);
    EXPECT_EQ(reasons[1].reason, 2);
    auto alice = accounts.find("alice");
    MutexLock lock(alice->mutex());
    EXPECT_FALSE(alice->disconnectBoth);
}

TEST_F(ServerMonitorTest, AnExpiredDialinRightRemovedByTheRolloverStillCutsTheUser) {
    auto alice = account("alice", "day", 100);
    accounts.hooks.removeDialin = [](Account&) { return true; };
    RasHandle c = dial("alice");
    cycle();
    {
        MutexLock lock(alice->mutex());
        alice->record().dialinExpiry = int32_t(clock.now() + 3);
    }
    cycle();
    EXPECT_EQ(alice->recordSnapshot().dialinExpiry, 0);  // removed and cleared by the rollover
    cycle();
    EXPECT_FALSE(connected(c));
    EXPECT_EQ(lastReason(), 3);
}

// The rollover at the login removes a right that expired before the call
// (here on an account that never had a login) and clears its expiry; the
// first update still cuts the call, and charges nothing after it.
TEST_F(ServerMonitorTest, ADialinRightExpiredBeforeTheCallCutsItAtTheFirstUpdate) {
    auto alice = account("alice", "day", 100);
    int removed = 0;
    accounts.hooks.removeDialin = [&](Account&) { return ++removed > 0; };
    {
        MutexLock lock(alice->mutex());
        alice->record().dialinExpiry = int32_t(clock.now() - 3600);
    }
    RasHandle c = dial("alice");
    cycle();
    cycle();
    EXPECT_FALSE(connected(c));
    EXPECT_EQ(lastReason(), 3);
    EXPECT_EQ(removed, 1);
    EXPECT_EQ(alice->recordSnapshot().dialinExpiry, 0);
}

TEST_F(ServerMonitorTest, DisconnectRequestByNumberAndAPendingDeletionCarriedOutAtHangUp) {
    account("alice", "day", 100);
    account("bob", "day", 100);
    dial("alice");
    dial("bob");
    cycle();
    auto slots = states.snapshot();
    ASSERT_EQ(slots.size(), 2u);
    uint32_t bobNumber = slots[0].userNameText() == "bob" ? slots[0].number : slots[1].number;
    accounts.remove(*accounts.find("bob"), 0);  // connected: only marked
    ASSERT_NE(accounts.find("bob"), nullptr);
    monitor->requestDisconnectNumber(bobNumber);
    cycle();
    cycle();
    EXPECT_EQ(lastReason(), 20);
    EXPECT_EQ(states.inUse(), 1u);
    EXPECT_EQ(accounts.find("bob"), nullptr);  // deleted as he went
    EXPECT_FALSE(fs::exists(home / "users/bob.dat"));
}

TEST_F(ServerMonitorTest, AStoppedServerEndsItsConnectionsAndIsSeenToStartAgain) {
    account("alice", "day", 100);
    dial("alice");
    cycle();
    ras->stopService();
    cycle();
    EXPECT_EQ(states.inUse(), 0u);
    EXPECT_NE(logText().find("сервис RRAS на - \\\\ras1 - остановлен"), std::string::npos);
    ras->startService();
    cycle();
    EXPECT_EQ(monitor->connectionCount(), 0u);
    dial("alice");
    cycle();
    EXPECT_EQ(monitor->connectionCount(), 1u);
}

TEST_F(ServerMonitorTest, ARestartInTheMiddleOfAConnectionChargesNothingTwiceAndLosesNothing) {
    auto alice = account("alice", "day", 100);
    RasHandle c = dial("alice");
    setDuration(c, 100);
    cycle(0);  // found at 100 seconds: its past is not charged
    for (int i = 0; i < 3; ++i) cycle(10);
    ctx.stopping = true;
    monitor.reset();  // the service stops: the account is saved
    EXPECT_TRUE(connected(c));

    NextRun next(*this);
    ASSERT_TRUE(next.loaded);
    auto reloaded = next.accounts.find("alice");
    ASSERT_NE(reloaded, nullptr);
    EXPECT_EQ(reloaded->recordSnapshot().onlineTime, 30u);
    cycle(next, 10);  // found at 140 seconds: the 10 seconds of the restart are not charged
    for (int i = 0; i < 2; ++i) cycle(next, 10);
    EXPECT_EQ(reloaded->recordSnapshot().onlineTime, 50u);
    // The file holds single-precision floats.
    EXPECT_NEAR(reloaded->recordSnapshot().balance, 100 - 0.5, 1e-4);
    EXPECT_NEAR(reloaded->recordSnapshot().totalCharged, 0.5, 1e-4);
}

// A run killed after it charged and saved a young connection: the next run
// finds it younger than 30 seconds, yet its file says it was seen already.
TEST_F(ServerMonitorTest, AYoungConnectionAKilledRunHadChargedIsNotChargedFromItsStartAgain) {
    auto alice = account("alice", "day", 100);
    RasHandle c = dial("alice");
    cycle(0);
    cycle(10);
    {
        // An export, then the kill: no stop, no end of the connection.
        MutexLock lock(alice->mutex());
        ASSERT_TRUE(accounts.save(*alice));
    }

    NextRun next(*this);
    ASSERT_TRUE(next.loaded);
    auto reloaded = next.accounts.find("alice");
    ASSERT_NE(reloaded, nullptr);
    for (int i = 0; i < 2; ++i) cycle(next, 5);  // found at 15 seconds, then charged 5 more
    EXPECT_EQ(reloaded->recordSnapshot().onlineTime, 15u);
    EXPECT_EQ(reloaded->recordSnapshot().calls, 1);
    EXPECT_TRUE(connected(c));
}

TEST_F(ServerMonitorTest, AFailedEnumerationSkipsTheCycleAndEndsNothing) {
    auto alice = account("alice", "day", 100);
    dial("alice");
    cycle(0);
    ras->injectFailure(uint16_t(ras::RasOp::ConnectionEnum), 1722);
    cycle(10);
    EXPECT_EQ(monitor->connectionCount(), 1u);
    EXPECT_TRUE(recent.copy().empty());
    EXPECT_EQ(alice->recordSnapshot().onlineTime, 0u);
    ras->injectFailure(uint16_t(ras::RasOp::ConnectionEnum), 0);
    cycle(10);
    EXPECT_EQ(alice->recordSnapshot().onlineTime, 20u);  // nothing lost: the next cycle counts from the baseline
}

// A month of 5-second cycles through the monitor, against exact arithmetic.
TEST_F(ServerMonitorTest, AMonthOfCyclesLosesNoMoneyAndNoBytes) {
    config.connExportTime = 86400;  // a save a day
    auto alice = account("alice", "cheap", 50'000);  // 0.5 per hour
    RasHandle c = dial("alice");
    cycle(0);
    const uint64_t cycles = 31 * 24 * 720;
    for (uint64_t i = 1; i <= cycles; ++i) {
        setSent(c, i * 1500);
        cycle();
    }
    double hours = double(cycles) * 5 / 3600;
    EXPECT_NEAR(alice->recordSnapshot().balance, 50'000 - hours * 0.5, 0.01);
    EXPECT_NEAR(alice->recordSnapshot().totalCharged, hours * 0.5, 0.01);
    EXPECT_EQ(alice->recordSnapshot().bytesSent, double(cycles * 1500));
    EXPECT_EQ(alice->recordSnapshot().onlineTime, cycles * 5);
}

}  // namespace
}  // namespace zendral::service
