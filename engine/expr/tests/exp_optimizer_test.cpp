// The optimizer's rewrites, its folding and conversions, the trailing
// wildcard test, and the tree predicates and rewrites of the index
// optimizers.
#include <array>
#include <cmath>
#include <limits>

#include "engine/expr/tests/exp_optimizer_fixture.h"

namespace korvex::exp_optimizer_test {
namespace {

// In this mode a trailing "*" of a compared text means a prefix, and case counts. Name = 'ab'
// without a star stays a plain comparison.
constexpr TOptimizeOptions kFilter{};
// Here "*" is an ordinary character: the comparison becomes a compare node with prefix 0 and the
// star stays in the constant. LIKE is not affected, so Name LIKE 'ab%%' still turns into a prefix
// compare of length 2.
constexpr TOptimizeOptions kSql{.CaseInsensitive = false, .NoPartialCompare = true};
// Adds the "i" mark to text equality, even where there is no prefix. A LIKE turned into a prefix
// compare does not take the mark from this option: Name LIKE 'ab%' still gives [2], and only UPPER
// on both sides gives [1i].
constexpr TOptimizeOptions kIgnoreCase{.CaseInsensitive = true, .NoPartialCompare = false};

// One text, the mode it is optimized in and the expected tree. An expected "!" means the constant
// kept its own type because the operand's type cannot hold it exactly: 100000 is above the
// SmallInt limit 32767, 1.005 needs three places where Amount has two, and 9007199254740993 is
// 2^53 + 1, which no double represents. Clamping 100000 to 32767 would wrongly match the row whose
// Small is 32767.
struct RewriteCase {
  const char* text;
  TOptimizeOptions options;
  const char* optimized;  // Describe() of the optimized tree
};

// \xFC is the Windows-1252 u-umlaut.
const RewriteCase kRewrites[] = {
    // Text comparisons: trailing "*" as a prefix, case-insensitive compares.
    {"Name = 'M\xFCl*'", kFilter, "(Name =[3] 'M\xFCl':s)"},
    {"Name = 'M\xFCl*'", kSql, "(Name =[0] 'M\xFCl*':s)"},
    {"Name = 'M\xFCl'", kFilter, "(Name = 'M\xFCl':s)"},
    {"Name = 'M\xFCl'", kIgnoreCase, "(Name =[0i] 'M\xFCl':s)"},
    {"Name = 'ab**'", kIgnoreCase, "(Name =[2i] 'ab':s)"},
    {"Name <> 'ab*'", kFilter, "(Name <>[2] 'ab':s)"},
    {"Name = 'a*b'", kFilter, "(Name = 'a*b':s)"},
    {"Name > 'ab*'", kFilter, "(Name > 'ab*':s)"},
    {"Name = '***'", kFilter, "(TRUE:bool = TRUE:bool)"},
    {"Name <> '*'", kFilter, "(TRUE:bool <> TRUE:bool)"},
    {"Name = '*'", kSql, "(Name =[0] '*':s)"},
    {"Name = 'a' + '*'", kFilter, "(Name =[1] 'a':s)"},
    {"UPPER(Name) = UPPER('x')", kFilter, "(UPPER(Name) =[0i] 'X':s)"},
    {"LOWER(Name) = LOWER(Code)", kFilter, "(LOWER(Name) = LOWER(Code))"},
    {"UPPER(Name) = LOWER('x')", kFilter, "(UPPER(Name) = 'x':s)"},
    // LIKE with only a trailing "%".
    {"Name LIKE 'ab%'", kFilter, "(Name =[2] 'ab':s)"},
    {"Name LIKE 'ab%%'", kSql, "(Name =[2] 'ab':s)"},
    {"Name NOT LIKE 'ab%'", kFilter, "(Name <>[2] 'ab':s)"},
    {"Name LIKE 'a_b%'", kFilter, "LIKE(Name,'a_b%':s)"},
    {"Name LIKE '%ab'", kFilter, "LIKE(Name,'%ab':s)"},
    {"Name LIKE 'a%b%'", kFilter, "LIKE(Name,'a%b%':s)"},
    {"Name LIKE 'ab'", kFilter, "LIKE(Name,'ab':s)"},
    // "%" alone matches every value but NULL.
    {"Name LIKE '%'", kFilter, "(Name <> NULL:null)"},
    {"Name NOT LIKE '%%'", kFilter, "(Name = NULL:null)"},
    {"UPPER(Name) LIKE UPPER('%')", kFilter, "(UPPER(Name) <> NULL:null)"},
    {"Name LIKE 'ab%'", kIgnoreCase, "(Name =[2] 'ab':s)"},
    {"UPPER(Name) LIKE UPPER('m%')", kFilter, "(UPPER(Name) =[1i] 'M':s)"},
    {"Name LIKE 'ab\\%%' ESCAPE '\\'", kFilter, "(Name =[3] 'ab%':s)"},
    {"Name LIKE 'ab\\%' ESCAPE '\\'", kFilter, "LIKE(Name,'ab\\%':s,'\\':s)"},
    {"Name LIKE '\\%' ESCAPE '\\'", kFilter, "LIKE(Name,'\\%':s,'\\':s)"},
    // An escape makes any next character literal, as the LIKE matcher reads it.
    {"Name LIKE 'a\\b%' ESCAPE '\\'", kFilter, "(Name =[2] 'ab':s)"},
    {"Name LIKE 'a\\\\%%' ESCAPE '\\'", kFilter, "(Name =[2] 'a\\':s)"},
    {"Name LIKE 'ab%' ESCAPE '%'", kFilter, "LIKE(Name,'ab%':s,'%':s)"},
    // Constants folded into the type of the operand they are compared with.
    {"Qty = 1 + 1", kSql, "(Qty = 2:i)"},
    {"Price = 3", kSql, "(Price = 3:f)"},
    {"Small = 100", kSql, "(Small = 100:si)"},
    {"Big = 5", kSql, "(Big = 5:li)"},
    {"Count16 = 65535", kSql, "(Count16 = 65535:w)"},
    {"Amount = 1.25", kSql, "(Amount = 1.25:bcd2)"},
    {"Amount = 3", kSql, "(Amount = 3:bcd2)"},
    {"Active = 5", kSql, "(Active = TRUE:bool)"},
    {"Stamp = CAST('2021-01-03' AS DATE)", kSql, "(Stamp = '2021-01-03 00:00':ts)"},
    {"OrderDate = CAST('2021-01-03 00:00' AS TIMESTAMP)", kSql, "(OrderDate = '2021-01-03':date)"},
    // A bare NULL stays untyped; a typed one takes the operand's type.
    {"Qty = NULL", kSql, "(Qty = NULL:null)"},
    {"Name IS NULL", kSql, "(Name = NULL:null)"},
    {"Name > NULL", kSql, "(Name > NULL:null)"},
    {"Price = CAST(NULL AS INTEGER)", kSql, "(Price = NULL:f)"},
    // ... but never into a type that cannot hold them: no clamped or
    // truncated value that could match.
    {"Small = 100000", kSql, "(Small = 100000:i!)"},
    {"Small = 60000 + 10000", kSql, "(Small = 70000:i!)"},
    {"Count16 = -5", kSql, "(Count16 = -5:i!)"},
    {"Qty = 2.9", kSql, "(Qty = 2.9:f!)"},
    {"Qty < 2.9", kSql, "(Qty < 2.9:f!)"},
    {"Qty = 5.8 / 2", kSql, "(Qty = 2.9:f!)"},
    {"Amount = 1.005", kSql, "(Amount = 1.005:f!)"},
    {"Amount = 1.0 / 3", kSql, "(Amount = 0.333333333333333:f!)"},
    {"Price = 9007199254740993", kSql, "(Price = 9007199254740993:li!)"},
    {"OrderDate = CAST('2021-01-03 10:00' AS TIMESTAMP)", kSql, "(OrderDate = '2021-01-03 10:00':ts!)"},
    {"Count16 = TRUE", kSql, "(Count16 = TRUE:bool!)"},
    {"Small IN (1, 100000, 2 + 3)", kSql, "IN(Small,1:si,100000:i!,5:si)"},
    {"Qty BETWEEN 1.5 AND 2 * 4", kSql, "BETWEEN(Qty,1.5:f!,8:i)"},
    {"Small NOT BETWEEN 0 AND 40000", kSql, "NOT BETWEEN(Small,0:si,40000:i!)"},
    // Folding of column-free parts elsewhere.
    {"-5 < Qty", kSql, "(-5:i < Qty)"},
    {"NOT (1 = 2)", kSql, "TRUE:bool"},
    {"NOT (Qty = 1 + 2)", kSql, "NOT((Qty = 3:i))"},
    {"-(Qty + 2 * 3)", kSql, "-((Qty + 6:i))"},
    {"Qty * (2 + 3)", kSql, "(Qty * 5:i)"},
    {"Qty > 1 AND 1 = 0", kSql, "((Qty > 1:i) AND FALSE:bool)"},
    {"Price = 2 * Qty", kSql, "(Price = (2:i * Qty))"},
    {"Qty = LENGTH('abc')", kSql, "(Qty = 3:i)"},
    {"LENGTH(Name) + 2 * 3", kSql, "(LENGTH(Name) + 6:i)"},
    {"SUBSTRING(Name FROM 1 + 1 FOR 2)", kSql, "SUBSTRING(Name,2:i,2:i)"},
    {"LOWER(Name) IN (LOWER('A'), LOWER('b'))", kSql, "IN(LOWER(Name),'a':s,'b':s)"},
    {"Qty IN (Small, 1 + 1)", kSql, "IN(Qty,Small,2:i)"},
    // CASE lists are read entry by entry, never folded as a whole.
    {"CASE WHEN Qty > 1 THEN 'a' ELSE 'b' END = 'a'", kSql,
     "(CASE(CASE((Qty > 1:i)),CASE('a':s,'b':s)) = 'a':s)"},
    {"CASE WHEN 1 = 1 THEN Name ELSE 'b' || 'c' END", kSql,
     "CASE(CASE(TRUE:bool),CASE(Name,'bc':s))"},
};

// Each case compares the whole description, so a change in node kind, prefix, constant type or
// Overflow mark fails it, not only a change of value.
TEST_F(OptimizerFixture, RewritesFollowTheRules) {
  for (const RewriteCase& c : kRewrites) {
    // The trace adds the expression to a failure message, since all the cases fail on the same
    // line.
    SCOPED_TRACE(c.text);
    TExpTree tree = Verified(c.text);
    TExpTree optimized = Optimized(tree.get(), c.options);
    EXPECT_EQ(Describe(optimized.get()), c.optimized);
  }
}

// A missing condition needs no check in the caller: a null tree comes back as a null tree.
TEST_F(OptimizerFixture, NilGivesNil) { EXPECT_EQ(Optimized(nullptr), nullptr); }

TEST_F(OptimizerFixture, InputTreeStaysAsItWas) {
  // The three conditions take different routes through the optimizer: a constant folded to the
  // column's type, a LIKE turned into a prefix compare, and 70000, which does not fit Small and is
  // marked Overflow. Each of them must work on copies.
  TExpTree tree = Verified("Qty = 1 + 1 AND Name LIKE 'ab%' AND Small = 60000 + 10000");
  TExpTree before(CopyExpression(tree.get()));
  // The values of the column-free subtrees, which folding computes.
  auto values = [](const TExpToken* root) {
    // Walks the tree with an explicit stack. The visiting order depends only on the shape of the
    // tree, so two lists taken from the same tree can be compared entry by entry.
    std::vector<std::vector<uint8_t>> out;
    std::vector<const TExpToken*> pending{root};
    while (!pending.empty()) {
      const TExpToken* n = pending.back();
      pending.pop_back();
      if (n == nullptr) continue;
      out.push_back(n->Value);
      // The two flags are appended to the copied bytes, so a single comparison of the lists covers
      // value, NULL state and Overflow.
      out.back().push_back(n->IsNull);
      out.back().push_back(n->Overflow);
      pending.push_back(n->Left);
      pending.push_back(n->Right);
      for (const TExpToken* a : n->Arguments) pending.push_back(a);
    }
    return out;
  };
  // The bytes need a check of their own, since Describe prints the text of a constant but never
  // its Value. They are read before the optimizer runs; a later reading would already include its
  // changes.
  const auto valuesBefore = values(tree.get());
  TExpTree optimized = Optimized(tree.get());
  EXPECT_TRUE(ExpressionsEqual(tree.get(), before.get()));
  EXPECT_EQ(values(tree.get()), valuesBefore);
  EXPECT_EQ(Describe(tree.get()), Describe(before.get()));
}

// Every node of the tree points at its own parent and has a position.
void ExpectLinkedAndPositioned(const TExpToken* root) {
  // Evaluation and rewrites may start from the root, so it must not keep a parent pointer into a
  // tree it was copied from.
  EXPECT_EQ(root->Parent, nullptr);
  std::vector<const TExpToken*> pending{root};
  while (!pending.empty()) {
    const TExpToken* n = pending.back();
    pending.pop_back();
    // Positions count from 1, so a 0 here means a node was built without taking over the position
    // of the text it replaces.
    EXPECT_GT(n->Line, 0) << Describe(n);
    EXPECT_GT(n->Column, 0) << Describe(n);
    std::vector<const TExpToken*> children{n->Left, n->Right};
    children.insert(children.end(), n->Arguments.begin(), n->Arguments.end());
    for (const TExpToken* child : children) {
      // Unary operators have no right operand, and leaves have neither, so null children are
      // normal and are skipped.
      if (child == nullptr) continue;
      EXPECT_EQ(child->Parent, n) << Describe(child);
      pending.push_back(child);
    }
  }
}

// The result keeps the positions of the text it came from, so that
// evaluation errors point there too.
TEST_F(OptimizerFixture, ResultHasParentsAndPositions) {
  // Covers the three kinds of new node: a folded constant, a LIKE turned into a compare node and a
  // folded entry in an IN list, each of which has to be linked and positioned.
  TExpTree tree = Verified("Qty = 1 + 1 OR Name LIKE 'ab%' OR LENGTH(Code) IN (1, 2 * 2)");
  TExpTree optimized = Optimized(tree.get());
  ExpectLinkedAndPositioned(optimized.get());
  // The folded 1 + 1 stands where "1 + 1" was written.
  const TExpToken* folded = optimized->Left->Left->Right;
  EXPECT_EQ(Describe(folded), "2:i");
  EXPECT_EQ(folded->Column, tree->Left->Left->Right->Column);
  // Counting from 1 in "Qty = 1 + 1", the first 1 is in column 7 and the operator in column 9. A
  // binary node carries the position of its operator, and the constant inherits it.
  EXPECT_EQ(folded->Column, 9);  // the "+"
}

// A tree optimized once and optimized again keeps its compare nodes; no
// operand is lost.
TEST_F(OptimizerFixture, OptimizingTwiceKeepsTheMeaning) {
  // The first pass removes the star and leaves 'ab' with prefix 2, so the second pass sees a text
  // without a wildcard. It has to keep the compare node as it is, or the condition would turn from
  // a prefix test into plain equality.
  for (const char* text : {"Name = 'ab*' AND Qty > 1 + 1", "NOT (Name LIKE 'M%') OR Code = 'x'",
                           "UPPER(Name) = UPPER('x') AND Active"}) {
    SCOPED_TRACE(text);
    TExpTree tree = Verified(text);
    TExpTree once = Optimized(tree.get());
    TExpTree twice = Optimized(once.get());
    // The description and the structural comparison are both checked, and both must run while the
    // first tree still exists.
    EXPECT_EQ(Describe(twice.get()), Describe(once.get()));
    EXPECT_TRUE(ExpressionsEqual(twice.get(), once.get()));
    once.reset();  // nothing of the second tree may point into the first
    ExpectLinkedAndPositioned(twice.get());
  }
}

// An error while a part is folded leaves the optimizer unchanged, and what
// was built so far is freed (the sanitizer sees a leak otherwise).
TEST_F(OptimizerFixture, FoldingErrorsPropagate) {
  // The failing part stands last, after a prefix rewrite and a fold that succeed. SQRT(-1) has no
  // column, so it is computed during optimization and not when a row is read.
  TExpTree tree = Verified("Name = 'ab*' AND Qty > 1 + 1 AND Price > SQRT(-1)");
  try {
    Optimized(tree.get());
    // Reached only when nothing was thrown; without it the test would pass if the error were
    // swallowed.
    ADD_FAILURE() << "no error";
  } catch (const EKORVEXEngineError& e) {
    // This is env.FloatErrorCode, not a code chosen by the optimizer, so a caller decides how such
    // an error is reported.
    EXPECT_EQ(e.ErrorCode(), KORVEX_INVALIDFILTER);
    EXPECT_EQ(e.ErrorMessage(), "Invalid floating point operation");
    EXPECT_EQ(e.ErrorLine(), 1);
    // The second ">" is in column 40 and SQRT starts in column 42, so the error must point into
    // the folded call and not at the comparison around it.
    EXPECT_GT(e.ErrorColumn(), 40);
  }
}

TEST_F(OptimizerFixture, FoldToConstantTakesTheTargetType) {
  TExpTree name = Verified("Name");
  TExpTree small = Verified("Small");
  TExpTree nullValue = Verified("NULL");
  // 40000 - 1 is 39999, which is above the SmallInt maximum of 32767 but fits an Integer. That
  // makes it the case where the target has to be refused.
  TExpTree number = Verified("40000 - 1");

  // A typed NULL takes the target's type, subtype, size and scale; a bare
  // one stays untyped.
  TExpTree typedNull = Verified("CAST(NULL AS INTEGER)");
  // Only the type description of the column is taken from Name; its value plays no part, and no
  // row is read. The target passes its declared size on to the NULL.
  TExpTree folded = FoldToConstant(*typedNull, TFoldTargetType::Of(*name), env);
  EXPECT_EQ(folded->Kind, kTokenConstantValue);
  EXPECT_EQ(folded->IsNull, 1);
  EXPECT_EQ(folded->DataType, kFieldString);
  // 20 characters plus the terminator, as declared in TableColumns.
  EXPECT_EQ(folded->Size, 21);
  EXPECT_EQ(folded->Text, "NULL");
  // The same target as before, so the different result comes from the source alone: its DataType
  // stays 0.
  folded = FoldToConstant(*nullValue, TFoldTargetType::Of(*name), env);
  EXPECT_EQ(folded->IsNull, 1);
  EXPECT_EQ(folded->DataType, 0);

  // A value the target cannot hold keeps its own type and value.
  folded = FoldToConstant(*number, TFoldTargetType::Of(*small), env);
  EXPECT_EQ(folded->DataType, kFieldInteger);
  // The flag is what tells a caller that the requested type was not reached; the value itself is
  // still the exact 39999.
  EXPECT_EQ(folded->Overflow, 1);
  EXPECT_EQ(static_cast<int32_t>(DecodeFixed32(folded->Value.data())), 39999);
  EXPECT_EQ(folded->Text, "39999");
  // The subtree was evaluated on a copy.
  EXPECT_EQ(DecodeFixed32(number->Value.data()), 0u);

  // A text keeps its own size.
  TExpTree text = Verified("'ab' || 'c'");
  folded = FoldToConstant(*text, TFoldTargetType::Of(*name), env);
  // Three characters plus the terminator, not the 21 that Name declares. Only a NULL takes over
  // the declared size of a text column.
  EXPECT_EQ(folded->Size, 4);
  EXPECT_EQ(folded->Text, "'abc'");
}

// The text of a folded constant is written the way a literal is: quotes around texts, dates and
// times, a doubled quote inside them, no trailing zeros, and TRUE or NULL as words. 1.5 * 2 is
// computed as a fraction and still reads 3.
TEST_F(OptimizerFixture, FoldedTextsReadAsLiterals) {
  const std::pair<const char*, const char*> cases[] = {
      {"'it''s' || ''", "'it''s'"},
      {"1.5 * 2", "3"},
      {"CAST(1.25 AS DECIMAL(10,2)) * 2", "2.5"},
      {"CAST('10:30:15' AS TIME)", "'10:30:15'"},
      {"1 = 1", "TRUE"},
      {"CAST(NULL AS INTEGER)", "NULL"},
  };
  for (const auto& [text, literal] : cases) {
    TExpTree tree = Verified(text);
    // The target is the expression's own type, so no conversion takes place and the text shows the
    // result of the evaluation alone.
    TExpTree folded = FoldToConstant(*tree, TFoldTargetType::Of(*tree), env);
    EXPECT_EQ(folded->Text, literal) << text;
  }
}

// ---- Numeric conversion ------------------------------------------------------------

struct Stored {
  // A source value as it lies in a field: the type says how the bytes are read. The helpers below
  // build the bytes with the encoders that FakeTable::Read uses.
  uint8_t type;
  std::vector<uint8_t> bytes;
};
// The type is a parameter because booleans, SmallInt and Word share the 16-bit form. The cast
// wraps negative values: -5 is stored as FFFB.
Stored Int16Value(uint8_t type, int v) {
  std::vector<uint8_t> b(2);
  EncodeFixed16(b.data(), static_cast<uint16_t>(v));
  return {type, b};
}
// Serves Integer, Date and Time, which share the 32-bit form.
Stored Int32Value(uint8_t type, int32_t v) {
  std::vector<uint8_t> b(4);
  EncodeFixed32(b.data(), static_cast<uint32_t>(v));
  return {type, b};
}
Stored LargeValue(int64_t v) {
  std::vector<uint8_t> b(8);
  EncodeFixed64(b.data(), static_cast<uint64_t>(v));
  return {kFieldLargeInt, b};
}
Stored DoubleValue(uint8_t type, double v) {
  std::vector<uint8_t> b(8);
  EncodeFixed64(b.data(), std::bit_cast<uint64_t>(v));
  return {type, b};
}
// The currency is in ten-thousandths and places is what the BCD keeps: BcdValue(-29999, 4) is
// -2.9999, and BcdValue(1234560000, 2) is 123456.00.
Stored BcdValue(Currency c, int places) {
  std::vector<uint8_t> b(kBcdSize);
  CurrencyToBCD(places, b.data(), c);
  return {kFieldBcd, b};
}

// The converted value read back: integers and dates as int64, floats and
// timestamps as double, BCD as currency with its places.
struct Converted {
  // The expectations are filled in by position, so a case for a double or a BCD needs {} for each
  // unused member before its own. The checks dereference only the member that belongs to the
  // target type; a case that sets another one would dereference an empty optional. Refused
  // conversions need no value.
  bool converted;
  bool saturated;
  std::optional<int64_t> integer = {};
  std::optional<double> real = {};
  std::optional<Currency> currency = {};
  int places = 0;
};

TEST(ConvertNumericValue, FollowsTheConversionTable) {
  const double maxDouble = std::numeric_limits<double>::max();
  const int32_t day = Day(2021, 1, 3);
  // The target is a type and its decimal places; the places matter only for BCD and are 0
  // elsewhere.
  struct Case {
    const char* name;
    Stored source;
    TNumericTarget target;
    Converted expected;
  };
  // Fractions of a timestamp round to a whole millisecond, with ties to even: midnight less 0.5
  // becomes midnight and keeps its day, while midnight less 0.6 becomes the millisecond before and
  // falls on the previous day. Integer targets truncate instead, -2.9 to -2. A BCD rounds to
  // ten-thousandths first, so -0.09375 is -937.5 and becomes -938, and then drops the places
  // beyond its scale, so 1.005 at two places becomes 1.00.
  const Case cases[] = {
      {"timestamp to date", DoubleValue(kFieldTimestamp, StampOf(day, Ms(23, 0, 0))), {kFieldDate, 0}, {true, false, day}},
      {"timestamp half ms to even", DoubleValue(kFieldTimestamp, StampOf(day, 0) - 0.5), {kFieldDate, 0}, {true, false, day}},
      {"timestamp before midnight", DoubleValue(kFieldTimestamp, StampOf(day, 0) - 0.6), {kFieldDate, 0}, {true, false, day - 1}},
      {"date to timestamp", Int32Value(kFieldDate, day), {kFieldTimestamp, 0}, {true, false, {}, StampOf(day, 0)}},
      {"word to boolean", Int16Value(kFieldWord, 7), {kFieldBoolean, 0}, {true, false, 1}},
      {"largeint 0 to boolean", LargeValue(0), {kFieldBoolean, 0}, {true, false, 0}},
      {"integer to smallint", Int32Value(kFieldInteger, -32768), {kFieldSmallInt, 0}, {true, false, -32768}},
      {"integer to smallint saturates", Int32Value(kFieldInteger, 100000), {kFieldSmallInt, 0}, {true, true, 32767}},
      {"smallint to word saturates", Int16Value(kFieldSmallInt, -5), {kFieldWord, 0}, {true, true, 0}},
      {"largeint to integer saturates", LargeValue(INT64_MIN), {kFieldInteger, 0}, {true, true, INT32_MIN}},
      {"boolean to integer", Int16Value(kFieldBoolean, 5), {kFieldInteger, 0}, {true, false, 1}},
      {"float truncates", DoubleValue(kFieldFloat, -2.9), {kFieldInteger, 0}, {true, false, -2}},
      {"float beyond largeint", DoubleValue(kFieldFloat, maxDouble), {kFieldLargeInt, 0}, {true, true, INT64_MAX}},
      {"NaN", DoubleValue(kFieldFloat, std::nan("")), {kFieldInteger, 0}, {true, true, 0}},
      {"BCD truncates", BcdValue(-29999, 4), {kFieldSmallInt, 0}, {true, false, -2}},
      {"BCD below word", BcdValue(-29999, 4), {kFieldWord, 0}, {true, true, 0}},
      {"BCD to smallint", BcdValue(1234560000, 2), {kFieldSmallInt, 0}, {true, true, 32767}},
      {"largeint to float", LargeValue(1 << 20), {kFieldFloat, 0}, {true, false, {}, 1048576.0}},
      {"BCD to float", BcdValue(12500, 2), {kFieldFloat, 0}, {true, false, {}, 1.25}},
      {"integer to BCD", Int32Value(kFieldInteger, -3), {kFieldBcd, 2}, {true, false, {}, {}, -30000, 2}},
      // 1/32 is 312.5 ten-thousandths exactly.
      {"float to BCD half to even", DoubleValue(kFieldFloat, 0.03125), {kFieldBcd, 4}, {true, false, {}, {}, 312, 4}},
      {"float to BCD rounds", DoubleValue(kFieldFloat, -0.09375), {kFieldBcd, 4}, {true, false, {}, {}, -938, 4}},
      {"float to BCD drops places", DoubleValue(kFieldFloat, 1.005), {kFieldBcd, 2}, {true, false, {}, {}, 10000, 2}},
      {"float beyond currency", DoubleValue(kFieldFloat, -1e300), {kFieldBcd, 0}, {true, true, {}, {}, INT64_MIN / 10000 * 10000, 0}},
      {"largeint beyond currency", LargeValue(INT64_MAX), {kFieldBcd, 4}, {true, true, {}, {}, INT64_MAX, 4}},
      // Pairs outside the table are not converted.
      {"float to boolean", DoubleValue(kFieldFloat, 1), {kFieldBoolean, 0}, {false, false}},
      {"time to timestamp", Int32Value(kFieldTime, 5), {kFieldTimestamp, 0}, {false, false}},
      {"integer to date", Int32Value(kFieldInteger, 5), {kFieldDate, 0}, {false, false}},
      {"same type", Int32Value(kFieldInteger, 5), {kFieldInteger, 0}, {false, false}},
      {"string", {kFieldString, {'1', 0}}, {kFieldInteger, 0}, {false, false}},
      {"short source", {kFieldLargeInt, {1, 2}}, {kFieldInteger, 0}, {false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Two bytes more than the largest result, filled with a marker, so that there is a byte to
    // inspect behind even a full BCD value.
    std::array<uint8_t, kBcdSize + 2> out{};
    out.fill(0xEE);
    const TNumericConversion r =
        ConvertNumericValue({.DataType = c.source.type, .Value = c.source.bytes}, c.target, out);
    EXPECT_EQ(r.Converted, c.expected.converted);
    // A refused pair has no meaningful size or value, so only the first marker byte is checked
    // before the next case.
    if (!r.Converted) {
      EXPECT_EQ(out[0], 0xEE) << "nothing may be written";
      continue;
    }
    // Saturated is separate from Converted: 100000 to SmallInt converts to 32767 and sets both.
    // NaN also counts as saturated and gives 0.
    EXPECT_EQ(r.Saturated, c.expected.saturated);
    // The byte right behind the reported size must still be the marker, which catches both an
    // overrun and a size that is too small.
    EXPECT_EQ(out[static_cast<size_t>(r.Size)], 0xEE) << "written beyond the value";
    const uint8_t* p = out.data();
    // Read back by target type. Boolean and Word are taken as unsigned, while the signed types
    // need a cast first; without it, -32768 would read as 32768.
    switch (c.target.DataType) {
      case kFieldBoolean:
      case kFieldWord: EXPECT_EQ(DecodeFixed16(p), *c.expected.integer); break;
      case kFieldSmallInt: EXPECT_EQ(static_cast<int16_t>(DecodeFixed16(p)), *c.expected.integer); break;
      case kFieldInteger:
      case kFieldDate: EXPECT_EQ(static_cast<int32_t>(DecodeFixed32(p)), *c.expected.integer); break;
      case kFieldLargeInt: EXPECT_EQ(static_cast<int64_t>(DecodeFixed64(p)), *c.expected.integer); break;
      case kFieldFloat:
      case kFieldTimestamp: EXPECT_EQ(std::bit_cast<double>(DecodeFixed64(p)), *c.expected.real); break;
      case kFieldBcd:
        EXPECT_EQ(r.Size, kBcdSize);
        // The low six bits of the second byte are compared with the expected places, so a right
        // amount stored at the wrong scale also fails.
        EXPECT_EQ(p[1] & 0x3F, c.expected.places);
        // An empty expectation never equals INT64_MAX, so a BCD case without a currency goes to
        // the other branch and must not occur. For the positive limit only the top bit is checked,
        // which has to be clear.
        if (c.expected.currency == INT64_MAX) {
          // Beyond what 32 BCD digits at 4 places read back as currency: the digits hold it.
          EXPECT_EQ(p[1] & 0x80, 0);
        } else {
          EXPECT_EQ(BCDToCurrency(p), *c.expected.currency);
        }
        break;
      default: break;
    }
  }
}

// Four bytes would hold the Integer source but not the BCD target, so the check has to use the
// size of the result and not that of the input.
TEST(ConvertNumericValue, RefusesAShortOutput) {
  const Stored source = Int32Value(kFieldInteger, 5);
  std::array<uint8_t, 4> out{};
  const TNumericConversion r =
      ConvertNumericValue({.DataType = source.type, .Value = source.bytes}, {kFieldBcd, 2}, out);
  EXPECT_FALSE(r.Converted);
}

// ---- Trailing wildcards --------------------------------------------------------------

TEST(HasOnlyTrailingWildcard, Table) {
  struct Case {
    const char* pattern;
    char wildcard;
    // Unset for "*" comparisons, which have no escape; set for LIKE with an ESCAPE clause. In
    // "ab\\%%" the first percent sign is escaped text and the second is the wildcard, so the
    // result is true, while in "ab\\%" the only one is text and the result is false.
    std::optional<char> escape;
    bool expected;
  };
  const Case cases[] = {
      {"", '*', std::nullopt, false},
      {"*", '*', std::nullopt, true},
      {"***", '*', std::nullopt, true},
      {"ab*", '*', std::nullopt, true},
      {"ab***", '*', std::nullopt, true},
      {"ab", '*', std::nullopt, false},
      {"a*b*", '*', std::nullopt, false},
      {"*ab", '*', std::nullopt, false},
      {"ab%", '%', '\\', true},
      {"ab\\%%", '%', '\\', true},
      {"ab\\%", '%', '\\', false},
      {"\\%", '%', '\\', false},
      {"ab\\%x%", '%', '\\', true},
      {"\\%a%", '%', '\\', false},  // an escaped wildcard in the second position
      {"%%", '%', '%', false},      // escape and wildcard the same
      {"a%b", '%', std::nullopt, false},
      {"ab%", '*', std::nullopt, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HasOnlyTrailingWildcard(c.pattern, {.Wildcard = c.wildcard, .Escape = c.escape}), c.expected)
        << c.pattern;
  }
}

// ---- Predicates and rewrites ----------------------------------------------------------

class TreeHelpers : public OptimizerFixture {
 protected:
  // Parsed only (aggregates allowed); the predicates need no types.
  TExpTree Parsed(std::string_view text) {
    // Unlike Verified, this stops after parsing, so no column is resolved and no type is set. The
    // trees suit functions that look at node kinds and codes but cannot be evaluated. The extra
    // flag admits SUM, COUNT and the like.
    parser.SetText(text, 1, 1);
    parser.NextToken();
    return parser.ParseExpression(kParseConditions | kParseAggregates);
  }
};

TEST_F(TreeHelpers, Predicates) {
  using Predicate = bool (*)(const TExpToken*);
  // The predicates share one signature, so a plain function pointer per row is enough. The name is
  // there for the failure message, because a pointer says nothing.
  struct Case {
    const char* name;
    Predicate predicate;
    const char* text;
    bool expected;
  };
  // The false rows mark where each search stops: a column inside SUM does not count as outside an
  // aggregate, NOT LIKE is not a NOT operator, and TEXTOCCURS is not a text search condition.
  const Case cases[] = {
      {"column", ContainsColumnRef, "1 + 2 * 3", false},
      {"column", ContainsColumnRef, "LENGTH(Name) > 1", true},
      {"column", ContainsColumnRef, "'x' LIKE Name", true},
      {"column", ContainsColumnRef, "-Qty", true},
      {"outside aggregate", ContainsColumnOutsideAggregate, "SUM(Qty) > 1", false},
      {"outside aggregate", ContainsColumnOutsideAggregate, "SUM(Qty) > Qty", true},
      {"outside aggregate", ContainsColumnOutsideAggregate, "COUNT(*) + LENGTH(Name)", true},
      {"constant", ContainsConstant, "Qty = Small", false},
      {"constant", ContainsConstant, "Qty = Small + 1", true},
      {"constant", ContainsConstant, "Name IN (Code, UPPER('x'))", true},
      {"not", ContainsNotOperator, "Qty > 1 AND NOT Active", true},
      {"not", ContainsNotOperator, "Name NOT LIKE 'x'", false},
      {"not", ContainsNotOperator, "-(IF(NOT Active, 1, 2)) > 0", false},  // not below a sign
      {"text search", ContainsTextSearch, "Qty > 1 OR TEXTSEARCH('x' IN Name)", true},
      {"text search", ContainsTextSearch, "TEXTOCCURS('x' IN Name) > 1", false},
      {"aggregate", ContainsAggregate, "MAX(Qty) > 1", true},
      {"aggregate", ContainsAggregate, "-LIST(Name) = 'x'", true},
      {"aggregate", ContainsAggregate, "Qty IN (1, AVG(Qty))", true},
      {"aggregate", ContainsAggregate, "Qty > 1", false},
  };
  for (const Case& c : cases) {
    TExpTree tree = Parsed(c.text);
    EXPECT_EQ(c.predicate(tree.get()), c.expected) << c.name << ": " << c.text;
  }
  // An absent condition holds no column, so callers may pass an empty tree.
  EXPECT_FALSE(ContainsColumnRef(nullptr));

  // A compare node hides aggregates from ContainsAggregate, not columns.
  TExpTree tree = Parsed("SUM(Qty) = 1");
  // The parser makes "=" a plain binary operator, and compare nodes come from the optimizer, so
  // the kind is set by hand to get one above an aggregate.
  tree->Kind = kTokenCompareOperator;
  EXPECT_FALSE(ContainsAggregate(tree.get()));
  EXPECT_TRUE(ContainsColumnRef(tree.get()));
}

TEST_F(TreeHelpers, MirrorAndSwap) {
  // The mirrored code is the one that keeps the meaning when the operands change sides: 5 < Qty
  // becomes Qty > 5. Equality and inequality are their own mirror, and codes that are not
  // comparisons must pass unchanged.
  const std::pair<uint8_t, uint8_t> mirrored[] = {
      {kOpGreater, kOpLess},       {kOpLess, kOpGreater}, {kOpGreaterOrEqual, kOpLessOrEqual},
      {kOpLessOrEqual, kOpGreaterOrEqual}, {kOpEqual, kOpEqual}, {kOpNotEqual, kOpNotEqual},
      {kOpAnd, kOpAnd},            {kOpAdd, kOpAdd}};
  for (const auto& [code, expected] : mirrored) {
    // A bare node is enough, since only the code is read and written.
    TExpToken node;
    node.Code = code;
    MirrorCompareOperator(node);
    EXPECT_EQ(node.Code, expected) << int(code);
  }

  TExpTree tree = Verified("5 < Qty");
  TExpToken* left = tree->Left;
  // Comparing addresses shows that the operands are exchanged within the node and that the same
  // node is returned, not a copy.
  EXPECT_EQ(&SwapOperands(*tree), tree.get());
  EXPECT_EQ(tree->Right, left);
  // The second swap restores 5 < Qty. MirrorComparison then exchanges the operands and mirrors the
  // code in one step; SwapOperands alone would leave Qty < 5, which is a different condition.
  SwapOperands(*tree);
  MirrorComparison(*tree);
  EXPECT_EQ(ExpressionToText(tree.get()), "Qty > 5");
  // The meaning stays: both read TRUE for Qty = 7.
  EvaluateExpression(*tree, env);
  // A boolean result is stored in 16 bits, with 1 for TRUE.
  EXPECT_EQ(DecodeFixed16(tree->Value.data()), 1);
}

TEST_F(TreeHelpers, ExchangeSubtrees) {
  // The two nodes sit in different kinds of slot, one a right operand and the other an entry in a
  // function's argument list, so the exchange has to handle both.
  TExpTree tree = Verified("Qty > 1 AND UPPER(Name) = 'X'");
  TExpToken* one = tree->Left->Right;
  TExpToken* name = tree->Right->Left->Arguments[0];
  // The exchange finds each slot through Parent, so a wrong link here would make everything after
  // it meaningless.
  ASSERT_EQ(one->Parent, tree->Left);
  // The result no longer fits the types that were verified, with a number under UPPER, so the tree
  // is only printed from here on and not evaluated.
  ExchangeSubtrees(*one, *name);
  EXPECT_EQ(ExpressionToText(tree.get()), "Qty > Name AND UPPER(1) = 'X'");
  EXPECT_EQ(name->Parent, tree->Left);
  EXPECT_EQ(one->Parent, tree->Right->Left);

  // Two operands of one parent.
  TExpToken* comparison = tree->Left;
  // Both slots belong to one node here. An exchange that wrote the first slot and then searched
  // for the second node would find the wrong one, so this case needs its own check.
  ExchangeSubtrees(*comparison->Left, *comparison->Right);
  EXPECT_EQ(ExpressionToText(comparison), "Name > Qty");

  // The root has no parent slot: nothing happens.
  ExchangeSubtrees(*tree, *comparison->Left);
  EXPECT_EQ(ExpressionToText(tree.get()), "Name > Qty AND UPPER(1) = 'X'");
}

TEST_F(TreeHelpers, AppendAndCondition) {
  // A null root stands for no condition yet. The first append makes the condition itself the root,
  // without an AND above it.
  TExpToken* root = nullptr;
  TExpTree first = Verified("Qty > 1");
  TExpTree second = Verified("Name = 'x'");
  TExpToken* firstNode = first.get();
  // Ownership passes to the tree under root, hence release(); keeping the smart pointer would free
  // the nodes twice.
  AppendAndCondition(root, first.release());
  EXPECT_EQ(root, firstNode);
  AppendAndCondition(root, second.release());
  // From here the combined tree is freed on every way out of the test, including both conditions,
  // which now hang below the AND.
  TExpTree owned(root);
  EXPECT_EQ(root->Kind, kTokenBinaryOperator);
  EXPECT_EQ(root->Code, kOpAnd);
  EXPECT_EQ(root->Text, "AND");
  // The new node never went through the verifier, so AppendAndCondition has to set its type
  // itself; the evaluation below depends on it.
  EXPECT_EQ(root->DataType, kFieldBoolean);
  EXPECT_EQ(root->Left, firstNode);
  EXPECT_EQ(root->Right->Parent, root);
  EXPECT_EQ(ExpressionToText(root), "Qty > 1 AND Name = 'x'");
  EvaluateExpression(*root, env);  // row 0: Qty 7, Name 'Miller'
  // Qty > 1 is TRUE for 7 and Name = 'x' is FALSE for Miller, so the AND gives 0. With the second
  // condition lost, the result would be 1.
  EXPECT_EQ(DecodeFixed16(root->Value.data()), 0);
}

}  // namespace
}  // namespace korvex::exp_optimizer_test
