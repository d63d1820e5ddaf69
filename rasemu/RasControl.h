// rasctl: drives an emulated dial-in server from scripts, tests and the
// demo. A thin main() runs runRasctl; the commands use the platform's RAS,
// user and service calls where those exist and the server's own controls
// for the rest, so they work against `rasd` and against the in-memory fake.
//
// Exit status: 0 done, 1 a call failed (its error on the error stream),
// 2 the command line is not one.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace zendral::rasemu {

extern const char* const kRasctlUsage;

int runRasctl(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace zendral::rasemu
