// altertab: applies one ALTER TABLE clause to every table of the log
// database except the two account tables (users_data, users_changes), so a
// column can be added to or changed in all connection tables at once.
// Views are left alone: only objects of type TABLE are listed.
//
// The original program's failure to start its application framework has no
// counterpart here.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace zendral::tools {

// The whole program: `args` are the words after the program name (the
// connection string and the clause). Prints to `out` and returns the exit
// status (0, also after a reported error).
int runAlterTab(const std::vector<std::string>& args, std::ostream& out);

}  // namespace zendral::tools
