#include "common/StreamSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zendral {

namespace {

using Clock = std::chrono::steady_clock;

StreamSocket::Timeout remaining(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<StreamSocket::Timeout>(deadline - Clock::now());
    return std::max(left, StreamSocket::Timeout(0));
}

}  // namespace

SocketAddress socketAddress(uint32_t host, uint16_t port) {
    SocketAddress address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(host);
    return address;
}

bool socketAddress(const std::string& dotted, uint16_t port, SocketAddress& out) {
    out = socketAddress(0, port);
    return inet_pton(AF_INET, dotted.c_str(), &out.sin_addr) == 1;
}

bool resolveAddress(const std::string& host, uint16_t port, SocketAddress& out) {
    if (socketAddress(host, port, out)) return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
    std::memcpy(&out, found->ai_addr, sizeof out);
    freeaddrinfo(found);
    out.sin_port = htons(port);
    return true;
}

std::string dottedAddress(const SocketAddress& address) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return text;
}

StreamSocket::StreamSocket(StreamSocket&& other) noexcept
    : handle_(other.handle_.exchange(-1)), stopped_(other.stopped_.load()) {}

StreamSocket& StreamSocket::operator=(StreamSocket&& other) noexcept {
    if (this != &other) {
        closeQuietly();
        handle_ = other.handle_.exchange(-1);
        stopped_ = other.stopped_.load();
    }
    return *this;
}

void StreamSocket::adopt(int fd) {
    closeQuietly();
    stopped_ = false;
    handle_ = fd;
}

void StreamSocket::create(int type) {
    int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) throw SocketError("Create");
    adopt(fd);
}

void StreamSocket::bind(const SocketAddress& address) {
    int yes = 1;
    ::setsockopt(handle(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(handle(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) throw SocketError("Bind");
}

void StreamSocket::listen() {
    if (::listen(handle(), kBacklog) != 0) throw SocketError("Listen");
}

bool StreamSocket::accept(StreamSocket& peer, SocketAddress& peerAddress) {
    for (;;) {
        int fd = handle();
        if (fd < 0 || stopped_) return false;
        socklen_t size = sizeof peerAddress;
        int client = ::accept4(fd, reinterpret_cast<sockaddr*>(&peerAddress), &size, SOCK_CLOEXEC);
        if (client >= 0) {
            peer.adopt(client);
            return true;
        }
        // A listening socket that was shut down or closed answers EINVAL or
        // EBADF: the listener is being stopped.
        if (stopped_ || errno == EINVAL || errno == EBADF) return false;
        if (errno != EINTR) throw SocketError("Accept");
    }
}

bool StreamSocket::connect(const SocketAddress& address) {
    if (::connect(handle(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
    if (errno != EINTR) return false;
    // An interrupted connect goes on in the background; wait for its end.
    waitReady(POLLOUT, Timeout(-1));
    int error = 0;
    socklen_t size = sizeof error;
    return ::getsockopt(handle(), SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

uint16_t StreamSocket::localPort() const {
    SocketAddress address{};
    socklen_t size = sizeof address;
    if (::getsockname(handle(), reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
    return ntohs(address.sin_port);
}

void StreamSocket::stopListening() {
    stopped_ = true;
    int fd = handle();
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void StreamSocket::close() {
    stopped_ = true;
    int fd = handle_.exchange(-1);
    if (fd < 0) throw SocketError("Close");
    ::shutdown(fd, SHUT_RDWR);  // wakes an accept blocked on this socket
    if (::close(fd) != 0 && errno != EINTR) throw SocketError("Close");
}

void StreamSocket::closeQuietly() {
    int fd = handle_.exchange(-1);
    if (fd < 0) return;
    stopped_ = true;
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

bool StreamSocket::waitReady(short events, Timeout timeout) const {
    bool forever = timeout.count() < 0;
    auto deadline = Clock::now() + (forever ? Timeout(0) : timeout);
    if (handle() < 0) return true;  // the operation reports the bad socket
    for (;;) {
        pollfd entry{handle(), events, 0};
        int wait = forever ? -1 : int(std::min<long long>(remaining(deadline).count(), 1 << 30));
        int rc = ::poll(&entry, 1, wait);
        if (rc > 0) return true;
        if (rc == 0) return false;
        if (errno != EINTR) return true;
    }
}

size_t StreamSocket::send(const void* data, size_t length, Timeout timeout) {
    if (!waitReady(POLLOUT, timeout)) throw SocketError("Send timeout");
    for (;;) {
        // Never blocks beyond what the wait allowed, and a peer that has gone
        // gives an error, not a signal.
        ssize_t sent = ::send(handle(), data, length, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent >= 0) return size_t(sent);
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        if (errno != EINTR) throw SocketError("Send");
    }
}

void StreamSocket::sendAll(const void* data, size_t length, Timeout timeout) {
    auto deadline = Clock::now() + timeout;
    const char* rest = static_cast<const char*>(data);
    while (length > 0) {
        size_t sent = send(rest, length, remaining(deadline));
        if (sent == 0 && Clock::now() >= deadline) throw SocketError("Send timeout");
        rest += sent;
        length -= sent;
    }
}

void StreamSocket::sendMessage(std::string_view text, Timeout timeout) {
    std::string message(text);
    message += '\0';
    sendAll(message.data(), message.size(), timeout);
}

size_t StreamSocket::receive(void* buffer, size_t length, Timeout timeout) {
    auto deadline = Clock::now() + timeout;
    for (;;) {
        if (!waitReady(POLLIN, remaining(deadline))) throw SocketError("Receive timeout");
        ssize_t count = ::recv(handle(), buffer, length, MSG_DONTWAIT);
        if (count >= 0) return size_t(count);
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
        throw SocketError("Receive");
    }
}

SocketReader::SocketReader() : buffer_(new char[kBufferSize]) {}

std::string SocketReader::readMessage(size_t capacity, Timeout timeout) {
    auto deadline = Clock::now() + timeout;
    size_t searched = 0;
    char* end = nullptr;
    while (!(end = static_cast<char*>(std::memchr(buffer_.get() + searched, '\0', filled_ - searched)))) {
        searched = filled_;
        if (filled_ == kBufferSize) throw SocketError("ReadHeaderLine");
        if (Clock::now() >= deadline) throw SocketError("Receive timeout");
        size_t count = receive(buffer_.get() + filled_, kBufferSize - filled_, remaining(deadline));
        if (count < 1) throw SocketError("ReadHeaderLine");
        filled_ += count;
    }
    size_t length = size_t(end - buffer_.get()) + 1;  // with its NUL
    size_t kept = std::min(length, capacity > 0 ? capacity - 1 : 0);
    std::string text(buffer_.get(), kept > 0 ? kept - 1 : 0);
    filled_ -= length;
    std::memmove(buffer_.get(), buffer_.get() + length, filled_);
    return text;
}

}  // namespace zendral
