// The verifier's rules per function: argument checks, result types and
// sizes, CAST sizes, the NULL-tolerant functions, custom functions and the
// source tables of LASTAUTOINC and IDENT_CURRENT.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/support/engine_error.h"
#include "engine/expr/exp_sql_services.h"
#include "engine/expr/exp_verifier.h"
#include "engine/support/field_types.h"
#include "engine/expr/tests/exp_verifier_fixture.h"

namespace korvex {
namespace {

using namespace exp_verifier_test;

// Function calls written as text go through the fixture's parser and verifier, and the tests then
// read the types, sizes, scales, links or errors the verifier left on the tree's nodes. A few
// trees are built by hand to reach values or sizes the text cannot give. Google Test builds a new
// fixture for each test, so a resolver or lookup replaced in one test does not reach the next. The
// rows of one table do share a parser and verifier, so nothing from one row may affect another.
class ExpVerifierFunctionTest : public VerifierFixture {};

// Negative, so it cannot be mistaken for a real size. The LIST rows use it, and the loop then
// skips the size check.
constexpr int32_t kAnySize = -1;  // the rule sets no size

// Checks the type, subtype, size and scale of the root node for one call after another. A new
// function or a changed size rule belongs in this table.
TEST_F(ExpVerifierFunctionTest, EveryFunctionGetsItsResultType) {
  struct Case {
    const char* text;
    uint8_t type;
    uint8_t subtype;
    int32_t size;
    uint8_t scale;
  };
  // Text sizes are one more than the characters they hold, and joining texts counts that extra
  // byte once: CONCAT(Code WITH Name) gives 11 + 21 - 1 = 31, and REPEAT('ab', 3) gives 2 * 3 + 1
  // = 7. CAST follows suit, with VARCHAR(512) giving 513, while BYTES(16) stays 16 because bytes
  // take no extra one.
  const Case cases[] = {
      // Aggregates.
      {"SUM(Small)", kFieldInteger, 0, 4, 0},
      {"SUM(Count16)", kFieldInteger, 0, 4, 0},
      {"SUM(Qty)", kFieldLargeInt, 0, 8, 0},
      {"SUM(Id)", kFieldLargeInt, 0, 8, 0},
      {"SUM(Price)", kFieldFloat, 0, 8, 0},
      {"SUM(Cash)", kFieldFloat, kSubtypeMoney, 8, 0},
      {"SUM(Amount)", kFieldBcd, 0, 34, 2},
      {"SUM(NULL)", kFieldFloat, 0, 8, 0},
      {"RUNSUM(Qty)", kFieldLargeInt, 0, 8, 0},
      {"AVG(Qty)", kFieldLargeInt, 0, 8, 0},
      {"AVG(OrderDate)", kFieldDate, 0, 4, 0},
      {"COUNT(*)", kFieldInteger, 0, 4, 0},
      {"COUNT(Name)", kFieldInteger, 0, 4, 0},
      {"MAX(Id)", kFieldInteger, 0, 4, 0},
      {"MIN(Name)", kFieldString, 0, 21, 0},
      {"MIN(Amount4)", kFieldBcd, 0, 34, 4},
      {"MAX(NULL)", kFieldFloat, 0, 8, 0},
      {"STDDEV(Small)", kFieldFloat, 0, 8, 0},
      {"LIST(Name)", kFieldBlob, kSubtypeMemo, kAnySize, 0},
      {"LIST(Name, ';')", kFieldBlob, kSubtypeMemo, kAnySize, 0},
      // Texts.
      {"UPPER(Name)", kFieldString, 0, 21, 0},
      {"UCASE(Fixed)", kFieldString, 31, 11, 0},
      {"LOWER(Notes)", kFieldBlob, kSubtypeMemo, 8, 0},
      {"SUBSTRING(Name FROM 2)", kFieldString, 0, 21, 0},
      {"SUBSTRING(Code, 2, 3)", kFieldString, 0, 11, 0},
      {"REPLACE('a' WITH 'bb' IN Code)", kFieldString, 0, 11, 0},
      {"POSITION('a' IN Name)", kFieldInteger, 0, 4, 0},
      {"OCCURS('a', Notes)", kFieldInteger, 0, 4, 0},
      {"TRIM(LEADING 'x' FROM Name)", kFieldString, 0, 21, 0},
      {"LTRIM(Code)", kFieldString, 0, 11, 0},
      {"ALLTRIM(Notes)", kFieldBlob, kSubtypeMemo, 8, 0},
      {"LENGTH(Name)", kFieldInteger, 0, 4, 0},
      {"LEFT(Name, 3)", kFieldString, 0, 21, 0},
      {"RIGHT(Code FOR 2)", kFieldString, 0, 11, 0},
      {"REPEAT('ab', 3)", kFieldString, 0, 7, 0},
      {"REPEAT(Name FOR Qty)", kFieldString, 0, 21, 0},
      {"CONCAT(Code WITH Name)", kFieldString, 0, 31, 0},
      {"CONCAT(Notes, Name)", kFieldBlob, kSubtypeMemo, 28, 0},
      // Dates, times and numbers.
      {"EXTRACT(YEAR FROM OrderDate)", kFieldInteger, 0, 4, 0},
      {"EXTRACT(HOUR, StartTime)", kFieldInteger, 0, 4, 0},
      {"EXTRACT(MSECOND FROM Stamp)", kFieldInteger, 0, 4, 0},
      {"YEARSFROMMSECS(Big)", kFieldInteger, 0, 4, 0},
      {"MSECSFROMMSECS(Price)", kFieldInteger, 0, 4, 0},
      {"ABS(Amount)", kFieldBcd, 0, 34, 2},
      {"ABS(Small)", kFieldSmallInt, 0, 2, 0},
      {"ROUND(Price TO 2)", kFieldFloat, 0, 8, 0},
      {"TRUNC(Amount)", kFieldBcd, 0, 34, 2},
      {"MOD(Qty, Small)", kFieldInteger, 0, 4, 0},
      {"MOD(Big, Qty)", kFieldLargeInt, 0, 8, 0},
      {"ACOS(Qty)", kFieldFloat, 0, 8, 0},
      {"SQRT(Amount)", kFieldFloat, 0, 8, 0},
      {"LOG10(Price)", kFieldFloat, 0, 8, 0},
      {"ATAN2(Qty, Price)", kFieldFloat, 0, 8, 0},
      {"POWER(Qty TO 2)", kFieldFloat, 0, 8, 0},
      {"CEILING(Price)", kFieldLargeInt, 0, 8, 0},
      {"FLOOR(Amount)", kFieldLargeInt, 0, 8, 0},
      {"PI()", kFieldFloat, 0, 8, 0},
      {"RAND(10)", kFieldFloat, 0, 8, 0},
      {"RAND", kFieldFloat, 0, 8, 0},
      {"SIGN(Price)", kFieldInteger, 0, 4, 0},
      {"CURRENT_DATE", kFieldDate, 0, 4, 0},
      {"CURRENT_TIME", kFieldTime, 0, 4, 0},
      {"CURRENT_TIMESTAMP", kFieldTimestamp, 0, 8, 0},
      {"CURRENT_GUID", kFieldString, 0, 39, 0},
      // CAST.
      {"CAST(Qty AS VARCHAR(512))", kFieldString, 0, 513, 0},
      {"CAST(Qty AS CHAR(10))", kFieldString, kSubtypeFixedText, 11, 0},
      {"CAST(Name AS GUID)", kFieldString, kSubtypeGuid, 39, 0},
      {"CAST(Name AS INTEGER)", kFieldInteger, 0, 4, 0},
      {"CAST(Qty AS SMALLINT)", kFieldSmallInt, 0, 2, 0},
      {"CAST(Qty AS LARGEINT)", kFieldLargeInt, 0, 8, 0},
      {"CAST(Price AS DECIMAL(10,4))", kFieldBcd, 0, 34, 4},
      {"CAST(Price AS DECIMAL)", kFieldBcd, 0, 34, 0},
      {"CAST(Qty AS MONEY)", kFieldFloat, kSubtypeMoney, 8, 0},
      {"CAST(Name AS BYTES(16))", kFieldBytes, 0, 16, 0},
      {"CAST(Name AS VARBYTES(512))", kFieldVarBytes, 0, 512, 0},
      {"CAST(Name AS MEMO)", kFieldBlob, kSubtypeMemo, 21, 0},
      {"CAST(Name AS DATE)", kFieldDate, 0, 4, 0},
      {"CAST(Stamp AS TIME)", kFieldTime, 0, 4, 0},
      {"CAST(NULL AS TIMESTAMP)", kFieldTimestamp, 0, 8, 0},
      {"CAST(Qty AS BOOLEAN)", kFieldBoolean, 0, 2, 0},
      // Text index and auto-increment values.
      {"TEXTSEARCH('a' IN Name)", kFieldBoolean, 0, 2, 0},
      {"TEXTOCCURS('a' IN Notes)", kFieldInteger, 0, 4, 0},
      {"LASTAUTOINC('orders')", kFieldInteger, 0, 4, 0},
      {"IDENT_CURRENT('orders')", kFieldInteger, 0, 4, 0},
      // Conditionals: the widest branch decides.
      {"IF(Qty > 1, 'x', 'yyy')", kFieldString, 0, 4, 0},
      {"IF(Active THEN Small ELSE Big)", kFieldLargeInt, 0, 8, 0},
      {"IFNULL(Name THEN Code ELSE 'x')", kFieldString, 0, 11, 0},
      {"NULLIF(Qty, 0)", kFieldInteger, 0, 4, 0},
      {"COALESCE(NULL, 1, 2.5)", kFieldFloat, 0, 8, 0},
      {"COALESCE(Small, Qty)", kFieldInteger, 0, 4, 0},
      {"COALESCE(Amount, Amount4)", kFieldBcd, 0, 34, 4},
      {"COALESCE(OrderDate, '2001-02-03')", kFieldDate, 0, 4, 0},
      {"CASE WHEN Qty > 1 THEN Small WHEN Qty > 2 THEN Big END", kFieldLargeInt, 0, 8, 0},
      {"CASE WHEN Qty > 1 THEN 1 ELSE Small END", kFieldInteger, 0, 4, 0},
      {"CASE Qty WHEN 1 THEN 'a' WHEN 2 THEN 'bbb' END", kFieldString, 0, 4, 0},
  };
  for (const Case& c : cases) {
    // The EXPECT checks do not stop the loop, so the trace is what tells which row failed.
    SCOPED_TRACE(c.text);
    // With kYes a Boolean function such as TEXTSEARCH would be wrapped in a comparison with TRUE,
    // and the root would no longer be the function whose result is checked.
    TExpTree tree = Verified(c.text, MakeConditions::kNo);
    // Holds for the forms without parentheses too, such as RAND and CURRENT_DATE, and for CASE and
    // CAST: each is a function node at the root.
    EXPECT_EQ(tree->Kind, kTokenFunctionName);
    EXPECT_EQ(tree->DataType, c.type);
    EXPECT_EQ(tree->SubType, c.subtype);
    if (c.size != kAnySize) {
      EXPECT_EQ(tree->Size, c.size);
    }
    EXPECT_EQ(tree->Scale, c.scale);
  }
}

// Compares the whole message, so the wording and the order of the type names in it are fixed by
// this test, as is the column reported.
TEST_F(ExpVerifierFunctionTest, FunctionsRejectArgumentsOfTheWrongKindOrType) {
  // These two lists recur in several rows. NULL leads both, because a NULL argument passes these
  // type checks.
  const std::string kInteger = "NULL, SmallInt, Word, AutoInc, Integer, or LargeInt expression";
  const std::string kDateTime = "NULL, Date, Time, or Timestamp expression";
  struct Case {
    const char* text;
    std::string message;  // before " in filter expression"
    const char* at;       // where the error is reported: first occurrence
  };
  // Limits are tested just outside the range, and the table of valid calls holds the values just
  // inside: length 0 and 513 fail while 512 passes, and scale 5 fails while 4 passes. For COALESCE
  // the first argument sets what the others must be, so 'x' fails after OrderDate where
  // '2001-02-03' is accepted. When no argument has a value, the error points at the first NULL.
  const Case cases[] = {
      {"SUM(Name)",
       "Expected NULL, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or BCD "
       "expression but instead found Name",
       "Name"},
      {"AVG(Name)",
       "Expected NULL, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, BCD, Date, "
       "Time, or Timestamp expression but instead found Name",
       "Name"},
      {"MIN(Notes)",
       "Expected NULL, FixedChar, GUID, String, SmallInt, Word, AutoInc, Integer, LargeInt, "
       "Currency, Float, BCD, Date, Time, or Timestamp expression but instead found Notes",
       "Notes"},
      {"UPPER(Qty)", "Expected NULL, Memo expression but instead found Qty", "Qty"},
      {"CONCAT(Name, Wide)",
       "Expected NULL, FixedChar, GUID, or String expression but instead found Wide", "Wide"},
      {"SUBSTRING(Name FROM 'a')", "Expected " + kInteger + " but instead found 'a'", "'a'"},
      {"REPEAT('ab', 1.5)", "Expected " + kInteger + " but instead found 1.5", "1.5"},
      {"ROUND(Price, 1.5)", "Expected " + kInteger + " but instead found 1.5", "1.5"},
      {"MOD(Price, 2)", "Expected " + kInteger + " but instead found Price", "Price"},
      {"RAND(Price)", "Expected " + kInteger + " but instead found Price", "Price"},
      {"EXTRACT(YEAR FROM 'x')", "Expected " + kDateTime + " but instead found 'x'", "'x'"},
      {"EXTRACT(DAY FROM Qty)", "Expected " + kDateTime + " but instead found Qty", "Qty"},
      {"IF('x', 1, 2)",
       "Expected NULL, Boolean, SmallInt, Word, AutoInc, Integer, or LargeInt expression but "
       "instead found 'x'",
       "'x'"},
      {"CASE WHEN Price THEN 1 END",
       "Expected NULL, Boolean, SmallInt, Word, AutoInc, Integer, or LargeInt expression but "
       "instead found Price",
       "Price"},
      {"COALESCE(Qty, Name)",
       "Expected NULL, Boolean, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or "
       "BCD expression but instead found Name",
       "Name"},
      {"COALESCE(OrderDate, 'x')", "Expected " + kDateTime + " but instead found 'x'", "'x'"},
      {"TEXTSEARCH('a' IN 'b')", "Expected column name but instead found 'b'", "'b'"},
      {"TEXTOCCURS('a' IN Qty)", "Expected NULL, Memo expression but instead found Qty", "Qty"},
      {"LASTAUTOINC(Name)", "Expected constant value but instead found Name", "Name"},
      {"IDENT_CURRENT(3)", "Expected NULL, Memo expression but instead found 3", "3"},
      {"CAST(Qty AS WIDECHAR(10))",
       "Expected NULL, FixedChar, GUID, String, Bytes, VarBytes, Boolean, SmallInt, Word, "
       "AutoInc, Integer, LargeInt, Currency, Float, BCD, Date, Time, Timestamp, Memo, Graphic, "
       "or BLOB expression but instead found CAST",
       "CAST"},
      {"CAST(Qty AS DATE)",
       "Expected NULL, FixedChar, String, Bytes, VarBytes, Date, or Timestamp expression but "
       "instead found Qty",
       "Qty"},
      {"CAST(Qty AS VARCHAR(0))",
       "Length argument must be greater than 0 and less than or equal to 512", "CAST"},
      {"CAST(Qty AS VARCHAR(513))",
       "Length argument must be greater than 0 and less than or equal to 512", "CAST"},
      {"CAST(Name AS BYTES(513))",
       "Length argument must be greater than 0 and less than or equal to 512", "CAST"},
      {"CAST(Qty AS VARCHAR(Qty))",
       "Expected " + kInteger + " but instead found Qty", "Qty)"},  // an unverified column
      {"CAST(Price AS DECIMAL(10,5))",
       "Scale argument must be an integer less than or equal to 4 but greater than or equal to 0",
       "5)"},
      {"COALESCE(NULL, NULL)",
       "At least one of the COALESCE expression arguments must be a non-NULL value", "NULL"},
      {"IF(Qty > 1, NULL, '')",
       "At least one of the IF expression arguments must be a non-NULL value", "NULL"},
      {"NULLIF(NULL, NULL)",
       "At least one of the NULLIF expression arguments must be a non-NULL value", "NULL,"},
      {"CASE WHEN Qty > 1 THEN NULL END",
       "At least one of the CASE..THEN expression arguments must be a non-NULL value", "NULL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // VerifyError returns the caught exception. If nothing was thrown it records a failure and
    // returns an empty error, so the checks below still run and fail as well.
    const EKORVEXEngineError e = VerifyError(c.text);
    EXPECT_EQ(e.ErrorMessage(), c.message + " in filter expression");
    // ColumnOf takes the first match, so a row whose name occurs twice needs a longer search text:
    // in CAST(Qty AS VARCHAR(Qty)) the text "Qty)" gives column 21, where "Qty" would give 6. A
    // search text that is not found gives 0.
    EXPECT_EQ(e.ErrorColumn(), ColumnOf(c.text, c.at));
  }
}

// The form of the literal decides its type: a date alone, a time alone, or both together. Text
// that reads as none of these, such as 'x', is refused in the test above.
TEST_F(ExpVerifierFunctionTest, ExtractReadsADateTimeOrTimestampLiteral) {
  struct Case {
    const char* text;
    uint8_t type;
    int32_t size;
  };
  const Case cases[] = {
      {"EXTRACT(YEAR FROM '2001-02-03')", kFieldDate, 4},
      {"EXTRACT(HOUR FROM '10:30')", kFieldTime, 4},
      {"EXTRACT(MINUTE FROM '2001-02-03 10:30')", kFieldTimestamp, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TExpTree tree = Verified(c.text, MakeConditions::kNo);
    // Looks at the argument and not the root, since EXTRACT itself is an Integer whatever it reads
    // from. The verifier has changed the literal's node from text to the date or time type.
    EXPECT_EQ(tree->GetArgument(0)->DataType, c.type);
    EXPECT_EQ(tree->GetArgument(0)->Size, c.size);
  }
}

// The size of a repeated text is its characters times the count, plus one, held to a maximum. The
// multiplication must not overflow before the limit is applied.
TEST_F(ExpVerifierFunctionTest, RepeatSizesAreBoundedForAnyConstantCount) {
  struct Case {
    const char* text;
    int32_t size;
  };
  // With 'ab', a count of 0 gives 2 * 0 + 1 = 1. A count of 2000000000 needs 4000000001 bytes, too
  // many for the 32-bit size, and the last large count is the highest signed 64-bit value, so even
  // doubling it overflows 64 bits.
  const Case cases[] = {
      {"REPEAT('ab', 0)", 1},
      {"REPEAT('ab', -1)", 3},  // a sign makes no constant: sized when computed
      {"REPEAT('ab', 2000000000)", kExpMaxVerifiedTextSize},
      {"REPEAT('ab', 100000000000)", kExpMaxVerifiedTextSize},
      {"REPEAT('ab', 9223372036854775807)", kExpMaxVerifiedTextSize},
      {"REPEAT('ab', NULL)", 3},  // no count yet: the text's own size
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Verified(c.text, MakeConditions::kNo)->Size, c.size);
  }

  // A negative constant count (as a peer may send it) counts as 0.
  TExpTree repeat(NewNode(kTokenFunctionName, kFuncRepeat, "REPEAT"));
  // Size 3 is the two characters plus one, the same size that a parsed 'ab' has.
  TExpToken* text = NewNode(kTokenConstantValue, 0, "'ab'");
  text->DataType = kFieldString;
  text->SetDataSize(3);
  TExpToken* count = NewNode(kTokenConstantValue, 0, "-5");
  count->DataType = kFieldInteger;
  count->SetDataSize(4);
  // The count is stored as four bytes, lowest first: FB FF FF FF is 0xFFFFFFFB, which is -5 as a
  // signed 32-bit integer.
  count->Value[0] = 0xFB;
  count->Value[1] = count->Value[2] = count->Value[3] = 0xFF;
  repeat->SetArgument(0, text);
  repeat->SetArgument(1, count);
  // Called directly because parsed text cannot bring a negative constant here: the row with -1
  // above is sized as a computed count.
  verifier.Verify(repeat.get(), MakeConditions::kNo, AllowNull::kYes);
  // With the count taken as 0 the size is 2 * 0 + 1 = 1. Using -5 as it stands would give 2 * -5 +
  // 1 = -9.
  EXPECT_EQ(repeat->Size, 1);
}

TEST_F(ExpVerifierFunctionTest, CastToTextNeverExceedsItsWorkBuffer) {
  // A type declaration without a length takes the value's size, within the
  // 513 bytes CAST converts in.
  struct Case {
    uint8_t type;
    uint8_t subtype;
    // Without a value the CAST node gets no argument at all, which differs from a value of size 0.
    std::optional<int32_t> valueSize;
    int32_t size;
  };
  // For a String, 2001 is cut to the limit, 21 is kept and 0 is raised to 1. With no value to
  // measure, String and Bytes take 10. The text limit does not apply to a Memo, which keeps its
  // 600, and a Timestamp has its fixed 8 bytes with or without a value.
  const Case cases[] = {
      {kFieldString, 0, 2001, kExpMaxCastTextSize},
      {kFieldString, 0, 21, 21},
      {kFieldString, 0, 0, 1},
      {kFieldString, 0, std::nullopt, 10},
      {kFieldBytes, 0, std::nullopt, 10},
      {kFieldVarBytes, 0, 16, 16},
      {kFieldBlob, kSubtypeMemo, 600, 600},
      {kFieldTimestamp, 0, std::nullopt, 8},
  };
  for (const Case& c : cases) {
    // The type is a uint8_t, which a stream would print as a character, hence the int. In the
    // trace -1 means that there is no value.
    SCOPED_TRACE(testing::Message() << int(c.type) << " from " << c.valueSize.value_or(-1));
    TExpTree cast(NewNode(kTokenFunctionName, kFuncCast, "CAST"));
    cast->DataType = c.type;
    cast->SubType = c.subtype;
    if (c.valueSize) {
      TExpToken* value = NewNode(kTokenConstantValue, 0, "v");
      value->DataType = kFieldString;
      value->SetDataSize(*c.valueSize);
      cast->SetArgument(0, value);
    }
    // Only the sizing step runs, not the whole verification, so the hand-built value meets no
    // argument checks and the node may lack one.
    verifier.SetCastSize(*cast);
    EXPECT_EQ(cast->Size, c.size);
    // A right number is not enough: the node's own storage must hold that many bytes as well.
    EXPECT_LE(cast->Size, cast->Capacity());
  }
}

// Verification adds a third argument to the two that were written. A second pass must find that
// node and keep it, or the argument list would grow each time the same tree is verified.
TEST_F(ExpVerifierFunctionTest, NullIfGetsOneWorkNodeEvenWhenVerifiedTwice) {
  TExpTree tree = Verified("NULLIF(Qty, 0)", MakeConditions::kNo);
  // ASSERT and not EXPECT, because the next line reads the third argument and must not run when it
  // is absent.
  ASSERT_EQ(tree->ArgumentCount(), 3);
  TExpToken* work = tree->GetArgument(2);
  EXPECT_EQ(work->DataType, kFieldBoolean);
  EXPECT_EQ(work->Size, 2);
  EXPECT_EQ(work->Parent, tree.get());

  verifier.Verify(tree.get(), MakeConditions::kNo, AllowNull::kYes);
  ASSERT_EQ(tree->ArgumentCount(), 3);
  // The same pointer shows that the node was kept, not replaced by another one with the count
  // unchanged.
  EXPECT_EQ(tree->GetArgument(2), work);
}

// With the default kYes, a Boolean function that stands as a condition becomes a comparison with
// TRUE. This is done for each operand of AND and OR, while an operand that already compares, such
// as Qty > 1, is left alone.
TEST_F(ExpVerifierFunctionTest, ConditionsOfBooleanFunctionsBecomeComparisons) {
  // The temporary tree lives until the full expression ends, so the pointer from get() is still
  // valid while the text is made. The text puts commas between arguments whatever keyword was
  // written: IN becomes a comma here.
  EXPECT_EQ(ExpressionToText(Verified("TEXTSEARCH('a' IN Name)").get()),
            "TEXTSEARCH('a',Name) = TRUE");
  EXPECT_EQ(ExpressionToText(Verified("Qty > 1 AND CAST(Qty AS BOOLEAN)").get()),
            "Qty > 1 AND CAST(Qty,BOOLEAN) = TRUE");
  EXPECT_EQ(ExpressionToText(Verified("COALESCE(Active, FALSE) OR Qty > 1").get()),
            "COALESCE(Active,FALSE) = TRUE OR Qty > 1");
}

// ---- Custom functions ----

TEST_F(ExpVerifierFunctionTest, CustomFunctionArgumentsMeetTheirDeclaredTypes) {
  // The lookup holds this local by reference and stays in the fixture's verifier, which outlives
  // it. Verification of custom functions must therefore end within the test body.
  std::vector<std::string> looked;
  // The parser's catalog supplies the result type and the number of arguments, and this lookup
  // supplies the argument types. The two must agree on the count, which is 2 here.
  verifier.SetCustomFunctionLookup(
      [&looked](std::string_view name) -> std::optional<std::vector<TExpOperandType>> {
        looked.emplace_back(name);
        return std::vector<TExpOperandType>{{kFieldInteger, 0}, {kFieldString, 0}};
      });

  // A SmallInt column is accepted where Integer is declared: the argument has to be compatible,
  // not of the very same type.
  TExpTree ok = Verified("MyFunc(Small, Name)");
  // One entry means that the lookup ran once for the call, not once per argument. This has to be
  // compared before the next verification adds a name.
  EXPECT_EQ(looked, std::vector<std::string>{"MyFunc"});
  EXPECT_EQ(ExpressionToText(ok.get()), "MyFunc(Small,Name) = TRUE");
  // The comparison with TRUE is now the root, so the function is its left operand.
  EXPECT_EQ(ok->Left->GetArgument(0)->FieldNo, FieldNoOf("Small"));

  // Name is wrong for the first parameter but right for the second, so the error must come from
  // the first. The expected types are the wider group that an Integer parameter accepts, Boolean
  // included.
  const EKORVEXEngineError e = VerifyError("MyFunc(Name, Name)");
  EXPECT_EQ(e.ErrorMessage(),
            "Expected NULL, Boolean, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, "
            "or BCD expression but instead found Name in filter expression");
  // "MyFunc(" takes seven characters, so the first argument starts at column 8. The second would
  // be at 14.
  EXPECT_EQ(e.ErrorColumn(), 8);
}

// The parser still accepts the call through its catalog, but the lookup no longer finds the
// function. The verifier then leaves the node and its arguments as they are and raises no error.
TEST_F(ExpVerifierFunctionTest, AFunctionNoLongerRegisteredStaysUnverified) {
  verifier.SetCustomFunctionLookup(
      [](std::string_view) -> std::optional<std::vector<TExpOperandType>> { return std::nullopt; });
  // Foo and Bar are not columns of the cursor, so resolving them would fail. That this call
  // returns shows that the arguments were not visited.
  TExpTree tree = Verified("MyFunc(Foo, Bar)");
  // No comparison with TRUE was added either, though kYes is in force and the catalog declares a
  // Boolean result.
  EXPECT_EQ(tree->Kind, kTokenFunctionName);
  // Field numbers start at 1, so 0 means that no column was bound.
  EXPECT_EQ(tree->GetArgument(0)->FieldNo, 0);
}

// ---- LASTAUTOINC and IDENT_CURRENT ----

class FakeSourceTable : public TSqlSourceTableService {
 public:
  // Adds to a list instead of overwriting one name, so a table named twice would show in the
  // comparison.
  void SetTableName(std::string_view name) override { names.emplace_back(name); }
  std::vector<std::string> names;
};

// Stands in for a query that owns the source tables. AddAutoIncTable is the one method that
// records anything; the others exist because the interface requires them.
class FakeQuery : public TSqlQueryService {
 public:
  void SetNesting(bool, TSubQueryRole) override {}
  void AddSubQuery(std::unique_ptr<TSqlQueryService>) override {}
  void Parse(TSqlQueryService*) override {}
  std::string StatementText() const override { return {}; }
  // Each table is allocated on its own, so the reference returned here, and the pointer a node
  // keeps to it, stay valid when the vector grows.
  TSqlSourceTableService& AddAutoIncTable() override {
    tables.push_back(std::make_unique<FakeSourceTable>());
    return *tables.back();
  }
  void ApplySubQueryFilter(TExpToken&) override {}
  uint32_t ResultRecordCount() override { return 0; }
  std::vector<std::unique_ptr<FakeSourceTable>> tables;
};

// Each of the two calls asks the query for a table of its own, gives it the name from the literal
// and keeps a pointer to it in the node.
TEST_F(ExpVerifierFunctionTest, AutoIncFunctionsBindOneSourceTableOfTheQuery) {
  FakeQuery query;
  // Replaces the fixture's cursor with the query as owner. The fixture's resolver would report a
  // failure for an owner that is not a FakeCursor, so it is replaced too. The expression names no
  // column, so false is enough.
  verifier.SetColumnResolver(&query, [](TExpQueryOwner*, TExpToken&) { return false; });
  TExpTree tree = Verified("IDENT_CURRENT('sales\\orders.dat') + LASTAUTOINC('items')",
                           MakeConditions::kNo);
  // Stops the test when a table is missing, since the lines below index both entries.
  ASSERT_EQ(query.tables.size(), 2u);
  // The left operand holds the first table, so the operands are bound from left to right.
  EXPECT_EQ(tree->Left->Source, query.tables[0].get());
  // The name arrives without its quotes but otherwise as written, with folder and extension. The
  // doubled backslash is C++ escaping for a single one.
  EXPECT_EQ(query.tables[0]->names, std::vector<std::string>{"sales\\orders.dat"});
  EXPECT_EQ(query.tables[1]->names, std::vector<std::string>{"items"});

  // A second verification keeps the tables already bound.
  verifier.Verify(tree.get(), MakeConditions::kNo, AllowNull::kYes);
  EXPECT_EQ(query.tables.size(), 2u);
}

// Here the owner is the fixture's cursor, which is not a query and has no tables to add.
// Verification still succeeds and Source stays null, so code that reads it must expect that.
TEST_F(ExpVerifierFunctionTest, AFiltersVerifierBindsNoSourceTable) {
  TExpTree tree = Verified("LASTAUTOINC('orders') > 5");
  EXPECT_EQ(tree->Left->Source, nullptr);
}

}  // namespace
}  // namespace korvex
