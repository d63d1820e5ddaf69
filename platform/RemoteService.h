// Remote service control: the service control manager of a server and its
// RAS service, under the published names, as the service's schedule
// threads start and stop the RAS service of a server. A `rasd` server
// knows one service: "Router" on servers of major version 4 and
// "RemoteAccess" on later ones (names compare without regard to case).
//
// Each returns 0 or a Windows error number: ERROR_SERVICE_DOES_NOT_EXIST
// (1060), ERROR_SERVICE_ALREADY_RUNNING (1056), ERROR_SERVICE_NOT_ACTIVE
// (1062), ERROR_INVALID_HANDLE (6), RPC_S_SERVER_UNAVAILABLE (1722) when
// the server does not run. Access masks are accepted and not checked.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ServiceStatus.h"

namespace zendral::platform {

using ScHandle = uintptr_t;

constexpr uint32_t kScManagerAllAccess = 0xF003F;
constexpr uint32_t kServiceAllAccess = 0xF01FF;

unsigned OpenSCManager(const std::string& machineName, uint32_t desiredAccess, ScHandle* manager);
unsigned OpenService(ScHandle manager, const std::string& serviceName, uint32_t desiredAccess, ScHandle* service);
unsigned StartService(ScHandle service);
// SERVICE_CONTROL_STOP or SERVICE_CONTROL_INTERROGATE; the state after it.
unsigned ControlService(ScHandle service, uint32_t control, ServiceStatus* status);
unsigned QueryServiceStatus(ScHandle service, ServiceStatus* status);
unsigned CloseServiceHandle(ScHandle handle);

}  // namespace zendral::platform
