// libFuzzer target for the main configuration, config/kro.cfg: any text is
// read as the file, and what the service makes of the settings is made:
// the holiday and privileged-user checks, the state page's paths, the
// database statements filled with a connection, an account and a money
// change, and a mail notice with the mail settings. Nothing may crash,
// overflow or read outside its buffers.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/AccountRecord.h"
#include "common/Clock.h"
#include "platform/ProgramFolder.h"
#include "service/core/Config.h"
#include "service/records/DbLogger.h"
#include "service/records/Notices.h"
#include "service/records/StatePage.h"

using namespace zendral;
using namespace zendral::service;

namespace {

constexpr std::time_t kNow = 1715774400;

void useStatements(const Config& c) {
    FinishedConnectionRow row;
    row.startTime = int32_t(kNow);
    row.duration = 61;
    row.cost = 1.5f;
    row.userName = "o'neil";
    row.address = "10.0.0.5";
    row.port = "ras1\\vpn0";
    for (const std::string* pattern : {&c.createTable, &c.createUsrTable, &c.createTrnTable})
        tableStatement(*pattern, "ann");
    sqlErrLine(connectionInsert(c.insertString, "ann", row));

    // An account file may hold any float: the statements get the extremes.
    AccountRecord account;
    setFieldText(account.userName, "ann");
    setFieldText(account.fullName, "Ann \"A\" O'Neil");
    account.balance = std::nan("");
    account.bytesSent = 3.4e38;
    account.bytesReceived = -3.4e38;
    account.restTime[kDay] = INFINITY;
    account.restTraffic[kDay] = -INFINITY;
    account.flags = UINT32_MAX;
    account.calls = INT32_MIN;
    usersDataInsert(c.insertUsrStr, account);
    usersDataUpdate(c.updateUsrStr, account);
    usersChangesInsert(c.insertTrnStr, AccountChangeRow{"ann", 3.4e38f, -3.4e38f, 5, "admin"}, true, kNow);
}

void useMailSettings(const Config& c) {
    NoticeAccount account = noticeAccountOf(AccountRecord{});
    account.name = "ann";
    account.email = "ann@" + c.mailDomain;
    for (int slot = 1; slot <= kNoticeSlotCount; ++slot) {
        if (!noticeWanted(c.mailWhen, slot)) continue;
        MailMessage letter = noticeLetter(slot, "<name> <money>", account, MailSettings::of(c), kNow);
        mailHeader(letter, mailDate(Clock::local(kNow)));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Config config = Config::withDefaults("fuzz");
    config.parse(std::string_view(reinterpret_cast<const char*>(data), size));

    config.isHoliday(Clock::local(kNow));
    config.isPrivileged("Administrator");
    config.databaseWanted();
    if (StatePage::enabled(config)) {
        platform::pathInFolder(config.connStateTpl, "/opt/zendral/");
        platform::pathInFolder(config.connStateHtml, "/opt/zendral/");
    }
    useStatements(config);
    useMailSettings(config);
    return 0;
}
