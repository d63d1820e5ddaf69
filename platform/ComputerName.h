// The name of this computer as the system knows it: ZENDRAL_COMPUTERNAME,
// or the host name, lower-cased, without a domain part.
#pragma once

#include <string>

namespace zendral::platform {

std::string computerName();

}  // namespace zendral::platform
