#include "common/TimeFormat.h"

#include "common/Clock.h"

namespace zendral {

std::string formatTime(const char* pattern, const std::tm& local) {
    char buffer[256];
    size_t n = std::strftime(buffer, sizeof buffer, pattern, &local);
    return std::string(buffer, n);
}

std::string formatLocalTime(const char* pattern, std::time_t t) {
    return formatTime(pattern, Clock::local(t));
}

}  // namespace zendral
