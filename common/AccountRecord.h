// The account record: the 408-byte users/<name>.dat file that the service
// loads and saves, the management protocol hands out, acctdump prints and
// kromigrate writes. Little-endian, no header; texts are Windows-1251 and
// zero-terminated within their field.
//
// In memory the record keeps its texts as the raw bytes of their fields, so
// a file loads and saves byte for byte, and its money and counters in double
// precision; a save writes each of them as the rounded single-precision
// float the file holds.
//
// Older installations wrote shorter files; every accepted size ends on a
// field boundary, and the fields beyond it read as zero.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/LittleEndian.h"

namespace zendral {

inline constexpr size_t kAccountRecordSize = 408;

// Where each field lies in the file.
namespace account_layout {
using Field = le::Field;
inline constexpr Field kUserName{0, 20};
inline constexpr Field kTariff{20, 20};
inline constexpr Field kAddress{40, 20};
inline constexpr Field kComment{60, 80};
inline constexpr Field kEmail{140, 50};
inline constexpr Field kFullName{190, 50};
inline constexpr Field kBalance{240, 4};
inline constexpr Field kFlags{244, 4};
inline constexpr Field kFirstLogin{248, 4};
inline constexpr Field kLastLogin{252, 4};
inline constexpr Field kCalls{256, 4};
inline constexpr Field kOnlineTime{260, 4};
inline constexpr Field kBytesSent{264, 4};
inline constexpr Field kBytesReceived{268, 4};
inline constexpr Field kDialinExpiry{272, 4};
inline constexpr Field kRestTime{276, 16};      // 4 floats: total, month, week, day
inline constexpr Field kRestTraffic{292, 16};   // 4 floats
inline constexpr Field kTimeLimits{308, 20};    // 5 floats: total, month, week, day, session
inline constexpr Field kTrafficLimits{328, 20}; // 5 floats
inline constexpr Field kTrafficMode{348, 4};
inline constexpr Field kLifetimeStart{352, 4};
inline constexpr Field kLastCheck{356, 4};
inline constexpr Field kMoneyLimit{360, 4};
inline constexpr Field kHours{364, 28};         // 7 bitmaps, Monday to Sunday
inline constexpr Field kTotalCharged{392, 4};
inline constexpr Field kLastFee{396, 4};
inline constexpr Field kLastChange{400, 4};
inline constexpr Field kPingInterval{404, 2};
inline constexpr Field kReserved{406, 2};

static_assert(kUserName.offset == 0);
static_assert(kTariff.offset == kUserName.end());
static_assert(kAddress.offset == kTariff.end());
static_assert(kComment.offset == kAddress.end());
static_assert(kEmail.offset == kComment.end());
static_assert(kFullName.offset == kEmail.end());
static_assert(kBalance.offset == kFullName.end() && kBalance.offset == 240);
static_assert(kFlags.offset == kBalance.end());
static_assert(kFirstLogin.offset == kFlags.end());
static_assert(kLastLogin.offset == kFirstLogin.end());
static_assert(kCalls.offset == kLastLogin.end());
static_assert(kOnlineTime.offset == kCalls.end());
static_assert(kBytesSent.offset == kOnlineTime.end());
static_assert(kBytesReceived.offset == kBytesSent.end());
static_assert(kDialinExpiry.offset == kBytesReceived.end());
static_assert(kRestTime.offset == kDialinExpiry.end() && kRestTime.offset == 276);
static_assert(kRestTraffic.offset == kRestTime.end() && kRestTraffic.offset == 292);
static_assert(kTimeLimits.offset == kRestTraffic.end() && kTimeLimits.offset == 308);
static_assert(kTrafficLimits.offset == kTimeLimits.end() && kTrafficLimits.offset == 328);
static_assert(kTrafficMode.offset == kTrafficLimits.end() && kTrafficMode.offset == 348);
static_assert(kLifetimeStart.offset == kTrafficMode.end());
static_assert(kLastCheck.offset == kLifetimeStart.end());
static_assert(kMoneyLimit.offset == kLastCheck.end() && kMoneyLimit.offset == 360);
static_assert(kHours.offset == kMoneyLimit.end() && kHours.offset == 364);
static_assert(kTotalCharged.offset == kHours.end() && kTotalCharged.offset == 392);
static_assert(kLastFee.offset == kTotalCharged.end());
static_assert(kLastChange.offset == kLastFee.end());
static_assert(kPingInterval.offset == kLastChange.end() && kPingInterval.offset == 404);
static_assert(kReserved.offset == kPingInterval.end());
static_assert(kReserved.end() == kAccountRecordSize);
}  // namespace account_layout

// Account flag bits.
namespace account_flag {
inline constexpr uint32_t kWarning1 = 0x00000001;  // money warnings already mailed
inline constexpr uint32_t kWarning2 = 0x00000002;
inline constexpr uint32_t kWarning3 = 0x00000004;
inline constexpr uint32_t kOwnTraffic = 0x00000010;
inline constexpr uint32_t kOwnTime = 0x00000020;
inline constexpr uint32_t kNoCommonLog = 0x00000080;
inline constexpr uint32_t kNoOwnLog = 0x00000100;
inline constexpr uint32_t kMayChangePassword = 0x00000200;
inline constexpr uint32_t kConcurrentAllowed = 0x00000400;
inline constexpr uint32_t kOwnMoneyLimit = 0x00000800;
inline constexpr uint32_t kOwnHours = 0x00001000;
inline constexpr uint32_t kNoDailyFee = 0x00002000;
inline constexpr uint32_t kDialin = 0x00004000;
inline constexpr uint32_t kCheckFromNow = 0x00008000;
inline constexpr uint32_t kNoFeeBeforeFirstCall = 0x00020000;
inline constexpr uint32_t kPing = 0x00040000;
inline constexpr uint32_t kConcurrentRemovesDialin = 0x00080000;
}  // namespace account_flag

// Index into the four remaining values and the five limits.
enum Period : size_t { kTotal = 0, kMonth = 1, kWeek = 2, kDay = 3, kSession = 4 };

struct AccountRecord {
    std::array<char, 20> userName{};  // lower case
    std::array<char, 20> tariff{};
    std::array<char, 20> address{};  // dotted; "*" or empty: none
    std::array<char, 80> comment{};
    std::array<char, 50> email{};
    std::array<char, 50> fullName{};
    double balance = 0;
    uint32_t flags = 0;
    int32_t firstLogin = 0;  // times: seconds since 1970
    int32_t lastLogin = 0;
    int32_t calls = 0;
    uint32_t onlineTime = 0;  // seconds
    double bytesSent = 0;
    double bytesReceived = 0;
    int32_t dialinExpiry = 0;  // 0: none
    std::array<double, 4> restTime{};     // seconds
    std::array<double, 4> restTraffic{};  // bytes
    std::array<double, 5> timeLimits{};   // own limits, with kOwnTime
    std::array<double, 5> trafficLimits{};  // own limits, with kOwnTraffic
    int32_t trafficMode = 0;
    int32_t lifetimeStart = 0;
    int32_t lastCheck = 0;  // last period check
    double moneyLimit = 0;  // own limit, with kOwnMoneyLimit
    std::array<uint32_t, 7> hours{};  // own allowed hours, with kOwnHours; bit h = hour h
    double totalCharged = 0;
    int32_t lastFee = 0;
    int32_t lastChange = 0;
    uint16_t pingInterval = 0;  // seconds, with kPing
    uint16_t reserved = 0;
};

using AccountBytes = std::array<uint8_t, kAccountRecordSize>;

// Whether a file of this size is an account record (of this or an older release).
bool isAcceptedAccountSize(size_t size);

// Reads a record from a buffer of an accepted size; what a shorter buffer
// lacks reads as zero.
AccountRecord decodeAccount(std::span<const uint8_t> bytes);
AccountBytes encodeAccount(const AccountRecord& record);

// Zeroes the last byte of every text field, so each text ends inside it.
void terminateTexts(AccountRecord& record);

// A text field as UTF-8, up to its first zero byte.
std::string fieldText(std::span<const char> field);
// Replaces a text field with at most `maxChars` characters of a UTF-8 text,
// in Windows-1251, the rest of the field zeroed. maxChars is cut to leave
// room for the terminating zero.
void setFieldText(std::span<char> field, std::string_view utf8, size_t maxChars = SIZE_MAX);

// UTF-8 to Windows-1251 and back, with a fast path for plain ASCII.
std::string toRecordText(std::string_view utf8);
std::string fromRecordText(std::string_view cp1251);

// The name under which an account is known: lower case, at most the 19
// characters its record holds, as UTF-8. Users are looked up by it.
std::string accountName(std::string_view userName);

// Whether a user or plan name can serve as a file name inside its folder:
// not empty, no path separator ("/" or "\"), no "..", no control character.
bool isSafeFileName(std::string_view name);

// A name or path as the service log shows it: control characters become
// "?", so a hostile name cannot forge log lines.
std::string printableName(std::string_view name);

}  // namespace zendral
