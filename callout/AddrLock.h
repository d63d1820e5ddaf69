// The callout library's state and decisions: the tables read from the four
// configuration files, the addresses handed out and not yet released, the
// users of connections whose first link is still to come, and the choice of
// an address for a dial-in user. One lock guards every table; the dial-in
// server calls in from many threads at once.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "callout/AddressTables.h"
#include "callout/CalloutLog.h"
#include "callout/FileStamp.h"
#include "callout/IpAddress.h"
#include "common/Clock.h"
#include "platform/Registry.h"

namespace zendral::callout {

inline constexpr const char* kAddrLockKey = "SOFTWARE\\Zendral\\AddrLock";
inline constexpr const char* kPoolOffsetValue = "AddrLockPoolOffset";
inline constexpr int kBuildNumber = 123;

class AddrLock {
public:
    // `folder` is the installation folder with its trailing "/".
    AddrLock(const std::string& folder, platform::Registry registry, const Clock& clock);
    AddrLock(const AddrLock&) = delete;
    AddrLock& operator=(const AddrLock&) = delete;

    // Reads the four files and logs that the library runs.
    void load();
    // Logs that the library stops.
    void unload();

    // Notes the user of a new connection for the check of its first link.
    void acceptNewConnection(uint32_t connection, std::string_view user);
    // False when the connection's user is denied on the port; only the
    // first link of a connection is checked.
    bool acceptNewLink(uint32_t connection, std::string_view port);
    // Forgets a connection whose first link never came.
    void connectionHungUp(uint32_t connection);
    // The address to give the user instead of `offered`; 0 stays 0.
    IpAddress addressForUser(std::string_view user, std::string_view port, IpAddress offered);
    void releaseAddress(std::string_view user, std::string_view port, IpAddress address);

private:
    enum File { UserFile, PortFile, ExcludedFile, DeniedFile, FileCount };

    std::array<FileStamp, FileCount> currentStamps() const;
    void reload();         // lock held
    void checkForChanges();
    void readPoolOffset();
    IpAddress shiftByPoolOffset(IpAddress address) const;
    IpAddress firstFree(IpAddress start) const;        // lock held
    IpAddress firstNotIssued(IpAddress start) const;   // lock held

    std::array<std::string, FileCount> paths_;
    platform::Registry registry_;
    CalloutLog log_;
    std::atomic<uint32_t> poolOffset_{0};

    mutable std::mutex mutex_;  // guards everything below
    std::array<FileStamp, FileCount> stamps_;
    AddressTables tables_;
    std::unordered_set<IpAddress> issued_;
    std::unordered_map<uint32_t, std::string> connections_;
};

}  // namespace zendral::callout
