#include "callout/CalloutLog.h"

#include <fcntl.h>
#include <unistd.h>

#include "common/TimeFormat.h"

namespace zendral::callout {

void CalloutLog::write(std::string_view message) {
    std::string line = formatTime("%d/%m/%Y - %H:%M:%S : ", clock_.localNow());
    line.append(message);
    line += '\n';
    std::lock_guard lock(mutex_);
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    (void)!::write(fd, line.data(), line.size());
    ::close(fd);
}

}  // namespace zendral::callout
