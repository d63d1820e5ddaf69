// Handles given out by the calls (server handles, service handles): small
// numbers that stand for a value of the caller's process, never reused,
// safe to use from several threads. 0 is never a handle.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace zendral::platform {

template <class T>
class HandleTable {
public:
    uintptr_t add(T value) {
        std::lock_guard lock(mutex_);
        uintptr_t handle = next_++;
        values_.emplace(handle, std::move(value));
        return handle;
    }
    std::optional<T> get(uintptr_t handle) const {
        std::lock_guard lock(mutex_);
        auto it = values_.find(handle);
        if (it == values_.end()) return std::nullopt;
        return it->second;
    }
    bool remove(uintptr_t handle) {
        std::lock_guard lock(mutex_);
        return values_.erase(handle) > 0;
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<uintptr_t, T> values_;
    uintptr_t next_ = 1;
};

}  // namespace zendral::platform
