#include "platform/RemoteService.h"

#include "platform/ErrorText.h"
#include <optional>

#include "platform/HandleTable.h"
#include "platform/RasBackend.h"

namespace zendral::platform {

using ras::RasMessage;
using ras::RasOp;
using ras::RasReader;

namespace {

struct ScTarget {
    std::string server;
    std::string service;  // empty for the service control manager itself
};

HandleTable<ScTarget>& handles() {
    static HandleTable<ScTarget> table;
    return table;
}

unsigned scStatus(unsigned status) { return status == kErrorBadNetpath ? kRpcServerUnavailable : status; }

// Sends a request about the service of a handle; ERROR_INVALID_HANDLE for
// a handle that is no service handle.
unsigned serviceCall(ScHandle service, RasOp op, RasMessage& reply, std::optional<uint32_t> control = std::nullopt) {
    std::optional<ScTarget> target = handles().get(service);
    if (!target || target->service.empty()) return kErrorInvalidHandle;
    RasMessage m;
    m.op = static_cast<uint16_t>(op);
    m.add(target->service);
    if (control) m.add(*control);
    reply = rasCall(target->server, m);
    return scStatus(reply.status);
}

unsigned readStatus(const RasMessage& reply, ServiceStatus* status) {
    RasReader in(reply);
    uint32_t state = in.number32(), accepted = in.number32(), checkPoint = in.number32(), waitHint = in.number32();
    if (!in.done() || state < 1 || state > 4) return kRpcCallFailed;
    if (status) {
        *status = ServiceStatus{};
        status->currentState = static_cast<ServiceState>(state);
        status->controlsAccepted = accepted;
        status->checkPoint = checkPoint;
        status->waitHint = waitHint;
    }
    return kErrorSuccess;
}

}  // namespace

unsigned OpenSCManager(const std::string& machineName, uint32_t, ScHandle* manager) {
    *manager = 0;
    std::optional<std::string> name = rasServerName(machineName);
    if (!name) return kRpcServerUnavailable;
    RasMessage m;
    m.op = static_cast<uint16_t>(RasOp::IsServiceRunning);
    if (unsigned status = rasCall(*name, m).status; status != kErrorSuccess) return scStatus(status);
    *manager = handles().add(ScTarget{*name, {}});
    return kErrorSuccess;
}

unsigned OpenService(ScHandle manager, const std::string& serviceName, uint32_t, ScHandle* service) {
    *service = 0;
    std::optional<ScTarget> target = handles().get(manager);
    if (!target || !target->service.empty()) return kErrorInvalidHandle;
    RasMessage m;
    m.op = static_cast<uint16_t>(RasOp::OpenService);
    m.add(serviceName);
    if (unsigned status = rasCall(target->server, m).status; status != kErrorSuccess) return scStatus(status);
    *service = handles().add(ScTarget{target->server, serviceName});
    return kErrorSuccess;
}

unsigned StartService(ScHandle service) {
    RasMessage reply;
    return serviceCall(service, RasOp::StartService, reply);
}

unsigned ControlService(ScHandle service, uint32_t control, ServiceStatus* status) {
    RasMessage reply;
    if (unsigned s = serviceCall(service, RasOp::ControlService, reply, control); s != kErrorSuccess) return s;
    return readStatus(reply, status);
}

unsigned QueryServiceStatus(ScHandle service, ServiceStatus* status) {
    RasMessage reply;
    if (unsigned s = serviceCall(service, RasOp::QueryServiceStatus, reply); s != kErrorSuccess) return s;
    return readStatus(reply, status);
}

unsigned CloseServiceHandle(ScHandle handle) { return handles().remove(handle) ? kErrorSuccess : kErrorInvalidHandle; }

}  // namespace zendral::platform
