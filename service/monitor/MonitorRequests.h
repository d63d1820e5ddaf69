// What the management protocol asks of the connection monitor: connections
// to cut (by connection number, unique across all servers), servers whose
// connections are all to be cut, and the export of every account to the
// users_data table. The protocol's threads add requests; the monitor takes
// them at its next cycle and carries them out. Pending requests are sets,
// so any number of them made within one cycle are all carried out.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>

#include "common/Mutex.h"

namespace zendral::service {

class MonitorRequests {
public:
    void disconnect(uint32_t connectionNumber) {
        MutexLock lock(mutex_);
        connections_.insert(connectionNumber);
    }
    // `server`: "\\name", lower case, as in the configuration's server list.
    void disconnectAll(const std::string& server) {
        MutexLock lock(mutex_);
        servers_.insert(server);
    }
    void requestExport() {
        MutexLock lock(mutex_);
        export_ = true;
    }

    // The monitor's side: each returns what is pending and clears it.
    std::set<uint32_t> takeDisconnects() {
        MutexLock lock(mutex_);
        return std::exchange(connections_, {});
    }
    std::set<std::string> takeDisconnectAll() {
        MutexLock lock(mutex_);
        return std::exchange(servers_, {});
    }
    bool takeExport() {
        MutexLock lock(mutex_);
        return std::exchange(export_, false);
    }

private:
    Mutex mutex_;
    std::set<uint32_t> connections_ GUARDED_BY(mutex_);
    std::set<std::string> servers_ GUARDED_BY(mutex_);
    bool export_ GUARDED_BY(mutex_) = false;
};

}  // namespace zendral::service
