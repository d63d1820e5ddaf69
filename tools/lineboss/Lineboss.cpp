#include "tools/lineboss/Lineboss.h"

#include "common/Text.h"
#include "platform/ErrorText.h"
#include "platform/MprApi.h"
#include "platform/NetApi.h"

namespace zendral::tools {

using namespace platform;

namespace {

enum Action : unsigned { kList = 1, kUser = 2, kPort = 4, kAll = 8 };

struct Options {
    unsigned actions = 0;
    std::string user;
    std::string port;
    std::string server;
};

// Every argument is lower-cased first; an option is known by its start.
Options parseOptions(const std::vector<std::string>& args) {
    Options o;
    for (const std::string& raw : args) {
        std::string a = toLower(raw);
        if (a.starts_with("-l")) {
            o.actions |= kList;
        } else if (a.starts_with("-du:")) {
            o.actions |= kUser;
            o.user = a.substr(4);
        } else if (a.starts_with("-dp:")) {
            o.actions |= kPort;
            o.port = a.substr(4);
        } else if (a.starts_with("-da")) {
            o.actions |= kAll;
        } else if (a.starts_with("-s:")) {
            o.server = a.substr(3);
        }
    }
    return o;
}

const char* const kHelp =
    "RRAS console control utility.\n"
    "\n"
    "Usage: lineboss.exe [-l] [-du:user] [-dp:port] [-s:server]\n"
    "  -l\t\t list all connections on server\n"
    "  -du:user\t close connection by username\n"
    "  -dp:port\t close connection by portname\n"
    "  -da\t\t close all active connections\n"
    "  -s\t\t name of the remote RRAS server\n";

size_t characters(std::string_view utf8) {
    size_t n = 0;
    for (char c : utf8)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

// Right-aligned in `width` characters, as printf pads wide text.
std::string padLeft(const std::string& text, size_t width) {
    size_t n = characters(text);
    return n >= width ? text : std::string(width - n, ' ') + text;
}

class Session {
public:
    Session(const Options& options, std::ostream& out) : o_(options), out_(out) {}
    ~Session() {
        if (server_) MprAdminServerDisconnect(server_);
    }

    bool connect() {
        if (MprAdminServerConnect(o_.server, &server_) == kErrorSuccess) return true;
        server_ = 0;
        out_ << "\nError: failed to connect RRAS server\n";
        return false;
    }

    // The connections, when the enumeration gave them all.
    bool enumerate() {
        uint32_t read = 0, total = 0;
        if (MprAdminConnectionEnum(server_, 0, connections_, kMaxPreferredLength, &read, &total) != kErrorSuccess)
            return false;
        return read == total;
    }

    bool ports(const RasConnection0& c, std::vector<RasPort0>& ports) {
        uint32_t read = 0, total = 0;
        return MprAdminPortEnum(server_, 0, c.connection, ports, kMaxPreferredLength, &read, &total) == kErrorSuccess &&
               read == total;
    }

    void disconnect(const std::string& user, const RasPort0& port) {
        out_ << "disconnecting user " << user << " on port " << port.portName << "...\n";
        MprAdminPortDisconnect(server_, port.port);
    }

    void list();
    void disconnectUser();
    void disconnectPort();
    void disconnectAll();

private:
    const Options& o_;
    std::ostream& out_;
    MprServerHandle server_ = 0;
    std::vector<RasConnection0> connections_;
};

void Session::list() {
    ServerInfo info;
    uint32_t version = NetServerGetInfo(o_.server, 101, info) == kErrorSuccess ? info.versionMajor : 4;
    std::string rule(79, '-');
    out_ << rule << "\n"
         << format("%8s %14s %8s %5s %5s %8s %8s %15s\n", "Port", "UserName", "Duration", "COut%", "CIn,%", "Xmited",
                   "Rcved", "Remote ip")
         << rule << "\n";
    if (!enumerate()) return;
    if (connections_.empty()) {
        out_ << "there are no active connections\n";
        return;
    }
    for (const RasConnection0& c : connections_) {
        RasConnection1 detail;
        std::vector<RasPort0> portList;
        if (MprAdminConnectionGetInfo(server_, 1, c.connection, detail) != kErrorSuccess) continue;
        uint32_t read = 0, total = 0;
        if (MprAdminPortEnum(server_, 0, c.connection, portList, kMaxPreferredLength, &read, &total) != kErrorSuccess ||
            portList.empty())
            continue;
        uint32_t d = c.connectDuration;
        std::string duration = format("%02u:%02u:%02u", d / 3600, d / 60 % 60, d % 60);
        const std::string& remote = version > 4 ? detail.ip.remoteAddress : detail.ip.address;
        out_ << padLeft(portList.front().portName, 8) << " " << padLeft(c.userName, 14) << " "
             << format("%8s %5u %5u %8u %8u ", duration.c_str(), detail.compressionRatioOut, detail.compressionRatioIn,
                       detail.bytesXmited, detail.bytesRcved)
             << padLeft(remote, 16) << "\n";
    }
}

void Session::disconnectUser() {
    if (!enumerate()) return;
    if (connections_.empty()) {
        out_ << "there are no active connections\n";
        return;
    }
    bool matched = false;
    for (const RasConnection0& c : connections_) {
        if (!iequals(c.userName, o_.user)) continue;
        matched = true;
        std::vector<RasPort0> portList;
        if (!ports(c, portList)) continue;
        for (const RasPort0& p : portList) disconnect(o_.user, p);
    }
    if (!matched) out_ << "there are no connections of this user\n";
}

void Session::disconnectPort() {
    if (!enumerate()) return;
    if (connections_.empty()) {
        out_ << "there are no active connections\n";
        return;
    }
    bool matched = false;
    for (const RasConnection0& c : connections_) {
        std::vector<RasPort0> portList;
        if (!ports(c, portList)) continue;
        for (const RasPort0& p : portList) {
            if (!iequals(p.portName, o_.port)) continue;
            matched = true;
            disconnect(c.userName, p);
        }
    }
    if (!matched) out_ << "there are no active connections on this port\n";
}

void Session::disconnectAll() {
    if (!enumerate()) return;
    if (connections_.empty()) {
        out_ << "there are no active connections\n";
        return;
    }
    for (const RasConnection0& c : connections_) {
        std::vector<RasPort0> portList;
        if (!ports(c, portList)) continue;
        for (const RasPort0& p : portList) disconnect(c.userName, p);
    }
}

}  // namespace

int runLineboss(const std::vector<std::string>& args, std::ostream& out) {
    Options o = parseOptions(args);
    if (o.actions == 0) {
        out << kHelp;
        return 0;
    }
    // One action runs; a combination of actions names none of them.
    if (o.actions != kList && o.actions != kUser && o.actions != kPort && o.actions != kAll) return 0;
    if (o.actions == kUser && o.user.empty()) {
        out << "you must provide username\n";
        return 0;
    }
    if (o.actions == kPort && o.port.empty()) {
        out << "you must provide portname\n";
        return 0;
    }
    Session session(o, out);
    if (!session.connect()) return 0;
    switch (o.actions) {
        case kList: session.list(); break;
        case kUser: session.disconnectUser(); break;
        case kPort: session.disconnectPort(); break;
        case kAll: session.disconnectAll(); break;
    }
    return 0;
}

}  // namespace zendral::tools
