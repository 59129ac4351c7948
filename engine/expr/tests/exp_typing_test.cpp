// The type tables of expressions: message lists, result types and subtypes,
// computed text sizes and the fit of constants into a compared type.

#include "engine/expr/exp_typing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "engine/support/bcd.h"
#include "engine/support/field_types.h"
#include "platform/core/byte_codec.h"

namespace korvex {
namespace {

using varnis::platform::EncodeFixed16;
using varnis::platform::EncodeFixed32;
using varnis::platform::EncodeFixed64;

TEST(ExpTypeListText, NamesEverySetAsTheMessagesDo) {
  struct Case {
    const char* name;
    TExpTypeRule rule;
    const char* text;
  };
  // NULL opens each list. A single name follows after a plain comma; from two names on, the last
  // takes ", or", so bytes gives "NULL, Bytes, or VarBytes". The last row has type 6 with subtype
  // 21 only, a pairing that yields no name, so NULL is left alone.
  const Case cases[] = {
      {"boolean", exp_rules::kBoolean, "NULL, Boolean expression"},
      {"date time timestamp", exp_rules::kDateTimeOrTimestamp,
       "NULL, Date, Time, or Timestamp expression"},
      {"string", exp_rules::kString, "NULL, FixedChar, GUID, or String expression"},
      {"memo", exp_rules::kMemo, "NULL, Memo expression"},
      // Types and subtypes are separate sets: the strings' subtype 0 names BLOB too.
      {"string or memo", exp_rules::kStringOrMemo,
       "NULL, FixedChar, GUID, String, Memo, or BLOB expression"},
      {"integer", exp_rules::kInteger,
       "NULL, SmallInt, Word, AutoInc, Integer, or LargeInt expression"},
      {"integer or boolean", exp_rules::kIntegerOrBoolean,
       "NULL, Boolean, SmallInt, Word, AutoInc, Integer, or LargeInt expression"},
      {"numeric", exp_rules::kNumeric,
       "NULL, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or BCD expression"},
      {"bytes", exp_rules::kBytes, "NULL, Bytes, or VarBytes expression"},
      {"blob", exp_rules::kBlob, "NULL, Memo, Graphic, or BLOB expression"},
      {"nothing", exp_rules::kNothing, "NULL expression"},
      {"any value", exp_rules::kAnyValue,
       "NULL, FixedChar, GUID, String, Bytes, VarBytes, Boolean, SmallInt, Word, AutoInc, "
       "Integer, LargeInt, Currency, Float, BCD, Date, Time, Timestamp, Memo, Graphic, or BLOB "
       "expression"},
      // A type without the subtypes its names need contributes nothing.
      {"integer without subtypes", TExpTypeRule{{6}, {21}}, "NULL expression"},
  };
  for (const Case& c : cases) EXPECT_EQ(TypeListText(c.rule), c.text) << c.name;
}

TEST(ExpKindListText, JoinsTheLastKindWithOr) {
  EXPECT_EQ(KindListText(TExpCodeSet{kTokenColumnName}), "column name");
  EXPECT_EQ(KindListText(TExpCodeSet{kTokenColumnName, kTokenConstantValue}),
            "column name, or constant value");
  // The set is filled with the function kind first, yet the text starts with the unary operator:
  // the order comes from KindListText, not from the caller.
  EXPECT_EQ(KindListText(TExpCodeSet{kTokenFunctionName, kTokenUnaryOperator,
                                     kTokenBinaryOperator}),
            "unary operator, binary operator, or function name");
  EXPECT_EQ(KindListText(TExpCodeSet{kTokenNone}), "");
}

TEST(ExpBinaryResultType, FollowsTheOperatorTables) {
  struct Case {
    uint8_t code;
    uint8_t left;
    uint8_t right;
    uint8_t result;
  };
  // Operands and results are field type numbers, and result 0 means that no rule covers the pair.
  // BCD 8 with integer 6 stays 8, but BCD 8 with float 7 gives 7, and dividing 6 by 6 gives float
  // 7, not an integer. For dates the right operand decides: 2 minus 5 stays a date, while 2 minus
  // 2 gives integer 6. MOD has no rule for float 7 with 6.
  const Case cases[] = {
      // Comparisons, AND, OR: boolean, whatever the operands.
      {kOpEqual, 1, 1, 4}, {kOpLessOrEqual, 0, 0, 4}, {kOpAnd, 4, 4, 4}, {kOpOr, 4, 0, 4},
      // The number table, the same for +, - and *.
      {kOpAdd, 5, 12, 6}, {kOpSubtract, 6, 6, 6}, {kOpMultiply, 5, 18, 18},
      {kOpMultiply, 18, 5, 18}, {kOpAdd, 6, 7, 7}, {kOpAdd, 8, 7, 7}, {kOpSubtract, 7, 8, 7},
      {kOpAdd, 8, 6, 8}, {kOpMultiply, 12, 8, 8}, {kOpAdd, 18, 8, 8}, {kOpAdd, 18, 7, 7},
      // Texts.
      {kOpAdd, 1, 1, 1}, {kOpAdd, 1, 3, 3}, {kOpAdd, 3, 1, 3}, {kOpAdd, 3, 3, 3},
      // Dates and times with "+".
      {kOpAdd, 2, 6, 2}, {kOpAdd, 5, 2, 2}, {kOpAdd, 10, 18, 10}, {kOpAdd, 11, 12, 11},
      {kOpAdd, 2, 7, 0},
      // Dates and times with "-".
      {kOpSubtract, 2, 2, 6}, {kOpSubtract, 2, 5, 2}, {kOpSubtract, 2, 11, 7},
      {kOpSubtract, 10, 10, 6}, {kOpSubtract, 10, 6, 10}, {kOpSubtract, 10, 11, 7},
      {kOpSubtract, 11, 2, 7}, {kOpSubtract, 11, 10, 7}, {kOpSubtract, 11, 11, 7},
      {kOpSubtract, 11, 18, 11},
      // "/": BCD stays BCD with integers and BCD, in either order; else float.
      {kOpDivide, 6, 6, 7}, {kOpDivide, 8, 6, 8}, {kOpDivide, 6, 8, 8}, {kOpDivide, 8, 8, 8},
      {kOpDivide, 8, 7, 7}, {kOpDivide, 7, 8, 7}, {kOpDivide, 18, 12, 7},
      // MOD.
      {kOpMod, 5, 12, 6}, {kOpMod, 6, 6, 6}, {kOpMod, 18, 5, 18}, {kOpMod, 5, 18, 18},
      {kOpMod, 7, 6, 0},
      // Untyped operands and pairs without a rule.
      {kOpAdd, 0, 6, 0}, {kOpMultiply, 6, 0, 0}, {kOpAdd, 4, 4, 0}, {kOpMultiply, 1, 1, 0},
  };
  for (const Case& c : cases) {
    // The int casts matter for the message: a uint8_t is streamed as a character, so code 6 would
    // come out as a control character.
    EXPECT_EQ(BinaryResultType(c.code, c.left, c.right), c.result)
        << "code " << int(c.code) << " " << int(c.left) << " with " << int(c.right);
  }
}

TEST(ExpBinaryResultSubType, GivesMemoForTextWithBlobAndMoneyForMoneyArithmetic) {
  struct Case {
    uint8_t code;
    TExpOperandType left;
    TExpOperandType right;
    uint8_t result;
  };
  // A blob on either side of + gives memo 22, even for two blobs of subtype 0. Money 21 on either
  // side carries through arithmetic with numbers, so {6, 29} times {7, 21} gives 21. A comparison
  // drops it, and so does adding the money value to a date, type 2.
  const Case cases[] = {
      {kOpAdd, {3, 22}, {1, 0}, 22},    {kOpAdd, {3, 0}, {3, 0}, 22},
      {kOpAdd, {1, 0}, {3, 22}, 22},    {kOpAdd, {1, 0}, {1, 0}, 0},
      {kOpAdd, {7, 21}, {6, 0}, 21},    {kOpMultiply, {6, 29}, {7, 21}, 21},
      {kOpDivide, {7, 21}, {8, 0}, 21}, {kOpSubtract, {7, 21}, {7, 21}, 21},
      {kOpEqual, {7, 21}, {6, 0}, 0},   {kOpAdd, {7, 21}, {2, 0}, 0},
      {kOpAdd, {6, 29}, {6, 0}, 0},  // autoincrement is never carried
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BinaryResultSubType(c.code, c.left, c.right), c.result)
        << "code " << int(c.code) << " (" << int(c.left.type) << "," << int(c.left.subtype)
        << ") with (" << int(c.right.type) << "," << int(c.right.subtype) << ")";
  }
}

TEST(ExpFixedValueSize, GivesTheStoredSizeOfEveryFixedType) {
  struct Case {
    uint8_t type;
    std::optional<int32_t> size;
  };
  // Strings and byte fields give no value, since the type alone does not fix their size, and
  // neither do the type numbers 0, 13 and 255. A caller has to test the optional before using it
  // as a size.
  const Case cases[] = {
      {kFieldDate, 4},       {kFieldInteger, 4},          {kFieldTime, 4},
      {kFieldBoolean, 2},    {kFieldSmallInt, 2},         {kFieldWord, 2},
      {kFieldBlob, 8},       {kFieldFloat, 8},            {kFieldTimestamp, 8},
      {kFieldLargeInt, 8},   {kFieldBcd, kBcdSize},       {kFieldString, std::nullopt},
      {kFieldBytes, std::nullopt}, {kFieldVarBytes, std::nullopt}, {0, std::nullopt},
      {13, std::nullopt},    {255, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FixedValueSize(c.type), c.size) << "type " << int(c.type);
  }
}

TEST(ExpComparableRightRule, DiffersFromEqualityOnlyForBlobs) {
  struct Case {
    TExpOperandType left;
    uint8_t rightType;
    std::optional<TExpTypeRule> rule;
  };
  // The rule depends on both sides. With a string on the left, a string right gives the string
  // rule, but a blob right widens it to strings or memos. With a memo on the left, a string right
  // gives the string rule and a blob right the memo rule. A left side of type 0 has no rule at
  // all.
  const Case cases[] = {
      {{kFieldString, 0}, kFieldString, exp_rules::kString},
      {{kFieldString, 0}, kFieldBlob, exp_rules::kStringOrMemo},
      {{kFieldBlob, kSubtypeMemo}, kFieldString, exp_rules::kString},
      {{kFieldBlob, kSubtypeMemo}, kFieldBlob, exp_rules::kMemo},
      {{kFieldBlob, 0}, kFieldBlob, exp_rules::kBlob},
      {{kFieldDate, 0}, kFieldDate, exp_rules::kDateOrTimestamp},
      {{kFieldFloat, 0}, kFieldInteger, exp_rules::kNumeric},
      {{kFieldVarBytes, 0}, kFieldBytes, exp_rules::kBytes},
      {{kFieldTime, 0}, kFieldTime, exp_rules::kTime},
      {{0, 0}, kFieldString, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.left.type) << "/" << int(c.left.subtype));
    const auto rule = ComparableRightRule(c.left, c.rightType);
    // The check below dereferences both optionals, so a mismatch must end the test before it.
    ASSERT_EQ(rule.has_value(), c.rule.has_value());
    if (rule) {
      // Rules are compared through the text they produce, so two rules that list the same names
      // count as equal.
      EXPECT_EQ(TypeListText(*rule), TypeListText(*c.rule));
    }
  }
  // Integers and booleans meet booleans and all integer types.
  EXPECT_EQ(TypeListText(*ComparableRightRule({kFieldBoolean, 0}, kFieldInteger)),
            "NULL, Boolean, SmallInt, Word, AutoInc, Integer, or LargeInt expression");
  // A float on the right also brings Currency, Float and BCD into the list, which the boolean
  // against an integer above leaves out.
  EXPECT_EQ(TypeListText(*ComparableRightRule({kFieldWord, 0}, kFieldFloat)),
            "NULL, Boolean, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or BCD "
            "expression");
}

TEST(ExpBoundedTextSize, StaysWithinOneAndTheVerifiersLargestSize) {
  EXPECT_EQ(BoundedTextSize(-5), 1);
  EXPECT_EQ(BoundedTextSize(0), 1);
  EXPECT_EQ(BoundedTextSize(31), 31);
  // The int64_t conversion comes before the + 1, so the sum is formed in 64 bits whatever the
  // constant's own type. The largest int64_t in the next check must likewise be clamped, not cut
  // down to its low bits.
  EXPECT_EQ(BoundedTextSize(int64_t{kExpMaxVerifiedTextSize} + 1), kExpMaxVerifiedTextSize);
  EXPECT_EQ(BoundedTextSize(std::numeric_limits<int64_t>::max()), kExpMaxVerifiedTextSize);
}

// ---- The fit of constants ----

class Constant {
 public:
  // Writes v in the width of its type: two bytes for smallint, word and boolean, four for integer,
  // eight for the rest. The casts to unsigned keep the two's complement bits, so -5 as an integer
  // is stored as 0xFFFFFFFB.
  static Constant Integer(uint8_t type, int64_t v) {
    Constant c(type);
    if (type == kFieldSmallInt || type == kFieldWord || type == kFieldBoolean)
      EncodeFixed16(c.node.Value.data(), static_cast<uint16_t>(v));
    else if (type == kFieldInteger)
      EncodeFixed32(c.node.Value.data(), static_cast<uint32_t>(v));
    else
      EncodeFixed64(c.node.Value.data(), static_cast<uint64_t>(v));
    return c;
  }
  static Constant Double(uint8_t type, double v) {
    Constant c(type);
    uint64_t bits;
    // Copies the bit pattern; a numeric cast to uint64_t would turn 2.9 into 2.
    std::memcpy(&bits, &v, sizeof bits);
    EncodeFixed64(c.node.Value.data(), bits);
    return c;
  }
  // The amount v counts ten-thousandths whatever places says: 30000 with 4 places is 3.0000, and
  // 35000 with 1 place is 3.5. The places go both into the encoding and into the token's Scale.
  static Constant Bcd(Currency v, int places) {
    Constant c(kFieldBcd);
    CurrencyToBCD(places, c.node.Value.data(), v);
    c.node.Scale = static_cast<uint8_t>(places);
    return c;
  }
  // Rebuilds the token instead of moving the member: the delegated constructor sets Kind and
  // DataType, then AssignValue brings over the value. The factories return a local by value, so
  // this constructor must exist even where the compiler leaves the move out. Declaring it also
  // removes the implicit copy constructor.
  Constant(Constant&& other) noexcept : Constant(other.node.DataType) {
    node.AssignValue(other.node);
  }
  TExpToken node;

 private:
  // Sets kind and type but no data size. The factories write straight into Value afterwards, so
  // they count on a new token already having a buffer.
  explicit Constant(uint8_t type) {
    node.Kind = kTokenConstantValue;
    node.DataType = type;
  }
};

TEST(ExpValueFitsType, KeepsOnlyValuesTheTargetHoldsExactly) {
  const double kNaN = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    Constant constant;
    uint8_t type;
    uint8_t scale;
    bool fits;
  };
  // A value fits when nothing is lost. A double carries 53 significant bits, so 2^53 + 1 would
  // round to 2^53. For BCD the decimal value counts, not the binary one: 0.29 has no exact binary
  // form yet fits scale 2, while 2.00001 needs five places and fails scale 4. Magnitude is limited
  // too, as 10^15 is refused. Booleans are one-sided: TRUE does not fit an integer, but 5 fits a
  // boolean. The 36000000 milliseconds are ten hours, which a date would drop.
  Case cases[] = {
      {"100000 into smallint", Constant::Integer(kFieldInteger, 100000), kFieldSmallInt, 0, false},
      {"32767 into smallint", Constant::Integer(kFieldInteger, 32767), kFieldSmallInt, 0, true},
      {"-32768 into smallint", Constant::Integer(kFieldInteger, -32768), kFieldSmallInt, 0, true},
      {"-5 into word", Constant::Integer(kFieldInteger, -5), kFieldWord, 0, false},
      {"65535 into word", Constant::Integer(kFieldInteger, 65535), kFieldWord, 0, true},
      {"2^31 into integer", Constant::Integer(kFieldLargeInt, 2147483648LL), kFieldInteger, 0,
       false},
      {"2.9 into integer", Constant::Double(kFieldFloat, 2.9), kFieldInteger, 0, false},
      {"2.0 into integer", Constant::Double(kFieldFloat, 2.0), kFieldInteger, 0, true},
      {"-2.5 into largeint", Constant::Double(kFieldFloat, -2.5), kFieldLargeInt, 0, false},
      {"NaN into integer", Constant::Double(kFieldFloat, kNaN), kFieldInteger, 0, false},
      {"1e19 into largeint", Constant::Double(kFieldFloat, 1e19), kFieldLargeInt, 0, false},
      {"-2^63 into largeint", Constant::Double(kFieldFloat, -9223372036854775808.0),
       kFieldLargeInt, 0, true},
      {"BCD 3.0000 into integer", Constant::Bcd(30000, 4), kFieldInteger, 0, true},
      {"BCD 3.5 into integer", Constant::Bcd(35000, 1), kFieldInteger, 0, false},
      {"TRUE into integer", Constant::Integer(kFieldBoolean, 1), kFieldInteger, 0, false},
      {"5 into boolean", Constant::Integer(kFieldInteger, 5), kFieldBoolean, 0, true},
      {"2^53 + 1 into float", Constant::Integer(kFieldLargeInt, 9007199254740993LL), kFieldFloat,
       0, false},
      {"2^53 into float", Constant::Integer(kFieldLargeInt, 9007199254740992LL), kFieldFloat, 0,
       true},
      {"largest largeint into float", Constant::Integer(kFieldLargeInt, INT64_MAX), kFieldFloat, 0,
       false},
      {"1.005 into BCD scale 2", Constant::Double(kFieldFloat, 1.005), kFieldBcd, 2, false},
      {"0.29 into BCD scale 2", Constant::Double(kFieldFloat, 0.29), kFieldBcd, 2, true},
      {"1.005 into BCD scale 4", Constant::Double(kFieldFloat, 1.005), kFieldBcd, 4, true},
      {"2.00001 into BCD scale 4", Constant::Double(kFieldFloat, 2.00001), kFieldBcd, 4, false},
      {"-7.25 into BCD scale 2", Constant::Double(kFieldFloat, -7.25), kFieldBcd, 2, true},
      {"1e15 into BCD", Constant::Double(kFieldFloat, 1e15), kFieldBcd, 4, false},
      {"10^15 integer into BCD", Constant::Integer(kFieldLargeInt, 1000000000000000LL), kFieldBcd,
       2, false},
      {"BCD 1.2345 into BCD scale 2", Constant::Bcd(12345, 4), kFieldBcd, 2, false},
      {"BCD 1.2300 into BCD scale 2", Constant::Bcd(12300, 4), kFieldBcd, 2, true},
      {"timestamp at midnight into date",
       Constant::Double(kFieldTimestamp, 730000.0 * kMsPerEngineDay), kFieldDate, 0, true},
      {"timestamp at 10:00 into date",
       Constant::Double(kFieldTimestamp, 730000.0 * kMsPerEngineDay + 36000000), kFieldDate, 0,
       false},
      {"date into timestamp", Constant::Integer(kFieldDate, 730000), kFieldTimestamp, 0, true},
  };
  for (Case& c : cases) {
    EXPECT_EQ(ExpValueFitsType(c.constant.node, c.type, 0, c.scale), c.fits) << c.name;
  }
}

TEST(ExpValueFitsType, NullsAndMissingBuffersHaveNoValueToJudge) {
  // The table above refuses 100000 for a smallint, so a true result here can only come from the
  // NULL mark, although the value bytes were written.
  Constant null = Constant::Integer(kFieldInteger, 100000);
  null.node.IsNull = 1;
  EXPECT_TRUE(ExpValueFitsType(null.node, kFieldSmallInt, 0, 0));

  Constant freed = Constant::Integer(kFieldInteger, 100000);
  // Takes the buffer away without marking the token NULL, so the missing buffer alone has to be
  // noticed before any bytes are read.
  freed.node.SetDataCapacity(0);
  EXPECT_TRUE(ExpValueFitsType(freed.node, kFieldSmallInt, 0, 0));
  // Without a buffer the result is an empty optional, not zero, which keeps a missing value apart
  // from a stored 0.
  EXPECT_FALSE(ExpIntegerValue(freed.node).has_value());
}

}  // namespace
}  // namespace korvex
