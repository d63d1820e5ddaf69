#include "rasemu/RasServer.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/ErrorText.h"

namespace zendral::rasemu {
namespace {

using namespace platform;

// Records every call in the order the server makes them; refuses the
// connections of "refused" and the links of "nolink"; gives "fixed" the
// address 192.168.5.5.
class Recorder : public RasCallouts {
public:
    void serviceStarted() override { calls.push_back("load"); }
    void serviceStopped() override { calls.push_back("unload"); }
    bool acceptNewConnection(const RasConnection0& c, const RasConnection1&) override {
        calls.push_back("connection " + c.userName);
        users[c.connection] = c.userName;
        return c.userName != "refused";
    }
    bool acceptNewLink(const RasPort0& p, const RasPort1&) override {
        calls.push_back("link " + p.portName);
        return users[p.connection] != "nolink";
    }
    uint32_t ipAddressForUser(const std::string& user, const std::string& port, uint32_t& address, bool& notify) override {
        calls.push_back("address " + user + " " + port + " " + ipToText(address));
        if (user == "fixed") address = ipFromText("192.168.5.5");
        notify = true;
        return 0;
    }
    void releaseIpAddress(const std::string& user, const std::string& port, uint32_t address) override {
        calls.push_back("release " + user + " " + port + " " + ipToText(address));
    }
    void linkHangup(const RasPort0& p, const RasPort1&) override { calls.push_back("link hangup " + p.portName); }
    void connectionHangup(const RasConnection0& c, const RasConnection1&) override {
        calls.push_back("hangup " + c.userName);
    }

    std::vector<std::string> calls;
    std::map<RasHandle, std::string> users;
};

class RasServerTest : public ::testing::Test {
protected:
    RasServerTest() : server(setup(), [this] { return clock.load(); }) {
        for (const char* name : {"alice", "refused", "nolink", "fixed"}) {
            server.withUsers([&](UserDatabase& db) {
                db.add({name, "pw", "", "", 0, 1, 0}, 0);
                return db.setRas(name, {kRasPrivDialin, ""});
            });
        }
        server.setCallouts(&recorder);
        recorder.calls.clear();
    }
    ~RasServerTest() override { server.setCallouts(nullptr); }
    static RasServerSetup setup() {
        RasServerSetup s;
        s.pendingTime = std::chrono::milliseconds(300);
        return s;
    }
    unsigned dial(const std::string& user, std::vector<std::string> ports = {}, RasHandle* handle = nullptr) {
        DialResult result;
        unsigned status = server.dial({user, "pw", "", ports, "", false}, result);
        if (handle) *handle = result.connection;
        return status;
    }

    std::atomic<int64_t> clock{1000000};
    Recorder recorder;
    RasServer server;
};

TEST_F(RasServerTest, CalloutsAreCalledInTheOrderOfAWindowsServer) {
    RasHandle handle = 0;
    ASSERT_EQ(dial("alice", {"COM1", "COM2"}, &handle), 0u);
    ASSERT_EQ(server.hangUp(handle), 0u);
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{
                                  "connection alice", "link COM1", "address alice COM1 10.1.0.1", "link COM2",
                                  "release alice COM1 10.1.0.1", "link hangup COM1", "link hangup COM2", "hangup alice"}));
}

TEST_F(RasServerTest, RefusedConnectionsAndLinksDoNotComeUp) {
    EXPECT_EQ(dial("refused"), kErrorAccessDenied);
    EXPECT_EQ(dial("nolink"), kErrorAccessDenied);
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"connection refused", "connection nolink", "link COM1",
                                                        "hangup nolink"}));
    EXPECT_EQ(server.summary().connections, 0u);
    EXPECT_EQ(server.summary().portsInUse, 0u);
}

TEST_F(RasServerTest, TheCalloutsAddressIsTheClientsAddress) {
    RasHandle handle = 0;
    ASSERT_EQ(dial("fixed", {}, &handle), 0u);
    RasConnection1 info;
    ASSERT_EQ(server.connectionGetInfo(handle, info), 0u);
    EXPECT_EQ(info.ip.remoteAddress, "192.168.5.5");
    // The pool moves on: the offered address was not used by anyone else.
    ASSERT_EQ(dial("alice", {}, &handle), 0u);
    ASSERT_EQ(server.connectionGetInfo(handle, info), 0u);
    EXPECT_EQ(info.ip.remoteAddress, "10.1.0.2");
}

TEST_F(RasServerTest, ServiceGoesThroughPendingStatesAndLoadsTheLibraryWhenRunning) {
    ASSERT_EQ(dial("alice"), 0u);
    recorder.calls.clear();
    ASSERT_EQ(server.stopService(), 0u);
    EXPECT_EQ(server.serviceState(), ServiceState::StopPending);
    EXPECT_EQ(server.summary().connections, 0u);
    EXPECT_EQ(dial("alice"), kErrorRasServerNotResponding);
    clock += 299;
    EXPECT_EQ(server.serviceState(), ServiceState::StopPending);
    clock += 1;
    EXPECT_EQ(server.serviceState(), ServiceState::Stopped);
    EXPECT_EQ(server.stopService(), kErrorServiceNotActive);

    ASSERT_EQ(server.startService(), 0u);
    EXPECT_EQ(server.serviceState(), ServiceState::StartPending);
    EXPECT_EQ(server.startService(), kErrorServiceAlreadyRunning);
    clock += 300;
    EXPECT_TRUE(server.isServiceRunning());
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"release alice COM1 10.1.0.1", "link hangup COM1",
                                                        "hangup alice", "unload", "load"}));
}

TEST_F(RasServerTest, GeneratedTrafficMovesWithTheClockWithoutLosingBytes) {
    uint32_t dialled = 0;
    ASSERT_EQ(server.traffic(3, 1000, 7, dialled), 0u);
    EXPECT_EQ(dialled, 3u);
    std::vector<RasConnection0> list;
    uint32_t resume = 0;
    EnumPage page;
    ASSERT_EQ(server.connectionEnum(list, kMaxPreferredLength, resume, page), 0u);
    ASSERT_EQ(list.size(), 3u);
    RasConnection1 info;
    for (int i = 0; i < 1500; ++i) {  // looked at every millisecond
        clock += 1;
        ASSERT_EQ(server.connectionGetInfo(list[0].connection, info), 0u);
    }
    EXPECT_EQ(info.bytesXmited, 1500u);
    EXPECT_EQ(info.bytesRcved, 10u);  // 7 bytes a second for 1.5 s
    EXPECT_EQ(server.connectionGetInfo(list[0].connection, list[0]), 0u);
    EXPECT_EQ(list[0].connectDuration, 1u);

    ASSERT_EQ(server.traffic(0, 0, 0, dialled), 0u);
    EXPECT_EQ(server.summary().connections, 0u);
}

TEST_F(RasServerTest, AnEmptyPoolRefusesDialIns) {
    RasServerSetup s;
    s.poolSize = 1;
    RasServer small(s);
    small.withUsers([](UserDatabase& db) {
        db.add({"a", "pw", "", "", 0, 1, 0}, 0);
        return db.setRas("a", {kRasPrivDialin, ""});
    });
    DialResult result;
    EXPECT_EQ(small.dial({"a", "pw", "", {}, "", false}, result), 0u);
    EXPECT_EQ(small.dial({"a", "pw", "", {}, "", false}, result), kErrorRasNoIpAddresses);
    EXPECT_EQ(small.dial({"a", "pw", "", {}, "", true}, result), 0u);  // no address needed
}

TEST(RasServerSetupTest, PortListsReadOrAreRefused) {
    std::optional<std::vector<RasPortSetup>> ports = RasServerSetup::parsePorts("VPN:3:vpn:10000000");
    ASSERT_TRUE(ports);
    ASSERT_EQ(ports->size(), 3u);
    EXPECT_EQ((*ports)[2].name, "VPN3");
    EXPECT_EQ((*ports)[2].deviceType, "vpn");
    EXPECT_EQ((*ports)[2].lineSpeed, 10000000u);
    for (const char* bad : {"", "COM", "COM:0", "COM:x", "COM:2:", "COM:2:modem:fast", "a/b:2", "COM:2:modem:1:2",
                            "COM:100001"})
        EXPECT_FALSE(RasServerSetup::parsePorts(bad)) << bad;
}

}  // namespace
}  // namespace zendral::rasemu
