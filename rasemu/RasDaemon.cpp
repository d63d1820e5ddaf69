#include "rasemu/RasDaemon.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "rasemu/RasDispatch.h"
#include "platform/ras/RasSocket.h"
#include "rasemu/StateFile.h"

namespace zendral::rasemu {

RasDaemon::RasDaemon(RasServer& server, std::string socketPath, std::string statePath,
                     std::function<void(const std::string&)> log)
    : server_(server), socketPath_(std::move(socketPath)), statePath_(std::move(statePath)), log_(std::move(log)) {
    savedVersion_ = server_.usersVersion();
}

RasDaemon::~RasDaemon() {
    stop();
    std::list<std::unique_ptr<Client>> clients;
    {
        std::lock_guard lock(clientsMutex_);
        clients.swap(clients_);
    }
    for (auto& c : clients) {
        if (c->thread.joinable()) c->thread.join();
        close(c->fd);
    }
    if (listenFd_ >= 0) {
        close(listenFd_);
        unlink(socketPath_.c_str());
    }
    if (lockFd_ >= 0) close(lockFd_);
}

bool RasDaemon::open(std::string& error) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath_.size() >= sizeof address.sun_path) {
        error = socketPath_ + ": path too long for a socket";
        return false;
    }
    std::string lockPath = socketPath_.substr(0, socketPath_.size() - 5) + ".lock";
    lockFd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lockFd_ < 0) {
        error = lockPath + ": " + std::strerror(errno);
        return false;
    }
    if (flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
        error = "another rasd serves " + socketPath_;
        return false;
    }
    unlink(socketPath_.c_str());  // left behind by a server that died
    std::memcpy(address.sun_path, socketPath_.c_str(), socketPath_.size() + 1);
    listenFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listenFd_, 128) != 0) {
        error = socketPath_ + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

void RasDaemon::run() {
    while (!stopping_) {
        int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EMFILE || errno == ENFILE) {
                usleep(10000);
                continue;
            }
            break;  // the socket was shut down
        }
        reapFinished();
        std::lock_guard lock(clientsMutex_);
        if (stopping_ || clients_.size() >= kMaxClients) {
            close(fd);
            continue;
        }
        auto client = std::make_unique<Client>();
        client->fd = fd;
        Client& c = *client;
        clients_.push_back(std::move(client));
        c.thread = std::thread([this, &c] { serve(c); });
    }
}

void RasDaemon::stop() {
    stopping_ = true;
    if (listenFd_ >= 0) shutdown(listenFd_, SHUT_RDWR);
    std::lock_guard lock(clientsMutex_);
    for (auto& c : clients_)
        if (!c->done) shutdown(c->fd, SHUT_RDWR);
}

void RasDaemon::reapFinished() {
    std::list<std::unique_ptr<Client>> finished;
    {
        std::lock_guard lock(clientsMutex_);
        for (auto it = clients_.begin(); it != clients_.end();) {
            if ((*it)->done) {
                finished.push_back(std::move(*it));
                it = clients_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& c : finished) {
        c->thread.join();
        close(c->fd);
    }
}

void RasDaemon::serve(Client& client) {
    ras::MessageReader reader(client.fd);
    ras::RasMessage request;
    while (!stopping_ && reader.read(request, ras::kMaxRequestBody, -1, kPartTimeoutMs) == ras::ReadStatus::Message) {
        ras::RasMessage reply = handleRequest(server_, request);
        saveIfChanged();
        if (!ras::sendAll(client.fd, ras::encodeMessage(reply), kPartTimeoutMs)) break;
    }
    shutdown(client.fd, SHUT_RDWR);
    client.done = true;
}

void RasDaemon::saveIfChanged() {
    if (statePath_.empty() || server_.usersVersion() == savedVersion_) return;
    std::lock_guard lock(saveMutex_);
    auto [text, version] = server_.usersSnapshot();
    if (version == savedVersion_) return;
    std::string error;
    if (saveState(statePath_, text, error))
        savedVersion_ = version;
    else
        log_("state not saved: " + error);
}

}  // namespace zendral::rasemu
