// The service control manager, as the installer and other programs see
// it. A service is recorded under SYSTEM\CurrentControlSet\Services\<name>
// in the registry as Windows records it, and as a systemd unit
// "<name>.service" in ZENDRAL_UNIT_DIR (default /etc/systemd/system). A
// running instance is known by its locked pid file (ServiceStatus.h);
// controls reach it as signals: stop SIGTERM, shutdown SIGPWR,
// interrogate SIGHUP.
#pragma once

#include <string>
#include <vector>

#include "platform/Registry.h"
#include "platform/ServiceStatus.h"

namespace zendral::platform {

struct ServiceDefinition {
    std::string name;
    std::string displayName;
    std::string imagePath;
    uint32_t serviceType = kServiceOwnProcess;
    uint32_t startType = kServiceDemandStart;
    uint32_t errorControl = kServiceErrorNormal;
    // Services it depends on; an entry that begins with "+" names a load-order group.
    std::vector<std::string> dependencies;
    std::string account;  // empty: LocalSystem
};

class ServiceManager {
public:
    explicit ServiceManager(Registry registry) : registry_(std::move(registry)) {}

    static std::string serviceKey(const std::string& name);
    static std::string unitDirectory();
    static std::string unitPath(const std::string& name);
    static std::string unitText(const ServiceDefinition& service);

    // Each returns 0 or a Windows error number (ErrorText.h).
    unsigned createService(const ServiceDefinition& service);
    unsigned openService(const std::string& name) const;  // 0 when installed
    unsigned controlService(const std::string& name, uint32_t control, ServiceStatus& status);
    unsigned queryStatus(const std::string& name, ServiceStatus& status) const;
    unsigned deleteService(const std::string& name);

private:
    Registry registry_;
};

}  // namespace zendral::platform
