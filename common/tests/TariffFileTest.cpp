#include "common/TariffFile.h"

#include <gtest/gtest.h>

#include <functional>

namespace zendral {
namespace {

TariffData parsed(const std::string& text) {
    TariffData plan;
    parseTariff(text, plan);
    return plan;
}

size_t cell(int row, int hour) { return size_t(row * 24 + hour); }

// Whether hours [from, to) of a row carry the given prices and access, and
// every other hour of every row is untouched.
bool onlyHoursSet(const TariffData& p, int row, int from, int to, int allowed, double hour, double sent, double received) {
    for (int r = 0; r < 8; ++r)
        for (int h = 0; h < 24; ++h) {
            size_t c = cell(r, h);
            bool inside = r == row && h >= from && h < to;
            int a = inside ? allowed : 1;
            double hp = inside ? hour / 3600 : 0, sp = inside ? sent / 1048576 : 0, rp = inside ? received / 1048576 : 0;
            if (p.allowed[c] != a || p.hourPrice[c] != hp || p.sentPrice[c] != sp || p.receivedPrice[c] != rp) return false;
        }
    return true;
}

bool untouched(const TariffData& p) { return onlyHoursSet(p, 0, 0, 0, 1, 0, 0, 0); }

struct Case {
    const char* text;
    std::function<bool(const TariffData&)> holds;
    const char* what;
};


TEST(TariffFileTest, PerHourLines) {
    const Case cases[] = {
        {"#perHourParametersBegin\n 08-20=1,30,2,1\n#perHourParametersEnd",
         [](const TariffData& p) { return onlyHoursSet(p, 0, 8, 20, 1, 30, 2, 1); }, "row 0 until a header"},
        {"#perHourParametersBegin\n#Wednesday\n08-20=1,30,2,1",
         [](const TariffData& p) { return onlyHoursSet(p, 2, 8, 20, 1, 30, 2, 1); }, "day header, block to the end"},
        {"#perHourParametersBegin\n#HOLIDAY\n 23-24=0,0,0,0",
         [](const TariffData& p) { return onlyHoursSet(p, 7, 23, 24, 0, 0, 0, 0); }, "forbids hour 23 of the holiday row"},
        {"#perHourParametersBegin\n#sunday\n00-24=1,-6,-2,-3",
         [](const TariffData& p) { return onlyHoursSet(p, 6, 0, 24, 1, 6, 2, 3); }, "prices as absolute values"},
        {"#perHourParametersBegin\n#monday\n10-12=30,2,1",
         [](const TariffData& p) { return onlyHoursSet(p, 0, 10, 12, 1, 30, 2, 1); }, "no ALLOWED: allowed"},
        {"#perHourParametersBegin\n20-08=1,1,1,1", untouched, "FROM not below TO"},
        {"#perHourParametersBegin\n00-00=1,1,1,1", untouched, "TO 0"},
        {"#perHourParametersBegin\n20-25=1,1,1,1", untouched, "TO above 24"},
        {"#perHourParametersBegin\n24-30=1,1,1,1", untouched, "FROM 24"},
        {"#perHourParametersBegin\n-5-10=0,9,9,9", untouched, "negative FROM"},
        {"#perHourParametersBegin\n4294967286-10=0,9,9,9", untouched, "FROM overflowing to a negative number"},
        {"#perHourParametersBegin\n08-20=1,30", untouched, "too few separators"},
        {"#perHourParametersBegin\n08 20=1,30,2,1", untouched, "no dash"},
        {"#perHourParametersBegin\n08-20 1,30,2,1", untouched, "no equals sign"},
        {"#perHourParametersBegin\n// 08-20=1,30,2,1", untouched, "comment inside the block"},
        {"08-20=1,30,2,1", untouched, "outside the block"},
        {"#perHourParametersBegin\n#perHourParametersEnd\n08-20=1,30,2,1", untouched, "after the block"},
        {"#defHourCost 7\n#defSentCost 0.5\n#defRecdCost 0.25\n#defAcceptCn 0",
         [](const TariffData& p) {
             return p.hourPrice[cell(5, 3)] == 7 && p.sentPrice[cell(7, 23)] == 0.5 && p.receivedPrice[0] == 0.25 &&
                    p.allowed[cell(6, 12)] == 0;
         },
         "defaults fill all 192 entries as given"},
        {"#defAcceptCn 0\n#perHourParametersBegin\n#friday\n09-10=1,3600,0,0",
         [](const TariffData& p) {
             return p.allowed[cell(4, 9)] == 1 && p.hourPrice[cell(4, 9)] == 1 && p.allowed[cell(4, 10)] == 0;
         },
         "the block refines single hours"},
    };
    for (const Case& c : cases) EXPECT_TRUE(c.holds(parsed(c.text))) << c.what << ": " << c.text;
}

TEST(TariffFileTest, KeysAndTheValuesTheyGive) {
    const Case cases[] = {
        {"#name   Night Owl  ", [](const TariffData& p) { return p.name == "Night Owl"; }, "text, trailing blanks removed"},
        {"  #NAME x\n#name y", [](const TariffData& p) { return p.name == "y"; }, "later line wins, key case"},
        {"#desc Ночной тариф", [](const TariffData& p) { return p.description == "Ночной тариф"; }, "UTF-8 text"},
        {"#timeDay 90", [](const TariffData& p) { return p.settings.timeLimits[3] == 5400; }, "minutes to seconds"},
        {"#timeSession 1.5", [](const TariffData& p) { return p.settings.timeLimits[4] == 90; }, "atof"},
        {"#trafDay 1024", [](const TariffData& p) { return p.settings.trafficLimits[3] == 1048576; }, "kilobytes to bytes"},
        {"#trafTotal 4194304", [](const TariffData& p) { return p.settings.trafficLimits[0] == 4294967296.0f; }, "no 32-bit overflow"},
        {"#trafMode 5", [](const TariffData& p) { return p.settings.trafficMode == 0; }, "3 and above become 0"},
        {"#trafMode 2", [](const TariffData& p) { return p.settings.trafficMode == 2; }, "2 stays"},
        {"#accountLimit -50", [](const TariffData& p) { return p.settings.moneyLimit == -50; }, "sign kept"},
        {"#defMoney -12.5", [](const TariffData& p) { return p.settings.defMoney == 12.5f; }, "absolute value"},
        {"#monthPayment -300", [](const TariffData& p) { return p.settings.monthPayment == 300; }, "absolute value"},
        {"#sendWarn 9\n#1warn 3\n#2warn 2\n#3warn 1", [](const TariffData& p) { return p.sendWarn == 3; }, "9 becomes 3"},
        {"#2warn 5\n#1warn 10\n#3warn 0\n#sendwarn 3",
         [](const TariffData& p) { return p.warnings == std::array<float, 3>{10, 5, 0} && p.sendWarn == 2; },
         "sorted descending, warnings in use lowered"},
        {"#1warn 1\n#2warn -7\n#sendwarn 1",
         [](const TariffData& p) { return p.warnings == std::array<float, 3>{7, 1, 0} && p.sendWarn == 1; },
         "absolute values, sorted"},
        {"#sendwarn 2", [](const TariffData& p) { return p.sendWarn == 0; }, "no thresholds: none in use"},
        {"#concConnection 0", [](const TariffData& p) { return p.settings.flags == tariff_flag::kNoConcurrent; }, "0 forbids"},
        {"#concConnection 0\n#concConnection 1", [](const TariffData& p) { return p.settings.flags == 0; }, "flag cleared again"},
        {"#enableHolidays 1\n#disconnectBoth 2\n#trafCompressed 1\n#rasPortAccessOrder 1\n#dontPayIf!DialIn 1\n"
         "#dontPayIf!Conn 1\n#getDialInFromAccSrv 1\n#removeDialInConcConn 1",
         [](const TariffData& p) { return p.settings.flags == 0x7F04; }, "every flag key"},
        {"#addRasPort \\\\RAS1\\COM2\n#addrasport \\\\ras2\\vpn0",
         [](const TariffData& p) { return p.rasPorts == std::vector<std::string>{"\\\\ras1\\com2", "\\\\ras2\\vpn0"}; },
         "appended in lower case"},
        {"#moveToGroupMoney Debtors\n#actionTypeMoney 8\n#moveFlagsLife 3\n#actionWhen 9",
         [](const TariffData& p) {
             return p.moveTarget[kMoneyKind] == "Debtors" && p.actionType[kMoneyKind] == 8 && p.moveFlags[kLifetimeKind] == 3 &&
                    p.actionWhen == 9;
         },
         "actions"},
        {"#idleSeconds 300\n#idleBytes 1000\n#maxUsers 4\n#freeSeconds 60\n#timeBetwCalls 30\n#accountLifeTime 365",
         [](const TariffData& p) {
             return p.idleSeconds == 300 && p.idleBytes == 1000 && p.maxUsers == 4 && p.freeSeconds == 60 &&
                    p.timeBetweenCalls == 30 && p.accountLifetime == 365;
         },
         "integers"},
        {"#maxLineSpeed 33600bps", [](const TariffData& p) { return p.maxLineSpeed == 33600; }, "atoi stops"},
        {"#loginCmd notify.sh <name>\n#addrLock *",
         [](const TariffData& p) { return p.loginCmd == "notify.sh <name>" && p.addrLock == "*"; }, "texts"},
        {"// #maxusers 3\n#maxusers\t\t2\r", [](const TariffData& p) { return p.maxUsers == 2; }, "comment, tabs, CR"},
        {"#removeDialIn\t\t1\n#moveToGroup\t\t1\n#removeIp\t\t1",
         [](const TariffData& p) { return p.settings.flags == 0 && p.moveTarget[0].empty(); }, "older keys ignored"},
    };
    for (const Case& c : cases) EXPECT_TRUE(c.holds(parsed(c.text))) << c.what << ": " << c.text;
}

TEST(TariffFileTest, AReloadKeepsWhatItIgnoresAndClearsPortsAndWarnings) {
    TariffData plan = parsed(
        "#name Day\n#removeDialInConcConn 1\n#defHourCost 36\n#defAcceptCn 0\n#addRasPort \\\\a\\b\n"
        "#1warn 5\n#sendWarn 1\n#maxUsers 3\n#perHourParametersBegin\n00-01=1,7200,0,0\n");
    parseTariff("#name Other\n#removeDialInConcConn 0\n#defHourCost 0\n#defAcceptCn 1\n#maxUsers 4\n", plan,
                TariffRead::Reload);
    EXPECT_EQ(plan.name, "Day");
    EXPECT_EQ(plan.settings.flags, tariff_flag::kConcurrentRemovesDialin);
    EXPECT_EQ(plan.hourPrice[cell(0, 0)], 2.0);
    EXPECT_EQ(plan.hourPrice[cell(3, 5)], 36.0);
    EXPECT_EQ(plan.allowed[cell(3, 5)], 0);
    EXPECT_TRUE(plan.rasPorts.empty());
    EXPECT_EQ(plan.warnings[0], 0);
    EXPECT_EQ(plan.sendWarn, 0);
    EXPECT_EQ(plan.maxUsers, 4);
}

TEST(TariffFileTest, SettingsBlockLayout) {
    TariffSettings s;
    s.timeLimits = {60, 120, 180, 240, 300};
    s.trafficLimits = {1024, 2048, 0, 0, 4096};
    s.trafficMode = 2;
    s.flags = 0x4802;
    s.moneyLimit = -50;
    s.defMoney = 10;
    s.monthPayment = 300;
    auto bytes = encodeTariffSettings(s);
    // 60.0f is 0x42700000; -50.0f is 0xC2480000; 300.0f is 0x43960000.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4), (std::vector<uint8_t>{0x00, 0x00, 0x70, 0x42}));
    EXPECT_EQ(bytes[40], 2);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 44, bytes.begin() + 48), (std::vector<uint8_t>{0x02, 0x48, 0, 0}));
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 48, bytes.begin() + 52), (std::vector<uint8_t>{0, 0, 0x48, 0xC2}));
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 56, bytes.end()), (std::vector<uint8_t>{0, 0, 0x96, 0x43}));
    TariffSettings back = decodeTariffSettings(bytes);
    EXPECT_EQ(back.trafficLimits, s.trafficLimits);
    EXPECT_EQ(back.flags, s.flags);
    EXPECT_EQ(back.defMoney, s.defMoney);
}

// A plan that sets every key to something other than its default, read,
// written and read again, comes back equal; writing it again gives the
// same text.
TEST(TariffFileTest, WriterRoundTrip) {
    const std::string text =
        "#name Night_Plan\n#desc Ночной тариф, 50 %\n#idleSeconds 300\n#idleBytes 2048\n"
        "#accountLifeTime 30\n#actionWhen 15\n#actionTypeMoney 8\n#actionTypeTime 2\n#actionTypeTraf 4\n"
        "#actionTypeLife 1\n#moveFlagsMoney 3\n#moveFlagsTime 1\n#moveFlagsTraf 2\n#moveFlagsLife 0\n"
        "#moveToGroupMoney debtors\n#moveToGroupTime slow\n#moveToGroupTraf\n#moveToGroupLife gone\n"
        "#maxUsers 12\n#minLineSpeed 9600\n#maxLineSpeed 57600\n#enableHolidays 1\n#concConnection 0\n"
        "#disconnectBoth 1\n#removeDialInConcConn 1\n#trafCompressed 1\n#rasPortAccessOrder 1\n"
        "#addRasPort \\\\RAS1\\COM1\n#addRasPort \\\\ras2\\vpn7\n#freeSeconds 45\n#timeBetwCalls 10\n"
        "#addrLock 10.0.0.7\n#loginCmd /bin/echo in %u\n#logoutCmd /bin/echo out\n#sendWarn 3\n"
        "#1Warn 5\n#2Warn 20.5\n#3Warn 1\n#accountLimit -12.75\n#dontPayIf!DialIn 1\n#dontPayIf!Conn 1\n"
        "#getDialInFromAccSrv 1\n#timeTotal 6000\n#timeMonth 90.7\n#timeWeek 0.4\n#timeDay 61\n"
        "#timeSession 1\n#trafTotal 1048576\n#trafMonth 300.5\n#trafWeek 0\n#trafDay 7\n#trafSession 3\n"
        "#trafMode 2\n#defMoney 100.1\n#monthPayment 299.99\n"
        "#perHourParametersBegin\n#Monday\n00-08=1,12.5,0.25,0.125\n 08-20=0,30,2,1\n#Sunday\n"
        "10-11=1,1.2345,9.8765,0.0001\n#Holiday\n00-24=1,60,0,3\n#perHourParametersEnd\n";
    TariffData first;
    parseTariff(text, first);
    ASSERT_EQ(first.name, "Night_Plan");
    ASSERT_EQ(first.rasPorts.size(), 2u);

    const std::string written = writeTariff(first);
    TariffData second;
    parseTariff(written, second);
    EXPECT_TRUE(second == first) << written;
    EXPECT_EQ(second.settings.flags, first.settings.flags);
    EXPECT_EQ(second.settings.timeLimits, first.settings.timeLimits);
    EXPECT_EQ(second.hourPrice, first.hourPrice);
    EXPECT_EQ(writeTariff(second), written);

    // The per-hour line as a reader of the file expects it.
    EXPECT_NE(written.find("\n#Holiday\n 00-01=1,60.0000,0.0000,3.0000\n"), std::string::npos) << written;
    EXPECT_NE(written.find("\n#Monday\n 00-01=1,12.5000,0.2500,0.1250\n"), std::string::npos) << written;
}

TEST(TariffFileTest, WriterKeepsTextsOnTheirLine) {
    TariffData plan;
    plan.name = "plain";
    plan.description = "first\n#maxUsers 99\r\n#name other";
    plan.loginCmd = "run\n#addrasport \\\\evil\\port";
    TariffData back;
    parseTariff(writeTariff(plan), back);
    EXPECT_EQ(back.name, "plain");
    EXPECT_EQ(back.maxUsers, 0);
    EXPECT_TRUE(back.rasPorts.empty());
    EXPECT_EQ(back.description, "first #maxUsers 99  #name other");
}

}  // namespace
}  // namespace zendral
