/*
 * Tests the charging arithmetic that runs once per cycle: the compressed byte count, counter
 * deltas, the price of one cycle by hour cell and holiday, free seconds, the balance limit, time
 * and traffic limits, session and idle rules, and a month-long accuracy check. pricedPlan fills
 * every cell with weekday prices that give round costs and then overwrites the holiday row, so
 * each expected cost can be worked out by hand.
 */
#include "service/accounts/Charging.h"

#include <gtest/gtest.h>

#include <cmath>

namespace zendral::service {
namespace {

// Hour 10 of Monday; its holiday cell prices differently.
constexpr PriceHour kMonday10{10, 7 * 24 + 10, false};
// Same hour and week cell as kMonday10; only the holiday flag differs.
constexpr PriceHour kHoliday10{10, 7 * 24 + 10, true};

// 36 per hour, 1 per MB sent, 2 per MB received on weekdays; 18 per hour and
// free traffic on holidays.
TariffPlan pricedPlan(uint32_t flags = tariff_flag::kHolidays) {
    TariffData data;
    data.name = "day";
    data.settings.flags = flags;
    // Prices are per second and per byte: 36/3600 per second is 36 per hour, and 1e-6 per byte is
    // 1 per MB.
    data.hourPrice.fill(36.0 / 3600);
    data.sentPrice.fill(1e-6);
    data.receivedPrice.fill(2e-6);
    for (int h = 0; h < 24; ++h) {
        // Each of the 24 cells of the holiday row gets 18 per hour and free traffic.
        size_t cell = size_t(kHolidayRow * kHoursPerDay + h);
        data.hourPrice[cell] = 18.0 / 3600;
        data.sentPrice[cell] = 0;
        data.receivedPrice[cell] = 0;
    }
    return TariffPlan(data);
}

TEST(Charging, CompressedCountScalesByTheRatioAndNeverAboveTheReport) {
    struct Case {
        uint64_t bytes;
        uint32_t ratio;
        uint64_t counted;
    } cases[] = {
        {1000, 50, 500},
        {1000, 0, 0},
        {1000, 100, 1000},
        {1000, 150, 1000},
        {5'000'000'000ull, 80, 4'000'000'000ull},  // beyond 32 bits
        {4'000'000'000ull, 4'000'000'000u, 4'000'000'000ull},
    };
    // Worked cases: 1000 bytes at ratio 50 count 500; a ratio of 100 or more counts the whole
    // 1000; 5e9 at 80 gives 4e9, which needs 64-bit arithmetic; and a huge ratio is still capped
    // at the reported bytes.
    for (const Case& c : cases) EXPECT_EQ(compressedCount(c.bytes, c.ratio), c.counted) << c.bytes << " " << c.ratio;
}

TEST(Charging, DeltasNeverGoNegative) {
    Baseline base{100, 5000, 7000};
    // Sent moves from 5000 to 6000 for a delta of 1000, while received falls from 7000 to 6500, so
    // its delta is 0.
    Usage u = advance(base, 105, 6000, 6500);  // received went down
    EXPECT_EQ(u.seconds, 5u);
    EXPECT_EQ(u.sent, 1000u);
    EXPECT_EQ(u.received, 0u);
    EXPECT_EQ(base.received, 7000u);  // not moved
    // Duration falls from 105 to 90, giving zero seconds, yet its baseline follows down to 90;
    // received goes from the unmoved 7000 to 7100, giving 100.
    u = advance(base, 90, 6000, 7100);  // duration went down
    EXPECT_EQ(u.seconds, 0u);
    EXPECT_EQ(base.duration, 90u);
    EXPECT_EQ(u.received, 100u);
}

TEST(Charging, TableOfCycles) {
    TariffPlan plan = pricedPlan();
    TariffPlan noHolidays = pricedPlan(0);
    struct Case {
        const TariffPlan* plan;
        PriceHour hour;
        uint32_t seconds;
        uint64_t sent, received;
        double cost;
    } cases[] = {
        {&plan, kMonday10, 100, 0, 0, 1.0},
        {&plan, kMonday10, 0, 1'000'000, 0, 1.0},
        {&plan, kMonday10, 0, 0, 1'000'000, 2.0},
        {&plan, kMonday10, 3600, 2'000'000, 500'000, 36.0 + 2.0 + 1.0},
        {&plan, kHoliday10, 3600, 2'000'000, 500'000, 18.0},
        {&noHolidays, kHoliday10, 3600, 2'000'000, 500'000, 39.0},  // the plan does not price holidays
    };
    for (const Case& c : cases) {
        AccountRecord account;
        account.balance = 100;
        ConnectionCharge conn;
        // The last two context values are the balance limit and the free seconds, as the tests
        // below show; here both are zero. The full case is 3600 s at 36 per hour plus 2 MB sent at
        // 1 plus 0.5 MB received at 2, which makes 39.
        ChargeResult r = charge(account, conn, {c.plan, c.hour, 0, 0}, {c.seconds, c.sent, c.received});
        EXPECT_NEAR(r.cost, c.cost, 1e-9) << c.seconds << " " << c.sent << " " << c.received;
        EXPECT_NEAR(account.balance, 100 - c.cost, 1e-9);
        EXPECT_NEAR(account.totalCharged, c.cost, 1e-9);
        EXPECT_NEAR(conn.cost, c.cost, 1e-9);
        // Usage counters grow by the raw amounts whatever the price, and the byte totals are
        // stored as doubles.
        EXPECT_EQ(account.onlineTime, c.seconds);
        EXPECT_EQ(account.bytesSent, double(c.sent));
        EXPECT_EQ(account.bytesReceived, double(c.received));
    }
}

// A call of `seconds` in 10-second cycles, 1 MB sent every cycle, with 60 free seconds.
double callCost(uint32_t seconds, AccountRecord& account) {
    TariffPlan plan = pricedPlan();
    ConnectionCharge conn;
    conn.freePeriod = true;
    for (uint32_t t = 10; t <= seconds; t += 10) {
        // elapsed is the connection's running time, checked against the 60 free seconds; a limit
        // of -1000 keeps the balance from running out during the call.
        conn.elapsed = t;
        charge(account, conn, {&plan, kMonday10, -1000, 60}, {10, 1'000'000, 0});
    }
    return conn.cost;
}

TEST(Charging, FreeSecondsDeferTheTimeCostUntilTheyRunOut) {
    AccountRecord shortCall;
    // 50 s stays inside the free 60, so only the five cycles of 1 MB are charged, 5.0 in total.
    EXPECT_NEAR(callCost(50, shortCall), 5 * 1.0, 1e-9);  // traffic only
    EXPECT_NEAR(shortCall.balance, -5.0, 1e-9);
    EXPECT_EQ(shortCall.onlineTime, 50u);

    AccountRecord longCall;
    // 70 s passes 60, so all 70 seconds are charged at 0.01 per second, giving 0.7, plus 7 MB of
    // traffic for 7.7.
    EXPECT_NEAR(callCost(70, longCall), 7 * 1.0 + 0.7, 1e-9);  // traffic and all 70 seconds
    EXPECT_NEAR(longCall.balance, -7.7, 1e-9);
    EXPECT_NEAR(longCall.totalCharged, 7.7, 1e-9);
}

TEST(Charging, BalanceExactlyAtTheLimitIsNotExhausted) {
    TariffPlan plan = pricedPlan();
    struct Case {
        double balance;
        bool exhausted;
    } cases[] = {{11.0, false}, {10.999, true}, {12.0, false}};
    for (const Case& c : cases) {
        AccountRecord account;
        account.balance = c.balance;
        ConnectionCharge conn;
        // 100 s at 0.01 costs 1. A balance of 11 drops exactly to the limit of 10 and is not
        // exhausted, while 10.999 drops below it.
        ChargeResult r = charge(account, conn, {&plan, kMonday10, 10.0, 0}, {100, 0, 0});  // costs 1
        EXPECT_EQ(r.exhausted, c.exhausted) << c.balance;
        EXPECT_NEAR(conn.cost, 1.0, 1e-12);  // the cost grows either way
    }
}

TEST(Charging, LimitsCountInOrderAndTheLastBrokenIsReported) {
    struct Case {
        std::array<double, 4> time, traffic, restTime, restTraffic;
        uint32_t seconds;
        uint64_t traffic_;
        int broken;
    } cases[] = {
        {{0, 0, 0, 0}, {0, 0, 0, 0}, {5, 5, 5, 5}, {5, 5, 5, 5}, 100, 100, 0},  // no limits: nothing counts
        {{1000, 0, 0, 60}, {0, 0, 0, 0}, {500, 0, 0, 50}, {}, 60, 0, 4},
        {{1000, 0, 0, 60}, {0, 0, 0, 0}, {50, 0, 0, 50}, {}, 60, 0, 4},  // total and day broken: day reported
        {{1000, 0, 0, 60}, {0, 1e6, 0, 0}, {50, 0, 0, 100}, {0, 10, 0, 0}, 60, 100, 6},
        {{1000, 0, 0, 0}, {0, 0, 0, 0}, {60, 0, 0, 0}, {}, 60, 0, 0},  // exactly used up is not broken
    };
    for (const Case& c : cases) {
        AccountRecord a;
        a.restTime = c.restTime;
        a.restTraffic = c.restTraffic;
        // Judging by the cases, a broken time period p is reported as p+1 and a traffic period as
        // p+5, with 0 for none: day time at index 3 gives 4, and traffic at index 1 gives 6. The
        // remaining amounts stay at or above zero, and periods without a limit are left untouched.
        EXPECT_EQ(countLimits(a, c.time, c.traffic, c.seconds, c.traffic_), c.broken);
        for (size_t p = 0; p < 4; ++p) {
            EXPECT_GE(a.restTime[p], 0);
            EXPECT_GE(a.restTraffic[p], 0);
            if (c.time[p] == 0) {
                EXPECT_EQ(a.restTime[p], c.restTime[p]);
            }
        }
    }
}

TEST(Charging, SessionAndIdleRules) {
    double left = 100;
    // 100 left and 100 used is not broken and leaves 0; one more second then breaks it, and the
    // amount left stays clamped at 0.
    EXPECT_FALSE(consumeSession(left, 100));
    EXPECT_EQ(left, 0);
    EXPECT_TRUE(consumeSession(left, 1));
    EXPECT_EQ(left, 0);

    // 60 idle seconds; more than 1000 bytes restart the count.
    IdleCount idle;
    // 30 s with 500 bytes, then 20 s with 600 bytes, makes 1100 bytes, over 1000, so the count
    // restarts at 0; 30 s with 0 bytes and 30 s with 1000 bytes then reach 60 s with exactly 1000
    // bytes, which breaks and resets the count.
    EXPECT_FALSE(idleBroken(idle, 30, 500, 60, 1000));
    EXPECT_FALSE(idleBroken(idle, 20, 600, 60, 1000));  // 1100 bytes: restarted
    EXPECT_EQ(idle.seconds, 0u);
    EXPECT_FALSE(idleBroken(idle, 30, 0, 60, 1000));
    EXPECT_TRUE(idleBroken(idle, 30, 1000, 60, 1000));  // 60 s with exactly 1000 bytes
    EXPECT_EQ(idle.seconds, 0u);

    // Mode 0 sums both directions, mode 1 takes the first and mode 2 the second.
    EXPECT_EQ(trafficOfMode(0, 3, 4), 7u);
    EXPECT_EQ(trafficOfMode(1, 3, 4), 3u);
    EXPECT_EQ(trafficOfMode(2, 3, 4), 4u);
}

// A month of 5-second cycles against exact arithmetic in whole units.
TEST(Charging, AMonthOfCyclesMatchesExactArithmetic) {
    struct Case {
        double balance, perHour;
    } cases[] = {{50'000, 0.5}, {10'000, 30}};
    for (const Case& c : cases) {
        TariffData data;
        data.name = "flat";
        data.hourPrice.fill(c.perHour / 3600);
        data.sentPrice.fill(1.0 / 1'000'000);
        TariffPlan plan(data);
        AccountRecord a;
        a.balance = c.balance;
        ConnectionCharge conn;
        // 31 days of 5-second cycles at 720 cycles per hour: 535,680 cycles.
        const uint64_t cycles = 31ull * 24 * 720;
        for (uint64_t i = 0; i < cycles; ++i) charge(a, conn, {&plan, kMonday10, -1e9, 0}, {5, 1234, 4321});
        double hours = double(cycles) * 5 / 3600;
        // At 0.5 per hour: 744 hours cost 372, plus 535,680 × 1234 bytes = 661.02912, for a total
        // of about 1033.03.
        double expectedCost = hours * c.perHour + double(cycles) * 1234 / 1'000'000;
        EXPECT_NEAR(a.balance, c.balance - expectedCost, 0.01) << c.balance;
        EXPECT_NEAR(a.totalCharged, expectedCost, 0.01);
        EXPECT_EQ(a.bytesSent, double(cycles * 1234));
        EXPECT_EQ(a.bytesReceived, double(cycles * 4321));
        // A float balance would not have moved at all in the first case.
        if (c.balance == 50'000) {
            float single = float(c.balance);
            // One cycle costs about 0.000694 + 0.001234 = 0.001928, below half the float spacing
            // at 50,000 (0.0039), so the float subtraction rounds back to 50,000.
            single -= float(5 * c.perHour / 3600 + 1234 / 1e6);
            EXPECT_EQ(single, 50'000.0f);
        }
    }
}

}  // namespace
}  // namespace zendral::service
