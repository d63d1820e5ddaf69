// The operations on connections, servers and the session.
#include <algorithm>
#include <mutex>

#include "common/ConnectionState.h"
#include "common/HexText.h"
#include "common/LittleEndian.h"
#include "common/Text.h"
#include "service/AccountTable.h"
#include "service/Config.h"
#include "service/ConnectionStates.h"
#include "service/MonitorRequests.h"
#include "service/Operations.h"
#include "service/ServerSchedule.h"
#include "service/ServiceLog.h"

namespace zendral::service {

namespace {

std::string hexOf(const std::vector<ConnectionState>& states) {
    std::string text = "200|";
    for (const ConnectionState& state : states) {
        auto bytes = encodeConnectionState(state);
        text += hexHighFirst(bytes.data(), bytes.size());
    }
    return text;
}

}  // namespace

std::string Operations::connectionTable(std::string_view, const Manager&, const std::string&) {
    return hexOf(c_.states ? c_.states->snapshot() : std::vector<ConnectionState>{});
}

std::string Operations::recentConnections(std::string_view, const Manager&, const std::string&) {
    if (!c_.recent || c_.config.rememberLastConn == 0) return "329|";
    return hexOf(c_.recent->copy());
}

std::string Operations::disconnectOne(std::string_view argument, const Manager& manager, const std::string& peer) {
    uint32_t number = uint32_t(readInt(argument));
    if (c_.states) {
        for (const ConnectionState& state : c_.states->snapshot()) {
            if (state.number != number) continue;
            auto account = c_.accounts.find(accountName(state.userNameText()));
            if (account && !mayHandlePlan(manager, account->currentPlan().name())) return "330|";
        }
    }
    c_.requests.disconnect(number);
    c_.log.write(formatMessage(2087, {manager.name, peer}));
    return "200|";
}

std::string Operations::disconnectAll(std::string_view, const Manager& manager, const std::string& peer) {
    for (const std::string& server : servers()) c_.requests.disconnectAll(server);
    c_.log.write(formatMessage(2088, {manager.name, peer}));
    return "200|";
}

std::string Operations::exportUsersData(std::string_view, const Manager& manager, const std::string& peer) {
    c_.requests.requestExport();
    c_.log.write(formatMessage(2083, {manager.name, peer}));
    return "200|";
}

std::string Operations::statistics(std::string_view, const Manager&, const std::string&) {
    std::vector<uint8_t> block = c_.statisticsBlock ? c_.statisticsBlock() : std::vector<uint8_t>{};
    if (block.empty()) return "326|";
    return "200|" + hexHighFirst(block.data(), block.size());
}

std::string Operations::rasServers(std::string_view, const Manager&, const std::string&) {
    std::string reply = "200|";
    for (const std::string& server : servers()) reply += server + ",";
    return reply;
}

std::vector<std::string> Operations::servers() const {
    std::vector<std::string> names{c_.config.localServer};
    for (const std::string& server : c_.config.rasServers)
        if (std::find(names.begin(), names.end(), server) == names.end()) names.push_back(server);
    return names;
}

std::string Operations::knownServer(std::string_view argument) const {
    std::string name = toLower(trim(argument));
    if (!name.starts_with("\\\\")) name = "\\\\" + name;
    for (const std::string& server : servers())
        if (server == name) return server;
    return {};
}

std::string Operations::serverState(std::string_view argument, const Manager&, const std::string&) {
    std::string server = knownServer(argument);
    if (server.empty()) return "327|";
    RasServiceController controller(server, c_.serverVersion ? c_.serverVersion(server) : 5);
    int state = controller.open() ? int(controller.state()) : 0;
    return "200|" + std::to_string(state);
}

std::string Operations::controlRas(std::string_view argument, const Manager& manager, const std::string& peer,
                                   bool start) {
    std::string server = knownServer(argument);
    if (server.empty()) return "327|";
    c_.log.write(formatMessage(start ? 2085 : 2086, {manager.name, peer, server}));
    RasServiceController controller(server, c_.serverVersion ? c_.serverVersion(server) : 5);
    bool done = controller.open() && (start ? controller.start() : controller.stop());
    if (!done) return start ? "317|" : "318|";
    return "200|";
}

std::string Operations::startRas(std::string_view a, const Manager& m, const std::string& p) {
    return controlRas(a, m, p, true);
}
std::string Operations::stopRas(std::string_view a, const Manager& m, const std::string& p) {
    return controlRas(a, m, p, false);
}

std::string Operations::readSchedule(std::string_view argument, const Manager&, const std::string&) {
    std::string server = knownServer(argument);
    ServerSchedule* schedule = server.empty() || !c_.schedule ? nullptr : c_.schedule(server);
    if (!schedule) return "327|";
    auto bytes = schedule->bytes();
    return "200|" + hexHighFirst(bytes.data(), bytes.size());
}

// The schedule record: the server name (16 bytes, NUL-padded), then the
// 337-byte schedule block.
std::string Operations::writeSchedule(std::string_view argument, const Manager& manager, const std::string& peer) {
    constexpr size_t kNameSize = 16;
    std::vector<uint8_t> bytes;
    if (argument.size() != 2 * (kNameSize + kScheduleSize) || !readHexHighFirst(argument, bytes)) return "328|";
    bytes[kNameSize - 1] = 0;
    std::string name(reinterpret_cast<const char*>(bytes.data()));
    std::string server = knownServer(name);
    ServerSchedule* schedule = server.empty() || !c_.schedule ? nullptr : c_.schedule(server);
    if (!schedule) return "327|";
    if (!schedule->save(std::span<const uint8_t, kScheduleSize>(bytes.data() + kNameSize, kScheduleSize)))
        return "328|";
    c_.log.write(formatMessage(2091, {manager.name, peer, server}));
    return "200|";
}

std::string Operations::sessionBlock(std::string_view, const Manager& manager, const std::string&) {
    using namespace session_block;
    std::array<uint8_t, kSize> block{};
    uint32_t options = (c_.config.readDialinOnStartup ? 0x1 : 0) | (c_.config.usersData ? 0x2 : 0) |
                       (c_.config.enableStats ? 0x4 : 0);
    le::putU32(block, kBuild, kBuildNumber);
    le::putU32(block, kOptions, options);
    le::putU32(block, kZero, 0);
    le::putI32(block, kRememberLastConn, c_.config.rememberLastConn);
    le::putU32(block, kRights, manager.rights);
    return "200|" + hexHighFirst(block.data(), block.size());
}

}  // namespace zendral::service
