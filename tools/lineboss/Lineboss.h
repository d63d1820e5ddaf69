// lineboss: lists the dial-in connections of a local or remote RAS server,
// or disconnects them by user name, by port name, or all at once. It talks
// to the server through the RAS administration calls directly.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace zendral::tools {

// Runs the command line (without the program name), printing to `out`;
// returns the exit status.
int runLineboss(const std::vector<std::string>& args, std::ostream& out);

}  // namespace zendral::tools
