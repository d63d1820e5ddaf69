// Conversion between the code pages the system meets: Windows-1251 in
// byte-exact records and peers, UTF-8 in text for people, KOI8-R in mail.
// A character the target cannot hold becomes "?"; nothing is dropped.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zendral {

std::string convertCodePage(std::string_view text, const char* from, const char* to);

inline std::string cp1251ToUtf8(std::string_view text) { return convertCodePage(text, "CP1251", "UTF-8"); }
inline std::string utf8ToCp1251(std::string_view text) { return convertCodePage(text, "UTF-8", "CP1251"); }
inline std::string utf8ToKoi8r(std::string_view text) { return convertCodePage(text, "UTF-8", "KOI8-R"); }
inline std::string koi8rToUtf8(std::string_view text) { return convertCodePage(text, "KOI8-R", "UTF-8"); }

// UTF-8 one code point at a time, for code that works on characters rather
// than bytes (case folding, UTF-16).
// The code point at pos, advancing pos; a malformed sequence reads as U+FFFD.
char32_t nextCodePoint(std::string_view text, size_t& pos);
void appendUtf8(std::string& out, char32_t cp);

// UTF-8 text as UTF-16LE code units, without a terminating NUL.
std::string utf8ToUtf16le(std::string_view text);
// The NUL-terminated strings in UTF-16LE data, as UTF-8 (the last one may
// lack its NUL; an odd last byte is ignored; a lone surrogate reads as U+FFFD).
std::vector<std::string> utf16leStrings(std::string_view data);

}  // namespace zendral
