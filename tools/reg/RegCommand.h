// The reg command: query, add, delete, import and export of keys and values
// under HKEY_LOCAL_MACHINE, with the options, output and messages of the
// Windows command of that name.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "platform/Registry.h"

namespace zendral::tools {

// Runs one command line (the words after the program name) against the
// registry. Questions ("(Yes/No)") are read from `in`; results go to `out`,
// errors to `err`. Returns the exit status: 0 success, 1 failure.
int runReg(const std::vector<std::string>& args, platform::Registry& registry, std::istream& in,
           std::ostream& out, std::ostream& err);

}  // namespace zendral::tools
