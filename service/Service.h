// The service's run function: builds the modules in their order at start,
// runs the monitor and the watchdog, waits for the stop event, and tears
// everything down in the reverse dependency order at stop.
//
// Start order: service log, zlib binding, configuration, tariff plans,
// accounts (with the system's user list), then the monitor thread and the
// watchdog. Stop order: the workers are ended and joined first, then the
// modules are destroyed; the accounts, then the plans they refer to, then
// the configuration and the service log go last, as every other module
// writes to them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "common/Clock.h"
#include "common/Mutex.h"
#include "common/ZlibLibrary.h"
#include "platform/ServiceStatus.h"
#include "service/accounts/AccountServer.h"
#include "service/accounts/AccountTable.h"
#include "service/monitor/AddressLockFile.h"
#include "service/management/ClientListener.h"
#include "service/records/DbLogger.h"
#include "service/management/ExternalCommands.h"
#include "service/monitor/LimitActions.h"
#include "service/management/ManagementServer.h"
#include "service/management/Managers.h"
#include "service/records/Notices.h"
#include "service/accounts/PasswordFile.h"
#include "service/accounts/RasUserProperties.h"
#include "service/core/Config.h"
#include "service/records/ConnectionLog.h"
#include "service/monitor/Monitor.h"
#include "service/monitor/MonitorRequests.h"
#include "service/core/MonitorThread.h"
#include "service/management/Operations.h"
#include "service/core/ServiceEvents.h"
#include "service/core/ServiceLog.h"
#include "service/records/StatePage.h"
#include "service/records/Statistics.h"
#include "service/accounts/TariffTable.h"

namespace zendral::platform {
class ServiceHost;
}

namespace zendral::service {

struct ServiceOptions {
    std::string programFolder;  // with a trailing "/"
    const Clock* clock = &systemClock();
    // The watchdog's sleep; zero: 36 monitor periods.
    std::chrono::milliseconds watchdogPeriod{0};
    // The monitor's sleep between cycles; zero: the configured period.
    std::chrono::milliseconds monitorPeriod{0};
    // Replaces the monitor cycle (tests).
    MonitorThread::Cycle monitorCycle;
    // The server of the system's user accounts; null: #accountserver through the platform calls.
    std::shared_ptr<AccountServer> accountServer;
    // Whether every monitored server gets its schedule thread; without, the
    // monitor asks each server whether its RAS service runs (tests).
    bool schedules = true;
};

class Service {
public:
    // `host` carries the status reports and may be null (tests).
    Service(ServiceOptions options, platform::ServiceHost* host);
    ~Service();

    // The run function: returns the exit code (0, or 1 when the start failed).
    int run();
    // The control handler.
    void control(uint32_t control);

    // Reports a state with its wait hint; the check point counts up for
    // every report but running and stopped.
    bool reportStatus(platform::ServiceState state, uint32_t exitCode, uint32_t waitHint);

    bool systemShutdown() const { return systemShutdown_; }
    WorkerFlags& flags() { return flags_; }
    const Config* config() const { return config_.get(); }
    TariffTable* plans() const { return plans_.get(); }
    AccountTable* accounts() const { return accounts_.get(); }
    RasUserProperties* rasUsers() const { return rasUsers_.get(); }
    LimitActions* limitActions() const { return limitActions_.get(); }
    // The connection monitor: server monitors, table of connection states,
    // recent connections, management requests.
    Monitor* connectionMonitor() const { return connectionMonitor_.get(); }

private:
    bool start();
    bool loadPlansAndAccounts();
    void createConnectionMonitor();
    void startLoadViews();
    void connectMonitorHooks(MonitorHooks& hooks);
    void startListeners();
    void stopListeners();
    void startInterfaces();
    void connectAccountHooks();
    void stopInterfaces();
    void stop();
    void monitorCycle(const MonitorThread::Token& token);
    MonitorThread::Cycle timedCycle(MonitorThread::Cycle cycle);
    void logMessage(int id);

    ServiceOptions options_;
    platform::ServiceHost* host_;
    ServiceEvents events_;
    WorkerFlags flags_;
    // Keep writers and copiers of the address-lock file apart.
    Event addrLockWriteDone_{true};
    Event addrLockCopyDone_{true};
    std::atomic<bool> systemShutdown_{false};

    Mutex statusMutex_;
    uint32_t checkPoint_ GUARDED_BY(statusMutex_) = 0;

    // Guards the log's lifetime against the control handler: taken where
    // the log is made and ended, and by the handler's use of it.
    Mutex logMutex_;
    std::unique_ptr<ServiceLog> log_;
    std::unique_ptr<ZlibLibrary> zlib_;
    std::unique_ptr<Config> config_;
    std::unique_ptr<DbLogger> dbLogger_;
    std::unique_ptr<Notices> notices_;
    std::unique_ptr<PasswordFile> passwordFile_;
    std::shared_ptr<AccountServer> accountServer_;
    std::unique_ptr<TariffTable> plans_;
    std::unique_ptr<RasUserProperties> rasUsers_;
    std::unique_ptr<AccountTable> accounts_;
    std::unique_ptr<AddressLockFile> addressLocks_;
    std::unique_ptr<LimitActions> limitActions_;
    std::unique_ptr<ConnectionLog> connectionLog_;
    std::unique_ptr<CommandRunner> commands_;
    std::unique_ptr<Pinger> pinger_;
    std::unique_ptr<Monitor> connectionMonitor_;
    std::unique_ptr<Statistics> stats_;
    std::unique_ptr<StatePage> statePage_;
    std::unique_ptr<Managers> managers_;
    MonitorRequests monitorRequests_;  // read and cleared by the connection monitor
    std::unique_ptr<Operations> operations_;
    std::unique_ptr<ExternalCommands> externalCommands_;
    std::unique_ptr<ManagementServer> managementServer_;
    std::unique_ptr<ClientListener> clientListener_;
    std::unique_ptr<MonitorThread> monitor_;
    std::unique_ptr<Watchdog> watchdog_;
};

// Runs the service under the dispatcher; returns the process exit status.
int runService(const std::string& programFolder);

}  // namespace zendral::service
