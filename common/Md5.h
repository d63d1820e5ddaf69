// MD5 (RFC 1321), and the two ways this system uses it: the digest of a
// framed message, and the digest text of the password file.
//
// Every computation has its own Md5 object, so any number of threads may
// digest at the same time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zendral {

using Digest = std::array<uint8_t, 16>;

class Md5 {
public:
    Md5();
    void update(const void* data, size_t size);
    // The standard 16 bytes; the object must not be updated afterwards.
    Digest finish();

    static Digest of(const void* data, size_t size);
    static Digest of(std::string_view text) { return of(text.data(), text.size()); }

private:
    void compress(const uint8_t* block);

    std::array<uint32_t, 4> state_;
    uint64_t length_ = 0;  // bytes hashed so far
    std::array<uint8_t, 64> pending_{};
};

// The system's digest routine takes a 16-bit length: of a longer input only
// the first (size modulo 65536) bytes count.
constexpr size_t digestedLength(size_t size) { return size & 0xFFFF; }

// The digest as the peers of the management protocol write it: the MD5 of
// the counted bytes with each of its four 4-byte groups in reverse order.
Digest frameDigest(const void* data, size_t size);

// The password file's digest text: the MD5 of the counted bytes as 32
// lower-case hexadecimal digits, standard byte order, high four bits first
// (what common MD5 tools print).
std::string passwordDigest(std::string_view password);

}  // namespace zendral
