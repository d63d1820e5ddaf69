#include "tools/pwdigest/PwDigest.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>

#include "tests/support/TestSupport.h"

namespace zendral::tools {
namespace {

using test::fileExists;
using test::readFile;
using test::writeFile;

const std::string kEmpty = "d41d8cd98f00b204e9800998ecf8427e";
const std::string kSecret = "5ebe2294ecd0e0f08eab7690d2a6ee69";

TEST(PwDigestTest, Lines) {
    const struct {
        const char* line;
        bool kept;
        std::string out;
    } cases[] = {
        {"bob,secret", true, "bob," + kSecret + "\n"},
        {"bob,", true, "bob," + kEmpty + "\n"},
        {"bob,a,b", true, "bob,b345e1dc09f20fdefdea469f09167892\n"},  // the digest of "a,b"
        {",secret", true, "," + kSecret + "\n"},
        {"no comma here", false, ""},
        {"", false, ""},
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(digestLine(c.line, out), c.kept) << c.line;
        if (c.kept) {
            EXPECT_EQ(out, c.out) << c.line;
        }
    }
}

struct Outcome {
    std::string err;
    int status;
};

Outcome runWith(const std::vector<std::string>& args) {
    std::ostringstream err;
    int status = runPwDigest(args, err);
    return {err.str(), status};
}

TEST(PwDigestTest, ConvertsAFile) {
    test::TempDir dir;
    writeFile(dir / "in.txt", "ann,secret\r\nheader line\nbob,\ncid,a,b");
    Outcome run = runWith({dir / "in.txt"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(readFile(dir / "in.txt.md5"),
              "ann," + kSecret + "\nbob," + kEmpty + "\ncid,b345e1dc09f20fdefdea469f09167892\n");
    EXPECT_EQ(readFile(dir / "in.txt"), "ann,secret\r\nheader line\nbob,\ncid,a,b");
}

TEST(PwDigestTest, Arguments) {
    test::TempDir dir;
    writeFile(dir / "in", "bob,secret\n");
    const std::string digest = "bob," + kSecret + "\n";

    EXPECT_EQ(runWith({}).err, "usage: pwdigest.exe inputfile [outputfile]\n");

    runWith({dir / "in", dir / "out"});
    EXPECT_EQ(readFile(dir / "out"), digest);

    // An output argument followed by any further one is ignored.
    runWith({dir / "in", dir / "ignored", "extra"});
    EXPECT_FALSE(fileExists(dir / "ignored"));
    EXPECT_EQ(readFile(dir / "in.md5"), digest);

    // A missing input is created empty and gives an empty output.
    Outcome missing = runWith({dir / "new"});
    EXPECT_EQ(missing.err, "");
    EXPECT_TRUE(fileExists(dir / "new"));
    EXPECT_EQ(readFile(dir / "new.md5"), "");
}

TEST(PwDigestTest, Failures) {
    test::TempDir dir;
    writeFile(dir / "in", "bob,secret\n");
    ASSERT_EQ(::link((dir / "in").c_str(), (dir / "hardlink").c_str()), 0);
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{dir / "no/such/folder/in"}, "error: failed to open source file - " + dir / "no/such/folder/in" + "\n"},
        {{dir / "in", dir / "no/such/folder/out"},
         "error: failed to create target file - " + dir / "no/such/folder/out" + "\n"},
        // Writing the target must never empty the source.
        {{dir / "in", dir / "in"}, "error: target file is the source file - " + dir / "in" + "\n"},
        {{dir / "in", dir / "./in"}, "error: target file is the source file - " + dir / "./in" + "\n"},
        {{dir / "in", dir / "hardlink"}, "error: target file is the source file - " + dir / "hardlink" + "\n"},
    };
    for (const auto& c : cases) {
        Outcome run = runWith(c.args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, c.err);
    }
    EXPECT_EQ(readFile(dir / "in"), "bob,secret\n");
}

TEST(PwDigestTest, TheProgram) {
    test::TempDir dir;
    writeFile(dir / "in", "bob,secret\n");
    test::RunResult usage = test::run({test::binFolder() + "pwdigest"});
    EXPECT_EQ(usage.status, 0);
    EXPECT_EQ(usage.output, "usage: pwdigest.exe inputfile [outputfile]\n");
    EXPECT_EQ(test::run({test::binFolder() + "pwdigest", dir / "in"}).status, 0);
    EXPECT_EQ(readFile(dir / "in.md5"), "bob," + kSecret + "\n");
}

}  // namespace
}  // namespace zendral::tools
