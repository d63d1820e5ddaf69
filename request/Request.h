// The management protocol's request function, as every client of the
// service calls it: one request per TCP connection. It resolves the host,
// connects, sends the enciphered request with its terminating NUL,
// receives the reply up to its NUL into a 128,000-byte buffer, deciphers it and
// splits the reply code from the reply text.
//
// Besides the service's own reply codes (200, 3xx, 400), the result code
// says why no reply arrived (1-7), that the reply could not be deciphered
// (303, the code the service gives for a wrong manager or password) or
// that the reply carried no code (100).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zendral::request {

enum Failure : int {
    kResolveFailed = 1,  // the host is neither a dotted address nor a known name
    kSocketFailed = 2,   // no socket could be made
    kConnectFailed = 3,  // nobody accepted the connection
    kCloseFailed = 4,    // the socket could not be closed
    kBadReply = 5,       // the peer closed, or filled the buffer, before a NUL
    kReceiveFailed = 6,  // receiving failed or timed out
    kSendFailed = 7,     // sending failed or timed out
    kNoCode = 100,       // the reply has no "|": its text is the whole reply
    kNotDeciphered = 303,  // wrong manager name or password
};

struct Target {
    std::string host = "127.0.0.1";
    uint16_t port = 7123;
    std::string manager;
    std::string password;
};

struct Limits {
    std::chrono::milliseconds send{std::chrono::seconds(360)};
    std::chrono::milliseconds receive{std::chrono::seconds(360)};
};

struct Result {
    int code = 0;
    std::string text;    // the reply after its code and "|" (or the whole reply for kNoCode)
    std::string detail;  // for codes 1-7 and a reply not deciphered: what failed, in English

    bool ok() const { return code == 200; }
};

// Sends `request` ("N|argument") to the service as the target's manager
// and waits for the reply. Never throws; every failure is a code.
Result send(const Target& target, std::string_view request, const Limits& limits = {});

// The number before the first "|" of a request or reply; nothing when the
// text has no "|" or no plain decimal number before it.
std::optional<int> leadingNumber(std::string_view text);
// The text after the first "|" (empty without one).
std::string_view afterBar(std::string_view text);
// Splits a deciphered reply into its code and text (kNoCode without "|").
Result splitReply(std::string_view reply);

// A few English words on a failure code 1-7 (empty for other codes).
std::string_view failureText(int code);

}  // namespace zendral::request
