// Server schedules against real rasd processes: a server of version 5
// ("RemoteAccess") and one of version 4 ("Router"), each with a schedule in
// force; the schedule threads stop and start their RAS services by the
// half hour of a set clock, and keep the running state the monitor reads.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "common/Clock.h"
#include "rasemu/FakeRas.h"
#include "platform/MprApi.h"
#include "rasemu/tests/RasdProcess.h"
#include "service/core/MonitorThread.h"
#include "service/monitor/ServerSchedule.h"
#include "service/core/ServiceLog.h"
#include "tests/support/TestSupport.h"

namespace zendral {
namespace {

using service::ServerSchedule;

class ServerScheduleProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        std::filesystem::create_directories(home / "config");
        ASSERT_TRUE(log.open());
    }
    // In force; the service runs in every half hour but the one of `clock` now.
    void writeSchedule(const std::string& server) {
        std::string bytes(service::kScheduleSize, '\1');
        bytes[1 + size_t(service::halfHourSlot(clock.localNow()))] = 0;
        test::writeFile(home / ("config/" + server + ".sch"), bytes);
    }

    test::TempDir dir, home;
    test::RasdServers ras{dir.path()};
    ManualClock clock{1718015400};  // Monday 10/06/2024 10:30 UTC
    service::ServiceLog log{home.path(), clock, nullptr};
};

TEST_F(ServerScheduleProcessTest, SchedulesStopAndStartTheRasServices) {
    ASSERT_TRUE(ras.start("ras1", {}));
    ASSERT_TRUE(ras.start("ras2", {"--version", "4"}));
    writeSchedule("ras1");
    writeSchedule("ras2");

    service::WorkerFlags flags;
    ServerSchedule first("\\\\ras1", 5, home.path(), log, clock);
    ServerSchedule second("\\\\ras2", 4, home.path(), log, clock);
    std::string text = test::readFile(log.fileName());
    EXPECT_NE(text.find("на сервере \\\\ras1 - успешно"), std::string::npos) << text;
    EXPECT_NE(text.find("на сервере \\\\ras2 - успешно"), std::string::npos) << text;
    EXPECT_TRUE(first.running());
    EXPECT_TRUE(second.running());

    first.start(flags);
    second.start(flags);
    EXPECT_TRUE(test::waitUntil([&] { return !platform::MprAdminIsServiceRunning("\\\\ras1"); }));
    EXPECT_TRUE(test::waitUntil([&] { return !platform::MprAdminIsServiceRunning("\\\\ras2"); }));
    EXPECT_TRUE(test::waitUntil([&] { return !first.running() && !second.running(); }));

    clock.advance(30 * 60);  // the next half hour wants them running
    EXPECT_TRUE(test::waitUntil([&] { return first.running() && second.running(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(platform::MprAdminIsServiceRunning("\\\\ras1"));
    EXPECT_TRUE(platform::MprAdminIsServiceRunning("\\\\ras2"));

    flags.stop = true;
    flags.stopEvent.set();
    first.stop();
    second.stop();
}

}  // namespace
}  // namespace zendral
