// The listener of a `rasd`: a Unix stream socket on which every client
// gets a thread of its own and sends requests one after the other, each
// answered before the next is read. A client that sends what is no
// message, or more than the size limit, or stops in the middle of a
// message for longer than kPartTimeoutMs, loses its connection; nothing
// else is disturbed. After each request that changed the user database,
// the state file is written before the reply goes out.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "rasemu/RasServer.h"

namespace zendral::rasemu {

class RasDaemon {
public:
    static constexpr int kPartTimeoutMs = 10000;
    static constexpr size_t kMaxClients = 512;

    // `statePath` empty: nothing is saved.
    RasDaemon(RasServer& server, std::string socketPath, std::string statePath,
              std::function<void(const std::string&)> log);
    ~RasDaemon();

    // Takes the server's lock file and listening socket; false (and why in
    // `error`) when another rasd of that name runs or the socket cannot be
    // made.
    bool open(std::string& error);
    // Accepts clients until stop() is called.
    void run();
    // Safe from any thread.
    void stop();

private:
    struct Client {
        int fd = -1;
        std::thread thread;
        std::atomic<bool> done{false};
    };
    void serve(Client& client);
    void saveIfChanged();
    void reapFinished();

    RasServer& server_;
    std::string socketPath_;
    std::string statePath_;
    std::function<void(const std::string&)> log_;
    int lockFd_ = -1;
    int listenFd_ = -1;
    std::atomic<bool> stopping_{false};
    std::mutex clientsMutex_;
    std::list<std::unique_ptr<Client>> clients_;
    std::mutex saveMutex_;
    std::atomic<uint64_t> savedVersion_{0};
};

}  // namespace zendral::rasemu
