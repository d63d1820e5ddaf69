#include "service/core/ServiceEvents.h"

#include <string>

#include "common/Text.h"
#include "service/core/ServiceIdentity.h"

namespace zendral::service {

std::string_view eventMessage(uint32_t id) {
    switch (id) {
        case kEventServiceStarted: return "Сервис стартовал (%1!s!).\r\n";
        case kEventServiceStopped: return "Сервис остановлен.\r\n";
        case kEventRegisterFailed: return "Ошибка регистрации события.\r\n";
        case kEventError: return "Ошибка : %1!s!.\r\n";
        case kEventSocketsFailed: return "Ошибка инициализации WinSock.\r\n";
        case kEventStartFailed: return "Ошибка запуска сервиса.\r\n";
        case kEventLogFileFailed: return "Ошибка создания лог файла ( %1!s! ).\r\n";
    }
    return {};
}

ServiceEvents::ServiceEvents() : log_(kServiceName, &eventMessage) {}

void ServiceEvents::reportPlain(platform::EventType type, uint32_t id) const { log_.report(type, id); }

void ServiceEvents::reportNumber(uint32_t id, long number) const {
    std::string insert = std::to_string(number);
    log_.report(platform::EventType::Error, id, {&insert, 1});
}

void ServiceEvents::reportInformationText(uint32_t id, std::string_view text) const {
    std::string insert = trimRight(text);
    log_.report(platform::EventType::Information, id, {&insert, 1});
}

void ServiceEvents::reportErrorText(uint32_t id, std::string_view text) const {
    std::string insert = trimRight(text);
    log_.report(platform::EventType::Error, id, {&insert, 1});
}

}  // namespace zendral::service
