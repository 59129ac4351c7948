#include "engine/support/number_helpers.h"

#include "engine/support/literals.h"

#include <cmath>
#include <limits>

namespace korvex {

namespace {

constexpr uint8_t kMaxFloatDecimals = 20;
constexpr uint8_t kMaxCurrencyDecimals = 4;

// 2^63 and -2^63: the half-open range of doubles that fit an int64.
constexpr long double kInt64Limit = 9223372036854775808.0L;

long double ExtendedPower(uint8_t n, long double x) {
  long double r = 1.0L;
  for (uint8_t i = 0; i < n; ++i) r *= x;
  return r;
}

int64_t TruncToInt64(long double v) {
  if (!std::isfinite(v) || v >= kInt64Limit || v < -kInt64Limit) throw EMathError();
  return static_cast<int64_t>(v);
}

int64_t Pow10(uint8_t n) {
  int64_t r = 1;
  for (uint8_t i = 0; i < n; ++i) r *= 10;
  return r;
}

// a x b / 10000 rounded to nearest, ties to even, as the currency
// multiplication of the classic run-time rounds its product.
Currency MultiplyCurrency(Currency a, Currency b) {
  const __int128 product = static_cast<__int128>(a) * b;
  __int128 q = product / kCurrencyOne;
  const __int128 r = product % kCurrencyOne;
  const __int128 twice = (r < 0 ? -r : r) * 2;
  if (twice > kCurrencyOne || (twice == kCurrencyOne && (q % 2) != 0)) q += product < 0 ? -1 : 1;
  if (q > std::numeric_limits<int64_t>::max() || q < std::numeric_limits<int64_t>::min())
    throw EMathError();
  return static_cast<Currency>(q);
}

// r / q as the double nearest to the decimal value: one correctly rounded
// division when both are exact doubles.
double DivideByPowerOf10(int64_t r, long double q) {
  constexpr int64_t kExactInDouble = int64_t{1} << 53;
  if (r > -kExactInDouble && r < kExactInDouble)
    return static_cast<double>(r) / static_cast<double>(q);
  return static_cast<double>(static_cast<long double>(r) / q);
}

}  // namespace

double TruncateFloat(uint8_t decimals, double x) {
  if (x == 0) return 0;
  const uint8_t n = decimals < kMaxFloatDecimals ? decimals : kMaxFloatDecimals;
  if (n == 0) return static_cast<double>(TruncToInt64(x));
  const long double q = ExtendedPower(n, 10.0L);
  return DivideByPowerOf10(TruncToInt64(x * q), q);
}

double RoundFloat(uint8_t decimals, double x) {
  if (x == 0) return 0;
  if (!std::isfinite(x)) return x;
  const uint8_t n = decimals < kMaxFloatDecimals ? decimals : kMaxFloatDecimals;
  const long double half = x < 0 ? -0.5L : 0.5L;
  if (n == 0) return static_cast<double>(std::trunc(static_cast<long double>(x) + half));
  const long double scaled = x * ExtendedPower(n, 10.0L);
  // At this size the double has no digit left to round at n decimals.
  if (std::fabs(scaled) >= kInt64Limit) return x;
  const long double p = ExtendedPower(n, 0.1L);
  // 0.1^n has no exact binary form, so x / p can land just below an exact
  // half (0.125 to 2 decimals would give 0.12). An exact half, seen in the
  // exact scaling by 10^n, goes away from zero as promised.
  if (std::fabs(scaled - std::trunc(scaled)) == 0.5L)
    return static_cast<double>(std::trunc(scaled + half) * p);
  return static_cast<double>(std::trunc(x / p + half) * p);
}

double FloatIntPart(double x) { return std::trunc(x); }

double FloatPower(uint8_t n, double x) {
  double r = 1.0;
  for (uint8_t i = 0; i < n; ++i) r *= x;
  return r;
}

Currency RoundCurrency(uint8_t decimals, Currency c) {
  if (c == 0) return 0;
  const uint8_t n = decimals < kMaxCurrencyDecimals ? decimals : kMaxCurrencyDecimals;
  const int64_t unit = Pow10(kMaxCurrencyDecimals - n);
  int64_t q = c / unit;
  const int64_t r = c % unit;
  // |r| < unit <= 10000, so doubling cannot overflow.
  if ((r < 0 ? -r : r) * 2 >= unit) q += c < 0 ? -1 : 1;
  int64_t result;
  if (__builtin_mul_overflow(q, unit, &result)) throw EMathError();
  return result;
}

Currency TruncateCurrency(uint8_t decimals, Currency c) {
  if (c == 0) return 0;
  const uint8_t n = decimals < kMaxCurrencyDecimals ? decimals : kMaxCurrencyDecimals;
  const int64_t unit = Pow10(kMaxCurrencyDecimals - n);
  return c / unit * unit;
}

Currency CurrencyIntPart(Currency c) { return c / kCurrencyOne * kCurrencyOne; }

Currency CurrencyPower(uint8_t n, Currency x) {
  if (n == 0) return kCurrencyOne;
  if (x == 0 || n == 1) return x;
  Currency r = x;
  for (uint8_t i = 1; i < n; ++i) r = MultiplyCurrency(r, x);
  return r;
}

std::string IntegerToString(int32_t value) { return std::to_string(value); }

int32_t StringToInteger(std::string_view text) {
  static constexpr std::string_view kMessage = "'%s' is not a valid integer value";
  std::string_view s = text;
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (!s.empty() && s.front() == '$') {
    base = 16;
    s.remove_prefix(1);
  } else if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  if (s.empty()) RaiseConvertError(kMessage, text);
  int64_t value = 0;
  for (char c : s) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      RaiseConvertError(kMessage, text);
    }
    value = value * base + digit;
    // Decimal values must fit; hexadecimal ones are a 32-bit pattern.
    const int64_t limit = base == 16 ? int64_t{0xFFFFFFFF} : (negative ? int64_t{1} << 31 : (int64_t{1} << 31) - 1);
    if (value > limit) RaiseConvertError(kMessage, text);
  }
  if (base == 16) {
    const auto pattern = static_cast<int32_t>(static_cast<uint32_t>(value));
    return negative ? static_cast<int32_t>(0u - static_cast<uint32_t>(pattern)) : pattern;
  }
  return static_cast<int32_t>(negative ? -value : value);
}

std::string FloatToString(double value, const varnis::platform::FormatSettings& settings) {
  return varnis::platform::FloatToStr(value, settings);
}

int32_t IncrementWrapped(int32_t value) {
  return value == std::numeric_limits<int32_t>::max() ? 1 : value + 1;
}

bool IsBitSet(uint32_t value, int bit) {
  return (value >> (static_cast<unsigned>(bit) & 31u)) & 1u;
}

void SetBitValue(uint32_t& value, int bit, bool on) {
  const uint32_t mask = uint32_t{1} << (static_cast<unsigned>(bit) & 31u);
  value = on ? (value | mask) : (value & ~mask);
}

}  // namespace korvex
