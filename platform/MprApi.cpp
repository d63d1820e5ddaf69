#include "platform/MprApi.h"

#include "platform/ErrorText.h"
#include "platform/HandleTable.h"
#include "platform/RasBackend.h"
#include "platform/RasEnumeration.h"
#include "platform/ras/RasRecordCodec.h"

namespace zendral::platform {

using ras::RasMessage;
using ras::RasOp;
using ras::RasReader;

namespace {

HandleTable<std::string>& servers() {
    static HandleTable<std::string> table;
    return table;
}

RasMessage request(RasOp op) {
    RasMessage m;
    m.op = static_cast<uint16_t>(op);
    return m;
}

// The RAS administration of a server that cannot be reached is an RPC
// endpoint that is not there.
unsigned mprStatus(unsigned status) { return status == kErrorBadNetpath ? kRpcServerUnavailable : status; }

// Sends to the server of a handle; ERROR_INVALID_HANDLE when there is none.
unsigned send(MprServerHandle server, const RasMessage& m, RasMessage& reply) {
    std::optional<std::string> name = servers().get(server);
    if (!name) return kErrorInvalidHandle;
    reply = rasBackend()->exchange(*name, m);  // the name was checked at connect
    return mprStatus(reply.status);
}

template <class T>
unsigned enumerate(const RasMessage& m, MprServerHandle server, std::vector<T>& buffer, uint32_t* entriesRead,
                   uint32_t* totalEntries, uint32_t* resumeHandle) {
    RasMessage reply;
    unsigned status = send(server, m, reply);
    return readEnumeration(reply, status, buffer, entriesRead, totalEntries, resumeHandle);
}

template <class T>
unsigned getInfo(MprServerHandle server, RasOp op, uint32_t level, RasHandle handle, T& info) {
    RasMessage m = request(op);
    m.add(level).add(handle);
    RasMessage reply;
    if (unsigned status = send(server, m, reply); status != kErrorSuccess) return status;
    RasReader in(reply);
    return ras::get(in, info) && in.done() ? kErrorSuccess : kRpcCallFailed;
}

}  // namespace

unsigned MprAdminServerConnect(const std::string& serverName, MprServerHandle* server) {
    *server = 0;
    std::optional<std::string> name = rasServerName(serverName);
    if (!name) return kRpcServerUnavailable;
    RasMessage reply = rasCall(*name, request(RasOp::ServerConnect));
    if (reply.status != kErrorSuccess) return mprStatus(reply.status);
    *server = servers().add(*name);
    return kErrorSuccess;
}

void MprAdminServerDisconnect(MprServerHandle server) { servers().remove(server); }

bool MprAdminIsServiceRunning(const std::string& serverName) {
    RasMessage reply = rasCall(serverName, request(RasOp::IsServiceRunning));
    RasReader in(reply);
    return reply.status == kErrorSuccess && in.number() == 1;
}

unsigned MprAdminConnectionEnum(MprServerHandle server, uint32_t level, std::vector<RasConnection0>& buffer,
                                uint32_t preferredMaximumLength, uint32_t* entriesRead, uint32_t* totalEntries,
                                uint32_t* resumeHandle) {
    RasMessage m = request(RasOp::ConnectionEnum);
    m.add(level).add(preferredMaximumLength).add(resumeHandle ? *resumeHandle : 0u);
    return enumerate(m, server, buffer, entriesRead, totalEntries, resumeHandle);
}

unsigned MprAdminConnectionGetInfo(MprServerHandle server, uint32_t level, RasHandle connection, RasConnection0& info) {
    if (level != 0) return kErrorInvalidLevel;
    return getInfo(server, RasOp::ConnectionGetInfo, level, connection, info);
}

unsigned MprAdminConnectionGetInfo(MprServerHandle server, uint32_t level, RasHandle connection, RasConnection1& info) {
    if (level != 1) return kErrorInvalidLevel;
    return getInfo(server, RasOp::ConnectionGetInfo, level, connection, info);
}

unsigned MprAdminPortEnum(MprServerHandle server, uint32_t level, RasHandle connection, std::vector<RasPort0>& buffer,
                          uint32_t preferredMaximumLength, uint32_t* entriesRead, uint32_t* totalEntries,
                          uint32_t* resumeHandle) {
    RasMessage m = request(RasOp::PortEnum);
    m.add(level).add(connection).add(preferredMaximumLength).add(resumeHandle ? *resumeHandle : 0u);
    return enumerate(m, server, buffer, entriesRead, totalEntries, resumeHandle);
}

unsigned MprAdminPortGetInfo(MprServerHandle server, uint32_t level, RasHandle port, RasPort0& info) {
    if (level != 0) return kErrorInvalidLevel;
    return getInfo(server, RasOp::PortGetInfo, level, port, info);
}

unsigned MprAdminPortGetInfo(MprServerHandle server, uint32_t level, RasHandle port, RasPort1& info) {
    if (level != 1) return kErrorInvalidLevel;
    return getInfo(server, RasOp::PortGetInfo, level, port, info);
}

unsigned MprAdminPortDisconnect(MprServerHandle server, RasHandle port) {
    RasMessage m = request(RasOp::PortDisconnect);
    m.add(port);
    RasMessage reply;
    return send(server, m, reply);
}

unsigned MprAdminUserGetInfo(const std::string& serverName, const std::string& userName, uint32_t level, RasUser0& info) {
    RasMessage m = request(RasOp::UserGetInfo);
    m.add(userName).add(level);
    RasMessage reply = rasCall(serverName, m);
    if (reply.status != kErrorSuccess) return mprStatus(reply.status);
    RasReader in(reply);
    return ras::get(in, info) && in.done() ? kErrorSuccess : kRpcCallFailed;
}

unsigned MprAdminUserSetInfo(const std::string& serverName, const std::string& userName, uint32_t level,
                             const RasUser0& info) {
    RasMessage m = request(RasOp::UserSetInfo);
    m.add(userName).add(level);
    ras::put(m, info);
    return mprStatus(rasCall(serverName, m).status);
}

}  // namespace zendral::platform
