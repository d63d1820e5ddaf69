// The monitor thread and its watchdog.
//
// The monitor runs one cycle, clears the watchdog flag, and sleeps
// `checkEvery` seconds on the stop event, until the stop flag is set. The
// watchdog sets the flag and sleeps 36 monitor periods; when it wakes and
// the flag is still set, no cycle has completed all that time, and the
// monitor is replaced by a new thread.
//
// A thread cannot be killed safely, so the hung thread is left to finish
// on its own: every monitor thread carries the generation it was started
// in, and once a newer one runs, the old thread touches nothing more and
// ends as soon as it wakes. Cycles that block check `current()` after
// every blocking call. Every thread ever started is joined at stop.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <thread>

#include "common/Event.h"
#include "common/Mutex.h"

namespace zendral::service {

class ServiceLog;

// Shared by the run function, the monitor and the watchdog.
struct WorkerFlags {
    Event stopEvent;
    std::atomic<bool> stop{false};
    std::atomic<bool> watchdog{false};
};

class MonitorThread {
public:
    // Tells a cycle whether its thread is still the monitor.
    class Token {
    public:
        Token(const std::atomic<uint64_t>& generation, uint64_t mine) : generation_(generation), mine_(mine) {}
        bool current() const { return generation_.load() == mine_; }

    private:
        const std::atomic<uint64_t>& generation_;
        uint64_t mine_;
    };
    using Cycle = std::function<void(const Token&)>;

    MonitorThread(WorkerFlags& flags, std::chrono::milliseconds period, Cycle cycle);
    ~MonitorThread();

    void start();
    // Retires the running thread and starts a new one.
    void replace();
    // Waits up to `timeout` for the current thread to end; then joins every
    // thread ever started. Returns whether the current one ended in time.
    bool stop(std::chrono::milliseconds timeout);

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<Event> done = std::make_shared<Event>();
    };
    void run(uint64_t generation, std::shared_ptr<Event> done);

    WorkerFlags& flags_;
    std::chrono::milliseconds period_;
    Cycle cycle_;
    std::atomic<uint64_t> generation_{0};
    Mutex mutex_;
    std::list<Worker> workers_ GUARDED_BY(mutex_);  // the last one is the current monitor
};

class Watchdog {
public:
    Watchdog(WorkerFlags& flags, std::chrono::milliseconds period, MonitorThread& monitor, ServiceLog& log);
    ~Watchdog();
    void start();
    bool stop(std::chrono::milliseconds timeout);

private:
    void run();

    WorkerFlags& flags_;
    std::chrono::milliseconds period_;
    MonitorThread& monitor_;
    ServiceLog& log_;
    std::thread thread_;
    Event done_;
};

}  // namespace zendral::service
