/*
 * Runs job files dropped into the commands folder, where each line is a command that changes or
 * creates an account. poll() claims each marker under a try-lock and runJob() reads the job's
 * command file. execute() then cuts each line into fields with commandFields() and dispatches on
 * the first word to userCommand() or addUser(). Every result goes to the job's .ok file and to
 * commands.log, with any password masked. Account changes happen under the account table's lock
 * and the account's own lock and end in changed(), while password changes, user creation and plan
 * moves go through Operations as the built-in manager set up by the constructor.
 */
#include "service/management/ExternalCommands.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <mutex>

#include "common/Clock.h"
#include "common/FileSystem.h"
#include "common/ManagementProtocol.h"
#include "common/Messages.h"
#include "common/Text.h"
#include "common/TimeFormat.h"
#include "service/accounts/Account.h"
#include "service/accounts/AccountTable.h"
#include "service/core/Config.h"
#include "service/records/DbLogger.h"
#include "service/accounts/PasswordFile.h"
#include "service/accounts/RasUserProperties.h"
#include "service/core/ServiceLog.h"
#include "service/accounts/TariffTable.h"

namespace zendral::service {

using protocol::Reply;
using protocol::replyText;
using protocol::hasReplyCode;

namespace fs = std::filesystem;
using namespace command_code;

namespace {

// These bounds are enforced by passwordFault: a 14-character password passes, 15 characters give
// kLongPassword, and 2 give kSyntax.
constexpr size_t kMaxPassword = 14;
constexpr size_t kMinPassword = 3;
// The peer address recorded for every change a command makes, both in the log entries and in the
// money-change rows.
constexpr const char* kPeer = "service";

// Groups whose members administer the system: a program that adds users
// may not put anyone into them.
constexpr std::string_view kRefusedGroups[] = {
    "administrators",  "domain admins",   "enterprise admins", "schema admins",
    "account operators", "server operators", "backup operators", "print operators",
    "power users",     "Администраторы",  "администраторы",   "Администраторы домена",
    "Операторы учета", "Операторы сервера", "Операторы архива", "Операторы печати",
    "Опытные пользователи"};

// Trims the group and compares it without regard to case, so " Domain Admins " is refused just
// like "domain admins".
bool refusedGroup(std::string_view group) {
    std::string name = trim(group);
    return std::any_of(std::begin(kRefusedGroups), std::end(kRefusedGroups),
                       [&](std::string_view refused) { return iequals(name, refused); });
}

// shownLine stays empty here; execute() fills it in after the command returns.
CommandResult result(int code, int field = 0, std::string extra = {}) { return {code, field, std::move(extra), {}}; }

// A value: only "0"-"9", ".", "+" and "-", at least one digit, read whole.
bool readValue(std::string_view text, double& value) {
    if (text.find_first_not_of("0123456789.+-") != std::string_view::npos) return false;
    if (text.find_first_of("0123456789") == std::string_view::npos) return false;
    // from_chars does not accept a leading '+', so one is dropped here: "+12.5" reads 12.5, while
    // "++1", "-+1" and "--1" are refused.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.starts_with('+') || text.starts_with("-+") || text.starts_with("--")) return false;
    // The whole text must be consumed: "1-2" parses 1 and stops early, so it is refused.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

// A decimal whole number with an optional sign.
bool readWhole(std::string_view text, int& value) {
    // One '+' is dropped for from_chars; an empty text or a lone "+" fails the emptiness check,
    // and a value beyond int range sets an error.
    if (text.starts_with('+')) text.remove_prefix(1);
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

bool readPeriod(std::string_view text, Period& period) {
    static constexpr std::pair<std::string_view, Period> kPeriods[] = {
        {"total", kTotal}, {"month", kMonth}, {"week", kWeek}, {"day", kDay}};
    // The match ignores case, so "Month" selects kMonth; the comma expression stores the period
    // and then returns true.
    for (auto [word, p] : kPeriods)
        if (iequals(text, word)) return period = p, true;
    return false;
}

// A password a command may set: 3 to 14 characters, none of CR, LF or NUL.
CommandResult passwordFault(const std::string& password, int field) {
    // Length is tested first, so an over-long password reports kLongPassword even if it also holds
    // a forbidden character; the field number points at where the password stood.
    if (password.size() > kMaxPassword) return result(kLongPassword, field);
    if (password.size() < kMinPassword || !PasswordFile::validPassword(password)) return result(kSyntax, field);
    return result(kOk);
}

// Each call appends one line with its own newline, so .ok and commands.log grow by one line per
// command.
void appendLine(const std::string& path, const std::string& line) { appendToFile(path, line + "\n"); }

// The line with the field at `index` shown as "***".
std::string masked(std::string_view line, const std::vector<CommandField>& fields, size_t index) {
    // The index SIZE_MAX, used when a command carries no password, leaves the line unchanged.
    if (index >= fields.size()) return std::string(line);
    const CommandField& f = fields[index];
    // begin and end include the quotes, so a quoted password disappears whole: in "user bob
    // password secret" the field spans 18 to 24, giving "user bob password ***".
    return std::string(line.substr(0, f.begin)) + "***" + std::string(line.substr(f.end));
}

}  // namespace

// Fields are runs of non-blank characters, and a double quote toggles a state in which blanks
// belong to the field. The quote characters are dropped from text but stay inside begin..end: in
// `user "john smith" addmoney 5` the second field has text "john smith", begin 5 and end 17. A
// quote left open runs to the end of the line, and `""` gives a field with empty text.
std::vector<CommandField> commandFields(std::string_view line) {
    std::vector<CommandField> fields;
    size_t i = 0;
    auto blank = [&](size_t at) { return line[at] == ' ' || line[at] == '\t'; };
    while (i < line.size()) {
        while (i < line.size() && blank(i)) ++i;
        if (i == line.size()) break;
        CommandField field;
        field.begin = i;
        bool quoted = false;
        for (; i < line.size() && (quoted || !blank(i)); ++i) {
            if (line[i] == '"')
                quoted = !quoted;
            else
                field.text += line[i];
        }
        field.end = i;
        // Trimming happens after the quotes are removed, so blanks just inside the quotes are lost
        // as well.
        field.text = trim(field.text);
        fields.push_back(std::move(field));
    }
    return fields;
}

ExternalCommands::ExternalCommands(const OperationContext& context, Operations& operations,
                                   const std::string& programFolder)
    : c_(context), operations_(operations), folder_(programFolder + "commands/"),
      logPath_(context.log.logFolder() + "commands.log") {
    // The built-in manager has every rights bit set plus the any-address, all-plans and all-groups
    // flags, so mayConnectFrom, mayHandlePlan and mayHandleNtGroup all pass for it.
    manager_.name = kCommandManagerName;
    manager_.rights = ~0u;
    manager_.anyAddress = true;
    manager_.allPlans = true;
    manager_.allNtGroups = true;
}

// The comparison treats a return of 0 from makeFolders as success.
bool ExternalCommands::start() { return fileSystem().makeFolders(folder_) == 0; }

void ExternalCommands::poll() {
    // A monitor thread replaced by the watchdog may still be in a poll.
    std::unique_lock busy(pollMutex_, std::try_to_lock);
    // If another poll holds the lock, this call returns at once instead of waiting, so two polls
    // never run jobs together.
    if (!busy) return;
    std::vector<std::string> markers;
    std::error_code error;
    // A directory error ends the listing quietly; the markers found up to that point still run.
    for (fs::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error)) {
        std::string name = it->path().filename().string();
        // The length test drops a file named just ".go", whose job would have an empty base name.
        if (name.size() > 3 && name.ends_with(".go")) markers.push_back(name);
    }
    // Sorting by name makes jobs run in name order, whatever order the directory lists them in.
    std::sort(markers.begin(), markers.end());
    for (const std::string& marker : markers) {
        // The marker goes first: a job whose marker stays would run again.
        if (fileSystem().unlink(folder_ + marker) != 0) continue;
        // Strips ".go": the marker "pay17.go" runs the job whose base is folder_ + "pay17".
        runJob(folder_ + marker.substr(0, marker.size() - 3));
    }
}

void ExternalCommands::runJob(const std::string& base) {
    std::string text;
    // If X.cmd cannot be read, no command runs, but the unlink below still happens.
    if (fileSystem().read(base + ".cmd", text) == 0) {
        for (const std::string& raw : splitLines(text)) {
            std::string line = trim(raw);
            if (line.empty()) continue;
            CommandResult outcome = execute(line);
            // The .ok line is "code,shownLine", e.g. "2,user bob setmoney 5" for an unknown user;
            // any password is already masked.
            appendLine(base + ".ok", format("%d,%s", outcome.code, outcome.shownLine.c_str()));
            // commands.log gets the clock's local time followed by the logText() form of the
            // result.
            appendLine(logPath_, formatLocalTime("%d/%m/%Y - %H:%M:%S : ", c_.clock.now()) + logText(outcome));
        }
    }
    // X.cmd is removed only after every line has run, so a crash mid-job leaves it in place
    // without its marker.
    fileSystem().unlink(base + ".cmd");
}

std::string ExternalCommands::logText(const CommandResult& r) {
    // The description is message 3000 + code, so kNoPlan (9) uses message 3009; field and extra
    // are appended only when set, which gives four forms.
    std::string text(messageText(3000 + r.code));
    const char* line = r.shownLine.c_str();
    if (r.field && !r.extra.empty())
        return format("%s - %s (параметр #%d, доп. информация - %s )", line, text.c_str(), r.field, r.extra.c_str());
    if (r.field) return format("%s - %s (параметр #%d)", line, text.c_str(), r.field);
    if (!r.extra.empty()) return format("%s - %s (доп. информация - %s)", line, text.c_str(), r.extra.c_str());
    return format("%s - %s", line, text.c_str());
}

CommandResult ExternalCommands::execute(std::string_view line) {
    std::vector<CommandField> fields = commandFields(line);
    CommandResult outcome;
    size_t passwordField = SIZE_MAX;
    // The keyword is matched without regard to case; an empty field list yields an empty keyword
    // and therefore kSyntax on field 1.
    std::string keyword = fields.empty() ? std::string() : toLower(fields[0].text);
    if (keyword == "adduser") {
        // passwordField is a zero-based index: 2 is the third field, the adduser password, and for
        // "user NAME password X" it is 3.
        passwordField = 2;
        outcome = addUser(fields);
    } else if (keyword == "user") {
        if (fields.size() > 2 && toLower(fields[2].text) == "password") passwordField = 3;
        outcome = userCommand(fields);
    } else {
        outcome = result(kSyntax, 1);
    }
    // The line is masked whatever the outcome, so a rejected password is not logged either.
    outcome.shownLine = masked(line, fields, passwordField);
    return outcome;
}

// Saves a changed account: the time of the change, the file, the entry
// (2022, or 2023 for the dial-in right) and the users_changes row of a
// money change. The account's lock is held.
void ExternalCommands::changed(Account& account, double moneyBefore, int message, int32_t infoCode) {
    AccountRecord& r = account.record();
    // lastChange holds the service clock's time, narrowed to 32 bits.
    r.lastChange = int32_t(c_.clock.now());
    c_.accounts.save(account);
    c_.log.write(formatMessage(message, {manager_.name, kPeer, printableName(account.name())}));
    // A users_changes row is posted only when a database is attached and the balance differs from
    // moneyBefore; callers that change no money pass the current balance, so no row appears.
    if (c_.db && moneyBefore != r.balance)
        c_.db->postMoneyChange({account.name(), float(moneyBefore), float(r.balance), infoCode, kPeer});
}

CommandResult ExternalCommands::userCommand(const std::vector<CommandField>& fields) {
    // Fewer than three fields gives kSyntax with no field number.
    if (fields.size() < 3) return result(kSyntax);
    std::string name = accountName(fields[1].text);
    std::string operation = toLower(fields[2].text);
    // field(n) counts from one and returns null past the end, so on a four-field line field(4) is
    // the last field and field(5) is null.
    auto field = [&](size_t number) -> const std::string* {
        return number <= fields.size() ? &fields[number - 1].text : nullptr;
    };

    // The table lock stays held for the rest of the command, across the account lock taken below,
    // except on the password branch.
    MutexLock table(c_.accounts.mutex());
    auto account = c_.accounts.find(name);
    if (!account) return result(kNoUser, 2);
    if (operation == "password") {
        table.unlock();  // the user database may take its time
        return changePassword(name, field(4));
    }

    // Money, time and traffic: operation [period] value.
    struct Change {
        std::string_view word;
        int kind;  // 0 money, 1 time, 2 traffic
        int how;   // 0 set, 1 add, 2 per cent
    };
    static constexpr Change kChanges[] = {
        {"setmoney", 0, 0}, {"addmoney", 0, 1}, {"addmoney%", 0, 2}, {"settime", 1, 0}, {"addtime", 1, 1},
        {"addtime%", 1, 2}, {"settraf", 2, 0},  {"addtraf", 2, 1},   {"addtraf%", 2, 2}};
    for (const Change& change : kChanges) {
        if (operation != change.word) continue;
        Period period = kTotal;
        // Money takes its value from field 4; time and traffic put the period in field 4 and the
        // value in field 5, e.g. "user bob addtime month 3600".
        size_t valueField = change.kind == 0 ? 4 : 5;
        if (change.kind != 0) {
            if (!field(4)) return result(kFieldCount, 4);
            if (!readPeriod(*field(4), period)) return result(kSyntax, 4);
        }
        if (!field(valueField)) return result(kFieldCount, int(valueField));
        double value = 0;
        if (!readValue(*field(valueField), value)) return result(kNotNumber, int(valueField));
        // Negative values are refused when setting or adding time and traffic. Money accepts them,
        // and a per-cent change may be negative: addtraf% total -50 halves the total traffic.
        if (change.kind != 0 && change.how != 2 && value < 0) return result(kNegative, int(valueField));
        MutexLock lock(account->mutex());
        AccountRecord& r = account->record();
        // before is the balance even for time and traffic changes, so changed() posts a money row
        // only when money actually moved.
        double before = r.balance;
        double& target = change.kind == 0 ? r.balance : change.kind == 1 ? r.restTime[period] : r.restTraffic[period];
        if (change.how == 0) target = value;
        if (change.how == 1) target += value;
        // A per-cent change multiplies: addmoney% 10 turns 200 into 200 × 1.1 = 220.
        if (change.how == 2) target *= 1 + value * 0.01;
        changed(*account, before, 2022, info_code::kChangedByCommand);
        return result(kOk);
    }

    // All four resets are logged as entry 2022 with the money-reset info code.
    if (operation == "resettime" || operation == "resettraf" || operation == "resetstats" ||
        operation == "resetmoney") {
        MutexLock lock(account->mutex());
        double before = account->record().balance;
        std::time_t now = c_.clock.now();
        if (operation == "resettime") account->resetTime(now);
        if (operation == "resettraf") account->resetTraffic(now);
        if (operation == "resetstats") account->resetStatistics(now);
        if (operation == "resetmoney") account->resetMoney(now);
        changed(*account, before, 2022, info_code::kMoneyReset);
        return result(kOk);
    }

    if (operation == "dialin") {
        if (!field(4)) return result(kFieldCount, 4);
        std::string answer = toLower(*field(4));
        if (answer != "yes" && answer != "no") return result(kSyntax, 4);
        // Privileged names are refused before the account lock is taken and before any RAS call.
        if (c_.config.isPrivileged(name)) return result(kPrivileged, 2);
        MutexLock lock(account->mutex());
        RasProperties properties;
        // The current RAS properties are read first so that the callback mode and number are
        // written back unchanged; a missing RAS store, a failed read or a failed write gives
        // kFailed.
        if (!c_.rasUsers || !c_.rasUsers->read(*account, properties) ||
            !c_.rasUsers->set(*account, answer == "yes", properties.callbackMode, properties.phoneNumber))
            return result(kFailed);
        // Entry 2023 marks the dial-in change, and passing the current balance keeps changed()
        // from posting a money row.
        changed(*account, account->record().balance, 2023, info_code::kChangedByCommand);
        return result(kOk);
    }

    if (operation == "movetotrf") {
        if (!field(4)) return result(kFieldCount, 4);
        TariffPlan* target = c_.plans.find(trim(*field(4)));
        if (!target) return result(kNoPlan, 4);
        int options = 0;
        // OPTIONS may be left out and then stays 0; when given, it must be a whole number.
        if (field(5) && !readWhole(*field(5), options)) return result(kNotNumber, 5);
        // A false return is reported as kFailed with a fixed extra text.
        if (!operations_.moveAccount(*account, *target, options, manager_, kPeer))
            return result(kFailed, 0, "пользователь подключен");
        // The user draws his address from the new plan's now.
        if (c_.accounts.hooks.addressLocksChanged) c_.accounts.hooks.addressLocksChanged();
        // changed() is not called on this path, so lastChange is not set here and no money row is
        // posted; only the log entry is written.
        c_.log.write(formatMessage(2022, {manager_.name, kPeer, printableName(account->name())}));
        return result(kOk);
    }
    // An operation word that matches none of the above is reported against field 3.
    return result(kUnknownOperation, 3);
}

CommandResult ExternalCommands::changePassword(const std::string& name, const std::string* password) {
    // The checks run in order (missing field, privileged name, then length and characters), so
    // each call reports the first fault found.
    if (!password) return result(kFieldCount, 4);
    if (c_.config.isPrivileged(name)) return result(kPrivileged, 2);
    if (CommandResult fault = passwordFault(*password, 4); fault.code != kOk) return fault;
    // The name and new password go to Operations joined by a comma, and its protocol reply text is
    // mapped back to command codes below.
    std::string reply = operations_.changePassword(name + "," + *password, &manager_, kPeer);
    if (reply == replyText(Reply::kOk)) return result(kOk);
    if (reply == replyText(Reply::kUnknownUser)) return result(kNoUser, 2);
    // For a refused password, the user database's reason becomes extra: the reply from its fifth
    // character on.
    if (hasReplyCode(reply, Reply::kPasswordRefused)) return result(kFailed, 0, reply.substr(4));
    return result(kFailed);
}

CommandResult ExternalCommands::addUser(const std::vector<CommandField>& fields) {
    // Fewer than eleven fields gives kFieldCount with no field number; fields after the eleventh
    // are never read.
    if (fields.size() < 11) return result(kFieldCount);
    // text(n) counts from one; after the count check every n up to 11 is present.
    auto text = [&](size_t number) { return fields[number - 1].text; };
    NewUser user;
    user.name = text(2);
    user.password = text(3);
    user.fullName = text(4);
    user.plan = text(5);
    user.comment = text(6);
    user.email = text(7);
    user.ntGroup = text(8);
    user.callbackNumber = text(9);
    // Validation runs in field order, so the first faulty field is the one reported.
    if (!newUserNameFault(user.name).empty()) return result(kBadName, 2);
    if (CommandResult fault = passwordFault(user.password, 3); fault.code != kOk) return fault;
    if (!c_.plans.find(trim(user.plan))) return result(kNoPlan, 5);
    // An empty group means none and skips the refusal check.
    if (!user.ntGroup.empty() && refusedGroup(user.ntGroup)) return result(kGroupRefused, 8);
    int dialin = 0;
    if (!readWhole(text(10), dialin)) return result(kNotNumber, 10);
    if (!readWhole(text(11), user.callbackMode)) return result(kNotNumber, 11);
    // A number outside kCallbackNone..kCallbackByAdmin gives kSyntax rather than kNotNumber.
    if (user.callbackMode < kCallbackNone || user.callbackMode > kCallbackByAdmin) return result(kSyntax, 11);
    // Any non-zero DIALIN, such as 5 or -1, allows dial-in.
    user.dialin = dialin != 0;
    {
        // The table lock is held only for the existence check and is released before Operations
        // creates the user.
        MutexLock table(c_.accounts.mutex());
        if (c_.accounts.find(accountName(user.name))) return result(kUserExists, 2);
    }

    std::string reply = operations_.addUser(user, manager_, kPeer);
    if (reply == replyText(Reply::kOk)) return result(kOk);
    if (reply == replyText(Reply::kUnknownPlan)) return result(kNoPlan, 5);
    if (hasReplyCode(reply, Reply::kUserNotCreated)) return result(kFailed, 0, reply.substr(4));
    // A user who was created but not put into the group still reports kFailed, pointing at field 8
    // with an explanatory extra text.
    if (reply == replyText(Reply::kGroupNotJoined)) return result(kFailed, 8, "пользователь создан, но не добавлен в группу");
    return result(kFailed);
}

}  // namespace zendral::service
