#include "service/core/ServiceLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "common/Clock.h"
#include "service/core/ServiceEvents.h"
#include "tests/support/TestSupport.h"

namespace zendral::service {
namespace {


TEST(ServiceLogTest, LinesBeforeAndAfterMidnightGoToTwoFiles) {
    test::TempDir home;
    ManualClock clock(test::localTime(2026, 2, 28, 23, 59, 58));
    ServiceLog log(home.path(), clock, nullptr);
    ASSERT_TRUE(log.open());
    log.message(1000, 2334);
    clock.advance(3);
    log.message(1001);

    EXPECT_EQ(test::readFile(home / "logs/20260228.log"),
              "28/02/2026 - 23:59:58 : сервис Zendral v2.1 (build 2334) стартовал\n");
    EXPECT_EQ(test::readFile(home / "logs/20260301.log"), "01/03/2026 - 00:00:01 : сервис Zendral остановлен\n");
    EXPECT_EQ(log.fileName(), home / "logs/20260301.log");
}

TEST(ServiceLogTest, AppendsToTheDaysFileAndWritesStatusWords) {
    test::TempDir home;
    test::writeFile(home / "logs/20261212.log", "earlier line\n");
    ManualClock clock(test::localTime(2026, 12, 12, 10, 0, 0));
    ServiceLog log(home.path(), clock, nullptr);
    ASSERT_TRUE(log.open());
    log.status(2040, true);
    log.status(2038, false);
    EXPECT_EQ(test::readFile(home / "logs/20261212.log"),
              "earlier line\n"
              "12/12/2026 - 10:00:00 : чтение файла конфигурации - успешно\n"
              "12/12/2026 - 10:00:00 : инициализация ZLIB.DLL - ошибка\n");
    EXPECT_EQ(log.csvPath(), home / "logs/all_connections.csv");
}

TEST(ServiceLogTest, AnUnwritableFolderIsReportedAndWritingGoesOn) {
    test::TempDir home;
    test::writeFile(home / "logs", "a file where the folder should be");
    ManualClock clock(test::localTime(2026, 12, 12, 10, 0, 0));
    ServiceLog log(home.path(), clock, nullptr);
    EXPECT_FALSE(log.open());
    log.message(1001);  // dropped, without harm
    EXPECT_EQ(test::readFile(home / "logs"), "a file where the folder should be");
}

// The day's file on a full disk (/dev/full): the lines are lost, the event
// log says so once, and the next day's file is written again.
TEST(ServiceLogTest, AFullDiskIsReportedOnceToTheEventLog) {
    test::TempDir home;
    std::filesystem::create_directories(home / "logs");
    std::filesystem::create_symlink("/dev/full", home / "logs/20261212.log");
    setenv("ZENDRAL_EVENTLOG", (home / "events.txt").c_str(), 1);
    ManualClock clock(test::localTime(2026, 12, 12, 23, 59, 0));
    ServiceEvents events;
    {
        ServiceLog log(home.path(), clock, &events);
        ASSERT_TRUE(log.open());
        for (int i = 0; i < 3; ++i) log.message(1001);
        clock.advance(120);
        log.message(1001);
    }
    unsetenv("ZENDRAL_EVENTLOG");
    std::string reported = test::readFile(home / "events.txt");
    EXPECT_EQ(std::count(reported.begin(), reported.end(), '\n'), 1) << reported;
    EXPECT_NE(reported.find("0xC0020007"), std::string::npos) << reported;
    EXPECT_NE(reported.find("20261212.log: No space left on device"), std::string::npos) << reported;
    EXPECT_EQ(test::readFile(home / "logs/20261213.log"), "13/12/2026 - 00:01:00 : сервис Zendral остановлен\n");
}

}  // namespace
}  // namespace zendral::service
