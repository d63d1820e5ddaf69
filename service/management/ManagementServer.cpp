/*
 * Accepts management connections and answers each with a single reply. SessionListener owns the
 * listening socket and an acceptor thread that starts one detached thread per connection. It
 * counts them in running_ and keeps their handles in active_ under mutex_, so stop() can wake them
 * and wait for them. ManagementServer gives the listener a callback that reads one request, runs
 * handle() and sends the reply. handle() authenticates by decoding with the named manager's
 * password, checks the peer address, and runs the operation under managementLock_ so that no two
 * operations overlap.
 */
#include "service/management/ManagementServer.h"

#include <sys/socket.h>

#include "common/ManagementProtocol.h"
#include "common/Messages.h"
#include "service/management/Managers.h"
#include "service/management/Operations.h"
#include "service/core/ServiceLog.h"

namespace zendral::service {

using protocol::Reply;
using protocol::replyText;

SessionListener::SessionListener(uint16_t port, size_t maxSessions, Serve serve, ServiceLog* log)
    : port_(port), maxSessions_(maxSessions), serve_(std::move(serve)), log_(log) {}

SessionListener::~SessionListener() { stop(); }

bool SessionListener::start() {
    try {
        listener_.create();
        listener_.bind(socketAddress(INADDR_ANY, port_));
        listener_.listen();
        // Reading back the bound port turns port 0 into the port actually assigned, which port()
        // then reports.
        port_ = listener_.localPort();
    } catch (const SocketError&) {
        // Any socket failure closes the half-made listener and returns false; no thread is
        // started.
        listener_.closeQuietly();
        return false;
    }
    acceptor_ = std::thread([this] { acceptLoop(); });
    return true;
}

void SessionListener::stop() {
    // A listener without a running acceptor has nothing to stop, so the second stop() from the
    // destructor does nothing.
    if (!acceptor_.joinable()) return;
    // Accepting stops and the acceptor is joined first, so no new session can start once the
    // sessions are being shut down.
    listener_.stopListening();
    acceptor_.join();
    {
        MutexLock lock(mutex_);
        stopping_ = true;
        // Shutting each session socket down wakes a session blocked in a read or send, which lets
        // the wait below end.
        for (int fd : active_) ::shutdown(fd, SHUT_RDWR);
        while (running_ != 0) ended_.wait(mutex_);
    }
    listener_.closeQuietly();
}

void SessionListener::acceptLoop() {
    for (;;) {
        auto socket = std::make_shared<SocketReader>();
        SocketAddress address{};
        try {
            // accept returns false once listening has stopped, and that ends the loop.
            if (!listener_.accept(*socket, address)) return;
        } catch (const SocketError& error) {
            if (log_) log_->write(std::string("[ ") + std::to_string(port_) + " ] accept: " + error.operation());
            // The pause keeps a repeating accept error from spinning the thread.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        MutexLock lock(mutex_);
        if (stopping_ || running_ >= maxSessions_) continue;  // the socket closes as it goes
        // The count and handle are recorded before the thread starts, so stop() waits for the
        // session even if it has not run yet.
        ++running_;
        active_.insert(socket->handle());
        std::thread(&SessionListener::session, this, socket, dottedAddress(address)).detach();
    }
}

void SessionListener::session(std::shared_ptr<SocketReader> socket, std::string peer) {
    try {
        serve_(*socket, peer);
    } catch (const SocketError&) {
        // The exchange is abandoned; the connection closes below.
    }
    MutexLock lock(mutex_);
    // The handle is removed and the socket closed under the lock, so stop() never shuts down a
    // descriptor after this session has closed it.
    active_.erase(socket->handle());
    socket->closeQuietly();
    --running_;
    // Wakes stop(), which then rechecks running_.
    ended_.notifyAll();
}

ManagementServer::ManagementServer(Operations& operations, Managers& managers, const ZlibLibrary& zlib,
                                   ServiceLog& log, int port, ListenerOptions options)
    : operations_(operations),
      managers_(managers),
      codec_(zlib),
      log_(log),
      configuredPort_(port),
      options_(options),
      listener_(uint16_t(port), options.maxSessions,
                [this](SocketReader& socket, const std::string& peer) { serve(socket, peer); }, &log) {}

ManagementServer::~ManagementServer() { stop(); }

void ManagementServer::serve(SocketReader& socket, const std::string& peer) {
    std::string wire = socket.readMessage(kMessageLimit, options_.deadline);
    socket.sendMessage(handle(wire, peer), options_.deadline);
}

std::string ManagementServer::handle(std::string_view wire, const std::string& peer) {
    std::optional<Manager> manager;
    DecodedFrame frame = codec_.decode(wire, [&](const std::string& name) -> std::optional<std::string> {
        manager = managers_.find(name);
        if (!manager) return std::nullopt;
        return manager->password;
    });
    // The reply key comes from the manager's password when a manager was found, so even a refusal
    // is encoded with the requester's key.
    Idea key = Idea::fromText(manager ? manager->password : std::string());
    // The checks run in order (authentication, then request form and known manager, then address),
    // and each failure logs its entry and ends the request before the lock is taken.
    if (frame.status == FrameStatus::rejected || (frame.status == FrameStatus::ok && !frame.enciphered)) {
        log_.message(4004, peer);
        return codec_.encode(replyText(Reply::kBadLogin), key);
    }
    if (frame.status != FrameStatus::ok || !manager) {
        log_.message(4005, peer);
        return codec_.encode(replyText(Reply::kBadRequest), key);
    }
    if (!mayConnectFrom(*manager, peer)) {
        log_.write(formatMessage(2007, {peer, configuredPort_, manager->name}));
        return codec_.encode(replyText(Reply::kAddressRefused), key);
    }
    std::string reply;
    {
        // Only the operation runs under managementLock_; reading, decoding and sending all happen
        // outside it.
        MutexLock lock(managementLock_);
        reply = operations_.perform(frame.payload, *manager, peer);
    }
    return codec_.encode(reply, key);
}

}  // namespace zendral::service
