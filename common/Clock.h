// The one source of "now" for everything that acts on the clock, so tests
// can set the time. Waiting (sleeps, time-outs) uses steady time instead.
#pragma once

#include <atomic>
#include <ctime>

namespace zendral {

class Clock {
public:
    virtual ~Clock() = default;
    // Seconds since 1970, UTC.
    virtual std::time_t now() const = 0;
    // Broken-down local time of the given instant, in the system's time zone.
    static std::tm local(std::time_t t);
    std::tm localNow() const { return local(now()); }
};

class SystemClock final : public Clock {
public:
    std::time_t now() const override { return std::time(nullptr); }
};

// A clock that stands still until a test moves it.
class ManualClock final : public Clock {
public:
    explicit ManualClock(std::time_t start = 0) : now_(start) {}
    std::time_t now() const override { return now_.load(); }
    void set(std::time_t t) { now_.store(t); }
    void advance(std::time_t seconds) { now_.fetch_add(seconds); }

private:
    std::atomic<std::time_t> now_;
};

// The process's system clock, for code that has no clock handed to it.
const Clock& systemClock();

}  // namespace zendral
