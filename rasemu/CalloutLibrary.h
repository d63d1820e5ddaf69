// The administration callout library of a running `rasd`: loaded when the
// RAS service starts, from the path named by "DLLPath" under
// SOFTWARE\Microsoft\RAS\AdminDLL in the registry, and unloaded when the
// service stops. Its six exports are called where a Windows RAS server
// calls them; an export the library lacks is skipped.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "common/RasCallout.h"
#include "rasemu/RasServer.h"

namespace zendral::rasemu {

class CalloutLibrary final : public RasCallouts {
public:
    // `libraryPath` is asked at every service start; empty: no library.
    // `log` receives a line for every load, unload and failure.
    CalloutLibrary(std::function<std::string()> libraryPath, std::function<void(const std::string&)> log);
    ~CalloutLibrary() override;

    void serviceStarted() override;
    void serviceStopped() override;
    bool acceptNewConnection(const platform::RasConnection0& c, const platform::RasConnection1&) override;
    bool acceptNewLink(const platform::RasPort0& p, const platform::RasPort1&) override;
    uint32_t ipAddressForUser(const std::string& user, const std::string& port, uint32_t& address,
                              bool& notifyRelease) override;
    void releaseIpAddress(const std::string& user, const std::string& port, uint32_t address) override;
    void linkHangup(const platform::RasPort0& p, const platform::RasPort1&) override;
    void connectionHangup(const platform::RasConnection0& c, const platform::RasConnection1&) override;

    // The path of the loaded library; empty when none is loaded.
    std::string loaded();

private:
    void unload();

    std::function<std::string()> libraryPath_;
    std::function<void(const std::string&)> log_;
    std::mutex mutex_;
    void* handle_ = nullptr;
    std::string path_;
    MprAdminAcceptNewConnectionFn acceptNewConnection_ = nullptr;
    MprAdminAcceptNewLinkFn acceptNewLink_ = nullptr;
    MprAdminConnectionHangupNotificationFn connectionHangup_ = nullptr;
    MprAdminLinkHangupNotificationFn linkHangup_ = nullptr;
    MprAdminGetIpAddressForUserFn ipAddressForUser_ = nullptr;
    MprAdminReleaseIpAddressFn releaseIpAddress_ = nullptr;
};

}  // namespace zendral::rasemu
