#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/Messages.h"

namespace zendral {
namespace {

// True when the bytes are well-formed UTF-8: shortest forms only, no
// surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        unsigned char c = s[i];
        size_t extra = 0;
        unsigned cp = 0, min = 0;
        if (c < 0x80) { ++i; continue; }
        if ((c & 0xE0) == 0xC0) { extra = 1; cp = c & 0x1F; min = 0x80; }
        else if ((c & 0xF0) == 0xE0) { extra = 2; cp = c & 0x0F; min = 0x800; }
        else if ((c & 0xF8) == 0xF0) { extra = 3; cp = c & 0x07; min = 0x10000; }
        else return false;
        if (i + extra >= s.size()) return false;
        for (size_t k = 1; k <= extra; ++k) {
            unsigned char t = s[i + k];
            if ((t & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (t & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

TEST(Utf8Check, AcceptsAndRejects) {
    EXPECT_TRUE(isValidUtf8("ascii, кириллица, €, \xF0\x9F\x98\x80"));
    EXPECT_FALSE(isValidUtf8("\xCE\xF8\xE8\xE1\xEA\xE0"));  // Windows-1251 bytes
    EXPECT_FALSE(isValidUtf8("\xD0"));                      // cut sequence
    EXPECT_FALSE(isValidUtf8("\xC0\xAF"));                  // overlong "/"
    EXPECT_FALSE(isValidUtf8("\xED\xA0\x80"));              // surrogate
}

TEST(MessageTable, IsSortedWithUniqueIds) {
    auto table = messageTable();
    ASSERT_FALSE(table.empty());
    for (size_t i = 1; i < table.size(); ++i)
        EXPECT_LT(table[i - 1].id, table[i].id) << "at index " << i;
}

TEST(MessageTable, HoldsExactlyTheFourRanges) {
    std::set<int> expected;
    for (auto [from, to] : {std::pair{1000, 1103}, {2000, 2105}, {3000, 3013}, {4000, 4011}})
        for (int id = from; id <= to; ++id) expected.insert(id);
    std::set<int> actual;
    for (const MessageEntry& e : messageTable()) actual.insert(e.id);
    EXPECT_EQ(actual, expected);
}

TEST(MessageTable, EveryTextIsNonEmptyUtf8) {
    for (const MessageEntry& e : messageTable()) {
        ASSERT_NE(e.text, nullptr) << e.id;
        EXPECT_FALSE(std::string_view(e.text).empty()) << e.id;
        EXPECT_TRUE(isValidUtf8(e.text)) << e.id;
    }
}

TEST(MessageTable, EveryPlaceholderIsOneTheFormatterSupports) {
    const std::string_view allowed = "sdiuxXcfeg";
    for (const MessageEntry& e : messageTable())
        for (char kind : placeholderKinds(e.text))
            EXPECT_NE(allowed.find(kind), std::string_view::npos) << e.id << ": %" << kind;
}

// Texts that are passed on as values (reasons, results, subjects) or sent as
// mail bodies must not take values themselves.
TEST(MessageTable, TextsUsedAsValuesHaveNoPlaceholders) {
    std::vector<int> ids = {2002, 2006, 2014, 2081, 2082, 2092};
    for (int id = 1021; id <= 1047; ++id) ids.push_back(id);
    for (int id = 2100; id <= 2105; ++id) ids.push_back(id);
    for (int id = 3000; id <= 3013; ++id) ids.push_back(id);
    for (int id : ids) EXPECT_EQ(placeholderKinds(messageText(id)), "") << id;
}

struct QuotedText {
    int id;
    const char* text;
};

TEST(MessageTable, QuotedTextsAreExact) {
    const QuotedText cases[] = {
        {1000, "сервис Zendral v2.1 (build %d) стартовал"},
        {1003, "сервис RRAS на - %s - остановлен  (Windows NT v%s.x)"},
        {1012, "завершено соединение - %s\\%s на %s\\%s, ip адрес - %s%s, длительность %d мин "
               "%d секунд, передано - %d байт, получено - %d байт%s"},
        {1019, "AddrLock for Zendral v2.1"},
        {1046, "системный shutdown (пользователь реально может быть не отключен)"},
        {2017, "DROP TABLE \"%s\""},
        {2038, "инициализация ZLIB.DLL - %s"},
        {2067, "сервер - %s - уже в списке"},
        {2080, "инициализация модуля обработки внешних команд  - %s"},
        {2093, "происходит shutdown системы, инициирован останов сервиса"},
        {2097, "вычет абонентной платы %.3f  у - %s"},
        {3010, "имя пользователя содержит запрещенные символы или содержит более 19 символов"},
        {4006, "ожидаение завершения транзакций к базе данных"},
    };
    for (const QuotedText& c : cases) EXPECT_EQ(messageText(c.id), c.text) << c.id;
}

// The values that callers pass, in order; a wrong count or kind here would
// garble the log line or the SQL statement.
TEST(MessageTable, PlaceholdersMatchWhatCallersPass) {
    const QuotedText cases[] = {
        {1000, "d"},
        {1002, "ss"},
        {1012, "ssssssdddds"},
        {1013, "ssssss"},
        {2007, "sds"},
        {2012, "sssssfdddffffffffffd"},
        {2013, "ssssfdddffffffffffds"},
        {2020, "ssss"},
        {2029, "dd"},
        {2037, "ssss"},
        {2065, "sdsfffd"},
        {2097, "fs"},
    };
    for (const QuotedText& c : cases) EXPECT_EQ(placeholderKinds(messageText(c.id)), c.text) << c.id;
}

TEST(MessageTable, LookupOutsideTheTableIsEmpty) {
    EXPECT_EQ(messageText(999), "");
    EXPECT_EQ(messageText(1104), "");
    EXPECT_EQ(messageText(4012), "");
}

TEST(FormatMessage, FillsTheEntryOrNamesTheUnknownId) {
    EXPECT_EQ(formatMessage(1000, {2334}), "сервис Zendral v2.1 (build 2334) стартовал");
    EXPECT_EQ(formatMessage(1003, {"\\\\ras1", 5}),
              "сервис RRAS на - \\\\ras1 - остановлен  (Windows NT v5.x)");
    EXPECT_EQ(formatMessage(1029), "суточный лимит времени");
    EXPECT_EQ(formatMessage(1500, {"bob", 7}), "message 1500 bob 7");
}

struct FormatCase {
    const char* pattern;
    std::vector<MessageArg> args;
    const char* expected;
};

TEST(FormatPrintf, TypedValues) {
    const FormatCase cases[] = {
        {"v%s.x", {4}, "v4.x"},                  // number for %s
        {"%s", {2.5}, "2.5"},
        {"%s and %s!", {"a"}, "a and !"},        // missing value prints nothing
        {"%d items", {"many"}, "many items"},    // text for %d
        {"%.2f", {"n/a"}, "n/a"},
        {"%d", {3.9}, "3"},                      // double for %d is cut
        {"%d", {-3.9}, "-3"},
        {"%d|%i", {1e300, -1e300}, "9223372036854775807|-9223372036854775808"},  // beyond: the nearest end
        {"%d", {std::nan("")}, "0"},
        {"100%% of %d", {5}, "100% of 5"},
        {"%.2f", {3.14159}, "3.14"},
        {"%.2f", {7}, "7.00"},
        {"[%5d]", {42}, "[   42]"},              // widths
        {"[%-4s]", {"ab"}, "[ab  ]"},
        {"[%5s]", {7}, "[    7]"},
        {"%d мин %02d сек", {2, 5}, "2 мин 05 сек"},
        {"%x/%X", {255, 255}, "ff/FF"},
        {"%c", {65}, "A"},
        {"%ld", {5L}, "5"},
        {"%s %s", {"a", "b", "c"}, "a b"},       // extra values are ignored
        {"%s", {"%d%s"}, "%d%s"},                // a value is never a pattern
        {"%n%s", {"x"}, "%nx"},                  // unsupported conversion kept as text
        {"50%", {}, "50%"},
        {"[%05d]", {42}, "[00042]"},
        {"[%.0005d]", {42}, "[00042]"},
        {"%5-d|%s", {7}, "%5-d|7"},              // out of printf's order: kept as text
        {"%1.2.3d|%s", {7}, "%1.2.3d|7"},
        {"[%#5s|%+c|%#d|%#x]", {"ab", 66, 7, 255}, "[   ab|B|7|0xff]"},  // flags text and d do not take
    };
    for (const FormatCase& c : cases)
        EXPECT_EQ(formatPrintf(c.pattern, std::span<const MessageArg>(c.args)), c.expected)
            << c.pattern;
}

TEST(FormatPrintf, ANulByteEndsAPlaceholder) {
    const MessageArg five[] = {5};
    EXPECT_EQ(formatPrintf(std::string_view("%\0d%d", 5), five), std::string("%\0d5", 4));
}

TEST(FormatPrintf, WidthsAndPrecisionsStopAt9999) {
    EXPECT_EQ(formatPrintf("%1000000d", {1}).size(), 9999u);
    EXPECT_EQ(formatPrintf("%-1000000s|", {"a"}).size(), 10000u);
    EXPECT_EQ(formatPrintf("%.1000000f", {0.5}).size(), 2u + 9999u);
    EXPECT_EQ(formatPrintf("%09999x", {255}).size(), 9999u);
    EXPECT_EQ(formatPrintf("%99999999999999999999d", {1}).size(), 9999u);
}

}  // namespace
}  // namespace zendral
