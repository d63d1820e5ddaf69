#include "common/Text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <fstream>

#include "common/CodePage.h"
#include "common/SettingsLine.h"

namespace zendral {
namespace {

TEST(TextTest, ReadIntFollowsAtoi) {
    const std::pair<const char*, int> cases[] = {
        {"42", 42},           {"  -17x", -17},      {"+8", 8},        {"", 0},
        {"abc", 0},           {"\t 12 34", 12},     {"- 5", 0},       {"2147483647", 2147483647},
        {"4294967295", -1},   {"4294967296", 0},    {"99999999999", 1215752191},
    };
    for (auto [text, expected] : cases) EXPECT_EQ(readInt(text), expected) << '"' << text << '"';
}

TEST(TextTest, ReadDoubleFollowsAtofInTheCLocale) {
    // A decimal comma locale must not change how files are read.
    std::setlocale(LC_NUMERIC, "ru_RU.UTF-8");
    const std::pair<const char*, double> cases[] = {
        {"1.5", 1.5}, {"  -0.25abc", -0.25}, {"3", 3.0}, {"", 0.0}, {"x1", 0.0}, {"2,5", 2.0}, {"1e2", 100.0},
    };
    for (auto [text, expected] : cases) EXPECT_DOUBLE_EQ(readDouble(text), expected) << '"' << text << '"';
    std::setlocale(LC_NUMERIC, "C");
}

TEST(TextTest, CaseAndLists) {
    EXPECT_EQ(toLower("AbC-Привет"), "abc-Привет");
    EXPECT_TRUE(iequals("UserName", "username"));
    EXPECT_FALSE(iequals("user", "users"));
    EXPECT_EQ(readNameList(" Ann, ,BOB ,,"), (std::vector<std::string>{"ann", "bob"}));
    EXPECT_EQ(trim(" \t x y \r\n"), "x y");
}

// A text cut into lines gives what reading it from a file gives.
TEST(TextTest, SplitLinesCutsAsAFileIsRead) {
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"a\r\nb", {"a", "b"}},
        {"\n\n", {"", ""}},
        {"a\r\r\nx\ry\r", {"a\r", "x\ry"}},
        {std::string("n\0ul\n", 5), {std::string("n\0ul", 4)}},
    };
    std::string path = ::testing::TempDir() + "split-lines.txt";
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(splitLines(text), expected);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        std::vector<std::string> read;
        ASSERT_TRUE(readLines(path, read));
        EXPECT_EQ(read, expected);
    }
    std::remove(path.c_str());
}

TEST(SettingsLineTest, FirstMatchingPrefixDecides) {
    const std::string_view keys[] = {"#loggingtype", "#loggingto", "#log"};
    struct Case {
        const char* line;
        int key;
        const char* value;
    } cases[] = {
        {"#LoggingType 3", 0, " 3"},
        {"   #loggingto\t1\r", 1, "\t1"},
        {"#logXYZ Value Case", 2, "XYZ Value Case"},
        {"// #loggingtype 3", -1, ""},
        {"   ", -1, ""},
        {"#other 1", -1, ""},
    };
    for (const Case& c : cases) {
        SettingsLine m = matchSettingsLine(c.line, keys);
        EXPECT_EQ(m.key, c.key) << c.line;
        EXPECT_EQ(m.value, c.value) << c.line;
    }
    EXPECT_TRUE(matchSettingsLine("  //x", keys).comment);
}

TEST(CodePageTest, ConvertsBetweenTheSystemsCodePages) {
    const std::string utf8 = "Привет, мир";
    std::string cp1251 = utf8ToCp1251(utf8);
    EXPECT_EQ(cp1251.size(), utf8.size() - 9);  // one byte per Cyrillic letter
    EXPECT_EQ(static_cast<unsigned char>(cp1251[0]), 0xCF);  // П
    EXPECT_EQ(cp1251ToUtf8(cp1251), utf8);
    EXPECT_EQ(static_cast<unsigned char>(utf8ToKoi8r("П")[0]), 0xF0);
    EXPECT_EQ(koi8rToUtf8(utf8ToKoi8r(utf8)), utf8);
    // What a code page cannot hold becomes "?", and nothing else is lost.
    EXPECT_EQ(utf8ToCp1251("a☃b"), "a?b");
    EXPECT_EQ(cp1251ToUtf8(std::string("x\x98y", 3)), "x?y");
}

TEST(CodePageTest, Utf16leCarriesEveryCodePoint) {
    using namespace std::string_literals;
    struct Case {
        std::string utf8;
        std::string utf16;
    };
    const Case cases[] = {
        {"A", "A\0"s},
        {"Ж", "\x16\x04"s},
        {"\xF0\x9F\x98\x80", "\x3D\xD8\x00\xDE"s},  // U+1F600, a surrogate pair
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf8ToUtf16le(c.utf8), c.utf16);
        EXPECT_EQ(utf16leStrings(c.utf16 + "\0\0"s), std::vector<std::string>{c.utf8});
    }
    // A malformed byte and a lone surrogate read as U+FFFD; strings split at
    // each NUL and the last may lack its own.
    EXPECT_EQ(utf8ToUtf16le("\xFF"), "\xFD\xFF");
    EXPECT_EQ(utf16leStrings("\x00\xD8"s), std::vector<std::string>{"\xEF\xBF\xBD"});
    EXPECT_EQ(utf16leStrings("a\0\0\0b\0"s), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace zendral
