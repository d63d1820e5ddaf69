// The operations on the manager list (41-45). Fields of 42, 44 and 45 are
// separated by the byte 0xAC, items of the group and plan lists by 0xAD.
#include <algorithm>

#include "common/AccountRecord.h"
#include "common/ManagementProtocol.h"
#include "common/Text.h"
#include "service/management/Operations.h"
#include "service/core/ServiceLog.h"

namespace zendral::service {

using protocol::Reply;
using protocol::replyText;

namespace {

// Reads and writes the manager list kept in c_.managers for the console. Managers travel as fields
// separated by kField, and a manager's address, NT group and plan lists travel as separated items.
// A list that grants everything is sent and read as a single star. readManagerFields turns the
// console's text into a Manager and refuses control characters. Add, change and delete each write
// the acting manager and the peer to the log, but only after the store reports success.
constexpr char kField = '\xAC';
constexpr char kItem = '\xAD';

// A list whose all flag is set is sent as "*" whatever its items. Otherwise each item is followed
// by the separator, so {a, b} with a comma gives "a,b,".
std::string listText(bool all, const auto& items, char separator) {
    if (all) return "*";
    std::string text;
    for (const std::string& item : items) text += item + separator;
    return text;
}

template <typename Add>
void readList(const std::string& text, char separator, bool& all, Add add) {
    // A star anywhere in the text sets the all flag and leaves the list untouched, so "a, *" means
    // every item.
    if (text.find('*') != std::string::npos) {
        all = true;
        return;
    }
    for (const std::string& piece : split(text, separator)) {
        // Items are trimmed and lowercased. Empty pieces, such as the one after a trailing
        // separator, are dropped.
        std::string item = toLower(trim(piece));
        if (!item.empty()) add(std::move(item));
    }
}

// A field that will stand in a line of users.cfg: no control characters,
// so no field can add lines or keys to the file.
bool lineSafe(const std::string& text) {
    // Tab is the only control character let through.
    return std::none_of(text.begin(), text.end(), [](char ch) { return uint8_t(ch) < 0x20 && ch != '\t'; });
}

// name, description, rights, password, addresses, NT groups, plans.
std::optional<Manager> readManagerFields(std::string_view argument) {
    std::vector<std::string> fields = split(argument, kField);
    // Fewer than seven fields refuse the whole manager; fields after the seventh are ignored.
    if (fields.size() < 7) return std::nullopt;
    for (size_t i = 0; i < 7; ++i)
        if (!lineSafe(fields[i])) return std::nullopt;
    Manager manager;
    // Only the name is trimmed; description and password are kept as sent. An empty name after
    // trimming refuses the manager.
    manager.name = trim(fields[0]);
    manager.description = fields[1];
    manager.rights = uint32_t(readInt(fields[2]));
    manager.password = fields[3];
    if (manager.name.empty()) return std::nullopt;
    readList(fields[4], ',', manager.anyAddress, [&](std::string a) { manager.addresses.insert(std::move(a)); });
    readList(fields[5], kItem, manager.allNtGroups, [&](std::string g) { manager.ntGroups.push_back(std::move(g)); });
    readList(fields[6], kItem, manager.allPlans, [&](std::string p) { manager.plans.push_back(std::move(p)); });
    return manager;
}

}  // namespace

std::string Operations::listManagers(std::string_view, const Manager&, const std::string&) {
    std::string reply = replyText(Reply::kOk);
    // Each manager is sent as name,description followed by a semicolon.
    for (const Manager& m : c_.managers.list()) reply += m.name + "," + m.description + ";";
    return reply;
}

std::string Operations::readManager(std::string_view argument, const Manager&, const std::string&) {
    auto found = c_.managers.find(trim(argument));
    if (!found) return replyText(Reply::kUnknownUser);
    const Manager& m = *found;
    // The reply carries the rights, the password and the three lists, each ended by kField. The
    // name and description are not repeated.
    std::string reply = replyText(Reply::kOk, std::to_string(m.rights) + kField + m.password + kField);
    reply += listText(m.anyAddress, m.addresses, ',') + kField;
    reply += listText(m.allNtGroups, m.ntGroups, kItem) + kField;
    reply += listText(m.allPlans, m.plans, kItem) + kField;
    return reply;
}

std::string Operations::deleteManager(std::string_view argument, const Manager& manager, const std::string& peer) {
    std::string name = trim(argument);
    if (!c_.managers.remove(name)) return replyText(Reply::kUnknownUser);
    c_.log.write(formatMessage(2099, {manager.name, peer, printableName(name)}));
    return replyText(Reply::kOk);
}

std::string Operations::changeManager(std::string_view argument, const Manager& manager, const std::string& peer) {
    auto changed = readManagerFields(argument);
    if (!changed) return replyText(Reply::kMissingField);
    // change fails for a name that is not in the list, so a changed manager must already exist.
    // add, by contrast, fails for a name already there.
    if (!c_.managers.change(*changed)) return replyText(Reply::kUnknownUser);
    c_.log.write(formatMessage(4008, {manager.name, peer, changed->name}));
    return replyText(Reply::kOk);
}

std::string Operations::addManager(std::string_view argument, const Manager& manager, const std::string& peer) {
    auto added = readManagerFields(argument);
    if (!added) return replyText(Reply::kMissingField);
    if (!c_.managers.add(*added)) return replyText(Reply::kManagerExists);
    c_.log.write(formatMessage(4009, {manager.name, peer, added->name}));
    return replyText(Reply::kOk);
}

}  // namespace zendral::service
