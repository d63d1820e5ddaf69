#include "platform/Odbc.h"

#include <gtest/gtest.h>

#include <algorithm>


namespace zendral::platform {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// A SQLite database in memory, gone with its connection.
struct SqliteDatabase {
    OdbcConnection db;
    OdbcError error;

    SqliteDatabase() { EXPECT_TRUE(db.connect("Driver=SQLite3;Database=:memory:", error)) << error.text; }
};

TEST(OdbcTest, RowsChangedAndTextsOfAnyLength) {
    SqliteDatabase s;
    ASSERT_TRUE(s.db.execute("CREATE TABLE t (a int, b text)", s.error)) << s.error.text;
    const std::string longText(5000, 'x');
    long rows = -5;
    ASSERT_TRUE(s.db.execute("INSERT INTO t VALUES (1, '" + longText + "'), (2, NULL)", s.error, &rows));
    EXPECT_EQ(rows, 2);
    ASSERT_TRUE(s.db.execute("UPDATE t SET a = 3 WHERE a = 99", s.error, &rows));
    EXPECT_EQ(rows, 0);
    Rows result;
    ASSERT_TRUE(s.db.query("SELECT a, b FROM t ORDER BY a", result, s.error)) << s.error.text;
    EXPECT_EQ(result, (Rows{{"1", longText}, {"2", ""}}));
}

TEST(OdbcTest, TheCatalogueListsTablesButNotViews) {
    SqliteDatabase s;
    for (const char* statement : {"CREATE TABLE \"Bob\" (a int)", "CREATE TABLE all_connections (a int)",
                                  "CREATE VIEW recent AS SELECT a FROM all_connections"})
        ASSERT_TRUE(s.db.execute(statement, s.error)) << s.error.text;
    std::vector<std::string> names;
    ASSERT_TRUE(s.db.listTables(names, s.error)) << s.error.text;
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Bob", "all_connections"}));
}

TEST(OdbcTest, FailuresCarryTheDriversTextAndState) {
    SqliteDatabase s;
    EXPECT_FALSE(s.db.execute("SELEC 1", s.error));
    EXPECT_EQ(s.error.text, "[SQLite]near \"SELEC\": syntax error (1)");
    EXPECT_TRUE(s.db.isOpen());
    EXPECT_FALSE(s.db.isDead());

    s.db.disconnect();
    EXPECT_FALSE(s.db.isOpen());
    EXPECT_FALSE(s.db.execute("SELECT 1", s.error));
    EXPECT_EQ(s.error.sqlState, "08003");

    OdbcConnection other;
    EXPECT_FALSE(other.connect("Driver=NoSuchDriver", s.error));
    EXPECT_EQ(s.error.text, "[unixODBC][Driver Manager]Can't open lib 'NoSuchDriver' : file not found");
    EXPECT_FALSE(other.isOpen());
}

TEST(OdbcTest, QuotesAreDoubled) {
    EXPECT_EQ(escapeLiteral("it's 'x'"), "it''s ''x''");
    EXPECT_EQ(escapeLiteral("\"a\""), "\"a\"");
    EXPECT_EQ(escapeIdentifier("a\"b'c"), "a\"\"b'c");
}

}  // namespace
}  // namespace zendral::platform
