#include "callout/AddressTables.h"

#include <gtest/gtest.h>

namespace zendral::callout {
namespace {

std::string dotted(IpAddress address) { return formatAddress(address); }

TEST(AddressTablesTest, UserFileFollowsItsDefaultLines) {
    std::unordered_map<std::string, IpAddress> users;
    readUserAddresses({"ann,10.0.0.5",       // own address before any default
                       "bob,*",              // no default yet: 0
                       "#10.0.1.254",
                       "  Carl ,*",          // leading blanks go, the blank before the comma stays
                       "dan,",
                       "eve,10.0.9.9",
                       "no comma here",
                       "",
                       "#*",                 // a default that is no address: 0
                       "fay,*",
                       "ANN,10.0.0.7"},      // a later line replaces, names are lower-cased
                      users);
    EXPECT_EQ(users.size(), 6u);
    EXPECT_EQ(dotted(users["ann"]), "10.0.0.7");
    EXPECT_EQ(dotted(users["bob"]), "-");
    EXPECT_EQ(dotted(users["carl "]), "10.0.1.254");
    EXPECT_EQ(dotted(users["dan"]), "10.0.1.254");
    EXPECT_EQ(dotted(users["eve"]), "10.0.9.9");
    EXPECT_EQ(dotted(users["fay"]), "-");
}

TEST(AddressTablesTest, PortFileNeedsTwoCommasAndAnAddress) {
    std::unordered_map<std::string, PortAddress> ports;
    readPortAddresses({"COM1,10.0.0.9,0", "vpn1,10.0.0.10,1", "vpn2,10.0.0.11,5", "vpn3,10.0.0.12,-1",
                       "vpn4,10.0.0.13,x", "vpn5,10.0.0.14", "vpn6,*,1", "// vpn7,10.0.0.15,1", "   vpn8,10.0.0.16,1 ",
                       "vpn1,10.0.0.20,0"},
                      ports);
    struct Expected {
        const char* port;
        const char* address;
        int priority;
    } expected[] = {{"com1", "10.0.0.9", 0},  {"vpn1", "10.0.0.20", 0}, {"vpn2", "10.0.0.11", 0},
                    {"vpn3", "10.0.0.12", 0}, {"vpn4", "10.0.0.13", 0}, {"vpn8", "10.0.0.16", 1}};
    EXPECT_EQ(ports.size(), std::size(expected));
    for (const Expected& e : expected) {
        ASSERT_TRUE(ports.contains(e.port)) << e.port;
        EXPECT_EQ(dotted(ports[e.port].address), e.address) << e.port;
        EXPECT_EQ(ports[e.port].priority, e.priority) << e.port;
    }
}

TEST(AddressTablesTest, ExcludedFileTakesNonZeroAddresses) {
    std::unordered_set<IpAddress> excluded;
    readExcludedAddresses({"10.0.0.5", "  10.0.0.6 // reserved", "//10.0.0.7", "0.0.0.0", "junk", ""}, excluded);
    EXPECT_EQ(excluded, (std::unordered_set<IpAddress>{readDottedAddress("10.0.0.5"), readDottedAddress("10.0.0.6")}));
}

TEST(AddressTablesTest, DeniedUsersBelongToTheLastOpenedPort) {
    std::unordered_map<std::string, std::unordered_set<std::string>> denied;
    readDeniedUsers({"orphan",       // before any port: skipped
                     "#VPN3", "  Ann  ", "bob",
                     "#",            // no port: vpn3 stays current
                     "carl",
                     "#com1", "dan",
                     "// eve",
                     "#vpn3 ", "fay"},  // a new list for vpn3 replaces the earlier one
                    denied);
    EXPECT_EQ(denied.size(), 2u);
    EXPECT_EQ(denied["vpn3"], (std::unordered_set<std::string>{"fay"}));
    EXPECT_EQ(denied["com1"], (std::unordered_set<std::string>{"dan"}));

    denied.clear();
    readDeniedUsers({"#VPN3", "  Ann  ", "#", "carl"}, denied);
    EXPECT_EQ(denied["vpn3"], (std::unordered_set<std::string>{"ann", "carl"}));
}

}  // namespace
}  // namespace zendral::callout
