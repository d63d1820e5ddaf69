// Money warnings: as the balance falls past the plan's thresholds
// t1 >= t2 >= t3, warnings 1, 2 and 3 are mailed to the user, each once;
// the account flags 0x1, 0x2 and 0x4 remember which were sent. A balance
// back above t1 clears the flags, so the warnings can be sent again.
#pragma once

#include <array>
#include <cstdint>

namespace zendral::service {

inline constexpr uint32_t kWarningFlags = 0x7;

struct MoneyWarningPlan {
    int inUse = 0;                       // warnings in use, 0 to 3
    std::array<float, 3> thresholds{};   // t1, t2, t3, sorted descending
};

struct MoneyWarningStep {
    int notice = 0;      // the warning to mail (notice slot 1, 2 or 3), 0 for none
    uint32_t flags = 0;  // the account flags afterwards
    bool save = false;   // whether the account changed
};

// What one check after a charge does. `mailerExists` is false when the
// service runs without a mailer: then no warning is sent or marked as sent.
MoneyWarningStep checkMoneyWarnings(const MoneyWarningPlan& plan, double balance, uint32_t flags, bool mailerExists);

}  // namespace zendral::service
