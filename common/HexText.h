// Binary blocks as hexadecimal text, the way the management protocol
// carries them: two characters per byte from "0123456789ABCDEF", either
// the high four bits first (0x1F is "1F") or the low four bits first, as
// in the frame (0x1F is "F1"). Only upper-case digits are read back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zendral {

std::string hexHighFirst(const uint8_t* data, size_t size);
std::string hexLowFirst(const uint8_t* data, size_t size);

// Reads size/2 bytes (an odd last character is ignored); false when a
// character is not one of the sixteen digits.
bool readHexHighFirst(std::string_view text, std::vector<uint8_t>& out);
bool readHexLowFirst(std::string_view text, std::vector<uint8_t>& out);

}  // namespace zendral
