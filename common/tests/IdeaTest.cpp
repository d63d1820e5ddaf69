#include "common/Idea.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace zendral {
namespace {

using Block = std::vector<uint8_t>;

// The published vector reads words high byte first: key 0001 0002 ... 0008,
// plaintext 0000 0001 0002 0003, ciphertext 11FB ED2B 0198 6DE5. Here each
// word is stored low byte first.
const Idea::Key kPublishedKey = {1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8, 0};
const Block kPublishedPlain = {0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00};
const Block kPublishedCipher = {0xFB, 0x11, 0x2B, 0xED, 0x98, 0x01, 0xE5, 0x6D};

TEST(IdeaTest, PublishedVectorInTheProtocolsWordOrder) {
    Idea idea(kPublishedKey);
    Block block = kPublishedPlain;
    idea.encryptBlock(block.data());
    EXPECT_EQ(block, kPublishedCipher);
    idea.decryptBlock(block.data());
    EXPECT_EQ(block, kPublishedPlain);
}

TEST(IdeaTest, KeyFromTextIsItsFirstSixteenBytesPaddedWithZeros) {
    Idea::Key key{};
    std::string text = "pass";
    std::copy(text.begin(), text.end(), key.begin());
    Block a(8, 0x5A), b(8, 0x5A);
    Idea(key).encryptBlock(a.data());
    Idea::fromText(text).encryptBlock(b.data());
    EXPECT_EQ(a, b);

    Block c(8, 0x5A), d(8, 0x5A);
    Idea::fromText("0123456789abcdefTAIL").encryptBlock(c.data());
    Idea::fromText("0123456789abcdef").encryptBlock(d.data());
    EXPECT_EQ(c, d);
}

TEST(IdeaTest, DecryptionUndoesEncryptionForAnyKey) {
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        Idea::Key key;
        for (auto& b : key) b = uint8_t(random());
        // Keys with zero words exercise the 65536 case of the multiplication.
        if (round % 4 == 0) key[0] = key[1] = key[6] = key[7] = 0;
        Block plain(24);
        for (auto& b : plain) b = uint8_t(random());
        Block data = plain;
        Idea idea(key);
        idea.encrypt(data.data(), data.size());
        EXPECT_NE(data, plain);
        idea.decrypt(data.data(), data.size());
        EXPECT_EQ(data, plain);
    }
}

TEST(IdeaTest, OnlyWholeBlocksAreEnciphered) {
    Block data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
    Idea(kPublishedKey).encrypt(data.data(), data.size());
    EXPECT_EQ(Block(data.begin() + 8, data.end()), (Block{9, 10, 11, 12, 13}));
    EXPECT_NE(Block(data.begin(), data.begin() + 8), (Block{1, 2, 3, 4, 5, 6, 7, 8}));
}

}  // namespace
}  // namespace zendral
