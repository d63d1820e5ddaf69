#include "platform/NetApi.h"

#include "platform/ErrorText.h"
#include "platform/RasBackend.h"
#include "platform/RasEnumeration.h"
#include "platform/ras/RasRecordCodec.h"

namespace zendral::platform {

using ras::RasMessage;
using ras::RasOp;
using ras::RasReader;

namespace {

RasMessage request(RasOp op) {
    RasMessage m;
    m.op = static_cast<uint16_t>(op);
    return m;
}

unsigned call(const std::string& server, const RasMessage& m) { return rasCall(server, m).status; }

template <class T>
unsigned enumerate(const std::string& server, const RasMessage& m, std::vector<T>& buffer, uint32_t* entriesRead,
                   uint32_t* totalEntries, uint32_t* resumeHandle) {
    RasMessage reply = rasCall(server, m);
    return readEnumeration(reply, reply.status, buffer, entriesRead, totalEntries, resumeHandle);
}

unsigned members(const std::string& server, RasOp op, const std::string& group, std::vector<std::string>& out,
                 uint32_t* entriesRead, uint32_t* totalEntries) {
    out.clear();
    RasMessage m = request(op);
    m.add(group);
    RasMessage reply = rasCall(server, m);
    if (reply.status != kErrorSuccess) return reply.status;
    RasReader in(reply);
    uint32_t count = in.number32();
    if (!in.ok() || count != in.remaining()) return kRpcCallFailed;
    for (uint32_t i = 0; i < count; ++i) out.push_back(in.text());
    if (!in.done()) return kRpcCallFailed;
    if (entriesRead) *entriesRead = count;
    if (totalEntries) *totalEntries = count;
    return kErrorSuccess;
}

unsigned localMembers(const std::string& server, RasOp op, const std::string& group, uint32_t level,
                      const std::vector<std::string>& names) {
    if (level != 3) return kErrorInvalidLevel;
    RasMessage m = request(op);
    m.add(group).add(names.size());
    for (const std::string& n : names) m.add(n);
    return call(server, m);
}

}  // namespace

unsigned NetUserEnum(const std::string& serverName, uint32_t level, uint32_t filter, std::vector<UserInfo>& buffer,
                     uint32_t preferredMaximumLength, uint32_t* entriesRead, uint32_t* totalEntries,
                     uint32_t* resumeHandle) {
    RasMessage m = request(RasOp::NetUserEnum);
    m.add(level).add(filter).add(preferredMaximumLength).add(resumeHandle ? *resumeHandle : 0u);
    return enumerate(serverName, m, buffer, entriesRead, totalEntries, resumeHandle);
}

unsigned NetUserGetInfo(const std::string& serverName, const std::string& userName, uint32_t level, UserInfo& info) {
    RasMessage m = request(RasOp::NetUserGetInfo);
    m.add(userName).add(level);
    RasMessage reply = rasCall(serverName, m);
    if (reply.status != kErrorSuccess) return reply.status;
    RasReader in(reply);
    return ras::get(in, info) && in.done() ? kErrorSuccess : kRpcCallFailed;
}

unsigned NetUserSetInfo(const std::string& serverName, const std::string& userName, uint32_t level, const UserInfo& info) {
    RasMessage m = request(RasOp::NetUserSetInfo);
    m.add(userName).add(level);
    ras::put(m, info);
    return call(serverName, m);
}

unsigned NetUserAdd(const std::string& serverName, uint32_t level, const UserInfo& info) {
    RasMessage m = request(RasOp::NetUserAdd);
    m.add(level);
    ras::put(m, info);
    return call(serverName, m);
}

unsigned NetUserDel(const std::string& serverName, const std::string& userName) {
    RasMessage m = request(RasOp::NetUserDel);
    m.add(userName);
    return call(serverName, m);
}

unsigned NetGroupEnum(const std::string& serverName, uint32_t level, std::vector<GroupInfo>& buffer,
                      uint32_t preferredMaximumLength, uint32_t* entriesRead, uint32_t* totalEntries,
                      uint32_t* resumeHandle) {
    RasMessage m = request(RasOp::GroupEnum);
    m.add(level).add(preferredMaximumLength).add(resumeHandle ? *resumeHandle : 0u);
    return enumerate(serverName, m, buffer, entriesRead, totalEntries, resumeHandle);
}

unsigned NetGroupAdd(const std::string& serverName, uint32_t level, const GroupInfo& group) {
    RasMessage m = request(RasOp::GroupAdd);
    m.add(level);
    ras::put(m, group);
    return call(serverName, m);
}

unsigned NetGroupDel(const std::string& serverName, const std::string& groupName) {
    RasMessage m = request(RasOp::GroupDel);
    m.add(groupName);
    return call(serverName, m);
}

unsigned NetGroupAddUser(const std::string& serverName, const std::string& groupName, const std::string& userName) {
    RasMessage m = request(RasOp::GroupAddMember);
    m.add(groupName).add(userName);
    return call(serverName, m);
}

unsigned NetGroupDelUser(const std::string& serverName, const std::string& groupName, const std::string& userName) {
    RasMessage m = request(RasOp::GroupDelMember);
    m.add(groupName).add(userName);
    return call(serverName, m);
}

unsigned NetGroupGetUsers(const std::string& serverName, const std::string& groupName, std::vector<std::string>& users,
                          uint32_t* entriesRead, uint32_t* totalEntries) {
    return members(serverName, RasOp::GroupMembers, groupName, users, entriesRead, totalEntries);
}

unsigned NetLocalGroupEnum(const std::string& serverName, uint32_t level, std::vector<GroupInfo>& buffer,
                           uint32_t preferredMaximumLength, uint32_t* entriesRead, uint32_t* totalEntries,
                           uint32_t* resumeHandle) {
    RasMessage m = request(RasOp::LocalGroupEnum);
    m.add(level).add(preferredMaximumLength).add(resumeHandle ? *resumeHandle : 0u);
    return enumerate(serverName, m, buffer, entriesRead, totalEntries, resumeHandle);
}

unsigned NetLocalGroupAdd(const std::string& serverName, uint32_t level, const GroupInfo& group) {
    RasMessage m = request(RasOp::LocalGroupAdd);
    m.add(level);
    ras::put(m, group);
    return call(serverName, m);
}

unsigned NetLocalGroupDel(const std::string& serverName, const std::string& groupName) {
    RasMessage m = request(RasOp::LocalGroupDel);
    m.add(groupName);
    return call(serverName, m);
}

unsigned NetLocalGroupAddMembers(const std::string& serverName, const std::string& groupName, uint32_t level,
                                 const std::vector<std::string>& members) {
    return localMembers(serverName, RasOp::LocalGroupAddMembers, groupName, level, members);
}

unsigned NetLocalGroupDelMembers(const std::string& serverName, const std::string& groupName, uint32_t level,
                                 const std::vector<std::string>& members) {
    return localMembers(serverName, RasOp::LocalGroupDelMembers, groupName, level, members);
}

unsigned NetLocalGroupGetMembers(const std::string& serverName, const std::string& groupName,
                                 std::vector<std::string>& out, uint32_t* entriesRead, uint32_t* totalEntries) {
    return members(serverName, RasOp::LocalGroupMembers, groupName, out, entriesRead, totalEntries);
}

unsigned NetServerGetInfo(const std::string& serverName, uint32_t level, ServerInfo& info) {
    RasMessage m = request(RasOp::NetServerGetInfo);
    m.add(level);
    RasMessage reply = rasCall(serverName, m);
    if (reply.status != kErrorSuccess) return reply.status;
    RasReader in(reply);
    return ras::get(in, info) && in.done() ? kErrorSuccess : kRpcCallFailed;
}

}  // namespace zendral::platform
