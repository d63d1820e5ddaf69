// kromigrate as a program: the 1.0.9 registry values of a .reg fixture,
// imported with the reg tool, become tariff and account files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "common/AccountRecord.h"
#include "common/LittleEndian.h"
#include "tests/support/TestSupport.h"
#include "tools/kromigrate/Migration.h"

namespace zendral::tools {
namespace {

namespace fs = std::filesystem;

std::string fixture(const std::string& name) {
    return test::sourceFolder() + "tools/kromigrate/tests/fixtures/" + name;
}

void put32(std::string& b, size_t at, uint32_t v) {
    for (size_t i = 0; i < 4; ++i) b[at + i] = char(uint8_t(v >> (8 * i)));
}
void putFloat(std::string& b, size_t at, float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    put32(b, at, v);
}
void putText(std::string& b, size_t at, const std::string& text) { b.replace(at, text.size(), text); }

// The account file of the fixture's user "Ivanov", byte by byte.
std::string expectedIvanov() {
    std::string b(408, '\0');
    putText(b, 0, "ivanov");
    putText(b, 20, "modem");
    putText(b, 40, "192.168.0.1");
    putText(b, 60, "auto converted from KRO 1.0.9bXX");
    put32(b, 244, 0x180 | 0x20 | 0x10 | 0x400);
    put32(b, 248, 1000000000);
    put32(b, 256, 42);
    put32(b, 260, 3725);
    putFloat(b, 264, 4294967296.0f);  // 4 194 304 KB: beyond 32 bits
    putFloat(b, 268, 3072.0f);
    put32(b, 272, 1100000000);
    const float restTime[] = {100, -200, 300, 400};
    for (size_t i = 0; i < 4; ++i) putFloat(b, 276 + 4 * i, restTime[i]);
    for (size_t i = 0; i < 4; ++i) putFloat(b, 292 + 4 * i, float((i + 1) * 1024));
    const float timeLimits[] = {60, 120, 180, 240, 300};
    for (size_t i = 0; i < 5; ++i) putFloat(b, 308 + 4 * i, timeLimits[i]);
    for (size_t i = 0; i < 5; ++i) putFloat(b, 328 + 4 * i, float((i + 1) * 10 * 1024));
    put32(b, 348, 1);
    put32(b, 352, 1000000000);
    return b;
}

class KromigrateTest : public ::testing::Test {
protected:
    std::map<std::string, std::string> environment() {
        return {{"ZENDRAL_REGISTRY", root / "registry.reg"}, {"ZENDRAL_HOME", home}};
    }
    void importFixture() {
        test::RunResult imported = test::run({test::binFolder() + "reg", "import", fixture("kro109.reg")}, environment());
        ASSERT_EQ(imported.status, 0) << imported.output;
    }
    test::RunResult migrate() { return test::run({test::binFolder() + "kromigrate"}, environment()); }
    std::vector<std::string> filesIn(const std::string& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(home + folder)) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    test::TempDir root;
    std::string home = root / "zendral/";
};

TEST_F(KromigrateTest, ConvertsTheGroupsAndUsersOfThePreferredDomain) {
    importFixture();
    test::RunResult result = migrate();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "");

    EXPECT_EQ(filesIn("tariff"), (std::vector<std::string>{"modem.trf", "short.trf"}));
    EXPECT_EQ(test::readFile(home + "tariff/modem.trf"), test::readFile(fixture("modem.trf")));
    EXPECT_EQ(test::readFile(home + "tariff/short.trf"), test::readFile(fixture("short.trf")));

    EXPECT_EQ(filesIn("users"), (std::vector<std::string>{"averylongusernameoftheoldrelease.dat", "ivanov.dat"}));
    EXPECT_EQ(test::readFile(home + "users/ivanov.dat"), expectedIvanov());

    std::string shortValue = test::readFile(home + "users/averylongusernameoftheoldrelease.dat");
    ASSERT_EQ(shortValue.size(), 408u);
    AccountRecord r = decodeAccount(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(shortValue.data()), 408));
    EXPECT_EQ(fieldText(r.userName), "averylongusernameof");
    EXPECT_EQ(fieldText(r.address), "*");
    EXPECT_EQ(r.firstLogin, 5);
    EXPECT_EQ(r.calls, 6);
    EXPECT_EQ(r.onlineTime, 7u);
    EXPECT_EQ(r.flags, 0u);
}

TEST_F(KromigrateTest, ASecondRunOverwritesNothing) {
    importFixture();
    ASSERT_EQ(migrate().status, 0);
    test::writeFile(home + "users/ivanov.dat", std::string(408, 'x'));
    test::writeFile(home + "tariff/modem.trf", "#name modem\n#defMoney 5\n");
    ASSERT_EQ(migrate().status, 0);
    EXPECT_EQ(test::readFile(home + "users/ivanov.dat"), std::string(408, 'x'));
    EXPECT_EQ(test::readFile(home + "tariff/modem.trf"), "#name modem\n#defMoney 5\n");
}

TEST_F(KromigrateTest, WithoutAPreferredDomainOnlyTheFoldersAreMade) {
    EXPECT_EQ(migrate().status, 0);
    EXPECT_TRUE(fs::is_directory(home + "tariff"));
    EXPECT_TRUE(fs::is_directory(home + "users"));
    EXPECT_TRUE(filesIn("tariff").empty());
    EXPECT_TRUE(filesIn("users").empty());
}

TEST(MigrationTest, OldRecordsAndNames) {
    OldGroup missing = decodeOldGroup({});
    EXPECT_EQ(missing.hours[6], 0xFFFFFFFFu);
    EXPECT_EQ(missing.timeLimits[0], 0);

    OldUser old;
    old.address = 0x0100A8C0;  // bytes 192, 168, 0, 1, lowest first
    old.flags = 0x4;
    old.trafficFlags = 0xC0;
    AccountRecord r = convertUser("Petrov", "Modem", old);
    EXPECT_EQ(fieldText(r.address), "192.168.0.1");
    EXPECT_EQ(fieldText(r.tariff), "modem");
    EXPECT_EQ(r.flags, 0x180u);
    EXPECT_EQ(r.trafficMode, 2);

    OldGroup g;
    g.timeLimits = {119, -61, 59, -59, 120};
    std::string text = tariffText("g", g);
    for (const char* line : {"#timeTotal\t\t1\n", "#timeMonth\t\t-1\n", "#timeWeek\t\t0\n", "#timeDay\t\t0\n",
                             "#timeSession\t\t2\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
}

// A group value shorter than the whole block keeps every word it holds whole.
TEST(MigrationTest, ShortGroupRecordsKeepTheWordsTheyHold) {
    std::vector<uint8_t> full(old_layout::kGroupSize, 0);
    le::putU32(full, 8, 119);          // total time limit, seconds
    le::putU32(full, 12, 600);         // month time limit
    le::putU32(full, 52, 0x00000F00);  // Monday: 8 to 12 only
    le::putU32(full, 56, 0x00FF0000);  // Tuesday: 16 to 24 only
    struct Case {
        size_t size;
        int32_t total, month;
        uint32_t monday, tuesday;
    } cases[] = {
        {12, 119, 0, 0xFFFFFFFF, 0xFFFFFFFF},
        {15, 119, 0, 0xFFFFFFFF, 0xFFFFFFFF},  // the month's word is cut: not read
        {16, 119, 600, 0xFFFFFFFF, 0xFFFFFFFF},
        {56, 119, 600, 0x00000F00, 0xFFFFFFFF},
        {60, 119, 600, 0x00000F00, 0x00FF0000},
    };
    for (const Case& c : cases) {
        OldGroup g = decodeOldGroup(std::span<const uint8_t>(full.data(), c.size));
        EXPECT_EQ(g.timeLimits[0], c.total) << c.size;
        EXPECT_EQ(g.timeLimits[1], c.month) << c.size;
        EXPECT_EQ(g.hours[0], c.monday) << c.size;
        EXPECT_EQ(g.hours[1], c.tuesday) << c.size;
    }
    OldGroup twelve = decodeOldGroup(std::span<const uint8_t>(full.data(), 12));
    EXPECT_NE(tariffText("g", twelve).find("#timeTotal\t\t1\n"), std::string::npos);
}

TEST(MigrationTest, NamesThatCouldLeaveTheirFolderAreSkipped) {
    test::TempDir root;
    platform::Registry registry(root / "registry.reg");
    const std::string groups = "SOFTWARE\\Zendral\\Domains\\\\groups";
    ASSERT_TRUE(registry.setBinary(groups, "../../escape", {0, 0, 0, 0}));
    ASSERT_TRUE(registry.setBinary(groups, "ok", {0, 0, 0, 0}));
    ASSERT_TRUE(registry.setBinary(groups + "\\ok\\users", "../../../victim", std::vector<uint8_t>(116, 0)));
    ASSERT_TRUE(registry.setBinary(groups + "\\ok\\users", "fine", std::vector<uint8_t>(116, 0)));
    migrate(registry, root / "home/");
    std::vector<std::string> made;
    for (const auto& entry : fs::recursive_directory_iterator(root.path()))
        if (entry.is_regular_file()) made.push_back(fs::relative(entry.path(), root.path()).string());
    std::sort(made.begin(), made.end());
    EXPECT_EQ(made, (std::vector<std::string>{"home/tariff/ok.trf", "home/users/fine.dat", "registry.reg",
                                              "registry.reg.lock"}));
}

}  // namespace
}  // namespace zendral::tools
