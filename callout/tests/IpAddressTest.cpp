#include "callout/IpAddress.h"

#include <gtest/gtest.h>

namespace zendral::callout {
namespace {

IpAddress ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return addressOf({a, b, c, d}); }

TEST(IpAddressTest, DottedAddressIsReadLikeFourDecimalNumbers) {
    const std::pair<const char*, IpAddress> cases[] = {
        {"10.0.0.5", ip(10, 0, 0, 5)},
        {"  192.168.1.254 trailing", ip(192, 168, 1, 254)},
        {"10. 0. +1.\t2", ip(10, 0, 1, 2)},          // blanks and a sign before each number
        {"10.0.0.256", ip(10, 0, 0, 0)},             // no range check: the carry leaves the word
        {"10.0.-1.5", ip(10, 0, 255, 4)},            // a negative octet borrows from the one after
        {"300.0.0.1", ip(44, 1, 0, 1)},              // 300 carries into the second octet
        {"10.0.0", 0}, {"10.0.0.x", 0}, {"10 .0.0.1", 0}, {"*", 0}, {"", 0}, {"0.0.0.0", 0},
    };
    for (auto [text, expected] : cases)
        EXPECT_EQ(formatAddress(readDottedAddress(text)), formatAddress(expected)) << '"' << text << '"';
}

TEST(IpAddressTest, FirstOctetIsTheLowestAddressedByte) {
    IpAddress address = readDottedAddress("10.20.30.40");
    const auto* bytes = reinterpret_cast<const uint8_t*>(&address);
    EXPECT_EQ(bytes[0], 10);
    EXPECT_EQ(bytes[3], 40);
    EXPECT_EQ(formatAddress(address), "10.20.30.40");
    EXPECT_EQ(formatAddress(0), "-");
}

TEST(IpAddressTest, NextAddressStepsOverNetworkAndBroadcast) {
    const std::pair<const char*, const char*> cases[] = {
        {"10.0.0.5", "10.0.0.6"},     {"10.0.1.253", "10.0.1.254"}, {"10.0.1.254", "10.0.2.1"},
        {"10.0.255.254", "10.1.0.1"}, {"10.0.0.255", "10.0.1.0"},   {"10.0.0.0", "10.0.0.1"},
    };
    for (auto [from, to] : cases) EXPECT_EQ(formatAddress(nextAddress(readDottedAddress(from))), to) << from;
}

TEST(IpAddressTest, PoolOffsetIsAddedOctetByOctet) {
    struct Case {
        const char* address;
        uint32_t offset;
        const char* expected;
    } cases[] = {
        {"10.0.0.5", 3, "10.0.0.8"},
        {"10.0.0.250", 10, "10.0.0.4"},          // the carry out of the fourth octet is dropped
        {"10.0.0.5", 0x00000100, "10.0.1.5"},    // the second byte goes to the third octet
        {"10.0.0.5", 0x01000000, "11.0.0.5"},
        {"10.255.0.5", 0x01010000, "11.0.1.5"},  // carries run from the first octet toward the fourth
        {"10.0.0.5", 0, "10.0.0.5"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatAddress(addPoolOffset(readDottedAddress(c.address), c.offset)), c.expected)
            << c.address << " + " << c.offset;
}

}  // namespace
}  // namespace zendral::callout
