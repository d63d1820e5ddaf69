// A `rasd` started as a real process for a test, in a folder of the test's
// own, and stopped (SIGTERM, then SIGKILL) when the test ends; and
// RasdServers, a set of them that the test process itself talks to.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/MprApi.h"
#include "platform/NetApi.h"
#include "platform/RasBackend.h"
#include "platform/RasRecords.h"
#include "platform/ras/RasProtocol.h"
#include "tests/support/TestSupport.h"

namespace zendral::test {

class RasdProcess {
public:
    // `dir` is the socket and state folder (ZENDRAL_RAS_DIR of the test).
    RasdProcess(const std::string& dir, const std::string& name, std::vector<std::string> extra = {},
                std::map<std::string, std::string> environment = {})
        : name_(name), log_(dir + name + ".log") {
        std::vector<std::string> argv = {binFolder() + "rasd", "--name", name, "--socket-dir", dir};
        argv.insert(argv.end(), extra.begin(), extra.end());
        child_ = std::make_unique<Child>(argv, environment, log_);
    }
    ~RasdProcess() { stop(); }

    // Waits until the server answers.
    bool ready() {
        return waitUntil([&] {
            platform::ServerInfo info;
            return platform::NetServerGetInfo("\\\\" + name_, 100, info) == 0 || !child_->running();
        }) && child_->running();
    }
    // Stops it with SIGTERM; its exit status.
    int stop() {
        if (!child_) return -1;
        child_->signal(SIGTERM);
        int status = child_->wait();
        child_.reset();
        return status;
    }
    Child& child() { return *child_; }
    std::string log() const { return readFile(log_); }

private:
    std::string name_;
    std::string log_;
    std::unique_ptr<Child> child_;
};

// Dial-in servers as `rasd` processes in one folder, which this process's
// RAS calls reach while the set lives: ZENDRAL_RAS_DIR names the folder and,
// when `computer` is given, ZENDRAL_COMPUTERNAME names that server as this
// computer. The servers stop and the variables go with the set.
class RasdServers {
public:
    explicit RasdServers(std::string dir, std::string computer = "ras1") : dir_(std::move(dir)) {
        setenv("ZENDRAL_RAS_DIR", dir_.c_str(), 1);
        if (!computer.empty()) setenv("ZENDRAL_COMPUTERNAME", computer.c_str(), 1);
        platform::useRasd();
    }
    ~RasdServers() {
        servers_.clear();
        unsetenv("ZENDRAL_RAS_DIR");
        unsetenv("ZENDRAL_COMPUTERNAME");
    }
    RasdServers(const RasdServers&) = delete;
    RasdServers& operator=(const RasdServers&) = delete;

    // Starts (or restarts) the server `name` with these options and waits
    // until it answers; false, with a test failure, when it does not.
    bool start(const std::string& name, std::vector<std::string> options = {"--pending-ms", "0"},
               std::map<std::string, std::string> environment = {}) {
        servers_.erase(name);
        auto server = std::make_unique<RasdProcess>(dir_, name, std::move(options), std::move(environment));
        bool up = server->ready();
        EXPECT_TRUE(up) << server->log();
        servers_[name] = std::move(server);
        return up;
    }
    void stop(const std::string& name) { servers_.erase(name); }
    RasdProcess& operator[](const std::string& name) { return *servers_.at(name); }

    // A user with dial-in permission and no call-back.
    void addUser(const std::string& server, const std::string& user, const std::string& password = "pw") {
        platform::UserInfo info;
        info.name = user;
        info.password = password;
        EXPECT_EQ(platform::NetUserAdd("\\\\" + server, 1, info), 0u) << user;
        EXPECT_EQ(platform::MprAdminUserSetInfo("\\\\" + server, user, 0,
                                                {platform::kRasPrivNoCallback | platform::kRasPrivDialin, {}}),
                  0u)
            << user;
    }
    // Dials in; the connection's handle, 0 (and a test failure) when refused.
    uint64_t dial(const std::string& server, const std::string& user, const std::string& password = "pw") {
        ras::RasMessage reply = platform::rasCall("\\\\" + server, ras::dialMessage(user, password));
        EXPECT_EQ(reply.status, 0u) << user;
        return reply.status == 0 ? std::get<uint64_t>(reply.values.at(0)) : 0;
    }
    void hangUp(const std::string& server, uint64_t handle) {
        ras::RasMessage m;
        m.op = uint16_t(ras::RasOp::HangUp);
        m.add(handle);
        EXPECT_EQ(platform::rasCall("\\\\" + server, m).status, 0u);
    }

private:
    std::string dir_;
    std::map<std::string, std::unique_ptr<RasdProcess>> servers_;
};

}  // namespace zendral::test
