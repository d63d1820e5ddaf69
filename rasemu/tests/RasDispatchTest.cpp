#include "rasemu/RasDispatch.h"

#include <gtest/gtest.h>

#include "platform/ErrorText.h"
#include "rasemu/RasServer.h"

namespace zendral::rasemu {
namespace {

TEST(RasDispatchTest, RequestsThatDoNotFitTheirOperationAreAnsweredNotCarriedOut) {
    RasServer server(RasServerSetup{});
    struct Case {
        const char* what;
        ras::RasMessage request;
        unsigned status;
    } cases[] = {
        {"unknown operation", ras::RasMessage{999, 0, {}}, 1},
        {"missing values", ras::RasMessage{uint16_t(ras::RasOp::ConnectionEnum), 0, {uint64_t(0)}}, platform::kErrorInvalidParameter},
        {"text for a number", ras::RasMessage{uint16_t(ras::RasOp::PortDisconnect), 0, {std::string("1")}}, platform::kErrorInvalidParameter},
        {"extra value", ras::RasMessage{uint16_t(ras::RasOp::NetUserDel), 0, {std::string("Guest"), uint64_t(1)}}, platform::kErrorInvalidParameter},
        {"handle over 32 bits", ras::RasMessage{uint16_t(ras::RasOp::HangUp), 0, {uint64_t(1) << 40}}, platform::kErrorInvalidParameter},
        {"member count that lies", ras::RasMessage{uint16_t(ras::RasOp::LocalGroupAddMembers), 0, {std::string("Users"), uint64_t(3), std::string("Guest")}}, platform::kErrorInvalidParameter},
        {"unknown level", ras::RasMessage{uint16_t(ras::RasOp::NetServerGetInfo), 0, {uint64_t(102)}}, platform::kErrorInvalidLevel},
    };
    for (const Case& c : cases) {
        ras::RasMessage reply = handleRequest(server, c.request);
        EXPECT_EQ(reply.status, c.status) << c.what;
        EXPECT_TRUE(reply.values.empty()) << c.what;
    }
    std::vector<platform::GroupInfo> groups = server.withUsers([](UserDatabase& db) { return db.groups(GroupKind::Local); });
    EXPECT_EQ(groups.size(), 3u);
    EXPECT_TRUE(server.withUsers([](UserDatabase& db) { return db.find("Guest") != nullptr; }));
}

}  // namespace
}  // namespace zendral::rasemu
