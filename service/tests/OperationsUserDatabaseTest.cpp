#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "common/LittleEndian.h"
#include "platform/FakeRas.h"
#include "rasemu/RasProtocol.h"
#include "service/tests/ManagementFixture.h"

namespace zendral::service {
namespace {

using platform::GroupInfo;
using platform::RasUser0;
using rasemu::GroupKind;

class UserDatabaseOperationsTest : public test_support::ManagementFixture {
protected:
    void SetUp() override {
        config.accountServerUnc = "\\\\acct1";
        rasUsers = &properties;
        server.withUsers([](rasemu::UserDatabase& db) {
            platform::UserInfo user;
            user.name = "ann";
            user.password = "secret12";
            ASSERT_EQ(db.add(user, 0), 0u);
            ASSERT_EQ(db.setRas("ann", RasUser0{0x09, ""}), 0u);
            for (const char* name : {"Users", "None", "Staff"}) db.addGroup(GroupKind::Local, GroupInfo{name, ""});
            for (const char* name : {"Отсутствует", "Dialers"}) db.addGroup(GroupKind::Global, GroupInfo{name, ""});
        });
        ManagementFixture::SetUp();
    }

    rasemu::RasServer& server = platform::useFakeRas().addServer("\\\\acct1");
    RasUserProperties properties{"\\\\acct1", log};
};

TEST_F(UserDatabaseOperationsTest, DialinPropertiesAreReadAndWritten) {
    EXPECT_EQ(ask("11|ann"), "200|1,0,");
    EXPECT_EQ(ask("11|nobody"), "302|");
    EXPECT_EQ(ask("11|bob"), "310|");  // bob has no system user

    std::array<uint8_t, dialin_block::kSize> block{};
    std::memcpy(block.data(), "ann", 3);
    le::putU32(block, dialin_block::kDialin, 1);
    le::putU32(block, dialin_block::kCallbackMode, 2);
    std::memcpy(block.data() + dialin_block::kCallbackNumber, "5551234", 7);
    std::string hex = hexHighFirst(block.data(), block.size());
    EXPECT_EQ(ask("12|" + hex), "200|");
    EXPECT_EQ(ask("11|ann"), "200|1,2,5551234");
    EXPECT_TRUE(logHas("изменены dial-in установки для пользователя - ann"));
    EXPECT_EQ(ask("12|" + hex, "clerk", "clerkpw"), "400|");
    EXPECT_EQ(ask("12|" + hex.substr(2)), "307|");
    le::putU32(block, dialin_block::kCallbackMode, 7);
    EXPECT_EQ(ask("12|" + hexHighFirst(block.data(), block.size())), "307|");
}

TEST_F(UserDatabaseOperationsTest, GroupListsLeaveOutNoneAndFollowTheManagersSet) {
    EXPECT_EQ(ask("15|"), "200|Administrators,Guests,Staff,Users,");
    EXPECT_EQ(ask("16|"), "200|Dialers,");
    EXPECT_EQ(ask("15|", "clerk", "clerkpw"), "200|Users,");
    EXPECT_EQ(ask("16|", "clerk", "clerkpw"), "200|");
    EXPECT_EQ(ask("46|"), "200|Administrators,Guests,Staff,Users,Dialers,");
    EXPECT_EQ(ask("46|", "clerk", "clerkpw"), "400|");
}

TEST_F(UserDatabaseOperationsTest, MovingUsersToAnotherPlan) {
    changeRecord("bob", [](AccountRecord& r) { r.balance = 1; });
    EXPECT_EQ(ask("26|night,3,bob,root,nobody,"), "322|root,nobody,");
    auto bob = account("bob");
    EXPECT_EQ(&bob->currentPlan(), plans.find("night"));
    EXPECT_EQ(fieldText(bob->recordSnapshot().tariff), "Night");
    EXPECT_EQ(bob->recordSnapshot().balance, 25);
    EXPECT_EQ(bob->recordSnapshot().restTime[kDay], 3600);
    EXPECT_TRUE(logHas("пользователь - bob - переведен на тарифный план Night"));
    EXPECT_EQ(ask("26|gone,0,bob"), "301|");
    EXPECT_EQ(ask("26|night"), "307|");
    EXPECT_EQ(ask("26|accounts,0,ann", "far", "farpw"), "308|");
    setOpenConnections("ann", 1);
    EXPECT_EQ(ask("26|accounts,0,ann,"), "322|ann,");
}

// The new-user record as the console sends it.
std::string newUser(const std::string& name, const std::string& plan, const std::string& group,
                    const std::string& password, const std::string& email = "") {
    AccountRecord r;
    setFieldText(r.userName, name);
    setFieldText(r.tariff, plan);
    setFieldText(r.fullName, "Dave D");
    setFieldText(r.email, email);
    r.balance = 42;
    std::vector<uint8_t> bytes(new_user::kSize, 0);
    AccountBytes account = encodeAccount(r);
    std::copy(account.begin(), account.end(), bytes.begin());
    std::memcpy(bytes.data() + new_user::kPassword, password.data(), std::min<size_t>(password.size(), 32));
    std::memcpy(bytes.data() + new_user::kNtGroup, group.data(), group.size());
    le::putU32(bytes, new_user::kDialin, 1);
    le::putU32(bytes, new_user::kCallbackMode, 2);
    std::memcpy(bytes.data() + new_user::kCallbackNumber, "555", 3);
    return "17|" + hexHighFirst(bytes.data(), bytes.size());
}

TEST_F(UserDatabaseOperationsTest, CreatingAUser) {
    EXPECT_EQ(ask(newUser("Dave", "night", "Users", "pw12345")), "200|");
    auto dave = account("dave");
    ASSERT_TRUE(dave);
    EXPECT_EQ(&dave->currentPlan(), plans.find("night"));
    EXPECT_EQ(dave->recordSnapshot().balance, 42);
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
    accounts->hooks.addressLocksChanged = [&writes] { ++writes; };
    EXPECT_EQ(ask("26|night,0,bob,"), "200|");
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(ask("26|night,0,nobody,"), "322|nobody,");
    EXPECT_EQ(writes, 1) << "nobody moved";
    EXPECT_EQ(ask("26|night,0,bob", "clerk", "clerkpw"), "400|");
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(ask(newUser("gil", "night", "", "pw12345")), "200|");
    EXPECT_EQ(writes, 2);
}

TEST_F(UserDatabaseOperationsTest, CreatingAUserFails) {
    EXPECT_EQ(ask(newUser("dave", "night", "", "pw12345").substr(0, 1000)), "312|");
    EXPECT_EQ(ask(newUser("da*ve", "night", "", "pw12345")).substr(0, 4), "313|");
    EXPECT_EQ(ask(newUser("ann", "night", "", "pw12345")).substr(0, 4), "313|");
    EXPECT_EQ(ask(newUser("dave", "gone", "", "pw12345")), "301|");
    EXPECT_EQ(ask(newUser("dave", "night", "", "pw\r\nx")), "324|");
    EXPECT_EQ(ask(newUser("dave", "night", "NoSuchGroup", "pw12345")), "314|");
    EXPECT_TRUE(account("dave"));
    EXPECT_EQ(ask(newUser("fay", "night", "", "pw12345"), "clerk", "clerkpw"), "400|");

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
    EXPECT_EQ(ask(newUser("fay", "night", "users", "pw12345"), "adder", "adderpw"), "200|");
}

}  // namespace
}  // namespace zendral::service
