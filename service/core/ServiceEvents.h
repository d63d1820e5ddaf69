// The service's events: its event message table and the four ways the
// service reports to the event log.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/EventLog.h"

namespace zendral::service {

enum EventId : uint32_t {
    kEventServiceStarted = 0x00020002,
    kEventServiceStopped = 0x00020003,
    kEventRegisterFailed = 0xC0020001,
    kEventError = 0xC0020004,
    kEventSocketsFailed = 0xC0020005,
    kEventStartFailed = 0xC0020006,
    kEventLogFileFailed = 0xC0020007,
};

std::string_view eventMessage(uint32_t id);

class ServiceEvents {
public:
    ServiceEvents();
    void reportPlain(platform::EventType type, uint32_t id) const;
    void reportNumber(uint32_t id, long number) const;
    void reportInformationText(uint32_t id, std::string_view text) const;
    void reportErrorText(uint32_t id, std::string_view text) const;

private:
    platform::EventLog log_;
};

}  // namespace zendral::service
