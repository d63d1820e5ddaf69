// libFuzzer target for the frame decoder: whatever arrives on the
// management port must decode to a status, never crash, and never give a
// payload that was not sent.
//
// The first input byte picks what the rest is:
//   0: wire text as it arrives, decoded as the service does;
//   1: a frame's raw header and body, enciphered with the manager's key and
//      written as text, so the fuzzer reaches decompression and the digest;
//   2: a payload, which must come back unchanged through encode and decode.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/FrameCodec.h"
#include "common/HexText.h"

namespace {

using namespace zendral;

const ZlibLibrary& zlib() {
    static ZlibLibrary library;
    static bool loaded = library.load();
    if (!loaded) std::abort();
    return library;
}

std::optional<std::string> passwordOf(const std::string& name) {
    if (name == "admin") return std::string("secret");
    return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    FrameCodec codec(zlib());
    const Idea key = Idea::fromText("secret");
    const FrameCodec::PasswordLookup lookup = passwordOf;
    uint8_t mode = data[0] % 3;
    ++data;
    --size;

    if (mode == 0) {
        codec.decode(std::string_view(reinterpret_cast<const char*>(data), size), lookup);
    } else if (mode == 1) {
        std::vector<uint8_t> frame(data, data + size);
        if (frame.size() > FrameHeader::kSize) key.encrypt(frame.data() + FrameHeader::kSize, frame.size() - FrameHeader::kSize);
        codec.decode(hexLowFirst(frame.data(), frame.size()), lookup);
    } else if (size < FrameCodec::kLengthLimit) {
        std::string payload(reinterpret_cast<const char*>(data), size);
        DecodedFrame decoded = codec.decode(codec.encode(payload, key, "admin"), lookup);
        if (decoded.status != FrameStatus::ok || decoded.payload != payload.substr(0, payload.find('\0')) ||
            !decoded.enciphered)
            std::abort();
    }
    return 0;
}
