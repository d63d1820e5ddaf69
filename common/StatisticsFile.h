// The year file of the statistics, stats/statYYYY.sts: written by the
// service's statistics collector, read by the statistics viewer.
//
// One 6-byte slot per five minutes, 288 a day, days in calendar order from
// 1 January; 366 days in a year divisible by 4, else 365 (the files count
// leap years that way, 1900 and 2100 included). Each slot holds three
// little-endian 16-bit values: the largest number of simultaneous
// connections, the kilobytes the server sent and the kilobytes it received
// in those five minutes. A slot that no sample reached stays 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <span>
#include <string>

namespace zendral::stats_file {

inline constexpr size_t kSlotSize = 6;
inline constexpr size_t kConnections = 0;  // uint16
inline constexpr size_t kSent = 2;         // uint16 kilobytes
inline constexpr size_t kReceived = 4;     // uint16 kilobytes
static_assert(kReceived + 2 == kSlotSize);
inline constexpr size_t kSlotsPerHour = 12;
inline constexpr size_t kSlotsPerDay = 24 * kSlotsPerHour;
inline constexpr size_t kDaySize = kSlotsPerDay * kSlotSize;
static_assert(kSlotsPerDay == 288 && kDaySize == 1728);
inline constexpr size_t kShortYearSize = 365 * kDaySize;
inline constexpr size_t kLeapYearSize = 366 * kDaySize;
static_assert(kShortYearSize == 630720 && kLeapYearSize == 632448);

struct Slot {
    uint16_t connections = 0;
    uint16_t sent = 0;      // kilobytes
    uint16_t received = 0;  // kilobytes
    bool operator==(const Slot&) const = default;
};
Slot decodeSlot(std::span<const uint8_t> bytes);  // at least kSlotSize bytes
void encodeSlot(std::span<uint8_t> bytes, const Slot& slot);

bool isLeapYear(int year);  // divisible by 4
int daysInYear(int year);
int daysInMonth(int year, int month);  // month 0 = January
size_t yearFileSize(int year);
// "stat2001.sts"
std::string yearFileName(int year);

// The day of the year in the file (0 = 1 January): the days of the months
// before (February 29 in a year divisible by 4) plus the day of the month - 1.
int fileDay(const std::tm& local);
// The byte offset of the slot of `local`'s day, hour and minute.
size_t slotOffset(const std::tm& local);

// A stretch of slots of the year file.
struct SlotRange {
    size_t first = 0;
    size_t count = 0;
};
SlotRange dayRange(const std::tm& local);
// Monday to Sunday, cut at the start or end of the year.
SlotRange weekRange(const std::tm& local);
SlotRange monthRange(const std::tm& local);

}  // namespace zendral::stats_file
