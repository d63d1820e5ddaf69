// "krosvc -install" and "krosvc -remove": register the service, its event
// source and the callout library, and take them away again. Messages go to
// `out`, as the program prints them.
#pragma once

#include <ostream>

#include "platform/Registry.h"

namespace zendral::service {

void installService(platform::Registry& registry, std::ostream& out);
void removeService(platform::Registry& registry, std::ostream& out);

}  // namespace zendral::service
