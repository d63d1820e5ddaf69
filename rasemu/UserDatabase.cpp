#include "rasemu/UserDatabase.h"

#include <algorithm>

#include "common/Text.h"
#include "platform/ErrorText.h"

namespace zendral::rasemu {

using namespace platform;

namespace {

constexpr std::string_view kStateHeader = "zendral rasd users 1";
constexpr size_t kMaxUserName = 20;
constexpr size_t kMaxGroupName = 256;
constexpr size_t kMaxText = 1024;

std::string escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out;
}

std::optional<std::string> unescape(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i == text.size()) return std::nullopt;
        switch (text[i]) {
            case '\\': out += '\\'; break;
            case 't': out += '\t'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            default: return std::nullopt;
        }
    }
    return out;
}

// A decimal or hexadecimal ("0x") number that is all digits.
std::optional<uint32_t> readNumber(std::string_view text) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty() || text.size() > 10) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        int digit = (c >= '0' && c <= '9') ? c - '0'
                    : (base == 16 && c >= 'a' && c <= 'f') ? c - 'a' + 10
                    : (base == 16 && c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                           : -1;
        if (digit < 0) return std::nullopt;
        value = value * base + digit;
    }
    if (value > 0xFFFFFFFFull) return std::nullopt;
    return static_cast<uint32_t>(value);
}

const char* kindName(GroupKind kind) { return kind == GroupKind::Global ? "global" : "local"; }

bool textFits(const UserInfo& user) {
    return user.password.size() <= kMaxText && user.fullName.size() <= kMaxText && user.comment.size() <= kMaxText;
}

}  // namespace

bool UserDatabase::validName(std::string_view name, size_t maxLength) {
    if (name.empty() || name.size() > maxLength) return false;
    if (name.find_first_not_of(". ") == std::string_view::npos) return false;
    for (char c : name) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
        if (std::string_view("\"/\\[]:;|=,+*?<>").find(c) != std::string_view::npos) return false;
    }
    return true;
}

UserDatabase UserDatabase::withBuiltinAccounts() {
    UserDatabase db;
    UserInfo admin;
    admin.name = "Administrator";
    admin.password = "admin";
    admin.comment = "Built-in account for administering the computer/domain";
    admin.privilege = 2;
    UserInfo guest;
    guest.name = "Guest";
    guest.comment = "Built-in account for guest access to the computer/domain";
    guest.flags = kUfAccountDisable | kUfPasswdCantChange | kUfDontExpirePasswd;
    guest.privilege = 0;
    db.add(admin, 0);
    db.add(guest, 0);
    db.addGroup(GroupKind::Global, {"None", "Ordinary users"});
    db.addGroup(GroupKind::Local, {"Administrators", "Members can fully administer the computer/domain"});
    db.addGroup(GroupKind::Local, {"Users", "Ordinary users"});
    db.addGroup(GroupKind::Local, {"Guests", "Users granted guest access to the computer/domain"});
    db.addMember(GroupKind::Global, "None", "Administrator");
    db.addMember(GroupKind::Global, "None", "Guest");
    db.addMember(GroupKind::Local, "Administrators", "Administrator");
    db.addMember(GroupKind::Local, "Guests", "Guest");
    return db;
}

const UserRecord* UserDatabase::find(std::string_view name) const {
    auto it = users_.find(toLower(name));
    return it == users_.end() ? nullptr : &it->second;
}

std::vector<const UserRecord*> UserDatabase::users() const {
    std::vector<const UserRecord*> out;
    out.reserve(users_.size());
    for (const auto& [key, user] : users_) out.push_back(&user);
    return out;
}

UserInfo UserDatabase::atLevel(const UserRecord& user, uint32_t level) {
    const UserInfo& u = user.info;
    UserInfo out;
    out.name = u.name;
    if (level == 1) {
        out.privilege = u.privilege;
        out.comment = u.comment;
        out.flags = u.flags | kUfNormalAccount | kUfScript;
    } else if (level == 10) {
        out.comment = u.comment;
        out.fullName = u.fullName;
    } else if (level == 20) {
        out.fullName = u.fullName;
        out.comment = u.comment;
        out.flags = u.flags | kUfNormalAccount | kUfScript;
        out.userId = u.userId;
    }
    return out;
}

unsigned UserDatabase::add(const UserInfo& user, uint32_t minPasswordLength) {
    if (!validName(user.name, kMaxUserName)) return kNerrBadUsername;
    if (!textFits(user)) return kErrorInvalidParameter;
    std::string key = toLower(user.name);
    if (users_.count(key)) return kNerrUserExists;
    for (const auto& groups : groups_)
        if (groups.count(key)) return kNerrGroupExists;
    if (user.password.size() < minPasswordLength) return kNerrPasswordTooShort;
    UserRecord record;
    record.info = user;
    record.info.flags = user.flags & kUfSettable;
    record.info.userId = nextUserId_++;
    users_.emplace(key, std::move(record));
    ++version_;
    return kErrorSuccess;
}

unsigned UserDatabase::remove(std::string_view name) {
    auto it = users_.find(toLower(name));
    if (it == users_.end()) return kNerrUserNotFound;
    for (auto& groups : groups_)
        for (auto& [key, group] : groups)
            std::erase_if(group.members, [&](const std::string& m) { return iequals(m, name); });
    users_.erase(it);
    ++version_;
    return kErrorSuccess;
}

unsigned UserDatabase::getInfo(std::string_view name, uint32_t level, UserInfo& out) const {
    if (!validUserLevel(level)) return kErrorInvalidLevel;
    const UserRecord* user = find(name);
    if (!user) return kNerrUserNotFound;
    out = atLevel(*user, level);
    return kErrorSuccess;
}

unsigned UserDatabase::setInfo(std::string_view name, uint32_t level, const UserInfo& in, uint32_t minPasswordLength) {
    if (level != 1 && level != 1003 && level != 1007 && level != 1008 && level != 1011) return kErrorInvalidLevel;
    auto it = users_.find(toLower(name));
    if (it == users_.end()) return kNerrUserNotFound;
    if (!textFits(in)) return kErrorInvalidParameter;
    UserInfo& u = it->second.info;
    bool setsPassword = level == 1003 || (level == 1 && !in.password.empty());
    if (setsPassword && in.password.size() < minPasswordLength) return kNerrPasswordTooShort;
    if (setsPassword) u.password = in.password;
    if (level == 1 || level == 1007) u.comment = in.comment;
    if (level == 1 || level == 1008) u.flags = in.flags & kUfSettable;
    if (level == 1) u.privilege = in.privilege;
    if (level == 1011) u.fullName = in.fullName;
    ++version_;
    return kErrorSuccess;
}

unsigned UserDatabase::getRas(std::string_view name, RasUser0& out) const {
    const UserRecord* user = find(name);
    if (!user) return kNerrUserNotFound;
    out = user->ras;
    return kErrorSuccess;
}

unsigned UserDatabase::setRas(std::string_view name, const RasUser0& in) {
    auto it = users_.find(toLower(name));
    if (it == users_.end()) return kNerrUserNotFound;
    if (in.phoneNumber.size() > kRasMaxPhoneNumber) return kErrorInvalidParameter;
    it->second.ras = in;
    ++version_;
    return kErrorSuccess;
}

unsigned UserDatabase::groupNotFound(GroupKind) const { return kNerrGroupNotFound; }

GroupRecord* UserDatabase::findGroup(GroupKind kind, std::string_view name) {
    auto& groups = groups_[static_cast<int>(kind)];
    auto it = groups.find(toLower(name));
    return it == groups.end() ? nullptr : &it->second;
}

const GroupRecord* UserDatabase::findGroup(GroupKind kind, std::string_view name) const {
    const auto& groups = groups_[static_cast<int>(kind)];
    auto it = groups.find(toLower(name));
    return it == groups.end() ? nullptr : &it->second;
}

std::vector<GroupInfo> UserDatabase::groups(GroupKind kind) const {
    std::vector<GroupInfo> out;
    for (const auto& [key, group] : groups_[static_cast<int>(kind)]) out.push_back({group.name, group.comment});
    return out;
}

unsigned UserDatabase::addGroup(GroupKind kind, const GroupInfo& group) {
    if (!validName(group.name, kMaxGroupName) || group.comment.size() > kMaxText) return kErrorInvalidParameter;
    std::string key = toLower(group.name);
    if (findGroup(GroupKind::Global, key) || findGroup(GroupKind::Local, key) || users_.count(key))
        return kind == GroupKind::Global ? kNerrGroupExists : kErrorAliasExists;
    groups_[static_cast<int>(kind)].emplace(key, GroupRecord{group.name, group.comment, {}});
    ++version_;
    return kErrorSuccess;
}

unsigned UserDatabase::removeGroup(GroupKind kind, std::string_view name) {
    if (groups_[static_cast<int>(kind)].erase(toLower(name)) == 0) return groupNotFound(kind);
    ++version_;
    return kErrorSuccess;
}

unsigned UserDatabase::addMember(GroupKind kind, std::string_view groupName, std::string_view userName) {
    GroupRecord* group = findGroup(kind, groupName);
    if (!group) return groupNotFound(kind);
    const UserRecord* user = find(userName);
    if (!user) return kind == GroupKind::Global ? kNerrUserNotFound : kErrorNoSuchMember;
    for (const std::string& m : group->members)
        if (iequals(m, userName)) return kind == GroupKind::Global ? kNerrUserInGroup : kErrorMemberInAlias;
    group->members.push_back(user->info.name);
    ++version_;
    return kErrorSuccess;
}

unsigned UserDatabase::removeMember(GroupKind kind, std::string_view groupName, std::string_view userName) {
    GroupRecord* group = findGroup(kind, groupName);
    if (!group) return groupNotFound(kind);
    if (!find(userName)) return kind == GroupKind::Global ? kNerrUserNotFound : kErrorNoSuchMember;
    size_t removed = std::erase_if(group->members, [&](const std::string& m) { return iequals(m, userName); });
    if (removed == 0) return kNerrUserNotInGroup;
    ++version_;
    return kErrorSuccess;
}

unsigned UserDatabase::members(GroupKind kind, std::string_view groupName, std::vector<std::string>& out) const {
    const GroupRecord* group = findGroup(kind, groupName);
    if (!group) return groupNotFound(kind);
    out = group->members;
    return kErrorSuccess;
}

std::string UserDatabase::serialize() const {
    std::string out(kStateHeader);
    out += format("\nnext-id\t%u\n", nextUserId_);
    for (const auto& [key, user] : users_) {
        const UserInfo& u = user.info;
        out += "user\t" + escape(u.name) + "\t" + escape(u.password) + "\t" + escape(u.fullName) + "\t" +
               escape(u.comment) + format("\t0x%x\t%u\t%u\t%u\t", u.flags, u.userId, u.privilege, user.ras.privilege) +
               escape(user.ras.phoneNumber) + "\n";
    }
    for (GroupKind kind : {GroupKind::Global, GroupKind::Local}) {
        for (const auto& [key, group] : groups_[static_cast<int>(kind)]) {
            out += format("group\t%s\t", kindName(kind)) + escape(group.name) + "\t" + escape(group.comment) + "\n";
            for (const std::string& m : group.members)
                out += format("member\t%s\t", kindName(kind)) + escape(group.name) + "\t" + escape(m) + "\n";
        }
    }
    return out;
}

std::optional<UserDatabase> UserDatabase::parse(std::string_view text, int* errorLine) {
    UserDatabase db;
    std::vector<std::string> lines = split(text, '\n');
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    auto fail = [&](size_t index) -> std::optional<UserDatabase> {
        if (errorLine) *errorLine = static_cast<int>(index + 1);
        return std::nullopt;
    };
    if (lines.empty() || stripCarriageReturn(lines[0]) != kStateHeader) return fail(0);
    uint32_t nextId = 1000;
    for (size_t i = 1; i < lines.size(); ++i) {
        std::vector<std::string> raw = split(stripCarriageReturn(lines[i]), '\t');
        std::vector<std::string> f;
        for (const std::string& r : raw) {
            std::optional<std::string> value = unescape(r);
            if (!value) return fail(i);
            f.push_back(*value);
        }
        if (f[0] == "next-id" && f.size() == 2) {
            std::optional<uint32_t> n = readNumber(f[1]);
            if (!n) return fail(i);
            nextId = *n;
        } else if (f[0] == "user" && f.size() == 10) {
            std::optional<uint32_t> flags = readNumber(f[5]), id = readNumber(f[6]), priv = readNumber(f[7]),
                                    ras = readNumber(f[8]);
            if (!flags || !id || !priv || !ras || *ras > 0xFF) return fail(i);
            UserInfo u{f[1], f[2], f[3], f[4], *flags, *priv, 0};
            if (db.add(u, 0) != kErrorSuccess) return fail(i);
            UserRecord& record = db.users_[toLower(u.name)];
            record.info.userId = *id;
            if (db.setRas(u.name, RasUser0{static_cast<uint8_t>(*ras), f[9]}) != kErrorSuccess) return fail(i);
        } else if ((f[0] == "group" || f[0] == "member") && f.size() == 4 && (f[1] == "global" || f[1] == "local")) {
            GroupKind kind = f[1] == "global" ? GroupKind::Global : GroupKind::Local;
            unsigned result = f[0] == "group" ? db.addGroup(kind, {f[2], f[3]}) : db.addMember(kind, f[2], f[3]);
            if (result != kErrorSuccess) return fail(i);
        } else {
            return fail(i);
        }
    }
    db.nextUserId_ = nextId;
    for (const auto& [key, user] : db.users_) db.nextUserId_ = std::max(db.nextUserId_, user.info.userId + 1);
    db.version_ = 0;
    return db;
}

}  // namespace zendral::rasemu
