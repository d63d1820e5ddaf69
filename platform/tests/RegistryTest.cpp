#include "platform/Registry.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace zendral::platform {
namespace {

const std::string kHeader = "Windows Registry Editor Version 5.00\n\n";

// One value of every type, a hex line long enough to fold, and an empty key.
const std::string kFixture = kHeader +
    "[HKEY_LOCAL_MACHINE\\SOFTWARE]\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zendral]\n"
    "@=\"default\"\n"
    "\"Quote\"=\"say \\\"hi\\\" to C:\\\\dir\\\\\"\n"
    "\"Count\"=dword:0000001a\n"
    "\"Blob\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,\\\n"
    "  16,17,18,19,1a,1b,1c,1d,1e,1f\n"
    "\"Path\"=hex(2):25,00,54,00,4d,00,50,00,25,00,00,00\n"
    "\"List\"=hex(7):61,00,00,00,16,04,00,00,00,00\n"
    "\"Big\"=hex(b):ef,cd,ab,89,67,45,23,01\n"
    "\"Lines\"=hex(1):61,00,0a,00,62,00,00,00\n"
    "\"Raw\"=hex(0):ff\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zendral\\Empty]\n"
    "\n";

std::vector<uint8_t> counting(size_t n) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = uint8_t(i);
    return bytes;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
    return text;
}

TEST(RegistryTreeTest, FixtureParsesToTypedValuesAndWritesBackUnchanged) {
    RegistryTree tree;
    int errorLine = -1;
    ASSERT_TRUE(tree.parse(kFixture, &errorLine)) << "line " << errorLine;

    RegValue raw;
    raw.bytes = {0xff};
    const std::vector<std::pair<std::string, RegValue>> expected = {
        {"", RegValue::ofString("default")},
        {"Quote", RegValue::ofString("say \"hi\" to C:\\dir\\")},
        {"Count", RegValue::ofDword(26)},
        {"Blob", RegValue::ofBinary(counting(32))},
        {"Path", RegValue::ofExpandString("%TMP%")},
        {"List", RegValue::ofMultiString({"a", "Ж"})},
        {"Big", RegValue::ofQword(0x0123456789abcdefULL)},
        {"Lines", RegValue::ofString("a\nb")},
        {"Raw", raw},
    };
    const auto* key = tree.findKey("SOFTWARE\\Zendral");
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->values, expected);
    EXPECT_NE(tree.findKey("SOFTWARE\\Zendral\\Empty"), nullptr);
    EXPECT_EQ(tree.serialize(), kFixture);
}

TEST(RegistryTreeTest, AcceptsTheVariationsOfHandWrittenAndWindowsFiles) {
    std::string unfolded = replaceAll(kFixture, ",\\\n  ", ",");
    const std::vector<std::pair<std::string, std::string>> variants = {
        {"CRLF and byte order mark", "\xEF\xBB\xBF" + replaceAll(kFixture, "\n", "\r\n")},
        {"unfolded hex line", unfolded},
        {"upper-case hex and names",
         replaceAll(replaceAll(kFixture, "dword:0000001a", "DWORD:1A"), "HKEY_LOCAL_MACHINE\\SOFTWARE]",
                    "hkey_local_machine\\SOFTWARE]")},
        {"comments, spaces and no parent section",
         replaceAll(replaceAll(kFixture, "[HKEY_LOCAL_MACHINE\\SOFTWARE]\n\n", "; a comment\n"), "\"Count\"=",
                    "\"Count\" = ")},
    };
    for (const auto& [what, text] : variants) {
        RegistryTree tree;
        int errorLine = -1;
        EXPECT_TRUE(tree.parse(text, &errorLine)) << what << ": line " << errorLine;
        EXPECT_EQ(tree.serialize(), kFixture) << what;
    }
}

TEST(RegistryTreeTest, RejectsTextThatIsNotARegistryFileAndKeepsTheTree) {
    const std::string key = "[HKEY_LOCAL_MACHINE\\A]\n";
    const std::vector<std::pair<std::string, int>> cases = {
        {"", 1},
        {"REGEDIT4\n\n" + key, 1},
        {kHeader + "[HKEY_CURRENT_USER\\Software]\n", 3},
        {kHeader + "[HKEY_LOCAL_MACHINEX\\Software]\n", 3},
        {kHeader + "[HKEY_LOCAL_MACHINE\\A\n", 3},
        {kHeader + "\"a\"=\"value before any key\"\n", 3},
        {kHeader + key + "\"a\"=dword:123456789\n", 4},
        {kHeader + key + "\"a\"=hex:01,zz\n", 4},
        {kHeader + key + "\"a\"=hex:01,,02\n", 4},
        {kHeader + key + "\"a\"=\"unterminated\n", 4},
        {kHeader + key + "\"a\"=\"text\" trailing\n", 4},
        {kHeader + key + "\"a\"=hex(4):01,02\n", 4},
        {kHeader + key + "\"a\"=hex(2):41\n", 4},
        {kHeader + key + "\"a\"=hex:01\n\"b\"=\n", 5},
        {kHeader + key + "\"a\"=hex:01,\\\n  02,\\\n", 4},
        {kHeader + key + "plain words\n", 4},
    };
    for (const auto& [text, line] : cases) {
        RegistryTree tree;
        tree.setValue("Kept", "v", RegValue::ofDword(1));
        int errorLine = 0;
        EXPECT_FALSE(tree.parse(text, &errorLine)) << text;
        EXPECT_EQ(errorLine, line) << text;
        EXPECT_NE(tree.getValue("Kept", "v"), nullptr) << text;
    }
}

TEST(RegistryTreeTest, MergeAppliesValuesAndDeletions) {
    RegistryTree tree;
    ASSERT_TRUE(tree.parse(kHeader +
                           "[HKEY_LOCAL_MACHINE\\A]\n\"x\"=\"1\"\n\"y\"=\"2\"\n\n"
                           "[HKEY_LOCAL_MACHINE\\A\\B]\n\"deep\"=\"3\"\n\n"
                           "[HKEY_LOCAL_MACHINE\\AB]\n\n"));
    ASSERT_TRUE(tree.merge(kHeader +
                           "[-HKEY_LOCAL_MACHINE\\a\\b]\n\n"
                           "[HKEY_LOCAL_MACHINE\\A]\n\"X\"=-\n\"z\"=dword:00000001\n\n"
                           "[-HKEY_LOCAL_MACHINE\\Gone]\n\"ignored\"=\"v\"\n"));
    EXPECT_EQ(tree.serialize(), kHeader +
                                    "[HKEY_LOCAL_MACHINE\\A]\n\"y\"=\"2\"\n\"z\"=dword:00000001\n\n"
                                    "[HKEY_LOCAL_MACHINE\\AB]\n\n");
}

TEST(RegistryTreeTest, KeysAndNamesAreFoundInAnySpellingAndKeepTheirFirst) {
    RegistryTree tree;
    tree.setValue("SOFTWARE\\Mervik\\KRO", "KroServer", RegValue::ofString("dialupserver"));
    tree.setValue("SOFTWARE\\Mervik\\KRO", "KroPort", RegValue::ofDword(7124));
    tree.setValue("SOFTWARE\\Mervik\\KRO", "Группа", RegValue::ofString("Ёлка"));
    for (std::string path : {"software\\mervik\\kro", "HKLM\\Software\\Mervik\\KRO",
                             "HKEY_LOCAL_MACHINE\\SOFTWARE\\\\Mervik\\KRO\\", "hkey_local_machine\\SOFTWARE\\MERVIK\\kro",
                             "\\SOFTWARE\\Mervik\\KRO"}) {
        const RegValue* port = tree.getValue(path, "KROPORT");
        ASSERT_NE(port, nullptr) << path;
        EXPECT_EQ(port->number, 7124u) << path;
        EXPECT_NE(tree.getValue(path, "гРУППА"), nullptr) << path;
    }
    tree.setValue("software\\MERVIK\\kro", "kroserver", RegValue::ofString("other"));
    const auto* key = tree.findKey("Software\\Mervik\\Kro");
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->path, "SOFTWARE\\Mervik\\KRO");
    ASSERT_EQ(key->values.size(), 3u);
    EXPECT_EQ(key->values[0].first, "KroServer");
    EXPECT_EQ(key->values[0].second.text, "other");
    EXPECT_EQ(tree.getValue("SOFTWARE\\Mervik\\KRO", "Kro"), nullptr);
}

TEST(RegistryTreeTest, WritesKeysAsATreeSortedWithoutRegardToCase) {
    RegistryTree tree;
    tree.createKey("b\\x");
    tree.setValue("a", "second", RegValue::ofDword(2));
    tree.setValue("A", "first", RegValue::ofDword(1));
    tree.createKey("A\\z");
    tree.createKey("a-b");
    tree.createKey("HKLM\\A\\Y");
    tree.createKey("ab");

    EXPECT_EQ(tree.serialize(), kHeader +
                                    "[HKEY_LOCAL_MACHINE\\a]\n\"second\"=dword:00000002\n\"first\"=dword:00000001\n\n"
                                    "[HKEY_LOCAL_MACHINE\\a\\Y]\n\n"
                                    "[HKEY_LOCAL_MACHINE\\a\\z]\n\n"
                                    "[HKEY_LOCAL_MACHINE\\a-b]\n\n"
                                    "[HKEY_LOCAL_MACHINE\\ab]\n\n"
                                    "[HKEY_LOCAL_MACHINE\\b]\n\n"
                                    "[HKEY_LOCAL_MACHINE\\b\\x]\n\n");
    EXPECT_EQ(tree.serialize("A"), kHeader +
                                       "[HKEY_LOCAL_MACHINE\\a]\n\"second\"=dword:00000002\n\"first\"=dword:00000001\n\n"
                                       "[HKEY_LOCAL_MACHINE\\a\\Y]\n\n"
                                       "[HKEY_LOCAL_MACHINE\\a\\z]\n\n");
    EXPECT_EQ(tree.subKeys("A"), (std::vector<std::string>{"Y", "z"}));
    EXPECT_EQ(tree.subKeys(""), (std::vector<std::string>{"a", "a-b", "ab", "b"}));
}

TEST(RegistryTreeTest, DeletingAKeyTakesItsSubkeysOnly) {
    RegistryTree tree;
    for (auto path : {"a\\b\\c", "a-b", "ab", "b"}) tree.createKey(path);
    EXPECT_TRUE(tree.deleteKey("A"));
    EXPECT_FALSE(tree.deleteKey("a"));
    EXPECT_FALSE(tree.deleteKey("HKLM"));
    EXPECT_EQ(tree.findKey("a\\b\\c"), nullptr);
    EXPECT_EQ(tree.subKeys(""), (std::vector<std::string>{"a-b", "ab", "b"}));
}

class RegistryFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/zendral-registry-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        path_ = dir_ + "/state/registry.reg";
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string fileText() const {
        std::ifstream in(path_, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    void writeFile(const std::string& text) const {
        std::filesystem::create_directories(std::filesystem::path(path_).parent_path());
        std::ofstream(path_, std::ios::binary) << text;
    }

    std::string dir_;
    std::string path_;
};

TEST_F(RegistryFileTest, MissingFileReadsEmptyAndTheFirstWriteCreatesIt) {
    Registry registry(path_);
    EXPECT_FALSE(registry.keyExists("SOFTWARE"));
    EXPECT_FALSE(registry.getString("SOFTWARE\\Zendral", "Name"));

    ASSERT_TRUE(registry.setString("SOFTWARE\\Zendral", "Name", "x"));
    EXPECT_EQ(Registry(path_).getString("software\\zendral", "name"), "x");
    EXPECT_EQ(fileText(), kHeader + "[HKEY_LOCAL_MACHINE\\SOFTWARE]\n\n"
                                     "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zendral]\n\"Name\"=\"x\"\n\n");
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir_ + "/state"))
        files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"registry.reg", "registry.reg.lock"}));
}

TEST_F(RegistryFileTest, TypedReadsAnswerOnlyForTheirType) {
    Registry registry(path_);
    ASSERT_TRUE(registry.setDword("K", "Number", 5));
    ASSERT_TRUE(registry.setBinary("K", "Bytes", {1, 2}));
    ASSERT_TRUE(registry.setValue("K", "Expand", RegValue::ofExpandString("%X%")));
    EXPECT_EQ(registry.getDword("K", "Number"), 5u);
    EXPECT_EQ(registry.getBinary("K", "Bytes"), (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(registry.getString("K", "Expand"), "%X%");
    EXPECT_FALSE(registry.getDword("K", "Bytes"));
    EXPECT_FALSE(registry.getString("K", "Number"));
    EXPECT_FALSE(registry.getBinary("K", "Expand"));
}

TEST_F(RegistryFileTest, ADamagedFileReadsEmptyAndNoWriteReplacesIt) {
    const std::string damaged = kHeader + "[HKEY_LOCAL_MACHINE\\SOFTWARE]\n\"a\"=dword:zz\n";
    writeFile(damaged);
    Registry registry(path_);
    EXPECT_FALSE(registry.keyExists("SOFTWARE"));
    EXPECT_EQ(registry.snapshot().serialize(), kHeader);

    const std::vector<std::function<bool(Registry&)>> writes = {
        [](Registry& r) { return r.setString("SOFTWARE", "b", "x"); },
        [](Registry& r) { return r.createKey("SOFTWARE\\New"); },
        [](Registry& r) { return r.deleteKey("SOFTWARE"); },
        [](Registry& r) { return r.update([](RegistryTree&) { return true; }); },
    };
    for (const auto& write : writes) {
        EXPECT_FALSE(write(registry));
        EXPECT_EQ(fileText(), damaged);
    }
}

TEST_F(RegistryFileTest, WritesThatCannotBeKeptLeaveTheFileAsItWas) {
    Registry registry(path_);
    ASSERT_TRUE(registry.setString("SOFTWARE\\Zendral", "Name", "x"));
    const std::string before = fileText();

    const std::vector<std::function<bool(Registry&)>> writes = {
        [](Registry& r) {
            return r.update([](RegistryTree& t) {
                t.setValue("SOFTWARE\\Zendral", "Name", RegValue::ofString("changed"));
                return false;
            });
        },
        [](Registry& r) { return r.setString("SOFTWARE\\Zendral", "two\nlines", "x"); },
        [](Registry& r) { return r.createKey("SOFTWARE\\a\n[HKEY_LOCAL_MACHINE\\b"); },
        [](Registry& r) { return r.deleteValue("SOFTWARE\\Zendral", "Missing"); },
        [](Registry& r) { return r.deleteKey("SOFTWARE\\Missing"); },
    };
    for (const auto& write : writes) {
        EXPECT_FALSE(write(registry));
        EXPECT_EQ(fileText(), before);
    }
}

TEST_F(RegistryFileTest, ConcurrentWritersAllKeepTheirValues) {
    constexpr int kThreads = 4;
    constexpr int kWrites = 20;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([this, t] {
            Registry registry(path_);
            for (int i = 0; i < kWrites; ++i)
                registry.setDword("SOFTWARE\\Load", "t" + std::to_string(t) + "_" + std::to_string(i), uint32_t(i));
        });
    }
    for (auto& writer : writers) writer.join();

    Registry registry(path_);
    EXPECT_EQ(registry.values("SOFTWARE\\Load").size(), size_t(kThreads * kWrites));
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kWrites; ++i)
            EXPECT_EQ(registry.getDword("SOFTWARE\\Load", "t" + std::to_string(t) + "_" + std::to_string(i)),
                      uint32_t(i));
    }
}

TEST_F(RegistryFileTest, AReaderNeverSeesAPartlyWrittenFile) {
    constexpr size_t kSize = 8192;
    Registry registry(path_);
    ASSERT_TRUE(registry.setBinary("SOFTWARE\\Big", "Blob", std::vector<uint8_t>(kSize, 0)));

    std::atomic<bool> finished{false};
    std::thread writer([&] {
        Registry own(path_);
        for (int i = 1; i <= 100; ++i) own.setBinary("SOFTWARE\\Big", "Blob", std::vector<uint8_t>(kSize, uint8_t(i)));
        finished = true;
    });
    int reads = 0;
    int partial = 0;
    while (!finished || reads == 0) {
        auto blob = registry.getBinary("SOFTWARE\\Big", "Blob");
        bool whole = blob && blob->size() == kSize && std::all_of(blob->begin(), blob->end(), [&](uint8_t b) {
                         return b == blob->front();
                     });
        partial += whole ? 0 : 1;
        ++reads;
    }
    writer.join();
    EXPECT_EQ(partial, 0) << "of " << reads << " reads";
    EXPECT_EQ(registry.getBinary("SOFTWARE\\Big", "Blob"), std::vector<uint8_t>(kSize, 100));
}

TEST(RegistryPathTest, DefaultPathFollowsTheEnvironment) {
    const char* outer = std::getenv("ZENDRAL_REGISTRY");
    const std::string saved = outer ? outer : "";
    setenv("ZENDRAL_REGISTRY", "/tmp/elsewhere.reg", 1);
    EXPECT_EQ(Registry::defaultPath(), "/tmp/elsewhere.reg");
    EXPECT_EQ(Registry::system().path(), "/tmp/elsewhere.reg");
    unsetenv("ZENDRAL_REGISTRY");
    EXPECT_EQ(Registry::defaultPath(), "/var/lib/zendral/registry.reg");
    if (outer) setenv("ZENDRAL_REGISTRY", saved.c_str(), 1);
}

}  // namespace
}  // namespace zendral::platform
