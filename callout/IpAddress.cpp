#include "callout/IpAddress.h"

#include <cstring>

#include "common/Text.h"

namespace zendral::callout {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Reads one "%d" at `pos`: blanks, an optional sign, at least one digit.
// The value wraps in 32 bits, as huge numbers did in the old runtime.
bool readNumber(std::string_view text, size_t& pos, uint32_t& value) {
    while (pos < text.size() && isBlank(text[pos])) ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
    size_t digitsStart = pos;
    value = 0;
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos)
        value = value * 10u + uint32_t(text[pos] - '0');
    if (negative) value = 0u - value;
    return pos > digitsStart;
}

uint32_t hostOrder(IpAddress address) {
    auto o = octetsOf(address);
    return uint32_t(o[0]) << 24 | uint32_t(o[1]) << 16 | uint32_t(o[2]) << 8 | o[3];
}

IpAddress fromHostOrder(uint32_t value) {
    return addressOf({uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)});
}

}  // namespace

std::array<uint8_t, 4> octetsOf(IpAddress address) {
    std::array<uint8_t, 4> octets;
    std::memcpy(octets.data(), &address, 4);
    return octets;
}

IpAddress addressOf(const std::array<uint8_t, 4>& octets) {
    IpAddress address;
    std::memcpy(&address, octets.data(), 4);
    return address;
}

IpAddress readDottedAddress(std::string_view text) {
    uint32_t numbers[4];
    size_t pos = 0;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (pos >= text.size() || text[pos] != '.') return 0;
            ++pos;
        }
        if (!readNumber(text, pos, numbers[i])) return 0;
    }
    // first + second*256 + third*65536 + fourth*16777216 in a 32-bit word,
    // whose bytes from the lowest are the octets in dotted order.
    uint32_t value = numbers[0] + numbers[1] * 0x100u + numbers[2] * 0x10000u + numbers[3] * 0x1000000u;
    std::array<uint8_t, 4> octets = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    return addressOf(octets);
}

std::string formatAddress(IpAddress address) {
    if (address == 0) return "-";
    auto o = octetsOf(address);
    return format("%u.%u.%u.%u", o[0], o[1], o[2], o[3]);
}

IpAddress nextAddress(IpAddress address) {
    uint32_t value = hostOrder(address);
    return fromHostOrder(value + ((value & 0xFF) == 254 ? 3u : 1u));
}

IpAddress addPoolOffset(IpAddress address, uint32_t offset) {
    auto octets = octetsOf(address);
    const uint8_t add[4] = {uint8_t(offset >> 24), uint8_t(offset >> 16), uint8_t(offset >> 8), uint8_t(offset)};
    unsigned carry = 0;
    for (int i = 0; i < 4; ++i) {
        unsigned sum = unsigned(octets[i]) + add[i] + carry;
        octets[i] = uint8_t(sum);
        carry = sum >> 8;
    }
    return addressOf(octets);
}

bool endsInNetworkOrBroadcast(IpAddress address) {
    uint8_t last = octetsOf(address)[3];
    return last == 0 || last == 255;
}

}  // namespace zendral::callout
