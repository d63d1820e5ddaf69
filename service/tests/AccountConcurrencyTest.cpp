// The management protocol, the connection monitor and the limit actions at
// once on the same accounts and plans, as in a running service: money
// written with operation 9 while operation 26 and the money-limit action
// move the account between two plans, and the monitor charges a connected
// user of a third plan. Every change must land: no money lost, the plans'
// account counts and the record's plan name in agreement. Run under
// ThreadSanitizer, the test also finds unlocked reads and writes.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/LittleEndian.h"
#include "rasemu/FakeRas.h"
#include "platform/ras/RasProtocol.h"
#include "service/accounts/AccountFile.h"
#include "service/monitor/LimitActions.h"
#include "service/monitor/ServerMonitor.h"
#include "service/tests/ManagementFixture.h"

namespace zendral::service {
namespace {

using test_support::sampleAccount;

const char* const kServer = "\\\\ras1";
constexpr int kPayments = 60;
constexpr int kMoves = 60;

class AccountConcurrencyTest : public test_support::ManagementFixture {
protected:
    void SetUp() override {
        // 0.01 a second; two plans whose money-limit action moves to each other.
        test::writeFile(home / "tariff/charged.trf", "#name Charged\n#defhourcost 0.01\n#accountlimit -1e9\n");
        test::writeFile(home / "tariff/source.trf",
                        "#name Source\n#actionwhen 1\n#actiontypemoney 8\n#movetogroupmoney basic\n");
        test::writeFile(home / "tariff/basic.trf",
                        "#name Basic\n#actionwhen 1\n#actiontypemoney 8\n#movetogroupmoney source\n");
        AccountRecord dora = sampleAccount("dora", "source");
        dora.balance = 0;
        AccountRecord alice = sampleAccount("alice", "charged");
        alice.balance = 100;
        alice.onlineTime = 0;
        for (const AccountRecord& r : {dora, alice}) {
            AccountBytes bytes = encodeAccount(r);
            test::writeFile(home / ("users/" + fieldText(r.userName) + ".dat"),
                            std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        }
        ManagementFixture::SetUp();

        rasemu::FakeRas& fake = rasemu::useFakeRas();
        rasemu::RasServerSetup setup = rasemu::FakeRas::quickSetup();
        setup.name = "ras1";
        setup.ports = rasemu::RasServerSetup::defaultPorts();
        ras = &fake.addServer(kServer, setup, [this] { return steadyMs.load(); });
        ras->withUsers([](rasemu::UserDatabase& db) {
            platform::UserInfo u;
            u.name = "alice";
            u.password = "pw";
            db.add(u, 0);
            return db.setRas("alice", platform::RasUser0{platform::kRasPrivNoCallback | platform::kRasPrivDialin, ""});
        });
        monitorContext = std::make_unique<MonitorContext>(MonitorContext{config, plans, *accounts, log, states, recent,
                                                                          nullptr, nullptr, nullptr, {},
                                                                          {clock.now(), {}}, false, false});
        monitor = std::make_unique<ServerMonitor>(kServer, *monitorContext);
    }
    void TearDown() override {
        monitor.reset();
        platform::useRasd();
        ManagementFixture::TearDown();
    }

    // One monitor cycle, 5 seconds after the last.
    void cycle() {
        steadyMs += 5000;
        monitorContext->clock = MonitorClock::at(clock.now(), config);
        monitor->poll(true);
    }
    // Adds 1 to dora's balance with operations 4 and 9, reading again when
    // a move changed her plan in between ("332|").
    void pay() {
        for (;;) {
            std::vector<uint8_t> bytes;
            ASSERT_TRUE(readHexLowFirst(ask("4|dora").substr(4), bytes));
            size_t balance = account_layout::kBalance.offset;
            le::putFloat(bytes, balance, le::getFloat(bytes, balance) + 1);
            std::string reply = ask("9|" + hexHighFirst(bytes.data(), bytes.size()));
            if (reply == "200|") return;
            ASSERT_EQ(reply, "332|");
        }
    }

    std::atomic<int64_t> steadyMs{1'000'000};
    rasemu::RasServer* ras = nullptr;
    std::unique_ptr<MonitorContext> monitorContext;
    std::unique_ptr<ServerMonitor> monitor;
};

TEST_F(AccountConcurrencyTest, PaymentsMovesAndChargesAtOnceLoseNothing) {
    rasemu::DialResult dialed;
    ASSERT_EQ(ras->dial({"alice", "pw", "DOM", {}, "modem", false}, dialed), 0u);
    cycle();  // alice is connected and charged from now on
    auto dora = account("dora");
    LimitActions actions(config, *accounts, log, clock, nullptr);
    TariffPlan& source = *plans.find("source");
    TariffPlan& basic = *plans.find("basic");

    // The monitor cycles until the other three are done.
    std::atomic<bool> go{false};
    std::atomic<int> running{3};
    auto start = [&] {
        while (!go) std::this_thread::yield();
    };
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        start();
        for (int i = 0; i < kPayments; ++i) pay();
        --running;
    });
    threads.emplace_back([&] {
        start();
        for (int i = 0; i < kMoves; ++i) EXPECT_EQ(ask(i % 2 ? "26|source,0,dora" : "26|basic,0,dora"), "200|");
        --running;
    });
    threads.emplace_back([&] {
        start();
        for (int i = 0; i < kMoves; ++i) actions.take(*dora, kMoneyLimit);
        --running;
    });
    int cycles = 1;
    threads.emplace_back([&] {
        start();
        for (; running > 0; ++cycles) cycle();
    });
    go = true;
    for (std::thread& t : threads) t.join();

    AccountRecord now = dora->recordSnapshot();
    EXPECT_EQ(now.balance, kPayments);
    TariffPlan& plan = dora->currentPlan();
    EXPECT_EQ(fieldText(now.tariff), plan.name());
    EXPECT_EQ(source.accounts + basic.accounts, 1);
    EXPECT_EQ(plan.accounts, 1);
    std::string file = test::readFile(home / "users/dora.dat");
    AccountRecord saved = decodeAccount(std::span(reinterpret_cast<const uint8_t*>(file.data()), file.size()));
    EXPECT_EQ(saved.balance, kPayments);
    EXPECT_EQ(fieldText(saved.tariff), plan.name());

    AccountRecord charged = account("alice")->recordSnapshot();
    const int seconds = 5 * cycles;
    EXPECT_EQ(charged.onlineTime, seconds);
    EXPECT_NEAR(charged.totalCharged, 0.01 * seconds, 1e-6);
    EXPECT_NEAR(charged.balance + charged.totalCharged, 100, 1e-6);
}

}  // namespace
}  // namespace zendral::service
