// The RAS administration, RAS user, network-management and remote service
// calls, as the service observes them, run once against the in-memory fake
// and once against a real rasd process: the same observations from both.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <set>
#include <thread>

#include "common/Text.h"
#include "platform/ErrorText.h"
#include "rasemu/FakeRas.h"
#include "platform/MprApi.h"
#include "platform/NetApi.h"
#include "platform/RasBackend.h"
#include "platform/RemoteService.h"
#include "platform/ras/RasProtocol.h"
#include "rasemu/tests/RasdProcess.h"
#include "tests/support/TestSupport.h"

namespace zendral {
namespace {

using namespace platform;
using rasemu::FakeRas;
using rasemu::useFakeRas;
using ras::RasMessage;
using ras::RasOp;

enum class Backend { Fake, Rasd };

const char* const kServer = "\\\\ras1";

class RasBackendTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        setenv("ZENDRAL_RAS_DIR", dir.path().c_str(), 1);
        setenv("ZENDRAL_COMPUTERNAME", "ras1", 1);
        if (GetParam() == Backend::Fake) {
            FakeRas& fake = useFakeRas();
            rasemu::RasServerSetup setup = FakeRas::quickSetup();
            setup.ports = rasemu::RasServerSetup::defaultPorts();
            fake.addServer(kServer, setup);
        } else {
            useRasd();
            rasd = std::make_unique<test::RasdProcess>(dir.path(), "ras1", std::vector<std::string>{"--pending-ms", "0"});
            ASSERT_TRUE(rasd->ready()) << rasd->log();
        }
        addUser("alice", "secret", true);
    }
    void TearDown() override {
        rasd.reset();
        useRasd();
        unsetenv("ZENDRAL_RAS_DIR");
        unsetenv("ZENDRAL_COMPUTERNAME");
    }

    RasMessage control(RasOp op, RasMessage m) {
        m.op = static_cast<uint16_t>(op);
        return rasCall(kServer, m);
    }
    void addUser(const std::string& name, const std::string& password, bool dialin, uint32_t flags = 0) {
        UserInfo u;
        u.name = name;
        u.password = password;
        u.flags = flags;
        ASSERT_EQ(NetUserAdd(kServer, 1, u), 0u);
        if (dialin) {
            ASSERT_EQ(MprAdminUserSetInfo(kServer, name, 0, RasUser0{kRasPrivNoCallback | kRasPrivDialin, ""}), 0u);
        }
    }
    // Dials in; the status, and the connection handle in `handle`.
    unsigned dial(const std::string& user, const std::string& password, std::vector<std::string> ports = {},
                  RasHandle* handle = nullptr, bool withoutIp = false) {
        ras::DialRequest request{user, password, "", std::move(ports), "", withoutIp};
        RasMessage reply = control(RasOp::Dial, ras::dialMessage(request));
        if (reply.status == 0 && handle) *handle = static_cast<RasHandle>(std::get<uint64_t>(reply.values.at(0)));
        return reply.status;
    }
    void setCounters(RasHandle handle, uint64_t sent, uint64_t received, uint32_t ratioIn, uint32_t ratioOut,
                     uint32_t duration) {
        RasMessage m;
        m.add(handle).add(0x1Fu).add(sent).add(received).add(ratioIn).add(ratioOut).add(duration).add(0u).add(0u);
        ASSERT_EQ(control(RasOp::SetCounters, m).status, 0u);
    }
    std::vector<RasConnection0> connections(MprServerHandle h) {
        std::vector<RasConnection0> list;
        uint32_t read = 0, total = 0;
        EXPECT_EQ(MprAdminConnectionEnum(h, 0, list, kMaxPreferredLength, &read, &total), 0u);
        EXPECT_EQ(read, total);
        return list;
    }
    std::vector<RasPort0> ports(MprServerHandle h, RasHandle connection) {
        std::vector<RasPort0> list;
        uint32_t read = 0, total = 0;
        EXPECT_EQ(MprAdminPortEnum(h, 0, connection, list, kMaxPreferredLength, &read, &total), 0u);
        return list;
    }
    MprServerHandle connect() {
        MprServerHandle h = 0;
        EXPECT_EQ(MprAdminServerConnect(kServer, &h), 0u);
        return h;
    }
    unsigned serviceControl(const std::string& service, int action, ServiceStatus* status = nullptr) {
        ScHandle manager = 0, handle = 0;
        if (unsigned r = OpenSCManager(kServer, kScManagerAllAccess, &manager); r != 0) return r;
        unsigned r = OpenService(manager, service, kServiceAllAccess, &handle);
        CloseServiceHandle(manager);
        if (r != 0) return r;
        ServiceStatus s;
        r = action == 0 ? QueryServiceStatus(handle, &s) : action == 1 ? StartService(handle) : ControlService(handle, kControlStop, &s);
        if (r == 0 && action == 1) r = QueryServiceStatus(handle, &s);
        if (status) *status = s;
        CloseServiceHandle(handle);
        return r;
    }

    test::TempDir dir;
    std::unique_ptr<test::RasdProcess> rasd;
};

TEST_P(RasBackendTest, DialInIsCheckedLikeARealServer) {
    addUser("bob", "pw", true, kUfAccountDisable);
    addUser("carol", "pw", false);
    struct Case {
        const char* user;
        const char* password;
        unsigned expected;
    } cases[] = {
        {"nobody", "x", kErrorRasAuthenticationFailure}, {"alice", "wrong", kErrorRasAuthenticationFailure},
        {"bob", "pw", kErrorRasAccountDisabled},         {"carol", "pw", kErrorRasNoDialinPermission},
        {"ALICE", "secret", kErrorSuccess},
    };
    for (const Case& c : cases) EXPECT_EQ(dial(c.user, c.password), c.expected) << c.user;

    MprServerHandle h = connect();
    std::vector<RasConnection0> list = connections(h);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].userName, "alice");
    EXPECT_EQ(list[0].logonDomain, "RAS1");
    MprAdminServerDisconnect(h);
}

TEST_P(RasBackendTest, ConnectionInformationCarriesCountersAndTheClientAddressByVersion) {
    RasHandle handle = 0;
    ASSERT_EQ(dial("alice", "secret", {}, &handle), 0u);
    setCounters(handle, 1000, 2000, 40, 50, 45);
    MprServerHandle h = connect();

    std::vector<RasConnection0> list = connections(h);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_GE(list[0].connectDuration, 45u);
    EXPECT_LT(list[0].connectDuration, 100u);

    RasConnection1 info;
    ASSERT_EQ(MprAdminConnectionGetInfo(h, 1, handle, info), 0u);
    EXPECT_EQ(info.bytesXmited, 1000u);
    EXPECT_EQ(info.bytesRcved, 2000u);
    EXPECT_EQ(info.compressionRatioIn, 40u);
    EXPECT_EQ(info.compressionRatioOut, 50u);
    EXPECT_EQ(info.ip.error, 0u);
    EXPECT_EQ(info.ip.address, "10.0.0.1");  // version 5: the server's end
    EXPECT_EQ(info.ip.remoteAddress, "10.1.0.1");

    RasMessage version;
    version.add(4u);
    ASSERT_EQ(control(RasOp::SetVersion, version).status, 0u);
    ASSERT_EQ(MprAdminConnectionGetInfo(h, 1, handle, info), 0u);
    EXPECT_EQ(info.ip.address, "10.1.0.1");  // version 4: the client's address
    EXPECT_EQ(info.ip.remoteAddress, "");
    ServerInfo server;
    ASSERT_EQ(NetServerGetInfo(kServer, 101, server), 0u);
    EXPECT_EQ(server.versionMajor, 4u);

    RasConnection0 wrongLevel;
    EXPECT_EQ(MprAdminConnectionGetInfo(h, 1, handle, wrongLevel), kErrorInvalidLevel);
    MprAdminServerDisconnect(h);
}

TEST_P(RasBackendTest, ConnectionWithoutIpReportsTheProtocolError) {
    RasHandle handle = 0;
    ASSERT_EQ(dial("alice", "secret", {}, &handle, true), 0u);
    MprServerHandle h = connect();
    RasConnection1 info;
    ASSERT_EQ(MprAdminConnectionGetInfo(h, 1, handle, info), 0u);
    EXPECT_NE(info.ip.error, 0u);
    MprAdminServerDisconnect(h);
}

TEST_P(RasBackendTest, MultiPortConnectionEndsWithItsLastPort) {
    RasHandle handle = 0;
    ASSERT_EQ(dial("alice", "secret", {"com2", "VPN1"}, &handle), 0u);
    EXPECT_EQ(dial("alice", "secret", {"COM2"}), kErrorRasPortNotAvailable);
    EXPECT_EQ(dial("alice", "secret", {"COM99"}), kErrorRasPortNotFound);
    MprServerHandle h = connect();
    std::vector<RasPort0> linked = ports(h, handle);
    ASSERT_EQ(linked.size(), 2u);
    EXPECT_EQ(linked[0].portName, "COM2");
    EXPECT_EQ(linked[1].portName, "VPN1");
    RasPort1 speed;
    ASSERT_EQ(MprAdminPortGetInfo(h, 1, linked[0].port, speed), 0u);
    EXPECT_EQ(speed.lineSpeed, 33600u);
    EXPECT_EQ(speed.connection, handle);

    ASSERT_EQ(MprAdminPortDisconnect(h, linked[0].port), 0u);
    ASSERT_EQ(connections(h).size(), 1u);
    EXPECT_EQ(ports(h, handle).size(), 1u);
    EXPECT_EQ(MprAdminPortDisconnect(h, linked[0].port), kErrorRasPortNotConnected);

    ASSERT_EQ(MprAdminPortDisconnect(h, linked[1].port), 0u);
    EXPECT_TRUE(connections(h).empty());
    RasConnection1 info;
    EXPECT_EQ(MprAdminConnectionGetInfo(h, 1, handle, info), kErrorInvalidHandle);
    EXPECT_EQ(MprAdminPortDisconnect(h, 9999), kErrorRasInvalidHandle);

    std::vector<RasPort0> all = ports(h, kEveryRasPort);
    EXPECT_EQ(all.size(), 32u);
    EXPECT_EQ(all[1].totalNumberOfCalls, 1u);
    MprAdminServerDisconnect(h);
}

TEST_P(RasBackendTest, StoppedServiceHasNoConnectionsAndRefusesDialIns) {
    ASSERT_EQ(dial("alice", "secret"), 0u);
    EXPECT_TRUE(MprAdminIsServiceRunning(kServer));
    EXPECT_EQ(serviceControl("Router", 0), kErrorServiceDoesNotExist);  // a version 5 server
    EXPECT_EQ(serviceControl("remoteaccess", 1), kErrorServiceAlreadyRunning);

    ServiceStatus status;
    ASSERT_EQ(serviceControl("RemoteAccess", 2, &status), 0u);
    ASSERT_EQ(serviceControl("RemoteAccess", 0, &status), 0u);
    EXPECT_EQ(status.currentState, ServiceState::Stopped);
    EXPECT_FALSE(MprAdminIsServiceRunning(kServer));
    MprServerHandle h = 0;
    EXPECT_EQ(MprAdminServerConnect(kServer, &h), kRpcServerUnavailable);
    EXPECT_EQ(dial("alice", "secret"), kErrorRasServerNotResponding);
    EXPECT_EQ(serviceControl("RemoteAccess", 2), kErrorServiceNotActive);

    ASSERT_EQ(serviceControl("RemoteAccess", 1, &status), 0u);
    EXPECT_EQ(status.currentState, ServiceState::Running);
    h = connect();
    EXPECT_TRUE(connections(h).empty());
    MprAdminServerDisconnect(h);
}

TEST_P(RasBackendTest, UserAccountsAreCreatedReadChangedAndDeleted) {
    UserInfo u;
    u.name = "dave";
    u.password = "pw";
    u.comment = "first";
    u.flags = kUfPasswdCantChange;
    ASSERT_EQ(NetUserAdd(kServer, 1, u), 0u);
    EXPECT_EQ(NetUserAdd(kServer, 1, u), kNerrUserExists);
    u.name = "bad/name";
    EXPECT_EQ(NetUserAdd(kServer, 1, u), kNerrBadUsername);
    EXPECT_EQ(NetUserAdd(kServer, 2, u), kErrorInvalidLevel);

    UserInfo change;
    change.fullName = "Dave D";
    ASSERT_EQ(NetUserSetInfo(kServer, "DAVE", 1011, change), 0u);
    change.comment = "second";
    ASSERT_EQ(NetUserSetInfo(kServer, "dave", 1007, change), 0u);
    change.password = "newpw";
    ASSERT_EQ(NetUserSetInfo(kServer, "dave", 1003, change), 0u);

    UserInfo level1, level10, level20;
    ASSERT_EQ(NetUserGetInfo(kServer, "dave", 1, level1), 0u);
    EXPECT_TRUE(level1.flags & kUfPasswdCantChange);
    EXPECT_TRUE(level1.flags & kUfNormalAccount);
    EXPECT_EQ(level1.password, "");
    ASSERT_EQ(NetUserGetInfo(kServer, "dave", 10, level10), 0u);
    EXPECT_EQ(level10.fullName, "Dave D");
    EXPECT_EQ(level10.comment, "second");
    ASSERT_EQ(NetUserGetInfo(kServer, "dave", 20, level20), 0u);
    EXPECT_NE(level20.userId, 0u);
    EXPECT_EQ(NetUserGetInfo(kServer, "dave", 7, level20), kErrorInvalidLevel);

    ASSERT_EQ(MprAdminUserSetInfo(kServer, "dave", 0, RasUser0{kRasPrivDialin | kRasPrivAdminSetCallback, "5551234"}), 0u);
    EXPECT_EQ(dial("dave", "pw"), kErrorRasAuthenticationFailure);
    EXPECT_EQ(dial("dave", "newpw"), 0u);
    RasUser0 ras;
    ASSERT_EQ(MprAdminUserGetInfo(kServer, "Dave", 0, ras), 0u);
    EXPECT_EQ(ras.privilege, 0x0A);
    EXPECT_EQ(ras.phoneNumber, "5551234");
    EXPECT_EQ(MprAdminUserSetInfo(kServer, "dave", 0, RasUser0{kRasPrivDialin, std::string(129, '1')}),
              kErrorInvalidParameter);

    ASSERT_EQ(NetUserDel(kServer, "dave"), 0u);
    EXPECT_EQ(NetUserDel(kServer, "dave"), kNerrUserNotFound);
    EXPECT_EQ(NetUserGetInfo(kServer, "dave", 1, level1), kNerrUserNotFound);
    EXPECT_EQ(MprAdminUserGetInfo(kServer, "dave", 0, ras), kNerrUserNotFound);
}

TEST_P(RasBackendTest, UserEnumerationWithAPreferredSizeGivesBatches) {
    for (int i = 0; i < 40; ++i) addUser(format("user%02d", i), "pw", false);
    std::vector<UserInfo> batch;
    uint32_t read = 0, total = 0, resume = 0;
    ASSERT_EQ(NetUserEnum(kServer, 20, kFilterNormalAccount, batch, 1000, &read, &total, &resume), kErrorMoreData);
    EXPECT_EQ(read, batch.size());
    EXPECT_LT(read, total);
    EXPECT_EQ(total, 43u);  // and Administrator, Guest, alice

    std::set<std::string> names;
    unsigned status = kErrorMoreData;
    resume = 0;
    while (status == kErrorMoreData) {
        status = NetUserEnum(kServer, 20, kFilterNormalAccount, batch, 1000, &read, &total, &resume);
        ASSERT_TRUE(status == 0 || status == kErrorMoreData) << status;
        for (const UserInfo& u : batch) names.insert(u.name);
    }
    EXPECT_EQ(names.size(), 43u);
    ASSERT_EQ(NetUserEnum(kServer, 20, kFilterNormalAccount, batch, kMaxPreferredLength, &read, &total), 0u);
    EXPECT_EQ(read, 43u);
}

TEST_P(RasBackendTest, GroupsListAndTakeMembers) {
    std::vector<GroupInfo> groups;
    uint32_t read = 0, total = 0;
    ASSERT_EQ(NetGroupEnum(kServer, 0, groups, kMaxPreferredLength, &read, &total), 0u);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].name, "None");
    ASSERT_EQ(NetLocalGroupEnum(kServer, 1, groups, kMaxPreferredLength, &read, &total), 0u);
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].name, "Administrators");

    ASSERT_EQ(NetGroupAdd(kServer, 1, {"Dialup", "dial-in users"}), 0u);
    EXPECT_EQ(NetGroupAdd(kServer, 1, {"dialup", ""}), kNerrGroupExists);
    EXPECT_EQ(NetGroupAddUser(kServer, "dialup", "alice"), 0u);
    EXPECT_EQ(NetGroupAddUser(kServer, "dialup", "alice"), kNerrUserInGroup);
    EXPECT_EQ(NetGroupAddUser(kServer, "nogroup", "alice"), kNerrGroupNotFound);
    EXPECT_EQ(NetGroupAddUser(kServer, "dialup", "nobody"), kNerrUserNotFound);

    // Local members are added all together or not at all.
    EXPECT_EQ(NetLocalGroupAddMembers(kServer, "Users", 3, {"alice", "nobody"}), kErrorNoSuchMember);
    std::vector<std::string> members;
    ASSERT_EQ(NetLocalGroupGetMembers(kServer, "users", members, &read, &total), 0u);
    EXPECT_TRUE(members.empty());
    EXPECT_EQ(NetLocalGroupAddMembers(kServer, "Users", 3, {"alice"}), 0u);
    EXPECT_EQ(NetLocalGroupAddMembers(kServer, "Users", 3, {"alice"}), kErrorMemberInAlias);
    EXPECT_EQ(NetLocalGroupAddMembers(kServer, "Nothing", 3, {"alice"}), kNerrGroupNotFound);

    // A deleted user leaves its groups.
    ASSERT_EQ(NetUserDel(kServer, "alice"), 0u);
    ASSERT_EQ(NetGroupGetUsers(kServer, "Dialup", members, &read, &total), 0u);
    EXPECT_TRUE(members.empty());
}

TEST_P(RasBackendTest, ServersAreNamedAsOnWindowsAndMissingOnesFailAsThere) {
    MprServerHandle h = 0;
    EXPECT_EQ(MprAdminServerConnect("\\\\RAS1", &h), 0u);
    MprAdminServerDisconnect(h);
    EXPECT_EQ(MprAdminServerConnect("", &h), 0u);  // this computer
    MprAdminServerDisconnect(h);

    std::vector<RasConnection0> list;
    uint32_t read = 0, total = 0;
    EXPECT_EQ(MprAdminConnectionEnum(h, 0, list, kMaxPreferredLength, &read, &total), kErrorInvalidHandle);
    for (const char* missing : {"\\\\nosuch", "\\\\../ras1", "\\\\a/b"}) {
        EXPECT_EQ(MprAdminServerConnect(missing, &h), kRpcServerUnavailable) << missing;
        UserInfo u;
        EXPECT_EQ(NetUserGetInfo(missing, "alice", 1, u), kErrorBadNetpath) << missing;
        EXPECT_FALSE(MprAdminIsServiceRunning(missing));
        ScHandle manager = 0;
        EXPECT_EQ(OpenSCManager(missing, kScManagerAllAccess, &manager), kRpcServerUnavailable) << missing;
    }
}

TEST_P(RasBackendTest, InjectedFailuresAnswerTheNamedCall) {
    RasMessage fail;
    fail.add("netuserdel").add(5u);
    ASSERT_EQ(control(RasOp::InjectFailure, fail).status, 0u);
    EXPECT_EQ(NetUserDel(kServer, "alice"), kErrorAccessDenied);

    ASSERT_EQ(dial("alice", "secret"), 0u);
    ASSERT_EQ(dial("alice", "secret"), 0u);
    RasMessage shortEnum;
    shortEnum.add("MprAdminConnectionEnum").add(uint64_t(kErrorMoreData));
    ASSERT_EQ(control(RasOp::InjectFailure, shortEnum).status, 0u);
    MprServerHandle h = connect();
    std::vector<RasConnection0> list;
    uint32_t read = 0, total = 0;
    EXPECT_EQ(MprAdminConnectionEnum(h, 0, list, kMaxPreferredLength, &read, &total), kErrorMoreData);
    EXPECT_EQ(read, 1u);
    EXPECT_EQ(total, 2u);

    fail.values[1] = uint64_t(0);
    ASSERT_EQ(control(RasOp::InjectFailure, fail).status, 0u);
    EXPECT_EQ(NetUserDel(kServer, "alice"), 0u);
    MprAdminServerDisconnect(h);
}

TEST_P(RasBackendTest, ManyCallersAtOnce) {
    for (int i = 0; i < 8; ++i) addUser(format("worker%d", i), "pw", true);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            MprServerHandle h = 0;
            if (MprAdminServerConnect(kServer, &h) != 0) ++failures;
            for (int round = 0; round < 20; ++round) {
                RasHandle handle = 0;
                if (dial(format("worker%d", i), "pw", {}, &handle) != 0) ++failures;
                RasConnection1 info;
                if (MprAdminConnectionGetInfo(h, 1, handle, info) != 0) ++failures;
                std::vector<RasPort0> linked;
                uint32_t read = 0, total = 0;
                if (MprAdminPortEnum(h, 0, handle, linked, kMaxPreferredLength, &read, &total) != 0 || linked.size() != 1)
                    ++failures;
                else if (MprAdminPortDisconnect(h, linked[0].port) != 0)
                    ++failures;
            }
            MprAdminServerDisconnect(h);
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    MprServerHandle h = connect();
    EXPECT_TRUE(connections(h).empty());
    MprAdminServerDisconnect(h);
}

INSTANTIATE_TEST_SUITE_P(Backends, RasBackendTest, ::testing::Values(Backend::Fake, Backend::Rasd),
                         [](const auto& info) { return info.param == Backend::Fake ? "Fake" : "Rasd"; });

}  // namespace
}  // namespace zendral
