/*
 * Converts between Currency, a 64-bit count of ten-thousandths, and two decimal forms: packed BCD
 * bytes and an older integer form that carries its own scale. In the packed form byte 0 holds the
 * number of digits, byte 1 the decimal places with the sign in its top bit, and the digits follow
 * two to a byte. Both readers build an unsigned 128-bit magnitude first and leave sign and range
 * to SignedCurrency.
 */
#include "engine/support/bcd.h"

#include "engine/support/literals.h"
#include "engine/support/src/literals_internal.h"

#include <cstring>
#include <string>

namespace korvex {

namespace {

// Wide enough for any 64-bit magnitude times ten, with room to test overflow.
using U128 = unsigned __int128;

constexpr int kDigitPositions = 64;
constexpr uint8_t kSignBit = 0x80;
constexpr uint8_t kPlacesMask = 0x3F;

// Position 0 is the most significant digit; even positions sit in the high half of their byte.
int DigitAt(const uint8_t* bcd, int position) {
  const uint8_t b = bcd[2 + position / 2];
  return position % 2 == 0 ? b >> 4 : b & 0x0F;
}

void PutDigit(uint8_t* bcd, int position, int digit) {
  uint8_t& b = bcd[2 + position / 2];
  if (position % 2 == 0)
    b = static_cast<uint8_t>((b & 0x0F) | (digit << 4));
  else
    b = static_cast<uint8_t>((b & 0xF0) | digit);
}

// Negating after the cast to unsigned also gives the lowest int64_t its right magnitude, 2^63.
uint64_t Magnitude(int64_t value) {
  return value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
}

}  // namespace

void CurrencyToBCD(int places, uint8_t* bcd, Currency value) {
  if (places < 0) places = 0;
  if (places > 31) places = 31;
  std::memset(bcd, 0, kBcdSize);
  bcd[0] = 32;
  bcd[1] = static_cast<uint8_t>(places);
  if (value == 0) return;

  uint64_t whole = Magnitude(value) / 10000;
  // Decimals beyond the requested places are cut, not rounded: 12.3456 with 2 places puts 1, 2, 3,
  // 4 at positions 28 to 31.
  const uint64_t fraction = Magnitude(value) % 10000;
  // The last integer digit sits at position 31 - places.
  for (int position = 31 - places; whole != 0 && position >= 0; --position) {
    PutDigit(bcd, position, static_cast<int>(whole % 10));
    whole /= 10;
  }
  static constexpr uint64_t kPlaceValue[4] = {1000, 100, 10, 1};
  for (int k = 0; k < 4 && k < places; ++k)
    PutDigit(bcd, 32 - places + k, static_cast<int>(fraction / kPlaceValue[k] % 10));
  if (value < 0) bcd[1] |= kSignBit;
}

bool TryBCDToCurrency(const uint8_t* bcd, Currency& value) {
  // The cap keeps a damaged length byte from leading the loop past 64 digits.
  const int precision = bcd[0] < kDigitPositions ? bcd[0] : kDigitPositions;
  const int places = bcd[1] & kPlacesMask;
  if (precision == 0) {
    value = 0;
    return true;
  }
  // Digit i stands for 10^(precision - 1 - i - places); the currency sums
  // the digits down to 10^-4 and looks at the rest only to round.
  U128 magnitude = 0;
  int fifth = 0;
  bool beyondFifth = false;
  for (int i = 0; i < precision; ++i) {
    const int digit = DigitAt(bcd, i);
    if (digit > 9) return false;
    const int exponent = precision - 1 - i - places;
    if (exponent >= -4) {
      magnitude = magnitude * 10 + static_cast<unsigned>(digit);
      // Stopping here keeps the next multiplication by ten far inside 128 bits, however many
      // digits follow.
      if (magnitude > (U128{1} << 64)) return false;
    } else if (exponent == -5) {
      fifth = digit;
    } else {
      beyondFifth |= digit != 0;
    }
  }
  // Fewer than four decimals in the form: scale up to ten-thousandths.
  for (int exponent = -places; exponent > -4; --exponent) {
    magnitude *= 10;
    if (magnitude > (U128{1} << 64)) return false;
  }
  // An exact half goes towards zero: 0.00005 becomes 0, while 0.000051 becomes 0.0001.
  if (fifth > 5 || (fifth == 5 && beyondFifth)) magnitude += 1;
  return literals_detail::SignedCurrency(magnitude, (bcd[1] & kSignBit) != 0, value);
}

Currency BCDToCurrency(const uint8_t* bcd) {
  Currency value = 0;
  return TryBCDToCurrency(bcd, value) ? value : 0;
}

// The last decimal digit of raw is the number of places, the rest the digits: 123506 means 12350
// with 6 places, 0.012350.
Currency ConvertOldBCDValue(int64_t raw) {
  const bool negative = raw < 0;
  const uint64_t magnitude = Magnitude(raw);
  const int places = static_cast<int>(magnitude % 10);
  const uint64_t digits = magnitude / 10;

  U128 scaled = digits;
  if (places <= 4) {
    for (int k = places; k < 4; ++k) scaled *= 10;
  } else {
    uint64_t divisor = 1;
    for (int k = 4; k < places; ++k) divisor *= 10;
    const uint64_t quotient = digits / divisor;
    const uint64_t remainder = digits % divisor;
    const uint64_t half = divisor / 2;
    scaled = quotient;
    // Here an exact half goes to the even neighbour: for 123506 the quotient 123 is odd and the
    // remainder 50 is half of 100, giving 124, or 0.0124.
    if (remainder > half || (remainder == half && (quotient & 1) != 0)) scaled += 1;
  }
  Currency value = 0;
  if (!literals_detail::SignedCurrency(scaled, negative, value)) {
    // The text the value stands for, as the message shows it.
    std::string text = std::to_string(digits);
    if (static_cast<int>(text.size()) < places) text.insert(0, places - text.size(), '0');
    if (places > 0) text.insert(text.size() - places, ".");
    if (text.front() == '.') text.insert(0, "0");
    if (negative) text.insert(0, "-");
    RaiseConvertError("'%s' is not a valid floating point value", text);
  }
  return value;
}

}  // namespace korvex
