// Replacing a file whole: the new contents go to a temporary file in the
// same folder, which is flushed and renamed over the old one, so a reader
// (or a crash, or a full disk) only ever meets the old text or the new one.
#pragma once

#include <string>
#include <string_view>

namespace zendral {

// `durable`: also flush the data and the folder entry to disk before
// returning (survives a power cut, at the cost of a disk round trip).
bool replaceFile(const std::string& path, std::string_view data, bool durable = true);

// The same, telling a caller that reports failures where it failed: while
// creating the temporary file, or while writing, flushing or renaming it
// (or flushing the folder: the file is new then, but may not stay so after
// a power cut), with the errno of the failed call.
struct ReplaceResult {
    enum Step { kDone, kCreate, kWrite };
    Step failed = kDone;
    int error = 0;
    explicit operator bool() const { return failed == kDone; }
};
ReplaceResult replaceFileReporting(const std::string& path, std::string_view data, bool durable = true);

}  // namespace zendral
