#include "tools/acctdump/AccountDump.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>

#include "tests/support/TestSupport.h"

namespace zendral::tools {
namespace {

AccountRecord fixture() {
    AccountRecord r;
    std::memcpy(r.userName.data(), "abcdefghijklmnopqrst", 20);  // fills its field: printed with 19
    setFieldText(r.fullName, "Иванов Иван");
    setFieldText(r.comment, "Бухгалтерия");
    setFieldText(r.tariff, "night");
    setFieldText(r.email, "ivanov@example.com");
    setFieldText(r.address, "10.0.0.7");
    r.balance = 99;
    r.firstLogin = 0;
    r.lastLogin = 1715774400;  // 15 May 2024, 12:00 UTC
    r.calls = 42;
    r.onlineTime = 3725;
    r.bytesReceived = 3 * 1048576 + 5 * 1024;
    r.bytesSent = 2048;
    r.totalCharged = 12.5;
    r.restTime = {0, 3600, 90, 30};
    r.restTraffic = {0, 1048576, 1536, 512};
    return r;
}

const char* const kGolden =
    "Zendral v2.x DAT-file viewer\n"
    "\nCommon information\n------------------\n"
    "username\tabcdefghijklmnopqrs\n"
    "fullname\tИванов Иван\n"
    "comment\t\tБухгалтерия\n"
    "tariff\t\tnight\n"
    "e-mail\t\tivanov@example.com\n"
    "ip\t\t10.0.0.7\n"
    "\nStatistics\n-------------\n"
    "first login\t00:00:00 - 01/01/1970\n"
    "last login\t12:00:00 - 15/05/2024\n"
    "total calls\t42\n"
    "total online\t01 час 02 мин 05 сек \n"
    "total received\t3 Мб 5 Кб \n"
    "total sent\t2 Кб \n"
    "total money\t12.50 у.е.\n"
    "\nRest of limits\n--------------\n"
    "total\t\t0.00 минут\n"
    "month\t\t60.00 минут\n"
    "week\t\t1.50 минут\n"
    "day\t\t0.50 минут\n"
    "total\t\t0.00 Кб\n"
    "month\t\t1024.00 Кб\n"
    "week\t\t1.50 Кб\n"
    "day\t\t0.50 Кб\n";

class AcctdumpTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
    }
    std::string run(const std::vector<std::string>& args) {
        std::ostringstream out;
        EXPECT_EQ(runAcctdump(args, out), 0);
        return out.str();
    }
    std::string writeRecord(const std::string& name, const AccountRecord& r, size_t size = kAccountRecordSize) {
        AccountBytes bytes = encodeAccount(r);
        std::string path = dir / name;
        test::writeFile(path, std::string(reinterpret_cast<const char*>(bytes.data()), size));
        return path;
    }

    test::TempDir dir;
};

TEST_F(AcctdumpTest, PrintsARecord) { EXPECT_EQ(run({writeRecord("user.dat", fixture())}), kGolden); }

TEST_F(AcctdumpTest, TheBuiltProgramPrintsTheSame) {
    test::RunResult result = test::run({test::binFolder() + "acctdump", writeRecord("user.dat", fixture())}, {{"TZ", "UTC"}});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, kGolden);
}

TEST_F(AcctdumpTest, ReportsWhatItCannotPrint) {
    const std::string banner = "Zendral v2.x DAT-file viewer\n";
    EXPECT_EQ(run({}), banner + "usage: acctdump.exe username.dat\n");
    EXPECT_EQ(run({dir / "missing.dat"}), banner + "Error: can not open file\n");
    EXPECT_EQ(run({writeRecord("short.dat", fixture(), 407)}), banner + "Error: incorrect file size\n");
    test::writeFile(dir / "long.dat", std::string(409, 'x'));
    EXPECT_EQ(run({dir / "long.dat"}), banner + "Error: incorrect file size\n");
    // An older, shorter record is not the viewer's size either.
    EXPECT_EQ(run({writeRecord("old.dat", fixture(), 352)}), banner + "Error: incorrect file size\n");
}

TEST_F(AcctdumpTest, TrafficForms) {
    EXPECT_EQ(formatTraffic(0), "0 Кб ");
    EXPECT_EQ(formatTraffic(1048576), "1024 Кб ");
    EXPECT_EQ(formatTraffic(1048577), "1 Мб 0 Кб ");
    // Megabytes are rounded, the kilobytes counted from the whole megabytes below.
    EXPECT_EQ(formatTraffic(1.75 * 1048576), "2 Мб 768 Кб ");
}

}  // namespace
}  // namespace zendral::tools
