#include "common/SettingsLine.h"

#include "common/Text.h"

namespace zendral {

SettingsLine matchSettingsLine(std::string_view line, std::span<const std::string_view> keys) {
    SettingsLine result;
    std::string text = trimLeft(stripCarriageReturn(line));
    if (text.empty()) return result;
    result.lowered = toLower(trim(text));
    if (result.lowered.starts_with("//")) {
        result.comment = true;
        return result;
    }
    for (size_t i = 0; i < keys.size(); ++i) {
        if (result.lowered.starts_with(keys[i])) {
            result.key = int(i);
            result.value = text.substr(keys[i].size());
            return result;
        }
    }
    return result;
}

}  // namespace zendral
