// The RRAS administration calls and the RAS user calls, under their
// published names, against the server chosen by name (RasBackend.h).
//
// Each returns 0 or a Windows error number: ERROR_INVALID_HANDLE (6) for a
// server handle that is not (or no longer) connected or a connection that
// has ended, ERROR_INVALID_LEVEL (124) for a level the call does not know,
// RPC_S_SERVER_UNAVAILABLE (1722) when the server does not run or its RAS
// service is stopped, NERR_UserNotFound (2221) for an unknown user.
//
// Buffers are owned vectors instead of buffers given back with
// MprAdminBufferFree; enumerations keep their shape: a preferred maximum
// length (kMaxPreferredLength for everything), the entries read, the
// total entries, a resume handle, and ERROR_MORE_DATA (234) when entries
// remain.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/RasRecords.h"

namespace zendral::platform {

using MprServerHandle = uintptr_t;

unsigned MprAdminServerConnect(const std::string& serverName, MprServerHandle* server);
void MprAdminServerDisconnect(MprServerHandle server);
// Whether the RAS service of the server is running.
bool MprAdminIsServiceRunning(const std::string& serverName);

// Level 0.
unsigned MprAdminConnectionEnum(MprServerHandle server, uint32_t level, std::vector<RasConnection0>& buffer,
                                uint32_t preferredMaximumLength, uint32_t* entriesRead, uint32_t* totalEntries,
                                uint32_t* resumeHandle = nullptr);
// Level 0 or level 1, by the record asked for.
unsigned MprAdminConnectionGetInfo(MprServerHandle server, uint32_t level, RasHandle connection, RasConnection0& info);
unsigned MprAdminConnectionGetInfo(MprServerHandle server, uint32_t level, RasHandle connection, RasConnection1& info);
// Level 0; the ports of one connection, or of the whole server for kEveryRasPort.
unsigned MprAdminPortEnum(MprServerHandle server, uint32_t level, RasHandle connection, std::vector<RasPort0>& buffer,
                          uint32_t preferredMaximumLength, uint32_t* entriesRead, uint32_t* totalEntries,
                          uint32_t* resumeHandle = nullptr);
unsigned MprAdminPortGetInfo(MprServerHandle server, uint32_t level, RasHandle port, RasPort0& info);
unsigned MprAdminPortGetInfo(MprServerHandle server, uint32_t level, RasHandle port, RasPort1& info);
// ERROR_PORT_NOT_CONNECTED (606) for a free port.
unsigned MprAdminPortDisconnect(MprServerHandle server, RasHandle port);

// Level 0: the privilege byte and the call-back number (at most 128 characters).
unsigned MprAdminUserGetInfo(const std::string& serverName, const std::string& userName, uint32_t level, RasUser0& info);
unsigned MprAdminUserSetInfo(const std::string& serverName, const std::string& userName, uint32_t level,
                             const RasUser0& info);

// Gives a buffer back; with owned buffers it only empties it.
template <class T>
void MprAdminBufferFree(std::vector<T>& buffer) {
    std::vector<T>().swap(buffer);
}

}  // namespace zendral::platform
