#include "service/accounts/TariffPlan.h"

#include "common/Text.h"

namespace zendral::service {

PriceHour PriceHour::at(const std::tm& local, bool holiday) {
    int weekday = (local.tm_wday + 6) % 7;
    return PriceHour{weekday * kHoursPerDay + local.tm_hour, kHolidayRow * kHoursPerDay + local.tm_hour, holiday};
}

TariffPlan::TariffPlan(TariffData data, std::string filePath, FileStamp stamp)
    : data_(std::move(data)), key_(toLower(data_.name)), filePath_(std::move(filePath)), stamp_(stamp) {}

int TariffPlan::cell(const PriceHour& hour) const {
    return hour.holiday && hasFlag(tariff_flag::kHolidays) ? hour.holidayIndex : hour.weekIndex;
}

double TariffPlan::cost(const PriceHour& hour, double seconds, double bytesSent, double bytesReceived) const {
    size_t c = size_t(cell(hour));
    return seconds * data_.hourPrice[c] + bytesSent * data_.sentPrice[c] + bytesReceived * data_.receivedPrice[c];
}

bool TariffPlan::hourAllowed(const PriceHour& hour) const { return data_.allowed[size_t(cell(hour))] != 0; }

std::array<uint8_t, kTariffSettingsSize> TariffPlan::settingsBlock() const {
    std::shared_lock lock(mutex_);
    return encodeTariffSettings(data_.settings);
}

}  // namespace zendral::service
