// Function calls: every built-in function's words, argument order and
// preliminary type, the separator alternatives, CASE, CAST, aggregates and
// custom functions.

#include <string>

#include <gtest/gtest.h>

#include "engine/support/engine_error.h"
#include "engine/expr/exp_parser.h"
#include "engine/expr/exp_tree.h"
#include "exp_parser_fakes.h"

namespace korvex {
namespace {

using exp_parser_test::Dump;
using exp_parser_test::FakeCatalog;
using exp_parser_test::ParseAll;

constexpr TParseOptions kSelect = kParseAggregates | kParseStar | kParseConditions | kParseQualifiedNames;

struct CallCase {
  const char* text;
  // The expected dump must match character for character, so a change to the dump format or to a
  // code breaks every row that uses it.
  const char* tree;
};

// Runs a table row by row. The options apply to all rows, and the catalog is only borrowed for the
// run; without one, no custom functions are known.
void ExpectCalls(const CallCase* begin, const CallCase* end, TParseOptions options = kSelect,
                 const TCustomFunctionCatalog* catalog = nullptr) {
  for (const CallCase* c = begin; c != end; ++c) {
    // A new parser for each row, so nothing left over from one text, least of all from one that
    // failed, can influence the next.
    TExpressionParser parser;
    parser.SetCustomFunctions(catalog);
    try {
      TExpTree tree = ParseAll(parser, c->text, options);
      EXPECT_EQ(Dump(tree.get()), c->tree) << c->text;
    } catch (const EKORVEXEngineError& e) {
      // Turns a parse error into a failure of this row alone, with its text and message, and lets
      // the loop go on; uncaught, it would end the test at the first bad row.
      ADD_FAILURE() << c->text << ": " << e.what();
    }
  }
}

TEST(ExpFunctionSyntax, StringFunctions) {
  // Synonyms share a code and keep their own spelling, so LOWER and lcase both give F32. A
  // separator word and a comma lead to the same arguments. TRIM picks code 42, 43 or 44 from
  // LEADING, TRAILING or BOTH; the word itself is no argument, and LTRIM, RTRIM and ALLTRIM add
  // the blank themselves. Text results have size 0 at this stage, while the integer ones already
  // have their 4 bytes.
  const CallCase cases[] = {
      {"LOWER(a)", "F32[LOWER]:1.0/0(Ca)"},
      {"lcase(a)", "F32[lcase]:1.0/0(Ca)"},
      {"UPPER(a || 'x')", "F31[UPPER]:1.0/0(B17[|](Ca,S'x'))"},
      {"UCASE(a)", "F31[UCASE]:1.0/0(Ca)"},
      {"LEFT(Name, 3)", "F46[LEFT]:1.0/0(CName,I3)"},
      {"LEFT(Name FOR 3)", "F46[LEFT]:1.0/0(CName,I3)"},
      {"RIGHT(Name FOR 1 + 2)", "F47[RIGHT]:1.0/0(CName,B17[+](I1,I2))"},
      {"REPEAT('ab' FOR 3)", "F48[REPEAT]:1.0/0(S'ab',I3)"},
      {"CONCAT(a WITH b)", "F49[CONCAT]:1.0/0(Ca,Cb)"},
      {"CONCAT(a, b)", "F49[CONCAT]:1.0/0(Ca,Cb)"},
      {"LENGTH(a)", "F45[LENGTH]:6.0/4(Ca)"},
      {"SUBSTRING(Name FROM 2)", "F38[SUBSTRING]:1.0/0(CName,I2)"},
      {"SUBSTRING(Name, 2, 3)", "F38[SUBSTRING]:1.0/0(CName,I2,I3)"},
      {"SUBSTRING(Name FROM 2 FOR 3)", "F38[SUBSTRING]:1.0/0(CName,I2,I3)"},
      {"REPLACE('a' WITH 'b' IN Name)", "F39[REPLACE]:1.0/0(S'a',S'b',CName)"},
      {"REPLACE('a', 'b', Name)", "F39[REPLACE]:1.0/0(S'a',S'b',CName)"},
      {"POSITION('a' IN Name)", "F40[POSITION]:6.0/4(S'a',CName)"},
      {"POS('a', Name)", "F40[POS]:6.0/4(S'a',CName)"},
      {"OCCURS('a' IN Name)", "F41[OCCURS]:6.0/4(S'a',CName)"},
      {"TRIM(LEADING ' ' FROM Name)", "F42[TRIM]:1.0/0(S' ',CName)"},
      {"TRIM(TRAILING 'x', Name)", "F43[TRIM]:1.0/0(S'x',CName)"},
      {"TRIM(BOTH #32 FROM Name)", "F44[TRIM]:1.0/0(S' ',CName)"},
      {"LTRIM(Name)", "F42[LTRIM]:1.0/0(S' ',CName)"},
      {"RTRIM(Name)", "F43[RTRIM]:1.0/0(S' ',CName)"},
      {"ALLTRIM(Name)", "F44[ALLTRIM]:1.0/0(S' ',CName)"},
  };
  ExpectCalls(std::begin(cases), std::end(cases));
}

TEST(ExpFunctionSyntax, LTrimIsTrimLeadingWithAMadeUpBlank) {
  TExpressionParser parser;
  TExpTree shortForm = ParseAll(parser, "LTRIM(Name)", kSelect);
  TExpressionParser other;
  TExpTree longForm = ParseAll(other, "TRIM(LEADING ' ' FROM Name)", kSelect);
  // The added blank takes the first place, ahead of the text to trim, just as if it had been
  // written out.
  const TExpToken& blank = *shortForm->GetArgument(0);
  EXPECT_EQ(blank.Text, " ");
  // One character and its terminator, the same size a blank typed in the source would get.
  EXPECT_EQ(blank.Size, 2);
  EXPECT_EQ(blank.Kind, kTokenConstantValue);
  // Equal apart from the texts of the call and of the blank.
  EXPECT_NE(shortForm->Text, longForm->Text);
  EXPECT_TRUE(ExpressionsEqual(shortForm.get(), longForm.get()));
}

TEST(ExpFunctionSyntax, DateAndTimeFunctions) {
  // The field word after EXTRACT is turned into the function code, 51 for YEAR up to 60 for
  // MSECOND, so only the date remains as an argument. The CURRENT functions take their parentheses
  // or leave them, blanks included, and give the same node. The GUID's 39 bytes fit its 38
  // characters with braces plus a terminator.
  const CallCase cases[] = {
      {"EXTRACT(YEAR FROM d)", "F51[EXTRACT]:6.0/4(Cd)"},
      {"EXTRACT(month, d)", "F52[EXTRACT]:6.0/4(Cd)"},
      {"EXTRACT(WEEK FROM d)", "F53[EXTRACT]:6.0/4(Cd)"},
      {"EXTRACT(DAY FROM d)", "F54[EXTRACT]:6.0/4(Cd)"},
      {"EXTRACT(DAYOFWEEK FROM d)", "F55[EXTRACT]:6.0/4(Cd)"},
      {"EXTRACT(DAYOFYEAR FROM d)", "F56[EXTRACT]:6.0/4(Cd)"},
      {"EXTRACT(HOUR FROM d)", "F57[EXTRACT]:6.0/4(Cd)"},
      {"EXTRACT(MINUTE FROM d)", "F58[EXTRACT]:6.0/4(Cd)"},
      {"EXTRACT(SECOND FROM d)", "F59[EXTRACT]:6.0/4(Cd)"},
      {"EXTRACT(MSECOND FROM d)", "F60[EXTRACT]:6.0/4(Cd)"},
      {"YEARSFROMMSECS(m)", "F61[YEARSFROMMSECS]:6.0/4(Cm)"},
      {"DAYSFROMMSECS(m)", "F62[DAYSFROMMSECS]:6.0/4(Cm)"},
      {"HOURSFROMMSECS(m)", "F63[HOURSFROMMSECS]:6.0/4(Cm)"},
      {"MINSFROMMSECS(m)", "F64[MINSFROMMSECS]:6.0/4(Cm)"},
      {"SECSFROMMSECS(m)", "F65[SECSFROMMSECS]:6.0/4(Cm)"},
      {"MSECSFROMMSECS(m)", "F66[MSECSFROMMSECS]:6.0/4(Cm)"},
      {"CURRENT_DATE", "F99[CURRENT_DATE]:2.0/4()"},
      {"CURRENT_DATE()", "F99[CURRENT_DATE]:2.0/4()"},
      {"CURRENT_TIME", "F100[CURRENT_TIME]:10.0/4()"},
      {"CURRENT_TIMESTAMP ( )", "F101[CURRENT_TIMESTAMP]:11.0/8()"},
      {"CURRENT_GUID", "F102[CURRENT_GUID]:1.0/39()"},
  };
  ExpectCalls(std::begin(cases), std::end(cases));
}

TEST(ExpFunctionSyntax, NumericFunctions) {
  // Type 0.0/0 marks results that depend on the argument, as for ABS, ROUND and MOD, whereas SQRT
  // or SIN are floats from the start. MOD has code 72 both as operator and as function; only the
  // node kind differs, and one text may use both. Optional arguments are left out, not filled in:
  // ROUND(Price) has one, RAND() none. RANGE is a mere noise word.
  const CallCase cases[] = {
      {"ABS(x)", "F70[ABS]:0.0/0(Cx)"},
      {"ROUND(Price)", "F71[ROUND]:0.0/0(CPrice)"},
      {"ROUND(Price TO 2)", "F71[ROUND]:0.0/0(CPrice,I2)"},
      {"ROUND(Price, 2)", "F71[ROUND]:0.0/0(CPrice,I2)"},
      {"TRUNCATE(x, 1)", "F93[TRUNCATE]:0.0/0(Cx,I1)"},
      {"TRUNC(x)", "F93[TRUNC]:0.0/0(Cx)"},
      {"MOD(a, b)", "F72[MOD]:0.0/0(Ca,Cb)"},
      {"a MOD MOD(a, b)", "B72[MOD](Ca,F72[MOD]:0.0/0(Ca,Cb))"},
      {"ACOS(x)", "F73[ACOS]:7.0/8(Cx)"},
      {"ASIN(x)", "F74[ASIN]:7.0/8(Cx)"},
      {"ATAN(x)", "F75[ATAN]:7.0/8(Cx)"},
      {"ATAN2(y, x)", "F76[ATAN2]:7.0/8(Cy,Cx)"},
      {"CEILING(x)", "F77[CEILING]:18.0/8(Cx)"},
      {"CEIL(x)", "F77[CEIL]:18.0/8(Cx)"},
      {"COS(x)", "F78[COS]:7.0/8(Cx)"},
      {"COT(x)", "F79[COT]:7.0/8(Cx)"},
      {"DEGREES(x)", "F80[DEGREES]:7.0/8(Cx)"},
      {"EXP(x)", "F81[EXP]:7.0/8(Cx)"},
      {"FLOOR(x)", "F82[FLOOR]:18.0/8(Cx)"},
      {"LOG(x)", "F83[LOG]:7.0/8(Cx)"},
      {"LOG10(x)", "F84[LOG10]:7.0/8(Cx)"},
      {"PI", "F85[PI]:7.0/8()"},
      {"PI()", "F85[PI]:7.0/8()"},
      {"POWER(2 TO 10)", "F86[POWER]:7.0/8(I2,I10)"},
      {"POWER(2, 10)", "F86[POWER]:7.0/8(I2,I10)"},
      {"RADIANS(x)", "F87[RADIANS]:7.0/8(Cx)"},
      {"RAND", "F88[RAND]:7.0/8()"},
      {"RAND()", "F88[RAND]:7.0/8()"},
      {"RAND(10)", "F88[RAND]:7.0/8(I10)"},
      {"RAND(RANGE 10)", "F88[RAND]:7.0/8(I10)"},
      {"SIGN(x)", "F89[SIGN]:6.0/4(Cx)"},
      {"SIN(x)", "F90[SIN]:7.0/8(Cx)"},
      {"SQRT(x)", "F91[SQRT]:7.0/8(Cx)"},
      {"TAN(x)", "F92[TAN]:7.0/8(Cx)"},
  };
  ExpectCalls(std::begin(cases), std::end(cases));
}

TEST(ExpFunctionSyntax, ConditionalAndOtherFunctions) {
  // CAST stores its target as the call's own type and adds length and scale as further arguments,
  // so DECIMAL(10, 2) becomes type 8 with I10 and I2. CHAR and IDENTITY show up only in the
  // subtype. Conditions are accepted as arguments, as NULLIF(a, b = c) shows. IF and IFNULL have
  // no type yet, since it depends on their branches.
  const CallCase cases[] = {
      {"IF(a = 1 THEN 'x' ELSE 'y')", "F67[IF]:0.0/0(B3[=](Ca,I1),S'x',S'y')"},
      {"IFNULL(a, 0, a)", "F69[IFNULL]:0.0/0(Ca,I0,Ca)"},
      {"IFNULL(a THEN 0 ELSE a)", "F69[IFNULL]:0.0/0(Ca,I0,Ca)"},
      {"NULLIF(a, b = c)", "F105[NULLIF]:0.0/0(Ca,B3[=](Cb,Cc))"},
      {"COALESCE(a)", "F68[COALESCE]:0.0/0(Ca)"},
      {"COALESCE(a, b, 'c')", "F68[COALESCE]:0.0/0(Ca,Cb,S'c')"},
      {"TEXTSEARCH('word' IN Memo)", "F94[TEXTSEARCH]:4.0/0(S'word',CMemo)"},
      {"TEXTOCCURS('word', Memo)", "F95[TEXTOCCURS]:12.0/0(S'word',CMemo)"},
      {"LASTAUTOINC('orders')", "F96[LASTAUTOINC]:6.0/4(S'orders')"},
      {"IDENT_CURRENT(orders)", "F97[IDENT_CURRENT]:6.0/4(Corders)"},
      {"CAST(a AS VARCHAR(10))", "F50[CAST]:1.0/0(Ca,I10)"},
      {"CAST(a + 1, DECIMAL(10, 2))", "F50[CAST]:8.0/0(B17[+](Ca,I1),I10,I2)"},
      {"CAST(a AS INTEGER IDENTITY)", "F50[CAST]:6.29/0(Ca)"},
      {"CAST(a AS CHAR(3))", "F50[CAST]:1.31/0(Ca,I3)"},
  };
  ExpectCalls(std::begin(cases), std::end(cases));
}

TEST(ExpFunctionSyntax, IfAllowsConditionsWhereTheCallerDoesNot) {
  const CallCase cases[] = {
      {"IF(a LIKE 'x%', 1, 2)", "F67[IF]:0.0/0(X28[LIKE](Ca,S'x%'),I1,I2)"},
      {"IF(a IS NULL, b IN (1), 2)", "F67[IF]:0.0/0(B3[IS NULL](Ca,NULL),X29[IN](Cb,I1),I2)"},
  };
  // Option 0 forbids conditions to the caller, yet LIKE, IS NULL and IN parse inside IF, and in
  // the second row even as a result and not just as the test. IF must therefore widen the options
  // for its own arguments.
  ExpectCalls(std::begin(cases), std::end(cases), TParseOptions{0});
}

TEST(ExpFunctionSyntax, Aggregates) {
  // The star becomes a column named *, so COUNT(*) has one argument like the other aggregates.
  // LIST takes an optional separator as its second. All types are open here, even that of COUNT.
  const CallCase cases[] = {
      {"SUM(a)", "F21[SUM]:0.0/0(Ca)"},
      {"RUNSUM(a)", "F22[RUNSUM]:0.0/0(Ca)"},
      {"COUNT(*)", "F23[COUNT]:0.0/0(C*)"},
      {"count(a)", "F23[count]:0.0/0(Ca)"},
      {"MIN(a)", "F24[MIN]:0.0/0(Ca)"},
      {"MAX(a * 2)", "F25[MAX]:0.0/0(B19[*](Ca,I2))"},
      {"AVG(a)", "F26[AVG]:0.0/0(Ca)"},
      {"STDDEV(a)", "F27[STDDEV]:0.0/0(Ca)"},
      {"LIST(a)", "F109[LIST]:0.0/0(Ca)"},
      {"LIST(a, '; ')", "F109[LIST]:0.0/0(Ca,S'; ')"},
      {"SUM(a) / COUNT(*)", "B20[/](F21[SUM]:0.0/0(Ca),F23[COUNT]:0.0/0(C*))"},
  };
  // COUNT(*) needs only the aggregate option.
  ExpectCalls(std::begin(cases), std::end(cases), kParseAggregates);
}

TEST(ExpFunctionSyntax, CaseBuildsConditionAndResultLists) {
  // CASE becomes a call with exactly two arguments, a list of conditions (F107) and a list of
  // results (F108), paired by position. The result list is one longer: its last entry is the ELSE
  // value, or a NULL added when ELSE is missing. A selector is folded into each condition, so CASE
  // x WHEN 1 turns into x = 1.
  const CallCase cases[] = {
      {"CASE x WHEN 1 THEN 'a' WHEN 2 THEN 'b' END",
       "F106[CASE]:0.0/0(F107[CASE]:0.0/0(B3[=](Cx,I1),B3[=](Cx,I2)),F108[CASE]:0.0/0(S'a',S'b',NULL))"},
      {"CASE WHEN a > 1 THEN 'a' ELSE b END",
       "F106[CASE]:0.0/0(F107[CASE]:0.0/0(B5[>](Ca,I1)),F108[CASE]:0.0/0(S'a',Cb))"},
      {"case a + 1 when b then c else d end",
       "F106[case]:0.0/0(F107[case]:0.0/0(B3[=](B17[+](Ca,I1),Cb)),F108[case]:0.0/0(Cc,Cd))"},
  };
  ExpectCalls(std::begin(cases), std::end(cases));
}

TEST(ExpFunctionSyntax, CaseSelectorCopiesAreIndependent) {
  TExpressionParser parser;
  TExpTree tree = ParseAll(parser, "CASE UPPER(x) WHEN 'A' THEN 1 WHEN 'B' THEN 2 END", kSelect);
  const TExpToken& conditions = *tree->GetArgument(0);
  // Fatal, because the next lines reach into both conditions.
  ASSERT_EQ(conditions.ArgumentCount(), 2);
  const TExpToken* first = conditions.GetArgument(0)->Left;
  const TExpToken* second = conditions.GetArgument(1)->Left;
  // Each WHEN needs its own copy of the selector, down to the arguments. With a shared node,
  // whatever is later done to one condition, from typing to freeing, would also hit the other.
  EXPECT_NE(first, second);
  EXPECT_NE(first->GetArgument(0), second->GetArgument(0));
  EXPECT_TRUE(ExpressionsEqual(first, second));
  // The operator was never typed; the parser supplies its text, so that the node looks like a
  // written comparison.
  EXPECT_EQ(conditions.GetArgument(0)->Text, "=");
  const TExpToken& results = *tree->GetArgument(1);
  // Index 2 lies one past the two WHEN results: the NULL added for the missing ELSE.
  EXPECT_EQ(results.GetArgument(2)->Text, "NULL");
}

TEST(ExpFunctionSyntax, NamesThatAreNotFunctions) {
  FakeCatalog catalog;
  // Registered as an integer function on purpose: if the catalog won, the dump would show F98 with
  // type 6 in place of the built-in F31 with type 1.
  catalog.Add("UPPER", kFieldInteger, 0, 1);
  // Looked up without regard to case, while the node keeps the spelling of the call. The string
  // result gets 513 bytes, 512 characters and the terminator.
  catalog.Add("Rabatt", kFieldString, 0, 2);
  catalog.Add("Jetzt", kFieldTimestamp, 0, 0);
  // The subtype given here has to reach the node, where it shows as 7.21.
  catalog.Add("Money", kFieldFloat, kSubtypeMoney, 1);
  // Quotes or brackets make a name a column even when a function of that name exists, so "UPPER"
  // and [Rabatt] are columns. The whole word has to match as well: Rabatte only begins like the
  // custom function and stays a column.
  const CallCase rows[] = {
      // Built-in names win over custom functions, which win over columns.
      {"UPPER(a)", "F31[UPPER]:1.0/0(Ca)"},
      {"rabatt(a, 'x' || b)", "F98[rabatt]:1.0/513(Ca,B17[|](S'x',Cb))"},
      {"RABATT(a = 1, NOT b)", "F98[RABATT]:1.0/513(B3[=](Ca,I1),U9[NOT](Cb))"},
      {"Jetzt()", "F98[Jetzt]:11.0/8()"},
      {"Money(1)", "F98[Money]:7.21/8(I1)"},
      {"[Rabatt]", "CRabatt"},
      {"\"UPPER\"", "CUPPER"},
      {"Rabatte", "CRabatte"},
  };
  ExpectCalls(std::begin(rows), std::end(rows), kSelect, &catalog);
}

}  // namespace
}  // namespace korvex
