// What the change check notes of a configuration file: whether it exists,
// its modification time, its size and its file number. A file that is
// missing has one stamp, "absent", equal to itself, so a missing file never
// looks changed while it stays missing, and its appearance or disappearance
// always does. The size catches a rewrite within the file system's time
// granularity, the file number a file replaced by another.
#pragma once

#include <cstdint>
#include <string>

namespace zendral::callout {

struct FileStamp {
    bool exists = false;
    int64_t seconds = 0;
    int64_t nanoseconds = 0;
    int64_t size = 0;
    uint64_t device = 0;
    uint64_t inode = 0;

    bool operator==(const FileStamp&) const = default;
};

FileStamp stampOf(const std::string& path);

}  // namespace zendral::callout
