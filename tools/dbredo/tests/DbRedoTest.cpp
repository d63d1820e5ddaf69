#include "tools/dbredo/DbRedo.h"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/Odbc.h"
#include "tests/support/TestSupport.h"

namespace zendral::tools {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// A folder with sql.err beside a SQLite database.
struct Folder {
    test::TempDir dir;
    std::string dsn = "Driver=SQLite3;Database=" + dir / "log.db";

    std::string redo() const {
        std::ostringstream out;
        EXPECT_EQ(runDbRedo({dsn}, dir.path(), out), 0);
        return out.str();
    }
    std::string sqlErr() const { return test::readFile(dir / "sql.err"); }
    bool hasSqlErr() const { return test::fileExists(dir / "sql.err"); }
    void writeSqlErr(const std::string& text) const { test::writeFile(dir / "sql.err", text); }
    Rows select(const std::string& query) const {
        platform::OdbcConnection db;
        platform::OdbcError error;
        Rows rows;
        EXPECT_TRUE(db.connect(dsn, error)) << error.text;
        EXPECT_TRUE(db.query(query, rows, error)) << error.text;
        return rows;
    }
    void execute(const std::string& statement) const {
        platform::OdbcConnection db;
        platform::OdbcError error;
        ASSERT_TRUE(db.connect(dsn, error)) << error.text;
        ASSERT_TRUE(db.execute(statement, error)) << error.text;
    }
};

TEST(DbRedoTest, UsageWithoutAnArgument) {
    std::ostringstream out;
    EXPECT_EQ(runDbRedo({}, "", out), 0);
    EXPECT_EQ(out.str(),
              "Adds sql queries from sql.err log to ODBC database. \nSql.err log must be placed in the same dir.\n\n"
              "Usage:\tdbredo.exe \"odbc_connect_string\"\n"
              "Sample: dbredo.exe \"DSN=krolog;UID=user;PWD=password\"\n");
}

TEST(DbRedoTest, KeepsOnlyTheLinesThatFailAgain) {
    Folder folder;
    folder.writeSqlErr(
        "CREATE TABLE t (a int UNIQUE)\r\n"
        "INSERT INTO t VALUES (1)\n"
        "INSERT INTO t VALUES (1)\n"
        "\n"
        "INSERT INTO later VALUES ('it''s')\n"
        "INSERT INTO t VALUES (2)\n");
    EXPECT_EQ(folder.redo(),
              "CREATE TABLE t (a int UNIQUE) - Ok\n"
              "INSERT INTO t VALUES (1) - Ok\n"
              "INSERT INTO t VALUES (1) - Error: [SQLite]UNIQUE constraint failed: t.a (19)\n"
              "INSERT INTO later VALUES ('it''s') - Error: [SQLite]no such table: later (1)\n"
              "INSERT INTO t VALUES (2) - Ok\n");
    EXPECT_EQ(folder.sqlErr(), "INSERT INTO t VALUES (1)\nINSERT INTO later VALUES ('it''s')\n");
    EXPECT_FALSE(test::fileExists(folder.dir / "sql.err.redo"));

    // A line that succeeds on the second run leaves the file; one that fails twice stays.
    folder.execute("CREATE TABLE later (b text)");
    folder.redo();
    EXPECT_EQ(folder.sqlErr(), "INSERT INTO t VALUES (1)\n");
    EXPECT_EQ(folder.select("SELECT a FROM t ORDER BY a"), (Rows{{"1"}, {"2"}}));
    EXPECT_EQ(folder.select("SELECT b FROM later"), Rows{{"it's"}});
}

TEST(DbRedoTest, AFileThatReplaysWholeOrIsEmptyIsDeleted) {
    for (const char* text : {"CREATE TABLE t (a int)\nINSERT INTO t VALUES (5)\n", ""}) {
        Folder folder;
        folder.writeSqlErr(text);
        const std::string output = folder.redo();
        EXPECT_FALSE(folder.hasSqlErr()) << text;
        EXPECT_EQ(output.empty(), *text == '\0');
    }
}

TEST(DbRedoTest, FatalErrorsLeaveTheFileAlone) {
    Folder folder;
    std::ostringstream out;
    runDbRedo({folder.dsn}, folder.dir.path(), out);
    EXPECT_EQ(out.str(), "\nFatal error: can't open sql.err\n");

    folder.writeSqlErr("INSERT INTO t VALUES (1)\n");
    out.str("");
    runDbRedo({"Driver=NoSuchDriver;Database=x"}, folder.dir.path(), out);
    EXPECT_TRUE(out.str().starts_with("\nFatal error: [unixODBC][Driver Manager]Can't open lib 'NoSuchDriver'"))
        << out.str();
    EXPECT_EQ(folder.sqlErr(), "INSERT INTO t VALUES (1)\n");
    EXPECT_FALSE(test::fileExists(folder.dir / "sql.err.redo"));
}

TEST(DbRedoTest, LinesWrittenMeanwhileAreKeptAheadOfTheFailedOnes) {
    // A replay cut short left its file; the service has written a new sql.err since.
    Folder folder;
    test::writeFile(folder.dir / "sql.err.redo", "CREATE TABLE t (a int)\nINSERT INTO gone VALUES (1)\n");
    folder.writeSqlErr("INSERT INTO t VALUES (7)\n");
    EXPECT_EQ(folder.redo(),
              "CREATE TABLE t (a int) - Ok\n"
              "INSERT INTO gone VALUES (1) - Error: [SQLite]no such table: gone (1)\n");
    EXPECT_EQ(folder.sqlErr(), "INSERT INTO t VALUES (7)\nINSERT INTO gone VALUES (1)\n");
    EXPECT_FALSE(test::fileExists(folder.dir / "sql.err.redo"));

    folder.redo();
    EXPECT_EQ(folder.select("SELECT a FROM t"), Rows{{"7"}});
    EXPECT_EQ(folder.sqlErr(), "INSERT INTO gone VALUES (1)\n");
}

TEST(DbRedoTest, TheProgramWorksInTheCurrentFolder) {
    Folder folder;
    folder.writeSqlErr("CREATE TABLE t (a int)\n");
    test::RunResult result =
        test::run({"/bin/sh", "-c", "cd \"$0\" && exec \"$1\" \"$2\"", folder.dir.path(),
                   test::binFolder() + "dbredo", folder.dsn});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "CREATE TABLE t (a int) - Ok\n");
    EXPECT_FALSE(folder.hasSqlErr());
}

}  // namespace
}  // namespace zendral::tools
