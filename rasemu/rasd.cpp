// rasd: one emulated Windows dial-in server. Stops on SIGTERM or SIGINT.
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <thread>

#include "platform/Registry.h"
#include "rasemu/CalloutLibrary.h"
#include "rasemu/RasDaemon.h"
#include "rasemu/RasdOptions.h"
#include "rasemu/StateFile.h"

using namespace zendral;
using namespace zendral::rasemu;

namespace {

constexpr const char* kAdminDllKey = "SOFTWARE\\Microsoft\\RAS\\AdminDLL";

void log(const std::string& name, const std::string& line) {
    std::fprintf(stderr, "rasd %s: %s\n", name.c_str(), line.c_str());
    std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
    std::string error;
    std::optional<RasdOptions> options = parseRasdOptions(std::vector<std::string>(argv + 1, argv + argc), error);
    if (!options) {
        std::fprintf(stderr, "rasd: %s\n%s", error.c_str(), kRasdUsage);
        return 2;
    }
    const std::string name = options->setup.name;
    auto say = [&](const std::string& line) { log(name, line); };

    sigset_t controls;
    sigemptyset(&controls);
    sigaddset(&controls, SIGTERM);
    sigaddset(&controls, SIGINT);
    sigaddset(&controls, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &controls, nullptr);

    std::error_code ec;
    std::filesystem::create_directories(options->socketDir, ec);
    std::filesystem::create_directories(options->stateDir, ec);
    std::string statePath = options->stateDir + name + ".state";

    RasServer server(options->setup);
    UserDatabase users;
    switch (loadState(statePath, users, error)) {
        case StateLoad::Loaded: server.replaceUsers(std::move(users)); break;
        case StateLoad::Missing:
            // A new server writes its state at once, built-in accounts included.
            if (!saveState(statePath, server.usersSnapshot().first, error)) say("state not saved: " + error);
            break;
        case StateLoad::Damaged:
        case StateLoad::Unreadable:
            // The file is kept as it is: nothing is lost by refusing to start.
            say(error);
            return 1;
    }

    platform::Registry registry =
        options->registryPath.empty() ? platform::Registry::system() : platform::Registry(options->registryPath);
    CalloutLibrary callouts(
        [registry] {
            std::optional<platform::RegValue> value = registry.getValue(kAdminDllKey, "DLLPath");
            if (!value || (value->type != platform::RegType::String && value->type != platform::RegType::ExpandString))
                return std::string();
            return value->text;
        },
        say);

    RasDaemon daemon(server, options->socketDir + name + ".sock", statePath, say);
    if (!daemon.open(error)) {
        say(error);
        return 1;
    }
    server.setCallouts(&callouts);

    std::thread signals([&] {
        int received = 0;
        sigset_t stops;
        sigemptyset(&stops);
        sigaddset(&stops, SIGTERM);
        sigaddset(&stops, SIGINT);
        sigwait(&stops, &received);
        daemon.stop();
    });
    say("listening on " + options->socketDir + name + ".sock");
    daemon.run();
    // Going down ends the RAS service and with it every connection, with
    // the callout library told of each hang-up.
    server.stopService();
    say("stopped");
    // The signal thread may still wait when the listener failed by itself.
    pthread_kill(signals.native_handle(), SIGTERM);
    signals.join();
    server.setCallouts(nullptr);
    return 0;
}
