// libFuzzer target: the management listener's handling of one request,
// decode and dispatch, over a small installation in a temporary folder with
// the emulated dial-in server in memory. The first byte of an input picks
// raw wire text (0), or a payload sent under the key of the manager
// "admin", who holds every right (1), or of "clerk", who holds few (2).
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "common/AccountRecord.h"
#include "common/Clock.h"
#include "common/FrameCodec.h"
#include "platform/FakeRas.h"
#include "service/AccountServer.h"
#include "service/AccountTable.h"
#include "service/Config.h"
#include "service/ConnectionStates.h"
#include "service/ManagementServer.h"
#include "service/Managers.h"
#include "service/MonitorRequests.h"
#include "service/Operations.h"
#include "service/PasswordFile.h"
#include "service/ServiceLog.h"
#include "service/TariffTable.h"

using namespace zendral;
using namespace zendral::service;

namespace {

void writeFile(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

struct Installation {
    std::string home;
    ManualClock clock{1715774400};
    Config config = Config::withDefaults("fuzz");
    std::unique_ptr<ServiceLog> log;
    std::unique_ptr<TariffTable> plans;
    MemoryAccountServer server;
    std::unique_ptr<AccountTable> accounts;
    std::unique_ptr<Managers> managers;
    MonitorRequests requests;
    ConnectionStates states{16};
    RecentConnections recent{4};
    std::unique_ptr<PasswordFile> passwords;
    std::unique_ptr<Operations> operations;
    ZlibLibrary zlib;
    std::unique_ptr<ManagementServer> listener;
    std::unique_ptr<FrameCodec> codec;

    Installation() {
        // The code-page converters are made once per thread and kept: make
        // them before the first input, so they do not count as its leak.
        accountName("\xd0\xb6\xd1\x83\xd0\xba");
        home = (std::filesystem::temp_directory_path() / ("zendral-fuzz-" + std::to_string(getpid()) + "/")).string();
        platform::useFakeRas().addServer("\\\\fuzz");
        writeFile(home + "tariff/night.trf", "#name Night\n#timeday 60\n#defmoney 25\n");
        writeFile(home + "config/users.cfg",
                  "<user>\nName admin\nPassword secret\nAccessFromIp *\nManageKroGroups *\nManageNTGroups *\n"
                  "UserRights *\n</user>\n<user>\nName clerk\nPassword clerkpw\nAccessFromIp *\n"
                  "ManageKroGroups night,\nUserRights r_changeusers\n</user>\n");
        for (const char* name : {"ann", "bob"}) {
            AccountRecord r;
            setFieldText(r.userName, name);
            setFieldText(r.tariff, "night");
            AccountBytes bytes = encodeAccount(r);
            writeFile(home + "users/" + name + ".dat", std::string(reinterpret_cast<char*>(bytes.data()), bytes.size()));
        }
        log = std::make_unique<ServiceLog>(home, clock, nullptr);
        log->open();
        plans = std::make_unique<TariffTable>(home, config, *log);
        plans->load();
        accounts = std::make_unique<AccountTable>(home, config, *plans, *log, server, clock);
        accounts->load();
        managers = std::make_unique<Managers>(home, log.get());
        managers->load();
        passwords = std::make_unique<PasswordFile>(home + "passwords.txt", false);
        OperationContext context{config, *plans, *accounts, *managers, *log, clock, requests,
                                 &states, &recent, passwords.get(), nullptr, {}, nullptr, {}, {}, {}};
        context.setSystemPassword = [](const std::string&, const std::string&) { return 0u; };
        operations = std::make_unique<Operations>(context);
        if (!zlib.load()) std::abort();
        listener = std::make_unique<ManagementServer>(*operations, *managers, zlib, *log, 0);
        codec = std::make_unique<FrameCodec>(zlib);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Installation installation;
    if (size == 0) return 0;
    std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string wire;
    switch (data[0] % 3) {
        case 0: wire = body; break;
        case 1: wire = installation.codec->encode(body, Idea::fromText("secret"), "admin"); break;
        default: wire = installation.codec->encode(body, Idea::fromText("clerkpw"), "clerk"); break;
    }
    std::string reply = installation.listener->handle(wire, "127.0.0.1");
    if (reply.empty()) std::abort();
    return 0;
}
