/*
 * Holds the list of managers, with their rights, allowed addresses, plans and NT groups, and reads
 * and writes it as the config/users.cfg text file. parseManagers() turns <user>...</user> blocks
 * into Manager values, and formatManagers() writes them back in a form the parser reads again.
 * Managers keeps the list under mutex_: load() replaces it wholesale, find() and list() return
 * copies, and add(), change() and remove() edit it and then save() it, keeping the previous file
 * as a .bak copy. Names are matched without regard to case throughout.
 */
#include "service/management/Managers.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/AtomicFile.h"
#include "common/Text.h"
#include "service/core/ServiceLog.h"

namespace zendral::service {

// Maps each rights bit to the word used on a UserRights line; both reading and writing go through
// this table, so a bit outside it is never written as a line.
const RightName kRightNames[14] = {
    {right::kAddUsers, "r_addusers"},
    {right::kMoveUsers, "r_moveusers"},
    {right::kDelUsers, "r_delusers"},
    {right::kChangeUsers, "r_changeusers"},
    {right::kStopStartRras, "r_stopstartrras"},
    {right::kChangeSchedule, "r_changeschedule"},
    {right::kResetWork, "r_resetwork"},
    {right::kResetMoney, "r_resetmoney"},
    {right::kResetStats, "r_resetstats"},
    {right::kChangeDialin, "r_changedialin"},
    {right::kChangePassword, "r_changepassword"},
    {right::kDisconnectUsers, "r_disconnectusers"},
    {right::kExportToUsersData, "r_exporttousersdata"},
    {right::kEditManagers, "r_editmanagers"},
};

namespace {

bool listHolds(const std::vector<std::string>& list, std::string_view name) {
    // The name is trimmed and lowered, then compared without regard to case against each entry.
    std::string key = toLower(trim(name));
    return std::any_of(list.begin(), list.end(), [&](const std::string& item) { return iequals(item, key); });
}

// The value of a set line: "*" sets the flag, else the pieces between ","
// are added, lowered and trimmed.
template <typename Add>
void readSet(std::string_view value, bool& all, Add add) {
    if (value.find('*') != std::string_view::npos) {
        all = true;
        return;
    }
    for (const std::string& piece : split(value, ',')) {
        std::string item = toLower(trim(piece));
        // Empty pieces, such as the one after a trailing comma, are skipped.
        if (!item.empty()) add(std::move(item));
    }
}

void readLine(Manager& manager, std::string_view line, std::string_view lower) {
    // The value is whatever follows as many characters as the key has, trimmed on the left:
    // "Name\t\tbob" gives "bob". Keys match the lowered line by prefix.
    auto value = [&](std::string_view key) { return trimLeft(line.substr(key.size())); };
    if (lower.starts_with("name")) {
        manager.name = value("name");
    } else if (lower.starts_with("desc")) {
        manager.description = value("desc");
    } else if (lower.starts_with("password")) {
        manager.password = value("password");
    } else if (lower.starts_with("userrights")) {
        // UserRights lines add to one another: "*" grants all rights, and an unknown word is
        // ignored.
        std::string right = toLower(trim(value("userrights")));
        if (right == "*") manager.rights = right::kAll;
        for (const RightName& known : kRightNames)
            if (right == known.name) manager.rights |= known.bit;
    } else if (lower.starts_with("accessfromip")) {
        readSet(value("accessfromip"), manager.anyAddress,
                [&](std::string item) { manager.addresses.insert(std::move(item)); });
    } else if (lower.starts_with("managekrogroups")) {
        readSet(value("managekrogroups"), manager.allPlans,
                [&](std::string item) { manager.plans.push_back(std::move(item)); });
    } else if (lower.starts_with("managentgroups")) {
        readSet(value("managentgroups"), manager.allNtGroups,
                [&](std::string item) { manager.ntGroups.push_back(std::move(item)); });
    }
}

std::string setText(bool all, const auto& items) {
    // An empty list writes an empty value, which reads back as no entries with the flag clear; the
    // trailing comma is skipped when read back.
    if (all) return "*";
    std::string text;
    for (const std::string& item : items) text += item + ",";
    return text;
}

}  // namespace

bool mayHandlePlan(const Manager& manager, std::string_view plan) {
    return manager.allPlans || listHolds(manager.plans, plan);
}

bool mayHandleNtGroup(const Manager& manager, std::string_view group) {
    return manager.allNtGroups || listHolds(manager.ntGroups, group);
}

bool mayConnectFrom(const Manager& manager, std::string_view dottedAddress) {
    // The peer address is lowered to match the lowered entries that readSet stores.
    return manager.anyAddress || manager.addresses.count(toLower(dottedAddress)) > 0;
}

std::vector<Manager> parseManagers(std::string_view text, const std::function<void(const std::string&)>& added) {
    std::vector<Manager> list;
    std::optional<Manager> open;
    // close() keeps a finished block only if it has a name not already taken, so of two blocks
    // whose names differ only in case, the first wins; added() then reports the kept name.
    auto close = [&] {
        if (!open) return;
        bool taken = std::any_of(list.begin(), list.end(),
                                 [&](const Manager& m) { return iequals(m.name, open->name); });
        if (!open->name.empty() && !taken) {
            list.push_back(std::move(*open));
            if (added) added(list.back().name);
        }
        open.reset();
    };
    for (const std::string& raw : split(text, '\n')) {
        std::string line = trimRight(raw);
        if (line.empty()) continue;
        std::string lower = toLower(trim(line));
        if (lower.starts_with("//")) continue;
        if (lower == "<user>") {
            // A new <user> while another block is open closes that block first.
            close();
            open.emplace();
        } else if (lower == "</user>") {
            close();
        } else if (open) {
            // The key is read from the line without its leading blanks.
            std::string_view body = std::string_view(line).substr(line.find_first_not_of(" \t"));
            readLine(*open, body, lower);
        }
    }
    return list;  // a block still open at the end is dropped
}

std::string formatManagers(const std::vector<Manager>& managers) {
    std::string text;
    // Lines end in CR LF, and a blank line follows each block.
    auto line = [&](const std::string& content) { text += content + "\r\n"; };
    for (const Manager& m : managers) {
        line("<user>");
        line("Name\t\t" + m.name);
        line("Password\t" + m.password);
        line("Desc\t\t" + m.description);
        line("AccessFromIp\t" + setText(m.anyAddress, m.addresses));
        line("ManageKroGroups\t" + setText(m.allPlans, m.plans));
        line("ManageNTGroups\t" + setText(m.allNtGroups, m.ntGroups));
        for (const RightName& known : kRightNames)
            if (m.rights & known.bit) line(std::string("UserRights\t") + known.name);
        line("</user>");
        line("");
    }
    return text;
}

Managers::Managers(std::string programFolder, ServiceLog* log)
    : path_(programFolder + "config/users.cfg"), log_(log) {}

std::string Managers::backupPath() const {
    // Replaces the last three characters, so config/users.cfg becomes config/users.bak.
    return path_.substr(0, path_.size() - 3) + "bak";
}

void Managers::load() {
    if (log_) log_->message(4000);
    std::ifstream in(path_, std::ios::binary);
    std::stringstream text;
    // A missing or unreadable file yields empty text and therefore an empty list.
    if (in) text << in.rdbuf();
    auto list = parseManagers(text.str(), [&](const std::string& name) {
        if (log_) log_->message(4001, name);
    });
    // Parsing happens outside the lock; the lock is held only to swap in the new list.
    MutexLock lock(mutex_);
    managers_ = std::move(list);
}

std::optional<Manager> Managers::find(std::string_view name) const {
    MutexLock lock(mutex_);
    for (const Manager& m : managers_)
        if (iequals(m.name, name)) return m;
    return std::nullopt;
}

std::vector<Manager> Managers::list() const {
    MutexLock lock(mutex_);
    return managers_;
}

// Callers in this file hold mutex_ while using the returned iterator.
std::vector<Manager>::iterator Managers::locate(std::string_view name) {
    return std::find_if(managers_.begin(), managers_.end(), [&](const Manager& m) { return iequals(m.name, name); });
}

bool Managers::add(const Manager& manager) {
    MutexLock lock(mutex_);
    if (manager.name.empty() || locate(manager.name) != managers_.end()) return false;
    managers_.push_back(manager);
    save();
    return true;
}

bool Managers::change(const Manager& manager) {
    MutexLock lock(mutex_);
    auto found = locate(manager.name);
    if (found == managers_.end()) return false;
    std::string name = found->name;  // the name keeps its case as stored
    *found = manager;
    found->name = name;
    save();
    return true;
}

bool Managers::remove(std::string_view name) {
    MutexLock lock(mutex_);
    auto found = locate(name);
    if (found == managers_.end()) return false;
    managers_.erase(found);
    save();
    return true;
}

// Called by add, change and remove with mutex_ held. The current file is copied to the backup
// first, with any copy error left unchecked, and then the file is replaced with the new text. The
// return value says whether the write succeeded, but entry 4007 is logged either way.
bool Managers::save() {
    std::error_code error;
    std::filesystem::copy_file(path_, backupPath(), std::filesystem::copy_options::overwrite_existing, error);
    bool written = bool(replaceFile(path_, formatManagers(managers_)));
    if (log_) log_->message(4007);
    return written;
}

}  // namespace zendral::service
