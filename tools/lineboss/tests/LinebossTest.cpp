#include "tools/lineboss/Lineboss.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <sstream>

#include "rasemu/FakeRas.h"
#include "platform/RasRecords.h"

namespace zendral::tools {
namespace {

using namespace platform;
using rasemu::FakeRas;
using rasemu::useFakeRas;

const std::string kRule(79, '-');
const std::string kHeader = kRule + "\n" +
                            "    Port       UserName Duration COut% CIn,%   Xmited    Rcved       Remote ip\n" + kRule +
                            "\n";
const char* const kHelp =
    "RRAS console control utility.\n\nUsage: lineboss.exe [-l] [-du:user] [-dp:port] [-s:server]\n"
    "  -l\t\t list all connections on server\n  -du:user\t close connection by username\n"
    "  -dp:port\t close connection by portname\n  -da\t\t close all active connections\n"
    "  -s\t\t name of the remote RRAS server\n";

class LinebossTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("ZENDRAL_COMPUTERNAME", "here", 1);
        FakeRas& fake = useFakeRas();
        local = &fake.addServer("");
        remote = &fake.addServer("\\\\ras2");
        for (rasemu::RasServer* s : {local, remote})
            for (const char* name : {"Alice", "bob"})
                s->withUsers([&](rasemu::UserDatabase& db) {
                    db.add({name, "pw", "", "", 0, 1, 0}, 0);
                    return db.setRas(name, {kRasPrivDialin, ""});
                });
    }
    void TearDown() override {
        useRasd();
        unsetenv("ZENDRAL_COMPUTERNAME");
    }
    RasHandle dial(rasemu::RasServer& s, const std::string& user, std::vector<std::string> ports) {
        rasemu::DialResult result;
        EXPECT_EQ(s.dial({user, "pw", "", ports, "", false}, result), 0u);
        return result.connection;
    }
    std::string run(std::vector<std::string> args) {
        std::ostringstream out;
        EXPECT_EQ(runLineboss(args, out), 0);
        return out.str();
    }
    uint32_t connections(rasemu::RasServer& s) { return s.summary().connections; }

    rasemu::RasServer* local = nullptr;
    rasemu::RasServer* remote = nullptr;
};

TEST_F(LinebossTest, WithoutAnActionTheHelpTextIsAllThereIs) {
    dial(*local, "alice", {});
    for (std::vector<std::string> args : {std::vector<std::string>{}, {"-s:ras2"}, {"-x", "-s"}, {"-du"}})
        EXPECT_EQ(run(args), kHelp);
    // Two actions at once name none of them.
    EXPECT_EQ(run({"-l", "-da"}), "");
    EXPECT_EQ(connections(*local), 1u);
}

TEST_F(LinebossTest, ListShowsOneRowPerConnectionWithItsFirstPort) {
    EXPECT_EQ(run({"-l"}), kHeader + "there are no active connections\n");
    RasHandle a = dial(*local, "alice", {"COM2", "COM3"});
    RasHandle b = dial(*local, "bob", {"VPN10"});
    rasemu::RasCounters counters;
    counters.duration = 3725;
    counters.bytesXmited = 4000000000u;
    counters.bytesRcved = 1234;
    counters.ratioOut = 45;
    counters.ratioIn = 12;
    local->setCounters(a, counters);
    local->setCounters(b, rasemu::RasCounters{{}, {}, {}, {}, 59, {}, {}});
    EXPECT_EQ(run({"-LIST"}), kHeader +
                                  "    COM2          Alice 01:02:05    45    12 4000000000     1234         10.1.0.1\n"
                                  "   VPN10            bob 00:00:59     0     0        0        0         10.1.0.2\n");

    // On a version 4 server the client's address is the address field; a
    // connection whose ports cannot be enumerated is left out.
    dial(*remote, "bob", {});
    local->setVersionMajor(4);
    local->injectFailure(uint16_t(ras::RasOp::PortEnum), 5);
    EXPECT_EQ(run({"-l"}), kHeader);
    local->injectFailure(uint16_t(ras::RasOp::PortEnum), 0);
    std::string list = run({"-l", "-s:\\\\RAS2"});
    EXPECT_EQ(list, kHeader + "    COM1            bob 00:00:00     0     0        0        0         10.1.0.1\n");
}

TEST_F(LinebossTest, DisconnectByUserPortOrAll) {
    EXPECT_EQ(run({"-du:"}), "you must provide username\n");
    EXPECT_EQ(run({"-dp:"}), "you must provide portname\n");
    EXPECT_EQ(run({"-da"}), "there are no active connections\n");
    EXPECT_EQ(run({"-du:alice"}), "there are no active connections\n");

    dial(*local, "Alice", {"COM1", "COM2"});
    dial(*local, "bob", {"VPN1"});
    EXPECT_EQ(run({"-du:carol"}), "there are no connections of this user\n");
    EXPECT_EQ(run({"-DU:ALICE"}), "disconnecting user alice on port COM1...\ndisconnecting user alice on port COM2...\n");
    EXPECT_EQ(connections(*local), 1u);

    EXPECT_EQ(run({"-dp:com9"}), "there are no active connections on this port\n");
    EXPECT_EQ(run({"-dp:VPN1"}), "disconnecting user bob on port VPN1...\n");
    EXPECT_EQ(connections(*local), 0u);

    dial(*remote, "alice", {"COM4"});
    dial(*remote, "bob", {"COM5", "COM6"});
    EXPECT_EQ(run({"-da", "-s:\\\\ras2"}),
              "disconnecting user Alice on port COM4...\ndisconnecting user bob on port COM5...\n"
              "disconnecting user bob on port COM6...\n");
    EXPECT_EQ(connections(*remote), 0u);
}

TEST_F(LinebossTest, AServerThatCannotBeReachedIsReported) {
    for (const char* args : {"-l", "-da", "-du:alice", "-dp:com1"})
        EXPECT_EQ(run({args, "-s:\\\\nosuch"}), "\nError: failed to connect RRAS server\n") << args;
    remote->stopService();
    EXPECT_EQ(run({"-l", "-s:ras2"}), "\nError: failed to connect RRAS server\n");
}

TEST_F(LinebossTest, AnIncompleteEnumerationDoesNothingMore) {
    dial(*local, "alice", {});
    dial(*local, "bob", {});
    local->injectFailure(uint16_t(ras::RasOp::ConnectionEnum), 234);
    EXPECT_EQ(run({"-l"}), kHeader);
    EXPECT_EQ(run({"-da"}), "");
    EXPECT_EQ(connections(*local), 2u);
}

}  // namespace
}  // namespace zendral::tools
