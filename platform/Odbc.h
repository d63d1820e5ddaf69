// The ODBC driver manager (unixODBC): one connection to a data source,
// opened with an ordinary connection string and never with a prompt;
// statements run one at a time with autocommit; the catalogue lists the
// tables. Every failure is a return value with the driver's diagnostics.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zendral::platform {

struct OdbcError {
    std::string text;      // the driver's messages, one after the other on one line
    std::string sqlState;  // of the first diagnostic record, "" when there was none
};

class OdbcConnection {
public:
    OdbcConnection();
    ~OdbcConnection();
    OdbcConnection(const OdbcConnection&) = delete;
    OdbcConnection& operator=(const OdbcConnection&) = delete;

    // Opens the data source, closing an open one first.
    bool connect(const std::string& connectionString, OdbcError& error);
    // Closes the connection; errors are ignored.
    void disconnect();
    bool isOpen() const;
    // Whether the driver knows the open connection to be gone.
    bool isDead() const;

    // Runs one statement. `rowsChanged`, when given, receives the rows an
    // INSERT, UPDATE or DELETE changed, or -1 when the driver does not say.
    bool execute(std::string_view statement, OdbcError& error, long* rowsChanged = nullptr);

    // Runs a query and returns every row with each column as text (NULL as "").
    bool query(std::string_view statement, std::vector<std::vector<std::string>>& rows, OdbcError& error);

    // The names of the catalogue's objects of type "TABLE", in the order
    // the driver returns them, as they are written there.
    bool listTables(std::vector<std::string>& names, OdbcError& error);

private:
    struct Handles;
    std::unique_ptr<Handles> handles_;
};

// Text for the inside of a '...' literal: single quotes doubled.
std::string escapeLiteral(std::string_view text);
// A name for the inside of a "..." identifier: double quotes doubled.
std::string escapeIdentifier(std::string_view name);

}  // namespace zendral::platform
