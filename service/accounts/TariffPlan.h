// One tariff plan of the service: what its file sets (TariffData), where
// the file lies and how it looked at the last (re)load, the plans its limit
// actions move accounts to, and the running counts other modules keep.
//
// Plans live in the tariff table from start to stop; a reload changes a plan
// in place, so every reference to it stays valid. The monitor thread reloads
// and charges; other threads that read a plan's texts or lists take
// `mutex()` shared, as a reload takes it exclusively.
//
// Pricing is a few table lookups: the hour's cell is chosen once an hour
// (PriceHour) and every charge multiplies by three entries.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <shared_mutex>
#include <string>

#include "common/TariffFile.h"

namespace zendral::service {

// The hour that prices usage, recomputed by the monitor at every change of
// hour: its cell in the week rows and in the holiday row, and whether today
// is a holiday.
struct PriceHour {
    int weekIndex = 0;     // (weekday, Monday 0) * 24 + hour
    int holidayIndex = 0;  // 7 * 24 + hour
    bool holiday = false;

    static PriceHour at(const std::tm& local, bool holiday);
};

// The file a plan was read from, as seen at its last (re)load.
struct FileStamp {
    int64_t modified = 0;  // nanoseconds since 1970
    int64_t size = -1;
    bool operator==(const FileStamp&) const = default;
};

class TariffPlan {
public:
    // A plan read from a file, or (empty path) a built-in one.
    TariffPlan(TariffData data, std::string filePath = {}, FileStamp stamp = {});

    const TariffData& data() const { return data_; }
    const TariffSettings& settings() const { return data_.settings; }
    const std::string& name() const { return data_.name; }
    // The name the table knows the plan by: lower case.
    const std::string& key() const { return key_; }
    uint32_t flags() const { return data_.settings.flags; }
    bool hasFlag(uint32_t bit) const { return (data_.settings.flags & bit) != 0; }

    bool fileBased() const { return !filePath_.empty(); }
    const std::string& filePath() const { return filePath_; }
    const FileStamp& stamp() const { return stamp_; }

    // The cell of the hour tables that prices the hour: the holiday row
    // when the plan prices holidays and today is one, else the week row.
    int cell(const PriceHour& hour) const;
    // Money for the seconds and bytes of one charge.
    double cost(const PriceHour& hour, double seconds, double bytesSent, double bytesReceived) const;
    bool hourAllowed(const PriceHour& hour) const;

    // The 60-byte settings block (management protocol, operation 10).
    std::array<uint8_t, kTariffSettingsSize> settingsBlock() const;

    // The plan a limit action of this kind moves accounts to; null when the
    // target names no loaded plan.
    TariffPlan* moveTarget(LimitKind kind) const { return moveTargets_[kind]; }

    std::shared_mutex& mutex() const { return mutex_; }

    // Accounts whose plan this is (kept by the account table).
    std::atomic<int> accounts{0};
    // Accounts of this plan connected now (kept by the connection monitor).
    std::atomic<int> online{0};
    // Monthly payment / days of the current month (set by the hourly work).
    std::atomic<double> dailyFee{0};

private:
    friend class TariffTable;

    TariffData data_;
    std::string key_;
    std::string filePath_;
    FileStamp stamp_;
    std::array<TariffPlan*, 4> moveTargets_{};
    mutable std::shared_mutex mutex_;
};

}  // namespace zendral::service
