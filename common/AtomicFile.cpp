#include "common/AtomicFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "common/FileSystem.h"

namespace zendral {

ReplaceResult replaceFileReporting(const std::string& path, std::string_view data, bool durable) {
    static std::atomic<unsigned> counter{0};
    FileSystem& fs = fileSystem();
    std::string temp = path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(++counter);
    struct stat old {};
    int permissions = ::stat(path.c_str(), &old) == 0 ? int(old.st_mode & 07777) : -1;
    int error = 0;
    std::unique_ptr<File> file = fs.open(temp, OpenMode::kCreateNew, error, permissions);
    if (!file) return {ReplaceResult::kCreate, error};
    error = file->write(data);
    if (error == 0 && durable) error = file->sync();
    int closed = file->close();
    if (error == 0) error = closed;
    if (error == 0) error = fs.rename(temp, path);
    if (error != 0) {
        fs.unlink(temp);
        return {ReplaceResult::kWrite, error};
    }
    // The new name on disk too, or a power cut may bring the old file back.
    if (durable) error = fs.syncFolder(folderOf(path));
    if (error != 0) return {ReplaceResult::kWrite, error};
    return {};
}

bool replaceFile(const std::string& path, std::string_view data, bool durable) {
    return bool(replaceFileReporting(path, data, durable));
}

}  // namespace zendral
