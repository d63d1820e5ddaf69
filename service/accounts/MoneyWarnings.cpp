#include "service/accounts/MoneyWarnings.h"

namespace zendral::service {

MoneyWarningStep checkMoneyWarnings(const MoneyWarningPlan& plan, double balance, uint32_t flags, bool mailerExists) {
    MoneyWarningStep step{0, flags, false};
    if (plan.inUse <= 0) return step;
    const double t1 = plan.thresholds[0], t2 = plan.thresholds[1], t3 = plan.thresholds[2];
    if (balance <= t1) {
        if (!mailerExists) return step;
        // The lowest threshold passed decides, and marks the ones above it
        // as sent too: a fall past all three in one charge sends one letter.
        if (plan.inUse >= 3 && balance < t3 && !(flags & 0x4))
            step = {3, flags | 0x7, true};
        else if (plan.inUse >= 2 && balance < t2 && !(flags & 0x2))
            step = {2, flags | 0x3, true};
        else if (balance < t1 && !(flags & 0x1))
            step = {1, flags | 0x1, true};
        return step;
    }
    if (flags & kWarningFlags) step = {0, flags & ~kWarningFlags, true};
    return step;
}

}  // namespace zendral::service
