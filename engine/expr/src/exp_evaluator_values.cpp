/*
 * Moves values between the raw bytes of an expression node and C++ numbers or texts, and raises an
 * error where a computed number or text does not fit. Reads decode the buffer as the node's
 * DataType directs, and the store routines run the same mapping backwards, ending in a fixed-width
 * write that clears IsNull. StoreInteger, StoreFloat and StoreCurrency hand values to one another
 * when the target type calls for another form, with the range checks applied on the way. Texts are
 * views into node buffers, so a view is good just as long as its buffer stays where it is.
 */
#include "engine/expr/src/exp_evaluator_values.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>

#include "engine/support/bcd.h"
#include "engine/support/engine_error.h"
#include "engine/expr/exp_typing.h"
#include "engine/support/text_helpers.h"
#include "platform/core/byte_codec.h"

namespace korvex::exp_eval {

using varnis::platform::DecodeFixed16;
using varnis::platform::DecodeFixed32;
using varnis::platform::DecodeFixed64;
using varnis::platform::EncodeFixed16;
using varnis::platform::EncodeFixed32;
using varnis::platform::EncodeFixed64;

namespace {

// Tests the bytes really present in the buffer, not the node's Size, which may claim more than is
// there.
bool Holds(const TExpToken& node, size_t width) { return node.Value.size() >= width; }

// 2^63 as extended floating point: the first value beyond the 64-bit range.
constexpr long double kTwoPow63 = 9223372036854775808.0L;

}  // namespace

// ---- Buffers ---------------------------------------------------------------------------

void EnsureCapacity(TExpToken& node, int32_t n) {
  if (node.Capacity() < n) node.SetDataCapacity(n);
}

int32_t UsableSize(const TExpToken& node) {
  // Size 10 over a 4-byte buffer gives 4, and Size -1 gives 0.
  return std::clamp(node.Size, 0, node.Capacity());
}

void SetNullResult(TExpToken& node) {
  const int32_t size = UsableSize(node);
  // The fill is skipped for an empty value, whose data pointer may be null; the flag below is set
  // either way.
  if (size > 0) std::memset(node.Value.data(), 0, static_cast<size_t>(size));
  node.IsNull = 1;
}

// ---- Reads -----------------------------------------------------------------------------

uint16_t Word16Of(const TExpToken& node) {
  return Holds(node, 2) ? DecodeFixed16(node.Value.data()) : 0;
}

int32_t Int32Of(const TExpToken& node) {
  return Holds(node, 4) ? static_cast<int32_t>(DecodeFixed32(node.Value.data())) : 0;
}

double DoubleOf(const TExpToken& node) {
  return Holds(node, 8) ? std::bit_cast<double>(DecodeFixed64(node.Value.data())) : 0.0;
}

int64_t IntegerValueOf(const TExpToken& node) {
  switch (node.DataType) {
    case kFieldSmallInt:
      // The cast carries the sign: the bits FFFF read as -1 here, but as 65535 for a word.
      return static_cast<int16_t>(Word16Of(node));
    case kFieldWord:
    case kFieldBoolean:
      return Word16Of(node);
    case kFieldInteger:
    case kFieldDate:
    case kFieldTime:
      return Int32Of(node);
    case kFieldLargeInt:
      return Holds(node, 8) ? static_cast<int64_t>(DecodeFixed64(node.Value.data())) : 0;
    default:
      return 0;
  }
}

Currency CurrencyOf(const TExpToken& node) {
  return Holds(node, kBcdSize) ? BCDToCurrency(node.Value.data()) : 0;
}

long double NumberOf(const TExpToken& node) {
  if (IsIntegerType(node.DataType)) return static_cast<long double>(IntegerValueOf(node));
  if (node.DataType == kFieldFloat) return DoubleOf(node);
  if (node.DataType == kFieldBcd) return static_cast<long double>(CurrencyOf(node)) / kCurrencyOne;
  return 0;
}

// Compares in the stored form, so no conversion can round a small value to 0. A float -0.0 counts
// as zero and NaN does not; a number too short for its type reads as 0 and so counts as zero.
bool IsZeroNumber(const TExpToken& node) {
  if (IsIntegerType(node.DataType)) return IntegerValueOf(node) == 0;
  if (node.DataType == kFieldFloat) return DoubleOf(node) == 0.0;
  if (node.DataType == kFieldBcd) return CurrencyOf(node) == 0;
  return false;
}

// ---- Writes ----------------------------------------------------------------------------

void WriteBoolean(TExpToken& node, bool value) { WriteInt16(node, value ? 1 : 0); }

void WriteInt16(TExpToken& node, uint16_t value) {
  // Must come before the encode, which writes through a bare pointer.
  EnsureCapacity(node, 2);
  EncodeFixed16(node.Value.data(), value);
  node.IsNull = 0;
}

void WriteInt32(TExpToken& node, uint32_t value) {
  EnsureCapacity(node, 4);
  EncodeFixed32(node.Value.data(), value);
  node.IsNull = 0;
}

void WriteInt64(TExpToken& node, uint64_t value) {
  EnsureCapacity(node, 8);
  EncodeFixed64(node.Value.data(), value);
  node.IsNull = 0;
}

void WriteDouble(TExpToken& node, double value) {
  WriteInt64(node, std::bit_cast<uint64_t>(value));
}

void WriteBcd(TExpToken& node, Currency value, uint8_t scale) {
  EnsureCapacity(node, kBcdSize);
  CurrencyToBCD(scale, node.Value.data(), value);
  node.IsNull = 0;
}

void StoreInteger(TExpToken& node, int64_t value, const TExpEvalEnvironment& env) {
  // Going through unsigned makes the narrowing below a plain cut of the high bits: 70000 stored as
  // smallint becomes 70000 - 65536 = 4464, with no error.
  const auto bits = static_cast<uint64_t>(value);
  switch (node.DataType) {
    case kFieldSmallInt:
    case kFieldWord:
      WriteInt16(node, static_cast<uint16_t>(bits));
      break;
    case kFieldInteger:
    case kFieldDate:
    case kFieldTime:
      WriteInt32(node, static_cast<uint32_t>(bits));
      break;
    case kFieldLargeInt:
      WriteInt64(node, bits);
      break;
    case kFieldBoolean:
      // Compared with 0 rather than cut to 16 bits, which would turn 65536 into false.
      WriteBoolean(node, value != 0);
      break;
    case kFieldFloat:
    case kFieldTimestamp:
      WriteDouble(node, static_cast<double>(value));
      break;
    case kFieldBcd:
      // Scaling by 10,000 can leave the 64-bit range even though the integer was inside it: 10^15
      // becomes 10^19, above 2^63, and raises before the node is written.
      StoreCurrency(node, CheckedCurrency(static_cast<long double>(value) * kCurrencyOne, env, node),
                    env);
      break;
    default:
      break;
  }
}

void StoreFloat(TExpToken& node, long double value, const TExpEvalEnvironment& env) {
  switch (node.DataType) {
    case kFieldFloat:
    case kFieldTimestamp:
      WriteDouble(node, static_cast<double>(value));
      break;
    case kFieldBcd:
      WriteBcd(node, CheckedCurrency(value * kCurrencyOne, env, node), node.Scale);
      break;
    default:
      if (IsIntegerType(node.DataType) || node.DataType == kFieldDate ||
          node.DataType == kFieldTime || node.DataType == kFieldBoolean) {
        // A value outside 64 bits raises here; one that merely exceeds the node's own width wraps
        // in StoreInteger.
        StoreInteger(node, CheckedTruncate(value, env, node), env);
      }
      break;
  }
}

void StoreCurrency(TExpToken& node, Currency value, const TExpEvalEnvironment& env) {
  switch (node.DataType) {
    case kFieldBcd:
      WriteBcd(node, value, node.Scale);
      break;
    case kFieldFloat:
      WriteDouble(node, static_cast<double>(static_cast<long double>(value) / kCurrencyOne));
      break;
    default:
      // Integer division drops the fraction toward zero: 19999 (1.9999) gives 1 and -19999 gives
      // -1. The two routines cannot call each other endlessly, since StoreInteger comes back here
      // for BCD alone.
      if (IsIntegerType(node.DataType)) StoreInteger(node, value / kCurrencyOne, env);
      break;
  }
}

// ---- Texts -----------------------------------------------------------------------------

std::string_view TextOf(const TExpToken& node) {
  return ZeroTerminatedText(reinterpret_cast<const char*>(node.Value.data()),
                            static_cast<size_t>(UsableSize(node)));
}

TerminatedText::TerminatedText(const TExpToken& node) {
  const std::string_view text = TextOf(node);
  // Looks in the whole buffer, not just within Size: with Size 3 and the bytes "abc" plus a zero,
  // the terminator past Size still counts. The length test comes first to keep the index inside
  // the buffer.
  if (text.size() < node.Value.size() && node.Value[text.size()] == 0) {
    text_ = reinterpret_cast<const char*>(node.Value.data());
  } else {
    copy_.assign(text);
    // The pointer may lead into this object's own string, so a memberwise copy would point into
    // the wrong object.
    text_ = copy_.c_str();
  }
}

void SetTextResult(TExpToken& node, std::string_view text) {
  // A part of a value already held always has a size; the limit only keeps
  // a malformed node (a full buffer without a zero) from overflowing it.
  const size_t length = std::min(text.size(), static_cast<size_t>(kExpMaxTextValueSize - 1));
  const auto size = static_cast<int32_t>(length + 1);
  node.SetDataSize(size);
  EnsureCapacity(node, size);
  // The text may lie in this same buffer, hence memmove. The zero has to follow the move: shifting
  // "bcd" to the front of "abcd" ends at index 3, where the source's "d" stood.
  if (length > 0) std::memmove(node.Value.data(), text.data(), length);
  node.Value[length] = 0;
  node.IsNull = 0;
}

int32_t TextResultSize(int64_t ruleSize, int64_t length, const TExpEvalEnvironment& env,
                       const TExpToken& at, std::string_view operation) {
  // A configured limit outside 1 to kExpMaxTextValueSize is replaced by that maximum. The bound
  // counts the terminating zero, so 100 allows 99 characters.
  const int32_t bound = env.MaxTextValueSize >= 1 && env.MaxTextValueSize <= kExpMaxTextValueSize
                            ? env.MaxTextValueSize
                            : kExpMaxTextValueSize;
  if (length > bound - 1) {
    const std::string message = "Text result of " + std::string(operation) + " is longer than " +
                                std::to_string(bound - 1) + " characters";
    RaiseError(env.FloatErrorCode,
               {.table = env.TableName, .message = message, .line = at.Line, .column = at.Column});
  }
  const int64_t needed = std::max<int64_t>(length, 0) + 1;
  const int64_t largestRuleSize = std::min<int64_t>(bound, kExpMaxVerifiedTextSize);
  // With ample limits, rule size 16 and length 5 give 16; rule size 10 and length 12 give 13.
  return static_cast<int32_t>(ruleSize >= needed && ruleSize <= largestRuleSize ? ruleSize : needed);
}

void ConcatenateTexts(const TExpToken& left, const TExpToken& right, TExpToken& result,
                      const TExpEvalEnvironment& env, std::string_view operation) {
  const std::string_view a = TextOf(left);
  const std::string_view b = TextOf(right);
  // Summed in 64 bits, as two large sizes could overflow 32. Sizes 11 and 6 give 16, one
  // terminator being shared; sizes 11 and 0 give 11.
  const int64_t ruleSize = int64_t{std::max(left.Size, 1)} + int64_t{std::max(right.Size, 1)} - 1;
  const auto length = static_cast<int64_t>(a.size() + b.size());
  const int32_t size = TextResultSize(ruleSize, length, env, result, operation);
  // The operands are other nodes: growing the result keeps their views valid.
  result.SetDataSize(size);
  EnsureCapacity(result, size);
  if (!a.empty()) std::memmove(result.Value.data(), a.data(), a.size());
  if (!b.empty()) std::memmove(result.Value.data() + a.size(), b.data(), b.size());
  result.Value[a.size() + b.size()] = 0;
  result.IsNull = 0;
}

// Sets the flag but never clears it, so it belongs after the text is written, as the text writers
// reset IsNull.
void NullWhenEmpty(TExpToken& node) {
  if (TextOf(node).empty()) node.IsNull = 1;
}

// ---- Floating-point faults -------------------------------------------------------------

void RaiseFloatFault(const TExpEvalEnvironment& env, const TExpToken& at, FloatFault fault) {
  std::string_view message = "Invalid floating point operation";
  if (fault == FloatFault::kOverflow) message = "Floating point overflow";
  if (fault == FloatFault::kZeroDivide) message = "Floating point division by zero";
  if (fault == FloatFault::kIntegerOverflow) message = "Integer overflow";
  RaiseError(env.FloatErrorCode,
             {.table = env.TableName, .message = message, .line = at.Line, .column = at.Column});
}

double CheckedDouble(long double result, long double a, long double b,
                     const TExpEvalEnvironment& env, const TExpToken& at) {
  if (std::isnan(a) || std::isnan(b)) return static_cast<double>(result);
  if (std::isnan(result)) RaiseFloatFault(env, at, FloatFault::kInvalidOperation);
  const auto stored = static_cast<double>(result);
  // Tested after narrowing because a finite extended result such as 1e400 becomes infinite only as
  // a double. An infinite operand lets an infinite result through.
  if (std::isinf(stored) && std::isfinite(a) && std::isfinite(b)) {
    RaiseFloatFault(env, at, FloatFault::kOverflow);
  }
  return stored;
}

Currency CheckedCurrency(long double result, const TExpEvalEnvironment& env, const TExpToken& at) {
  // nearbyint rounds halves to even in the default rounding mode.
  const long double rounded = std::nearbyint(result);
  // Written as a negated range test so that NaN, which fails every comparison, raises too. The
  // lower limit is allowed and the upper is not: -2^63 fits in 64 bits, 2^63 does not.
  if (!(rounded >= -kTwoPow63 && rounded < kTwoPow63)) {
    RaiseFloatFault(env, at, FloatFault::kInvalidOperation);
  }
  return static_cast<Currency>(rounded);
}

int64_t CheckedTruncate(long double value, const TExpEvalEnvironment& env, const TExpToken& at) {
  const long double whole = std::trunc(value);
  // Guards the cast below, which is undefined in C++ for a value outside the target's range.
  if (!(whole >= -kTwoPow63 && whole < kTwoPow63)) {
    RaiseFloatFault(env, at, FloatFault::kInvalidOperation);
  }
  return static_cast<int64_t>(whole);
}

}  // namespace korvex::exp_eval
