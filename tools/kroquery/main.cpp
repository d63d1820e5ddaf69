#include <iostream>
#include <string>
#include <vector>

#include "tools/kroquery/Kroquery.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return zendral::tools::runKroquery(args, std::cout, std::cerr);
}
