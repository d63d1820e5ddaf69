// Dispatch, and the operations on accounts and plans.
#include "service/management/Operations.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "common/AccountRecord.h"
#include "common/Clock.h"
#include "common/ManagementProtocol.h"
#include "common/Text.h"
#include "common/TimeFormat.h"
#include "platform/ErrorText.h"
#include "platform/NetApi.h"
#include "service/accounts/AccountTable.h"
#include "service/core/Config.h"
#include "service/records/DbLogger.h"
#include "service/accounts/PasswordFile.h"
#include "service/accounts/RasUserProperties.h"
#include "service/core/ServiceLog.h"
#include "service/accounts/TariffTable.h"

namespace zendral::service {

using protocol::Reply;
using protocol::replyText;

namespace {

// Set in the flags of a record sent with operation 9 to keep negative rest counters. writeAccount
// clears the bit before storing, so it never reaches the stored record.
constexpr uint32_t kKeepNegative = 0x10000;  // flags bit of a record sent with operation 9

// Also the index into kMessages in resetUser (2070, 2071, 2094), so this order must match that
// array.
enum Reset { kResetWork = 0, kResetMoney = 1, kResetStatistics = 2 };

// Adds an amount, or a percentage of the value, to a value; amounts that
// are not numbers change nothing.
void addChange(double& value, float change, bool percent) {
    // A NaN or infinite change is skipped. Example: value 200, change 10 gives 220 as a percentage
    // and 210 as an amount. A negative change lowers the value and nothing clamps the result.
    if (!std::isfinite(change)) return;
    value += percent ? value * change / 100 : change;
}

// The first name of a list argument, or the whole argument: a name as the
// console sends it, cut at its terminator.
std::string nameArgument(std::string_view argument) { return trim(argument.substr(0, argument.find(','))); }

// Compares the same byte range of the current and sent records. The sent block has already been
// checked to be kAccountRecordSize long, so the layout's offsets lie inside both.
bool sameBytes(const AccountBytes& now, const std::vector<uint8_t>& sent, size_t offset, size_t size) {
    return std::memcmp(now.data() + offset, sent.data() + offset, size) == 0;
}

}  // namespace

// Built once, on the first call, as a function-local static. It is indexed by operation number;
// right 0 means any manager may call the operation.
const std::array<Operations::Entry, Operations::kHighest + 1>& Operations::table() {
    static const std::array<Entry, kHighest + 1> entries = [] {
        using namespace protocol::operation;
        // Value-initialized, so every slot not filled below, including slot 0, keeps a null
        // handler and right 0; perform answers such numbers as a bad request.
        std::array<Entry, kHighest + 1> t{};
        t[kAccountServer] = {&Operations::accountServer, 0};
        t[kManagedPlans] = {&Operations::managedPlans, 0};
        t[kUsersOfPlan] = {&Operations::usersOfPlan, 0};
        t[kReadAccount] = {&Operations::readAccount, 0};
        t[kPlanDescription] = {&Operations::planDescription, 0};
        t[kWriteAccount] = {&Operations::writeAccount, right::kChangeUsers};
        t[kPlanSettings] = {&Operations::planSettings, 0};
        t[kReadDialin] = {&Operations::readDialin, 0};
        t[kWriteDialin] = {&Operations::writeDialin, right::kChangeDialin};
        t[kLocalGroups] = {&Operations::localGroups, 0};
        t[kGlobalGroups] = {&Operations::globalGroups, 0};
        t[kResetPlanWork] = {&Operations::resetPlanWork, right::kResetWork};
        t[kResetPlanMoney] = {&Operations::resetPlanMoney, right::kResetMoney};
        t[kAddUser] = {&Operations::createUser, right::kAddUsers};
        t[kRasState] = {&Operations::serverState, 0};
        t[kStartRas] = {&Operations::startRas, right::kStopStartRras};
        t[kStopRas] = {&Operations::stopRas, right::kStopStartRras};
        t[kReadSchedule] = {&Operations::readSchedule, 0};
        t[kWriteSchedule] = {&Operations::writeSchedule, right::kChangeSchedule};
        t[kConnections] = {&Operations::connectionTable, 0};
        t[kDisconnect] = {&Operations::disconnectOne, right::kDisconnectUsers};
        t[kDisconnectAll] = {&Operations::disconnectAll, right::kDisconnectUsers};
        t[kReadAccounts] = {&Operations::readAccounts, 0};
        t[kDeleteUsers] = {&Operations::deleteUsers, right::kDelUsers};
        t[kMoveUsers] = {&Operations::movePlan, right::kMoveUsers};
        t[kChangePassword] = {&Operations::password, right::kChangePassword};
        t[kStatistics] = {&Operations::statistics, 0};
        t[kRasServers] = {&Operations::rasServers, 0};
        t[kChangeWork] = {&Operations::changeWork, right::kChangeUsers};
        t[kRecentConnections] = {&Operations::recentConnections, 0};
        t[kResetUserWork] = {&Operations::resetUserWork, right::kResetWork};
        t[kResetUserMoney] = {&Operations::resetUserMoney, right::kResetMoney};
        t[kSessionOptions] = {&Operations::sessionBlock, 0};
        t[kResetPlanStatistics] = {&Operations::resetPlanStatistics, right::kResetStats};
        t[kExportUsersData] = {&Operations::exportUsersData, right::kExportToUsersData};
        t[kResetUserStatistics] = {&Operations::resetUserStatistics, right::kResetStats};
        // The manager operations, and the full group and plan lists below, all need the right to
        // edit managers.
        t[kListManagers] = {&Operations::listManagers, right::kEditManagers};
        t[kReadManager] = {&Operations::readManager, right::kEditManagers};
        t[kDeleteManager] = {&Operations::deleteManager, right::kEditManagers};
        t[kChangeManager] = {&Operations::changeManager, right::kEditManagers};
        t[kAddManager] = {&Operations::addManager, right::kEditManagers};
        t[kAllGroups] = {&Operations::allGroups, right::kEditManagers};
        t[kAllPlans] = {&Operations::allPlans, right::kEditManagers};
        return t;
    }();
    return entries;
}

// Splits "number|argument" at the first bar. Example: "3|Gold" runs slot 3 with argument "Gold". A
// missing bar, a number outside 1..kHighest or an empty slot each give a bad request. The right is
// checked before the handler runs, so a handler never sees the argument of a manager who lacks its
// right.
std::string Operations::perform(std::string_view request, const Manager& manager, const std::string& peer) {
    size_t bar = request.find('|');
    if (bar == std::string_view::npos) return replyText(Reply::kBadRequest);
    int number = readInt(request.substr(0, bar));
    if (number < 1 || number > kHighest) return replyText(Reply::kBadRequest);
    const Entry& entry = table()[size_t(number)];
    if (!entry.handler) return replyText(Reply::kBadRequest);
    // has() needs every bit of the entry's right; an entry with right 0 skips this check.
    if (entry.right && !manager.has(entry.right)) return replyText(Reply::kNoRight);
    // Any further bars stay inside the argument handed to the handler.
    return (this->*entry.handler)(request.substr(bar + 1), manager, peer);
}

void Operations::logAction(int id, const Manager& manager, const std::string& peer, std::string_view object,
                           std::string_view extra) {
    // Object and extra pass through printableName; both are empty by default.
    c_.log.write(formatMessage(id, {manager.name, peer, printableName(object), printableName(extra)}));
}

// Records nothing without a database, with users-changes logging off, or when the balance is
// unchanged. Both amounts are narrowed to float.
void Operations::moneyChanged(const std::string& user, double before, double after, int32_t infoCode,
                              const std::string& actor) {
    if (!c_.db || !c_.config.usersChanges || before == after) return;
    // For the command files, the change is recorded as the service's, and a creation code is
    // turned into the command's own creation code.
    if (actor == kCommandManagerName) {
        if (infoCode == info_code::kCreatedByManager) infoCode = info_code::kCreatedByCommand;
        c_.db->postMoneyChange({user, float(before), float(after), infoCode, "service"});
        return;
    }
    c_.db->postMoneyChange({user, float(before), float(after), infoCode, actor});
}

std::string Operations::accountServer(std::string_view, const Manager&, const std::string&) {
    return replyText(Reply::kOk, c_.config.accountServer);
}

// Each plan this manager may handle is appended after the OK reply, each name ending in a comma
// (e.g. "Gold,Silver,"). With no such plan, only the OK reply is sent.
std::string Operations::managedPlans(std::string_view, const Manager& manager, const std::string&) {
    std::string reply = replyText(Reply::kOk);
    for (TariffPlan* plan : c_.plans.plans())
        if (mayHandlePlan(manager, plan->name())) reply += plan->name() + ",";
    return reply;
}

// Not filtered by plan, unlike managedPlans; the table requires the right to edit managers
// instead.
std::string Operations::allPlans(std::string_view, const Manager&, const std::string&) {
    std::string reply = replyText(Reply::kOk);
    for (TariffPlan* plan : c_.plans.plans()) reply += plan->name() + ",";
    return reply;
}

std::string Operations::usersOfPlan(std::string_view argument, const Manager& manager, const std::string&) {
    TariffPlan* plan = c_.plans.find(trim(argument));
    if (!plan) return replyText(Reply::kUnknownPlan);
    if (!mayHandlePlan(manager, plan->name())) return replyText(Reply::kNotAllowed);
    std::vector<std::string> names;
    for (const auto& account : c_.accounts.accountsOf(*plan)) names.push_back(account->name());
    // std::sort on std::string orders byte by byte, so upper-case names come before lower-case
    // ones.
    std::sort(names.begin(), names.end());
    std::string reply = replyText(Reply::kOk);
    for (const std::string& name : names) reply += name + ",";
    return reply;
}

std::string Operations::planDescription(std::string_view argument, const Manager& manager, const std::string&) {
    TariffPlan* plan = c_.plans.find(trim(argument));
    if (!plan) return replyText(Reply::kUnknownPlan);
    if (!mayHandlePlan(manager, plan->name())) return replyText(Reply::kNotAllowed);
    // The reply is built before the lock is released at return, so the description is copied while
    // the shared lock is held.
    std::shared_lock lock(plan->mutex());
    return replyText(Reply::kOk, plan->data().description);
}

std::string Operations::planSettings(std::string_view argument, const Manager& manager, const std::string&) {
    TariffPlan* plan = c_.plans.find(trim(argument));
    if (!plan) return replyText(Reply::kUnknownPlan);
    if (!mayHandlePlan(manager, plan->name())) return replyText(Reply::kNotAllowed);
    return replyText(Reply::kOk, protocol::blockHex(plan->settingsBlock()));
}

std::string Operations::readAccount(std::string_view argument, const Manager& manager, const std::string&) {
    // Table lock first, then the account's own lock, the order used by every account operation
    // here.
    MutexLock table(c_.accounts.mutex());
    auto account = c_.accounts.find(accountName(nameArgument(argument)));
    if (!account) return replyText(Reply::kUnknownUser);
    MutexLock lock(account->mutex());
    // Checked under the account lock, so the plan read matches the record that is sent.
    if (!mayHandlePlan(manager, account->plan().name())) return replyText(Reply::kNotAllowed);
    return replyText(Reply::kOk, protocol::accountHex(account->record()));
}

// Records are concatenated in request order. Users on plans the manager may not handle are left
// out silently, but any unknown name discards everything gathered so far and the whole reply is
// kUnknownListedUser.
std::string Operations::readAccounts(std::string_view argument, const Manager& manager, const std::string&) {
    std::string reply = replyText(Reply::kOk);
    MutexLock table(c_.accounts.mutex());
    for (const std::string& name : readNameList(argument)) {
        auto account = c_.accounts.find(accountName(name));
        if (!account) return replyText(Reply::kUnknownListedUser);
        MutexLock lock(account->mutex());
        if (!mayHandlePlan(manager, account->plan().name())) continue;
        reply += protocol::accountHex(account->record());
    }
    return reply;
}

std::string Operations::writeAccount(std::string_view argument, const Manager& manager, const std::string& peer) {
    // The block must be exactly one account record long. The account is then found by the user
    // name inside the sent record, not by a separate argument.
    auto block = protocol::readBlock(argument, kAccountRecordSize);
    if (!block) return replyText(Reply::kBadRecordLength);
    const std::vector<uint8_t>& bytes = *block;
    AccountRecord sent = decodeAccount(bytes);
    terminateTexts(sent);

    MutexLock table(c_.accounts.mutex());
    auto account = c_.accounts.find(accountName(fieldText(sent.userName)));
    if (!account) return replyText(Reply::kUnknownUser);
    MutexLock lock(account->mutex());
    if (!mayHandlePlan(manager, account->plan().name())) return replyText(Reply::kNotAllowed);
    // A connected account is refused, so a record being charged is never overwritten.
    if (account->openConnections > 0) return replyText(Reply::kUserConnected);
    // The sent tariff must name the current plan, case-insensitively; the stored tariff is kept
    // anyway at the assignment below.
    if (!iequals(fieldText(sent.tariff), account->plan().name())) return replyText(Reply::kRecordNotApplied);
    using namespace account_layout;
    // Encodes the live record and compares three ranges with the sent bytes. Any difference means
    // the account changed after the console read it. Because each write stamps lastChange, a
    // second write from the same old copy fails as stale.
    AccountBytes now = encodeAccount(account->record());
    if (!sameBytes(now, bytes, kLastLogin.offset, kLastLogin.size) ||
        !sameBytes(now, bytes, kOnlineTime.offset, kOnlineTime.size) ||
        !sameBytes(now, bytes, kLastChange.offset, kLastChange.size))
        return replyText(Reply::kStaleAccount);

    // Without the keep bit, negatives become zero. Example: rest times {-5, 10, 0, 3} are stored
    // as {0, 10, 0, 3}.
    if (!(sent.flags & kKeepNegative)) {
        for (double& value : sent.restTime) value = std::max(value, 0.0);
        for (double& value : sent.restTraffic) value = std::max(value, 0.0);
    }
    sent.flags &= ~kKeepNegative;
    AccountRecord& stored = account->record();
    double before = stored.balance;
    // Computed before the stored record is overwritten, because the comparison needs the old
    // texts.
    bool addressChanged = fieldText(sent.address) != fieldText(stored.address);
    bool fullNameChanged = fieldText(sent.fullName) != fieldText(stored.fullName);
    bool commentChanged = fieldText(sent.comment) != fieldText(stored.comment);
    // Name and tariff come from the stored record, so this operation can neither rename an account
    // nor move it to another plan.
    sent.userName = stored.userName;
    sent.tariff = stored.tariff;
    sent.lastChange = int32_t(c_.clock.now());
    // Everything else, counters and balance included, is replaced by the console's values.
    stored = sent;
    c_.accounts.save(*account);
    moneyChanged(account->name(), before, stored.balance, info_code::kRecordWritten, manager.name);
    // Called only when the address text changed and a hook is set, after saving and with both
    // locks still held.
    if (addressChanged && c_.accounts.hooks.addressLocksChanged) c_.accounts.hooks.addressLocksChanged();
    // System full name and comment follow only when configured and the dial-in properties are
    // available, and only for texts that changed.
    if (c_.config.updateInfoInSam && c_.rasUsers) {
        if (fullNameChanged) c_.rasUsers->updateFullName(account->name(), fieldText(stored.fullName));
        if (commentChanged) c_.rasUsers->updateComment(account->name(), fieldText(stored.comment));
    }
    logAction(2022, manager, peer, account->name());
    return replyText(Reply::kOk);
}

std::string Operations::changeWork(std::string_view argument, const Manager& manager, const std::string& peer) {
    auto bytes = protocol::readBlock(argument, protocol::work_change::kSize);
    if (!bytes) return replyText(Reply::kBadRecordLength);
    // The same percent flag applies to all four time and traffic slots and to the money.
    protocol::WorkChange change = *protocol::decodeWorkChange(*bytes);

    MutexLock table(c_.accounts.mutex());
    auto account = c_.accounts.find(accountName(change.userName));
    if (!account) return replyText(Reply::kUnknownUser);
    MutexLock lock(account->mutex());
    if (!mayHandlePlan(manager, account->plan().name())) return replyText(Reply::kNotAllowed);
    AccountRecord& record = account->record();
    double before = record.balance;
    // Example: percent set, money 5 and balance 40 give 42; a NaN money leaves the balance at 40.
    for (size_t i = 0; i < 4; ++i) {
        addChange(record.restTime[i], change.time[i], change.percent);
        addChange(record.restTraffic[i], change.traffic[i], change.percent);
    }
    addChange(record.balance, change.money, change.percent);
    record.lastChange = int32_t(c_.clock.now());
    c_.accounts.save(*account);
    moneyChanged(account->name(), before, record.balance, info_code::kCountersChanged, manager.name);
    logAction(2066, manager, peer, account->name());
    return replyText(Reply::kOk);
}

// Takes the account lock itself, so callers hold only the table lock. A connected account is left
// untouched and gives false. Each successful reset saves the account right away.
bool Operations::resetAccount(Account& account, int what, const std::string& actor) {
    MutexLock lock(account.mutex());
    if (account.openConnections > 0) return false;
    std::time_t now = c_.clock.now();
    double before = account.record().balance;
    if (what == kResetWork) account.resetCounters(now);
    if (what == kResetMoney) account.resetMoney(now);
    if (what == kResetStatistics) account.resetStatistics(now);
    c_.accounts.save(account);
    // Only a money reset reports a balance change.
    if (what == kResetMoney)
        moneyChanged(account.name(), before, account.record().balance, info_code::kMoneyReset, actor);
    return true;
}

std::string Operations::resetUser(std::string_view argument, const Manager& manager, const std::string& peer,
                                  int what) {
    // Indexed by what: 0 work, 1 money, 2 statistics.
    static constexpr int kMessages[] = {2070, 2071, 2094};
    MutexLock table(c_.accounts.mutex());
    auto account = c_.accounts.find(accountName(nameArgument(argument)));
    if (!account) return replyText(Reply::kUnknownUser);
    if (!mayHandlePlan(manager, account->currentPlan().name())) return replyText(Reply::kNotAllowed);
    // A false result here only means the account was connected.
    if (!resetAccount(*account, what, manager.name)) return replyText(Reply::kUserConnected);
    logAction(kMessages[what], manager, peer, account->name());
    return replyText(Reply::kOk);
}

std::string Operations::resetPlan(std::string_view argument, const Manager& manager, const std::string& peer,
                                  int what) {
    // The plan is looked up and its right checked before the table lock is taken.
    TariffPlan* plan = c_.plans.find(trim(argument));
    if (!plan) return replyText(Reply::kUnknownPlan);
    if (!mayHandlePlan(manager, plan->name())) return replyText(Reply::kNotAllowed);
    MutexLock table(c_.accounts.mutex());
    std::string skipped;
    int done = 0;
    // Connected accounts are skipped and listed by name with a trailing comma. Example: three
    // accounts, one connected, money reset: two are done, entry 2025 logs "2", and the reply is
    // kUsersSkipped "bob,".
    for (const auto& account : c_.accounts.accountsOf(*plan)) {
        if (resetAccount(*account, what, manager.name))
            ++done;
        else
            skipped += account->name() + ",";
    }
    // A statistics reset logs no count.
    if (what == kResetStatistics)
        logAction(2078, manager, peer, plan->name());
    else
        logAction(what == kResetWork ? 2024 : 2025, manager, peer, plan->name(), std::to_string(done));
    // A statistics reset answers OK even when connected accounts were skipped.
    if (!skipped.empty() && what != kResetStatistics) return replyText(Reply::kUsersSkipped, skipped);
    return replyText(Reply::kOk);
}

std::string Operations::resetPlanWork(std::string_view a, const Manager& m, const std::string& p) {
    return resetPlan(a, m, p, kResetWork);
}
std::string Operations::resetPlanMoney(std::string_view a, const Manager& m, const std::string& p) {
    return resetPlan(a, m, p, kResetMoney);
}
std::string Operations::resetPlanStatistics(std::string_view a, const Manager& m, const std::string& p) {
    return resetPlan(a, m, p, kResetStatistics);
}
std::string Operations::resetUserWork(std::string_view a, const Manager& m, const std::string& p) {
    return resetUser(a, m, p, kResetWork);
}
std::string Operations::resetUserMoney(std::string_view a, const Manager& m, const std::string& p) {
    return resetUser(a, m, p, kResetMoney);
}
std::string Operations::resetUserStatistics(std::string_view a, const Manager& m, const std::string& p) {
    return resetUser(a, m, p, kResetStatistics);
}

std::string Operations::deleteUsers(std::string_view argument, const Manager& manager, const std::string& peer) {
    // Logged first, whatever happens to each name.
    logAction(2090, manager, peer);
    std::string refused;
    MutexLock table(c_.accounts.mutex());
    for (const std::string& name : readNameList(argument)) {
        std::string key = accountName(name);
        auto account = c_.accounts.find(key);
        // && short-circuits, so remove runs only for a known, non-privileged user on a plan the
        // manager may handle. A false from remove also refuses the name.
        bool done = account && !c_.config.isPrivileged(key) && mayHandlePlan(manager, account->currentPlan().name()) &&
                    c_.accounts.remove(*account, 0);
        // The refused list echoes names as sent, passed through printableName.
        if (!done) refused += printableName(name) + ",";
    }
    return refused.empty() ? replyText(Reply::kOk) : replyText(Reply::kUsersNotHandled, refused);
}

// Options bits: 0x1 resets counters, 0x2 resets money, 0x4 restarts the lifetime now. Example:
// options 5 resets counters and restarts the lifetime but keeps the money. The move itself is
// always logged (2020).
bool Operations::moveAccount(Account& account, TariffPlan& target, int options, const Manager& manager,
                             const std::string& peer) {
    MutexLock lock(account.mutex());
    if (account.openConnections > 0) return false;
    std::time_t now = c_.clock.now();
    AccountRecord& record = account.record();
    double before = record.balance;
    account.setPlan(target);
    // The record now names the new plan, so a later operation 9 must send that plan's name.
    setFieldText(record.tariff, target.name(), 19);
    logAction(2020, manager, peer, account.name(), target.name());
    if (options & 0x1) {
        account.resetCounters(now);
        logAction(2062, manager, peer, account.name());
    }
    if (options & 0x2) {
        account.resetMoney(now);
        logAction(2063, manager, peer, account.name());
    }
    if (options & 0x4) {
        record.lifetimeStart = int32_t(now);
        logAction(2037, manager, peer, account.name(), formatLocalTime("%H:%M:%S - %d/%m/%Y", now));
    }
    record.lastChange = int32_t(now);
    c_.accounts.save(account);
    // Called whatever the options; moneyChanged records only when the balance actually differs.
    moneyChanged(account.name(), before, record.balance, info_code::kMoneyReset, manager.name);
    return true;
}

// "plan,options,name,name,..."
std::string Operations::movePlan(std::string_view argument, const Manager& manager, const std::string& peer) {
    // Example: "Gold,3,ann,bob" moves ann and bob to Gold, resetting counters and money. Fewer
    // than two fields, or a blank plan or options field, gives kMissingField.
    std::vector<std::string> fields = split(argument, ',');
    if (fields.size() < 2 || trim(fields[0]).empty() || trim(fields[1]).empty())
        return replyText(Reply::kMissingField);
    TariffPlan* target = c_.plans.find(trim(fields[0]));
    if (!target) return replyText(Reply::kUnknownPlan);
    // The manager needs the target plan as well as each user's current plan.
    if (!mayHandlePlan(manager, target->name())) return replyText(Reply::kNotAllowed);
    int options = readInt(fields[1]);
    logAction(2089, manager, peer, target->name(), std::to_string(options));
    std::string refused;
    bool moved = false;
    MutexLock table(c_.accounts.mutex());
    for (size_t i = 2; i < fields.size(); ++i) {
        std::string key = accountName(trim(fields[i]));
        // Blank names, e.g. after a trailing comma, are skipped rather than refused.
        if (key.empty()) continue;
        auto account = c_.accounts.find(key);
        bool done = account && !c_.config.isPrivileged(key) && mayHandlePlan(manager, account->currentPlan().name()) &&
                    moveAccount(*account, *target, options, manager, peer);
        if (!done) refused += printableName(key) + ",";
        // Tracks whether any move happened, so the address hook runs once after the loop instead
        // of once per user.
        moved = moved || done;
    }
    // Moved users draw their addresses from the new plan's.
    if (moved && c_.accounts.hooks.addressLocksChanged) c_.accounts.hooks.addressLocksChanged();
    return refused.empty() ? replyText(Reply::kOk) : replyText(Reply::kUsersNotHandled, refused);
}

std::string Operations::password(std::string_view argument, const Manager& manager, const std::string& peer) {
    return changePassword(argument, &manager, peer);
}

std::string Operations::changePassword(std::string_view argument, const Manager* manager, const std::string& peer) {
    // The name ends at the first comma; the password is the untrimmed rest and may itself contain
    // commas.
    size_t comma = argument.find(',');
    if (comma == std::string_view::npos) return replyText(Reply::kBadPassword);
    std::string name = accountName(trim(argument.substr(0, comma)));
    std::string newPassword(argument.substr(comma + 1));
    // Example: "ann,ab" is refused because the password is shorter than 3 characters.
    if (newPassword.size() < 3 || !PasswordFile::validPassword(newPassword) || name.empty())
        return replyText(Reply::kBadPassword);
    // Privileged users are refused before any lookup.
    if (c_.config.isPrivileged(name)) return replyText(Reply::kPrivilegedUser);
    {
        // The table lock covers only the lookup and the plan check; it is released before the
        // system call.
        MutexLock table(c_.accounts.mutex());
        auto account = c_.accounts.find(name);
        if (!account) return replyText(Reply::kUnknownUser);
        // With no manager (the client listener), there is no plan check.
        if (manager && !mayHandlePlan(*manager, account->currentPlan().name())) return replyText(Reply::kNotAllowed);
    }
    // An injected setter wins; otherwise NetUserSetInfo at level 1003, which carries only the
    // password, on the configured account server.
    unsigned error = c_.setSystemPassword
                         ? c_.setSystemPassword(name, newPassword)
                         : [&] {
                               platform::UserInfo info;
                               info.password = newPassword;
                               return platform::NetUserSetInfo(c_.config.accountServerUnc, name, 1003, info);
                           }();
    // On a nonzero error, the password file is not touched and the reply carries the system's
    // error text.
    if (error != 0) return replyText(Reply::kPasswordRefused, platform::errorText(error));
    if (c_.passwordFile) c_.passwordFile->storePassword(name, newPassword);
    // Logged as "client" when no manager called.
    c_.log.write(formatMessage(2026, {manager ? manager->name : std::string("client"), peer, name}));
    return replyText(Reply::kOk);
}

}  // namespace zendral::service
