// The library through its exports, loaded from a temporary installation
// folder, as the dial-in server calls it.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "callout/tests/LoadedLibrary.h"
#include "platform/Registry.h"

namespace zendral::callout::test {
namespace {

struct Request {
    const char* user;
    const char* port;
    const char* offered;
    const char* given;
};

struct ChoiceCase {
    const char* name;
    std::map<std::string, std::string> files;
    std::optional<uint32_t> poolOffset;
    std::vector<Request> requests;  // in order, none released
};

TEST(AddrLockTest, AddressChoice) {
    const std::string ann = "ann,10.0.0.5\n";
    const ChoiceCase cases[] = {
        {"own address, then the next while it is issued",
         {{"addrlock.cfg", ann}}, {},
         {{"ann", "com9", "192.168.0.10", "10.0.0.5"}, {"ANN", "COM8", "192.168.0.11", "10.0.0.6"}}},
        {"users without own address draw from the plan default, .254 steps to the next .1",
         {{"addrlock.cfg", "#10.0.1.254\nbob,*\ncarl,\n#*\ndan,*\n"}}, {},
         {{"bob", "com1", "192.168.0.10", "10.0.1.254"},
          {"carl", "com1", "192.168.0.11", "10.0.2.1"},
          {"dan", "com1", "192.168.0.12", "192.168.0.12"}}},
        {"flag 0: the port's address wins, then steps on while issued",
         {{"addrlock.cfg", ann}, {"rasports.cfg", "VPN1,10.0.0.9,0\n"}}, {},
         {{"ann", "vpn1", "192.168.0.10", "10.0.0.9"}, {"zed", "Vpn1", "192.168.0.11", "10.0.0.10"}}},
        {"flag 1: the user's own address wins; a user without one gets the port's",
         {{"addrlock.cfg", ann}, {"rasports.cfg", "vpn1,10.0.0.9,1\n"}}, {},
         {{"ann", "vpn1", "192.168.0.10", "10.0.0.5"}, {"zed", "vpn1", "192.168.0.11", "10.0.0.9"}}},
        {"flag 5 counts as 0",
         {{"addrlock.cfg", ann}, {"rasports.cfg", "vpn1,10.0.0.9,5\n"}}, {},
         {{"ann", "vpn1", "192.168.0.10", "10.0.0.9"}}},
        {"excluded own and offered addresses are stepped over",
         {{"addrlock.cfg", ann}, {"denyip.cfg", "10.0.0.5\n10.0.0.6\n192.168.0.10\n"}}, {},
         {{"ann", "com1", "192.168.0.20", "10.0.0.7"}, {"zed", "com1", "192.168.0.10", "192.168.0.11"}}},
        {"an offered 0 is left as it is",
         {{"addrlock.cfg", ann}}, {},
         {{"ann", "com1", "0.0.0.0", "-"}}},
        {"no files at all: the offered address is kept",
         {}, {},
         {{"ann", "com1", "192.168.0.10", "192.168.0.10"}}},
        {"the server's own address is never given twice while issued",
         {}, {},
         {{"x", "com1", "192.168.0.10", "192.168.0.10"}, {"y", "com2", "192.168.0.10", "192.168.0.11"}}},
        {"the pool offset moves configured addresses, not offered ones",
         {{"addrlock.cfg", ann}, {"rasports.cfg", "vpn1,10.0.0.250,0\n"}}, 3,
         {{"ann", "com1", "192.168.0.10", "10.0.0.8"},
          {"zed", "com1", "192.168.0.10", "192.168.0.10"},
          {"zed", "vpn1", "192.168.0.11", "10.0.0.253"}}},
        {"an offset that lands on .255 or .0 steps on to the next .1",
         {{"addrlock.cfg", "ann,10.0.0.250\nbob,10.0.3.251\n"}}, 0x105,
         {{"ann", "com1", "192.168.0.10", "10.0.2.1"},    // 10.0.1.255 -> 10.0.2.0 -> 10.0.2.1
          {"bob", "com1", "192.168.0.11", "10.0.4.1"}}},  // 10.0.4.0 (carry dropped) -> 10.0.4.1
    };
    for (const ChoiceCase& c : cases) {
        SCOPED_TRACE(c.name);
        LoadedLibrary library;
        for (const auto& [name, text] : c.files) library.writeConfig(name, text);
        if (c.poolOffset) library.setPoolOffset(*c.poolOffset);
        library.load();
        for (const Request& r : c.requests)
            EXPECT_EQ(library.request(r.user, r.port, r.offered), r.given) << r.user << " on " << r.port;
    }
}

TEST(AddrLockTest, LogsLoadDecisionsAndUnload) {
    LoadedLibrary library;
    library.writeConfig("addrlock.cfg", "#10.0.2.1\nann,10.0.0.5\nbob,*\n");
    library.load();
    EXPECT_EQ(library.request("Ann", "COM1", "192.168.0.10"), "10.0.0.5");
    EXPECT_EQ(library.request("zed", "com2", "192.168.0.10"), "192.168.0.10");
    library.release("Ann", "COM1", "10.0.0.5");
    library.unload();

    EXPECT_EQ(library.logMessages(), (std::vector<std::string>{
                                         "AddrLock for Zendral v2.1 (build 123) running",
                                         "readed info about 2 users",
                                         "+ com1\\ann, выдан - 10.0.0.5, предлагался - 192.168.0.10",
                                         "+ com2\\zed, выдан - 192.168.0.10",
                                         "- COM1\\Ann, освобожден - 10.0.0.5",
                                         "AddrLock stopped",
                                     }));
    std::regex stamped(R"(\d\d/\d\d/\d{4} - \d\d:\d\d:\d\d : .+)");
    for (std::istringstream log(zendral::test::readFile(library.home() + "logs/addrlock.log")); !log.eof();) {
        std::string line;
        if (std::getline(log, line)) {
            EXPECT_TRUE(std::regex_match(line, stamped)) << line;
        }
    }
}

TEST(AddrLockTest, InstallationFolderIsTheLibraryFilesOwn) {
    LoadedLibrary library;
    library.writeConfig("addrlock.cfg", "ann,10.0.0.5\nbob,10.0.0.6\n");
    library.loadFromOwnFolder();
    EXPECT_EQ(library.request("bob", "com1", "192.168.0.10"), "10.0.0.6");
    EXPECT_EQ(library.countMessages("readed info about 2 users"), 1);
}

TEST(AddrLockTest, NoFilesAtAllReadsNoUsers) {
    LoadedLibrary library;
    library.load();
    EXPECT_EQ(library.countMessages("readed info about 0 users"), 1);
}

TEST(AddrLockTest, ReleaseFreesTheAddress) {
    LoadedLibrary library;
    library.writeConfig("addrlock.cfg", "ann,10.0.0.5\n");
    library.load();
    EXPECT_EQ(library.request("ann", "com1", "192.168.0.10"), "10.0.0.5");
    library.release("zed", "com7", "10.0.0.99");  // never issued: only logged
    EXPECT_EQ(library.request("ann", "com2", "192.168.0.11"), "10.0.0.6");
    library.release("ann", "com1", "10.0.0.5");
    EXPECT_EQ(library.request("ann", "com3", "192.168.0.12"), "10.0.0.5");
    library.release("zed", "com4", "192.168.0.10");  // the server's own address, released too
    EXPECT_EQ(library.countMessages("- com7\\zed, освобожден - 10.0.0.99"), 1);
}

TEST(AddrLockTest, PoolOffsetKeepsItsLastValueWhenTheRegistryFails) {
    LoadedLibrary library;
    library.writeConfig("addrlock.cfg", "ann,10.0.0.5\n");
    library.setPoolOffset(3);
    library.load();
    EXPECT_EQ(library.request("ann", "com1", "192.168.0.10"), "10.0.0.8");
    library.release("ann", "com1", "10.0.0.8");

    platform::Registry registry(library.home() + "registry.reg");
    // Six bytes of UTF-16 do not fit the 4-byte number.
    ASSERT_TRUE(registry.setString("SOFTWARE\\Zendral\\AddrLock", "AddrLockPoolOffset", "17"));
    EXPECT_EQ(library.request("ann", "com1", "192.168.0.10"), "10.0.0.8");
    library.release("ann", "com1", "10.0.0.8");

    ASSERT_TRUE(registry.deleteKey("SOFTWARE\\Zendral\\AddrLock"));
    EXPECT_EQ(library.request("ann", "com1", "192.168.0.10"), "10.0.0.8");
    library.release("ann", "com1", "10.0.0.8");

    ASSERT_TRUE(registry.setBinary("SOFTWARE\\Zendral\\AddrLock", "AddrLockPoolOffset", {1, 0, 0, 0}));
    EXPECT_EQ(library.request("ann", "com1", "192.168.0.10"), "10.0.0.6");
}

struct LinkCase {
    const char* name;
    uint32_t connection;  // 0: no connection record before the link
    const char* user;
    const char* port;
    bool accepted;
};

TEST(AddrLockTest, DeniedUserIsRefusedOnItsPortOnly) {
    const LinkCase cases[] = {
        {"denied port, any letter case", 1, "Ann", "VPN3", false},
        {"another port", 2, "ann", "com1", true},
        {"a user not on the list", 3, "bob", "vpn3", true},
        {"a link without a connection handle", 0, "ann", "vpn3", true},
    };
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(c.name);
        LoadedLibrary library;
        library.writeConfig("denyuser.cfg", "#vpn3\nann\n#com2\nbob\n");
        library.load();
        if (c.connection != 0) {
            EXPECT_TRUE(library.connect(c.connection, c.user));
        }
        EXPECT_EQ(library.link(c.connection, c.port), c.accepted);
        // Only the first link of a connection is checked.
        EXPECT_TRUE(library.link(c.connection, c.port));
        EXPECT_EQ(library.countMessages("access denied for user - ann - to ras port - vpn3"), c.accepted ? 0 : 1);
    }
}

TEST(AddrLockTest, HungUpConnectionIsForgotten) {
    LoadedLibrary library;
    library.writeConfig("denyuser.cfg", "#vpn3\nann\n");
    library.load();
    library.connect(7, "ann");
    library.hangUp(7);
    EXPECT_TRUE(library.link(7, "vpn3"));
    library.connect(7, "ann");
    EXPECT_FALSE(library.link(7, "vpn3"));
}

// Sets a file's modification time, so a test controls what the change
// check sees whatever the file system's time granularity.
void setModificationTime(const std::string& path, time_t seconds) {
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

TEST(AddrLockTest, ReloadsWhenAFileChanges) {
    LoadedLibrary library;
    library.writeConfig("addrlock.cfg", "ann,10.0.0.5\n");
    setModificationTime(library.configPath("addrlock.cfg"), 1000000);
    library.load();
    EXPECT_EQ(library.request("ann", "com1", "192.168.0.10"), "10.0.0.5");
    EXPECT_EQ(library.countMessages("reload configs"), 0);

    library.writeConfig("addrlock.cfg", "ann,10.0.0.50\n");  // one byte longer, same time
    setModificationTime(library.configPath("addrlock.cfg"), 1000000);
    EXPECT_EQ(library.request("ann", "com1", "192.168.0.11"), "10.0.0.50");
    EXPECT_EQ(library.countMessages("reload configs"), 1);

    library.writeConfig("addrlock.cfg", "ann,10.0.0.60\n");  // same size, another time
    setModificationTime(library.configPath("addrlock.cfg"), 1000001);
    EXPECT_EQ(library.request("ann", "com1", "192.168.0.12"), "10.0.0.60");
    EXPECT_EQ(library.countMessages("reload configs"), 2);

    // Nothing changed: nothing is read again.
    EXPECT_EQ(library.request("ann", "com1", "192.168.0.13"), "10.0.0.61");
    EXPECT_EQ(library.countMessages("reload configs"), 2);
}

TEST(AddrLockTest, MissingFileReloadsOnlyWhenItAppearsOrGoes) {
    LoadedLibrary library;
    library.load();
    EXPECT_EQ(library.request("ann", "com1", "192.168.0.10"), "192.168.0.10");
    EXPECT_EQ(library.request("bob", "com1", "192.168.0.20"), "192.168.0.20");
    EXPECT_EQ(library.countMessages("reload configs"), 0);

    library.writeConfig("denyip.cfg", "192.168.0.30\n");
    EXPECT_EQ(library.request("carl", "com1", "192.168.0.30"), "192.168.0.31");
    EXPECT_EQ(library.countMessages("reload configs"), 1);

    library.removeConfig("denyip.cfg");
    EXPECT_EQ(library.request("dan", "com1", "192.168.0.40"), "192.168.0.40");
    EXPECT_EQ(library.request("eve", "com1", "192.168.0.50"), "192.168.0.50");
    EXPECT_EQ(library.countMessages("reload configs"), 2);
}

TEST(AddrLockTest, RemovedDenySectionStopsRefusing) {
    LoadedLibrary library;
    library.writeConfig("denyuser.cfg", "#vpn3\nann\n");
    library.load();
    library.connect(1, "ann");
    EXPECT_FALSE(library.link(1, "vpn3"));

    library.writeConfig("denyuser.cfg", "#com2\nann\n");
    library.connect(2, "ann");
    EXPECT_FALSE(library.link(2, "vpn3"));  // no address request yet: the old lists stand

    library.request("ann", "vpn3", "192.168.0.10");
    library.connect(3, "ann");
    EXPECT_TRUE(library.link(3, "vpn3"));
    library.connect(4, "ann");
    EXPECT_FALSE(library.link(4, "com2"));
}

TEST(AddrLockTest, IssuedAddressesOutliveAReload) {
    LoadedLibrary library;
    library.writeConfig("addrlock.cfg", "ann,10.0.0.5\n");
    library.load();
    EXPECT_EQ(library.request("ann", "com1", "192.168.0.10"), "10.0.0.5");
    library.writeConfig("addrlock.cfg", "bob,10.0.0.5\nann,10.0.0.5\n");
    EXPECT_EQ(library.request("bob", "com2", "192.168.0.11"), "10.0.0.6");
    EXPECT_EQ(library.countMessages("reload configs"), 1);
}

}  // namespace
}  // namespace zendral::callout::test
