#include "tools/dbredo/DbRedo.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "common/Text.h"
#include "platform/Odbc.h"

namespace zendral::tools {

namespace {

const char* const kUsage =
    "Adds sql queries from sql.err log to ODBC database. \nSql.err log must be placed in the same dir.\n\n"
    "Usage:\tdbredo.exe \"odbc_connect_string\"\n"
    "Sample: dbredo.exe \"DSN=krolog;UID=user;PWD=password\"\n";

// Moves sql.err to the private name, unless a file of that name is left
// from an earlier run; false when there is nothing to replay.
bool takeFile(const std::string& file, const std::string& taken) {
    if (access(taken.c_str(), F_OK) == 0) return true;
    return renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, taken.c_str(), RENAME_NOREPLACE) == 0;
}

bool readStatements(const std::string& path, std::vector<std::string>& lines) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    for (std::string line; std::getline(in, line);) lines.emplace_back(stripCarriageReturn(line));
    return !in.bad();
}

void appendLines(const std::string& path, const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    for (size_t done = 0; done < text.size();) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0) break;
        done += size_t(n);
    }
    close(fd);
}

}  // namespace

int runDbRedo(const std::vector<std::string>& args, const std::string& folder, std::ostream& out) {
    if (args.empty()) {
        out << kUsage;
        return 0;
    }
    platform::OdbcConnection db;
    platform::OdbcError error;
    if (!db.connect(args[0], error)) {
        out << "\nFatal error: " << error.text << "\n";
        return 0;
    }
    const std::string file = folder + "sql.err";
    const std::string taken = folder + "sql.err.redo";
    if (!takeFile(file, taken)) {
        out << "\nFatal error: can't open sql.err\n";
        return 0;
    }
    std::vector<std::string> lines;
    if (!readStatements(taken, lines)) {
        out << "\nFatal error: error reading sql.err\n";
        // Back where it was when nothing took its place; else the next run replays it.
        renameat2(AT_FDCWD, taken.c_str(), AT_FDCWD, file.c_str(), RENAME_NOREPLACE);
        return 0;
    }
    std::vector<std::string> failed;
    for (const std::string& line : lines) {
        if (trim(line).empty()) continue;  // nothing to run, nothing to keep
        if (db.execute(line, error)) {
            out << line << " - Ok\n";
        } else {
            out << line << " - Error: " << error.text << "\n";
            failed.push_back(line);
        }
    }
    unlink(taken.c_str());
    if (!failed.empty()) appendLines(file, failed);
    return 0;
}

}  // namespace zendral::tools
