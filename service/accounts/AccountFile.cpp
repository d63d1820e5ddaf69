#include "service/accounts/AccountFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

namespace zendral::service::account_file {

namespace {

bool writeAll(int fd, std::span<const uint8_t> bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// The old file becomes the .bak copy by a second name (a hard link), so the
// rename that follows keeps its data. Where the .bak name is still taken or
// links are not possible, the old file is copied.
void keepBak(const std::string& path, const std::string& bakPath) {
    if (::link(path.c_str(), bakPath.c_str()) == 0 || errno == ENOENT) return;
    copy(path, bakPath);
}

}  // namespace

long read(const std::string& path, std::span<uint8_t> buffer) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    size_t done = 0;
    bool ok = true;
    while (done < buffer.size()) {
        ssize_t n = ::read(fd, buffer.data() + done, buffer.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        done += size_t(n);
    }
    ::close(fd);
    return ok ? long(done) : -1;
}

std::string temporaryPath(const std::string& path) { return path + ".tmp"; }

bool writeTemporary(const std::string& path, const std::string& bakPath, std::span<const uint8_t> bytes, bool flush) {
    std::string temporary = temporaryPath(path);
    if (!bakPath.empty()) ::rename(bakPath.c_str(), temporary.c_str());
    // Overwritten, not truncated: the file's blocks are used again.
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = writeAll(fd, bytes) && ::ftruncate(fd, off_t(bytes.size())) == 0 && (!flush || ::fdatasync(fd) == 0);
    ok = (::close(fd) == 0) && ok;
    if (!ok) ::unlink(temporary.c_str());
    return ok;
}

bool commit(const std::string& path, const std::string& bakPath) {
    if (!bakPath.empty()) keepBak(path, bakPath);
    return ::rename(temporaryPath(path).c_str(), path.c_str()) == 0;
}

void discardTemporary(const std::string& path) { ::unlink(temporaryPath(path).c_str()); }

bool replace(const std::string& path, const std::string& bakPath, std::span<const uint8_t> bytes) {
    return writeTemporary(path, bakPath, bytes, true) && commit(path, bakPath);
}

bool flushFolder(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::syncfs(fd) == 0;
    ::close(fd);
    return ok;
}

bool copy(const std::string& from, const std::string& to) {
    std::error_code ec;
    return std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec) && !ec;
}

}  // namespace zendral::service::account_file
