// The user database of an emulated server: user accounts with their
// passwords, flags, full names, comments and RAS dial-in properties, and
// the global and local groups with their members. Names compare without
// regard to case and keep the letter case they were created with.
//
// Every change counts up `version()`, so an owner can tell when to save.
// `serialize` and `parse` turn the database into the text of the state
// file and back:
//
//   zendral rasd users 1
//   next-id<TAB>1003
//   user<TAB>name<TAB>password<TAB>full name<TAB>comment<TAB>flags (hex)<TAB>user id<TAB>privilege<TAB>call-back number
//   group<TAB>global|local<TAB>name<TAB>comment
//   member<TAB>global|local<TAB>group<TAB>user
//
// Texts escape "\" as "\\", tab as "\t", line feed as "\n", carriage
// return as "\r".
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/RasRecords.h"

namespace zendral::rasemu {

enum class GroupKind { Global = 0, Local = 1 };

struct UserRecord {
    platform::UserInfo info;  // flags hold only the settable bits
    platform::RasUser0 ras;
};

struct GroupRecord {
    std::string name;
    std::string comment;
    std::vector<std::string> members;  // user names as the users spell them
};

class UserDatabase {
public:
    // Administrator (password "admin") and Guest (disabled), the global
    // group "None" holding both, and the local groups Administrators,
    // Users and Guests, as a fresh Windows server has them.
    static UserDatabase withBuiltinAccounts();

    uint64_t version() const { return version_; }
    const UserRecord* find(std::string_view name) const;
    std::vector<const UserRecord*> users() const;  // by name

    // Each returns 0 or a Windows error number.
    unsigned add(const platform::UserInfo& user, uint32_t minPasswordLength);
    unsigned remove(std::string_view name);
    unsigned getInfo(std::string_view name, uint32_t level, platform::UserInfo& out) const;
    unsigned setInfo(std::string_view name, uint32_t level, const platform::UserInfo& in, uint32_t minPasswordLength);
    unsigned getRas(std::string_view name, platform::RasUser0& out) const;
    unsigned setRas(std::string_view name, const platform::RasUser0& in);

    std::vector<platform::GroupInfo> groups(GroupKind kind) const;
    unsigned addGroup(GroupKind kind, const platform::GroupInfo& group);
    unsigned removeGroup(GroupKind kind, std::string_view name);
    unsigned addMember(GroupKind kind, std::string_view group, std::string_view user);
    unsigned removeMember(GroupKind kind, std::string_view group, std::string_view user);
    unsigned members(GroupKind kind, std::string_view group, std::vector<std::string>& out) const;

    std::string serialize() const;
    static std::optional<UserDatabase> parse(std::string_view text, int* errorLine = nullptr);

    // The record of a user as one level shows it.
    static platform::UserInfo atLevel(const UserRecord& user, uint32_t level);
    static bool validUserLevel(uint32_t level) { return level == 0 || level == 1 || level == 10 || level == 20; }
    static bool validName(std::string_view name, size_t maxLength);

private:
    unsigned groupNotFound(GroupKind kind) const;
    GroupRecord* findGroup(GroupKind kind, std::string_view name);
    const GroupRecord* findGroup(GroupKind kind, std::string_view name) const;

    std::map<std::string, UserRecord> users_;  // by lower-cased name
    std::map<std::string, GroupRecord> groups_[2];
    uint32_t nextUserId_ = 1000;
    uint64_t version_ = 0;
};

}  // namespace zendral::rasemu
