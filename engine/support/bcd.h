// The engine's packed-decimal (BCD) values.
//
// A BCD field stores 34 bytes:
//   +0  precision: digit positions in use (the engine writes 32; 0 reads as 0)
//   +1  bit 7 sign (1 negative), bit 6 unused (0), bits 0..5 decimal places
//   +2  64 decimal digits, two per byte, the first in the high nibble
// The value is digit positions 0 .. precision - 1 read as one decimal number
// whose last `places` digits follow the decimal point. Zero has all digits 0
// and the sign clear. Values travel as currency (ten-thousandths in 64 bits).
//
// Tables of old versions stored BCD values as a signed 64-bit integer whose
// decimal digits are the value's digits followed by one digit that counts
// the decimal places (123452 is 123.45); ConvertOldBCDValue reads them.
//
// Buffers are the caller's and hold at least kBcdSize bytes. Pure functions;
// safe from any thread.
#pragma once

#include "engine/support/field_types.h"

#include <cstdint>

namespace korvex {

// Writes the 34-byte form of `value` with precision 32 and `places` decimal
// places (0..31; other values are clamped). Decimals beyond `places` are
// dropped, not rounded: 1.2399 with 2 places is 1.23.
void CurrencyToBCD(int places, uint8_t* bcd, Currency value);

// The value of a 34-byte BCD as currency. Beyond four decimal places the
// magnitude is rounded at the fourth: up when the fifth decimal is 6 or more,
// or 5 followed by any non-zero digit, else down. The sign comes last.
// False (value untouched) when a digit nibble is not 0..9 or the value lies
// outside the currency range.
bool TryBCDToCurrency(const uint8_t* bcd, Currency& value);
// The same; 0 for a BCD that TryBCDToCurrency refuses (and for precision 0).
Currency BCDToCurrency(const uint8_t* bcd);

// An old-version BCD value as currency. More than four decimal places are
// rounded to four, halves to the even neighbour. Raises EConvertError
// (literals.h) when the value lies outside the currency range.
Currency ConvertOldBCDValue(int64_t raw);

}  // namespace korvex
