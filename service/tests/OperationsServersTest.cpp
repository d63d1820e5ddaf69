/*
 * Tests the management requests that list RAS servers, query, stop and start their RAS service,
 * and read and write their schedules. Each request goes through the fixture's ask as a numeric
 * code with arguments, and the answer is a code with a result. The admin login is used unless a
 * manager and password are given. The fake RAS layer supplies the servers, and one ServerSchedule
 * is registered under its server name in the fixture's schedule map.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "rasemu/FakeRas.h"
#include "service/monitor/ServerSchedule.h"
#include "service/tests/ManagementFixture.h"

namespace zendral::service {
namespace {

class ServerOperationsTest : public test_support::ManagementFixture {
protected:
    void SetUp() override {
        ManagementFixture::SetUp();
        schedule = std::make_unique<ServerSchedule>("\\\\ras1", 5, home.path(), log, clock);
        schedules["\\\\ras1"] = schedule.get();
    }

    // Member initializers run before SetUp, so the fake RAS and its server exist when the fixture
    // starts.
    rasemu::FakeRas& ras = rasemu::useFakeRas();
    rasemu::RasServer& server = ras.addServer("\\\\ras1");
    std::unique_ptr<ServerSchedule> schedule;
};

TEST_F(ServerOperationsTest, TheRasServiceOfAServerIsQueriedStoppedAndStarted) {
    EXPECT_EQ(ask("30|"), "200|\\\\host1,\\\\ras1,\\\\ras2,");
    // Server names match without regard to case and without the leading backslashes. An unknown
    // server gives 327.
    EXPECT_EQ(ask("18|RAS1"), "200|2");
    EXPECT_EQ(ask("18|elsewhere"), "327|");
    // The clerk login is refused with 400.
    EXPECT_EQ(ask("20|ras1", "clerk", "clerkpw"), "400|");
    EXPECT_EQ(ask("20|\\\\ras1"), "200|");
    // Stopping the service takes effect in the background, so the state is polled until it reads
    // stopped.
    EXPECT_TRUE(test::waitUntil([&] { return ask("18|ras1") == "200|1"; }));
    EXPECT_TRUE(logHas("[ admin, 127.0.0.1 ] остановка сервиса RRAS на \\\\ras1"));
    EXPECT_EQ(ask("19|ras1"), "200|");
    EXPECT_TRUE(test::waitUntil([&] { return ask("18|ras1") == "200|2"; }));
    EXPECT_EQ(ask("19|nowhere"), "327|");
    // ras2 is configured but does not answer.
    EXPECT_EQ(ask("19|ras2"), "317|");
    // A server that does not answer reports state 0.
    EXPECT_EQ(ask("18|ras2"), "200|0");
}

// The console reads the state as 1 stopped, 2 running, 4 stop pending,
// 5 start pending.
TEST_F(ServerOperationsTest, TheRasStateIsAnsweredInTheConsolesNumbers) {
    std::atomic<int64_t> now{0};  // the server's clock, read on the listener's threads
    rasemu::RasServerSetup setup = rasemu::FakeRas::quickSetup();
    setup.pendingTime = std::chrono::milliseconds(1000);
    // The server is added again with a one-second pending time and a clock the test advances by
    // hand. This way each pending state can be seen before it ends.
    ras.addServer("\\\\ras1", setup, [&now] { return now.load(); });
    struct Step {
        const char* request;  // sent before the state is asked; empty: none
        int64_t later;        // milliseconds that pass before it is asked
        const char* state;
    };
    // Worked sequence: the state starts at 2, running. Stop gives 4 until 1000 ms pass, then 1.
    // Start gives 5 until another 1000 ms pass, then 2.
    const Step steps[] = {
        {"", 0, "200|2"},        {"20|ras1", 0, "200|4"}, {"", 1000, "200|1"},
        {"19|ras1", 0, "200|5"}, {"", 1000, "200|2"},
    };
    for (const Step& step : steps) {
        if (*step.request) {
            EXPECT_EQ(ask(step.request), "200|") << step.request;
        }
        now += step.later;
        EXPECT_EQ(ask("18|ras1"), step.state) << step.request << " +" << step.later;
    }
}

TEST_F(ServerOperationsTest, SchedulesAreReadAndWritten) {
    std::string reply = ask("31|ras1");
    // The reply is the four-character code prefix plus two hex digits for each schedule byte.
    ASSERT_EQ(reply.size(), 4u + 2 * kScheduleSize);
    EXPECT_EQ(ask("31|ras2"), "327|");

    // The written record is a 16-byte server name field followed by the schedule bytes. Here the
    // first schedule byte is 1, and the half-hour bytes after it alternate between 0 and 1.
    std::vector<uint8_t> record(16 + kScheduleSize, 0);
    std::memcpy(record.data(), "ras1", 4);
    record[16] = 1;
    for (size_t i = 0; i < kHalfHours; ++i) record[17 + i] = i % 2;
    std::string hex = hexHighFirst(record.data(), record.size());
    EXPECT_EQ(ask("32|" + hex), "200|");
    auto now = schedule->bytes();
    EXPECT_TRUE(std::equal(now.begin(), now.end(), record.begin() + 16));
    // Skipping 32 hex digits skips the name field, so the rest must equal the schedule that is
    // read back.
    EXPECT_EQ(ask("31|ras1").substr(4), hex.substr(32));
    EXPECT_TRUE(logHas("изменено расписание работы RRAS сервера - \\\\ras1"));
    // A record one byte short is refused with 328.
    EXPECT_EQ(ask("32|" + hex.substr(2)), "328|");
    EXPECT_EQ(ask("32|" + hex, "clerk", "clerkpw"), "400|");
    std::memcpy(record.data(), "ras9", 4);
    EXPECT_EQ(ask("32|" + hexHighFirst(record.data(), record.size())), "327|");
}

}  // namespace
}  // namespace zendral::service
