#include "tools/altertab/AlterTab.h"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/Odbc.h"
#include "tests/support/TestSupport.h"

namespace zendral::tools {
namespace {

using Rows = std::vector<std::vector<std::string>>;

struct Database {
    test::TempDir dir;
    std::string dsn = "Driver=SQLite3;Database=" + dir / "log.db";

    explicit Database(std::initializer_list<const char*> statements) {
        platform::OdbcConnection db;
        platform::OdbcError error;
        EXPECT_TRUE(db.connect(dsn, error)) << error.text;
        for (const char* s : statements) EXPECT_TRUE(db.execute(s, error)) << s << ": " << error.text;
    }
    std::string alter(const std::string& clause) const {
        std::ostringstream out;
        EXPECT_EQ(runAlterTab({dsn, clause}, out), 0);
        return out.str();
    }
    // Whether the table has the column.
    bool hasColumn(const std::string& table, const std::string& column) const {
        platform::OdbcConnection db;
        platform::OdbcError error;
        Rows rows;
        EXPECT_TRUE(db.connect(dsn, error)) << error.text;
        return db.query("SELECT " + column + " FROM \"" + table + "\"", rows, error);
    }
};

TEST(AlterTabTest, UsageWithFewerThanTwoArguments) {
    for (std::vector<std::string> args : {std::vector<std::string>{}, std::vector<std::string>{"DSN=krolog"}}) {
        std::ostringstream out;
        EXPECT_EQ(runAlterTab(args, out), 0);
        EXPECT_EQ(out.str(),
                  "Modify log tables in KRO 2.x ODBC database\n\n"
                  "Usage:\taltertab.exe odbc_connect_string \"SQL expression\"\n"
                  "Sample: altertab.exe DSN=krolog;UID=user;PWD=password \"ADD port char(30)\"\n");
    }
}

TEST(AlterTabTest, AltersEveryLogTableButTheAccountTablesAndViews) {
    Database db{"CREATE TABLE all_connections (UserName text)", "CREATE TABLE \"bob\" (UserName text)",
                "CREATE TABLE \"USERS_DATA\" (uname text)", "CREATE TABLE users_changes (uname text)",
                "CREATE VIEW recent AS SELECT * FROM bob"};
    EXPECT_EQ(db.alter("ADD port char(30)"),
              "Executing: ALTER TABLE \"all_connections\" ADD port char(30)\n"
              "Executing: ALTER TABLE \"bob\" ADD port char(30)\n");
    EXPECT_TRUE(db.hasColumn("all_connections", "port"));
    EXPECT_TRUE(db.hasColumn("bob", "port"));
    EXPECT_FALSE(db.hasColumn("users_data", "port"));
    EXPECT_FALSE(db.hasColumn("users_changes", "port"));

    // A failing table is reported and the next one is still altered.
    Database again{"CREATE TABLE a (x int, port text)", "CREATE TABLE b (x int)"};
    EXPECT_EQ(again.alter("ADD port char(30)"),
              "Executing: ALTER TABLE \"a\" ADD port char(30)\n"
              "[SQLite]duplicate column name: port (1)\n"
              "Executing: ALTER TABLE \"b\" ADD port char(30)\n");
    EXPECT_TRUE(again.hasColumn("b", "port"));
}

TEST(AlterTabTest, OnlyAccountTablesMeansNothingToDo) {
    Database db{"CREATE TABLE users_data (uname text)", "CREATE TABLE users_changes (uname text)"};
    EXPECT_EQ(db.alter("ADD port char(30)"), "");
}

TEST(AlterTabTest, ADatabaseThatCannotBeOpenedIsAFatalError) {
    std::ostringstream out;
    EXPECT_EQ(runAlterTab({"Driver=NoSuchDriver;Database=x", "ADD port char(30)"}, out), 0);
    EXPECT_TRUE(out.str().starts_with("\nFatal error: [unixODBC][Driver Manager]Can't open lib 'NoSuchDriver'"))
        << out.str();
}

}  // namespace
}  // namespace zendral::tools
