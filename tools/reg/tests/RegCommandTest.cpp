#include "tools/reg/RegCommand.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace zendral::tools {
namespace {

using platform::Registry;
using platform::RegValue;

const std::string kHeader = "Windows Registry Editor Version 5.00\n\n";
const std::string kKey = "HKLM\\SOFTWARE\\Zendral";
const std::string kDone = "The operation completed successfully.\n";

struct Result {
    int status;
    std::string out;
    std::string err;
};

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

size_t questions(const std::string& out) {
    size_t count = 0;
    for (size_t pos = out.find("(Yes/No)? "); pos != std::string::npos; pos = out.find("(Yes/No)? ", pos + 1)) ++count;
    return count;
}

class RegCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/zendral-reg-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        registry_ = std::make_unique<Registry>(dir_ + "/registry.reg");
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    Result run(const std::vector<std::string>& args, const std::string& input = "") {
        std::istringstream in(input);
        std::ostringstream out, err;
        int status = runReg(args, *registry_, in, out, err);
        return {status, out.str(), err.str()};
    }

    std::string dir_;
    std::unique_ptr<Registry> registry_;
};

TEST_F(RegCommandTest, AddStoresEachTypeAndQueryShowsItAsWindowsDoes) {
    struct Case {
        std::vector<std::string> options;
        std::string name;
        RegValue value;
        std::string line;
    };
    const std::vector<Case> cases = {
        {{"/v", "Name", "/d", "hello world"}, "Name", RegValue::ofString("hello world"),
         "    Name    REG_SZ    hello world"},
        {{"-V", "Count", "-T", "reg_dword", "-D", "26"}, "Count", RegValue::ofDword(26),
         "    Count    REG_DWORD    0x1a"},
        {{"/v", "Mask", "/t", "REG_DWORD", "/d", "0xFFFFFFFF"}, "Mask", RegValue::ofDword(0xFFFFFFFF),
         "    Mask    REG_DWORD    0xffffffff"},
        {{"/v", "Big", "/t", "REG_QWORD", "/d", "0x100000000"}, "Big", RegValue::ofQword(0x100000000ULL),
         "    Big    REG_QWORD    0x100000000"},
        {{"/v", "Blob", "/t", "REG_BINARY", "/d", "01ff"}, "Blob", RegValue::ofBinary({0x01, 0xff}),
         "    Blob    REG_BINARY    01FF"},
        {{"/v", "List", "/t", "REG_MULTI_SZ", "/d", "a\\0b"}, "List", RegValue::ofMultiString({"a", "b"}),
         "    List    REG_MULTI_SZ    a\\0b"},
        {{"/v", "Items", "/t", "REG_MULTI_SZ", "/s", "#", "/d", "x#y#"}, "Items", RegValue::ofMultiString({"x", "y"}),
         "    Items    REG_MULTI_SZ    x\\0y"},
        {{"/v", "Path", "/t", "REG_EXPAND_SZ", "/d", "%TMP%\\x"}, "Path", RegValue::ofExpandString("%TMP%\\x"),
         "    Path    REG_EXPAND_SZ    %TMP%\\x"},
        {{"/ve", "/d", "dflt"}, "", RegValue::ofString("dflt"), "    (Default)    REG_SZ    dflt"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> add = {"add", kKey};
        add.insert(add.end(), c.options.begin(), c.options.end());
        add.push_back("/f");
        Result added = run(add);
        EXPECT_EQ(added.status, 0) << c.line << added.err;
        EXPECT_EQ(added.out, kDone);
        EXPECT_EQ(registry_->getValue("SOFTWARE\\Zendral", c.name), c.value) << c.line;

        std::vector<std::string> query = {"QUERY", "hkey_local_machine\\software\\zendral"};
        if (c.name.empty())
            query.push_back("/ve");
        else
            query.insert(query.end(), {"/v", c.name});
        Result shown = run(query);
        EXPECT_EQ(shown.status, 0);
        EXPECT_EQ(shown.out, "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Zendral\n" + c.line + "\n\n");
    }
}

TEST_F(RegCommandTest, QueryListsValuesAndSubkeysAndWalksThemWithS) {
    registry_->setString("SOFTWARE\\Zendral", "Name", "x");
    registry_->setDword("SOFTWARE\\Zendral\\Sub", "Port", 7124);
    registry_->createKey("SOFTWARE\\Zendral\\Sub\\Deeper");
    registry_->createKey("SOFTWARE\\Zendral\\Other");

    Result plain = run({"query", kKey});
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.out,
              "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Zendral\n"
              "    Name    REG_SZ    x\n\n"
              "HKEY_LOCAL_MACHINE\\SOFTWARE\\Zendral\\Other\n"
              "HKEY_LOCAL_MACHINE\\SOFTWARE\\Zendral\\Sub\n");

    Result all = run({"query", kKey, "/s"});
    EXPECT_EQ(all.status, 0);
    EXPECT_EQ(all.out,
              "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Zendral\n"
              "    Name    REG_SZ    x\n\n"
              "HKEY_LOCAL_MACHINE\\SOFTWARE\\Zendral\\Other\n"
              "HKEY_LOCAL_MACHINE\\SOFTWARE\\Zendral\\Sub\n"
              "    Port    REG_DWORD    0x1bd4\n\n"
              "HKEY_LOCAL_MACHINE\\SOFTWARE\\Zendral\\Sub\\Deeper\n");

    Result search = run({"query", kKey, "/v", "port", "/s"});
    EXPECT_EQ(search.status, 0);
    EXPECT_EQ(search.out,
              "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Zendral\\Sub\n"
              "    Port    REG_DWORD    0x1bd4\n\n"
              "End of search: 1 match(es) found.\n");

    Result none = run({"query", kKey, "/v", "Missing", "/s"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.out, "\nEnd of search: 0 match(es) found.\n");

    Result unset = run({"query", kKey, "/ve"});
    EXPECT_EQ(unset.status, 0);
    EXPECT_EQ(unset.out, "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Zendral\n    (Default)    REG_SZ    (value not set)\n\n");
}

TEST_F(RegCommandTest, ChangesWithoutForceAskFirst) {
    struct Case {
        std::vector<std::string> args;
        std::string input;
        std::optional<std::string> nameAfter;
        size_t asked;
    };
    const std::vector<Case> cases = {
        {{"add", kKey, "/v", "Name", "/d", "new"}, "n\n", "old", 1},
        {{"add", kKey, "/v", "Name", "/d", "new"}, "maybe\nYes\n", "new", 2},
        {{"add", kKey, "/v", "Name", "/d", "new", "/f"}, "", "new", 0},
        {{"add", kKey, "/v", "Other", "/d", "new"}, "", "old", 0},
        {{"delete", kKey, "/v", "Name"}, "", "old", 1},
        {{"delete", kKey, "/v", "name"}, "y\n", std::nullopt, 1},
        {{"delete", kKey}, "N\n", "old", 1},
        {{"delete", kKey, "/F"}, "", std::nullopt, 0},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(registry_->path());
        ASSERT_TRUE(registry_->setString("SOFTWARE\\Zendral", "Name", "old"));
        Result result = run(c.args, c.input);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(questions(result.out), c.asked) << result.out;
        EXPECT_EQ(registry_->getString("SOFTWARE\\Zendral", "Name"), c.nameAfter) << result.out;
    }
}

TEST_F(RegCommandTest, DeleteTakesOneValueAllValuesOrTheWholeKey) {
    auto seed = [&] {
        std::filesystem::remove(registry_->path());
        registry_->setString("SOFTWARE\\Zendral", "", "default");
        registry_->setString("SOFTWARE\\Zendral", "Name", "x");
        registry_->setString("SOFTWARE\\Zendral\\Sub", "Inner", "y");
        registry_->createKey("SOFTWARE\\ZendralOther");
    };
    seed();
    EXPECT_EQ(run({"delete", kKey, "/ve", "/f"}).status, 0);
    EXPECT_EQ(registry_->values("SOFTWARE\\Zendral").size(), 1u);
    EXPECT_TRUE(registry_->getString("SOFTWARE\\Zendral", "Name"));

    seed();
    EXPECT_EQ(run({"delete", kKey, "/va", "/f"}).status, 0);
    EXPECT_TRUE(registry_->values("SOFTWARE\\Zendral").empty());
    EXPECT_EQ(registry_->getString("SOFTWARE\\Zendral\\Sub", "Inner"), "y");

    seed();
    EXPECT_EQ(run({"delete", kKey, "/f"}).status, 0);
    EXPECT_FALSE(registry_->keyExists("SOFTWARE\\Zendral"));
    EXPECT_FALSE(registry_->keyExists("SOFTWARE\\Zendral\\Sub"));
    EXPECT_TRUE(registry_->keyExists("SOFTWARE\\ZendralOther"));
}

TEST_F(RegCommandTest, ErrorsExitWithOneAndChangeNothing) {
    ASSERT_TRUE(registry_->setString("SOFTWARE\\Zendral", "Name", "x"));
    const std::string before = readText(registry_->path());
    const std::string badScript = dir_ + "/bad.reg";
    writeText(badScript, kHeader + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zendral]\n\"Name\"=\"changed\"\n\"Broken\"=dword:\n");

    const std::vector<std::vector<std::string>> cases = {
        {},
        {"copy", kKey, "HKLM\\SOFTWARE\\Copy"},
        {"query"},
        {"query", "HKCU\\Software"},
        {"query", "\\\\server\\HKLM\\SOFTWARE"},
        {"query", "HKLM\\Missing"},
        {"query", kKey, "/v", "Missing"},
        {"query", kKey, "/v", "Name", "/ve"},
        {"add", "HKEY_CURRENT_USER\\Software\\X", "/f"},
        {"add", "HKLM", "/v", "a", "/f"},
        {"add", kKey, "/v", "n", "/t", "REG_DWORD", "/d", "12x", "/f"},
        {"add", kKey, "/v", "n", "/t", "REG_DWORD", "/d", "4294967296", "/f"},
        {"add", kKey, "/v", "n", "/t", "REG_BINARY", "/d", "abc", "/f"},
        {"add", kKey, "/v", "n", "/t", "REG_FOO", "/f"},
        {"add", kKey, "/v", "n", "/s", ",", "/d", "x", "/f"},
        {"add", kKey, "/v", "n", "/f", "/f"},
        {"add", kKey, "/x"},
        {"add", kKey, "/v"},
        {"delete", "HKLM\\Missing", "/f"},
        {"delete", kKey, "/v", "Missing", "/f"},
        {"delete", kKey, "/v", "Name", "/va", "/f"},
        {"import", dir_ + "/missing.reg"},
        {"import", badScript},
        {"export", "HKLM\\Missing", dir_ + "/out.reg"},
    };
    for (const auto& args : cases) {
        Result result = run(args);
        std::string shown;
        for (const auto& a : args) shown += a + " ";
        EXPECT_EQ(result.status, 1) << shown;
        EXPECT_TRUE(result.err.starts_with("ERROR: ")) << shown << ": " << result.err;
        EXPECT_EQ(readText(registry_->path()), before) << shown;
    }
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/out.reg"));
    EXPECT_NE(run({"import", badScript}).err.find("line 5"), std::string::npos);
}

TEST_F(RegCommandTest, ImportAppliesValuesAndDeletionsFromEitherEncoding) {
    const std::string script = kHeader +
                               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zendral]\n"
                               "\"Name\"=-\n"
                               "\"Port\"=dword:00001bd4\n\n"
                               "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Zendral\\Old]\n\n"
                               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zendral\\New]\n"
                               "@=\"fresh\"\n";
    std::string utf16 = "\xFF\xFE";
    for (char c : script) utf16 += std::string{c, '\0'};
    std::string crlf;
    for (char c : script) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);

    for (const std::string& text : {crlf, utf16}) {
        std::filesystem::remove(registry_->path());
        registry_->setString("SOFTWARE\\Zendral", "Name", "x");
        registry_->setString("SOFTWARE\\Zendral", "Keep", "k");
        registry_->createKey("SOFTWARE\\Zendral\\Old\\Deeper");
        writeText(dir_ + "/in.reg", text);

        Result result = run({"import", dir_ + "/in.reg"});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, kDone);
        EXPECT_FALSE(registry_->getValue("SOFTWARE\\Zendral", "Name"));
        EXPECT_EQ(registry_->getString("SOFTWARE\\Zendral", "Keep"), "k");
        EXPECT_EQ(registry_->getDword("SOFTWARE\\Zendral", "Port"), 7124u);
        EXPECT_FALSE(registry_->keyExists("SOFTWARE\\Zendral\\Old"));
        EXPECT_EQ(registry_->getString("SOFTWARE\\Zendral\\New", ""), "fresh");
    }
}

TEST_F(RegCommandTest, ExportWritesTheKeyAndItsSubkeysAndAsksBeforeOverwriting) {
    registry_->setString("SOFTWARE\\Zendral", "Name", "x");
    registry_->setBinary("SOFTWARE\\Zendral\\Sub", "Blob", {0xab});
    registry_->createKey("SOFTWARE\\Other");
    const std::string file = dir_ + "/out.reg";
    const std::string expected = kHeader +
                                 "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zendral]\n\"Name\"=\"x\"\n\n"
                                 "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zendral\\Sub]\n\"Blob\"=hex:ab\n\n";

    Result first = run({"export", kKey, file});
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out, kDone);
    EXPECT_EQ(readText(file), expected);

    writeText(file, "mine");
    Result declined = run({"export", kKey, file}, "n\n");
    EXPECT_EQ(questions(declined.out), 1u);
    EXPECT_EQ(readText(file), "mine");
    EXPECT_EQ(run({"export", kKey, file, "/y"}).status, 0);
    EXPECT_EQ(readText(file), expected);

    ASSERT_EQ(run({"delete", kKey, "/f"}).status, 0);
    ASSERT_EQ(run({"import", file}).status, 0);
    EXPECT_EQ(registry_->snapshot().serialize("SOFTWARE\\Zendral"), expected);
}

// Runs the built program with ZENDRAL_REGISTRY pointing at our file.
Result runProgram(const std::string& registryPath, const std::string& args) {
    std::string command = "ZENDRAL_REGISTRY='" + registryPath + "' '" + std::getenv("ZENDRAL_BIN") + "/reg' " +
                          args + " </dev/null 2>&1";
    Result result{-1, "", ""};
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
    int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

TEST_F(RegCommandTest, TheProgramUsesTheRegistryNamedByTheEnvironment) {
    if (!std::getenv("ZENDRAL_BIN")) GTEST_SKIP() << "ZENDRAL_BIN is not set";
    const std::string path = dir_ + "/program/registry.reg";

    Result added = runProgram(path, "add 'HKLM\\SOFTWARE\\Mervik\\KRO' /v KroPort /t REG_DWORD /d 7124 /f");
    EXPECT_EQ(added.status, 0) << added.out;
    EXPECT_EQ(added.out, kDone);
    EXPECT_EQ(Registry(path).getDword("SOFTWARE\\Mervik\\KRO", "KroPort"), 7124u);

    Result shown = runProgram(path, "query 'HKLM\\SOFTWARE\\Mervik\\KRO' /v kroport");
    EXPECT_EQ(shown.status, 0);
    EXPECT_EQ(shown.out, "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Mervik\\KRO\n    KroPort    REG_DWORD    0x1bd4\n\n");

    Result missing = runProgram(path, "query 'HKLM\\SOFTWARE\\Missing'");
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(missing.out.starts_with("ERROR: ")) << missing.out;
}

}  // namespace
}  // namespace zendral::tools
