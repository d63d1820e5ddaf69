// External command files: other programs (a web shop, a payment system, a
// script) change accounts without the management protocol by dropping a job
// into commands/ of the installation folder.
//
// A job X is three files: X.cmd, the commands one per line, written first;
// X.go, an empty marker created when X.cmd is complete; X.ok, the results,
// one line "code,command line" per command, appended by the service and
// left for the other program to remove.
//
// Once per monitor cycle the service takes every X.go. It deletes X.go
// before it runs the job (a job whose marker cannot be deleted is skipped,
// so no job ever runs twice), runs X.cmd line by line, and deletes X.cmd.
// Each command's X.ok line is written right after the command's account
// save, and a line goes to logs/commands.log. A service that dies in the
// middle of a job leaves X.cmd without its X.go: it is never run again by
// itself, and X.ok tells which of its lines were done.
//
// A line is cut into fields at blanks; double quotes enclose blanks. The
// commands:
//   user NAME setmoney|addmoney|addmoney% VALUE
//   user NAME settime|addtime|addtime%|settraf|addtraf|addtraf% PERIOD VALUE
//   user NAME dialin yes|no
//   user NAME resettime|resettraf|resetstats|resetmoney
//   user NAME password NEW-PASSWORD
//   user NAME movetotrf PLAN [OPTIONS]       (options of management operation 26)
//   adduser NAME PASSWORD FULL-NAME PLAN COMMENT E-MAIL NT-GROUP
//           CALLBACK-NUMBER DIALIN CALLBACK-MODE
// PERIOD is total, month, week or day; VALUE is in the units of the account
// record (currency, seconds, bytes). For adduser an empty e-mail means
// NAME@#maildomain, an empty group none; DIALIN is a decimal number
// (non-zero: may dial in) and CALLBACK-MODE 0 (none), 1 (set by the caller)
// or 2 (preset). Fields after the eleventh are ignored. A new user's account
// starts as its plan prescribes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "service/management/Managers.h"
#include "service/management/Operations.h"

namespace zendral::service {

// One field of a command line: its text, and where it stands in the line
// (quotes included), so that a password can be masked in the logs.
struct CommandField {
    std::string text;
    size_t begin = 0;
    size_t end = 0;
};

std::vector<CommandField> commandFields(std::string_view line);

struct CommandResult {
    int code = 0;       // 0 success; the result text is message 3000 + code
    int field = 0;      // the field that was wrong, counted from 1; 0 none
    std::string extra;  // additional text, e.g. the user database's error
    // The line as it may be logged (a password replaced by "***").
    std::string shownLine;
};

namespace command_code {
inline constexpr int kOk = 0;
inline constexpr int kSyntax = 1;
inline constexpr int kNoUser = 2;
inline constexpr int kUnknownOperation = 3;
inline constexpr int kFieldCount = 4;
inline constexpr int kNotNumber = 5;
inline constexpr int kNegative = 6;
inline constexpr int kFailed = 7;
inline constexpr int kUserExists = 8;
inline constexpr int kNoPlan = 9;
inline constexpr int kBadName = 10;
inline constexpr int kLongPassword = 11;
inline constexpr int kPrivileged = 12;
inline constexpr int kGroupRefused = 13;
}  // namespace command_code

class ExternalCommands {
public:
    // `operations` creates users, changes passwords and moves accounts, as
    // the manager "external command" from the address "service".
    ExternalCommands(const OperationContext& context, Operations& operations, const std::string& programFolder);

    // Creates commands/ when missing; false when it cannot be made.
    bool start();
    // Runs every job whose marker is there (the monitor cycle's step).
    void poll();
    // Executes one command line (already trimmed, not empty).
    CommandResult execute(std::string_view line);

    // The commands.log line for a result, without its time.
    static std::string logText(const CommandResult& result);

private:
    void runJob(const std::string& base);
    CommandResult userCommand(const std::vector<CommandField>& fields);
    CommandResult addUser(const std::vector<CommandField>& fields);
    CommandResult changePassword(const std::string& name, const std::string* password);
    // The account's lock is held.
    void changed(Account& account, double moneyBefore, int message, int32_t infoCode) REQUIRES(account.mutex());

    OperationContext c_;
    Operations& operations_;
    Manager manager_;
    std::string folder_;
    std::string logPath_;
    std::mutex pollMutex_;
};

}  // namespace zendral::service
