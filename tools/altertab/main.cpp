#include <iostream>
#include <string>
#include <vector>

#include "tools/altertab/AlterTab.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return zendral::tools::runAlterTab(args, std::cout);
}
