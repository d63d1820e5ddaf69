#include "service/Service.h"

#include "common/Text.h"
#include "platform/ErrorText.h"
#include "platform/ServiceHost.h"
#include "service/ServiceIdentity.h"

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
    std::lock_guard lock(statusMutex_);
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
    std::lock_guard lock(logMutex_);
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
        std::lock_guard lock(logMutex_);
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
    monitor_ = std::make_unique<MonitorThread>(flags_, monitorPeriod, std::move(cycle));
    flags_.stop = false;
    monitor_->start();

    auto watchdogPeriod = options_.watchdogPeriod.count() ? options_.watchdogPeriod
                                                          : std::chrono::milliseconds(config_->checkEvery * 36000);
    watchdog_ = std::make_unique<Watchdog>(flags_, watchdogPeriod, *monitor_, *log_);
    watchdog_->start();
    log_->status(2059, true);
    return true;
}

// Start steps 16 and 17, and the password file: the modules that the
// accounts and the monitor hand their records to. A database logger that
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
        hooks.saved = [this](const Account& account) { dbLogger_->postAccount(account.record); };
        hooks.deleted = [this](const AccountRecord& record) { dbLogger_->postDeletion(fieldText(record.userName)); };
    }
    hooks.removePassword = [this](const std::string& name) { passwordFile_->removeUsers({name}); };
}

// Ends what the accounts and the monitor hand their records to: the notices
// still being mailed, the database jobs still queued, the password file.
void Service::stopInterfaces() {
    if (accounts_) accounts_->hooks = AccountHooks{};
    notices_.reset();
    if (dbLogger_) dbLogger_->finish();
    dbLogger_.reset();
    passwordFile_.reset();
}

// Start steps 20 to 22: the tariff plans, the accounts, and an account for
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
    accounts_ = std::make_unique<AccountTable>(folder, *config_, *plans_, *log_, *accountServer_, *options_.clock);
    connectAccountHooks();
    if (!accounts_->load()) {
        log_->message(2050);
        return false;
    }
    accounts_->synchronise();
    return true;
}

// One pass over everything the monitor watches. The modules that take part
// in it (server monitors, command processor, tariff reload, hourly work)
// add their steps here.
void Service::monitorCycle(const MonitorThread::Token&) {
    plans_->reloadChanged();
}

void Service::stop() {
    flags_.stop = true;
    flags_.stopEvent.set();
    watchdog_->stop(kWatchdogStopTimeout);
    monitor_->stop(kMonitorStopTimeout);
    watchdog_.reset();
    monitor_.reset();

    stopInterfaces();
    accounts_.reset();
    plans_.reset();
    accountServer_.reset();
    config_.reset();
    zlib_.reset();

    log_->message(1001);
    {
        std::lock_guard lock(logMutex_);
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
