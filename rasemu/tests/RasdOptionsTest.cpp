#include "rasemu/RasdOptions.h"

#include <gtest/gtest.h>

#include <stdlib.h>

namespace zendral::rasemu {
namespace {

TEST(RasdOptionsTest, ACommandLineSetsTheServer) {
    setenv("ZENDRAL_RAS_DIR", "/tmp/ras-sockets", 1);
    std::string error;
    std::optional<RasdOptions> o = parseRasdOptions(
        {"--name", "\\\\RAS2", "--version", "4", "--ports", "COM:2", "--ports", "VPN:3:vpn:1000", "--pool", "10.9.0.1:5",
         "--stopped", "--pending-ms", "0", "--no-builtin-users", "--min-password", "3", "--state-dir", "/tmp/st"},
        error);
    unsetenv("ZENDRAL_RAS_DIR");
    ASSERT_TRUE(o) << error;
    EXPECT_EQ(o->setup.name, "ras2");
    EXPECT_EQ(o->setup.versionMajor, 4u);
    ASSERT_EQ(o->setup.ports.size(), 5u);
    EXPECT_EQ(o->setup.ports[4].name, "VPN3");
    EXPECT_EQ(o->setup.poolFirst, "10.9.0.1");
    EXPECT_EQ(o->setup.poolSize, 5u);
    EXPECT_FALSE(o->setup.serviceRunning);
    EXPECT_EQ(o->setup.pendingTime.count(), 0);
    EXPECT_FALSE(o->setup.builtinAccounts);
    EXPECT_EQ(o->setup.minPasswordLength, 3u);
    EXPECT_EQ(o->socketDir, "/tmp/ras-sockets/");
    EXPECT_EQ(o->stateDir, "/tmp/st/");
}

TEST(RasdOptionsTest, WhatIsNoCommandLineIsRefused) {
    const std::vector<std::vector<std::string>> bad = {
        {"--name"},          {"--name", "../etc"}, {"--name", "a/b"},      {"--version", "6"},
        {"--ports", "COM"},  {"--pool", "10.0.0"}, {"--pool", "10.0.0.1:0"}, {"--pending-ms", "-1"},
        {"--min-password", "x"}, {"--bogus"},
    };
    for (const auto& args : bad) {
        std::string error;
        EXPECT_FALSE(parseRasdOptions(args, error)) << args[0];
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
}  // namespace zendral::rasemu
