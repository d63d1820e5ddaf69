/*
 * Follows one dial-in server's connections from first sight to end, charging their accounts and
 * cutting those that break a rule. poll tracks whether the server runs: on a start it connects and
 * processes, and on a stop it ends every known connection and drops the handle. processConnections
 * lists the connections, opens a Connection for each new handle, applies pending disconnect
 * requests, updates each connection and ends the handles missing from the list. update passes the
 * usage to checkAccount, which charges and picks a cut reason, and cut then disconnects once. end
 * writes the logs and hands on any pending deletion or limit action.
 */
#include "service/monitor/ServerMonitor.h"

#include <algorithm>
#include <limits>

#include "common/Messages.h"
#include "platform/NetApi.h"
#include "service/accounts/AccountTable.h"
#include "service/core/Config.h"
#include "service/records/ConnectionStates.h"
#include "service/accounts/MoneyWarnings.h"
#include "service/records/Notices.h"
#include "service/core/ServiceLog.h"
#include "service/accounts/TariffTable.h"

namespace zendral::service {

using platform::RasConnection0;
using platform::RasConnection1;
using platform::RasHandle;

namespace {

// A connection found running this long is not charged for its past.
constexpr uint32_t kBaselineSeconds = 30;
// Stored as the address suffix of a connection whose IP information reports an error.
constexpr const char* kIpNotUsed = " (ip not used)";

// Clamps 64-bit counters to the 32-bit fields of the state table: 5,000,000,000 bytes becomes
// 4,294,967,295.
uint32_t saturated(uint64_t value) {
    return static_cast<uint32_t>(std::min<uint64_t>(value, std::numeric_limits<uint32_t>::max()));
}

}  // namespace

// tm_isdst -1 lets mktime work out daylight time itself, and tm_mday + 1 is normalised across
// month ends, so 31 January gives a dayEnd of midnight on 1 February.
MonitorClock MonitorClock::at(std::time_t now, const Config& config) {
    MonitorClock clock;
    clock.now = now;
    std::tm local = Clock::local(now);
    clock.hour = PriceHour::at(local, config.isHoliday(local));
    std::tm midnight = local;
    midnight.tm_hour = midnight.tm_min = midnight.tm_sec = 0;
    midnight.tm_isdst = -1;
    clock.dayStart = std::mktime(&midnight);
    midnight = local;
    midnight.tm_mday += 1;
    midnight.tm_hour = midnight.tm_min = midnight.tm_sec = 0;
    midnight.tm_isdst = -1;
    clock.dayEnd = std::mktime(&midnight);
    return clock;
}

ServerMonitor::ServerMonitor(std::string server, MonitorContext& context)
    : server_(std::move(server)), ctx_(context) {
    // osMajor_ keeps its default when the server cannot be asked or reports version 0.
    platform::ServerInfo info;
    if (platform::NetServerGetInfo(server_, 101, info) == 0 && info.versionMajor != 0)
        osMajor_ = int(info.versionMajor);
}

ServerMonitor::~ServerMonitor() {
    // Connections are ended before the handle is closed.
    endAll();
    disconnect();
}

bool ServerMonitor::connect() {
    // An open handle is reused, so repeated calls connect only once.
    if (handle_) return true;
    return platform::MprAdminServerConnect(server_, &handle_) == 0;
}

void ServerMonitor::disconnect() {
    if (!handle_) return;
    platform::MprAdminServerDisconnect(handle_);
    handle_ = 0;
}

void ServerMonitor::poll(bool running) {
    // Four cases, from the reported state and the last known one; a server that stays stopped does
    // nothing.
    if (running && running_) {
        processConnections();
        return;
    }
    if (!running && running_) {
        // A server that stopped ends every connection it knew, as if each had disappeared.
        endAll();
        disconnect();
        ctx_.log.write(formatMessage(1003, {server_, std::to_string(osMajor_)}));
        running_ = false;
        return;
    }
    if (running && !running_) {
        // A server that cannot be connected is tried again next cycle.
        if (!connect()) return;
        running_ = true;
        ctx_.log.write(formatMessage(1002, {server_, std::to_string(osMajor_)}));
        processConnections();
    }
}

void ServerMonitor::processConnections() {
    // takenNumbers_ is emptied and then swapped with disconnectNumbers_ under the lock. Numbers
    // requested during this pass wait for the next one, and the pending list starts again empty.
    takenNumbers_.clear();
    {
        MutexLock lock(requestMutex_);
        std::swap(takenNumbers_, disconnectNumbers_);
    }
    // The all-connections flag and the single handle are read and reset atomically, once per pass.
    Requests requests{disconnectAll_.exchange(false), disconnectOne_.exchange(0), takenNumbers_};
    uint32_t read = 0, total = 0;
    enumBuffer_.clear();
    unsigned status = platform::MprAdminConnectionEnum(handle_, 0, enumBuffer_, platform::kMaxPreferredLength, &read,
                                                       &total);
    // A failed or partial listing skips the pass without ending anything, since missing handles
    // would otherwise look ended; cycle_ does not advance.
    if (status != 0 || read != total || enumBuffer_.size() != read) {
        enumBuffer_.clear();
        return;
    }
    // Connections marked with this cycle_ were seen in this listing; any with an older mark are
    // ended below.
    ++cycle_;
    for (const RasConnection0& entry : enumBuffer_) {
        auto found = connections_.find(entry.connection);
        if (found == connections_.end()) {
            Connection fresh = open(entry);
            found = connections_.emplace(entry.connection, std::move(fresh)).first;
        }
        Connection& c = found->second;
        c.seenInCycle = cycle_;
        applyRequests(c, requests);
        update(c, entry.connectDuration);
    }
    // Handles are collected first and erased afterwards, since erasing from connections_ while
    // walking it would break the loop.
    ended_.clear();
    for (auto& [handle, c] : connections_)
        if (c.seenInCycle != cycle_) ended_.push_back(handle);
    for (RasHandle handle : ended_) {
        auto found = connections_.find(handle);
        end(found->second);
        connections_.erase(found);
    }
    enumBuffer_.clear();
}

void ServerMonitor::applyRequests(Connection& c, const Requests& requests) {
    // A connection is asked to be cut by a request for all, by its handle, or by its number. The
    // number only counts when the connection holds a slot, because the number comes from the slot.
    bool asked = requests.all || (requests.handle != 0 && requests.handle == c.handle) ||
                 (c.hasSlot && std::find(requests.numbers.begin(), requests.numbers.end(), c.number) !=
                                   requests.numbers.end());
    if (!asked) return;
    c.reason = CutReason::ManagerRequest;
    // Clearing disconnectIssued makes update cut again, even if an earlier reason already
    // disconnected this connection.
    c.disconnectIssued = false;
}

// A connection seen for the first time.
ServerMonitor::Connection ServerMonitor::open(const RasConnection0& entry) {
    const std::time_t now = ctx_.clock.now;
    Connection c;
    c.handle = entry.connection;
    c.user = entry.userName;
    c.domain = entry.logonDomain;
    // A connection found running 30 seconds or more starts with its current duration as its
    // baseline, so its past is not charged. Example: 45 s gives a baseline of 45, and 20 s gives
    // 0.
    c.baseline.duration = entry.connectDuration >= kBaselineSeconds ? entry.connectDuration : 0;
    c.began = now - std::time_t(entry.connectDuration);
    // Without a free slot, the connection is still followed but has no number or state row, and
    // cannot be cut by number.
    if (auto slot = ctx_.states.take()) {
        c.slot = *slot;
        c.hasSlot = true;
        ctx_.states.update(c.slot, [&c](ConnectionState& s) {
            c.number = s.number;
            s.setUserName(c.user);
            s.began = int32_t(c.began);
        });
    }

    std::shared_ptr<Account> account = ctx_.accounts.find(accountName(c.user));
    // An unknown user gets an account at login; the null checks below cover a create that returns
    // none.
    if (!account) account = ctx_.accounts.create(c.user);
    c.account = account;
    // A connection that began before the last login its account's file
    // recorded was seen by an earlier run of the service, which may have
    // charged and saved part of it before it was killed: none of its past
    // is charged again, and it is no new call. (The start is known to the
    // second at either end, hence the second of slack.)
    if (account && account->lastLoginAtLoad != 0 && c.began <= account->lastLoginAtLoad + 1) {
        c.seenBefore = true;
        c.baseline.duration = entry.connectDuration;
    }
    if (account) checkNew(c);

    RasConnection1 info;
    // The byte baseline is the count already on the connection, so only later traffic is charged.
    // It is read after c.account is set, because counted looks at the account's plan.
    if (platform::MprAdminConnectionGetInfo(handle_, 1, c.handle, info) == 0) {
        auto [sent, received] = counted(c, info);
        c.baseline.sent = sent;
        c.baseline.received = received;
        readAddress(c, info);
    }
    readPort(c);

    if (account) {
        const TariffPlan& plan = account->currentPlan();
        AccountRecord record = account->recordSnapshot();
        // A refused port only sets the reason; the cut follows at the update this same pass makes
        // right after open.
        if (ctx_.hooks.portAllowed && !ctx_.hooks.portAllowed(plan, server_, c.port)) c.reason = CutReason::PortRefused;
        if (!plan.data().loginCmd.empty() && ctx_.commands) ctx_.commands->start(plan.data().loginCmd, c.user, c.address);
        if ((record.flags & account_flag::kPing) && ctx_.pinger && c.addressKnown)
            ctx_.pinger->start(c.number, c.address, record.pingInterval);
    }
    // The start line names the plan, or gives entry 2001 without an account; the speed is left
    // empty when it is unknown.
    std::string planText = account ? formatMessage(1010, {account->currentPlan().name()}) : formatMessage(2001);
    std::string speed = c.lineSpeed ? std::to_string(c.lineSpeed) : std::string();
    ctx_.log.write(formatMessage(1013, {server_, c.port, c.domain, c.user, planText, speed}));
    return c;
}

// New connection: the account's counts and the checks of a login.
void ServerMonitor::checkNew(Connection& c) {
    const std::time_t now = ctx_.clock.now;
    Account& a = *c.account;
    MutexLock lock(a.mutex());
    TariffPlan& plan = a.plan();
    a.record().lastLogin = int32_t(now);
    // A right that expired before the call (or while the service was down)
    // is removed by this rollover, which clears the expiry: the first update
    // must still cut the call for it.
    c.rightExpiredAtLogin = a.record().dialinExpiry != 0 && a.record().dialinExpiry < now;
    ctx_.accounts.checkPeriods(a);
    if (plan.data().freeSeconds > 0) c.charge.freePeriod = true;
    c.sessionTime = a.timeLimit(kSession);
    c.sessionTraffic = a.trafficLimit(kSession);
    // A connection seen by an earlier run is not counted as a new call, but still counts as open
    // and online.
    if (!c.seenBefore) a.record().calls += 1;
    a.openConnections += 1;
    int online = ++plan.online;

    // With discUsersFromAccounts set, a user whose plan is the default plan is refused.
    if (ctx_.config.discUsersFromAccounts && &plan == &ctx_.plans.defaultPlan())
        c.reason = CutReason::DefaultPlanRefused;
    // The login checks run in this order, and the first reason set wins: default plan, concurrent
    // login, pause between calls, plan full.
    if (c.reason == CutReason::None && a.openConnections > 1) {
        // A second connection is only logged (entry 2060) when the plan allows concurrent use or
        // the account is exempt.
        if (!plan.hasFlag(tariff_flag::kNoConcurrent) || (a.record().flags & account_flag::kConcurrentAllowed)) {
            ctx_.log.write(formatMessage(2060, {c.domain, c.user}));
        } else {
            c.reason = CutReason::Twin;
            // disconnectBoth makes checkAccount cut the account's other open connections too, with
            // reason ConcurrentLogin; the last end clears it.
            if (plan.hasFlag(tariff_flag::kDisconnectBoth)) a.disconnectBoth = true;
            if (ctx_.hooks.notice && noticeWanted(ctx_.config.mailWhen, kNoticeConcurrentLogin))
                ctx_.hooks.notice(kNoticeConcurrentLogin, a);
        }
    }
    int pause = plan.data().timeBetweenCalls;
    // Example: timeBetweenCalls 60 and a disconnect 40 s ago give lastDisconnect + 60 > now, so
    // the call is cut.
    if (c.reason == CutReason::None && pause > 0 && a.lastDisconnect != 0 && a.lastDisconnect + pause > now)
        c.reason = CutReason::PauseBetweenCalls;
    int maxUsers = plan.data().maxUsers;
    // online already counts this connection, so maxUsers 5 refuses the sixth.
    if (c.reason == CutReason::None && maxUsers > 0 && online > maxUsers) c.reason = CutReason::GroupFull;
}

std::pair<uint64_t, uint64_t> ServerMonitor::counted(const Connection& c, const RasConnection1& info) const {
    // Plans that count compressed traffic convert the byte counts through the compression ratios,
    // instead of using the raw counts.
    if (c.account && c.account->currentPlan().hasFlag(tariff_flag::kTrafficCompressed))
        return {compressedCount(info.bytesXmited, info.compressionRatioOut),
                compressedCount(info.bytesRcved, info.compressionRatioIn)};
    return {info.bytesXmited, info.bytesRcved};
}

void ServerMonitor::readAddress(Connection& c, const RasConnection1& info) {
    c.addressKnown = true;
    // A connection without IP still counts as having its address read, so update does not ask
    // again.
    if (info.ip.error != 0) {
        c.addressSuffix = kIpNotUsed;
        return;
    }
    // Servers with a major version below 5 give the address in a different field from newer
    // servers.
    c.address = osMajor_ < 5 ? info.ip.address : info.ip.remoteAddress;
    if (c.hasSlot) ctx_.states.update(c.slot, [&c](ConnectionState& s) { s.setAddress(c.address); });
}

void ServerMonitor::readPort(Connection& c) {
    std::vector<platform::RasPort0> ports;
    uint32_t read = 0, total = 0;
    // Only the first port names the connection and gives its line speed; when the listing fails,
    // both stay empty or zero.
    if (platform::MprAdminPortEnum(handle_, 0, c.handle, ports, platform::kMaxPreferredLength, &read, &total) == 0 &&
        !ports.empty()) {
        c.port = ports.front().portName;
        platform::RasPort1 port;
        if (platform::MprAdminPortGetInfo(handle_, 1, ports.front().port, port) == 0) c.lineSpeed = port.lineSpeed;
    }
    if (!c.hasSlot) return;
    ctx_.states.update(c.slot, [this, &c](ConnectionState& s) {
        s.setPort(c.port);
        s.lineSpeed = c.lineSpeed;
        s.setServer(server_);
    });
}

void ServerMonitor::update(Connection& c, uint32_t duration) {
    RasConnection1 info;
    // If the connection's info cannot be read, nothing is counted or checked for it in this pass.
    if (platform::MprAdminConnectionGetInfo(handle_, 1, c.handle, info) != 0) return;
    if (!c.addressKnown) readAddress(c, info);
    auto [sent, received] = counted(c, info);
    // The usage advance derives from the baseline and the current totals is what is charged and
    // counted in this pass.
    Usage usage = advance(c.baseline, duration, sent, received);
    c.charge.elapsed += usage.seconds;
    c.bytesSent += usage.sent;
    c.bytesReceived += usage.received;
    if (ctx_.hooks.traffic) ctx_.hooks.traffic(usage.sent, usage.received);
    if (c.account) checkAccount(c, usage);
    if (c.hasSlot) {
        ctx_.states.update(c.slot, [&c](ConnectionState& s) {
            s.bytesSent = saturated(c.bytesSent);
            s.bytesReceived = saturated(c.bytesReceived);
            s.elapsed = c.charge.elapsed;
            s.cost = float(c.charge.cost);
        });
    }
    // A reason is acted on once; later passes see the reason set and skip the checks and the
    // charge.
    if (c.reason != CutReason::None && !c.disconnectIssued) cut(c);
}

// Update steps for a connection with an account: rollover, periodic save,
// the checks in their order and the charge.
void ServerMonitor::checkAccount(Connection& c, const Usage& usage) {
    const std::time_t now = ctx_.clock.now;
    Account& a = *c.account;
    MutexLock lock(a.mutex());
    const TariffPlan& plan = a.plan();
    const TariffData& data = plan.data();
    AccountRecord& r = a.record();

    // The rollover removes an expired dial-in right and clears its expiry;
    // the connection must still be cut for it.
    bool rightExpired = c.rightExpiredAtLogin || (r.dialinExpiry != 0 && r.dialinExpiry < now);
    // The last check counts as today when it lies between the monitor clock's dayStart and dayEnd.
    bool sameDay = r.lastCheck != 0 && r.lastCheck >= ctx_.clock.dayStart && r.lastCheck < ctx_.clock.dayEnd;
    if (sameDay && r.firstLogin != 0 && r.lifetimeStart != 0 && !rightExpired) {
        // Checked earlier today: no period can have changed, so the
        // rollover would only note the time of the check.
        r.lastCheck = int32_t(now);
    } else {
        ctx_.accounts.checkPeriods(a);
    }

    c.sinceSave += usage.seconds;
    // Saves after every connExportTime seconds of connection time; a setting of zero or less saves
    // at every pass.
    if (c.sinceSave >= uint32_t(std::max(ctx_.config.connExportTime, 0))) {
        ctx_.accounts.save(a);
        c.sinceSave = 0;
    }

    double moneyLimit = a.moneyLimit();
    // The periodic save above runs even for a connection already marked to be cut; the checks and
    // the charge do not.
    if (c.reason != CutReason::None) return;
    // Checked before charging, in this order: pending deletion, twin cut, balance below the limit,
    // then a line speed outside the plan's range.
    if (a.deletionPending) c.reason = CutReason::AccountLifetime;
    else if (a.disconnectBoth) c.reason = CutReason::ConcurrentLogin;
    else if (r.balance < moneyLimit) c.reason = CutReason::Debt;
    else if (c.lineSpeed && data.minLineSpeed > 0 && c.lineSpeed < uint32_t(data.minLineSpeed))
        c.reason = CutReason::SlowLine;
    else if (c.lineSpeed && data.maxLineSpeed > 0 && c.lineSpeed > uint32_t(data.maxLineSpeed))
        c.reason = CutReason::FastLine;
    if (c.reason != CutReason::None) return;

    // Charged with the plan, the current price hour and the free seconds; running out of money
    // during the charge cuts with MoneySpent.
    ChargeResult result = charge(r, c.charge, {&plan, ctx_.clock.hour, moneyLimit, data.freeSeconds}, usage);
    if (result.exhausted) {
        c.reason = CutReason::MoneySpent;
        return;
    }
    MoneyWarningPlan warnings{data.sendWarn, data.warnings};
    // The warning step returns the new flags, an optional notice and whether to save. Notices are
    // offered only when a notice hook exists.
    MoneyWarningStep step = checkMoneyWarnings(warnings, r.balance, r.flags, bool(ctx_.hooks.notice));
    r.flags = step.flags;
    if (step.notice) ctx_.hooks.notice(step.notice, a);
    if (step.save) ctx_.accounts.save(a);

    std::array<double, 4> timeLimits, trafficLimits;
    for (Period p : {kTotal, kMonth, kWeek, kDay}) {
        timeLimits[p] = a.timeLimit(p);
        trafficLimits[p] = a.trafficLimit(p);
    }
    uint64_t traffic = trafficOfMode(a.trafficMode(), usage.sent, usage.received);
    if (int broken = countLimits(r, timeLimits, trafficLimits, usage.seconds, traffic)) {
        // countLimits gives 0 when nothing broke, otherwise the position of the broken limit.
        // Example: 1 maps to TotalTime and 3 to TotalTime + 2.
        c.reason = CutReason(int(CutReason::TotalTime) + broken - 1);  // total time .. day traffic
        return;
    }
    // Session limits are used up only when they are set. Then come the allowed hours, the dial-in
    // expiry and idleness, and the first one hit sets the reason.
    if (a.timeLimit(kSession) != 0 && consumeSession(c.sessionTime, usage.seconds)) c.reason = CutReason::SessionTime;
    else if (a.trafficLimit(kSession) != 0 && consumeSession(c.sessionTraffic, double(traffic)))
        c.reason = CutReason::SessionTraffic;
    else if (!a.hourAllowed(ctx_.clock.hour)) c.reason = CutReason::ForbiddenHour;
    else if (rightExpired || (r.dialinExpiry != 0 && r.dialinExpiry < now)) c.reason = CutReason::DialinExpired;
    else if (data.idleSeconds > 0 &&
             idleBroken(c.idle, usage.seconds, usage.sent + usage.received, data.idleSeconds, data.idleBytes))
        c.reason = CutReason::Idle;
}

// Disconnects every port of the connection and takes the reason's further effects.
void ServerMonitor::cut(Connection& c) {
    std::vector<platform::RasPort0> ports;
    uint32_t read = 0, total = 0;
    if (platform::MprAdminPortEnum(handle_, 0, c.handle, ports, platform::kMaxPreferredLength, &read, &total) == 0)
        for (const platform::RasPort0& port : ports) platform::MprAdminPortDisconnect(handle_, port.port);
    c.disconnectIssued = true;
    // The log text for a reason is entry 1020 plus the reason's number.
    ctx_.log.write(formatMessage(1020, {c.user, formatMessage(1020 + int(c.reason))}));
    if (!c.account) return;
    Account& a = *c.account;
    MutexLock lock(a.mutex());
    auto mail = [&](int slot) {
        a.mutex().assertHeld();
        if (ctx_.hooks.notice && noticeWanted(ctx_.config.mailWhen, slot)) ctx_.hooks.notice(slot, a);
    };
    // Only money, time or traffic exhaustion and the account lifetime leave a pending action for
    // end; a twin login may remove the dial-in right here.
    switch (c.reason) {
        case CutReason::MoneySpent:
            mail(kNoticeMoneyLimit);
            c.pendingAction = kMoneyAction;
            break;
        case CutReason::Twin:
            if ((a.plan().hasFlag(tariff_flag::kConcurrentRemovesDialin) ||
                 (a.record().flags & account_flag::kConcurrentRemovesDialin)) &&
                ctx_.hooks.removeDialin && ctx_.hooks.removeDialin(a))
                mail(kNoticeDialinRemoved);
            break;
        case CutReason::TotalTime:
            mail(kNoticeTimeLimit);
            c.pendingAction = kTimeAction;
            break;
        case CutReason::TotalTraffic:
            mail(kNoticeTrafficLimit);
            c.pendingAction = kTrafficAction;
            break;
        case CutReason::AccountLifetime:
            c.pendingAction = kLifetimeAction;
            break;
        default:
            break;
    }
}

// The connection has ended: the logs get it, and the account its bookkeeping.
void ServerMonitor::end(Connection& c) {
    const std::time_t now = ctx_.clock.now;
    if (ctx_.pinger) ctx_.pinger->stop(c.number);
    if (c.hasSlot) {
        // The final reason is stored in the state before the slot is released into the recent
        // list.
        ctx_.states.update(c.slot, [&c](ConnectionState& s) { s.reason = uint16_t(c.reason); });
        ctx_.recent.append(ctx_.states.release(c.slot));
        c.hasSlot = false;
    }

    FinishedConnection f;
    f.user = c.user;
    f.domain = c.domain;
    f.server = server_;
    f.port = c.port;
    f.address = c.address;
    f.addressSuffix = c.addressSuffix;
    f.began = c.began;
    f.duration = c.charge.elapsed;
    f.bytesSent = c.bytesSent;
    f.bytesReceived = c.bytesReceived;
    f.cost = c.charge.cost;
    f.lineSpeed = c.lineSpeed;
    f.reason = uint16_t(c.reason);

    // This local copy keeps the account alive, even if a deletion below drops it from the table.
    std::shared_ptr<Account> account = c.account;
    if (!account) {
        ctx_.log.write(connectionEndedText(f));
        if (ctx_.csv) ctx_.csv->writeCsv(f);
        return;
    }
    Account& a = *account;
    bool last = false;
    int deletionPending = 0;
    double balance = 0;
    {
        MutexLock lock(a.mutex());
        TariffPlan& plan = a.plan();
        const AccountRecord& r = a.record();
        // Counts are lowered only while above zero, so they cannot go negative.
        if (plan.online > 0) --plan.online;
        if (a.openConnections > 0) --a.openConnections;
        // A stop is not a user's disconnect, and a call refused for the pause does not restart the
        // pause.
        if (!ctx_.stopping && c.reason != CutReason::PauseBetweenCalls) a.lastDisconnect = now;
        a.record().lastChange = int32_t(now);
        last = a.openConnections == 0;
        deletionPending = a.deletionPending;
        balance = r.balance;
        if (last) a.disconnectBoth = false;
        if (!plan.data().logoutCmd.empty() && ctx_.commands)
            ctx_.commands->start(plan.data().logoutCmd, c.user, c.address);
        f.hasAccount = true;
        f.accountName = a.name();
        f.fullName = fieldText(r.fullName);
        f.plan = plan.name();
        f.accountFlags = r.flags;
    }
    ctx_.log.write(connectionEndedText(f));
    if ((ctx_.config.loggingType & 0x01) && ctx_.hooks.connectionRow) {
        // The database row gets the stop reason during a service stop, while the log and CSV keep
        // the connection's own reason.
        FinishedConnection row = f;
        if (ctx_.stopping)
            row.reason = uint16_t(ctx_.systemShutdown ? CutReason::SystemShutdown : CutReason::ServiceStop);
        ctx_.hooks.connectionRow(row);
    }
    if (ctx_.csv) ctx_.csv->writeCsv(f);
    if (ctx_.config.usersChanges && c.charge.cost > 0 && ctx_.hooks.moneyChange)
        ctx_.hooks.moneyChange(f, balance + c.charge.cost, balance);

    // The table's lock comes before an account's: deletion and the limit
    // actions run without the account's lock held here.
    // A deletion that waited for the user to go is carried out now, with
    // the reason it was asked with.
    if (last && deletionPending) {
        // deletionPending holds the deletion reason plus 10; only the account's last connection
        // carries the deletion out.
        ctx_.accounts.remove(a, deletionPending - 10);
    } else if (c.pendingAction && ctx_.hooks.limitAction) {
        ctx_.hooks.limitAction(a, c.pendingAction);
    }
    // An account the action deleted is touched no more.
    if (ctx_.accounts.find(a.name()) == account) {
        MutexLock lock(a.mutex());
        ctx_.accounts.save(a);
    }
}

void ServerMonitor::endAll() {
    // Ends every known connection at once, as when the server stops or the monitor is destroyed.
    for (auto& [handle, c] : connections_) end(c);
    connections_.clear();
}

}  // namespace zendral::service
