// Helpers for tests that work with files and real processes: a temporary
// folder removed at the end, file reading and writing, waiting for a
// condition with a generous deadline, and child processes that are always
// stopped when the test ends.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace zendral::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    // The folder, with a trailing "/".
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + name; }

private:
    std::string path_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& text);
bool fileExists(const std::string& path);

// Seconds since 1970 of a local date and time in the process's time zone.
std::time_t localTime(int year, int month, int day, int hour, int minute, int second = 0);

// Seconds since 1970 of a date and time in UTC.
std::time_t utc(int year, int month, int day, int hour = 12, int minute = 0, int second = 0);

// Polls until the condition holds; false when the deadline passed first.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline = std::chrono::seconds(20));

// A loopback TCP port nobody listens on now.
uint16_t freePort();

// The text of every service log (logs/*.log) of an installation folder
// (with its trailing "/"), in directory order; a symbolic link is skipped.
std::string serviceLogText(const std::string& home);
// The environment of a service or tool run in the temporary folder `root`
// (with its trailing "/"): its registry file, run folder, event log, the
// dial-in servers' folder and the computer name "testhost".
std::map<std::string, std::string> serviceEnvironment(const std::string& root);
// Installs krosvc into <root>zendral/ with an empty logs/ folder and
// returns that folder (with its trailing "/").
std::string installService(const std::string& root);
// How often `what` stands in `text`.
int countOf(const std::string& text, const std::string& what);

// The folder of the built programs (ZENDRAL_BIN, else the build's bin/),
// and the source tree, each with a trailing "/".
std::string binFolder();
std::string sourceFolder();

// A child process with its own environment additions; killed (SIGKILL) at
// destruction when still running.
class Child {
public:
    Child(std::vector<std::string> argv, std::map<std::string, std::string> environment = {},
          std::string outputFile = "");
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    void signal(int sig);
    // Waits for the exit; its status, or -1 when killed by a signal or the deadline passed.
    int wait(std::chrono::milliseconds deadline = std::chrono::seconds(30));

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = -1;
};

// Runs a program to its end and returns its exit status and output.
struct RunResult {
    int status = -1;
    std::string output;
};
RunResult run(std::vector<std::string> argv, std::map<std::string, std::string> environment = {});

}  // namespace zendral::test
