/*
 * Checks a weekly half-hour schedule that stops and starts a dial-in server's remote access
 * service. halfHourSlot numbers the 336 half-hours of a week from Monday 00:00 local time. The
 * schedule file is 337 bytes: an in-force byte, then one run byte per slot. ServerSchedule loads
 * config/<server>.sch at construction, and each tick compares the current slot's byte with the
 * fake server's service state and asks it to stop or start. The tariff plan's port rule,
 * portAllowed, is checked at the end.
 */
#include "service/monitor/ServerSchedule.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "common/Clock.h"
#include "rasemu/FakeRas.h"
#include "service/core/MonitorThread.h"
#include "service/core/ServiceLog.h"
#include "service/accounts/TariffPlan.h"
#include "tests/support/TestSupport.h"

namespace zendral::service {
namespace {

namespace fs = std::filesystem;
using platform::ServiceState;

// 2024-06-10 is a Monday.
std::time_t at(int day, int hour, int minute) {
    // timegm reads the fields as UTC, so with TZ set to UTC Clock::local returns the same hour;
    // tm_mon counts from 0, so 5 is June.
    std::tm t{};
    t.tm_year = 2024 - 1900;
    t.tm_mon = 5;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    return timegm(&t);
}

TEST(HalfHourSlot, CountsFromMondayMidnight) {
    setenv("TZ", "UTC", 1);
    tzset();
    struct Case {
        std::time_t when;
        int slot;
    } cases[] = {
        {at(10, 0, 0), 0},   {at(10, 0, 29), 0},  {at(10, 0, 30), 1},   {at(10, 23, 59), 47},
        {at(11, 0, 0), 48},  {at(16, 23, 59), 335}, {at(12, 12, 45), 2 * 48 + 25},
    };
    // Slot is days since Monday × 48 + hour × 2 + 1 past the half hour: Wednesday 12:45 gives 2 ×
    // 48 + 24 + 1 = 121, Sunday 23:59 gives 6 × 48 + 47 = 335.
    for (const Case& k : cases) EXPECT_EQ(halfHourSlot(Clock::local(k.when)), k.slot) << k.when;
}

TEST(ScheduleFileLayout, OnlyExactly337BytesAreASchedule) {
    std::vector<uint8_t> bytes(kScheduleSize, 1);
    // Slot n sits at byte n + 1, so byte 1 is run[0] and byte 336 is run[335].
    bytes[0] = 1;
    bytes[1] = 0;       // Monday 00:00
    bytes[336] = 0;     // Sunday 23:30
    auto file = ScheduleFile::decode(bytes);
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->inForce);
    EXPECT_EQ(file->run[0], 0);
    EXPECT_EQ(file->run[1], 1);
    EXPECT_EQ(file->run[335], 0);
    auto encoded = file->encode();
    EXPECT_EQ(std::vector<uint8_t>(encoded.begin(), encoded.end()), bytes);
    // Any other size is refused; a default object is not in force and runs in all 336 slots.
    EXPECT_FALSE(ScheduleFile::decode(std::vector<uint8_t>(336, 1)));
    EXPECT_FALSE(ScheduleFile::decode(std::vector<uint8_t>(338, 1)));
    ScheduleFile none;
    EXPECT_FALSE(none.inForce);
    EXPECT_EQ(std::count(none.run.begin(), none.run.end(), 1), 336);
}

class ServerScheduleTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        ASSERT_TRUE(log.open());
        fs::create_directories(home / "config");
    }
    void TearDown() override { platform::useRasd(); }
    std::string logText() { return test::readFile(log.fileName()); }
    // A schedule in force that wants the service stopped only in the slot of `when`.
    void writeSchedule(std::time_t when, bool inForce = true) {
        std::string bytes(kScheduleSize, '\1');
        bytes[0] = inForce ? 1 : 0;
        bytes[1 + size_t(halfHourSlot(Clock::local(when)))] = 0;
        test::writeFile(home / "config/ras1.sch", bytes);
    }
    ServiceState rasState() { return ras.server("\\\\ras1")->serviceState(); }

    test::TempDir home;
    // Wednesday 10:40, slot 2 × 48 + 21 = 117.
    ManualClock clock{at(12, 10, 40)};
    ServiceLog log{home.path(), clock, nullptr};
    rasemu::FakeRas& ras = rasemu::useFakeRas();
};

TEST_F(ServerScheduleTest, StopsAndStartsTheServiceByTheHalfHour) {
    ras.addServer("\\\\ras1");
    writeSchedule(clock.now());
    ServerSchedule schedule("\\\\ras1", 5, home.path(), log, clock);
    EXPECT_NE(logText().find("на сервере \\\\ras1 - успешно"), std::string::npos) << logText();
    EXPECT_TRUE(schedule.running());

    schedule.tick();  // the slot says stopped
    // The stop takes effect on its own, so the test waits; only the following tick sees it and
    // reports not running.
    EXPECT_TRUE(test::waitUntil([&] { return rasState() == ServiceState::Stopped; }));
    schedule.tick();
    EXPECT_FALSE(schedule.running());

    // Slot 118's byte is 1, so the service is started again.
    clock.advance(30 * 60);  // the next slot says run
    schedule.tick();
    EXPECT_TRUE(test::waitUntil([&] { return rasState() == ServiceState::Running; }));
    schedule.tick();
    EXPECT_TRUE(schedule.running());
}

TEST_F(ServerScheduleTest, ScheduleNotInForceLeavesTheServiceAlone) {
    ras.addServer("\\\\ras1");
    writeSchedule(clock.now(), false);
    ServerSchedule schedule("\\\\ras1", 5, home.path(), log, clock);
    schedule.tick();
    EXPECT_EQ(rasState(), ServiceState::Running);
}

TEST_F(ServerScheduleTest, DamagedFileIsReportedAndIgnored) {
    ras.addServer("\\\\ras1");
    // One byte short: logged as damaged, and the schedule falls back to flag 0 with every slot 1,
    // so the service keeps running.
    test::writeFile(home / "config/ras1.sch", std::string(336, '\0'));
    ServerSchedule schedule("\\\\ras1", 5, home.path(), log, clock);
    EXPECT_NE(logText().find("файл расписания для сервера - \\\\ras1 - поврежден"), std::string::npos);
    schedule.tick();
    EXPECT_EQ(rasState(), ServiceState::Running);
    auto bytes = schedule.bytes();
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(std::count(bytes.begin() + 1, bytes.end(), 1), 336);
}

TEST_F(ServerScheduleTest, OlderServersCallTheirServiceRouter) {
    rasemu::RasServerSetup setup = rasemu::FakeRas::quickSetup();
    setup.versionMajor = 4;
    ras.addServer("\\\\ras1", setup);
    // The fake reports major version 4; built with 4 the controller opens, built with 5 the error
    // line is logged.
    ServerSchedule older("\\\\ras1", 4, home.path(), log, clock);
    EXPECT_NE(logText().find("на сервере \\\\ras1 - успешно"), std::string::npos);
    ServerSchedule wrongName("\\\\ras1", 5, home.path(), log, clock);
    EXPECT_NE(logText().find("на сервере \\\\ras1 - ошибка"), std::string::npos);
}

TEST_F(ServerScheduleTest, MissingServerIsNotRunningAndItsControllerIsReopened) {
    writeSchedule(clock.now());
    // With no server yet, construction logs an error and ticks report not running; once the server
    // exists, the next tick opens it and stops the service for this slot.
    ServerSchedule schedule("\\\\ras1", 5, home.path(), log, clock);
    EXPECT_NE(logText().find("на сервере \\\\ras1 - ошибка"), std::string::npos);
    EXPECT_FALSE(schedule.running());
    schedule.tick();
    EXPECT_FALSE(schedule.running());

    ras.addServer("\\\\ras1");  // the server comes up: the next look finds it and acts
    schedule.tick();
    EXPECT_TRUE(schedule.running());
    EXPECT_TRUE(test::waitUntil([&] { return rasState() == ServiceState::Stopped; }));
}

TEST_F(ServerScheduleTest, SavedScheduleIsWrittenAndInForceAtOnce) {
    ras.addServer("\\\\ras1");
    ServerSchedule schedule("\\\\ras1", 5, home.path(), log, clock);
    std::array<uint8_t, kScheduleSize> bytes;
    bytes.fill(1);
    bytes[1 + size_t(halfHourSlot(clock.localNow()))] = 0;
    // save writes exactly these bytes and replaces the schedule in use, so the next tick acts
    // without rereading the file.
    ASSERT_TRUE(schedule.save(bytes));
    std::string file = test::readFile(home / "config/ras1.sch");
    EXPECT_EQ(file, std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(schedule.bytes(), bytes);
    schedule.tick();
    EXPECT_TRUE(test::waitUntil([&] { return rasState() == ServiceState::Stopped; }));
}

TEST_F(ServerScheduleTest, ThreadKeepsTheRunningStateAndStops) {
    ras.addServer("\\\\ras1");
    WorkerFlags flags;
    ServerSchedule schedule("\\\\ras1", 5, home.path(), log, clock);
    // The thread keeps running() in step with the service, so a stop made elsewhere shows; the
    // flag and event are set before stop().
    schedule.start(flags);
    EXPECT_TRUE(schedule.running());
    ras.server("\\\\ras1")->stopService();
    EXPECT_TRUE(test::waitUntil([&] { return !schedule.running(); }));
    flags.stop = true;
    flags.stopEvent.set();
    schedule.stop();
}

TEST(PortRule, ListedPortsAreRefusedOrTheOnlyOnesAllowed) {
    auto plan = [](std::vector<std::string> ports, uint32_t flags) {
        TariffData data;
        data.name = "p";
        data.rasPorts = std::move(ports);
        data.settings.flags = flags;
        return TariffPlan(data);
    };
    // Names compare without case. A listed port is refused by default and is the only kind allowed
    // under kPortAllowList. An empty list allows everything without the flag and nothing with it.
    const std::vector<std::string> listed{"\\\\ras1\\com3"};
    struct Case {
        std::vector<std::string> ports;
        uint32_t flags;
        const char* server;
        const char* port;
        bool allowed;
    } cases[] = {
        {listed, 0, "\\\\RAS1", "COM3", false},
        {listed, 0, "\\\\ras1", "com4", true},
        {listed, 0, "\\\\ras2", "com3", true},
        {listed, tariff_flag::kPortAllowList, "\\\\ras1", "COM3", true},
        {listed, tariff_flag::kPortAllowList, "\\\\ras1", "com4", false},
        {{}, 0, "\\\\ras1", "com3", true},
        {{}, tariff_flag::kPortAllowList, "\\\\ras1", "com3", false},
    };
    for (const Case& k : cases)
        EXPECT_EQ(portAllowed(plan(k.ports, k.flags), k.server, k.port), k.allowed) << k.server << " " << k.port;
}

}  // namespace
}  // namespace zendral::service
