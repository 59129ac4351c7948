// Type rules of expressions: operand sets, result types, message lists,
// computed text sizes and the fit of constants.

#include "engine/expr/exp_typing.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

#include "engine/support/bcd.h"
#include "engine/support/field_types.h"
#include "platform/core/byte_codec.h"

namespace korvex {

namespace {

using varnis::platform::DecodeFixed16;
using varnis::platform::DecodeFixed32;
using varnis::platform::DecodeFixed64;

constexpr bool IsMemo(TExpOperandType t) {
  return t.type == kFieldBlob && t.subtype == kSubtypeMemo;
}
constexpr bool IsIntegerType(uint8_t t) {
  return t == kFieldSmallInt || t == kFieldInteger || t == kFieldWord || t == kFieldLargeInt;
}
// The integer types without LargeInt, which the remainder rules of kOpMod treat apart.
constexpr bool IsSmallIntegerType(uint8_t t) {
  return t == kFieldSmallInt || t == kFieldInteger || t == kFieldWord;
}
constexpr bool IsNumericType(uint8_t t) {
  return IsIntegerType(t) || t == kFieldFloat || t == kFieldBcd;
}

// The right operand of a text on the left: a string admits only strings,
// anything else strings and memos.
TExpTypeRule TextPartnerRule(uint8_t rightType) {
  return rightType == kFieldString ? exp_rules::kString : exp_rules::kStringOrMemo;
}

// Rows of "=" and "<>", which the ordering comparisons and "+" share in part.
std::optional<TExpTypeRule> EqualityRightRule(TExpOperandType left, uint8_t rightType) {
  // rightType matters only where text stands on the left; the other rows depend on the left type
  // alone. A type without a row gives nullopt, whereas a BLOB that is not a memo has a row, the
  // kNothing rule.
  switch (left.type) {
    case kFieldDate:
    case kFieldTimestamp:
      return exp_rules::kDateOrTimestamp;
    case kFieldBlob:
      if (!IsMemo(left)) return exp_rules::kNothing;
      return TextPartnerRule(rightType);
    case kFieldString:
      return TextPartnerRule(rightType);
    case kFieldBoolean:
      // The first set holds type codes, the second subtype codes. Read with the name table in
      // TypeListText, this row admits Boolean, SmallInt, Integer, Word and LargeInt, with subtype
      // 29 letting AutoInc in.
      return TExpTypeRule{{4, 5, 6, 12, 18}, {0, 29}};
    case kFieldSmallInt:
    case kFieldInteger:
    case kFieldWord:
    case kFieldLargeInt:
      // The Boolean row plus Float (7) and BCD (8), with subtype 21 for Currency.
      return TExpTypeRule{{4, 5, 6, 7, 8, 12, 18}, {0, 21, 29}};
    case kFieldFloat:
    case kFieldBcd:
      return exp_rules::kNumeric;
    case kFieldBytes:
    case kFieldVarBytes:
      return exp_rules::kBytes;
    case kFieldTime:
      return exp_rules::kTime;
    default:
      return std::nullopt;
  }
}

// Numbers combine by one table for "+", "-" and "*".
uint8_t NumericCombination(uint8_t a, uint8_t b) {
  // The wider type wins, in the order Float, BCD, LargeInt, Integer. Two SmallInts therefore give
  // Integer, not SmallInt. A result of 0 means that at least one side is not a number.
  if (!IsNumericType(a) || !IsNumericType(b)) return 0;
  if (a == kFieldFloat || b == kFieldFloat) return kFieldFloat;
  if (a == kFieldBcd || b == kFieldBcd) return kFieldBcd;
  if (a == kFieldLargeInt || b == kFieldLargeInt) return kFieldLargeInt;
  return kFieldInteger;
}

// One direction of the result-type lookup; 0 when this order has no rule.
uint8_t ResultTypeInOrder(uint8_t code, uint8_t a, uint8_t b) {
  // Rows are written for one operand order where the other can be found by swapping;
  // BinaryResultType makes the second attempt. The specific text and date rows must come before
  // NumericCombination, which returns 0 for anything but numbers.
  switch (code) {
    case kOpAdd:
      if (a == kFieldString && b == kFieldString) return kFieldString;
      if ((a == kFieldString || a == kFieldBlob) && (b == kFieldString || b == kFieldBlob))
        return kFieldBlob;
      // The integer moves the date or time, so the left type is kept. An integer plus a date has
      // no row in this order and is found by the swapped lookup.
      if ((a == kFieldDate || a == kFieldTime || a == kFieldTimestamp) && IsIntegerType(b)) return a;
      return NumericCombination(a, b);
    case kOpSubtract:
      if (a == kFieldDate && b == kFieldDate) return kFieldInteger;
      if (a == kFieldTime && b == kFieldTime) return kFieldInteger;
      if ((a == kFieldDate || a == kFieldTime || a == kFieldTimestamp) && IsIntegerType(b)) return a;
      if ((a == kFieldDate || a == kFieldTime) && b == kFieldTimestamp) return kFieldFloat;
      if (a == kFieldTimestamp && (b == kFieldDate || b == kFieldTime || b == kFieldTimestamp))
        return kFieldFloat;
      return NumericCombination(a, b);
    case kOpMultiply:
      return NumericCombination(a, b);
    case kOpDivide:
      // A BCD with an integer type or another BCD stays BCD, in either order.
      if (a == kFieldBcd && (IsIntegerType(b) || b == kFieldBcd)) return kFieldBcd;
      if (IsIntegerType(a) && b == kFieldBcd) return kFieldBcd;
      // Reached by the pairs without BCD and by Float with BCD. Even two integers divide to Float,
      // so 7 / 2 is typed as a fraction.
      if (IsNumericType(a) && IsNumericType(b)) return kFieldFloat;
      return 0;
    case kOpMod:
      if (IsSmallIntegerType(a) && IsSmallIntegerType(b)) return kFieldInteger;
      // Covers a LargeInt on the left; a smaller integer with a LargeInt on the right gets the
      // same result through the swapped lookup.
      if (a == kFieldLargeInt && IsIntegerType(b)) return kFieldLargeInt;
      return 0;
    default:
      return 0;
  }
}

// ---- Reading constants ----

bool HasBytes(const TExpToken& node, size_t n) { return node.Value.size() >= n; }

// The eight bytes are decoded as an integer and their bit pattern is copied into a double, since
// reading them through a cast pointer would break aliasing and alignment rules. A buffer that is
// too short gives nullopt.
std::optional<double> DoubleValue(const TExpToken& node) {
  if (!HasBytes(node, 8)) return std::nullopt;
  const uint64_t bits = DecodeFixed64(node.Value.data());
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// Gives the value as a whole number of units, kCurrencyOne of them to 1. Both a short buffer and a
// BCD that TryBCDToCurrency refuses end as nullopt, which ExpValueFitsType counts as fitting.
std::optional<Currency> CurrencyValue(const TExpToken& node) {
  if (!HasBytes(node, kBcdSize)) return std::nullopt;
  Currency c = 0;
  if (!TryBCDToCurrency(node.Value.data(), c)) return std::nullopt;
  return c;
}

struct IntegerRange {
  int64_t low;
  int64_t high;
};

// Besides the limits, the answer tells ExpValueFitsType whether the target is an integer type at
// all: nullopt sends it on to its other rules.
std::optional<IntegerRange> RangeOf(uint8_t type) {
  switch (type) {
    case kFieldSmallInt: return IntegerRange{-32768, 32767};
    case kFieldWord: return IntegerRange{0, 65535};
    case kFieldInteger: return IntegerRange{std::numeric_limits<int32_t>::min(),
                                            std::numeric_limits<int32_t>::max()};
    case kFieldLargeInt: return IntegerRange{std::numeric_limits<int64_t>::min(),
                                             std::numeric_limits<int64_t>::max()};
    default: return std::nullopt;
  }
}

// Tells whether v is a whole number inside the range. For SmallInt, 2.5 fails at the trunc test
// and 40000.0 at the range test. Infinity and NaN fail at once.
bool DoubleIsIntegerIn(double v, IntegerRange range) {
  if (!std::isfinite(v) || std::trunc(v) != v) return false;
  // 2^63 itself is the first double beyond the largeint range.
  if (v < -9223372036854775808.0 || v >= 9223372036854775808.0) return false;
  // The cast is defined only for values an int64_t can hold, so the bounds above have to be tested
  // first. The lower bound is included because -2^63 is exactly representable.
  const auto i = static_cast<int64_t>(v);
  return i >= range.low && i <= range.high;
}

// Valid indexes are 0 to 4, so a scale must pass through ClampScale before it is used here.
constexpr int64_t kPow10[] = {1, 10, 100, 1000, 10000};
// The largest whole number that still fits an int64_t after multiplication by kCurrencyOne.
constexpr int64_t kCurrencyIntegerLimit = std::numeric_limits<int64_t>::max() / kCurrencyOne;

int ClampScale(uint8_t scale) { return scale > 4 ? 4 : scale; }

// True when the decimal number with `scale` places nearest to v reads back
// as exactly v: v was written with at most that many decimals.
bool DoubleHasAtMostDecimals(double v, int scale) {
  if (!std::isfinite(v)) return false;
  // Keeps the scaled product within what the cast to int64_t below can take.
  if (std::fabs(v) > static_cast<double>(kCurrencyIntegerLimit)) return false;
  // With v = 12.34 and scale 2 the units are 1234, the text becomes "12.34" and reads back as v,
  // so the answer is true. With 12.345 the units round to 1234 or 1235, and neither 12.34 nor
  // 12.35 reads back as v.
  const long double scaled = static_cast<long double>(v) * kPow10[scale];
  const auto units = static_cast<int64_t>(std::nearbyint(scaled));
  // Write units / 10^scale as decimal text and read it back correctly rounded.
  const uint64_t magnitude =
      units < 0 ? uint64_t{0} - static_cast<uint64_t>(units) : static_cast<uint64_t>(units);
  // The sign was taken off in unsigned arithmetic, where negating even the lowest int64_t is well
  // defined; it is put back after the decimal point has been placed.
  std::string digits = std::to_string(magnitude);
  if (scale > 0) {
    // Pads so that one digit stays before the point: 5 units at scale 2 become "005" and then
    // "0.05".
    if (digits.size() <= static_cast<size_t>(scale))
      digits.insert(0, static_cast<size_t>(scale) + 1 - digits.size(), '0');
    digits.insert(digits.size() - static_cast<size_t>(scale), 1, '.');
  }
  if (units < 0) digits.insert(0, 1, '-');
  double back = 0;
  // from_chars ignores the locale, so the point is read as a decimal point everywhere. The whole
  // text must be consumed for the comparison to count.
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), back);
  return ec == std::errc() && end == digits.data() + digits.size() && back == v;
}

// A double carries 53 significant bits, so larger integers may be rounded: 9007199254740993 (2^53
// + 1) becomes 9007199254740992 and fails the round trip.
bool IntegerFitsDouble(int64_t v) {
  const auto d = static_cast<double>(v);
  // Values near the top of the range round up to 2^63, which can't be cast back to int64_t, so
  // they are refused before the cast.
  if (d >= 9223372036854775808.0) return false;
  return static_cast<int64_t>(d) == v;
}

}  // namespace

// ---- Operand rules ----

std::optional<TExpTypeRule> BinaryLeftOperandRule(uint8_t code) {
  // The left operand is judged by the operator alone; the right one is then judged by
  // BinaryRightOperandRule, which also needs the left type. nullopt means the code has no row
  // here.
  switch (code) {
    case kOpAnd:
    case kOpOr:
      return exp_rules::kBoolean;
    case kOpEqual:
    case kOpNotEqual:
      return exp_rules::kAnyValue;
    case kOpGreater:
    case kOpLess:
    case kOpGreaterOrEqual:
    case kOpLessOrEqual:
      // Type 4, Boolean, is absent, so truth values can't be ordered, although EqualityRightRule
      // has a row for them.
      return TExpTypeRule{{1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 15, 18}, {0, 21, 22, 29, 31, 50}};
    case kOpAdd:
      // The ordering set without Bytes (9) and VarBytes (15).
      return TExpTypeRule{{1, 2, 3, 5, 6, 7, 8, 10, 11, 12, 18}, {0, 21, 22, 29, 31, 50}};
    case kOpSubtract:
      // Compared with "+", the texts and memos (1 and 3) drop out together with their subtypes.
      return TExpTypeRule{{2, 5, 6, 7, 8, 10, 11, 12, 18}, {0, 21, 29}};
    case kOpMultiply:
    case kOpDivide:
      return exp_rules::kNumeric;
    case kOpMod:
      return exp_rules::kInteger;
    default:
      return std::nullopt;
  }
}

// Picks the set the right operand must belong to. nullopt means that the left type has no row
// under this operator, or that the code is not one of these operators. rightType is only passed on
// to EqualityRightRule, where it steers the text rows.
std::optional<TExpTypeRule> BinaryRightOperandRule(uint8_t code, TExpOperandType left,
                                                   uint8_t rightType) {
  switch (code) {
    case kOpAnd:
    case kOpOr:
      if (left.type == kFieldBoolean) return exp_rules::kBoolean;
      return std::nullopt;
    case kOpEqual:
    case kOpNotEqual:
      return EqualityRightRule(left, rightType);
    case kOpGreater:
    case kOpLess:
    case kOpGreaterOrEqual:
    case kOpLessOrEqual:
      switch (left.type) {
        case kFieldDate:
        case kFieldTimestamp:
        case kFieldBlob:
        case kFieldString:
        case kFieldTime:
          return EqualityRightRule(left, rightType);
        // Numbers don't reuse the equality row here, because for an integer on the left that row
        // also admits Boolean.
        case kFieldSmallInt:
        case kFieldInteger:
        case kFieldFloat:
        case kFieldBcd:
        case kFieldWord:
        case kFieldLargeInt:
          return exp_rules::kNumeric;
        default:
          return std::nullopt;
      }
    case kOpAdd:
      switch (left.type) {
        case kFieldDate:
        case kFieldTime:
        case kFieldTimestamp:
          return exp_rules::kInteger;
        case kFieldBlob:
        case kFieldString:
          return EqualityRightRule(left, rightType);
        case kFieldSmallInt:
        case kFieldInteger:
        case kFieldWord:
        case kFieldLargeInt:
          // Types 2, 10 and 11 are included so that an integer may stand before a date, time or
          // timestamp, as in 1 + date. Float and BCD don't get this set.
          return TExpTypeRule{{2, 5, 6, 7, 8, 10, 11, 12, 18}, {0, 21, 29}};
        case kFieldFloat:
        case kFieldBcd:
          return exp_rules::kNumeric;
        default:
          return std::nullopt;
      }
    case kOpSubtract:
      switch (left.type) {
        case kFieldDate:
          // Admits another date, which gives a number of days as Integer, or an integer, which
          // gives a date.
          return TExpTypeRule{{2, 5, 6, 12, 18}, {0, 29}};
        case kFieldSmallInt:
        case kFieldInteger:
        case kFieldFloat:
        case kFieldBcd:
        case kFieldWord:
        case kFieldLargeInt:
          return exp_rules::kNumeric;
        case kFieldTime:
          return TExpTypeRule{{5, 6, 10, 12, 18}, {0, 29}};
        case kFieldTimestamp:
          // A timestamp may be reduced by a date, a time, another timestamp or an integer.
          // ResultTypeInOrder types the first three as Float and the last as a timestamp.
          return TExpTypeRule{{2, 5, 6, 10, 11, 12, 18}, {0, 29}};
        default:
          return std::nullopt;
      }
    case kOpMultiply:
    case kOpDivide:
      if (IsNumericType(left.type)) return exp_rules::kNumeric;
      return std::nullopt;
    case kOpMod:
      if (IsIntegerType(left.type)) return exp_rules::kInteger;
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

std::optional<TExpTypeRule> ComparableRightRule(TExpOperandType left, uint8_t rightType) {
  // Only BLOBs differ from "=": a memo meets memos and a BLOB meets BLOBs.
  if (left.type == kFieldBlob) {
    // The right type picks between two rules so that a string partner is measured against strings
    // and anything else against memos.
    if (IsMemo(left)) return rightType == kFieldString ? exp_rules::kString : exp_rules::kMemo;
    return exp_rules::kBlob;
  }
  return EqualityRightRule(left, rightType);
}

// Gives the source types from which a value may be cast to the target. Dates refuse Time (10) and
// times refuse Date (2), while a timestamp accepts both. Targets without a row, such as strings,
// bytes and BLOBs, give nullopt.
std::optional<TExpTypeRule> CastValueRule(uint8_t targetType) {
  switch (targetType) {
    case kFieldDate:
      return TExpTypeRule{{1, 2, 9, 11, 15}, {0, 31}};
    case kFieldBoolean:
    case kFieldSmallInt:
    case kFieldInteger:
    case kFieldFloat:
    case kFieldBcd:
    case kFieldWord:
    case kFieldLargeInt:
      return TExpTypeRule{{1, 4, 5, 6, 7, 8, 9, 12, 15, 18}, {0, 21, 29, 31}};
    case kFieldTime:
      return TExpTypeRule{{1, 9, 10, 11, 15}, {0, 31}};
    case kFieldTimestamp:
      return TExpTypeRule{{1, 2, 9, 10, 11, 15}, {0, 31}};
    default:
      return std::nullopt;
  }
}

// ---- Result rules ----

uint8_t UnaryResultType(uint8_t code, uint8_t operandType) {
  // NOT gives a truth value; the other unary codes keep the operand's type.
  return code == kOpNot ? kFieldBoolean : operandType;
}

uint8_t UnaryResultSubType(uint8_t code, TExpOperandType operand) {
  return code == kOpNot ? kSubtypeNone : operand.subtype;
}

// Comparisons, AND and OR are settled first, so they are Boolean even when an operand has no type
// yet (0). For arithmetic an untyped operand leaves the result untyped.
uint8_t BinaryResultType(uint8_t code, uint8_t leftType, uint8_t rightType) {
  switch (code) {
    case kOpEqual:
    case kOpNotEqual:
    case kOpGreater:
    case kOpLess:
    case kOpGreaterOrEqual:
    case kOpLessOrEqual:
    case kOpAnd:
    case kOpOr:
      return kFieldBoolean;
    default:
      break;
  }
  if (leftType == 0 || rightType == 0) return 0;
  const uint8_t inOrder = ResultTypeInOrder(code, leftType, rightType);
  // The second attempt swaps the operands. For 5 + date the first lookup ends in
  // NumericCombination with 0, and the swapped one finds the date row.
  return inOrder != 0 ? inOrder : ResultTypeInOrder(code, rightType, leftType);
}

uint8_t BinaryResultSubType(uint8_t code, TExpOperandType left, TExpOperandType right) {
  if (code == kOpAdd) {
    // Joining texts gives a memo as soon as a BLOB is on either side; this goes with the
    // kFieldBlob that ResultTypeInOrder returns for the same pairs.
    if (left.type == kFieldBlob) return kSubtypeMemo;
    if (left.type == kFieldString && right.type == kFieldBlob) return kSubtypeMemo;
  }
  if (code == kOpAdd || code == kOpSubtract || code == kOpMultiply || code == kOpDivide) {
    // Money survives arithmetic only against a number, on either side, so money times an integer
    // stays money. kOpMod is left out and drops the subtype.
    const bool leftMoney = left.subtype == kSubtypeMoney && IsNumericType(right.type);
    const bool rightMoney = right.subtype == kSubtypeMoney && IsNumericType(left.type);
    if (leftMoney || rightMoney) return kSubtypeMoney;
  }
  return kSubtypeNone;
}

// Types whose length is declared have no fixed size and give nullopt, as does a code that is not a
// field type, including the 0 of an untyped node. Callers must test the result before using it.
std::optional<int32_t> FixedValueSize(uint8_t type) {
  // A BLOB value in an expression is its 8-byte reference, as stored.
  if (!IsFieldType(type) || HasDeclaredLength(type)) return std::nullopt;
  return FieldStorageSize(type, kSubtypeNone, 0);
}

// Clamps to 1 up to kExpMaxVerifiedTextSize. The parameter is 64 bits wide so that callers can add
// or multiply sizes before the limit is applied.
int32_t BoundedTextSize(int64_t size) {
  if (size < 1) return 1;
  if (size > kExpMaxVerifiedTextSize) return kExpMaxVerifiedTextSize;
  return static_cast<int32_t>(size);
}

// ---- Messages ----

std::string TypeListText(const TExpTypeRule& rule) {
  struct Name {
    const char* text;
    uint8_t type;
    int subtype;  // -1: any subtype of the set
  };
  static constexpr Name kNames[] = {
      {"FixedChar", 1, 31}, {"GUID", 1, 50},     {"String", 1, 0},     {"Bytes", 9, -1},
      {"VarBytes", 15, -1}, {"Boolean", 4, -1},  {"SmallInt", 5, -1},  {"Word", 12, -1},
      {"AutoInc", 6, 29},   {"Integer", 6, 0},   {"LargeInt", 18, -1}, {"Currency", 7, 21},
      {"Float", 7, 0},      {"BCD", 8, -1},      {"Date", 2, -1},      {"Time", 10, -1},
      {"Timestamp", 11, -1}, {"Memo", 3, 22},    {"Graphic", 3, 26},   {"BLOB", 3, 0},
  };
  std::string text = "NULL";
  int appended = 0;
  for (const Name& name : kNames) {
    if (!rule.types.Contains(name.type)) continue;
    // Type and subtype are tested separately, not as pairs: a rule with types 1 and 3 and subtype
    // 0 lists both String and BLOB.
    if (name.subtype >= 0 && !rule.subtypes.Contains(static_cast<uint8_t>(name.subtype))) continue;
    text += ", ";
    text += name.text;
    ++appended;
  }
  if (appended >= 2) {
    // The last blank is the one before the last name, which holds only as long as no name in the
    // table contains a blank.
    const size_t blank = text.rfind(' ');
    text.replace(blank, 1, " or ");
  }
  return text + " expression";
}

std::string KindListText(const TExpCodeSet& kinds) {
  struct Name {
    const char* text;
    uint8_t kind;
  };
  static constexpr Name kNames[] = {
      {"unary operator", kTokenUnaryOperator},
      {"binary operator", kTokenBinaryOperator},
      {"compare operator", kTokenCompareOperator},
      {"extended binary operator", kTokenExtendedBinaryOperator},
      {"column name", kTokenColumnName},
      {"constant value", kTokenConstantValue},
      {"function name", kTokenFunctionName},
  };
  std::string text;
  int appended = 0;
  for (const Name& name : kNames) {
    if (!kinds.Contains(name.kind)) continue;
    if (appended > 0) text += ", ";
    text += name.text;
    ++appended;
  }
  if (appended >= 2) {
    // The last comma is searched for, not the last blank, because these names contain blanks
    // themselves. "column name, constant value" becomes "column name, or constant value".
    const size_t comma = text.rfind(',');
    text.insert(comma + 1, " or");
  }
  return text;
}

// ---- Constants that do not fit ----

std::optional<int64_t> ExpIntegerValue(const TExpToken& node) {
  const uint8_t* v = node.Value.data();
  switch (node.DataType) {
    case kFieldBoolean:
      if (!HasBytes(node, 2)) return std::nullopt;
      return DecodeFixed16(v) != 0 ? 1 : 0;
    case kFieldSmallInt:
      if (!HasBytes(node, 2)) return std::nullopt;
      return static_cast<int16_t>(DecodeFixed16(v));
    case kFieldWord:
      if (!HasBytes(node, 2)) return std::nullopt;
      return DecodeFixed16(v);
    case kFieldInteger:
      if (!HasBytes(node, 4)) return std::nullopt;
      return static_cast<int32_t>(DecodeFixed32(v));
    case kFieldLargeInt:
      if (!HasBytes(node, 8)) return std::nullopt;
      return static_cast<int64_t>(DecodeFixed64(v));
    default:
      return std::nullopt;
  }
}

// Answers false only for a value shown not to fit. NULL fits every type, and a value that can't be
// read, or a pair of types without a rule, counts as fitting. Integer targets are handled first,
// through their range.
bool ExpValueFitsType(const TExpToken& constant, uint8_t type, uint8_t subtype, uint8_t scale) {
  (void)subtype;  // no subtype changes what a type holds
  if (constant.IsNull) return true;
  const uint8_t from = constant.DataType;

  if (const auto range = RangeOf(type)) {
    if (from == kFieldBoolean) return false;  // a truth value, not the number 1
    if (IsIntegerType(from)) {
      const auto v = ExpIntegerValue(constant);
      return !v || (*v >= range->low && *v <= range->high);
    }
    if (from == kFieldFloat) {
      const auto v = DoubleValue(constant);
      return !v || DoubleIsIntegerIn(*v, *range);
    }
    if (from == kFieldBcd) {
      const auto c = CurrencyValue(constant);
      if (!c) return true;
      // Any fraction is lost in an integer, so 2.5 is refused before the whole part is compared
      // with the range.
      if (*c % kCurrencyOne != 0) return false;
      const int64_t whole = *c / kCurrencyOne;
      return whole >= range->low && whole <= range->high;
    }
    return true;
  }

  switch (type) {
    case kFieldFloat:
      // Only LargeInt among the integers can exceed the 53 significant bits of a double; the
      // others are at most 32 bits wide and convert exactly.
      if (from == kFieldLargeInt) {
        const auto v = ExpIntegerValue(constant);
        return !v || IntegerFitsDouble(*v);
      }
      return true;
    case kFieldBcd: {
      const int places = ClampScale(scale);
      if (IsIntegerType(from)) {
        const auto v = ExpIntegerValue(constant);
        // A whole number has no decimals to lose, so the scale plays no part; it only has to leave
        // room for the Currency factor.
        return !v || (*v >= -kCurrencyIntegerLimit && *v <= kCurrencyIntegerLimit);
      }
      if (from == kFieldFloat) {
        const auto v = DoubleValue(constant);
        return !v || DoubleHasAtMostDecimals(*v, places);
      }
      if (from == kFieldBcd) {
        const auto c = CurrencyValue(constant);
        // The value is held in ten-thousandths, so with 2 places the divisor is 100: 1.23 is 12300
        // and fits, while 1.2345 is 12345, leaves 45 and does not.
        return !c || *c % kPow10[4 - places] == 0;
      }
      return true;
    }
    case kFieldDate:
      if (from == kFieldTimestamp) {
        const auto v = DoubleValue(constant);
        // A timestamp fits a date only when it is a whole number of days; any remainder is a time
        // of day that the date would lose.
        return !v || (std::isfinite(*v) && std::fmod(*v, static_cast<double>(kMsPerEngineDay)) == 0);
      }
      return true;
    default:
      return true;
  }
}

}  // namespace korvex
