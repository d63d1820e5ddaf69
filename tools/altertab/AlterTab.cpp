#include "tools/altertab/AlterTab.h"

#include "common/Text.h"
#include "platform/Odbc.h"

namespace zendral::tools {

namespace {

const char* const kUsage =
    "Modify log tables in KRO 2.x ODBC database\n\n"
    "Usage:\taltertab.exe odbc_connect_string \"SQL expression\"\n"
    "Sample: altertab.exe DSN=krolog;UID=user;PWD=password \"ADD port char(30)\"\n";

}  // namespace

int runAlterTab(const std::vector<std::string>& args, std::ostream& out) {
    if (args.size() < 2) {
        out << kUsage;
        return 0;
    }
    platform::OdbcConnection db;
    platform::OdbcError error;
    std::vector<std::string> tables;
    if (!db.connect(args[0], error) || !db.listTables(tables, error)) {
        out << "\nFatal error: " << error.text << "\n";
        return 0;
    }
    for (const std::string& table : tables) {
        const std::string name = toLower(table);
        if (name == "users_data" || name == "users_changes") continue;
        const std::string statement = "ALTER TABLE \"" + platform::escapeIdentifier(name) + "\" " + args[1];
        out << "Executing: " << statement << "\n";
        if (!db.execute(statement, error)) out << error.text << "\n";
    }
    return 0;
}

}  // namespace zendral::tools
