// The protocol between the clients of an emulated dial-in server and
// `rasd`: one request, one reply, over a Unix stream socket on which a
// client may send many requests one after the other.
//
// A message is a 16-byte header followed by a body of values:
//
//   offset 0  uint32  magic "ZRAS"
//          4  uint16  protocol version (1)
//          6  uint16  operation (requests); 0 in replies
//          8  uint32  status: 0 or a Windows error number (replies); 0 in requests
//         12  uint32  body length in bytes
//
// The body is a sequence of values, each a tag byte and its data:
// tag 1 a number (uint64), tag 2 a text (uint32 length, then its bytes).
// All integers are little-endian. Requests larger than kMaxRequestBody,
// replies larger than kMaxReplyBody, and anything that does not read as
// above are refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zendral::ras {

constexpr uint32_t kRasMagic = 0x5341525A;  // "ZRAS" in file order
constexpr uint16_t kRasProtocolVersion = 1;
constexpr size_t kMaxRequestBody = 64 * 1024;
constexpr size_t kMaxReplyBody = 64 * 1024 * 1024;

struct RasFrameHeader {
    uint32_t magic;
    uint16_t version;
    uint16_t op;
    uint32_t status;
    uint32_t length;
};
static_assert(sizeof(RasFrameHeader) == 16);
static_assert(offsetof(RasFrameHeader, magic) == 0);
static_assert(offsetof(RasFrameHeader, version) == 4);
static_assert(offsetof(RasFrameHeader, op) == 6);
static_assert(offsetof(RasFrameHeader, status) == 8);
static_assert(offsetof(RasFrameHeader, length) == 12);
constexpr size_t kRasHeaderSize = sizeof(RasFrameHeader);

// Operations. The first group carries the published calls, the second
// the controls of `rasctl` and the tests.
enum class RasOp : uint16_t {
    ServerConnect = 1,
    IsServiceRunning,
    ConnectionEnum,
    ConnectionGetInfo,
    PortEnum,
    PortGetInfo,
    PortDisconnect,
    UserGetInfo,
    UserSetInfo,
    NetUserEnum,
    NetUserGetInfo,
    NetUserSetInfo,
    NetUserAdd,
    NetUserDel,
    GroupEnum,
    GroupAdd,
    GroupDel,
    GroupAddMember,
    GroupDelMember,
    GroupMembers,
    LocalGroupEnum,
    LocalGroupAdd,
    LocalGroupDel,
    LocalGroupAddMembers,
    LocalGroupDelMembers,
    LocalGroupMembers,
    NetServerGetInfo,
    OpenService,
    QueryServiceStatus,
    StartService,
    ControlService,

    Dial = 100,
    AddLink,
    HangUp,
    SetCounters,
    SetLineSpeed,
    SetVersion,
    Traffic,
    InjectFailure,
    State,
    OpCount
};

// The call name of an operation ("MprAdminConnectionEnum"), by which a
// failure can be injected; empty for an unknown number.
std::string_view opName(uint16_t op);
// The operation of a call name, compared without regard to case.
std::optional<uint16_t> opByName(std::string_view name);

using RasValue = std::variant<uint64_t, std::string>;

struct RasMessage {
    uint16_t op = 0;
    uint32_t status = 0;
    std::vector<RasValue> values;

    RasMessage& add(uint64_t n) { values.emplace_back(n); return *this; }
    RasMessage& add(std::string text) { values.emplace_back(std::move(text)); return *this; }
};

// Reads the values of a message in order; a value of the wrong kind, or
// one past the end, marks the reader failed and reads as 0 or "".
class RasReader {
public:
    explicit RasReader(const RasMessage& message) : values_(message.values) {}
    uint64_t number();
    uint32_t number32();  // fails when the value does not fit 32 bits
    std::string text();
    size_t remaining() const { return ok_ ? values_.size() - next_ : 0; }
    bool ok() const { return ok_; }
    // True when every value was read and none failed.
    bool done() const { return ok_ && next_ == values_.size(); }

private:
    const std::vector<RasValue>& values_;
    size_t next_ = 0;
    bool ok_ = true;
};

// A dial-in, as `rasctl dial` and the tests ask the emulated server for one.
struct DialRequest {
    std::string user;
    std::string password;
    std::string domain;
    std::vector<std::string> ports;  // empty: the first free port of `deviceType` (any when empty)
    std::string deviceType;
    bool withoutIp = false;  // the IP control protocol does not come up
};
// The Dial message for a request, and the request back from its values
// (nothing when they do not read as one).
RasMessage dialMessage(const DialRequest& request);
// A user dialling in on the first free port of any kind.
RasMessage dialMessage(std::string_view user, std::string_view password);
std::optional<DialRequest> readDial(const RasMessage& message);

// The header of a message, from its first 16 bytes; nothing when the magic
// or the version is wrong, or the body is longer than `maxBody`.
std::optional<RasFrameHeader> decodeHeader(std::string_view bytes, size_t maxBody);
// The length of the body of a message once encoded.
size_t bodySize(const RasMessage& message);
// A whole message (header and body) as bytes.
std::string encodeMessage(const RasMessage& message);
// The body's values; nothing when they do not read as values.
std::optional<RasMessage> decodeBody(const RasFrameHeader& header, std::string_view body);
// Header and body at once, for whole buffers (tests, the fuzz target).
std::optional<RasMessage> decodeMessage(std::string_view bytes, size_t maxBody);

}  // namespace zendral::ras
