// lineboss as a program against rasd processes.
#include <gtest/gtest.h>

#include <stdlib.h>

#include "rasemu/tests/RasdProcess.h"
#include "tests/support/TestSupport.h"

namespace zendral {
namespace {

class LinebossProcessTest : public ::testing::Test {
protected:
    void SetUp() override { setenv("ZENDRAL_RAS_DIR", dir.path().c_str(), 1); }
    void TearDown() override { unsetenv("ZENDRAL_RAS_DIR"); }
    std::map<std::string, std::string> environment() {
        return {{"ZENDRAL_RAS_DIR", dir.path()}, {"ZENDRAL_COMPUTERNAME", "local"}};
    }
    test::RunResult run(const std::string& program, std::vector<std::string> args) {
        args.insert(args.begin(), test::binFolder() + program);
        return test::run(args, environment());
    }

    test::TempDir dir;
};

TEST_F(LinebossProcessTest, ListsAndDisconnectsOnTheNamedServer) {
    test::RasdProcess remote(dir.path(), "ras2", {"--version", "4"}, environment());
    ASSERT_TRUE(remote.ready()) << remote.log();
    ASSERT_EQ(run("rasctl", {"-s", "\\\\ras2", "user", "add", "alice", "pw", "--dialin"}).status, 0);
    test::RunResult dial = run("rasctl", {"-s", "ras2", "--tsv", "dial", "alice", "pw", "--port", "VPN3"});
    ASSERT_EQ(dial.status, 0) << dial.output;
    std::string handle = dial.output.substr(0, dial.output.find('\t'));
    ASSERT_EQ(run("rasctl", {"-s", "ras2", "set", handle, "--duration", "7322", "--sent", "100", "--received", "200"}).status, 0);

    test::RunResult list = run("lineboss", {"-l", "-S:\\\\RAS2"});
    EXPECT_EQ(list.status, 0);
    EXPECT_NE(list.output.find("\n    VPN3          alice 02:02:02     0     0      100      200         10.1.0.1\n"),
              std::string::npos)
        << list.output;

    test::RunResult cut = run("lineboss", {"-du:ALICE", "-s:ras2"});
    EXPECT_EQ(cut.output, "disconnecting user alice on port VPN3...\n");
    EXPECT_EQ(run("rasctl", {"-s", "ras2", "--tsv", "connections"}).output, "");

    // The local server does not run.
    test::RunResult local = run("lineboss", {"-da"});
    EXPECT_EQ(local.status, 0);
    EXPECT_EQ(local.output, "\nError: failed to connect RRAS server\n");
}

}  // namespace
}  // namespace zendral
