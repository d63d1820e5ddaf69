// The database logger: copies finished connections, account data and money
// changes into the log database over ODBC (#logdsn). Every statement is a
// text of the configuration, filled here; a statement that cannot run is
// appended to logs/sql.err, one per line, for dbredo to replay.
//
// Jobs are posted by the service's threads and run one at a time, in the
// order they were posted, by one worker thread of the logger. Who posts what:
//
//   postConnection   the connection monitor, when a connection has ended
//                    (with #loggingtype bit 0x01 and an account)
//   postAccount      the account table, after every save of an account
//   postDeletion     the account table, after an account was deleted
//   postMoneyChange  management operations (info codes 0, 2, 3, 5), command
//                    files (1, 6, actor "service"), the monitor for the daily
//                    fee (7, "service") and for the cost of a connection:
//                    a users_changes row with the money before and after
//   postMoneyDelta   the same row with only the change (money before and
//                    after written as 0)
//
// The logger ignores what the configuration does not want (#loggingtype,
// #usersdata, #userschanges), so callers need not test those keys again.
//
// Service start: construct, then open() (entry 2043). Service stop:
// finish() (entry 4006, waits for every posted job, closes the connection);
// the destructor does the same when finish() was not called.
//
// What reaches the database and sql.err:
// - texts that go into SQL literals have their single quotes doubled, and
//   names that go into quoted identifiers their double quotes, so no field
//   can change a statement; numbers are written in the C locale;
// - "%s" of #insertstring and of the create statements is replaced as plain
//   text, in the same pass as the <placeholders>, so no value is read again;
// - a users_data INSERT that fails is written to sql.err only when the
//   UPDATE that follows does not make it good (fails, or finds no row);
// - while the database cannot be reached, every statement goes to sql.err,
//   preceded by the CREATE of a table the logger does not know to exist,
//   so that a replay creates it before it fills it; users_data gets the
//   INSERT (unless the user is known to be there) and the UPDATE;
// - sql.err holds each statement on one line: line breaks inside a text
//   field are written there as blanks;
// - a lost connection is recognised by the driver's texts, by an SQLSTATE
//   of class 08, or by the driver marking the connection dead; the next job
//   reconnects.
// - a user named like a shared table (all_connections, users_data,
//   users_changes) gets no table of his own; his rows go to all_connections.
#pragma once

#include <cstdint>
#include <ctime>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "common/AccountRecord.h"
#include "common/Clock.h"
#include "common/Mutex.h"
#include "service/core/Config.h"

namespace zendral::platform {
struct OdbcError;
}

namespace zendral::service {

class ServiceLog;

// A finished connection, as the connection monitor hands it over. Texts are
// UTF-8.
struct FinishedConnectionRow {
    int32_t reason = 0;  // disconnect reason; 22 or 26 when the service stops
    int32_t startTime = 0;  // seconds since 1970
    uint32_t duration = 0;  // seconds
    uint32_t bytesSent = 0;
    uint32_t bytesReceived = 0;
    uint32_t lineSpeed = 0;  // bits per second
    float cost = 0;
    std::string userName;
    std::string address;  // client IP address, dotted
    std::string port;     // "server\port"
};

// A change of a user's money. Texts are UTF-8.
struct AccountChangeRow {
    std::string userName;
    float moneyBefore = 0;
    float moneyAfter = 0;
    int32_t infoCode = 0;
    std::string actor;  // the manager's name, or "service"
};

// The users_changes column infocode.
namespace info_code {
inline constexpr int32_t kCreatedByManager = 0;
inline constexpr int32_t kCreatedByCommand = 1;
inline constexpr int32_t kRecordWritten = 2;
inline constexpr int32_t kMoneyReset = 3;
inline constexpr int32_t kCountersChanged = 5;
inline constexpr int32_t kChangedByCommand = 6;
inline constexpr int32_t kDailyFee = 7;
}  // namespace info_code

inline constexpr const char* kAllConnectionsTable = "all_connections";
inline constexpr const char* kUsersDataTable = "users_data";
inline constexpr const char* kUsersChangesTable = "users_changes";

// Statement building; each takes the configured pattern and returns the
// statement to run. Texts are quoted with platform/Odbc.h's escapes.

// Every "%s" of the pattern replaced by the table name.
std::string tableStatement(std::string_view pattern, std::string_view table);
// #insertstring for one table: "%s" and the <placeholders> filled.
std::string connectionInsert(std::string_view pattern, std::string_view table, const FinishedConnectionRow& row);
// #insertusrstr and #updateusrstr filled with the account's fields.
std::string usersDataInsert(std::string_view pattern, const AccountRecord& account);
std::string usersDataUpdate(std::string_view pattern, const AccountRecord& account);
// #inserttrnstr for a change made at `when`; `oldAndNew` false writes the
// money before and after as 0.
std::string usersChangesInsert(std::string_view pattern, const AccountChangeRow& change, bool oldAndNew,
                               std::time_t when);
// A statement as one line of sql.err: line breaks become blanks.
std::string sqlErrLine(std::string_view statement);
// Whether a failure means the connection to the database is gone.
bool isLostConnection(const platform::OdbcError& error, bool driverSaysDead);
bool isSharedTable(std::string_view lowerName);

class DbLogger {
public:
    // `log` and `clock` must outlive the logger; the configuration is copied.
    DbLogger(const Config& config, std::string programFolder, ServiceLog& log, const Clock& clock);
    ~DbLogger();
    DbLogger(const DbLogger&) = delete;
    DbLogger& operator=(const DbLogger&) = delete;

    // Connects and reads the catalogue; writes entry 2043 with the result.
    // A failed connection is tried again by the next job.
    bool open();

    void postConnection(const FinishedConnectionRow& row);
    void postAccount(const AccountRecord& account);
    void postDeletion(std::string_view userName);
    void postMoneyChange(const AccountChangeRow& change);
    void postMoneyDelta(const AccountChangeRow& change);

    // Jobs posted and not yet finished.
    size_t pending() const;
    void waitForPending();
    // Entry 4006, then waits for every posted job and closes the connection.
    void finish();

    const std::string& sqlErrPath() const;

private:
    struct MoneyJob {
        AccountChangeRow change;
        bool oldAndNew;
        std::time_t when;
    };
    struct DeletionJob {
        std::string userName;
    };
    using Job = std::variant<FinishedConnectionRow, AccountRecord, DeletionJob, MoneyJob>;
    class Database;

    void post(Job job);
    void work();

    Config config_;
    ServiceLog& log_;
    const Clock& clock_;
    Mutex databaseMutex_;  // the database lock: one job at a time
    std::unique_ptr<Database> database_ PT_GUARDED_BY(databaseMutex_);

    mutable Mutex queueMutex_;
    CondVar queueChanged_;
    std::deque<Job> queue_ GUARDED_BY(queueMutex_);
    bool running_ GUARDED_BY(queueMutex_) = false;  // a job is being worked on
    bool stopping_ GUARDED_BY(queueMutex_) = false;
    bool finished_ = false;  // by the thread that owns the logger
    std::thread worker_;
};

}  // namespace zendral::service
