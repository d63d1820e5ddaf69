/*
 * Tests ConnectionStates, a fixed set of connection slots that are taken, updated, released and
 * snapshotted, and RecentConnections, a bounded history of finished connections. One test reads
 * snapshots while another thread writes the same slot.
 */
#include "service/records/ConnectionStates.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace zendral::service {
namespace {

TEST(ConnectionStatesTest, SlotsAreNumberedClearedAndReused) {
    ConnectionStates table(2);
    auto a = table.take();
    auto b = table.take();
    ASSERT_TRUE(a && b);
    EXPECT_FALSE(table.take()) << "a full table gives no slot";
    table.update(*a, [](ConnectionState& s) { s.elapsed = 50; });

    ConnectionState last = table.release(*a);
    EXPECT_EQ(last.elapsed, 50u);
    // Numbers count takes, not slots: a got 1 and b got 2, so the reused slot handed to c below
    // carries 3.
    EXPECT_EQ(last.number, 1u);
    auto c = table.take();
    ASSERT_TRUE(c);
    EXPECT_EQ(table.get(*c).elapsed, 0u) << "a slot is zeroed when taken";
    EXPECT_EQ(table.get(*c).number, 3u);
    EXPECT_EQ(table.inUse(), 2u);
}

TEST(ConnectionStatesTest, ReadersSeeWholeSlotsWhileTheMonitorWrites) {
    ConnectionStates table(16);
    size_t slot = *table.take();
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (uint32_t i = 0; i < 20000; ++i)
            table.update(slot, [i](ConnectionState& s) { s.bytesSent = i, s.bytesReceived = i; });
        done = true;
    });
    // Each update sets both byte counters to the same i, so a snapshot showing them unequal would
    // mean a half-written slot was read.
    while (!done)
        for (const ConnectionState& s : table.snapshot()) ASSERT_EQ(s.bytesSent, s.bytesReceived);
    writer.join();
}

TEST(RecentConnectionsTest, KeepsTheNewestUpToItsLimit) {
    RecentConnections recent(100);
    for (uint32_t n = 1; n <= 101; ++n) {
        ConnectionState s;
        s.number = n;
        recent.append(s);
    }
    auto records = recent.copy();
    ASSERT_EQ(records.size(), 100u);
    // 101 appends into a limit of 100 drop only the oldest, number 1.
    EXPECT_EQ(records.front().number, 2u);
    EXPECT_EQ(records.back().number, 101u);
}

}  // namespace
}  // namespace zendral::service
