// rasctl: the control tool of the emulated dial-in server.
#include <iostream>

#include "rasemu/RasControl.h"

int main(int argc, char** argv) {
    return zendral::rasemu::runRasctl(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
