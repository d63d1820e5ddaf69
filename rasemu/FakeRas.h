// The in-memory stand-in for emulated dial-in servers, for unit tests of
// the service: each server is the same server model that `rasd` runs, and
// each call goes through the same request handling, so what the service
// observes is what it would observe against real `rasd` processes, minus
// the sockets, the state file and the callout library.
//
//   FakeRas& ras = useFakeRas();
//   RasServer& server = ras.addServer("\\\\ras1");
//   server.withUsers([](auto& db) { ... });          // users, groups, dial-in
//   server.dial({...}, result);                       // connections
//   server.setCounters(result.connection, {...});     // counters, durations
//   server.injectFailure(op, 5);                      // failing calls
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/RasBackend.h"
#include "rasemu/RasServer.h"

namespace zendral::rasemu {

class FakeRas final : public platform::RasBackend {
public:
    // A server of that name ("\\name", "name", "" for this computer),
    // replacing one that was there; its pending phases take no time unless
    // the setup says otherwise. A clock (steady milliseconds) lets a test
    // move connect durations and generated traffic itself.
    RasServer& addServer(std::string_view name, RasServerSetup setup = quickSetup(),
                                 RasServer::ClockMs clock = {});
    // The server, or nullptr when none of that name runs.
    RasServer* server(std::string_view name);
    // The server stops running: its calls fail as for a missing server.
    void removeServer(std::string_view name);

    ras::RasMessage exchange(const std::string& server, const ras::RasMessage& request) override;

    static RasServerSetup quickSetup();

private:
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<RasServer>> servers_;
};

// Makes a new, empty fake the backend of this process and returns it.
FakeRas& useFakeRas();

}  // namespace zendral::rasemu
