#include "common/StatisticsFile.h"

#include <algorithm>

#include "common/LittleEndian.h"
#include "common/Text.h"

namespace zendral::stats_file {

namespace {

constexpr int kDaysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

int yearOf(const std::tm& local) { return local.tm_year + 1900; }

int daysBeforeMonth(int year, int month) {
    int days = 0;
    for (int m = 0; m < month; ++m) days += daysInMonth(year, m);
    return days;
}

}  // namespace

Slot decodeSlot(std::span<const uint8_t> bytes) {
    return {le::getU16(bytes, kConnections), le::getU16(bytes, kSent), le::getU16(bytes, kReceived)};
}

void encodeSlot(std::span<uint8_t> bytes, const Slot& slot) {
    le::putU16(bytes, kConnections, slot.connections);
    le::putU16(bytes, kSent, slot.sent);
    le::putU16(bytes, kReceived, slot.received);
}

bool isLeapYear(int year) { return year % 4 == 0; }

int daysInYear(int year) { return isLeapYear(year) ? 366 : 365; }

int daysInMonth(int year, int month) { return month == 1 && isLeapYear(year) ? 29 : kDaysInMonth[month]; }

size_t yearFileSize(int year) { return size_t(daysInYear(year)) * kDaySize; }

std::string yearFileName(int year) { return format("stat%d.sts", year); }

int fileDay(const std::tm& local) { return daysBeforeMonth(yearOf(local), local.tm_mon) + local.tm_mday - 1; }

size_t slotOffset(const std::tm& local) {
    size_t slot = (size_t(fileDay(local)) * 24 + size_t(local.tm_hour)) * kSlotsPerHour + size_t(local.tm_min) / 5;
    return slot * kSlotSize;
}

SlotRange dayRange(const std::tm& local) { return {size_t(fileDay(local)) * kSlotsPerDay, kSlotsPerDay}; }

SlotRange weekRange(const std::tm& local) {
    int monday = fileDay(local) - (local.tm_wday + 6) % 7;
    int first = std::max(monday, 0);
    int end = std::min(monday + 7, daysInYear(yearOf(local)));
    return {size_t(first) * kSlotsPerDay, size_t(end - first) * kSlotsPerDay};
}

SlotRange monthRange(const std::tm& local) {
    int year = yearOf(local);
    return {size_t(daysBeforeMonth(year, local.tm_mon)) * kSlotsPerDay,
            size_t(daysInMonth(year, local.tm_mon)) * kSlotsPerDay};
}

}  // namespace zendral::stats_file
