#include "service/accounts/AccountFile.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "common/AtomicFile.h"
#include "common/FileSystem.h"

namespace zendral::service::account_file {

namespace {

std::string_view textOf(std::span<const uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool sameFile(const std::string& a, const std::string& b) {
    struct stat first {}, second {};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

// The old file becomes the .bak copy by a second name (a hard link), so the
// rename that follows keeps its data. A .bak name still taken is freed
// first; where links are not possible, the old file is copied (into a new
// file, never over the .bak name in place).
void keepBak(const std::string& path, const std::string& bakPath) {
    FileSystem& fs = fileSystem();
    int error = fs.link(path, bakPath);
    if (error == EEXIST && fs.unlink(bakPath) == 0) error = fs.link(path, bakPath);
    if (error != 0 && error != ENOENT) copy(path, bakPath);
}

}  // namespace

long read(const std::string& path, std::span<uint8_t> buffer) {
    std::string text;
    if (fileSystem().read(path, text, buffer.size()) != 0) return -1;
    std::copy(text.begin(), text.end(), buffer.begin());
    return long(text.size());
}

std::string temporaryPath(const std::string& path) { return path + ".tmp"; }

int writeTemporary(const std::string& path, const std::string& bakPath, std::span<const uint8_t> bytes, bool flush) {
    FileSystem& fs = fileSystem();
    std::string temporary = temporaryPath(path);
    if (!bakPath.empty()) fs.rename(bakPath, temporary);
    // A .bak copy left as a second name of the file itself (a save cut
    // short between its link and its rename) is not written over in place.
    if (sameFile(temporary, path)) fs.unlink(temporary);
    // Overwritten, not truncated: the file's blocks are used again.
    int error = 0;
    std::unique_ptr<File> file = fs.open(temporary, OpenMode::kOverwrite, error);
    if (!file) return error;
    error = file->write(textOf(bytes));
    if (error == 0) error = file->truncate(bytes.size());
    if (error == 0 && flush) error = file->dataSync();
    int closed = file->close();
    if (error == 0) error = closed;
    if (error != 0) fs.unlink(temporary);
    return error;
}

int commit(const std::string& path, const std::string& bakPath) {
    if (!bakPath.empty()) keepBak(path, bakPath);
    int error = fileSystem().rename(temporaryPath(path), path);
    if (error != 0) discardTemporary(path);
    return error;
}

void discardTemporary(const std::string& path) { fileSystem().unlink(temporaryPath(path)); }

int replace(const std::string& path, const std::string& bakPath, std::span<const uint8_t> bytes) {
    int error = writeTemporary(path, bakPath, bytes, true);
    if (error == 0) error = commit(path, bakPath);
    if (error == 0) error = syncFolder(folderOf(path));
    return error;
}

int flushFolder(const std::string& folder) { return fileSystem().syncAll(folder); }

int syncFolder(const std::string& folder) { return fileSystem().syncFolder(folder); }

int copy(const std::string& from, const std::string& to) {
    std::string text;
    int error = fileSystem().read(from, text);
    if (error != 0) return error;
    ReplaceResult result = replaceFileReporting(to, text, false);
    return result ? 0 : result.error;
}

}  // namespace zendral::service::account_file
