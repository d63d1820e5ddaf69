// libFuzzer target for account files, users/*.dat: any bytes are a file
// in users/, loaded as the service loads it at start, and the loaded
// account is used as the service uses one: found by its name, its periods
// rolled over, its limits and hours read, its values put into a notice and
// a database row. A loaded account must be found under its name, and a
// second load (of the file as the first load left it) must give the same
// record. Nothing may crash, overflow or read outside its buffers.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "common/Messages.h"
#include "service/records/DbLogger.h"
#include "service/records/Notices.h"
#include "service/fuzz/FuzzInstallation.h"

using namespace zendral;
using namespace zendral::service;

namespace {

struct Folder {
    std::string home = fuzz::temporaryHome("account-fuzz");
    ManualClock clock{1715774400};
    Config config = Config::withDefaults("fuzz");
    std::unique_ptr<ServiceLog> log;
    std::unique_ptr<TariffTable> plans;
    MemoryAccountServer server;

    Folder() {
        accountName("\xd0\xb6\xd1\x83\xd0\xba");
        fuzz::writeFile(home + "tariff/night.trf", "#name Night\n#timeday 60\n#trafweek 100\n#defmoney 25\n");
        log = fuzz::silentLog(home, clock);
        plans = std::make_unique<TariffTable>(home, config, *log);
        plans->load();
    }

    std::shared_ptr<Account> load(AccountTable& table) {
        table.load();
        auto all = table.accounts();
        return all.empty() ? nullptr : all.front();
    }
};

void use(Account& account, std::time_t now) {
    MutexLock lock(account.mutex());
    account.rollover(now);
    for (Period p : {kTotal, kMonth, kWeek, kDay, kSession}) {
        account.timeLimit(p);
        account.trafficLimit(p);
    }
    account.trafficMode();
    account.moneyLimit();
    for (int hour = 0; hour < 7 * kHoursPerDay; hour += 5)
        account.hourAllowed(PriceHour{hour, kHolidayRow * kHoursPerDay + hour % kHoursPerDay, false});
    PlaceholderValues values = placeholderValues(noticeAccountOf(account.record()), now);
    fillPlaceholders("<name> <money> <resttimed> <lastlogin>", values);
    usersDataInsert(messageText(2012), account.record());
    usersDataUpdate(messageText(2013), account.record());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Folder folder;
    std::string path = folder.home + "users/fuzz.dat";
    fuzz::writeFile(path, std::string(reinterpret_cast<const char*>(data), size));

    AccountTable first(folder.home, folder.config, *folder.plans, *folder.log, folder.server, folder.clock);
    std::shared_ptr<Account> account = folder.load(first);
    if (account) {
        if (first.find(account->name()) != account) std::abort();
        AccountTable second(folder.home, folder.config, *folder.plans, *folder.log, folder.server, folder.clock);
        std::shared_ptr<Account> again = folder.load(second);
        if (!again || encodeAccount(again->recordSnapshot()) != encodeAccount(account->recordSnapshot())) std::abort();
        use(*account, folder.clock.now());
        second.release();
    }
    first.release();
    std::filesystem::remove_all(folder.home + "users");
    return 0;
}
