#include "callout/FileStamp.h"

#include <sys/stat.h>

namespace zendral::callout {

FileStamp stampOf(const std::string& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return FileStamp{};
    return FileStamp{true,
                     int64_t(info.st_mtim.tv_sec),
                     int64_t(info.st_mtim.tv_nsec),
                     int64_t(info.st_size),
                     uint64_t(info.st_dev),
                     uint64_t(info.st_ino)};
}

}  // namespace zendral::callout
