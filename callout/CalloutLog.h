// The callout library's own log, logs/addrlock.log: each message one line
// "%d/%m/%Y - %H:%M:%S : " and the message, appended at the end. The file is
// opened for every line (created when missing, never truncated) and closed
// again, so other programs may read or move it at any time; a line that
// cannot be written is lost without a word. A lock and a single append per
// line keep lines of concurrent callers whole.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "common/Clock.h"

namespace zendral::callout {

class CalloutLog {
public:
    CalloutLog(std::string path, const Clock& clock) : path_(std::move(path)), clock_(clock) {}

    void write(std::string_view message);
    const std::string& path() const { return path_; }

private:
    std::string path_;
    const Clock& clock_;
    std::mutex mutex_;
};

}  // namespace zendral::callout
