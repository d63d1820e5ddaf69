#include "platform/RasdClient.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "platform/ErrorText.h"
#include "platform/ras/RasSocket.h"

namespace zendral::platform {

using ras::RasMessage;

namespace {

constexpr size_t kMaxIdlePerServer = 64;

int connectTo(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return -1;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    timeval timeout{RasdClient::kReplyTimeoutMs / 1000, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return fd;
}

RasMessage failure(unsigned status) {
    RasMessage reply;
    reply.status = status;
    return reply;
}

}  // namespace

RasdClient::~RasdClient() {
    for (auto& [server, fds] : idle_)
        for (int fd : fds) close(fd);
}

int RasdClient::takeConnection(const std::string& server, bool& reused) {
    {
        std::lock_guard lock(mutex_);
        auto it = idle_.find(server);
        if (it != idle_.end() && !it->second.empty()) {
            int fd = it->second.back();
            it->second.pop_back();
            reused = true;
            return fd;
        }
    }
    reused = false;
    return connectTo(rasSocketPath(server));
}

void RasdClient::keepConnection(const std::string& server, int fd) {
    std::lock_guard lock(mutex_);
    std::vector<int>& fds = idle_[server];
    if (fds.size() < kMaxIdlePerServer) {
        fds.push_back(fd);
        return;
    }
    close(fd);
}

RasMessage RasdClient::exchange(const std::string& server, const RasMessage& request) {
    if (ras::bodySize(request) > ras::kMaxRequestBody) return failure(kErrorInvalidParameter);
    std::string bytes = ras::encodeMessage(request);
    // A kept connection may have been closed by a server that has since
    // restarted; such a failure before any reply came is tried once more
    // on a new connection.
    for (int attempt = 0; attempt < 2; ++attempt) {
        bool reused = false;
        int fd = takeConnection(server, reused);
        if (fd < 0) return failure(kErrorBadNetpath);
        RasMessage reply;
        // A request that could not be sent whole was not carried out.
        ras::ReadStatus status = ras::ReadStatus::Closed;
        if (ras::sendAll(fd, bytes, kReplyTimeoutMs)) {
            ras::MessageReader reader(fd);
            status = reader.read(reply, ras::kMaxReplyBody, -1, -1);
        }
        if (status == ras::ReadStatus::Message) {
            keepConnection(server, fd);
            return reply;
        }
        close(fd);
        if (!reused || status != ras::ReadStatus::Closed) break;
    }
    return failure(kRpcCallFailed);
}

}  // namespace zendral::platform
