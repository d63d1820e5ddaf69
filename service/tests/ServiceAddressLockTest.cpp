// The address-lock file in the service's start and stop: written at start
// from the plans and accounts, its replication thread started when
// configured, and ended with the service.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>

#include "common/AccountRecord.h"
#include "platform/ServiceStatus.h"
#include "service/Service.h"
#include "tests/support/TestSupport.h"

namespace zendral::service {
namespace {

using namespace std::chrono_literals;

class ServiceAddressLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("ZENDRAL_EVENTLOG", (home / "events.txt").c_str(), 1);
        setenv("ZENDRAL_COMPUTERNAME", "testhost", 1);
        AccountRecord r;
        setFieldText(r.userName, "alice");
        setFieldText(r.tariff, "night");
        setFieldText(r.address, "10.9.0.7");
        AccountBytes b = encodeAccount(r);
        test::writeFile(home / "users/alice.dat", std::string(reinterpret_cast<const char*>(b.data()), b.size()));
        test::writeFile(home / "tariff/night.trf", "#name Night\n#addrlock 10.9.0.1\n");
    }
    void TearDown() override { unsetenv("ZENDRAL_EVENTLOG"); }
    std::string logText() {
        std::string text;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(home / "logs", ec))
            text += test::readFile(entry.path());
        return text;
    }
    test::TempDir home;
};

TEST_F(ServiceAddressLockTest, StartWritesTheFileAndStartsReplication) {
    test::writeFile(home / "config/kro.cfg", "#copyaddrlkcfg " + home.path() + "ras2\n#copycfgevery 1\n");
    ServiceOptions options;
    options.programFolder = home.path();
    Service service(options, nullptr);
    auto run = std::async(std::launch::async, [&] { return service.run(); });
    ASSERT_TRUE(test::waitUntil([&] { return logText().find("запуск потока контроля") != std::string::npos; }));
    std::string file = test::readFile(home / "config/addrlock.cfg");
    EXPECT_NE(file.find("#10.9.0.1\nalice,10.9.0.7\n"), std::string::npos) << file;
    std::string log = logText();
    EXPECT_NE(log.find("обновлен файл настроек addrlock.cfg"), std::string::npos);
    EXPECT_NE(log.find("запуск потока репликации файлов конфигурации AddrLock - успешно"), std::string::npos);
    service.control(platform::kControlStop);
    ASSERT_EQ(run.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(run.get(), 0);
}

}  // namespace
}  // namespace zendral::service
