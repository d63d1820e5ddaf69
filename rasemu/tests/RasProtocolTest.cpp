#include "rasemu/RasProtocol.h"

#include <gtest/gtest.h>

#include "common/LittleEndian.h"
#include "rasemu/RasDispatch.h"
#include "platform/ErrorText.h"

namespace zendral::rasemu {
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

TEST(RasProtocolTest, RequestsThatDoNotFitTheirOperationAreAnsweredNotCarriedOut) {
    RasServer server(RasServerSetup{});
    struct Case {
        const char* what;
        RasMessage request;
        unsigned status;
    } cases[] = {
        {"unknown operation", RasMessage{999, 0, {}}, 1},
        {"missing values", RasMessage{uint16_t(RasOp::ConnectionEnum), 0, {uint64_t(0)}}, platform::kErrorInvalidParameter},
        {"text for a number", RasMessage{uint16_t(RasOp::PortDisconnect), 0, {std::string("1")}}, platform::kErrorInvalidParameter},
        {"extra value", RasMessage{uint16_t(RasOp::NetUserDel), 0, {std::string("Guest"), uint64_t(1)}}, platform::kErrorInvalidParameter},
        {"handle over 32 bits", RasMessage{uint16_t(RasOp::HangUp), 0, {uint64_t(1) << 40}}, platform::kErrorInvalidParameter},
        {"member count that lies", RasMessage{uint16_t(RasOp::LocalGroupAddMembers), 0, {std::string("Users"), uint64_t(3), std::string("Guest")}}, platform::kErrorInvalidParameter},
        {"unknown level", RasMessage{uint16_t(RasOp::NetServerGetInfo), 0, {uint64_t(102)}}, platform::kErrorInvalidLevel},
    };
    for (const Case& c : cases) {
        RasMessage reply = handleRequest(server, c.request);
        EXPECT_EQ(reply.status, c.status) << c.what;
        EXPECT_TRUE(reply.values.empty()) << c.what;
    }
    std::vector<platform::GroupInfo> groups = server.withUsers([](UserDatabase& db) { return db.groups(GroupKind::Local); });
    EXPECT_EQ(groups.size(), 3u);
    EXPECT_TRUE(server.withUsers([](UserDatabase& db) { return db.find("Guest") != nullptr; }));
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
}  // namespace zendral::rasemu
