// The operations on connections, servers and the session.
#include <algorithm>
#include <mutex>

#include "common/ConnectionState.h"
#include "common/ManagementProtocol.h"
#include "common/Text.h"
#include "service/accounts/AccountTable.h"
#include "service/core/Config.h"
#include "service/core/ServiceIdentity.h"
#include "service/core/ServiceLog.h"
#include "service/management/Operations.h"
#include "service/monitor/MonitorRequests.h"
#include "service/monitor/ServerSchedule.h"
#include "service/records/ConnectionStates.h"

namespace zendral::service {

using protocol::Reply;
using protocol::replyText;

namespace {

// Answers the console's requests about live connections, RAS servers, their schedules and the
// session. Each operation takes the argument text, the calling manager and the peer, and returns a
// reply string built by replyText. Connection lists come from the shared connection states or the
// recent list and are sent as hex. Disconnects and exports are queued on the monitor requests
// object and written to the service log with the manager's name and peer. Server operations first
// pass the argument through knownServer, which accepts only names in servers(): the local server
// followed by the configured RAS servers. Optional collaborators in c_ are checked before use, and
// when one is absent the reply is empty or a refusal.
std::string hexOf(const std::vector<ConnectionState>& states) {
    return replyText(Reply::kOk, protocol::connectionsHex(states));
}

// The state of a RAS service as the console numbers it.
int consoleState(platform::ServiceState state) {
    // Maps the platform state to the console's number: Stopped gives 1, Running 2, StopPending 4
    // and StartPending 5. Any other value falls out of the switch and gives 0, the same number
    // serverState sends when the service cannot be opened.
    switch (state) {
        case platform::ServiceState::Stopped:
            return 1;
        case platform::ServiceState::Running:
            return 2;
        case platform::ServiceState::StopPending:
            return 4;
        case platform::ServiceState::StartPending:
            return 5;
    }
    return 0;
}

}  // namespace

std::string Operations::connectionTable(std::string_view, const Manager&, const std::string&) {
    // Without a connection-state store the reply is OK with the hex of an empty list, not an
    // error.
    return hexOf(c_.states ? c_.states->snapshot() : std::vector<ConnectionState>{});
}

std::string Operations::recentConnections(std::string_view, const Manager&, const std::string&) {
    // A missing recent list and a rememberLastConn of zero both give kNoRecentList, so the console
    // can tell this case apart from an empty list.
    if (!c_.recent || c_.config.rememberLastConn == 0) return replyText(Reply::kNoRecentList);
    return hexOf(c_.recent->copy());
}

std::string Operations::disconnectOne(std::string_view argument, const Manager& manager, const std::string& peer) {
    uint32_t number = uint32_t(readInt(argument));
    if (c_.states) {
        // Only connections whose number matches are checked. When such a connection's user has an
        // account, the manager must be allowed that account's current plan, or nothing is
        // disconnected.
        for (const ConnectionState& state : c_.states->snapshot()) {
            if (state.number != number) continue;
            auto account = c_.accounts.find(accountName(state.userNameText()));
            if (account && !mayHandlePlan(manager, account->currentPlan().name())) return replyText(Reply::kNotAllowed);
        }
    }
    // The request is only queued on the monitor, so the OK reply means it was queued, not that the
    // connection is already gone.
    c_.requests.disconnect(number);
    c_.log.write(formatMessage(2087, {manager.name, peer}));
    return replyText(Reply::kOk);
}

std::string Operations::disconnectAll(std::string_view, const Manager& manager, const std::string& peer) {
    // Every known server, the local one first, gets its own disconnect-all request.
    for (const std::string& server : servers()) c_.requests.disconnectAll(server);
    c_.log.write(formatMessage(2088, {manager.name, peer}));
    return replyText(Reply::kOk);
}

std::string Operations::exportUsersData(std::string_view, const Manager& manager, const std::string& peer) {
    c_.requests.requestExport();
    c_.log.write(formatMessage(2083, {manager.name, peer}));
    return replyText(Reply::kOk);
}

std::string Operations::statistics(std::string_view, const Manager&, const std::string&) {
    std::vector<uint8_t> block = c_.statisticsBlock ? c_.statisticsBlock() : std::vector<uint8_t>{};
    // An absent callback and an empty block both mean statistics are off.
    if (block.empty()) return replyText(Reply::kStatisticsOff);
    return replyText(Reply::kOk, protocol::blockHex(block));
}

std::string Operations::rasServers(std::string_view, const Manager&, const std::string&) {
    std::string reply = replyText(Reply::kOk);
    // Each name is followed by a comma, so two servers a and b give the OK head followed by a,b,
    // with a trailing comma.
    for (const std::string& server : servers()) reply += server + ",";
    return reply;
}

std::vector<std::string> Operations::servers() const {
    // The local server always comes first. A RAS server already in the list, the local one
    // included, is skipped, so RAS servers {b, a} with local server a give {a, b}.
    std::vector<std::string> names{c_.config.localServer};
    for (const std::string& server : c_.config.rasServers)
        if (std::find(names.begin(), names.end(), server) == names.end()) names.push_back(server);
    return names;
}

std::string Operations::knownServer(std::string_view argument) const {
    // The argument is trimmed, lowercased and given a leading double backslash if it lacks one, so
    // " SRV1 " becomes \\srv1. It is then compared unchanged with each entry of servers(), so an
    // entry matches only when it is stored in that same form.
    std::string name = toLower(trim(argument));
    if (!name.starts_with("\\\\")) name = "\\\\" + name;
    for (const std::string& server : servers())
        if (server == name) return server;
    // An empty result means the name is not one of the service's servers.
    return {};
}

std::string Operations::serverState(std::string_view argument, const Manager&, const std::string&) {
    std::string server = knownServer(argument);
    if (server.empty()) return replyText(Reply::kUnknownServer);
    // The version comes from the serverVersion callback when one is set, and is 5 otherwise.
    RasServiceController controller(server, c_.serverVersion ? c_.serverVersion(server) : 5);
    int state = controller.open() ? consoleState(controller.state()) : 0;
    return replyText(Reply::kOk, std::to_string(state));
}

std::string Operations::controlRas(std::string_view argument, const Manager& manager, const std::string& peer,
                                   bool start) {
    std::string server = knownServer(argument);
    if (server.empty()) return replyText(Reply::kUnknownServer);
    // The attempt is logged before the controller is opened, so failed starts and stops are logged
    // too.
    c_.log.write(formatMessage(start ? 2085 : 2086, {manager.name, peer, server}));
    RasServiceController controller(server, c_.serverVersion ? c_.serverVersion(server) : 5);
    // Opening the controller must succeed before start or stop is tried. Either failure gives the
    // refusal specific to starting or to stopping.
    bool done = controller.open() && (start ? controller.start() : controller.stop());
    if (!done) return start ? replyText(Reply::kRasNotStarted) : replyText(Reply::kRasNotStopped);
    return replyText(Reply::kOk);
}

std::string Operations::startRas(std::string_view a, const Manager& m, const std::string& p) {
    return controlRas(a, m, p, true);
}
std::string Operations::stopRas(std::string_view a, const Manager& m, const std::string& p) {
    return controlRas(a, m, p, false);
}

std::string Operations::readSchedule(std::string_view argument, const Manager&, const std::string&) {
    std::string server = knownServer(argument);
    // A name outside servers(), a missing schedule callback or a null schedule from that callback
    // all give kUnknownServer.
    ServerSchedule* schedule = server.empty() || !c_.schedule ? nullptr : c_.schedule(server);
    if (!schedule) return replyText(Reply::kUnknownServer);
    return replyText(Reply::kOk, protocol::blockHex(schedule->bytes()));
}

std::string Operations::writeSchedule(std::string_view argument, const Manager& manager, const std::string& peer) {
    // The argument must hold a whole schedule record. The record's own server field picks the
    // schedule, so the target server comes from the block itself.
    auto bytes = protocol::readBlock(argument, protocol::schedule_record::kSize);
    if (!bytes) return replyText(Reply::kBadSchedule);
    protocol::ScheduleRecord record = *protocol::decodeScheduleRecord(*bytes);
    std::string server = knownServer(record.server);
    ServerSchedule* schedule = server.empty() || !c_.schedule ? nullptr : c_.schedule(server);
    if (!schedule) return replyText(Reply::kUnknownServer);
    std::vector<uint8_t> block = protocol::encodeSchedule(record.schedule);
    // The encoded schedule is passed as exactly kScheduleSize bytes. A failed save gives
    // kBadSchedule and nothing is logged.
    if (!schedule->save(std::span<const uint8_t, kScheduleSize>(block.data(), kScheduleSize)))
        return replyText(Reply::kBadSchedule);
    c_.log.write(formatMessage(2091, {manager.name, peer, server}));
    return replyText(Reply::kOk);
}

std::string Operations::sessionBlock(std::string_view, const Manager& manager, const std::string&) {
    using namespace protocol::options_block;
    protocol::OptionsBlock block;
    block.build = uint32_t(kBuildNumber);
    // Each enabled config switch sets its option bit. The build number, the remembered-connection
    // count and the calling manager's own rights go into the same block.
    block.options = (c_.config.readDialinOnStartup ? kDialinKnown : 0) | (c_.config.usersData ? kUsersData : 0) |
                    (c_.config.enableStats ? kStatistics : 0);
    block.rememberLastConn = c_.config.rememberLastConn;
    block.rights = manager.rights;
    return replyText(Reply::kOk, protocol::blockHex(protocol::encodeOptions(block)));
}

}  // namespace zendral::service
