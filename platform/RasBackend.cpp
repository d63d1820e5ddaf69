#include "platform/RasBackend.h"

#include <cctype>
#include <cstdlib>
#include <mutex>

#include "common/Text.h"
#include "platform/ComputerName.h"
#include "platform/ErrorText.h"
#include "platform/RasdClient.h"

namespace zendral::platform {

namespace {

std::mutex backendMutex;
std::shared_ptr<RasBackend> backend;

}  // namespace

std::shared_ptr<RasBackend> rasBackend() {
    std::lock_guard lock(backendMutex);
    if (!backend) backend = std::make_shared<RasdClient>();
    return backend;
}

void setRasBackend(std::shared_ptr<RasBackend> chosen) {
    std::lock_guard lock(backendMutex);
    backend = std::move(chosen);
}

void useRasd() { setRasBackend(std::make_shared<RasdClient>()); }

std::string rasSocketDirectory() {
    const char* dir = std::getenv("ZENDRAL_RAS_DIR");
    std::string folder = dir && *dir ? dir : "/run/zendral/ras";
    return folder.back() == '/' ? folder : folder + "/";
}

std::string rasSocketPath(const std::string& server) { return rasSocketDirectory() + server + ".sock"; }

std::optional<std::string> rasServerName(std::string_view name) {
    if (name.size() >= 2 && name[0] == '\\' && name[1] == '\\') name.remove_prefix(2);
    std::string bare = name.empty() ? computerName() : toLower(name);
    // A computer name: letters, digits, "-", "_" and inner dots; it also
    // names the server's socket file, so nothing else may pass.
    if (bare.empty() || bare.size() > 63 || bare.front() == '.') return std::nullopt;
    for (char c : bare)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.') return std::nullopt;
    return bare;
}

ras::RasMessage rasCall(std::string_view server, const ras::RasMessage& request) {
    std::optional<std::string> name = rasServerName(server);
    if (!name) {
        ras::RasMessage reply;
        reply.status = kErrorBadNetpath;
        return reply;
    }
    return rasBackend()->exchange(*name, request);
}

}  // namespace zendral::platform
