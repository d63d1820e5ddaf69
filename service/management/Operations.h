// The numbered operations of the management protocol: the request text
// "number|argument" of a manager (or of the client listener, for the
// password change) in, the reply text "code|data" out. Request numbers,
// reply codes and the blocks' layouts: common/ManagementProtocol.h.
//
// Every operation checks its right first (400), then every field taken
// from the request. Operations that name a user or a plan also require
// that the manager may handle that plan (330); lists of users leave out
// (24) or refuse (25, 26) users of plans he may not handle. Operations on
// accounts take the account table lock, then the account's own.
//
// What the protocol leaves to this system:
// - operation 18 answers the state of the server's RAS service as the
//   console numbers it: 1 stopped, 2 running, 4 stop pending, 5 start
//   pending, 0 when it cannot be asked.
// - operation 22 names a connection by its connection number (offset 0 of
//   the connection record), unique across all servers.
// - operation 9's staleness check compares, byte for byte, the last login
//   (offset 252), the online time (260) and the time of the last change
//   (400) of the sent record with the account as it is now (319); 332
//   means the account is no longer on the plan named in the sent record.
// - operations 25 and 26 refuse (and list under 322) privileged users,
//   unknown users, users of plans the manager may not handle and, in 26,
//   users connected now, whose plan the monitor is charging by.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/AccountRecord.h"
#include "common/ManagementProtocol.h"
#include "service/accounts/Account.h"
#include "service/management/Managers.h"

namespace zendral {
class Clock;
}

namespace zendral::service {

struct Config;
class TariffTable;
class TariffPlan;
class AccountTable;
class ServiceLog;
class ConnectionStates;
class RecentConnections;
class PasswordFile;
class DbLogger;
class MonitorRequests;
class RasUserProperties;
class ServerSchedule;

// The rule for names of new users (operation 17, and the command files):
// 1 to 19 characters, none of them a control character or one of
// * + , / : ; < = > ? [ \ ] | or a double quote; the rule's text when the
// name breaks it, else empty.
std::string newUserNameFault(std::string_view name);

// Whether a new user's group is a global or a local one; kEither: a
// global group of that name, else a local one.
enum class NtGroupKind { kEither, kGlobal, kLocal };

// A user to create: the system user and his account.
struct NewUser {
    std::string name;
    std::string plan;
    std::string password;
    std::string fullName;
    std::string comment;
    std::string email;    // empty: name@#maildomain
    std::string ntGroup;  // empty: no group
    NtGroupKind ntGroupKind = NtGroupKind::kEither;
    uint32_t userFlags = 0;  // of the system user (only the settable ones are used)
    bool dialin = false;
    bool moneyByTariff = false;  // the plan's default money, not the record's
    int callbackMode = 0;
    std::string callbackNumber;
    // The whole account record as operation 17 sends it; none: the account
    // starts as its plan prescribes.
    std::optional<AccountRecord> record;
};

// The manager name under which the external command files act. Money
// changes he makes are recorded as the service's (actor "service"; info
// code 1 for a new user).
inline constexpr const char* kCommandManagerName = "external command";

// What the operations work on. Pointers may be null where the service runs
// without that part (no connection list, no password file, no database).
struct OperationContext {
    const Config& config;
    TariffTable& plans;
    AccountTable& accounts;
    Managers& managers;
    ServiceLog& log;
    const Clock& clock;
    MonitorRequests& requests;
    ConnectionStates* states = nullptr;
    RecentConnections* recent = nullptr;
    PasswordFile* passwordFile = nullptr;
    DbLogger* db = nullptr;
    // Sets a system user's password; 0 or a Windows error number. Unset:
    // NetUserSetInfo on #accountserver.
    std::function<unsigned(const std::string& user, const std::string& password)> setSystemPassword;
    // The dial-in properties (11, 12); null: replies 310 and 311.
    RasUserProperties* rasUsers = nullptr;
    // The schedule of a watched server ("\\name", lower case); null when it
    // has none (31, 32).
    std::function<ServerSchedule*(const std::string& server)> schedule;
    // The major system version of a watched server, for its RAS service's
    // name (18-20).
    std::function<int(const std::string& server)> serverVersion;
    // The statistics block of operation 28; empty while the statistics
    // are off (reply 326).
    std::function<std::vector<uint8_t>()> statisticsBlock;
};

class Operations {
public:
    static constexpr int kHighest = protocol::operation::kHighest;

    explicit Operations(OperationContext context) : c_(std::move(context)) {}

    // A decoded request of a manager connected from `peer`.
    std::string perform(std::string_view request, const Manager& manager, const std::string& peer);

    // Operation 27 with `argument` "user,password": from the client
    // listener (no manager: `manager` null, logged as "client").
    std::string changePassword(std::string_view argument, const Manager* manager, const std::string& peer);

    // Operation 17 without its byte layout: 200, or the reply of the
    // refusal (301 plan, 313 name or system user, 324 fields, 330 rights,
    // 314 group).
    std::string addUser(const NewUser& user, const Manager& manager, const std::string& peer);

    // Moves one account to `target` with the options of operation 26;
    // false when the account is connected. Takes the account's lock.
    bool moveAccount(Account& account, TariffPlan& target, int options, const Manager& manager,
                     const std::string& peer) EXCLUDES(account.mutex());

private:
    using Handler = std::string (Operations::*)(std::string_view argument, const Manager& manager,
                                                const std::string& peer);
    struct Entry {
        Handler handler = nullptr;
        uint32_t right = 0;
    };
    static const std::array<Entry, kHighest + 1>& table();

    // Accounts and plans.
    std::string accountServer(std::string_view, const Manager&, const std::string&);
    std::string managedPlans(std::string_view, const Manager&, const std::string&);
    std::string usersOfPlan(std::string_view, const Manager&, const std::string&);
    std::string readAccount(std::string_view, const Manager&, const std::string&);
    std::string planDescription(std::string_view, const Manager&, const std::string&);
    std::string writeAccount(std::string_view, const Manager&, const std::string&);
    std::string planSettings(std::string_view, const Manager&, const std::string&);
    std::string resetPlanWork(std::string_view, const Manager&, const std::string&);
    std::string resetPlanMoney(std::string_view, const Manager&, const std::string&);
    std::string readAccounts(std::string_view, const Manager&, const std::string&);
    std::string deleteUsers(std::string_view, const Manager&, const std::string&);
    std::string movePlan(std::string_view, const Manager&, const std::string&);
    std::string password(std::string_view, const Manager&, const std::string&);
    std::string changeWork(std::string_view, const Manager&, const std::string&);
    std::string resetUserWork(std::string_view, const Manager&, const std::string&);
    std::string resetUserMoney(std::string_view, const Manager&, const std::string&);
    std::string resetPlanStatistics(std::string_view, const Manager&, const std::string&);
    std::string resetUserStatistics(std::string_view, const Manager&, const std::string&);
    std::string allPlans(std::string_view, const Manager&, const std::string&);

    // The system's user database: dial-in properties and groups.
    std::string createUser(std::string_view, const Manager&, const std::string&);
    std::string readDialin(std::string_view, const Manager&, const std::string&);
    std::string writeDialin(std::string_view, const Manager&, const std::string&);
    std::string localGroups(std::string_view, const Manager&, const std::string&);
    std::string globalGroups(std::string_view, const Manager&, const std::string&);
    std::string allGroups(std::string_view, const Manager&, const std::string&);

    // Connections, servers and the session.
    std::string connectionTable(std::string_view, const Manager&, const std::string&);
    std::string disconnectOne(std::string_view, const Manager&, const std::string&);
    std::string disconnectAll(std::string_view, const Manager&, const std::string&);
    std::string statistics(std::string_view, const Manager&, const std::string&);
    std::string rasServers(std::string_view, const Manager&, const std::string&);
    std::string serverState(std::string_view, const Manager&, const std::string&);
    std::string startRas(std::string_view, const Manager&, const std::string&);
    std::string stopRas(std::string_view, const Manager&, const std::string&);
    std::string readSchedule(std::string_view, const Manager&, const std::string&);
    std::string writeSchedule(std::string_view, const Manager&, const std::string&);
    std::string controlRas(std::string_view argument, const Manager& manager, const std::string& peer, bool start);
    // The watched servers: this computer's, then those of #addrasserver.
    std::vector<std::string> servers() const;
    // The watched server an argument names ("name" or "\\name"), or "".
    std::string knownServer(std::string_view argument) const;
    std::string recentConnections(std::string_view, const Manager&, const std::string&);
    std::string sessionBlock(std::string_view, const Manager&, const std::string&);
    std::string exportUsersData(std::string_view, const Manager&, const std::string&);

    // Managers.
    std::string listManagers(std::string_view, const Manager&, const std::string&);
    std::string readManager(std::string_view, const Manager&, const std::string&);
    std::string deleteManager(std::string_view, const Manager&, const std::string&);
    std::string changeManager(std::string_view, const Manager&, const std::string&);
    std::string addManager(std::string_view, const Manager&, const std::string&);

    // Resets one account unless it is connected; true when done.
    bool resetAccount(Account& account, int what, const std::string& actor) EXCLUDES(account.mutex());
    std::string resetUser(std::string_view name, const Manager& manager, const std::string& peer, int what);
    std::string resetPlan(std::string_view name, const Manager& manager, const std::string& peer, int what);
    void moneyChanged(const std::string& user, double before, double after, int32_t infoCode,
                      const std::string& actor);
    void logAction(int id, const Manager& manager, const std::string& peer, std::string_view object = {},
                   std::string_view extra = {});

    OperationContext c_;
};

}  // namespace zendral::service
