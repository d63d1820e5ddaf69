#include "common/ConnectionState.h"

#include <gtest/gtest.h>

namespace zendral {
namespace {

TEST(ConnectionStateTest, SlotBytesRoundTrip) {
    ConnectionState s;
    s.number = 7;
    s.bytesSent = 0x01020304;
    s.bytesReceived = 5;
    s.began = 1700000000;
    s.elapsed = 125;
    s.lineSpeed = 33600;
    s.reason = 20;
    s.cost = 1.5f;
    s.setUserName("Вася");
    s.setAddress("10.0.0.5");
    s.setPort("COM3");
    s.setServer("\\\\ras1");

    auto bytes = encodeConnectionState(s);
    EXPECT_EQ(bytes[4], 0x04);
    EXPECT_EQ(bytes[7], 0x01);
    EXPECT_EQ(bytes[24], 20);
    EXPECT_EQ(static_cast<uint8_t>(bytes[32]), 0xC2);  // "В" in Windows-1251
    EXPECT_EQ(bytes[36], 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data() + 85)), "\\\\ras1");

    ConnectionState back = decodeConnectionState(bytes);
    EXPECT_EQ(back.userNameText(), "Вася");
    EXPECT_EQ(back.portText(), "COM3");
    EXPECT_EQ(back.elapsed, 125u);
    EXPECT_FLOAT_EQ(back.cost, 1.5f);
}

TEST(ConnectionStateTest, TextsAreCutToTheirFieldsBothWays) {
    ConnectionState s;
    s.setUserName("a-very-long-user-name-indeed");
    EXPECT_EQ(s.userNameText(), "a-very-long-user-na");  // 19 characters

    std::array<uint8_t, kConnectionStateSize> bytes;
    bytes.fill('x');  // no terminator anywhere
    ConnectionState hostile = decodeConnectionState(bytes);
    EXPECT_EQ(hostile.userNameText().size(), 19u);
    EXPECT_EQ(hostile.serverText().size(), 18u);
}

}  // namespace
}  // namespace zendral
