#include "service/accounts/TariffTable.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/Clock.h"
#include "service/core/Config.h"
#include "service/core/ServiceLog.h"
#include "tests/support/TestSupport.h"

namespace zendral::service {
namespace {

namespace fs = std::filesystem;

class TariffTableTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(log.open()); }

    std::string logText() { return test::serviceLogText(home / ""); }
    size_t logCount(const std::string& s) {
        std::string text = logText();
        size_t n = 0;
        for (size_t at = text.find(s); at != std::string::npos; at = text.find(s, at + 1)) ++n;
        return n;
    }
    void writePlan(const std::string& file, const std::string& text) { test::writeFile(home / ("tariff/" + file), text); }
    // Moves a file's modification time on, so a rewrite within the same
    // clock tick still counts as a change.
    void touch(const std::string& file, int seconds) {
        fs::path path = home / ("tariff/" + file);
        fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(seconds));
    }

    test::TempDir home;
    Config config = Config::withDefaults("host1");
    ServiceLog log{home.path(), systemClock(), nullptr};
    TariffTable table{home.path(), config, log};
};

TEST_F(TariffTableTest, TheDefaultPlanComesFirstAndTakesItsNameFromAFile) {
    config.accountsTrafComp = 1;
    config.accountsConcConn = 0;
    writePlan("accounts.trf", "#name Accounts\n#maxusers 3\n");
    ASSERT_TRUE(table.load());

    ASSERT_EQ(table.size(), 1u);
    TariffPlan& plan = table.defaultPlan();
    EXPECT_EQ(table.find("ACCOUNTS"), &plan);
    EXPECT_FALSE(plan.fileBased());
    EXPECT_EQ(plan.data().description, "тарифный план по умолчанию");
    EXPECT_EQ(plan.flags(), tariff_flag::kTrafficCompressed | tariff_flag::kNoConcurrent);
    EXPECT_EQ(plan.data().maxUsers, 0);
    EXPECT_TRUE(plan.hourAllowed(PriceHour{100, 170, true}));
    EXPECT_EQ(plan.cost(PriceHour{100, 170, false}, 3600, 1e6, 1e6), 0.0);
    EXPECT_EQ(logCount("инициализирован тарифный план по умолчанию - ACCOUNTS"), 1u);
    EXPECT_EQ(logCount("тарифный план с именем - accounts - уже существует, загрузка отменена"), 1u);
}

TEST_F(TariffTableTest, LoadsEveryTrfFileAndRefusesADuplicateNameInAnotherCase) {
    writePlan("day.trf", "#name Day\n#timeday 90\n");
    writePlan("day2.TRF", "#name DAY\n#timeday 30\n");
    writePlan("night.trf", "#name night\n");
    writePlan("notes.txt", "#name notes\n");
    writePlan("noname.trf", "#desc a plan without a name\n");
    ASSERT_TRUE(table.load());

    EXPECT_EQ(table.size(), 3u);
    ASSERT_NE(table.find("day"), nullptr);
    EXPECT_EQ(table.find("nIGHT")->filePath(), home / "tariff/night.trf");
    EXPECT_EQ(table.find("notes"), nullptr);
    EXPECT_EQ(logCount("загружен тарифный план - "), 2u);
    EXPECT_EQ(logCount("загружен тарифный план - night"), 1u);
    // Directory order decides which of the two "day" files is loaded.
    EXPECT_EQ(logCount("тарифный план с именем - day - уже существует, загрузка отменена"), 1u);
    float dayLimit = table.find("day")->settings().timeLimits[3];
    EXPECT_TRUE(dayLimit == 5400 || dayLimit == 1800) << dayLimit;
}

TEST_F(TariffTableTest, AChangedFileIsReloadedIntoTheSamePlanAndMoveTargetsFollow) {
    writePlan("a.trf", "#name A\n#moveToGroupMoney b\n#moveToGroupTime nowhere\n#removeDialInConcConn 1\n#addRasPort \\\\r\\p1\n");
    writePlan("b.trf", "#name B\n");
    writePlan("c.trf", "#name C\n");
    ASSERT_TRUE(table.load());
    TariffPlan* a = table.find("a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->moveTarget(kMoneyKind), table.find("b"));
    EXPECT_EQ(a->moveTarget(kTimeKind), nullptr);
    EXPECT_EQ(table.reloadChanged(), 0);

    writePlan("a.trf", "#name Renamed\n#moveToGroupMoney C\n#removeDialInConcConn 0\n#maxUsers 7\n");
    touch("a.trf", 5);
    EXPECT_EQ(table.reloadChanged(), 1);
    EXPECT_EQ(table.find("a"), a);
    EXPECT_EQ(a->name(), "A");
    EXPECT_EQ(a->data().maxUsers, 7);
    EXPECT_TRUE(a->data().rasPorts.empty());
    EXPECT_TRUE(a->hasFlag(tariff_flag::kConcurrentRemovesDialin));
    EXPECT_EQ(a->moveTarget(kMoneyKind), table.find("c"));
    EXPECT_EQ(logCount("перезагрузка конфигурации тарифного плана - A"), 1u);

    // Same size, newer time; then same time, other size.
    writePlan("a.trf", "#name Renamed\n#moveToGroupMoney C\n#removeDialInConcConn 0\n#maxUsers 8\n");
    touch("a.trf", 10);
    EXPECT_EQ(table.reloadChanged(), 1);
    EXPECT_EQ(a->data().maxUsers, 8);
    auto time = fs::last_write_time(home / "tariff/a.trf");
    writePlan("a.trf", "#name Renamed\n#maxUsers 9\n");
    fs::last_write_time(home / "tariff/a.trf", time);
    EXPECT_EQ(table.reloadChanged(), 1);
    EXPECT_EQ(a->data().maxUsers, 9);

    // A deleted file leaves the plan as it was.
    fs::remove(home / "tariff/a.trf");
    EXPECT_EQ(table.reloadChanged(), 0);
    EXPECT_EQ(table.find("a"), a);
}

TEST_F(TariffTableTest, PricesByTheWeekRowOrTheHolidayRow) {
    writePlan("h.trf",
              "#name H\n#enableHolidays 1\n#perHourParametersBegin\n#Tuesday\n 10-11=0,36,2,1\n#Holiday\n 10-11=1,72,4,2\n");
    writePlan("w.trf", "#name W\n#perHourParametersBegin\n#Tuesday\n 10-11=0,36,2,1\n#Holiday\n 10-11=1,72,4,2\n");
    ASSERT_TRUE(table.load());
    std::tm tuesday10{};
    tuesday10.tm_wday = 2;
    tuesday10.tm_hour = 10;
    PriceHour workday = PriceHour::at(tuesday10, false);
    PriceHour holiday = PriceHour::at(tuesday10, true);
    EXPECT_EQ(workday.weekIndex, 34);
    EXPECT_EQ(workday.holidayIndex, 178);

    const TariffPlan& h = *table.find("h");
    const TariffPlan& w = *table.find("w");
    const double mb = 1048576;
    EXPECT_DOUBLE_EQ(h.cost(workday, 100, mb, 2 * mb), 1.0 + 2 + 2);
    EXPECT_FALSE(h.hourAllowed(workday));
    EXPECT_DOUBLE_EQ(h.cost(holiday, 100, mb, 2 * mb), 2.0 + 4 + 4);
    EXPECT_TRUE(h.hourAllowed(holiday));
    // Without #enableHolidays a holiday is priced as its weekday.
    EXPECT_DOUBLE_EQ(w.cost(holiday, 100, mb, 2 * mb), 1.0 + 2 + 2);
    EXPECT_FALSE(w.hourAllowed(holiday));

    std::tm sunday23{};
    sunday23.tm_wday = 0;
    sunday23.tm_hour = 23;
    EXPECT_EQ(PriceHour::at(sunday23, false).weekIndex, 167);
}

TEST_F(TariffTableTest, FailsOnlyWhenTheFolderCannotBeMade) {
    test::writeFile(home / "tariff", "a file where the folder should be");
    EXPECT_FALSE(table.load());
}

}  // namespace
}  // namespace zendral::service
