// Messages of the rasd protocol on a stream socket: whole messages in,
// whole messages out, with time limits, so that a peer that stops in the
// middle of a message never holds its reader for good.
#pragma once

#include <string>
#include <string_view>

#include "platform/ras/RasProtocol.h"

namespace zendral::ras {

enum class ReadStatus { Message, Closed, Malformed, TimedOut, Failed };

class MessageReader {
public:
    explicit MessageReader(int fd) : fd_(fd) {}
    // Waits up to `idleMs` (-1: for ever) for a message to begin, then up
    // to `partMs` for each further part of it. Closed: the peer closed the
    // socket between messages. Malformed: what came is no message, or is
    // larger than `maxBody`.
    ReadStatus read(RasMessage& message, size_t maxBody, int idleMs, int partMs);

private:
    bool fill(int timeoutMs, ReadStatus& status);

    int fd_;
    std::string buffer_;
    size_t start_ = 0;
};

// Sends all of `bytes` within `timeoutMs`; false when the peer is gone or
// the time ran out.
bool sendAll(int fd, std::string_view bytes, int timeoutMs);

}  // namespace zendral::ras
