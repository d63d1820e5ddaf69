// krosvc as a real process: installing and removing it, running it under
// the dispatcher, and its controls.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>

#include "tests/support/TestSupport.h"

namespace zendral {
namespace {

using namespace std::chrono_literals;

class ServiceProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(home + "logs");
        std::filesystem::copy_file(test::binFolder() + "krosvc", home + "krosvc");
        test::writeFile(home + "config/kro.cfg", "#checkevery 5\n");
    }

    std::map<std::string, std::string> environment() {
        return {{"ZENDRAL_REGISTRY", root / "registry.reg"}, {"ZENDRAL_RUN_DIR", root / "run"},
                {"ZENDRAL_UNIT_DIR", root / "units"},        {"ZENDRAL_EVENTLOG", root / "events.txt"},
                {"ZENDRAL_COMPUTERNAME", "testhost"}};
    }
    std::string logText() {
        std::string text;
        for (const auto& e : std::filesystem::directory_iterator(home + "logs")) text += test::readFile(e.path());
        return text;
    }
    bool logHas(const std::string& s) { return logText().find(s) != std::string::npos; }
    std::string events() { return test::readFile(root / "events.txt"); }
    bool started() { return logHas("запуск потока контроля - успешно"); }

    test::TempDir root;
    std::string home = root / "zendral/";
};

TEST_F(ServiceProcessTest, InstallWritesTheRegistryAndTheUnitAndRemoveTakesThemAway) {
    test::RunResult install = test::run({home + "krosvc", "-install"}, environment());
    EXPECT_EQ(install.status, 0);
    EXPECT_EQ(install.output, "Zendral for R&RAS installed.\n");

    std::string registry = test::readFile(root / "registry.reg");
    for (const std::string& expected : std::vector<std::string>{
             "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Zendral]",
             "\"EventMessageFile\"=\"" + home + "krosvc\"", "\"TypesSupported\"=dword:00000007",
             "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\RAS\\AdminDLL]", "\"DLLPath\"=\"" + home + "addrlock.so\"",
             "\"DisplayName\"=\"AddrLock for Zendral v2.1\"",
             "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Zendral]", "\"Type\"=dword:00000010",
             "\"Start\"=dword:00000003", "\"ErrorControl\"=dword:00000001", "\"DisplayName\"=\"Zendral for R&RAS\""})
        EXPECT_NE(registry.find(expected), std::string::npos) << expected << "\n" << registry;
    std::string unit = test::readFile(root / "units/zendral.service");
    EXPECT_NE(unit.find("ExecStart=\"" + home + "krosvc\""), std::string::npos) << unit;
    EXPECT_NE(unit.find("Type=notify"), std::string::npos);

    test::RunResult again = test::run({home + "krosvc", "-install"}, environment());
    EXPECT_EQ(again.output, "CreateService failed - The specified service already exists. (0x431)\n");

    // Removing a service that does not run skips the stop messages.
    test::RunResult remove = test::run({home + "krosvc", "-remove"}, environment());
    EXPECT_EQ(remove.output, "Zendral for R&RAS removed.\n");
    registry = test::readFile(root / "registry.reg");
    EXPECT_EQ(registry.find("AdminDLL"), std::string::npos) << registry;
    EXPECT_EQ(registry.find("Application\\Zendral"), std::string::npos) << registry;
    EXPECT_EQ(registry.find("Services\\Zendral]"), std::string::npos) << registry;
    EXPECT_FALSE(test::fileExists(root / "units/zendral.service"));

    test::RunResult removeAgain = test::run({home + "krosvc", "-remove"}, environment());
    EXPECT_EQ(removeAgain.output,
              "OpenService failed - The specified service does not exist as an installed service. (0x424)\n");
}

TEST_F(ServiceProcessTest, RemoveStopsARunningService) {
    ASSERT_EQ(test::run({home + "krosvc", "/INSTALL"}, environment()).status, 0);
    test::Child service({home + "krosvc"}, environment(), root / "out.txt");
    ASSERT_TRUE(test::waitUntil([&] { return started(); }));

    test::RunResult remove = test::run({home + "krosvc", "-remove"}, environment());
    EXPECT_EQ(service.wait(), 0);
    EXPECT_TRUE(remove.output.starts_with("Stoping Zendral for R&RAS.")) << remove.output;
    EXPECT_NE(remove.output.find("\nZendral for R&RAS stopped.\nZendral for R&RAS removed.\n"), std::string::npos)
        << remove.output;
    EXPECT_TRUE(logHas("сервис Zendral остановлен"));
}

TEST_F(ServiceProcessTest, StopBySignalAndASecondInstanceIsRefused) {
    test::Child service({home + "krosvc"}, environment(), root / "out.txt");
    ASSERT_TRUE(test::waitUntil([&] { return started(); }));
    EXPECT_EQ(test::readFile(root / "out.txt"),
              "Zendral v2.1\n  Zendral v2.1 -install    install the service\n"
              "  Zendral v2.1 -remove     remove the service\nservice starting. Please wait...\n");
    std::string status = test::readFile(root / "run/zendral.status");
    EXPECT_NE(status.find("state=4\n"), std::string::npos) << status;

    test::RunResult second = test::run({home + "krosvc"}, environment());
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(events().find("Zendral error 0xC0020004 Ошибка : StartServiceCtrlDispatcher failed.."), std::string::npos)
        << events();

    service.signal(SIGTERM);
    EXPECT_EQ(service.wait(), 0);
    EXPECT_TRUE(logHas("сервис Zendral остановлен"));
    EXPECT_NE(events().find("Zendral information 0x00020003 Сервис остановлен."), std::string::npos) << events();
    EXPECT_FALSE(test::fileExists(root / "run/zendral.pid"));
}

TEST_F(ServiceProcessTest, SystemShutdownIsLoggedBeforeTheStop) {
    test::Child service({home + "krosvc"}, environment(), root / "out.txt");
    ASSERT_TRUE(test::waitUntil([&] { return started(); }));
    service.signal(SIGPWR);
    EXPECT_EQ(service.wait(), 0);
    std::string log = logText();
    size_t shutdown = log.find("происходит shutdown системы, инициирован останов сервиса");
    ASSERT_NE(shutdown, std::string::npos) << log;
    EXPECT_NE(log.find("сервис Zendral остановлен", shutdown), std::string::npos);
}

TEST_F(ServiceProcessTest, AnEarlyStopIsNotLost) {
    // A stop that arrives while the service is still starting is carried
    // out once the service runs.
    test::Child service({home + "krosvc"}, environment(), root / "out.txt");
    ASSERT_TRUE(test::waitUntil([&] { return test::fileExists(root / "run/zendral.status"); }));
    service.signal(SIGINT);
    EXPECT_EQ(service.wait(), 0);
    EXPECT_TRUE(logHas("сервис Zendral остановлен"));
}

}  // namespace
}  // namespace zendral
