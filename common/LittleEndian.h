// Explicit little-endian reading and writing of the fixed binary layouts
// (account record, plan settings block, old registry records), whatever the
// byte order of the host. Offsets are bytes from the start of the buffer;
// the caller makes sure the field lies inside it.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

namespace zendral::le {

// Where a field of a fixed layout lies: bytes from the start, and its size.
struct Field {
    size_t offset;
    size_t size;
    constexpr size_t end() const { return offset + size; }
};

inline uint16_t getU16(std::span<const uint8_t> b, size_t at) {
    return uint16_t(b[at] | (b[at + 1] << 8));
}
inline uint32_t getU32(std::span<const uint8_t> b, size_t at) {
    return uint32_t(b[at]) | (uint32_t(b[at + 1]) << 8) | (uint32_t(b[at + 2]) << 16) | (uint32_t(b[at + 3]) << 24);
}
inline int32_t getI32(std::span<const uint8_t> b, size_t at) { return static_cast<int32_t>(getU32(b, at)); }
inline float getFloat(std::span<const uint8_t> b, size_t at) { return std::bit_cast<float>(getU32(b, at)); }

inline void putU16(std::span<uint8_t> b, size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
inline void putU32(std::span<uint8_t> b, size_t at, uint32_t v) {
    for (size_t i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
inline void putI32(std::span<uint8_t> b, size_t at, int32_t v) { putU32(b, at, static_cast<uint32_t>(v)); }
inline void putFloat(std::span<uint8_t> b, size_t at, float v) { putU32(b, at, std::bit_cast<uint32_t>(v)); }

}  // namespace zendral::le
