// The command line of `rasd`:
//
//   rasd [--name NAME] [--version 4|5] [--ports PREFIX:COUNT[:TYPE[:SPEED]]]...
//        [--pool FIRST[:COUNT]] [--address ADDRESS] [--stopped] [--pending-ms N]
//        [--no-builtin-users] [--min-password N] [--socket-dir DIR]
//        [--state-dir DIR] [--registry FILE]
//
// NAME defaults to this computer's name, the socket folder to
// ZENDRAL_RAS_DIR (or /run/zendral/ras), the state folder to the socket
// folder, the registry to the system's (ZENDRAL_REGISTRY).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "rasemu/RasServer.h"

namespace zendral::rasemu {

struct RasdOptions {
    RasServerSetup setup;
    std::string socketDir;
    std::string stateDir;
    std::string registryPath;  // empty: the system's registry
};

extern const char* const kRasdUsage;

// Nothing (and why in `error`) for a command line that is not one.
std::optional<RasdOptions> parseRasdOptions(const std::vector<std::string>& args, std::string& error);

}  // namespace zendral::rasemu
