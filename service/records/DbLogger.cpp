/*
 * Builds SQL statements for connection rows, users_data and users_changes from configured patterns
 * and runs them on one background thread over an ODBC connection. Callers post jobs into a queue;
 * the worker takes one job at a time and runs it through Database under the database lock. It
 * wakes any waiters when the queue has drained. A statement that fails, or cannot run because the
 * connection is closed, is appended as one line to logs/sql.err. A lost connection is closed, and
 * the next job opens it again through ensureOpen().
 */
#include "service/records/DbLogger.h"

#include <locale.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <set>
#include <vector>

#include "common/FileSystem.h"
#include "common/Messages.h"
#include "common/Text.h"
#include "common/TimeFormat.h"
#include "platform/Odbc.h"
#include "service/core/ServiceLog.h"

namespace zendral::service {

using platform::escapeIdentifier;
using platform::escapeLiteral;

namespace {

// Numbers in statements are written in the C locale, whatever the process's
// locale is: the scope switches this thread's locale and restores it.
class CLocaleScope {
public:
    // uselocale changes only the calling thread, so other threads keep their own locale. The C
    // locale object is created once on first use.
    CLocaleScope() : previous_(uselocale(cLocale())) {}
    ~CLocaleScope() { uselocale(previous_); }
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    static locale_t cLocale() {
        static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
        return c;
    }
    locale_t previous_;
};

// An empty text field of a users_data row is written as "-".
std::string rowText(std::span<const char> field) {
    std::string text = fieldText(field);
    return escapeLiteral(text.empty() ? "-" : text);
}

// Rounds through float, so 0.1 is written as 0.100000001490116, the single-precision value.
double single(double value) { return static_cast<float>(value); }

// The account's fields after the texts, in the order of the default statements.
std::vector<MessageArg> accountNumbers(const AccountRecord& a) {
    std::vector<MessageArg> args{single(a.balance), a.lastLogin, a.calls, a.onlineTime, single(a.bytesSent),
                                 single(a.bytesReceived)};
    for (double v : a.restTime) args.emplace_back(single(v));
    for (double v : a.restTraffic) args.emplace_back(single(v));
    args.emplace_back(a.flags);
    return args;
}

// Names are matched in lower case. Text values are escaped as literals, while numbers and dates go
// in bare. nullopt tells the caller to keep the token.
std::optional<std::string> placeholderValue(std::string_view name, const FinishedConnectionRow& row) {
    const std::string key = toLower(name);
    if (key == "<timeutc>") return std::to_string(row.startTime);
    if (key == "<date>") return formatLocalTime("%d/%m/%Y", row.startTime);
    if (key == "<time>") return formatLocalTime("%H:%M:%S", row.startTime);
    if (key == "<username>") return escapeLiteral(row.userName);
    if (key == "<duration>") return std::to_string(row.duration);
    if (key == "<sent>") return std::to_string(row.bytesSent);
    if (key == "<received>") return std::to_string(row.bytesReceived);
    if (key == "<cost>") return format("%.3f", double(row.cost));
    if (key == "<ip>") return escapeLiteral(row.address);
    if (key == "<dreason>") return std::to_string(row.reason);
    if (key == "<linespeed>") return std::to_string(row.lineSpeed);
    if (key == "<port>") return escapeLiteral(row.port);
    return std::nullopt;
}

// Fragments searched for in the lower-cased driver error text; finding any one of them counts as a
// lost connection.
const char* const kLostConnectionTexts[] = {"ommunication link failure", "бой связи", "eneral network error",
                                            "ogin failed for user", "сервер не существует"};

}  // namespace

// Replaces each "%s" with the escaped table name and copies every other character, so "DROP TABLE
// %s" for table bob ends in the escaped name bob.
std::string tableStatement(std::string_view pattern, std::string_view table) {
    const std::string name = escapeIdentifier(table);
    std::string out;
    for (size_t i = 0; i < pattern.size();) {
        if (pattern.substr(i, 2) == "%s") {
            out += name;
            i += 2;
        } else {
            out += pattern[i++];
        }
    }
    return out;
}

// Alternates literal runs and placeholders. The runs, any unknown tokens and the text after the
// last complete "<...>" all still pass through tableStatement, so "%s" there becomes the table.
// The C locale keeps the point in "%.3f".
std::string connectionInsert(std::string_view pattern, std::string_view table, const FinishedConnectionRow& row) {
    CLocaleScope cLocale;
    std::string out;
    size_t i = 0;
    while (i < pattern.size()) {
        size_t open = pattern.find('<', i);
        size_t close = open == std::string_view::npos ? open : pattern.find('>', open);
        if (close == std::string_view::npos) break;  // no complete placeholder left
        out += tableStatement(pattern.substr(i, open - i), table);
        std::string_view name = pattern.substr(open, close - open + 1);
        std::optional<std::string> value = placeholderValue(name, row);
        out += value ? *value : tableStatement(name, table);
        i = close + 1;
    }
    return out + tableStatement(pattern.substr(i), table);
}

std::string usersDataInsert(std::string_view pattern, const AccountRecord& account) {
    CLocaleScope cLocale;
    // Arguments are the escaped user name (left empty when empty), then four texts with "-" for
    // empty ones, then the numbers.
    std::vector<MessageArg> args{escapeLiteral(fieldText(account.userName)), rowText(account.fullName),
                                 rowText(account.tariff), rowText(account.comment), rowText(account.email)};
    for (MessageArg& n : accountNumbers(account)) args.push_back(std::move(n));
    return formatPrintf(pattern, args);
}

std::string usersDataUpdate(std::string_view pattern, const AccountRecord& account) {
    CLocaleScope cLocale;
    // Same values as the insert, but the user name comes last, where the update pattern expects
    // it.
    std::vector<MessageArg> args{rowText(account.fullName), rowText(account.tariff), rowText(account.comment),
                                 rowText(account.email)};
    for (MessageArg& n : accountNumbers(account)) args.push_back(std::move(n));
    args.emplace_back(escapeLiteral(fieldText(account.userName)));
    return formatPrintf(pattern, args);
}

std::string usersChangesInsert(std::string_view pattern, const AccountChangeRow& change, bool oldAndNew,
                               std::time_t when) {
    CLocaleScope cLocale;
    // The delta is after minus before, in float. When oldAndNew is false the before and after
    // columns are 0 but the delta remains: 10 to 7.5 writes 0, 0, -2.5.
    const float delta = change.moneyAfter - change.moneyBefore;
    return formatPrintf(pattern, {escapeLiteral(change.userName), static_cast<long long>(when),
                                  formatLocalTime("%H:%M:%S-%d/%m/%Y", when), oldAndNew ? change.moneyBefore : 0.0f,
                                  oldAndNew ? change.moneyAfter : 0.0f, delta, change.infoCode,
                                  escapeLiteral(change.actor)});
}

// Folds a statement onto one sql.err line: CRLF becomes one blank, and a lone CR or LF also one
// blank each, so "a\r\nb\nc" gives "a b c".
std::string sqlErrLine(std::string_view statement) {
    std::string line;
    for (size_t i = 0; i < statement.size(); ++i) {
        char c = statement[i];
        if (c == '\r' && i + 1 < statement.size() && statement[i + 1] == '\n') continue;  // "\r\n" is one break
        line += (c == '\r' || c == '\n') ? ' ' : c;
    }
    return line;
}

bool isLostConnection(const platform::OdbcError& error, bool driverSaysDead) {
    // SQLSTATE class "08" is the class of connection exceptions.
    if (driverSaysDead || error.sqlState.starts_with("08")) return true;
    const std::string text = toLower(error.text);
    for (const char* fragment : kLostConnectionTexts)
        if (text.find(fragment) != std::string::npos) return true;
    return false;
}

bool isSharedTable(std::string_view lowerName) {
    return lowerName == kAllConnectionsTable || lowerName == kUsersDataTable || lowerName == kUsersChangesTable;
}

// The connection and what is known of the database; used by one job at a
// time under the database lock.
class DbLogger::Database {
public:
    Database(const Config& config, std::string sqlErrPath, ServiceLog& log)
        : config_(config), sqlErrPath_(std::move(sqlErrPath)), log_(log) {}

    bool open();
    void close() { connection_.disconnect(); }
    const std::string& sqlErrPath() const { return sqlErrPath_; }

    void connectionRow(const FinishedConnectionRow& row);
    void usersData(const AccountRecord& account);
    void usersChanges(const MoneyJob& job);
    void deletion(const std::string& userName);

private:
    bool ensureOpen();
    void ensureTable(const std::string& table);
    std::string createStatement(const std::string& table) const;
    std::vector<std::string> connectionTables(const std::string& userName);
    // Runs a statement; a failure is logged, and a lost connection closed.
    bool execute(const std::string& statement, long* rowsChanged = nullptr);
    // Runs a statement; one that fails or cannot run goes to sql.err.
    bool run(const std::string& statement);
    void appendToSqlErr(const std::string& statement);

    const Config& config_;
    const std::string sqlErrPath_;
    ServiceLog& log_;
    platform::OdbcConnection connection_;
    std::set<std::string> tables_;       // lower case
    std::set<std::string> usersInData_;  // users known to have a users_data row
};

// When connecting or listing tables fails, the connection is dropped and the error is logged as
// entry 2015. Each success refills the table cache in lower case from the catalogue, so tables
// that others created in the meantime are seen.
bool DbLogger::Database::open() {
    platform::OdbcError error;
    std::vector<std::string> names;
    if (!connection_.connect(config_.logDsn, error) || !connection_.listTables(names, error)) {
        connection_.disconnect();
        log_.message(2015, error.text);
        return false;
    }
    tables_.clear();
    for (const std::string& name : names) tables_.insert(toLower(name));
    // A non-zero #loggingto includes the common table, so it is created as soon as the connection
    // opens if it is missing.
    if (config_.loggingTo != 0) ensureTable(kAllConnectionsTable);
    return true;
}

bool DbLogger::Database::ensureOpen() { return connection_.isOpen() || open(); }

std::string DbLogger::Database::createStatement(const std::string& table) const {
    // users_data and users_changes have their own complete statements; every other table uses the
    // connection-table pattern with its name.
    if (table == kUsersDataTable) return config_.createUsrTable;
    if (table == kUsersChangesTable) return config_.createTrnTable;
    return tableStatement(config_.createTable, table);
}

// Without a connection the table is unknown unless the catalogue said so
// before: its CREATE goes to sql.err ahead of the rows, once.
void DbLogger::Database::ensureTable(const std::string& table) {
    if (tables_.count(table)) return;
    // The name is recorded before the CREATE runs, so a failed CREATE is not tried again until
    // open() refills the cache.
    tables_.insert(table);
    run(createStatement(table));
}

std::vector<std::string> DbLogger::Database::connectionTables(const std::string& userName) {
    const std::string own = toLower(userName);
    const int to = config_.loggingTo;
    std::vector<std::string> tables;
    // With 0 or 2 the user's own table is used unless the name is empty or belongs to a shared
    // table; then the row goes to all_connections with a log entry. For example, #loggingto 0 and
    // user "users_data" give only all_connections.
    bool common = to == 1 || to == 2;
    if (to == 0 || to == 2) {
        if (own.empty() || isSharedTable(own)) {
            log_.message(2015, "имя пользователя \"" + printableName(own) +
                                   "\" не может быть именем таблицы, соединение записано в all_connections");
            common = true;
        } else {
            tables.push_back(own);
        }
    }
    if (common) tables.push_back(kAllConnectionsTable);
    return tables;
}

bool DbLogger::Database::execute(const std::string& statement, long* rowsChanged) {
    if (!connection_.isOpen()) return false;
    platform::OdbcError error;
    if (connection_.execute(statement, error, rowsChanged)) return true;
    log_.message(2015, error.text);
    // Only a lost connection is closed; other statement errors leave it open for the next
    // statement.
    if (isLostConnection(error, connection_.isDead())) connection_.disconnect();
    return false;
}

bool DbLogger::Database::run(const std::string& statement) {
    if (execute(statement)) return true;
    appendToSqlErr(statement);
    return false;
}

void DbLogger::Database::appendToSqlErr(const std::string& statement) {
    const std::string line = sqlErrLine(statement) + "\n";
    // One write per line, so a reader or another appender never sees half of it.
    int error = appendToFile(sqlErrPath_, line);
    // A missing folder is created and the append tried once more. Any error that remains is logged
    // together with the statement text.
    if (error == ENOENT && fileSystem().makeFolders(folderOf(sqlErrPath_)) == 0) error = appendToFile(sqlErrPath_, line);
    if (error != 0)
        log_.message(2015, "sql.err: " + std::string(std::strerror(error)) + " - " + sqlErrLine(statement));
}

void DbLogger::Database::connectionRow(const FinishedConnectionRow& row) {
    // A failed open is not an early return: the statements then fail in execute() and land in
    // sql.err.
    ensureOpen();
    for (const std::string& table : connectionTables(row.userName)) {
        ensureTable(table);
        run(connectionInsert(config_.insertString, table, row));
    }
}

void DbLogger::Database::usersData(const AccountRecord& account) {
    const std::string name = toLower(fieldText(account.userName));
    // Both statements are built before the connection is touched, so either one can go to sql.err.
    const std::string insert = usersDataInsert(config_.insertUsrStr, account);
    const std::string update = usersDataUpdate(config_.updateUsrStr, account);
    ensureOpen();
    ensureTable(kUsersDataTable);
    long rows = -1;
    // A user this logger has written already is updated straight away: his
    // INSERT would only fail and fill the log.
    if (usersInData_.count(name) && execute(update, &rows) && rows != 0) return;
    // For an unknown user, INSERT comes first. If it fails, for example for a row from an earlier
    // run, the UPDATE is tried.
    if (execute(insert)) {
        usersInData_.insert(name);
        return;
    }
    rows = -1;
    const bool updated = execute(update, &rows);
    // An UPDATE that changes zero rows does not count as made good.
    if (updated && rows != 0) {
        usersInData_.insert(name);
        return;
    }
    // Not made good: what did not run goes to sql.err, in the order to run it.
    if (!usersInData_.count(name)) appendToSqlErr(insert);
    // An UPDATE that ran but changed nothing is not written to sql.err; the INSERT stands for it
    // unless the user was already known.
    if (!updated) appendToSqlErr(update);
}

void DbLogger::Database::usersChanges(const MoneyJob& job) {
    ensureOpen();
    ensureTable(kUsersChangesTable);
    run(usersChangesInsert(config_.insertTrnStr, job.change, job.oldAndNew, job.when));
}

void DbLogger::Database::deletion(const std::string& userName) {
    const std::string name = toLower(userName);
    ensureOpen();
    // The users_data row is deleted when users_data is enabled or the table is known. The user is
    // dropped from the cache either way, so a later account job starts with INSERT.
    if (config_.usersData || tables_.count(kUsersDataTable))
        run(formatPrintf(messageText(2016), {escapeLiteral(userName)}));
    usersInData_.erase(name);
    // Only a table known to exist is dropped, and never a shared one.
    if (config_.delUsersTable && !isSharedTable(name) && tables_.count(name)) {
        run(tableStatement(messageText(2017), name));
        tables_.erase(name);
    }
}

DbLogger::DbLogger(const Config& config, std::string programFolder, ServiceLog& log, const Clock& clock)
    : config_(config), log_(log), clock_(clock) {
    database_ = std::make_unique<Database>(config_, programFolder + "logs/sql.err", log_);
    // The worker starts at once and sleeps until a job is posted.
    worker_ = std::thread([this] { work(); });
}

DbLogger::~DbLogger() {
    // Queued jobs run and the connection closes first. stopping_ is then set under the queue lock,
    // so the worker returns once the queue is empty.
    if (!finished_) finish();
    {
        MutexLock lock(queueMutex_);
        stopping_ = true;
    }
    queueChanged_.notifyAll();
    worker_.join();
}

bool DbLogger::open() {
    bool opened;
    {
        MutexLock lock(databaseMutex_);
        opened = database_->open();
    }
    log_.status(2043, opened);
    return opened;
}

void DbLogger::postConnection(const FinishedConnectionRow& row) {
    // Bit 0x01 of #loggingtype gates the database rows, while deletions are posted regardless of
    // any setting.
    if (config_.loggingType & 0x01) post(row);
}

void DbLogger::postAccount(const AccountRecord& account) {
    if (config_.usersData) post(account);
}

void DbLogger::postDeletion(std::string_view userName) { post(DeletionJob{std::string(userName)}); }

void DbLogger::postMoneyChange(const AccountChangeRow& change) {
    // Both money jobs carry the posting time. This one writes the old and new amounts;
    // postMoneyDelta writes zeros there and keeps only the difference.
    if (config_.usersChanges) post(MoneyJob{change, true, clock_.now()});
}

void DbLogger::postMoneyDelta(const AccountChangeRow& change) {
    if (config_.usersChanges) post(MoneyJob{change, false, clock_.now()});
}

void DbLogger::post(Job job) {
    {
        MutexLock lock(queueMutex_);
        queue_.push_back(std::move(job));
    }
    queueChanged_.notifyAll();
}

size_t DbLogger::pending() const {
    MutexLock lock(queueMutex_);
    // The running job is counted too, so 0 means the queue is empty and the worker is idle.
    return queue_.size() + (running_ ? 1 : 0);
}

void DbLogger::waitForPending() {
    MutexLock lock(queueMutex_);
    while (!queue_.empty() || running_) queueChanged_.wait(queueMutex_);
}

void DbLogger::finish() {
    // Everything queued so far runs before the connection closes. A job posted later still runs
    // and reopens the connection through ensureOpen().
    log_.message(4006);
    waitForPending();
    MutexLock lock(databaseMutex_);
    database_->close();
    finished_ = true;
}

// The path never changes after the construction.
const std::string& DbLogger::sqlErrPath() const NO_THREAD_SAFETY_ANALYSIS { return database_->sqlErrPath(); }

// running_ is set in the same locked step that takes the job, so pending() and waitForPending()
// never see an empty queue while work is still going on. The queue lock is released before the
// database lock is taken, so posting never waits for a slow statement.
void DbLogger::work() {
    for (;;) {
        Job job;
        {
            MutexLock lock(queueMutex_);
            while (!stopping_ && queue_.empty()) queueChanged_.wait(queueMutex_);
            // Reached only when stopping with an empty queue, so jobs queued before the stop still
            // run.
            if (queue_.empty()) return;
            job = std::move(queue_.front());
            queue_.pop_front();
            running_ = true;
        }
        {
            MutexLock database(databaseMutex_);
            std::visit(
                [this](const auto& payload) {
                    databaseMutex_.assertHeld();
                    using T = std::decay_t<decltype(payload)>;
                    if constexpr (std::is_same_v<T, FinishedConnectionRow>) database_->connectionRow(payload);
                    else if constexpr (std::is_same_v<T, AccountRecord>) database_->usersData(payload);
                    else if constexpr (std::is_same_v<T, DeletionJob>) database_->deletion(payload.userName);
                    else database_->usersChanges(payload);
                },
                job);
        }
        MutexLock lock(queueMutex_);
        running_ = false;
        // Waiters are woken only when the queue has drained, which is the only condition
        // waitForPending() waits for.
        if (queue_.empty()) queueChanged_.notifyAll();
    }
}

}  // namespace zendral::service
