// lineboss: RRAS console control.
#include <iostream>

#include "tools/lineboss/Lineboss.h"

int main(int argc, char** argv) {
    return zendral::tools::runLineboss(std::vector<std::string>(argv + 1, argv + argc), std::cout);
}
