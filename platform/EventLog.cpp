#include "platform/EventLog.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include "common/Text.h"
#include "common/TimeFormat.h"

namespace zendral::platform {

std::string formatInserts(std::string_view pattern, std::span<const std::string> inserts) {
    std::string out;
    for (size_t i = 0; i < pattern.size(); ++i) {
        char c = pattern[i];
        if (c != '%' || i + 1 >= pattern.size()) {
            out += c;
            continue;
        }
        char next = pattern[i + 1];
        if (next == '%') {
            out += '%';
            ++i;
        } else if (next >= '1' && next <= '9') {
            size_t j = i + 1;
            size_t number = 0;
            while (j < pattern.size() && pattern[j] >= '0' && pattern[j] <= '9') number = number * 10 + size_t(pattern[j++] - '0');
            if (j < pattern.size() && pattern[j] == '!') {  // "!s!" and the like
                size_t end = pattern.find('!', j + 1);
                j = end == std::string_view::npos ? pattern.size() : end + 1;
            }
            if (number >= 1 && number <= inserts.size()) out += inserts[number - 1];
            i = j - 1;
        } else {
            out += c;
        }
    }
    return out;
}

namespace {

const char* typeName(EventType type) {
    switch (type) {
        case EventType::Error: return "error";
        case EventType::Warning: return "warning";
        case EventType::Information: return "information";
    }
    return "information";
}

int priorityOf(EventType type) {
    switch (type) {
        case EventType::Error: return LOG_ERR;
        case EventType::Warning: return LOG_WARNING;
        case EventType::Information: return LOG_INFO;
    }
    return LOG_INFO;
}

bool appendLine(const char* path, const std::string& line) {
    int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    // One write per line, so lines of concurrent reporters never interleave.
    bool ok = ::write(fd, line.data(), line.size()) == ssize_t(line.size());
    ::close(fd);
    return ok;
}

}  // namespace

bool EventLog::report(EventType type, uint32_t id, std::span<const std::string> inserts) const {
    std::string_view pattern = lookup_ ? lookup_(id) : std::string_view();
    std::string text = pattern.empty() ? format("event 0x%08X", id) : formatInserts(pattern, inserts);
    text = trimRight(text);
    for (char& c : text)
        if (c == '\r' || c == '\n') c = ' ';

    if (const char* file = std::getenv("ZENDRAL_EVENTLOG"); file && *file) {
        std::string line = formatLocalTime("%Y-%m-%d %H:%M:%S", std::time(nullptr)) + " " + source_ + " " +
                           typeName(type) + " " + format("0x%08X", id) + " " + text + "\n";
        return appendLine(file, line);
    }
    openlog(source_.c_str(), LOG_PID, LOG_DAEMON);
    syslog(priorityOf(type), "%s", text.c_str());
    closelog();
    return true;
}

}  // namespace zendral::platform
