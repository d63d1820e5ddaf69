#include <iostream>
#include <string>
#include <vector>

#include "tools/acctdump/AccountDump.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return zendral::tools::runAcctdump(args, std::cout);
}
