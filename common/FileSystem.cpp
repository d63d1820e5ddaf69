#include "common/FileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>

namespace zendral {

namespace {

int lastError() { return errno != 0 ? errno : EIO; }

class PosixFile : public File {
public:
    explicit PosixFile(int fd) : fd_(fd) {}
    ~PosixFile() override { close(); }

    int write(std::string_view data) override {
        while (!data.empty()) {
            ssize_t n = ::write(fd_, data.data(), data.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return lastError();
            if (n == 0) return ENOSPC;
            data.remove_prefix(size_t(n));
        }
        return 0;
    }
    int truncate(uint64_t size) override { return ::ftruncate(fd_, off_t(size)) == 0 ? 0 : lastError(); }
    int sync() override { return ::fsync(fd_) == 0 ? 0 : lastError(); }
    int dataSync() override { return ::fdatasync(fd_) == 0 ? 0 : lastError(); }
    int close() override {
        if (fd_ < 0) return 0;
        int result = ::close(fd_) == 0 ? 0 : lastError();
        fd_ = -1;
        return result;
    }

private:
    int fd_;
};

int openFlags(OpenMode mode) {
    switch (mode) {
        case OpenMode::kCreateNew: return O_WRONLY | O_CREAT | O_EXCL;
        case OpenMode::kOverwrite: return O_WRONLY | O_CREAT;
        case OpenMode::kAppend: return O_WRONLY | O_CREAT | O_APPEND;
    }
    return O_WRONLY;
}

// Runs `call` on the folder opened for reading.
template <typename Call>
int onFolder(const std::string& folder, Call call) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return lastError();
    int result = call(fd) == 0 ? 0 : lastError();
    ::close(fd);
    return result;
}

class PosixFileSystem : public FileSystem {
public:
    std::unique_ptr<File> open(const std::string& path, OpenMode mode, int& error, int permissions) override {
        int fd = ::open(path.c_str(), openFlags(mode) | O_CLOEXEC, 0644);
        if (fd < 0) {
            error = lastError();
            return nullptr;
        }
        if (permissions >= 0) (void)::fchmod(fd, mode_t(permissions));
        error = 0;
        return std::make_unique<PosixFile>(fd);
    }

    int read(const std::string& path, std::string& out, size_t limit) override {
        out.clear();
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return lastError();
        char buffer[65536];
        int result = 0;
        while (out.size() < limit) {
            ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, limit - out.size()));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) result = lastError();
            if (n <= 0) break;
            out.append(buffer, size_t(n));
        }
        ::close(fd);
        return result;
    }

    int rename(const std::string& from, const std::string& to) override {
        return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : lastError();
    }
    int link(const std::string& from, const std::string& to) override {
        return ::link(from.c_str(), to.c_str()) == 0 ? 0 : lastError();
    }
    int unlink(const std::string& path) override { return ::unlink(path.c_str()) == 0 ? 0 : lastError(); }

    int makeFolders(const std::string& folder) override {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (std::filesystem::is_directory(folder, ec)) return 0;
        return ec ? ec.value() : ENOTDIR;
    }

    int syncFolder(const std::string& folder) override { return onFolder(folder, ::fsync); }
    int syncAll(const std::string& folder) override { return onFolder(folder, ::syncfs); }
};

std::atomic<FileSystem*> current{nullptr};

}  // namespace

FileSystem& posixFileSystem() {
    static PosixFileSystem posix;
    return posix;
}

FileSystem& fileSystem() {
    FileSystem* fs = current.load();
    return fs ? *fs : posixFileSystem();
}

ScopedFileSystem::ScopedFileSystem(FileSystem& replacement) : previous_(current.exchange(&replacement)) {}

ScopedFileSystem::~ScopedFileSystem() { current.store(previous_); }

std::string folderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

int appendToFile(const std::string& path, std::string_view data) {
    int error = 0;
    std::unique_ptr<File> file = fileSystem().open(path, OpenMode::kAppend, error);
    if (!file) return error;
    error = file->write(data);
    int closed = file->close();
    return error != 0 ? error : closed;
}

}  // namespace zendral
