/*
 * Tests the managers configuration. parseManagers reads <user> blocks of key and value lines into
 * Manager records, formatManagers writes them back in a fixed CRLF form, and the permission
 * helpers test a manager's plans, groups and addresses. Managers loads config/users.cfg from a
 * home directory, finds names without regard to case, and on each add, change or remove rewrites
 * the file, keeping the previous text as users.bak.
 */
#include "service/management/Managers.h"

#include <gtest/gtest.h>

#include "common/Clock.h"
#include "service/core/ServiceLog.h"
#include "tests/support/TestSupport.h"

namespace zendral::service {
namespace {

TEST(ManagersParseTest, ReadFormEdgeCases) {
    struct Case {
        const char* what;
        const char* text;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"block closed", "<user>\nName\tann\n</user>\n", {"ann"}},
        {"open block at the end is dropped", "<user>\nName\tann\n", {}},
        {"open block closed by the next one", "<user>\nName\tann\n<user>\nName\tbob\n</user>\n", {"ann", "bob"}},
        {"key in capitals keeps the name's case", "<USER>\r\nNAME \t Ann\r\n</User>\r\n", {"Ann"}},
        {"duplicate: the first wins", "<user>\nname a\n</user>\n<user>\nName A\n</user>\n", {"a"}},
        {"no name, comments, lines outside", "Name x\n// <user>\n<user>\n// Name y\n</user>\n", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> names;
        for (const Manager& m : parseManagers(c.text)) names.push_back(m.name);
        EXPECT_EQ(names, c.names) << c.what;
    }
}

TEST(ManagersParseTest, FieldsRightsAndSets) {
    auto list = parseManagers(
        "<user>\n  Name\t\tBob\nPassword\tPw X\nDesc\t\tA desc\nAccessFromIp\t10.0.0.1, 10.0.0.2,\n"
        "ManageKroGroups\tNight, Day ,\nManageNTGroups\t*\nUserRights\tR_ADDUSERS\nUserRights\tr_nonsense\n"
        "UserRights\tr_editmanagers\n</user>\n"
        "<user>\nName\tall\nUserRights\t*\n</user>\n");
    ASSERT_EQ(list.size(), 2u);
    const Manager& bob = list[0];
    EXPECT_EQ(bob.password, "Pw X");
    EXPECT_EQ(bob.description, "A desc");
    EXPECT_EQ(bob.rights, right::kAddUsers | right::kEditManagers);
    EXPECT_EQ(bob.addresses, (std::set<std::string>{"10.0.0.1", "10.0.0.2"}));
    EXPECT_FALSE(bob.anyAddress);
    EXPECT_EQ(bob.plans, (std::vector<std::string>{"night", "day"}));
    EXPECT_TRUE(bob.allNtGroups);
    // Checking a plan trims the name and ignores case, so " NIGHT " matches night.
    EXPECT_TRUE(mayHandlePlan(bob, " NIGHT "));
    EXPECT_FALSE(mayHandlePlan(bob, "accounts"));
    EXPECT_TRUE(mayHandleNtGroup(bob, "anything"));
    EXPECT_TRUE(mayConnectFrom(bob, "10.0.0.2"));
    EXPECT_FALSE(mayConnectFrom(bob, "10.0.0.3"));
    // "*" holds every bit, also rights added later.
    EXPECT_EQ(list[1].rights, 0xFFFFFFFFu);
}

TEST(ManagersParseTest, WrittenFormIsExactAndReadsBack) {
    Manager m;
    m.name = "Ann";
    m.password = "pw";
    m.description = "Desk";
    m.addresses = {"10.0.0.1"};
    m.allPlans = true;
    m.ntGroups = {"users", "staff"};
    m.rights = right::kAddUsers | right::kResetStats;
    std::string text = formatManagers({m});
    // Each list item is followed by a comma, allPlans is written as "*", each right gets a line of
    // its own, and a blank line ends the block.
    EXPECT_EQ(text,
              "<user>\r\nName\t\tAnn\r\nPassword\tpw\r\nDesc\t\tDesk\r\nAccessFromIp\t10.0.0.1,\r\n"
              "ManageKroGroups\t*\r\nManageNTGroups\tusers,staff,\r\nUserRights\tr_addusers\r\n"
              "UserRights\tr_resetstats\r\n</user>\r\n\r\n");
    auto back = parseManagers(text);
    ASSERT_EQ(back.size(), 1u);
    // Parsing the written form and writing it again gives the same text.
    EXPECT_EQ(formatManagers(back), text);
}

TEST(ManagersFileTest, EditsRewriteTheFileAndKeepTheOldOneAsBackup) {
    test::TempDir home;
    ManualClock clock{1700000000};
    ServiceLog log{home.path(), clock, nullptr};
    ASSERT_TRUE(log.open());
    std::string original = "<user>\nName\tann\nPassword\tpw\n</user>\n";
    test::writeFile(home / "config/users.cfg", original);
    Managers managers{home.path(), &log};
    managers.load();
    ASSERT_TRUE(managers.find("ANN"));

    Manager bob;
    bob.name = "bob";
    bob.password = "x";
    EXPECT_TRUE(managers.add(bob));
    // Adding a name that already exists is refused and leaves the file unchanged.
    EXPECT_FALSE(managers.add(bob));
    EXPECT_EQ(test::readFile(home / "config/users.bak"), original);
    EXPECT_EQ(test::readFile(home / "config/users.cfg"), formatManagers(managers.list()));

    // A change replaces everything but the name, so rights and sets can be taken away.
    Manager less;
    less.name = "ANN";
    // Changing "ANN" keeps the stored name "ann" and replaces the other fields, so the password
    // becomes empty.
    EXPECT_TRUE(managers.change(less));
    EXPECT_EQ(managers.find("ann")->name, "ann");
    EXPECT_EQ(managers.find("ann")->password, "");

    // Removal matches without regard to case, so removing again finds nothing.
    EXPECT_TRUE(managers.remove("Bob"));
    EXPECT_FALSE(managers.remove("bob"));
    // A second Managers loaded from the same file sees only the remaining manager.
    Managers again{home.path(), nullptr};
    again.load();
    ASSERT_EQ(again.list().size(), 1u);
    EXPECT_FALSE(again.find("bob"));
}

TEST(ManagersFileTest, MissingFileGivesAnEmptyList) {
    test::TempDir home;
    Managers managers{home.path(), nullptr};
    managers.load();
    EXPECT_TRUE(managers.list().empty());
    EXPECT_FALSE(managers.find(""));
}

}  // namespace
}  // namespace zendral::service
