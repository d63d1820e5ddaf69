#include "common/TariffFile.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <type_traits>

#include "common/LittleEndian.h"
#include "common/SettingsLine.h"
#include "common/Text.h"

namespace zendral {

namespace T = tariff_layout;

std::array<uint8_t, kTariffSettingsSize> encodeTariffSettings(const TariffSettings& s) {
    std::array<uint8_t, kTariffSettingsSize> bytes{};
    std::span<uint8_t> b(bytes);
    for (size_t i = 0; i < 5; ++i) {
        le::putFloat(b, T::kTimeLimits.offset + 4 * i, s.timeLimits[i]);
        le::putFloat(b, T::kTrafficLimits.offset + 4 * i, s.trafficLimits[i]);
    }
    le::putI32(b, T::kTrafficMode.offset, s.trafficMode);
    le::putU32(b, T::kFlags.offset, s.flags);
    le::putFloat(b, T::kMoneyLimit.offset, s.moneyLimit);
    le::putFloat(b, T::kDefMoney.offset, s.defMoney);
    le::putFloat(b, T::kMonthPayment.offset, s.monthPayment);
    return bytes;
}

TariffSettings decodeTariffSettings(const std::array<uint8_t, kTariffSettingsSize>& bytes) {
    std::span<const uint8_t> b(bytes);
    TariffSettings s;
    for (size_t i = 0; i < 5; ++i) {
        s.timeLimits[i] = le::getFloat(b, T::kTimeLimits.offset + 4 * i);
        s.trafficLimits[i] = le::getFloat(b, T::kTrafficLimits.offset + 4 * i);
    }
    s.trafficMode = le::getI32(b, T::kTrafficMode.offset);
    s.flags = le::getU32(b, T::kFlags.offset);
    s.moneyLimit = le::getFloat(b, T::kMoneyLimit.offset);
    s.defMoney = le::getFloat(b, T::kDefMoney.offset);
    s.monthPayment = le::getFloat(b, T::kMonthPayment.offset);
    return s;
}

namespace {

using Apply = std::function<void(TariffData&, const std::string&)>;

struct KeyRow {
    std::string_view key;
    Apply apply;
    bool reloadIgnores = false;
};

Apply intKey(int TariffData::*field) {
    return [field](TariffData& p, const std::string& v) { p.*field = readInt(v); };
}
Apply textKey(std::string TariffData::*field) {
    return [field](TariffData& p, const std::string& v) { p.*field = v; };
}
Apply arrayIntKey(std::array<int, 4> TariffData::*field, size_t kind) {
    return [field, kind](TariffData& p, const std::string& v) { (p.*field)[kind] = readInt(v); };
}
Apply moveTargetKey(size_t kind) {
    return [kind](TariffData& p, const std::string& v) { p.moveTarget[kind] = v; };
}
// A flag key sets its bit when the value is non-zero (or, inverted, when it is 0).
Apply flagKey(uint32_t bit, bool setWhenZero = false) {
    return [bit, setWhenZero](TariffData& p, const std::string& v) {
        p.settings.flags &= ~bit;
        if ((readInt(v) == 0) == setWhenZero) p.settings.flags |= bit;
    };
}
Apply timeLimitKey(size_t period) {
    return [period](TariffData& p, const std::string& v) { p.settings.timeLimits[period] = float(readDouble(v) * 60); };
}
Apply trafficLimitKey(size_t period) {
    return [period](TariffData& p, const std::string& v) { p.settings.trafficLimits[period] = float(readDouble(v) * 1024); };
}
Apply warningKey(size_t n) {
    return [n](TariffData& p, const std::string& v) { p.warnings[n] = float(std::fabs(readDouble(v))); };
}
template <typename T>
Apply fillKey(std::array<T, kHourCells> TariffData::*table) {
    return [table](TariffData& p, const std::string& v) {
        if constexpr (std::is_integral_v<T>)
            (p.*table).fill(readInt(v));
        else
            (p.*table).fill(readDouble(v));
    };
}

constexpr std::string_view kBlockBegin = "#perhourparametersbegin";
constexpr std::string_view kBlockEnd = "#perhourparametersend";

const std::vector<KeyRow>& keyRows() {
    static const std::vector<KeyRow> rows = {
        {"#name", textKey(&TariffData::name), true},
        {"#desc", textKey(&TariffData::description)},
        {"#idleseconds", intKey(&TariffData::idleSeconds)},
        {"#idlebytes", intKey(&TariffData::idleBytes)},
        {"#accountlifetime", intKey(&TariffData::accountLifetime)},
        {"#actionwhen", intKey(&TariffData::actionWhen)},
        {"#actiontypemoney", arrayIntKey(&TariffData::actionType, kMoneyKind)},
        {"#actiontypetime", arrayIntKey(&TariffData::actionType, kTimeKind)},
        {"#actiontypetraf", arrayIntKey(&TariffData::actionType, kTrafficKind)},
        {"#actiontypelife", arrayIntKey(&TariffData::actionType, kLifetimeKind)},
        {"#moveflagsmoney", arrayIntKey(&TariffData::moveFlags, kMoneyKind)},
        {"#moveflagstime", arrayIntKey(&TariffData::moveFlags, kTimeKind)},
        {"#moveflagstraf", arrayIntKey(&TariffData::moveFlags, kTrafficKind)},
        {"#moveflagslife", arrayIntKey(&TariffData::moveFlags, kLifetimeKind)},
        {"#movetogroupmoney", moveTargetKey(kMoneyKind)},
        {"#movetogrouptime", moveTargetKey(kTimeKind)},
        {"#movetogrouptraf", moveTargetKey(kTrafficKind)},
        {"#movetogrouplife", moveTargetKey(kLifetimeKind)},
        {"#maxusers", intKey(&TariffData::maxUsers)},
        {"#minlinespeed", intKey(&TariffData::minLineSpeed)},
        {"#maxlinespeed", intKey(&TariffData::maxLineSpeed)},
        {"#enableholidays", flagKey(tariff_flag::kHolidays)},
        {"#concconnection", flagKey(tariff_flag::kNoConcurrent, true)},
        {"#disconnectboth", flagKey(tariff_flag::kDisconnectBoth)},
        {"#removedialinconcconn", flagKey(tariff_flag::kConcurrentRemovesDialin), true},
        {"#trafcompressed", flagKey(tariff_flag::kTrafficCompressed)},
        {"#rasportaccessorder", flagKey(tariff_flag::kPortAllowList)},
        {"#addrasport",
         [](TariffData& p, const std::string& v) {
             if (!v.empty()) p.rasPorts.push_back(toLower(v));
         }},
        {"#freeseconds", intKey(&TariffData::freeSeconds)},
        {"#timebetwcalls", intKey(&TariffData::timeBetweenCalls)},
        {"#addrlock", textKey(&TariffData::addrLock)},
        {"#logincmd", textKey(&TariffData::loginCmd)},
        {"#logoutcmd", textKey(&TariffData::logoutCmd)},
        {"#sendwarn",
         [](TariffData& p, const std::string& v) { p.sendWarn = std::clamp(readInt(v), 0, 3); }},
        {"#1warn", warningKey(0)},
        {"#2warn", warningKey(1)},
        {"#3warn", warningKey(2)},
        {"#accountlimit", [](TariffData& p, const std::string& v) { p.settings.moneyLimit = float(readDouble(v)); }},
        {"#dontpayif!dialin", flagKey(tariff_flag::kNoFeeWithoutDialin)},
        {"#dontpayif!conn", flagKey(tariff_flag::kNoFeeWithoutCall)},
        {"#getdialinfromaccsrv", flagKey(tariff_flag::kDialinFromServer)},
        {"#timetotal", timeLimitKey(0)},
        {"#timemonth", timeLimitKey(1)},
        {"#timeweek", timeLimitKey(2)},
        {"#timeday", timeLimitKey(3)},
        {"#timesession", timeLimitKey(4)},
        {"#traftotal", trafficLimitKey(0)},
        {"#trafmonth", trafficLimitKey(1)},
        {"#trafweek", trafficLimitKey(2)},
        {"#trafday", trafficLimitKey(3)},
        {"#trafsession", trafficLimitKey(4)},
        {"#trafmode",
         [](TariffData& p, const std::string& v) {
             int mode = readInt(v);
             p.settings.trafficMode = (mode < 0 || mode > 2) ? 0 : mode;
         }},
        {"#defsentcost", fillKey(&TariffData::sentPrice), true},
        {"#defmoney", [](TariffData& p, const std::string& v) { p.settings.defMoney = float(std::fabs(readDouble(v))); }},
        {"#monthpayment", [](TariffData& p, const std::string& v) { p.settings.monthPayment = float(std::fabs(readDouble(v))); }},
        {"#defrecdcost", fillKey(&TariffData::receivedPrice), true},
        {"#defhourcost", fillKey(&TariffData::hourPrice), true},
        {"#defacceptcn", fillKey(&TariffData::allowed), true},
        {kBlockBegin, nullptr},
    };
    return rows;
}

const std::vector<std::string_view>& keyNames() {
    static const std::vector<std::string_view> names = [] {
        std::vector<std::string_view> v;
        for (const KeyRow& row : keyRows()) v.push_back(row.key);
        return v;
    }();
    return names;
}

constexpr std::string_view kDayHeaders[] = {"#monday", "#tuesday", "#wednesday", "#thursday",
                                            "#friday", "#saturday", "#sunday",  "#holiday"};

// One FROM-TO=ALLOWED,HOURPRICE,SENTPRICE,RECEIVEDPRICE line into a row.
void applyHourLine(std::string_view line, int row, TariffData& p) {
    size_t dash = line.find('-');
    if (dash == std::string_view::npos) return;
    size_t equals = line.find('=', dash + 1);
    if (equals == std::string_view::npos) return;
    std::string_view rest = line.substr(equals + 1);
    std::vector<size_t> commas;
    for (size_t i = 0; i < rest.size(); ++i)
        if (rest[i] == ',') commas.push_back(i);
    if (commas.size() < 2) return;

    int from = readInt(line);
    int to = readInt(line.substr(dash + 1));
    if (from < 0 || from >= to || from >= kHoursPerDay || to > kHoursPerDay) return;

    int allowed = 1;
    size_t prices[3];
    if (commas.size() >= 3) {
        allowed = readInt(rest);
        prices[0] = commas[0] + 1, prices[1] = commas[1] + 1, prices[2] = commas[2] + 1;
    } else {
        prices[0] = 0, prices[1] = commas[0] + 1, prices[2] = commas[1] + 1;
    }
    double hour = std::fabs(readDouble(rest.substr(prices[0])));
    double sent = std::fabs(readDouble(rest.substr(prices[1])));
    double received = std::fabs(readDouble(rest.substr(prices[2])));
    for (int h = from; h < to; ++h) {
        size_t cell = size_t(row * kHoursPerDay + h);
        p.hourPrice[cell] = hour / 3600;
        p.sentPrice[cell] = sent / 1048576;
        p.receivedPrice[cell] = received / 1048576;
        p.allowed[cell] = allowed;
    }
}

// Sorts the thresholds descending and lowers the number in use while the
// threshold it would use is 0.
void finishWarnings(TariffData& p) {
    std::sort(p.warnings.begin(), p.warnings.end(), std::greater<float>());
    while (p.sendWarn > 0 && p.warnings[size_t(p.sendWarn - 1)] == 0) --p.sendWarn;
}

}  // namespace

void parseTariff(std::string_view text, TariffData& plan, TariffRead mode) {
    const bool reload = mode == TariffRead::Reload;
    if (reload) {
        plan.rasPorts.clear();
        plan.warnings.fill(0);
    }
    bool inBlock = false;
    int row = 0;
    for (const std::string& raw : split(text, '\n')) {
        std::string line = trimRight(raw);
        if (line.empty()) continue;
        if (inBlock) {
            std::string lowered = toLower(trim(line));
            if (lowered.starts_with("//")) continue;
            if (lowered.starts_with(kBlockEnd)) {
                inBlock = false;
                continue;
            }
            auto header = std::find_if(std::begin(kDayHeaders), std::end(kDayHeaders),
                                       [&](std::string_view day) { return lowered.starts_with(day); });
            if (header != std::end(kDayHeaders))
                row = int(header - std::begin(kDayHeaders));
            else
                applyHourLine(line, row, plan);
            continue;
        }
        SettingsLine match = matchSettingsLine(line, keyNames());
        if (match.key < 0) continue;
        const KeyRow& key = keyRows()[size_t(match.key)];
        if (key.key == kBlockBegin) {
            inBlock = true;
            row = 0;
            continue;
        }
        if (reload && key.reloadIgnores) continue;
        key.apply(plan, trimLeft(match.value));
    }
    finishWarnings(plan);
}

}  // namespace zendral

namespace zendral {

namespace {

// The shortest text that reads back as the same float or double.
template <typename Number>
std::string exact(Number value) {
    char text[40];
    auto [end, error] = std::to_chars(text, text + sizeof text, value);
    return error == std::errc() ? std::string(text, end) : "0";
}

std::string oneLine(std::string text) {
    std::replace_if(text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    return text;
}

class TariffWriter {
public:
    void text(std::string_view key, const std::string& value) { line(key, oneLine(value)); }
    void number(std::string_view key, int value) { line(key, std::to_string(value)); }
    void flag(std::string_view key, bool on) { number(key, on ? 1 : 0); }
    template <typename Number>
    void real(std::string_view key, Number value) { line(key, exact(value)); }
    void raw(std::string_view text) { out_ += text; }
    std::string take() { return std::move(out_); }

private:
    void line(std::string_view key, const std::string& value) {
        out_ += key;
        out_ += key.size() < 8 ? "\t\t\t" : key.size() < 16 ? "\t\t" : "\t";
        out_ += value;
        out_ += '\n';
    }
    std::string out_;
};

constexpr std::string_view kKindNames[4] = {"Money", "Time", "Traf", "Life"};
constexpr std::string_view kPeriodNames[5] = {"Total", "Month", "Week", "Day", "Session"};
constexpr std::string_view kDayNames[8] = {"#Monday", "#Tuesday",  "#Wednesday", "#Thursday",
                                           "#Friday", "#Saturday", "#Sunday",    "#Holiday"};

void writeActions(TariffWriter& w, const TariffData& p) {
    for (size_t k = 0; k < 4; ++k) w.number("#actionType" + std::string(kKindNames[k]), p.actionType[k]);
    for (size_t k = 0; k < 4; ++k) w.number("#moveFlags" + std::string(kKindNames[k]), p.moveFlags[k]);
    for (size_t k = 0; k < 4; ++k) w.text("#moveToGroup" + std::string(kKindNames[k]), p.moveTarget[k]);
}

void writeHourBlock(TariffWriter& w, const TariffData& p) {
    w.raw("#perHourParametersBegin\n");
    for (int row = 0; row < 8; ++row) {
        w.raw(kDayNames[row]);
        w.raw("\n");
        for (int h = 0; h < kHoursPerDay; ++h) {
            size_t c = size_t(row * kHoursPerDay + h);
            w.raw(format(" %02d-%02d=%d,%0.4f,%0.4f,%0.4f\n", h, h + 1, p.allowed[c], p.hourPrice[c] * 3600,
                         p.sentPrice[c] * 1048576, p.receivedPrice[c] * 1048576));
        }
    }
    w.raw("#perHourParametersEnd\n");
}

}  // namespace

std::string writeTariff(const TariffData& p) {
    const uint32_t flags = p.settings.flags;
    TariffWriter w;
    w.text("#name", p.name);
    w.text("#desc", p.description);
    w.number("#idleSeconds", p.idleSeconds);
    w.number("#idleBytes", p.idleBytes);
    w.number("#accountLifeTime", p.accountLifetime);
    w.number("#actionWhen", p.actionWhen);
    writeActions(w, p);
    w.number("#maxUsers", p.maxUsers);
    w.number("#minLineSpeed", p.minLineSpeed);
    w.number("#maxLineSpeed", p.maxLineSpeed);
    w.flag("#enableHolidays", flags & tariff_flag::kHolidays);
    w.flag("#concConnection", !(flags & tariff_flag::kNoConcurrent));
    w.flag("#disconnectBoth", flags & tariff_flag::kDisconnectBoth);
    w.flag("#removeDialInConcConn", flags & tariff_flag::kConcurrentRemovesDialin);
    w.flag("#trafCompressed", flags & tariff_flag::kTrafficCompressed);
    w.flag("#rasPortAccessOrder", flags & tariff_flag::kPortAllowList);
    for (const std::string& port : p.rasPorts) w.text("#addRasPort", port);
    w.number("#freeSeconds", p.freeSeconds);
    w.number("#timeBetwCalls", p.timeBetweenCalls);
    w.text("#addrLock", p.addrLock);
    w.text("#loginCmd", p.loginCmd);
    w.text("#logoutCmd", p.logoutCmd);
    w.number("#sendWarn", p.sendWarn);
    for (size_t n = 0; n < 3; ++n) w.real("#" + std::to_string(n + 1) + "Warn", p.warnings[n]);
    w.real("#accountLimit", p.settings.moneyLimit);
    w.flag("#dontPayIf!DialIn", flags & tariff_flag::kNoFeeWithoutDialin);
    w.flag("#dontPayIf!Conn", flags & tariff_flag::kNoFeeWithoutCall);
    w.flag("#getDialInFromAccSrv", flags & tariff_flag::kDialinFromServer);
    for (size_t i = 0; i < 5; ++i) w.real("#time" + std::string(kPeriodNames[i]), double(p.settings.timeLimits[i]) / 60);
    for (size_t i = 0; i < 5; ++i) w.real("#traf" + std::string(kPeriodNames[i]), double(p.settings.trafficLimits[i]) / 1024);
    w.number("#trafMode", p.settings.trafficMode);
    // The per-hour block below sets every hour; the defaults only keep the
    // layout readers expect.
    w.raw("#defSentCost\t\t0.0\n");
    w.real("#defMoney", p.settings.defMoney);
    w.real("#monthPayment", p.settings.monthPayment);
    w.raw("#defRecdCost\t\t0.0\n#defHourCost\t\t0.0\n#defAcceptCn\t\t1\n");
    writeHourBlock(w, p);
    return w.take();
}

}  // namespace zendral
