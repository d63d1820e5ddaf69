/*
 * Keeps a fixed-size table of connection slots behind one mutex, with a stack of free slot indices
 * and a flag per slot marking it in use. take(), update(), get() and release() all go through that
 * lock. RecentConnections is a bounded first-in, first-out list of copies of finished states.
 */
#include "service/records/ConnectionStates.h"

namespace zendral::service {

ConnectionStates::ConnectionStates(size_t capacity) : slots_(capacity), used_(capacity, false) {
    free_.reserve(capacity);
    // Indices are pushed from the highest down, so the first take() returns slot 0, the next slot
    // 1.
    for (size_t slot = capacity; slot > 0; --slot) free_.push_back(slot - 1);
}

std::optional<size_t> ConnectionStates::take() {
    MutexLock lock(mutex_);
    if (free_.empty()) return std::nullopt;
    size_t slot = free_.back();
    free_.pop_back();
    used_[slot] = true;
    slots_[slot] = ConnectionState{};
    // Numbers start at 1 and keep rising when slots are reused, so a slot that is freed and taken
    // again gets a new number.
    slots_[slot].number = ++nextNumber_;
    return slot;
}

void ConnectionStates::update(size_t slot, const std::function<void(ConnectionState&)>& change) {
    MutexLock lock(mutex_);
    // Changes to a free or out-of-range slot are dropped, so an update that arrives after release
    // does nothing.
    if (slot < slots_.size() && used_[slot]) change(slots_[slot]);
}

ConnectionState ConnectionStates::get(size_t slot) const {
    MutexLock lock(mutex_);
    return slot < slots_.size() ? slots_[slot] : ConnectionState{};
}

ConnectionState ConnectionStates::release(size_t slot) {
    MutexLock lock(mutex_);
    // Releasing a slot that is already free returns an empty state and never puts the slot on the
    // free list twice.
    if (slot >= slots_.size() || !used_[slot]) return {};
    ConnectionState last = slots_[slot];
    slots_[slot] = ConnectionState{};
    used_[slot] = false;
    free_.push_back(slot);
    return last;
}

std::vector<ConnectionState> ConnectionStates::snapshot() const {
    MutexLock lock(mutex_);
    std::vector<ConnectionState> copy;
    for (size_t slot = 0; slot < slots_.size(); ++slot)
        if (used_[slot]) copy.push_back(slots_[slot]);
    return copy;
}

size_t ConnectionStates::inUse() const {
    MutexLock lock(mutex_);
    return slots_.size() - free_.size();
}

void RecentConnections::append(const ConnectionState& state) {
    MutexLock lock(mutex_);
    // A limit of 0 keeps nothing; otherwise the oldest records are dropped until one more fits.
    if (limit_ == 0) return;
    while (records_.size() >= limit_) records_.pop_front();
    records_.push_back(state);
}

std::vector<ConnectionState> RecentConnections::copy() const {
    MutexLock lock(mutex_);
    return {records_.begin(), records_.end()};
}

}  // namespace zendral::service
