// Text helpers shared by every reader of settings files and records:
// case folding, trimming, and the C library's atoi/atof reading rules.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zendral {

// Lower-cases ASCII letters only; bytes of other code pages pass unchanged.
std::string toLower(std::string_view text);
bool iequals(std::string_view a, std::string_view b);
bool istartsWith(std::string_view text, std::string_view prefix);

std::string trim(std::string_view text);
std::string trimLeft(std::string_view text);
std::string trimRight(std::string_view text);

// Removes one trailing carriage return, so lines of files written on
// Windows read like lines written here.
std::string_view stripCarriageReturn(std::string_view line);

// Reads an integer the way atoi does: leading blanks, an optional sign,
// then digits up to the first other character; 0 when there are none.
// Overflow wraps around in 32 bits, as the old C runtimes did, so callers
// that range-check the result also see negative values from huge numbers.
int readInt(std::string_view text);

// Reads a number the way atof does, in the C locale whatever the process
// locale is: leading blanks, then the longest prefix that is a number.
double readDouble(std::string_view text);

// Splits on the separator; items are returned as they stand (not trimmed).
std::vector<std::string> split(std::string_view text, char separator);

// Splits a comma list, trimming and lower-casing each item and skipping
// empty ones.
std::vector<std::string> readNameList(std::string_view text);

// The lines of a text, each without its line feed and any trailing
// carriage return; a final line end adds no empty line.
std::vector<std::string> splitLines(std::string_view text);
// Reads a text file into lines as splitLines cuts them (appended to `lines`).
// Returns false when the file cannot be opened.
bool readLines(const std::string& path, std::vector<std::string>& lines);

// printf into a std::string.
std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));

}  // namespace zendral
