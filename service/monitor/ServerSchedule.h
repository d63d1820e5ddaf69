// The schedule of one monitored dial-in server: its weekly half-hour plan
// of when the server's RAS service should run (config/<server>.sch), the
// controller of that service on the server, and the thread that every 5 s
// refreshes the server's running state for the monitor and starts or stops
// the service by the plan.
//
// Also the port rule of a plan (reason 27).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "common/Clock.h"
#include "common/ManagementProtocol.h"
#include "common/Mutex.h"
#include "platform/RemoteService.h"

namespace zendral::service {

class ServiceLog;
class TariffPlan;
struct WorkerFlags;

inline constexpr size_t kScheduleSize = protocol::schedule_block::kSize;
inline constexpr size_t kHalfHours = protocol::schedule_block::kHalfHours;

// The schedule file holds the schedule block of the management protocol:
// byte 0 says whether the schedule is in force, then one byte per half hour
// of the week from Monday 00:00: 1 run, 0 stopped.
struct ScheduleFile {
    bool inForce = false;
    std::array<uint8_t, kHalfHours> run;
    ScheduleFile() { run.fill(1); }

    // Nothing when the size is not exactly 337 bytes.
    static std::optional<ScheduleFile> decode(std::span<const uint8_t> bytes);
    std::array<uint8_t, kScheduleSize> encode() const;
};

// ((weekday, Monday 0) * 24 + hour) * 2 + (1 from minute 30): 0 to 335.
int halfHourSlot(const std::tm& local);

// The server's RAS service through its service control manager: "router"
// on servers of major version 4 or lower, "remoteaccess" on later ones.
// A failed call leaves it unusable until it is opened again.
class RasServiceController {
public:
    RasServiceController(std::string server, int osMajorVersion);
    ~RasServiceController();
    RasServiceController(const RasServiceController&) = delete;
    RasServiceController& operator=(const RasServiceController&) = delete;

    bool open();
    // Queries the state, opening the controller again when it was unusable.
    void refresh();
    bool usable() const { return service_ != 0; }
    platform::ServiceState state() const { return state_; }
    bool start();
    bool stop();

private:
    void close();
    bool check(unsigned status);

    std::string server_;
    std::string serviceName_;
    platform::ScHandle manager_ = 0;
    platform::ScHandle service_ = 0;
    platform::ServiceState state_ = platform::ServiceState::Stopped;
};

class ServerSchedule {
public:
    // `server` as "\\name". Reads the schedule file (entry 2061 for a
    // damaged one), opens the controller (entry 2039) and reads whether the
    // server's RAS service runs.
    ServerSchedule(std::string server, int osMajorVersion, std::string programFolder, ServiceLog& log,
                   const Clock& clock);
    ~ServerSchedule();
    ServerSchedule(const ServerSchedule&) = delete;
    ServerSchedule& operator=(const ServerSchedule&) = delete;

    // Whether the server's RAS service ran at the last look.
    bool running() const { return running_.load(); }

    void start(WorkerFlags& flags);
    void stop();
    // One look: the running state, the controller, and the plan's start or stop.
    void tick();

    // Writes the 337 bytes to the file and puts them in force at once.
    bool save(std::span<const uint8_t, kScheduleSize> bytes);
    std::array<uint8_t, kScheduleSize> bytes() const;
    const std::string& filePath() const { return filePath_; }

private:
    void run(WorkerFlags& flags);

    std::string server_;
    std::string filePath_;
    ServiceLog& log_;
    const Clock& clock_;
    RasServiceController controller_;
    mutable Mutex mutex_;
    ScheduleFile schedule_ GUARDED_BY(mutex_);  // read by the thread and replaced by save()
    std::atomic<bool> running_{false};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// Whether a plan lets a user on "server\port" (server with its leading
// "\\"): with plan flag 0x2000 only the listed ports, else every port but
// the listed ones.
bool portAllowed(const TariffPlan& plan, const std::string& server, const std::string& port);

}  // namespace zendral::service
