// Locks the compiler checks (common/ThreadAnnotations.h): a mutex, a
// recursive one, the scoped lock that holds them and a condition variable
// that waits on a Mutex.
#pragma once

#include <condition_variable>
#include <mutex>

#include "common/ThreadAnnotations.h"

namespace zendral {

class CAPABILITY("mutex") Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() ACQUIRE() { mutex_.lock(); }
    void unlock() RELEASE() { mutex_.unlock(); }
    // For code the analysis cannot follow (a callback run by a function that
    // holds the lock): tells it the lock is held. Checks nothing at run time.
    void assertHeld() const ASSERT_CAPABILITY(this) {}

private:
    friend class CondVar;
    std::mutex mutex_;
};

// For a lock held around a series of calls that take it again.
class CAPABILITY("mutex") RecursiveMutex {
public:
    RecursiveMutex() = default;
    RecursiveMutex(const RecursiveMutex&) = delete;
    RecursiveMutex& operator=(const RecursiveMutex&) = delete;

    void lock() ACQUIRE() { mutex_.lock(); }
    void unlock() RELEASE() { mutex_.unlock(); }

private:
    std::recursive_mutex mutex_;
};

// Holds a Mutex or RecursiveMutex from its construction to its destruction
// or to unlock().
template <typename M>
class SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(M& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~MutexLock() RELEASE() {
        if (held_) mutex_.unlock();
    }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    void unlock() RELEASE() {
        mutex_.unlock();
        held_ = false;
    }

private:
    M& mutex_;
    bool held_ = true;
};

// A condition variable on a Mutex the caller holds. Waits may wake without
// a notification: callers wait in a loop on their condition.
class CondVar {
public:
    void wait(Mutex& mutex) REQUIRES(mutex) {
        std::unique_lock lock(mutex.mutex_, std::adopt_lock);
        changed_.wait(lock);
        lock.release();
    }
    void notifyAll() { changed_.notify_all(); }

private:
    std::condition_variable changed_;
};

}  // namespace zendral
