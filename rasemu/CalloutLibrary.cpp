#include "rasemu/CalloutLibrary.h"

#include <dlfcn.h>

#include <cstring>

namespace zendral::rasemu {

using namespace platform;

namespace {

template <size_t N>
void copyName(char (&field)[N], const std::string& text) {
    size_t n = std::min(text.size(), N - 1);
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

RasCalloutConnection connectionRecord(const RasConnection0& c) {
    RasCalloutConnection r{};
    r.hConnection = c.connection;
    copyName(r.userName, c.userName);
    return r;
}

RasCalloutPort portRecord(const RasPort0& p) {
    RasCalloutPort r{};
    r.hConnection = p.connection;
    copyName(r.portName, p.portName);
    return r;
}

template <class Fn>
Fn symbol(void* handle, const char* name) {
    return reinterpret_cast<Fn>(dlsym(handle, name));
}

}  // namespace

CalloutLibrary::CalloutLibrary(std::function<std::string()> libraryPath, std::function<void(const std::string&)> log)
    : libraryPath_(std::move(libraryPath)), log_(std::move(log)) {}

CalloutLibrary::~CalloutLibrary() {
    std::lock_guard lock(mutex_);
    unload();
}

void CalloutLibrary::serviceStarted() {
    std::lock_guard lock(mutex_);
    unload();
    std::string path = libraryPath_();
    if (path.empty()) return;
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* why = dlerror();
        log_("callout library " + path + " not loaded: " + (why ? why : "unknown error"));
        return;
    }
    path_ = path;
    acceptNewConnection_ = symbol<MprAdminAcceptNewConnectionFn>(handle_, RAS_CALLOUT_ACCEPT_NEW_CONNECTION);
    acceptNewLink_ = symbol<MprAdminAcceptNewLinkFn>(handle_, RAS_CALLOUT_ACCEPT_NEW_LINK);
    connectionHangup_ = symbol<MprAdminConnectionHangupNotificationFn>(handle_, RAS_CALLOUT_CONNECTION_HANGUP);
    linkHangup_ = symbol<MprAdminLinkHangupNotificationFn>(handle_, RAS_CALLOUT_LINK_HANGUP);
    ipAddressForUser_ = symbol<MprAdminGetIpAddressForUserFn>(handle_, RAS_CALLOUT_GET_IP_ADDRESS);
    releaseIpAddress_ = symbol<MprAdminReleaseIpAddressFn>(handle_, RAS_CALLOUT_RELEASE_IP_ADDRESS);
    log_("callout library " + path + " loaded");
}

void CalloutLibrary::serviceStopped() {
    std::lock_guard lock(mutex_);
    unload();
}

void CalloutLibrary::unload() {
    if (!handle_) return;
    dlclose(handle_);
    log_("callout library " + path_ + " unloaded");
    handle_ = nullptr;
    path_.clear();
    acceptNewConnection_ = nullptr;
    acceptNewLink_ = nullptr;
    connectionHangup_ = nullptr;
    linkHangup_ = nullptr;
    ipAddressForUser_ = nullptr;
    releaseIpAddress_ = nullptr;
}

std::string CalloutLibrary::loaded() {
    std::lock_guard lock(mutex_);
    return path_;
}

bool CalloutLibrary::acceptNewConnection(const RasConnection0& c, const RasConnection1&) {
    std::lock_guard lock(mutex_);
    if (!acceptNewConnection_) return true;
    RasCalloutConnection record = connectionRecord(c);
    return acceptNewConnection_(&record) != 0;
}

bool CalloutLibrary::acceptNewLink(const RasPort0& p, const RasPort1&) {
    std::lock_guard lock(mutex_);
    if (!acceptNewLink_) return true;
    RasCalloutPort record = portRecord(p);
    return acceptNewLink_(&record) != 0;
}

uint32_t CalloutLibrary::ipAddressForUser(const std::string& user, const std::string& port, uint32_t& address,
                                          bool& notifyRelease) {
    std::lock_guard lock(mutex_);
    notifyRelease = false;
    if (!ipAddressForUser_) return 0;
    int notify = 0;
    uint32_t result = ipAddressForUser_(user.c_str(), port.c_str(), &address, &notify);
    notifyRelease = notify != 0;
    return result;
}

void CalloutLibrary::releaseIpAddress(const std::string& user, const std::string& port, uint32_t address) {
    std::lock_guard lock(mutex_);
    if (releaseIpAddress_) releaseIpAddress_(user.c_str(), port.c_str(), &address);
}

void CalloutLibrary::linkHangup(const RasPort0& p, const RasPort1&) {
    std::lock_guard lock(mutex_);
    if (!linkHangup_) return;
    RasCalloutPort record = portRecord(p);
    linkHangup_(&record);
}

void CalloutLibrary::connectionHangup(const RasConnection0& c, const RasConnection1&) {
    std::lock_guard lock(mutex_);
    if (!connectionHangup_) return;
    RasCalloutConnection record = connectionRecord(c);
    connectionHangup_(&record);
}

}  // namespace zendral::rasemu
