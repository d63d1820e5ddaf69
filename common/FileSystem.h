// The file-system calls of the files whose loss or damage costs data (the
// account files, the registry file, the command files and the logs), behind
// one small interface, so that a test can make any of them fail. Every call
// returns 0 or the errno of its failure. The process uses the POSIX file
// system unless a test puts another in its place (ScopedFileSystem).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace zendral {

// An open file, written from its start or (kAppend) at its end. Closed at
// destruction when close() was not called.
class File {
public:
    virtual ~File() = default;
    // Writes all of `data` (a short write fails with ENOSPC).
    virtual int write(std::string_view data) = 0;
    virtual int truncate(uint64_t size) = 0;
    virtual int sync() = 0;      // data and size on disk (fsync)
    virtual int dataSync() = 0;  // data on disk (fdatasync)
    virtual int close() = 0;
};

enum class OpenMode {
    kCreateNew,  // a new file; EEXIST when the name is taken
    kOverwrite,  // created when missing; the old bytes stay until written over
    kAppend,     // created when missing; every write goes to the end
};

class FileSystem {
public:
    virtual ~FileSystem() = default;
    // `permissions` replace the new file's mode exactly (no umask) when
    // given; otherwise a new file gets 0644 less the umask. Null on failure,
    // with `error` set.
    virtual std::unique_ptr<File> open(const std::string& path, OpenMode mode, int& error, int permissions = -1) = 0;
    // Reads at most `limit` bytes of the file into `out` (replaced); ENOENT
    // when the file is missing.
    virtual int read(const std::string& path, std::string& out, size_t limit = SIZE_MAX) = 0;
    virtual int rename(const std::string& from, const std::string& to) = 0;
    virtual int link(const std::string& from, const std::string& to) = 0;
    virtual int unlink(const std::string& path) = 0;
    // The folder and its missing parents; 0 when it exists already.
    virtual int makeFolders(const std::string& folder) = 0;
    // Puts the folder's entries (names made, renamed, linked, removed) on disk.
    virtual int syncFolder(const std::string& folder) = 0;
    // Puts everything written to the file system holding `folder` on disk:
    // one call instead of one sync per file.
    virtual int syncAll(const std::string& folder) = 0;
};

FileSystem& posixFileSystem();
// The file system the process uses.
FileSystem& fileSystem();

// Puts `replacement` in place of the process's file system while it lives.
class ScopedFileSystem {
public:
    explicit ScopedFileSystem(FileSystem& replacement);
    ~ScopedFileSystem();
    ScopedFileSystem(const ScopedFileSystem&) = delete;
    ScopedFileSystem& operator=(const ScopedFileSystem&) = delete;

private:
    FileSystem* previous_;
};

// Helpers on the process's file system.
// The folder part of a path ("." for a bare name).
std::string folderOf(const std::string& path);
// Appends `data` to `path` with one write (lines of two writers never mix).
int appendToFile(const std::string& path, std::string_view data);

}  // namespace zendral
