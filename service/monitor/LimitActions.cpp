#include "service/monitor/LimitActions.h"

#include <shared_mutex>

#include "common/Messages.h"
#include "common/TimeFormat.h"
#include "service/accounts/Account.h"
#include "service/accounts/AccountTable.h"
#include "service/core/Config.h"
#include "service/records/Notices.h"
#include "service/accounts/RasUserProperties.h"
#include "service/core/ServiceLog.h"

namespace zendral::service {

namespace {

// Entries 2072 to 2075: "[ выработка бюджета ] - %s" and so on, by kind.
constexpr int kKindLogText = 2072;
// Actions of the service itself fill the manager and the peer address of
// "[ %s, %s ]" with these.
constexpr const char* kServiceManager = "service";
constexpr const char* kServicePeer = "";

// The index of a kind in the plan's per-kind settings; -1 for no kind.
int kindIndex(int kind) {
    switch (kind) {
        case kMoneyLimit: return kMoneyKind;
        case kTimeLimit: return kTimeKind;
        case kTrafficLimit: return kTrafficKind;
        case kLifetimeLimit: return kLifetimeKind;
        default: return -1;
    }
}

bool hasStaticAddress(const AccountRecord& record) {
    std::string address = fieldText(record.address);
    return !address.empty() && address != "*";
}

}  // namespace

LimitActions::LimitActions(const Config& config, AccountTable& accounts, ServiceLog& log, const Clock& clock,
                           RasUserProperties* rasUsers)
    : config_(config), accounts_(accounts), log_(log), clock_(clock), rasUsers_(rasUsers) {}

void LimitActions::mail(int slot, const AccountRecord& record) {
    if (notice && noticeWanted(config_.mailWhen, slot)) notice(slot, record);
}

bool LimitActions::take(Account& account, int kind) {
    const int index = kindIndex(kind);
    if (index < 0) return false;
    int actionType = 0;
    {
        const TariffPlan& plan = account.currentPlan();
        std::shared_lock planLock(plan.mutex());
        const TariffData& data = plan.data();
        if (!(data.actionWhen & kind)) return false;
        actionType = data.actionType[index];
    }
    if (actionType & kActionDelete) return removeAccount(account, kind, kKindLogText + index);

    if (!takeOthers(account, index, actionType)) return false;
    // The address-lock file is written with the account's lock released:
    // its writer walks the table, which takes the table lock first.
    if (accounts_.hooks.addressLocksChanged) accounts_.hooks.addressLocksChanged();
    return false;
}

// The dial-in, address and move steps; true when the account was saved.
bool LimitActions::takeOthers(Account& account, int index, int actionType) {
    const int logText = kKindLogText + index;
    MutexLock lock(account.mutex());
    AccountRecord& record = account.record();
    bool logged = false;
    auto logOnce = [&] {
        if (!logged) log_.message(logText, account.name());
        logged = true;
    };

    if ((actionType & kActionDialin) && rasUsers_) {
        // The cached right is empty for accounts created at a login and when
        // the rights are not read at start: read it before it decides.
        rasUsers_->readDialin(account);
        if (record.flags & account_flag::kDialin) {
            logOnce();
            if (rasUsers_->removeDialin(account) == DialinRemoval::kRemoved) mail(kNoticeDialinRemoved, record);
        }
    }
    bool addressTaken = false;
    if ((actionType & kActionAddress) && hasStaticAddress(record)) {
        logOnce();
        addressTaken = takeAddress(account);
    }
    bool moved = false;
    if ((actionType & kActionMove) && account.openConnections == 0 && account.plan().moveTarget(LimitKind(index))) {
        logOnce();
        moved = move(account, index);
    }
    if (!addressTaken && !moved) return false;
    accounts_.save(account);
    return true;
}

bool LimitActions::removeAccount(Account& account, int kind, int logText) {
    log_.message(logText, account.name());
    AccountRecord before = account.recordSnapshot();
    if (!accounts_.remove(account, kind == kLifetimeLimit ? 1 : 2)) return false;
    mail(kNoticeUserDeleted, before);
    return true;
}

bool LimitActions::takeAddress(Account& account) {
    log_.message(1016, fieldText(account.record().address), account.name());
    setFieldText(account.record().address, "");
    return true;
}

// The account is offline (the caller checked): only the plans' account
// counts change, not their online counts.
bool LimitActions::move(Account& account, int index) {
    TariffPlan* target = account.plan().moveTarget(LimitKind(index));
    int moveFlags = 0;
    {
        std::shared_lock planLock(account.plan().mutex());
        moveFlags = account.plan().data().moveFlags[index];
    }
    std::string targetName;
    {
        std::shared_lock targetLock(target->mutex());
        targetName = target->name();
    }
    const std::time_t now = clock_.now();
    account.setPlan(*target);
    setFieldText(account.record().tariff, targetName, 19);

    if (moveFlags & kMoveResetCounters) {
        account.resetCounters(now);
        log_.message(2036, account.name(), targetName);
    }
    if (moveFlags & kMoveRestartLifetime) {
        account.record().lifetimeStart = int32_t(now);
        log_.write(formatMessage(2037, {kServiceManager, kServicePeer, account.name(),
                                        formatLocalTime("%H:%M:%S - %d/%m/%Y", now)}));
    }
    account.record().lastChange = int32_t(now);
    log_.write(formatMessage(2020, {kServiceManager, kServicePeer, account.name(), targetName}));
    return true;
}

}  // namespace zendral::service
