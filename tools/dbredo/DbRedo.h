// dbredo: replays the statements that the service could not run in its log
// database (the file sql.err, one statement per line) and leaves in sql.err
// only those that fail again.
//
// The file is first moved out of the way under a private name (sql.err.redo),
// so lines that the running service appends meanwhile land in a new sql.err
// and are never lost; the lines that fail again are appended to sql.err.
// A sql.err.redo left by a run that was cut short is replayed in place of
// sql.err by the next run.
//
// The original program's failure to start its application framework has no
// counterpart here.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace zendral::tools {

// The whole program: `args` are the words after the program name; sql.err
// is taken from `folder` ("" for the current folder, else ending in "/").
// Prints to `out` and returns the exit status (0, also after a reported
// error).
int runDbRedo(const std::vector<std::string>& args, const std::string& folder, std::ostream& out);

}  // namespace zendral::tools
