// One emulated Windows dial-in server: its RAS ports and live connections,
// its user database, the state of its RAS service, and the callout
// library it calls where a Windows RAS server calls its administration
// callout library. Every method is safe to call from several threads.
//
// Time runs on the server's clock (steady milliseconds): connect
// durations, the short pending phase of a service start or stop, and the
// counters of connections that the traffic generator moves. State that
// depends on time is brought up to date whenever it is looked at.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ErrorText.h"
#include "platform/RasRecords.h"
#include "platform/ServiceStatus.h"
#include "platform/ras/RasProtocol.h"
#include "rasemu/UserDatabase.h"

namespace zendral::rasemu {

using platform::RasHandle;

// IPv4 addresses as the callout interface passes them: the first octet of
// the dotted form is the lowest byte. 0 means "no address".
uint32_t ipFromText(std::string_view dotted);  // 0 when it is not an address
std::string ipToText(uint32_t address);
uint32_t ipAdd(uint32_t address, uint32_t count);  // counts on the host-order value

// What the server calls where a Windows RAS server calls the exports of
// its administration callout library. The defaults accept everything and
// keep the offered address.
class RasCallouts {
public:
    virtual ~RasCallouts() = default;
    virtual void serviceStarted() {}  // the RAS service came up: load the library
    virtual void serviceStopped() {}  // it went down: unload it
    virtual bool acceptNewConnection(const platform::RasConnection0&, const platform::RasConnection1&) { return true; }
    virtual bool acceptNewLink(const platform::RasPort0&, const platform::RasPort1&) { return true; }
    // `address` holds the offered address and receives the one to give;
    // notifyRelease asks for the release of that address to be reported.
    // Returns 0, or an error with which the IP control protocol fails.
    virtual uint32_t ipAddressForUser(const std::string&, const std::string&, uint32_t& /*address*/, bool& notifyRelease) {
        notifyRelease = false;
        return 0;
    }
    virtual void releaseIpAddress(const std::string&, const std::string&, uint32_t) {}
    virtual void linkHangup(const platform::RasPort0&, const platform::RasPort1&) {}
    virtual void connectionHangup(const platform::RasConnection0&, const platform::RasConnection1&) {}
};

struct RasPortSetup {
    std::string name;
    std::string deviceType = "modem";
    uint32_t lineSpeed = 33600;
};

struct RasServerSetup {
    std::string name = "ras";  // without the leading "\\"
    uint32_t versionMajor = 5;
    std::vector<RasPortSetup> ports;
    std::string serverAddress = "10.0.0.1";
    std::string poolFirst = "10.1.0.1";
    uint32_t poolSize = 65000;
    bool serviceRunning = true;
    std::chrono::milliseconds pendingTime{300};
    bool builtinAccounts = true;
    uint32_t minPasswordLength = 0;

    // 16 modem ports COM1.. and 16 VPN ports VPN1..
    static std::vector<RasPortSetup> defaultPorts();
    // "PREFIX:COUNT[:TYPE[:SPEED]]" gives PREFIX1 .. PREFIXn; nothing when malformed.
    static std::optional<std::vector<RasPortSetup>> parsePorts(std::string_view text);
};

using ras::DialRequest;

struct DialResult {
    RasHandle connection = 0;
    std::string address;
};

struct RasCounters {
    std::optional<uint64_t> bytesXmited, bytesRcved;
    std::optional<uint32_t> ratioIn, ratioOut;
    std::optional<uint32_t> duration;            // seconds
    std::optional<uint32_t> rateOut, rateIn;     // bytes per second, moved by the clock
};

// One page of an enumeration.
struct EnumPage {
    uint32_t entriesRead = 0;
    uint32_t totalEntries = 0;
    unsigned status = 0;  // 0, or ERROR_MORE_DATA when entries remain
};

// Cuts one page out of all entries of an enumeration: from the resume
// position on, as many entries as fill the preferred maximum length by
// their size (at least one), or all of them for kMaxPreferredLength. The
// resume position moves on when entries remain (ERROR_MORE_DATA).
template <class T, class SizeOf>
EnumPage takePage(std::vector<T>& all, uint32_t preferredMax, uint32_t& resume, SizeOf sizeOf) {
    EnumPage page;
    size_t start = std::min<size_t>(resume, all.size());
    page.totalEntries = static_cast<uint32_t>(all.size() - start);
    size_t end = start;
    if (preferredMax == platform::kMaxPreferredLength) {
        end = all.size();
    } else {
        size_t used = 0;
        while (end < all.size() && (end == start || used + sizeOf(all[end]) <= preferredMax)) used += sizeOf(all[end++]);
    }
    page.entriesRead = static_cast<uint32_t>(end - start);
    all.erase(all.begin() + static_cast<std::ptrdiff_t>(end), all.end());
    all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(start));
    page.status = page.entriesRead < page.totalEntries ? platform::kErrorMoreData : platform::kErrorSuccess;
    resume = page.status ? static_cast<uint32_t>(end) : 0;
    return page;
}

class RasServer {
public:
    using ClockMs = std::function<int64_t()>;

    explicit RasServer(RasServerSetup setup, ClockMs clock = {});
    ~RasServer();

    // The callout host is not owned; it must outlive the server or be unset.
    void setCallouts(RasCallouts* callouts);
    const std::string& name() const { return name_; }

    // RAS service.
    platform::ServiceState serviceState();
    bool isServiceRunning();
    unsigned startService();  // ERROR_SERVICE_ALREADY_RUNNING unless stopped
    unsigned stopService();   // ERROR_SERVICE_NOT_ACTIVE unless running
    std::string rasServiceName();  // "Router" up to version 4, else "RemoteAccess"
    uint32_t versionMajor();
    unsigned setVersionMajor(uint32_t major);
    platform::ServerInfo serverInfo();

    // RAS administration: RPC_S_SERVER_UNAVAILABLE while the RAS service
    // does not run, as for a Windows client whose server has no router.
    unsigned connectionEnum(std::vector<platform::RasConnection0>& out, uint32_t preferredMax, uint32_t& resume, EnumPage& page);
    unsigned connectionGetInfo(RasHandle connection, platform::RasConnection0& out);
    unsigned connectionGetInfo(RasHandle connection, platform::RasConnection1& out);
    unsigned portEnum(RasHandle connection, std::vector<platform::RasPort0>& out, uint32_t preferredMax, uint32_t& resume, EnumPage& page);
    unsigned portGetInfo(RasHandle port, platform::RasPort0& out);
    unsigned portGetInfo(RasHandle port, platform::RasPort1& out);
    unsigned portDisconnect(RasHandle port);

    // The user database, under the server's lock.
    template <class F>
    auto withUsers(F&& f) {
        std::lock_guard lock(mutex_);
        return f(users_);
    }
    uint32_t minPasswordLength() const { return minPasswordLength_; }
    void replaceUsers(UserDatabase users);
    uint64_t usersVersion() {
        std::lock_guard lock(mutex_);
        return users_.version();
    }
    // The text of the user database and its version, taken together.
    std::pair<std::string, uint64_t> usersSnapshot();

    // Controls.
    unsigned dial(const DialRequest& request, DialResult& result);
    unsigned addLink(RasHandle connection, std::string_view port);
    unsigned hangUp(RasHandle connection);
    unsigned setCounters(RasHandle connection, const RasCounters& counters);
    unsigned setLineSpeed(std::string_view port, uint32_t speed);
    // Dials in `count` users "trafficN" (created with the password
    // "traffic" and the dial-in right when missing; at most as many as
    // there are ports) whose counters grow by the given rates; count 0
    // hangs up every generated connection.
    unsigned traffic(uint32_t count, uint32_t rateOut, uint32_t rateIn, uint32_t& dialled);
    // A call that is to fail with `error` (0 clears it); see RasDispatch.
    void injectFailure(uint16_t op, unsigned error);
    unsigned injectedFailure(uint16_t op);
    struct Summary {
        std::string name;
        uint32_t versionMajor = 0;
        platform::ServiceState state = platform::ServiceState::Stopped;
        uint32_t ports = 0, portsInUse = 0, connections = 0, users = 0;
    };
    Summary summary();

private:
    struct Port {
        RasPortSetup setup;
        RasHandle handle = 0;
        RasHandle connection = 0;
        uint32_t calls = 0;
        int64_t linkedAtMs = 0;
    };
    struct Connection {
        RasHandle handle = 0;
        std::string user, domain;
        int64_t startMs = 0;
        uint64_t xmited = 0, rcved = 0;
        uint64_t xmitedMilli = 0, rcvedMilli = 0;
        int64_t countedAtMs = 0;
        uint64_t rateOut = 0, rateIn = 0;
        uint32_t ratioIn = 0, ratioOut = 0;
        uint32_t ipError = 0;
        uint32_t address = 0;
        bool notifyRelease = false;
        bool generated = false;
        std::vector<size_t> ports;  // indexes into ports_, in link order
    };

    int64_t now() const { return clock_(); }
    void advance();  // pending service phases
    void settle(Connection& c);  // folds the rates into the counters
    bool running() const { return state_ == platform::ServiceState::Running; }
    Port* findPort(std::string_view name);
    Port* portByHandle(RasHandle handle);
    Connection* findConnection(RasHandle handle);
    uint32_t offerAddress();
    platform::RasConnection0 level0(const Connection& c) const;
    platform::RasConnection1 level1(const Connection& c) const;
    platform::RasPort0 port0(const Port& p) const;
    platform::RasPort1 port1(const Port& p) const;
    unsigned dialLocked(const DialRequest& request, DialResult& result, bool generated);
    void unlink(Connection& c, size_t portIndex);
    void endConnection(RasHandle handle);
    void hangUpAll();

    std::mutex mutex_;
    ClockMs clock_;
    RasCallouts* callouts_ = nullptr;
    RasCallouts noCallouts_;
    std::string name_;
    uint32_t versionMajor_;
    uint32_t serverAddress_;
    uint32_t poolFirst_;
    uint32_t poolSize_;
    std::chrono::milliseconds pendingTime_;
    uint32_t minPasswordLength_;
    platform::ServiceState state_;
    int64_t pendingUntilMs_ = 0;
    std::vector<Port> ports_;
    std::map<RasHandle, Connection> connections_;
    std::multiset<uint32_t> addressesInUse_;
    uint32_t nextOffer_ = 0;
    RasHandle nextHandle_;
    UserDatabase users_;
    std::map<uint16_t, unsigned> failures_;
};

}  // namespace zendral::rasemu
