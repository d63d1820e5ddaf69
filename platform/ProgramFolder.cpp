#include "platform/ProgramFolder.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstdlib>

namespace zendral::platform {

namespace {
std::string folderOf(const std::string& file) {
    size_t slash = file.rfind('/');
    return slash == std::string::npos ? std::string("./") : file.substr(0, slash + 1);
}

const char* home() {
    const char* h = std::getenv("ZENDRAL_HOME");
    return (h && *h) ? h : nullptr;
}
}  // namespace

std::string withTrailingSlash(std::string folder) {
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

std::string pathInFolder(const std::string& path, const std::string& folder) {
    if (path.empty() || path.front() == '/') return path;
    return folder + path;
}

std::string programPath() {
    char buffer[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    return std::string(buffer, size_t(n));
}

std::string programFolder() {
    if (const char* h = home()) return withTrailingSlash(h);
    std::string path = programPath();
    return path.empty() ? std::string("./") : folderOf(path);
}

std::string programFolderOf(const void* address) {
    if (const char* h = home()) return withTrailingSlash(h);
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return programFolder();
    char resolved[PATH_MAX];
    if (realpath(info.dli_fname, resolved) == nullptr) return folderOf(info.dli_fname);
    return folderOf(resolved);
}

}  // namespace zendral::platform
