// krosvc killed with SIGKILL at random moments while it charges connected
// users and saves their accounts, then started again, round after round.
// After every kill each account file must be whole and load, no balance may
// ever rise again (a save never goes back to older data), and no user may
// have been charged more than his time online is worth (a charge counted
// twice across a restart would show there). A last clean start and stop
// must load every file and save every charge.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <thread>

#include "common/AccountRecord.h"
#include "common/FrameCodec.h"
#include "common/StreamSocket.h"
#include "common/Text.h"
#include "common/ZlibLibrary.h"
#include "rasemu/FakeRas.h"
#include "platform/MprApi.h"
#include "platform/NetApi.h"
#include "platform/RasBackend.h"
#include "platform/ras/RasProtocol.h"
#include "rasemu/tests/RasdProcess.h"
#include "tests/support/AccountFiles.h"
#include "tests/support/TestSupport.h"

namespace zendral {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

constexpr double kStartBalance = 10000;
constexpr int kUsers = 10;             // dial in and out between the kills
constexpr int kIdleAccounts = 3000;    // never online: their saves make the export long
constexpr int kRounds = 8;

// One connection of a user as the test made it: what it can be worth.
struct Online {
    uint64_t handle = 0;
    Steady::time_point dialled;
    std::optional<Steady::time_point> hungUp;
};

class CrashSafetyProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ras.start("ras1", {"--pending-ms", "0", "--no-builtin-users"}));

        port = test::freePort();
        test::writeFile(home + "config/kro.cfg", "#checkevery 5\n#listenport " + std::to_string(port) +
                                                     "\n#loggingtype 2\n#usersdata 0\n#userschanges 0\n"
                                                     "#enablestats 0\n#createbakfiles 1\n#logcycletime 1\n");
        test::writeFile(home + "config/users.cfg", "<user>\nName admin\nPassword secret\nAccessFromIp *\n"
                                                   "ManageKroGroups *\nManageNTGroups *\nUserRights *\n</user>\n");
        // One money unit a second online; traffic is free.
        test::writeFile(home + "tariff/crash.trf", "#name Crash\n#defhourcost 1\n#accountlimit -1000000\n");
        test::writeFile(home + "tariff/idle.trf", "#name Idle\n");
        for (int i = 0; i < kUsers; ++i) {
            ras.addUser("ras1", user(i));
            writeAccount(user(i), "crash");
        }
        for (int i = 0; i < kIdleAccounts; ++i) writeAccount(format("idle%04d", i), "idle");
        for (const auto& e : fs::directory_iterator(home + "users")) {
            std::string name = e.path().stem().string();
            lastBalance[name] = kStartBalance;
        }
    }
    void TearDown() override {
        if (service) service->signal(SIGKILL);
        service.reset();
    }

    static std::string user(int i) { return format("user%02d", i); }

    void writeAccount(const std::string& name, const std::string& plan) {
        AccountRecord r;
        setFieldText(r.userName, name);
        setFieldText(r.tariff, plan);
        r.balance = float(kStartBalance);
        test::writeAccountFile(home, r);
    }

    std::map<std::string, std::string> environment() {
        return {{"ZENDRAL_HOME", home},          {"ZENDRAL_REGISTRY", root / "registry.reg"},
                {"ZENDRAL_RUN_DIR", root / "run"}, {"ZENDRAL_EVENTLOG", root / "events.txt"},
                {"ZENDRAL_RAS_DIR", rasDir},     {"ZENDRAL_COMPUTERNAME", "ras1"}};
    }
    std::string logText() { return test::serviceLogText(home); }
    int logCount(const std::string& s) { return test::countOf(logText(), s); }

    void startService() {
        int started = logCount("запуск потока контроля - успешно");
        service = std::make_unique<test::Child>(std::vector<std::string>{test::binFolder() + "krosvc"}, environment(),
                                                root / "krosvc.out");
        ASSERT_TRUE(test::waitUntil([&] { return logCount("запуск потока контроля - успешно") > started; }))
            << logText() << test::readFile(root / "krosvc.out");
    }
    void killService() {
        service->signal(SIGKILL);
        service->wait();
        service.reset();
    }

    void dial(int i) {
        Online o;
        o.dialled = Steady::now();
        o.handle = ras.dial("ras1", user(i));
        ASSERT_NE(o.handle, 0u);
        online[user(i)].push_back(o);
    }
    void hangUp(int i) {
        Online& o = online[user(i)].back();
        ras.hangUp("ras1", o.handle);
        o.hungUp = Steady::now();
    }
    bool isOnline(int i) {
        auto it = online.find(user(i));
        return it != online.end() && !it->second.empty() && !it->second.back().hungUp;
    }
    // The most a user's time online can have cost: one unit a second, and
    // one more for each connection for the whole seconds counted.
    double worth(const std::string& name) {
        double most = 0;
        for (const Online& o : online[name])
            most += std::chrono::duration<double>(o.hungUp.value_or(Steady::now()) - o.dialled).count() + 1;
        return most;
    }

    // Operation 39 through the management port: every account saved by the
    // next monitor cycle.
    void requestExport() {
        ZlibLibrary zlib;
        ASSERT_TRUE(zlib.load());
        FrameCodec codec(zlib);
        Idea key = Idea::fromText("secret");
        SocketReader socket;
        socket.create();
        ASSERT_TRUE(socket.connect(socketAddress(INADDR_LOOPBACK, uint16_t(port))));
        socket.sendMessage(codec.encode("39|", key, "admin"), 10s);
        DecodedFrame reply = codec.decode(socket.readMessage(SocketReader::kBufferSize, 10s), key);
        ASSERT_EQ(reply.status, FrameStatus::ok);
        EXPECT_EQ(reply.payload, "200|");
    }

    // Every account file whole and loadable, no balance above the one seen
    // before, nobody charged beyond his time online, the idle accounts
    // untouched. Returns the money charged in all.
    double checkFiles(const std::string& when) {
        SCOPED_TRACE(when);
        double charged = 0;
        size_t files = 0;
        for (const auto& e : fs::directory_iterator(home + "users")) {
            std::string file = e.path().filename().string();
            std::string ext = e.path().extension().string();
            EXPECT_TRUE(ext == ".dat" || ext == ".bak" || ext == ".tmp") << file;
            if (ext != ".dat") continue;
            ++files;
            std::optional<AccountRecord> read = test::readAccountFile(e.path());
            EXPECT_TRUE(read) << file << " is not one whole record";
            if (!read) continue;
            const AccountRecord& r = *read;
            std::string name = fieldText(r.userName);
            EXPECT_EQ(name + ".dat", file);
            double balance = r.balance;
            EXPECT_LE(balance, lastBalance[name] + 1e-3) << name << ": a balance went back up";
            lastBalance[name] = balance;
            if (name.starts_with("idle")) {
                EXPECT_EQ(balance, kStartBalance) << name;
                EXPECT_EQ(fieldText(r.tariff), "idle") << name;
                continue;
            }
            EXPECT_EQ(fieldText(r.tariff), "crash") << name;
            EXPECT_LE(kStartBalance - balance, worth(name)) << name << ": charged beyond his time online";
            charged += kStartBalance - balance;
        }
        EXPECT_EQ(files, size_t(kUsers + kIdleAccounts));
        return charged;
    }

    AccountRecord readAccount(const std::string& name) {
        return test::readAccountFile(home + "users/" + name + ".dat").value_or(AccountRecord{});
    }
    // Waits until the service has logged `count` lines holding `text`.
    bool logged(const std::string& text, int count) {
        return test::waitUntil([&] { return logCount(text) >= count; }, 30s);
    }

    test::TempDir root;
    std::string rasDir = root / "ras/";
    test::RasdServers ras{rasDir};
    std::string home = root / "zendral/";
    int port = 0;
    std::unique_ptr<test::Child> service;
    std::map<std::string, std::vector<Online>> online;
    std::map<std::string, double> lastBalance;
};

TEST_F(CrashSafetyProcessTest, KilledWhileChargingAndSavingLosesAndRepeatsNothing) {
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    auto uniform = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };

    for (int i = 0; i < kUsers / 2; ++i) dial(i);
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        startService();
        auto began = Steady::now();
        // Users come and go: a new connection is charged from its start,
        // an ended one is logged and saved.
        for (int n = 0; n < 2; ++n) {
            int i = uniform(0, kUsers - 1);
            if (isOnline(i))
                hangUp(i);
            else
                dial(i);
        }
        if (round % 2 == 0) {
            // Anywhere in about three monitor periods, after an export or not.
            auto killAt = began + std::chrono::milliseconds(uniform(500, 14000));
            if (uniform(0, 2) > 0) {
                std::this_thread::sleep_until(began + std::chrono::milliseconds(uniform(0, 9000)));
                requestExport();
            }
            std::this_thread::sleep_until(killAt);
        } else {
            // In the middle of the export of every account.
            std::this_thread::sleep_until(began + std::chrono::milliseconds(uniform(5500, 10000)));
            int exports = logCount("производится экспорт данных");
            requestExport();
            ASSERT_TRUE(test::waitUntil([&] { return logCount("производится экспорт данных") > exports; }, 15s));
            std::this_thread::sleep_for(std::chrono::milliseconds(uniform(0, 150)));
        }
        killService();
        checkFiles("after the kill of round " + std::to_string(round));
        if (HasFailure()) return;
    }

    // A clean run: every file loads, and the stop saves every charge.
    int cycles = logCount("monitor cycle");
    startService();
    ASSERT_TRUE(logged("monitor cycle", cycles + 1)) << logText();
    EXPECT_EQ(logCount("вероятно поврежден"), 0) << logText();
    EXPECT_EQ(logCount("уже загружена"), 0) << logText();
    service->signal(SIGTERM);
    EXPECT_EQ(service->wait(), 0);
    service.reset();
    double charged = checkFiles("after the clean stop");
    EXPECT_GT(charged, 10.0) << "the users were hardly charged: the rounds tested nothing";
}

// The window the random rounds may miss: a connection younger than 30
// seconds when the service starts is charged from its beginning. If an
// earlier run had already charged it and saved that, it must not pay for
// those seconds again, and it stays one call.
TEST_F(CrashSafetyProcessTest, AConnectionChargedBeforeTheKillIsNotChargedAgain) {
    startService();
    dial(0);
    ASSERT_TRUE(logged("подключился пользователь", 1)) << logText();
    // One more cycle charges it again; the export in the cycle after that
    // saves both charges; then the service dies.
    int cycles = logCount("monitor cycle");
    ASSERT_TRUE(logged("monitor cycle", cycles + 1)) << logText();
    requestExport();
    ASSERT_TRUE(logged("производится экспорт данных", 1)) << logText();
    cycles = logCount("monitor cycle");
    ASSERT_TRUE(logged("monitor cycle", cycles + 1)) << logText();
    killService();
    double chargedBefore = kStartBalance - readAccount(user(0)).balance;
    ASSERT_GE(chargedBefore, 4.0) << "the export saved no charge";
    if (std::chrono::duration<double>(Steady::now() - online[user(0)].back().dialled).count() > 25.0)
        GTEST_SKIP() << "the machine is too slow for the case: the connection would be older than 30 seconds "
                        "when the service starts again";

    // The next run sees the connection while it is still young; it ends at once.
    startService();
    ASSERT_TRUE(logged("подключился пользователь", 2)) << logText();
    hangUp(0);
    ASSERT_TRUE(logged("завершено соединение - ", 1)) << logText();
    service->signal(SIGTERM);
    EXPECT_EQ(service->wait(), 0);
    service.reset();

    AccountRecord after = readAccount(user(0));
    EXPECT_LE(kStartBalance - after.balance, worth(user(0)))
        << "charged " << chargedBefore << " before the kill and from the start again after it";
    EXPECT_GE(kStartBalance - after.balance, chargedBefore - 1e-3);
    EXPECT_EQ(after.calls, 1);
}

}  // namespace
}  // namespace zendral
