#include "tests/support/TestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace zendral::test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zendral-test.XXXXXX").string();
    char* made = mkdtemp(pattern.data());
    path_ = std::string(made ? made : pattern.c_str()) + "/";
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

bool fileExists(const std::string& path) { return std::filesystem::exists(path); }

namespace {
std::tm calendarTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}
}  // namespace

std::time_t localTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm t = calendarTime(year, month, day, hour, minute, second);
    t.tm_isdst = -1;
    return std::mktime(&t);
}

std::time_t utc(int year, int month, int day, int hour, int minute, int second) {
    std::tm t = calendarTime(year, month, day, hour, minute, second);
    return timegm(&t);
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
    auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string binFolder() {
    const char* bin = std::getenv("ZENDRAL_BIN");
    std::string folder = (bin && *bin) ? bin : ZENDRAL_BIN_DIR;
    return folder.back() == '/' ? folder : folder + "/";
}

std::string sourceFolder() { return ZENDRAL_SOURCE_DIR; }

Child::Child(std::vector<std::string> argv, std::map<std::string, std::string> environment, std::string outputFile) {
    pid_ = fork();
    if (pid_ != 0) return;
    // In the child: a clean signal mask, the environment, the output file.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
    if (!outputFile.empty()) {
        int fd = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
    }
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
}

Child::~Child() {
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

bool Child::running() {
    if (reaped_ || pid_ <= 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return false;
    }
    return true;
}

void Child::signal(int sig) {
    if (pid_ > 0 && !reaped_) ::kill(pid_, sig);
}

int Child::wait(std::chrono::milliseconds deadline) {
    waitUntil([this] { return !running(); }, deadline);
    return reaped_ ? status_ : -1;
}

RunResult run(std::vector<std::string> argv, std::map<std::string, std::string> environment) {
    TempDir dir;
    std::string output = dir / "output";
    RunResult result;
    {
        Child child(std::move(argv), std::move(environment), output);
        result.status = child.wait(std::chrono::seconds(60));
    }
    result.output = readFile(output);
    return result;
}

uint16_t freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    uint16_t port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0) ::close(fd);
    return port;
}

std::string serviceLogText(const std::string& home) {
    std::string text;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(home + "logs", ec))
        if (e.path().extension() == ".log" && !e.is_symlink()) text += readFile(e.path());
    return text;
}

std::map<std::string, std::string> serviceEnvironment(const std::string& root) {
    return {{"ZENDRAL_REGISTRY", root + "registry.reg"}, {"ZENDRAL_RUN_DIR", root + "run"},
            {"ZENDRAL_EVENTLOG", root + "events.txt"},   {"ZENDRAL_COMPUTERNAME", "testhost"},
            {"ZENDRAL_RAS_DIR", root + "ras"}};
}

std::string installService(const std::string& root) {
    std::string home = root + "zendral/";
    std::filesystem::create_directories(home + "logs");
    std::filesystem::copy_file(binFolder() + "krosvc", home + "krosvc");
    return home;
}

int countOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace zendral::test
