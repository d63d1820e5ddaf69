#include "rasemu/RasDispatch.h"

#include "common/Text.h"
#include "platform/ErrorText.h"
#include "platform/ras/RasRecordCodec.h"

namespace zendral::rasemu {

using namespace platform;

namespace {

constexpr unsigned kErrorInvalidFunction = 1;
constexpr unsigned kErrorInvalidServiceControl = 1052;
constexpr uint32_t kMaxMembersPerCall = 4096;

struct Call {
    RasServer& server;
    const ras::RasMessage& request;
    ras::RasReader in;
    ras::RasMessage reply;
    bool shortened = false;  // an injected ERROR_MORE_DATA

    // Sets the status; the reply carries values only on success (and
    // with ERROR_MORE_DATA).
    void status(unsigned s) { reply.status = s; }
};

template <class T>
void putPage(Call& call, unsigned status, std::vector<T>& entries, EnumPage page, uint32_t resume) {
    if (status != kErrorSuccess && status != kErrorMoreData) {
        call.status(status);
        return;
    }
    if (call.shortened && !entries.empty()) {
        entries.pop_back();
        page.entriesRead--;
        status = kErrorMoreData;
    }
    call.status(status);
    call.reply.add(page.entriesRead).add(page.totalEntries).add(resume);
    for (const T& e : entries) put(call.reply, e);
}

void connectionEnum(Call& c) {
    uint32_t level = c.in.number32(), preferred = c.in.number32(), resume = c.in.number32();
    if (!c.in.done()) return c.status(kErrorInvalidParameter);
    if (level != 0) return c.status(kErrorInvalidLevel);
    std::vector<RasConnection0> entries;
    EnumPage page;
    unsigned s = c.server.connectionEnum(entries, preferred, resume, page);
    putPage(c, s, entries, page, resume);
}

void connectionGetInfo(Call& c) {
    uint32_t level = c.in.number32(), handle = c.in.number32();
    if (!c.in.done()) return c.status(kErrorInvalidParameter);
    if (level == 0) {
        RasConnection0 r;
        c.status(c.server.connectionGetInfo(handle, r));
        if (c.reply.status == 0) put(c.reply, r);
    } else if (level == 1) {
        RasConnection1 r;
        c.status(c.server.connectionGetInfo(handle, r));
        if (c.reply.status == 0) put(c.reply, r);
    } else {
        c.status(kErrorInvalidLevel);
    }
}

void portEnum(Call& c) {
    uint32_t level = c.in.number32(), handle = c.in.number32(), preferred = c.in.number32(), resume = c.in.number32();
    if (!c.in.done()) return c.status(kErrorInvalidParameter);
    if (level != 0) return c.status(kErrorInvalidLevel);
    std::vector<RasPort0> entries;
    EnumPage page;
    unsigned s = c.server.portEnum(handle, entries, preferred, resume, page);
    putPage(c, s, entries, page, resume);
}

void portGetInfo(Call& c) {
    uint32_t level = c.in.number32(), handle = c.in.number32();
    if (!c.in.done()) return c.status(kErrorInvalidParameter);
    if (level == 0) {
        RasPort0 r;
        c.status(c.server.portGetInfo(handle, r));
        if (c.reply.status == 0) put(c.reply, r);
    } else if (level == 1) {
        RasPort1 r;
        c.status(c.server.portGetInfo(handle, r));
        if (c.reply.status == 0) put(c.reply, r);
    } else {
        c.status(kErrorInvalidLevel);
    }
}

void portDisconnect(Call& c) {
    uint32_t handle = c.in.number32();
    if (!c.in.done()) return c.status(kErrorInvalidParameter);
    c.status(c.server.portDisconnect(handle));
}

void userGetInfo(Call& c) {
    std::string user = c.in.text();
    uint32_t level = c.in.number32();
    if (!c.in.done()) return c.status(kErrorInvalidParameter);
    if (level != 0) return c.status(kErrorInvalidLevel);
    RasUser0 r;
    c.status(c.server.withUsers([&](UserDatabase& db) { return db.getRas(user, r); }));
    if (c.reply.status == 0) put(c.reply, r);
}

void userSetInfo(Call& c) {
    std::string user = c.in.text();
    uint32_t level = c.in.number32();
    RasUser0 r;
    if (!get(c.in, r) || !c.in.done()) return c.status(kErrorInvalidParameter);
    if (level != 0) return c.status(kErrorInvalidLevel);
    c.status(c.server.withUsers([&](UserDatabase& db) { return db.setRas(user, r); }));
}

void netUserEnum(Call& c) {
    uint32_t level = c.in.number32(), filter = c.in.number32(), preferred = c.in.number32(), resume = c.in.number32();
    if (!c.in.done()) return c.status(kErrorInvalidParameter);
    if (!UserDatabase::validUserLevel(level)) return c.status(kErrorInvalidLevel);
    std::vector<UserInfo> all;
    if (filter == 0 || (filter & kFilterNormalAccount))
        c.server.withUsers([&](UserDatabase& db) {
            for (const UserRecord* u : db.users()) all.push_back(UserDatabase::atLevel(*u, level));
            return 0;
        });
    // Fixed part of the record, then its strings as wide characters.
    auto sizeOf = [](const UserInfo& u) { return 32 + 2 * (u.name.size() + u.fullName.size() + u.comment.size() + 3); };
    EnumPage page = takePage(all, preferred, resume, sizeOf);
    putPage(c, page.status, all, page, resume);
}

void netUserGetInfo(Call& c) {
    std::string user = c.in.text();
    uint32_t level = c.in.number32();
    if (!c.in.done()) return c.status(kErrorInvalidParameter);
    UserInfo r;
    c.status(c.server.withUsers([&](UserDatabase& db) { return db.getInfo(user, level, r); }));
    if (c.reply.status == 0) put(c.reply, r);
}

void netUserSetInfo(Call& c) {
    std::string user = c.in.text();
    uint32_t level = c.in.number32();
    UserInfo r;
    if (!get(c.in, r) || !c.in.done()) return c.status(kErrorInvalidParameter);
    uint32_t minimum = c.server.minPasswordLength();
    c.status(c.server.withUsers([&](UserDatabase& db) { return db.setInfo(user, level, r, minimum); }));
}

void netUserAdd(Call& c) {
    uint32_t level = c.in.number32();
    UserInfo r;
    if (!get(c.in, r) || !c.in.done()) return c.status(kErrorInvalidParameter);
    if (level != 1) return c.status(kErrorInvalidLevel);
    uint32_t minimum = c.server.minPasswordLength();
    c.status(c.server.withUsers([&](UserDatabase& db) { return db.add(r, minimum); }));
}

void netUserDel(Call& c) {
    std::string user = c.in.text();
    if (!c.in.done()) return c.status(kErrorInvalidParameter);
    c.status(c.server.withUsers([&](UserDatabase& db) { return db.remove(user); }));
}

void groupEnum(Call& c, GroupKind kind) {
    uint32_t level = c.in.number32(), preferred = c.in.number32(), resume = c.in.number32();
    if (!c.in.done()) return c.status(kErrorInvalidParameter);
    if (level > 1) return c.status(kErrorInvalidLevel);
    std::vector<GroupInfo> all = c.server.withUsers([&](UserDatabase& db) { return db.groups(kind); });
    if (level == 0)
        for (GroupInfo& g : all) g.comment.clear();
    auto sizeOf = [](const GroupInfo& g) { return 16 + 2 * (g.name.size() + g.comment.size() + 2); };
    EnumPage page = takePage(all, preferred, resume, sizeOf);
    putPage(c, page.status, all, page, resume);
}

void groupAdd(Call& c, GroupKind kind) {
    uint32_t level = c.in.number32();
    GroupInfo g;
    if (!get(c.in, g) || !c.in.done()) return c.status(kErrorInvalidParameter);
    if (level > 1) return c.status(kErrorInvalidLevel);
    if (level == 0) g.comment.clear();
    c.status(c.server.withUsers([&](UserDatabase& db) { return db.addGroup(kind, g); }));
}

void groupDel(Call& c, GroupKind kind) {
    std::string group = c.in.text();
    if (!c.in.done()) return c.status(kErrorInvalidParameter);
    c.status(c.server.withUsers([&](UserDatabase& db) { return db.removeGroup(kind, group); }));
}

void groupMember(Call& c, bool add) {
    std::string group = c.in.text(), user = c.in.text();
    if (!c.in.done()) return c.status(kErrorInvalidParameter);
    c.status(c.server.withUsers([&](UserDatabase& db) {
        return add ? db.addMember(GroupKind::Global, group, user) : db.removeMember(GroupKind::Global, group, user);
    }));
}

// Local group members are added or removed all together or not at all.
void localGroupMembers(Call& c, bool add) {
    std::string group = c.in.text();
    uint32_t count = c.in.number32();
    if (!c.in.ok() || count > kMaxMembersPerCall || c.in.remaining() != count) return c.status(kErrorInvalidParameter);
    std::vector<std::string> users;
    for (uint32_t i = 0; i < count; ++i) users.push_back(c.in.text());
    if (!c.in.done()) return c.status(kErrorInvalidParameter);
    c.status(c.server.withUsers([&](UserDatabase& db) {
        UserDatabase trial = db;
        for (const std::string& u : users) {
            unsigned r = add ? trial.addMember(GroupKind::Local, group, u) : trial.removeMember(GroupKind::Local, group, u);
            if (r != kErrorSuccess) return r;
        }
        db = std::move(trial);
        return static_cast<unsigned>(kErrorSuccess);
    }));
}

void groupMembers(Call& c, GroupKind kind) {
    std::string group = c.in.text();
    if (!c.in.done()) return c.status(kErrorInvalidParameter);
    std::vector<std::string> members;
    c.status(c.server.withUsers([&](UserDatabase& db) { return db.members(kind, group, members); }));
    if (c.reply.status != 0) return;
    c.reply.add(members.size());
    for (std::string& m : members) c.reply.add(std::move(m));
}

void netServerGetInfo(Call& c) {
    uint32_t level = c.in.number32();
    if (!c.in.done()) return c.status(kErrorInvalidParameter);
    if (level != 100 && level != 101) return c.status(kErrorInvalidLevel);
    ServerInfo info = c.server.serverInfo();
    if (level == 100) {
        info.versionMajor = info.versionMinor = info.type = 0;
        info.comment.clear();
    }
    put(c.reply, info);
}

void putServiceStatus(Call& c) {
    ServiceState state = c.server.serviceState();
    bool pending = state == ServiceState::StartPending || state == ServiceState::StopPending;
    c.reply.add(static_cast<uint32_t>(state)).add(state == ServiceState::Running ? kAcceptStop : 0u);
    c.reply.add(pending ? 1u : 0u).add(pending ? 2000u : 0u);
}

// The service named in a service request: 0 when it is the RAS service.
unsigned serviceName(Call& c) {
    std::string name = c.in.text();
    if (!c.in.ok()) return kErrorInvalidParameter;
    return iequals(name, c.server.rasServiceName()) ? kErrorSuccess : kErrorServiceDoesNotExist;
}

void serviceRequest(Call& c, ras::RasOp op) {
    if (unsigned s = serviceName(c); s != kErrorSuccess) return c.status(s);
    uint32_t control = op == ras::RasOp::ControlService ? c.in.number32() : 0;
    if (!c.in.done()) return c.status(kErrorInvalidParameter);
    if (op == ras::RasOp::StartService) return c.status(c.server.startService());
    if (op == ras::RasOp::ControlService) {
        if (control == kControlStop) {
            if (unsigned s = c.server.stopService(); s != kErrorSuccess) return c.status(s);
        } else if (control != kControlInterrogate) {
            return c.status(kErrorInvalidServiceControl);
        }
    }
    if (op != ras::RasOp::OpenService) putServiceStatus(c);
}

void dial(Call& c) {
    std::optional<DialRequest> request = ras::readDial(c.request);
    if (!request) return c.status(kErrorInvalidParameter);
    DialResult result;
    c.status(c.server.dial(*request, result));
    if (c.reply.status == 0) c.reply.add(result.connection).add(result.address);
}

void setCounters(Call& c) {
    uint32_t handle = c.in.number32();
    uint64_t mask = c.in.number();
    uint64_t v[7];
    for (uint64_t& x : v) x = c.in.number();
    if (!c.in.done()) return c.status(kErrorInvalidParameter);
    for (int i = 2; i < 7; ++i)
        if (v[i] > 0xFFFFFFFFull) return c.status(kErrorInvalidParameter);
    RasCounters counters;
    auto has = [&](int i) { return (mask >> i) & 1; };
    if (has(0)) counters.bytesXmited = v[0];
    if (has(1)) counters.bytesRcved = v[1];
    if (has(2)) counters.ratioIn = static_cast<uint32_t>(v[2]);
    if (has(3)) counters.ratioOut = static_cast<uint32_t>(v[3]);
    if (has(4)) counters.duration = static_cast<uint32_t>(v[4]);
    if (has(5)) counters.rateOut = static_cast<uint32_t>(v[5]);
    if (has(6)) counters.rateIn = static_cast<uint32_t>(v[6]);
    c.status(c.server.setCounters(handle, counters));
}

void state(Call& c) {
    if (!c.in.done()) return c.status(kErrorInvalidParameter);
    RasServer::Summary s = c.server.summary();
    c.reply.add(s.name).add(s.versionMajor).add(static_cast<uint32_t>(s.state)).add(s.ports).add(s.portsInUse);
    c.reply.add(s.connections).add(s.users);
}

void injectFailure(Call& c) {
    std::string name = c.in.text();
    uint32_t error = c.in.number32();
    if (!c.in.done()) return c.status(kErrorInvalidParameter);
    std::optional<uint16_t> op = ras::opByName(name);
    if (!op || *op == static_cast<uint16_t>(ras::RasOp::InjectFailure)) return c.status(kErrorInvalidParameter);
    c.server.injectFailure(*op, error);
}

void dispatch(Call& c, ras::RasOp op) {
    switch (op) {
        case ras::RasOp::ServerConnect:
            if (!c.in.done()) return c.status(kErrorInvalidParameter);
            return c.status(c.server.isServiceRunning() ? kErrorSuccess : kRpcServerUnavailable);
        case ras::RasOp::IsServiceRunning:
            if (!c.in.done()) return c.status(kErrorInvalidParameter);
            c.reply.add(c.server.isServiceRunning() ? 1u : 0u);
            return;
        case ras::RasOp::ConnectionEnum: return connectionEnum(c);
        case ras::RasOp::ConnectionGetInfo: return connectionGetInfo(c);
        case ras::RasOp::PortEnum: return portEnum(c);
        case ras::RasOp::PortGetInfo: return portGetInfo(c);
        case ras::RasOp::PortDisconnect: return portDisconnect(c);
        case ras::RasOp::UserGetInfo: return userGetInfo(c);
        case ras::RasOp::UserSetInfo: return userSetInfo(c);
        case ras::RasOp::NetUserEnum: return netUserEnum(c);
        case ras::RasOp::NetUserGetInfo: return netUserGetInfo(c);
        case ras::RasOp::NetUserSetInfo: return netUserSetInfo(c);
        case ras::RasOp::NetUserAdd: return netUserAdd(c);
        case ras::RasOp::NetUserDel: return netUserDel(c);
        case ras::RasOp::GroupEnum: return groupEnum(c, GroupKind::Global);
        case ras::RasOp::GroupAdd: return groupAdd(c, GroupKind::Global);
        case ras::RasOp::GroupDel: return groupDel(c, GroupKind::Global);
        case ras::RasOp::GroupAddMember: return groupMember(c, true);
        case ras::RasOp::GroupDelMember: return groupMember(c, false);
        case ras::RasOp::GroupMembers: return groupMembers(c, GroupKind::Global);
        case ras::RasOp::LocalGroupEnum: return groupEnum(c, GroupKind::Local);
        case ras::RasOp::LocalGroupAdd: return groupAdd(c, GroupKind::Local);
        case ras::RasOp::LocalGroupDel: return groupDel(c, GroupKind::Local);
        case ras::RasOp::LocalGroupAddMembers: return localGroupMembers(c, true);
        case ras::RasOp::LocalGroupDelMembers: return localGroupMembers(c, false);
        case ras::RasOp::LocalGroupMembers: return groupMembers(c, GroupKind::Local);
        case ras::RasOp::NetServerGetInfo: return netServerGetInfo(c);
        case ras::RasOp::OpenService:
        case ras::RasOp::QueryServiceStatus:
        case ras::RasOp::StartService:
        case ras::RasOp::ControlService: return serviceRequest(c, op);
        case ras::RasOp::Dial: return dial(c);
        case ras::RasOp::AddLink: {
            uint32_t handle = c.in.number32();
            std::string port = c.in.text();
            if (!c.in.done()) return c.status(kErrorInvalidParameter);
            return c.status(c.server.addLink(handle, port));
        }
        case ras::RasOp::HangUp: {
            uint32_t handle = c.in.number32();
            if (!c.in.done()) return c.status(kErrorInvalidParameter);
            return c.status(c.server.hangUp(handle));
        }
        case ras::RasOp::SetCounters: return setCounters(c);
        case ras::RasOp::SetLineSpeed: {
            std::string port = c.in.text();
            uint32_t speed = c.in.number32();
            if (!c.in.done()) return c.status(kErrorInvalidParameter);
            return c.status(c.server.setLineSpeed(port, speed));
        }
        case ras::RasOp::SetVersion: {
            uint32_t major = c.in.number32();
            if (!c.in.done()) return c.status(kErrorInvalidParameter);
            return c.status(c.server.setVersionMajor(major));
        }
        case ras::RasOp::Traffic: {
            uint32_t count = c.in.number32(), rateOut = c.in.number32(), rateIn = c.in.number32();
            if (!c.in.done()) return c.status(kErrorInvalidParameter);
            uint32_t dialled = 0;
            c.status(c.server.traffic(count, rateOut, rateIn, dialled));
            if (c.reply.status == 0) c.reply.add(dialled);
            return;
        }
        case ras::RasOp::InjectFailure: return injectFailure(c);
        case ras::RasOp::State: return state(c);
        case ras::RasOp::OpCount: break;
    }
    c.status(kErrorInvalidFunction);
}

bool isEnumeration(ras::RasOp op) {
    return op == ras::RasOp::ConnectionEnum || op == ras::RasOp::PortEnum || op == ras::RasOp::NetUserEnum || op == ras::RasOp::GroupEnum ||
           op == ras::RasOp::LocalGroupEnum;
}

}  // namespace

ras::RasMessage handleRequest(RasServer& server, const ras::RasMessage& request) {
    Call call{server, request, ras::RasReader(request), {}};
    if (ras::opName(request.op).empty()) {
        call.status(kErrorInvalidFunction);
        return std::move(call.reply);
    }
    ras::RasOp op = static_cast<ras::RasOp>(request.op);
    if (unsigned injected = server.injectedFailure(request.op)) {
        if (!(injected == kErrorMoreData && isEnumeration(op))) {
            call.status(injected);
            return std::move(call.reply);
        }
        call.shortened = true;
    }
    dispatch(call, op);
    if (call.reply.status != kErrorSuccess && call.reply.status != kErrorMoreData) call.reply.values.clear();
    return std::move(call.reply);
}

}  // namespace zendral::rasemu
