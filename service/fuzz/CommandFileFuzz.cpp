// libFuzzer target: a command job. Any input is a job's X.cmd, run through
// the poll of the monitor cycle over a small installation with the emulated
// dial-in server in memory. Nothing may crash, and the job's files must be
// gone afterwards (a job runs once).
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "service/management/ExternalCommands.h"
#include "service/fuzz/FuzzInstallation.h"

using namespace zendral;
using namespace zendral::service;

namespace {

struct Commands {
    fuzz::Installation installation{"command-file-fuzz"};
    std::unique_ptr<ExternalCommands> commands;
    std::string folder = installation.home + "commands/";

    Commands() {
        fuzz::Installation& i = installation;
        i.config.accountServerUnc = "\\\\fuzz";
        commands = std::make_unique<ExternalCommands>(*i.context, *i.operations, i.home);
        if (!commands->start()) std::abort();
        // commands.log would grow with every input.
        std::filesystem::create_symlink("/dev/null", i.log->logFolder() + "commands.log");
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Commands c;
    fuzz::writeFile(c.folder + "job.cmd", std::string(reinterpret_cast<const char*>(data), size));
    fuzz::writeFile(c.folder + "job.go", "");
    c.commands->poll();
    std::error_code ec;
    if (std::filesystem::exists(c.folder + "job.go", ec) || std::filesystem::exists(c.folder + "job.cmd", ec))
        std::abort();
    std::filesystem::remove(c.folder + "job.ok", ec);
    return 0;
}
