#include "common/ZlibLibrary.h"

#include <dlfcn.h>

namespace zendral {

namespace {
constexpr int kZlibError = -2;  // Z_STREAM_ERROR
}

ZlibLibrary::~ZlibLibrary() {
    if (handle_) dlclose(handle_);
}

bool ZlibLibrary::load() {
    if (loaded()) return true;
    handle_ = dlopen("libz.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!handle_) return false;
    compress_ = reinterpret_cast<CompressFn>(dlsym(handle_, "compress"));
    uncompress_ = reinterpret_cast<CompressFn>(dlsym(handle_, "uncompress"));
    if (compress_ && uncompress_) return true;
    compress_ = uncompress_ = nullptr;
    dlclose(handle_);
    handle_ = nullptr;
    return false;
}

int ZlibLibrary::compress(const uint8_t* data, size_t size, std::vector<uint8_t>& out) const {
    if (!compress_) return kZlibError;
    // zlib's bound for compress(): size + size/1000 + 12, rounded up generously.
    unsigned long capacity = size + size / 1000 + 64;
    out.resize(capacity);
    int rc = compress_(out.data(), &capacity, data, size);
    out.resize(rc == 0 ? capacity : 0);
    return rc;
}

int ZlibLibrary::uncompress(const uint8_t* data, size_t size, size_t expectedSize, std::vector<uint8_t>& out) const {
    if (!uncompress_) return kZlibError;
    unsigned long capacity = expectedSize;
    out.resize(expectedSize);
    int rc = uncompress_(out.data(), &capacity, data, size);
    out.resize(rc == 0 ? capacity : 0);
    return rc;
}

int ZlibLibrary::uncompressKeepingOutput(const uint8_t* data, size_t size, size_t capacity,
                                         std::vector<uint8_t>& out) const {
    out.clear();
    if (!uncompress_) return kZlibError;
    unsigned long written = capacity;
    out.resize(capacity);
    int rc = uncompress_(out.data(), &written, data, size);
    out.resize(written <= capacity ? written : 0);
    return rc;
}

}  // namespace zendral
