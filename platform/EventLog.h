// The event log: reporting an event formats the message from the source's
// own message table and writes it to syslog (ident = the source, facility
// daemon, priority by event type). When ZENDRAL_EVENTLOG names a file the
// event is appended there instead, one line each:
//   "YYYY-MM-DD HH:MM:SS <source> <type> 0x<id, 8 hex digits> <text>"
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zendral::platform {

enum class EventType : uint16_t { Error = 1, Warning = 2, Information = 4 };

// Finds the message text of an event id; empty when the table has none.
using EventMessageLookup = std::string_view (*)(uint32_t id);

// Fills "%1", "%2", ... (with an optional "!s!" format part) from the
// insertion strings; "%%" is a percent sign; a missing insert stays empty.
std::string formatInserts(std::string_view pattern, std::span<const std::string> inserts);

class EventLog {
public:
    EventLog(std::string source, EventMessageLookup lookup) : source_(std::move(source)), lookup_(lookup) {}

    // Returns false when the event could not be written anywhere.
    bool report(EventType type, uint32_t id, std::span<const std::string> inserts = {}) const;

private:
    std::string source_;
    EventMessageLookup lookup_;
};

}  // namespace zendral::platform
