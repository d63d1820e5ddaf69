#include "service/Service.h"

#include <algorithm>
#include <cstdint>

#include "common/Text.h"
#include "platform/ErrorText.h"
#include "platform/ServiceHost.h"
#include "service/core/ServiceIdentity.h"

namespace zendral::service {

using platform::ServiceState;
using namespace std::chrono_literals;

namespace {
constexpr uint32_t kStartWaitHint = 3000;
constexpr uint32_t kLoadWaitHint = 3600000;
constexpr uint32_t kStopWaitHint = 50000;
constexpr auto kWatchdogStopTimeout = 3000ms;
constexpr auto kMonitorStopTimeout = 10000ms;
}  // namespace

Service::Service(ServiceOptions options, platform::ServiceHost* host) : options_(std::move(options)), host_(host) {}

Service::~Service() = default;

bool Service::reportStatus(ServiceState state, uint32_t exitCode, uint32_t waitHint) {
    MutexLock lock(statusMutex_);
    platform::ServiceStatus status;
    status.currentState = state;
    status.exitCode = exitCode;
    status.waitHint = waitHint;
    bool acceptsControls = state != ServiceState::StartPending && state != ServiceState::Stopped;
    status.controlsAccepted = acceptsControls ? platform::kAcceptStop | platform::kAcceptShutdown : 0;
    bool steady = state == ServiceState::Running || state == ServiceState::Stopped;
    status.checkPoint = steady ? 0 : ++checkPoint_;
    return host_ ? host_->setStatus(status) : true;
}

void Service::logMessage(int id) {
    MutexLock lock(logMutex_);
    if (log_) log_->message(id);
}

void Service::control(uint32_t code) {
    switch (code) {
        case platform::kControlShutdown:
            logMessage(2093);
            systemShutdown_ = true;
            [[fallthrough]];
        case platform::kControlStop:
            reportStatus(ServiceState::StopPending, 0, kStopWaitHint);
            flags_.stopEvent.set();
            break;
        default:
            if (host_) host_->setStatus(host_->status());
            break;
    }
}

int Service::run() {
    bool started = start();
    if (started) {
        flags_.stopEvent.wait();
        stop();
    }
    return started ? 0 : 1;
}

bool Service::start() {
    if (!reportStatus(ServiceState::StartPending, 0, kLoadWaitHint)) return false;
    const std::string& folder = options_.programFolder;
    const Clock& clock = *options_.clock;

    {
        MutexLock lock(logMutex_);
        log_ = std::make_unique<ServiceLog>(folder, clock, &events_);
    }
    if (!log_->open()) {
        events_.reportNumber(kEventError, 5);
        return false;
    }

    zlib_ = std::make_unique<ZlibLibrary>();
    bool zlibLoaded = zlib_->load();
    log_->status(2038, zlibLoaded);
    if (!zlibLoaded) return false;

    config_ = std::make_unique<Config>(Config::withDefaults());
    bool configRead = config_->load(folder);
    log_->status(2040, configRead);
    if (!configRead) return false;

    startInterfaces();
    if (!loadPlansAndAccounts()) return false;
    createConnectionMonitor();
    startLoadViews();
    startListeners();

    if (!reportStatus(ServiceState::Running, 0, 0)) {
        events_.reportPlain(platform::EventType::Error, kEventStartFailed);
        return false;
    }
    events_.reportInformationText(kEventServiceStarted, format("%s build %d", kBanner, kBuildNumber));
    log_->message(1000, kBuildNumber);

    auto monitorPeriod = options_.monitorPeriod.count() ? options_.monitorPeriod
                                                        : std::chrono::milliseconds(config_->checkEvery * 1000);
    MonitorThread::Cycle cycle = options_.monitorCycle;
    if (!cycle) cycle = [this](const MonitorThread::Token& token) { monitorCycle(token); };
    if (config_->logCycleTime) cycle = timedCycle(std::move(cycle));
    monitor_ = std::make_unique<MonitorThread>(flags_, monitorPeriod, std::move(cycle));
    flags_.stop = false;
    addressLocks_->startReplication(flags_);
    connectionMonitor_->startSchedules(flags_);
    monitor_->start();

    auto watchdogPeriod = options_.watchdogPeriod.count() ? options_.watchdogPeriod
                                                          : std::chrono::milliseconds(config_->checkEvery * 36000);
    watchdog_ = std::make_unique<Watchdog>(flags_, watchdogPeriod, *monitor_, *log_);
    watchdog_->start();
    log_->status(2059, true);
    return true;
}

// The database logger, the mailer and the password file: the modules that
// the accounts and the monitor hand their records to. A database logger that
// cannot connect does not end the start; it tries again with its next job.
void Service::startInterfaces() {
    const std::string& folder = options_.programFolder;
    if (config_->databaseWanted()) {
        dbLogger_ = std::make_unique<DbLogger>(*config_, folder, *log_, *options_.clock);
        dbLogger_->open();
    }
    notices_ = std::make_unique<Notices>(*config_, *log_, *options_.clock);
    notices_->loadTemplates(folder);
    log_->status(2044, true);
    passwordFile_ = std::make_unique<PasswordFile>(*config_, folder);
}

void Service::connectAccountHooks() {
    AccountHooks& hooks = accounts_->hooks;
    if (dbLogger_) {
        hooks.saved = [this](const Account& account) {
            account.mutex().assertHeld();
            dbLogger_->postAccount(account.record());
        };
        hooks.deleted = [this](const AccountRecord& record) { dbLogger_->postDeletion(fieldText(record.userName)); };
    }
    hooks.removePassword = [this](const std::string& name) { passwordFile_->removeUsers({name}); };
    hooks.addressLocksChanged = [this] {
        if (addressLocks_) addressLocks_->requestWrite();
    };
    // An expired right counts as removed only when it is gone from the
    // account server; otherwise the next period check tries again.
    hooks.removeDialin = [this](Account& account) {
        account.mutex().assertHeld();
        return rasUsers_->removeDialin(account) != DialinRemoval::kFailed;
    };
}

// Ends what the accounts and the monitor hand their records to: the notices
// still being mailed, the database jobs still queued, the password file.
void Service::stopInterfaces() {
    if (accounts_) accounts_->hooks = AccountHooks{};
    if (limitActions_) limitActions_->notice = nullptr;
    notices_.reset();
    if (dbLogger_) dbLogger_->finish();
    dbLogger_.reset();
    passwordFile_.reset();
}

// The tariff plans, the accounts, and an account for
// every user of the system's user list.
bool Service::loadPlansAndAccounts() {
    const std::string& folder = options_.programFolder;
    plans_ = std::make_unique<TariffTable>(folder, *config_, *log_);
    if (!plans_->load()) {
        log_->message(2051);
        return false;
    }
    if (plans_->size() == 0) {
        log_->message(2052);
        return false;
    }
    accountServer_ = options_.accountServer ? options_.accountServer
                                            : std::make_shared<NetAccountServer>(config_->accountServerUnc);
    rasUsers_ = std::make_unique<RasUserProperties>(config_->accountServerUnc, *log_);
    accounts_ = std::make_unique<AccountTable>(folder, *config_, *plans_, *log_, *accountServer_, *options_.clock);
    connectAccountHooks();
    if (!accounts_->load()) {
        log_->message(2050);
        return false;
    }
    accounts_->synchronise();
    // The address-lock file as the plans and accounts now stand.
    addressLocks_ = std::make_unique<AddressLockFile>(folder, *config_, *log_, addrLockWriteDone_, addrLockCopyDone_);
    addressLocks_->write(*plans_, *accounts_);
    addressLocks_->startWriter(*plans_, *accounts_);
    if (config_->readDialinOnStartup) rasUsers_->readAllDialin(*accounts_);
    limitActions_ = std::make_unique<LimitActions>(*config_, *accounts_, *log_, *options_.clock, rasUsers_.get());
    limitActions_->notice = [this](int slot, const AccountRecord& record) {
        if (notices_) notices_->send(slot, noticeAccountOf(record));
    };
    return true;
}

// The connection monitor with the modules it hands finished connections
// to, and a server monitor for this computer and every #addrasserver one.
void Service::createConnectionMonitor() {
    const std::string& folder = options_.programFolder;
    connectionLog_ = std::make_unique<ConnectionLog>(*config_, *log_, folder);
    commands_ = std::make_unique<CommandRunner>(*log_, *options_.clock);
    pinger_ = std::make_unique<Pinger>(*log_);
    connectionMonitor_ = std::make_unique<Monitor>(*config_, *plans_, *accounts_, *log_, *options_.clock, folder);
    MonitorContext& context = connectionMonitor_->context();
    context.csv = connectionLog_.get();
    context.commands = commands_.get();
    context.pinger = pinger_.get();
    context.hooks.portAllowed = portAllowed;
    connectMonitorHooks(context.hooks);
    connectionMonitor_->addServers(options_.schedules);
}

// The statistics collector and the connection-state page, which read the
// table of connection states that the connection monitor keeps.
void Service::startLoadViews() {
    const std::string& folder = options_.programFolder;
    const ConnectionStates& states = connectionMonitor_->states();
    stats_ = std::make_unique<Statistics>(folder, config_->enableStats != 0, states, *log_, *options_.clock, flags_);
    if (config_->enableStats) stats_->start();
    connectionMonitor_->hooks().traffic = [this](uint64_t sent, uint64_t received) {
        stats_->addTraffic(sent, received);
    };
    if (StatePage::enabled(*config_)) {
        statePage_ = std::make_unique<StatePage>(*config_, folder, states, *log_, *options_.clock, flags_);
        statePage_->start();
    }
}

// Where the monitor hands its notices, limit actions, dial-in changes and
// database rows.
void Service::connectMonitorHooks(MonitorHooks& hooks) {
    if (notices_)
        hooks.notice = [this](int slot, Account& account) {
            account.mutex().assertHeld();
            notices_->send(slot, noticeAccountOf(account.record()));
        };
    hooks.limitAction = [this](Account& account, int kind) { limitActions_->take(account, kind); };
    hooks.removeDialin = [this](Account& account) {
        account.mutex().assertHeld();
        return rasUsers_->removeDialin(account) == DialinRemoval::kRemoved;
    };
    hooks.readDialin = [this](Account& account) {
        account.mutex().assertHeld();
        rasUsers_->readDialin(account);
    };
    if (!dbLogger_) return;
    hooks.connectionRow = [this](const FinishedConnection& f) {
        FinishedConnectionRow row;
        row.reason = f.reason;
        row.startTime = int32_t(f.began);
        row.duration = f.duration;
        row.bytesSent = uint32_t(std::min<uint64_t>(f.bytesSent, UINT32_MAX));
        row.bytesReceived = uint32_t(std::min<uint64_t>(f.bytesReceived, UINT32_MAX));
        row.lineSpeed = f.lineSpeed;
        row.cost = float(f.cost);
        row.userName = f.user;
        row.address = f.address;
        row.port = f.server + "\\" + f.port;
        dbLogger_->postConnection(row);
    };
    // The cost of a connection has no info code of its own: 4, the one left free.
    hooks.moneyChange = [this](const FinishedConnection& f, double before, double after) {
        dbLogger_->postMoneyChange({f.accountName, float(before), float(after), 4, "service"});
    };
    hooks.accountChange = [this](const std::string& user, double before, double after, int code,
                                 const std::string& actor) {
        dbLogger_->postMoneyChange({user, float(before), float(after), code, actor});
    };
}

// The managers, the management protocol and
// its two listeners (the second one with #clienttool). A port that cannot
// be had is reported with entry 2045 and the service runs without it.
void Service::startListeners() {
    const std::string& folder = options_.programFolder;
    managers_ = std::make_unique<Managers>(folder, log_.get());
    managers_->load();
    OperationContext context{*config_, *plans_, *accounts_, *managers_, *log_, *options_.clock, monitorRequests_,
                             &connectionMonitor_->states(), &connectionMonitor_->recent(), passwordFile_.get(),
                             dbLogger_.get(), {}, rasUsers_.get(), {}, {}, {}};
    Monitor& monitor = *connectionMonitor_;
    auto serverIndex = [&monitor](const std::string& server) -> std::optional<size_t> {
        for (size_t i = 0; i < monitor.serverCount(); ++i)
            if (monitor.server(i).server() == server) return i;
        return std::nullopt;
    };
    context.schedule = [&monitor, serverIndex](const std::string& server) -> ServerSchedule* {
        auto i = serverIndex(server);
        return i ? monitor.schedule(*i) : nullptr;
    };
    context.serverVersion = [&monitor, serverIndex](const std::string& server) {
        auto i = serverIndex(server);
        return i ? monitor.server(*i).osMajorVersion() : 5;
    };
    context.statisticsBlock = [this] { return stats_ ? stats_->periodBlock() : std::vector<uint8_t>{}; };
    operations_ = std::make_unique<Operations>(context);
    if (config_->enableExternalCommands) {
        externalCommands_ = std::make_unique<ExternalCommands>(context, *operations_, folder);
        log_->status(2080, externalCommands_->start());
    }
    managementServer_ =
        std::make_unique<ManagementServer>(*operations_, *managers_, *zlib_, *log_, config_->listenPort);
    log_->status(2045, managementServer_->start());
    if (config_->clientTool) {
        ClientListener::Context client{*config_, *accounts_, connectionMonitor_->states(), *operations_, *log_,
                                       [this](const std::string& user) { return rasUsers_->canChangePassword(user); }};
        clientListener_ = std::make_unique<ClientListener>(client, config_->clientPort);
        if (!clientListener_->start()) log_->status(2045, false);
    }
}

// The listeners stop accepting and their sessions end before anything they
// use is released. The operations stay for the monitor's command files
// until the monitor has stopped.
void Service::stopListeners() {
    if (clientListener_) clientListener_->stop();
    if (managementServer_) managementServer_->stop();
    clientListener_.reset();
    managementServer_.reset();
}

// One pass over everything the monitor watches: the command files, the
// export request, the plan reload, the hourly work and every server
// (Monitor::cycle).
void Service::monitorCycle(const MonitorThread::Token& token) {
    if (externalCommands_) externalCommands_->poll();
    for (uint32_t number : monitorRequests_.takeDisconnects()) connectionMonitor_->requestDisconnect(number);
    for (const std::string& server : monitorRequests_.takeDisconnectAll())
        connectionMonitor_->requestDisconnectAll(server);
    if (monitorRequests_.takeExport()) connectionMonitor_->requestExport();
    connectionMonitor_->cycle(token);
}

// #logcycletime 1: a line per monitor cycle with its duration and the
// connections it went through, for measurements at scale.
MonitorThread::Cycle Service::timedCycle(MonitorThread::Cycle cycle) {
    return [this, cycle = std::move(cycle)](const MonitorThread::Token& token) {
        auto began = std::chrono::steady_clock::now();
        cycle(token);
        std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - began;
        size_t connections = 0;
        for (size_t i = 0; i < connectionMonitor_->serverCount(); ++i)
            connections += connectionMonitor_->server(i).connectionCount();
        log_->write(format("monitor cycle %.1f ms, %zu connections", took.count(), connections));
    };
}

void Service::stop() {
    flags_.stop = true;
    flags_.stopEvent.set();
    stopListeners();
    watchdog_->stop(kWatchdogStopTimeout);
    monitor_->stop(kMonitorStopTimeout);
    watchdog_.reset();
    monitor_.reset();
    externalCommands_.reset();
    operations_.reset();
    managers_.reset();

    // The records end as the service stops; the modules they log to go after them.
    statePage_.reset();
    if (connectionMonitor_) connectionMonitor_->stop(systemShutdown_);
    // The statistics keep the last interval; they read the monitor's table.
    stats_.reset();
    connectionMonitor_.reset();
    if (commands_) commands_->waitAll();
    pinger_.reset();
    commands_.reset();
    connectionLog_.reset();

    stopInterfaces();
    limitActions_.reset();
    if (addressLocks_) addressLocks_->stop();
    addressLocks_.reset();
    accounts_.reset();
    rasUsers_.reset();
    plans_.reset();
    accountServer_.reset();
    config_.reset();
    zlib_.reset();

    log_->message(1001);
    {
        MutexLock lock(logMutex_);
        log_.reset();
    }
    events_.reportPlain(platform::EventType::Information, kEventServiceStopped);
}

int runService(const std::string& programFolder) {
    int exitCode = 0;
    unsigned error = platform::ServiceHost::startDispatcher(kServiceName, [&](platform::ServiceHost& host) {
        ServiceOptions options;
        options.programFolder = programFolder;
        Service service(options, &host);
        host.registerControlHandler([&service](uint32_t control) { service.control(control); });
        service.reportStatus(ServiceState::StartPending, 0, kStartWaitHint);
        exitCode = service.run();
        host.registerControlHandler(nullptr);
        service.reportStatus(ServiceState::Stopped, uint32_t(exitCode), 0);
    });
    if (error != 0) {
        ServiceEvents().reportErrorText(kEventError, "StartServiceCtrlDispatcher failed.");
        return 1;
    }
    return exitCode;
}

}  // namespace zendral::service
