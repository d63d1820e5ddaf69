#include "platform/ProgramFolder.h"
#include "platform/Registry.h"
#include "tools/kromigrate/Migration.h"

int main() {
    zendral::tools::migrate(zendral::platform::Registry::system(), zendral::platform::programFolder());
    return 0;
}
