#include "platform/ras/RasSocket.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace zendral::ras {

namespace {

// 0: readable or writable; ETIMEDOUT; or the errno of poll.
int waitFor(int fd, short events, int timeoutMs) {
    pollfd p{fd, events, 0};
    for (;;) {
        int n = poll(&p, 1, timeoutMs);
        if (n > 0) return 0;
        if (n == 0) return ETIMEDOUT;
        if (errno != EINTR) return errno;
    }
}

}  // namespace

bool MessageReader::fill(int timeoutMs, ReadStatus& status) {
    if (start_ > 0 && start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    }
    // Without a time limit the receive blocks (up to the socket's own
    // receive time-out, if it has one); with one, what is there already is
    // taken at once and only then is there a wait.
    char chunk[65536];
    int flags = timeoutMs < 0 ? 0 : MSG_DONTWAIT;
    for (;;) {
        ssize_t n = recv(fd_, chunk, sizeof chunk, flags);
        if (n > 0) {
            buffer_.append(chunk, static_cast<size_t>(n));
            return true;
        }
        if (n == 0) {
            status = ReadStatus::Closed;
            return false;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            status = ReadStatus::Failed;
            return false;
        }
        if (flags == 0) {
            status = ReadStatus::TimedOut;
            return false;
        }
        if (int e = waitFor(fd_, POLLIN, timeoutMs); e != 0) {
            status = e == ETIMEDOUT ? ReadStatus::TimedOut : ReadStatus::Failed;
            return false;
        }
        flags = 0;
    }
}

ReadStatus MessageReader::read(RasMessage& message, size_t maxBody, int idleMs, int partMs) {
    ReadStatus status = ReadStatus::Failed;
    bool begun = buffer_.size() > start_;
    while (buffer_.size() - start_ < kRasHeaderSize) {
        if (!fill(begun ? partMs : idleMs, status)) return begun && status == ReadStatus::Closed ? ReadStatus::Failed : status;
        begun = true;
    }
    std::string_view pending(buffer_.data() + start_, buffer_.size() - start_);
    std::optional<RasFrameHeader> header = decodeHeader(pending, maxBody);
    if (!header) return ReadStatus::Malformed;
    size_t total = kRasHeaderSize + header->length;
    while (buffer_.size() - start_ < total) {
        if (!fill(partMs, status)) return status == ReadStatus::Closed ? ReadStatus::Failed : status;
    }
    std::optional<RasMessage> decoded =
        decodeBody(*header, std::string_view(buffer_.data() + start_ + kRasHeaderSize, header->length));
    start_ += total;
    if (start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    }
    if (!decoded) return ReadStatus::Malformed;
    message = std::move(*decoded);
    return ReadStatus::Message;
}

bool sendAll(int fd, std::string_view bytes, int timeoutMs) {
    while (!bytes.empty()) {
        ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            bytes.remove_prefix(static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (waitFor(fd, POLLOUT, timeoutMs) != 0) return false;
            continue;
        }
        return false;
    }
    return true;
}

}  // namespace zendral::ras
