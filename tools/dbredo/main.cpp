#include <iostream>
#include <string>
#include <vector>

#include "tools/dbredo/DbRedo.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return zendral::tools::runDbRedo(args, "", std::cout);
}
