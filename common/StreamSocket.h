// One TCP socket over IPv4, with select-style waits and failures thrown as
// SocketError naming the operation that failed: "Create", "Bind",
// "Listen", "Accept", "Close", "Send", "Send timeout", "Receive",
// "Receive timeout", "ReadHeaderLine". Catch sites report the name and
// abandon the exchange.
//
// SocketReader adds the receive buffer that cuts the byte stream into
// NUL-terminated messages.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

namespace zendral {

class SocketError : public std::exception {
public:
    explicit SocketError(const char* operation) : operation_(operation) {}
    const char* operation() const noexcept { return operation_; }
    const char* what() const noexcept override { return operation_; }

private:
    const char* operation_;
};

using SocketAddress = sockaddr_in;  // the 16-byte IPv4 socket address
static_assert(sizeof(SocketAddress) == 16);

// host: an address in host byte order (INADDR_ANY, INADDR_LOOPBACK, ...).
SocketAddress socketAddress(uint32_t host, uint16_t port);
// Parses a dotted IPv4 address; false when the text is not one.
bool socketAddress(const std::string& dotted, uint16_t port, SocketAddress& out);
// A dotted address, else the IPv4 address a host-name lookup gives; false
// when the name has none.
bool resolveAddress(const std::string& host, uint16_t port, SocketAddress& out);
std::string dottedAddress(const SocketAddress& address);

class StreamSocket {
public:
    using Timeout = std::chrono::milliseconds;
    static constexpr int kStream = 1;
    static constexpr int kBacklog = 5;

    StreamSocket() = default;
    ~StreamSocket() { closeQuietly(); }
    StreamSocket(StreamSocket&& other) noexcept;
    StreamSocket& operator=(StreamSocket&& other) noexcept;
    StreamSocket(const StreamSocket&) = delete;
    StreamSocket& operator=(const StreamSocket&) = delete;

    bool valid() const { return handle_.load() >= 0; }
    int handle() const { return handle_.load(); }

    void create(int type = kStream);
    // Binds with address reuse, so a restarted listener finds its port free
    // of the old connections' waiting states.
    void bind(const SocketAddress& address);
    void listen();
    // Waits for one connection. Returns false, without throwing, when the
    // listener was stopped (stopListening or close from another thread).
    bool accept(StreamSocket& peer, SocketAddress& peerAddress);
    // Connects to a listener; false when that fails.
    bool connect(const SocketAddress& address);
    // The port this socket is bound to (0 when it is not).
    uint16_t localPort() const;

    // Wakes a thread blocked in accept, which then returns false; the
    // socket stays open until close, so its handle cannot be reused by
    // another socket while an acceptor may still look at it.
    void stopListening();
    void close();
    void closeQuietly();

    // Waits until writable (at most timeout), then sends what the socket
    // takes at once; returns the count sent.
    size_t send(const void* data, size_t length, Timeout timeout);
    // Sends every byte; the timeout bounds the whole send, so a peer that
    // reads slowly cannot hold the sender beyond it.
    void sendAll(const void* data, size_t length, Timeout timeout);
    // A message: the text and its terminating NUL.
    void sendMessage(std::string_view text, Timeout timeout);
    // Waits until readable (at most timeout), then receives once; 0 when
    // the peer has closed.
    size_t receive(void* buffer, size_t length, Timeout timeout);

protected:
    void adopt(int fd);

private:
    // True when the socket is ready; false on time-out. A failed wait counts
    // as ready, so the operation itself reports the failure.
    bool waitReady(short events, Timeout timeout) const;

    std::atomic<int> handle_{-1};
    std::atomic<bool> stopped_{false};
};

class SocketReader : public StreamSocket {
public:
    static constexpr size_t kBufferSize = 128000;

    SocketReader();

    // The next message: the bytes up to its NUL (the NUL not included),
    // at most capacity - 2 of them, as a C caller's buffer of `capacity`
    // bytes would hold; the rest of a longer message is dropped. Bytes after
    // the NUL are kept for the next call. The timeout bounds the whole message, not each receive.
    // Throws "ReadHeaderLine" when the peer closes or the buffer fills up
    // before a NUL, and the failures of receive.
    std::string readMessage(size_t capacity, Timeout timeout);

private:
    std::unique_ptr<char[]> buffer_;
    size_t filled_ = 0;
};

}  // namespace zendral
