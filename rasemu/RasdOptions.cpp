#include "rasemu/RasdOptions.h"

#include "common/Text.h"
#include "platform/ComputerName.h"
#include "platform/RasBackend.h"

namespace zendral::rasemu {

const char* const kRasdUsage =
    "usage: rasd [--name NAME] [--version 4|5] [--ports PREFIX:COUNT[:TYPE[:SPEED]]]...\n"
    "            [--pool FIRST[:COUNT]] [--address ADDRESS] [--stopped] [--pending-ms N]\n"
    "            [--no-builtin-users] [--min-password N] [--socket-dir DIR]\n"
    "            [--state-dir DIR] [--registry FILE]\n";

namespace {

bool readCount(const std::string& text, uint32_t max, uint32_t& out) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    uint32_t n = static_cast<uint32_t>(std::stoul(text));
    if (n > max) return false;
    out = n;
    return true;
}

}  // namespace

std::optional<RasdOptions> parseRasdOptions(const std::vector<std::string>& args, std::string& error) {
    RasdOptions o;
    std::string name;
    bool customPorts = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) return false;
            out = args[++i];
            return true;
        };
        std::string v;
        if (a == "--stopped") {
            o.setup.serviceRunning = false;
        } else if (a == "--no-builtin-users") {
            o.setup.builtinAccounts = false;
        } else if (a == "--name" && value(v)) {
            name = v;
        } else if (a == "--version" && value(v) && (v == "4" || v == "5")) {
            o.setup.versionMajor = static_cast<uint32_t>(readInt(v));
        } else if (a == "--ports" && value(v)) {
            std::optional<std::vector<RasPortSetup>> ports = RasServerSetup::parsePorts(v);
            if (!ports) {
                error = "bad port list: " + v;
                return std::nullopt;
            }
            if (!customPorts) o.setup.ports.clear();
            customPorts = true;
            o.setup.ports.insert(o.setup.ports.end(), ports->begin(), ports->end());
        } else if (a == "--pool" && value(v)) {
            std::vector<std::string> f = split(v, ':');
            if (f.size() > 2 || ipFromText(f[0]) == 0 || (f.size() == 2 && !readCount(f[1], 16000000, o.setup.poolSize)) ||
                o.setup.poolSize == 0) {
                error = "bad address pool: " + v;
                return std::nullopt;
            }
            o.setup.poolFirst = f[0];
        } else if (a == "--address" && value(v) && ipFromText(v) != 0) {
            o.setup.serverAddress = v;
        } else if (a == "--pending-ms" && value(v)) {
            uint32_t ms = 0;
            if (!readCount(v, 600000, ms)) {
                error = "bad pending time: " + v;
                return std::nullopt;
            }
            o.setup.pendingTime = std::chrono::milliseconds(ms);
        } else if (a == "--min-password" && value(v)) {
            if (!readCount(v, 127, o.setup.minPasswordLength)) {
                error = "bad minimum password length: " + v;
                return std::nullopt;
            }
        } else if (a == "--socket-dir" && value(v)) {
            o.socketDir = v;
        } else if (a == "--state-dir" && value(v)) {
            o.stateDir = v;
        } else if (a == "--registry" && value(v)) {
            o.registryPath = v;
        } else {
            error = "unknown or incomplete option: " + a;
            return std::nullopt;
        }
    }
    std::optional<std::string> bare = platform::rasServerName(name);
    if (!bare) {
        error = "bad server name: " + name;
        return std::nullopt;
    }
    o.setup.name = *bare;
    if (o.socketDir.empty()) o.socketDir = platform::rasSocketDirectory();
    if (o.socketDir.back() != '/') o.socketDir += '/';
    if (o.stateDir.empty()) o.stateDir = o.socketDir;
    if (o.stateDir.back() != '/') o.stateDir += '/';
    if (!customPorts) o.setup.ports = RasServerSetup::defaultPorts();
    return o;
}

}  // namespace zendral::rasemu
