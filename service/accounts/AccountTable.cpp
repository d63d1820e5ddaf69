/*
 * Keeps the service's accounts in a map from lower-case name to shared Account, guarded by the
 * recursive table lock, and keeps each plan's account count in step with that map. Accounts enter
 * through loadFile at start or through create, and leave through remove, or all at once through
 * release. A save either writes the file at once through account_file::replace or, while a
 * SaveBatch of the same thread and table is alive, only notes the name. When the outermost batch
 * ends, saveMany writes all the noted accounts with one flush. Every path takes the table lock
 * before an account's lock.
 */
#include "service/accounts/AccountTable.h"

#include <dirent.h>

#include <algorithm>
#include <filesystem>

#include "common/Clock.h"
#include "common/FileSystem.h"
#include "common/Messages.h"
#include "common/Text.h"
#include "platform/ErrorText.h"
#include "service/accounts/AccountFile.h"
#include "service/accounts/AccountServer.h"
#include "service/core/Config.h"
#include "service/core/ServiceLog.h"
#include "service/accounts/TariffTable.h"

namespace zendral::service {

namespace {

// Written into the comment field of every account that create makes.
constexpr const char* kAutoComment = "auto added by kro";

// The innermost save batch of this thread.
thread_local AccountTable::SaveBatch* currentBatch = nullptr;

// The names of the folder's "*.dat" files (any letter case), in directory order.
std::vector<std::string> accountFiles(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return names;
    while (const dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        // DT_UNKNOWN is accepted because some file systems do not fill in d_type.
        bool file = entry->d_type == DT_REG || entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK;
        // The size check rejects a bare ".dat", and the suffix compare ignores case, so "BOB.DAT"
        // is listed.
        if (file && name.size() > 4 && iequals(name.substr(name.size() - 4), ".dat")) names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

// A comment of the system's user list for the 80-byte comment field: longer
// than 35 characters, its first blank at position 34 or later becomes a
// line break.
std::string commentFromSystem(const std::string& comment) {
    std::string text = toRecordText(comment);
    if (text.size() > 35) {
        // The search starts at index 34. For a 40-character comment with blanks at 10 and 36, only
        // the blank at 36 becomes a line break. A comment of 35 characters or fewer is left as it
        // is.
        size_t blank = text.find(' ', 34);
        if (blank != std::string::npos) text.replace(blank, 1, "\r\n");
    }
    return fromRecordText(text);
}

}  // namespace

AccountTable::AccountTable(std::string programFolder, const Config& config, TariffTable& plans, ServiceLog& log,
                           AccountServer& server, const Clock& clock)
    : folder_(programFolder + "users/"), config_(config), plans_(plans), log_(log), server_(server), clock_(clock) {}

AccountTable::~AccountTable() = default;

bool AccountTable::load() {
    log_.message(2046);
    if (fileSystem().makeFolders(folder_) != 0) {
        log_.message(2047);
        return false;
    }
    std::vector<std::string> files = accountFiles(folder_);
    {
        MutexLock lock(mutex_);
        // Reserving space up front lets the loop add every file without rehashing; each loadFile
        // takes the lock again for its own insertion.
        accounts_.reserve(accounts_.size() + files.size());
    }
    for (const std::string& name : files) loadFile(folder_ + name);
    return true;
}

void AccountTable::loadFile(const std::string& path) {
    // The buffer is one byte beyond a full record, so an over-long file reads as
    // kAccountRecordSize + 1 bytes and fails the size check.
    std::array<uint8_t, kAccountRecordSize + 1> buffer;
    long size = account_file::read(path, buffer);
    // A file that cannot be read is skipped without any log entry.
    if (size < 0) return;
    if (!isAcceptedAccountSize(size_t(size))) {
        log_.message(2000, printableName(path));
        return;
    }
    AccountRecord record = decodeAccount(std::span<const uint8_t>(buffer.data(), size_t(size)));
    // Only the first 19 characters are lower-cased, and only ASCII letters, so the name matches
    // the table's lower-case key.
    for (size_t i = 0; i < 19; ++i)
        if (char& c = record.userName[i]; c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    terminateTexts(record);

    std::string name = fieldText(record.userName);
    if (!isSafeFileName(name)) {
        log_.message(2000, printableName(path));
        return;
    }
    if (config_.checkAccounts) {
        unsigned error = server_.getUser(name);
        // With checkAccounts set, a file whose user the server reports missing is deleted, not
        // just skipped. Any other server error is only logged, and the account still loads.
        if (error == platform::kNerrUserNotFound) {
            fileSystem().unlink(path);
            log_.message(2005, name);
            return;
        }
        if (error) logNetError("NetUserGetInfo", name, error);
    }

    MutexLock lock(mutex_);
    auto [slot, fresh] = accounts_.try_emplace(name);
    // A second file with an already loaded name is reported and left alone; the first account
    // stays.
    if (!fresh) {
        log_.message(1006, name);
        return;
    }
    TariffPlan* plan = plans_.find(fieldText(record.tariff));
    bool planReplaced = plan == nullptr;
    // An unknown tariff name moves the account to the default plan and writes that plan's name
    // into the record, which is saved below.
    if (planReplaced) {
        log_.message(1008, name, printableName(fieldText(record.tariff)));
        log_.message(2010, name);
        plan = &plans_.defaultPlan();
        setFieldText(record.tariff, plan->name());
    }
    auto account = std::make_shared<Account>(record, *plan, path);
    // This is set while the table lock keeps other threads from reaching the account, and it is
    // never changed afterwards.
    account->lastLoginAtLoad = record.lastLogin;
    slot->second = account;
    // Every account placed in the table raises its plan's count; remove and release lower it
    // again.
    plan->accounts++;
    // The account lock is taken after the table lock, in the documented order, because save
    // requires the account lock.
    MutexLock accountLock(account->mutex());
    // A file shorter than a full record, yet accepted by the size check, is rewritten at full
    // size.
    if (planReplaced || size_t(size) < kAccountRecordSize) save(*account);
}

void AccountTable::insert(std::shared_ptr<Account> account) {
    // currentPlan takes the account's own lock, so the caller must hold the table lock but not the
    // account's lock.
    account->currentPlan().accounts++;
    std::string name = account->name();
    accounts_.emplace(std::move(name), std::move(account));
}

std::shared_ptr<Account> AccountTable::find(std::string_view name) const {
    std::string key = accountName(name);
    MutexLock lock(mutex_);
    auto it = accounts_.find(key);
    return it == accounts_.end() ? nullptr : it->second;
}

std::shared_ptr<Account> AccountTable::create(std::string_view userName,
                                              const std::function<void(AccountRecord&)>& prepare) {
    std::string name = accountName(userName);
    // A refused name is rejected before the table lock is taken, so it never touches the table or
    // the folder.
    if (!isSafeFileName(name)) {
        log_.write(formatMessage(3010) + " - " + printableName(userName));
        return nullptr;
    }
    MutexLock lock(mutex_);
    // For a name already present, the existing account is returned; prepare is not called and
    // nothing is saved.
    if (auto it = accounts_.find(name); it != accounts_.end()) return it->second;
    std::string path = folder_ + name + ".dat";
    std::error_code ec;
    // An error from exists counts as a file being there, so a file that was not loaded is never
    // overwritten.
    if (std::filesystem::exists(path, ec) || ec) {
        log_.message(2000, printableName(path));
        return nullptr;
    }

    TariffPlan& plan = plans_.defaultPlan();
    AccountRecord record;
    setFieldText(record.userName, name, 19);
    setFieldText(record.tariff, plan.name(), 19);
    setFieldText(record.comment, kAutoComment);
    setFieldText(record.address, "*");
    setFieldText(record.email, toLower(userName) + "@" + config_.mailDomain, 49);
    auto account = std::make_shared<Account>(record, plan, path);
    insert(account);
    {
        MutexLock accountLock(account->mutex());
        std::time_t now = clock_.now();
        // The counters and money are reset before prepare runs, so prepare may overwrite any of
        // them before the single save.
        account->resetCounters(now);
        account->resetMoney(now);
        if (prepare) prepare(account->record());
        // Inside a SaveBatch of this thread, the file appears only when the batch ends, although
        // the account is already in the table.
        save(*account);
    }
    log_.message(2003, name);
    return account;
}

AccountTable::SaveBatch::SaveBatch(AccountTable& table) : table_(table), outer_(currentBatch) {
    // Linking the batch into the thread's chain routes every save this thread makes to this table
    // into the innermost matching batch.
    currentBatch = this;
}

// Only the accounts still in the table are written: one deleted since its
// save has no file any more.
AccountTable::SaveBatch::~SaveBatch() {
    currentBatch = outer_;
    // A nested batch of the same table hands its names to the outer batch, which writes them when
    // it ends. A batch of a different table writes its names now.
    if (outer_ && &outer_->table_ == &table_) {
        outer_->names_.insert(outer_->names_.end(), names_.begin(), names_.end());
        return;
    }
    std::sort(names_.begin(), names_.end());
    // Sorting and removing duplicates writes an account saved many times only once; the names {b,
    // a, b} become {a, b}.
    names_.erase(std::unique(names_.begin(), names_.end()), names_.end());
    std::vector<std::shared_ptr<Account>> accounts;
    accounts.reserve(names_.size());
    for (const std::string& name : names_)
        if (auto account = table_.find(name)) accounts.push_back(std::move(account));
    if (!accounts.empty()) table_.saveMany(accounts);
}

bool AccountTable::save(Account& account) {
    // The chain is walked from the innermost batch outward, and batches of other tables are passed
    // over.
    for (SaveBatch* batch = currentBatch; batch; batch = batch->outer_) {
        if (&batch->table_ != this) continue;
        batch->names_.push_back(account.name());
        // Returning true here only means the save was noted; a later write failure is reported by
        // saveMany and not returned to this caller.
        return true;
    }
    return write(account);
}

std::string AccountTable::bakPathOf(const Account& account) const {
    // An empty path makes writeTemporary and commit skip the .bak steps.
    return config_.createBakFiles ? account.bakPath() : "";
}

// A save that did not reach the disk is never passed over in silence.
void AccountTable::reportSaveFailure(const Account& account, int error) {
    log_.message(2032, printableName(account.filePath()), platform::systemErrorText(error));
}

bool AccountTable::write(Account& account) {
    AccountBytes bytes = encodeAccount(account.record());
    // Raising saveCount marks any temporary file a batch wrote earlier for this account as
    // outdated, so that file is not committed over this newer save.
    ++account.saveCount;
    int error = account_file::replace(account.filePath(), bakPathOf(account), bytes);
    if (error != 0) reportSaveFailure(account, error);
    // The saved hook runs even when the write failed.
    if (hooks.saved) hooks.saved(account);
    return error == 0;
}

// Every temporary file is written, one flush puts them all on disk, each is
// renamed over its account file, and one sync of the folder puts the new
// names on disk: only then is a save done.
size_t AccountTable::saveMany(const std::vector<std::shared_ptr<Account>>& accounts) {
    struct Written {
        Account* account;
        // The count noted when the temporary file was written lets the second pass tell whether a
        // later save overtook it.
        uint64_t saveCount;
    };
    std::vector<Written> written;
    written.reserve(accounts.size());
    for (const auto& account : accounts) {
        // Each account's lock is held only while its record is encoded and written, never across
        // the shared flush.
        MutexLock lock(account->mutex());
        AccountBytes bytes = encodeAccount(account->record());
        int error = account_file::writeTemporary(account->filePath(), bakPathOf(*account), bytes, false);
        if (error == 0)
            written.push_back({account.get(), account->saveCount});
        else
            reportSaveFailure(*account, error);
    }
    // One flush covers every unflushed temporary file written above.
    int flushError = account_file::flushFolder(folder_);
    std::vector<Account*> committed;
    committed.reserve(written.size());
    for (const Written& w : written) {
        MutexLock lock(w.account->mutex());
        // A save that came in between wrote newer data over this temporary file.
        if (w.account->saveCount != w.saveCount) continue;
        // After a failed flush, every still-current temporary file is discarded, and the old
        // account files stay as they were.
        if (flushError != 0) {
            account_file::discardTemporary(w.account->filePath());
            reportSaveFailure(*w.account, flushError);
            continue;
        }
        // Raising the count before commit makes an older temporary file noted by another batch
        // count as overtaken.
        ++w.account->saveCount;
        int error = account_file::commit(w.account->filePath(), bakPathOf(*w.account));
        if (error == 0)
            committed.push_back(w.account);
        else
            reportSaveFailure(*w.account, error);
        if (hooks.saved) hooks.saved(*w.account);
    }
    if (committed.empty()) return 0;
    // Only accounts whose new names reached disk are counted. For example, with 5 written, 1
    // overtaken and 4 committed, a failed folder sync gives 4 reports and returns 0.
    if (int error = account_file::syncFolder(folder_); error != 0) {
        for (Account* account : committed) reportSaveFailure(*account, error);
        return 0;
    }
    return committed.size();
}

bool AccountTable::remove(Account& account, int reason) {
    std::shared_ptr<Account> keepAlive;  // released after the locks below
    MutexLock tableLock(mutex_);
    // Both locks stay held through the server call and the file work, so no connection can start
    // during the deletion.
    MutexLock accountLock(account.mutex());
    if (account.openConnections > 0) {
        // Adding 10 keeps 0 meaning "none" even for reason 0; a budget deletion stores 12.
        account.deletionPending = reason + 10;
        return false;
    }
    const std::string name = account.name();
    unsigned error = server_.deleteUser(name);
    // A user the server no longer knows counts as already deleted.
    if (error != 0 && error != platform::kNerrUserNotFound) {
        logNetError("NetUserDel", name, error);
        account.failedDeletion = true;
        return false;
    }
    log_.message(1100 + reason, name);

    // The copy kept elsewhere holds the account as it is now, also when its
    // last save still waits in a batch.
    bool keptElsewhere = !config_.moveOnDelete ||
                         (write(account) && account_file::copy(account.filePath(), config_.moveToDir + name + ".dat") == 0);
    if (keptElsewhere) fileSystem().unlink(account.filePath());
    // The record is copied for the deleted hook before its entry leaves the table.
    AccountRecord record = account.record();
    account.plan().accounts--;
    if (auto it = accounts_.find(name); it != accounts_.end()) {
        // Without this reference, erasing the entry could destroy the Account while accountLock
        // still uses its mutex.
        keepAlive = it->second;
        accounts_.erase(it);
    }
    log_.message(2004, name);

    // The hooks run with both locks still held.
    if (hooks.deleted) hooks.deleted(record);
    if (config_.removeWhenDelUser && hooks.removePassword) hooks.removePassword(name);
    if (hooks.addressLocksChanged) hooks.addressLocksChanged();
    return true;
}

bool AccountTable::synchronise() {
    std::vector<SystemUser> users;
    unsigned error = server_.listUsers(users);
    if (error) {
        log_.status(2048, false);
        logNetError("NetUserEnum", "", error);
        return false;
    }
    for (const SystemUser& user : users) {
        // The table lock is not held across the loop. If another thread adds the user in between,
        // create returns that account and prepare is not called.
        if (find(user.name)) continue;
        create(user.name, [&](AccountRecord& r) {
            // An empty full name or comment from the server leaves create's defaults in place.
            if (!user.fullName.empty()) setFieldText(r.fullName, user.fullName, 49);
            if (!user.comment.empty()) setFieldText(r.comment, commentFromSystem(user.comment));
        });
    }
    log_.status(2048, true);
    return true;
}

void AccountTable::checkPeriods(Account& account) {
    std::time_t now = clock_.now();
    bool changed = account.rollover(now);
    int32_t expiry = account.record().dialinExpiry;
    // The hook is asked only about a non-zero expiry that has already passed. If it returns false,
    // the expiry stays, and the hook is asked again at the next check.
    if (expiry != 0 && expiry < now && hooks.removeDialin && hooks.removeDialin(account)) {
        account.record().dialinExpiry = 0;
        changed = true;
    }
    // One save covers both the rollover and the cleared expiry.
    if (changed) save(account);
}

std::vector<std::shared_ptr<Account>> AccountTable::accounts() const {
    MutexLock lock(mutex_);
    std::vector<std::shared_ptr<Account>> list;
    list.reserve(accounts_.size());
    // The shared pointers keep each listed account alive even if it is removed from the table
    // afterwards.
    for (const auto& [name, account] : accounts_) list.push_back(account);
    return list;
}

// An account's plan changes under the account's lock (a move), so each is
// read under it, after the table's lock is given back.
std::vector<std::shared_ptr<Account>> AccountTable::accountsOf(const TariffPlan& plan) const {
    std::vector<std::shared_ptr<Account>> list = accounts();
    // Each plan is read under that account's own lock, after accounts() has released the table
    // lock.
    std::erase_if(list, [&](const std::shared_ptr<Account>& account) { return &account->currentPlan() != &plan; });
    return list;
}

size_t AccountTable::size() const {
    MutexLock lock(mutex_);
    return accounts_.size();
}

void AccountTable::release() {
    MutexLock lock(mutex_);
    // This undoes the count that loadFile or insert added for each account; the account locks are
    // taken inside the table lock, in the documented order.
    for (const auto& [name, account] : accounts_) account->currentPlan().accounts--;
    accounts_.clear();
}

void AccountTable::logNetError(const char* call, const std::string& name, unsigned error) {
    // synchronise passes an empty name, which gives just the call's name.
    std::string what = name.empty() ? std::string(call) : std::string(call) + " " + name;
    log_.message(2018, what, platform::errorText(error));
}

}  // namespace zendral::service
