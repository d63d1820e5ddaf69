// A callout library for tests of rasd: appends one line per call to the
// file named by RAS_TEST_CALLOUT_LOG, refuses the first link of the user
// named by RAS_TEST_CALLOUT_REFUSE, and gives every user the address in
// RAS_TEST_CALLOUT_ADDRESS (dotted) instead of the offered one.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "common/RasCallout.h"

namespace {

std::mutex mutex;
std::map<RasConnectionHandle, std::string> users;

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

void note(const std::string& line) {
    std::string path = env("RAS_TEST_CALLOUT_LOG");
    if (path.empty()) return;
    if (FILE* f = std::fopen(path.c_str(), "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

std::string dotted(uint32_t a) {
    char text[32];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", a & 0xFF, (a >> 8) & 0xFF, (a >> 16) & 0xFF, a >> 24);
    return text;
}

__attribute__((constructor)) void loaded() { note("load"); }
__attribute__((destructor)) void unloaded() { note("unload"); }

}  // namespace

extern "C" {

int MprAdminAcceptNewConnection(const RasCalloutConnection* c) {
    std::lock_guard lock(mutex);
    users[c->hConnection] = c->userName;
    note(std::string("connection ") + c->userName);
    return 1;
}

int MprAdminAcceptNewLink(const RasCalloutPort* p) {
    std::lock_guard lock(mutex);
    std::string user = users[p->hConnection];
    note(std::string("link ") + p->portName);
    return user == env("RAS_TEST_CALLOUT_REFUSE") ? 0 : 1;
}

void MprAdminConnectionHangupNotification(const RasCalloutConnection* c) {
    std::lock_guard lock(mutex);
    users.erase(c->hConnection);
    note(std::string("hangup ") + c->userName);
}

void MprAdminLinkHangupNotification(const RasCalloutPort* p) {
    std::lock_guard lock(mutex);
    note(std::string("link hangup ") + p->portName);
}

uint32_t MprAdminGetIpAddressForUser(const char* user, const char* port, uint32_t* address, int* notifyRelease) {
    std::lock_guard lock(mutex);
    note(std::string("address ") + user + " " + port + " " + dotted(*address));
    std::string fixed = env("RAS_TEST_CALLOUT_ADDRESS");
    unsigned a, b, c, d;
    if (std::sscanf(fixed.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d) == 4) *address = a | (b << 8) | (c << 16) | (d << 24);
    *notifyRelease = 1;
    return 0;
}

void MprAdminReleaseIpAddress(const char* user, const char* port, const uint32_t* address) {
    std::lock_guard lock(mutex);
    note(std::string("release ") + user + " " + port + " " + dotted(*address));
}

}  // extern "C"
