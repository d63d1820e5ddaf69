#include "common/ConnectionState.h"

#include <algorithm>
#include <cstring>

#include "common/AccountRecord.h"
#include "common/LittleEndian.h"

namespace zendral {

namespace layout = connection_layout;

void ConnectionState::setUserName(const std::string& utf8) { setFieldText(userName, utf8); }
void ConnectionState::setAddress(const std::string& utf8) { setFieldText(address, utf8); }
void ConnectionState::setPort(const std::string& utf8) { setFieldText(port, utf8); }
void ConnectionState::setServer(const std::string& utf8) { setFieldText(server, utf8); }
std::string ConnectionState::userNameText() const { return fieldText(userName); }
std::string ConnectionState::addressText() const { return fieldText(address); }
std::string ConnectionState::portText() const { return fieldText(port); }
std::string ConnectionState::serverText() const { return fieldText(server); }

namespace {

template <size_t N>
void putText(std::span<uint8_t> out, size_t at, const std::array<char, N>& field) {
    std::memcpy(out.data() + at, field.data(), N);
    out[at + N - 1] = 0;
}

template <size_t N>
void getText(std::span<const uint8_t> in, size_t at, std::array<char, N>& field) {
    std::memcpy(field.data(), in.data() + at, N);
    field[N - 1] = '\0';
}

}  // namespace

std::array<uint8_t, kConnectionStateSize> encodeConnectionState(const ConnectionState& s) {
    std::array<uint8_t, kConnectionStateSize> bytes{};
    std::span<uint8_t> out(bytes);
    le::putU32(out, layout::kNumber, s.number);
    le::putU32(out, layout::kBytesSent, s.bytesSent);
    le::putU32(out, layout::kBytesReceived, s.bytesReceived);
    le::putI32(out, layout::kBegan, s.began);
    le::putU32(out, layout::kElapsed, s.elapsed);
    le::putU32(out, layout::kLineSpeed, s.lineSpeed);
    le::putU16(out, layout::kReason, s.reason);
    le::putFloat(out, layout::kCost, s.cost);
    putText(out, layout::kUserName, s.userName);
    putText(out, layout::kAddress, s.address);
    putText(out, layout::kPort, s.port);
    putText(out, layout::kServer, s.server);
    return bytes;
}

ConnectionState decodeConnectionState(std::span<const uint8_t, kConnectionStateSize> bytes) {
    std::span<const uint8_t> in(bytes);
    ConnectionState s;
    s.number = le::getU32(in, layout::kNumber);
    s.bytesSent = le::getU32(in, layout::kBytesSent);
    s.bytesReceived = le::getU32(in, layout::kBytesReceived);
    s.began = le::getI32(in, layout::kBegan);
    s.elapsed = le::getU32(in, layout::kElapsed);
    s.lineSpeed = le::getU32(in, layout::kLineSpeed);
    s.reason = le::getU16(in, layout::kReason);
    s.cost = le::getFloat(in, layout::kCost);
    getText(in, layout::kUserName, s.userName);
    getText(in, layout::kAddress, s.address);
    getText(in, layout::kPort, s.port);
    getText(in, layout::kServer, s.server);
    return s;
}

}  // namespace zendral
