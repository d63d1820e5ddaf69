// The network-management calls (users, groups, server information) under
// their published names, against the server chosen by name (RasBackend.h).
//
// Each returns 0 or a Windows error number: NERR_UserNotFound (2221),
// NERR_UserExists (2224), NERR_GroupNotFound (2220), NERR_BadUsername
// (2202), ERROR_INVALID_LEVEL (124), ERROR_BAD_NETPATH (53) when the server
// does not run, and so on. Records are UserInfo, GroupInfo and ServerInfo
// of RasRecords.h, filled as the level says; buffers are owned vectors and
// enumerations keep the shape of the published calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/RasRecords.h"

namespace zendral::platform {

// Levels 0, 1, 10, 20; filter 0 or FILTER_NORMAL_ACCOUNT.
unsigned NetUserEnum(const std::string& serverName, uint32_t level, uint32_t filter, std::vector<UserInfo>& buffer,
                     uint32_t preferredMaximumLength, uint32_t* entriesRead, uint32_t* totalEntries,
                     uint32_t* resumeHandle = nullptr);
// Levels 0, 1, 10, 20.
unsigned NetUserGetInfo(const std::string& serverName, const std::string& userName, uint32_t level, UserInfo& info);
// Levels 1, 1003 (password), 1007 (comment), 1008 (flags), 1011 (full name).
unsigned NetUserSetInfo(const std::string& serverName, const std::string& userName, uint32_t level, const UserInfo& info);
// Level 1: name, password, privilege, comment, flags.
unsigned NetUserAdd(const std::string& serverName, uint32_t level, const UserInfo& info);
unsigned NetUserDel(const std::string& serverName, const std::string& userName);

// Global groups. Levels 0 (name) and 1 (name, comment).
unsigned NetGroupEnum(const std::string& serverName, uint32_t level, std::vector<GroupInfo>& buffer,
                      uint32_t preferredMaximumLength, uint32_t* entriesRead, uint32_t* totalEntries,
                      uint32_t* resumeHandle = nullptr);
unsigned NetGroupAdd(const std::string& serverName, uint32_t level, const GroupInfo& group);
unsigned NetGroupDel(const std::string& serverName, const std::string& groupName);
unsigned NetGroupAddUser(const std::string& serverName, const std::string& groupName, const std::string& userName);
unsigned NetGroupDelUser(const std::string& serverName, const std::string& groupName, const std::string& userName);
unsigned NetGroupGetUsers(const std::string& serverName, const std::string& groupName, std::vector<std::string>& users,
                          uint32_t* entriesRead, uint32_t* totalEntries);

// Local groups. Members are given by name (level 3); they are added or
// removed all together or not at all.
unsigned NetLocalGroupEnum(const std::string& serverName, uint32_t level, std::vector<GroupInfo>& buffer,
                           uint32_t preferredMaximumLength, uint32_t* entriesRead, uint32_t* totalEntries,
                           uint32_t* resumeHandle = nullptr);
unsigned NetLocalGroupAdd(const std::string& serverName, uint32_t level, const GroupInfo& group);
unsigned NetLocalGroupDel(const std::string& serverName, const std::string& groupName);
unsigned NetLocalGroupAddMembers(const std::string& serverName, const std::string& groupName, uint32_t level,
                                 const std::vector<std::string>& members);
unsigned NetLocalGroupDelMembers(const std::string& serverName, const std::string& groupName, uint32_t level,
                                 const std::vector<std::string>& members);
unsigned NetLocalGroupGetMembers(const std::string& serverName, const std::string& groupName,
                                 std::vector<std::string>& members, uint32_t* entriesRead, uint32_t* totalEntries);

// Levels 100 and 101 (with the operating system's major version).
unsigned NetServerGetInfo(const std::string& serverName, uint32_t level, ServerInfo& info);

template <class T>
void NetApiBufferFree(std::vector<T>& buffer) {
    std::vector<T>().swap(buffer);
}

}  // namespace zendral::platform
