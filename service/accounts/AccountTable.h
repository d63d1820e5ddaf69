// The account table: every account by its lower-case user name, loaded from
// users/*.dat at start, created automatically for unknown users, saved after
// every change and removed at deletion.
//
// Account files: the loaded file keeps its path (a save replaces the file
// that was read); a created account gets users/<name>.dat. A save replaces
// the file atomically (AccountFile.h) after keeping the old contents as
// users/<name>.bak when #createbakfiles is set.
//
// A user name that could leave the users/ folder as a path (a path
// separator, "..", a control character; see isSafeFileName) never becomes a
// file name: a file holding such a name is reported (2000) and left alone,
// and such an account is not created (entry 3010 with the name).
//
// Locks: `mutex()` is the account table lock; it guards the table and may be
// held around a series of calls (it is recursive). Each account has its own
// lock (Account::mutex), taken after the table's.
#pragma once

#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "service/accounts/Account.h"

namespace zendral {
class Clock;
}

namespace zendral::service {

struct Config;
class ServiceLog;
class TariffTable;
class AccountServer;

// Where later modules join in. Each defaults to nothing.
struct AccountHooks {
    // After every save of an account, with the account's lock held: update
    // the account's database row (set when #usersdata is on and the
    // database logger exists).
    std::function<void(const Account&)> saved;
    // After an account was deleted: the delete request for its database row.
    std::function<void(const AccountRecord&)> deleted;
    // After an account was deleted with #removewhendeluser on: remove the
    // user from the password file.
    std::function<void(const std::string& name)> removePassword;
    // After an account was deleted: rewrite the address-lock file.
    std::function<void()> addressLocksChanged;
    // The period check found an expired dial-in right: remove the user's
    // dial-in right; true when it was removed (the expiry is then cleared
    // and the account saved). Without it the expiry stays as it is. Called
    // with the account's lock held.
    std::function<bool(Account&)> removeDialin;
};

class AccountTable {
public:
    AccountTable(std::string programFolder, const Config& config, TariffTable& plans, ServiceLog& log,
                 AccountServer& server, const Clock& clock);
    ~AccountTable();

    AccountHooks hooks;

    // Entry 2046; creates users/ when missing (2047 and failure when it
    // cannot be made); loads every users/*.dat file.
    bool load();

    // Case-insensitive, by the first 19 characters the record holds.
    std::shared_ptr<Account> find(std::string_view name) const;

    // Automatic creation on the default plan (entry 2003), saved at once;
    // `prepare` may fill fields before that save. Returns the account that
    // already exists under the name, or null when the name is refused or a
    // file of that name exists that was not loaded (it is never replaced).
    std::shared_ptr<Account> create(std::string_view userName,
                                    const std::function<void(AccountRecord&)>& prepare = {});

    // Writes the account's file (and its .bak copy); false on a file error,
    // which is reported (2032 with the file and the error text).
    // Inside a SaveBatch of the calling thread the account is only noted,
    // and written when the batch ends.
    bool save(Account& account) REQUIRES(account.mutex());

    // The saves one thread makes while it lives (the monitor's cycle, its
    // stop) are written together when it ends, with one flush to disk for
    // all of them instead of one flush each: a cycle that saves thousands
    // of accounts (their connections' periodic saves, a new day's rollover,
    // the daily fee) takes a fraction of a second instead of minutes. Saves
    // of other threads are written at once. A batch inside a batch of the
    // same thread adds to the outer one.
    class SaveBatch {
    public:
        explicit SaveBatch(AccountTable& table);
        ~SaveBatch();
        SaveBatch(const SaveBatch&) = delete;
        SaveBatch& operator=(const SaveBatch&) = delete;

    private:
        friend class AccountTable;
        AccountTable& table_;
        SaveBatch* outer_;
        std::vector<std::string> names_;
    };
    // Saves many accounts with one flush to disk for all of them (the export
    // of the management protocol); returns how many were written and are on
    // disk. Each account that was not is reported (2032).
    size_t saveMany(const std::vector<std::shared_ptr<Account>>& accounts);  // takes each account's lock
    size_t saveAll() { return saveMany(accounts()); }

    // Deletion with reason 0 (administrator), 1 (lifetime) or 2 (budget or
    // total limits). A connected account only gets the deletion-pending mark;
    // otherwise the system user is deleted (a failure other than "user not
    // found" writes 2018, sets the failed-deletion mark and fails) and the
    // account is removed: its file is copied to #movetodir when set, and
    // deleted only when that copy succeeded. Returns whether it was removed.
    bool remove(Account& account, int reason) EXCLUDES(account.mutex());

    // At start: an account for every user of the system's user list that
    // has none (entries 2003, 2048; 2018 when the list cannot be read).
    bool synchronise();

    // The period rollover with its consequences: an expired dial-in right is
    // removed (hooks.removeDialin), and the account is saved when anything
    // changed.
    void checkPeriods(Account& account) REQUIRES(account.mutex());

    // Snapshots of the table, in no particular order.
    std::vector<std::shared_ptr<Account>> accounts() const;
    // Takes each account's lock.
    std::vector<std::shared_ptr<Account>> accountsOf(const TariffPlan& plan) const;
    size_t size() const;

    // Drops every account without saving (at stop every change is saved already).
    void release();

    RecursiveMutex& mutex() const RETURN_CAPABILITY(mutex_) { return mutex_; }
    const std::string& folder() const { return folder_; }

private:
    void loadFile(const std::string& path);
    bool write(Account& account) REQUIRES(account.mutex());  // save() without a batch
    void insert(std::shared_ptr<Account> account) REQUIRES(mutex_);
    std::string bakPathOf(const Account& account) const;  // empty without #createbakfiles
    void reportSaveFailure(const Account& account, int error);
    void logNetError(const char* call, const std::string& name, unsigned error);

    std::string folder_;  // <program folder>users/
    const Config& config_;
    TariffTable& plans_;
    ServiceLog& log_;
    AccountServer& server_;
    const Clock& clock_;
    mutable RecursiveMutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<Account>> accounts_ GUARDED_BY(mutex_);
};

}  // namespace zendral::service
