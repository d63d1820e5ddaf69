#include "rasemu/RasControl.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <thread>

#include "common/Text.h"
#include "platform/ErrorText.h"
#include "platform/MprApi.h"
#include "platform/NetApi.h"
#include "platform/RasBackend.h"
#include "platform/RemoteService.h"
#include "platform/ras/RasProtocol.h"

namespace zendral::rasemu {

using namespace platform;

const char* const kRasctlUsage =
    "usage: rasctl [-s SERVER] [--tsv] COMMAND ...\n"
    "  state                                   the server: version, RAS service, ports, connections\n"
    "  connections                             live connections\n"
    "  ports                                   RAS ports\n"
    "  dial USER PASSWORD [--port P]... [--domain D] [--device TYPE] [--no-ip]\n"
    "                                          dials in; prints the connection handle and address\n"
    "  link HANDLE PORT                        adds a link to a connection\n"
    "  hangup HANDLE... | --user NAME | --all  hangs up connections\n"
    "  set HANDLE [--sent N] [--received N] [--ratio-in N] [--ratio-out N] [--duration S]\n"
    "             [--rate-out N] [--rate-in N] moves a connection's counters\n"
    "  speed PORT BPS                          sets a port's line speed\n"
    "  traffic COUNT [--rate-out N] [--rate-in N] | traffic stop\n"
    "                                          dials in generated users trafficN whose counters grow\n"
    "  version 4|5                             the operating system's major version\n"
    "  service start|stop|status [--no-wait]   the RAS service\n"
    "  users                                   user accounts with their dial-in properties\n"
    "  user add NAME PASSWORD [--full-name T] [--comment T] [--disabled] [--cannot-change]\n"
    "           [--never-expires] [--dialin] [--callback none|caller|admin] [--number N]\n"
    "           [--group G]... [--local-group G]...\n"
    "  user set NAME [--full-name T] [--comment T] [--disabled yes|no] [--cannot-change yes|no]\n"
    "           [--never-expires yes|no]\n"
    "  user del NAME | user password NAME PASSWORD | user show NAME\n"
    "  dialin NAME on|off [--callback none|caller|admin] [--number N]\n"
    "  groups [--local]\n"
    "  group add|del NAME [--local] [--comment T] | group members NAME [--local]\n"
    "  group addmember|delmember GROUP USER [--local]\n"
    "  fail CALL ERROR                         makes a call fail with ERROR (0: no longer)\n";

namespace {

// The command line, read as a command goes; anything that does not fit
// marks it bad, and the command answers with its usage.
class Args {
public:
    explicit Args(std::vector<std::string> args) : args_(std::move(args)) {}
    bool empty() const { return next_ >= args_.size(); }
    std::string take() {
        if (empty()) {
            bad_ = true;
            return {};
        }
        return args_[next_++];
    }
    bool flag(const std::string& name) {
        auto it = std::find(args_.begin() + next_, args_.end(), name);
        if (it == args_.end()) return false;
        args_.erase(it);
        return true;
    }
    std::optional<std::string> option(const std::string& name) {
        auto it = std::find(args_.begin() + next_, args_.end(), name);
        if (it == args_.end()) return std::nullopt;
        if (it + 1 == args_.end()) {
            bad_ = true;
            args_.erase(it);
            return std::nullopt;
        }
        std::string value = *(it + 1);
        args_.erase(it, it + 2);
        return value;
    }
    std::vector<std::string> options(const std::string& name) {
        std::vector<std::string> values;
        while (std::optional<std::string> v = option(name)) values.push_back(*v);
        return values;
    }
    uint64_t number(const std::string& text, uint64_t max = 0xFFFFFFFFull) {
        uint64_t value = 0;
        bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
        for (char c : text) {
            if (!digits || value > (max - uint64_t(c - '0')) / 10) {
                bad_ = true;
                return 0;
            }
            value = value * 10 + uint64_t(c - '0');
        }
        if (!digits) bad_ = true;
        return value;
    }
    bool yesNo(const std::string& text) {
        if (text == "yes" || text == "on" || text == "1") return true;
        if (text != "no" && text != "off" && text != "0") bad_ = true;
        return false;
    }
    uint8_t callbackBit(const std::string& mode) {
        if (mode == "none") return kRasPrivNoCallback;
        if (mode == "caller") return kRasPrivCallerSetCallback;
        if (mode == "admin") return kRasPrivAdminSetCallback;
        bad_ = true;
        return kRasPrivNoCallback;
    }
    void refuse() { bad_ = true; }
    // True when everything was read and fitted.
    bool complete() const { return !bad_ && empty(); }

private:
    std::vector<std::string> args_;
    size_t next_ = 0;
    bool bad_ = false;
};

std::string callbackName(uint8_t privilege) {
    if (privilege & kRasPrivAdminSetCallback) return "admin";
    if (privilege & kRasPrivCallerSetCallback) return "caller";
    return "none";
}

std::string flagNames(uint32_t flags) {
    std::string out;
    if (flags & kUfAccountDisable) out += "disabled,";
    if (flags & kUfPasswdCantChange) out += "cannot-change,";
    if (flags & kUfDontExpirePasswd) out += "never-expires,";
    if (!out.empty()) out.pop_back();
    return out;
}

enum class Status { Done = 0, Failed = 1, Usage = 2 };

class Rasctl {
public:
    Rasctl(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}

    Status run(Args& a);

private:
    // False, with the call's name and error on the error stream, when it failed.
    bool check(unsigned status, const std::string& call) {
        if (status == kErrorSuccess) return true;
        std::string text = errorText(status);
        err_ << "rasctl: " << call << " failed: " << status << (text.empty() ? "" : " " + text) << "\n";
        return false;
    }
    bool control(ras::RasOp op, ras::RasMessage m, const std::string& call, ras::RasMessage* reply = nullptr) {
        m.op = static_cast<uint16_t>(op);
        ras::RasMessage answer = rasCall(server_, m);
        if (reply) *reply = answer;
        return check(answer.status, call);
    }
    bool connectAdmin(MprServerHandle& h) { return check(MprAdminServerConnect(server_, &h), "MprAdminServerConnect"); }
    static Status done(bool ok) { return ok ? Status::Done : Status::Failed; }

    void table(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows);
    void keyValues(const std::vector<std::pair<std::string, std::string>>& pairs);

    Status state(Args& a);
    Status connections(Args& a);
    Status ports(Args& a);
    Status dial(Args& a);
    Status link(Args& a);
    Status hangup(Args& a);
    Status set(Args& a);
    Status speed(Args& a);
    Status traffic(Args& a);
    Status version(Args& a);
    Status service(Args& a);
    Status users(Args& a);
    Status user(Args& a);
    Status addUser(Args& a);
    Status setUser(Args& a);
    Status showUser(Args& a);
    Status dialin(Args& a);
    Status groups(Args& a);
    Status group(Args& a);
    Status fail(Args& a);

    std::ostream& out_;
    std::ostream& err_;
    std::string server_;
    bool tsv_ = false;
};

void Rasctl::table(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows) {
    if (tsv_) {
        for (const auto& row : rows) {
            for (size_t i = 0; i < row.size(); ++i) out_ << (i ? "\t" : "") << row[i];
            out_ << "\n";
        }
        return;
    }
    std::vector<size_t> width(header.size());
    for (size_t i = 0; i < header.size(); ++i) width[i] = header[i].size();
    for (const auto& row : rows)
        for (size_t i = 0; i < row.size() && i < width.size(); ++i) width[i] = std::max(width[i], row[i].size());
    auto line = [&](const std::vector<std::string>& row) {
        std::string text;
        for (size_t i = 0; i < row.size(); ++i) {
            text += row[i];
            if (i + 1 < row.size()) text += std::string(width[i] - row[i].size() + 2, ' ');
        }
        out_ << text << "\n";
    };
    line(header);
    for (const auto& row : rows) line(row);
}

void Rasctl::keyValues(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::vector<std::vector<std::string>> rows;
    for (const auto& [k, v] : pairs) rows.push_back({k, v});
    table({"item", "value"}, rows);
}

Status Rasctl::state(Args& a) {
    if (!a.complete()) return Status::Usage;
    ras::RasMessage reply;
    if (!control(ras::RasOp::State, {}, "State", &reply)) return Status::Failed;
    ras::RasReader in(reply);
    std::string name = in.text();
    uint64_t version = in.number(), state = in.number(), ports = in.number(), inUse = in.number(),
             connections = in.number(), users = in.number();
    keyValues({{"name", name},
               {"version", std::to_string(version)},
               {"service", stateName(static_cast<ServiceState>(state))},
               {"ports", std::to_string(ports)},
               {"ports-in-use", std::to_string(inUse)},
               {"connections", std::to_string(connections)},
               {"users", std::to_string(users)}});
    return Status::Done;
}

Status Rasctl::connections(Args& a) {
    if (!a.complete()) return Status::Usage;
    MprServerHandle h = 0;
    if (!connectAdmin(h)) return Status::Failed;
    std::vector<RasConnection0> list;
    uint32_t read = 0, total = 0;
    unsigned status = MprAdminConnectionEnum(h, 0, list, kMaxPreferredLength, &read, &total);
    std::vector<std::vector<std::string>> rows;
    for (const RasConnection0& c : list) {
        RasConnection1 info;
        if (MprAdminConnectionGetInfo(h, 1, c.connection, info) != kErrorSuccess) continue;
        std::vector<RasPort0> ports;
        uint32_t portsRead = 0, portsTotal = 0;
        MprAdminPortEnum(h, 0, c.connection, ports, kMaxPreferredLength, &portsRead, &portsTotal);
        std::string portNames;
        for (const RasPort0& p : ports) portNames += (portNames.empty() ? "" : ",") + p.portName;
        std::string address = info.ip.remoteAddress.empty() ? info.ip.address : info.ip.remoteAddress;
        rows.push_back({std::to_string(c.connection), c.userName, c.logonDomain, std::to_string(c.connectDuration),
                        std::to_string(info.bytesXmited), std::to_string(info.bytesRcved),
                        std::to_string(info.compressionRatioIn), std::to_string(info.compressionRatioOut),
                        info.ip.error ? "-" : address, std::to_string(info.ip.error), portNames});
    }
    MprAdminServerDisconnect(h);
    if (!check(status, "MprAdminConnectionEnum")) return Status::Failed;
    table({"handle", "user", "domain", "duration", "sent", "received", "ratio-in", "ratio-out", "address", "ip-error",
           "ports"},
          rows);
    return Status::Done;
}

Status Rasctl::ports(Args& a) {
    if (!a.complete()) return Status::Usage;
    MprServerHandle h = 0;
    if (!connectAdmin(h)) return Status::Failed;
    std::vector<RasPort0> list;
    uint32_t read = 0, total = 0;
    unsigned status = MprAdminPortEnum(h, 0, kEveryRasPort, list, kMaxPreferredLength, &read, &total);
    std::vector<std::vector<std::string>> rows;
    for (const RasPort0& p : list) {
        RasPort1 info;
        MprAdminPortGetInfo(h, 1, p.port, info);
        rows.push_back({std::to_string(p.port), p.portName, p.deviceType, std::to_string(info.lineSpeed),
                        p.connection ? std::to_string(p.connection) : "-", std::to_string(p.totalNumberOfCalls)});
    }
    MprAdminServerDisconnect(h);
    if (!check(status, "MprAdminPortEnum")) return Status::Failed;
    table({"handle", "port", "type", "speed", "connection", "calls"}, rows);
    return Status::Done;
}

Status Rasctl::dial(Args& a) {
    std::vector<std::string> ports = a.options("--port");
    std::string domain = a.option("--domain").value_or("");
    std::string device = a.option("--device").value_or("");
    bool withoutIp = a.flag("--no-ip");
    std::string user = a.take(), password = a.take();
    if (!a.complete()) return Status::Usage;
    ras::RasMessage m = ras::dialMessage({user, password, domain, ports, device, withoutIp});
    ras::RasMessage reply;
    if (!control(ras::RasOp::Dial, m, "Dial", &reply)) return Status::Failed;
    ras::RasReader in(reply);
    uint64_t handle = in.number();
    std::string address = in.text();
    table({"handle", "address"}, {{std::to_string(handle), address.empty() ? "-" : address}});
    return Status::Done;
}

Status Rasctl::link(Args& a) {
    uint64_t handle = a.number(a.take());
    std::string port = a.take();
    if (!a.complete()) return Status::Usage;
    ras::RasMessage m;
    m.add(handle).add(port);
    return done(control(ras::RasOp::AddLink, m, "AddLink"));
}

Status Rasctl::hangup(Args& a) {
    std::optional<std::string> user = a.option("--user");
    bool all = a.flag("--all");
    std::vector<uint64_t> handles;
    while (!a.empty()) handles.push_back(a.number(a.take()));
    if ((user ? 1 : 0) + (all ? 1 : 0) + (handles.empty() ? 0 : 1) != 1) a.refuse();
    if (!a.complete()) return Status::Usage;
    if (user || all) {
        MprServerHandle h = 0;
        if (!connectAdmin(h)) return Status::Failed;
        std::vector<RasConnection0> list;
        uint32_t read = 0, total = 0;
        unsigned status = MprAdminConnectionEnum(h, 0, list, kMaxPreferredLength, &read, &total);
        MprAdminServerDisconnect(h);
        if (!check(status, "MprAdminConnectionEnum")) return Status::Failed;
        for (const RasConnection0& c : list)
            if (all || iequals(c.userName, *user)) handles.push_back(c.connection);
    }
    for (uint64_t handle : handles) {
        ras::RasMessage m;
        m.add(handle);
        if (!control(ras::RasOp::HangUp, m, "HangUp")) return Status::Failed;
    }
    return Status::Done;
}

Status Rasctl::set(Args& a) {
    const char* names[] = {"--sent", "--received", "--ratio-in", "--ratio-out", "--duration", "--rate-out", "--rate-in"};
    uint64_t mask = 0;
    uint64_t values[7] = {};
    for (int i = 0; i < 7; ++i) {
        if (std::optional<std::string> v = a.option(names[i])) {
            values[i] = a.number(*v, i < 2 ? ~0ull : 0xFFFFFFFFull);
            mask |= 1ull << i;
        }
    }
    uint64_t handle = a.number(a.take());
    if (!a.complete()) return Status::Usage;
    ras::RasMessage m;
    m.add(handle).add(mask);
    for (uint64_t v : values) m.add(v);
    return done(control(ras::RasOp::SetCounters, m, "SetCounters"));
}

Status Rasctl::speed(Args& a) {
    std::string port = a.take();
    uint64_t speed = a.number(a.take());
    if (!a.complete()) return Status::Usage;
    ras::RasMessage m;
    m.add(port).add(speed);
    return done(control(ras::RasOp::SetLineSpeed, m, "SetLineSpeed"));
}

Status Rasctl::traffic(Args& a) {
    uint64_t rateOut = a.number(a.option("--rate-out").value_or("2000"));
    uint64_t rateIn = a.number(a.option("--rate-in").value_or("8000"));
    std::string count = a.take();
    bool stop = count == "stop";
    uint64_t n = stop ? 0 : a.number(count);
    if (!a.complete()) return Status::Usage;
    ras::RasMessage m;
    m.add(n).add(rateOut).add(rateIn);
    ras::RasMessage reply;
    if (!control(ras::RasOp::Traffic, m, "Traffic", &reply)) return Status::Failed;
    if (!stop) {
        ras::RasReader in(reply);
        keyValues({{"dialled", std::to_string(in.number())}});
    }
    return Status::Done;
}

Status Rasctl::version(Args& a) {
    uint64_t major = a.number(a.take());
    if (!a.complete()) return Status::Usage;
    ras::RasMessage m;
    m.add(major);
    return done(control(ras::RasOp::SetVersion, m, "SetVersion"));
}

Status Rasctl::service(Args& a) {
    bool noWait = a.flag("--no-wait");
    std::string action = a.take();
    if (action != "start" && action != "stop" && action != "status") a.refuse();
    if (!a.complete()) return Status::Usage;
    ServerInfo info;
    if (!check(NetServerGetInfo(server_, 101, info), "NetServerGetInfo")) return Status::Failed;
    ScHandle manager = 0, service = 0;
    if (!check(OpenSCManager(server_, kScManagerAllAccess, &manager), "OpenSCManager")) return Status::Failed;
    unsigned opened = OpenService(manager, info.versionMajor <= 4 ? "Router" : "RemoteAccess", kServiceAllAccess, &service);
    CloseServiceHandle(manager);
    if (!check(opened, "OpenService")) return Status::Failed;
    ServiceStatus status;
    unsigned result = kErrorSuccess;
    std::string call = "QueryServiceStatus";
    if (action == "start") {
        result = StartService(service);
        call = "StartService";
    } else if (action == "stop") {
        result = ControlService(service, kControlStop, &status);
        call = "ControlService";
    }
    // Unless told not to, wait for the pending phase to end.
    ServiceState wanted = action == "start" ? ServiceState::Running : ServiceState::Stopped;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (result == kErrorSuccess) {
        result = QueryServiceStatus(service, &status);
        if (result != kErrorSuccess || action == "status" || noWait || status.currentState == wanted ||
            std::chrono::steady_clock::now() > deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    CloseServiceHandle(service);
    if (!check(result, call)) return Status::Failed;
    keyValues({{"service", stateName(status.currentState)}});
    return Status::Done;
}

Status Rasctl::users(Args& a) {
    if (!a.complete()) return Status::Usage;
    std::vector<UserInfo> list;
    uint32_t read = 0, total = 0;
    if (!check(NetUserEnum(server_, 20, kFilterNormalAccount, list, kMaxPreferredLength, &read, &total), "NetUserEnum"))
        return Status::Failed;
    std::vector<std::vector<std::string>> rows;
    for (const UserInfo& u : list) {
        RasUser0 ras;
        bool known = MprAdminUserGetInfo(server_, u.name, 0, ras) == kErrorSuccess;
        rows.push_back({u.name, u.fullName, u.comment, flagNames(u.flags),
                        known ? ((ras.privilege & kRasPrivDialin) ? "yes" : "no") : "?",
                        known ? callbackName(ras.privilege) : "?", ras.phoneNumber});
    }
    table({"user", "full-name", "comment", "flags", "dialin", "callback", "number"}, rows);
    return Status::Done;
}

Status Rasctl::addUser(Args& a) {
    UserInfo u;
    u.fullName = a.option("--full-name").value_or("");
    u.comment = a.option("--comment").value_or("");
    u.flags = (a.flag("--disabled") ? kUfAccountDisable : 0) | (a.flag("--cannot-change") ? kUfPasswdCantChange : 0) |
              (a.flag("--never-expires") ? kUfDontExpirePasswd : 0);
    bool dialin = a.flag("--dialin");
    uint8_t callback = a.callbackBit(a.option("--callback").value_or("none"));
    std::string phone = a.option("--number").value_or("");
    std::vector<std::string> globals = a.options("--group"), locals = a.options("--local-group");
    u.name = a.take();
    u.password = a.take();
    if (!a.complete()) return Status::Usage;
    if (!check(NetUserAdd(server_, 1, u), "NetUserAdd")) return Status::Failed;
    if (!u.fullName.empty() && !check(NetUserSetInfo(server_, u.name, 1011, u), "NetUserSetInfo")) return Status::Failed;
    RasUser0 ras{uint8_t(callback | (dialin ? kRasPrivDialin : 0)), phone};
    if ((dialin || callback != kRasPrivNoCallback || !phone.empty()) &&
        !check(MprAdminUserSetInfo(server_, u.name, 0, ras), "MprAdminUserSetInfo"))
        return Status::Failed;
    for (const std::string& g : globals)
        if (!check(NetGroupAddUser(server_, g, u.name), "NetGroupAddUser")) return Status::Failed;
    for (const std::string& g : locals)
        if (!check(NetLocalGroupAddMembers(server_, g, 3, {u.name}), "NetLocalGroupAddMembers")) return Status::Failed;
    return Status::Done;
}

Status Rasctl::setUser(Args& a) {
    std::optional<std::string> fullName = a.option("--full-name"), comment = a.option("--comment");
    auto onOff = [&](const char* option) -> std::optional<bool> {
        std::optional<std::string> v = a.option(option);
        if (!v) return std::nullopt;
        return a.yesNo(*v);
    };
    std::optional<bool> disabled = onOff("--disabled"), cannotChange = onOff("--cannot-change"),
                        neverExpires = onOff("--never-expires");
    std::string name = a.take();
    if (!a.complete()) return Status::Usage;
    UserInfo u;
    if (!check(NetUserGetInfo(server_, name, 1, u), "NetUserGetInfo")) return Status::Failed;
    if (fullName) {
        u.fullName = *fullName;
        if (!check(NetUserSetInfo(server_, name, 1011, u), "NetUserSetInfo")) return Status::Failed;
    }
    if (comment) {
        u.comment = *comment;
        if (!check(NetUserSetInfo(server_, name, 1007, u), "NetUserSetInfo")) return Status::Failed;
    }
    if (disabled || cannotChange || neverExpires) {
        auto apply = [&](std::optional<bool> on, uint32_t bit) {
            if (on) u.flags = *on ? (u.flags | bit) : (u.flags & ~bit);
        };
        apply(disabled, kUfAccountDisable);
        apply(cannotChange, kUfPasswdCantChange);
        apply(neverExpires, kUfDontExpirePasswd);
        if (!check(NetUserSetInfo(server_, name, 1008, u), "NetUserSetInfo")) return Status::Failed;
    }
    return Status::Done;
}

Status Rasctl::showUser(Args& a) {
    std::string name = a.take();
    if (!a.complete()) return Status::Usage;
    UserInfo u20, u1;
    RasUser0 ras;
    if (!check(NetUserGetInfo(server_, name, 20, u20), "NetUserGetInfo") ||
        !check(NetUserGetInfo(server_, name, 1, u1), "NetUserGetInfo") ||
        !check(MprAdminUserGetInfo(server_, name, 0, ras), "MprAdminUserGetInfo"))
        return Status::Failed;
    keyValues({{"name", u20.name},
               {"full-name", u20.fullName},
               {"comment", u20.comment},
               {"flags", flagNames(u20.flags)},
               {"user-id", std::to_string(u20.userId)},
               {"privilege", std::to_string(u1.privilege)},
               {"dialin", (ras.privilege & kRasPrivDialin) ? "yes" : "no"},
               {"callback", callbackName(ras.privilege)},
               {"number", ras.phoneNumber}});
    return Status::Done;
}

Status Rasctl::user(Args& a) {
    std::string action = a.take();
    if (action == "add") return addUser(a);
    if (action == "set") return setUser(a);
    if (action == "show") return showUser(a);
    if (action == "del") {
        std::string name = a.take();
        if (!a.complete()) return Status::Usage;
        return done(check(NetUserDel(server_, name), "NetUserDel"));
    }
    if (action == "password") {
        UserInfo u;
        std::string name = a.take();
        u.password = a.take();
        if (!a.complete()) return Status::Usage;
        return done(check(NetUserSetInfo(server_, name, 1003, u), "NetUserSetInfo"));
    }
    return Status::Usage;
}

Status Rasctl::dialin(Args& a) {
    std::optional<std::string> callback = a.option("--callback");
    std::optional<std::string> phone = a.option("--number");
    std::string name = a.take();
    bool on = a.yesNo(a.take());
    uint8_t callbackBit = callback ? a.callbackBit(*callback) : 0;
    if (!a.complete()) return Status::Usage;
    RasUser0 ras;
    if (!check(MprAdminUserGetInfo(server_, name, 0, ras), "MprAdminUserGetInfo")) return Status::Failed;
    ras.privilege = on ? (ras.privilege | kRasPrivDialin) : (ras.privilege & ~kRasPrivDialin);
    if (callback) ras.privilege = (ras.privilege & ~0x07) | callbackBit;
    if (phone) ras.phoneNumber = *phone;
    return done(check(MprAdminUserSetInfo(server_, name, 0, ras), "MprAdminUserSetInfo"));
}

Status Rasctl::groups(Args& a) {
    bool local = a.flag("--local");
    if (!a.complete()) return Status::Usage;
    std::vector<GroupInfo> list;
    uint32_t read = 0, total = 0;
    bool ok = local ? check(NetLocalGroupEnum(server_, 1, list, kMaxPreferredLength, &read, &total), "NetLocalGroupEnum")
                    : check(NetGroupEnum(server_, 1, list, kMaxPreferredLength, &read, &total), "NetGroupEnum");
    if (!ok) return Status::Failed;
    std::vector<std::vector<std::string>> rows;
    for (const GroupInfo& g : list) rows.push_back({g.name, g.comment});
    table({"group", "comment"}, rows);
    return Status::Done;
}

Status Rasctl::group(Args& a) {
    bool local = a.flag("--local");
    std::string comment = a.option("--comment").value_or("");
    std::string action = a.take();
    std::string name = a.take();
    bool member = action == "addmember" || action == "delmember";
    std::string user = member ? a.take() : std::string();
    if (!a.complete()) return Status::Usage;
    if (action == "add") {
        GroupInfo g{name, comment};
        return done(local ? check(NetLocalGroupAdd(server_, 1, g), "NetLocalGroupAdd")
                          : check(NetGroupAdd(server_, 1, g), "NetGroupAdd"));
    }
    if (action == "del")
        return done(local ? check(NetLocalGroupDel(server_, name), "NetLocalGroupDel")
                          : check(NetGroupDel(server_, name), "NetGroupDel"));
    if (action == "members") {
        std::vector<std::string> members;
        uint32_t read = 0, total = 0;
        bool ok = local ? check(NetLocalGroupGetMembers(server_, name, members, &read, &total), "NetLocalGroupGetMembers")
                        : check(NetGroupGetUsers(server_, name, members, &read, &total), "NetGroupGetUsers");
        if (!ok) return Status::Failed;
        std::vector<std::vector<std::string>> rows;
        for (const std::string& m : members) rows.push_back({m});
        table({"member"}, rows);
        return Status::Done;
    }
    if (action == "addmember")
        return done(local ? check(NetLocalGroupAddMembers(server_, name, 3, {user}), "NetLocalGroupAddMembers")
                          : check(NetGroupAddUser(server_, name, user), "NetGroupAddUser"));
    if (action == "delmember")
        return done(local ? check(NetLocalGroupDelMembers(server_, name, 3, {user}), "NetLocalGroupDelMembers")
                          : check(NetGroupDelUser(server_, name, user), "NetGroupDelUser"));
    return Status::Usage;
}

Status Rasctl::fail(Args& a) {
    std::string call = a.take();
    uint64_t error = a.number(a.take());
    if (!ras::opByName(call)) a.refuse();
    if (!a.complete()) return Status::Usage;
    ras::RasMessage m;
    m.add(call).add(error);
    return done(control(ras::RasOp::InjectFailure, m, "InjectFailure"));
}

Status Rasctl::run(Args& a) {
    server_ = a.option("-s").value_or(a.option("--server").value_or(""));
    tsv_ = a.flag("--tsv");
    using Command = Status (Rasctl::*)(Args&);
    static const std::map<std::string, Command> commands = {
        {"state", &Rasctl::state},     {"connections", &Rasctl::connections}, {"ports", &Rasctl::ports},
        {"dial", &Rasctl::dial},       {"link", &Rasctl::link},               {"hangup", &Rasctl::hangup},
        {"set", &Rasctl::set},         {"speed", &Rasctl::speed},             {"traffic", &Rasctl::traffic},
        {"version", &Rasctl::version}, {"service", &Rasctl::service},         {"users", &Rasctl::users},
        {"user", &Rasctl::user},       {"dialin", &Rasctl::dialin},           {"groups", &Rasctl::groups},
        {"group", &Rasctl::group},     {"fail", &Rasctl::fail},
    };
    auto it = commands.find(a.take());
    if (it == commands.end()) return Status::Usage;
    return (this->*(it->second))(a);
}

}  // namespace

int runRasctl(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    Args a(args);
    Rasctl rasctl(out, err);
    Status status = rasctl.run(a);
    if (status == Status::Usage) err << kRasctlUsage;
    return static_cast<int>(status);
}

}  // namespace zendral::rasemu
