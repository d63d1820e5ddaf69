// rasd as real processes: a local and a remote server side by side, the
// user database across a restart, the callout library named in the
// registry, clients that misbehave, and rasctl as a scripted program.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/ErrorText.h"
#include "rasemu/FakeRas.h"
#include "platform/MprApi.h"
#include "platform/NetApi.h"
#include "platform/Registry.h"
#include "platform/RemoteService.h"
#include "platform/ras/RasProtocol.h"
#include "rasemu/tests/RasdProcess.h"
#include "tests/support/TestSupport.h"

namespace zendral {
namespace {

using namespace platform;
using rasemu::FakeRas;
using rasemu::useFakeRas;
using namespace std::chrono_literals;

class RasProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("ZENDRAL_RAS_DIR", dir.path().c_str(), 1);
        setenv("ZENDRAL_COMPUTERNAME", "local", 1);
        useRasd();
    }
    void TearDown() override {
        useRasd();
        unsetenv("ZENDRAL_RAS_DIR");
        unsetenv("ZENDRAL_COMPUTERNAME");
    }
    std::map<std::string, std::string> environment() {
        return {{"ZENDRAL_RAS_DIR", dir.path()}, {"ZENDRAL_COMPUTERNAME", "local"}};
    }
    test::RunResult rasctl(std::vector<std::string> args) {
        args.insert(args.begin(), test::binFolder() + "rasctl");
        return test::run(args, environment());
    }
    // A raw client socket to a server.
    int rawClient(const std::string& name) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::string path = dir.path() + name + ".sock";
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        return fd;
    }
    // True when the server closes the socket (without answering).
    bool closedByServer(int fd) {
        timeval timeout{20, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        char c;
        return recv(fd, &c, 1, 0) == 0;
    }

    test::TempDir dir;
};

TEST_F(RasProcessTest, LocalAndRemoteServersRunSideBySide) {
    test::RasdProcess local(dir.path(), "local");
    test::RasdProcess remote(dir.path(), "ras2", {"--version", "4", "--ports", "ISDN:2:isdn:64000"});
    ASSERT_TRUE(local.ready()) << local.log();
    ASSERT_TRUE(remote.ready()) << remote.log();

    for (const char* server : {"", "\\\\RAS2"}) {
        test::RunResult add = rasctl({"-s", server, "user", "add", "alice", "pw", "--dialin"});
        ASSERT_EQ(add.status, 0) << add.output;
    }
    ASSERT_EQ(rasctl({"dial", "alice", "pw"}).status, 0);
    test::RunResult dial = rasctl({"-s", "\\\\ras2", "--tsv", "dial", "alice", "pw"});
    ASSERT_EQ(dial.status, 0) << dial.output;

    MprServerHandle mine = 0, theirs = 0;
    ASSERT_EQ(MprAdminServerConnect("", &mine), 0u);
    ASSERT_EQ(MprAdminServerConnect("\\\\Ras2", &theirs), 0u);
    std::vector<RasConnection0> list;
    uint32_t read = 0, total = 0;
    ASSERT_EQ(MprAdminConnectionEnum(theirs, 0, list, kMaxPreferredLength, &read, &total), 0u);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].logonDomain, "RAS2");
    EXPECT_EQ(dial.output.substr(0, dial.output.find('\t')), std::to_string(list[0].connection));
    std::vector<RasPort0> ports;
    ASSERT_EQ(MprAdminPortEnum(theirs, 0, list[0].connection, ports, kMaxPreferredLength, &read, &total), 0u);
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_EQ(ports[0].portName, "ISDN1");
    RasConnection1 info;
    ASSERT_EQ(MprAdminConnectionGetInfo(theirs, 1, list[0].connection, info), 0u);
    EXPECT_EQ(info.ip.address, "10.1.0.1");  // a version 4 server
    EXPECT_EQ(info.ip.remoteAddress, "");

    // The RAS service of a version 4 server is "Router".
    ScHandle manager = 0, service = 0;
    ASSERT_EQ(OpenSCManager("\\\\ras2", kScManagerAllAccess, &manager), 0u);
    EXPECT_EQ(OpenService(manager, "RemoteAccess", kServiceAllAccess, &service), kErrorServiceDoesNotExist);
    ASSERT_EQ(OpenService(manager, "Router", kServiceAllAccess, &service), 0u);
    ServiceStatus status;
    ASSERT_EQ(ControlService(service, kControlStop, &status), 0u);
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    EXPECT_TRUE(test::waitUntil([] { return !MprAdminIsServiceRunning("\\\\ras2"); }));
    EXPECT_TRUE(MprAdminIsServiceRunning(""));
    ASSERT_EQ(MprAdminConnectionEnum(mine, 0, list, kMaxPreferredLength, &read, &total), 0u);
    EXPECT_EQ(list.size(), 1u);
    MprAdminServerDisconnect(mine);
    MprAdminServerDisconnect(theirs);

    // A server that stops running is one that is not there.
    EXPECT_EQ(remote.stop(), 0);
    EXPECT_EQ(MprAdminServerConnect("\\\\ras2", &theirs), kRpcServerUnavailable);
    UserInfo u;
    EXPECT_EQ(NetUserGetInfo("\\\\ras2", "alice", 1, u), kErrorBadNetpath);
    EXPECT_FALSE(test::fileExists(dir.path() + "ras2.sock"));
}

TEST_F(RasProcessTest, UserDatabaseSurvivesARestart) {
    auto server = std::make_unique<test::RasdProcess>(dir.path(), "local", std::vector<std::string>{"--no-builtin-users"});
    ASSERT_TRUE(server->ready()) << server->log();
    ASSERT_EQ(NetUserAdd("", 1, UserInfo{"Alice", "pw", "", "a comment", kUfPasswdCantChange, 1, 0}), 0u);
    ASSERT_EQ(NetUserSetInfo("", "alice", 1011, UserInfo{"", "", "Alice A", "", 0, 1, 0}), 0u);
    ASSERT_EQ(MprAdminUserSetInfo("", "alice", 0, RasUser0{kRasPrivDialin | kRasPrivCallerSetCallback, "123"}), 0u);
    ASSERT_EQ(NetLocalGroupAdd("", 1, GroupInfo{"Dialers", ""}), 0u);
    ASSERT_EQ(NetLocalGroupAddMembers("", "dialers", 3, {"alice"}), 0u);
    ASSERT_EQ(NetUserAdd("", 1, UserInfo{"gone", "pw", "", "", 0, 1, 0}), 0u);
    ASSERT_EQ(NetUserDel("", "gone"), 0u);
    ASSERT_EQ(server->stop(), 0);

    server = std::make_unique<test::RasdProcess>(dir.path(), "local", std::vector<std::string>{"--no-builtin-users"});
    ASSERT_TRUE(server->ready()) << server->log();
    UserInfo u;
    ASSERT_EQ(NetUserGetInfo("", "alice", 20, u), 0u);
    EXPECT_EQ(u.name, "Alice");
    EXPECT_EQ(u.fullName, "Alice A");
    EXPECT_EQ(u.comment, "a comment");
    EXPECT_TRUE(u.flags & kUfPasswdCantChange);
    RasUser0 ras;
    ASSERT_EQ(MprAdminUserGetInfo("", "alice", 0, ras), 0u);
    EXPECT_EQ(ras.privilege, kRasPrivDialin | kRasPrivCallerSetCallback);
    EXPECT_EQ(ras.phoneNumber, "123");
    std::vector<std::string> members;
    uint32_t read = 0, total = 0;
    ASSERT_EQ(NetLocalGroupGetMembers("", "Dialers", members, &read, &total), 0u);
    EXPECT_EQ(members, std::vector<std::string>{"Alice"});
    EXPECT_EQ(NetUserGetInfo("", "gone", 0, u), kNerrUserNotFound);
    test::RunResult dial = rasctl({"dial", "alice", "pw"});
    EXPECT_EQ(dial.status, 0) << dial.output;
    server->stop();

    // A damaged state file is left as it is and the server does not start.
    std::string state = dir.path() + "local.state";
    test::writeFile(state, test::readFile(state) + "garbage\n");
    std::string damaged = test::readFile(state);
    test::RasdProcess refused(dir.path(), "local");
    EXPECT_EQ(refused.child().wait(), 1);
    EXPECT_NE(refused.log().find("damaged at line"), std::string::npos) << refused.log();
    EXPECT_EQ(test::readFile(state), damaged);
}

TEST_F(RasProcessTest, SecondServerOfTheSameNameIsRefused) {
    test::RasdProcess first(dir.path(), "local");
    ASSERT_TRUE(first.ready());
    test::RasdProcess second(dir.path(), "local");
    EXPECT_EQ(second.child().wait(), 1);
    EXPECT_NE(second.log().find("another rasd serves"), std::string::npos) << second.log();
    EXPECT_TRUE(MprAdminIsServiceRunning(""));
}

TEST_F(RasProcessTest, CalloutLibraryOfTheRegistryIsCalledWhileTheServiceRuns) {
    std::string registry = dir.path() + "registry.reg";
    std::string calls = dir.path() + "calls.txt";
    ASSERT_TRUE(Registry(registry).setString("SOFTWARE\\Microsoft\\RAS\\AdminDLL", "DLLPath",
                                             test::binFolder() + "rastestcallout.so"));
    test::RasdProcess server(dir.path(), "local", {"--registry", registry, "--pending-ms", "100"},
                             {{"RAS_TEST_CALLOUT_LOG", calls},
                              {"RAS_TEST_CALLOUT_REFUSE", "mallory"},
                              {"RAS_TEST_CALLOUT_ADDRESS", "192.168.7.7"}});
    ASSERT_TRUE(server.ready()) << server.log();
    for (const char* user : {"alice", "mallory"}) ASSERT_EQ(rasctl({"user", "add", user, "pw", "--dialin"}).status, 0);

    test::RunResult dial = rasctl({"--tsv", "dial", "alice", "pw", "--port", "COM3", "--port", "COM4"});
    ASSERT_EQ(dial.status, 0) << dial.output;
    EXPECT_NE(dial.output.find("\t192.168.7.7\n"), std::string::npos) << dial.output;
    test::RunResult refused = rasctl({"dial", "mallory", "pw"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.output.find("Dial failed: 5 "), std::string::npos) << refused.output;
    ASSERT_EQ(rasctl({"hangup", "--all"}).status, 0);
    ASSERT_EQ(rasctl({"service", "stop"}).status, 0);
    ASSERT_EQ(rasctl({"service", "start"}).status, 0);

    EXPECT_EQ(test::readFile(calls),
              "load\n"
              "connection alice\nlink COM3\naddress alice COM3 10.1.0.1\nlink COM4\n"
              "connection mallory\nlink COM1\nhangup mallory\n"
              "release alice COM3 192.168.7.7\nlink hangup COM3\nlink hangup COM4\nhangup alice\n"
              "unload\nload\n");
    EXPECT_NE(server.log().find("rastestcallout.so loaded"), std::string::npos) << server.log();
}

TEST_F(RasProcessTest, MisbehavingClientsNeitherCrashNorStallTheServer) {
    test::RasdProcess server(dir.path(), "local");
    ASSERT_TRUE(server.ready()) << server.log();

    int garbage = rawClient("local");
    ASSERT_EQ(write(garbage, "GET / HTTP/1.0\r\n\r\n", 18), 18);
    EXPECT_TRUE(closedByServer(garbage));
    close(garbage);

    int oversized = rawClient("local");
    ras::RasMessage big;
    big.op = static_cast<uint16_t>(ras::RasOp::NetUserDel);
    big.add(std::string(ras::kMaxRequestBody + 1, 'x'));
    std::string bytes = ras::encodeMessage(big);
    send(oversized, bytes.data(), 64, MSG_NOSIGNAL);
    EXPECT_TRUE(closedByServer(oversized));
    close(oversized);

    // A client stuck in the middle of a request, one that vanishes in the
    // middle of one, and many idle ones: the others are served meanwhile.
    int stuck = rawClient("local");
    ASSERT_EQ(write(stuck, bytes.data(), 10), 10);
    int vanished = rawClient("local");
    ASSERT_EQ(write(vanished, bytes.data(), 20), 20);
    close(vanished);
    std::vector<int> idle;
    for (int i = 0; i < 100; ++i) idle.push_back(rawClient("local"));

    std::vector<std::thread> callers;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t)
        callers.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                ServerInfo info;
                if (NetServerGetInfo("", 101, info) != 0 || info.versionMajor != 5) ++failures;
            }
        });
    test::RunResult state = rasctl({"--tsv", "state"});
    for (std::thread& t : callers) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(state.status, 0);
    EXPECT_NE(state.output.find("service\trunning\n"), std::string::npos) << state.output;

    for (int fd : idle) close(fd);
    close(stuck);
    EXPECT_TRUE(server.child().running());
    EXPECT_EQ(server.stop(), 0);
}

TEST_F(RasProcessTest, ServiceControlSeesThePendingPhase) {
    test::RasdProcess server(dir.path(), "local", {"--pending-ms", "400"});
    ASSERT_TRUE(server.ready());
    ScHandle manager = 0, service = 0;
    ASSERT_EQ(OpenSCManager("", kScManagerAllAccess, &manager), 0u);
    ASSERT_EQ(OpenService(manager, "remoteaccess", kServiceAllAccess, &service), 0u);
    ServiceStatus status;
    ASSERT_EQ(ControlService(service, kControlStop, &status), 0u);
    EXPECT_EQ(status.currentState, ServiceState::StopPending);
    EXPECT_NE(status.waitHint, 0u);
    EXPECT_EQ(StartService(service), kErrorServiceAlreadyRunning);
    EXPECT_TRUE(test::waitUntil([&] {
        return QueryServiceStatus(service, &status) == 0 && status.currentState == ServiceState::Stopped;
    }));
    ASSERT_EQ(StartService(service), 0u);
    EXPECT_TRUE(test::waitUntil([] { return MprAdminIsServiceRunning(""); }));
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    EXPECT_EQ(QueryServiceStatus(service, &status), kErrorInvalidHandle);
}

}  // namespace
}  // namespace zendral
