#include "platform/ras/RasProtocol.h"

#include <limits>

#include <cstring>

#include "common/LittleEndian.h"
#include "common/Text.h"

namespace zendral::ras {

namespace {

constexpr uint8_t kTagNumber = 1;
constexpr size_t kNumberSize = 9;  // tag and 64 bits
constexpr size_t kTextSize = 5;    // tag and 32-bit length, before the text
constexpr uint8_t kTagText = 2;

struct OpNameEntry {
    RasOp op;
    const char* name;
};

const OpNameEntry kOpNames[] = {
    {RasOp::ServerConnect, "MprAdminServerConnect"},
    {RasOp::IsServiceRunning, "MprAdminIsServiceRunning"},
    {RasOp::ConnectionEnum, "MprAdminConnectionEnum"},
    {RasOp::ConnectionGetInfo, "MprAdminConnectionGetInfo"},
    {RasOp::PortEnum, "MprAdminPortEnum"},
    {RasOp::PortGetInfo, "MprAdminPortGetInfo"},
    {RasOp::PortDisconnect, "MprAdminPortDisconnect"},
    {RasOp::UserGetInfo, "MprAdminUserGetInfo"},
    {RasOp::UserSetInfo, "MprAdminUserSetInfo"},
    {RasOp::NetUserEnum, "NetUserEnum"},
    {RasOp::NetUserGetInfo, "NetUserGetInfo"},
    {RasOp::NetUserSetInfo, "NetUserSetInfo"},
    {RasOp::NetUserAdd, "NetUserAdd"},
    {RasOp::NetUserDel, "NetUserDel"},
    {RasOp::GroupEnum, "NetGroupEnum"},
    {RasOp::GroupAdd, "NetGroupAdd"},
    {RasOp::GroupDel, "NetGroupDel"},
    {RasOp::GroupAddMember, "NetGroupAddUser"},
    {RasOp::GroupDelMember, "NetGroupDelUser"},
    {RasOp::GroupMembers, "NetGroupGetUsers"},
    {RasOp::LocalGroupEnum, "NetLocalGroupEnum"},
    {RasOp::LocalGroupAdd, "NetLocalGroupAdd"},
    {RasOp::LocalGroupDel, "NetLocalGroupDel"},
    {RasOp::LocalGroupAddMembers, "NetLocalGroupAddMembers"},
    {RasOp::LocalGroupDelMembers, "NetLocalGroupDelMembers"},
    {RasOp::LocalGroupMembers, "NetLocalGroupGetMembers"},
    {RasOp::NetServerGetInfo, "NetServerGetInfo"},
    {RasOp::OpenService, "OpenService"},
    {RasOp::QueryServiceStatus, "QueryServiceStatus"},
    {RasOp::StartService, "StartService"},
    {RasOp::ControlService, "ControlService"},
    {RasOp::Dial, "Dial"},
    {RasOp::AddLink, "AddLink"},
    {RasOp::HangUp, "HangUp"},
    {RasOp::SetCounters, "SetCounters"},
    {RasOp::SetLineSpeed, "SetLineSpeed"},
    {RasOp::SetVersion, "SetVersion"},
    {RasOp::Traffic, "Traffic"},
    {RasOp::InjectFailure, "InjectFailure"},
    {RasOp::State, "State"},
};

}  // namespace

std::string_view opName(uint16_t op) {
    for (const OpNameEntry& e : kOpNames)
        if (static_cast<uint16_t>(e.op) == op) return e.name;
    return {};
}

std::optional<uint16_t> opByName(std::string_view name) {
    for (const OpNameEntry& e : kOpNames)
        if (iequals(e.name, name)) return static_cast<uint16_t>(e.op);
    return std::nullopt;
}

uint64_t RasReader::number() {
    if (!ok_ || next_ >= values_.size() || !std::holds_alternative<uint64_t>(values_[next_])) {
        ok_ = false;
        return 0;
    }
    return std::get<uint64_t>(values_[next_++]);
}

uint32_t RasReader::number32() {
    uint64_t n = number();
    if (n > std::numeric_limits<uint32_t>::max()) {
        ok_ = false;
        return 0;
    }
    return static_cast<uint32_t>(n);
}

std::string RasReader::text() {
    if (!ok_ || next_ >= values_.size() || !std::holds_alternative<std::string>(values_[next_])) {
        ok_ = false;
        return {};
    }
    return std::get<std::string>(values_[next_++]);
}

namespace {

std::span<const uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

uint64_t getU64(std::span<const uint8_t> b, size_t at) {
    return uint64_t(le::getU32(b, at)) | (uint64_t(le::getU32(b, at + 4)) << 32);
}

void putU64(std::span<uint8_t> b, size_t at, uint64_t v) {
    le::putU32(b, at, static_cast<uint32_t>(v));
    le::putU32(b, at + 4, static_cast<uint32_t>(v >> 32));
}

}  // namespace

std::optional<RasFrameHeader> decodeHeader(std::string_view bytes, size_t maxBody) {
    if (bytes.size() < kRasHeaderSize) return std::nullopt;
    std::span<const uint8_t> b = bytesOf(bytes);
    RasFrameHeader h{};
    h.magic = le::getU32(b, offsetof(RasFrameHeader, magic));
    h.version = le::getU16(b, offsetof(RasFrameHeader, version));
    h.op = le::getU16(b, offsetof(RasFrameHeader, op));
    h.status = le::getU32(b, offsetof(RasFrameHeader, status));
    h.length = le::getU32(b, offsetof(RasFrameHeader, length));
    if (h.magic != kRasMagic || h.version != kRasProtocolVersion || h.length > maxBody) return std::nullopt;
    return h;
}

size_t bodySize(const RasMessage& message) {
    size_t body = 0;
    for (const RasValue& v : message.values)
        body += std::holds_alternative<uint64_t>(v) ? kNumberSize : kTextSize + std::get<std::string>(v).size();
    return body;
}

std::string encodeMessage(const RasMessage& message) {
    size_t body = bodySize(message);
    std::string out(kRasHeaderSize + body, '\0');
    std::span<uint8_t> b(reinterpret_cast<uint8_t*>(out.data()), out.size());
    le::putU32(b, offsetof(RasFrameHeader, magic), kRasMagic);
    le::putU16(b, offsetof(RasFrameHeader, version), kRasProtocolVersion);
    le::putU16(b, offsetof(RasFrameHeader, op), message.op);
    le::putU32(b, offsetof(RasFrameHeader, status), message.status);
    le::putU32(b, offsetof(RasFrameHeader, length), static_cast<uint32_t>(body));
    size_t at = kRasHeaderSize;
    for (const RasValue& v : message.values) {
        if (const uint64_t* n = std::get_if<uint64_t>(&v)) {
            b[at] = kTagNumber;
            putU64(b, at + 1, *n);
            at += kNumberSize;
        } else {
            const std::string& text = std::get<std::string>(v);
            b[at] = kTagText;
            le::putU32(b, at + 1, static_cast<uint32_t>(text.size()));
            if (!text.empty()) std::memcpy(out.data() + at + kTextSize, text.data(), text.size());
            at += kTextSize + text.size();
        }
    }
    return out;
}

std::optional<RasMessage> decodeBody(const RasFrameHeader& header, std::string_view body) {
    if (body.size() != header.length) return std::nullopt;
    std::span<const uint8_t> b = bytesOf(body);
    RasMessage message;
    message.op = header.op;
    message.status = header.status;
    size_t at = 0;
    while (at < b.size()) {
        uint8_t tag = b[at];
        size_t left = b.size() - at;
        if (tag == kTagNumber) {
            if (left < kNumberSize) return std::nullopt;
            message.values.emplace_back(getU64(b, at + 1));
            at += kNumberSize;
        } else if (tag == kTagText) {
            if (left < kTextSize) return std::nullopt;
            uint32_t length = le::getU32(b, at + 1);
            if (left - kTextSize < length) return std::nullopt;
            message.values.emplace_back(std::string(body.substr(at + kTextSize, length)));
            at += kTextSize + length;
        } else {
            return std::nullopt;
        }
    }
    return message;
}

std::optional<RasMessage> decodeMessage(std::string_view bytes, size_t maxBody) {
    std::optional<RasFrameHeader> header = decodeHeader(bytes, maxBody);
    if (!header) return std::nullopt;
    return decodeBody(*header, bytes.substr(kRasHeaderSize));
}

RasMessage dialMessage(const DialRequest& request) {
    RasMessage m;
    m.op = uint16_t(RasOp::Dial);
    m.add(request.user).add(request.password).add(request.domain).add(request.deviceType);
    m.add(request.withoutIp ? 1u : 0u).add(request.ports.size());
    for (const std::string& port : request.ports) m.add(port);
    return m;
}

RasMessage dialMessage(std::string_view user, std::string_view password) {
    DialRequest request;
    request.user = user;
    request.password = password;
    return dialMessage(request);
}

std::optional<DialRequest> readDial(const RasMessage& message) {
    RasReader in(message);
    DialRequest request;
    request.user = in.text();
    request.password = in.text();
    request.domain = in.text();
    request.deviceType = in.text();
    request.withoutIp = in.number() != 0;
    uint32_t count = in.number32();
    if (!in.ok() || in.remaining() != count) return std::nullopt;
    for (uint32_t i = 0; i < count; ++i) request.ports.push_back(in.text());
    if (!in.done()) return std::nullopt;
    return request;
}

}  // namespace zendral::ras
