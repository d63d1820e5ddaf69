#include "common/CodePage.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <utility>

namespace zendral {

namespace {

// iconv handles keep shift state, so each thread keeps its own; they are
// closed when the thread ends (threads come and go with connections).
struct Handles : std::map<std::pair<std::string, std::string>, iconv_t> {
    ~Handles() {
        for (auto& [key, cd] : *this)
            if (cd != iconv_t(-1)) iconv_close(cd);
    }
};

iconv_t handleFor(const char* from, const char* to) {
    thread_local Handles handles;
    auto key = std::make_pair(std::string(from), std::string(to));
    auto it = handles.find(key);
    if (it == handles.end()) it = handles.emplace(key, iconv_open(to, from)).first;
    return it->second;
}

// Bytes of the UTF-8 character that begins with `lead`: one for a stray byte.
size_t utf8Length(unsigned char lead) {
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
    if (lead >= 0xC2) return 2;
    return 1;
}

}  // namespace

std::string convertCodePage(std::string_view text, const char* from, const char* to) {
    iconv_t cd = handleFor(from, to);
    if (cd == iconv_t(-1)) return std::string(text);
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    const bool fromUtf8 = std::string_view(from) == "UTF-8";

    std::string out;
    out.resize(text.size() * 4 + 16);
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char* dst = out.data();
    size_t dstLeft = out.size();
    while (inLeft > 0) {
        if (iconv(cd, &in, &inLeft, &dst, &dstLeft) != size_t(-1)) break;
        if (errno == E2BIG) {
            size_t used = size_t(dst - out.data());
            out.resize(out.size() * 2);
            dst = out.data() + used;
            dstLeft = out.size() - used;
            continue;
        }
        // EILSEQ or EINVAL: replace one character (or one stray byte) and go on.
        if (dstLeft == 0) {
            size_t used = size_t(dst - out.data());
            out.resize(out.size() * 2);
            dst = out.data() + used;
            dstLeft = out.size() - used;
        }
        *dst++ = '?';
        --dstLeft;
        size_t skip = fromUtf8 ? std::min(utf8Length(static_cast<unsigned char>(*in)), inLeft) : 1;
        in += skip;
        inLeft -= skip;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    out.resize(size_t(dst - out.data()));
    return out;
}

}  // namespace zendral
