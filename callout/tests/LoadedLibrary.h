// addrlock.so loaded into the test process from a temporary installation
// folder with its own registry file, called through its exports as the
// dial-in server calls it. Addresses go in and out as dotted text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/RasCallout.h"
#include "tests/support/TestSupport.h"

namespace zendral::callout::test {

class LoadedLibrary {
public:
    LoadedLibrary();   // the folder with config/ and logs/; nothing loaded yet
    ~LoadedLibrary();  // unloads when loaded
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;

    // Configuration files by name ("addrlock.cfg"); writing keeps nothing of
    // the old text.
    void writeConfig(const std::string& name, const std::string& text);
    void removeConfig(const std::string& name);
    std::string configPath(const std::string& name) const;
    void setPoolOffset(uint32_t offset);

    void load();
    // Loads a copy of the library placed in the folder itself, without
    // ZENDRAL_HOME, so the library finds its folder from its own file.
    void loadFromOwnFolder();
    void unload();

    // MprAdminGetIpAddressForUser: the address given for the offered one.
    std::string request(const std::string& user, const std::string& port, const std::string& offered);
    void release(const std::string& user, const std::string& port, const std::string& address);
    bool connect(uint32_t connection, const std::string& user);
    bool link(uint32_t connection, const std::string& port);
    void hangUp(uint32_t connection);

    // The messages of logs/addrlock.log, without their time stamps.
    std::vector<std::string> logMessages() const;
    int countMessages(const std::string& message) const;

    const std::string& home() const { return home_.path(); }

private:
    template <typename F> F symbol(const char* name);
    void open(const std::string& file);

    zendral::test::TempDir home_;
    std::string registryPath_;
    void* handle_ = nullptr;
    MprAdminAcceptNewConnectionFn acceptConnection_ = nullptr;
    MprAdminAcceptNewLinkFn acceptLink_ = nullptr;
    MprAdminConnectionHangupNotificationFn connectionHangup_ = nullptr;
    MprAdminLinkHangupNotificationFn linkHangup_ = nullptr;
    MprAdminGetIpAddressForUserFn getAddress_ = nullptr;
    MprAdminReleaseIpAddressFn releaseAddress_ = nullptr;
};

}  // namespace zendral::callout::test
