// Numeric conversion of folded constants, the trailing-wildcard test and the
// literal text of the constants the optimizer makes.

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "engine/support/bcd.h"
#include "engine/expr/exp_optimizer.h"
#include "engine/support/field_types.h"
#include "engine/support/literals.h"
#include "engine/expr/src/exp_optimizer_internal.h"
#include "platform/core/byte_codec.h"

namespace korvex {

namespace {

using varnis::platform::DecodeFixed16;
using varnis::platform::DecodeFixed32;
using varnis::platform::DecodeFixed64;
using varnis::platform::EncodeFixed16;
using varnis::platform::EncodeFixed32;
using varnis::platform::EncodeFixed64;

// Classes sources as well as targets. Boolean and date are left out although they too are read
// into SourceNumber::integer, so IsConvertedPair has to list the pairs that involve them by name.
bool IsIntegerTarget(uint8_t type) {
  return type == kFieldSmallInt || type == kFieldInteger || type == kFieldWord ||
         type == kFieldLargeInt;
}

// Bytes of the stored form of the types converted here; 0 for others.
int32_t StoredSize(uint8_t type) {
  // These sizes must agree with the widths ReadSource decodes and WriteInteger encodes, because
  // ConvertNumericValue checks its two buffers against them and the helpers below do no check of
  // their own.
  switch (type) {
    case kFieldBoolean:
    case kFieldSmallInt:
    case kFieldWord:
      return 2;
    case kFieldDate:
    case kFieldInteger:
      return 4;
    case kFieldLargeInt:
    case kFieldFloat:
    case kFieldTimestamp:
      return 8;
    case kFieldBcd:
      return kBcdSize;
    default:
      return 0;
  }
}

struct IntegerRange {
  int64_t low;
  int64_t high;
};

// A type without a case gets the full 64-bit range. The date conversion therefore asks for the
// range of kFieldInteger: kFieldDate would get 64 bits here while only 32 are stored.
IntegerRange RangeOf(uint8_t type) {
  switch (type) {
    case kFieldSmallInt: return {INT16_MIN, INT16_MAX};
    case kFieldInteger: return {INT32_MIN, INT32_MAX};
    case kFieldWord: return {0, UINT16_MAX};
    default: return {INT64_MIN, INT64_MAX};
  }
}

// The source read once, in the widest form its type has.
struct SourceNumber {
  // Tells which of the three fields below holds the value; the other two stay 0. Integers are kept
  // apart from doubles because a double cannot hold every 64-bit integer: 9007199254740993 would
  // come back as 9007199254740992.
  enum class Form { kInteger, kFloat, kCurrency } form = Form::kInteger;
  int64_t integer = 0;  // integer types, boolean (0 or 1), date (day number)
  double real = 0;      // float, timestamp
  Currency currency = 0;
};

// Decodes the full width of the type with no length check, so the caller has to check first. A
// type without a case yields integer 0 and leaves p unread, which lets ConstantLiteralText call
// this for strings too.
SourceNumber ReadSource(uint8_t type, const uint8_t* p) {
  SourceNumber n;
  switch (type) {
    case kFieldBoolean: n.integer = NormalizeBoolean(DecodeFixed16(p)); break;
    // The cast restores the sign: 0xFFFF is -1 here and 65535 in the kFieldWord case.
    case kFieldSmallInt: n.integer = static_cast<int16_t>(DecodeFixed16(p)); break;
    case kFieldWord: n.integer = DecodeFixed16(p); break;
    case kFieldInteger:
    case kFieldDate: n.integer = static_cast<int32_t>(DecodeFixed32(p)); break;
    case kFieldLargeInt: n.integer = static_cast<int64_t>(DecodeFixed64(p)); break;
    case kFieldFloat:
    case kFieldTimestamp:
      n.form = SourceNumber::Form::kFloat;
      n.real = std::bit_cast<double>(DecodeFixed64(p));
      break;
    case kFieldBcd:
      n.form = SourceNumber::Form::kCurrency;
      n.currency = BCDToCurrency(p);
      break;
    default: break;
  }
  return n;
}

// Whether the pair is one the conversion table holds.
bool IsConvertedPair(uint8_t from, uint8_t to) {
  // Equal types are refused just like an unlisted pair, so a caller that wants a plain copy makes
  // it itself. The table is not symmetric either: a float converts to an integer but not to a
  // boolean, and a boolean converts to the integer types but not to float or BCD.
  if (from == to) return false;
  const bool integerFrom = IsIntegerTarget(from);
  switch (to) {
    case kFieldDate: return from == kFieldTimestamp;
    case kFieldTimestamp: return from == kFieldDate;
    case kFieldBoolean: return integerFrom;
    case kFieldSmallInt:
    case kFieldInteger:
    case kFieldWord:
    case kFieldLargeInt:
      return integerFrom || from == kFieldBoolean || from == kFieldFloat || from == kFieldBcd;
    case kFieldFloat: return integerFrom || from == kFieldBcd;
    case kFieldBcd: return integerFrom || from == kFieldFloat;
    default: return false;
  }
}

// The flag means that the value was cut to a bound or that a NaN became 0. A fraction that is
// merely dropped or rounded does not set it.
struct Clamped {
  int64_t value;
  bool saturated;
};

// For a word target, 70000 gives 65535 and -5 gives 0, both marked as saturated.
Clamped ClampInteger(int64_t v, IntegerRange range) {
  if (v < range.low) return {range.low, true};
  if (v > range.high) return {range.high, true};
  return {v, false};
}

// A double truncated toward zero into the range; NaN is 0.
Clamped TruncateInto(long double v, IntegerRange range) {
  // This test must come first: comparisons with NaN are false, so it would pass both bounds below
  // and reach a cast whose result is undefined.
  if (std::isnan(v)) return {0, true};
  // Truncating before the comparison keeps values just outside a bound from counting as saturated:
  // 32767.9 fits a small integer as 32767, and -0.5 fits a word as 0.
  const long double t = std::trunc(v);
  // Both bounds are exact in the 64-bit mantissa of long double.
  if (t < static_cast<long double>(range.low)) return {range.low, true};
  if (t > static_cast<long double>(range.high)) return {range.high, true};
  return {static_cast<int64_t>(t), false};
}

// A value in ten-thousandths rounded half to even into the currency range.
Clamped RoundToCurrency(long double scaled) {
  if (std::isnan(scaled)) return {0, true};
  const long double r = std::nearbyint(scaled);  // the default mode rounds half to even
  // 2^63 is exact; the largest currency is 2^63 - 1.
  constexpr long double kTwo63 = 9223372036854775808.0L;
  // The two tests differ on purpose. 2^63 itself does not fit and must be caught before the cast,
  // while -2^63 is the smallest valid value and passes.
  if (r >= kTwo63) return {INT64_MAX, true};
  if (r < -kTwo63) return {INT64_MIN, true};
  return {static_cast<int64_t>(r), false};
}

// The casts keep only the low bits, so a value must already lie in the range of its type. A small
// integer of -1 is stored as 0xFFFF.
void WriteInteger(uint8_t type, int64_t v, uint8_t* out) {
  switch (type) {
    case kFieldBoolean:
    case kFieldSmallInt:
    case kFieldWord:
      EncodeFixed16(out, static_cast<uint16_t>(v));
      break;
    case kFieldInteger:
    case kFieldDate:
      EncodeFixed32(out, static_cast<uint32_t>(v));
      break;
    default:
      EncodeFixed64(out, static_cast<uint64_t>(v));
      break;
  }
}

}  // namespace

// Works in stages: refuse unlisted pairs, refuse short buffers, read the source once, then convert
// by target. Both refusals return before anything is written, so `out` is untouched unless the
// conversion goes through.
TNumericConversion ConvertNumericValue(TNumericSource source, TNumericTarget target,
                                       std::span<uint8_t> out) {
  TNumericConversion result;
  if (!IsConvertedPair(source.DataType, target.DataType)) return result;
  const int32_t inSize = StoredSize(source.DataType);
  const int32_t outSize = StoredSize(target.DataType);
  if (source.Value.size() < static_cast<size_t>(inSize) || out.size() < static_cast<size_t>(outSize))
    return result;
  const SourceNumber n = ReadSource(source.DataType, source.Value.data());
  using Form = SourceNumber::Form;
  Clamped value{0, false};

  switch (target.DataType) {
    case kFieldDate: {
      // The day of the instant; its milliseconds rounded half to even first.
      const long double ms = std::nearbyint(static_cast<long double>(n.real));
      // Floor, not truncation, so that instants before day 0 land in the day they belong to: -1 ms
      // gives day -1, where truncation would give day 0.
      const long double day = std::floor(ms / kMsPerEngineDay);
      value = TruncateInto(day, RangeOf(kFieldInteger));
      WriteInteger(kFieldDate, value.value, out.data());
      break;
    }
    case kFieldTimestamp:
      EncodeFixed64(out.data(), std::bit_cast<uint64_t>(static_cast<double>(n.integer) * kMsPerEngineDay));
      break;
    case kFieldBoolean:
      // The test is made on the full integer, before narrowing to 16 bits; 65536 would otherwise
      // lose its only set bit and turn into false.
      WriteInteger(kFieldBoolean, n.integer != 0 ? 1 : 0, out.data());
      break;
    case kFieldFloat: {
      // The currency is divided in long double and narrowed once at the end: 12345 ten-thousandths
      // become 1.2345. Large 64-bit integers round to the nearest double, and that loss is not
      // reported as saturation.
      const double d = n.form == Form::kCurrency
                           ? static_cast<double>(static_cast<long double>(n.currency) / kCurrencyOne)
                           : static_cast<double>(n.integer);
      EncodeFixed64(out.data(), std::bit_cast<uint64_t>(d));
      break;
    }
    case kFieldBcd: {
      if (n.form == Form::kFloat) {
        value = RoundToCurrency(static_cast<long double>(n.real) * kCurrencyOne);
      } else {
        // The bounds are in whole units, so the clamp happens before the multiplication and the
        // product cannot overflow. The upper bound is 922337203685477; one more saturates.
        const IntegerRange whole{INT64_MIN / kCurrencyOne, INT64_MAX / kCurrencyOne};
        const Clamped c = ClampInteger(n.integer, whole);
        // A saturated value takes the extreme of the currency range itself, not the clamped whole
        // number times kCurrencyOne, which would fall short of it by a fraction of a unit.
        value = {c.saturated ? (c.value < 0 ? INT64_MIN : INT64_MAX) : c.value * kCurrencyOne,
                 c.saturated};
      }
      CurrencyToBCD(target.Scale, out.data(), value.value);
      break;
    }
    default: {  // the integer types
      const IntegerRange range = RangeOf(target.DataType);
      switch (n.form) {
        case Form::kInteger: value = ClampInteger(n.integer, range); break;
        case Form::kFloat: value = TruncateInto(static_cast<long double>(n.real), range); break;
        // Integer division drops the fraction toward zero, which matches TruncateInto for floats:
        // -19999 ten-thousandths give -1.
        case Form::kCurrency: value = ClampInteger(n.currency / kCurrencyOne, range); break;
      }
      WriteInteger(target.DataType, value.value, out.data());
      break;
    }
  }
  result.Converted = true;
  result.Saturated = value.saturated;
  result.Size = outSize;
  return result;
}

// With '%' as the wildcard, "abc%" and "abc%%" qualify and "a%b%" does not. An empty pattern has
// no wildcard at all and fails.
bool HasOnlyTrailingWildcard(std::string_view pattern, TWildcardSyntax syntax) {
  if (pattern.empty()) return false;
  const char w = syntax.Wildcard;
  const auto isEscape = [&](size_t i) { return syntax.Escape.has_value() && pattern[i] == *syntax.Escape; };
  // When the escape character is the wildcard itself, "%%" may mean an escaped '%', so such
  // patterns skip this shortcut and go through the escape tests below.
  if (pattern.front() == w && syntax.Escape != w &&
      std::all_of(pattern.begin(), pattern.end(), [w](char c) { return c == w; })) {
    return true;
  }
  const size_t n = pattern.size();
  if (pattern[n - 1] != w) return false;
  // With '\' as escape, the last character of "abc\%" is a literal '%', so the pattern has no
  // trailing wildcard.
  if (n >= 2 && isEscape(n - 2)) return false;
  for (size_t i = 0; i + 1 < n; ++i) {
    if (pattern[i] != w) continue;
    // Inside a run of wildcards only the last one is judged: in "a%%b%" the first '%' is passed
    // over and the second, followed by 'b', makes the pattern fail.
    if (pattern[i + 1] == w) continue;
    if (i >= 2 && isEscape(i - 1)) continue;
    return false;
  }
  return true;
}

namespace exp_optimizer {

// The view borrows the node's bytes and holds only while Value stays unchanged. A negative Size
// counts as 0, a Size beyond the buffer is cut to it, and the text ends at the first zero byte if
// there is one.
std::string_view ValueText(const TExpToken& node) {
  const size_t limit = std::min(static_cast<size_t>(std::max(node.Size, 0)), node.Value.size());
  const auto* p = reinterpret_cast<const char*>(node.Value.data());
  return std::string_view(p, strnlen(p, limit));
}

std::string ConstantLiteralText(const TExpToken& constant) {
  // NULL is settled before the value bytes are looked at, since a NULL node need not carry any.
  if (constant.IsNull) return "NULL";
  const int32_t need = StoredSize(constant.DataType);
  if (need > 0 && constant.Capacity() < need) return {};
  const uint8_t* p = constant.Value.data();
  const SourceNumber n = ReadSource(constant.DataType, p);
  // Doubles embedded quotes so that the text reads back as one literal: O'Brien becomes
  // 'O''Brien'.
  const auto quoted = [](std::string_view text) {
    std::string out = "'";
    for (char c : text) {
      out += c;
      if (c == '\'') out += '\'';
    }
    return out + "'";
  };
  try {
    switch (constant.DataType) {
      case kFieldString: return quoted(ValueText(constant));
      case kFieldBoolean: return n.integer != 0 ? "TRUE" : "FALSE";
      case kFieldSmallInt:
      case kFieldInteger:
      case kFieldWord:
      case kFieldLargeInt:
        return std::to_string(n.integer);
      case kFieldFloat: return FloatToEngineText(n.real);
      case kFieldBcd: return CurrencyToEngineText(n.currency);
      case kFieldDate: return quoted(DayNumberToEngineText(static_cast<int32_t>(n.integer)));
      case kFieldTime: return quoted(TimeMsToEngineText(static_cast<int32_t>(DecodeFixed32(p))));
      case kFieldTimestamp:
        // The limit lies below 2^63, about 9.22e18, so the cast to int64_t is defined. NaN,
        // infinities and larger values are written as plain numbers instead.
        if (std::isfinite(n.real) && std::fabs(n.real) < 9.0e18)
          return quoted(TimestampMsToEngineText(static_cast<int64_t>(std::nearbyint(n.real))));
        return FloatToEngineText(n.real);
      default: return {};
    }
  } catch (const EConvertError&) {
    // A date or time outside the calendar: the stored number instead.
    return constant.DataType == kFieldTimestamp ? FloatToEngineText(n.real)
                                                : std::to_string(constant.DataType == kFieldTime
                                                                     ? static_cast<int32_t>(DecodeFixed32(p))
                                                                     : n.integer);
  }
}

}  // namespace exp_optimizer

}  // namespace korvex
