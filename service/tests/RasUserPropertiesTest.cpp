/*
 * Drives RasUserProperties against a fake dial-in server named \\acc, whose user database the
 * fixture fills and reads back directly. Each test builds an Account for a user and holds the
 * account's mutex across the calls under test. It then checks three things together: the RAS
 * record on the server, the account's cached dialinState and dial-in flag, and the service log
 * lines. Failures come either from naming a user the server lacks or from an injected error code
 * for one RAS operation.
 */
#include "service/accounts/RasUserProperties.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/Clock.h"
#include "rasemu/FakeRas.h"
#include "platform/ras/RasProtocol.h"
#include "service/accounts/Account.h"
#include "service/core/ServiceLog.h"
#include "service/accounts/TariffPlan.h"
#include "tests/support/TestSupport.h"

namespace zendral::service {
namespace {

namespace fs = std::filesystem;
using platform::RasUser0;
using platform::UserInfo;
using ras::RasOp;

class RasUserPropertiesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(log.open());
        // Every test starts with ivan at privilege 0x09 and no phone number, which reads back as
        // dial-in with no call-back.
        addUser("ivan", 0x09, "");
    }

    // Adds the user with a fixed password, then writes its RAS record; both calls must return 0.
    void addUser(const std::string& name, uint8_t privilege, const std::string& phone, uint32_t flags = 0) {
        server.withUsers([&](rasemu::UserDatabase& db) {
            UserInfo user;
            user.name = name;
            user.password = "secret12";
            user.flags = flags;
            ASSERT_EQ(db.add(user, 0), 0u);
            ASSERT_EQ(db.setRas(name, RasUser0{privilege, phone}), 0u);
        });
    }
    // Reads the record straight from the server database, not through the class under test, so
    // tests see what was really written.
    RasUser0 ras(const std::string& name) {
        RasUser0 user;
        server.withUsers([&](rasemu::UserDatabase& db) { EXPECT_EQ(db.getRas(name, user), 0u); });
        return user;
    }
    // A fresh account's dialinState is -1, which the failure tests expect to survive.
    Account account(const std::string& name) {
        AccountRecord r;
        setFieldText(r.userName, name);
        return Account(r, plan, "");
    }
    // Makes the fake fail this operation with this code; the removal test passes 0 before failing
    // a different operation.
    void fail(RasOp op, unsigned error) { server.injectFailure(uint16_t(op), error); }

    std::string logText() { return test::serviceLogText(home / ""); }
    bool logHas(const std::string& s) { return logText().find(s) != std::string::npos; }

    test::TempDir home;
    ManualClock clock{1715774400};
    ServiceLog log{home.path(), clock, nullptr};
    TariffPlan plan{TariffData{}};
    rasemu::RasServer& server = rasemu::useFakeRas().addServer("\\\\acc");
    RasUserProperties users{"\\\\acc", log};
};

TEST_F(RasUserPropertiesTest, ReadFillsTheCacheAndTheCallbackMode) {
    struct Case {
        uint8_t privilege;
        bool dialin;
        int mode;
    } cases[] = {{0x09, true, kCallbackNone}, {0x0A, true, kCallbackByAdmin}, {0x04, false, kCallbackByCaller},
                 {0x01, false, kCallbackNone}};
    for (const Case& c : cases) {
        server.withUsers([&](rasemu::UserDatabase& db) { db.setRas("ivan", RasUser0{c.privilege, "555"}); });
        Account a = account("ivan");
        MutexLock lock(a.mutex());
        // The flag is set opposite to the expected answer, so read must both set and clear it; the
        // cases show bit 0x08 as dial-in, 0x02 as call-back by admin, 0x04 by caller and 0x01
        // none.
        a.record().flags = c.dialin ? 0 : account_flag::kDialin;
        RasProperties p;
        ASSERT_TRUE(users.read(a, p));
        EXPECT_EQ(p.dialin, c.dialin) << int(c.privilege);
        EXPECT_EQ(p.callbackMode, c.mode) << int(c.privilege);
        EXPECT_EQ(p.phoneNumber, "555");
        EXPECT_EQ(a.dialinState, c.dialin ? 1 : 0);
        EXPECT_EQ((a.record().flags & account_flag::kDialin) != 0, c.dialin);
    }
}

// ghost is not on the server, so both lookups fail; read and readDialin log with their own numbers
// (1) and (2), and the cache stays -1.
TEST_F(RasUserPropertiesTest, FailedReadsWriteTheirLinesAndKeepTheCache) {
    Account a = account("ghost");
    MutexLock lock(a.mutex());
    RasProperties p;
    EXPECT_FALSE(users.read(a, p));
    EXPECT_FALSE(users.readDialin(a));
    EXPECT_EQ(a.dialinState, -1);
    EXPECT_TRUE(logHas("MPRAPI error 2221 - MprAdminUserGetInfo(1) для пользователя ghost"));
    EXPECT_TRUE(logHas("MPRAPI error 2221 - MprAdminUserGetInfo(2) для пользователя ghost"));
}

TEST_F(RasUserPropertiesTest, RemovingARightThatIsThereWritesAndLogs) {
    addUser("petr", 0x0A | 0x40, "777");
    Account a = account("petr");
    MutexLock lock(a.mutex());
    // 0x4A has bit 0x08 set, so only that bit is cleared: 0x4A becomes 0x42, the number stays, and
    // the cache drops to 0.
    EXPECT_EQ(users.removeDialin(a), DialinRemoval::kRemoved);
    EXPECT_EQ(ras("petr").privilege, 0x42);  // the other bits stay
    EXPECT_EQ(ras("petr").phoneNumber, "777");
    EXPECT_EQ(a.dialinState, 0);
    EXPECT_TRUE(logHas("аннулированы DialIn права у пользователя - petr"));
}

TEST_F(RasUserPropertiesTest, RemovingAnAbsentRightChangesAndWritesNothing) {
    addUser("petr", 0x01, "");
    Account a = account("petr");
    MutexLock lock(a.mutex());
    // 0x01 has no dial-in bit, so nothing is written and the empty log shows nothing was logged.
    EXPECT_EQ(users.removeDialin(a), DialinRemoval::kAbsent);
    EXPECT_EQ(ras("petr").privilege, 0x01);
    EXPECT_EQ(logText(), "");
}

TEST_F(RasUserPropertiesTest, ARemovalThatCannotBeWrittenIsAFailure) {
    Account a = account("ivan");
    MutexLock lock(a.mutex());
    a.dialinState = 1;
    a.record().flags = account_flag::kDialin;
    // With the write failing the result is kFailed, logged as (1), and both the cache value 1 and
    // the server's 0x09 stay; next the write is allowed and the read before it fails, logged as
    // (3), with no success line either time.
    fail(RasOp::UserSetInfo, 5);
    EXPECT_EQ(users.removeDialin(a), DialinRemoval::kFailed);
    EXPECT_TRUE(logHas("MPRAPI error 5 - MprAdminUserSetInfo(1) для пользователя ivan"));
    EXPECT_EQ(a.dialinState, 1);
    EXPECT_EQ(ras("ivan").privilege, 0x09);

    fail(RasOp::UserSetInfo, 0);
    fail(RasOp::UserGetInfo, 1722);
    EXPECT_EQ(users.removeDialin(a), DialinRemoval::kFailed);
    EXPECT_TRUE(logHas("MPRAPI error 1722 - MprAdminUserGetInfo(3) для пользователя ivan"));
    EXPECT_FALSE(logHas("аннулированы"));
}

// Last case traced: bits above 0x08 of 0x4F keep 0x40, dial-in is off and mode 7 counts as no
// call-back (0x01), giving 0x41; the number is emptied only for kCallbackNone.
TEST_F(RasUserPropertiesTest, SetWritesPrivilegeAndNumberByMode) {
    struct Case {
        uint8_t before;
        bool dialin;
        int mode;
        uint8_t privilege;
        const char* phone;
    } cases[] = {
        {0x01, true, kCallbackByAdmin, 0x0A, "5551234"},
        {0x0A, true, kCallbackNone, 0x09, ""},
        {0x09, true, kCallbackByCaller, 0x0C, "5551234"},
        {0x4F, false, 7, 0x41, "5551234"},  // bits above the dial-in bit stay; an unknown mode is no call-back
    };
    for (const Case& c : cases) {
        server.withUsers([&](rasemu::UserDatabase& db) { db.setRas("ivan", RasUser0{c.before, "old"}); });
        Account a = account("ivan");
        MutexLock lock(a.mutex());
        ASSERT_TRUE(users.set(a, c.dialin, c.mode, "5551234"));
        EXPECT_EQ(ras("ivan").privilege, c.privilege) << int(c.before);
        EXPECT_EQ(ras("ivan").phoneNumber, c.phone) << int(c.before);
        EXPECT_EQ(a.dialinState, c.dialin ? 1 : 0);
        EXPECT_EQ((a.record().flags & account_flag::kDialin) != 0, c.dialin);
    }
}

// A failed write logs as (2); a missing user fails at the lookup, logged in other words with (4);
// neither touches the cached -1.
TEST_F(RasUserPropertiesTest, SetFailuresKeepTheCache) {
    Account a = account("ivan");
    MutexLock lock(a.mutex());
    fail(RasOp::UserSetInfo, 5);
    EXPECT_FALSE(users.set(a, false, 0, ""));
    EXPECT_TRUE(logHas("MPRAPI error 5 - MprAdminUserSetInfo(2) для пользователя ivan"));
    EXPECT_EQ(a.dialinState, -1);

    Account ghost = account("ghost");
    MutexLock ghostLock(ghost.mutex());
    EXPECT_FALSE(users.set(ghost, true, 0, ""));
    EXPECT_TRUE(logHas("ошибка MprApi (MprAdminUserGetInfo(4))"));
    EXPECT_EQ(ghost.dialinState, -1);
}

// A missing user gives false without a log line; only an error on an existing user logs, and the
// expected text keeps its double space.
TEST_F(RasUserPropertiesTest, PasswordChangeFollowsTheUserFlags) {
    addUser("locked", 0x01, "", platform::kUfPasswdCantChange);
    EXPECT_TRUE(users.canChangePassword("ivan"));
    EXPECT_FALSE(users.canChangePassword("locked"));
    EXPECT_FALSE(users.canChangePassword("ghost"));
    EXPECT_FALSE(logHas("NetUserGetInfo"));

    fail(RasOp::NetUserGetInfo, 5);
    EXPECT_FALSE(users.canChangePassword("ivan"));
    EXPECT_TRUE(logHas("ошибка NetApi  (NetUserGetInfo (CanChangePass?)) - "));
}

TEST_F(RasUserPropertiesTest, FullNameAndCommentGoToTheUserAccount) {
    EXPECT_TRUE(users.updateFullName("ivan", "Иван Петров"));
    EXPECT_TRUE(users.updateComment("ivan", "room 5"));
    UserInfo info;
    // Level 10 carries both full name and comment; for a missing user both updates return false
    // and log a line each.
    server.withUsers([&](rasemu::UserDatabase& db) { EXPECT_EQ(db.getInfo("ivan", 10, info), 0u); });
    EXPECT_EQ(info.fullName, "Иван Петров");
    EXPECT_EQ(info.comment, "room 5");

    EXPECT_FALSE(users.updateFullName("ghost", "x"));
    EXPECT_FALSE(users.updateComment("ghost", "x"));
    EXPECT_TRUE(logHas("ошибка обновления полного имени пользователя в базе SAM - ghost"));
    EXPECT_TRUE(logHas("ошибка обновления комментария к пользователю в базе SAM - ghost"));
}

}  // namespace
}  // namespace zendral::service
