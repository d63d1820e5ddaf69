#include "tools/kromigrate/Migration.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "common/LittleEndian.h"
#include "common/Text.h"

namespace zendral::tools {

namespace O = old_layout;

namespace {

constexpr const char* kComment = "auto converted from KRO 1.0.9bXX";
constexpr const char* kDays[] = {"#Monday\n", "#Tuesday\n", "#Wednesday\n", "#Thursday\n",
                                 "#Friday\n", "#Saturday\n", "#Sunday\n"};

bool holds(std::span<const uint8_t> b, O::Field f) { return b.size() >= f.end(); }

// Each word of the field that the value holds whole; a value cut short
// inside the field keeps the words before the cut.
template <typename T, size_t N>
void getWords(std::span<const uint8_t> b, O::Field f, std::array<T, N>& words) {
    for (size_t i = 0; i < N && b.size() >= f.offset + 4 * (i + 1); ++i) words[i] = T(le::getU32(b, f.offset + 4 * i));
}

void getWord(std::span<const uint8_t> b, O::Field f, uint32_t& word) {
    if (holds(b, f)) word = le::getU32(b, f.offset);
}

int trafficMode(uint32_t flags) { return (flags & 0x80) ? 2 : (flags & 0x40) ? 1 : 0; }

double kilobytes(uint32_t kb) { return double(uint64_t(kb) * 1024); }

std::string dotted(uint32_t address) {
    if (address == 0) return "*";
    return format("%u.%u.%u.%u", address & 0xFF, (address >> 8) & 0xFF, (address >> 16) & 0xFF, address >> 24);
}

// Creates the file only when it does not exist yet; a file left half
// written by an error is removed again.
void writeNewFile(const std::string& path, std::string_view bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return;
    bool ok = ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    ok = (::close(fd) == 0) && ok;
    if (!ok) ::unlink(path.c_str());
}

}  // namespace

OldGroup decodeOldGroup(std::span<const uint8_t> b) {
    OldGroup g;
    getWord(b, O::kGroupConcurrent, g.concurrent);
    getWords(b, O::kGroupTimeLimits, g.timeLimits);
    getWord(b, O::kGroupFlags, g.flags);
    getWords(b, O::kGroupTrafficLimits, g.trafficLimits);
    getWords(b, O::kGroupHours, g.hours);
    if (holds(b, O::kGroupPause)) g.pause = b[O::kGroupPause.offset];
    return g;
}

OldUser decodeOldUser(std::span<const uint8_t> b) {
    OldUser u;
    getWord(b, O::kUserFirstLogin, u.firstLogin);
    getWord(b, O::kUserCalls, u.calls);
    getWord(b, O::kUserOnline, u.online);
    getWord(b, O::kUserSent, u.sent);
    getWord(b, O::kUserReceived, u.received);
    getWord(b, O::kUserFlags, u.flags);
    getWord(b, O::kUserAddress, u.address);
    getWords(b, O::kUserRestTime, u.restTime);
    getWords(b, O::kUserRestTraffic, u.restTraffic);
    getWords(b, O::kUserTimeLimits, u.timeLimits);
    getWord(b, O::kUserTrafficFlags, u.trafficFlags);
    getWords(b, O::kUserTrafficLimits, u.trafficLimits);
    getWord(b, O::kUserExpiry, u.expiry);
    return u;
}

AccountRecord convertUser(std::string_view user, std::string_view group, const OldUser& old) {
    AccountRecord r;
    setFieldText(r.userName, toLower(user), 19);
    setFieldText(r.tariff, toLower(group), 19);
    setFieldText(r.address, dotted(old.address));
    setFieldText(r.comment, kComment);
    if (old.flags & 0x4) r.flags |= account_flag::kNoCommonLog | account_flag::kNoOwnLog;
    if (old.flags & 0x100) r.flags |= account_flag::kOwnTime;
    if (old.flags & 0x200) r.flags |= account_flag::kOwnTraffic;
    if (old.flags & 0x1) r.flags |= account_flag::kConcurrentAllowed;
    r.firstLogin = int32_t(old.firstLogin);
    r.lifetimeStart = int32_t(old.firstLogin);
    r.calls = int32_t(old.calls);
    r.onlineTime = old.online;
    r.bytesSent = kilobytes(old.sent);
    r.bytesReceived = kilobytes(old.received);
    r.dialinExpiry = (old.flags & 0x20) ? int32_t(old.expiry) : 0;
    for (size_t i = 0; i < 4; ++i) {
        r.restTime[i] = old.restTime[i];
        r.restTraffic[i] = kilobytes(old.restTraffic[i]);
    }
    for (size_t i = 0; i < 5; ++i) {
        r.timeLimits[i] = old.timeLimits[i];
        r.trafficLimits[i] = kilobytes(old.trafficLimits[i]);
    }
    r.trafficMode = trafficMode(old.trafficFlags);
    return r;
}

std::string tariffText(std::string_view group, const OldGroup& old) {
    std::string t = format("#name\t\t\t%s\n", std::string(group).c_str());
    t += "#desc\t\t\t\n#removeDialIn\t\t0\n#removeAccount\t\t0\n#moveToGroup\t\t0\n#moveGroupName\t\t\n"
         "#moveReset\t\t0\n#moveResFirstLogin\t0\n#removeIp\t\t0\n#accountLifeTime\t0\n";
    t += format("#concConnection\t\t%d\n", old.concurrent != 0 ? 1 : 0);
    t += "#disconnectBoth\t\t1\n#addrLock\t\t*\n#idleSeconds\t\t0\n#idleBytes\t\t0\n#minLineSpeed\t\t0\n"
         "#maxLineSpeed\t\t0\n";
    t += format("#timeBetwCalls\t\t%d\n", int(old.pause));
    t += "#loginCmd\t\t\n#logoutCmd\t\t\n\n";

    const char* timeKeys[] = {"#timeTotal", "#timeMonth", "#timeWeek", "#timeDay", "#timeSession"};
    for (size_t i = 0; i < 5; ++i) t += format("%s\t\t%d\n", timeKeys[i], old.timeLimits[i] / 60);
    const char* trafficKeys[] = {"#trafTotal", "#trafMonth", "#trafWeek", "#trafDay", "#trafSession"};
    for (size_t i = 0; i < 5; ++i) t += format("%s\t\t%d\n", trafficKeys[i], old.trafficLimits[i]);
    t += format("#trafMode\t\t%d\n\n", trafficMode(old.flags));

    t += "#defMoney\t\t0\n#accountLimit\t\t0\n#sendWarn\t\t0\n#1Warn\t\t\t0\n#2Warn\t\t\t0\n#3Warn\t\t\t0\n"
         "#defSentCost\t\t0.0\n#defRecdCost\t\t0.0\n#defHourCost\t\t0.0\n#defAcceptCn\t\t1\n"
         "#perHourParametersBegin\n";
    for (size_t day = 0; day < 7; ++day) {
        t += kDays[day];
        for (int h = 0; h < 24; ++h)
            t += format(" %02d-%02d=%d,%0.4f,%0.4f,%0.4f\n", h, h + 1, int((old.hours[day] >> h) & 1u), 0.0, 0.0, 0.0);
    }
    t += "#perHourParametersEnd\n";
    return t;
}

void migrate(const platform::Registry& registry, const std::string& programFolder) {
    std::string domain = registry.getString("SOFTWARE\\Zendral", "PreferedDomain").value_or("");
    std::string tariffFolder = programFolder + "tariff";
    std::string usersFolder = programFolder + "users";
    std::error_code ec;
    std::filesystem::create_directories(tariffFolder, ec);
    std::filesystem::create_directories(usersFolder, ec);

    std::string groupsKey = "SOFTWARE\\Zendral\\Domains\\" + domain + "\\groups";
    for (const auto& [groupValue, groupData] : registry.values(groupsKey)) {
        if (groupData.type == platform::RegType::String) continue;
        std::string group = toLower(groupValue);
        OldGroup oldGroup = decodeOldGroup(groupData.data());
        for (const auto& [userValue, userData] : registry.values(groupsKey + "\\" + groupValue + "\\users")) {
            if (userData.type == platform::RegType::String) continue;
            std::string user = toLower(userValue);
            if (!isSafeFileName(user)) continue;
            AccountBytes bytes = encodeAccount(convertUser(user, group, decodeOldUser(userData.data())));
            writeNewFile(usersFolder + "/" + user + ".dat",
                         std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        }
        if (isSafeFileName(group)) writeNewFile(tariffFolder + "/" + group + ".trf", tariffText(group, oldGroup));
    }
}

}  // namespace zendral::tools
