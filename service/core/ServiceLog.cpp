#include "service/core/ServiceLog.h"

#include "common/FileSystem.h"
#include "common/TimeFormat.h"
#include "platform/ErrorText.h"
#include "service/core/ServiceEvents.h"

namespace zendral::service {

ServiceLog::ServiceLog(std::string programFolder, const Clock& clock, const ServiceEvents* events)
    : clock_(clock), events_(events), logFolder_(programFolder + "logs/"),
      csvPath_(programFolder + "logs/all_connections.csv") {}

ServiceLog::~ServiceLog() {
    MutexLock lock(mutex_);
    close();
}

bool ServiceLog::open() {
    fileSystem().makeFolders(logFolder_);
    MutexLock lock(mutex_);
    return reopen(clock_.localNow());
}

std::string ServiceLog::fileName() const {
    MutexLock lock(mutex_);
    return fileName_;
}

void ServiceLog::close() {
    if (file_) file_->close();
    file_.reset();
}

bool ServiceLog::reopen(const std::tm& local) {
    close();
    year_ = local.tm_year;
    day_ = local.tm_yday;
    fileName_ = logFolder_ + formatTime("%Y%m%d", local) + ".log";
    int error = 0;
    file_ = fileSystem().open(fileName_, OpenMode::kAppend, error);
    if (file_) return true;
    if (events_) events_->reportErrorText(kEventLogFileFailed, platform::systemErrorText(error));
    return false;
}

void ServiceLog::write(std::string_view text) {
    std::tm local = clock_.localNow();
    std::string line = formatTime("%d/%m/%Y - %H:%M:%S : ", local);
    line.append(text);
    line += '\n';
    MutexLock lock(mutex_);
    if (local.tm_yday != day_ || local.tm_year != year_) reopen(local);
    if (!file_) return;
    // One write per line; an error never stops the service. A log that
    // cannot be written (a full disk) says so in the event log, once until
    // a line can be written again.
    int error = file_->write(line);
    bool failed = error != 0;
    if (failed && !writeFailed_ && events_)
        events_->reportErrorText(kEventLogFileFailed, fileName_ + ": " + platform::systemErrorText(error));
    writeFailed_ = failed;
}

}  // namespace zendral::service
