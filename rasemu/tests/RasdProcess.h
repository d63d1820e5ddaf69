// A `rasd` started as a real process for a test, in a folder of the test's
// own, and stopped (SIGTERM, then SIGKILL) when the test ends.
#pragma once

#include <signal.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/NetApi.h"
#include "platform/RasRecords.h"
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

}  // namespace zendral::test
