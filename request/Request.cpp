#include "request/Request.h"

#include "common/FrameCodec.h"
#include "common/StreamSocket.h"
#include "common/Text.h"
#include "common/ZlibLibrary.h"

namespace zendral::request {

namespace {

Result failure(int code, std::string detail) {
    Result result;
    result.code = code;
    result.detail = std::move(detail);
    return result;
}

// The code for a socket operation that threw.
int codeOf(const SocketError& error) {
    std::string_view operation = error.operation();
    if (operation == "Create") return kSocketFailed;
    if (operation == "Close") return kCloseFailed;
    if (operation.starts_with("Send")) return kSendFailed;
    if (operation == "ReadHeaderLine") return kBadReply;
    return kReceiveFailed;
}

}  // namespace

Result send(const Target& target, std::string_view request, const Limits& limits) {
    SocketAddress address;
    if (!resolveAddress(target.host, target.port, address)) return failure(kResolveFailed, "unknown host " + target.host);
    ZlibLibrary zlib;
    if (!zlib.load()) return failure(kSendFailed, "zlib cannot be loaded");
    FrameCodec codec{zlib};
    Idea key = Idea::fromText(target.password);
    std::string wire;
    try {
        SocketReader socket;
        socket.create();
        if (!socket.connect(address))
            return failure(kConnectFailed, format("cannot connect to %s:%u", target.host.c_str(), unsigned(target.port)));
        socket.sendMessage(codec.encode(request, key, target.manager), limits.send);
        wire = socket.readMessage(SocketReader::kBufferSize, limits.receive);
        socket.close();
    } catch (const SocketError& e) {
        return failure(codeOf(e), std::string("socket: ") + e.operation());
    }
    DecodedFrame frame = codec.decode(wire, key);
    // The service answers an unknown manager or a wrong password under a
    // key the caller does not have.
    if (frame.status != FrameStatus::ok)
        return failure(kNotDeciphered, "the reply cannot be deciphered: unknown manager or wrong password");
    return splitReply(frame.payload);
}

std::optional<int> leadingNumber(std::string_view text) {
    size_t bar = text.find('|');
    if (bar == std::string_view::npos || bar == 0 || bar > 9) return std::nullopt;
    for (char c : text.substr(0, bar))
        if (c < '0' || c > '9') return std::nullopt;
    return readInt(text.substr(0, bar));
}

std::string_view afterBar(std::string_view text) {
    size_t bar = text.find('|');
    return bar == std::string_view::npos ? std::string_view() : text.substr(bar + 1);
}

Result splitReply(std::string_view reply) {
    Result result;
    size_t bar = reply.find('|');
    if (bar == std::string_view::npos) {
        result.code = kNoCode;
        result.text = reply;
        return result;
    }
    // A reply whose code is not a number counts as code 0, an unknown one.
    result.code = leadingNumber(reply).value_or(0);
    result.text = reply.substr(bar + 1);
    return result;
}

std::string_view failureText(int code) {
    switch (code) {
        case kResolveFailed: return "the host name could not be resolved";
        case kSocketFailed: return "no socket could be created";
        case kConnectFailed: return "the service could not be reached";
        case kCloseFailed: return "the connection could not be closed";
        case kBadReply: return "the service closed the connection before a whole reply";
        case kReceiveFailed: return "no reply arrived in time";
        case kSendFailed: return "the request could not be sent";
        default: return {};
    }
}

}  // namespace zendral::request
