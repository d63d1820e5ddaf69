// What happens to an account that exhausted its money, its total time or
// total traffic, or outlived its plan's account lifetime: the plan's action
// for that kind of limit (#actionwhen, #actiontype..., #moveflags...,
// #movetogroup...). The account is deleted, or loses its dial-in right, its
// static address, or is moved to another plan.
//
// The connection monitor calls take() at the end of a connection that left
// a pending action and from the hourly work (money limits, lifetime).
#pragma once

#include <functional>

#include "common/AccountRecord.h"
#include "common/Clock.h"
#include "service/accounts/Account.h"

namespace zendral::service {

class AccountTable;
class RasUserProperties;
class ServiceLog;
struct Config;

// Limit kinds as #actionwhen and the pending actions of the monitor name them.
enum LimitActionKind : int { kMoneyLimit = 1, kTimeLimit = 2, kTrafficLimit = 4, kLifetimeLimit = 8 };

// Action type bits.
inline constexpr int kActionDelete = 1;
inline constexpr int kActionDialin = 2;
inline constexpr int kActionAddress = 4;
inline constexpr int kActionMove = 8;
// Move flag bits.
inline constexpr int kMoveResetCounters = 1;
inline constexpr int kMoveRestartLifetime = 2;

class LimitActions {
public:
    // `rasUsers` may be null: then the dial-in action does nothing.
    LimitActions(const Config& config, AccountTable& accounts, ServiceLog& log, const Clock& clock,
                 RasUserProperties* rasUsers);

    // Mails a notice (slot of Notices.h) with the values of a record; empty:
    // the service runs without a mailer.
    std::function<void(int slot, const AccountRecord& record)> notice;

    // Takes the plan's action for a kind of limit (LimitActionKind). Returns
    // true when the account was deleted: callers walking the account table
    // start their walk again, and the account must not be touched any more.
    // The account's lock must not be held: deletion takes the table's first.
    bool take(Account& account, int kind) EXCLUDES(account.mutex());

private:
    bool removeAccount(Account& account, int kind, int logText) EXCLUDES(account.mutex());
    bool takeOthers(Account& account, int index, int actionType) EXCLUDES(account.mutex());
    bool takeAddress(Account& account) REQUIRES(account.mutex());
    bool move(Account& account, int kind) REQUIRES(account.mutex());
    void mail(int slot, const AccountRecord& record);

    const Config& config_;
    AccountTable& accounts_;
    ServiceLog& log_;
    const Clock& clock_;
    RasUserProperties* rasUsers_;
};

}  // namespace zendral::service
