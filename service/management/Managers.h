// The managers who may administer the service over the management protocol:
// config/users.cfg, read once at start and rewritten after each change made
// through the protocol (the previous file is kept as config/users.bak).
//
// The list has its own lock: the listener looks a manager up (for the key of
// his request) while another session may be editing the list. Lookups hand
// out copies.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/Mutex.h"

namespace zendral::service {

class ServiceLog;

namespace right {
inline constexpr uint32_t kAddUsers = 0x1;
inline constexpr uint32_t kMoveUsers = 0x2;
inline constexpr uint32_t kDelUsers = 0x4;
inline constexpr uint32_t kChangeUsers = 0x8;
inline constexpr uint32_t kStopStartRras = 0x10;
inline constexpr uint32_t kChangeSchedule = 0x20;
inline constexpr uint32_t kResetWork = 0x40;
inline constexpr uint32_t kResetMoney = 0x80;
inline constexpr uint32_t kResetStats = 0x100;
inline constexpr uint32_t kChangeDialin = 0x200;
inline constexpr uint32_t kChangePassword = 0x400;
inline constexpr uint32_t kDisconnectUsers = 0x800;
inline constexpr uint32_t kExportToUsersData = 0x1000;
inline constexpr uint32_t kEditManagers = 0x2000;
inline constexpr uint32_t kAll = 0xFFFFFFFF;
}  // namespace right

struct Manager {
    uint32_t rights = 0;
    std::string name;
    std::string password;
    std::string description;
    bool anyAddress = false;
    std::set<std::string> addresses;  // dotted, lower case
    bool allPlans = false;
    std::vector<std::string> plans;  // lower case
    bool allNtGroups = false;
    std::vector<std::string> ntGroups;  // lower case

    bool has(uint32_t bit) const { return (rights & bit) == bit; }
};

// The rights by their names in the file, in file order.
struct RightName {
    uint32_t bit;
    const char* name;
};
extern const RightName kRightNames[14];

bool mayHandlePlan(const Manager& manager, std::string_view plan);
bool mayHandleNtGroup(const Manager& manager, std::string_view group);
bool mayConnectFrom(const Manager& manager, std::string_view dottedAddress);

// The managers of a users.cfg text, in file order; `added` is told the name
// of each one taken into the list.
std::vector<Manager> parseManagers(std::string_view text,
                                   const std::function<void(const std::string&)>& added = {});
// The users.cfg text of a list, lines ending CR LF.
std::string formatManagers(const std::vector<Manager>& managers);

class Managers {
public:
    // `log` may be null (tests).
    Managers(std::string programFolder, ServiceLog* log);

    // Entry 4000, then config/users.cfg (4001 for each manager); a missing
    // file leaves the list empty.
    void load();

    std::optional<Manager> find(std::string_view name) const;
    std::vector<Manager> list() const;

    // The edits of the protocol; each rewrites the file when it changed the
    // list. add: false when the name is taken; change and remove: false when
    // there is no such manager.
    bool add(const Manager& manager);
    bool change(const Manager& manager);
    bool remove(std::string_view name);

    const std::string& path() const { return path_; }
    std::string backupPath() const;

private:
    // Copies users.cfg to users.bak, then replaces users.cfg; entry 4007.
    bool save() REQUIRES(mutex_);
    std::vector<Manager>::iterator locate(std::string_view name) REQUIRES(mutex_);

    std::string path_;
    ServiceLog* log_;
    mutable Mutex mutex_;
    std::vector<Manager> managers_ GUARDED_BY(mutex_);
};

}  // namespace zendral::service
