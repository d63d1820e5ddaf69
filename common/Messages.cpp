#include "common/Messages.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/Text.h"

namespace zendral {

std::string_view messageText(int id) {
    auto table = messageTable();
    auto it = std::lower_bound(table.begin(), table.end(), id,
                               [](const MessageEntry& e, int wanted) { return e.id < wanted; });
    if (it == table.end() || it->id != id) return {};
    return it->text;
}

namespace {

struct Placeholder {
    std::string flags;      // of "-+ #0", as written
    std::string width;      // digits
    std::string precision;  // "." and digits, or empty
    char conversion = 0;
    size_t length = 0;  // characters of the whole placeholder
};

// Widths and precisions are at most this, so a pattern (a statement of the
// configuration) cannot make one value take gigabytes.
constexpr std::string_view kLargestWidth = "9999";

// Whether `c` is one of `set` (a NUL byte of a pattern never is).
bool oneOf(const char* set, char c) { return c != '\0' && std::strchr(set, c) != nullptr; }

// Reads one placeholder starting at pattern[pos] == '%', in the order
// printf reads it: flags, width, precision, length modifiers, conversion.
// Text out of that order ends it early ("%5-d" has the conversion "-"),
// so no placeholder handed on to printf is malformed.
Placeholder readPlaceholder(std::string_view pattern, size_t pos) {
    size_t i = pos + 1;
    auto take = [&](const char* set) {
        size_t start = i;
        while (i < pattern.size() && oneOf(set, pattern[i])) ++i;
        return pattern.substr(start, i - start);
    };
    auto number = [&] {
        std::string_view digits = take("0123456789");
        digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size()));
        return std::string(digits.size() > kLargestWidth.size() ? kLargestWidth : digits);
    };
    Placeholder ph;
    ph.flags = take("-+ #0");
    ph.width = number();
    if (i < pattern.size() && pattern[i] == '.') {
        ++i;
        ph.precision = "." + number();
    }
    take("hlLqjzt");  // length modifiers: values bring their own type
    if (i < pattern.size()) ph.conversion = pattern[i++];
    ph.length = i - pos;
    return ph;
}

// The printf placeholder of `ph` for a value of `conversion` with the
// length modifier `length`: only the flags and precision that printf
// defines for that conversion.
std::string printfSpec(const Placeholder& ph, char conversion, std::string_view length = "",
                       bool withPrecision = true) {
    const bool text = conversion == 's' || conversion == 'c';
    std::string flags;
    for (char f : ph.flags) {
        // Text takes only "-"; "#" has no meaning for d, i and u.
        if (f == '-' || (!text && (f != '#' || !oneOf("diu", conversion)))) flags += f;
    }
    std::string precision = withPrecision && conversion != 'c' ? ph.precision : "";
    return "%" + flags + ph.width + precision + std::string(length) + conversion;
}

// A double given for an integer conversion: cut toward zero, NaN as 0, and
// what lies beyond long long's range as its nearest end.
long long wholeNumber(double d) {
    if (std::isnan(d)) return 0;
    if (d >= 0x1p63) return LLONG_MAX;
    if (d < -0x1p63) return LLONG_MIN;
    return static_cast<long long>(d);
}

bool isIntegerConversion(char c) { return oneOf("diuxXoc", c); }
bool isFloatConversion(char c) { return oneOf("fFeEgGaA", c); }

std::string numberAsText(const std::variant<std::string, long long, double>& v) {
    if (auto* n = std::get_if<long long>(&v)) return std::to_string(*n);
    if (auto* d = std::get_if<double>(&v)) {
        char buffer[64];
        auto result = std::to_chars(buffer, buffer + sizeof buffer, *d);
        return std::string(buffer, result.ptr);
    }
    return std::get<std::string>(v);
}

std::string formatOne(const Placeholder& ph, const MessageArg* arg) {
    std::string text = arg ? numberAsText(arg->value()) : std::string();
    // A text given for a number: the whole text, with the width and "-" honoured.
    const std::string textSpec = printfSpec(ph, 's', "", false);
    if (arg && isIntegerConversion(ph.conversion)) {
        long long n = 0;
        if (auto* whole = std::get_if<long long>(&arg->value())) n = *whole;
        else if (auto* d = std::get_if<double>(&arg->value())) n = wholeNumber(*d);
        else return format(textSpec.c_str(), text.c_str());
        if (ph.conversion == 'c') return format(printfSpec(ph, 'c').c_str(), int(n));
        return format(printfSpec(ph, ph.conversion, "ll").c_str(), n);
    }
    if (arg && isFloatConversion(ph.conversion)) {
        double d = 0;
        if (auto* n = std::get_if<long long>(&arg->value())) d = double(*n);
        else if (auto* x = std::get_if<double>(&arg->value())) d = *x;
        else return format(textSpec.c_str(), text.c_str());
        return format(printfSpec(ph, ph.conversion).c_str(), d);
    }
    if (ph.conversion == 's') return format(printfSpec(ph, 's').c_str(), text.c_str());
    return format(textSpec.c_str(), text.c_str());
}

}  // namespace

std::string formatPrintf(std::string_view pattern, std::span<const MessageArg> args) {
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < pattern.size();) {
        if (pattern[i] != '%') {
            out += pattern[i++];
            continue;
        }
        if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
            out += '%';
            i += 2;
            continue;
        }
        Placeholder ph = readPlaceholder(pattern, i);
        if (!oneOf("diuxXocsfFeEgGaA", ph.conversion)) {
            out += pattern.substr(i, ph.length);
        } else {
            const MessageArg* arg = next < args.size() ? &args[next] : nullptr;
            ++next;
            out += formatOne(ph, arg);
        }
        i += ph.length;
    }
    return out;
}

std::string formatPrintf(std::string_view pattern, std::initializer_list<MessageArg> args) {
    return formatPrintf(pattern, std::span<const MessageArg>(args.begin(), args.size()));
}

std::string formatMessage(int id, std::initializer_list<MessageArg> args) {
    std::string_view text = messageText(id);
    if (!text.empty()) return formatPrintf(text, args);
    std::string out = "message " + std::to_string(id);
    for (const MessageArg& a : args) out += " " + numberAsText(a.value());
    return out;
}

std::string placeholderKinds(std::string_view pattern) {
    std::string kinds;
    for (size_t i = 0; i < pattern.size();) {
        if (pattern[i] != '%') { ++i; continue; }
        if (i + 1 < pattern.size() && pattern[i + 1] == '%') { i += 2; continue; }
        Placeholder ph = readPlaceholder(pattern, i);
        if (ph.conversion) kinds += ph.conversion;
        i += ph.length;
    }
    return kinds;
}

}  // namespace zendral
