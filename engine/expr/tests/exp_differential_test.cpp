// Optimized against plain evaluation: a corpus of expressions, generated
// from a seeded grammar over the fake table of exp_optimizer_fixture.h and
// picked by hand, is evaluated on every row once as the verifier left it
// and once optimized; both must give the same value, NULL flag and type, or
// the same engine error. Where the optimizer changes the answer on purpose
// the cases are listed below with the reason, and the test shows that they
// do differ.
#include <functional>
#include <random>
#include <set>

#include "engine/expr/tests/exp_optimizer_fixture.h"

namespace korvex::exp_optimizer_test {
namespace {

// ---- The grammar ---------------------------------------------------------------------

class ExpressionGenerator {
 public:
  explicit ExpressionGenerator(uint32_t seed) : rng_(seed) {}

  std::string Condition(int depth) {
    if (depth <= 0 || Pick(6) == 0) return OneOf({"Active", "TRUE", "FALSE", "NOT Active"});
    switch (Pick(14)) {
      case 0: return "NOT (" + Condition(depth - 1) + ")";
      case 1: return "(" + Condition(depth - 1) + " AND " + Condition(depth - 1) + ")";
      case 2: return "(" + Condition(depth - 1) + " OR " + Condition(depth - 1) + ")";
      case 3: return "(" + Text(depth - 1) + Comparison() + Text(depth - 1) + ")";
      case 4: return "(" + Number(depth - 1) + Comparison() + Number(depth - 1) + ")";
      case 5: return "(" + Moment(depth - 1) + Comparison() + Moment(depth - 1) + ")";
      case 6: return "(" + Time(depth - 1) + Comparison() + Time(depth - 1) + ")";
      case 7: return "(" + Text(depth - 1) + OneOf({" LIKE ", " NOT LIKE "}) + Pattern(depth - 1) + ")";
      case 8:
        return "(" + Number(depth - 1) + OneOf({" BETWEEN ", " NOT BETWEEN "}) + Number(depth - 1) + " AND " +
               Number(depth - 1) + ")";
      case 9:
        return "(" + Number(depth - 1) + OneOf({" IN (", " NOT IN ("}) + Number(depth - 1) + ", " +
               Number(depth - 1) + ", " + Number(depth - 1) + "))";
      case 10:
        return "(" + Text(depth - 1) + OneOf({" IN (", " NOT IN ("}) + Text(depth - 1) + ", " + Text(depth - 1) +
               "))";
      case 11:
        return "(" + OneOf({Text(depth - 1), Number(depth - 1), Moment(depth - 1), Time(depth - 1)}) +
               OneOf({" IS NULL", " IS NOT NULL"}) + ")";
      case 12: {
        const std::string f = OneOf({"UPPER", "LOWER"});
        return "(" + f + "(" + OneOf({"Name", "Code"}) + ")" + OneOf({" = ", " <> "}) + f + "(" + Text(depth - 1) +
               "))";
      }
      default: return OneOf({"Active", "(Active = " + Integer(0) + ")", "(Active <> " + Condition(depth - 1) + ")"});
    }
  }

  std::string Text(int depth) {
    if (depth <= 0 || Pick(3) == 0) {
      return OneOf({"Name", "Code", "Name", "'Miller'", "'ab'", "'AB'", "'M\xFCl*'", "'ab*'", "'*'", "''",
                    "'a%'", "'x'", "'m\xFCl'", "'ab%x'", "'M\xFCller'", "NULL"});
    }
    switch (Pick(12)) {
      case 0: return "UPPER(" + Text(depth - 1) + ")";
      case 1: return "LOWER(" + Text(depth - 1) + ")";
      case 2: return "(" + Text(depth - 1) + " || " + Text(depth - 1) + ")";
      case 3: return "SUBSTRING(" + Text(depth - 1) + " FROM " + SmallCount() + " FOR " + SmallCount() + ")";
      case 4: return OneOf({"LEFT(", "RIGHT("}) + Text(depth - 1) + ", " + SmallCount() + ")";
      case 5: return "TRIM(BOTH ' ' FROM " + Text(depth - 1) + ")";
      case 6: return "REPEAT(" + Text(depth - 1) + ", " + OneOf({"0", "1", "2"}) + ")";
      case 7: return "IF(" + Condition(depth - 1) + ", " + Text(depth - 1) + ", " + Text(depth - 1) + ")";
      case 8: return "COALESCE(" + Text(depth - 1) + ", " + Text(depth - 1) + ")";
      case 9:
        return "CASE WHEN " + Condition(depth - 1) + " THEN " + Text(depth - 1) + " ELSE " + Text(depth - 1) + " END";
      case 10: return "NULLIF(" + Text(depth - 1) + ", " + Text(depth - 1) + ")";
      default: return "CAST(" + Number(depth - 1) + " AS VARCHAR(20))";
    }
  }

  std::string Pattern(int depth) {
    if (Pick(4) == 0) return Text(depth);
    return OneOf({"'ab%'", "'M%'", "'%'", "'%%'", "'a_%'", "'%b'", "'M\xFC%'", "'ab\\%%' ESCAPE '\\'",
                  "'a\\b%' ESCAPE '\\'", "'ab*'", "'' || 'a%'", "UPPER('m%')", "'M\xFCl*%'", "'abc%'",
                  // Runs of wildcards, also after an escape.
                  "'ab%%'", "'a%%%'", "'%%b'", "'%_%'", "'_%%'", "'M%%'", "'%%%'", "'ab\\%%%' ESCAPE '\\'",
                  "'a\\%\\%%' ESCAPE '\\'", "'a%%_'"});
  }

  std::string Number(int depth) {
    switch (Pick(4)) {
      case 0: return Float(depth);
      case 1: return Bcd(depth);
      default: return Integer(depth);
    }
  }

  std::string Integer(int depth) {
    if (depth <= 0 || Pick(3) == 0) {
      return OneOf({"Small", "Qty", "Count16", "Big", "0", "1", "2", "7", "-7", "100", "30000", "32767", "32768",
                    "65535", "70000", "100000", "5000000000", "NULL"});
    }
    switch (Pick(12)) {
      case 0: return "(" + Integer(depth - 1) + " + " + Integer(depth - 1) + ")";
      case 1: return "(" + Integer(depth - 1) + " - " + Integer(depth - 1) + ")";
      case 2: return "(" + Integer(depth - 1) + " * " + Integer(depth - 1) + ")";
      case 3: return "(" + Integer(depth - 1) + " MOD " + Integer(depth - 1) + ")";
      case 4: return "-(" + Integer(depth - 1) + ")";
      case 5: return "ABS(" + Integer(depth - 1) + ")";
      case 6: return "LENGTH(" + Text(depth - 1) + ")";
      case 7: return "POSITION(" + Text(depth - 1) + " IN " + Text(depth - 1) + ")";
      case 8: return "EXTRACT(" + OneOf({"YEAR", "MONTH", "DAY"}) + " FROM " + Moment(depth - 1) + ")";
      case 9: return "CAST(" + Float(depth - 1) + " AS INTEGER)";
      case 10: return "IF(" + Condition(depth - 1) + ", " + Integer(depth - 1) + ", " + Integer(depth - 1) + ")";
      default: return "COALESCE(" + Integer(depth - 1) + ", " + Integer(depth - 1) + ")";
    }
  }

  std::string Float(int depth) {
    if (depth <= 0 || Pick(3) == 0) {
      return OneOf({"Price", "Price", "2.5", "-0.5", "2.9", "0.1", "1E10", "3.0", "0.03125", "1.005"});
    }
    switch (Pick(6)) {
      case 0: return "(" + Float(depth - 1) + " + " + Number(depth - 1) + ")";
      case 1: return "(" + Float(depth - 1) + " * " + Integer(depth - 1) + ")";
      case 2: return "(" + Number(depth - 1) + " / " + Number(depth - 1) + ")";
      case 3: return "ROUND(" + Float(depth - 1) + ", 1)";
      case 4: return "ABS(" + Float(depth - 1) + ")";
      default: return "-(" + Float(depth - 1) + ")";
    }
  }

  std::string Bcd(int depth) {
    if (depth <= 0 || Pick(3) == 0) {
      return OneOf({"Amount", "Amount", "CAST(1.25 AS DECIMAL(10,2))", "CAST(-3.5 AS DECIMAL(10,2))",
                    "CAST(0.5 AS DECIMAL(10,4))"});
    }
    switch (Pick(4)) {
      case 0: return "(" + Bcd(depth - 1) + " + " + Integer(depth - 1) + ")";
      case 1: return "(" + Bcd(depth - 1) + " - " + Bcd(depth - 1) + ")";
      case 2: return "(" + Bcd(depth - 1) + " * 2)";
      default: return "CAST(" + Number(depth - 1) + " AS DECIMAL(10,2))";
    }
  }

  // Dates and timestamps, which compare with each other.
  std::string Moment(int depth) {
    if (depth <= 0 || Pick(2) == 0) {
      return OneOf({"OrderDate", "Stamp", "CAST('2021-01-03' AS DATE)", "CAST('2020-02-29' AS DATE)",
                    "CAST('2021-01-03 00:00' AS TIMESTAMP)", "CAST('2021-01-03 10:00' AS TIMESTAMP)",
                    "'2021-01-03'", "NULL"});
    }
    return OneOf({"(OrderDate + " + Integer(depth - 1) + ")", "CAST(" + Moment(depth - 1) + " AS DATE)",
                  "CAST(" + Moment(depth - 1) + " AS TIMESTAMP)"});
  }

  std::string Time(int depth) {
    (void)depth;
    return OneOf({"StartTime", "CAST('10:30:15.250' AS TIME)", "CAST('00:00' AS TIME)", "'12:00'", "NULL"});
  }

  std::string Any(int depth) {
    switch (Pick(7)) {
      case 0: return Text(depth);
      case 1: return Integer(depth);
      case 2: return Float(depth);
      case 3: return Bcd(depth);
      case 4: return Moment(depth);
      default: return Condition(depth);
    }
  }

 private:
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  std::string OneOf(std::initializer_list<std::string> options) {
    return *(options.begin() + Pick(static_cast<int>(options.size())));
  }
  std::string Comparison() { return OneOf({" = ", " <> ", " < ", " > ", " <= ", " >= "}); }
  std::string SmallCount() { return OneOf({"0", "1", "2", "3", "Qty", "1 + 1"}); }

  std::mt19937 rng_;
};

// ---- Evaluating both ways --------------------------------------------------------------

// A computed root as comparable text: type, NULL flag and value.
std::string ResultText(const TExpToken& n) {
  std::string out = TypeTag(n) + ":";
  if (n.IsNull) return out + "NULL";
  const uint8_t* p = n.Value.data();
  switch (n.DataType) {
    case kFieldString:
    case kFieldBlob: {
      const auto* c = reinterpret_cast<const char*>(p);
      return out + "'" + std::string(c, strnlen(c, std::min<size_t>(std::max(n.Size, 0), n.Value.size()))) + "'";
    }
    case kFieldBoolean:
    case kFieldWord: return out + std::to_string(DecodeFixed16(p));
    case kFieldSmallInt: return out + std::to_string(static_cast<int16_t>(DecodeFixed16(p)));
    case kFieldInteger:
    case kFieldDate:
    case kFieldTime: return out + std::to_string(static_cast<int32_t>(DecodeFixed32(p)));
    case kFieldLargeInt: return out + std::to_string(static_cast<int64_t>(DecodeFixed64(p)));
    case kFieldFloat:
    case kFieldTimestamp: {
      char buffer[64];
      std::snprintf(buffer, sizeof buffer, "%a", std::bit_cast<double>(DecodeFixed64(p)));
      return out + buffer;
    }
    case kFieldBcd: return out + std::to_string(BCDToCurrency(p)) + "/" + std::to_string(p[1] & 0x3F);
    default: return out + "?";
  }
}

std::string Evaluate(TExpToken& root, TExpEvalEnvironment env, const Row& row) {
  env.Record = &row;
  try {
    EvaluateExpression(root, env);
  } catch (const EKORVEXEngineError& e) {
    return "error " + std::to_string(e.ErrorCode()) + " " + e.ErrorMessage();
  }
  return ResultText(root);
}

// A comparison whose folded side turns a decimal into a float or a float
// into a decimal: the side compared with a float column (or the tested value
// of IN and BETWEEN) is a column-free BCD, or the other way round.
bool ComparesFloatWithFoldedDecimal(const TExpToken* n) {
  if (n == nullptr) return false;
  auto crosses = [](const TExpToken* reference, const TExpToken* folded) {
    if (reference == nullptr || folded == nullptr || ContainsColumnRef(folded)) return false;
    return (reference->DataType == kFieldFloat && folded->DataType == kFieldBcd) ||
           (reference->DataType == kFieldBcd && folded->DataType == kFieldFloat);
  };
  if (n->Kind == kTokenBinaryOperator && n->Code >= kOpEqual && n->Code <= kOpLessOrEqual &&
      crosses(n->Left, n->Right))
    return true;
  if (n->Kind == kTokenExtendedBinaryOperator && n->Code != kOpLike && n->Code != kOpNotLike) {
    for (int32_t i = 1; i < n->ArgumentCount(); ++i)
      if (crosses(n->GetArgument(0), n->GetArgument(i))) return true;
  }
  if (ComparesFloatWithFoldedDecimal(n->Left) || ComparesFloatWithFoldedDecimal(n->Right)) return true;
  for (const TExpToken* a : n->Arguments)
    if (ComparesFloatWithFoldedDecimal(a)) return true;
  return false;
}

struct Tally {
  int expressions = 0;
  int evaluations = 0;
  int deliberate = 0;
  int foldErrors = 0;
  std::vector<std::string> failures;
};

class Differential : public OptimizerFixture {
 protected:
  // Why the optimized tree may answer differently from the plain one.
  enum Reason : unsigned {
    kNone = 0,
    kWildcardPrefix = 2,  // a trailing "*" compares a prefix (filters)
    kIgnoreCase = 4,      // the caller asked for case-insensitive compares
    kDecimalAsFloat = 8,  // a decimal constant met a float (or a float a decimal)
  };

  // Compares both evaluations on every row; returns the reasons that made
  // a difference (kNone when none did). A difference without a reason is a
  // failure.
  unsigned Compare(const std::string& text, TOptimizeOptions options, Tally& tally,
                   MakeConditions makeConditions = MakeConditions::kNo) {
    TExpTree plain;
    try {
      parser.SetText(text, 1, 1);
      parser.NextToken();
      plain = parser.ParseExpression(kParseConditions);
      if (parser.TokenKind() != kScanEndOfText) return kNone;
      verifier.Verify(plain.get(), makeConditions, AllowNull::kYes);
    } catch (const EKORVEXEngineError&) {
      return kNone;  // the grammar made something the parser or verifier refuses
    }
    ++tally.expressions;
    // What this option set allows to differ, judged from the trees.
    unsigned allowed = kNone;
    TExpTree optimized;
    std::string foldError;
    try {
      optimized = Optimized(plain.get(), options);
      TExpTree strict = Optimized(plain.get(), kStrict);
      if (ComparesFloatWithFoldedDecimal(plain.get())) allowed |= kDecimalAsFloat;
      if (options.NoPartialCompare != kStrict.NoPartialCompare || options.CaseInsensitive != kStrict.CaseInsensitive) {
        TExpTree other = Optimized(plain.get(), {.CaseInsensitive = options.CaseInsensitive, .NoPartialCompare = true});
        if (Describe(other.get()) != Describe(strict.get())) allowed |= kIgnoreCase;
        if (Describe(optimized.get()) != Describe(other.get())) allowed |= kWildcardPrefix;
      }
    } catch (const EKORVEXEngineError& e) {
      foldError = "error " + std::to_string(e.ErrorCode()) + " " + e.ErrorMessage();
      ++tally.foldErrors;
    }

    unsigned differed = kNone;
    for (size_t r = 0; r < TableRows().size(); ++r) {
      const Row& row = TableRows()[r];
      const std::string expected = Evaluate(*plain, env, row);
      ++tally.evaluations;
      if (!foldError.empty()) {
        // A part computed once in advance raised: the plain tree raises the
        // same where it computes that part (it may skip it, as in FALSE AND x).
        if (expected.rfind("error", 0) == 0 && expected != foldError)
          tally.failures.push_back(text + " row " + std::to_string(r) + ": " + expected + " / fold " + foldError);
        continue;
      }
      const std::string actual = Evaluate(*optimized, env, row);
      if (actual == expected) continue;
      if (allowed != kNone) {
        differed |= allowed;
        ++tally.deliberate;
        continue;
      }
      tally.failures.push_back(text + " row " + std::to_string(r) + ": plain " + expected + ", optimized " + actual +
                               "\n    " + Describe(plain.get()) + "\n    " + Describe(optimized.get()));
    }
    return differed;
  }

  static void Report(const Tally& tally) {
    std::string all;
    for (size_t i = 0; i < tally.failures.size() && i < 25; ++i) all += tally.failures[i] + "\n";
    EXPECT_TRUE(tally.failures.empty()) << tally.failures.size() << " differences, the first ones:\n" << all;
  }

  static constexpr TOptimizeOptions kStrict{.CaseInsensitive = false, .NoPartialCompare = true};
};

TEST_F(Differential, GeneratedCorpusGivesTheSameResults) {
  Tally tally;
  std::set<std::string> seen;
  ExpressionGenerator generator(20240611);
  for (int i = 0; i < 1200 && seen.size() < 500; ++i) {
    const std::string text = i % 3 == 0 ? generator.Any(3) : generator.Condition(3);
    if (!seen.insert(text).second) continue;
    Compare(text, kStrict, tally);
    Compare(text, {.CaseInsensitive = false, .NoPartialCompare = false}, tally, MakeConditions::kYes);
  }
  // The same corpus under the German locale (text comparisons and LIKE
  // follow the locale's rules).
  env.LocaleId = 1031;
  ExpressionGenerator german(7);
  for (int i = 0; i < 300; ++i) Compare(german.Condition(3), kStrict, tally);
  for (const char* text : {"Name LIKE 'Mu%'", "Name LIKE 'MU%'", "Code LIKE 'mul%'", "Name LIKE 'M\xFC%'",
                           "Code LIKE 'ab%%'", "Name LIKE 'M\xFCl*%%%'", "Code LIKE 'ab\\%%%' ESCAPE '\\'"})
    Compare(text, kStrict, tally);
  env.LocaleId = 0;
  // The grammar must mostly make trees the verifier accepts.
  EXPECT_GE(tally.expressions, 600);
  EXPECT_GE(tally.evaluations, 3000);
  Report(tally);
  std::printf("[ corpus   ] %d expressions, %d evaluations, %d deliberate differences, %d folding errors\n",
              tally.expressions, tally.evaluations, tally.deliberate, tally.foldErrors);
}

// The documented corner cases of the rewrite, and those it must not get wrong.
TEST_F(Differential, HandPickedCasesGiveTheSameResults) {
  const char* texts[] = {
      "Small = 100000", "Small <> 100000", "Small < 100000", "Small >= 60000 + 10000", "Count16 = -5",
      "Count16 > -5", "Qty = 2.9", "Qty < 2.9", "Qty > 5.8 / 2", "Qty BETWEEN 1.5 AND 2.5", "Qty IN (2.0, 7.5)",
      "Amount = 1.005", "Amount = 1.25", "Amount > 1.0 / 3", "Price = 2.5", "Price = 0.1 + 2.4",
      "Big = 5000000000", "Price = 9007199254740993", "Active = 5", "Count16 = TRUE",
      "Stamp = CAST('2021-01-03' AS DATE)", "OrderDate = CAST('2021-01-03 00:00' AS TIMESTAMP)",
      "OrderDate = CAST('2021-01-03 10:00' AS TIMESTAMP)", "OrderDate < CAST('2021-01-03 10:00' AS TIMESTAMP)",
      "-5 < Qty", "NOT (1 = 2)", "NOT (Qty = 1 + 1)", "UPPER(Name) = UPPER('m\xFCller')",
      "LOWER(Code) <> LOWER('AB')", "UPPER(Name) LIKE UPPER('m%')", "LOWER(Code) IN (LOWER('AB'), 'x')",
      "Name LIKE 'M%'", "Name NOT LIKE 'M%'", "Name LIKE 'M\xFCl*%'", "Code LIKE 'ab\\%%' ESCAPE '\\'",
      "Code LIKE 'a\\_%' ESCAPE '\\'", "Name LIKE 'a\\b%' ESCAPE '\\'", "Name LIKE 'M\\\\%%' ESCAPE '\\'",
      "Name LIKE '' || 'M%'", "Code LIKE 'a_b%'", "Code LIKE 'a_%'", "Name LIKE 'M_l%'", "Name = 'M\xFCl*'", "Name IS NULL", "Name IS NOT NULL",
      // Runs of wildcards: the prefix rewrite and the matcher agree.
      "Code LIKE 'ab%%'", "Code NOT LIKE 'ab%%'", "Name LIKE 'M\xFCl*%%%'", "Code LIKE 'a%%%'",
      "Code LIKE '%%b'", "Code LIKE '_%%'", "Code LIKE '%_%'", "Code LIKE 'a%%_'", "Name LIKE 'abc*%%'",
      "Code LIKE 'ab\\%%%' ESCAPE '\\'", "Code LIKE 'ab\\%\\%%' ESCAPE '\\'", "Code LIKE 'ab%\\%' ESCAPE '\\'",
      "Code LIKE 'a\\_%%' ESCAPE '\\'", "Name = 'M\xFCl**'", "Code <> 'ab**'",
      // "%" alone matches every value but NULL, optimized or not.
      "Name LIKE '%'", "Name NOT LIKE '%%'", "UPPER(Name) LIKE UPPER('%')", "Notes LIKE '%'",
      "Qty IS NULL", "Name < NULL", "Name >= NULL", "Qty > NULL", "Qty = NULL + 1", "Qty * (2 + 3) > 10",
      "Qty > 1 AND 1 = 0", "Qty > 1 OR 1 = 1", "CASE WHEN Qty > 1 THEN 'a' ELSE 'b' END = 'a'",
      "CASE WHEN 1 = 1 THEN Name ELSE 'x' END", "CASE Qty WHEN 7 THEN 'seven' WHEN 1 + 1 THEN 'two' END",
      "NULLIF(Qty, 1 + 1)", "IF(Active, Qty, 1 + 2)", "COALESCE(Name, 'none' || '!')",
      "LENGTH(Name) = 1 + 5", "SUBSTRING(Name FROM 1 + 1 FOR 2) = 'il'", "Qty / 0 IS NULL",
      "FALSE AND SQRT(-1) > 0", "Qty > 0 AND SQRT(-1) > 0",
  };
  Tally tally;
  for (const char* text : texts) {
    EXPECT_EQ(Compare(text, kStrict, tally), kNone) << text;
    Compare(text, {}, tally);  // as a filter: only "*" may change the answer
  }
  Report(tally);
}

// Where the optimizer changes the answer on purpose. Each case must differ
// for the reason given, or the list is wrong.
TEST_F(Differential, DeliberateDifferences) {
  struct Case {
    const char* text;
    TOptimizeOptions options;
    unsigned reason;
    const char* why;
  };
  const Case cases[] = {
      {"Name = 'M\xFCl*'", {}, kWildcardPrefix, "in filters a trailing \"*\" compares a prefix: M\xFCller matches"},
      {"Code <> 'a*'", {}, kWildcardPrefix, "the prefix 'a' also excludes 'ab'"},
      {"Name = '*'", {}, kWildcardPrefix, "\"*\" alone becomes TRUE = TRUE"},
      {"Code = 'ab'", {.CaseInsensitive = true, .NoPartialCompare = false}, kIgnoreCase,
       "the filter asked for case-insensitive compares: 'AB' matches"},
      // The evaluator compares a float with a decimal exactly (the float's
      // binary value against the currency form), so the float 2.9 is not the
      // decimal 2.90; the optimizer converts the constant into the column's
      // type (float: currency / 10,000; decimal: rounded to ten-thousandths)
      // and then they are equal.
      {"Price = CAST(2.9 AS DECIMAL(10,2))", kStrict, kDecimalAsFloat,
       "the decimal 2.90 folded into a float equals the float 2.9"},
      {"Amount = 2.9", kStrict, kDecimalAsFloat, "the float 2.9 folded into a decimal is 2.90"},
  };
  for (const Case& c : cases) {
    Tally tally;
    EXPECT_EQ(Compare(c.text, c.options, tally), c.reason) << c.text << ": " << c.why;
    EXPECT_TRUE(tally.failures.empty()) << c.text;
  }
}

}  // namespace
}  // namespace korvex::exp_optimizer_test
