#include "common/AccountRecord.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace zendral {
namespace {

void putLe32(AccountBytes& b, size_t at, uint32_t v) {
    for (size_t i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
void putFloatLe(AccountBytes& b, size_t at, float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    putLe32(b, at, v);
}

TEST(AccountRecordTest, EveryFieldLandsAtItsOffset) {
    AccountRecord r;
    setFieldText(r.userName, "ivanov");
    setFieldText(r.tariff, "night");
    setFieldText(r.address, "10.0.0.7");
    setFieldText(r.comment, "Бухгалтерия");
    setFieldText(r.email, "ivanov@example.com");
    setFieldText(r.fullName, "Иванов И.И.");
    r.balance = 12.5;
    r.flags = 0x00084430;
    r.firstLogin = 1000000000;
    r.lastLogin = 1000000600;
    r.calls = 42;
    r.onlineTime = 3600;
    r.bytesSent = 1048576;
    r.bytesReceived = 2097152;
    r.dialinExpiry = 1100000000;
    r.restTime = {1, 2, 3, 4};
    r.restTraffic = {5, 6, 7, 8};
    r.timeLimits = {9, 10, 11, 12, 13};
    r.trafficLimits = {14, 15, 16, 17, 18};
    r.trafficMode = 2;
    r.lifetimeStart = 999999999;
    r.lastCheck = 1000000601;
    r.moneyLimit = -20;
    r.hours = {0xFFFFFF, 1, 2, 3, 4, 5, 0x800000};
    r.totalCharged = 0.25;
    r.lastFee = 1000000602;
    r.lastChange = 1000000603;
    r.pingInterval = 30;

    AccountBytes expected{};
    std::memcpy(&expected[0], "ivanov", 6);
    std::memcpy(&expected[20], "night", 5);
    std::memcpy(&expected[40], "10.0.0.7", 8);
    const uint8_t comment[] = {0xC1, 0xF3, 0xF5, 0xE3, 0xE0, 0xEB, 0xF2, 0xE5, 0xF0, 0xE8, 0xFF};  // Windows-1251
    std::memcpy(&expected[60], comment, sizeof comment);
    std::memcpy(&expected[140], "ivanov@example.com", 18);
    const uint8_t fullName[] = {0xC8, 0xE2, 0xE0, 0xED, 0xEE, 0xE2, ' ', 0xC8, '.', 0xC8, '.'};
    std::memcpy(&expected[190], fullName, sizeof fullName);
    putFloatLe(expected, 240, 12.5f);
    putLe32(expected, 244, 0x00084430);
    putLe32(expected, 248, 1000000000);
    putLe32(expected, 252, 1000000600);
    putLe32(expected, 256, 42);
    putLe32(expected, 260, 3600);
    putFloatLe(expected, 264, 1048576.0f);
    putFloatLe(expected, 268, 2097152.0f);
    putLe32(expected, 272, 1100000000);
    for (int i = 0; i < 4; ++i) putFloatLe(expected, size_t(276 + 4 * i), float(1 + i));
    for (int i = 0; i < 4; ++i) putFloatLe(expected, size_t(292 + 4 * i), float(5 + i));
    for (int i = 0; i < 5; ++i) putFloatLe(expected, size_t(308 + 4 * i), float(9 + i));
    for (int i = 0; i < 5; ++i) putFloatLe(expected, size_t(328 + 4 * i), float(14 + i));
    putLe32(expected, 348, 2);
    putLe32(expected, 352, 999999999);
    putLe32(expected, 356, 1000000601);
    putFloatLe(expected, 360, -20.0f);
    const uint32_t hours[] = {0xFFFFFF, 1, 2, 3, 4, 5, 0x800000};
    for (size_t i = 0; i < 7; ++i) putLe32(expected, 364 + 4 * i, hours[i]);
    putFloatLe(expected, 392, 0.25f);
    putLe32(expected, 396, 1000000602);
    putLe32(expected, 400, 1000000603);
    expected[404] = 30;

    EXPECT_EQ(encodeAccount(r), expected);
    AccountRecord back = decodeAccount(expected);
    EXPECT_EQ(fieldText(back.fullName), "Иванов И.И.");
    EXPECT_EQ(back.hours[6], 0x800000u);
    EXPECT_EQ(back.moneyLimit, -20.0);
    EXPECT_EQ(encodeAccount(back), expected);
}

TEST(AccountRecordTest, AnyRecordSavesBackByteForByte) {
    // Texts with bytes after their terminating zero, and odd numbers.
    AccountBytes original{};
    for (size_t i = 0; i < original.size(); ++i) original[i] = uint8_t((i * 37 + 11) % 251);
    for (size_t at = 240; at < 404; at += 4) {
        float f;
        std::memcpy(&f, &original[at], 4);
        if (std::isnan(f)) original[at + 3] ^= 0x40;  // a NaN has no fixed bit pattern in double
    }
    original[5] = 0;
    EXPECT_EQ(encodeAccount(decodeAccount(original)), original);
}

TEST(AccountRecordTest, OlderSizesReadWithZerosBeyondTheirEnd) {
    AccountBytes full{};
    for (size_t i = 0; i < full.size(); ++i) full[i] = uint8_t(i % 7 + 1);
    for (size_t size : {308u, 352u, 360u, 364u, 392u, 396u, 400u, 404u, 408u}) {
        EXPECT_TRUE(isAcceptedAccountSize(size)) << size;
        AccountBytes bytes = encodeAccount(decodeAccount(std::span<const uint8_t>(full.data(), size)));
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + long(size), full.begin())) << size;
        EXPECT_TRUE(std::all_of(bytes.begin() + long(size), bytes.end(), [](uint8_t b) { return b == 0; })) << size;
    }
    for (size_t size : {0u, 307u, 309u, 353u, 407u, 409u, 816u}) EXPECT_FALSE(isAcceptedAccountSize(size)) << size;
}

TEST(AccountRecordTest, TextsAreCutToTheirFieldAndTerminated) {
    AccountRecord r;
    setFieldText(r.userName, "abcdefghijklmnopqrstuvwxyz");
    EXPECT_EQ(fieldText(r.userName), "abcdefghijklmnopqrs");
    setFieldText(r.email, "x@y", 1);
    EXPECT_EQ(fieldText(r.email), "x");

    std::memset(r.tariff.data(), 'a', r.tariff.size());
    terminateTexts(r);
    EXPECT_EQ(fieldText(r.tariff), std::string(19, 'a'));
}

TEST(AccountRecordTest, AccountNames) {
    EXPECT_EQ(accountName("IvanovPetrSidorovich"), "ivanovpetrsidorovic");
    EXPECT_EQ(accountName("Петров"), "Петров");
    EXPECT_EQ(accountName("ЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖ"), "ЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖ");
}

TEST(AccountRecordTest, NamesThatCouldLeaveTheirFolder) {
    for (const char* good : {"ivanov", "a.b", "Петров", "user_1", "x-y z"}) EXPECT_TRUE(isSafeFileName(good)) << good;
    for (const char* bad : {"", "..", "../etc", "a/b", "a\\b", "a..b", "tab\there", "line\nbreak", "\x7f"})
        EXPECT_FALSE(isSafeFileName(bad)) << bad;
}

}  // namespace
}  // namespace zendral
