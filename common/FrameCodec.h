// The framed message of the management protocol: a 36-byte header and a
// body, the body compressed with zlib when that pays, enciphered with IDEA
// in ECB mode, the whole signed with the digest of the payload and written
// as hexadecimal text, low four bits first.
//
// The codec keeps no key of its own: the caller hands in the key of each
// exchange, so sessions on several threads never share cipher state.
//
// Every sender pads a payload shorter than 8 bytes with NUL bytes up to 8,
// so every body holds at least one enciphered block and its digest proves
// the password; the receiver reads the payload as text up to its first NUL.
// A frame whose body is shorter than 8 bytes still decodes (`enciphered`
// is false) so that the management listener can refuse it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/Idea.h"
#include "common/Md5.h"
#include "common/ZlibLibrary.h"

namespace zendral {

// The header in front of every body. Integers are little-endian on the wire;
// the offsets below are the wire layout, checked against this record.
struct FrameHeader {
    uint32_t originalLength = 0;  // payload bytes before compression
    uint32_t flags = 0;           // kCompressed: the body is zlib data
    char manager[10] = {};        // requests: login name, at most 9 characters
    Digest digest{};              // frameDigest of the payload
    uint16_t unused = 0;

    static constexpr uint32_t kCompressed = 1;
    static constexpr size_t kSize = 36;
    static constexpr size_t kOriginalLengthAt = 0;
    static constexpr size_t kFlagsAt = 4;
    static constexpr size_t kManagerAt = 8;
    static constexpr size_t kDigestAt = 18;
    static constexpr size_t kUnusedAt = 34;

    void write(std::span<uint8_t, kSize> out) const;
    static FrameHeader read(std::span<const uint8_t, kSize> in);
    // The name in the manager field up to its NUL, at most 9 characters.
    std::string managerName() const;
};

static_assert(sizeof(FrameHeader) == FrameHeader::kSize);
static_assert(offsetof(FrameHeader, originalLength) == FrameHeader::kOriginalLengthAt);
static_assert(offsetof(FrameHeader, flags) == FrameHeader::kFlagsAt);
static_assert(offsetof(FrameHeader, manager) == FrameHeader::kManagerAt);
static_assert(offsetof(FrameHeader, digest) == FrameHeader::kDigestAt);
static_assert(offsetof(FrameHeader, unused) == FrameHeader::kUnusedAt);

enum class FrameStatus {
    ok = 0,
    tooShort = 1,
    decompressionFailed = 5,
    rejected = 6,  // unknown manager, digest or length mismatch, damaged text
    tooLong = 7,
};

struct DecodedFrame {
    FrameStatus status = FrameStatus::rejected;
    std::string payload;  // the recovered text up to its first NUL
    std::string manager;  // the name in the header
    bool enciphered = false;  // the body held at least one enciphered block
};

class FrameCodec {
public:
    // Payloads padded up to this many bytes, one cipher block.
    static constexpr size_t kMinimumPayload = 8;
    // Original lengths from this on are refused (status 7).
    static constexpr uint32_t kLengthLimit = 408000;
    static constexpr size_t kManagerNameMax = 9;

    explicit FrameCodec(const ZlibLibrary& zlib) : zlib_(zlib) {}

    // The wire text of a payload (without the terminating NUL that the
    // sender appends). `manager` is written into requests only.
    std::string encode(std::string_view payload, const Idea& key, std::string_view manager = {}) const;

    // The reply side: the key is the session's, the header's name is read
    // but not used.
    DecodedFrame decode(std::string_view wire, const Idea& key) const;

    // The service side: the key is made from the password of the manager
    // named in the header; the lookup returns nothing for an unknown name.
    using PasswordLookup = std::function<std::optional<std::string>(const std::string& manager)>;
    DecodedFrame decode(std::string_view wire, const PasswordLookup& passwordOf) const;

private:
    DecodedFrame decode(std::string_view wire, const Idea* key, const PasswordLookup* passwordOf) const;
    bool recoverPayload(const FrameHeader& header, const std::vector<uint8_t>& frame, DecodedFrame& result) const;

    const ZlibLibrary& zlib_;
};

}  // namespace zendral
