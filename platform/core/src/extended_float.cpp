#include "platform/core/src/extended_float.h"

#include "platform/core/byte_codec.h"

#include <bit>
#include <cmath>

namespace varnis::platform::detail {
namespace {

constexpr int kExponentBias = 16383;
constexpr uint16_t kExponentAllOnes = 0x7FFF;
constexpr uint64_t kIntegerBit = uint64_t{1} << 63;

}  // namespace

std::array<uint8_t, kExtendedSize> EncodeExtended(double value) {
  std::array<uint8_t, kExtendedSize> out{};
  const uint16_t sign = std::signbit(value) ? 0x8000 : 0;
  uint64_t significand = 0;
  uint16_t exponent = 0;
  if (std::isnan(value)) {
    significand = kIntegerBit | (uint64_t{1} << 62);  // quiet NaN
    exponent = kExponentAllOnes;
  } else if (std::isinf(value)) {
    significand = kIntegerBit;
    exponent = kExponentAllOnes;
  } else if (value != 0.0) {
    int exp2 = 0;
    // |value| = fraction * 2^exp2 with fraction in [0.5, 1); subnormal
    // doubles come out normalised, which the wider exponent can hold.
    const double fraction = std::frexp(std::fabs(value), &exp2);
    significand = static_cast<uint64_t>(std::ldexp(fraction, 64));
    exponent = static_cast<uint16_t>(exp2 - 1 + kExponentBias);
  }
  EncodeFixed64(out.data(), significand);
  EncodeFixed16(out.data() + 8, static_cast<uint16_t>(sign | exponent));
  return out;
}

std::optional<double> DecodeExtended(const uint8_t* bytes) {
  uint64_t significand = DecodeFixed64(bytes);
  const uint16_t signAndExponent = DecodeFixed16(bytes + 8);
  const bool negative = (signAndExponent & 0x8000) != 0;
  const int exponent = signAndExponent & kExponentAllOnes;
  const auto withSign = [negative](double v) { return negative ? -v : v; };

  if (exponent == kExponentAllOnes) {
    if ((significand << 1) == 0) return withSign(HUGE_VAL);
    return std::nan("");
  }
  if (significand == 0) return withSign(0.0);

  // value = significand * 2^exp2. Exponent 0 (denormal) scales like 1.
  int exp2 = (exponent == 0 ? 1 : exponent) - kExponentBias - 63;
  const int shift = std::countl_zero(significand);
  significand <<= shift;
  exp2 -= shift;
  const int unbiased = exp2 + 63;  // value in [2^unbiased, 2^(unbiased+1))
  if (unbiased > 1023) return std::nullopt;

  // Bits a double keeps: 53 for a normal result, fewer for a subnormal one.
  const int keep = unbiased >= -1022 ? 53 : 53 - (-1022 - unbiased);
  if (keep < 0) return withSign(0.0);
  const int drop = 64 - keep;  // 11..64
  uint64_t kept = 0;
  bool roundUp = false;
  if (drop == 64) {
    // Only the rounding decides: at least half of the smallest subnormal.
    roundUp = significand > kIntegerBit;
  } else {
    kept = significand >> drop;
    const uint64_t rest = significand & ((uint64_t{1} << drop) - 1);
    const uint64_t half = uint64_t{1} << (drop - 1);
    roundUp = rest > half || (rest == half && (kept & 1) != 0);
  }
  kept += roundUp ? 1 : 0;
  // kept has at most 54 significant bits and its lowest bit stands for a
  // power of two a double can hold, so this is exact.
  const double result = std::ldexp(static_cast<double>(kept), exp2 + drop);
  if (std::isinf(result)) return std::nullopt;
  return withSign(result);
}

}  // namespace varnis::platform::detail
