#include "common/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace zendral {

namespace {

bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(size_t(n));
    }
    return true;
}

std::string folderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

void syncFolder(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

ReplaceResult replaceFileReporting(const std::string& path, std::string_view data, bool durable) {
    static std::atomic<unsigned> counter{0};
    std::string temp = path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(++counter);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return {ReplaceResult::kCreate, errno};
    struct stat old {};
    if (::stat(path.c_str(), &old) == 0) (void)::fchmod(fd, old.st_mode & 07777);
    // A failed call that leaves errno at 0 (a write of no bytes) still fails.
    auto failure = [] { return errno != 0 ? errno : EIO; };
    int error = 0;
    errno = 0;
    if (!writeAll(fd, data) || (durable && ::fsync(fd) != 0)) error = failure();
    if (::close(fd) != 0 && error == 0) error = failure();
    if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0) error = failure();
    if (error != 0) {
        ::unlink(temp.c_str());
        return {ReplaceResult::kWrite, error};
    }
    if (durable) syncFolder(folderOf(path));
    return {};
}

bool replaceFile(const std::string& path, std::string_view data, bool durable) {
    return bool(replaceFileReporting(path, data, durable));
}

}  // namespace zendral
