// Account saves against a file system that fails on purpose or loses power.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <optional>

#include "common/Clock.h"
#include "common/Mutex.h"
#include "service/accounts/AccountServer.h"
#include "service/accounts/AccountTable.h"
#include "service/core/Config.h"
#include "service/core/ServiceLog.h"
#include "service/accounts/TariffTable.h"
#include "tests/support/FaultFileSystem.h"
#include "tests/support/TestSupport.h"

namespace zendral::service {
namespace {

namespace fs = std::filesystem;
using test::FsCall;

const std::time_t kNow = 1715774400;  // 15 May 2024

std::string bytesOf(const std::string& name, double balance) {
    AccountRecord r;
    setFieldText(r.userName, name);
    setFieldText(r.tariff, "night");
    r.balance = balance;
    r.lastCheck = int32_t(kNow);
    AccountBytes b = encodeAccount(r);
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

class AccountSaveFaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::writeFile(home / "tariff/night.trf", "#name Night\n#defmoney 25\n");
        ASSERT_TRUE(log.open());
        ASSERT_TRUE(plans.load());
    }

    // users/ holds the accounts with their balances (and an older .bak copy
    // of each with 0), all on disk; the table loaded from it.
    std::unique_ptr<AccountTable> freshTable(const std::vector<std::pair<std::string, double>>& accounts) {
        faults.dropUnsynced();  // forgets what the last case left
        fs::remove_all(home / "users");
        for (const auto& [name, balance] : accounts) {
            test::writeFile(user(name + ".dat"), bytesOf(name, balance));
            test::writeFile(user(name + ".bak"), bytesOf(name, 0));
        }
        auto table = std::make_unique<AccountTable>(home.path(), config, plans, log, server, clock);
        EXPECT_TRUE(table->load());
        return table;
    }
    std::string user(const std::string& file) const { return home / ("users/" + file); }
    std::string file(const std::string& name) const { return test::readFile(user(name + ".dat")); }
    static bool saveBalance(AccountTable& table, Account& account, double balance) {
        MutexLock lock(account.mutex());
        account.record().balance = balance;
        return table.save(account);
    }
    // Failed saves of the account reported in the service log.
    int failuresOf(const std::string& name) {
        return test::countOf(test::serviceLogText(home.path()), "ошибка записи в файл - " + user(name + ".dat"));
    }

    test::TempDir home;
    test::FaultFileSystem faults{home / "users/"};
    ScopedFileSystem useFaults{faults};
    ManualClock clock{kNow};
    Config config = Config::withDefaults("host1");
    ServiceLog log{home.path(), clock, nullptr};
    TariffTable plans{home.path(), config, log};
    MemoryAccountServer server;
};

// A save that fails at any of its file-system calls, once or for good,
// leaves the account file whole (the old contents, or the new ones when it
// failed after its rename or at a call it can do without) and is reported
// exactly when it fails. A later save cut short at its write still finds a whole file (a
// file is never written in place), and the next save goes through.
TEST_F(AccountSaveFaultTest, ASaveFailingAtAnyCallLeavesAWholeFileAndIsReported) {
    for (int bak : {1, 0}) {
        config.createBakFiles = bak;
        auto table = freshTable({{"ann", 10}});
        int before = faults.calls();
        ASSERT_TRUE(saveBalance(*table, *table->find("ann"), 10));
        const int callsOfASave = faults.calls() - before;
        ASSERT_GT(callsOfASave, 4);

        for (int n = 1; n <= callsOfASave; ++n) {
            for (bool lasting : {false, true}) {
                std::string what = "bak " + std::to_string(bak) + ", call " + std::to_string(n) +
                                   (lasting ? " and on" : " once");
                table = freshTable({{"ann", 10}});
                auto ann = table->find("ann");
                int reported = failuresOf("ann");

                faults.failAt(FsCall::kAny, n, EIO, lasting);
                bool saved = saveBalance(*table, *ann, 20);
                faults.clearFaults();
                std::string now = file("ann");
                if (saved)
                    EXPECT_EQ(now, bytesOf("ann", 20)) << what;
                else
                    EXPECT_TRUE(now == bytesOf("ann", 10) || now == bytesOf("ann", 20)) << what;
                EXPECT_EQ(failuresOf("ann"), reported + (saved ? 0 : 1)) << what;

                std::string whole = file("ann");
                faults.failAt(FsCall::kWrite, 1);
                EXPECT_FALSE(saveBalance(*table, *ann, 30)) << what;
                faults.clearFaults();
                EXPECT_EQ(file("ann"), whole) << what;

                EXPECT_TRUE(saveBalance(*table, *ann, 40)) << what;
                EXPECT_EQ(file("ann"), bytesOf("ann", 40)) << what;
            }
        }
    }
}

struct PowerCutCase {
    const char* what;
    bool batch;
    FsCall failing;  // kAny: nothing fails
    int nth;
};

// After a power cut every account the service did not report as failed has
// its new balance, and every account file is whole.
TEST_F(AccountSaveFaultTest, APowerCutAfterASaveLosesNothingReportedAsSaved) {
    const PowerCutCase cases[] = {
        {"batch", true, FsCall::kAny, 0},
        {"batch, a temporary file cannot be written", true, FsCall::kWrite, 2},
        {"batch, the flush fails", true, FsCall::kSyncAll, 1},
        {"batch, a rename over an account file fails", true, FsCall::kRename, 5},
        {"batch, the folder sync fails", true, FsCall::kSyncFolder, 1},
        {"single saves", false, FsCall::kAny, 0},
        {"single saves, one folder sync fails", false, FsCall::kSyncFolder, 2},
    };
    const std::vector<std::string> names = {"a1", "a2", "a3"};
    for (const PowerCutCase& c : cases) {
        auto table = freshTable({{"a1", 10}, {"a2", 10}, {"a3", 10}});
        std::map<std::string, int> reported;
        for (const std::string& name : names) reported[name] = failuresOf(name);
        if (c.failing != FsCall::kAny) faults.failAt(c.failing, c.nth);
        {
            std::optional<AccountTable::SaveBatch> batch;
            if (c.batch) batch.emplace(*table);
            for (const std::string& name : names) {
                auto account = table->find(name);
                MutexLock lock(account->mutex());
                account->record().balance += 5;
                table->save(*account);
            }
        }
        faults.clearFaults();
        for (const std::string& name : names) reported[name] = failuresOf(name) - reported[name];

        faults.dropUnsynced();
        int failed = 0;
        for (const std::string& name : names) {
            std::string now = file(name);
            if (reported[name] == 0)
                EXPECT_EQ(now, bytesOf(name, 15)) << c.what << ": " << name;
            else
                EXPECT_TRUE(now == bytesOf(name, 10) || now == bytesOf(name, 15)) << c.what << ": " << name;
            failed += reported[name] != 0;
        }
        EXPECT_EQ(failed > 0, c.failing != FsCall::kAny) << c.what;
    }
}

}  // namespace
}  // namespace zendral::service
