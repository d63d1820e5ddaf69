#include "common/FrameCodec.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "common/HexText.h"

namespace zendral {
namespace {

using Bytes = std::vector<uint8_t>;

class FrameCodecTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(zlib.load()); }

    // The service's view: one manager, "admin" with the password "secret".
    FrameCodec::PasswordLookup managers = [](const std::string& name) -> std::optional<std::string> {
        if (name == "admin") return "secret";
        return std::nullopt;
    };

    DecodedFrame serviceDecode(std::string_view wire) const { return codec.decode(wire, managers); }

    // The wire bytes of a text, read back by hand (low four bits first).
    static Bytes wireBytes(std::string_view wire) {
        Bytes bytes;
        for (size_t n = 0; n + 1 < wire.size(); n += 2) {
            auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'A' + 10; };
            bytes.push_back(uint8_t(digit(wire[n]) | digit(wire[n + 1]) << 4));
        }
        return bytes;
    }

    // A frame put together field by field, as any sender could.
    std::string handMadeFrame(uint32_t originalLength, uint32_t flags, const Bytes& body, const Digest& digest,
                              std::string_view manager = "admin") const {
        FrameHeader header;
        header.originalLength = originalLength;
        header.flags = flags;
        std::copy(manager.begin(), manager.end(), header.manager);
        header.digest = digest;
        Bytes frame(FrameHeader::kSize);
        header.write(std::span<uint8_t, FrameHeader::kSize>(frame.data(), FrameHeader::kSize));
        frame.insert(frame.end(), body.begin(), body.end());
        key.encrypt(frame.data() + FrameHeader::kSize, body.size());
        return hexLowFirst(frame.data(), frame.size());
    }

    std::string handMadeFrame(std::string_view payload) const {
        Bytes body(payload.begin(), payload.end());
        return handMadeFrame(uint32_t(body.size()), 0, body, frameDigest(body.data(), body.size()));
    }

    ZlibLibrary zlib;
    FrameCodec codec{zlib};
    Idea key = Idea::fromText("secret");
};

TEST_F(FrameCodecTest, HexadecimalDigitOrder) {
    const struct {
        uint8_t byte;
        const char* lowFirst;
        const char* highFirst;
    } cases[] = {{0xA5, "5A", "A5"}, {0x1F, "F1", "1F"}, {0x00, "00", "00"}, {0xFF, "FF", "FF"}};
    for (const auto& c : cases) {
        EXPECT_EQ(hexLowFirst(&c.byte, 1), c.lowFirst);
        EXPECT_EQ(hexHighFirst(&c.byte, 1), c.highFirst);
        Bytes back;
        ASSERT_TRUE(readHexLowFirst(c.lowFirst, back));
        EXPECT_EQ(back, Bytes{c.byte});
        ASSERT_TRUE(readHexHighFirst(c.highFirst, back));
        EXPECT_EQ(back, Bytes{c.byte});
    }
    Bytes back;
    EXPECT_FALSE(readHexLowFirst("5a", back));
    EXPECT_FALSE(readHexHighFirst("G0", back));
}

TEST_F(FrameCodecTest, HeaderLayout) {
    std::string payload = "4|someone";
    Bytes wire = wireBytes(codec.encode(payload, key, "administrator"));
    ASSERT_EQ(wire.size(), FrameHeader::kSize + payload.size());
    EXPECT_EQ(Bytes(wire.begin(), wire.begin() + 8), (Bytes{9, 0, 0, 0, 0, 0, 0, 0}));  // length, not compressed
    // The name cut to 9 characters, the tenth byte zero.
    EXPECT_EQ(std::string(wire.begin() + 8, wire.begin() + 18), std::string("administ") + "r" + '\0');
    Digest standard = Md5::of(payload);
    for (size_t n = 0; n < 16; ++n) EXPECT_EQ(wire[18 + n], standard[n / 4 * 4 + 3 - n % 4]) << n;
    // The first whole block of the body is enciphered, the last byte is clear.
    EXPECT_NE(std::string(wire.begin() + 36, wire.begin() + 44), payload.substr(0, 8));
    EXPECT_EQ(wire.back(), 'e');
}

TEST_F(FrameCodecTest, ThirteenByteBodyHasEightBytesEncipheredAndFiveClear) {
    std::string payload = "abcdefghijklm";  // does not compress
    Bytes wire = wireBytes(codec.encode(payload, key));
    ASSERT_EQ(wire.size(), FrameHeader::kSize + 13);
    Bytes first(payload.begin(), payload.begin() + 8);
    key.encryptBlock(first.data());
    EXPECT_EQ(Bytes(wire.begin() + 36, wire.begin() + 44), first);
    EXPECT_EQ(std::string(wire.begin() + 44, wire.end()), "ijklm");
}

TEST_F(FrameCodecTest, ShortPayloadsArePaddedSoTheirBodyIsEnciphered) {
    for (std::string payload : {"", "2|", "23|", "1234567"}) {
        std::string wire = codec.encode(payload, key, "admin");
        Bytes bytes = wireBytes(wire);
        ASSERT_EQ(bytes.size(), FrameHeader::kSize + 8) << payload;
        std::string padded = payload + std::string(8 - payload.size(), '\0');
        EXPECT_NE(std::string(bytes.begin() + 36, bytes.end()), padded) << payload;
        DecodedFrame decoded = serviceDecode(wire);
        EXPECT_EQ(decoded.status, FrameStatus::ok) << payload;
        EXPECT_EQ(decoded.payload, payload);
        EXPECT_TRUE(decoded.enciphered);
    }
    // A sender that does not pad sends "23|" wholly in clear; it still
    // decodes, and says that nothing in it was enciphered.
    std::string clear = handMadeFrame("23|");
    EXPECT_NE(clear.find(hexLowFirst(reinterpret_cast<const uint8_t*>("23|"), 3)), std::string::npos);
    DecodedFrame decoded = serviceDecode(clear);
    EXPECT_EQ(decoded.status, FrameStatus::ok);
    EXPECT_EQ(decoded.payload, "23|");
    EXPECT_FALSE(decoded.enciphered);
}

TEST_F(FrameCodecTest, DecodeStatuses) {
    std::string valid = codec.encode("21|", key, "admin");
    std::string lower = valid;
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    Bytes eight(8, 'x');
    Digest eightDigest = frameDigest(eight.data(), eight.size());
    Bytes damaged = eight;
    damaged[3] = 'y';
    Bytes deflated;
    std::string longText(3000, 'q');
    ASSERT_EQ(zlib.compress(reinterpret_cast<const uint8_t*>(longText.data()), longText.size(), deflated), 0);
    Digest longDigest = frameDigest(longText.data(), longText.size());

    const struct {
        const char* what;
        std::string wire;
        FrameStatus status;
    } cases[] = {
        {"empty text", "", FrameStatus::tooShort},
        {"72 characters: a header alone", std::string(72, '0'), FrameStatus::tooShort},
        {"73 characters", std::string(73, '0'), FrameStatus::tooShort},
        {"74 characters: the shortest accepted", handMadeFrame("X"), FrameStatus::ok},
        {"lower-case hexadecimal", lower, FrameStatus::rejected},
        {"a character that is no digit", "Z" + valid.substr(1), FrameStatus::rejected},
        {"unknown manager", handMadeFrame(8, 0, eight, eightDigest, "nobody"), FrameStatus::rejected},
        {"unknown manager and a huge length", handMadeFrame(500000, 0, eight, eightDigest, "nobody"),
         FrameStatus::rejected},
        {"manager names are not cut short", handMadeFrame(8, 0, eight, eightDigest, "admi"), FrameStatus::rejected},
        {"original length 408000", handMadeFrame(408000, 0, eight, eightDigest), FrameStatus::tooLong},
        {"original length 4294967295", handMadeFrame(0xFFFFFFFF, 1, eight, eightDigest), FrameStatus::tooLong},
        {"original length 407999, short body", handMadeFrame(407999, 0, eight, eightDigest), FrameStatus::rejected},
        {"body longer than the length", handMadeFrame(7, 0, eight, eightDigest), FrameStatus::rejected},
        {"digest mismatch", handMadeFrame(8, 0, damaged, eightDigest), FrameStatus::rejected},
        // zlib calls plain bytes a data error, which is let through to the checks.
        {"compressed flag on plain bytes", handMadeFrame(8, 1, eight, eightDigest), FrameStatus::rejected},
        {"compressed body", handMadeFrame(3000, 1, deflated, longDigest), FrameStatus::ok},
        {"compressed body one byte longer than announced", handMadeFrame(2999, 1, deflated, longDigest),
         FrameStatus::rejected},
        {"compressed body longer than its buffer", handMadeFrame(2998, 1, deflated, longDigest),
         FrameStatus::decompressionFailed},
        {"compressed body shorter than announced", handMadeFrame(3001, 1, deflated, longDigest),
         FrameStatus::rejected},
    };
    for (const auto& c : cases) EXPECT_EQ(serviceDecode(c.wire).status, c.status) << c.what;

    // The right name with the wrong password, and the reply side's key.
    EXPECT_EQ(codec.decode(valid, Idea::fromText("Secret")).status, FrameStatus::rejected);
    DecodedFrame reply = codec.decode(valid, key);
    EXPECT_EQ(reply.status, FrameStatus::ok);
    EXPECT_EQ(reply.manager, "admin");
}

TEST_F(FrameCodecTest, CompressesOnlyWhenItPays) {
    std::string repetitive(5000, 'A');
    Bytes wire = wireBytes(codec.encode(repetitive, key));
    EXPECT_EQ(wire[4], FrameHeader::kCompressed);
    EXPECT_LT(wire.size(), 200u);

    std::mt19937 random(3);
    std::string noise(1000, '\0');
    for (char& c : noise) c = char(1 + random() % 255);
    wire = wireBytes(codec.encode(noise, key));
    EXPECT_EQ(wire[4], 0);
    EXPECT_EQ(wire.size(), FrameHeader::kSize + noise.size());

    for (const std::string& payload : {repetitive, noise}) {
        DecodedFrame decoded = codec.decode(codec.encode(payload, key), key);
        EXPECT_EQ(decoded.status, FrameStatus::ok);
        EXPECT_EQ(decoded.payload, payload);
    }
}

TEST_F(FrameCodecTest, LongPayloadDigestCoversItsFirst4464Bytes) {
    std::string payload(70000, '\0');
    for (size_t n = 0; n < payload.size(); ++n) payload[n] = char('a' + n % 23);
    DecodedFrame decoded = codec.decode(codec.encode(payload, key), key);
    EXPECT_EQ(decoded.status, FrameStatus::ok);
    EXPECT_EQ(decoded.payload, payload);
    // A change past the counted bytes does not show in the digest.
    std::string changed = payload;
    changed[5000] = '#';
    EXPECT_EQ(frameDigest(changed.data(), changed.size()), frameDigest(payload.data(), payload.size()));
    changed[4463] = '#';
    EXPECT_NE(frameDigest(changed.data(), changed.size()), frameDigest(payload.data(), payload.size()));
}

TEST_F(FrameCodecTest, PayloadIsTheTextUpToItsFirstNul) {
    std::string payload("200|ab\0cd", 9);
    DecodedFrame decoded = codec.decode(codec.encode(payload, key), key);
    EXPECT_EQ(decoded.status, FrameStatus::ok);
    EXPECT_EQ(decoded.payload, "200|ab");
}

TEST_F(FrameCodecTest, DamagedTextsNeverGiveAnotherPayload) {
    // Fields the reader ignores (the unused bytes, flag bits but the first,
    // name bytes after its NUL) and a lost zlib checksum, which zlib's data
    // error lets through, may still decode; then to the payload that was sent.
    std::string longPayload(3000, '\0');
    for (size_t n = 0; n < longPayload.size(); ++n) longPayload[n] = char('a' + n * n % 26);
    for (const std::string& payload : {std::string("24|ann,bob,"), longPayload}) {
        std::string wire = codec.encode(payload, key, "admin");
        auto check = [&](const std::string& damaged, const char* what, size_t at) {
            DecodedFrame decoded = serviceDecode(damaged);
            if (decoded.status == FrameStatus::ok) {
                EXPECT_EQ(decoded.payload, payload) << what << at;
            }
        };
        for (size_t size = 74; size < wire.size(); size += 2) check(wire.substr(0, size), "cut at ", size);
        for (size_t at = 0; at < wire.size(); ++at) {
            std::string flipped = wire;
            flipped[at] = flipped[at] == '0' ? '1' : '0';
            check(flipped, "flipped at ", at);
        }
    }
    std::mt19937 random(11);
    const char digits[] = "0123456789ABCDEF";
    for (int round = 0; round < 2000; ++round) {
        std::string text(random() % 400, '0');
        for (char& c : text) c = round % 5 == 0 ? char(random()) : digits[random() % 16];
        FrameStatus status = codec.decode(text, key).status;
        EXPECT_TRUE(status == FrameStatus::tooShort || status == FrameStatus::rejected ||
                    status == FrameStatus::decompressionFailed || status == FrameStatus::tooLong);
    }
}

TEST_F(FrameCodecTest, SessionsOnSeveralThreadsDoNotShareKeys) {
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            Idea own = Idea::fromText("password" + std::to_string(t));
            for (int n = 0; n < 300; ++n) {
                std::string payload = std::to_string(t) + "|" + std::string(size_t(n * 7 % 500), char('a' + t));
                DecodedFrame decoded = codec.decode(codec.encode(payload, own), own);
                if (decoded.status != FrameStatus::ok || decoded.payload != payload) ++failures;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace zendral
