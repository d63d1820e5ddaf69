#include "rasemu/FakeRas.h"

#include "platform/ErrorText.h"
#include "rasemu/RasDispatch.h"

namespace zendral::rasemu {

using platform::rasServerName;

RasServerSetup FakeRas::quickSetup() {
    RasServerSetup setup;
    setup.pendingTime = std::chrono::milliseconds(0);
    return setup;
}

RasServer& FakeRas::addServer(std::string_view name, RasServerSetup setup,
                                     RasServer::ClockMs clock) {
    std::string bare = rasServerName(name).value_or(std::string(name));
    setup.name = bare;
    auto server = std::make_shared<RasServer>(std::move(setup), std::move(clock));
    std::lock_guard lock(mutex_);
    servers_[bare] = server;
    return *server;
}

RasServer* FakeRas::server(std::string_view name) {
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

ras::RasMessage FakeRas::exchange(const std::string& name, const ras::RasMessage& request) {
    std::shared_ptr<RasServer> server;
    {
        std::lock_guard lock(mutex_);
        auto it = servers_.find(name);
        if (it != servers_.end()) server = it->second;
    }
    if (!server || ras::bodySize(request) > ras::kMaxRequestBody) {
        ras::RasMessage reply;
        reply.status = server ? platform::kErrorInvalidParameter : platform::kErrorBadNetpath;
        return reply;
    }
    return handleRequest(*server, request);
}

FakeRas& useFakeRas() {
    auto fake = std::make_shared<FakeRas>();
    FakeRas& ref = *fake;
    platform::setRasBackend(std::move(fake));
    return ref;
}

}  // namespace zendral::rasemu
