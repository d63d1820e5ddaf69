#include "common/FrameCodec.h"

#include <algorithm>
#include <cstring>

#include "common/HexText.h"
#include "common/LittleEndian.h"

namespace zendral {

namespace {

constexpr int kZlibDataError = -3;

size_t wholeBlocks(size_t size) { return size - size % Idea::kBlockSize; }

}  // namespace

void FrameHeader::write(std::span<uint8_t, kSize> out) const {
    le::putU32(out, kOriginalLengthAt, originalLength);
    le::putU32(out, kFlagsAt, flags);
    std::memcpy(&out[kManagerAt], manager, sizeof manager);
    std::copy(digest.begin(), digest.end(), &out[kDigestAt]);
    le::putU16(out, kUnusedAt, unused);
}

FrameHeader FrameHeader::read(std::span<const uint8_t, kSize> in) {
    FrameHeader header;
    header.originalLength = le::getU32(in, kOriginalLengthAt);
    header.flags = le::getU32(in, kFlagsAt);
    std::memcpy(header.manager, &in[kManagerAt], sizeof header.manager);
    header.manager[sizeof header.manager - 1] = '\0';  // the name is never longer than 9
    std::copy_n(&in[kDigestAt], header.digest.size(), header.digest.begin());
    header.unused = le::getU16(in, kUnusedAt);
    return header;
}

std::string FrameHeader::managerName() const {
    return std::string(manager, strnlen(manager, FrameCodec::kManagerNameMax));
}

std::string FrameCodec::encode(std::string_view text, const Idea& key, std::string_view manager) const {
    std::string payload(text);
    if (payload.size() < kMinimumPayload) payload.resize(kMinimumPayload, '\0');
    const auto* bytes = reinterpret_cast<const uint8_t*>(payload.data());

    FrameHeader header;
    header.originalLength = uint32_t(payload.size());
    header.digest = frameDigest(bytes, payload.size());
    if (!manager.empty()) std::memcpy(header.manager, manager.data(), std::min(manager.size(), kManagerNameMax));

    std::vector<uint8_t> compressed;
    bool packed = zlib_.compress(bytes, payload.size(), compressed) == 0 && compressed.size() <= payload.size();
    if (packed) header.flags = FrameHeader::kCompressed;

    std::vector<uint8_t> frame(FrameHeader::kSize);
    header.write(std::span<uint8_t, FrameHeader::kSize>(frame.data(), FrameHeader::kSize));
    if (packed)
        frame.insert(frame.end(), compressed.begin(), compressed.end());
    else
        frame.insert(frame.end(), bytes, bytes + payload.size());
    uint8_t* body = frame.data() + FrameHeader::kSize;
    key.encrypt(body, wholeBlocks(frame.size() - FrameHeader::kSize));
    return hexLowFirst(frame.data(), frame.size());
}

DecodedFrame FrameCodec::decode(std::string_view wire, const Idea& key) const { return decode(wire, &key, nullptr); }

DecodedFrame FrameCodec::decode(std::string_view wire, const PasswordLookup& passwordOf) const {
    return decode(wire, nullptr, &passwordOf);
}

DecodedFrame FrameCodec::decode(std::string_view wire, const Idea* key, const PasswordLookup* passwordOf) const {
    DecodedFrame result;
    if (wire.size() / 2 <= FrameHeader::kSize) {
        result.status = FrameStatus::tooShort;
        return result;
    }
    std::vector<uint8_t> frame;
    if (!readHexLowFirst(wire, frame)) return result;  // damaged text: rejected

    FrameHeader header = FrameHeader::read(std::span<const uint8_t, FrameHeader::kSize>(frame.data(), FrameHeader::kSize));
    result.manager = header.managerName();
    std::optional<Idea> managerKey;
    if (passwordOf) {
        std::optional<std::string> password = (*passwordOf)(result.manager);
        if (!password) return result;
        managerKey.emplace(Idea::fromText(*password));
        key = &*managerKey;
    }

    size_t bodySize = frame.size() - FrameHeader::kSize;
    key->decrypt(frame.data() + FrameHeader::kSize, wholeBlocks(bodySize));
    result.enciphered = bodySize >= Idea::kBlockSize;

    if (header.originalLength >= kLengthLimit) {
        result.status = FrameStatus::tooLong;
        return result;
    }
    if (recoverPayload(header, frame, result)) result.status = FrameStatus::ok;
    return result;
}

// Uncompresses or takes the body, checks its length and digest, and reads
// the payload text. False leaves the status set by the failing step.
bool FrameCodec::recoverPayload(const FrameHeader& header, const std::vector<uint8_t>& frame,
                                DecodedFrame& result) const {
    const uint8_t* body = frame.data() + FrameHeader::kSize;
    size_t bodySize = frame.size() - FrameHeader::kSize;
    std::vector<uint8_t> payload;
    if (header.flags & FrameHeader::kCompressed) {
        int rc = zlib_.uncompressKeepingOutput(body, bodySize, size_t(header.originalLength) + 1, payload);
        if (rc != 0 && rc != kZlibDataError) {
            result.status = FrameStatus::decompressionFailed;
            return false;
        }
    } else {
        payload.assign(body, body + bodySize);
    }
    // Whatever the body was, it must give back exactly the announced length.
    if (payload.size() != header.originalLength) return false;
    if (frameDigest(payload.data(), payload.size()) != header.digest) return false;

    const auto* text = reinterpret_cast<const char*>(payload.data());
    result.payload.assign(text, strnlen(text, payload.size()));
    return true;
}

}  // namespace zendral
