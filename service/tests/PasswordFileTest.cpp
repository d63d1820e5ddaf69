/*
 * Tests PasswordFile, which keeps one name,password line per user in a text file. withLine and
 * withoutUsers compute the new file text from the old text. storePassword and removeUsers queue
 * changes, which are applied in order on flush or when the object is destroyed. A flag chooses
 * between digests and plain passwords.
 */
#include "service/accounts/PasswordFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "service/core/Config.h"
#include "tests/support/TestSupport.h"

namespace zendral::service {
namespace {

using test::readFile;
using test::writeFile;

TEST(PasswordFileTest, LineChanges) {
    const struct {
        const char* what;
        const char* before;
        const char* user;
        const char* after;
    } cases[] = {
        {"appended to an empty file", "", "bob", "bob,new\n"},
        {"replaced in place, neighbours kept", "ann,1\nbob,old\ncid,3\n", "bob", "ann,1\nbob,new\ncid,3\n"},
        {"bobby is not bob", "bobby,x\n", "bob", "bobby,x\nbob,new\n"},
        {"the match keeps letter case", "Bob,x\n", "bob", "Bob,x\nbob,new\n"},
        {"a name without its comma is not the user", "bob\n", "bob", "bob\nbob,new\n"},
        {"a second line of the user is dropped", "bob,a\nann,1\nbob,b\n", "bob", "bob,new\nann,1\n"},
        {"a last line without its line end", "ann,1", "bob", "ann,1\nbob,new\n"},
        {"foreign lines kept byte for byte", "# note\r\n\nann,1\r\n", "bob", "# note\r\n\nann,1\r\nbob,new\n"},
    };
    // A user's line starts with the exact name and a comma. The first such line is replaced in
    // place and later ones are dropped. With no match, the line is appended, after a missing line
    // end is supplied. All other lines keep their bytes.
    for (const auto& c : cases) EXPECT_EQ(PasswordFile::withLine(c.before, c.user, "new"), c.after) << c.what;
}

TEST(PasswordFileTest, RemovingSeveralUsersInOnePass) {
    // Only exact names are removed, so a name that merely starts with a removed one survives. An
    // absent name changes nothing.
    EXPECT_EQ(PasswordFile::withoutUsers("ann,1\nbob,2\nbobby,3\ncid,4\n", {"bob", "cid"}), "ann,1\nbobby,3\n");
    EXPECT_EQ(PasswordFile::withoutUsers("ann,1\n", {"nobody"}), "ann,1\n");
}

TEST(PasswordFileTest, DigestsOrPlainPasswordsInTheFile) {
    test::TempDir dir;
    std::string path = dir / "passwords.txt";
    writeFile(path, "ann,1\nbob,old\nbobby,2\nzed,3\n");
    {
        PasswordFile hashed(path, true);
        ASSERT_TRUE(hashed.storePassword("bob", "secret"));
        // Storing the same password twice leaves one line with the same 32-hex-digit digest. A new
        // user is appended at the end.
        ASSERT_TRUE(hashed.storePassword("bob", "secret"));
        ASSERT_TRUE(hashed.storePassword("new", "abc"));
        hashed.flush();
        EXPECT_EQ(readFile(path),
                  "ann,1\nbob,5ebe2294ecd0e0f08eab7690d2a6ee69\nbobby,2\nzed,3\nnew,900150983cd24fb0d6963f7d28e17f72\n");
    }
    {
        PasswordFile plain(path, false);
        ASSERT_TRUE(plain.storePassword("bob", "first"));
        ASSERT_TRUE(plain.storePassword("bob", "second"));  // applied in the order asked
        plain.removeUsers({"zed", "new", "ann"});
        plain.flush();
        // The file is rewritten whole: nothing of a longer old text survives.
        EXPECT_EQ(readFile(path), "bob,second\nbobby,2\n");
    }
}

TEST(PasswordFileTest, QueuedChangesAreWrittenBeforeTheEnd) {
    test::TempDir dir;
    std::string path = dir / "pw";
    {
        PasswordFile file(path, false);
        for (int n = 0; n < 50; ++n) file.storePassword("user" + std::to_string(n), "pw");
        file.removeUsers({"user0"});
    }
    std::string text = readFile(path);
    EXPECT_EQ(text.find("user0,"), std::string::npos);
    EXPECT_NE(text.find("user49,pw\n"), std::string::npos);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);  // a new file is for its owner only
}

TEST(PasswordFileTest, TextsThatWouldBreakTheFileAreRefused) {
    test::TempDir dir;
    std::string path = dir / "pw";
    writeFile(path, "ann,1\n");
    PasswordFile file(path, false);
    // Line breaks, carriage returns or zero bytes in a password are refused. So are an empty name,
    // a comma in a name and a line break in a name.
    const std::pair<std::string, std::string> refused[] = {
        {"bob", "x\nmallory,pw"}, {"bob", "x\rmallory"}, {"bob", std::string("x\0y", 3)},
        {"", "pw"},              {"a,b", "pw"},         {"bob\n", "pw"},
    };
    for (const auto& [user, password] : refused) EXPECT_FALSE(file.storePassword(user, password)) << user;
    // Removal by such names matches no line, so the file is unchanged.
    file.removeUsers({"ann\n", "ann,1"});
    file.flush();
    EXPECT_EQ(readFile(path), "ann,1\n");
}

TEST(PasswordFileTest, PathFromTheConfiguration) {
    test::TempDir dir;
    Config config = Config::withDefaults("host");
    config.passwordFile = "pw.txt";
    config.hashPasswords = 1;
    {
        // The configured file name is taken relative to the given home folder. A hashPasswords
        // value of 1 turns digests on.
        PasswordFile file(config, dir.path());
        EXPECT_EQ(file.path(), dir / "pw.txt");
        file.storePassword("bob", "secret");
    }
    EXPECT_EQ(readFile(dir / "pw.txt"), "bob,5ebe2294ecd0e0f08eab7690d2a6ee69\n");

    config.passwordFile = "";
    PasswordFile none(config, dir.path());
    EXPECT_TRUE(none.storePassword("bob", "secret"));  // accepted, nothing kept
    none.flush();
}

}  // namespace
}  // namespace zendral::service
