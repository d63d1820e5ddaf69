#include "common/Clock.h"

namespace zendral {

std::tm Clock::local(std::time_t t) {
    std::tm result{};
    localtime_r(&t, &result);
    return result;
}

const Clock& systemClock() {
    static const SystemClock clock;
    return clock;
}

}  // namespace zendral
