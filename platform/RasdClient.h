// The client of `rasd`: carries each request over the server's Unix
// socket. Connections are kept open and reused, one per concurrent caller,
// so a monitor that polls thousands of connections per cycle pays one
// round trip per call and no connection set-up.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/RasBackend.h"

namespace zendral::platform {

class RasdClient final : public RasBackend {
public:
    RasdClient() = default;
    ~RasdClient() override;
    RasdClient(const RasdClient&) = delete;
    RasdClient& operator=(const RasdClient&) = delete;

    ras::RasMessage exchange(const std::string& server, const ras::RasMessage& request) override;

    // How long a reply may take before the call fails.
    static constexpr int kReplyTimeoutMs = 30000;

private:
    int takeConnection(const std::string& server, bool& reused);
    void keepConnection(const std::string& server, int fd);

    std::mutex mutex_;
    std::map<std::string, std::vector<int>> idle_;
};

}  // namespace zendral::platform
