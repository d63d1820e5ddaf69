// The service's wiring of the RAS user properties: the dial-in rights read
// at start with #readdialinonstartup, and the removal of an expired right
// that the period check asks for.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>

#include "common/AccountRecord.h"
#include "rasemu/FakeRas.h"
#include "platform/ServiceStatus.h"
#include "platform/ras/RasProtocol.h"
#include "service/Service.h"
#include "tests/support/TestSupport.h"

namespace zendral::service {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using platform::RasUser0;

class ServiceRasUsersTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("ZENDRAL_EVENTLOG", (home / "events.txt").c_str(), 1);
        setenv("ZENDRAL_COMPUTERNAME", "rashost", 1);
        addUser("ann", 0x09, 0);
        addUser("bob", 0x01, 0);
    }
    void TearDown() override { unsetenv("ZENDRAL_EVENTLOG"); }

    void addUser(const std::string& name, uint8_t privilege, int32_t dialinExpiry) {
        ras.withUsers([&](rasemu::UserDatabase& db) {
            platform::UserInfo user;
            user.name = name;
            user.password = "secret12";
            db.add(user, 0);
            db.setRas(name, RasUser0{privilege, ""});
        });
        AccountRecord r;
        setFieldText(r.userName, name);
        setFieldText(r.tariff, "accounts");
        r.dialinExpiry = dialinExpiry;
        AccountBytes bytes = encodeAccount(r);
        test::writeFile(home / ("users/" + name + ".dat"), std::string(bytes.begin(), bytes.end()));
        server->addUser({name, "", ""});
    }
    uint8_t privilege(const std::string& name) {
        RasUser0 user;
        ras.withUsers([&](rasemu::UserDatabase& db) { db.getRas(name, user); });
        return user.privilege;
    }
    std::string logText() { return test::serviceLogText(home / ""); }
    bool logHas(const std::string& s) { return logText().find(s) != std::string::npos; }

    // Runs the service with `config` until `check` is done.
    template <class F>
    void withService(const std::string& config, F check) {
        test::writeFile(home / "config/kro.cfg", config);
        fs::remove_all(home / "logs");  // a start is known by its own log lines
        ServiceOptions o;
        o.programFolder = home.path();
        o.monitorPeriod = 20ms;
        o.accountServer = server;
        Service service(o, nullptr);
        auto run = std::async(std::launch::async, [&] { return service.run(); });
        ASSERT_TRUE(test::waitUntil([&] { return logHas("запуск потока контроля - успешно"); }));
        check(service);
        service.control(platform::kControlStop);
        ASSERT_EQ(run.wait_for(30s), std::future_status::ready);
        EXPECT_EQ(run.get(), 0);
    }

    test::TempDir home;
    rasemu::RasServer& ras = rasemu::useFakeRas().addServer("\\\\rashost");
    std::shared_ptr<MemoryAccountServer> server = std::make_shared<MemoryAccountServer>();
};

TEST_F(ServiceRasUsersTest, DialinRightsAreReadAtStartOnlyWhenAsked) {
    withService("#readdialinonstartup 1\n", [](Service& service) {
        auto ann = service.accounts()->find("ann");
        auto bob = service.accounts()->find("bob");
        MutexLock annLock(ann->mutex());
        MutexLock bobLock(bob->mutex());
        EXPECT_EQ(ann->dialinState, 1);
        EXPECT_NE(ann->record().flags & account_flag::kDialin, 0u);
        EXPECT_EQ(bob->dialinState, 0);
    });
    withService("#readdialinonstartup 0\n", [](Service& service) {
        auto ann = service.accounts()->find("ann");
        MutexLock lock(ann->mutex());
        EXPECT_EQ(ann->dialinState, -1);
    });
}

TEST_F(ServiceRasUsersTest, AnExpiredRightIsRemovedFromTheAccountServer) {
    addUser("cid", 0x09, 1000);
    ras.injectFailure(uint16_t(ras::RasOp::UserSetInfo), 5);
    withService("", [&](Service& service) {
        auto cid = service.accounts()->find("cid");
        MutexLock lock(cid->mutex());
        service.accounts()->checkPeriods(*cid);
        EXPECT_EQ(cid->record().dialinExpiry, 1000);  // due again at the next check
        ras.injectFailure(uint16_t(ras::RasOp::UserSetInfo), 0);
        service.accounts()->checkPeriods(*cid);
        EXPECT_EQ(cid->record().dialinExpiry, 0);
        EXPECT_EQ(privilege("cid"), 0x01);
        EXPECT_TRUE(logHas("аннулированы DialIn права у пользователя - cid"));
    });
}

TEST_F(ServiceRasUsersTest, LimitActionsAreThereForTheMonitor) {
    test::writeFile(home / "tariff/trial.trf", "#name Trial\n#actionwhen 1\n#actiontypemoney 8\n#movetogroupmoney accounts\n");
    AccountRecord r;
    setFieldText(r.userName, "dan");
    setFieldText(r.tariff, "trial");
    AccountBytes bytes = encodeAccount(r);
    test::writeFile(home / "users/dan.dat", std::string(bytes.begin(), bytes.end()));
    withService("", [](Service& service) {
        auto dan = service.accounts()->find("dan");
        ASSERT_NE(service.limitActions(), nullptr);
        EXPECT_FALSE(service.limitActions()->take(*dan, kMoneyLimit));
        EXPECT_EQ(&dan->currentPlan(), service.plans()->find("accounts"));
    });
}

}  // namespace
}  // namespace zendral::service
