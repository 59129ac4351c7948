// Number helpers of the engine: the rounding and truncation rules of the SQL
// functions ROUND and TRUNC for floats and currency, powers, integer parts,
// integer and float texts, wrapping increments, min/max and bit tests.
//
// Floating point: Linux does not trap floating-point faults, so every helper
// that can meet one checks for it itself. Where a helper raises, it raises
// EMathError ("Invalid floating point operation"); what the others return for
// NaN, infinities and out-of-range results is said at each declaration.
// Rounding arithmetic runs in extended precision (long double), as the
// engine always computed it, and the result is the double nearest to the
// rounded decimal value.
//
// Currency is the engine's fixed-point form (field_types.h): ten-thousandths
// in a signed 64-bit integer. Currency rounding is exact integer arithmetic.
//
// Pure functions; safe from any thread.
#pragma once

#include "engine/support/field_types.h"
#include "platform/core/format_settings.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace korvex {

// A floating-point or fixed-point operation whose result cannot be
// represented (the classic invalid-operation error).
class EMathError : public std::runtime_error {
 public:
  EMathError() : std::runtime_error("Invalid floating point operation") {}
};

// x cut toward zero to n decimals (n above 20 counts as 20; the SQL layer
// hands over the low 8 bits of its argument, so -1 arrives as 255). 0 gives
// 0. Raises EMathError when x x 10^n is not finite or leaves the 64-bit
// integer range (so TRUNC of 1.5 to 20 decimals raises).
double TruncateFloat(uint8_t decimals, double x);
// x rounded to n decimals (at most 20), halves away from zero: the integer
// part of x / 0.1^n + 0.5 (- 0.5 below zero), times 0.1^n, computed in
// extended precision with 0.1^n made by repeated multiplication, as the
// engine always rounded. A value that is exactly half-way at the n-th
// decimal (x x 10^n ends in .5 exactly) always goes away from zero: 0.125 to
// 2 decimals gives 0.13. Values stored just below a half stay below it (1.005
// to 2 decimals gives 1.0). 0 gives 0; NaN and infinities come back
// unchanged, and so does a value too large to have a digit at the n-th
// decimal. Never raises.
double RoundFloat(uint8_t decimals, double x);
// The integer part toward zero, as a double (NaN and infinities unchanged).
double FloatIntPart(double x);
// x^n by repeated multiplication; 1 for n = 0. Overflow gives an infinity.
double FloatPower(uint8_t n, double x);

// The currency forms of the same rules, n limited to 4 decimals; 0 gives 0.
// RoundCurrency raises EMathError when rounding away from zero leaves the
// 64-bit range (only within half a unit of its ends).
Currency RoundCurrency(uint8_t decimals, Currency c);
Currency TruncateCurrency(uint8_t decimals, Currency c);
// The integer part toward zero.
Currency CurrencyIntPart(Currency c);
// x^n by repeated currency multiplication, each product rounded to four
// decimals as the currency multiplication rounds (to nearest, ties to even);
// 1 for n = 0; x itself when x is 0 or n is 1. Raises EMathError when a
// product leaves the 64-bit range.
Currency CurrencyPower(uint8_t n, Currency x);

// Decimal text.
std::string IntegerToString(int32_t value);
// The classic integer reading: optional leading blanks, an optional sign, then
// decimal digits or hexadecimal digits after "$" or "0x" (at most FFFFFFFF,
// read as a 32-bit pattern, so "$FFFFFFFF" is -1); nothing may follow. Raises EConvertError (literals.h)
// "'<text>' is not a valid integer value" otherwise, and for a decimal value
// outside the 32-bit range.
int32_t StringToInteger(std::string_view text);
// The general float text in the given format settings ("NAN", "INF", "-INF"
// for the values that have no digits).
std::string FloatToString(double value, const varnis::platform::FormatSettings& settings =
                                            varnis::platform::DefaultFormatSettings());

// value + 1, except that 2147483647 gives 1 (auto-increment values, record ids).
int32_t IncrementWrapped(int32_t value);

// The larger / smaller of two values ("a > b ? a : b"; for floats a NaN in
// the first place therefore gives the second value).
inline int32_t MaxInteger(int32_t a, int32_t b) { return a > b ? a : b; }
inline int32_t MinInteger(int32_t a, int32_t b) { return a < b ? a : b; }
inline int64_t MaxInt64(int64_t a, int64_t b) { return a > b ? a : b; }
inline int64_t MinInt64(int64_t a, int64_t b) { return a < b ? a : b; }
inline uint16_t MaxWord(uint16_t a, uint16_t b) { return a > b ? a : b; }
inline uint16_t MinWord(uint16_t a, uint16_t b) { return a < b ? a : b; }
inline int16_t MaxSmallInt(int16_t a, int16_t b) { return a > b ? a : b; }
inline int16_t MinSmallInt(int16_t a, int16_t b) { return a < b ? a : b; }
inline Currency MaxCurrency(Currency a, Currency b) { return a > b ? a : b; }
inline Currency MinCurrency(Currency a, Currency b) { return a < b ? a : b; }
inline double MaxFloat(double a, double b) { return a > b ? a : b; }
inline double MinFloat(double a, double b) { return a < b ? a : b; }
inline uint8_t MaxByte(uint8_t a, uint8_t b) { return a > b ? a : b; }

// One bit of a 32-bit mask (the server's user rights); the bit number is
// taken mod 32 (its low five bits).
bool IsBitSet(uint32_t value, int bit);
void SetBitValue(uint32_t& value, int bit, bool on);

}  // namespace korvex
