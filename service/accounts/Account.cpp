/*
 * Holds one account's record and its tariff plan, and answers the limit questions from the record
 * or the plan. The record's own-flags decide which one is used for each question. The reset
 * methods refill counters or the balance and stamp lastChange. rollover() refills the day, week
 * and month counters whenever the calendar period has changed since lastCheck. Only
 * recordSnapshot() and currentPlan() take the mutex themselves; rollover() asserts that its caller
 * holds it.
 */
#include "service/accounts/Account.h"

#include "common/Clock.h"

namespace zendral::service {

namespace {

// The week number of "%W": weeks begin on Monday; days before the first
// Monday of the year are in week 0.
int weekNumber(const std::tm& t) { return (t.tm_yday + 7 - (t.tm_wday + 6) % 7) / 7; }

}  // namespace

Account::Account(const AccountRecord& r, TariffPlan& p, std::string filePath)
    : record_(r), plan_(&p), name_(fieldText(r.userName)), filePath_(std::move(filePath)) {}

// Keeps each plan's account count in step. Moving to the same plan decrements and then increments
// it, which nets to zero.
void Account::setPlan(TariffPlan& target) {
    plan_->accounts--;
    target.accounts++;
    plan_ = &target;
}

AccountRecord Account::recordSnapshot() const {
    MutexLock lock(mutex_);
    return record_;
}

TariffPlan& Account::currentPlan() const {
    MutexLock lock(mutex_);
    return *plan_;
}

std::string Account::bakPath() const {
    size_t dot = filePath_.rfind('.');
    size_t slash = filePath_.rfind('/');
    // A dot counts only after the last slash. For example, "a/user.dat" gives "a/user.bak", and
    // "logs.d/user" gives "logs.d/user.bak".
    bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (hasExtension ? filePath_.substr(0, dot) : filePath_) + ".bak";
}

double Account::timeLimit(Period period) const {
    return (record_.flags & account_flag::kOwnTime) ? record_.timeLimits[period] : plan_->settings().timeLimits[period];
}

double Account::trafficLimit(Period period) const {
    return (record_.flags & account_flag::kOwnTraffic) ? record_.trafficLimits[period]
                                                       : plan_->settings().trafficLimits[period];
}

int Account::trafficMode() const {
    return (record_.flags & account_flag::kOwnTraffic) ? record_.trafficMode : plan_->settings().trafficMode;
}

double Account::moneyLimit() const {
    return (record_.flags & account_flag::kOwnMoneyLimit) ? record_.moneyLimit : plan_->settings().moneyLimit;
}

bool Account::hourAllowed(const PriceHour& hour) const {
    if (record_.flags & account_flag::kOwnHours) {
        // The record holds one bitmask per day. For weekIndex = 2*kHoursPerDay+5, this reads day
        // 2, bit 5.
        size_t day = size_t(hour.weekIndex / kHoursPerDay);
        return (record_.hours[day] >> (hour.weekIndex % kHoursPerDay)) & 1u;
    }
    return plan_->hourAllowed(hour);
}

void Account::resetCounters(std::time_t now) {
    resetTime(now);
    resetTraffic(now);
}

void Account::resetTime(std::time_t now) {
    for (Period p : {kTotal, kMonth, kWeek, kDay}) record_.restTime[p] = timeLimit(p);
    record_.lastChange = int32_t(now);
}

void Account::resetTraffic(std::time_t now) {
    for (Period p : {kTotal, kMonth, kWeek, kDay}) record_.restTraffic[p] = trafficLimit(p);
    record_.lastChange = int32_t(now);
}

void Account::resetStatistics(std::time_t now) {
    record_.calls = 0;
    record_.onlineTime = 0;
    record_.bytesSent = 0;
    record_.bytesReceived = 0;
    record_.totalCharged = 0;
    record_.lastChange = int32_t(now);
}

void Account::resetMoney(std::time_t now) {
    // This always uses the plan's default and ignores the record's own-flags.
    record_.balance = plan_->settings().defMoney;
    record_.lastChange = int32_t(now);
}

bool Account::rollover(std::time_t now) {
    AccountRecord& r = record_;
    // An account that has never logged in is left untouched and reports no change.
    if (r.lastLogin == 0) return false;
    bool changed = false;
    // With kCheckFromNow, checking starts now, so no period counts as passed on this call.
    if (r.lastCheck == 0 && (r.flags & account_flag::kCheckFromNow)) r.lastCheck = int32_t(now);
    if (r.firstLogin == 0) {
        r.firstLogin = r.lastLogin;
        changed = true;
    }
    if (r.lifetimeStart == 0) {
        r.lifetimeStart = r.firstLogin ? r.firstLogin : r.lastLogin;
        changed = true;
    }

    std::tm before = Clock::local(r.lastCheck);
    std::tm after = Clock::local(now);
    // Day, week and month numbers repeat across years, so a year change resets all three periods.
    bool sameYear = before.tm_year == after.tm_year;
    bool reset = false;
    auto resetPeriod = [&](Period p) {
        mutex_.assertHeld();  // held by rollover()
        // A zero limit leaves that counter alone and does not count as a reset.
        if (double limit = timeLimit(p); limit != 0) r.restTime[p] = limit, reset = true;
        if (double limit = trafficLimit(p); limit != 0) r.restTraffic[p] = limit, reset = true;
    };
    if (!sameYear || before.tm_yday != after.tm_yday) resetPeriod(kDay);
    if (!sameYear || weekNumber(before) != weekNumber(after)) resetPeriod(kWeek);
    if (!sameYear || before.tm_mon != after.tm_mon) resetPeriod(kMonth);
    // lastCheck always advances. The result is true when logins or any counter changed.
    r.lastCheck = int32_t(now);
    if (reset) r.lastChange = int32_t(now);
    return changed || reset;
}

}  // namespace zendral::service
