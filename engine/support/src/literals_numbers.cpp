/*
 * Converts integers, currency amounts and floats from text and the latter two back, and maps clock
 * and calendar values to day numbers and milliseconds. Currency is a 64-bit count of
 * ten-thousandths, worked on as an unsigned magnitude plus a sign so that the most negative value
 * needs no path of its own. Its reader collects digits and a power of ten first, rounds once, and
 * leaves the final range test to SignedCurrency. Floats go to the platform routines with settings
 * picked by separator.
 */
#include "engine/support/src/literals_internal.h"

#include "engine/support/literals.h"
#include "engine/support/number_helpers.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace korvex::literals_detail {

namespace {

using U128 = unsigned __int128;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// The result is a view into the caller's characters and lives no longer than they do; a text of
// blanks alone gives an empty view.
std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::string AsciiUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// The classic 64-bit integer reading, with the grammar of StringToInteger:
// leading blanks, a sign, decimal digits or hexadecimal ones after "$" or
// "0x" (a 64-bit pattern), nothing after them.
bool ReadInt64(std::string_view text, int64_t& value) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  unsigned base = 10;
  if (!text.empty() && text.front() == '$') {
    base = 16;
    text.remove_prefix(1);
  } else if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return false;
  // Accumulate the magnitude unsigned, so that the most negative value reads.
  const uint64_t limit = base == 16 ? UINT64_MAX : negative ? uint64_t{1} << 63 : uint64_t{INT64_MAX};
  uint64_t magnitude = 0;
  for (char c : text) {
    unsigned digit = 0;
    if (IsDigit(c))
      digit = static_cast<unsigned>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f')
      digit = static_cast<unsigned>(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F')
      digit = static_cast<unsigned>(c - 'A' + 10);
    else
      return false;
    // Testing before multiplying keeps the magnitude from wrapping. At 922337203685477580 with the
    // positive decimal limit, a next digit 7 still passes, while 8 lowers the bound to
    // 922337203685477579 and is refused.
    if (magnitude > (limit - digit) / base) return false;
    magnitude = magnitude * base + digit;
  }
  // Negating in unsigned arithmetic lets a magnitude of 2^63 become the lowest value. Hexadecimal
  // digits are taken as a bit pattern, so "$FFFFFFFFFFFFFFFF" reads as -1.
  value = static_cast<int64_t>(negative ? 0 - magnitude : magnitude);
  return true;
}

bool ReadInt32(std::string_view text, int32_t& value) {
  try {
    // The assignment happens only after StringToInteger returns, so a refused text leaves value as
    // it was.
    value = StringToInteger(text);
    return true;
  } catch (const EConvertError&) {
    return false;
  }
}

std::string CurrencyText(Currency value, char decimalSeparator) {
  const bool negative = value < 0;
  // The cast comes before the negation because the lowest value has no positive counterpart in
  // int64_t.
  const uint64_t magnitude =
      negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  std::string out = negative ? "-" : "";
  out += std::to_string(magnitude / 10000);
  uint64_t fraction = magnitude % 10000;
  if (fraction != 0) {
    // All four places are filled from the right so that inner zeros survive: for -70 the fraction
    // 70 becomes "0070", is trimmed to "007" and gives "-0.007". The fraction is not zero here, so
    // the trimming stops at a digit.
    std::string decimals(4, '0');
    for (int i = 3; i >= 0; --i) {
      decimals[static_cast<size_t>(i)] = static_cast<char>('0' + fraction % 10);
      fraction /= 10;
    }
    while (decimals.back() == '0') decimals.pop_back();
    out += decimalSeparator;
    out += decimals;
  }
  return out;
}

bool SignedCurrency(U128 magnitude, bool negative, Currency& value) {
  const U128 limit = negative ? (U128{1} << 63) : static_cast<U128>(INT64_MAX);
  if (magnitude > limit) return false;
  const uint64_t m = static_cast<uint64_t>(magnitude);
  value = negative ? static_cast<int64_t>(0 - m) : static_cast<int64_t>(m);
  return true;
}

bool ReadCurrency(std::string_view text, char decimalSeparator, Currency& value) {
  text = TrimBlanks(text);
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';

  // The significant digits (leading zeros dropped) and the power of ten
  // that turns them into ten-thousandths.
  std::string digits;
  size_t digitCount = 0;
  // One unit is 10000 ten-thousandths, hence the start at 4. Each decimal lowers it by one and the
  // exponent shifts it: "1.5" gives digits "15" and scale 3, that is 15000.
  int64_t scale = 4;
  while (i < text.size() && IsDigit(text[i])) {
    if (!(digits.empty() && text[i] == '0')) digits += text[i];
    ++i, ++digitCount;
  }
  if (i < text.size() && text[i] == decimalSeparator) {
    ++i;
    while (i < text.size() && IsDigit(text[i])) {
      if (!(digits.empty() && text[i] == '0')) digits += text[i];
      // Counts zeros that were not stored as well: "0.007" leaves digits "7" and scale 1, that is
      // 70.
      --scale;
      ++i, ++digitCount;
    }
  }
  if (digitCount == 0) return false;
  if (i < text.size() && (text[i] == 'E' || text[i] == 'e')) {
    ++i;
    bool expNegative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) expNegative = text[i++] == '-';
    size_t expDigits = 0;
    int64_t exponent = 0;
    while (i < text.size() && IsDigit(text[i])) {
      // Growth stops at six digits so that a long exponent cannot overflow; the remaining digits
      // are still consumed.
      if (exponent < 100000) exponent = exponent * 10 + (text[i] - '0');
      ++i, ++expDigits;
    }
    if (expDigits == 0) return false;
    scale += expNegative ? -exponent : exponent;
  }
  if (i != text.size()) return false;

  if (digits.empty()) {
    value = 0;
    return true;
  }
  // The whole part in ten-thousandths has (digits + scale) digits; more
  // than 19 can never fit 64 bits.
  const int64_t wholeDigits = static_cast<int64_t>(digits.size()) + scale;
  // The bound also keeps the magnitude within 128 bits and the scaling loop short. A 19-digit
  // value may still be too large, which SignedCurrency decides.
  if (wholeDigits > 19) return false;
  U128 magnitude = 0;
  if (scale >= 0) {
    for (char c : digits) magnitude = magnitude * 10 + static_cast<unsigned>(c - '0');
    for (int64_t k = 0; k < scale; ++k) magnitude *= 10;
  } else {
    // "1.23456" has scale -1, keeps 12345, drops the 6 and rounds to 12346. For ties, "0.00015"
    // keeps the odd 1 and becomes 2, while "0.00005" keeps nothing and stays 0.
    const size_t keep = wholeDigits > 0 ? static_cast<size_t>(wholeDigits) : 0;
    for (size_t k = 0; k < keep; ++k)
      magnitude = magnitude * 10 + static_cast<unsigned>(digits[k] - '0');
    // Round the dropped digits: above a half up, a half to the even neighbour.
    int firstDropped = 0;
    bool restNonZero = false;
    if (wholeDigits >= 0) {
      firstDropped = digits[keep] - '0';
      for (size_t k = keep + 1; k < digits.size(); ++k) restNonZero |= digits[k] != '0';
    } else {
      restNonZero = true;  // below a tenth of the last place: rounds to 0
    }
    if (firstDropped > 5 || (firstDropped == 5 && (restNonZero || (magnitude & 1) != 0)))
      magnitude += 1;
  }
  return SignedCurrency(magnitude, negative, value);
}

const varnis::platform::FormatSettings& SettingsWithDecimal(char decimalSeparator) {
  static const varnis::platform::FormatSettings point = [] {
    varnis::platform::FormatSettings s;
    s.decimalSeparator = '.';
    return s;
  }();
  static const varnis::platform::FormatSettings comma = [] {
    varnis::platform::FormatSettings s;
    s.decimalSeparator = ',';
    return s;
  }();
  if (decimalSeparator == '.') return point;
  if (decimalSeparator == ',') return comma;
  // One object per thread serves every other separator, so the returned reference changes with the
  // next such call on the same thread and must be used before it.
  thread_local varnis::platform::FormatSettings other;
  other.decimalSeparator = decimalSeparator;
  return other;
}

std::string FloatText(double value, char decimalSeparator) {
  return varnis::platform::FloatToStr(value, SettingsWithDecimal(decimalSeparator));
}

bool ReadFloat(std::string_view text, char decimalSeparator, double& value) {
  return varnis::platform::TryStrToFloat(text, value, SettingsWithDecimal(decimalSeparator));
}

std::string_view ZeroTerminatedText(const uint8_t* buffer, size_t size) {
  size_t length = 0;
  while (length < size && buffer[length] != 0) ++length;
  return {reinterpret_cast<const char*>(buffer), length};
}

bool EncodeTimeMs(int64_t hour, int64_t minute, int64_t second, int64_t millisecond, int32_t& ms) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
      millisecond < 0 || millisecond > 999)
    return false;
  ms = static_cast<int32_t>(((hour * 60 + minute) * 60 + second) * 1000 + millisecond);
  return true;
}

bool EncodeDayNumber(int64_t year, int64_t month, int64_t day, int32_t& dayNumber) {
  // The ranges are tested before the casts to int below can lose bits. A day that its month lacks,
  // such as 30 February, is left to DateToDayNumber, whose empty result becomes false.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31) return false;
  const auto n = varnis::platform::DateToDayNumber(
      {static_cast<int>(year), static_cast<int>(month), static_cast<int>(day)});
  if (!n) return false;
  dayNumber = *n;
  return true;
}

bool SplitDateTime(varnis::platform::TDateTime value, int32_t& dayNumber, int32_t& ms) {
  if (!std::isfinite(value)) return false;
  // The classic form: the whole part counts days, the fraction's magnitude
  // is the time of day, also before 1899 (-1.25 is 29 December 1899, 06:00).
  const double whole = std::trunc(value);
  // A coarse bound that keeps the cast to int64_t defined for huge values; the exact limits are
  // tested on the day number further down.
  if (whole < -700000.0 || whole > 3000000.0) return false;
  int64_t day = static_cast<int64_t>(whole) + varnis::platform::kDayNumberOf18991230;
  int64_t msOfDay = std::llround(std::fabs(value - whole) * 86400000.0);
  // A time within half a millisecond of midnight rounds up to a full day. It is carried into the
  // next day, since ms must stay below one day.
  if (msOfDay >= kMsPerEngineDay) {
    msOfDay -= kMsPerEngineDay;
    day += 1;
  }
  if (day < 1 || day > 3652059) return false;
  dayNumber = static_cast<int32_t>(day);
  ms = static_cast<int32_t>(msOfDay);
  return true;
}

varnis::platform::TDateTime JoinDateTime(int32_t dayNumber, int32_t ms) {
  const double whole = static_cast<double>(dayNumber - varnis::platform::kDayNumberOf18991230);
  const double fraction = static_cast<double>(ms) / 86400000.0;
  // Mirrors SplitDateTime: before day zero the time is subtracted, so whole -1 with 06:00 gives
  // -1.25. Adding it would give -0.75, which splits into another day and 18:00.
  return whole < 0 ? whole - fraction : whole + fraction;
}

}  // namespace korvex::literals_detail
