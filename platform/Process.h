// Starting programs. A command line is split into words without a shell
// (double quotes group words, as on the Windows command line), so nothing
// in a value placed into a command is ever interpreted by a shell.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace zendral::platform {

std::vector<std::string> splitCommandLine(std::string_view commandLine);

// Starts the program (looked up in PATH when the name has no "/").
// Returns 0 and the child's pid, or the errno of the failure.
int startProcess(const std::vector<std::string>& argv, pid_t* pid);

// Waits for the child; its exit status, or -1 when it did not exit normally.
int waitProcess(pid_t pid);

}  // namespace zendral::platform
