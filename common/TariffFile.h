// The tariff file (tariff/<plan>.trf, UTF-8 text) and the plan's 60-byte
// settings block that the management protocol hands out.
//
// File syntax: lines of a "#" key and its value; keys are prefixes of the
// lower-cased, trimmed line, tested in a fixed order, the first match
// deciding; "//" begins a comment. Numbers are read as atoi and atof read
// them. "#perHourParametersBegin" opens the per-hour block, which runs to
// "#perHourParametersEnd" or the end of the file: day headers ("#Monday" ...
// "#Sunday", "#Holiday") select a row of the hour tables, and every other
// line there reads FROM-TO=ALLOWED,HOURPRICE,SENTPRICE,RECEIVEDPRICE.
//
// Per-hour lines: FROM is the integer the line begins with, TO the integer
// after the first "-", and the text after the "=" must hold at least the two
// commas between the three prices. With three commas or more it begins with
// ALLOWED; with two, ALLOWED is taken as 1 and the text holds the prices
// alone. Any other line is ignored, and so is a line whose hours are out of
// range: unless 0 <= FROM < TO <= 24 (FROM < 24), it changes nothing. A FROM
// that reads as negative (a minus sign, or a number too large for 32 bits)
// is out of range too, so no line writes outside the tables.
//
// The parser takes text and fills a plan, and the writer makes text of a
// plan; neither touches files.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/LittleEndian.h"

namespace zendral {

inline constexpr size_t kTariffSettingsSize = 60;

// Where each field of the settings block lies.
namespace tariff_layout {
using Field = le::Field;
inline constexpr Field kTimeLimits{0, 20};     // 5 floats, seconds: total, month, week, day, session
inline constexpr Field kTrafficLimits{20, 20};  // 5 floats, bytes
inline constexpr Field kTrafficMode{40, 4};
inline constexpr Field kFlags{44, 4};
inline constexpr Field kMoneyLimit{48, 4};
inline constexpr Field kDefMoney{52, 4};
inline constexpr Field kMonthPayment{56, 4};

static_assert(kTimeLimits.offset == 0);
static_assert(kTrafficLimits.offset == kTimeLimits.end());
static_assert(kTrafficMode.offset == kTrafficLimits.end() && kTrafficMode.offset == 40);
static_assert(kFlags.offset == kTrafficMode.end() && kFlags.offset == 44);
static_assert(kMoneyLimit.offset == kFlags.end() && kMoneyLimit.offset == 48);
static_assert(kDefMoney.offset == kMoneyLimit.end());
static_assert(kMonthPayment.offset == kDefMoney.end());
static_assert(kMonthPayment.end() == kTariffSettingsSize);
}  // namespace tariff_layout

// Plan flag bits, set by the flag keys of the file.
namespace tariff_flag {
inline constexpr uint32_t kNoConcurrent = 0x0002;            // #concConnection 0
inline constexpr uint32_t kDisconnectBoth = 0x0004;          // #disconnectBoth
inline constexpr uint32_t kTrafficCompressed = 0x0100;       // #trafCompressed
inline constexpr uint32_t kNoFeeWithoutDialin = 0x0200;      // #dontPayIf!DialIn
inline constexpr uint32_t kDialinFromServer = 0x0400;        // #getDialInFromAccSrv
inline constexpr uint32_t kHolidays = 0x0800;                // #enableHolidays
inline constexpr uint32_t kNoFeeWithoutCall = 0x1000;        // #dontPayIf!Conn
inline constexpr uint32_t kPortAllowList = 0x2000;           // #rasPortAccessOrder
inline constexpr uint32_t kConcurrentRemovesDialin = 0x4000; // #removeDialInConcConn
}  // namespace tariff_flag

// The settings block, kept together as the management protocol sends it.
//
// The 32-bit field at offset 44 holds the plan's flag word (the bits of
// tariff_flag above). The file has no key for it as a number: the flag keys
// build it. The service keeps the flags here, so the block a console reads
// tells it the plan's rules (concurrent logins, holidays, port list order)
// along with its limits.
struct TariffSettings {
    std::array<float, 5> timeLimits{};     // seconds; 0: no limit
    std::array<float, 5> trafficLimits{};  // bytes; 0: no limit
    int32_t trafficMode = 0;               // 0 sent and received, 1 sent, 2 received
    uint32_t flags = 0;
    float moneyLimit = 0;    // may be negative (credit)
    float defMoney = 0;      // opening balance of a new account
    float monthPayment = 0;  // monthly fee

    bool operator==(const TariffSettings&) const = default;
};

std::array<uint8_t, kTariffSettingsSize> encodeTariffSettings(const TariffSettings& settings);
TariffSettings decodeTariffSettings(const std::array<uint8_t, kTariffSettingsSize>& bytes);

// The hour tables: 8 rows (Monday 0 ... Sunday 6, holiday 7) of 24 hours.
inline constexpr int kHoursPerDay = 24;
inline constexpr int kHolidayRow = 7;
inline constexpr size_t kHourCells = 8 * kHoursPerDay;

// Limit kinds, in the order of the action, move-flag and move-target keys.
enum LimitKind : size_t { kMoneyKind = 0, kTimeKind = 1, kTrafficKind = 2, kLifetimeKind = 3 };

// Everything a tariff file sets.
struct TariffData {
    std::string name;  // as given; plans are known by it in lower case
    std::string description;
    std::string loginCmd;
    std::string logoutCmd;
    std::string addrLock;
    TariffSettings settings;  // with the flag word
    int freeSeconds = 0;
    int maxUsers = 0;
    int accountLifetime = 0;  // days
    int timeBetweenCalls = 0;
    int actionWhen = 0;
    std::array<int, 4> actionType{};  // by LimitKind
    std::array<int, 4> moveFlags{};
    std::array<std::string, 4> moveTarget;
    int idleSeconds = 0;
    int idleBytes = 0;
    int minLineSpeed = 0;
    int maxLineSpeed = 0;
    std::array<float, 3> warnings{};  // descending
    int sendWarn = 0;                 // warnings in use, 0..3
    std::vector<std::string> rasPorts;  // "\\server\port", lower case

    std::array<int32_t, kHourCells> allowed;  // non-zero: the hour is allowed
    std::array<double, kHourCells> hourPrice{};      // per second
    std::array<double, kHourCells> sentPrice{};      // per byte sent by the server
    std::array<double, kHourCells> receivedPrice{};  // per byte received by the server

    TariffData() { allowed.fill(1); }
    bool operator==(const TariffData&) const = default;
};

enum class TariffRead {
    Load,    // a new plan from its file
    Reload,  // the same plan again: clears the port list and the warning
             // thresholds first, and ignores #name, #removeDialInConcConn
             // and the four #def... keys (the plan keeps their values)
};

void parseTariff(std::string_view text, TariffData& plan, TariffRead mode = TariffRead::Load);

// The text of a tariff file for `plan`: every key once, in the order the
// parser tests them, then the per-hour block with all 24 hours of all eight
// rows, one line each, as " %02d-%02d=%d,%0.4f,%0.4f,%0.4f". Limits go back
// to minutes and kilobytes, prices to the hour and the megabyte; numbers are
// written in their shortest exact form, so reading the text gives the plan
// again (prices to the four decimals of the per-hour line). Line breaks in
// texts become blanks: a value can never start a key of its own.
std::string writeTariff(const TariffData& plan);

}  // namespace zendral
