// IP addresses as the dial-in server passes them: a 32-bit word whose bytes
// in memory are the octets in dotted order (network byte order), so the
// first octet of 10.0.0.5 is the word's lowest-addressed byte. On the
// little-endian hosts we build for, the word's value is
// first + second*256 + third*65536 + fourth*16777216. 0 means "no address".
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zendral::callout {

using IpAddress = uint32_t;

std::array<uint8_t, 4> octetsOf(IpAddress address);
IpAddress addressOf(const std::array<uint8_t, 4>& octets);

// Reads "%d.%d.%d.%d": blanks before each number and a sign are allowed,
// anything after the fourth number is ignored, the numbers are not
// range-checked (each is taken modulo 256 in its octet, and carries wrap in
// the word). 0 when the text does not have that shape.
IpAddress readDottedAddress(std::string_view text);

// Four decimal octets joined by "."; 0 is written "-".
std::string formatAddress(IpAddress address);

// The next address: one more on the host-order value, except that a.b.c.254
// is followed by a.b.(c+1).1, so stepping from .254 never lands on .255 or .0.
IpAddress nextAddress(IpAddress address);

// Adds the pool offset (a host-order number) octet by octet: its lowest
// byte to the fourth octet, its highest to the first; a carry runs from the
// first octet toward the fourth and a carry out of the fourth is dropped.
IpAddress addPoolOffset(IpAddress address, uint32_t offset);

// True for an address whose last octet is 0 or 255.
bool endsInNetworkOrBroadcast(IpAddress address);

}  // namespace zendral::callout
