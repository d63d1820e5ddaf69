/*
 * Drives the monitoring of every dial-in server, plus the hourly account work. The constructor
 * builds the shared MonitorContext that each ServerMonitor receives, sets the monitor clock and
 * sets the plans' daily fees. addServers then creates the per-server monitors and their optional
 * schedules. Each cycle runs a requested export, reacts to a plan reload, refreshes the clock,
 * runs hourlyWork when the local hour key changes, and polls every server in list order. The
 * hourly work recomputes and charges the daily fees, triggers money and lifetime limit actions
 * through the context's hooks, and clears each account's failedDeletion mark.
 */
#include "service/monitor/Monitor.h"

#include <algorithm>

#include "common/Messages.h"
#include "common/Text.h"
#include "platform/MprApi.h"
#include "service/accounts/AccountTable.h"
#include "service/core/Config.h"
#include "service/core/ServiceLog.h"
#include "service/accounts/TariffTable.h"

namespace zendral::service {

namespace {

// Orders local hours; 400 days per year leaves room for day 365 of a leap year. Example: tm_year
// 100, tm_yday 31, hour 5 gives (40000 + 31) * 24 + 5 = 960749.
int hourKey(const std::tm& t) { return ((t.tm_year * 400) + t.tm_yday) * 24 + t.tm_hour; }

// (year, day of year) ordered.
int dayKey(const std::tm& t) { return t.tm_year * 400 + t.tm_yday; }

}  // namespace

int daysInMonth(int month, int year) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Months count from 0 as in std::tm, so 1 is February. month % 12 keeps any non-negative month
    // inside the table, with 12 reading as January.
    if (month == 1) return year % 4 == 0 ? 29 : 28;
    return kDays[month % 12];
}

// ctx_ holds references to states_ and recent_, which are declared before it and so are built
// first. recent_ keeps rememberLastConn entries, and a negative setting gives zero.
Monitor::Monitor(const Config& config, TariffTable& plans, AccountTable& accounts, ServiceLog& log,
                 const Clock& clock, std::string programFolder)
    : config_(config),
      plans_(plans),
      accounts_(accounts),
      log_(log),
      clock_(clock),
      programFolder_(std::move(programFolder)),
      recent_(size_t(std::max(config.rememberLastConn, 0))),
      ctx_{config, plans, accounts, log, states_, recent_, nullptr, nullptr, nullptr, {}, {}, false, false} {
    // The clock is set without the hourly work; the first runs at the first change of hour.
    setClock();
    std::tm local = Clock::local(ctx_.clock.now);
    // hourKey_ starts at the current hour, so a cycle within the same hour does no hourly work.
    hourKey_ = hourKey(local);
    for (TariffPlan* plan : plans_.plans())
        plan->dailyFee = plan->settings().monthPayment / daysInMonth(local.tm_mon, local.tm_year + 1900);
}

Monitor::~Monitor() { stop(false); }

void Monitor::setClock() { ctx_.clock = MonitorClock::at(clock_.now(), config_); }

void Monitor::addServers(bool schedules) {
    std::vector<std::string> names{config_.localServer};
    names.insert(names.end(), config_.rasServers.begin(), config_.rasServers.end());
    for (const std::string& name : names) {
        bool listed = false;
        // Server names are compared ignoring case, so a name listed twice in different cases is
        // logged with entry 2067 and skipped. The local server comes first and so is the one kept.
        for (const Server& s : servers_) listed = listed || iequals(s.monitor->server(), name);
        if (listed) {
            log_.message(2067, name);
            continue;
        }
        Server s;
        s.monitor = std::make_unique<ServerMonitor>(name, ctx_);
        // Without a schedule, each cycle asks the platform whether the service runs on that
        // server.
        if (schedules)
            s.schedule = std::make_unique<ServerSchedule>(name, s.monitor->osMajorVersion(), programFolder_, log_,
                                                          clock_);
        servers_.push_back(std::move(s));
    }
}

void Monitor::startSchedules(WorkerFlags& flags) {
    for (Server& s : servers_)
        if (s.schedule) s.schedule->start(flags);
}

void Monitor::cycle(const MonitorThread::Token& token) {
    // Every account the cycle saves is written at its end, with one flush.
    AccountTable::SaveBatch saves(accounts_);
    // exchange reads and clears the request in one step, so a request made during saveAll is kept
    // for the next cycle and not lost.
    if (exportRequested_.exchange(false)) {
        log_.message(2084);
        accounts_.saveAll();
    }
    // A reloaded plan may give other addresses: the address-lock file is written again.
    if (plans_.reloadChanged() > 0 && accounts_.hooks.addressLocksChanged) accounts_.hooks.addressLocksChanged();
    setClock();
    // The clock is set before the key is taken, so the hourly work and the polls that follow all
    // see the same time.
    int key = hourKey(Clock::local(ctx_.clock.now));
    if (key != hourKey_) {
        hourKey_ = key;
        hourlyWork();
    }
    for (Server& s : servers_) {
        // A superseded token stops the polling part-way; the remaining servers wait for the next
        // cycle.
        if (!token.current()) return;
        bool running = s.schedule ? s.schedule->running() : platform::MprAdminIsServiceRunning(s.monitor->server());
        s.monitor->poll(running);
    }
}

void Monitor::hourlyWork() {
    setClock();
    std::tm local = Clock::local(ctx_.clock.now);
    int days = daysInMonth(local.tm_mon, local.tm_year + 1900);
    // Recomputed every hour, so the fee follows the new month's length once the month changes.
    for (TariffPlan* plan : plans_.plans()) plan->dailyFee = plan->settings().monthPayment / days;
    chargeDailyFees();
    takeMoneyActions();
    checkLifetimes();
    for (const auto& account : accounts_.accounts()) {
        MutexLock lock(account->mutex());
        // Runs after checkLifetimes, so an account marked here is considered again by the next
        // hour's lifetime check, not at every cycle.
        account->failedDeletion = false;
    }
}

void Monitor::chargeDailyFees() {
    std::tm today = Clock::local(ctx_.clock.now);
    for (const auto& account : accounts_.accounts()) chargeDailyFee(*account, today);
}

void Monitor::chargeDailyFee(Account& a, const std::tm& today) {
    MutexLock lock(a.mutex());
    const TariffPlan& plan = a.plan();
    AccountRecord& r = a.record();
    double fee = plan.dailyFee;
    // Nothing is charged when the plan has no fee or the account is exempt.
    if (fee == 0 || (r.flags & account_flag::kNoDailyFee)) return;
    // At most one fee per local day: a lastFee whose (year, day of year) is today or later skips
    // the account.
    if (r.lastFee != 0 && dayKey(Clock::local(r.lastFee)) >= dayKey(today)) return;
    // An account with no recorded check (lastCheck zero) is not charged while the plan or the
    // account asks for no fee before a first call.
    if (r.lastCheck == 0 &&
        (plan.hasFlag(tariff_flag::kNoFeeWithoutCall) || (r.flags & account_flag::kNoFeeBeforeFirstCall)))
        return;
    if (plan.hasFlag(tariff_flag::kNoFeeWithoutDialin)) {
        if (plan.hasFlag(tariff_flag::kDialinFromServer) && ctx_.hooks.readDialin) ctx_.hooks.readDialin(a);
        // A negative dialinState means the right is not known, and the record's dial-in flag
        // decides; otherwise zero means no right.
        bool dialin = a.dialinState >= 0 ? a.dialinState != 0 : (r.flags & account_flag::kDialin) != 0;
        if (!dialin) return;
    }
    log_.message(2097, fee, a.name());
    double before = r.balance;
    r.balance -= fee;
    r.totalCharged += fee;
    r.lastFee = int32_t(ctx_.clock.now);
    accounts_.save(a);
    if (config_.usersChanges && ctx_.hooks.accountChange)
        ctx_.hooks.accountChange(a.name(), before, r.balance, 7, "service");
}

// An account the action deleted is gone from the table; the others go on.
// The actions run without the account's lock: they take the table's first.
void Monitor::takeMoneyActions() {
    for (const auto& account : accounts_.accounts()) {
        // Skips an account the table no longer holds under its name, as after a deletion by an
        // earlier action in this walk.
        if (accounts_.find(account->name()) != account) continue;
        bool exhausted = false;
        {
            MutexLock lock(account->mutex());
            exhausted = account->record().balance < account->moneyLimit();
        }
        if (exhausted && ctx_.hooks.limitAction) ctx_.hooks.limitAction(*account, kMoneyAction);
    }
}

void Monitor::checkLifetimes() {
    const std::time_t now = ctx_.clock.now;
    for (const auto& account : accounts_.accounts()) {
        if (accounts_.find(account->name()) != account) continue;
        bool expired = false;
        {
            Account& a = *account;
            MutexLock lock(a.mutex());
            // Periods are rolled over for every account each hour, before its lifetime is tested.
            accounts_.checkPeriods(a);
            int days = a.plan().data().accountLifetime;
            std::time_t start = a.record().lifetimeStart;
            // Example: accountLifetime 30 and a lifetimeStart 31 days ago give start + 2592000 <
            // now, so the account expires unless failedDeletion is set.
            expired = days > 0 && start != 0 && start + std::time_t(days) * 86400 < now && !a.failedDeletion;
        }
        if (expired && ctx_.hooks.limitAction) ctx_.hooks.limitAction(*account, kLifetimeAction);
    }
}

void Monitor::requestDisconnectAll() {
    for (Server& s : servers_) s.monitor->requestDisconnectAll();
}

void Monitor::requestDisconnectAll(const std::string& server) {
    for (Server& s : servers_)
        if (iequals(s.monitor->server(), server)) s.monitor->requestDisconnectAll();
}

void Monitor::requestDisconnect(uint32_t connectionNumber) {
    for (Server& s : servers_) s.monitor->requestDisconnectNumber(connectionNumber);
}

void Monitor::stop(bool systemShutdown) {
    // Set first, so that the connections ended below through the monitors' destructors record the
    // stop reasons and leave lastDisconnect alone.
    ctx_.stopping = true;
    ctx_.systemShutdown = systemShutdown;
    for (Server& s : servers_)
        if (s.schedule) s.schedule->stop();
    // Refreshed so that the connections ended on destruction are dated at the moment of the stop.
    setClock();
    // Gathers the saves made while the monitors end their connections.
    AccountTable::SaveBatch saves(accounts_);
    for (Server& s : servers_) s.monitor.reset();
    servers_.clear();
}

}  // namespace zendral::service
