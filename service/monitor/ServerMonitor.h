// The monitor of one dial-in server: its connections as the RAS
// administration calls report them, each matched with its record, charged
// and checked every cycle, and disconnected when it breaks a rule.
//
// A connection record lives from the first cycle that sees its handle to
// the first cycle that does not; then the connection has ended and the
// logs get it. A disconnected connection stays until the server stops
// reporting it, with its reason kept for the logs.
//
// Threads: the monitor thread calls poll() and owns the records. The
// management protocol only sets the disconnect requests (atomics) and
// looks up a connection by its number through the table of connection
// states.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/ConnectionState.h"
#include "common/Mutex.h"
#include "platform/MprApi.h"
#include "service/accounts/Charging.h"
#include "service/records/ConnectionLog.h"

namespace zendral::service {

struct Config;
class ServiceLog;
class TariffTable;
class AccountTable;
class Account;
class ConnectionStates;
class RecentConnections;

// Pending actions a connection leaves for the end of the connection.
enum PendingAction : int { kNoAction = 0, kMoneyAction = 1, kTimeAction = 2, kTrafficAction = 4, kLifetimeAction = 8 };

// Where other modules join in; each may be empty.
struct MonitorHooks {
    // The growth of the byte counters of one connection (statistics).
    std::function<void(uint64_t sent, uint64_t received)> traffic;
    // Mails a notice (slot of Notices.h) about the account; empty: no mailer.
    // Called with the account's lock held, as are removeDialin and readDialin.
    std::function<void(int slot, Account&)> notice;
    // The port rule: whether the plan lets the user in on the server's port.
    std::function<bool(const TariffPlan&, const std::string& server, const std::string& port)> portAllowed;
    // Removes the user's dial-in right; true when he had one.
    std::function<bool(Account&)> removeDialin;
    // The limit action of a kind (PendingAction) for the account; called
    // without the account's lock.
    std::function<void(Account&, int kind)> limitAction;
    // A finished connection of an account for the database logger, with
    // the reason it records (22 or 26 while the service stops).
    std::function<void(const FinishedConnection&)> connectionRow;
    // The money a finished connection cost, for the database logger.
    std::function<void(const FinishedConnection&, double balanceBefore, double balanceAfter)> moneyChange;
    // Hourly work: reads the account's dial-in right from the account
    // server into Account::dialinState.
    std::function<void(Account&)> readDialin;
    // Hourly work: a change of an account's money for the database logger
    // (the daily fee: code 7, text "service").
    std::function<void(const std::string& user, double before, double after, int code, const std::string& text)>
        accountChange;
};

// The monitor clock: set by the monitor thread before every cycle.
struct MonitorClock {
    std::time_t now = 0;
    PriceHour hour;
    // The local day of `now`, [dayStart, dayEnd); both 0 when unknown.
    std::time_t dayStart = 0, dayEnd = 0;

    // The clock at `now`, with the holidays of the configuration.
    static MonitorClock at(std::time_t now, const Config& config);
};

// What every server monitor shares.
struct MonitorContext {
    const Config& config;
    TariffTable& plans;
    AccountTable& accounts;
    ServiceLog& log;
    ConnectionStates& states;
    RecentConnections& recent;
    ConnectionLog* csv = nullptr;
    CommandRunner* commands = nullptr;
    Pinger* pinger = nullptr;
    MonitorHooks hooks;
    MonitorClock clock;
    bool stopping = false;        // the service is stopping
    bool systemShutdown = false;  // ... because the system shuts down
};

class ServerMonitor {
public:
    // `server` is "\\name".
    ServerMonitor(std::string server, MonitorContext& context);
    // Ends every record as an ended connection and lets the server go.
    ~ServerMonitor();
    ServerMonitor(const ServerMonitor&) = delete;
    ServerMonitor& operator=(const ServerMonitor&) = delete;

    const std::string& server() const { return server_; }
    int osMajorVersion() const { return osMajor_; }

    // One cycle for this server, given whether its RAS service runs now:
    // processes its connections, or notices the service stopping (entry
    // 1003, every record ended) or starting (entry 1002).
    void poll(bool running);

    // Management requests, taken by the next processing of the connections.
    void requestDisconnectAll() { disconnectAll_ = true; }
    void requestDisconnect(platform::RasHandle connection) { disconnectOne_ = connection; }
    // By the connection number of the table of connection states; a number
    // that no connection of this server has is dropped at the next cycle.
    void requestDisconnectNumber(uint32_t number) {
        MutexLock lock(requestMutex_);
        disconnectNumbers_.push_back(number);
    }

    size_t connectionCount() const { return connections_.size(); }

private:
    struct Connection {
        platform::RasHandle handle = 0;
        std::shared_ptr<Account> account;
        CutReason reason = CutReason::None;
        bool disconnectIssued = false;
        bool seenBefore = false;
        bool rightExpiredAtLogin = false;  // the login's rollover removed an expired dial-in right  // by an earlier run of the service (ServerMonitor::open)
        int pendingAction = kNoAction;
        uint32_t sinceSave = 0;
        ConnectionCharge charge;
        size_t slot = 0;
        bool hasSlot = false;
        uint32_t number = 0;
        std::string port;
        uint32_t lineSpeed = 0;
        std::string user, domain, address, addressSuffix;
        bool addressKnown = false;
        std::time_t began = 0;
        Baseline baseline;
        uint64_t bytesSent = 0, bytesReceived = 0;
        double sessionTime = 0, sessionTraffic = 0;
        IdleCount idle;
        uint64_t seenInCycle = 0;
    };

    bool connect();
    void disconnect();
    void processConnections();
    struct Requests {
        bool all = false;
        platform::RasHandle handle = 0;
        const std::vector<uint32_t>& numbers;
    };
    void applyRequests(Connection& c, const Requests& requests);
    Connection open(const platform::RasConnection0& entry);
    void checkNew(Connection& c);
    void readAddress(Connection& c, const platform::RasConnection1& info);
    void readPort(Connection& c);
    void update(Connection& c, uint32_t duration);
    void checkAccount(Connection& c, const Usage& usage);
    void cut(Connection& c);
    void end(Connection& c);
    void endAll();
    std::pair<uint64_t, uint64_t> counted(const Connection& c, const platform::RasConnection1& info) const;

    std::string server_;
    MonitorContext& ctx_;
    int osMajor_ = 4;
    bool running_ = false;
    platform::MprServerHandle handle_ = 0;
    std::unordered_map<platform::RasHandle, Connection> connections_;
    std::vector<platform::RasConnection0> enumBuffer_;
    std::vector<platform::RasHandle> ended_;
    uint64_t cycle_ = 0;
    std::atomic<bool> disconnectAll_{false};
    std::atomic<platform::RasHandle> disconnectOne_{0};
    Mutex requestMutex_;
    std::vector<uint32_t> disconnectNumbers_ GUARDED_BY(requestMutex_);
    std::vector<uint32_t> takenNumbers_;
};

}  // namespace zendral::service
