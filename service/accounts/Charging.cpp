/*
 * Works out one monitor cycle's charging from raw counters. advance turns cumulative counters into
 * deltas and moves the Baseline on. charge debits the cost of those deltas to the account and the
 * connection, holding back time cost during a free period. countLimits, consumeSession and
 * idleBroken then wear down the remaining limits and report what broke. None of these calls locks
 * anything, so callers must serialize access to the account and connection they pass.
 */
#include "service/accounts/Charging.h"

#include <algorithm>

namespace zendral::service {

uint64_t compressedCount(uint64_t bytes, uint32_t ratioPercent) {
    if (ratioPercent == 0) return 0;
    // 2^32 bytes times a 32-bit ratio would overflow 64 bits; scale in 128.
    unsigned __int128 scaled = static_cast<unsigned __int128>(bytes) * ratioPercent / 100;
    // The result is capped at the bytes reported: 1000 bytes at 40% gives 400, but at 150% the
    // 1500 is not below 1000, so 1000 comes back.
    return scaled < bytes ? static_cast<uint64_t>(scaled) : bytes;
}

uint64_t trafficOfMode(int mode, uint64_t sent, uint64_t received) {
    switch (mode) {
        case 1: return sent;
        case 2: return received;
        // Every mode other than 1 or 2 counts both directions, including undefined values.
        default: return sent + received;
    }
}

Usage advance(Baseline& baseline, uint32_t duration, uint64_t sent, uint64_t received) {
    Usage usage;
    if (sent >= baseline.sent) {
        usage.sent = sent - baseline.sent;
        baseline.sent = sent;
    }
    if (received >= baseline.received) {
        usage.received = received - baseline.received;
        baseline.received = received;
    }
    if (duration >= baseline.duration) usage.seconds = duration - baseline.duration;
    // The duration baseline always moves, even when it went down, so that a restarted clock counts
    // from its new value on the next cycle.
    baseline.duration = duration;
    return usage;
}

namespace {

// Takes money from the account; whether the balance is now below the limit.
bool debit(AccountRecord& account, double cost, double moneyLimit) {
    account.totalCharged += cost;
    account.balance -= cost;
    return account.balance < moneyLimit;
}

}  // namespace

ChargeResult charge(AccountRecord& account, ConnectionCharge& connection, const ChargeTerms& terms, const Usage& usage) {
    const TariffPlan& plan = *terms.plan;
    ChargeResult result;
    account.onlineTime += usage.seconds;
    account.bytesSent += double(usage.sent);
    account.bytesReceived += double(usage.received);

    double seconds = usage.seconds;
    if (connection.freePeriod) {
        // With 60 free seconds, a cycle at elapsed 30 only adds the time cost, priced with no
        // traffic, to the deferred sum. Traffic is still charged below because only the seconds
        // are zeroed.
        if (int64_t(connection.elapsed) < terms.freeSeconds) {
            connection.deferredTimeCost += plan.cost(terms.hour, seconds, 0, 0);
            seconds = 0;
        } else {
            connection.freePeriod = false;
            double deferred = connection.deferredTimeCost;
            connection.deferredTimeCost = 0;
            connection.cost += deferred;
            // The first cycle past the free period pays all the deferred time at once; its own
            // below-limit answer is ignored because the debit below checks the balance after both.
            debit(account, deferred, terms.moneyLimit);
            result.cost += deferred;
        }
    }
    double cost = plan.cost(terms.hour, seconds, double(usage.sent), double(usage.received));
    result.exhausted = debit(account, cost, terms.moneyLimit);
    connection.cost += cost;
    result.cost += cost;
    return result;
}

int countLimits(AccountRecord& account, const std::array<double, 4>& timeLimits,
                const std::array<double, 4>& trafficLimits, uint32_t seconds, uint64_t traffic) {
    int broken = 0;
    auto reduce = [&](double& rest, double limit, double used, int number) {
        if (limit == 0) return;
        rest -= used;
        if (rest < 0) {
            rest = 0;
            // Time limits are checked first, so a broken traffic limit overwrites the number of a
            // broken time limit. With restTime[2] at 30 and 45 seconds used, the remainder becomes
            // 0 and broken becomes 3.
            broken = number;
        }
    };
    for (size_t p = 0; p < 4; ++p) reduce(account.restTime[p], timeLimits[p], seconds, int(p) + 1);
    for (size_t p = 0; p < 4; ++p) reduce(account.restTraffic[p], trafficLimits[p], double(traffic), int(p) + 5);
    return broken;
}

bool consumeSession(double& left, double used) {
    left -= used;
    // A remainder of exactly 0 still counts as not exceeded.
    if (left >= 0) return false;
    left = 0;
    return true;
}

bool idleBroken(IdleCount& idle, uint32_t seconds, uint64_t bytes, int limitSeconds, int limitBytes) {
    idle.seconds += seconds;
    idle.bytes += bytes;
    // Traffic is checked before time, so a cycle with enough bytes never breaks the rule, however
    // long the idle time. A negative byte limit acts as 0, so any byte restarts the counts.
    if (idle.bytes > uint64_t(std::max(limitBytes, 0))) {
        idle = {};
        return false;
    }
    // With a 120-second limit and 30-second cycles with no traffic, the fourth cycle reaches 120
    // and breaks the rule.
    if (idle.seconds >= uint64_t(limitSeconds)) {
        idle = {};
        return true;
    }
    return false;
}

}  // namespace zendral::service
