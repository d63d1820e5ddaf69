#include "service/Installer.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "common/Messages.h"
#include "common/Text.h"
#include "platform/ErrorText.h"
#include "platform/ProgramFolder.h"
#include "platform/ServiceManager.h"
#include "service/core/ServiceIdentity.h"

namespace zendral::service {

using platform::ServiceManager;
using platform::ServiceState;

namespace {

std::string errorWithCode(unsigned code) {
    return format("%s (0x%x)", platform::errorText(code).c_str(), code);
}

// Opening the service manager needs write access to the registry, as only
// an administrator may change services.
unsigned openServiceManager(platform::Registry& registry) {
    std::filesystem::path folder = std::filesystem::path(registry.path()).parent_path();
    std::error_code ec;
    if (!folder.empty()) std::filesystem::create_directories(folder, ec);
    if (!folder.empty() && ::access(folder.c_str(), W_OK) != 0) return platform::kErrorAccessDenied;
    return 0;
}

}  // namespace

void installService(platform::Registry& registry, std::ostream& out) {
    std::string path = platform::programPath();
    if (path.empty()) {
        out << format("Unable to install %s - %s\n", kDisplayName, platform::systemErrorText(errno).c_str());
        return;
    }
    std::string folder = path.substr(0, path.rfind('/') + 1);

    registry.update([&](platform::RegistryTree& tree) {
        tree.setValue(kEventLogKey, "EventMessageFile", platform::RegValue::ofString(path));
        tree.setValue(kEventLogKey, "TypesSupported", platform::RegValue::ofDword(7));
        tree.setValue(kAdminDllKey, "DLLPath", platform::RegValue::ofString(folder + kCalloutLibrary));
        tree.setValue(kAdminDllKey, "DisplayName", platform::RegValue::ofString(std::string(messageText(1019))));
        return true;
    });

    if (unsigned error = openServiceManager(registry)) {
        out << format("ОpenSCManager failed - %s\n", errorWithCode(error).c_str());
        return;
    }
    platform::ServiceDefinition definition;
    definition.name = kServiceName;
    definition.displayName = kDisplayName;
    definition.imagePath = path;
    definition.dependencies = {kDependencyGroup};
    ServiceManager manager(registry);
    if (unsigned error = manager.createService(definition))
        out << format("CreateService failed - %s\n", errorWithCode(error).c_str());
    else
        out << format("%s installed.\n", kDisplayName);
}

void removeService(platform::Registry& registry, std::ostream& out) {
    if (unsigned error = openServiceManager(registry)) {
        out << format("OpenSCManager failed- %s\n", errorWithCode(error).c_str());
        return;
    }
    ServiceManager manager(registry);
    if (unsigned error = manager.openService(kServiceName)) {
        out << format("OpenService failed - %s\n", errorWithCode(error).c_str());
        return;
    }

    platform::ServiceStatus status;
    if (manager.controlService(kServiceName, platform::kControlStop, status) == 0) {
        out << format("Stoping %s.", kDisplayName) << std::flush;
        std::this_thread::sleep_for(std::chrono::seconds(1));
        while (manager.queryStatus(kServiceName, status) == 0 && status.currentState == ServiceState::StopPending) {
            out << "." << std::flush;
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        if (status.currentState == ServiceState::Stopped)
            out << format("\n%s stopped.\n", kDisplayName);
        else
            out << format("\n%s failed to stop.\n", kDisplayName);
    }

    if (unsigned error = manager.deleteService(kServiceName))
        out << format("DeleteService failed - %s\n", errorWithCode(error).c_str());
    else
        out << format("%s removed.\n", kDisplayName);

    registry.update([](platform::RegistryTree& tree) {
        tree.deleteValue(kEventLogKey, "EventMessageFile");
        tree.deleteValue(kEventLogKey, "TypesSupported");
        tree.deleteKey(kEventLogKey);
        tree.deleteValue(kAdminDllKey, "DisplayName");
        tree.deleteValue(kAdminDllKey, "DLLPath");
        tree.deleteKey(kAdminDllKey);
        return true;
    });
}

}  // namespace zendral::service
