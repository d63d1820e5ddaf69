#include "tools/acctdump/AccountDump.h"

#include <cmath>
#include <fstream>

#include "common/Text.h"
#include "common/TimeFormat.h"

namespace zendral::tools {

namespace {

constexpr const char* kTimePattern = "%H:%M:%S - %d/%m/%Y";
constexpr double kMegabyte = 1048576.0;

std::string when(int32_t time) { return formatLocalTime(kTimePattern, std::time_t(time)); }

std::string online(uint32_t seconds) {
    return format("%02d час %02d мин %02d сек ", int(seconds / 3600), int(seconds % 3600 / 60), int(seconds % 60));
}

}  // namespace

std::string formatTraffic(double v) {
    if (v > kMegabyte) {
        double m = std::floor(std::trunc(v) / kMegabyte) * kMegabyte;
        return format("%.0f Мб %.0f Кб ", v / kMegabyte, (v - m) / 1024);
    }
    return format("%.0f Кб ", v / 1024);
}

std::string formatAccountDump(const AccountRecord& original) {
    AccountRecord r = original;
    terminateTexts(r);
    std::string out = "\nCommon information\n------------------\n";
    out += "username\t" + fieldText(r.userName) + "\n";
    out += "fullname\t" + fieldText(r.fullName) + "\n";
    out += "comment\t\t" + fieldText(r.comment) + "\n";
    out += "tariff\t\t" + fieldText(r.tariff) + "\n";
    out += "e-mail\t\t" + fieldText(r.email) + "\n";
    out += "ip\t\t" + fieldText(r.address) + "\n";

    out += "\nStatistics\n-------------\n";
    out += "first login\t" + when(r.firstLogin) + "\n";
    out += "last login\t" + when(r.lastLogin) + "\n";
    out += format("total calls\t%d\n", r.calls);
    out += "total online\t" + online(r.onlineTime) + "\n";
    out += "total received\t" + formatTraffic(r.bytesReceived) + "\n";
    out += "total sent\t" + formatTraffic(r.bytesSent) + "\n";
    out += format("total money\t%.2f у.е.\n", r.totalCharged);

    out += "\nRest of limits\n--------------\n";
    const char* periods[] = {"total\t\t", "month\t\t", "week\t\t", "day\t\t"};
    for (size_t i = 0; i < 4; ++i)
        out += periods[i] + format("%.2f минут\n", r.restTime[i] * 0.016666668);
    for (size_t i = 0; i < 4; ++i)
        out += periods[i] + format("%.2f Кб\n", r.restTraffic[i] / 1024);
    return out;
}

int runAcctdump(const std::vector<std::string>& args, std::ostream& out) {
    out << "Zendral v2.x DAT-file viewer\n";
    if (args.empty()) {
        out << "usage: acctdump.exe username.dat\n";
        return 0;
    }
    std::ifstream in(args[0], std::ios::binary);
    if (!in) {
        out << "Error: can not open file\n";
        return 0;
    }
    // One byte more than a record tells a longer file, whatever its length.
    std::string bytes(kAccountRecordSize + 1, '\0');
    in.read(bytes.data(), std::streamsize(bytes.size()));
    bytes.resize(size_t(in.gcount()));
    if (bytes.size() != kAccountRecordSize) {
        out << "Error: incorrect file size\n";
        return 0;
    }
    AccountRecord record = decodeAccount(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    out << formatAccountDump(record);
    return 0;
}

}  // namespace zendral::tools
