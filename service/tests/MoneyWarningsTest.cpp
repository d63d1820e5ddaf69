#include "service/accounts/MoneyWarnings.h"

#include <gtest/gtest.h>

#include <vector>

namespace zendral::service {
namespace {

struct Walk {
    std::vector<int> notices;  // the warning of each step, 0 for none
    uint32_t flags;
};

// Charges the balance down (or up) through the given values, starting
// with the given account flags, as the monitor does after every charge.
Walk walk(const MoneyWarningPlan& plan, uint32_t flags, std::vector<float> balances, bool mailer = true) {
    Walk result{{}, flags};
    for (float balance : balances) {
        MoneyWarningStep step = checkMoneyWarnings(plan, balance, result.flags, mailer);
        EXPECT_EQ(step.save, step.flags != result.flags) << balance;
        result.notices.push_back(step.notice);
        result.flags = step.flags;
    }
    return result;
}

const MoneyWarningPlan kThree{3, {10, 5, 1}};

TEST(MoneyWarningsTest, OneFallPastEveryThresholdSendsOnlyTheLastWarning) {
    Walk w = walk(kThree, 0x4000, {12, 0.5f, 0.2f});
    EXPECT_EQ(w.notices, (std::vector<int>{0, 3, 0}));
    EXPECT_EQ(w.flags, 0x4007u);
}

TEST(MoneyWarningsTest, RisingAboveTheFirstThresholdRearmsAll) {
    Walk w = walk(kThree, 0x4007, {11, 9, 4, 0.5f});
    EXPECT_EQ(w.notices, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(w.flags, 0x4007u);
}

TEST(MoneyWarningsTest, StepByStepFall) {
    const struct Case {
        MoneyWarningPlan plan;
        std::vector<float> balances;
        std::vector<int> notices;
        uint32_t flags;
    } cases[] = {
        // Each warning once, in order; the balance exactly at a threshold is not below it.
        {kThree, {10, 9.9f, 8, 5, 4.9f, 1, 0.9f, -3}, {0, 1, 0, 0, 2, 0, 3, 0}, 0x7},
        // Two in use: the third threshold never counts.
        {{2, {10, 5, 1}}, {9, 0.5f, -1}, {1, 2, 0}, 0x3},
        {{2, {10, 5, 0}}, {-1}, {2}, 0x3},
        // One in use.
        {{1, {10, 5, 1}}, {0.5f, 0.1f}, {1, 0}, 0x1},
        // None in use: nothing, not even the re-arming.
        {{0, {10, 5, 1}}, {0.5f, 20}, {0, 0}, 0x0},
    };
    for (const Case& c : cases) {
        Walk w = walk(c.plan, 0, c.balances);
        EXPECT_EQ(w.notices, c.notices) << c.plan.inUse;
        EXPECT_EQ(w.flags, c.flags) << c.plan.inUse;
    }
}

TEST(MoneyWarningsTest, WithoutAMailerNothingIsMarkedButRearmingStill) {
    Walk w = walk(kThree, 0, {0.5f}, false);
    EXPECT_EQ(w.notices, (std::vector<int>{0}));
    EXPECT_EQ(w.flags, 0u);

    w = walk(kThree, 0x3, {11}, false);
    EXPECT_EQ(w.flags, 0u);
}

}  // namespace
}  // namespace zendral::service
