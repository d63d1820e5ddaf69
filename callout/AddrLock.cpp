#include "callout/AddrLock.h"

#include "common/Text.h"

namespace zendral::callout {

AddrLock::AddrLock(const std::string& folder, platform::Registry registry, const Clock& clock)
    : paths_{folder + "config/addrlock.cfg", folder + "config/rasports.cfg", folder + "config/denyip.cfg",
             folder + "config/denyuser.cfg"},
      registry_(std::move(registry)),
      log_(folder + "logs/addrlock.log", clock) {}

void AddrLock::load() {
    size_t users;
    {
        std::lock_guard lock(mutex_);
        reload();
        users = tables_.users.size();
    }
    log_.write(format("AddrLock for Zendral v2.1 (build %d) running", kBuildNumber));
    log_.write(format("readed info about %d users", int(users)));
}

void AddrLock::unload() { log_.write("AddrLock stopped"); }

std::array<FileStamp, AddrLock::FileCount> AddrLock::currentStamps() const {
    std::array<FileStamp, FileCount> stamps;
    for (int i = 0; i < FileCount; ++i) stamps[i] = stampOf(paths_[i]);
    return stamps;
}

void AddrLock::reload() {
    tables_.clear();
    for (int i = 0; i < FileCount; ++i) {
        // The stamp is taken before the file is read, so a change made while
        // it is being read shows at the next check.
        stamps_[i] = stampOf(paths_[i]);
        Lines lines;
        if (!readLines(paths_[i], lines)) continue;
        switch (File(i)) {
            case UserFile: readUserAddresses(lines, tables_.users); break;
            case PortFile: readPortAddresses(lines, tables_.ports); break;
            case ExcludedFile: readExcludedAddresses(lines, tables_.excluded); break;
            case DeniedFile: readDeniedUsers(lines, tables_.denied); break;
            case FileCount: break;
        }
    }
}

void AddrLock::checkForChanges() {
    std::array<FileStamp, FileCount> seen = currentStamps();
    {
        std::lock_guard lock(mutex_);
        // Another caller may have reloaded since our look at the files.
        if (seen == stamps_) return;
        reload();
    }
    log_.write("reload configs");
}

void AddrLock::readPoolOffset() {
    std::optional<platform::RegValue> value = registry_.getValue(kAddrLockKey, kPoolOffsetValue);
    if (!value) return;
    // Read as a 4-byte number whatever the value's type; data that does not
    // fit in 4 bytes cannot be read and leaves the offset as it was.
    std::vector<uint8_t> data = value->data();
    if (data.empty() || data.size() > 4) return;
    uint32_t offset = 0;
    for (size_t i = 0; i < data.size(); ++i) offset |= uint32_t(data[i]) << (8 * i);
    poolOffset_.store(offset);
}

IpAddress AddrLock::shiftByPoolOffset(IpAddress address) const {
    IpAddress shifted = addPoolOffset(address, poolOffset_.load());
    // The offset may carry an address onto a network or broadcast address,
    // which no client may have.
    while (endsInNetworkOrBroadcast(shifted)) shifted = nextAddress(shifted);
    return shifted;
}

IpAddress AddrLock::firstNotIssued(IpAddress start) const {
    while (start != 0 && issued_.contains(start)) start = nextAddress(start);
    return start;
}

IpAddress AddrLock::firstFree(IpAddress start) const {
    // 0 is "no address" and is stepped over like a taken one.
    while (start == 0 || tables_.excluded.contains(start) || issued_.contains(start)) start = nextAddress(start);
    return start;
}

void AddrLock::acceptNewConnection(uint32_t connection, std::string_view user) {
    std::string name = toLower(user);
    std::lock_guard lock(mutex_);
    connections_[connection] = std::move(name);
}

bool AddrLock::acceptNewLink(uint32_t connection, std::string_view port) {
    if (connection == 0) return true;
    std::string portName = toLower(port);
    std::string user;
    bool refused;
    {
        std::lock_guard lock(mutex_);
        auto entry = connections_.find(connection);
        if (entry == connections_.end()) return true;
        user = std::move(entry->second);
        connections_.erase(entry);
        auto list = tables_.denied.find(portName);
        refused = list != tables_.denied.end() && list->second.contains(user);
    }
    if (refused) log_.write(format("access denied for user - %s - to ras port - %s", user.c_str(), portName.c_str()));
    return !refused;
}

void AddrLock::connectionHungUp(uint32_t connection) {
    std::lock_guard lock(mutex_);
    connections_.erase(connection);
}

IpAddress AddrLock::addressForUser(std::string_view user, std::string_view port, IpAddress offered) {
    if (offered == 0) return 0;
    std::string userName = toLower(user);
    std::string portName = toLower(port);
    readPoolOffset();
    checkForChanges();

    IpAddress given;
    bool fromConfiguration;
    {
        // Held from the lookups to the insertion into the issued set, so no
        // two callers can choose the same address.
        std::lock_guard lock(mutex_);
        int priority = 0;
        IpAddress portAddress = 0;
        if (auto it = tables_.ports.find(portName); it != tables_.ports.end()) {
            priority = it->second.priority;
            portAddress = firstNotIssued(it->second.address);
        }
        IpAddress userAddress = 0;
        if (auto it = tables_.users.find(userName); it != tables_.users.end())
            userAddress = firstNotIssued(it->second);
        if (portAddress != 0) portAddress = shiftByPoolOffset(portAddress);
        if (userAddress != 0) userAddress = shiftByPoolOffset(userAddress);

        IpAddress chosen = priority == 0 ? (portAddress ? portAddress : userAddress)
                                         : (userAddress ? userAddress : portAddress);
        fromConfiguration = chosen != 0;
        given = firstFree(fromConfiguration ? chosen : offered);
        // The server's own address is recorded too: an address is never on
        // two users at once, wherever it came from.
        issued_.insert(given);
    }
    if (fromConfiguration)
        log_.write(format("+ %s\\%s, выдан - %s, предлагался - %s", portName.c_str(), userName.c_str(),
                          formatAddress(given).c_str(), formatAddress(offered).c_str()));
    else
        log_.write(format("+ %s\\%s, выдан - %s", portName.c_str(), userName.c_str(), formatAddress(given).c_str()));
    return given;
}

void AddrLock::releaseAddress(std::string_view user, std::string_view port, IpAddress address) {
    {
        std::lock_guard lock(mutex_);
        issued_.erase(address);
    }
    log_.write(format("- %s\\%s, освобожден - %s", std::string(port).c_str(), std::string(user).c_str(),
                      formatAddress(address).c_str()));
}

}  // namespace zendral::callout
