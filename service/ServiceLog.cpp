/*
 * Writes timestamped text lines to a daily log file under the program folder's logs/ directory,
 * named by the local date as YYYYMMDD.log. open() makes the directory and opens today's file;
 * write() reopens the file whenever the local day or year has changed since the last open. mutex_
 * guards the descriptor, the file name and the remembered day, and failures go to the event
 * reporter when one was given.
 */
#include "service/ServiceLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "common/TimeFormat.h"
#include "platform/ErrorText.h"
#include "service/ServiceEvents.h"

namespace zendral::service {

ServiceLog::ServiceLog(std::string programFolder, const Clock& clock, const ServiceEvents* events)
    : clock_(clock), events_(events), logFolder_(programFolder + "logs/"),
      csvPath_(programFolder + "logs/all_connections.csv") {}

ServiceLog::~ServiceLog() {
    MutexLock lock(mutex_);
    close();
}

// A failure to create the directory is ignored here; the open in reopen() then fails and reports
// it.
bool ServiceLog::open() {
    std::error_code ec;
    std::filesystem::create_directories(logFolder_, ec);
    MutexLock lock(mutex_);
    return reopen(clock_.localNow());
}

std::string ServiceLog::fileName() const {
    MutexLock lock(mutex_);
    return fileName_;
}

void ServiceLog::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// Called with mutex_ held. It records the year and day of the file it opens so that write() can
// tell when to roll over.
bool ServiceLog::reopen(const std::tm& local) {
    close();
    year_ = local.tm_year;
    day_ = local.tm_yday;
    fileName_ = logFolder_ + formatTime("%Y%m%d", local) + ".log";
    fd_ = ::open(fileName_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd_ >= 0) return true;
    if (events_) events_->reportErrorText(kEventLogFileFailed, platform::systemErrorText(errno));
    return false;
}

void ServiceLog::write(std::string_view text) {
    std::tm local = clock_.localNow();
    std::string line = formatTime("%d/%m/%Y - %H:%M:%S : ", local);
    line.append(text);
    line += '\n';
    MutexLock lock(mutex_);
    // Both values are compared because tm_yday alone repeats every year.
    if (local.tm_yday != day_ || local.tm_year != year_) reopen(local);
    if (fd_ < 0) return;
    // One write per line; an error never stops the service. A log that
    // cannot be written (a full disk) says so in the event log, once until
    // a line can be written again.
    ssize_t written = ::write(fd_, line.data(), line.size());
    bool failed = written != ssize_t(line.size());
    if (failed && !writeFailed_ && events_) {
        // Only a failed call sets errno, so a short write is reported as ENOSPC.
        int error = written < 0 ? errno : ENOSPC;
        events_->reportErrorText(kEventLogFileFailed, fileName_ + ": " + platform::systemErrorText(error));
    }
    // The next full write clears this flag, so a later failure is reported again.
    writeFailed_ = failed;
}

}  // namespace zendral::service
