#include "platform/ComputerName.h"

#include <unistd.h>

#include <cstdlib>

#include "common/Text.h"

namespace zendral::platform {

std::string computerName() {
    if (const char* name = std::getenv("ZENDRAL_COMPUTERNAME"); name && *name) return toLower(name);
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0) return "localhost";
    std::string name = host;
    if (size_t dot = name.find('.'); dot != std::string::npos) name.resize(dot);
    return toLower(name);
}

}  // namespace zendral::platform
