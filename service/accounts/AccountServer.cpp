/*
 * Implements the account-server interface in two ways. NetAccountServer passes each request to the
 * platform's network user calls on the server name it was built with. MemoryAccountServer answers
 * from a map held under its own lock and keyed by lower-cased name, so lookups ignore case. Its
 * failWith error is checked before any lookup, which makes every request fail alike.
 */
#include "service/accounts/AccountServer.h"

#include "common/Text.h"
#include "platform/ErrorText.h"
#include "platform/NetApi.h"

namespace zendral::service {

unsigned NetAccountServer::getUser(const std::string& name) {
    platform::UserInfo info;
    return platform::NetUserGetInfo(server_, name, 10, info);
}

unsigned NetAccountServer::deleteUser(const std::string& name) { return platform::NetUserDel(server_, name); }

unsigned NetAccountServer::listUsers(std::vector<SystemUser>& users) {
    std::vector<platform::UserInfo> found;
    uint32_t read = 0, total = 0;
    unsigned error = platform::NetUserEnum(server_, 20, platform::kFilterNormalAccount, found, 100000, &read, &total);
    // ERROR_MORE_DATA still delivers the first batch, which is all one call gives.
    if (error != 0 && error != platform::kErrorMoreData) return error;
    // The caller's vector is cleared only after the call succeeded, so a failing call leaves it as
    // it was.
    users.clear();
    for (platform::UserInfo& u : found) users.push_back({u.name, u.fullName, u.comment});
    return 0;
}

void MemoryAccountServer::addUser(SystemUser user) {
    MutexLock lock(mutex_);
    std::string key = toLower(user.name);
    users_[key] = std::move(user);
}

bool MemoryAccountServer::hasUser(const std::string& name) const {
    MutexLock lock(mutex_);
    return users_.count(toLower(name)) > 0;
}

void MemoryAccountServer::failWith(unsigned error) {
    MutexLock lock(mutex_);
    error_ = error;
}

unsigned MemoryAccountServer::getUser(const std::string& name) {
    MutexLock lock(mutex_);
    if (error_) return error_;
    // A missing name returns the same not-found number the platform constant names, which the
    // account table treats as "already gone" rather than as an error.
    return users_.count(toLower(name)) ? 0u : unsigned(platform::kNerrUserNotFound);
}

unsigned MemoryAccountServer::deleteUser(const std::string& name) {
    MutexLock lock(mutex_);
    if (error_) return error_;
    return users_.erase(toLower(name)) ? 0u : unsigned(platform::kNerrUserNotFound);
}

unsigned MemoryAccountServer::listUsers(std::vector<SystemUser>& users) {
    MutexLock lock(mutex_);
    if (error_) return error_;
    // Entries are appended in key order, i.e. sorted by lower-case name.
    for (const auto& [key, user] : users_) users.push_back(user);
    return 0;
}

}  // namespace zendral::service
