// pwdigest: turns a file of "name,password" lines into the password file's
// digest form, "name,<32 lower-case hexadecimal digits of the MD5>".
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace zendral::tools {

// One line of the input: "name,digest" for a line with a comma (the name is
// everything before the first one), nothing for a line without.
bool digestLine(std::string_view line, std::string& out);

// Runs one command line (the words after the program name); messages go to
// `err`. Returns the exit status, 0 even after a reported error.
int runPwDigest(const std::vector<std::string>& args, std::ostream& err);

}  // namespace zendral::tools
