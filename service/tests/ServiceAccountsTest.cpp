// The service's start steps for plans and accounts, and the plan reload of
// its monitor cycle.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>

#include "common/AccountRecord.h"
#include "platform/Odbc.h"
#include "platform/ServiceStatus.h"
#include "service/Service.h"
#include "tests/support/TestSupport.h"

namespace zendral::service {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class ServiceAccountsTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("ZENDRAL_EVENTLOG", (home / "events.txt").c_str(), 1);
        setenv("ZENDRAL_COMPUTERNAME", "testhost", 1);
        test::writeFile(home / "config/kro.cfg", "#checkevery 5\n");
    }
    void TearDown() override { unsetenv("ZENDRAL_EVENTLOG"); }

    ServiceOptions options() {
        ServiceOptions o;
        o.programFolder = home.path();
        o.monitorPeriod = 20ms;
        o.accountServer = server;
        return o;
    }
    std::string logText() { return test::serviceLogText(home / ""); }
    bool logHas(const std::string& s) { return logText().find(s) != std::string::npos; }

    test::TempDir home;
    std::shared_ptr<MemoryAccountServer> server = std::make_shared<MemoryAccountServer>();
};

TEST_F(ServiceAccountsTest, LoadsPlansAndAccountsAtStartAndReloadsAChangedPlan) {
    test::writeFile(home / "tariff/day.trf", "#name Day\n#maxusers 2\n");
    AccountRecord ann;
    setFieldText(ann.userName, "ann");
    setFieldText(ann.tariff, "day");
    AccountBytes bytes = encodeAccount(ann);
    test::writeFile(home / "users/ann.dat", std::string(bytes.begin(), bytes.end()));
    server->addUser({"ann", "", ""});
    server->addUser({"bob", "", ""});

    Service service(options(), nullptr);
    auto run = std::async(std::launch::async, [&] { return service.run(); });
    ASSERT_TRUE(test::waitUntil([&] { return logHas("запуск потока контроля - успешно"); }));

    const char* inOrder[] = {"чтение файла конфигурации - успешно",
                             "инициализирован тарифный план по умолчанию - ACCOUNTS",
                             "загружен тарифный план - Day",
                             "загрузка данных о пользователях",
                             "в группу accounts добавлен пользователь - bob",
                             "получения списка пользователей с ACCOUNT сервера - успешно",
                             "сервис Zendral v2.1 (build 2334) стартовал"};
    std::string log = logText();
    size_t at = 0;
    for (const char* entry : inOrder) {
        size_t found = log.find(entry, at);
        ASSERT_NE(found, std::string::npos) << entry << " missing or out of order in:\n" << log;
        at = found;
    }
    ASSERT_NE(service.accounts()->find("ann"), nullptr);
    EXPECT_EQ(&service.accounts()->find("ann")->currentPlan(), service.plans()->find("day"));
    EXPECT_TRUE(test::fileExists(home / "users/bob.dat"));

    test::writeFile(home / "tariff/day.trf", "#name Day\n#maxusers 3\n");
    fs::last_write_time(home / "tariff/day.trf", fs::last_write_time(home / "tariff/day.trf") + 2s);
    EXPECT_TRUE(test::waitUntil([&] { return logHas("перезагрузка конфигурации тарифного плана - Day"); }));
    EXPECT_TRUE(test::waitUntil([&] { return service.plans()->find("day")->data().maxUsers == 3; }));

    service.control(platform::kControlStop);
    ASSERT_EQ(run.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(run.get(), 0);
}

TEST_F(ServiceAccountsTest, AnAccountFolderThatCannotBeMadeEndsTheStart) {
    test::writeFile(home / "users", "a file where the folder should be");
    Service service(options(), nullptr);
    EXPECT_EQ(service.run(), 1);
    EXPECT_TRUE(logHas("ошибка создания каталога для хранения файлов данных по пользователям"));
    EXPECT_TRUE(logHas("ошибка загрузки информации по пользователям"));
    EXPECT_FALSE(logHas("стартовал"));
}

TEST_F(ServiceAccountsTest, ATariffFolderThatCannotBeMadeEndsTheStart) {
    test::writeFile(home / "tariff", "a file where the folder should be");
    Service service(options(), nullptr);
    EXPECT_EQ(service.run(), 1);
    EXPECT_TRUE(logHas("ошибка чтения информации о тарифных планах"));
    EXPECT_FALSE(logHas("загрузка данных о пользователях"));
}

}  // namespace
}  // namespace zendral::service

namespace zendral::service {
namespace {

TEST_F(ServiceAccountsTest, AccountSavesReachTheLogDatabaseAndStopWaitsForThem) {
    std::string database = home / "log.db";
    test::writeFile(home / "config/kro.cfg",
                    "#logdsn Driver=SQLite3;Database=" + database + "\n#usersdata 1\n#loggingtype 0\n");
    server->addUser({"carl", "", ""});

    Service service(options(), nullptr);
    auto run = std::async(std::launch::async, [&] { return service.run(); });
    ASSERT_TRUE(test::waitUntil([&] { return logHas("запуск потока контроля - успешно"); }));
    service.control(platform::kControlStop);
    ASSERT_EQ(run.wait_for(30s), std::future_status::ready);

    EXPECT_TRUE(logHas("инициализация модуля работы с ODBC - успешно")) << logText();
    platform::OdbcConnection db;
    platform::OdbcError error;
    ASSERT_TRUE(db.connect("Driver=SQLite3;Database=" + database, error)) << error.text;
    std::vector<std::vector<std::string>> rows;
    ASSERT_TRUE(db.query("SELECT uname FROM users_data", rows, error)) << error.text;
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], "carl");
}

}  // namespace
}  // namespace zendral::service
