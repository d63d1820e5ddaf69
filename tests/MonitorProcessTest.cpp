// The connection monitor of the service against two real rasd processes:
// users dial in, move traffic, are charged and cut with the right reason;
// the logs hold what happened; a stopped and started server is seen.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <array>
#include <filesystem>
#include <thread>

#include "common/AccountRecord.h"
#include "rasemu/FakeRas.h"
#include "platform/RasBackend.h"
#include "platform/ServiceStatus.h"
#include "platform/ras/RasProtocol.h"
#include "rasemu/tests/RasdProcess.h"
#include "service/monitor/ServerSchedule.h"
#include "service/Service.h"
#include "tests/support/AccountFiles.h"
#include "tests/support/TestSupport.h"

namespace zendral {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::RasHandle;
using ras::RasMessage;
using ras::RasOp;

class MonitorProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ras.start("ras1"));
        ASSERT_TRUE(ras.start("ras2", {"--pending-ms", "0", "--version", "4"}));
        for (const char* server : {"ras1", "ras2"})
            for (const char* user : {"alice", "bob"})
                ASSERT_EQ(rasctl({"-s", server, "user", "add", user, "pw", "--dialin"}).status, 0);

        test::writeFile(home + "config/kro.cfg",
                        "#checkevery 1\n#addrasserver ras2\n#addrasserver RAS2\n#loggingtype 2\n#loggingto 2\n"
                        "#usersdata 0\n#userschanges 0\n");
        test::writeFile(home + "tariff/day.trf",
                        "#name Day\n#defhourcost 0.0001\n#defsentcost 0.000001\n#concConnection 0\n"
                        "#disconnectBoth 1\n#accountlimit 0\n");
        fs::create_directories(home + "users");
        for (const char* user : {"alice", "bob"}) writeAccount(user, "day", 100);
    }
    void TearDown() override {
        stopService();
    }

    void writeAccount(const std::string& name, const std::string& plan, double balance) {
        AccountRecord r;
        setFieldText(r.userName, name);
        setFieldText(r.tariff, plan);
        r.balance = balance;
        test::writeAccountFile(home, r);
    }
    test::RunResult rasctl(std::vector<std::string> args) {
        args.insert(args.begin(), test::binFolder() + "rasctl");
        return test::run(args, {{"ZENDRAL_RAS_DIR", rasDir}});
    }
    RasHandle dial(const std::string& server, const std::string& user) { return RasHandle(ras.dial(server, user)); }
    void setSent(const std::string& server, RasHandle handle, uint64_t sent) {
        RasMessage m;
        m.op = uint16_t(RasOp::SetCounters);
        m.add(handle).add(0x1u).add(sent).add(uint64_t(0)).add(0u).add(0u).add(0u).add(0u).add(0u);
        EXPECT_EQ(platform::rasCall("\\\\" + server, m).status, 0u);
    }

    void startService() {
        service::ServiceOptions options;
        options.programFolder = home;
        options.monitorPeriod = 200ms;
        service = std::make_unique<service::Service>(options, nullptr);
        runner = std::thread([this] { service->run(); });
        ASSERT_TRUE(test::waitUntil([&] { return logCount("запуск потока контроля - успешно") == 1; })) << logText();
    }
    void stopService() {
        if (!service) return;
        service->control(platform::kControlStop);
        runner.join();
        service.reset();
    }
    std::string logText() { return test::serviceLogText(home); }
    int logCount(const std::string& s) { return test::countOf(logText(), s); }
    std::vector<ConnectionState> recent() { return service->connectionMonitor()->recent().copy(); }
    double balance(const std::string& user) {
        auto account = service->accounts()->find(user);
        return account->recordSnapshot().balance;
    }
    uint32_t numberOf(const std::string& user) {
        for (const ConnectionState& s : service->connectionMonitor()->states().snapshot())
            if (s.userNameText() == user) return s.number;
        return 0;
    }

    test::TempDir root;
    std::string rasDir = root / "ras/";
    test::RasdServers ras{rasDir};
    std::string home = root / "zendral/";
    std::unique_ptr<service::Service> service;
    std::thread runner;
};

TEST_F(MonitorProcessTest, UsersAreChargedCutAndLoggedOnTwoServers) {
    startService();
    EXPECT_TRUE(test::waitUntil([&] { return logCount("запущен (Windows NT") == 2; })) << logText();
    EXPECT_EQ(logCount("сервер - \\\\ras2 - уже в списке"), 1);
    EXPECT_NE(logText().find("сервис RRAS на - \\\\ras2 - запущен (Windows NT v4.x)"), std::string::npos);

    RasHandle alice = dial("ras1", "alice");
    dial("ras2", "bob");
    ASSERT_TRUE(test::waitUntil([&] { return logCount("подключился пользователь") == 2; })) << logText();
    // The client's address: the remote-address field on version 5, the local one on version 4.
    auto slots = service->connectionMonitor()->states().snapshot();
    ASSERT_EQ(slots.size(), 2u);
    for (const ConnectionState& s : slots) EXPECT_TRUE(s.addressText().rfind("10.1.", 0) == 0) << s.addressText();

    setSent("ras1", alice, 2'000'000);
    ASSERT_TRUE(test::waitUntil([&] { return balance("alice") < 100 - 2.0; })) << balance("alice");

    // A second login under alice's name on the other server: refused, and the first is cut too.
    dial("ras2", "alice");
    ASSERT_TRUE(test::waitUntil([&] { return recent().size() == 2; })) << logText();
    EXPECT_EQ(recent()[0].reason, 4);
    EXPECT_EQ(recent()[1].reason, 2);
    EXPECT_EQ(recent()[1].bytesSent, 2'000'000u);

    service->connectionMonitor()->requestDisconnect(numberOf("bob"));
    ASSERT_TRUE(test::waitUntil([&] { return recent().size() == 3; })) << logText();
    EXPECT_EQ(recent()[2].reason, 20);
    EXPECT_EQ(logCount("завершено соединение - "), 3);
    EXPECT_EQ(logCount("причина - одновременное подключение (двойник)"), 1);
    EXPECT_EQ(logCount("причина - запрос администратора"), 1);

    std::string aliceCsv = test::readFile(home + "logs/alice.csv");
    EXPECT_NE(aliceCsv.find(";4;\\\\ras2\\"), std::string::npos) << aliceCsv;
    EXPECT_NE(aliceCsv.find(";2000000;"), std::string::npos) << aliceCsv;
    EXPECT_NE(aliceCsv.find(";2;\\\\ras1\\"), std::string::npos) << aliceCsv;
    EXPECT_NE(test::readFile(home + "logs/bob.csv").find(";20;\\\\ras2\\"), std::string::npos);
    EXPECT_EQ(test::readFile(home + "logs/all_connections.csv").size(),
              aliceCsv.size() + test::readFile(home + "logs/bob.csv").size());

    // The RAS service of a server stops and starts again.
    ASSERT_EQ(rasctl({"-s", "ras2", "service", "stop"}).status, 0);
    ASSERT_TRUE(test::waitUntil([&] { return logCount("сервис RRAS на - \\\\ras2 - остановлен") == 1; })) << logText();
    ASSERT_EQ(rasctl({"-s", "ras2", "service", "start"}).status, 0);
    ASSERT_TRUE(test::waitUntil([&] { return logCount("сервис RRAS на - \\\\ras2 - запущен") == 2; })) << logText();
    dial("ras2", "bob");
    EXPECT_TRUE(test::waitUntil([&] { return logCount("подключился пользователь") == 4; })) << logText();
    EXPECT_TRUE(fs::exists(home + "config/addrlock.cfg"));
}

TEST_F(MonitorProcessTest, AScheduleStopsAndStartsTheRasServiceOfAServer) {
    startService();
    ASSERT_TRUE(test::waitUntil([&] { return logCount("запущен (Windows NT") == 2; })) << logText();
    service::ServerSchedule* ras2Schedule = service->connectionMonitor()->schedule(1);
    ASSERT_NE(ras2Schedule, nullptr);

    std::array<uint8_t, service::kScheduleSize> never{};
    never[0] = 1;  // in force; every half hour stopped
    ASSERT_TRUE(ras2Schedule->save(never));
    ASSERT_TRUE(test::waitUntil([&] { return logCount("сервис RRAS на - \\\\ras2 - остановлен") == 1; })) << logText();
    EXPECT_EQ(rasctl({"-s", "ras2", "service", "status"}).output.find("running"), std::string::npos);

    std::array<uint8_t, service::kScheduleSize> always;
    always.fill(1);
    ASSERT_TRUE(ras2Schedule->save(always));
    ASSERT_TRUE(test::waitUntil([&] { return logCount("сервис RRAS на - \\\\ras2 - запущен") == 2; })) << logText();
    EXPECT_EQ(logCount("сервис RRAS на - \\\\ras1 - остановлен"), 0);
}

}  // namespace
}  // namespace zendral
