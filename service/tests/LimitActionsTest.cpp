/*
 * Tests the actions LimitActions::take carries out when an account reaches a money, time, traffic
 * or lifetime limit, as set by the #actionwhen, #actiontype and #movetogroup lines of its plan.
 * Each test builds a fresh World with its own plan text and calls take for one kind. It then
 * checks the return value, the account table, the saved file, the privilege on the fake RAS
 * server, the log written after setup, the address-lock hook and the notices captured in place of
 * mail. The last test runs the account table's period check with a dial-in removal hook to show
 * that an expired right stays due until its removal succeeds.
 */
#include "service/monitor/LimitActions.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "rasemu/FakeRas.h"
#include "platform/ras/RasProtocol.h"
#include "service/accounts/AccountFile.h"
#include "service/accounts/AccountServer.h"
#include "service/accounts/AccountTable.h"
#include "service/core/Config.h"
#include "service/records/Notices.h"
#include "service/accounts/RasUserProperties.h"
#include "service/core/ServiceLog.h"
#include "service/accounts/TariffTable.h"
#include "tests/support/TestSupport.h"

namespace zendral::service {
namespace {

namespace fs = std::filesystem;
using platform::RasUser0;

constexpr std::time_t kNow = 1715774400;      // 15/05/2024 12:00:00 UTC
constexpr std::time_t kLongAgo = 1704067200;  // 01/01/2024

// One captured notice: the slot passed to the notice callback and the name and balance of the
// record it received.
struct Mailed {
    int slot;
    std::string name;
    double balance;
};

// One service's worth of modules around the account "ivan" on the plan
// "Source", whose settings each case gives; the plan "Basic" is the usual
// move target.
struct World {
    // The constructor builds everything a case needs (the two plan files, ivan's account file, his
    // account-server entry and his RAS user), all loaded before take is called.
    explicit World(const std::string& sourcePlan, uint8_t privilege = 0x09) {
        setenv("TZ", "UTC", 1);
        tzset();
        config.mailWhen = 0x18;
        // The case text follows the #name line, so an empty string gives a Source plan with no
        // actions.
        test::writeFile(home / "tariff/source.trf", "#name Source\n" + sourcePlan);
        test::writeFile(home / "tariff/basic.trf", "#name Basic\n#timetotal 100\n#traftotal 10\n");
        EXPECT_TRUE(log.open());
        EXPECT_TRUE(plans.load());
        fs::create_directories(home / "users");

        AccountRecord r;
        setFieldText(r.userName, "ivan");
        setFieldText(r.tariff, "Source");
        setFieldText(r.address, "10.0.0.5");
        r.balance = -3;
        r.lastLogin = int32_t(kLongAgo);
        r.lifetimeStart = int32_t(kLongAgo);
        r.restTime = {5, 5, 5, 5};
        AccountBytes bytes = encodeAccount(r);
        test::writeFile(home / "users/ivan.dat", std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        // ivan is registered on the memory account server as well as in his file before the table
        // loads.
        server.addUser({"ivan", "", ""});
        EXPECT_TRUE(accounts.load());
        // Counts rewrites of the address locks so tests can check that a change was announced
        // once, or not at all.
        accounts.hooks.addressLocksChanged = [this] { addressLockRewrites++; };

        ras.withUsers([&](rasemu::UserDatabase& db) {
            platform::UserInfo user;
            user.name = "ivan";
            user.password = "secret12";
            db.add(user, 0);
            // The fake RAS user gets the given privilege, 0x09 by default; the tests expect 0x01
            // after a right is removed.
            db.setRas("ivan", RasUser0{privilege, ""});
        });
        // Notices are captured instead of sent, along with the record as the action passed it;
        // with config.mailWhen set to 0 none arrive.
        actions.notice = [this](int slot, const AccountRecord& record) {
            mailed.push_back({slot, fieldText(record.userName), record.balance});
        };
        // Two online sessions are set on Source so a move can be shown not to carry online counts.
        plan("source")->online = 2;
        // The log length after setup lets actionLog return only what the action wrote.
        setupLog = logText().size();
    }

    TariffPlan* plan(const std::string& name) { return plans.find(name); }
    std::shared_ptr<Account> ivan() { return accounts.find("ivan"); }
    AccountRecord saved() {
        std::string bytes = test::readFile(home / "users/ivan.dat");
        return decodeAccount({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
    }
    uint8_t privilege() {
        RasUser0 user;
        ras.withUsers([&](rasemu::UserDatabase& db) { db.getRas("ivan", user); });
        return user.privilege;
    }
    std::string logText() { return test::serviceLogText(home / ""); }
    // What was logged after the setup.
    std::string actionLog() { return logText().substr(setupLog); }
    bool logHas(const std::string& s) { return actionLog().find(s) != std::string::npos; }

    // Declaration order is construction order: the log, plans, accounts, RAS properties and
    // actions each take references to members declared above them.
    test::TempDir home;
    ManualClock clock{kNow};
    Config config = Config::withDefaults("acc");
    ServiceLog log{home.path(), clock, nullptr};
    TariffTable plans{home.path(), config, log};
    MemoryAccountServer server;
    AccountTable accounts{home.path(), config, plans, log, server, clock};
    // The fake server is registered as \\acc; privilege reads and injected failures go to it.
    rasemu::RasServer& ras = rasemu::useFakeRas().addServer("\\\\acc");
    RasUserProperties rasUsers{config.accountServerUnc, log};
    LimitActions actions{config, accounts, log, clock, &rasUsers};
    std::vector<Mailed> mailed;
    int addressLockRewrites = 0;
    size_t setupLog = 0;
};

TEST(LimitActionsTest, DeletionRemovesTheAccountAndMailsTheRecordAsItWas) {
    // Each kind is set to delete the account. take returns true once the account is gone, the
    // notice carries the record as it was before deletion, with balance -3, and the log names both
    // the kind and the reason.
    struct Case {
        int kind;
        const char* plan;
        const char* kindText;
        const char* reasonText;
    } cases[] = {
        {kMoneyLimit, "#actionwhen 1\n#actiontypemoney 15\n#movetogroupmoney basic\n", "[ выработка бюджета ] - ivan",
         "причина - выработка бюджета или суммарных ограничений"},
        {kTrafficLimit, "#actionwhen 4\n#actiontypetraf 1\n", "[ выработка суммарного лимита по трафику ] - ivan",
         "причина - выработка бюджета или суммарных ограничений"},
        {kLifetimeLimit, "#actionwhen 8\n#actiontypelife 1\n", "[ время жизни аккаунта ] - ivan",
         "причина - время жизни account'а"},
    };
    for (const Case& c : cases) {
        World w(c.plan);
        EXPECT_TRUE(w.actions.take(*w.ivan(), c.kind)) << c.kind;
        EXPECT_EQ(w.ivan(), nullptr);
        EXPECT_FALSE(fs::exists(w.home / "users/ivan.dat"));
        EXPECT_TRUE(w.logHas(c.kindText)) << c.kind;
        EXPECT_TRUE(w.logHas(c.reasonText)) << c.kind;
        ASSERT_EQ(w.mailed.size(), 1u);
        EXPECT_EQ(w.mailed[0].slot, kNoticeUserDeleted);
        EXPECT_EQ(w.mailed[0].name, "ivan");
        EXPECT_EQ(w.mailed[0].balance, -3);
        // Deletion is the whole action: the right and the address stay.
        EXPECT_EQ(w.privilege(), 0x09);
        // Basic still has no accounts, so the money case's move target was not used.
        EXPECT_EQ(w.plan("basic")->accounts.load(), 0);
    }
}

TEST(LimitActionsTest, AConnectedAccountIsOnlyMarkedForDeletion) {
    World w("#actionwhen 1\n#actiontypemoney 1\n");
    auto ivan = w.ivan();
    {
        MutexLock lock(ivan->mutex());
        // One open connection makes the deletion wait. take returns false, the same account object
        // stays in the table, deletionPending holds 12 and nothing is mailed.
        ivan->openConnections = 1;
    }
    EXPECT_FALSE(w.actions.take(*ivan, kMoneyLimit));
    ASSERT_EQ(w.ivan(), ivan);
    MutexLock lock(ivan->mutex());
    EXPECT_EQ(ivan->deletionPending, 12);
    EXPECT_TRUE(w.mailed.empty());
}

TEST(LimitActionsTest, KindsOutsideActionWhenDoNothing) {
    // #actionwhen 1 does not cover the time kind and 14 does not cover money, as the first two
    // cases show, and kind 16 lies outside 15. In each case the plan, file, right, log and notices
    // stay as they were.
    struct Case {
        const char* plan;
        int kind;
    } cases[] = {
        {"#actionwhen 1\n#actiontypetime 15\n#movetogrouptime basic\n", kTimeLimit},
        {"#actionwhen 14\n#actiontypemoney 15\n#movetogroupmoney basic\n", kMoneyLimit},
        {"#actionwhen 15\n#actiontypemoney 15\n", 16},
    };
    for (const Case& c : cases) {
        World w(c.plan);
        std::string before = test::readFile(w.home / "users/ivan.dat");
        EXPECT_FALSE(w.actions.take(*w.ivan(), c.kind));
        EXPECT_EQ(&w.ivan()->currentPlan(), w.plan("source"));
        EXPECT_EQ(test::readFile(w.home / "users/ivan.dat"), before);
        EXPECT_EQ(w.privilege(), 0x09);
        EXPECT_EQ(w.actionLog(), "");
        EXPECT_TRUE(w.mailed.empty());
    }
}

TEST(LimitActionsTest, DialinActionReadsTheRightFirstAndMailsWhenItWentAway) {
    // The account's cached right is empty, as for an account created at a
    // login: the action still finds and removes the right.
    World w("#actionwhen 2\n#actiontypetime 2\n");
    // Removing dial-in changes only the server's privilege, from 0x09 to 0x01, and the cached
    // dialinState, now 0; take returns false because the account remains.
    std::string before = test::readFile(w.home / "users/ivan.dat");
    auto ivan = w.ivan();
    EXPECT_FALSE(w.actions.take(*ivan, kTimeLimit));
    EXPECT_EQ(w.privilege(), 0x01);
    {
        MutexLock lock(ivan->mutex());
        EXPECT_EQ(ivan->dialinState, 0);
    }
    EXPECT_TRUE(w.logHas("[ выработка суммарного лимита по времени ] - ivan"));
    EXPECT_TRUE(w.logHas("аннулированы DialIn права у пользователя - ivan"));
    ASSERT_EQ(w.mailed.size(), 1u);
    // A notice follows because a right was present and its removal succeeded, which the next test
    // contrasts.
    EXPECT_EQ(w.mailed[0].slot, kNoticeDialinRemoved);
    // The right lives on the account server: the file is not written.
    EXPECT_EQ(test::readFile(w.home / "users/ivan.dat"), before);
    EXPECT_EQ(w.addressLockRewrites, 0);
}

TEST(LimitActionsTest, DialinActionWithoutARightOrWithAFailedChangeMailsNothing) {
    // This world starts with privilege 0x01 while the cached flag claims the right exists; the
    // action goes by the server, so it logs nothing and mails nothing.
    World none("#actionwhen 1\n#actiontypemoney 2\n", 0x01);
    {
        auto ivan = none.ivan();
        MutexLock lock(ivan->mutex());
        ivan->record().flags |= account_flag::kDialin;  // a stale cache
    }
    EXPECT_FALSE(none.actions.take(*none.ivan(), kMoneyLimit));
    EXPECT_EQ(none.actionLog(), "");
    EXPECT_TRUE(none.mailed.empty());

    World failing("#actionwhen 1\n#actiontypemoney 2\n");
    // Error 5 on the user-set call makes the removal fail. The kind is still logged and the
    // failure is logged with its code, but the privilege keeps 0x09 and no notice is sent.
    failing.ras.injectFailure(uint16_t(ras::RasOp::UserSetInfo), 5);
    EXPECT_FALSE(failing.actions.take(*failing.ivan(), kMoneyLimit));
    EXPECT_TRUE(failing.logHas("[ выработка бюджета ] - ivan"));
    EXPECT_TRUE(failing.logHas("MPRAPI error 5 - MprAdminUserSetInfo(1) для пользователя ivan"));
    EXPECT_EQ(failing.privilege(), 0x09);
    EXPECT_TRUE(failing.mailed.empty());
}

TEST(LimitActionsTest, AddressAndMoveActions) {
    // Each case sets ivan's address and open connections, takes the money action and checks the
    // address, plan and saved file. An address of * is left as it is, with nothing logged about
    // taking it, and the move target is matched without case. While a connection is open the
    // address is still taken but the move is skipped.
    struct Case {
        const char* name;
        const char* plan;
        const char* address;
        int openConnections;
        const char* addressAfter;
        const char* planAfter;
        std::vector<const char*> logged;
        std::vector<const char*> notLogged;
    } cases[] = {
        {"address", "#actionwhen 1\n#actiontypemoney 4\n", "10.0.0.5", 0, "", "Source",
         {"[ выработка бюджета ] - ivan", "отобран IP адрес - 10.0.0.5, у пользователя - ivan"},
         {"переведен"}},
        {"address and move, no address", "#actionwhen 1\n#actiontypemoney 12\n#movetogroupmoney BASIC\n", "*", 0, "*",
         "Basic",
         {"[ выработка бюджета ] - ivan", "[ service,  ] пользователь - ivan - переведен на тарифный план Basic"},
         {"отобран", "сброс", "отсчет"}},
        {"address and move", "#actionwhen 1\n#actiontypemoney 12\n#movetogroupmoney basic\n", "10.0.0.5", 0, "",
         "Basic",
         {"отобран IP адрес - 10.0.0.5", "переведен на тарифный план Basic"},
         {}},
        {"move while connected", "#actionwhen 1\n#actiontypemoney 12\n#movetogroupmoney basic\n", "10.0.0.5", 1, "",
         "Source",
         {"отобран IP адрес"},
         {"переведен"}},
    };
    for (const Case& c : cases) {
        World w(c.plan);
        auto a = w.ivan();
        {
            MutexLock lock(a->mutex());
            setFieldText(a->record().address, c.address);
            a->openConnections = c.openConnections;
        }
        EXPECT_FALSE(w.actions.take(*a, kMoneyLimit)) << c.name;
        EXPECT_EQ(fieldText(a->recordSnapshot().address), c.addressAfter) << c.name;
        EXPECT_EQ(a->currentPlan().name(), c.planAfter) << c.name;
        EXPECT_EQ(fieldText(a->recordSnapshot().tariff), c.planAfter) << c.name;
        for (const char* text : c.logged) EXPECT_TRUE(w.logHas(text)) << c.name << ": " << text;
        for (const char* text : c.notLogged) EXPECT_FALSE(w.logHas(text)) << c.name << ": " << text;
        // The kind's text is written once however many steps act.
        std::string log = w.actionLog();
        EXPECT_EQ(log.find("[ выработка бюджета ]"), log.rfind("[ выработка бюджета ]")) << c.name;
        // Whatever changed is saved and the address locks are written again.
        AccountRecord saved = w.saved();
        EXPECT_EQ(fieldText(saved.address), c.addressAfter) << c.name;
        EXPECT_EQ(fieldText(saved.tariff), c.planAfter) << c.name;
        // Every case changed something, so the locks are rewritten exactly once.
        EXPECT_EQ(w.addressLockRewrites, 1) << c.name;
        EXPECT_EQ(w.privilege(), 0x09) << c.name;
        EXPECT_TRUE(w.mailed.empty()) << c.name;
    }
}

TEST(LimitActionsTest, MoveFlagsResetCountersAndRestartTheLifetime) {
    // As the cases show, #moveflagslife 1 resets the counters to Basic's totals, time 100 giving
    // 6000 and traffic 10 giving 10240, and 2 restarts the lifetime at kNow. 3 does both and 0
    // neither, while lastChange becomes kNow in every case.
    struct Case {
        int moveFlags;
        double restTime;
        int32_t lifetimeStart;
    } cases[] = {
        {0, 5, int32_t(kLongAgo)},
        {1, 6000, int32_t(kLongAgo)},
        {2, 5, int32_t(kNow)},
        {3, 6000, int32_t(kNow)},
    };
    for (const Case& c : cases) {
        World w("#actionwhen 8\n#actiontypelife 8\n#movetogrouplife basic\n#moveflagslife " +
                std::to_string(c.moveFlags) + "\n");
        EXPECT_FALSE(w.actions.take(*w.ivan(), kLifetimeLimit));
        AccountRecord saved = w.saved();
        EXPECT_EQ(saved.restTime[kTotal], c.restTime) << c.moveFlags;
        EXPECT_EQ(saved.restTraffic[kTotal], c.moveFlags & 1 ? 10240 : 0) << c.moveFlags;
        EXPECT_EQ(saved.lifetimeStart, c.lifetimeStart) << c.moveFlags;
        EXPECT_EQ(saved.lastChange, int32_t(kNow));
        EXPECT_EQ(w.logHas("произведен сброс наработки для пользователя - ivan , в соответствии с тарифом - Basic"),
                  (c.moveFlags & 1) != 0);
        // The logged time 12:00:00 - 15/05/2024 is kNow printed in UTC, the zone World set.
        EXPECT_EQ(w.logHas("[ service,  ] отсчет времени жизни аккаунта - ivan, установлен на 12:00:00 - 15/05/2024"),
                  (c.moveFlags & 2) != 0);
    }
}

TEST(LimitActionsTest, AMoveChangesTheAccountCountsButNotTheOnlineCounts) {
    World w("#actionwhen 1\n#actiontypemoney 8\n#movetogroupmoney basic\n");
    // The one account moves from Source's count to Basic's, while the online counts (the 2 that
    // World set on Source, and Basic's 0) stay where they were.
    EXPECT_EQ(w.plan("source")->accounts.load(), 1);
    EXPECT_FALSE(w.actions.take(*w.ivan(), kMoneyLimit));
    EXPECT_EQ(w.plan("source")->accounts.load(), 0);
    EXPECT_EQ(w.plan("basic")->accounts.load(), 1);
    EXPECT_EQ(w.plan("source")->online.load(), 2);
    EXPECT_EQ(w.plan("basic")->online.load(), 0);
}

TEST(LimitActionsTest, AnUnknownMoveTargetDoesNothing) {
    World w("#actionwhen 1\n#actiontypemoney 8\n#movetogroupmoney nowhere\n");
    // An unknown #movetogroupmoney target stops the whole action: no file write, no log entry and
    // no lock rewrite.
    std::string before = test::readFile(w.home / "users/ivan.dat");
    EXPECT_FALSE(w.actions.take(*w.ivan(), kMoneyLimit));
    EXPECT_EQ(&w.ivan()->currentPlan(), w.plan("source"));
    EXPECT_EQ(test::readFile(w.home / "users/ivan.dat"), before);
    EXPECT_EQ(w.actionLog(), "");
    EXPECT_EQ(w.addressLockRewrites, 0);
}

TEST(LimitActionsTest, NoticesFollowMailWhen) {
    World w("#actionwhen 3\n#actiontypemoney 2\n#actiontypetime 1\n");
    // With mailWhen 0 no notice is sent, even though the money action removes the right, leaving
    // privilege 0x01, and the time action deletes the account, so take returns true.
    w.config.mailWhen = 0;
    EXPECT_FALSE(w.actions.take(*w.ivan(), kMoneyLimit));
    EXPECT_TRUE(w.actions.take(*w.ivan(), kTimeLimit));
    EXPECT_EQ(w.privilege(), 0x01);
    EXPECT_TRUE(w.mailed.empty());
}

// The period check of an account whose dial-in right expired, with the
// removal the service hooks in: the expiry is cleared only when the right
// is gone, so a failed removal is tried again at the next check.
TEST(LimitActionsTest, AnExpiredRightStaysDueUntilItsRemovalSucceeds) {
    World w("");
    // The hook runs with the account's lock held; any removal result other than kFailed counts as
    // done.
    w.accounts.hooks.removeDialin = [&](Account& a) {
        a.mutex().assertHeld();
        return w.rasUsers.removeDialin(a) != DialinRemoval::kFailed;
    };
    auto ivan = w.ivan();
    MutexLock lock(ivan->mutex());
    // An expiry one minute before kNow makes the right due at the check.
    ivan->record().dialinExpiry = int32_t(kNow - 60);
    w.ras.injectFailure(uint16_t(ras::RasOp::UserSetInfo), 5);
    // With the injected failure, the check keeps the expiry and the privilege stays 0x09.
    w.accounts.checkPeriods(*ivan);
    EXPECT_EQ(ivan->record().dialinExpiry, int32_t(kNow - 60));
    EXPECT_EQ(w.privilege(), 0x09);

    // Clearing the failure lets the next check remove the right, clear the expiry and save that to
    // the file.
    w.ras.injectFailure(uint16_t(ras::RasOp::UserSetInfo), 0);
    w.accounts.checkPeriods(*ivan);
    EXPECT_EQ(ivan->record().dialinExpiry, 0);
    EXPECT_EQ(w.saved().dialinExpiry, 0);
    EXPECT_EQ(w.privilege(), 0x01);
}

}  // namespace
}  // namespace zendral::service
