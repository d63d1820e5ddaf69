/*
 * Turns a finished connection into its CSV line and its service-log text, and appends the line to
 * the per-account and common CSV files under one lock. It also expands the placeholders of login
 * and logout commands and runs each command on a detached thread that logs the outcome and then
 * reaps the child. Finally it pings connected clients with ICMP echo. CommandRunner counts started
 * commands under its mutex, so waitAll() can block until each thread has logged its result. Pinger
 * keeps one worker per connection number in a map and joins a worker's thread whenever it is
 * stopped, replaced or the pinger is destroyed.
 */
#include "service/records/ConnectionLog.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>

#include "common/AccountRecord.h"
#include "common/FileSystem.h"
#include "common/Messages.h"
#include "common/Text.h"
#include "common/TimeFormat.h"
#include "platform/ErrorText.h"
#include "platform/Process.h"
#include "service/core/Config.h"
#include "service/core/ServiceLog.h"

namespace zendral::service {

namespace {

// Bit of #loggingtype that turns the CSV files on; the database rows use bit 0x01 instead.
constexpr int kCsvFile = 0x02;          // #loggingtype
// Any #loggingto value other than these three writes neither file, because writeCsv derives its
// own and common choices only from them.
constexpr int kToOwnFile = 0;           // #loggingto: 0 own file, 1 common file, 2 both
constexpr int kToCommonFile = 1;
constexpr int kToBoth = 2;

// Keeps a text inside one CSV field by blanking the separator and line breaks without changing its
// length, so "a;b\n" becomes "a b ".
std::string csvText(std::string_view text) {
    std::string out(text);
    for (char& ch : out)
        if (ch == ';' || ch == '\r' || ch == '\n') ch = ' ';
    return out;
}

}  // namespace

// Field order is user, start date, start time, start in epoch seconds, duration, received, sent,
// cost with three decimals, line speed, address, reason, server\port, full name and plan. Without
// an account the last two fields are empty, so every line still has 14 fields.
std::string csvLine(const FinishedConnection& c) {
    std::string line = csvText(c.user);
    line += ';' + formatLocalTime("%d/%m/%Y", c.began);
    line += ';' + formatLocalTime("%H:%M:%S", c.began);
    line += ';' + std::to_string(static_cast<long long>(c.began));
    line += ';' + std::to_string(c.duration);
    line += ';' + std::to_string(c.bytesReceived);
    line += ';' + std::to_string(c.bytesSent);
    line += ';' + format("%0.3f", c.cost);
    line += ';' + std::to_string(c.lineSpeed);
    line += ';' + csvText(c.address);
    line += ';' + std::to_string(c.reason);
    line += ';' + csvText(c.server) + '\\' + csvText(c.port);
    line += ';' + (c.hasAccount ? csvText(c.fullName) : std::string());
    line += ';' + (c.hasAccount ? csvText(c.plan) : std::string());
    line += '\n';
    return line;
}

// The duration is split into whole minutes and leftover seconds, so 125 s gives 2 and 5. Without
// an account the cost text is empty.
std::string connectionEndedText(const FinishedConnection& c) {
    std::string costText = c.hasAccount ? formatMessage(1011, {c.cost}) : std::string();
    return formatMessage(1012, {c.domain, c.user, c.server, c.port, c.address, c.addressSuffix, c.duration / 60,
                                c.duration % 60, c.bytesSent, c.bytesReceived, costText});
}

ConnectionLog::ConnectionLog(const Config& config, ServiceLog& log, std::string programFolder)
    : config_(config), log_(log), logFolder_(std::move(programFolder) + "logs/") {}

// The line is built before the lock is taken, so formatting does not hold up other writers. The
// lock then covers both appends, which keeps lines in the same order in both files.
void ConnectionLog::writeCsv(const FinishedConnection& c) {
    if (!(config_.loggingType & kCsvFile) || !c.hasAccount) return;
    std::string line = csvLine(c);
    MutexLock lock(mutex_);
    bool own = config_.loggingTo == kToOwnFile || config_.loggingTo == kToBoth;
    bool common = config_.loggingTo == kToCommonFile || config_.loggingTo == kToBoth;
    // A name that could leave the folder never becomes a file name.
    std::string name = toLower(c.accountName);
    // When the name fails the check, entry 2054 names it; the common file may still get the line.
    if (own && !(c.accountFlags & account_flag::kNoOwnLog)) {
        if (isSafeFileName(name))
            append(logFolder_ + name + ".csv", line);
        else
            log_.message(2054, printableName(name));
    }
    // This test is independent of the own-file branch, so a rejected account name does not keep
    // the line out of all_connections.csv.
    if (common && !(c.accountFlags & account_flag::kNoCommonLog)) append(logFolder_ + "all_connections.csv", line);
}

// The file is opened in append mode for every line, so a file that was moved or deleted between
// lines is simply created again. A failed open becomes entry 2054; a failed write becomes entry
// 2055 with the system's error text.
void ConnectionLog::append(const std::string& path, const std::string& line) {
    int error = 0;
    std::unique_ptr<File> file = fileSystem().open(path, OpenMode::kAppend, error);
    if (!file) {
        log_.message(2054, printableName(path));
        return;
    }
    // One write per line, so lines of two writers never interleave.
    error = file->write(line);
    if (error != 0) log_.message(2055, printableName(path), trim(platform::systemErrorText(error)));
}

namespace {

// Matches one bracketed token without regard to case. An unknown token comes back unchanged with
// `known` false, so "<host>" stays "<host>". Date and time both come from `now`, so every token in
// one expansion shares the same instant.
std::string placeholderValue(std::string_view bracketed, const std::string& user, const std::string& ip,
                             std::time_t now, bool& known) {
    known = true;
    if (iequals(bracketed, "<user>")) return user;
    if (iequals(bracketed, "<ip>")) return ip;
    if (iequals(bracketed, "<date>")) return formatLocalTime("%m/%d/%Y", now);
    if (iequals(bracketed, "<time>")) return formatLocalTime("%H:%M:%S", now);
    known = false;
    return std::string(bracketed);
}

}  // namespace

// For each '<' it finds the next '>' after it, copies the text in between and substitutes the
// whole token. When the last '<' has no '>' the loop stops and the tail is copied as it is: "run
// <USER> <x" with user "bob" gives "run bob <x". A '<' inside a pair belongs to the token, so
// "<b<user>" stays whole.
std::string expandCommand(std::string_view commandLine, const std::string& user, const std::string& ip,
                          std::time_t now) {
    std::string out;
    size_t pos = 0;
    while (pos < commandLine.size()) {
        size_t open = commandLine.find('<', pos);
        size_t close = open == std::string_view::npos ? open : commandLine.find('>', open);
        if (close == std::string_view::npos) break;
        out.append(commandLine.substr(pos, open - pos));
        bool known = false;
        out += placeholderValue(commandLine.substr(open, close - open + 1), user, ip, now, known);
        pos = close + 1;
    }
    if (pos < commandLine.size()) out.append(commandLine.substr(pos));
    return out;
}

std::vector<std::string> commandArguments(std::string_view commandLine, const std::string& user,
                                          const std::string& ip, std::time_t now) {
    std::vector<std::string> words = platform::splitCommandLine(commandLine);
    for (std::string& word : words) word = expandCommand(word, user, ip, now);
    return words;
}

CommandRunner::CommandRunner(ServiceLog& log, const Clock& clock) : log_(log), clock_(clock) {}

CommandRunner::~CommandRunner() { waitAll(); }

// The count rises before the thread exists, so a waitAll() right after start() already waits for
// this command.
void CommandRunner::start(std::string commandLine, std::string user, std::string ip) {
    {
        MutexLock lock(mutex_);
        ++active_;
    }
    // The thread owns moved copies of its three strings, and after it decrements the count it uses
    // nothing of the runner.
    std::thread([this, commandLine = std::move(commandLine), user = std::move(user), ip = std::move(ip)] {
        run(commandLine, user, ip);
    }).detach();
}

void CommandRunner::run(const std::string& commandLine, const std::string& user, const std::string& ip) {
    // One `now` feeds both the logged text and the arguments, so both show the same date and time.
    // The process gets the word-split arguments; the whole expanded line is only for the log. An
    // empty line gives no words and is reported as ENOENT without starting anything.
    std::time_t now = clock_.now();
    std::string text = expandCommand(commandLine, user, ip, now);
    std::vector<std::string> argv = commandArguments(commandLine, user, ip, now);
    pid_t pid = 0;
    int error = argv.empty() ? ENOENT : platform::startProcess(argv, &pid);
    std::string status = error == 0 ? " (successfull)" : " (" + trim(platform::systemErrorText(error)) + ")";
    log_.write("executing: '" + printableName(text) + "'" + status);
    {
        // Notified under the lock: once it is released the runner may be gone.
        MutexLock lock(mutex_);
        --active_;
        idle_.notifyAll();
    }
    // The child is reaped only after the count has dropped, so waitAll() and the destructor never
    // block on a long-running command.
    if (error == 0) platform::waitProcess(pid);
}

// Returns once every started thread has logged its outcome; it does not wait for the children to
// exit.
void CommandRunner::waitAll() {
    MutexLock lock(mutex_);
    while (active_ != 0) idle_.wait(mutex_);
}

// ---- ping ----

namespace {

// Payload, time to live and wait for one echo. echoReplyGood accepts a reply only when it carries
// exactly this payload back.
constexpr size_t kEchoDataSize = 32;
constexpr uint8_t kEchoByte = 'E';
constexpr int kEchoTtl = 10;
constexpr int kEchoTimeoutMs = 1000;
constexpr size_t kIcmpHeaderSize = 8;

// Ones'-complement sum of big-endian 16-bit words; an odd last byte is padded with zero, carries
// are folded back in, and the result is inverted. For example, a sum of 0x1A003 folds to 0xA004
// and gives 0x5FFB.
uint16_t checksum(std::span<const uint8_t> bytes) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) sum += static_cast<uint32_t>(bytes[i] << 8 | bytes[i + 1]);
    if (bytes.size() % 2) sum += static_cast<uint32_t>(bytes.back() << 8);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

// Echo request with code 0. The checksum is computed while bytes 2 and 3 are still zero and is
// then stored big-endian in them.
std::array<uint8_t, kIcmpHeaderSize + kEchoDataSize> echoRequest(uint16_t identifier, uint16_t sequence) {
    std::array<uint8_t, kIcmpHeaderSize + kEchoDataSize> packet{};
    packet[0] = ICMP_ECHO;
    packet[4] = static_cast<uint8_t>(identifier >> 8);
    packet[5] = static_cast<uint8_t>(identifier);
    packet[6] = static_cast<uint8_t>(sequence >> 8);
    packet[7] = static_cast<uint8_t>(sequence);
    for (size_t i = kIcmpHeaderSize; i < packet.size(); ++i) packet[i] = kEchoByte;
    uint16_t sum = checksum(packet);
    packet[2] = static_cast<uint8_t>(sum >> 8);
    packet[3] = static_cast<uint8_t>(sum);
    return packet;
}

// Closes the descriptor on every return path of icmpEcho and leaves a negative one from a failed
// socket() alone.
class Socket {
public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    int fd() const { return fd_; }

private:
    int fd_;
};

}  // namespace

// Checks in order: exactly 40 bytes, echo reply type with code 0, identifier and sequence, then
// every payload byte.
bool echoReplyGood(std::span<const uint8_t> message, uint16_t identifier, uint16_t sequence) {
    if (message.size() != kIcmpHeaderSize + kEchoDataSize) return false;
    if (message[0] != ICMP_ECHOREPLY || message[1] != 0) return false;
    if ((message[4] << 8 | message[5]) != identifier || (message[6] << 8 | message[7]) != sequence) return false;
    for (size_t i = kIcmpHeaderSize; i < message.size(); ++i)
        if (message[i] != kEchoByte) return false;
    return true;
}

bool icmpEcho(const std::string& address) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    if (inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1) return false;
    // An unprivileged echo socket where the system allows it (the system then
    // chooses the identifier and hands us the ICMP message alone), else a raw one.
    bool raw = false;
    Socket sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP));
    // The raw socket is tried only when the datagram socket failed, so at most one descriptor is
    // open.
    Socket rawSock(sock.fd() < 0 ? ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP) : -1);
    int fd = sock.fd();
    if (fd < 0) {
        fd = rawSock.fd();
        raw = true;
    }
    if (fd < 0) return false;
    int ttl = kEchoTtl;
    setsockopt(fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl);

    // Shared by all calls and threads, so concurrent pings get distinct sequences; being 16 bits,
    // it wraps from 65535 to 0.
    static std::atomic<uint16_t> nextSequence{1};
    uint16_t sequence = nextSequence++;
    // Only the low 16 bits of the process id fit here; on a datagram socket the value is replaced
    // after sending.
    uint16_t identifier = static_cast<uint16_t>(::getpid());
    auto request = echoRequest(identifier, sequence);
    if (::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0)
        return false;
    if (!raw) {
        // The system put its own identifier in; learn it from the bound port.
        sockaddr_in bound{};
        socklen_t length = sizeof bound;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) == 0) identifier = ntohs(bound.sin_port);
    }

    // One deadline covers the whole wait, so skipped replies cannot stretch it past 1000 ms.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEchoTimeoutMs);
    std::array<uint8_t, 1500> buffer{};
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        // A return of 0 means the deadline passed; an interrupted wait is retried with the time
        // that is left.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            if (errno == EINTR) continue;
            return false;
        }
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        ssize_t n = ::recvfrom(fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        // Failed reads and packets from other hosts are skipped and the wait goes on.
        if (n <= 0 || from.sin_addr.s_addr != to.sin_addr.s_addr) continue;
        std::span<const uint8_t> message(buffer.data(), static_cast<size_t>(n));
        if (raw) {
            // A raw socket delivers the IP header first. Its length is the low nibble of the first
            // byte counted in 32-bit words, so 0x45 gives 20 bytes.
            size_t headerSize = static_cast<size_t>(buffer[0] & 0x0F) * 4;
            if (headerSize > message.size()) continue;
            message = message.subspan(headerSize);
        }
        // Another process's echo on a raw socket is skipped; ours decides.
        if (message.size() >= kIcmpHeaderSize && message[0] == ICMP_ECHOREPLY &&
            (message[6] << 8 | message[7]) == sequence && (message[4] << 8 | message[5]) == identifier)
            return echoReplyGood(message, identifier, sequence);
    }
}

Pinger::Pinger(ServiceLog& log, Echo echo) : log_(log), echo_(std::move(echo)) {}

// Workers are taken out under the lock and stopped outside it. Every stop request is set before
// any join, so the threads wind down together rather than one after another.
Pinger::~Pinger() {
    std::map<uint32_t, std::unique_ptr<Worker>> workers;
    {
        MutexLock lock(mutex_);
        workers.swap(workers_);
    }
    for (auto& [number, worker] : workers) worker->stop.set();
    for (auto& [number, worker] : workers) worker->thread.join();
}

// A non-positive interval or an empty address starts nothing. An existing worker for the same
// connection is stopped and joined first, so a connection never has two.
void Pinger::start(uint32_t connectionNumber, std::string address, int intervalSeconds) {
    if (intervalSeconds <= 0 || address.empty()) return;
    stop(connectionNumber);
    auto worker = std::make_unique<Worker>();
    Worker& w = *worker;
    MutexLock lock(mutex_);
    // The thread holds a reference to the Worker, which keeps its address inside the unique_ptr.
    // The lock stays held until the worker is in the map, so a concurrent stop() finds it.
    w.thread = std::thread([this, &w, address = std::move(address), intervalSeconds] { run(w, address, intervalSeconds); });
    workers_[connectionNumber] = std::move(worker);
}

void Pinger::stop(uint32_t connectionNumber) {
    std::unique_ptr<Worker> worker;
    {
        MutexLock lock(mutex_);
        auto it = workers_.find(connectionNumber);
        if (it == workers_.end()) return;
        worker = std::move(it->second);
        workers_.erase(it);
    }
    // The thread looks at its stop request every 250 ms; an echo under way
    // ends within its own time-out of 1000 ms.
    worker->stop.set();
    worker->thread.join();
}

size_t Pinger::running() const {
    MutexLock lock(mutex_);
    return workers_.size();
}

void Pinger::run(Worker& worker, const std::string& address, int intervalSeconds) {
    // Counts 250 ms waits: an interval of 5 s gives 20 ticks, so the first ping comes after one
    // full interval, not at once. A stop request ends the current wait and the loop.
    const int ticksPerPing = intervalSeconds * 4;
    int ticks = 0;
    while (!worker.stop.waitFor(std::chrono::milliseconds(250))) {
        if (++ticks < ticksPerPing) continue;
        ticks = 0;
        log_.message(echo_(address) ? 4010 : 4011, address);
    }
}

}  // namespace zendral::service
