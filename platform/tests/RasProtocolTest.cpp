#include "platform/ras/RasProtocol.h"

#include <gtest/gtest.h>

#include "common/LittleEndian.h"

namespace zendral::ras {
namespace {

std::string header(uint32_t magic, uint16_t version, uint16_t op, uint32_t length) {
    std::string out(kRasHeaderSize, '\0');
    std::span<uint8_t> b(reinterpret_cast<uint8_t*>(out.data()), out.size());
    le::putU32(b, 0, magic);
    le::putU16(b, 4, version);
    le::putU16(b, 6, op);
    le::putU32(b, 12, length);
    return out;
}

TEST(RasProtocolTest, MessagesRoundTripByteExact) {
    RasMessage m;
    m.op = 3;
    m.status = 234;
    m.add(0xFFFFFFFFFFFFFFFFull).add(std::string("a\0b", 3)).add("").add(7u);
    std::string bytes = encodeMessage(m);
    EXPECT_EQ(bytes.substr(0, 16), std::string("ZRAS\x01\x00\x03\x00\xEA\x00\x00\x00\x1F\x00\x00\x00", 16));
    std::optional<RasMessage> back = decodeMessage(bytes, kMaxRequestBody);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->op, 3);
    EXPECT_EQ(back->status, 234u);
    EXPECT_EQ(back->values, m.values);
}

TEST(RasProtocolTest, AnythingElseIsRefused) {
    std::string text("\5\0\0\0abc", 7);  // a text of 5 bytes with only 3 there
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"short header", header(kRasMagic, 1, 1, 0).substr(0, 15)},
        {"wrong magic", header(0x12345678, 1, 1, 0)},
        {"wrong version", header(kRasMagic, 2, 1, 0)},
        {"body over the limit", header(kRasMagic, 1, 1, kMaxRequestBody + 1) + std::string(kMaxRequestBody + 1, '\1')},
        {"body shorter than said", header(kRasMagic, 1, 1, 9) + "\1\0\0"},
        {"unknown tag", header(kRasMagic, 1, 1, 1) + "\7"},
        {"truncated number", header(kRasMagic, 1, 1, 5) + std::string("\1\0\0\0\0", 5)},
        {"text past the end", header(kRasMagic, 1, 1, 8) + "\2" + text},
    };
    for (const Case& c : cases) EXPECT_FALSE(decodeMessage(c.bytes, kMaxRequestBody)) << c.what;
}

TEST(RasProtocolTest, DialRequestsReadBackAsSent) {
    DialRequest full{"alice", "pw", "HOME", {"VPN1", "VPN2"}, "vpn", true};
    std::optional<DialRequest> back = readDial(dialMessage(full));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->user, "alice");
    EXPECT_EQ(back->password, "pw");
    EXPECT_EQ(back->domain, "HOME");
    EXPECT_EQ(back->ports, full.ports);
    EXPECT_EQ(back->deviceType, "vpn");
    EXPECT_TRUE(back->withoutIp);
    EXPECT_EQ(dialMessage("bob", "pw").op, uint16_t(RasOp::Dial));

    // A port count that does not match the ports that follow.
    RasMessage portMissing = dialMessage(full);
    portMissing.values.pop_back();
    EXPECT_FALSE(readDial(portMissing));
    RasMessage portTooMany = dialMessage(full);
    portTooMany.add("VPN3");
    EXPECT_FALSE(readDial(portTooMany));
}

TEST(RasProtocolTest, EveryOperationHasACallName) {
    for (uint16_t op = 1; op < uint16_t(RasOp::OpCount); ++op) {
        if (op > uint16_t(RasOp::ControlService) && op < uint16_t(RasOp::Dial)) continue;
        std::string_view name = opName(op);
        ASSERT_FALSE(name.empty()) << op;
        EXPECT_EQ(opByName(name), op) << name;
    }
    EXPECT_EQ(opByName("netuserdel"), uint16_t(RasOp::NetUserDel));
    EXPECT_FALSE(opByName("NoSuchCall"));
}

}  // namespace
}  // namespace zendral::ras
