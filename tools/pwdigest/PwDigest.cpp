#include "tools/pwdigest/PwDigest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <ostream>

#include "common/Md5.h"
#include "common/Text.h"

namespace zendral::tools {

namespace {

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

File openFd(int fd, const char* mode) {
    FILE* file = fd >= 0 ? ::fdopen(fd, mode) : nullptr;
    if (!file && fd >= 0) ::close(fd);
    return File(file);
}

// True when the path names the same file as the open descriptor, by any
// name or link.
bool sameFile(const std::string& path, int fd) {
    struct stat a {}, b {};
    return ::stat(path.c_str(), &a) == 0 && ::fstat(fd, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Copies until the input ends or either file fails.
void convert(FILE* in, FILE* out) {
    char* buffer = nullptr;
    size_t capacity = 0;
    ssize_t length;
    std::string line;
    while ((length = ::getline(&buffer, &capacity, in)) >= 0) {
        std::string_view text(buffer, size_t(length));
        if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
        if (digestLine(stripCarriageReturn(text), line) && std::fputs(line.c_str(), out) < 0) break;
    }
    std::free(buffer);
}

}  // namespace

bool digestLine(std::string_view line, std::string& out) {
    size_t comma = line.find(',');
    if (comma == std::string_view::npos) return false;
    out = std::string(line.substr(0, comma)) + "," + passwordDigest(line.substr(comma + 1)) + "\n";
    return true;
}

int runPwDigest(const std::vector<std::string>& args, std::ostream& err) {
    if (args.empty()) {
        err << "usage: pwdigest.exe inputfile [outputfile]\n";
        return 0;
    }
    const std::string& input = args[0];
    std::string output = args.size() == 2 ? args[1] : input + ".md5";

    int inFd = ::open(input.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    if (inFd >= 0 && sameFile(output, inFd)) {
        // Creating the target would empty the source before it is read.
        ::close(inFd);
        err << "error: target file is the source file - " << output << "\n";
        return 0;
    }
    File in = openFd(inFd, "r");
    if (!in) {
        err << "error: failed to open source file - " << input << "\n";
        return 0;
    }
    // The digests of passwords are for the owner's eyes only.
    File out = openFd(::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600), "w");
    if (!out) {
        err << "error: failed to create target file - " << output << "\n";
        return 0;
    }
    convert(in.get(), out.get());
    return 0;
}

}  // namespace zendral::tools
