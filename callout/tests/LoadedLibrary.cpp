#include "callout/tests/LoadedLibrary.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "callout/IpAddress.h"
#include "platform/Registry.h"

namespace zendral::callout::test {

LoadedLibrary::LoadedLibrary() : registryPath_(home_ / "registry.reg") {
    std::filesystem::create_directories(home_ / "config");
    std::filesystem::create_directories(home_ / "logs");
}

LoadedLibrary::~LoadedLibrary() { unload(); }

std::string LoadedLibrary::configPath(const std::string& name) const { return home_ / ("config/" + name); }

void LoadedLibrary::writeConfig(const std::string& name, const std::string& text) {
    zendral::test::writeFile(configPath(name), text);
}

void LoadedLibrary::removeConfig(const std::string& name) { std::filesystem::remove(configPath(name)); }

void LoadedLibrary::setPoolOffset(uint32_t offset) {
    ASSERT_TRUE(platform::Registry(registryPath_).setDword("SOFTWARE\\Zendral\\AddrLock", "AddrLockPoolOffset", offset));
}

template <typename F> F LoadedLibrary::symbol(const char* name) {
    void* address = dlsym(handle_, name);
    EXPECT_NE(address, nullptr) << name;
    return reinterpret_cast<F>(address);
}

void LoadedLibrary::load() {
    setenv("ZENDRAL_HOME", home_.path().c_str(), 1);
    open(ADDRLOCK_PATH);
}

void LoadedLibrary::loadFromOwnFolder() {
    std::string copy = home_ / "addrlock.so";
    std::filesystem::copy_file(ADDRLOCK_PATH, copy);
    unsetenv("ZENDRAL_HOME");
    open(copy);
}

void LoadedLibrary::open(const std::string& file) {
    setenv("ZENDRAL_REGISTRY", registryPath_.c_str(), 1);
    handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    acceptConnection_ = symbol<MprAdminAcceptNewConnectionFn>(RAS_CALLOUT_ACCEPT_NEW_CONNECTION);
    acceptLink_ = symbol<MprAdminAcceptNewLinkFn>(RAS_CALLOUT_ACCEPT_NEW_LINK);
    connectionHangup_ = symbol<MprAdminConnectionHangupNotificationFn>(RAS_CALLOUT_CONNECTION_HANGUP);
    linkHangup_ = symbol<MprAdminLinkHangupNotificationFn>(RAS_CALLOUT_LINK_HANGUP);
    getAddress_ = symbol<MprAdminGetIpAddressForUserFn>(RAS_CALLOUT_GET_IP_ADDRESS);
    releaseAddress_ = symbol<MprAdminReleaseIpAddressFn>(RAS_CALLOUT_RELEASE_IP_ADDRESS);
}

void LoadedLibrary::unload() {
    if (!handle_) return;
    dlclose(handle_);
    handle_ = nullptr;
}

std::string LoadedLibrary::request(const std::string& user, const std::string& port, const std::string& offered) {
    uint32_t address = readDottedAddress(offered);
    int notify = 0;
    EXPECT_EQ(getAddress_(user.c_str(), port.c_str(), &address, &notify), 0u);
    EXPECT_EQ(notify, 1);
    return formatAddress(address);
}

void LoadedLibrary::release(const std::string& user, const std::string& port, const std::string& address) {
    uint32_t value = readDottedAddress(address);
    releaseAddress_(user.c_str(), port.c_str(), &value);
}

bool LoadedLibrary::connect(uint32_t connection, const std::string& user) {
    RasCalloutConnection record{};
    record.hConnection = connection;
    std::strncpy(record.userName, user.c_str(), sizeof record.userName - 1);
    return acceptConnection_(&record) != 0;
}

bool LoadedLibrary::link(uint32_t connection, const std::string& port) {
    RasCalloutPort record{};
    record.hConnection = connection;
    std::strncpy(record.portName, port.c_str(), sizeof record.portName - 1);
    return acceptLink_(&record) != 0;
}

void LoadedLibrary::hangUp(uint32_t connection) {
    RasCalloutConnection record{};
    record.hConnection = connection;
    connectionHangup_(&record);
}

std::vector<std::string> LoadedLibrary::logMessages() const {
    std::vector<std::string> messages;
    std::istringstream lines(zendral::test::readFile(home_ / "logs/addrlock.log"));
    const std::string separator = " : ";
    for (std::string line; std::getline(lines, line);) {
        size_t at = line.find(separator);
        messages.push_back(at == std::string::npos ? line : line.substr(at + separator.size()));
    }
    return messages;
}

int LoadedLibrary::countMessages(const std::string& message) const {
    int count = 0;
    for (const std::string& m : logMessages()) count += m == message;
    return count;
}

}  // namespace zendral::callout::test
