// A service's reported status, and where a running service keeps it: a
// pid file locked for the life of the process, and a status file beside it,
// both in ZENDRAL_RUN_DIR (default /run/zendral).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zendral::platform {

enum class ServiceState : uint32_t {
    Stopped = 1,
    StartPending = 2,
    StopPending = 3,
    Running = 4,
};

enum ServiceControl : uint32_t {
    kControlStop = 1,
    kControlInterrogate = 4,
    kControlShutdown = 5,
};

enum ServiceAccept : uint32_t {
    kAcceptStop = 1,
    kAcceptShutdown = 4,
};

constexpr uint32_t kServiceOwnProcess = 16;
constexpr uint32_t kServiceDemandStart = 3;
constexpr uint32_t kServiceErrorNormal = 1;

struct ServiceStatus {
    uint32_t serviceType = kServiceOwnProcess;
    ServiceState currentState = ServiceState::Stopped;
    uint32_t controlsAccepted = 0;
    uint32_t exitCode = 0;
    uint32_t specificExitCode = 0;
    uint32_t checkPoint = 0;
    uint32_t waitHint = 0;
};

const char* stateName(ServiceState state);

std::string runDirectory();
std::string pidFilePath(const std::string& serviceName);
std::string statusFilePath(const std::string& serviceName);

// The status file's text: "key=value" lines; parsing returns nothing for a
// text that is not one.
std::string serializeStatus(const ServiceStatus& status, long pid);
std::optional<ServiceStatus> parseStatus(const std::string& text, long* pid = nullptr);

// The pid of the running instance, when the pid file is locked by one;
// -1 when an instance has just started and not yet written its pid.
std::optional<long> runningInstance(const std::string& serviceName);

}  // namespace zendral::platform
