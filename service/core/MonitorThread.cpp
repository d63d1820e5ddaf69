#include "service/core/MonitorThread.h"

#include "service/core/ServiceLog.h"

namespace zendral::service {

MonitorThread::MonitorThread(WorkerFlags& flags, std::chrono::milliseconds period, Cycle cycle)
    : flags_(flags), period_(period), cycle_(std::move(cycle)) {}

MonitorThread::~MonitorThread() { stop(std::chrono::milliseconds(0)); }

void MonitorThread::start() {
    MutexLock lock(mutex_);
    uint64_t generation = ++generation_;
    Worker& worker = workers_.emplace_back();
    worker.thread = std::thread(&MonitorThread::run, this, generation, worker.done);
}

void MonitorThread::replace() { start(); }

void MonitorThread::run(uint64_t generation, std::shared_ptr<Event> done) {
    Token token(generation_, generation);
    while (!flags_.stop && token.current()) {
        cycle_(token);
        if (!token.current()) break;
        flags_.watchdog = false;
        if (flags_.stopEvent.waitFor(period_)) break;
    }
    done->set();
}

bool MonitorThread::stop(std::chrono::milliseconds timeout) {
    std::list<Worker> workers;
    {
        MutexLock lock(mutex_);
        workers.swap(workers_);
    }
    bool endedInTime = workers.empty() || workers.back().done->waitFor(timeout);
    for (Worker& w : workers)
        if (w.thread.joinable()) w.thread.join();
    return endedInTime;
}

Watchdog::Watchdog(WorkerFlags& flags, std::chrono::milliseconds period, MonitorThread& monitor, ServiceLog& log)
    : flags_(flags), period_(period), monitor_(monitor), log_(log) {}

Watchdog::~Watchdog() { stop(std::chrono::milliseconds(0)); }

void Watchdog::start() { thread_ = std::thread(&Watchdog::run, this); }

void Watchdog::run() {
    while (!flags_.stop) {
        flags_.watchdog = true;
        if (flags_.stopEvent.waitFor(period_) || flags_.stop) break;
        if (flags_.watchdog) {
            log_.message(2057);
            monitor_.replace();
            log_.message(2058);
            flags_.watchdog = false;
        }
    }
    done_.set();
}

bool Watchdog::stop(std::chrono::milliseconds timeout) {
    bool endedInTime = !thread_.joinable() || done_.waitFor(timeout);
    if (thread_.joinable()) thread_.join();
    return endedInTime;
}

}  // namespace zendral::service
