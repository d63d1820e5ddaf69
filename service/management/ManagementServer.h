// The two listeners of the service.
//
// SessionListener: a listening socket, an acceptor thread and one thread
// per connection, at most `maxSessions` of them at once (a connection
// beyond that is closed at once). Each connection carries one request and
// one reply. An accept error is logged (with the listener's port) and the
// acceptor goes on. stop() stops accepting, wakes every session blocked on
// its socket and joins all threads.
//
// ManagementServer: the management port. A request must arrive whole within
// one deadline (10 seconds); it is decoded with the key of the manager named
// in its header, checked (password, address), and only then served under
// the management lock, so a slow client never holds the lock. A request
// whose body holds no enciphered block proves nothing about the password and
// is refused like a wrong password (reply 303, entry 4004).
//
// The protocol has no protection against replay: the management port
// belongs on a trusted network.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "common/FrameCodec.h"
#include "common/Mutex.h"
#include "common/StreamSocket.h"

namespace zendral::service {

class Managers;
class Operations;
class ServiceLog;

class SessionListener {
public:
    // Serves one accepted connection; `peer` is the dotted peer address.
    using Serve = std::function<void(SocketReader& socket, const std::string& peer)>;

    SessionListener(uint16_t port, size_t maxSessions, Serve serve, ServiceLog* log);
    ~SessionListener();
    SessionListener(const SessionListener&) = delete;
    SessionListener& operator=(const SessionListener&) = delete;

    // Binds (port 0: any free port), listens and starts the acceptor; false
    // when the port cannot be had.
    bool start();
    void stop();
    uint16_t port() const { return port_; }

private:
    void acceptLoop();
    void session(std::shared_ptr<SocketReader> socket, std::string peer);

    uint16_t port_;
    size_t maxSessions_;
    Serve serve_;
    ServiceLog* log_;
    StreamSocket listener_;
    std::thread acceptor_;
    Mutex mutex_;
    CondVar ended_;
    std::set<int> active_ GUARDED_BY(mutex_);  // sockets of running sessions
    size_t running_ GUARDED_BY(mutex_) = 0;
    bool stopping_ GUARDED_BY(mutex_) = false;
};

struct ListenerOptions {
    std::chrono::milliseconds deadline{10000};  // a whole request, and the reply's send
    size_t maxSessions = 16;
};

class ManagementServer {
public:
    static constexpr size_t kMessageLimit = SocketReader::kBufferSize;

    ManagementServer(Operations& operations, Managers& managers, const ZlibLibrary& zlib, ServiceLog& log,
                     int port, ListenerOptions options = {});
    ~ManagementServer();

    bool start() { return listener_.start(); }
    void stop() { listener_.stop(); }
    uint16_t port() const { return listener_.port(); }

    // One request's wire text from `peer` in, the reply's wire text out.
    std::string handle(std::string_view wire, const std::string& peer);

private:
    void serve(SocketReader& socket, const std::string& peer);

    Operations& operations_;
    Managers& managers_;
    FrameCodec codec_;
    ServiceLog& log_;
    int configuredPort_;
    ListenerOptions options_;
    Mutex managementLock_;  // one operation at a time
    SessionListener listener_;
};

}  // namespace zendral::service
