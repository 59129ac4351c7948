// The expression evaluator: NULL rules, comparisons of every admitted pair,
// arithmetic on integers, floats, BCD, dates and times, the extended
// operators, short-circuiting, compare nodes, sub-queries and the errors.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "engine/expr/exp_evaluator.h"
#include "engine/expr/exp_sql_services.h"
#include "engine/expr/tests/exp_evaluator_fixture.h"
#include "engine/expr/tests/exp_tree_builders.h"

namespace korvex::exp_evaluator_test {
namespace {

using exp_test::TreeHolder;

// Checks evaluation by running SQL expression texts, and some hand-built trees, against a fake
// record and comparing the value left in the root node. Text cases pass through the verifier
// first, which types the nodes. EvaluateExpression then fills each node's own buffer, reading
// columns through the reader, context and record held in env. Tests change env, the cursor or
// single tree nodes to reach special paths, and those changes must come before the evaluation they
// are meant to affect. Hand-built trees skip the verifier, so a test that needs a result type or
// buffer size sets it itself.
class EvaluatorTest : public EvaluatorFixture {};

// ---- NULL rules ------------------------------------------------------------------------

TEST_F(EvaluatorTest, ComparisonsFollowTheNullTable) {
  // Comparisons yield TRUE or FALSE even with NULL operands. Two NULLs count as equal, so = and >=
  // hold while <> and > do not; with exactly one NULL only <> holds. Texts depart from this in the
  // ordering rows, where the buffers decide.
  const std::vector<ValueCase> cases = {
      // IS NULL is "=" with a NULL constant, IS NOT NULL "<>", texts included.
      {"NoQty IS NULL", B(true)},
      {"Qty IS NULL", B(false)},
      {"NoQty IS NOT NULL", B(false)},
      {"Qty IS NOT NULL", B(true)},
      {"NoName IS NULL", B(true)},
      {"Name IS NULL", B(false)},
      {"NoDate IS NULL", B(true)},
      // '' is the NULL string, the record holds an empty text as NULL.
      {"NoName = ''", B(true)},
      {"Name = ''", B(false)},
      {"Name <> ''", B(true)},
      // Both NULL.
      {"NoQty = NoBig", B(true)},
      {"NoQty <> NoBig", B(false)},
      {"NoQty >= NoBig", B(true)},
      {"NoQty <= NoBig", B(true)},
      {"NoQty > NoBig", B(false)},
      {"NoQty < NoBig", B(false)},
      {"NoQty >= NULL", B(true)},
      {"NoQty > NULL", B(false)},
      {"NoDate >= NULL", B(true)},
      {"NoDate > NULL", B(false)},
      // Exactly one NULL.
      {"Qty = NoQty", B(false)},
      {"Qty <> NoQty", B(true)},
      {"Qty >= NoQty", B(false)},
      {"Qty <= NoQty", B(false)},
      {"Qty > NoQty", B(false)},
      {"Qty < NoQty", B(false)},
      {"Qty > NULL", B(false)},
      {"OrderDate > NoDate", B(false)},
      {"Price < NoPrice", B(false)},
      // Ordering two texts reads the buffers: a NULL text is the empty text.
      {"NoName < 'abc'", B(true)},
      {"NoName = 'abc'", B(false)},
      {"NoName <= NoCode", B(true)},
      {"NoName < NoCode", B(false)},
      {"Name > NoName", B(true)},
      // ... and so does >= / <= of a text against a bare NULL; > and < keep
      // the NULL rule.
      {"Name >= NULL", B(true)},
      {"NoName <= NULL", B(true)},
      {"Name <= NULL", B(false)},
      {"Name > NULL", B(false)},
      {"Name < NULL", B(false)},
  };
  // Each row is a soft expectation that prints its own text, so one wrong rule does not hide the
  // results of the rows after it.
  for (const ValueCase& c : cases) EXPECT_TRUE(Yields(c.text, c.expected)) << c.text;
}

TEST_F(EvaluatorTest, ArithmeticWithNullIsNullWithAZeroedBuffer) {
  // One NULL operand is enough, on either side and for each operand type listed. NoPrice / 2 is
  // NULL because of its dividend, not because of a zero divisor.
  for (const char* text : {"NoQty + 1", "Qty * NoPrice", "NoAmount - Amount", "NoDate + 1",
                           "NoBig MOD 3", "Stamp - NoStamp", "-NoQty", "NoPrice / 2"}) {
    TExpTree tree = Evaluated(text);
    EXPECT_TRUE(tree->IsNull) << text;
    // Only binary nodes are checked for a cleared buffer; -NoQty has a unary root, for which just
    // the NULL flag is required. The zeros matter because AND, OR and text ordering read buffers
    // without asking for the flag, so stale bytes would change their result.
    if (tree->Kind == kTokenBinaryOperator) {
      for (int32_t i = 0; i < tree->Size; ++i) ASSERT_EQ(tree->Value[size_t(i)], 0) << text;
    }
  }
}

TEST_F(EvaluatorTest, ANullOperandOfAndOrNotCountsByItsBuffer) {
  // NoFlag is NULL over a zero buffer and therefore acts as FALSE: NOT turns it into TRUE, and OR
  // takes the other side. In the last row NoQty = 1 is already FALSE by the NULL table, not NULL,
  // so NOT gives a plain TRUE.
  const std::vector<ValueCase> cases = {
      {"NOT NoFlag", B(true)},         {"NOT Active", B(false)},
      {"NoFlag OR Active", B(true)},   {"NoFlag AND Active", B(false)},
      {"Active AND Off", B(false)},    {"Active OR Off", B(true)},
      {"NOT (NoQty = 1)", B(true)},
  };
  for (const ValueCase& c : cases) EXPECT_TRUE(Yields(c.text, c.expected)) << c.text;
}

// ---- Comparisons -----------------------------------------------------------------------

TEST_F(EvaluatorTest, ComparesEveryAdmittedPair) {
  // Mixed types meet on common ground before comparing. A date against a timestamp is taken at
  // midnight, so OrderDate equals Stamp but lies before Stamp2. BCD values compare by amount and
  // not by scale, so One4 with four decimals equals Amount0 with none. A boolean against an
  // integer compares truth only: Active = 5 holds because both are nonzero.
  const std::vector<ValueCase> cases = {
      // Texts, bytewise with locale 0; a memo is a text.
      {"Name = 'Miller'", B(true)},
      {"Name = 'miller'", B(false)},
      {"Name > 'Mi'", B(true)},
      {"Code < Name", B(false)},  // 'a' > 'M' bytewise
      {"Notes = 'memo text'", B(true)},
      {"Fixed = 'abc  '", B(true)},
      // Dates and timestamps; a date is its midnight.
      {"OrderDate = '2021-01-03'", B(true)},
      {"OrderDate < '2021-01-04'", B(true)},
      {"OrderDate = Stamp", B(true)},
      {"Stamp = OrderDate", B(true)},
      {"Stamp2 > OrderDate", B(true)},
      {"OrderDate >= Stamp2", B(false)},
      {"StartTime > '10:30'", B(true)},
      {"StartTime = '10:30:15.250'", B(true)},
      // Numbers by value, whatever their types.
      {"Small = 30000", B(true)},
      {"Count16 = 65535", B(true)},
      {"Count16 > Small", B(true)},
      {"Big > MaxInt", B(true)},
      {"MinBig < MinInt", B(true)},
      {"Qty = 7.0", B(true)},
      {"Price = 2.5", B(true)},
      {"Cash < 0", B(true)},
      {"Amount = 1.25", B(true)},
      {"Amount > Price", B(false)},
      {"Amount < 2", B(true)},
      {"One4 = Amount0", B(true)},
      {"Half2 < Amount", B(true)},
      // Truth values for booleans against booleans and integers.
      {"Active = 5", B(true)},
      {"Qty = TRUE", B(true)},
      {"Off = 0", B(true)},
      {"Off <> Qty", B(true)},
      {"Active = Off", B(false)},
      {"Active <> Off", B(true)},
      // Bytes over the left operand's size.
      {"Raw = Raw2", B(false)},
      {"Raw <> Raw2", B(true)},
      {"Raw = VarRaw", B(true)},
  };
  for (const ValueCase& c : cases) EXPECT_TRUE(Yields(c.text, c.expected)) << c.text;
}

// The rows are picked so that a narrowing conversion would give the wrong answer: -1 cut to an
// unsigned 16-bit value is 65535, exactly what Count16 holds, and -100000 clamped to a smallint
// would equal MinSmall. In an IN list such a constant only fails to match itself, so Small IN
// (100000, 30000) still finds 30000.
TEST_F(EvaluatorTest, AConstantTheColumnCannotHoldMatchesNothing) {
  // Never clamped into the column's type: 100000 is no smallint, 7.5 no
  // integer, so "=" is FALSE, "<>" TRUE, and the ordering is the true one.
  const std::vector<ValueCase> cases = {
      {"Small = 100000", B(false)}, {"Small <> 100000", B(true)}, {"Small < 100000", B(true)},
      {"Small > 100000", B(false)}, {"MinSmall = -100000", B(false)}, {"Small = 32767", B(false)},
      {"Qty = 7.5", B(false)},      {"Qty <> 7.5", B(true)},      {"Qty < 7.5", B(true)},
      {"Qty > 6.9", B(true)},       {"Qty = 6.9", B(false)},      {"Count16 = -1", B(false)},
      {"Count16 = 65535.5", B(false)}, {"Qty IN (7.5, 8)", B(false)},
      {"Small IN (100000, 30000)", B(true)}, {"Small BETWEEN 40000 AND 100000", B(false)},
  };
  for (const ValueCase& c : cases) EXPECT_TRUE(Yields(c.text, c.expected)) << c.text;
}

TEST_F(EvaluatorTest, TheVerifiersMarkOnAConstantSurvivesEvaluation) {
  TExpTree tree = Verified("Small = 100000");
  // Fatal on purpose: without the mark on the constant, the last check of this test would say
  // nothing about evaluation.
  ASSERT_EQ(tree->Right->Overflow, 1) << "the verifier marks the constant";
  // Plants a leftover flag on the comparison node, so that the later 0 proves evaluation cleared
  // it and not that it was never set.
  tree->Overflow = 1;
  EvaluateExpression(*tree, env);
  EXPECT_TRUE(Matches(*tree, B(false)));
  EXPECT_EQ(tree->Overflow, 0) << "a computed node's flag is cleared";
  EXPECT_EQ(tree->Right->Overflow, 1) << "a constant keeps its mark for the index optimizers";
}

TEST_F(EvaluatorTest, TextsCompareByTheLocale) {
  // Code is 'ab' and Name is 'Miller'. Bytewise 'a' (97) sorts after 'M' (77), while the German
  // locale orders by letter first and puts 'ab' in front, so this one comparison tells the two
  // modes apart.
  env.LocaleId = kGermanLocaleId;
  EXPECT_TRUE(Yields("Code < Name", B(true)));
  EXPECT_TRUE(Yields("Name LIKE 'mill%'", B(false))) << "LIKE stays case-sensitive";
  // Going back to locale 0 reverses the answer on unchanged data, which ties the first result to
  // the locale alone.
  env.LocaleId = 0;
  EXPECT_TRUE(Yields("Code < Name", B(false)));
}

TEST_F(EvaluatorTest, BooleanResultsAreNormalised) {
  // Overwrites the stored boolean with all bits set. Any nonzero pattern is TRUE, but the node has
  // to end up holding exactly 1, or a later comparison of two TRUE values by their bytes could
  // fail.
  EncodeFixed16(cursor.Column("Active").Value.data(), 0xFFFF);
  TExpTree tree = Evaluated("Active");
  EXPECT_EQ(IntOf(*tree), 1);
  TExpTree null = Evaluated("NoFlag");
  EXPECT_TRUE(null->IsNull) << "normalising keeps the NULL flag";
}

// ---- Arithmetic ----------------------------------------------------------------------

TEST_F(EvaluatorTest, IntegerAndFloatArithmetic) {
  // The slash gives a float even for two integers, so 7 / 2 is 3.5. MOD takes the sign of the
  // dividend: -7 MOD 2 is -1 and 7 MOD -2 is 1. The smallest integer MOD -1 needs its own
  // handling, since that division overflows in C++ although the remainder is 0. Smallints widen,
  // so 30000 + 30000 is 60000. A zero divisor, constant or computed, yields NULL and raises
  // nothing.
  const std::vector<ValueCase> cases = {
      {"Small + Small", I(60000, kFieldInteger)},
      {"Count16 * 2", I(131070, kFieldInteger)},
      {"Qty / 2", F(3.5)},
      {"7 MOD -2", I(1)},
      {"-7 MOD 2", I(-1)},
      {"Neg MOD 2", I(-1)},
      {"MinInt MOD -1", I(0)},
      {"MinBig MOD -1", I(0, kFieldLargeInt)},
      {"Big MOD 7", I(5'000'000'000 % 7, kFieldLargeInt)},
      {"Big * 2", I(10'000'000'000, kFieldLargeInt)},
      {"Big + Qty", I(5'000'000'007, kFieldLargeInt)},
      {"Qty - Big", I(7 - 5'000'000'000, kFieldLargeInt)},
      {"Big / 2", F(2.5e9)},
      {"Price * 2", F(5.0)},
      {"Price + Qty", F(9.5)},
      {"Cash - 1", F(-3.5)},
      {"Qty / 0", N()},
      {"Qty MOD 0", N()},
      {"Price / 0", N()},
      {"Price / 0.0", N()},
      {"Big / (Qty - 7)", N()},
  };
  for (const ValueCase& c : cases) EXPECT_TRUE(Yields(c.text, c.expected)) << c.text;
}

TEST_F(EvaluatorTest, BcdArithmeticGoesThroughTheCurrencyForm) {
  // The expected BCD amounts are written in ten-thousandths with the node's scale beside them:
  // 1.25 * 3 is 3.75, hence 37500 at scale 2. Division stops at the scale as well, so One4 /
  // Three4 is 0.3333. As soon as one operand is a float the whole operation runs in floating point
  // and keeps every digit, as 1.25 * 2.5 = 3.125 shows.
  const std::vector<ValueCase> cases = {
      {"Amount * 3", C(37500, 2)},
      {"One4 / Three4", C(3333, 4)},
      {"Amount + 1", C(22500, 2)},
      {"1 - Amount", C(-2500, 2)},
      {"Amount - Half2", C(7500, 2)},
      {"Qty / Amount", C(56000, 2)},
      {"Amount / 0", N()},
      {"Qty / (Amount - Amount)", N()},
      // 1.5625 is kept to the node's two decimals.
      {"Amount * Amount", C(15600, 2)},
      // A sum of two scales keeps the larger one: 1 + 0.50 is 1.50.
      {"Amount0 + Half2", C(15000, 2)},
      // With a float the result is a float.
      {"Amount + Price", F(3.75)},
      {"Price - Amount", F(1.25)},
      {"Amount * Price", F(3.125)},
      {"Price / Amount", F(2.0)},
      {"Amount / Price", F(0.5)},
  };
  for (const ValueCase& c : cases) EXPECT_TRUE(Yields(c.text, c.expected)) << c.text;
}

TEST_F(EvaluatorTest, DateAndTimeArithmetic) {
  // OrderDate falls on the same midnight as this value, so the timestamp expectations can be
  // reused for rows that mix in a date: Stamp2 - OrderDate equals Stamp2 - Stamp, 36 hours or
  // 129,600,000 milliseconds.
  const double stamp = TimestampMs(2021, 1, 3, 0);
  const double stamp2 = TimestampMs(2021, 1, 4, TimeMs(12, 0, 0, 0));
  const int32_t start = TimeMs(10, 30, 15, 250);
  // The unit of a bare number depends on the other operand: 1 is a day next to a date, but a
  // millisecond next to a timestamp or a time. Subtracting two dates gives a plain count of days,
  // 9 from 25 December to 3 January, while subtracting from a timestamp gives milliseconds as a
  // float.
  const std::vector<ValueCase> cases = {
      {"OrderDate - OrderDate", I(0, kFieldInteger)},
      {"OrderDate + 1", I(DayNumber(2021, 1, 4), kFieldDate)},
      {"1 + OrderDate", I(DayNumber(2021, 1, 4), kFieldDate)},
      {"OrderDate - 3", I(DayNumber(2020, 12, 31), kFieldDate)},
      {"OrderDate - '2020-12-25'", I(9, kFieldInteger)},
      {"Stamp2 - Stamp", F(stamp2 - stamp)},
      {"Stamp + 1", F(stamp + 1, kFieldTimestamp)},
      {"1 + Stamp", F(stamp + 1, kFieldTimestamp)},
      {"Stamp - 1", F(stamp - 1, kFieldTimestamp)},
      {"Stamp2 - OrderDate", F(stamp2 - stamp)},
      {"Stamp2 - StartTime", F(stamp2 - start)},
      {"StartTime + 1000", I(start + 1000, kFieldTime)},
      {"StartTime - StartTime", I(0, kFieldInteger)},
      // Times are not wrapped at midnight.
      {"StartTime + 86400000", I(start + 86'400'000, kFieldTime)},
  };
  // The last row checks the missing wrap: 10:30:15.250 is 37,815,250 milliseconds, and a full day
  // more gives 124,215,250, still typed as a time.
  for (const ValueCase& c : cases) EXPECT_TRUE(Yields(c.text, c.expected)) << c.text;
}

TEST_F(EvaluatorTest, ConcatenationJoinsTheBuffersAndIgnoresNull) {
  // Both spellings of the operator join texts. A NULL side adds nothing and does not make the
  // result NULL, unlike in arithmetic.
  EXPECT_TRUE(Yields("Name + Code", T("Millerab")));
  EXPECT_TRUE(Yields("Name || NoCode", T("Miller")));
  EXPECT_TRUE(Yields("NoName + 'x'", T("x")));
  EXPECT_TRUE(Yields("Notes + '!'", T("memo text!")));
  TExpTree tree = Evaluated("Name + Code");
  // Each text size counts a terminator and the joined text needs just one, so 21 + 11 - 1 leaves a
  // buffer of 31 bytes. The size comes from the declared widths, not from the eight characters
  // actually joined.
  EXPECT_EQ(tree->Size, 21 + 11 - 1);
}

TEST_F(EvaluatorTest, UnaryOperators) {
  // Negation keeps type and scale, so 1.25 becomes -1.25 with two decimals. Plus passes the value
  // through unchanged, and a NULL operand stays NULL under minus.
  const std::vector<ValueCase> cases = {
      {"-Qty", I(-7, kFieldInteger)},
      {"-Neg", I(7, kFieldInteger)},
      {"-(Small - Small)", I(0, kFieldInteger)},
      {"-Big", I(-5'000'000'000, kFieldLargeInt)},
      {"-Amount", C(-12500, 2)},
      {"+Amount", C(12500, 2)},
      {"-Price", F(-2.5)},
      {"+Qty", I(7)},
      {"-NoQty", N()},
      {"-NoAmount", N()},
  };
  for (const ValueCase& c : cases) EXPECT_TRUE(Yields(c.text, c.expected)) << c.text;
}

// ---- LIKE, IN, BETWEEN ----------------------------------------------------------------

TEST_F(EvaluatorTest, LikeInAndBetween) {
  // The NOT forms are exact inverses, so a NULL value gives FALSE for LIKE or BETWEEN and TRUE for
  // their negations. IN uses the equality rule, where NULL matches a NULL in the list. BETWEEN
  // includes both bounds and never swaps them: 7 BETWEEN 7 AND 1 fails at the upper one. After
  // ESCAPE '!' the underscore is literal and matches 'a_' but not 'ab'.
  const std::vector<ValueCase> cases = {
      {"Name LIKE 'M%'", B(true)},
      {"Name LIKE 'm%'", B(false)},
      {"Name LIKE 'Mill_r'", B(true)},
      {"Name NOT LIKE 'M%'", B(false)},
      {"NoName LIKE 'a%'", B(false)},
      {"NoName NOT LIKE 'a%'", B(true)},
      {"Name LIKE NoName", B(false)},
      {"'a_' LIKE 'a!_' ESCAPE '!'", B(true)},
      {"Code LIKE 'a!_' ESCAPE '!'", B(false)},
      {"Notes LIKE '%text'", B(true)},
      {"Qty IN (1, 7)", B(true)},
      {"Qty IN (1, 2)", B(false)},
      {"Qty NOT IN (1, 2)", B(true)},
      {"Qty NOT IN (7)", B(false)},
      {"NoQty IN (1, NULL)", B(true)},
      {"NoQty IN (1, 2)", B(false)},
      {"NoQty NOT IN (1, 2)", B(true)},
      {"Name IN ('x', 'Miller')", B(true)},
      {"OrderDate IN ('2021-01-02', '2021-01-03')", B(true)},
      {"Price IN (2, 2.5)", B(true)},
      {"Qty BETWEEN 1 AND 7", B(true)},
      {"Qty BETWEEN 8 AND 9", B(false)},
      {"Qty BETWEEN 7 AND 1", B(false)},
      {"Qty NOT BETWEEN 8 AND 9", B(true)},
      {"NoQty BETWEEN 1 AND 2", B(false)},
      {"NoQty NOT BETWEEN 1 AND 2", B(true)},
      {"Name BETWEEN 'M' AND 'N'", B(true)},
      {"OrderDate BETWEEN '2021-01-01' AND '2021-01-31'", B(true)},
      {"Amount BETWEEN 1 AND Price", B(true)},
  };
  for (const ValueCase& c : cases) EXPECT_TRUE(Yields(c.text, c.expected)) << c.text;
}

// ---- What is not evaluated -------------------------------------------------------------

TEST_F(EvaluatorTest, AndOrAndInStopAsSoonAsTheyKnow) {
  struct Case {
    const char* text;
    const char* column;
    // How often the column must have been read; 0 means that the operand was skipped, which the
    // result value alone could not show.
    int reads;
  };
  // The rows come in pairs. In the first of each the left side or an earlier list item settles the
  // answer, as Qty = 7 does for IN (7, Small); in the second it does not, so the other operand has
  // to be read once.
  const Case cases[] = {
      {"Off AND Qty > 1", "Qty", 0},    {"Active AND Qty > 1", "Qty", 1},
      {"Active OR Qty > 1", "Qty", 0},  {"Off OR Qty > 1", "Qty", 1},
      {"Qty IN (7, Small)", "Small", 0}, {"Qty IN (1, Small)", "Small", 1},
  };
  for (const Case& c : cases) {
    // Starts the read counters at zero for this row.
    FakeCursor fresh;
    // The resolver, context and record must all move to the new cursor before the text is verified
    // and evaluated, or the reads would be counted on one cursor while the check looks at another.
    verifier.SetColumnResolver(&fresh, FakeCursor::Resolve);
    env.Context = &fresh;
    env.Record = fresh.RecordBuffer();
    // The result is dropped because only the reads it caused are of interest here.
    Evaluated(c.text);
    EXPECT_EQ(fresh.Reads(c.column), c.reads) << c.text;
  }
}

// ---- Compare nodes of the optimizer -----------------------------------------------------

TEST_F(EvaluatorTest, CompareNodesHonourPrefixAndCase) {
  struct Case {
    const char* column;
    uint8_t code;
    // Number of leading characters to compare; 0 compares the whole texts, and a length beyond the
    // text, such as 40, does the same.
    int32_t prefix;
    bool ignoreCase;
    const char* constant;  // nil: a bare NULL
    bool expected;
  };
  // With prefix 2 and case ignored, 'Miller' against 'MIX' compares 'Mi' with 'MI' and is equal;
  // with case respected it is not. A third character brings 'l' against 'X', so <> becomes TRUE. A
  // bare NULL follows the usual table whatever the prefix: it equals a NULL name and differs from
  // a filled one.
  const Case cases[] = {
      {"Name", kOpEqual, 2, true, "MIX", true},     {"Name", kOpEqual, 2, false, "MIX", false},
      {"Name", kOpEqual, 0, true, "MILLER", true},  {"Name", kOpEqual, 0, true, "MIX", false},
      {"Name", kOpNotEqual, 2, true, "MIX", false}, {"Name", kOpNotEqual, 3, true, "MIX", true},
      {"Name", kOpEqual, 40, false, "Miller", true}, {"NoName", kOpEqual, 2, true, nullptr, true},
      {"Name", kOpEqual, 2, true, nullptr, false},  {"NoName", kOpNotEqual, 0, false, "x", true},
  };
  for (const Case& c : cases) {
    // A null pointer in the table selects a NULL token, which is not the same node as an empty
    // string constant.
    TExpToken* constant = c.constant != nullptr ? exp_test::String(c.constant) : exp_test::Null();
    TreeHolder tree(exp_test::Binary(c.code, "=", exp_test::Column(c.column), constant, kTokenCompareOperator));
    tree->PrefixLength = c.prefix;
    tree->CaseInsensitive = c.ignoreCase;
    // This tree never meets the verifier, so the result type and the two bytes for the boolean
    // have to be supplied before evaluation can store anything.
    tree->DataType = kFieldBoolean;
    tree->SetDataSize(2);
    EvaluateExpression(*tree.get(), env);
    EXPECT_TRUE(Matches(*tree.get(), B(c.expected)))
        << c.column << " " << int(c.code) << " " << c.prefix << " " << c.ignoreCase;
  }
}

TEST_F(EvaluatorTest, CompareNodeOfANumberIsAPlainComparison) {
  TreeHolder tree(exp_test::Binary(kOpEqual, "=", exp_test::Column("Qty"), exp_test::Integer(7),
                                   kTokenCompareOperator));
  // A prefix has no meaning for integers. It is set anyway to prove that it is ignored and 7 = 7
  // is decided by value.
  tree->PrefixLength = 1;
  EvaluateExpression(*tree.get(), env);
  EXPECT_TRUE(Matches(*tree.get(), B(true)));
}

// ---- IN (SELECT ...) -----------------------------------------------------------------

class FakeSubQuery : public TSqlQueryService {
 public:
  void SetNesting(bool, TSubQueryRole) override {}
  void AddSubQuery(std::unique_ptr<TSqlQueryService>) override {}
  void Parse(TSqlQueryService*) override {}
  std::string StatementText() const override { return "SELECT Id FROM Items"; }
  // Has to return a reference and has none to give, so an unexpected call ends in an exception.
  TSqlSourceTableService& AddAutoIncTable() override { throw std::logic_error("not used"); }
  // Stands in for running the sub-query. The call is counted and the node remembered before the
  // optional failure, so even a failing call leaves a trace.
  void ApplySubQueryFilter(TExpToken& inNode) override {
    ++applied;
    lastNode = &inNode;
    if (fail) RaiseError(KORVEX_SQLEXEC, {.message = "sub-query failed"});
  }
  // The evaluator derives its answer from this count: any rows mean that the tested value was
  // found.
  uint32_t ResultRecordCount() override { return rows; }

  int applied = 0;
  // Borrowed for an identity check only; the tree stays with the test.
  TExpToken* lastNode = nullptr;
  uint32_t rows = 0;
  bool fail = false;
};

TEST_F(EvaluatorTest, InSubQueryAsksTheSubQueryForEveryRow) {
  // Shared by both passes of the loop, so its call counter adds up over the operators. It must
  // also outlive the trees, whose column nodes hold a plain pointer to it.
  FakeSubQuery subQuery;
  for (uint8_t code : {kOpInSubQuery, kOpNotInSubQuery}) {
    TExpToken* column = exp_test::Column("Id");
    column->Query = &subQuery;
    // Argument order matters: the tested value comes first, the column that carries the sub-query
    // second.
    TreeHolder tree(exp_test::Extended(code, "IN", {exp_test::Column("Qty"), column}));
    tree->DataType = kFieldBoolean;
    tree->SetDataSize(2);
    const bool in = code == kOpInSubQuery;
    subQuery.rows = 2;
    EvaluateExpression(*tree.get(), env);
    EXPECT_TRUE(Matches(*tree.get(), B(in)));
    EXPECT_EQ(subQuery.lastNode, tree.get());
    // Evaluates the same tree again with an emptied result. The answer must flip, so an outcome
    // remembered from the first row would fail here.
    subQuery.rows = 0;
    EvaluateExpression(*tree.get(), env);
    EXPECT_TRUE(Matches(*tree.get(), B(!in)));
  }
  // Two operators times two evaluations; a smaller number would mean that a row was answered
  // without asking.
  EXPECT_EQ(subQuery.applied, 4);
  EXPECT_EQ(cursor.Reads("Qty"), 0) << "the sub-query's filter reads the tested value itself";
}

TEST_F(EvaluatorTest, InSubQueryErrorsPropagate) {
  FakeSubQuery subQuery;
  subQuery.fail = true;
  TExpToken* column = exp_test::Column("Id");
  column->Query = &subQuery;
  TreeHolder tree(exp_test::Extended(kOpInSubQuery, "IN", {exp_test::Column("Qty"), column}));
  // The exception raised inside the filter has to come out unchanged, not wrapped or turned into
  // FALSE.
  EXPECT_EQ(EvaluationError(*tree.get()).ErrorMessage(), "sub-query failed");

  // A sub-query column without its sub-query (a tree from outside).
  TreeHolder lost(exp_test::Extended(kOpInSubQuery, "IN", {exp_test::Column("Qty"), exp_test::Column("Id")}));
  // With no sub-query attached the evaluator must raise an error that names the column instead of
  // following a null pointer.
  const EKORVEXEngineError e = EvaluationError(*lost.get());
  EXPECT_EQ(e.ErrorCode(), KORVEX_SQLPARSE);
  EXPECT_EQ(e.ErrorMessage(), "Internal error: Column \"Id\" specified illegally");
}

// ---- Errors ----------------------------------------------------------------------------

TEST_F(EvaluatorTest, AColumnWithoutAReaderIsAnInternalError) {
  env.ColumnReader = nullptr;
  // Verification still succeeds, because it resolves names through the resolver; only evaluation
  // needs the reader removed above.
  TExpTree tree = Verified("Qty + 1 > 2");
  const EKORVEXEngineError e = EvaluationError(*tree);
  EXPECT_EQ(e.ErrorCode(), KORVEX_SQLPARSE);
  EXPECT_EQ(e.ErrorMessage(), "Internal error: Column \"Qty\" specified illegally");
  // Position 0/0 marks an internal error: no place in the text is blamed, although the expression
  // was parsed from one.
  EXPECT_EQ(e.ErrorLine(), 0);
  EXPECT_EQ(e.ErrorColumn(), 0);
}

TEST_F(EvaluatorTest, FloatingPointFaultsRaiseTheOwnersError) {
  struct Case {
    const char* text;
    const char* message;
    int32_t column;  // of the operator
  };
  // Columns count from 1 and name the operator that failed. In the second row 2.5 + 1.7E308 still
  // fits, so the second plus at 17 is blamed. The BCD rows fail because ten-thousandths in 64 bits
  // end near 9.2E14, below 1E15. Amount * 1.7E308 runs as a float instead and therefore reports an
  // overflow.
  const Case cases[] = {
      {"Price * 1E308", "Floating point overflow", 7},
      {"Price + 1.7E308 + 1.7E308", "Floating point overflow", 17},
      {"Amount * 1000000000000000", "Invalid floating point operation", 8},
      {"Amount + 1000000000000000", "Invalid floating point operation", 8},
      {"Amount * Big * Big", "Invalid floating point operation", 14},
      {"Amount * 1.7E308", "Floating point overflow", 8},
  };
  for (const Case& c : cases) {
    TExpTree tree = Verified(c.text);
    const EKORVEXEngineError e = EvaluationError(*tree);
    EXPECT_EQ(e.ErrorCode(), KORVEX_INVALIDFILTER) << c.text;
    EXPECT_EQ(e.ErrorTableName(), "Orders") << c.text;
    EXPECT_EQ(e.ErrorMessage(), c.message) << c.text;
    EXPECT_EQ(e.ErrorLine(), 1) << c.text;
    EXPECT_EQ(e.ErrorColumn(), c.column) << c.text;
  }
  // The code comes from the environment, so the owner of an expression decides which error its
  // callers see; the same fault now carries the new one.
  env.FloatErrorCode = KORVEX_SQLEXEC;
  TExpTree tree = Verified("Price * 1E308");
  EXPECT_EQ(EvaluationError(*tree).ErrorCode(), KORVEX_SQLEXEC);
}

TEST_F(EvaluatorTest, IntegerResultsBeyondTheirTypeRaiseAnOverflowNeverWrap) {
  struct Case {
    const char* text;
    int32_t column;  // of the operator
  };
  // The innermost failing operator is named: in 1 + MaxInt * 2 it is the product at column 12.
  // 30000 * 30000 still fits 32 bits, so the second product at 15 fails. Negation keeps the
  // operand's type, which is why -MinSmall overflows at 32768. Dates and times are bound to 32
  // bits too, so a day number plus 5,000,000,000 is refused.
  const Case overflows[] = {
      {"MaxInt + 1", 8},         {"MinInt - 1", 8},          {"Qty * MaxInt", 5},
      {"MaxInt * MaxInt", 8},    {"1 + MaxInt * 2", 12},     {"Small * Small * Small", 15},
      {"Big * Big", 5},          {"MinBig - 1", 8},          {"MinBig * -1", 8},
      {"-MinInt", 1},            {"-MinSmall", 1},           {"-MinBig", 1},
      {"-Count16", 1},           {"OrderDate + MaxInt", 11}, {"StartTime - MinInt", 11},
      {"OrderDate + Big", 11},
  };
  for (const Case& c : overflows) {
    TExpTree tree = Verified(c.text);
    const EKORVEXEngineError e = EvaluationError(*tree);
    EXPECT_EQ(e.ErrorCode(), KORVEX_INVALIDFILTER) << c.text;
    EXPECT_EQ(e.ErrorTableName(), "Orders") << c.text;
    EXPECT_EQ(e.ErrorMessage(), "Integer overflow") << c.text;
    EXPECT_EQ(e.ErrorLine(), 1) << c.text;
    EXPECT_EQ(e.ErrorColumn(), c.column) << c.text;
  }
  // The results at the very edges still fit.
  const std::vector<ValueCase> edges = {
      {"MaxInt + MinInt", I(-1, kFieldInteger)},
      {"MinInt + 0", I(INT32_MIN, kFieldInteger)},
      {"(MaxInt - 1) + 1", I(INT32_MAX, kFieldInteger)},
      {"Small * 71582", I(2'147'460'000, kFieldInteger)},
      {"MaxInt + Big", I(2147483647 + 5'000'000'000, kFieldLargeInt)},
      {"MinBig + 1", I(INT64_MIN + 1, kFieldLargeInt)},
  };
  // The check must not fire early: 30000 * 71582 is 2,147,460,000, just under the limit of
  // 2,147,483,647, and one more factor would pass it. With a large integer on one side the sum is
  // formed in 64 bits.
  for (const ValueCase& c : edges) EXPECT_TRUE(Yields(c.text, c.expected)) << c.text;
}

TEST_F(EvaluatorTest, ColumnReaderErrorsPropagateAndKeepWhatWasComputed) {
  // Fails for one column and hands the others to the normal reader, so the error strikes in the
  // middle of the evaluation.
  env.ColumnReader = [](void* context, const void* record, TExpToken& column) {
    if (column.Name == "Price") RaiseError(KORVEX_READERR, {.table = "Orders"});
    FakeCursor::Read(context, record, column);
  };
  TExpTree tree = Verified("Qty + 1 > Price");
  EXPECT_EQ(EvaluationError(*tree).ErrorCode(), KORVEX_READERR);
  // Operands are evaluated left to right into their own nodes, so 7 + 1 is already stored when
  // reading Price raises. Nothing is rolled back.
  EXPECT_EQ(IntOf(*tree->Left), 8) << "the left operand was computed before the failure";
}

// ---- Trees from outside ------------------------------------------------------------------

TEST_F(EvaluatorTest, MalformedTreesComputeNothingAndReadNothingOutside) {
  // Missing operands and arguments.
  TreeHolder binary(exp_test::Binary(kOpAdd, "+", exp_test::Integer(1), nullptr));
  // Type and size are filled in as the verifier would, leaving the missing right operand as the
  // only reason to compute nothing.
  binary->DataType = kFieldInteger;
  binary->SetDataSize(4);
  EvaluateExpression(*binary.get(), env);
  TreeHolder like(exp_test::Extended(kOpLike, "LIKE", {exp_test::String("a")}));
  EvaluateExpression(*like.get(), env);
  TreeHolder unary(exp_test::Unary(kOpNegate, "-", nullptr));
  // These three evaluations have no expectation; they pass by returning without a crash or an
  // exception.
  EvaluateExpression(*unary.get(), env);

  // A text without a terminator in its buffer, and a number without a buffer.
  TExpToken* unterminated = exp_test::String("");
  // Grows the buffer first and then fills it to the last byte, so no zero is left anywhere.
  // Reading the text has to stop at the buffer's end, not at a terminator.
  unterminated->SetDataSize(1024);
  std::memset(unterminated->Value.data(), 'a', 1024);
  TExpToken* empty = exp_test::Integer(5);
  // Takes the storage away while the node still claims to be an integer; the 5 is gone with it.
  empty->SetDataCapacity(0);
  TreeHolder texts(exp_test::Binary(kOpLess, "<", unterminated, exp_test::String(std::string(1023, 'a'))));
  EvaluateExpression(*texts.get(), env);
  EXPECT_TRUE(Matches(*texts.get(), B(false)));
  TreeHolder numbers(exp_test::Binary(kOpEqual, "=", empty, exp_test::Integer(0)));
  EvaluateExpression(*numbers.get(), env);
  EXPECT_TRUE(Matches(*numbers.get(), B(true))) << "a value without a buffer reads as 0";

  // Unknown kinds and codes compute nothing.
  TreeHolder unknown(exp_test::Node(kTokenNone, 0, "?"));
  EvaluateExpression(*unknown.get(), env);
  TreeHolder badCode(exp_test::Binary(99, "?", exp_test::Integer(1), exp_test::Integer(2)));
  // A marker byte in the result buffer: for an unknown operator code the node must be left as it
  // was, not even cleared.
  badCode->Value[0] = 0x5A;
  EvaluateExpression(*badCode.get(), env);
  EXPECT_EQ(badCode->Value[0], 0x5A);
}

TEST_F(EvaluatorTest, APairTheVerifierNeverAdmitsKeepsThePreviousValue) {
  // A text against an integer has no comparison rule, and building the tree by hand is what lets
  // such a pair reach the evaluator.
  TExpToken* left = exp_test::String("x");
  TreeHolder tree(exp_test::Binary(kOpGreater, ">", left, exp_test::Integer(1)));
  tree->SetDataSize(2);
  // Seeds the result with TRUE, because a FALSE could not be told from a zeroed buffer. The size
  // must be set first, so that the two bytes exist.
  EncodeFixed16(tree->Value.data(), 1);
  EvaluateExpression(*tree.get(), env);
  EXPECT_EQ(IntOf(*tree.get()), 1);
  // The helper reduces any integer to -1, 0 or 1; the largest value shows that magnitude plays no
  // part.
  EXPECT_EQ(SignOf(-5), -1);
  EXPECT_EQ(SignOf(0), 0);
  EXPECT_EQ(SignOf(INT32_MAX), 1);
}

}  // namespace
}  // namespace korvex::exp_evaluator_test
