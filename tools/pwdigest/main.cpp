#include <iostream>
#include <string>
#include <vector>

#include "tools/pwdigest/PwDigest.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return zendral::tools::runPwDigest(args, std::cerr);
}
