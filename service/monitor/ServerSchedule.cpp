/*
 * Keeps a weekly schedule, in half-hour cells, of when one server's RAS service should run, and
 * starts or stops that service to match it. The schedule is read from the server's file at
 * construction. After that, a worker thread ticks about every 5 s: it compares the cell for the
 * local time with whether the service is running. save() rewrites the file and then the copy in
 * memory, both under the mutex that tick() and bytes() also take. The controller keeps the
 * service-manager handles and reopens them after any failed call.
 */
#include "service/monitor/ServerSchedule.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <shared_mutex>
#include <vector>

#include "common/AccountRecord.h"
#include "common/AtomicFile.h"
#include "common/Text.h"
#include "platform/ErrorText.h"
#include "platform/MprApi.h"
#include "service/core/MonitorThread.h"
#include "service/core/ServiceLog.h"
#include "service/accounts/TariffPlan.h"

namespace zendral::service {

using platform::ServiceState;

// Only a flag byte of 1 puts the schedule in force; any other value decodes as not in force.
std::optional<ScheduleFile> ScheduleFile::decode(std::span<const uint8_t> bytes) {
    std::optional<protocol::ScheduleBlock> block = protocol::decodeSchedule(bytes);
    if (!block) return std::nullopt;
    ScheduleFile file;
    file.inForce = block->flag == 1;
    file.run = block->cells;
    return file;
}

// When the encoded block is shorter than kScheduleSize, the rest of the array stays zero.
std::array<uint8_t, kScheduleSize> ScheduleFile::encode() const {
    std::vector<uint8_t> block = protocol::encodeSchedule({uint8_t(inForce ? 1 : 0), run});
    std::array<uint8_t, kScheduleSize> bytes{};
    std::copy(block.begin(), block.end(), bytes.begin());
    return bytes;
}

// Example: Wednesday 14:45 gives tm_wday 3, so weekday 2; then (2*24+14)*2+1 = 125. The results
// run from 0 to 335.
int halfHourSlot(const std::tm& local) {
    int weekday = (local.tm_wday + 6) % 7;  // Monday 0
    return (weekday * 24 + local.tm_hour) * 2 + (local.tm_min >= 30 ? 1 : 0);
}

// ---- controller ----

RasServiceController::RasServiceController(std::string server, int osMajorVersion)
    : server_(std::move(server)), serviceName_(osMajorVersion <= 4 ? "router" : "remoteaccess") {}

RasServiceController::~RasServiceController() { close(); }

// The handles are zeroed, so a later close(), such as the destructor's, does nothing.
void RasServiceController::close() {
    if (service_) platform::CloseServiceHandle(service_);
    if (manager_) platform::CloseServiceHandle(manager_);
    service_ = manager_ = 0;
}

// Any failure closes both handles, which leaves the controller unusable until refresh() reopens
// it.
bool RasServiceController::check(unsigned status) {
    if (status == platform::kErrorSuccess) return true;
    close();
    return false;
}

// service_ is set only after OpenService succeeds, so a half-open controller holds just the
// manager handle, and check() closes that too.
bool RasServiceController::open() {
    close();
    if (!check(platform::OpenSCManager(server_, platform::kScManagerAllAccess, &manager_))) return false;
    platform::ScHandle service = 0;
    if (!check(platform::OpenService(manager_, serviceName_, platform::kServiceAllAccess, &service))) return false;
    service_ = service;
    refresh();
    return usable();
}

// When a query fails, the handles are closed and state_ keeps its last value.
void RasServiceController::refresh() {
    if (!usable()) {
        open();
        return;
    }
    platform::ServiceStatus status;
    if (check(platform::QueryServiceStatus(service_, &status))) state_ = status.currentState;
}

bool RasServiceController::start() { return usable() && check(platform::StartService(service_)); }

bool RasServiceController::stop() {
    platform::ServiceStatus status;
    return usable() && check(platform::ControlService(service_, platform::kControlStop, &status));
}

// ---- schedule ----

namespace {

// Example: "\\Srv1" becomes "srv1", and the path is programFolder + "config/srv1.sch".
std::string scheduleFilePath(const std::string& programFolder, const std::string& server) {
    std::string name = toLower(server);
    while (!name.empty() && name.front() == '\\') name.erase(0, 1);
    // A server name that is no plain file name gets no schedule file.
    if (!isSafeFileName(name)) return {};
    return programFolder + "config/" + name + ".sch";
}

}  // namespace

ServerSchedule::ServerSchedule(std::string server, int osMajorVersion, std::string programFolder, ServiceLog& log,
                               const Clock& clock)
    : server_(std::move(server)), filePath_(scheduleFilePath(programFolder, server_)), log_(log), clock_(clock),
      controller_(server_, osMajorVersion) {
    // With no path or no readable file, the default schedule stays in place. An unreadable file
    // also logs entry 2061.
    std::ifstream in(filePath_, std::ios::binary);
    if (!filePath_.empty() && in) {
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (auto file = ScheduleFile::decode(bytes))
            schedule_ = *file;
        else
            log_.message(2061, printableName(server_));
    }
    log_.write(formatMessage(2039, {printableName(server_), controller_.open() ? ServiceLog::kSuccess
                                                                                : ServiceLog::kFailure}));
    running_ = platform::MprAdminIsServiceRunning(server_);
}

ServerSchedule::~ServerSchedule() { stop(); }

void ServerSchedule::start(WorkerFlags& flags) {
    // Calling start() while the thread is still running does nothing.
    if (thread_.joinable()) return;
    stopping_ = false;
    thread_ = std::thread([this, &flags] { run(flags); });
}

void ServerSchedule::stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
}

void ServerSchedule::run(WorkerFlags& flags) {
    while (!flags.stop && !stopping_) {
        tick();
        // 5 s on the stop event, in slices so that stop() ends the thread too.
        for (int slice = 0; slice < 20 && !flags.stop && !stopping_; ++slice)
            flags.stopEvent.waitFor(std::chrono::milliseconds(250));
    }
}

// The schedule is copied under the lock, so save() can run at the same time as a tick. The service
// is stopped only in state Running and started only in state Stopped. This leaves a start or stop
// that is still under way untouched until it finishes.
void ServerSchedule::tick() {
    bool running = platform::MprAdminIsServiceRunning(server_);
    running_ = running;
    controller_.refresh();
    ScheduleFile schedule;
    {
        MutexLock lock(mutex_);
        schedule = schedule_;
    }
    if (!schedule.inForce || !controller_.usable()) return;
    int slot = halfHourSlot(clock_.localNow());
    if (slot < 0 || slot >= static_cast<int>(kHalfHours)) return;
    bool wanted = schedule.run[static_cast<size_t>(slot)] != 0;
    if (wanted == running) return;
    if (running && controller_.state() == ServiceState::Running)
        controller_.stop();
    else if (!running && controller_.state() == ServiceState::Stopped)
        controller_.start();
}

// The copy in memory changes only after the file has been replaced.
bool ServerSchedule::save(std::span<const uint8_t, kScheduleSize> bytes) {
    if (filePath_.empty()) return false;
    std::string data(bytes.begin(), bytes.end());
    if (!replaceFile(filePath_, data)) return false;
    MutexLock lock(mutex_);
    schedule_ = *ScheduleFile::decode(bytes);
    return true;
}

std::array<uint8_t, kScheduleSize> ServerSchedule::bytes() const {
    MutexLock lock(mutex_);
    return schedule_.encode();
}

// The key is "server\port" in lower case. With the allow-list flag, only listed ports are let in;
// without it, listed ports are refused.
bool portAllowed(const TariffPlan& plan, const std::string& server, const std::string& port) {
    std::string key = toLower(server + "\\" + port);
    bool listed;
    {
        std::shared_lock lock(plan.mutex());
        const auto& ports = plan.data().rasPorts;
        listed = std::find(ports.begin(), ports.end(), key) != ports.end();
    }
    return plan.hasFlag(tariff_flag::kPortAllowList) ? listed : !listed;
}

}  // namespace zendral::service
