// kromigrate: converts the configuration of release 1.0.9, which kept its
// tariff groups and user accounts as binary registry values, into the files
// of this release: one tariff file per group (tariff/<group>.trf) and one
// account file per user (users/<user>.dat) in the program folder.
//
// Registry layout (under HKEY_LOCAL_MACHINE):
//   SOFTWARE\Zendral                            "PreferedDomain" (text)
//   SOFTWARE\Zendral\Domains\<domain>\groups    one binary value per group
//   ...\groups\<group>\users                    one binary value per user
// Text values there are ignored; a missing key reads as empty.
//
// A file that already exists is never overwritten, so running the migrator
// again cannot reset the balances and counters of accounts that were
// migrated before, nor undo later edits of a tariff file. Names that could
// leave their folder as a path are skipped. Nothing is printed.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/AccountRecord.h"
#include "platform/Registry.h"

namespace zendral::tools {

// Offsets of the old binary records.
namespace old_layout {
struct Field {
    size_t offset;
    size_t size;
    constexpr size_t end() const { return offset + size; }
};
// Group record: at most 84 bytes are read.
inline constexpr size_t kGroupSize = 84;
inline constexpr Field kGroupConcurrent{0, 4};
inline constexpr Field kGroupTimeLimits{8, 20};      // 5 x int32, seconds
inline constexpr Field kGroupFlags{28, 4};           // 0x40 traffic mode 1, 0x80 traffic mode 2
inline constexpr Field kGroupTrafficLimits{32, 20};  // 5 x int32, kilobytes
inline constexpr Field kGroupHours{52, 28};          // 7 x bit masks, Monday first
inline constexpr Field kGroupPause{80, 1};           // seconds between calls
static_assert(kGroupTimeLimits.offset == 8 && kGroupTimeLimits.end() == kGroupFlags.offset);
static_assert(kGroupTrafficLimits.offset == kGroupFlags.end() && kGroupTrafficLimits.end() == kGroupHours.offset);
static_assert(kGroupHours.offset == 52 && kGroupHours.end() == kGroupPause.offset && kGroupPause.offset == 80);
static_assert(kGroupPause.end() <= kGroupSize);

// User record: 116 bytes.
inline constexpr size_t kUserSize = 116;
inline constexpr Field kUserFirstLogin{0, 4};
inline constexpr Field kUserCalls{4, 4};
inline constexpr Field kUserOnline{8, 4};        // seconds
inline constexpr Field kUserSent{12, 4};         // kilobytes sent by the server
inline constexpr Field kUserReceived{16, 4};     // kilobytes received by the server
inline constexpr Field kUserFlags{20, 4};
inline constexpr Field kUserAddress{28, 4};      // first octet in the lowest byte; 0: none
inline constexpr Field kUserRestTime{32, 16};    // 4 x int32, seconds: total, month, week, day
inline constexpr Field kUserRestTraffic{48, 16}; // 4 x uint32, kilobytes
inline constexpr Field kUserTimeLimits{68, 20};  // 5 x int32, seconds
inline constexpr Field kUserTrafficFlags{88, 4}; // 0x40 traffic mode 1, 0x80 traffic mode 2
inline constexpr Field kUserTrafficLimits{92, 20};  // 5 x uint32, kilobytes
inline constexpr Field kUserExpiry{112, 4};      // with flag 0x20
static_assert(kUserCalls.offset == kUserFirstLogin.end() && kUserOnline.offset == kUserCalls.end());
static_assert(kUserSent.offset == kUserOnline.end() && kUserReceived.offset == kUserSent.end());
static_assert(kUserFlags.offset == kUserReceived.end() && kUserFlags.offset == 20);
static_assert(kUserAddress.offset == 28 && kUserRestTime.offset == kUserAddress.end());
static_assert(kUserRestTraffic.offset == kUserRestTime.end() && kUserRestTraffic.end() == 64);
static_assert(kUserTimeLimits.offset == 68 && kUserTrafficFlags.offset == kUserTimeLimits.end());
static_assert(kUserTrafficLimits.offset == kUserTrafficFlags.end() && kUserExpiry.offset == kUserTrafficLimits.end());
static_assert(kUserExpiry.end() == kUserSize);
}  // namespace old_layout

struct OldGroup {
    uint32_t concurrent = 0;  // non-zero: concurrent connections allowed
    std::array<int32_t, 5> timeLimits{};
    uint32_t flags = 0;
    std::array<int32_t, 5> trafficLimits{};
    std::array<uint32_t, 7> hours{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
                                  0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    uint8_t pause = 0;
};

struct OldUser {
    uint32_t firstLogin = 0;
    uint32_t calls = 0;
    uint32_t online = 0;
    uint32_t sent = 0;
    uint32_t received = 0;
    uint32_t flags = 0;  // 0x1 concurrent, 0x4 no logs, 0x20 expiry, 0x100 own time, 0x200 own traffic
    uint32_t address = 0;
    std::array<int32_t, 4> restTime{};
    std::array<uint32_t, 4> restTraffic{};
    std::array<int32_t, 5> timeLimits{};
    uint32_t trafficFlags = 0;
    std::array<uint32_t, 5> trafficLimits{};
    uint32_t expiry = 0;
};

// A value shorter than a record leaves the fields it does not hold at their defaults.
OldGroup decodeOldGroup(std::span<const uint8_t> bytes);
OldUser decodeOldUser(std::span<const uint8_t> bytes);

// The account record of a migrated user (names lower case).
AccountRecord convertUser(std::string_view user, std::string_view group, const OldUser& old);
// The tariff file of a migrated group.
std::string tariffText(std::string_view group, const OldGroup& old);

// Reads the registry and writes the files into <programFolder>tariff and
// <programFolder>users (created when missing).
void migrate(const platform::Registry& registry, const std::string& programFolder);

}  // namespace zendral::tools
