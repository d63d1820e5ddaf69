#include "service/Service.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>

#include "platform/ServiceStatus.h"
#include "tests/support/TestSupport.h"

namespace zendral::service {
namespace {

using namespace std::chrono_literals;

class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("ZENDRAL_EVENTLOG", (home / "events.txt").c_str(), 1);
        setenv("ZENDRAL_COMPUTERNAME", "testhost", 1);
    }
    void TearDown() override { unsetenv("ZENDRAL_EVENTLOG"); }

    ServiceOptions options() {
        ServiceOptions o;
        o.programFolder = home.path();
        return o;
    }
    std::string logText() { return test::serviceLogText(home / ""); }
    bool logHas(const std::string& s) { return logText().find(s) != std::string::npos; }

    test::TempDir home;
};

TEST_F(ServiceTest, StartsRunsAndStopsOnTheStopControl) {
    test::writeFile(home / "config/kro.cfg", "#checkevery 5\n");
    Service service(options(), nullptr);
    auto run = std::async(std::launch::async, [&] { return service.run(); });
    ASSERT_TRUE(test::waitUntil([&] { return logHas("запуск потока контроля - успешно"); }));

    service.control(platform::kControlStop);
    ASSERT_EQ(run.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(run.get(), 0);
    EXPECT_FALSE(service.systemShutdown());

    std::string log = logText();
    const char* inOrder[] = {"инициализация ZLIB.DLL - успешно", "чтение файла конфигурации - успешно",
                             "сервис Zendral v2.1 (build 2334) стартовал", "запуск потока контроля - успешно",
                             "сервис Zendral остановлен"};
    size_t at = 0;
    for (const char* entry : inOrder) {
        size_t found = log.find(entry, at);
        ASSERT_NE(found, std::string::npos) << entry << " missing or out of order in:\n" << log;
        at = found;
    }
    std::string events = test::readFile(home / "events.txt");
    EXPECT_NE(events.find("Zendral information 0x00020002 Сервис стартовал (Zendral v2.1 build 2334)."), std::string::npos) << events;
    EXPECT_NE(events.find("Zendral information 0x00020003 Сервис остановлен."), std::string::npos) << events;
}

TEST_F(ServiceTest, ShutdownIsLoggedAndSetsTheSystemShutdownFlag) {
    test::writeFile(home / "config/kro.cfg", "");
    Service service(options(), nullptr);
    auto run = std::async(std::launch::async, [&] { return service.run(); });
    ASSERT_TRUE(test::waitUntil([&] { return logHas("запуск потока контроля"); }));

    service.control(platform::kControlShutdown);
    ASSERT_EQ(run.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(service.systemShutdown());
    EXPECT_TRUE(logHas("происходит shutdown системы, инициирован останов сервиса"));
    EXPECT_TRUE(logHas("сервис Zendral остановлен"));
}

TEST_F(ServiceTest, AMissingConfigurationEndsTheStart) {
    Service service(options(), nullptr);
    EXPECT_EQ(service.run(), 1);
    EXPECT_TRUE(logHas("чтение файла конфигурации - ошибка"));
    EXPECT_FALSE(logHas("стартовал"));
}

}  // namespace
}  // namespace zendral::service
