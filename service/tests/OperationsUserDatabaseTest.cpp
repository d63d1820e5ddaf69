/*
 * Tests the management requests on the user database: dial-in properties, group lists, moving
 * users to another plan and creating users. The fixture's account server is a fake RAS server. Its
 * user database is seeded in SetUp and inspected through withUsers after requests. Requests carry
 * binary blocks as hex, built from AccountRecord encodings and fixed offsets. Each reply is
 * checked along with account records, the password file, the log and the address-lock hook.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "common/LittleEndian.h"
#include "rasemu/FakeRas.h"
#include "platform/ras/RasProtocol.h"
#include "service/tests/ManagementFixture.h"

namespace zendral::service {
namespace {

using platform::GroupInfo;
using platform::RasUser0;
using rasemu::GroupKind;

class UserDatabaseOperationsTest : public test_support::ManagementFixture {
protected:
    // These settings are made before the base SetUp, so the fixture starts with this account
    // server and its seeded users.
    void SetUp() override {
        config.accountServerUnc = "\\\\acct1";
        rasUsers = &properties;
        server.withUsers([](rasemu::UserDatabase& db) {
            platform::UserInfo user;
            user.name = "ann";
            user.password = "secret12";
            ASSERT_EQ(db.add(user, 0), 0u);
            // Privilege 0x09 with no number reads back as dial-in 1 and call-back mode 0.
            ASSERT_EQ(db.setRas("ann", RasUser0{0x09, ""}), 0u);
            // None among the local groups and the first global group are seeded so the group lists
            // can be shown to leave them out.
            for (const char* name : {"Users", "None", "Staff"}) db.addGroup(GroupKind::Local, GroupInfo{name, ""});
            for (const char* name : {"Отсутствует", "Dialers"}) db.addGroup(GroupKind::Global, GroupInfo{name, ""});
        });
        ManagementFixture::SetUp();
    }

    rasemu::RasServer& server = rasemu::useFakeRas().addServer("\\\\acct1");
    RasUserProperties properties{"\\\\acct1", log};
};

TEST_F(UserDatabaseOperationsTest, DialinPropertiesAreReadAndWritten) {
    // The reply gives the dial-in flag, the call-back mode and the number, separated by commas.
    EXPECT_EQ(ask("11|ann"), "200|1,0,");
    // An unknown account name gives 302.
    EXPECT_EQ(ask("11|nobody"), "302|");
    EXPECT_EQ(ask("11|bob"), "310|");  // bob has no system user

    using namespace protocol::dialin_block;
    std::array<uint8_t, kSize> block{};
    std::memcpy(block.data(), "ann", 3);
    le::putU32(block, kDialin.offset, 1);
    le::putU32(block, kCallbackMode.offset, 2);
    std::memcpy(block.data() + kCallbackNumber.offset, "5551234", 7);
    std::string hex = hexHighFirst(block.data(), block.size());
    EXPECT_EQ(ask("12|" + hex), "200|");
    EXPECT_EQ(ask("11|ann"), "200|1,2,5551234");
    EXPECT_TRUE(logHas("изменены dial-in установки для пользователя - ann"));
    EXPECT_EQ(ask("12|" + hex, "clerk", "clerkpw"), "400|");
    // A block one byte short is refused with 307. So is the call-back mode 7 written below.
    EXPECT_EQ(ask("12|" + hex.substr(2)), "307|");
    le::putU32(block, kCallbackMode.offset, 7);
    EXPECT_EQ(ask("12|" + hexHighFirst(block.data(), block.size())), "307|");
}

// The dial-in block as the console's user sheet sends it: flag at 20,
// expiry at 24, call-back mode at 28, number at 32.
TEST_F(UserDatabaseOperationsTest, DialinBlocksOfTheConsole) {
    struct Case {
        uint32_t dialin;
        int32_t expiry;
        int32_t mode;
        const char* number;
        const char* reply;
        const char* readBack;  // the reply of 11 afterwards
    };
    // The time value is cut to 32 bits to fit the block's expiry field.
    const int32_t june = int32_t(test_support::utc(2024, 6, 1, 0));
    const Case cases[] = {
        {1, 0, 2, "5551234", "200|", "200|1,2,5551234"},
        {1, june, 1, "", "200|", "200|1,1,"},
        {0, 0, 0, "", "200|", "200|0,0,"},
        {1, june, 3, "", "307|", "200|0,0,"},
    };
    // Cases run in order on the same account. The refused mode 3 leaves what the third case wrote:
    // the read-back stays 0,0, and the stored expiry stays 0, because only an accepted block
    // stores its expiry.
    for (const Case& c : cases) {
        std::array<uint8_t, 84> block{};
        std::memcpy(block.data(), "ann", 3);
        le::putU32(block, 20, c.dialin);
        le::putI32(block, 24, c.expiry);
        le::putI32(block, 28, c.mode);
        std::memcpy(block.data() + 32, c.number, std::strlen(c.number));
        SCOPED_TRACE(c.mode);
        EXPECT_EQ(ask("12|" + hexHighFirst(block.data(), block.size())), c.reply);
        EXPECT_EQ(ask("11|ann"), c.readBack);
        int32_t stored = std::string(c.reply) == "200|" ? c.expiry : 0;
        EXPECT_EQ(account("ann")->recordSnapshot().dialinExpiry, stored);
    }
}

TEST_F(UserDatabaseOperationsTest, GroupListsLeaveOutNoneAndFollowTheManagersSet) {
    // Local groups come sorted and without None. The global list leaves out the seeded first
    // entry.
    EXPECT_EQ(ask("15|"), "200|Administrators,Guests,Staff,Users,");
    EXPECT_EQ(ask("16|"), "200|Dialers,");
    // The clerk sees only the groups in its manager's set: Users among the local groups and no
    // global group.
    EXPECT_EQ(ask("15|", "clerk", "clerkpw"), "200|Users,");
    EXPECT_EQ(ask("16|", "clerk", "clerkpw"), "200|");
    // Request 46 lists the local groups and then the global ones. It is refused to the clerk.
    EXPECT_EQ(ask("46|"), "200|Administrators,Guests,Staff,Users,Dialers,");
    EXPECT_EQ(ask("46|", "clerk", "clerkpw"), "400|");
}

TEST_F(UserDatabaseOperationsTest, MovingUsersToAnotherPlan) {
    changeRecord("bob", [](AccountRecord& r) { r.balance = 1; });
    // Reply 322 names the users that were not moved. The one user with a record is moved.
    EXPECT_EQ(ask("26|night,3,bob,root,nobody,"), "322|root,nobody,");
    auto bob = account("bob");
    EXPECT_EQ(&bob->currentPlan(), plans.find("night"));
    EXPECT_EQ(fieldText(bob->recordSnapshot().tariff), "Night");
    // Moving resets the balance of 1 to the plan's 25 and sets the day's rest time to 3600.
    EXPECT_EQ(bob->recordSnapshot().balance, 25);
    EXPECT_EQ(bob->recordSnapshot().restTime[kDay], 3600);
    EXPECT_TRUE(logHas("пользователь - bob - переведен на тарифный план Night"));
    // An unknown plan gives 301, a request with no users gives 307, and the far login gets 308.
    EXPECT_EQ(ask("26|gone,0,bob"), "301|");
    EXPECT_EQ(ask("26|night"), "307|");
    EXPECT_EQ(ask("26|accounts,0,ann", "far", "farpw"), "308|");
    // A user with an open connection is not moved and is listed in the 322 reply.
    setOpenConnections("ann", 1);
    EXPECT_EQ(ask("26|accounts,0,ann,"), "322|ann,");
}

// The new-user block as the console builds it: the account record, the
// password at 408, the NT group at 424, the add flags at 476 and the
// call-back mode and number at 480 and 484 (mode 2, "555").
std::string newUser(const std::string& name, const std::string& plan, const std::string& group,
                    const std::string& password, const std::string& email = "", uint32_t flags = 0x4) {
    // The encoded account record fills the start of the block. The fields after it follow the
    // offsets given in the comment above.
    AccountRecord r;
    setFieldText(r.userName, name);
    setFieldText(r.tariff, plan);
    setFieldText(r.fullName, "Dave D");
    setFieldText(r.email, email);
    r.balance = 42;
    std::vector<uint8_t> bytes(536, 0);
    AccountBytes account = encodeAccount(r);
    std::copy(account.begin(), account.end(), bytes.begin());
    // The password is cut to 15 bytes and the group to 49, so zero bytes remain at the end of each
    // field.
    std::memcpy(bytes.data() + 408, password.data(), std::min<size_t>(password.size(), 15));
    std::memcpy(bytes.data() + 424, group.data(), std::min<size_t>(group.size(), 49));
    le::putU32(bytes, 476, flags);
    le::putU32(bytes, 480, 2);
    std::memcpy(bytes.data() + 484, "555", 3);
    return "17|" + hexHighFirst(bytes.data(), bytes.size());
}

TEST_F(UserDatabaseOperationsTest, CreatingAUser) {
    // The mixed-case name is stored lower-cased.
    EXPECT_EQ(ask(newUser("Dave", "night", "Users", "pw12345")), "200|");
    auto dave = account("dave");
    ASSERT_TRUE(dave);
    EXPECT_EQ(&dave->currentPlan(), plans.find("night"));
    EXPECT_EQ(dave->recordSnapshot().balance, 42);
    // With no address given, one is made from the name and the configured mail domain.
    EXPECT_EQ(fieldText(dave->recordSnapshot().email), "dave@example.com");
    server.withUsers([](rasemu::UserDatabase& db) {
        platform::UserInfo info;
        EXPECT_EQ(db.getInfo("dave", 20, info), 0u);
        std::vector<std::string> members;
        EXPECT_EQ(db.members(GroupKind::Local, "Users", members), 0u);
        EXPECT_NE(std::find(members.begin(), members.end(), "dave"), members.end());
        RasUser0 ras;
        EXPECT_EQ(db.getRas("dave", ras), 0u);
        EXPECT_EQ(ras.phoneNumber, "555");
    });
    // The password file queues its writes, so it is flushed before the file is read.
    passwordFile.flush();
    EXPECT_EQ(test::readFile(home / "passwords.txt"), "dave,pw12345\n");
    EXPECT_TRUE(logHas("[ admin, 127.0.0.1 ] в группу Users добавлен пользователь dave"));

    // The generated address is cut to the 49 characters of its field.
    config.mailDomain = std::string(60, 'd') + ".example";
    EXPECT_EQ(ask(newUser("erin", "night", "", "pw12345")), "200|");
    EXPECT_EQ(fieldText(record("erin").email).size(), 49u);
}

// The callout hands addresses by the address-lock file: whoever changes
// an account's plan, or adds an account, has it written again.
TEST_F(UserDatabaseOperationsTest, MovesAndNewUsersRewriteTheAddressLockFile) {
    int writes = 0;
    // The hook counts each rewrite of the address-lock file.
    accounts->hooks.addressLocksChanged = [&writes] { ++writes; };
    EXPECT_EQ(ask("26|night,0,bob,"), "200|");
    EXPECT_EQ(writes, 1);
    // A move in which no user moved does not rewrite the file. Neither does a refused request.
    EXPECT_EQ(ask("26|night,0,nobody,"), "322|nobody,");
    EXPECT_EQ(writes, 1) << "nobody moved";
    EXPECT_EQ(ask("26|night,0,bob", "clerk", "clerkpw"), "400|");
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(ask(newUser("gil", "night", "", "pw12345")), "200|");
    EXPECT_EQ(writes, 2);
}

TEST_F(UserDatabaseOperationsTest, CreatingAUserFails) {
    // A request cut to 1000 characters gives 312. A name with an asterisk, or a name already in
    // use, gives 313; only the code is compared.
    EXPECT_EQ(ask(newUser("dave", "night", "", "pw12345").substr(0, 1000)), "312|");
    EXPECT_EQ(ask(newUser("da*ve", "night", "", "pw12345")).substr(0, 4), "313|");
    EXPECT_EQ(ask(newUser("ann", "night", "", "pw12345")).substr(0, 4), "313|");
    // An unknown plan gives 301, a password with a line break 324, and an unknown group 314.
    EXPECT_EQ(ask(newUser("dave", "gone", "", "pw12345")), "301|");
    EXPECT_EQ(ask(newUser("dave", "night", "", "pw\r\nx")), "324|");
    EXPECT_EQ(ask(newUser("dave", "night", "NoSuchGroup", "pw12345")), "314|");
    EXPECT_TRUE(account("dave"));
    EXPECT_EQ(ask(newUser("fay", "night", "", "pw12345"), "clerk", "clerkpw"), "400|");

    // This manager may add users only on the night plan and only to the users group.
    Manager adder;
    adder.name = "adder";
    adder.password = "adderpw";
    adder.anyAddress = true;
    adder.rights = right::kAddUsers;
    adder.plans = {"night"};
    adder.ntGroups = {"users"};
    ASSERT_TRUE(managers.add(adder));
    EXPECT_EQ(ask(newUser("fay", "accounts", "", "pw12345"), "adder", "adderpw"), "330|");
    EXPECT_EQ(ask(newUser("fay", "night", "Staff", "pw12345"), "adder", "adderpw"), "330|");
    // The lower-case group name matches the existing Users group despite the different case.
    EXPECT_EQ(ask(newUser("fay", "night", "users", "pw12345"), "adder", "adderpw"), "200|");
}

// The add flags at 476: disabled, cannot change password, dial-in, never
// expires, global or local group, money by the tariff.
TEST_F(UserDatabaseOperationsTest, NewUsersFollowTheAddFlagsOfTheConsole) {
    server.withUsers([](rasemu::UserDatabase& db) { db.addGroup(GroupKind::Global, GroupInfo{"dialup", ""}); });
    using namespace platform;
    struct Case {
        const char* name;
        uint32_t flags;
        const char* group;
        uint32_t systemFlags;
        bool dialin;
        std::optional<GroupKind> joined;
        double balance;
    };
    // Worked flags: 0x11 is disabled plus a global group, and 0x24 is dial-in plus a local group.
    // 0x0A is cannot-change-password plus never-expires. 0x40 takes the money from the plan, so
    // that user gets 25 instead of the block's 42.
    const Case cases[] = {
        {"u1", 0x11, "dialup", kUfAccountDisable, false, GroupKind::Global, 42},
        {"u2", 0x24, "Staff", 0, true, GroupKind::Local, 42},
        {"u3", 0x0A, "", kUfPasswdCantChange | kUfDontExpirePasswd, false, std::nullopt, 42},
        {"u4", 0x40, "", 0, false, std::nullopt, 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(ask(newUser(c.name, "night", c.group, "pw12345", "", c.flags)), "200|");
        server.withUsers([&](rasemu::UserDatabase& db) {
            UserInfo info;
            ASSERT_EQ(db.getInfo(c.name, 1, info), 0u);
            EXPECT_EQ(info.flags & (kUfAccountDisable | kUfPasswdCantChange | kUfDontExpirePasswd), c.systemFlags);
            RasUser0 ras;
            ASSERT_EQ(db.getRas(c.name, ras), 0u);
            EXPECT_EQ((ras.privilege & kRasPrivDialin) != 0, c.dialin);
            EXPECT_EQ(ras.phoneNumber, "555");
            // With no group given, no membership is checked.
            if (!c.joined) return;
            std::vector<std::string> members;
            EXPECT_EQ(db.members(*c.joined, c.group, members), 0u);
            EXPECT_NE(std::find(members.begin(), members.end(), c.name), members.end());
        });
        ASSERT_TRUE(account(c.name));
        EXPECT_EQ(account(c.name)->recordSnapshot().balance, c.balance);
        EXPECT_EQ((account(c.name)->recordSnapshot().flags & account_flag::kDialin) != 0, c.dialin);
    }
}

TEST_F(UserDatabaseOperationsTest, AManagerAddsUsersOnlyToHisGroups) {
    server.withUsers([](rasemu::UserDatabase& db) { db.addGroup(GroupKind::Global, GroupInfo{"dialup", ""}); });
    Manager dialer;
    dialer.name = "dialer";
    dialer.password = "dialerpw";
    dialer.anyAddress = true;
    dialer.rights = right::kAddUsers;
    dialer.allPlans = true;
    dialer.ntGroups = {"dialup"};
    ASSERT_TRUE(managers.add(dialer));
    // The manager's only group is dialup. Staff and Users are outside that set and give 330, while
    // dialup joined as a global group with bit 0x10 is accepted.
    const std::tuple<const char*, const char*, uint32_t, const char*> cases[] = {
        {"fay", "Staff", 0x20, "330|"},
        {"gus", "Users", 0x24, "330|"},
        {"hal", "dialup", 0x10, "200|"},
    };
    for (auto [name, group, flags, reply] : cases) {
        EXPECT_EQ(ask(newUser(name, "night", group, "pw12345", "", flags), "dialer", "dialerpw"), reply) << name;
        // An account exists only when its request was accepted.
        EXPECT_EQ(account(name) != nullptr, std::string(reply) == "200|") << name;
    }
}

}  // namespace
}  // namespace zendral::service
