// The arithmetic of one monitor cycle for one connection, free of the RAS
// calls and the tables: compressed counting, the deltas since the previous
// cycle, the charge with the plan's free period, the remaining limits, the
// session and idle rules. Byte counts are 64-bit throughout, money and
// counters double precision (the account record keeps them so in memory).
#pragma once

#include <array>
#include <cstdint>

#include "common/AccountRecord.h"
#include "service/accounts/TariffPlan.h"

namespace zendral::service {

// Bytes as a plan that counts compressed traffic counts them: at most the
// bytes reported, scaled by the compression ratio in percent; a ratio of 0
// counts nothing.
uint64_t compressedCount(uint64_t bytes, uint32_t ratioPercent);

// The bytes of the traffic mode: 0 sent and received, 1 sent, 2 received.
uint64_t trafficOfMode(int mode, uint64_t sent, uint64_t received);

// What was counted at the previous cycle.
struct Baseline {
    uint32_t duration = 0;
    uint64_t sent = 0;
    uint64_t received = 0;
};

struct Usage {
    uint32_t seconds = 0;
    uint64_t sent = 0;
    uint64_t received = 0;
};

// The usage since the baseline, and the baseline moved on. A counter that
// went down counts 0 and leaves its baseline where it was; a duration that
// went down counts 0 and becomes the baseline.
Usage advance(Baseline& baseline, uint32_t duration, uint64_t sent, uint64_t received);

// The charging state of one connection.
struct ConnectionCharge {
    bool freePeriod = false;
    double deferredTimeCost = 0;  // the time cost of the free period so far
    double cost = 0;              // charged for this connection so far
    uint32_t elapsed = 0;         // seconds of the connection, this cycle included
};

struct ChargeTerms {
    const TariffPlan* plan = nullptr;
    PriceHour hour;
    double moneyLimit = 0;
    int freeSeconds = 0;
};

struct ChargeResult {
    double cost = 0;         // charged to the account in this call
    bool exhausted = false;  // the balance is now below the money limit
};

// Charges one cycle's usage to the account record and the connection.
ChargeResult charge(AccountRecord& account, ConnectionCharge& connection, const ChargeTerms& terms, const Usage& usage);

// Reduces each remaining value whose limit is set by the seconds (time
// values) or the traffic (traffic values); a value below 0 becomes 0 and its
// limit is broken. Returns the number of the last broken one in the order
// time total 1, month 2, week 3, day 4, traffic total 5 ... day 8; 0: none.
int countLimits(AccountRecord& account, const std::array<double, 4>& timeLimits,
                const std::array<double, 4>& trafficLimits, uint32_t seconds, uint64_t traffic);

// Takes `used` from a session remainder; true (and the remainder 0) when it
// falls below 0.
bool consumeSession(double& left, double used);

// The idle rule: the seconds and bytes since the last restart of the counts.
struct IdleCount {
    uint64_t seconds = 0;
    uint64_t bytes = 0;
};
// True when the connection has been idle for `limitSeconds`: more than
// `limitBytes` bytes restart the counts, and so does a broken rule.
bool idleBroken(IdleCount& idle, uint32_t seconds, uint64_t bytes, int limitSeconds, int limitBytes);

}  // namespace zendral::service
