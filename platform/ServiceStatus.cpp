#include "platform/ServiceStatus.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "common/Text.h"
#include "platform/ProgramFolder.h"

namespace zendral::platform {

const char* stateName(ServiceState state) {
    switch (state) {
        case ServiceState::Stopped: return "stopped";
        case ServiceState::StartPending: return "start-pending";
        case ServiceState::StopPending: return "stop-pending";
        case ServiceState::Running: return "running";
    }
    return "unknown";
}

std::string runDirectory() {
    const char* dir = std::getenv("ZENDRAL_RUN_DIR");
    return withTrailingSlash((dir && *dir) ? dir : "/run/zendral");
}

std::string pidFilePath(const std::string& serviceName) { return runDirectory() + toLower(serviceName) + ".pid"; }
std::string statusFilePath(const std::string& serviceName) { return runDirectory() + toLower(serviceName) + ".status"; }

std::string serializeStatus(const ServiceStatus& s, long pid) {
    return format("state=%u\ncontrols=%u\nexitcode=%u\nspecificexitcode=%u\ncheckpoint=%u\nwaithint=%u\npid=%ld\nname=%s\n",
                  unsigned(s.currentState), s.controlsAccepted, s.exitCode, s.specificExitCode, s.checkPoint,
                  s.waitHint, pid, stateName(s.currentState));
}

std::optional<ServiceStatus> parseStatus(const std::string& text, long* pid) {
    ServiceStatus s;
    bool haveState = false;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq);
        uint32_t value = uint32_t(readInt(line.substr(eq + 1)));
        if (key == "state") {
            if (value < 1 || value > 4) return std::nullopt;
            s.currentState = ServiceState(value);
            haveState = true;
        } else if (key == "controls") s.controlsAccepted = value;
        else if (key == "exitcode") s.exitCode = value;
        else if (key == "specificexitcode") s.specificExitCode = value;
        else if (key == "checkpoint") s.checkPoint = value;
        else if (key == "waithint") s.waitHint = value;
        else if (key == "pid" && pid) *pid = long(value);
    }
    if (!haveState) return std::nullopt;
    return s;
}

std::optional<long> runningInstance(const std::string& serviceName) {
    int fd = ::open(pidFilePath(serviceName).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::optional<long> pid;
    if (flock(fd, LOCK_SH | LOCK_NB) == 0) {
        flock(fd, LOCK_UN);  // nobody holds it: no instance runs
    } else {
        char buffer[32] = {};
        ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
        long value = n > 0 ? std::strtol(buffer, nullptr, 10) : 0;
        pid = value > 0 ? value : -1;  // -1: running, but its pid is not written yet
    }
    ::close(fd);
    return pid;
}

}  // namespace zendral::platform
