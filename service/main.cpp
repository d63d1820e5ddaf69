// krosvc: the accounting service. "-install" and "-remove" register and
// unregister it; anything else runs it under the service dispatcher.
#include <cstdio>
#include <iostream>

#include "common/Text.h"
#include "platform/ProgramFolder.h"
#include "platform/Registry.h"
#include "platform/ServiceHost.h"
#include "service/Installer.h"
#include "service/Service.h"
#include "service/core/ServiceIdentity.h"

using namespace zendral;

int main(int argc, char** argv) {
    // Before any thread starts, so that every thread keeps the controls blocked.
    platform::ServiceHost::blockControlSignals();

    std::string command = argc > 1 ? argv[1] : "";
    if (!command.empty() && (command[0] == '-' || command[0] == '/')) {
        std::string verb = toLower(command.substr(1));
        if (verb == "install" || verb == "remove") {
            platform::Registry registry = platform::Registry::system();
            if (verb == "install")
                service::installService(registry, std::cout);
            else
                service::removeService(registry, std::cout);
            return 0;
        }
    }

    std::printf("%s\n", service::kBanner);
    std::printf("  %s -install    install the service\n", service::kBanner);
    std::printf("  %s -remove     remove the service\n", service::kBanner);
    std::printf("service starting. Please wait...\n");
    std::fflush(stdout);
    return service::runService(platform::programFolder());
}
