// The cost of an address request of the callout library against the bare
// cost of what every request must do anyway: look at the modification
// times of the four configuration files and read the pool offset from the
// registry. 255 ports, 10,000 users, 1,000 excluded addresses; the files do
// not change during the run, so none of them is read again.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "callout/AddrLock.h"
#include "callout/CalloutLog.h"
#include "callout/FileStamp.h"
#include "common/RasCallout.h"
#include "common/Text.h"
#include "platform/Registry.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPorts = 255;
constexpr int kUsers = 10000;
constexpr int kExcluded = 1000;
constexpr int kRounds = 5;  // measured requests per user

void writeText(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string dotted(int a, int b, int c, int d) { return zendral::format("%d.%d.%d.%d", a, b, c, d); }

// An installation folder as the service leaves it: a plan of users with own
// addresses, plans whose users draw from a default, a fixed address on
// every port (half of them yielding to own addresses), excluded addresses
// scattered through the pools, a few denied users.
void writeInstallation(const std::string& home, const std::string& registryPath) {
    std::string users = "#*\n";
    for (int i = 0; i < kUsers; ++i) {
        if (i % 100 == 0 && i >= kUsers / 2) users += "#" + dotted(10, 1 + i / 2500, (i / 100) % 250, 1) + "\n";
        users += zendral::format("user%05d,", i);
        users += i < kUsers / 2 ? dotted(10, 100 + i / 250, (i % 250), 1 + i % 200) : std::string("*");
        users += "\n";
    }
    writeText(home + "config/addrlock.cfg", users);

    std::string ports;
    for (int p = 0; p < kPorts; ++p) ports += zendral::format("vpn%d,%s,%d\n", p, dotted(10, 200, p, 10).c_str(), p % 2);
    writeText(home + "config/rasports.cfg", ports);

    std::string excluded;
    for (int i = 0; i < kExcluded; ++i) excluded += dotted(10, 100 + i % 20, i % 250, 1 + (i * 7) % 200) + "\n";
    writeText(home + "config/denyip.cfg", excluded);

    std::string denied;
    for (int p = 0; p < kPorts; p += 10) denied += zendral::format("#vpn%d\nuser%05d\n", p, p * 3);
    writeText(home + "config/denyuser.cfg", denied);

    std::filesystem::create_directories(home + "logs");

    zendral::platform::Registry registry(registryPath);
    registry.update([&](zendral::platform::RegistryTree& tree) {
        using zendral::platform::RegValue;
        const char* service = "SYSTEM\\CurrentControlSet\\Services\\Zendral";
        tree.setValue(service, "ImagePath", RegValue::ofString(home + "krosvc"));
        tree.setValue(service, "DisplayName", RegValue::ofString("Zendral"));
        tree.setValue(service, "Type", RegValue::ofDword(16));
        tree.setValue(service, "Start", RegValue::ofDword(2));
        tree.setValue(service, "ErrorControl", RegValue::ofDword(1));
        tree.setValue(service, "DependOnGroup", RegValue::ofMultiString({"RemoteAccess"}));
        const char* events = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Zendral";
        tree.setValue(events, "EventMessageFile", RegValue::ofString(home + "krosvc"));
        tree.setValue(events, "TypesSupported", RegValue::ofDword(7));
        tree.setValue("SOFTWARE\\Microsoft\\RAS\\AdminDLL", "DLLPath", RegValue::ofString(home + "addrlock.so"));
        tree.setValue(zendral::callout::kAddrLockKey, zendral::callout::kPoolOffsetValue, RegValue::ofDword(0));
        return true;
    });
}

// The median of the samples: a sample that another process's time slice
// stretched does not move it.
double median(std::vector<double> samples) {
    std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
    return samples[samples.size() / 2];
}

double nanosecondsOf(const std::function<void()>& work) {
    auto start = Clock::now();
    work();
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

}  // namespace

int main() {
    char pattern[] = "/tmp/zendral-bench.XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const std::string home = std::string(pattern) + "/";
    const std::string registryPath = home + "registry.reg";
    writeInstallation(home, registryPath);
    setenv("ZENDRAL_HOME", home.c_str(), 1);
    setenv("ZENDRAL_REGISTRY", registryPath.c_str(), 1);

    void* library = dlopen(ADDRLOCK_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    auto request = reinterpret_cast<MprAdminGetIpAddressForUserFn>(dlsym(library, RAS_CALLOUT_GET_IP_ADDRESS));
    auto release = reinterpret_cast<MprAdminReleaseIpAddressFn>(dlsym(library, RAS_CALLOUT_RELEASE_IP_ADDRESS));

    // What every request must do anyway: four file stamps and the registry value.
    const std::string files[] = {home + "config/addrlock.cfg", home + "config/rasports.cfg",
                                 home + "config/denyip.cfg", home + "config/denyuser.cfg"};
    zendral::platform::Registry registry(registryPath);
    auto bareChecks = [&] {
        for (const std::string& f : files) (void)zendral::callout::stampOf(f);
        (void)registry.getValue(zendral::callout::kAddrLockKey, zendral::callout::kPoolOffsetValue);
    };
    // One log line, as every request writes.
    zendral::callout::CalloutLog log(home + "logs/bench.log", zendral::systemClock());
    auto logLine = [&] { log.write("+ vpn12\\user01234, выдан - 10.200.12.10, предлагался - 192.168.0.1"); };

    // Every port carries one connection; then, port by port, the user online
    // leaves and another user dials in, so the issued set stays that large.
    std::vector<std::string> names, ports;
    for (int i = 0; i < kUsers; ++i) names.push_back(zendral::format("User%05d", i));
    for (int p = 0; p < kPorts; ++p) ports.push_back(zendral::format("VPN%d", p));
    struct Online {
        int user;
        uint32_t address;
    };
    std::vector<Online> online(kPorts);
    const uint32_t offered = 0x0100A8C0;  // 192.168.0.1
    auto dialIn = [&](int p, int user) {
        int notify = 0;
        online[p] = {user, offered};
        request(names[user].c_str(), ports[p].c_str(), &online[p].address, &notify);
    };
    auto hangUp = [&](int p) { release(names[online[p].user].c_str(), ports[p].c_str(), &online[p].address); };
    for (int p = 0; p < kPorts; ++p) dialIn(p, p * (kUsers / kPorts));

    // The four measurements interleaved, so a busy machine weighs on all alike.
    const int count = kUsers * kRounds;
    std::vector<double> bare, logged, requests, releases;
    for (int n = 0; n < count; ++n) {
        int p = n % kPorts;
        int user = int((int64_t(n) * 7919) % kUsers);
        bare.push_back(nanosecondsOf(bareChecks));
        logged.push_back(nanosecondsOf(logLine));
        releases.push_back(nanosecondsOf([&] { hangUp(p); }));
        requests.push_back(nanosecondsOf([&] { dialIn(p, user); }));
    }
    double bareNs = median(bare), logNs = median(logged), requestNs = median(requests), releaseNs = median(releases);
    dlclose(library);

    std::vector<std::string> lines;
    zendral::readLines(home + "logs/addrlock.log", lines);
    int reloads = 0;
    for (const std::string& line : lines) reloads += line.ends_with(" : reload configs");

    double lookups = requestNs - bareNs - logNs;
    std::printf("addrlock: %d ports, %d users, %d excluded addresses, one user online per port; medians of %d calls\n",
                kPorts, kUsers, kExcluded, count);
    std::printf("  four file stamps + registry value   %8.0f ns\n", bareNs);
    std::printf("  one log line                        %8.0f ns\n", logNs);
    std::printf("  address request                     %8.0f ns\n", requestNs);
    std::printf("  address release                     %8.0f ns\n", releaseNs);
    std::printf("  request - checks - log line         %8.0f ns (%.1f%% of the checks)\n", lookups, 100.0 * lookups / bareNs);
    std::printf("  reloads during the run              %8d\n", reloads);
    std::filesystem::remove_all(home);
    return reloads == 0 ? 0 : 1;
}
