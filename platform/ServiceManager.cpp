#include "platform/ServiceManager.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/AtomicFile.h"
#include "common/Text.h"
#include "platform/ErrorText.h"
#include "platform/ProgramFolder.h"
#include "platform/Process.h"

namespace zendral::platform {

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The ZENDRAL_* settings of the installing process travel into the unit, so
// the service started by systemd finds the same registry and folders.
std::string environmentLines() {
    static const char* const names[] = {"ZENDRAL_HOME", "ZENDRAL_REGISTRY", "ZENDRAL_RUN_DIR", "ZENDRAL_RAS_DIR",
                                        "ZENDRAL_COMPUTERNAME", "ZENDRAL_EVENTLOG"};
    std::string lines;
    for (const char* name : names)
        if (const char* value = std::getenv(name); value && *value)
            lines += format("Environment=\"%s=%s\"\n", name, value);
    return lines;
}

void reloadSystemd() {
    struct stat st {};
    if (::stat("/run/systemd/system", &st) != 0) return;  // systemd is not the running service manager
    pid_t pid = 0;
    if (startProcess({"systemctl", "daemon-reload"}, &pid) == 0) waitProcess(pid);
}


}  // namespace

std::string ServiceManager::serviceKey(const std::string& name) {
    return "SYSTEM\\CurrentControlSet\\Services\\" + name;
}

std::string ServiceManager::unitDirectory() {
    const char* dir = std::getenv("ZENDRAL_UNIT_DIR");
    return withTrailingSlash((dir && *dir) ? dir : "/etc/systemd/system");
}

std::string ServiceManager::unitPath(const std::string& name) { return unitDirectory() + toLower(name) + ".service"; }

std::string ServiceManager::unitText(const ServiceDefinition& service) {
    std::string text = "[Unit]\nDescription=" + service.displayName + "\nAfter=network.target\n\n";
    text += "[Service]\nType=notify\nNotifyAccess=main\n";
    text += "ExecStart=\"" + service.imagePath + "\"\n";
    text += environmentLines();
    text += "KillSignal=SIGTERM\nTimeoutStopSec=60\n";
    // Demand start: the unit is installed but not enabled; "systemctl start" runs it.
    text += "\n[Install]\nWantedBy=multi-user.target\n";
    return text;
}

unsigned ServiceManager::createService(const ServiceDefinition& service) {
    if (openService(service.name) == 0) return kErrorServiceExists;
    std::vector<std::string> groups, services;
    for (const std::string& d : service.dependencies)
        (d.starts_with("+") ? groups : services).push_back(d.starts_with("+") ? d.substr(1) : d);

    std::error_code ec;
    std::filesystem::create_directories(unitDirectory(), ec);
    if (!replaceFile(unitPath(service.name), unitText(service))) return kErrorAccessDenied;

    std::string key = serviceKey(service.name);
    bool ok = registry_.update([&](RegistryTree& tree) {
        tree.createKey(key);
        tree.setValue(key, "Type", RegValue::ofDword(service.serviceType));
        tree.setValue(key, "Start", RegValue::ofDword(service.startType));
        tree.setValue(key, "ErrorControl", RegValue::ofDword(service.errorControl));
        tree.setValue(key, "ImagePath", RegValue::ofString(service.imagePath));
        tree.setValue(key, "DisplayName", RegValue::ofString(service.displayName));
        tree.setValue(key, "ObjectName", RegValue::ofString(service.account.empty() ? "LocalSystem" : service.account));
        if (!groups.empty()) tree.setValue(key, "DependOnGroup", RegValue::ofMultiString(groups));
        if (!services.empty()) tree.setValue(key, "DependOnService", RegValue::ofMultiString(services));
        return true;
    });
    if (!ok) {
        std::filesystem::remove(unitPath(service.name), ec);
        return kErrorAccessDenied;
    }
    reloadSystemd();
    return 0;
}

unsigned ServiceManager::openService(const std::string& name) const {
    return registry_.keyExists(serviceKey(name)) ? 0u : unsigned(kErrorServiceDoesNotExist);
}

unsigned ServiceManager::queryStatus(const std::string& name, ServiceStatus& status) const {
    if (unsigned error = openService(name)) return error;
    status = ServiceStatus{};
    std::optional<long> pid = runningInstance(name);
    if (!pid) return 0;  // stopped
    std::optional<ServiceStatus> reported = parseStatus(readFile(statusFilePath(name)));
    status = reported.value_or(ServiceStatus{kServiceOwnProcess, ServiceState::StartPending});
    if (status.currentState == ServiceState::Stopped) status.currentState = ServiceState::StopPending;
    return 0;
}

unsigned ServiceManager::controlService(const std::string& name, uint32_t control, ServiceStatus& status) {
    if (unsigned error = queryStatus(name, status)) return error;
    std::optional<long> pid = runningInstance(name);
    if (!pid) return kErrorServiceNotActive;
    uint32_t needed = 0;
    if (control == kControlStop) needed = kAcceptStop;
    if (control == kControlShutdown) needed = kAcceptShutdown;
    if (*pid <= 0 || (needed && !(status.controlsAccepted & needed))) return kErrorServiceCannotAcceptCtrl;
    int signal = control == kControlStop ? SIGTERM : control == kControlShutdown ? SIGPWR : SIGHUP;
    if (::kill(pid_t(*pid), signal) != 0) return errno == EPERM ? kErrorAccessDenied : kErrorServiceNotActive;
    return 0;
}

unsigned ServiceManager::deleteService(const std::string& name) {
    if (unsigned error = openService(name)) return error;
    if (!registry_.deleteKey(serviceKey(name))) return kErrorAccessDenied;
    std::error_code ec;
    std::filesystem::remove(unitPath(name), ec);
    reloadSystemd();
    return 0;
}

}  // namespace zendral::platform
