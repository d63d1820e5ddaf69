// One account of the service: its record (balance and counters in double
// precision while the service runs), its plan, its file, and the state the
// service keeps beside the file (open connections, deletion marks).
//
// The monitor thread works on accounts without locking; threads of the
// management protocol that read or change an account take `mutex`. Saves
// (AccountTable::save) take it too.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>

#include "common/AccountRecord.h"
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

    AccountRecord record;
    TariffPlan* plan;  // changed (a move) only under `mutex`

    int openConnections = 0;
    // Deletion reason + 10 while a deletion waits for the user to go; 0: none.
    int deletionPending = 0;
    // Set when the system user could not be deleted; cleared by the hourly work.
    bool failedDeletion = false;
    // Set by a refused concurrent login on a disconnect-both plan: the
    // account's other connection is cut at its next update. Cleared when
    // the account's last connection ends.
    bool disconnectBoth = false;
    std::time_t lastDisconnect = 0;
    // The dial-in right as last read from the dial-in server; -1 until read.
    int dialinState = -1;
    // The last login the account's file held when the service loaded it:
    // a connection that began by then was seen by an earlier run.
    std::time_t lastLoginAtLoad = 0;

    std::recursive_mutex mutex;

    // The limits in force: the account's own (with its flag) or the plan's.
    double timeLimit(Period period) const;
    double trafficLimit(Period period) const;
    int trafficMode() const;
    double moneyLimit() const;
    // The account's own hour schedule with kOwnHours (its week bitmaps,
    // also on holidays), else the plan's.
    bool hourAllowed(const PriceHour& hour) const;

    // Remaining time and traffic (total, month, week, day) = the limits in force.
    void resetCounters(std::time_t now);
    // The same for the remaining time only, or the remaining traffic only.
    void resetTime(std::time_t now);
    void resetTraffic(std::time_t now);
    // Calls, online time, bytes and the total charged = 0.
    void resetStatistics(std::time_t now);
    // Balance = the plan's default money.
    void resetMoney(std::time_t now);

    // The period rollover of an account with a last login: fills in a missing
    // first login and lifetime start, and sets the day, week and month
    // remainders to their limits when now lies in another day, week number
    // or month than the last check (each compared with its year). Returns
    // whether anything but the time of the check changed.
    bool rollover(std::time_t now);

private:
    friend class AccountTable;
    // Saves since the account was loaded; a batch save commits its snapshot
    // only when no other save came in between.
    uint64_t saveCount = 0;
    std::string name_;
    std::string filePath_;
};

}  // namespace zendral::service
