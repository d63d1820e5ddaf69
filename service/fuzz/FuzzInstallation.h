// A small installation for the service's fuzz targets: a temporary program
// folder with one tariff plan, two managers and two accounts, the service's
// tables over it, the emulated dial-in server in memory, and the operations
// of the management protocol. The service log writes to /dev/null, so a
// long run fills no disk; the folder is removed when the process exits.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "common/AccountRecord.h"
#include "common/Clock.h"
#include "common/FrameCodec.h"
#include "rasemu/FakeRas.h"
#include "service/accounts/AccountServer.h"
#include "service/accounts/AccountTable.h"
#include "service/core/Config.h"
#include "service/records/ConnectionStates.h"
#include "service/management/ManagementServer.h"
#include "service/management/Managers.h"
#include "service/monitor/MonitorRequests.h"
#include "service/management/Operations.h"
#include "service/accounts/PasswordFile.h"
#include "service/core/ServiceLog.h"
#include "service/accounts/TariffTable.h"

namespace zendral::service::fuzz {

inline void writeFile(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline std::string accountFileText(const char* name, const char* plan) {
    AccountRecord r;
    setFieldText(r.userName, name);
    setFieldText(r.tariff, plan);
    AccountBytes bytes = encodeAccount(r);
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// A fresh program folder, removed at exit; in memory where the system has
// /dev/shm, as account saves flush their files.
inline std::string temporaryHome(const char* name) {
    static std::string home;
    std::error_code ec;
    std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec)
                                     ? std::filesystem::path("/dev/shm")
                                     : std::filesystem::temp_directory_path();
    home = (base / ("zendral-" + std::string(name) + "-" + std::to_string(getpid())) / "").string();
    std::filesystem::remove_all(home, ec);
    std::filesystem::create_directories(home);
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(home, ignored);
    });
    return home;
}

// The service log of `home`, its file of the day a link to /dev/null.
inline std::unique_ptr<ServiceLog> silentLog(const std::string& home, const Clock& clock) {
    auto log = std::make_unique<ServiceLog>(home, clock, nullptr);
    log->open();
    std::string file = log->fileName();
    std::filesystem::remove(file);
    std::filesystem::create_symlink("/dev/null", file);
    log->open();
    return log;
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
    std::unique_ptr<OperationContext> context;  // what `operations` works with
    std::unique_ptr<Operations> operations;
    ZlibLibrary zlib;

    explicit Installation(const char* name) {
        // The code-page converters are made once per thread and kept: make
        // them before the first input, so they do not count as its leak.
        accountName("\xd0\xb6\xd1\x83\xd0\xba");
        home = temporaryHome(name);
        rasemu::useFakeRas().addServer("\\\\fuzz");
        writeFile(home + "tariff/night.trf", "#name Night\n#timeday 60\n#defmoney 25\n");
        writeFile(home + "config/users.cfg",
                  "<user>\nName admin\nPassword secret\nAccessFromIp *\nManageKroGroups *\nManageNTGroups *\n"
                  "UserRights *\n</user>\n<user>\nName clerk\nPassword clerkpw\nAccessFromIp *\n"
                  "ManageKroGroups night,\nUserRights r_changeusers\n</user>\n");
        for (const char* user : {"ann", "bob"}) writeFile(home + "users/" + user + ".dat", accountFileText(user, "night"));
        log = silentLog(home, clock);
        plans = std::make_unique<TariffTable>(home, config, *log);
        plans->load();
        accounts = std::make_unique<AccountTable>(home, config, *plans, *log, server, clock);
        accounts->load();
        managers = std::make_unique<Managers>(home, log.get());
        managers->load();
        passwords = std::make_unique<PasswordFile>(home + "passwords.txt", false);
        context = std::make_unique<OperationContext>(OperationContext{
            config, *plans, *accounts, *managers, *log, clock, requests, &states, &recent, passwords.get(), nullptr,
            {}, nullptr, {}, {}, {}});
        context->setSystemPassword = [](const std::string&, const std::string&) { return 0u; };
        operations = std::make_unique<Operations>(*context);
        if (!zlib.load()) std::abort();
    }
};

}  // namespace zendral::service::fuzz
