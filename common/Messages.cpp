#include "common/Messages.h"

#include <algorithm>
#include <charconv>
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
    std::string flags;  // flags, width and precision as written
    char conversion = 0;
    size_t length = 0;  // characters of the whole placeholder
};

// Reads one placeholder starting at pattern[pos] == '%'.
Placeholder readPlaceholder(std::string_view pattern, size_t pos) {
    Placeholder ph;
    size_t i = pos + 1;
    while (i < pattern.size() && std::strchr("-+ #0123456789.", pattern[i])) ph.flags += pattern[i++];
    while (i < pattern.size() && std::strchr("hlLqjzt", pattern[i])) ++i;  // length modifiers
    if (i < pattern.size()) ph.conversion = pattern[i++];
    ph.length = i - pos;
    return ph;
}

bool isIntegerConversion(char c) { return std::strchr("diuxXoc", c) != nullptr; }
bool isFloatConversion(char c) { return std::strchr("fFeEgGaA", c) != nullptr; }

std::string numberAsText(const std::variant<std::string, long long, double>& v) {
    if (auto* n = std::get_if<long long>(&v)) return std::to_string(*n);
    if (auto* d = std::get_if<double>(&v)) {
        char buffer[64];
        auto result = std::to_chars(buffer, buffer + sizeof buffer, *d);
        return std::string(buffer, result.ptr);
    }
    return std::get<std::string>(v);
}

// Only the width and the "-" flag of a numeric placeholder apply to text.
std::string textFlags(const Placeholder& ph) {
    std::string flags;
    for (char c : ph.flags) {
        if (c == '.') break;
        if (c == '-' || (c >= '1' && c <= '9') || (c == '0' && !flags.empty())) flags += c;
    }
    return flags;
}

std::string formatOne(const Placeholder& ph, const MessageArg* arg) {
    std::string text = arg ? numberAsText(arg->value()) : std::string();
    if (arg && isIntegerConversion(ph.conversion)) {
        if (auto* n = std::get_if<long long>(&arg->value())) {
            std::string f = "%" + ph.flags + "ll" + ph.conversion;
            if (ph.conversion == 'c') f = "%" + ph.flags + "c";
            return ph.conversion == 'c' ? format(f.c_str(), int(*n)) : format(f.c_str(), *n);
        }
        if (auto* d = std::get_if<double>(&arg->value())) {
            std::string f = "%" + ph.flags + "ll" + (ph.conversion == 'c' ? 'd' : ph.conversion);
            if (ph.conversion == 'c') f = "%" + ph.flags + "c";
            return ph.conversion == 'c' ? format(f.c_str(), int(*d)) : format(f.c_str(), static_cast<long long>(*d));
        }
    }
    if (arg && isFloatConversion(ph.conversion)) {
        double d = 0;
        if (auto* n = std::get_if<long long>(&arg->value())) d = double(*n);
        else if (auto* x = std::get_if<double>(&arg->value())) d = *x;
        else return format(("%" + textFlags(ph) + "s").c_str(), text.c_str());
        std::string f = "%" + ph.flags + ph.conversion;
        return format(f.c_str(), d);
    }
    if (ph.conversion == 's') return format(("%" + ph.flags + "s").c_str(), text.c_str());
    // A text given for a number: the whole text, with the width honoured.
    return format(("%" + textFlags(ph) + "s").c_str(), text.c_str());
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
        if (ph.conversion == 0 || !std::strchr("diuxXocsfFeEgGaA", ph.conversion)) {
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
