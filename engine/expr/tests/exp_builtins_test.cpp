// Built-in functions: the value table of every function, NULL on error
// where the functions promise it, the floating-point errors of the others,
// the bounds of the text functions and CAST, the functions that reach the
// cursor, the clock and the engine, and the custom-function parameter block.
#include "engine/expr/exp_builtins.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/expr/tests/exp_evaluator_fixture.h"
#include "engine/expr/tests/exp_tree_builders.h"
#include "platform/core/clock.h"

namespace korvex::exp_evaluator_test {
namespace {

using exp_test::TreeHolder;

class BuiltinsTest : public EvaluatorFixture {
 protected:
  // Rows are evaluated one after another against the same fixture. A failing row prints its
  // expression and the remaining rows still run.
  void RunTable(const std::vector<ValueCase>& cases) {
    for (const ValueCase& c : cases) EXPECT_TRUE(Yields(c.text, c.expected)) << c.text;
  }
};

// ---- Texts -----------------------------------------------------------------------------

TEST_F(BuiltinsTest, TextFunctions) {
  // The rows fix several rules at once. An empty result is NULL for most functions, but CONCAT of
  // two NULLs is an empty text. POS, OCCURS and LENGTH give 0 for NULL. OCCURS counts without
  // overlap, so 'aa' is found twice in 'aaaa'. REPLACE goes on after the inserted text, otherwise
  // 'l' WITH 'LL' would never end. UPPER works on single bytes: \xe4 becomes \xc4 while \xdf
  // stays.
  RunTable({
      {"SUBSTRING('abcdef' FROM 0 FOR 3)", T("abc")},
      {"SUBSTRING('abc' FROM 5)", N()},
      {"SUBSTRING('abcdef' FROM 2)", T("bcdef")},
      {"SUBSTRING(Name FROM 2 FOR 3)", T("ill")},
      {"SUBSTRING(Name, 6, 10)", T("r")},
      {"SUBSTRING(Name FROM 2 FOR -1)", N()},
      {"SUBSTRING(NoName FROM 1)", N()},
      {"SUBSTRING(Name FROM Big)", N()},
      {"LEFT('abc' FOR 5)", T("abc")},
      {"RIGHT('abc' FOR 5)", T("abc")},
      {"LEFT('abc' FOR 0)", N()},
      {"RIGHT(Name FOR 3)", T("ler")},
      {"LEFT(Name FOR -2)", N()},
      {"LEFT(Name FOR 2147483647)", T("Miller")},
      {"RIGHT(Name FOR MinInt)", N()},
      // Largeint counts saturate: 2^32 + 1 is no count of 1.
      {"LEFT(Name FOR 4294967297)", T("Miller")},
      {"SUBSTRING(Name FROM 4294967298)", N()},
      {"SUBSTRING(Name FROM 2 FOR -4294967295)", N()},
      {"REPEAT('ab' FOR 3)", T("ababab")},
      {"REPEAT('ab' FOR -1)", N()},
      {"REPEAT('ab' FOR 0)", N()},
      {"REPEAT(NoName FOR 3)", N()},
      {"REPLACE('a' WITH 'b' IN 'banana')", T("bbnbnb")},
      {"REPLACE('x' WITH 'x' IN 'xyz')", T("xyz")},
      {"REPLACE('na' WITH '' IN 'nana')", N()},
      {"REPLACE('' WITH 'q' IN 'abc')", T("abc")},
      {"REPLACE('l' WITH 'LL' IN Name)", T("MiLLLLer")},
      {"POS('na' IN 'banana')", I(3, kFieldInteger)},
      {"POSITION('x' IN 'banana')", I(0)},
      {"OCCURS('aa' IN 'aaaa')", I(2, kFieldInteger)},
      {"POS('a' IN NoName)", I(0)},
      {"POS('' IN 'abc')", I(0)},
      {"OCCURS('a' IN NoName)", I(0)},
      {"LENGTH(NoName)", I(0, kFieldInteger)},
      {"LENGTH(Name)", I(6)},
      {"LENGTH(Notes)", I(9)},
      {"TRIM(BOTH '*' FROM '**a*b**')", T("a*b")},
      {"ALLTRIM('   ')", N()},
      {"ALLTRIM(Blank)", N()},
      {"LTRIM('  a ')", T("a ")},
      {"RTRIM('  a ')", T("  a")},
      {"TRIM(LEADING 'M' FROM Name)", T("iller")},
      {"TRIM(TRAILING 'r' FROM Name)", T("Mille")},
      {"UPPER(Name)", T("MILLER")},
      {"LOWER(Name)", T("miller")},
      {"UPPER(NoName)", N()},
      {"UPPER('\xe4x\xdf')", T("\xc4X\xdf")},
      {"CONCAT(NoName WITH 'x')", T("x")},
      {"CONCAT(Name WITH Code)", T("Millerab")},
      {"CONCAT(NoName, NoCode)", T("")},
  });
}

// Sizes include the terminator. LEFT of 3 characters needs 4, and REPEAT of 'ab' three times needs
// 3 x 2 + 1 = 7. CONCAT and UPPER follow the declared column sizes, 21 for Name and 11 for Code,
// although the values are shorter.
TEST_F(BuiltinsTest, TextResultsAreSizedToTheirText) {
  TExpTree left = Evaluated("LEFT(Name FOR 3)");
  EXPECT_EQ(left->Size, 4);
  TExpTree repeat = Evaluated("REPEAT('ab' FOR 3)");
  EXPECT_EQ(repeat->Size, 7);
  TExpTree concat = Evaluated("CONCAT(Name WITH Code)");
  EXPECT_EQ(concat->Size, 21 + 11 - 1);
  TExpTree upper = Evaluated("UPPER(Name)");
  EXPECT_EQ(upper->Size, 21);
}

// A text result is never cut: one longer than the bound raises the owner's
// error naming its operation, at its node. A bound of 11 (10 characters) is
// reached with short texts; the production bound is checked below.
TEST_F(BuiltinsTest, TextResultsBeyondTheBoundRaiseNamingTheirOperation) {
  env.MaxTextValueSize = 11;
  struct Case {
    const char* text;
    const char* operation;  // nullptr: fits, yields `fits`
    int32_t column;
    const char* fits;
  };
  // The pairs lie on both sides of 10 characters. 'banana' has three a's, so 'xy' gives 6 + 3 = 9
  // and 'xyz' gives 6 + 6 = 12; Name has 6, so 'abcd' just fits. In the last row the first +
  // yields 7 characters and only the second, at column 26, reaches 11.
  const Case cases[] = {
      {"REPEAT('ab' FOR 5)", nullptr, 0, "ababababab"},
      {"REPEAT('ab' FOR 6)", "REPEAT", 1, nullptr},
      {"REPEAT(Name FOR 2)", "REPEAT", 1, nullptr},
      {"REPLACE('a' WITH 'xy' IN 'banana')", nullptr, 0, "bxynxynxy"},
      {"REPLACE('a' WITH 'xyz' IN 'banana')", "REPLACE", 1, nullptr},
      {"CONCAT(Name WITH 'abcd')", nullptr, 0, "Millerabcd"},
      {"CONCAT(Name WITH 'abcde')", "CONCAT", 1, nullptr},
      {"Name + 'abcd'", nullptr, 0, "Millerabcd"},
      {"Name + 'abcde'", "the + operator", 6, nullptr},
      {"Name || 'abcde'", "the + operator", 6, nullptr},
      {"'x' + REPEAT('ab' FOR 3) + REPEAT('ab' FOR 2)", "the + operator", 26, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Verification succeeds for every row, also for those that are too long: the bound is applied
    // when the value is computed.
    TExpTree tree = Verified(c.text);
    if (c.operation == nullptr) {
      EvaluateExpression(*tree, env);
      EXPECT_TRUE(Matches(*tree, T(c.fits)));
      continue;
    }
    const EKORVEXEngineError e = EvaluationError(*tree);
    EXPECT_EQ(e.ErrorCode(), KORVEX_INVALIDFILTER);
    EXPECT_EQ(e.ErrorTableName(), "Orders");
    EXPECT_EQ(e.ErrorMessage(), "Text result of " + std::string(c.operation) + " is longer than 10 characters");
    EXPECT_EQ(e.ErrorLine(), 1);
    EXPECT_EQ(e.ErrorColumn(), c.column);
  }
  // An SQL statement's error code.
  env.FloatErrorCode = KORVEX_SQLEXEC;
  // The length error takes its code from env.FloatErrorCode too, so changing that field is enough
  // to make it an SQL execution error.
  TExpTree tree = Verified("REPEAT('ab' FOR 6)");
  EXPECT_EQ(EvaluationError(*tree).ErrorCode(), KORVEX_SQLEXEC);
}

// The production bound: every memo that reads back as text fits, and a
// result beyond it raises before anything is allocated for it.
TEST_F(BuiltinsTest, TheEnginesBoundHoldsEveryMemoAndRaisesBeyondIt) {
  static_assert(kMaxBlobLength == 2147483647, "a BLOB's length is a signed 32-bit field");
  static_assert(kExpMaxTextValueSize == 2147483647, "a text's size is a signed 32-bit field");
  static_assert(int64_t{kExpMaxTextValueSize} - 1 >= kMaxBlobLength - 1,
                "a memo reads back as a text of its length + 1: the longest has 2147483646 characters");
  EXPECT_EQ(env.MaxTextValueSize, kExpMaxTextValueSize);
  // The first count gives 2 x 1073741824 = 2147483648 characters, two more than allowed, and 'abc'
  // gives 2147483649. 4294967299 is 2^32 + 3: a count cut to 32 bits would be 3 and raise nothing.
  // The REPLACE has short arguments but a result of 3,000,000 x 1000 characters.
  for (const char* text : {"REPEAT('ab' FOR 1073741824)", "REPEAT('ab' FOR 2147483647)", "REPEAT(Name FOR MaxInt)",
                           "REPEAT('abc' FOR 715827883)", "REPEAT('ab' FOR 4294967299)",
                           "REPLACE('a' WITH REPEAT('x' FOR 1000) IN REPEAT('a' FOR 3000000))"}) {
    SCOPED_TRACE(text);
    TExpTree tree = Verified(text);
    const EKORVEXEngineError e = EvaluationError(*tree);
    EXPECT_EQ(e.ErrorCode(), KORVEX_INVALIDFILTER);
    // Only the common part of the message is compared, since the operation named in front of it is
    // REPEAT in some rows and REPLACE in another.
    EXPECT_NE(e.ErrorMessage().find("is longer than 2147483646 characters"), std::string::npos);
  }
}

// Texts beyond the old 1 MiB keep their end, as a memo column does.
TEST_F(BuiltinsTest, LongTextsKeepTheirEnd) {
  const std::string memo = std::string(1'500'000, 'm') + "END";
  // The memo has 1,500,003 characters and ends in END, so a result cut anywhere shows both in its
  // length and in its ending.
  Typed::Text(cursor.Column("Notes"), memo, 0, kFieldBlob, kSubtypeMemo);
  struct Case {
    const char* text;
    size_t length;
    const char* ending;
  };
  // Each length follows from the input: 'abba' keeps 2 characters and replaces 2 by 600,000 each,
  // giving 1,200,002, and SUBSTRING FROM 2 drops one. LEFT asks for more than there is and gets
  // the whole memo.
  const Case cases[] = {
      {"REPEAT('ab' FOR 600000)", 1'200'000, "abab"},
      {"REPLACE('b' WITH REPEAT('x' FOR 600000) IN 'abba')", 1'200'002, "xxxa"},
      {"Notes + '!'", memo.size() + 1, "END!"},
      {"CONCAT(Notes WITH '!')", memo.size() + 1, "END!"},
      {"'<' || Notes", memo.size() + 1, "mEND"},
      {"LEFT(Notes FOR 2000000)", memo.size(), "mEND"},
      {"SUBSTRING(Notes FROM 2)", memo.size() - 1, "mEND"},
      {"UPPER(Notes)", memo.size(), "MEND"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TExpTree tree = Evaluated(c.text);
    const std::string value = TextOfNode(*tree);
    EXPECT_EQ(value.size(), c.length);
    EXPECT_TRUE(value.ends_with(c.ending)) << value.substr(value.size() - std::min<size_t>(value.size(), 8));
    // This is a lower bound because a node may keep a size derived from its arguments; it has to
    // hold the text and its terminator in any case.
    EXPECT_GE(tree->Size, static_cast<int32_t>(c.length + 1));
  }
}

// The sizes of the rules (REPEAT: n x (argument size - 1) + 1) are kept
// unless they would hold far more than the value.
TEST_F(BuiltinsTest, RuleSizesThatWouldHoldFarMoreThanTheValueAreNotTaken) {
  // The argument has size 501, so the rule gives 3 x 500 + 1 = 1501, which is kept although the
  // value has 3 characters. With 4000 repeats the rule would give 2,000,001 for a value that needs
  // 4001, and the smaller size is taken.
  TExpTree small = Evaluated("REPEAT(CAST('a' AS VARCHAR(500)) FOR 3)");
  EXPECT_EQ(small->Size, 3 * 500 + 1);
  EXPECT_TRUE(Matches(*small, T("aaa")));
  TExpTree large = Evaluated("REPEAT(CAST('a' AS VARCHAR(500)) FOR 4000)");
  EXPECT_EQ(large->Size, 4001);
  EXPECT_EQ(TextOfNode(*large), std::string(4000, 'a'));
}

// ---- CAST --------------------------------------------------------------------------------

TEST_F(BuiltinsTest, CastConvertsOrGivesNull) {
  // Text that is no number or no date gives NULL, as 'abc' and 2021-02-30 show, but '70000' is a
  // number and wraps to 70000 - 65536 = 4464 as SMALLINT. 2.5 and -2.5 become 2 and -2. Decimal
  // values are expected in ten-thousandths, so 2.5 is 25000. Text longer than its target is cut,
  // as CHAR(3) shows.
  RunTable({
      {"CAST(Qty AS VARCHAR(10))", T("7")},
      {"CAST('12345' AS SMALLINT)", I(12345, kFieldSmallInt)},
      {"CAST('70000' AS SMALLINT)", I(4464, kFieldSmallInt)},
      {"CAST('abc' AS INTEGER)", N()},
      {"CAST(Price AS INTEGER)", I(2, kFieldInteger)},
      {"CAST(Cash AS INTEGER)", I(-2, kFieldInteger)},
      {"CAST(NoQty AS VARCHAR(5))", N()},
      {"CAST(NULL AS INTEGER)", N()},
      {"CAST(Amount AS FLOAT)", F(1.25)},
      {"CAST(Price AS DECIMAL(10,2))", C(25000, 2)},
      {"CAST('2021-01-03' AS DATE)", I(DayNumber(2021, 1, 3), kFieldDate)},
      {"CAST('2021-02-30' AS DATE)", N()},
      {"CAST(OrderDate AS VARCHAR(10))", T("2021-01-03")},
      {"CAST(Qty AS BOOLEAN)", B(true)},
      {"CAST('True' AS BOOLEAN)", B(true)},
      {"CAST(Name AS CHAR(3))", T("Mil")},
      {"CAST(Notes AS VARCHAR(4))", T("memo")},
      {"CAST(Name AS MEMO)", T("Miller")},
  });
}

// 2000 characters go in and VARCHAR(512) still gets its full 512, whereas 2000 digits are no
// INTEGER and give NULL, with no error in either case.
TEST_F(BuiltinsTest, CastOfALongTextIsCutToItsWorkBuffer) {
  TExpTree cut = Evaluated("CAST(REPEAT('x' FOR 2000) AS VARCHAR(512))");
  EXPECT_EQ(TextOfNode(*cut), std::string(512, 'x'));
  TExpTree number = Evaluated("CAST(REPEAT('1' FOR 2000) AS INTEGER)");
  EXPECT_TRUE(number->IsNull);

  // A hand-made source whose size exceeds any buffer the cast could use.
  TExpToken* source = exp_test::String(std::string(5000, '7'));
  // This tree does not pass through the verifier, so the result type and size have to be set by
  // hand. Size 11 is 10 characters and the terminator, which is why ten sevens are expected.
  TreeHolder cast(exp_test::Function(kFuncCast, "CAST", {source}));
  cast->DataType = kFieldString;
  cast->SetDataSize(11);
  EvaluateExpression(*cast.get(), env);
  EXPECT_TRUE(Matches(*cast.get(), T(std::string(10, '7'))));
  // A target larger than the work buffer cannot be converted into: NULL.
  cast->SetDataSize(4000);
  cast->DataType = kFieldBytes;
  EvaluateExpression(*cast.get(), env);
  EXPECT_TRUE(cast->IsNull);
}

TEST_F(BuiltinsTest, CastOfAPairTheConversionRefusesIsNullAndZeroed) {
  // Typed::Date turns the integer node into a date, because a date cast to INTEGER is the refused
  // pair wanted here.
  TExpToken* date = exp_test::Integer(0);
  Typed::Date(*date, DayNumber(2021, 1, 3));
  TreeHolder cast(exp_test::Function(kFuncCast, "CAST", {date}));
  cast->DataType = kFieldInteger;
  cast->SetDataSize(4);
  // The buffer is filled with ones beforehand so that the zero checked at the end must come from
  // the evaluation and can't be left over from a fresh buffer.
  EncodeFixed32(cast->Value.data(), 0xFFFFFFFF);
  EvaluateExpression(*cast.get(), env);
  EXPECT_TRUE(cast->IsNull);
  EXPECT_EQ(DecodeFixed32(cast->Value.data()), 0u);
}

TEST_F(BuiltinsTest, ConcatIgnoresTheFlagsOfUntypedNulls) {
  // CONCAT(NULL WITH 'x'): the bare NULL's empty buffer joins the text.
  TreeHolder concat(exp_test::Function(kFuncConcat, "CONCAT", {exp_test::Null(), exp_test::String("x")}));
  concat->DataType = kFieldString;
  EvaluateExpression(*concat.get(), env);
  EXPECT_TRUE(Matches(*concat.get(), T("x")));
}

// ---- Date and time parts ---------------------------------------------------------------

TEST_F(BuiltinsTest, ExtractAndTheMillisecondSplits) {
  // OrderDate is Sunday, 2021-01-03: day 7 of a week that starts on Monday, in week 53 by ISO
  // counting. A part the type lacks is 0, like the hour of a date. The splits give what is left
  // below the next unit: 90,000,000 ms is 25 hours, so 1 day and 1 hour. -1234.9 gives -234, so
  // the fraction is cut and not rounded.
  RunTable({
      {"EXTRACT(DAYOFWEEK FROM OrderDate)", I(7, kFieldInteger)},
      {"EXTRACT(WEEK FROM OrderDate)", I(53)},
      {"EXTRACT(HOUR FROM OrderDate)", I(0)},
      {"EXTRACT(YEAR FROM OrderDate)", I(2021)},
      {"EXTRACT(MONTH FROM Stamp2)", I(1)},
      {"EXTRACT(DAY FROM Stamp2)", I(4)},
      {"EXTRACT(HOUR FROM Stamp2)", I(12)},
      {"EXTRACT(DAYOFYEAR FROM Stamp2)", I(4)},
      {"EXTRACT(DAYOFWEEK FROM Stamp2)", I(1)},
      {"EXTRACT(HOUR FROM StartTime)", I(10)},
      {"EXTRACT(MINUTE FROM StartTime)", I(30)},
      {"EXTRACT(SECOND FROM StartTime)", I(15)},
      {"EXTRACT(MSECOND FROM StartTime)", I(250)},
      {"EXTRACT(YEAR FROM StartTime)", I(0)},
      {"EXTRACT(WEEK FROM StartTime)", I(0)},
      {"EXTRACT(YEAR FROM NoDate)", N()},
      {"EXTRACT(YEAR FROM '2001-02-03')", I(2001)},
      {"EXTRACT(HOUR FROM '10:30')", I(10)},
      {"DAYSFROMMSECS(90000000)", I(1, kFieldInteger)},
      {"HOURSFROMMSECS(90000000)", I(1)},
      {"YEARSFROMMSECS(31536000000)", I(1)},
      {"MINSFROMMSECS(3660000)", I(1)},
      {"SECSFROMMSECS(61000)", I(1)},
      {"MSECSFROMMSECS(1234)", I(234)},
      {"MSECSFROMMSECS(Price)", I(2)},
      {"MSECSFROMMSECS(-1234.9)", I(-234)},
      {"DAYSFROMMSECS(NoQty)", N()},
  });
}

TEST_F(BuiltinsTest, ExtractRoundsATimestampsMillisecondsToEven) {
  // 0.4 ms before midnight rounds up to 86,400,000 ms, so both the day and the hour move on to
  // January 4th, 0 o'clock. The two ties below tell rounding to even from rounding up: 2.5 gives 2
  // and 3.5 gives 4.
  Typed::Timestamp(cursor.Column("Stamp"), TimestampMs(2021, 1, 3, 86'399'999) + 0.6);
  EXPECT_TRUE(Yields("EXTRACT(DAY FROM Stamp)", I(4)));
  EXPECT_TRUE(Yields("EXTRACT(HOUR FROM Stamp)", I(0)));
  Typed::Timestamp(cursor.Column("Stamp"), TimestampMs(2021, 1, 3, 2) + 0.5);
  EXPECT_TRUE(Yields("EXTRACT(MSECOND FROM Stamp)", I(2)));
  Typed::Timestamp(cursor.Column("Stamp"), TimestampMs(2021, 1, 3, 3) + 0.5);
  EXPECT_TRUE(Yields("EXTRACT(MSECOND FROM Stamp)", I(4)));
  // No calendar holds it: every part is 0.
  Typed::Timestamp(cursor.Column("Stamp"), 1e300);
  EXPECT_TRUE(Yields("EXTRACT(YEAR FROM Stamp)", I(0)));
}

// ---- Conditionals ----------------------------------------------------------------------

TEST_F(BuiltinsTest, ConditionalsEvaluateOnlyTheChosenBranch) {
  // A NULL condition counts as false. The result has a type that suits all branches, so IF(Qty >
  // 1, Qty, 2.5) yields the float 7.0. IFNULL gives its second argument when the first is NULL and
  // its third otherwise. With Qty = 7 both WHENs of the first long CASE hold and the earlier one
  // wins; without a match or an ELSE the result is NULL.
  RunTable({
      {"IF(Qty > 1, 'x', 'yyy')", T("x")},
      {"IF(Qty > 10, 'x', 'yyy')", T("yyy")},
      {"IF(NoFlag, 1, 2)", I(2)},
      {"IF(Qty > 1, Qty, 2.5)", F(7.0)},
      {"COALESCE(NoQty, Qty, 3)", I(7)},
      {"COALESCE(NoQty, NULL, 2.5)", F(2.5)},
      {"COALESCE(NoQty, NoBig)", N()},
      {"IFNULL(NoQty, 0, Qty)", I(0)},
      {"IFNULL(Qty, 0, Qty)", I(7)},
      {"NULLIF(1, 1)", N()},
      {"NULLIF(2, 1)", I(2, kFieldInteger)},
      {"NULLIF(NoQty, NoBig)", N()},
      {"NULLIF(Name, 'x')", T("Miller")},
      {"CASE WHEN Off THEN 1 END", N()},
      {"CASE WHEN FALSE THEN 1 END", N()},
      {"CASE WHEN Qty > 5 THEN 'big' WHEN Qty > 1 THEN 'mid' ELSE 'small' END", T("big")},
      {"CASE WHEN Qty > 50 THEN 'big' WHEN Qty > 1 THEN 'mid' ELSE 'small' END", T("mid")},
      {"CASE WHEN Qty > 50 THEN 'big' ELSE 'small' END", T("small")},
      {"CASE Qty WHEN 1 THEN 'one' WHEN 7 THEN 'seven' END", T("seven")},
  });
  // The values above would be right even if all branches were computed. These cases count the
  // reads of Small, which stands only in the branch that must not be evaluated.
  struct Case {
    const char* text;
    const char* skipped;
  };
  for (const Case& c : {Case{"IF(Active, Qty, Small)", "Small"}, Case{"IF(Off, Small, Qty)", "Small"},
                        Case{"COALESCE(Qty, Small)", "Small"}, Case{"IFNULL(Qty, Small, Qty)", "Small"},
                        Case{"CASE WHEN Qty > 1 THEN 1 WHEN Small > 1 THEN 2 END", "Small"},
                        Case{"CASE WHEN Qty > 1 THEN 1 ELSE Small END", "Small"}}) {
    // Each case gets its own cursor, so the read count starts at 0. The resolver, the context and
    // the record all have to be switched to it before the expression is compiled and evaluated.
    FakeCursor fresh;
    verifier.SetColumnResolver(&fresh, FakeCursor::Resolve);
    env.Context = &fresh;
    env.Record = fresh.RecordBuffer();
    Evaluated(c.text);
    EXPECT_EQ(fresh.Reads(c.skipped), 0) << c.text;
  }
}

// ---- Numbers -----------------------------------------------------------------------------

TEST_F(BuiltinsTest, NumberFunctions) {
  // ABS of the smallest integer stays negative, since its type has no positive counterpart. ROUND
  // takes halves away from zero, 2.5 to 3 and -2.5 to -3, and TRUNC cuts towards zero. On a
  // decimal, ROUND(Amount, 1) turns 1.25 into 1.3, which is 13000 ten-thousandths. CEILING of a
  // value beyond 32 bits must come out whole, and MOD by 0 is NULL.
  RunTable({
      {"ABS(MinSmall)", I(-32768, kFieldSmallInt)},
      {"ABS(Neg)", I(7, kFieldInteger)},
      {"ABS(MinInt)", I(INT32_MIN, kFieldInteger)},
      {"ABS(-Big)", I(5'000'000'000, kFieldLargeInt)},
      {"ABS(MinBig)", I(INT64_MIN, kFieldLargeInt)},
      {"ABS(Cash)", F(2.5)},
      {"ABS(-Amount)", C(12500, 2)},
      {"ABS(Count16)", I(65535, kFieldWord)},
      {"ABS(NoQty)", N()},
      {"ROUND(2.5)", F(3)},
      {"ROUND(-2.5)", F(-3)},
      {"ROUND(1.25, 1)", F(1.3)},
      {"ROUND(Qty, 2)", I(7, kFieldInteger)},
      {"ROUND(Amount, 1)", C(13000, 2)},
      {"ROUND(NoPrice)", N()},
      {"TRUNC(2.79 TO 1)", F(2.7)},
      {"TRUNC(-2.79)", F(-2)},
      {"TRUNC(Amount, 1)", C(12000, 2)},
      {"TRUNCATE(Big, 3)", I(5'000'000'000, kFieldLargeInt)},
      {"CEILING(2.1)", I(3, kFieldLargeInt)},
      {"FLOOR(-2.1)", I(-3, kFieldLargeInt)},
      {"CEILING(3000000000.5)", I(3'000'000'001)},
      {"FLOOR(Amount)", I(1)},
      {"CEIL(Qty)", I(7)},
      {"CEILING(NoPrice)", N()},
      {"SIGN(Cash)", I(-1, kFieldInteger)},
      {"SIGN(0)", I(0)},
      {"SIGN(Amount)", I(1)},
      {"MOD(Qty, 4)", I(3)},
      {"MOD(Qty, 0)", N()},
      {"MOD(Big, 2)", I(0, kFieldLargeInt)},
      {"PI()", F(3.141592653589793)},
      {"SQRT(16)", F(4)},
      {"POWER(2, 10)", F(1024)},
      {"POWER(2 TO -1)", F(0.5)},
      {"EXP(0)", F(1)},
      {"LOG(1)", F(0)},
      {"LOG10(1000)", F(3)},
      {"COS(0)", F(1)},
      {"SIN(0)", F(0)},
      {"TAN(0)", F(0)},
      {"ATAN(0)", F(0)},
      {"DEGREES(PI())", F(180)},
      {"SQRT(NoPrice)", N()},
      {"POWER(NoQty, 2)", N()},
      {"ATAN2(1, NoQty)", N()},
  });
  TExpTree atan2 = Evaluated("ATAN2(1, -1)");
  // The point x = -1, y = 1 lies at three quarters of pi. With the arguments swapped the result
  // would be minus a quarter of pi, so the check also fixes their order.
  EXPECT_NEAR(FloatOf(*atan2), 3 * std::atan(1.0), 1e-15) << "y first, in the quadrant of (x, y)";
  TExpTree radians = Evaluated("RADIANS(180)");
  EXPECT_NEAR(FloatOf(*radians), 3.141592653589793, 1e-15);
  TExpTree cot = Evaluated("COT(1)");
  EXPECT_NEAR(FloatOf(*cot), 1 / std::tan(1.0), 1e-15);
}

// -1 taken as an unsigned byte is 255. ROUND accepts that and leaves 1.25 alone, while TRUNCATE
// raises, as TRUNC(Price, 255) does in the error table below.
TEST_F(BuiltinsTest, ADecimalsCountOfMinusOneCountsAs255) {
  for (uint8_t code : {kFuncRound, kFuncTruncate}) {
    TExpToken* value = exp_test::Integer(0);
    Typed::Float(*value, 1.25);
    // Both passes use the name "ROUND"; the code passed to the builder is what selects the
    // function.
    TreeHolder tree(exp_test::Function(code, "ROUND", {value, exp_test::Integer(-1)}));
    tree->DataType = kFieldFloat;
    tree->SetDataSize(8);
    if (code == kFuncRound) {
      EvaluateExpression(*tree.get(), env);
      EXPECT_TRUE(Matches(*tree.get(), F(1.25))) << "twenty decimals leave it as it is";
    } else {
      EXPECT_EQ(EvaluationError(*tree.get()).ErrorMessage(), "Invalid floating point operation");
    }
  }
}

TEST_F(BuiltinsTest, SomeFunctionsGiveNullForAFloatingPointFault) {
  // The list covers logarithms of zero and negative numbers, arcs outside -1 to 1, a division by
  // zero in COT and an overflow in EXP. The last entry is a plain NULL operand, which has to end
  // the same way.
  for (const char* text : {"LOG(0)", "LOG(-1)", "LOG10(0)", "LOG10(-1)", "ACOS(2)", "ASIN(-1.5)",
                           "COT(0)", "EXP(100000)", "LOG(NoPrice)"}) {
    TExpTree tree = Evaluated(text);
    EXPECT_TRUE(tree->IsNull) << text;
  }
}

TEST_F(BuiltinsTest, OtherFunctionsRaiseTheFloatingPointError) {
  struct Case {
    const char* text;
    const char* message;
  };
  // The conversions fail because the result is an integer: 1E300 and -1E19 lie outside the 64-bit
  // range, whose lower end is near -9.2E18. DEGREES multiplies by about 57.3, which takes 1E308
  // past the largest double.
  const Case cases[] = {
      {"SQRT(-1)", "Invalid floating point operation"},
      {"POWER(0, -1)", "Floating point division by zero"},
      {"POWER(-8, 0.5)", "Invalid floating point operation"},
      {"POWER(10, 400)", "Floating point overflow"},
      {"DEGREES(1E308)", "Floating point overflow"},
      {"CEILING(1E300)", "Invalid floating point operation"},
      {"FLOOR(-1E19)", "Invalid floating point operation"},
      {"TRUNC(Price, 255)", "Invalid floating point operation"},
      {"DAYSFROMMSECS(1E300)", "Invalid floating point operation"},
      {"ABS(-Amount) * 1000000000000000", "Invalid floating point operation"},
  };
  for (const Case& c : cases) {
    // The tree has to verify without an error; the fault belongs to the evaluation and is reported
    // with the position of the expression.
    TExpTree tree = Verified(c.text);
    const EKORVEXEngineError e = EvaluationError(*tree);
    EXPECT_EQ(e.ErrorCode(), KORVEX_INVALIDFILTER) << c.text;
    EXPECT_EQ(e.ErrorMessage(), c.message) << c.text;
    EXPECT_EQ(e.ErrorLine(), 1) << c.text;
  }
}

TEST_F(BuiltinsTest, RandStaysInItsRange) {
  // Fractions lie in [0, 1), and RAND(10) gives whole numbers from 0 to 9. More than 150 different
  // values out of 200 show that the generator moves on between evaluations without asking for
  // every value to be unique.
  std::set<double> seen;
  for (int i = 0; i < 200; ++i) {
    TExpTree fraction = Evaluated("RAND()");
    ASSERT_EQ(fraction->DataType, kFieldFloat);
    const double f = FloatOf(*fraction);
    ASSERT_TRUE(f >= 0 && f < 1) << f;
    seen.insert(f);
    TExpTree whole = Evaluated("RAND(10)");
    const double w = FloatOf(*whole);
    ASSERT_TRUE(w >= 0 && w < 10 && w == std::floor(w)) << w;
  }
  EXPECT_GT(seen.size(), 150u);
  EXPECT_TRUE(Yields("RAND(0)", F(0)));
  // A NULL range is treated as if none were given, so the result is a fraction and not NULL.
  TExpTree nullRange = Evaluated("RAND(NoQty)");
  EXPECT_LT(FloatOf(*nullRange), 1.0);

  // The seed is given to the generator directly and not through env or the tree, so it also
  // affects trees built later. The first value after each seeding is compared.
  SeedRandomGenerator(42);
  const double first = FloatOf(*Evaluated("RAND()"));
  SeedRandomGenerator(42);
  EXPECT_EQ(FloatOf(*Evaluated("RAND()")), first) << "a seed repeats the sequence";
}

// ---- Aggregates --------------------------------------------------------------------------

TEST_F(BuiltinsTest, AnAggregateTakesItsOperandsValueForEachRow) {
  // Evaluating an aggregate once only passes on its operand's value and type; nothing is summed or
  // joined here. SUM(Small) therefore stays a SMALLINT of 30000, and LIST shows no separator.
  TExpTree sum = Evaluated("SUM(Small)");
  EXPECT_TRUE(Matches(*sum, I(30000, kFieldSmallInt)));
  TExpTree list = Evaluated("LIST(Name, '; ')");
  EXPECT_TRUE(Matches(*list, T("Miller")));
  TExpTree max = Evaluated("MAX(NoQty)");
  EXPECT_TRUE(max->IsNull);
  TExpTree avg = Evaluated("AVG(Amount * 2)");
  EXPECT_TRUE(Matches(*avg, C(25000, 2)));

  struct Name {
    const char* name;
    uint8_t code;
  };
  // The lookup ignores case but wants the whole name, so SUMX gives 0. The empty name and ordinary
  // functions such as UPPER give 0 as well.
  for (const Name& n : {Name{"sum", kFuncSum}, Name{"RunSum", kFuncRunSum}, Name{"COUNT", kFuncCount},
                        Name{"min", kFuncMin}, Name{"Max", kFuncMax}, Name{"avg", kFuncAvg},
                        Name{"StdDev", kFuncStdDev}, Name{"list", kFuncList}, Name{"SUMX", 0},
                        Name{"", 0}, Name{"UPPER", 0}}) {
    EXPECT_EQ(AggregateFunctionCode(n.name), n.code) << n.name;
  }
}

// ---- Text index and table values -----------------------------------------------------

TEST_F(BuiltinsTest, TextIndexFunctionsAskTheColumnsCursor) {
  // The fake cursor records what it was asked, which shows that the function passes on the field's
  // number and name, the search text and the column's current text.
  EXPECT_TRUE(Yields("TEXTSEARCH('memo' IN Notes)", B(true)));
  EXPECT_EQ(cursor.lastSearch.fieldNo, cursor.FieldNo("Notes"));
  EXPECT_EQ(cursor.lastSearch.fieldName, "Notes");
  EXPECT_EQ(cursor.lastSearch.searchText, "memo");
  EXPECT_EQ(cursor.lastSearch.columnText, "memo text");
  EXPECT_TRUE(Yields("TEXTSEARCH('nothing' IN Notes)", B(false)));
  EXPECT_TRUE(Yields("TEXTOCCURS('m', Notes)", I(2, kFieldInteger)));

  // A column without a cursor behind it: FALSE and 0.
  env.ColumnReader = [](void* context, const void* record, TExpToken& column) {
    // The column is read as usual and loses only its Source afterwards, so the text is there but
    // no cursor can be asked.
    FakeCursor::Read(context, record, column);
    column.Source = nullptr;
  };
  EXPECT_TRUE(Yields("TEXTSEARCH('memo' IN Notes)", B(false)));
  EXPECT_TRUE(Yields("TEXTOCCURS('m', Notes)", I(0)));
}

TEST_F(BuiltinsTest, LastAutoIncAsksTheBoundSourceTable) {
  // This source has the right base class but is no cursor, so the function must tell the two apart
  // and answer 0, as it does with no source at all.
  class OtherSource : public TExpValueSource {} other;
  for (uint8_t code : {kFuncLastAutoInc, kFuncIdentCurrent}) {
    TreeHolder tree(exp_test::Function(code, "LASTAUTOINC", {exp_test::String("orders")}));
    tree->DataType = kFieldInteger;
    tree->SetDataSize(4);
    // Source is set by hand because no verifier binds this tree to a table. Both function codes
    // must give the fake cursor's 41.
    tree->Source = &cursor;
    EvaluateExpression(*tree.get(), env);
    EXPECT_TRUE(Matches(*tree.get(), I(41)));
    tree->Source = &other;
    EvaluateExpression(*tree.get(), env);
    EXPECT_TRUE(Matches(*tree.get(), I(0)));
    tree->Source = nullptr;
    EvaluateExpression(*tree.get(), env);
    EXPECT_TRUE(Matches(*tree.get(), I(0)));
  }
}

// ---- Current values ------------------------------------------------------------------------

class CurrentValuesTest : public BuiltinsTest {
 protected:
  void SetUp() override { varnis::platform::SetClock(&clock); }
  // The clock is installed globally and is a member of the fixture, so it must be taken out again
  // before the fixture is destroyed, or later readers of the clock would follow a dangling
  // pointer.
  void TearDown() override { varnis::platform::SetClock(nullptr); }
  // The fixed clock takes a date number plus the fraction of a day: 10:30:15.250 is 37,815,250 ms,
  // divided by the milliseconds of a day.
  varnis::platform::FixedClock clock{
      *varnis::platform::EncodeDate(2021, 1, 3) +
      static_cast<double>(TimeMs(10, 30, 15, 250)) / varnis::platform::kMsPerDay};
};

TEST_F(CurrentValuesTest, ReadTheClockAnewEachTime) {
  const int32_t day = DayNumber(2021, 1, 3);
  const int32_t ms = TimeMs(10, 30, 15, 250);
  EXPECT_TRUE(Yields("CURRENT_DATE()", I(day, kFieldDate)));
  EXPECT_TRUE(Yields("CURRENT_TIME()", I(ms, kFieldTime)));
  EXPECT_TRUE(Yields("CURRENT_TIMESTAMP()", F(double(day) * kMsPerEngineDay + ms, kFieldTimestamp)));
  // One tree is evaluated twice with the clock moved by a second in between, so a value computed
  // during verification or kept from the first evaluation would fail.
  TExpTree tree = Verified("CURRENT_TIME()");
  EvaluateExpression(*tree, env);
  clock.AdvanceMs(1000);
  EvaluateExpression(*tree, env);
  EXPECT_EQ(IntOf(*tree), ms + 1000);
}

TEST_F(CurrentValuesTest, CurrentGuidIsANewGuidText) {
  // The text has 32 hex digits, 4 hyphens and 2 braces, 38 characters, and the size adds the
  // terminator. The second evaluation of the same tree must give a different value.
  TExpTree tree = Verified("CURRENT_GUID()");
  EvaluateExpression(*tree, env);
  const std::string first = TextOfNode(*tree);
  EXPECT_EQ(tree->Size, 39);
  ASSERT_EQ(first.size(), 38u);
  EXPECT_EQ(first.front(), '{');
  EXPECT_EQ(first.back(), '}');
  EvaluateExpression(*tree, env);
  EXPECT_NE(TextOfNode(*tree), first);
}

// ---- Custom functions --------------------------------------------------------------------

class FakeFunctions : public TExpCustomFunctionService {
 public:
  // The answer is the number of parameters the function was registered with, or nothing for an
  // unknown name. A test that passes a different number of arguments sets paramCount first.
  std::optional<int32_t> FindFunction(std::string_view name) override {
    if (CompareShortText(name, "MyFunc") == 0) return paramCount;
    return std::nullopt;
  }
  // Everything in the call is copied into the members, so the tests can look at it after the
  // evaluation has returned. The copying precedes the throw, so a failing call is recorded and
  // counted too.
  std::optional<std::vector<uint8_t>> CallFunction(const TExpCustomFunctionCall& call) override {
    ++calls;
    name = std::string(call.Name);
    count = call.ParamCount;
    limit = call.DescriptorLimit;
    resultType = call.ResultType;
    descriptors.assign(call.ParamDescriptors.begin(), call.ParamDescriptors.end());
    values.assign(call.ParamValues.begin(), call.ParamValues.end());
    memo.clear();
    for (auto bytes : call.ParamMemoBytes) memo.emplace_back(bytes.begin(), bytes.end());
    if (fail) throw std::runtime_error("handler failed");
    return result;
  }

  // Items of descriptor i (from 0).
  const uint8_t* Desc(int i) const { return descriptors.data() + size_t(i) * kParamDescriptorSize; }
  // The name is stored with its length in the first byte and the characters after it.
  std::string DescName(int i) const {
    return std::string(reinterpret_cast<const char*>(Desc(i) + kParamDescNameOffset + 1),
                       Desc(i)[kParamDescNameOffset]);
  }
  uint16_t DescU16(int i, size_t offset) const { return DecodeFixed16(Desc(i) + offset); }

  int32_t paramCount = 3;
  // These four bytes are the integer 42 with the low byte first, matching the INTEGER type that
  // Call gives the node.
  std::optional<std::vector<uint8_t>> result = std::vector<uint8_t>{42, 0, 0, 0};
  bool fail = false;
  int calls = 0;
  std::string name;
  int32_t count = 0;
  int32_t limit = 0;
  uint8_t resultType = 0;
  std::vector<uint8_t> descriptors, values;
  std::vector<std::vector<uint8_t>> memo;
};

class CustomFunctionTest : public BuiltinsTest {
 protected:
  CustomFunctionTest() { env.CustomFunctions = &functions; }

  // Builds the node without the verifier, so the result type and size are set here; the handler
  // sees the type as ResultType, and its bytes are read by it.
  TExpToken* Call(std::initializer_list<TExpToken*> arguments) {
    TExpToken* node = exp_test::Function(kFuncCustom, "MyFunc", arguments);
    node->DataType = kFieldInteger;
    node->SetDataSize(4);
    return node;
  }
  FakeFunctions functions;
};

TEST_F(CustomFunctionTest, BuildsTheParameterBlock) {
  TreeHolder tree(Call({exp_test::Column("Name"), exp_test::String("   "), exp_test::Integer(5)}));
  EvaluateExpression(*tree.get(), env);
  EXPECT_TRUE(Matches(*tree.get(), I(42, kFieldInteger)));
  EXPECT_EQ(functions.name, "MYFUNC");
  EXPECT_EQ(functions.count, 3);
  EXPECT_EQ(functions.limit, 1023);
  EXPECT_EQ(functions.resultType, kFieldInteger);
  ASSERT_EQ(functions.descriptors.size(), 3 * kParamDescriptorSize);

  struct Slot {
    const char* name;
    uint8_t type;
    uint16_t size;
    uint16_t offset;
    uint8_t flag;
  };
  // Each slot is a flag byte followed by the value, so the offsets add up: Name has size 21 and
  // ends at 22, the blanks with size 4 end at 27, and the integer ends at 32. A column's name is
  // the table, here empty, the column and the number joined by underscores; other arguments are
  // called Param and their number.
  const Slot slots[] = {{"_Name_1", kFieldString, 21, 0, 1},
                        {"Param_2", kFieldString, 4, 22, 0},  // only blanks: no value
                        {"Param_3", kFieldInteger, 4, 27, 1}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(functions.DescU16(i, kParamDescNumberOffset), i + 1);
    EXPECT_EQ(functions.DescName(i), slots[i].name);
    EXPECT_EQ(functions.Desc(i)[kParamDescTypeOffset], slots[i].type);
    EXPECT_EQ(functions.DescU16(i, kParamDescSizeOffset), slots[i].size);
    EXPECT_EQ(functions.DescU16(i, kParamDescSlotOffset), slots[i].offset);
    EXPECT_EQ(functions.values[slots[i].offset], slots[i].flag) << i;
    // Every byte the call does not fill is zero.
    for (size_t b = kParamDescSlotOffset + 2; b < kParamDescriptorSize; ++b) {
      ASSERT_EQ(functions.Desc(i)[b], 0) << i << " " << b;
    }
  }
  // 32 is the end of the last slot. The values are read one byte after each slot's offset, behind
  // the flag: the text at 1 and the integer at 28.
  ASSERT_EQ(functions.values.size(), 32u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&functions.values[1])), "Miller");
  EXPECT_EQ(DecodeFixed32(&functions.values[28]), 5u);
}

TEST_F(CustomFunctionTest, StringsLoseTrailingBlanksUnlessFixed) {
  // The count has to match the four arguments below: a fixed-length column, a text with trailing
  // blanks, a bare NULL and a column whose value is NULL.
  functions.paramCount = 4;
  TreeHolder tree(Call({exp_test::Column("Fixed"), exp_test::String("ab  "), exp_test::Null(),
                        exp_test::Column("NoQty")}));
  tree->Source = &cursor;
  EvaluateExpression(*tree.get(), env);
  EXPECT_EQ(functions.DescName(0), "Orders_Fixed_1") << "the function's source names the table";
  EXPECT_EQ(functions.Desc(0)[kParamDescSubtypeOffset], kSubtypeFixedText);
  // The offsets are read from the descriptors and not written out, so this test depends only on
  // the flag and the text behind it.
  const uint16_t fixed = functions.DescU16(0, kParamDescSlotOffset);
  EXPECT_EQ(functions.values[fixed], 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&functions.values[fixed + 1])), "abc  ");
  const uint16_t text = functions.DescU16(1, kParamDescSlotOffset);
  EXPECT_EQ(functions.values[text], 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&functions.values[text + 1])), "ab");
  EXPECT_EQ(functions.values[functions.DescU16(2, kParamDescSlotOffset)], 0) << "NULL";
  EXPECT_EQ(functions.values[functions.DescU16(3, kParamDescSlotOffset)], 0) << "NULL column";
}

TEST_F(CustomFunctionTest, ALongTextTravelsAsAMemo) {
  functions.paramCount = 1;
  // The text has 600 characters, 598 of them left once the blanks are gone. The slot then takes 9
  // bytes, a flag and an 8-byte value that begins with the length 598, and the text itself travels
  // separately in ParamMemoBytes.
  TreeHolder tree(Call({exp_test::String(std::string(598, 'x') + "  ")}));
  EvaluateExpression(*tree.get(), env);
  EXPECT_EQ(functions.Desc(0)[kParamDescTypeOffset], kFieldBlob);
  EXPECT_EQ(functions.Desc(0)[kParamDescSubtypeOffset], kSubtypeMemo);
  EXPECT_EQ(functions.DescU16(0, kParamDescSizeOffset), 8);
  ASSERT_EQ(functions.values.size(), 9u);
  EXPECT_EQ(functions.values[0], 1);
  EXPECT_EQ(DecodeFixed32(&functions.values[1]), 598u);
  ASSERT_EQ(functions.memo.size(), 1u);
  EXPECT_EQ(functions.memo[0], std::vector<uint8_t>(598, 'x'));
}

TEST_F(CustomFunctionTest, NamesAreCutToSixtyCharacters) {
  functions.paramCount = 1;
  // T_, 70 letters and _1 would make 74 characters. The cut at 60 comes after the parts are
  // joined, so the number at the end is lost.
  const std::string column(70, 'c');
  TreeHolder tree(Call({exp_test::Column(column, "T")}));
  // The made-up column is answered by this reader, which sets only a type and a size; the value
  // does not matter to the test.
  env.ColumnReader = [](void*, const void*, TExpToken& node) {
    node.DataType = kFieldInteger;
    node.SetDataSize(4);
  };
  EvaluateExpression(*tree.get(), env);
  EXPECT_EQ(functions.DescName(0), ("T_" + column).substr(0, 60));
}

TEST_F(CustomFunctionTest, EveryFailureGivesNull) {
  TreeHolder tree(Call({exp_test::Integer(1), exp_test::Integer(2), exp_test::Integer(3)}));
  functions.result = std::nullopt;
  EvaluateExpression(*tree.get(), env);
  EXPECT_TRUE(tree->IsNull) << "no result data";
  // A proper result is set before the handler is made to throw, so the NULL that follows can come
  // only from the exception. The same result is then delivered once fail is off, which shows that
  // a failure leaves nothing behind in the tree.
  functions.result = std::vector<uint8_t>{1, 0, 0, 0};
  functions.fail = true;
  EvaluateExpression(*tree.get(), env);
  EXPECT_TRUE(tree->IsNull) << "the handler raised";
  functions.fail = false;
  EvaluateExpression(*tree.get(), env);
  EXPECT_TRUE(Matches(*tree.get(), I(1)));
  env.CustomFunctions = nullptr;
  EvaluateExpression(*tree.get(), env);
  EXPECT_TRUE(tree->IsNull) << "no handler";

  // A function no longer registered: NULL, and its arguments are not read.
  env.CustomFunctions = &functions;
  TreeHolder unknown(exp_test::Function(kFuncCustom, "Gone", {exp_test::Column("Qty")}));
  EvaluateExpression(*unknown.get(), env);
  EXPECT_TRUE(unknown->IsNull);
  EXPECT_EQ(cursor.Reads("Qty"), 0);
  // The three calls are the one without data, the one that threw and the one that succeeded.
  // Neither the missing service nor the unknown name reached CallFunction.
  EXPECT_EQ(functions.calls, 3);
}

}  // namespace
}  // namespace korvex::exp_evaluator_test
