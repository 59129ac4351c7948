// The 10-byte x87 extended float of component streams, coded by hand.
//
// Layout (little-endian): bytes 0-7 the 64-bit significand with its integer
// bit explicit (bit 63), bytes 8-9 the sign (bit 15) and the 15-bit exponent
// biased by 16383. Every double has an exact extended form; the way back
// rounds to the nearest double (ties to even) and refuses values a double
// cannot hold.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace varnis::platform::detail {

inline constexpr int kExtendedSize = 10;

std::array<uint8_t, kExtendedSize> EncodeExtended(double value);

// std::nullopt when the value's magnitude exceeds the largest double.
std::optional<double> DecodeExtended(const uint8_t* bytes);

}  // namespace varnis::platform::detail
