// What the service records when a connection ends: the entry of the
// service log, the CSV line and its two files, and the login and logout
// commands of the plan; also the ping of a connected client.
//
// Commands are started without a shell: the plan's command line is split
// into words first and the placeholders are filled in inside each word, so
// a user name or an address can never add words or be read by a shell.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/Clock.h"
#include "common/Event.h"
#include "common/Mutex.h"

namespace zendral::service {

struct Config;
class ServiceLog;

// What the end of a connection hands the logs.
struct FinishedConnection {
    std::string user, domain;  // as the dial-in server reported them
    std::string server;        // "\\ras1"
    std::string port;
    std::string address;        // dotted client address ("" when unknown)
    std::string addressSuffix;  // " (ip not used)" or ""
    std::time_t began = 0;
    uint32_t duration = 0;  // seconds
    uint64_t bytesSent = 0, bytesReceived = 0;  // by the server
    double cost = 0;
    uint32_t lineSpeed = 0;
    uint16_t reason = 0;
    bool hasAccount = false;
    std::string accountName;  // lower case (the per-user CSV file name)
    std::string fullName, plan;  // UTF-8
    uint32_t accountFlags = 0;
};

// The CSV line of a finished connection, 14 fields separated by ";", ending
// in "\n", in UTF-8 like the service log. In the texts (user, address,
// server, port, full name, plan) ";", CR and LF become blanks, so no text
// can shift the columns. Byte counts are written in full 64 bits.
std::string csvLine(const FinishedConnection& c);

// Entry 1012 filled in, with the cost text of entry 1011 when the
// connection has an account.
std::string connectionEndedText(const FinishedConnection& c);

// The CSV files: logs/<account>.csv and logs/all_connections.csv, chosen by
// #loggingto and the account flags 0x100 (no own file) and 0x80 (not in the
// common file). Lines are appended whole; failures are entries 2054 and 2055.
class ConnectionLog {
public:
    ConnectionLog(const Config& config, ServiceLog& log, std::string programFolder);

    // Writes the line when #loggingtype has 0x02 and the connection has an account.
    void writeCsv(const FinishedConnection& c);

private:
    void append(const std::string& path, const std::string& line) REQUIRES(mutex_);

    const Config& config_;
    ServiceLog& log_;
    std::string logFolder_;
    Mutex mutex_;  // one line at a time into the files
};

// The command line with "<user>", "<ip>", "<date>" ("%m/%d/%Y") and "<time>"
// ("%H:%M:%S", both local) replaced, compared without regard to case; any
// other bracketed text, and the text after an unmatched "<", stays as it is.
std::string expandCommand(std::string_view commandLine, const std::string& user, const std::string& ip,
                          std::time_t now);

// The program and its arguments for a command line: split into words, then
// each word expanded on its own.
std::vector<std::string> commandArguments(std::string_view commandLine, const std::string& user,
                                          const std::string& ip, std::time_t now);

// Login and logout commands, each started from a thread of its own, which
// writes "executing: '<command>'" with the outcome and then reaps the child.
// waitAll() (and the destructor) waits until every started command has been
// started and logged; a child that runs on is reaped by its thread, which
// touches nothing of the runner any more.
class CommandRunner {
public:
    CommandRunner(ServiceLog& log, const Clock& clock);
    ~CommandRunner();
    CommandRunner(const CommandRunner&) = delete;
    CommandRunner& operator=(const CommandRunner&) = delete;

    void start(std::string commandLine, std::string user, std::string ip);
    void waitAll();

private:
    void run(const std::string& commandLine, const std::string& user, const std::string& ip);

    ServiceLog& log_;
    const Clock& clock_;
    Mutex mutex_;
    CondVar idle_;
    int active_ GUARDED_BY(mutex_) = 0;
};

// One ICMP echo of 32 bytes "E", time to live 10, waiting up to 1000 ms;
// true only for a reply whose data is the 32 bytes sent.
bool icmpEcho(const std::string& address);

// The verdict on one ICMP message (its header and data, no IP header): an
// echo reply of our identifier and sequence with exactly the 32 bytes "E".
bool echoReplyGood(std::span<const uint8_t> message, uint16_t identifier, uint16_t sequence);

// Pings of connected clients (accounts with flag 0x40000): one thread per
// connection, which checks its stop request every 250 ms and pings every
// `intervalSeconds`, writing entry 4010 or 4011. An interval of 0 (older
// account files hold 0) or an unknown address means no ping and no thread.
class Pinger {
public:
    using Echo = std::function<bool(const std::string& address)>;

    explicit Pinger(ServiceLog& log, Echo echo = icmpEcho);
    ~Pinger();
    Pinger(const Pinger&) = delete;
    Pinger& operator=(const Pinger&) = delete;

    void start(uint32_t connectionNumber, std::string address, int intervalSeconds);
    // Ends the connection's ping thread, if one runs.
    void stop(uint32_t connectionNumber);
    size_t running() const;

private:
    struct Worker {
        Event stop;
        std::thread thread;
    };
    void run(Worker& worker, const std::string& address, int intervalSeconds);

    ServiceLog& log_;
    Echo echo_;
    mutable Mutex mutex_;
    std::map<uint32_t, std::unique_ptr<Worker>> workers_ GUARDED_BY(mutex_);
};

}  // namespace zendral::service
