// The table of connection states: one slot per live connection, written by
// the monitor and read by the management protocol, the state page and the
// statistics. Every access holds the table's lock, so a reader always gets
// a consistent copy of each slot.
//
// The list of recent connections: the slots of the last finished
// connections, oldest first, at most `limit` of them.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "common/ConnectionState.h"
#include "common/Mutex.h"

namespace zendral::service {

class ConnectionStates {
public:
    // Enough for every connection two large servers report at once.
    static constexpr size_t kDefaultCapacity = 8192;

    explicit ConnectionStates(size_t capacity = kDefaultCapacity);

    // Takes a free slot, zeroed, with the next connection number; none when full.
    std::optional<size_t> take();
    void update(size_t slot, const std::function<void(ConnectionState&)>& change);
    ConnectionState get(size_t slot) const;
    // Frees the slot and returns what it held.
    ConnectionState release(size_t slot);

    std::vector<ConnectionState> snapshot() const;  // slots in use, in slot order
    size_t inUse() const;

private:
    mutable Mutex mutex_;
    std::vector<ConnectionState> slots_ GUARDED_BY(mutex_);
    std::vector<bool> used_ GUARDED_BY(mutex_);
    std::vector<size_t> free_ GUARDED_BY(mutex_);  // free slots; the next one taken is at the back
    uint32_t nextNumber_ GUARDED_BY(mutex_) = 0;
};

class RecentConnections {
public:
    explicit RecentConnections(size_t limit) : limit_(limit) {}
    void append(const ConnectionState& state);
    std::vector<ConnectionState> copy() const;

private:
    mutable Mutex mutex_;
    size_t limit_;
    std::deque<ConnectionState> records_ GUARDED_BY(mutex_);
};

}  // namespace zendral::service
