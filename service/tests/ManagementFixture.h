// A service's management side on loopback for tests: plans, accounts,
// managers, a management listener and a client built on the same codec.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "common/AccountRecord.h"
#include "common/Clock.h"
#include "common/FrameCodec.h"
#include "common/HexText.h"
#include "common/StreamSocket.h"
#include "common/ZlibLibrary.h"
#include "service/accounts/AccountServer.h"
#include "service/accounts/AccountTable.h"
#include "service/core/Config.h"
#include "service/records/ConnectionStates.h"
#include "service/management/ManagementServer.h"
#include "service/management/Managers.h"
#include "service/monitor/MonitorRequests.h"
#include "service/management/Operations.h"
#include "service/accounts/PasswordFile.h"
#include "service/accounts/RasUserProperties.h"
#include "service/monitor/ServerSchedule.h"
#include "service/core/ServiceLog.h"
#include "service/accounts/TariffTable.h"
#include "tests/support/TestSupport.h"

namespace zendral::service::test_support {

namespace fs = std::filesystem;

using test::utc;

// Every fixture account starts from this record, and tests restore it between cases, so the
// results of commands can be worked out from these fixed numbers.
inline AccountRecord sampleAccount(const std::string& name, const std::string& plan) {
    AccountRecord r;
    setFieldText(r.userName, name);
    setFieldText(r.tariff, plan);
    setFieldText(r.fullName, "Full " + name);
    r.balance = 10;
    r.lastLogin = int32_t(utc(2024, 5, 1));
    r.onlineTime = 500;
    r.lastChange = int32_t(utc(2024, 5, 2));
    r.restTime = {100, 200, 300, 400};
    r.restTraffic = {1000, 2000, 3000, 4000};
    return r;
}

// admin: every right and address; clerk: a few rights, plan "night" only,
// from 127.0.0.1; far: every right, only from 10.9.9.9.
inline const char* kUsersCfg =
    "<user>\nName\t\tadmin\nPassword\tsecret\nDesc\t\tThe boss\nAccessFromIp\t*\nManageKroGroups\t*\n"
    "ManageNTGroups\t*\nUserRights\t*\n</user>\n\n"
    "<user>\nName\t\tclerk\nPassword\tclerkpw\nDesc\t\tClerk\nAccessFromIp\t127.0.0.1,\nManageKroGroups\tnight,\n"
    "ManageNTGroups\tusers,\nUserRights\tr_changeusers\nUserRights\tr_resetwork\n</user>\n\n"
    "<user>\nName\t\tfar\nPassword\tfarpw\nDesc\t\t\nAccessFromIp\t10.9.9.9,\nManageKroGroups\t*\n"
    "ManageNTGroups\t*\nUserRights\t*\n</user>\n";

// SetUp builds the management side: plan and manager files, four accounts, the operation context
// with hooks pointing back at fixture members, the operations and a listening management server,
// which TearDown stops. Derived fixtures set config fields, rasUsers and db before calling this
// SetUp, because those values are read when the context is built.
class ManagementFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // UTC makes the utc() times in records agree with logged and formatted times.
        setenv("TZ", "UTC", 1);
        tzset();
        ASSERT_TRUE(zlib.load());
        config.rasServers = {"\\\\ras1", "\\\\ras2"};
        config.privilegedUsers = {"root"};
        config.accountServer = "acct1";
        // Night is the only plan file written here; ann, root and cid use it, while bob uses the
        // plan named accounts.
        test::writeFile(home / "tariff/night.trf", "#name Night\n#desc Night owls\n#timeday 60\n#defmoney 25\n");
        test::writeFile(home / "config/users.cfg", kUsersCfg);
        fs::create_directories(home / "users");
        for (auto [name, plan] : {std::pair{"ann", "night"}, {"bob", "accounts"}, {"root", "night"}, {"cid", "night"}}) {
            AccountBytes bytes = encodeAccount(sampleAccount(name, plan));
            test::writeFile(home / ("users/" + std::string(name) + ".dat"),
                            std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        }
        ASSERT_TRUE(log.open());
        ASSERT_TRUE(plans.load());
        accounts = std::make_unique<AccountTable>(home.path(), config, plans, log, accountServer, clock);
        ASSERT_TRUE(accounts->load());
        managers.load();
        context = std::make_unique<OperationContext>(OperationContext{config, plans, *accounts, managers, log, clock,
                                                                      requests, &states, &recent, &passwordFile,
                                                                      db, {}, rasUsers, {}, {}, {}});
        // The schedule hook looks a server up in schedules and gives null for one not listed.
        context->schedule = [this](const std::string& server) -> ServerSchedule* {
            auto found = schedules.find(server);
            return found == schedules.end() ? nullptr : found->second;
        };
        // Records each password in systemPasswords by user and returns systemPasswordError; the
        // tests expect 0 to let a password change succeed and a non-zero value to fail it.
        context->setSystemPassword = [this](const std::string& user, const std::string& password) {
            systemPasswords[user] = password;
            return systemPasswordError;
        };
        context->statisticsBlock = [this] { return statisticsBlock; };
        operations = std::make_unique<Operations>(*context);
        // Port 0 is passed to the server, and exchange connects to whatever server->port() then
        // reports.
        server = std::make_unique<ManagementServer>(*operations, managers, zlib, log, 0, options);
        ASSERT_TRUE(server->start());
    }
    void TearDown() override { server->stop(); }

    // What operation 28 hands out; empty: the statistics are off.
    std::vector<uint8_t> statisticsBlock;

    // One exchange over a real connection; the reply's payload, or the
    // decode status in brackets when it did not decode.
    std::string ask(const std::string& request, const std::string& manager = "admin",
                    const std::string& password = "secret") {
        // The manager's password gives the key for both encoding the request and decoding the
        // reply, so a wrong password shows up as a bracketed decode status instead of a payload.
        Idea key = Idea::fromText(password);
        std::string reply = exchange(codec.encode(request, key, manager));
        DecodedFrame frame = codec.decode(reply, key);
        if (frame.status != FrameStatus::ok) return "[" + std::to_string(int(frame.status)) + "]";
        return frame.payload;
    }
    std::string exchange(const std::string& wire) {
        // Each call opens a new loopback connection, sends within 5 seconds and waits up to 20
        // seconds for the reply.
        SocketReader socket;
        socket.create();
        EXPECT_TRUE(socket.connect(socketAddress(INADDR_LOOPBACK, server->port())));
        socket.sendMessage(wire, std::chrono::seconds(5));
        return socket.readMessage(SocketReader::kBufferSize, std::chrono::seconds(20));
    }

    std::shared_ptr<Account> account(const std::string& name) { return accounts->find(name); }
    // An account's record as it is now, and changes of it under its lock.
    AccountRecord record(const std::string& name) { return account(name)->recordSnapshot(); }
    // Holds the account's lock while the change runs on the live record, not on a snapshot.
    void changeRecord(const std::string& name, const std::function<void(AccountRecord&)>& change) {
        auto found = account(name);
        MutexLock lock(found->mutex());
        change(found->record());
    }
    void setOpenConnections(const std::string& name, int count) {
        auto found = account(name);
        MutexLock lock(found->mutex());
        found->openConnections = count;
    }

    std::string logText() {
        std::string text;
        for (const auto& entry : fs::directory_iterator(home / "logs")) text += test::readFile(entry.path());
        return text;
    }
    bool logHas(const std::string& s) { return logText().find(s) != std::string::npos; }

    // A connection of `user` from `address` in the connection table.
    uint32_t connect(const std::string& user, const std::string& address) {
        // Takes a free slot from the 64-entry table, fills in its user, address and server \\ras1,
        // and returns the number the table assigned to the connection.
        auto slot = states.take();
        EXPECT_TRUE(slot.has_value());
        states.update(*slot, [&](ConnectionState& s) {
            s.setUserName(user);
            s.setAddress(address);
            s.setServer("\\\\ras1");
        });
        return states.get(*slot).number;
    }

    test::TempDir home;
    ManualClock clock{utc(2024, 5, 15)};
    Config config = Config::withDefaults("host1");
    ZlibLibrary zlib;
    FrameCodec codec{zlib};
    ServiceLog log{home.path(), clock, nullptr};
    TariffTable plans{home.path(), config, log};
    MemoryAccountServer accountServer;
    std::unique_ptr<AccountTable> accounts;
    Managers managers{home.path(), &log};
    MonitorRequests requests;
    ConnectionStates states{64};
    RecentConnections recent{10};
    PasswordFile passwordFile{home / "passwords.txt", false};
    // Passwords the setSystemPassword hook received, keyed by user name.
    std::map<std::string, std::string> systemPasswords;
    // What that hook returns; tests set it non-zero to make a password change fail with code 7.
    unsigned systemPasswordError = 0;
    RasUserProperties* rasUsers = nullptr;  // set before SetUp to serve 11 and 12
    std::map<std::string, ServerSchedule*> schedules;  // by "\\\\name"
    DbLogger* db = nullptr;                            // set before SetUp to record money changes
    std::unique_ptr<OperationContext> context;
    ListenerOptions options{std::chrono::milliseconds(1500), 8};
    std::unique_ptr<Operations> operations;
    std::unique_ptr<ManagementServer> server;
};

}  // namespace zendral::service::test_support
