// What one monitor cycle costs against rasd: a server with 5,000
// connections, one connection enumeration plus one connection-information
// call per connection; beside it, the bare round trip of messages of the
// same sizes over a Unix stream socket to an echo process, the floor that
// any client of a server process pays.
//
//   ras_poll_bench [CONNECTIONS] [CYCLES]
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/MprApi.h"
#include "platform/NetApi.h"
#include "platform/ProgramFolder.h"
#include "platform/RasBackend.h"
#include "platform/ras/RasProtocol.h"

// The process environment, passed to posix_spawn so that rasd inherits the ZENDRAL_RAS_DIR that
// main sets before spawning it.
extern char** environ;

using namespace zendral;
using namespace zendral::platform;
using Clock = std::chrono::steady_clock;

namespace {

double microseconds(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Spawns rasd as the server named "bench", with its sockets in `dir` and one VPN port group of
// `connections` ports. It returns the pid, or -1 if the spawn fails. It does not wait for rasd to
// be ready; main polls for that.
pid_t startRasd(const std::string& dir, unsigned connections) {
    std::string rasd = programFolder() + "rasd";
    std::vector<std::string> args = {rasd,           "--name",     "bench", "--socket-dir", dir, "--ports",
                                     "VPN:" + std::to_string(connections) + ":vpn:10000000",
                                     "--pending-ms", "0",          "--no-builtin-users"};
    std::vector<char*> argv;
    // data() gives the non-const char* that posix_spawn wants. The pointers point into `args`,
    // which lives until this function returns.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, rasd.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

// Loops because recv on a stream socket may return fewer bytes than asked. It returns false on
// error or when the peer closes (n == 0), which is what ends the echo loop.
bool readExactly(int fd, char* buffer, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = recv(fd, buffer + done, size - done, 0);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// A process that answers every message of `requestSize` bytes with one of
// `replySize` bytes, until its peer closes.
pid_t startEcho(const std::string& path, size_t requestSize, size_t replySize) {
    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 1) != 0) return -1;
    // The socket is already bound and listening before the fork, so the client's connect can queue
    // in the backlog before the child reaches accept. The parent closes its copy of the listener.
    pid_t pid = fork();
    if (pid != 0) {
        close(listener);
        return pid;
    }
    // The child serves just this one connection. It ends with _exit, so it runs no atexit handlers
    // and flushes none of the parent's stdio buffers.
    int fd = accept(listener, nullptr, nullptr);
    std::vector<char> request(requestSize), reply(replySize, 'r');
    while (readExactly(fd, request.data(), requestSize))
        if (send(fd, reply.data(), replySize, MSG_NOSIGNAL) != static_cast<ssize_t>(replySize)) break;
    _exit(0);
}

// Returns the mean microseconds of one send-then-read exchange over `count` exchanges, or -1 if
// the echo process or the connection could not be set up.
double bareRoundTrip(const std::string& dir, size_t requestSize, size_t replySize, unsigned count) {
    std::string path = dir + "echo.sock";
    pid_t echo = startEcho(path, requestSize, replySize);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (echo < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
    std::vector<char> request(requestSize, 'q'), reply(replySize);
    auto once = [&] {
        send(fd, request.data(), requestSize, MSG_NOSIGNAL);
        readExactly(fd, reply.data(), replySize);
    };
    // 1000 exchanges are run untimed first, so that the timed ones do not include warm-up.
    for (unsigned i = 0; i < 1000; ++i) once();
    auto start = Clock::now();
    for (unsigned i = 0; i < count; ++i) once();
    double perCall = microseconds(Clock::now() - start) / count;
    // Closing the socket makes the echo's readExactly fail, so the child exits and waitpid can
    // reap it.
    close(fd);
    waitpid(echo, nullptr, 0);
    return perCall;
}

}  // namespace

int main(int argc, char** argv) {
    // atoi returns 0 for text that is not a number.
    unsigned connections = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 5000;
    unsigned cycles = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 10;
    char pattern[] = "/tmp/ras-bench.XXXXXX";
    // mkdtemp fills in the X's in place. The trailing slash lets the file names be appended
    // directly.
    std::string dir = std::string(mkdtemp(pattern)) + "/";
    setenv("ZENDRAL_RAS_DIR", dir.c_str(), 1);

    pid_t rasd = startRasd(dir, connections);
    ServerInfo info;
    // Polls up to 500 times, 10 ms apart (about 5 s), until rasd answers for "\\bench".
    for (int i = 0; i < 500 && NetServerGetInfo("\\\\bench", 100, info) != 0; ++i) usleep(10000);

    ras::RasMessage traffic;
    traffic.op = static_cast<uint16_t>(ras::RasOp::Traffic);
    traffic.add(connections).add(2000u).add(8000u);
    ras::RasMessage dialled = rasCall("\\\\bench", traffic);
    MprServerHandle server = 0;
    if (dialled.status != 0 || MprAdminServerConnect("\\\\bench", &server) != 0) {
        std::fprintf(stderr, "rasd did not come up (%u)\n", dialled.status);
        kill(rasd, SIGTERM);
        return 1;
    }

    std::vector<RasConnection0> list;
    std::vector<double> cycleMs, enumMs;
    unsigned calls = 0;
    // Runs cycles + 1 passes and drops pass 0. Each pass refills `list` from the enumeration.
    for (unsigned cycle = 0; cycle <= cycles; ++cycle) {  // the first cycle warms up
        uint32_t read = 0, total = 0;
        auto start = Clock::now();
        MprAdminConnectionEnum(server, 0, list, kMaxPreferredLength, &read, &total);
        auto enumerated = Clock::now();
        for (const RasConnection0& c : list) {
            RasConnection1 detail;
            if (MprAdminConnectionGetInfo(server, 1, c.connection, detail) == 0) ++calls;
        }
        auto end = Clock::now();
        if (cycle == 0) continue;
        cycleMs.push_back(microseconds(end - start) / 1000);
        enumMs.push_back(microseconds(enumerated - start) / 1000);
    }
    std::sort(cycleMs.begin(), cycleMs.end());
    std::sort(enumMs.begin(), enumMs.end());
    // Takes the element at size/2: with 10 timed cycles that is index 5, the upper of the two
    // middle values.
    double medianCycle = cycleMs[cycleMs.size() / 2];
    double medianEnum = enumMs[enumMs.size() / 2];
    // Subtracts the enumeration from the whole cycle, converts ms to µs and divides by the
    // connection count. For example, 60 ms per cycle, 5 ms of enumeration and 5000 connections
    // give 55 × 1000 / 5000 = 11 µs per call.
    double perCall = (medianCycle - medianEnum) * 1000 / list.size();

    // The sizes of one connection-information request and its reply.
    ras::RasMessage request;
    request.op = static_cast<uint16_t>(ras::RasOp::ConnectionGetInfo);
    // Uses a connection from the last enumeration, only to measure real message sizes.
    request.add(1u).add(list.front().connection);
    ras::RasMessage reply = rasCall("\\\\bench", request);
    // The encoded sizes let the bare round trip move exactly as many bytes as one real call does.
    size_t requestSize = ras::encodeMessage(request).size(), replySize = ras::encodeMessage(reply).size();
    double bare = bareRoundTrip(dir, requestSize, replySize, 20000);

    std::printf("connections                      %zu\n", list.size());
    std::printf("cycles timed                     %zu (median)\n", cycleMs.size());
    std::printf("one poll (enum + %zu get-info)   %.1f ms\n", list.size(), medianCycle);
    std::printf("  of which the enumeration       %.2f ms\n", medianEnum);
    std::printf("connection-information call      %.2f us  (request %zu bytes, reply %zu bytes)\n", perCall,
                requestSize, replySize);
    std::printf("bare round trip, same sizes      %.2f us\n", bare);
    std::printf("ratio call / bare round trip     %.2f\n", perCall / bare);

    MprAdminServerDisconnect(server);
    kill(rasd, SIGTERM);
    waitpid(rasd, nullptr, 0);
    std::filesystem::remove_all(dir);
    // Exits 0 only if every get-info call succeeded in every pass, warm-up included. For example,
    // 10 cycles over 5000 connections need 11 × 5000 = 55000 successful calls.
    return calls == cycles * list.size() + list.size() ? 0 : 1;
}
