// The callout library end to end: krosvc -install registers addrlock.so,
// rasd loads it from the registry when its RAS service starts, and dial-ins
// get the addresses of config/addrlock.cfg; a user denied on a port has his
// link refused.
#include <gtest/gtest.h>

#include <filesystem>

#include "rasemu/tests/RasdProcess.h"
#include "tests/support/TestSupport.h"

namespace zendral {
namespace {

class AddrLockProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(home + "config");
        std::filesystem::create_directories(home + "logs");
        for (const char* program : {"krosvc", "addrlock.so"})
            std::filesystem::copy_file(test::binFolder() + program, home + program);
        setenv("ZENDRAL_RAS_DIR", root.path().c_str(), 1);
        setenv("ZENDRAL_COMPUTERNAME", "ras1", 1);
    }
    void TearDown() override {
        unsetenv("ZENDRAL_RAS_DIR");
        unsetenv("ZENDRAL_COMPUTERNAME");
    }
    std::map<std::string, std::string> environment() {
        return {{"ZENDRAL_REGISTRY", root / "registry.reg"}, {"ZENDRAL_RUN_DIR", root / "run"},
                {"ZENDRAL_UNIT_DIR", root / "units"},        {"ZENDRAL_RAS_DIR", root.path()},
                {"ZENDRAL_COMPUTERNAME", "ras1"}};
    }
    test::RunResult rasctl(std::vector<std::string> args) {
        args.insert(args.begin(), test::binFolder() + "rasctl");
        return test::run(args, environment());
    }

    test::TempDir root;
    std::string home = root / "zendral/";
};

TEST_F(AddrLockProcessTest, DialInsGetTheAddressesOfTheAddressLockFile) {
    test::writeFile(home + "config/addrlock.cfg", "#10.20.0.1\nalice,10.9.9.9\nbob,*\ncarol,*\n");
    test::writeFile(home + "config/denyuser.cfg", "#COM2\nmallory\n");
    ASSERT_EQ(test::run({home + "krosvc", "-install"}, environment()).status, 0);

    test::RasdProcess server(root.path(), "ras1", {"--registry", root / "registry.reg", "--pending-ms", "50"},
                             environment());
    ASSERT_TRUE(server.ready()) << server.log();
    for (const char* user : {"alice", "bob", "carol", "mallory"})
        ASSERT_EQ(rasctl({"user", "add", user, "pw", "--dialin"}).status, 0);

    struct Case {
        const char* user;
        const char* port;
        const char* address;  // empty: the dial-in is refused
    } cases[] = {
        {"alice", "COM1", "10.9.9.9"},  // her own address
        {"bob", "COM3", "10.20.0.1"},   // the plan's default address
        {"carol", "COM4", "10.20.0.2"}, // the next free one after it
        {"mallory", "COM2", ""},        // denied on this port
        {"mallory", "COM5", "10.1.0."},  // elsewhere he gets an address the server offers
    };
    for (const Case& c : cases) {
        test::RunResult dial = rasctl({"--tsv", "dial", c.user, "pw", "--port", c.port});
        if (*c.address == '\0') {
            EXPECT_NE(dial.status, 0) << c.user << " on " << c.port << ": " << dial.output;
        } else {
            ASSERT_EQ(dial.status, 0) << c.user << ": " << dial.output;
            EXPECT_NE(dial.output.find(std::string("\t") + c.address), std::string::npos)
                << c.user << " on " << c.port << " got: " << dial.output;
        }
    }
    std::string log = test::readFile(home + "logs/addrlock.log");
    EXPECT_NE(log.find("10.9.9.9"), std::string::npos) << log;
}

}  // namespace
}  // namespace zendral
