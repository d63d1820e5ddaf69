// Conversion between the code pages the system meets: Windows-1251 in
// byte-exact records and peers, UTF-8 in text for people, KOI8-R in mail.
// A character the target cannot hold becomes "?"; nothing is dropped.
#pragma once

#include <string>
#include <string_view>

namespace zendral {

std::string convertCodePage(std::string_view text, const char* from, const char* to);

inline std::string cp1251ToUtf8(std::string_view text) { return convertCodePage(text, "CP1251", "UTF-8"); }
inline std::string utf8ToCp1251(std::string_view text) { return convertCodePage(text, "UTF-8", "CP1251"); }
inline std::string utf8ToKoi8r(std::string_view text) { return convertCodePage(text, "UTF-8", "KOI8-R"); }
inline std::string koi8rToUtf8(std::string_view text) { return convertCodePage(text, "KOI8-R", "UTF-8"); }

}  // namespace zendral
