// zlib bound at run time: the service and the console load it at start and
// refuse to start without it, as the framed messages cannot be read or
// written otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zendral {

class ZlibLibrary {
public:
    ZlibLibrary() = default;
    ~ZlibLibrary();
    ZlibLibrary(const ZlibLibrary&) = delete;
    ZlibLibrary& operator=(const ZlibLibrary&) = delete;

    // Loads libz and finds compress and uncompress; false when either is missing.
    bool load();
    bool loaded() const { return compress_ != nullptr; }

    // zlib's return codes: 0 success, negative on error.
    int compress(const uint8_t* data, size_t size, std::vector<uint8_t>& out) const;
    int uncompress(const uint8_t* data, size_t size, size_t expectedSize, std::vector<uint8_t>& out) const;
    // As uncompress into at most `capacity` bytes, but `out` keeps the bytes
    // that zlib reports as written whatever the result: a stream damaged at
    // its end (a data error, -3) has still given its data.
    int uncompressKeepingOutput(const uint8_t* data, size_t size, size_t capacity, std::vector<uint8_t>& out) const;

private:
    using CompressFn = int (*)(unsigned char*, unsigned long*, const unsigned char*, unsigned long);
    void* handle_ = nullptr;
    CompressFn compress_ = nullptr;
    CompressFn uncompress_ = nullptr;
};

}  // namespace zendral
