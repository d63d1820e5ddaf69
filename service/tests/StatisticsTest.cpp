#include "service/records/Statistics.h"

#include <gtest/gtest.h>

#include <set>

#include "common/LittleEndian.h"
#include "common/Text.h"
#include "service/records/ConnectionStates.h"
#include "service/core/MonitorThread.h"
#include "service/core/ServiceLog.h"
#include "tests/support/TestSupport.h"

namespace zendral::service {
namespace {

using namespace std::chrono_literals;
namespace layout = protocol::stats_layout;
using namespace stats_file;

std::tm localTm(int year, int month, int day, int hour = 12, int minute = 0) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_isdst = -1;
    std::mktime(&t);  // fills in the weekday
    return t;
}

std::vector<uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// Never samples by itself during a test.
constexpr Statistics::Options kQuiet{10ms, 1000000};

struct StatsFixture {
    test::TempDir home;
    ManualClock clock;
    ServiceLog log{home.path(), clock, nullptr};
    ConnectionStates table;
    WorkerFlags flags;
    Statistics stats;

    explicit StatsFixture(std::time_t now, Statistics::Options options = kQuiet)
        : clock(now), stats(home.path(), true, table, log, clock, flags, options) {
        log.open();
    }
    void connections(size_t n) {
        while (table.inUse() < n) table.take();
    }
    stats_file::Slot slotAt(int year, size_t offset) {
        std::vector<uint8_t> file = bytesOf(test::readFile(home / format("stats/stat%d.sts", year)));
        return decodeSlot(std::span<const uint8_t>(file).subspan(offset, stats_file::kSlotSize));
    }
    std::vector<std::string> periodLines(const char* name) {
        return split(test::readFile(home / "stats/" + name), '\n');
    }
    std::string logText() { return test::readFile(log.fileName()); }
};

// The points (0-499) of a period file whose line is not "0,0,0".
std::set<int> busyPoints(const std::vector<std::string>& lines) {
    std::set<int> busy;
    for (size_t i = 1; i <= layout::kPoints && i < lines.size(); ++i)
        if (lines[i] != "0,0,0") busy.insert(int(i - 1));
    return busy;
}

TEST(StatisticsTest, TheLastFiveMinutesOfALeapYearAreTheLastSlotOfItsFile) {
    StatsFixture f(test::localTime(2024, 12, 31, 23, 57));
    ASSERT_TRUE(f.stats.start());
    f.connections(2);
    f.stats.addTraffic(3 * 1024, 5 * 1024 + 1023);
    f.stats.sample();

    EXPECT_EQ(slotOffset(f.clock.localNow()), 632442u);
    EXPECT_EQ(test::readFile(f.home / "stats/stat2024.sts").size(), 632448u);
    stats_file::Slot slot = f.slotAt(2024, 632442);
    EXPECT_EQ(slot.connections, 2);
    EXPECT_EQ(slot.sent, 3);
    EXPECT_EQ(slot.received, 5) << "kilobytes are truncated";
    EXPECT_NE(f.logText().find("запуск потока обработки статистики - успешно"), std::string::npos);
}

TEST(StatisticsTest, OneBusySlotOfADayFillsThePointsItStretchesOver) {
    struct Case {
        int hour, minute;
        std::set<int> points;
    };
    // 288 slots over 500 points: slot i is point i * 500 / 288, and a point
    // that no slot reaches shows the point before it.
    for (const Case& c : std::initializer_list<Case>{{10, 2, {208, 209}}, {10, 7, {210}}, {23, 58, {498, 499}}}) {
        StatsFixture f(test::localTime(2025, 6, 10, c.hour, c.minute));
        ASSERT_TRUE(f.stats.start());
        f.connections(1);
        f.stats.addTraffic(50 * 1024, 25 * 1024);
        f.stats.sample();

        std::vector<std::string> day = f.periodLines("day.txt");
        ASSERT_EQ(day.size(), 502u) << "the largest values, 500 points and the final line end";
        EXPECT_EQ(day[0], "10,5,1");
        EXPECT_EQ(busyPoints(day), c.points) << c.hour << ":" << c.minute;
        EXPECT_EQ(day[*c.points.begin() + 1], "10,5,1");
    }
}

TEST(StatisticsTest, FebruaryOfACommonYearCovers8064Slots) {
    StatsFixture f(test::localTime(2025, 2, 28, 23, 57));
    ASSERT_TRUE(f.stats.start());
    f.stats.addTraffic(10 * 1024, 0);
    f.stats.sample();
    f.clock.set(test::localTime(2025, 3, 1, 0, 2));
    f.stats.addTraffic(40 * 1024, 0);
    f.stats.sample();
    f.clock.set(test::localTime(2025, 2, 14, 12, 0));
    f.stats.sample();

    EXPECT_EQ(monthRange(f.clock.localNow()).count, 8064u);
    std::vector<std::string> month = f.periodLines("month.txt");
    EXPECT_EQ(month[0], "2,0,0") << "1 March is not part of February";
    EXPECT_EQ(busyPoints(month), std::set<int>{499});

    std::vector<uint8_t> block = f.stats.periodBlock();
    ASSERT_EQ(block.size(), layout::kBlockSize);
    size_t monthWhole = 2 * layout::kPeriodSize + layout::kPoints * layout::kEntrySize;
    EXPECT_EQ(le::getU32(block, monthWhole + layout::kEntrySent), 10u) << "kilobytes sent in the month";
}

TEST(StatisticsTest, PeriodRanges) {
    struct Case {
        std::tm day;
        SlotRange (*range)(const std::tm&);
        size_t firstDay, days;
        const char* what;
    };
    for (const Case& c : std::initializer_list<Case>{
             {localTm(2024, 2, 10), monthRange, 31, 29, "February of a leap year"},
             {localTm(2024, 3, 1), monthRange, 60, 31, "March after a leap February"},
             {localTm(2026, 12, 12), weekRange, 340, 7, "Saturday: the week began on Monday 7 December"},
             {localTm(2026, 12, 7), weekRange, 340, 7, "Monday begins its week"},
             {localTm(2025, 1, 2), weekRange, 0, 5, "begun in the year before: cut at 1 January"},
             {localTm(2025, 12, 31), weekRange, 362, 3, "ending in the next year: cut at 31 December"},
             {localTm(2024, 12, 31), dayRange, 365, 1, "last day of a leap year"}}) {
        SlotRange r = c.range(c.day);
        EXPECT_EQ(r.first, c.firstDay * stats_file::kSlotsPerDay) << c.what;
        EXPECT_EQ(r.count, c.days * stats_file::kSlotsPerDay) << c.what;
    }
}

TEST(StatisticsTest, AYearFileOfTheWrongLengthIsExtendedOrCut) {
    for (size_t length : {size_t(1000), size_t(632448), size_t(700001)}) {
        StatsFixture f(test::localTime(2025, 1, 1, 0, 2));
        std::string old(length, '\0');
        old[6] = 7;  // the second slot: 7 connections
        test::writeFile(f.home / "stats/stat2025.sts", old);
        ASSERT_TRUE(f.stats.start());
        EXPECT_EQ(test::readFile(f.home / "stats/stat2025.sts").size(), 630720u) << length;
        EXPECT_EQ(f.slotAt(2025, 6).connections, 7) << "what the file held is kept";
    }
}

TEST(StatisticsTest, CountsSaturateAndASlotMetTwiceKeepsBothIntervals) {
    StatsFixture f(test::localTime(2025, 5, 5, 8, 0));
    ASSERT_TRUE(f.stats.start());
    f.connections(3);
    f.stats.addTraffic(40000 * 1024ull, 100 * 1024);
    f.stats.sample();
    f.table.release(0);
    f.stats.addTraffic(40000 * 1024ull, 50 * 1024);
    f.stats.sample();  // the clock was set back, or the service restarted within the slot

    stats_file::Slot slot = f.slotAt(2025, slotOffset(f.clock.localNow()));
    EXPECT_EQ(slot.sent, 65535) << "80000 kilobytes do not wrap around";
    EXPECT_EQ(slot.received, 150);
    EXPECT_EQ(slot.connections, 3) << "the larger peak";

    f.stats.addTraffic(uint64_t(1) << 40, 0);
    f.clock.advance(300);
    f.stats.sample();
    EXPECT_EQ(f.slotAt(2025, slotOffset(f.clock.localNow())).sent, 65535);
}

TEST(StatisticsTest, TheBlockHoldsThePointsAndTheWholePeriodOfEachPeriod) {
    StatsFixture f(test::localTime(2025, 6, 10, 10, 2));
    ASSERT_TRUE(f.stats.start());
    f.connections(4);
    f.stats.addTraffic(50 * 1024, 25 * 1024);
    f.stats.sample();
    f.clock.advance(3600);
    f.stats.addTraffic(20 * 1024, 0);
    f.stats.sample();

    std::vector<uint8_t> block = f.stats.periodBlock();
    ASSERT_EQ(block.size(), layout::kBlockSize);
    std::vector<std::string> day = f.periodLines("day.txt");
    for (size_t point : {size_t(0), size_t(208), size_t(229), size_t(499)}) {
        size_t at = point * layout::kEntrySize;
        EXPECT_EQ(format("%u,%u,%u", le::getU32(block, at + layout::kEntrySent),
                         le::getU32(block, at + layout::kEntryReceived),
                         le::getU32(block, at + layout::kEntryConnections)),
                  day[point + 1])
            << "point " << point;
    }
    for (size_t period = 0; period < 3; ++period) {
        size_t whole = period * layout::kPeriodSize + layout::kPoints * layout::kEntrySize;
        EXPECT_EQ(le::getU32(block, whole + layout::kEntrySent), 70u) << period;
        EXPECT_EQ(le::getU32(block, whole + layout::kEntryReceived), 25u) << period;
        EXPECT_EQ(le::getU32(block, whole + layout::kEntryConnections), 4u) << period;
    }
}

TEST(StatisticsTest, TheFirstSampleOfANewYearStartsItsFile) {
    StatsFixture f(test::localTime(2025, 12, 31, 23, 58));
    ASSERT_TRUE(f.stats.start());
    f.clock.set(test::localTime(2026, 1, 1, 0, 3));
    f.stats.addTraffic(2048, 0);
    f.stats.sample();
    EXPECT_EQ(f.stats.yearFilePath(), f.home / "stats/stat2026.sts");
    EXPECT_EQ(f.slotAt(2026, 0).sent, 2);
    EXPECT_EQ(f.periodLines("week.txt").size(), 502u);
}

TEST(StatisticsTest, AYearFileThatCannotBeMadeTurnsTheStatisticsOff) {
    StatsFixture f(test::localTime(2025, 4, 4, 4, 4));
    test::writeFile(f.home / "stats", "a file where the folder should be");
    EXPECT_FALSE(f.stats.start());
    EXPECT_FALSE(f.stats.enabled());
    EXPECT_TRUE(f.stats.periodBlock().empty());
    EXPECT_NE(f.logText().find("ошибка создания файла статистики - " + f.home / "stats/stat2025.sts" +
                               ", ведение статистики отключено"),
              std::string::npos);
    EXPECT_NE(f.logText().find("запуск потока обработки статистики - ошибка"), std::string::npos);
}

TEST(StatisticsTest, SwitchedOffTheCollectorMakesNoFiles) {
    StatsFixture f(test::localTime(2025, 4, 4, 4, 4));
    Statistics off(f.home.path(), false, f.table, f.log, f.clock, f.flags, kQuiet);
    EXPECT_FALSE(off.start());
    off.addTraffic(1 << 20, 1 << 20);
    off.sample();
    EXPECT_TRUE(off.periodBlock().empty());
    EXPECT_FALSE(test::fileExists(f.home / "stats"));
}

TEST(StatisticsTest, TheThreadSamplesUntilTheServiceStops) {
    StatsFixture f(test::localTime(2025, 7, 7, 7, 7), {1ms, 2});
    ASSERT_TRUE(f.stats.start());
    f.stats.addTraffic(3072, 0);
    size_t at = slotOffset(f.clock.localNow());
    EXPECT_TRUE(test::waitUntil([&] { return f.slotAt(2025, at).sent == 3; }));
    f.flags.stop = true;
    f.flags.stopEvent.set();
    f.stats.stop();
}

TEST(StatisticsTest, StopKeepsTheTrafficOfTheUnfinishedInterval) {
    StatsFixture f(test::localTime(2025, 7, 7, 7, 7));
    ASSERT_TRUE(f.stats.start());
    f.stats.addTraffic(0, 4096);
    f.stats.stop();
    EXPECT_EQ(f.slotAt(2025, slotOffset(f.clock.localNow())).received, 4);
}

TEST(StatisticsTest, TheMonitorAndTheSamplerShareTheCountersSafely) {
    StatsFixture f(test::localTime(2025, 7, 7, 7, 7), {1ms, 1});
    ASSERT_TRUE(f.stats.start());
    std::thread monitor([&] {
        for (int i = 0; i < 20000; ++i) f.stats.addTraffic(1024, 1024);
    });
    monitor.join();
    f.stats.stop();
    stats_file::Slot slot = f.slotAt(2025, slotOffset(f.clock.localNow()));
    EXPECT_EQ(slot.sent, 20000) << "every kilobyte lands in the slot once";
    EXPECT_EQ(slot.received, 20000);
}

}  // namespace
}  // namespace zendral::service
