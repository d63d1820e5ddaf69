// What the account table asks of the account server (the server that holds
// the system's user accounts, #accountserver): whether a user exists, the
// deletion of a user, and the list of users. Each call returns 0 or a
// Windows error number (platform/ErrorText.h); 2221 is "user not found".
//
// The service reaches the network management calls of the platform layer
// through an adapter of this interface. Tests use MemoryAccountServer.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "common/Mutex.h"

namespace zendral::service {

struct SystemUser {
    std::string name;
    std::string fullName;
    std::string comment;
};

class AccountServer {
public:
    virtual ~AccountServer() = default;
    // NetUserGetInfo, level 10.
    virtual unsigned getUser(const std::string& name) = 0;
    // NetUserDel.
    virtual unsigned deleteUser(const std::string& name) = 0;
    // One NetUserEnum call, level 20, normal accounts only, preferred size
    // 100 000 bytes: the users that call returns.
    virtual unsigned listUsers(std::vector<SystemUser>& users) = 0;
};

// The account server reached through the platform's network management
// calls; `server` is the "\\name" of #accountserver.
class NetAccountServer final : public AccountServer {
public:
    explicit NetAccountServer(std::string server) : server_(std::move(server)) {}
    unsigned getUser(const std::string& name) override;
    unsigned deleteUser(const std::string& name) override;
    unsigned listUsers(std::vector<SystemUser>& users) override;

private:
    std::string server_;
};

// Users kept in memory, names compared without regard to case.
class MemoryAccountServer final : public AccountServer {
public:
    void addUser(SystemUser user);
    bool hasUser(const std::string& name) const;
    // Non-zero: every call fails with this error number.
    void failWith(unsigned error);

    unsigned getUser(const std::string& name) override;
    unsigned deleteUser(const std::string& name) override;
    unsigned listUsers(std::vector<SystemUser>& users) override;

private:
    mutable Mutex mutex_;
    std::map<std::string, SystemUser> users_ GUARDED_BY(mutex_);  // by lower-case name
    unsigned error_ GUARDED_BY(mutex_) = 0;
};

}  // namespace zendral::service
