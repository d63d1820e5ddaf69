#include "platform/Odbc.h"

#include <sql.h>
#include <sqlext.h>

namespace zendral::platform {

namespace {

// Every diagnostic record of a handle; the texts joined by blanks.
OdbcError diagnostics(SQLSMALLINT type, SQLHANDLE handle, const char* fallback) {
    OdbcError error;
    for (SQLSMALLINT record = 1; handle != SQL_NULL_HANDLE; ++record) {
        SQLCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLCHAR message[2048] = {};
        SQLSMALLINT length = 0;
        SQLRETURN rc = SQLGetDiagRec(type, handle, record, state, &native, message, sizeof message, &length);
        if (!SQL_SUCCEEDED(rc)) break;
        if (error.sqlState.empty()) error.sqlState = reinterpret_cast<const char*>(state);
        std::string text = reinterpret_cast<const char*>(message);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
        for (char& c : text)
            if (c == '\n' || c == '\r') c = ' ';
        if (!error.text.empty()) error.text += ' ';
        error.text += text;
    }
    if (error.text.empty()) error.text = fallback;
    return error;
}

// A statement handle freed at the end of its scope.
class Statement {
public:
    explicit Statement(SQLHDBC dbc) {
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &handle_))) handle_ = SQL_NULL_HSTMT;
    }
    ~Statement() {
        if (handle_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, handle_);
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    SQLHSTMT get() const { return handle_; }
    bool valid() const { return handle_ != SQL_NULL_HSTMT; }
    OdbcError error(const char* fallback) const { return diagnostics(SQL_HANDLE_STMT, handle_, fallback); }

private:
    SQLHSTMT handle_ = SQL_NULL_HSTMT;
};

// One column of the current row as text; false on a driver error.
bool columnText(SQLHSTMT stmt, SQLUSMALLINT column, std::string& text) {
    text.clear();
    char buffer[1024];
    while (true) {
        SQLLEN indicator = 0;
        SQLRETURN rc = SQLGetData(stmt, column, SQL_C_CHAR, buffer, sizeof buffer, &indicator);
        if (rc == SQL_NO_DATA) return true;
        if (!SQL_SUCCEEDED(rc)) return false;
        if (indicator == SQL_NULL_DATA) return true;
        size_t got = (indicator == SQL_NO_TOTAL || indicator >= SQLLEN(sizeof buffer)) ? sizeof buffer - 1
                                                                                       : size_t(indicator);
        text.append(buffer, got);
        if (rc == SQL_SUCCESS) return true;  // SQL_SUCCESS_WITH_INFO: truncated, more to come
    }
}

}  // namespace

struct OdbcConnection::Handles {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    bool open = false;
};

OdbcConnection::OdbcConnection() : handles_(std::make_unique<Handles>()) {}

OdbcConnection::~OdbcConnection() { disconnect(); }

bool OdbcConnection::connect(const std::string& connectionString, OdbcError& error) {
    disconnect();
    Handles& h = *handles_;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &h.env))) {
        h.env = SQL_NULL_HENV;
        error = {"the ODBC driver manager cannot be used", ""};
        return false;
    }
    SQLSetEnvAttr(h.env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, h.env, &h.dbc))) {
        error = diagnostics(SQL_HANDLE_ENV, h.env, "the ODBC driver manager cannot be used");
        h.dbc = SQL_NULL_HDBC;
        disconnect();
        return false;
    }
    SQLSetConnectAttr(h.dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(15), 0);
    SQLCHAR out[1024];
    SQLSMALLINT outLength = 0;
    SQLRETURN rc = SQLDriverConnect(h.dbc, nullptr,
                                    reinterpret_cast<SQLCHAR*>(const_cast<char*>(connectionString.c_str())),
                                    SQL_NTS, out, sizeof out, &outLength,
                                    SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(rc)) {
        error = diagnostics(SQL_HANDLE_DBC, h.dbc, "the data source cannot be opened");
        disconnect();
        return false;
    }
    h.open = true;
    return true;
}

void OdbcConnection::disconnect() {
    Handles& h = *handles_;
    if (h.open) SQLDisconnect(h.dbc);
    h.open = false;
    if (h.dbc != SQL_NULL_HDBC) SQLFreeHandle(SQL_HANDLE_DBC, h.dbc);
    if (h.env != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, h.env);
    h.dbc = SQL_NULL_HDBC;
    h.env = SQL_NULL_HENV;
}

bool OdbcConnection::isOpen() const { return handles_->open; }

bool OdbcConnection::isDead() const {
    if (!handles_->open) return true;
    SQLUINTEGER dead = SQL_CD_FALSE;
    SQLRETURN rc = SQLGetConnectAttr(handles_->dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr);
    return SQL_SUCCEEDED(rc) && dead == SQL_CD_TRUE;
}

bool OdbcConnection::execute(std::string_view statement, OdbcError& error, long* rowsChanged) {
    if (rowsChanged) *rowsChanged = -1;
    if (!handles_->open) {
        error = {"the connection is not open", "08003"};
        return false;
    }
    Statement stmt(handles_->dbc);
    if (!stmt.valid()) {
        error = diagnostics(SQL_HANDLE_DBC, handles_->dbc, "no statement can be made");
        return false;
    }
    std::string text(statement);
    SQLRETURN rc = SQLExecDirect(stmt.get(), reinterpret_cast<SQLCHAR*>(text.data()), SQLINTEGER(text.size()));
    if (rc == SQL_NO_DATA) {  // a searched UPDATE or DELETE that found no row
        if (rowsChanged) *rowsChanged = 0;
        return true;
    }
    if (!SQL_SUCCEEDED(rc)) {
        error = stmt.error("the statement failed");
        return false;
    }
    SQLLEN count = -1;
    if (rowsChanged && SQL_SUCCEEDED(SQLRowCount(stmt.get(), &count))) *rowsChanged = long(count);
    return true;
}

bool OdbcConnection::query(std::string_view statement, std::vector<std::vector<std::string>>& rows,
                           OdbcError& error) {
    rows.clear();
    if (!handles_->open) {
        error = {"the connection is not open", "08003"};
        return false;
    }
    Statement stmt(handles_->dbc);
    std::string text(statement);
    if (!stmt.valid() ||
        !SQL_SUCCEEDED(SQLExecDirect(stmt.get(), reinterpret_cast<SQLCHAR*>(text.data()), SQLINTEGER(text.size())))) {
        error = stmt.valid() ? stmt.error("the query failed")
                             : diagnostics(SQL_HANDLE_DBC, handles_->dbc, "no statement can be made");
        return false;
    }
    SQLSMALLINT columns = 0;
    SQLNumResultCols(stmt.get(), &columns);
    while (true) {
        SQLRETURN rc = SQLFetch(stmt.get());
        if (rc == SQL_NO_DATA) return true;
        if (!SQL_SUCCEEDED(rc)) break;
        std::vector<std::string>& row = rows.emplace_back(size_t(columns));
        for (SQLSMALLINT c = 0; c < columns; ++c)
            if (!columnText(stmt.get(), SQLUSMALLINT(c + 1), row[size_t(c)])) {
                error = stmt.error("a column cannot be read");
                return false;
            }
    }
    error = stmt.error("a row cannot be read");
    return false;
}

bool OdbcConnection::listTables(std::vector<std::string>& names, OdbcError& error) {
    names.clear();
    if (!handles_->open) {
        error = {"the connection is not open", "08003"};
        return false;
    }
    Statement stmt(handles_->dbc);
    SQLCHAR type[] = "TABLE";
    if (!stmt.valid() || !SQL_SUCCEEDED(SQLTables(stmt.get(), nullptr, 0, nullptr, 0, nullptr, 0, type, SQL_NTS))) {
        error = stmt.valid() ? stmt.error("the tables cannot be listed")
                             : diagnostics(SQL_HANDLE_DBC, handles_->dbc, "no statement can be made");
        return false;
    }
    while (true) {
        SQLRETURN rc = SQLFetch(stmt.get());
        if (rc == SQL_NO_DATA) return true;
        std::string name;
        if (!SQL_SUCCEEDED(rc) || !columnText(stmt.get(), 3, name)) break;  // column 3: TABLE_NAME
        names.push_back(std::move(name));
    }
    error = stmt.error("the tables cannot be listed");
    return false;
}

std::string escapeLiteral(std::string_view text) {
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '\'') out += '\'';
    }
    return out;
}

std::string escapeIdentifier(std::string_view name) {
    std::string out;
    for (char c : name) {
        out += c;
        if (c == '"') out += '"';
    }
    return out;
}

}  // namespace zendral::platform
