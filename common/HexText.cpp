#include "common/HexText.h"

namespace zendral {

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string write(const uint8_t* data, size_t size, bool highFirst) {
    std::string text(2 * size, '0');
    for (size_t n = 0; n < size; ++n) {
        char high = kDigits[data[n] >> 4], low = kDigits[data[n] & 0xF];
        text[2 * n] = highFirst ? high : low;
        text[2 * n + 1] = highFirst ? low : high;
    }
    return text;
}

bool read(std::string_view text, std::vector<uint8_t>& out, bool highFirst) {
    out.resize(text.size() / 2);
    for (size_t n = 0; n < out.size(); ++n) {
        int first = digitValue(text[2 * n]), second = digitValue(text[2 * n + 1]);
        if (first < 0 || second < 0) return false;
        out[n] = uint8_t(highFirst ? first << 4 | second : second << 4 | first);
    }
    return true;
}

}  // namespace

std::string hexHighFirst(const uint8_t* data, size_t size) { return write(data, size, true); }
std::string hexLowFirst(const uint8_t* data, size_t size) { return write(data, size, false); }
bool readHexHighFirst(std::string_view text, std::vector<uint8_t>& out) { return read(text, out, true); }
bool readHexLowFirst(std::string_view text, std::vector<uint8_t>& out) { return read(text, out, false); }

}  // namespace zendral
