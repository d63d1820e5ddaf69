// What the RAS administration, RAS user, network-management and remote
// service control calls talk to: one interface, chosen once per process.
// By default it is the client of `rasd`, the emulated dial-in server that
// listens on <ZENDRAL_RAS_DIR>/<name>.sock; unit tests choose the
// in-memory fake (rasemu/FakeRas.h) with rasemu::useFakeRas().
//
// Servers are named as on Windows: "\\name" in any letter case, a bare
// "name", or nothing for this computer (computerName()).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ras/RasProtocol.h"

namespace zendral::platform {

class RasBackend {
public:
    virtual ~RasBackend() = default;
    // Carries one request to the server (a name as rasServerName gives it)
    // and returns its reply. A server that does not run answers with
    // ERROR_BAD_NETPATH, one that vanished during the call with
    // RPC_S_CALL_FAILED.
    virtual ras::RasMessage exchange(const std::string& server, const ras::RasMessage& request) = 0;
};

// The backend of this process.
std::shared_ptr<RasBackend> rasBackend();
void setRasBackend(std::shared_ptr<RasBackend> backend);
// Makes the client of `rasd` the backend again.
void useRasd();

// ZENDRAL_RAS_DIR, or /run/zendral/ras.
std::string rasSocketDirectory();
std::string rasSocketPath(const std::string& server);
// The lower-cased bare name of a server: "\\RAS1" and "ras1" give "ras1",
// "" gives this computer; nothing for a name no computer can have.
std::optional<std::string> rasServerName(std::string_view name);

// One call: the request to the named server, its reply; a server name that
// no computer can have answers like a server that does not run.
ras::RasMessage rasCall(std::string_view server, const ras::RasMessage& request);

}  // namespace zendral::platform
