// The service log: one text file a day, logs/YYYYMMDD.log, each line
// "%d/%m/%Y - %H:%M:%S : " and one message. Every thread writes through it;
// a lock keeps lines whole. A new day's file is opened by the first line
// written on that day. A line that cannot be written is dropped, and the
// first of a run of them is reported to the event log; a file that cannot
// be opened is reported to the event log and the service goes on without a
// text log until the next day.
#pragma once

#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/Clock.h"
#include "common/FileSystem.h"
#include "common/Messages.h"
#include "common/Mutex.h"

namespace zendral::service {

class ServiceEvents;

class ServiceLog {
public:
    // `events` may be null (tests); then open failures are only returned.
    ServiceLog(std::string programFolder, const Clock& clock, const ServiceEvents* events);
    ~ServiceLog();
    ServiceLog(const ServiceLog&) = delete;
    ServiceLog& operator=(const ServiceLog&) = delete;

    // Creates the log folder when missing and opens today's file.
    bool open();

    void write(std::string_view text);
    void message(int id) { write(formatMessage(id)); }
    void message(int id, MessageArg a) { write(formatMessage(id, {std::move(a)})); }
    void message(int id, MessageArg a, MessageArg b) { write(formatMessage(id, {std::move(a), std::move(b)})); }
    // Entry `id` with "успешно" or "ошибка".
    void status(int id, bool ok) { message(id, ok ? kSuccess : kFailure); }

    const std::string& logFolder() const { return logFolder_; }
    const std::string& csvPath() const { return csvPath_; }
    std::string fileName() const;

    static constexpr const char* kSuccess = "успешно";
    static constexpr const char* kFailure = "ошибка";

private:
    bool reopen(const std::tm& local) REQUIRES(mutex_);
    void close() REQUIRES(mutex_);

    const Clock& clock_;
    const ServiceEvents* events_;
    std::string logFolder_;
    std::string csvPath_;
    mutable Mutex mutex_;
    std::unique_ptr<File> file_ GUARDED_BY(mutex_);
    int year_ GUARDED_BY(mutex_) = -1;
    int day_ GUARDED_BY(mutex_) = -1;  // day of the year of the open file
    std::string fileName_ GUARDED_BY(mutex_);
    bool writeFailed_ GUARDED_BY(mutex_) = false;  // the last line could not be written
};

}  // namespace zendral::service
