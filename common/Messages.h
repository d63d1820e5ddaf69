// The service's numbered message texts (ids 1000-1103, 2000-2105,
// 3000-3013, 4000-4011) and their formatting with printf rules.
//
// Formatting is our own and typed: each placeholder takes the next value,
// a number given for "%s" prints as decimal text, a text given for a number
// prints as the text, and a missing value prints as nothing. No entry can
// read a missing or mistyped argument.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace zendral {

struct MessageEntry {
    int id;
    const char* text;  // UTF-8
};

// The whole table, sorted by id.
std::span<const MessageEntry> messageTable();

// The text of an entry, or an empty view when the table has no such id.
std::string_view messageText(int id);

class MessageArg {
public:
    MessageArg(const char* text) : value_(std::string(text ? text : "")) {}
    MessageArg(std::string text) : value_(std::move(text)) {}
    MessageArg(std::string_view text) : value_(std::string(text)) {}
    MessageArg(int n) : value_(static_cast<long long>(n)) {}
    MessageArg(unsigned n) : value_(static_cast<long long>(n)) {}
    MessageArg(long n) : value_(static_cast<long long>(n)) {}
    MessageArg(unsigned long n) : value_(static_cast<long long>(n)) {}
    MessageArg(long long n) : value_(n) {}
    MessageArg(unsigned long long n) : value_(static_cast<long long>(n)) {}
    MessageArg(double d) : value_(d) {}
    MessageArg(float d) : value_(static_cast<double>(d)) {}

    const std::variant<std::string, long long, double>& value() const { return value_; }

private:
    std::variant<std::string, long long, double> value_;
};

// printf-style formatting over typed values (see above).
std::string formatPrintf(std::string_view pattern, std::span<const MessageArg> args);
std::string formatPrintf(std::string_view pattern, std::initializer_list<MessageArg> args);

// Entry `id` formatted with the given values; an unknown id gives
// "message <id>" followed by the values, so nothing is lost from the log.
std::string formatMessage(int id, std::initializer_list<MessageArg> args = {});

// The placeholders of a pattern, one letter each ("s", "d", "f", ...), in
// order; "%%" is not a placeholder.
std::string placeholderKinds(std::string_view pattern);

}  // namespace zendral
