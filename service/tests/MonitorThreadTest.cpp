/*
 * Tests the watchdog that replaces a monitor thread stuck inside its cycle. A MonitorThread calls
 * its cycle function again and again, passing a Token. A Watchdog shares the same WorkerFlags,
 * watches that thread and writes to the ServiceLog when it restarts it. Each test sets the stop
 * flag and the stop event, stops the watchdog and then the monitor, and reads the log file
 * afterwards.
 */
#include "service/core/MonitorThread.h"

#include <gtest/gtest.h>

#include <atomic>

#include "common/Clock.h"
#include "service/core/ServiceLog.h"
#include "tests/support/TestSupport.h"

namespace zendral::service {
namespace {

using namespace std::chrono_literals;

TEST(MonitorThreadTest, ABlockedCycleIsReplacedByANewThread) {
    test::TempDir home;
    ServiceLog log(home.path(), systemClock(), nullptr);
    ASSERT_TRUE(log.open());
    WorkerFlags flags;

    Event release;
    std::atomic<int> cycles{0};
    std::atomic<int> staleWork{0};
    // Only the first cycle blocks. Once the watchdog's 200 ms limit passes, every later cycle
    // counted comes from a replacement thread.
    MonitorThread monitor(flags, 10ms, [&](const MonitorThread::Token& token) {
        if (++cycles == 1) {
            release.wait();  // the first thread hangs inside its cycle
            // After release, the old thread checks its token. If the token still reported current,
            // stale work would run alongside the new thread.
            if (token.current()) ++staleWork;
        }
    });
    monitor.start();
    Watchdog watchdog(flags, 200ms, monitor, log);
    watchdog.start();

    // The replacement thread runs cycles while the first one still hangs.
    ASSERT_TRUE(test::waitUntil([&] { return cycles > 3; }));
    release.set();

    flags.stop = true;
    flags.stopEvent.set();
    EXPECT_TRUE(watchdog.stop(3000ms));
    EXPECT_TRUE(monitor.stop(10000ms));
    EXPECT_EQ(staleWork, 0) << "the replaced thread must see that its generation is over";

    std::string text = test::readFile(log.fileName());
    EXPECT_NE(text.find("основной поток программы не отвечает и будет завершен"), std::string::npos);
    EXPECT_NE(text.find("поток перезапущен"), std::string::npos);
}

TEST(MonitorThreadTest, AHealthyMonitorIsLeftAloneAndStopsAtOnce) {
    test::TempDir home;
    ServiceLog log(home.path(), systemClock(), nullptr);
    ASSERT_TRUE(log.open());
    WorkerFlags flags;
    std::atomic<int> cycles{0};
    MonitorThread monitor(flags, 5ms, [&](const MonitorThread::Token&) { ++cycles; });
    monitor.start();
    Watchdog watchdog(flags, 100ms, monitor, log);
    watchdog.start();
    // Fifty cycles at 5 ms take about 250 ms, longer than the 100 ms watchdog limit. So the
    // watchdog had time to act, and it must have left the thread alone.
    ASSERT_TRUE(test::waitUntil([&] { return cycles > 50; }));

    flags.stop = true;
    flags.stopEvent.set();
    EXPECT_TRUE(watchdog.stop(3000ms));
    EXPECT_TRUE(monitor.stop(10000ms));
    EXPECT_EQ(test::readFile(log.fileName()).find("поток перезапущен"), std::string::npos);
}

}  // namespace
}  // namespace zendral::service
