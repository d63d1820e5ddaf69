// The line rule of every settings file (kro.cfg, tariff files, ini files,
// templates): a key that begins with "#" and its value. Keys are matched as
// prefixes of the lower-cased, trimmed line, in the caller's fixed order,
// and the first match decides. A line that begins with "//" is a comment.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace zendral {

struct SettingsLine {
    int key = -1;          // index into the caller's key list; -1: blank, comment or unknown
    std::string value;     // the line as read, from just after the key (letter case kept)
    std::string lowered;   // the lower-cased, trimmed copy the keys were matched against
    bool comment = false;
};

SettingsLine matchSettingsLine(std::string_view line, std::span<const std::string_view> keys);

}  // namespace zendral
