#include "rasemu/RasServer.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <random>

#include "common/Text.h"
#include "platform/ErrorText.h"

namespace zendral::rasemu {

using namespace platform;

namespace {

// Sizes by which enumerations fill a preferred maximum length, in the
// manner of the Windows records: fixed-size records for connections and
// ports, and wide strings after the fixed part for users and groups.
constexpr size_t kConnection0Size = 1108;
constexpr size_t kPort0Size = 1100;

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return out;
}

int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

uint32_t hostOrder(uint32_t a) {
    return ((a & 0xFF) << 24) | ((a & 0xFF00) << 8) | ((a >> 8) & 0xFF00) | (a >> 24);
}

}  // namespace

uint32_t ipFromText(std::string_view dotted) {
    unsigned a, b, c, d;
    char tail;
    std::string text(dotted);
    if (std::sscanf(text.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 4) return 0;
    if (a > 255 || b > 255 || c > 255 || d > 255) return 0;
    return a | (b << 8) | (c << 16) | (d << 24);
}

std::string ipToText(uint32_t address) {
    std::string text;
    text.reserve(15);
    for (int octet = 0; octet < 4; ++octet) {
        if (octet) text += '.';
        text += std::to_string((address >> (8 * octet)) & 0xFF);
    }
    return text;
}

uint32_t ipAdd(uint32_t address, uint32_t count) { return hostOrder(hostOrder(address) + count); }

std::vector<RasPortSetup> RasServerSetup::defaultPorts() {
    std::vector<RasPortSetup> ports;
    for (int i = 1; i <= 16; ++i) ports.push_back({format("COM%d", i), "modem", 33600});
    for (int i = 1; i <= 16; ++i) ports.push_back({format("VPN%d", i), "vpn", 10000000});
    return ports;
}

std::optional<std::vector<RasPortSetup>> RasServerSetup::parsePorts(std::string_view text) {
    std::vector<std::string> f = split(text, ':');
    if (f.size() < 2 || f.size() > 4 || f[0].empty() || f[0].size() > 16) return std::nullopt;
    for (char c : f[0])
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return std::nullopt;
    int count = readInt(f[1]);
    if (count <= 0 || count > 100000 || f[1].find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    RasPortSetup base;
    if (f.size() > 2) {
        if (f[2].empty()) return std::nullopt;
        base.deviceType = toLower(f[2]);
    }
    if (f.size() > 3) {
        if (f[3].empty() || f[3].find_first_not_of("0123456789") != std::string::npos || f[3].size() > 10)
            return std::nullopt;
        base.lineSpeed = static_cast<uint32_t>(std::stoull(f[3]));
    }
    std::vector<RasPortSetup> ports;
    for (int i = 1; i <= count; ++i) ports.push_back({format("%s%d", f[0].c_str(), i), base.deviceType, base.lineSpeed});
    return ports;
}

RasServer::RasServer(RasServerSetup setup, ClockMs clock)
    : clock_(clock ? std::move(clock) : ClockMs(steadyMs)),
      name_(toLower(setup.name)),
      versionMajor_(setup.versionMajor),
      serverAddress_(ipFromText(setup.serverAddress)),
      poolFirst_(ipFromText(setup.poolFirst)),
      poolSize_(setup.poolSize),
      pendingTime_(setup.pendingTime),
      minPasswordLength_(setup.minPasswordLength),
      state_(setup.serviceRunning ? ServiceState::Running : ServiceState::Stopped),
      users_(setup.builtinAccounts ? UserDatabase::withBuiltinAccounts() : UserDatabase()) {
    callouts_ = &noCallouts_;
    std::random_device random;
    nextHandle_ = 0x10000 + (random() & 0x0FFFFFFF);
    if (setup.ports.empty()) setup.ports = RasServerSetup::defaultPorts();
    for (size_t i = 0; i < setup.ports.size(); ++i) {
        Port p;
        p.setup = setup.ports[i];
        p.handle = static_cast<RasHandle>(i + 1);
        ports_.push_back(p);
    }
}

RasServer::~RasServer() = default;

void RasServer::setCallouts(RasCallouts* callouts) {
    std::lock_guard lock(mutex_);
    callouts_ = callouts ? callouts : &noCallouts_;
    if (running()) callouts_->serviceStarted();
}

void RasServer::advance() {
    if (state_ != ServiceState::StartPending && state_ != ServiceState::StopPending) return;
    if (now() < pendingUntilMs_) return;
    if (state_ == ServiceState::StartPending) {
        state_ = ServiceState::Running;
        callouts_->serviceStarted();
    } else {
        state_ = ServiceState::Stopped;
        callouts_->serviceStopped();
    }
}

ServiceState RasServer::serviceState() {
    std::lock_guard lock(mutex_);
    advance();
    return state_;
}

bool RasServer::isServiceRunning() { return serviceState() == ServiceState::Running; }

unsigned RasServer::startService() {
    std::lock_guard lock(mutex_);
    advance();
    if (state_ != ServiceState::Stopped) return kErrorServiceAlreadyRunning;
    state_ = ServiceState::StartPending;
    pendingUntilMs_ = now() + pendingTime_.count();
    advance();
    return kErrorSuccess;
}

unsigned RasServer::stopService() {
    std::lock_guard lock(mutex_);
    advance();
    if (state_ != ServiceState::Running) return kErrorServiceNotActive;
    hangUpAll();
    state_ = ServiceState::StopPending;
    pendingUntilMs_ = now() + pendingTime_.count();
    advance();
    return kErrorSuccess;
}

std::string RasServer::rasServiceName() { return versionMajor() <= 4 ? "Router" : "RemoteAccess"; }

uint32_t RasServer::versionMajor() {
    std::lock_guard lock(mutex_);
    return versionMajor_;
}

unsigned RasServer::setVersionMajor(uint32_t major) {
    if (major != 4 && major != 5) return kErrorInvalidParameter;
    std::lock_guard lock(mutex_);
    versionMajor_ = major;
    return kErrorSuccess;
}

ServerInfo RasServer::serverInfo() {
    std::lock_guard lock(mutex_);
    ServerInfo info;
    info.name = upper(name_);
    info.versionMajor = versionMajor_;
    info.versionMinor = 0;
    info.type = 0x00008003;  // workstation, server, NT server
    info.comment = "Emulated dial-in server";
    return info;
}

RasServer::Port* RasServer::findPort(std::string_view name) {
    for (Port& p : ports_)
        if (iequals(p.setup.name, name)) return &p;
    return nullptr;
}

RasServer::Port* RasServer::portByHandle(RasHandle handle) {
    if (handle == 0 || handle > ports_.size()) return nullptr;
    return &ports_[handle - 1];
}

RasServer::Connection* RasServer::findConnection(RasHandle handle) {
    auto it = connections_.find(handle);
    return it == connections_.end() ? nullptr : &it->second;
}

void RasServer::settle(Connection& c) {
    int64_t t = now();
    if (t <= c.countedAtMs) return;
    // Counted in thousandths of a byte, so frequent looks lose nothing.
    uint64_t elapsed = static_cast<uint64_t>(t - c.countedAtMs);
    c.xmitedMilli += c.rateOut * elapsed;
    c.rcvedMilli += c.rateIn * elapsed;
    c.xmited += c.xmitedMilli / 1000;
    c.rcved += c.rcvedMilli / 1000;
    c.xmitedMilli %= 1000;
    c.rcvedMilli %= 1000;
    c.countedAtMs = t;
}

RasConnection0 RasServer::level0(const Connection& c) const {
    RasConnection0 r;
    r.connection = c.handle;
    r.userName = c.user;
    r.logonDomain = c.domain;
    r.connectDuration = static_cast<uint32_t>(std::max<int64_t>(0, now() - c.startMs) / 1000);
    return r;
}

RasConnection1 RasServer::level1(const Connection& c) const {
    RasConnection1 r;
    r.connection = c.handle;
    r.bytesXmited = static_cast<uint32_t>(c.xmited);
    r.bytesRcved = static_cast<uint32_t>(c.rcved);
    r.compressionRatioIn = c.ratioIn;
    r.compressionRatioOut = c.ratioOut;
    r.ip.error = c.ipError;
    if (c.ipError == 0) {
        if (versionMajor_ <= 4) {
            r.ip.address = ipToText(c.address);
        } else {
            r.ip.address = ipToText(serverAddress_);
            r.ip.remoteAddress = ipToText(c.address);
        }
    }
    return r;
}

RasPort0 RasServer::port0(const Port& p) const {
    RasPort0 r;
    r.port = p.handle;
    r.connection = p.connection;
    r.portCondition = p.connection ? kRasPortAuthenticated : kRasPortListening;
    r.totalNumberOfCalls = p.calls;
    r.connectDuration = p.connection ? static_cast<uint32_t>(std::max<int64_t>(0, now() - p.linkedAtMs) / 1000) : 0;
    r.portName = p.setup.name;
    r.mediaName = p.setup.deviceType == "modem" ? "serial" : "rastapi";
    r.deviceName = p.setup.deviceType == "modem" ? "Standard Modem" : "WAN Miniport (" + p.setup.deviceType + ")";
    r.deviceType = p.setup.deviceType;
    return r;
}

RasPort1 RasServer::port1(const Port& p) const {
    RasPort1 r;
    r.port = p.handle;
    r.connection = p.connection;
    r.lineSpeed = p.setup.lineSpeed;
    if (const auto it = connections_.find(p.connection); it != connections_.end() && !it->second.ports.empty() &&
                                                          &ports_[it->second.ports.front()] == &p) {
        r.bytesXmited = static_cast<uint32_t>(it->second.xmited);
        r.bytesRcved = static_cast<uint32_t>(it->second.rcved);
    }
    return r;
}

unsigned RasServer::connectionEnum(std::vector<RasConnection0>& out, uint32_t preferredMax, uint32_t& resume,
                                   EnumPage& page) {
    std::lock_guard lock(mutex_);
    advance();
    if (!running()) return kRpcServerUnavailable;
    out.clear();
    out.reserve(connections_.size());
    for (const auto& [handle, c] : connections_) out.push_back(level0(c));
    page = takePage(out, preferredMax, resume, [](const RasConnection0&) { return kConnection0Size; });
    return page.status;
}

unsigned RasServer::connectionGetInfo(RasHandle connection, RasConnection0& out) {
    std::lock_guard lock(mutex_);
    advance();
    if (!running()) return kRpcServerUnavailable;
    Connection* c = findConnection(connection);
    if (!c) return kErrorInvalidHandle;
    out = level0(*c);
    return kErrorSuccess;
}

unsigned RasServer::connectionGetInfo(RasHandle connection, RasConnection1& out) {
    std::lock_guard lock(mutex_);
    advance();
    if (!running()) return kRpcServerUnavailable;
    Connection* c = findConnection(connection);
    if (!c) return kErrorInvalidHandle;
    settle(*c);
    out = level1(*c);
    return kErrorSuccess;
}

unsigned RasServer::portEnum(RasHandle connection, std::vector<RasPort0>& out, uint32_t preferredMax,
                             uint32_t& resume, EnumPage& page) {
    std::lock_guard lock(mutex_);
    advance();
    if (!running()) return kRpcServerUnavailable;
    out.clear();
    if (connection == kEveryRasPort) {
        for (const Port& p : ports_) out.push_back(port0(p));
    } else {
        Connection* c = findConnection(connection);
        if (!c) return kErrorInvalidHandle;
        for (size_t i : c->ports) out.push_back(port0(ports_[i]));
    }
    page = takePage(out, preferredMax, resume, [](const RasPort0&) { return kPort0Size; });
    return page.status;
}

unsigned RasServer::portGetInfo(RasHandle port, RasPort0& out) {
    std::lock_guard lock(mutex_);
    advance();
    if (!running()) return kRpcServerUnavailable;
    Port* p = portByHandle(port);
    if (!p) return kErrorRasInvalidHandle;
    out = port0(*p);
    return kErrorSuccess;
}

unsigned RasServer::portGetInfo(RasHandle port, RasPort1& out) {
    std::lock_guard lock(mutex_);
    advance();
    if (!running()) return kRpcServerUnavailable;
    Port* p = portByHandle(port);
    if (!p) return kErrorRasInvalidHandle;
    if (Connection* c = findConnection(p->connection)) settle(*c);
    out = port1(*p);
    return kErrorSuccess;
}

unsigned RasServer::portDisconnect(RasHandle port) {
    std::lock_guard lock(mutex_);
    advance();
    if (!running()) return kRpcServerUnavailable;
    Port* p = portByHandle(port);
    if (!p) return kErrorRasInvalidHandle;
    Connection* c = findConnection(p->connection);
    if (!c) return kErrorRasPortNotConnected;
    unlink(*c, static_cast<size_t>(p - ports_.data()));
    return kErrorSuccess;
}

void RasServer::replaceUsers(UserDatabase users) {
    std::lock_guard lock(mutex_);
    users_ = std::move(users);
}

std::pair<std::string, uint64_t> RasServer::usersSnapshot() {
    std::lock_guard lock(mutex_);
    return {users_.serialize(), users_.version()};
}

uint32_t RasServer::offerAddress() {
    // The pool is walked round from where the last offer was taken, so
    // an address that was just released is not offered again at once.
    for (uint32_t i = 0; i < poolSize_; ++i) {
        uint32_t index = (nextOffer_ + i) % poolSize_;
        uint32_t candidate = ipAdd(poolFirst_, index);
        if (!addressesInUse_.count(candidate)) {
            nextOffer_ = (index + 1) % poolSize_;
            return candidate;
        }
    }
    return 0;
}

unsigned RasServer::dial(const DialRequest& request, DialResult& result) {
    std::lock_guard lock(mutex_);
    advance();
    return dialLocked(request, result, false);
}

unsigned RasServer::dialLocked(const DialRequest& request, DialResult& result, bool generated) {
    if (!running()) return kErrorRasServerNotResponding;
    const UserRecord* user = users_.find(request.user);
    if (!user || user->info.password != request.password) return kErrorRasAuthenticationFailure;
    if (user->info.flags & kUfAccountDisable) return kErrorRasAccountDisabled;
    if (!(user->ras.privilege & kRasPrivDialin)) return kErrorRasNoDialinPermission;

    std::vector<size_t> ports;
    for (const std::string& name : request.ports) {
        Port* p = findPort(name);
        if (!p) return kErrorRasPortNotFound;
        size_t index = static_cast<size_t>(p - ports_.data());
        if (p->connection || std::count(ports.begin(), ports.end(), index)) return kErrorRasPortNotAvailable;
        ports.push_back(index);
    }
    if (ports.empty()) {
        for (size_t i = 0; i < ports_.size() && ports.empty(); ++i)
            if (!ports_[i].connection && (request.deviceType.empty() || iequals(ports_[i].setup.deviceType, request.deviceType)))
                ports.push_back(i);
        if (ports.empty()) return kErrorRasPortNotAvailable;
    }
    uint32_t offered = 0;
    if (!request.withoutIp) {
        offered = offerAddress();
        if (offered == 0) return kErrorRasNoIpAddresses;
    }

    Connection c;
    c.handle = nextHandle_++;
    if (nextHandle_ == kEveryRasPort || nextHandle_ == 0) nextHandle_ = 0x10000;
    c.user = user->info.name;
    c.domain = request.domain.empty() ? upper(name_) : request.domain;
    c.startMs = c.countedAtMs = now();
    c.generated = generated;
    c.ipError = request.withoutIp ? static_cast<uint32_t>(kErrorRasProtocolNotConfigured) : 0u;

    if (!callouts_->acceptNewConnection(level0(c), level1(c))) return kErrorAccessDenied;
    Port& first = ports_[ports.front()];
    RasPort0 firstLink = port0(first);
    firstLink.connection = c.handle;
    firstLink.portCondition = kRasPortAuthenticated;
    RasPort1 firstLink1 = port1(first);
    firstLink1.connection = c.handle;
    if (!callouts_->acceptNewLink(firstLink, firstLink1)) {
        callouts_->connectionHangup(level0(c), level1(c));
        return kErrorAccessDenied;
    }
    if (!request.withoutIp) {
        bool notify = false;
        uint32_t address = offered;
        uint32_t error = callouts_->ipAddressForUser(c.user, first.setup.name, address, notify);
        c.address = error ? 0 : address;
        c.notifyRelease = notify && c.address != 0;
        if (error)
            c.ipError = error;
        else if (c.address == 0)
            c.ipError = kErrorRasNoIpAddressAssigned;
    }
    for (size_t i : ports) {
        if (i != ports.front()) {
            RasPort0 link = port0(ports_[i]);
            link.connection = c.handle;
            RasPort1 link1 = port1(ports_[i]);
            link1.connection = c.handle;
            if (!callouts_->acceptNewLink(link, link1)) continue;
        }
        ports_[i].connection = c.handle;
        ports_[i].calls++;
        ports_[i].linkedAtMs = now();
        c.ports.push_back(i);
    }
    result.connection = c.handle;
    result.address = c.address ? ipToText(c.address) : std::string();
    if (c.address) addressesInUse_.insert(c.address);
    connections_.emplace(c.handle, std::move(c));
    return kErrorSuccess;
}

unsigned RasServer::addLink(RasHandle connection, std::string_view portName) {
    std::lock_guard lock(mutex_);
    advance();
    if (!running()) return kErrorRasServerNotResponding;
    Connection* c = findConnection(connection);
    if (!c) return kErrorInvalidHandle;
    Port* p = findPort(portName);
    if (!p) return kErrorRasPortNotFound;
    if (p->connection) return kErrorRasPortNotAvailable;
    RasPort0 link = port0(*p);
    link.connection = c->handle;
    RasPort1 link1 = port1(*p);
    link1.connection = c->handle;
    if (!callouts_->acceptNewLink(link, link1)) return kErrorAccessDenied;
    p->connection = c->handle;
    p->calls++;
    p->linkedAtMs = now();
    c->ports.push_back(static_cast<size_t>(p - ports_.data()));
    return kErrorSuccess;
}

void RasServer::unlink(Connection& c, size_t portIndex) {
    if (c.ports.size() <= 1) {
        endConnection(c.handle);
        return;
    }
    Port& p = ports_[portIndex];
    callouts_->linkHangup(port0(p), port1(p));
    p.connection = 0;
    std::erase(c.ports, portIndex);
}

void RasServer::endConnection(RasHandle handle) {
    auto it = connections_.find(handle);
    if (it == connections_.end()) return;
    Connection& c = it->second;
    settle(c);
    std::string firstPort = c.ports.empty() ? std::string() : ports_[c.ports.front()].setup.name;
    if (c.notifyRelease) callouts_->releaseIpAddress(c.user, firstPort, c.address);
    for (size_t i : c.ports) callouts_->linkHangup(port0(ports_[i]), port1(ports_[i]));
    callouts_->connectionHangup(level0(c), level1(c));
    for (size_t i : c.ports) ports_[i].connection = 0;
    if (c.address) addressesInUse_.erase(addressesInUse_.find(c.address));
    connections_.erase(it);
}

void RasServer::hangUpAll() {
    while (!connections_.empty()) endConnection(connections_.begin()->first);
}

unsigned RasServer::hangUp(RasHandle connection) {
    std::lock_guard lock(mutex_);
    advance();
    if (!findConnection(connection)) return kErrorInvalidHandle;
    endConnection(connection);
    return kErrorSuccess;
}

unsigned RasServer::setCounters(RasHandle connection, const RasCounters& counters) {
    std::lock_guard lock(mutex_);
    advance();
    Connection* c = findConnection(connection);
    if (!c) return kErrorInvalidHandle;
    settle(*c);
    if (counters.bytesXmited) c->xmited = *counters.bytesXmited;
    if (counters.bytesRcved) c->rcved = *counters.bytesRcved;
    if (counters.ratioIn) c->ratioIn = *counters.ratioIn;
    if (counters.ratioOut) c->ratioOut = *counters.ratioOut;
    if (counters.rateOut) c->rateOut = *counters.rateOut;
    if (counters.rateIn) c->rateIn = *counters.rateIn;
    if (counters.duration) c->startMs = now() - int64_t(*counters.duration) * 1000;
    return kErrorSuccess;
}

unsigned RasServer::setLineSpeed(std::string_view portName, uint32_t speed) {
    std::lock_guard lock(mutex_);
    Port* p = findPort(portName);
    if (!p) return kErrorRasPortNotFound;
    p->setup.lineSpeed = speed;
    return kErrorSuccess;
}

unsigned RasServer::traffic(uint32_t count, uint32_t rateOut, uint32_t rateIn, uint32_t& dialled) {
    std::lock_guard lock(mutex_);
    advance();
    dialled = 0;
    if (count == 0) {
        std::vector<RasHandle> generated;
        for (const auto& [handle, c] : connections_)
            if (c.generated) generated.push_back(handle);
        for (RasHandle h : generated) endConnection(h);
        return kErrorSuccess;
    }
    if (!running()) return kErrorRasServerNotResponding;
    // No more users than there are ports can be online.
    count = std::min<uint32_t>(count, static_cast<uint32_t>(ports_.size()));
    for (uint32_t i = 1; i <= count; ++i) {
        std::string name = format("traffic%u", i);
        bool connected = std::any_of(connections_.begin(), connections_.end(),
                                     [&](const auto& e) { return e.second.generated && iequals(e.second.user, name); });
        if (connected) continue;
        if (!users_.find(name)) {
            UserInfo u;
            u.name = name;
            u.password = "traffic";
            u.comment = "traffic generator";
            if (unsigned r = users_.add(u, 0); r != kErrorSuccess) return r;
            users_.setRas(name, RasUser0{kRasPrivNoCallback | kRasPrivDialin, {}});
        }
        DialRequest request;
        request.user = name;
        request.password = "traffic";
        DialResult result;
        unsigned r = dialLocked(request, result, true);
        if (r == kErrorRasPortNotAvailable || r == kErrorRasNoIpAddresses)
            return dialled ? static_cast<unsigned>(kErrorSuccess) : r;
        if (r != kErrorSuccess) continue;
        Connection& c = connections_.at(result.connection);
        c.rateOut = rateOut;
        c.rateIn = rateIn;
        c.ratioOut = 100;
        c.ratioIn = 100;
        ++dialled;
    }
    return kErrorSuccess;
}

void RasServer::injectFailure(uint16_t op, unsigned error) {
    std::lock_guard lock(mutex_);
    if (error == 0)
        failures_.erase(op);
    else
        failures_[op] = error;
}

unsigned RasServer::injectedFailure(uint16_t op) {
    std::lock_guard lock(mutex_);
    if (failures_.empty()) return 0;
    auto it = failures_.find(op);
    return it == failures_.end() ? 0 : it->second;
}

RasServer::Summary RasServer::summary() {
    std::lock_guard lock(mutex_);
    advance();
    Summary s;
    s.name = name_;
    s.versionMajor = versionMajor_;
    s.state = state_;
    s.ports = static_cast<uint32_t>(ports_.size());
    s.portsInUse = static_cast<uint32_t>(std::count_if(ports_.begin(), ports_.end(), [](const Port& p) { return p.connection != 0; }));
    s.connections = static_cast<uint32_t>(connections_.size());
    s.users = static_cast<uint32_t>(users_.users().size());
    return s;
}

}  // namespace zendral::rasemu
