#include "common/Md5.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zendral {
namespace {

std::string hex(const Digest& d) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t b : d) {
        text += kDigits[b >> 4];
        text += kDigits[b & 0xF];
    }
    return text;
}

std::string pattern(size_t size) {
    std::string bytes(size, '\0');
    for (size_t k = 0; k < size; ++k) bytes[k] = char((k * 31 + 7) & 0xFF);
    return bytes;
}

TEST(Md5Test, KnownDigests) {
    // The RFC's own suite, and lengths around the block and padding edges
    // checked against a standard MD5.
    const std::pair<std::string, const char*> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"1234567890123456789012345678901234567890"
         "1234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        {pattern(55), "c9e512626618c9980ef21a96597af94c"},
        {pattern(56), "ecde7caa08e9f5657c863df107cac60a"},
        {pattern(63), "2f0301069e1c40af7f6c8f843b1b13f2"},
        {pattern(64), "b6bf87c24b1bc334e2541387a92b981b"},
        {pattern(65), "f168246f08b6134d66bd2a10343fa9f1"},
        {pattern(119), "d5dc3d8264de3aa24dee105910ee27fe"},
        {pattern(120), "bcc139b3848923904860d1eefd6e5923"},
        {pattern(1000), "2b1e78d5765de9e10495a01412a1cf22"},
        {pattern(65535), "457c4b265a54d8d085df00039cbc4b02"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(hex(Md5::of(input)), expected) << input.size() << " bytes";
        // The same bytes fed in uneven pieces.
        Md5 md5;
        for (size_t at = 0, piece = 1; at < input.size(); at += piece, piece = piece * 3 % 97 + 1)
            md5.update(input.data() + at, std::min(piece, input.size() - at));
        EXPECT_EQ(hex(md5.finish()), expected) << input.size() << " bytes in pieces";
    }
}

TEST(Md5Test, FrameDigestReversesEachGroupAndCountsSixteenBits) {
    // Standard 900150983cd24fb0d6963f7d28e17f72 with each 4-byte group turned.
    EXPECT_EQ(hex(frameDigest("abc", 3)), "98500190b04fd23c7d3f96d6727fe128");
    // Of 70000 bytes only the first 70000 - 65536 = 4464 count.
    std::string big = pattern(70000);
    EXPECT_EQ(frameDigest(big.data(), big.size()), frameDigest(big.data(), 4464));
    EXPECT_NE(frameDigest(big.data(), big.size()), frameDigest(big.data(), 4465));
    EXPECT_EQ(hex(Md5::of(big.data(), 4464)), "ea5300deaffdd59885f5cc54381d00cb");
}

TEST(Md5Test, PasswordDigestIsWhatMd5ToolsPrint) {
    EXPECT_EQ(passwordDigest("secret"), "5ebe2294ecd0e0f08eab7690d2a6ee69");
    EXPECT_EQ(passwordDigest(""), "d41d8cd98f00b204e9800998ecf8427e");
    // Windows-1251 bytes of a Russian password, as the system keeps them.
    EXPECT_EQ(passwordDigest("\xef\xe0\xf0\xee\xeb\xfc"), "749789e4982b0c563f6729aac100a614");
    EXPECT_EQ(passwordDigest("abc" + std::string(65536, 'x')), passwordDigest("abc"));
}

}  // namespace
}  // namespace zendral
