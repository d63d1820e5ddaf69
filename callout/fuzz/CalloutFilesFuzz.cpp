// libFuzzer target for the callout library's four files: an input holds
// the users' addresses (addrlock.cfg), the ports' addresses (rasports.cfg),
// the excluded addresses (denyip.cfg) and the deny lists (denyuser.cfg),
// separated by NUL bytes. The files are written to a temporary folder and
// the library loads them; then every user of the files dials in on every
// port of the files, as the dial-in server would call the library.
//
// The library must refuse a user exactly where the deny lists read here
// say so, and must never hand out 0, an excluded address, or an address
// that another connection holds. Nothing may crash, hang or read outside
// its buffers.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "callout/AddrLock.h"
#include "callout/AddressTables.h"
#include "common/Text.h"
#include "common/Clock.h"
#include "platform/Registry.h"

using namespace zendral;
using namespace zendral::callout;

namespace {

constexpr const char* kFiles[] = {"addrlock.cfg", "rasports.cfg", "denyip.cfg", "denyuser.cfg"};
constexpr size_t kMostCalls = 8;  // users and ports tried, each

struct Folder {
    std::string home;
    ManualClock clock{1715774400};
    platform::Registry registry;

    Folder() : registry(makeHome() + "registry.reg") {
        // The pool offset moves every address handed out by one in the third octet.
        registry.setDword(kAddrLockKey, kPoolOffsetValue, 0x100);
    }
    ~Folder() {
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }

    std::string makeHome() {
        std::error_code ec;
        std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec)
                                         ? std::filesystem::path("/dev/shm")
                                         : std::filesystem::temp_directory_path();
        home = (base / ("zendral-callout-fuzz-" + std::to_string(getpid())) / "").string();
        std::filesystem::remove_all(home, ec);
        std::filesystem::create_directories(home + "config");
        std::filesystem::create_directories(home + "logs");
        std::filesystem::create_symlink("/dev/null", home + "logs/addrlock.log");
        return home;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Folder folder;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<Lines> files;
    for (const char* name : kFiles) {
        size_t end = input.find('\0');
        std::string_view text = input.substr(0, end);
        std::ofstream(folder.home + "config/" + name, std::ios::binary | std::ios::trunc) << text;
        files.push_back(splitLines(text));
        input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
    }
    AddressTables tables;
    readUserAddresses(files[0], tables.users);
    readPortAddresses(files[1], tables.ports);
    readExcludedAddresses(files[2], tables.excluded);
    readDeniedUsers(files[3], tables.denied);

    std::vector<std::string> users{"nobody"}, ports{"vpn9"};
    for (const auto& [user, address] : tables.users)
        if (users.size() < kMostCalls) users.push_back(user);
    for (const auto& [port, names] : tables.denied)
        if (ports.size() < kMostCalls) ports.push_back(port);
    for (const auto& [port, address] : tables.ports)
        if (ports.size() < 2 * kMostCalls) ports.push_back(port);

    AddrLock library(folder.home, folder.registry, folder.clock);
    library.load();
    struct Given {
        std::string user, port;
        IpAddress address;
    };
    std::vector<Given> given;
    std::set<IpAddress> held;
    uint32_t connection = 0;
    for (const std::string& user : users) {
        for (const std::string& port : ports) {
            library.acceptNewConnection(++connection, user);
            auto list = tables.denied.find(port);
            bool denied = list != tables.denied.end() && list->second.contains(user);
            if (library.acceptNewLink(connection, port) == denied) std::abort();
            if (denied) continue;
            IpAddress address = library.addressForUser(user, port, addressOf({10, 0, 0, 7}));
            if (address == 0 || tables.excluded.contains(address) || !held.insert(address).second) std::abort();
            given.push_back({user, port, address});
        }
    }
    for (const Given& g : given) library.releaseAddress(g.user, g.port, g.address);
    library.unload();
    return 0;
}
