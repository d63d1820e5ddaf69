#include "service/core/Config.h"

#include <algorithm>
#include <climits>
#include <fstream>
#include <sstream>

#include "common/Messages.h"
#include "common/SettingsLine.h"
#include "common/Text.h"
#include "common/TimeFormat.h"
#include "platform/ComputerName.h"

namespace zendral::service {

namespace {

std::string withLeadingUnc(std::string name) {
    return name.starts_with("\\\\") ? name : "\\\\" + name;
}

std::string folderWithSlash(std::string folder) {
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

int clampCheckEvery(int v) { return (v < 5 || v > 300) ? 5 : v; }
int clampRange(int v, int low, int high) { return v < low ? low : v > high ? high : v; }
// Minutes as seconds; a number of minutes whose seconds an int cannot hold
// gives the most (or least) it can.
int minutesToSeconds(int minutes) {
    return int(std::clamp<long long>(minutes * 60LL, INT_MIN, INT_MAX));
}

// One row per key: the key as matched and how its value is taken. The order
// of the rows is the order in which keys are tested; the first match wins.
// `text` is the value as read (letter case kept), `lowered` the same part
// of the lower-cased, trimmed copy.
struct KeyRow {
    std::string_view key;
    void (*apply)(Config& c, const std::string& text, const std::string& lowered);
};

const KeyRow kKeys[] = {
    {"#accountserver", [](Config& c, const std::string& t, const std::string&) {
         std::string name = trimLeft(t);
         c.accountServer = name.empty() ? c.computerName : name;
         c.accountServerUnc = withLeadingUnc(c.accountServer);
     }},
    {"#listenport", [](Config& c, const std::string& t, const std::string&) { c.listenPort = readInt(t); }},
    {"#addrasserver", [](Config& c, const std::string& t, const std::string&) {
         std::string name = toLower(trim(t));
         if (!name.empty()) c.rasServers.push_back(withLeadingUnc(name));
     }},
    {"#checkevery", [](Config& c, const std::string& t, const std::string&) { c.checkEvery = clampCheckEvery(readInt(t)); }},
    {"#privilegedusers", [](Config& c, const std::string& t, const std::string&) { c.privilegedUsers = readNameList(t); }},
    {"#holidays", [](Config& c, const std::string& t, const std::string&) {
         std::vector<std::string> days = readNameList(t);
         c.holidays = std::set<std::string>(days.begin(), days.end());
     }},
    {"#copyaddrlkcfg", [](Config& c, const std::string& t, const std::string&) {
         std::string folder = trim(t);
         if (!folder.empty()) c.addrLockCopies.push_back(folderWithSlash(folder) + "addrlock.cfg");
     }},
    {"#copycfgevery", [](Config& c, const std::string& t, const std::string&) { c.copyCfgEvery = minutesToSeconds(readInt(t)); }},
    {"#rememberlastconn", [](Config& c, const std::string& t, const std::string&) { c.rememberLastConn = clampRange(readInt(t), 10, 500); }},
    {"#enablestats", [](Config& c, const std::string& t, const std::string&) { c.enableStats = readInt(t); }},
    {"#enableexternalcommands", [](Config& c, const std::string& t, const std::string&) { c.enableExternalCommands = readInt(t); }},
    {"#updateinfoinsam", [](Config& c, const std::string& t, const std::string&) { c.updateInfoInSam = readInt(t); }},
    {"#hashpasswords", [](Config& c, const std::string& t, const std::string&) { c.hashPasswords = readInt(t); }},
    {"#createbakfiles", [](Config& c, const std::string& t, const std::string&) { c.createBakFiles = readInt(t); }},
    {"#readdialinonstartup", [](Config& c, const std::string& t, const std::string&) { c.readDialinOnStartup = readInt(t); }},
    {"#discusersfromaccounts", [](Config& c, const std::string& t, const std::string&) { c.discUsersFromAccounts = readInt(t); }},
    {"#deluserstable", [](Config& c, const std::string& t, const std::string&) { c.delUsersTable = readInt(t); }},
    {"#removewhendeluser", [](Config& c, const std::string& t, const std::string&) { c.removeWhenDelUser = readInt(t); }},
    {"#movetodir", [](Config& c, const std::string& t, const std::string&) {
         std::string folder = trim(t);
         c.moveToDir = folderWithSlash(folder);
         c.moveOnDelete = !folder.empty();
     }},
    {"#passwordfile", [](Config& c, const std::string& t, const std::string&) { c.passwordFile = trimLeft(t); }},
    {"#connexporttime", [](Config& c, const std::string& t, const std::string&) {
         int v = readInt(t);
         c.connExportTime = v <= 60 ? 60 : v;
     }},
    {"#checkaccounts", [](Config& c, const std::string& t, const std::string&) { c.checkAccounts = readInt(t); }},
    {"#connstatetime", [](Config& c, const std::string& t, const std::string&) { c.connStateTime = readInt(t); }},
    {"#connstatetpl", [](Config& c, const std::string& t, const std::string&) { c.connStateTpl = trimLeft(t); }},
    {"#connstatehtml", [](Config& c, const std::string& t, const std::string&) { c.connStateHtml = trimLeft(t); }},
    {"#clienttool", [](Config& c, const std::string& t, const std::string&) { c.clientTool = readInt(t); }},
    {"#clientport", [](Config& c, const std::string& t, const std::string&) { c.clientPort = readInt(t); }},
    {"#accountstrafcomp", [](Config& c, const std::string& t, const std::string&) { c.accountsTrafComp = readInt(t); }},
    {"#accountsconcconn", [](Config& c, const std::string&, const std::string& l) { c.accountsConcConn = readInt(l); }},
    {"#smtpserver", [](Config& c, const std::string& t, const std::string&) { c.smtpServer = trimLeft(t); }},
    {"#smtpport", [](Config& c, const std::string& t, const std::string&) { c.smtpPort = readInt(t); }},
    {"#mailwhen", [](Config& c, const std::string& t, const std::string&) { c.mailWhen = readInt(t); }},
    {"#maildomain", [](Config& c, const std::string& t, const std::string&) { c.mailDomain = trimLeft(t); }},
    {"#mailfrom", [](Config& c, const std::string& t, const std::string&) { c.mailFrom = trimLeft(t); }},
    {"#sendername", [](Config& c, const std::string& t, const std::string&) { c.senderName = trimLeft(t); }},
    {"#adminemail", [](Config& c, const std::string& t, const std::string&) { c.adminEmail = trimLeft(t); }},
    {"#loggingtype", [](Config& c, const std::string& t, const std::string&) { c.loggingType = readInt(t); }},
    {"#loggingto", [](Config& c, const std::string& t, const std::string&) {
         int v = readInt(t);
         c.loggingTo = v >= 3 ? 2 : v;
     }},
    {"#usersdata", [](Config& c, const std::string& t, const std::string&) { c.usersData = readInt(t); }},
    {"#userschanges", [](Config& c, const std::string& t, const std::string&) { c.usersChanges = readInt(t); }},
    {"#logcycletime", [](Config& c, const std::string& t, const std::string&) { c.logCycleTime = readInt(t); }},
    // "#logdsn" comes last; no statement key above is a prefix of it, so a
    // "#logdsn" line is never taken for a statement.
    {"#createtable", [](Config& c, const std::string& t, const std::string&) { c.createTable = trimLeft(t); }},
    {"#insertstring", [](Config& c, const std::string& t, const std::string&) { c.insertString = trimLeft(t); }},
    {"#createusrtable", [](Config& c, const std::string& t, const std::string&) { c.createUsrTable = trimLeft(t); }},
    {"#insertusrstr", [](Config& c, const std::string& t, const std::string&) { c.insertUsrStr = trimLeft(t); }},
    {"#updateusrstr", [](Config& c, const std::string& t, const std::string&) { c.updateUsrStr = trimLeft(t); }},
    {"#createtrntable", [](Config& c, const std::string& t, const std::string&) { c.createTrnTable = trimLeft(t); }},
    {"#inserttrnstr", [](Config& c, const std::string& t, const std::string&) { c.insertTrnStr = trimLeft(t); }},
    {"#logdsn", [](Config& c, const std::string& t, const std::string&) { c.logDsn = trim(t); }},
};

const std::vector<std::string_view>& keyNames() {
    static const std::vector<std::string_view> names = [] {
        std::vector<std::string_view> v;
        for (const KeyRow& row : kKeys) v.push_back(row.key);
        return v;
    }();
    return names;
}

}  // namespace

Config Config::withDefaults() { return withDefaults(platform::computerName()); }

Config Config::withDefaults(std::string name) {
    Config c;
    c.computerName = toLower(name.substr(0, 16));
    c.localServer = "\\\\" + c.computerName;
    c.accountServer = c.computerName;
    c.accountServerUnc = c.localServer;
    c.createTable = std::string(messageText(2076));
    c.insertString = std::string(messageText(2077));
    c.createUsrTable = std::string(messageText(2011));
    c.insertUsrStr = std::string(messageText(2012));
    c.updateUsrStr = std::string(messageText(2013));
    c.createTrnTable = std::string(messageText(2064));
    c.insertTrnStr = std::string(messageText(2065));
    return c;
}

void Config::parseLine(std::string_view line) {
    SettingsLine match = matchSettingsLine(line, keyNames());
    if (match.key < 0) return;
    const KeyRow& row = kKeys[size_t(match.key)];
    std::string lowered = match.lowered.substr(std::min(match.lowered.size(), row.key.size()));
    row.apply(*this, match.value, lowered);
}

void Config::parse(std::string_view text) {
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        parseLine(text.substr(start, end - start));
        start = end + 1;
    }
}

std::string Config::pathIn(const std::string& programFolder) { return programFolder + "config/kro.cfg"; }

bool Config::load(const std::string& programFolder) {
    std::ifstream in(pathIn(programFolder), std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    parse(text.str());
    return true;
}

bool Config::isHoliday(const std::tm& local) const { return holidays.count(formatTime("%d%m", local)) > 0; }

bool Config::isPrivileged(std::string_view user) const {
    std::string name = toLower(trim(user));
    for (const std::string& p : privilegedUsers)
        if (p == name) return true;
    return false;
}

}  // namespace zendral::service
