// A manual-reset event: once set it stays set until reset, and every
// waiter wakes. Workers sleep on the stop event with a time-out, so a
// stop never waits for a sleep to run out.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zendral {

class Event {
public:
    explicit Event(bool initiallySet = false) : set_(initiallySet) {}

    void set() {
        { std::lock_guard lock(mutex_); set_ = true; }
        changed_.notify_all();
    }
    void reset() {
        std::lock_guard lock(mutex_);
        set_ = false;
    }
    bool isSet() const {
        std::lock_guard lock(mutex_);
        return set_;
    }
    void wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return set_; });
    }
    // Returns true when the event is set, false when the time ran out.
    bool waitFor(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [this] { return set_; });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool set_;
};

}  // namespace zendral
