// One account of the service: its record (balance and counters in double
// precision while the service runs), its plan, its file, and the state the
// service keeps beside the file (open connections, deletion marks).
//
// Locks: the record, the plan and the state beside them are read and
// written only under the account's lock, `mutex()`, by every thread: the
// monitor thread that charges the account and the threads of the management
// protocol that read, change or move it. The table's lock
// (AccountTable::mutex) comes before an account's.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <string>

#include "common/AccountRecord.h"
#include "common/Mutex.h"
#include "service/accounts/TariffPlan.h"

namespace zendral::service {

class Account {
public:
    Account(const AccountRecord& record, TariffPlan& plan, std::string filePath);

    // The name the table knows the account by (the record's user name).
    const std::string& name() const { return name_; }
    const std::string& filePath() const { return filePath_; }
    // The file path with ".bak" in place of its extension.
    std::string bakPath() const;

    Mutex& mutex() const RETURN_CAPABILITY(mutex_) { return mutex_; }

    AccountRecord& record() REQUIRES(mutex_) { return record_; }
    const AccountRecord& record() const REQUIRES(mutex_) { return record_; }
    TariffPlan& plan() const REQUIRES(mutex_) { return *plan_; }
    // Moves the account to `target`; the plans' account counts follow.
    void setPlan(TariffPlan& target) REQUIRES(mutex_);

    // Copies taken under the lock, for a caller that does not hold it.
    AccountRecord recordSnapshot() const EXCLUDES(mutex_);
    TariffPlan& currentPlan() const EXCLUDES(mutex_);

    int openConnections GUARDED_BY(mutex_) = 0;
    // Deletion reason + 10 while a deletion waits for the user to go; 0: none.
    int deletionPending GUARDED_BY(mutex_) = 0;
    // Set when the system user could not be deleted; cleared by the hourly work.
    bool failedDeletion GUARDED_BY(mutex_) = false;
    // Set by a refused concurrent login on a disconnect-both plan: the
    // account's other connection is cut at its next update. Cleared when
    // the account's last connection ends.
    bool disconnectBoth GUARDED_BY(mutex_) = false;
    std::time_t lastDisconnect GUARDED_BY(mutex_) = 0;
    // The dial-in right as last read from the dial-in server; -1 until read.
    int dialinState GUARDED_BY(mutex_) = -1;
    // The last login the account's file held when the service loaded it:
    // a connection that began by then was seen by an earlier run. Set
    // before the account enters the table and never changed after.
    std::time_t lastLoginAtLoad = 0;

    // The limits in force: the account's own (with its flag) or the plan's.
    double timeLimit(Period period) const REQUIRES(mutex_);
    double trafficLimit(Period period) const REQUIRES(mutex_);
    int trafficMode() const REQUIRES(mutex_);
    double moneyLimit() const REQUIRES(mutex_);
    // The account's own hour schedule with kOwnHours (its week bitmaps,
    // also on holidays), else the plan's.
    bool hourAllowed(const PriceHour& hour) const REQUIRES(mutex_);

    // Remaining time and traffic (total, month, week, day) = the limits in force.
    void resetCounters(std::time_t now) REQUIRES(mutex_);
    // The same for the remaining time only, or the remaining traffic only.
    void resetTime(std::time_t now) REQUIRES(mutex_);
    void resetTraffic(std::time_t now) REQUIRES(mutex_);
    // Calls, online time, bytes and the total charged = 0.
    void resetStatistics(std::time_t now) REQUIRES(mutex_);
    // Balance = the plan's default money.
    void resetMoney(std::time_t now) REQUIRES(mutex_);

    // The period rollover of an account with a last login: fills in a missing
    // first login and lifetime start, and sets the day, week and month
    // remainders to their limits when now lies in another day, week number
    // or month than the last check (each compared with its year). Returns
    // whether anything but the time of the check changed.
    bool rollover(std::time_t now) REQUIRES(mutex_);

private:
    friend class AccountTable;
    mutable Mutex mutex_;
    AccountRecord record_ GUARDED_BY(mutex_);
    TariffPlan* plan_ GUARDED_BY(mutex_);
    // Saves since the account was loaded; a batch save commits its snapshot
    // only when no other save came in between.
    uint64_t saveCount GUARDED_BY(mutex_) = 0;
    std::string name_;
    std::string filePath_;
};

}  // namespace zendral::service
