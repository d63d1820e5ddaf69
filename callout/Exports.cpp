// The library's entry points: load and unload, and the six callout exports
// under their published names. Nothing else leaves the library.
#include <cstring>

#include "callout/AddrLock.h"
#include "platform/ProgramFolder.h"
#include "platform/Registry.h"

#pragma GCC visibility push(default)
#include "common/RasCallout.h"
#pragma GCC visibility pop

using zendral::callout::AddrLock;

namespace {

AddrLock* library = nullptr;

// A name from a record: at most the field's size, ending at its first NUL.
std::string_view fieldText(const char* field, size_t size) { return {field, strnlen(field, size)}; }

std::string_view argumentText(const char* text) { return text ? std::string_view(text) : std::string_view(); }

__attribute__((constructor)) void loadLibrary() {
    library = new AddrLock(zendral::platform::programFolderOf(reinterpret_cast<const void*>(&loadLibrary)),
                           zendral::platform::Registry::system(), zendral::systemClock());
    library->load();
}

__attribute__((destructor)) void unloadLibrary() {
    if (!library) return;
    library->unload();
    delete library;
    library = nullptr;
}

}  // namespace

extern "C" {

int MprAdminAcceptNewConnection(const RasCalloutConnection* connection) {
    if (connection)
        library->acceptNewConnection(connection->hConnection,
                                     fieldText(connection->userName, sizeof connection->userName));
    return 1;
}

int MprAdminAcceptNewLink(const RasCalloutPort* port) {
    if (!port) return 1;
    return library->acceptNewLink(port->hConnection, fieldText(port->portName, sizeof port->portName)) ? 1 : 0;
}

void MprAdminConnectionHangupNotification(const RasCalloutConnection* connection) {
    if (connection) library->connectionHungUp(connection->hConnection);
}

void MprAdminLinkHangupNotification(const RasCalloutPort*) {}

uint32_t MprAdminGetIpAddressForUser(const char* userName, const char* portName, uint32_t* ipAddress,
                                     int* notifyRelease) {
    if (ipAddress) *ipAddress = library->addressForUser(argumentText(userName), argumentText(portName), *ipAddress);
    if (notifyRelease) *notifyRelease = 1;
    return 0;
}

void MprAdminReleaseIpAddress(const char* userName, const char* portName, const uint32_t* ipAddress) {
    if (ipAddress) library->releaseAddress(argumentText(userName), argumentText(portName), *ipAddress);
}

}  // extern "C"
