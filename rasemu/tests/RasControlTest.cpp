#include "rasemu/RasControl.h"

#include <gtest/gtest.h>

#include <sstream>

#include "rasemu/FakeRas.h"

namespace zendral::rasemu {
namespace {

class RasControlTest : public ::testing::Test {
protected:
    void SetUp() override { rasemu::useFakeRas().addServer("\\\\ras1"); }
    void TearDown() override { platform::useRasd(); }

    struct Result {
        int status;
        std::string out, err;
    };
    Result run(std::vector<std::string> args) {
        args.insert(args.begin(), {"-s", "\\\\ras1", "--tsv"});
        std::ostringstream out, err;
        int status = runRasctl(args, out, err);
        return {status, out.str(), err.str()};
    }
};

TEST_F(RasControlTest, UsersAreManagedAndShown) {
    ASSERT_EQ(run({"user", "add", "alice", "pw", "--full-name", "Alice A", "--dialin", "--callback", "admin", "--number",
                   "555", "--group", "None", "--local-group", "Users", "--never-expires"})
                  .status,
              0);
    Result show = run({"user", "show", "alice"});
    EXPECT_EQ(show.out,
              "name\talice\nfull-name\tAlice A\ncomment\t\nflags\tnever-expires\nuser-id\t1002\nprivilege\t1\n"
              "dialin\tyes\ncallback\tadmin\nnumber\t555\n");
    EXPECT_EQ(run({"dialin", "alice", "off"}).status, 0);
    EXPECT_EQ(run({"user", "set", "alice", "--disabled", "yes", "--comment", "note"}).status, 0);
    Result users = run({"users"});
    EXPECT_NE(users.out.find("alice\tAlice A\tnote\tdisabled,never-expires\tno\tadmin\t555\n"), std::string::npos)
        << users.out;
    EXPECT_EQ(run({"group", "members", "Users", "--local"}).out, "alice\n");

    Result again = run({"user", "add", "alice", "pw"});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err, "rasctl: NetUserAdd failed: 2224 The account already exists.\n");
}

TEST_F(RasControlTest, ConnectionsAreDialledMovedAndHungUp) {
    ASSERT_EQ(run({"user", "add", "bob", "pw", "--dialin"}).status, 0);
    Result dial = run({"dial", "bob", "pw", "--port", "VPN2", "--port", "VPN3"});
    ASSERT_EQ(dial.status, 0) << dial.err;
    std::string handle = dial.out.substr(0, dial.out.find('\t'));
    EXPECT_EQ(dial.out, handle + "\t10.1.0.1\n");
    ASSERT_EQ(run({"set", handle, "--sent", "5000", "--received", "7000", "--ratio-out", "50", "--duration", "61"}).status, 0);
    EXPECT_EQ(run({"connections"}).out, handle + "\tbob\tRAS1\t61\t5000\t7000\t0\t50\t10.1.0.1\t0\tVPN2,VPN3\n");
    ASSERT_EQ(run({"speed", "VPN2", "64000"}).status, 0);
    EXPECT_NE(run({"ports"}).out.find("\tVPN2\tvpn\t64000\t" + handle + "\t1\n"), std::string::npos);
    ASSERT_EQ(run({"hangup", "--user", "BOB"}).status, 0);
    EXPECT_EQ(run({"connections"}).out, "");

    Result failed = run({"dial", "bob", "wrong"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.err.find("691"), std::string::npos);
}

TEST_F(RasControlTest, ServiceIsStoppedAndStarted) {
    EXPECT_EQ(run({"service", "stop"}).out, "service\tstopped\n");
    EXPECT_EQ(run({"service", "status"}).out, "service\tstopped\n");
    EXPECT_EQ(run({"connections"}).status, 1);
    EXPECT_EQ(run({"service", "start"}).out, "service\trunning\n");
    ASSERT_EQ(run({"version", "4"}).status, 0);
    EXPECT_NE(run({"state"}).out.find("version\t4\nservice\trunning\n"), std::string::npos);
}

TEST_F(RasControlTest, BadCommandLinesAreUsageErrors) {
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"nosuch"},
        {"dial", "bob"},
        {"set", "x"},
        {"hangup"},
        {"hangup", "1", "--all"},
        {"fail", "NoSuchCall", "5"},
        {"user", "set", "bob", "--disabled", "maybe"},
        {"traffic", "many"},
        {"state", "extra"},
    };
    for (const auto& args : bad) {
        Result r = run(args);
        EXPECT_EQ(r.status, 2) << (args.empty() ? "" : args[0]);
        EXPECT_NE(r.err.find("usage: rasctl"), std::string::npos);
    }
}

}  // namespace
}  // namespace zendral::rasemu
