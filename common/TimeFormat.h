// Local time as text, with strftime patterns ("%d/%m/%Y - %H:%M:%S").
#pragma once

#include <ctime>
#include <string>

namespace zendral {

std::string formatTime(const char* pattern, const std::tm& local);
std::string formatLocalTime(const char* pattern, std::time_t t);

}  // namespace zendral
