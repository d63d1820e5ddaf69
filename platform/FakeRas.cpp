#include "platform/FakeRas.h"

#include "platform/ErrorText.h"
#include "platform/RasdClient.h"
#include "rasemu/RasDispatch.h"

namespace zendral::platform {

rasemu::RasServerSetup FakeRas::quickSetup() {
    rasemu::RasServerSetup setup;
    setup.pendingTime = std::chrono::milliseconds(0);
    return setup;
}

rasemu::RasServer& FakeRas::addServer(std::string_view name, rasemu::RasServerSetup setup,
                                     rasemu::RasServer::ClockMs clock) {
    std::string bare = rasServerName(name).value_or(std::string(name));
    setup.name = bare;
    auto server = std::make_shared<rasemu::RasServer>(std::move(setup), std::move(clock));
    std::lock_guard lock(mutex_);
    servers_[bare] = server;
    return *server;
}

rasemu::RasServer* FakeRas::server(std::string_view name) {
    std::optional<std::string> bare = rasServerName(name);
    if (!bare) return nullptr;
    std::lock_guard lock(mutex_);
    auto it = servers_.find(*bare);
    return it == servers_.end() ? nullptr : it->second.get();
}

void FakeRas::removeServer(std::string_view name) {
    std::optional<std::string> bare = rasServerName(name);
    if (!bare) return;
    std::lock_guard lock(mutex_);
    servers_.erase(*bare);
}

rasemu::RasMessage FakeRas::exchange(const std::string& name, const rasemu::RasMessage& request) {
    std::shared_ptr<rasemu::RasServer> server;
    {
        std::lock_guard lock(mutex_);
        auto it = servers_.find(name);
        if (it != servers_.end()) server = it->second;
    }
    if (!server || rasemu::bodySize(request) > rasemu::kMaxRequestBody) {
        rasemu::RasMessage reply;
        reply.status = server ? kErrorInvalidParameter : kErrorBadNetpath;
        return reply;
    }
    return rasemu::handleRequest(*server, request);
}

FakeRas& useFakeRas() {
    auto fake = std::make_shared<FakeRas>();
    FakeRas& ref = *fake;
    setRasBackend(std::move(fake));
    return ref;
}

void useRasd() { setRasBackend(std::make_shared<RasdClient>()); }

}  // namespace zendral::platform
