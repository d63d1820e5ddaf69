#include <iostream>
#include <string>
#include <vector>

#include "platform/Registry.h"
#include "tools/reg/RegCommand.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    auto registry = zendral::platform::Registry::system();
    return zendral::tools::runReg(args, registry, std::cin, std::cout, std::cerr);
}
