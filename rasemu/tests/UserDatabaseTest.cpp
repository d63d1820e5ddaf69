#include "rasemu/UserDatabase.h"

#include <gtest/gtest.h>

#include "platform/ErrorText.h"

namespace zendral::rasemu {
namespace {

using namespace platform;

TEST(UserDatabaseTest, StateTextRoundTripsEveryField) {
    UserDatabase db = UserDatabase::withBuiltinAccounts();
    UserInfo u{"Ivan", "p\\a\ts", "Иван Петров", "line one\r\nline two", kUfDontExpirePasswd | kUfPasswdCantChange, 1, 0};
    ASSERT_EQ(db.add(u, 0), 0u);
    ASSERT_EQ(db.setRas("ivan", RasUser0{0x0A, "555\t1"}), 0u);
    ASSERT_EQ(db.addGroup(GroupKind::Local, {"Dial In", "a\nb"}), 0u);
    ASSERT_EQ(db.addMember(GroupKind::Local, "dial in", "IVAN"), 0u);

    std::string text = db.serialize();
    std::optional<UserDatabase> back = UserDatabase::parse(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->serialize(), text);
    const UserRecord* ivan = back->find("IVAN");
    ASSERT_TRUE(ivan);
    EXPECT_EQ(ivan->info.password, "p\\a\ts");
    EXPECT_EQ(ivan->info.fullName, "Иван Петров");
    EXPECT_EQ(ivan->info.comment, "line one\r\nline two");
    EXPECT_EQ(ivan->ras.phoneNumber, "555\t1");
    std::vector<std::string> members;
    ASSERT_EQ(back->members(GroupKind::Local, "DIAL IN", members), 0u);
    EXPECT_EQ(members, std::vector<std::string>{"Ivan"});

    // New users do not take the id of a user that exists.
    UserDatabase copy = *back;
    ASSERT_EQ(copy.add({"new", "", "", "", 0, 1, 0}, 0), 0u);
    EXPECT_NE(copy.find("new")->info.userId, ivan->info.userId);
}

TEST(UserDatabaseTest, DamagedStateIsRefusedWithItsLine) {
    const std::string head = "zendral rasd users 1\n";
    const std::string alice = "user\talice\tpw\t\t\t0x0\t1000\t1\t9\t\n";
    struct Case {
        const char* what;
        std::string text;
        int line;
    } cases[] = {
        {"no header", "user\talice\n", 1},
        {"unknown record", head + "owner\tme\n", 2},
        {"field missing", head + "user\talice\tpw\t\t\t0x0\t1000\t1\t9\n", 2},
        {"bad number", head + "user\talice\tpw\t\t\t0xZZ\t1000\t1\t9\t\n", 2},
        {"privilege byte too large", head + "user\talice\tpw\t\t\t0x0\t1000\t1\t256\t\n", 2},
        {"bad escape", head + "user\talice\tp\\q\t\t\t0x0\t1000\t1\t9\t\n", 2},
        {"duplicate user", head + alice + alice, 3},
        {"bad user name", head + "user\ta/b\tpw\t\t\t0x0\t1000\t1\t9\t\n", 2},
        {"member of no group", head + alice + "member\tlocal\tUsers\talice\n", 3},
        {"member no user", head + "group\tglobal\tNone\t\nmember\tglobal\tNone\tbob\n", 3},
        {"group kind", head + "group\tother\tNone\t\n", 2},
    };
    for (const Case& c : cases) {
        int line = 0;
        EXPECT_FALSE(UserDatabase::parse(c.text, &line)) << c.what;
        EXPECT_EQ(line, c.line) << c.what;
    }
    EXPECT_TRUE(UserDatabase::parse(head + alice));
}

TEST(UserDatabaseTest, NamesFollowTheRulesOfUserAccounts) {
    struct Case {
        const char* name;
        bool valid;
    } cases[] = {{"alice", true},  {"Иван", true},   {"a b", true},  {"", false},      {"...", false},
                 {"a:b", false},   {"a\\b", false},  {"a*", false},  {"a\x01", false}, {"abcdefghijklmnopqrstu", false}};
    for (const Case& c : cases) EXPECT_EQ(UserDatabase::validName(c.name, 20), c.valid) << c.name;

    UserDatabase db;
    EXPECT_EQ(db.add({"short", "ab", "", "", 0, 1, 0}, 3), kNerrPasswordTooShort);
    EXPECT_EQ(db.add({"short", "abc", "", "", 0, 1, 0}, 3), 0u);
    EXPECT_EQ(db.setInfo("short", 1003, {"", "x", "", "", 0, 1, 0}, 3), kNerrPasswordTooShort);
    EXPECT_EQ(db.find("short")->info.password, "abc");
    // Only the settable flags are kept.
    EXPECT_EQ(db.setInfo("short", 1008, {"", "", "", "", 0xFFFFFFFF, 1, 0}, 0), 0u);
    EXPECT_EQ(db.find("short")->info.flags, kUfSettable);
}

}  // namespace
}  // namespace zendral::rasemu
