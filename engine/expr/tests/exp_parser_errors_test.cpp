// Syntax errors of the expression parser: every message form with the
// offending token's line and column, as the filter (10051), the SQL parser
// (11949) and the data import (11309) raise them, and no partly built tree
// is left behind (the sanitizer run checks the leaks).

#include <string>

#include <gtest/gtest.h>

#include "engine/support/engine_error.h"
#include "engine/expr/exp_parser.h"
#include "exp_parser_fakes.h"

namespace korvex {
namespace {

using exp_parser_test::FakeCatalog;

// With no option set, LIKE, NOT LIKE, BETWEEN, IN and IS NOT NULL are themselves refused. The
// message names the operator as it is spelled in the text, so "NOT  LIKE" keeps both blanks.
constexpr TParseOptions kNone = 0;
// The cases below show what a filter does not allow: qualified names, a star, aggregates,
// parameters and sub-queries each give an "Invalid expression" message under these options.
constexpr TParseOptions kFilter = kFilterParseOptions;
// Parameters are allowed here, yet the one case that uses this set expects "?" directly after CASE
// to be refused. It therefore checks a rule of CASE itself and not a missing option.
constexpr TParseOptions kSelect = kParseAggregates | kParseStar | kParseConditions | kParseParameters |
                                  kParseQualifiedNames;

// One faulty text and the error it must raise. Line and column count from 1 and name the first
// character of the offending token. When the text ends too early they point one past its last
// character: "a = (1" has six characters, so the missing ) is reported at column 7.
struct ErrorCase {
  const char* text;
  TParseOptions options;
  const char* message;  // without " in " and the context
  int line;
  int column;
};

const ErrorCase kErrorCases[] = {
    // Expected characters.
    {"a = (1", kFilter, "Missing )", 1, 7},
    {"(1 2", kFilter, "Expected ) but instead found 2", 1, 4},
    {"a |+ b", kFilter, "Expected | but instead found +", 1, 4},
    {"a IN 1", kFilter, "Expected ( but instead found 1", 1, 6},
    {"a = 'abc", kFilter, "Expected ' but instead found 'abc", 1, 5},
    {"a = 'abc\r\nb'", kFilter, "Expected ' but instead found 'abc", 1, 5},
    {"\"abc", kFilter, "Expected \" but instead found \"abc", 1, 1},
    {"x +\n [abc\n]", kFilter, "Expected ] but instead found [abc", 2, 2},
    {"a = 1 /* x", kFilter, "Missing /", 1, 11},
    {"a = 1 /* x\n y", kFilter, "Missing /", 2, 3},
    // Expected words.
    {"a =", kFilter, "Missing expression", 1, 4},
    {"a = )", kFilter, "Expected expression but instead found )", 1, 5},
    {"a = 1 AND\n  b = )", kFilter, "Expected expression but instead found )", 2, 7},
    {"NOT", kFilter, "Missing expression", 1, 4},
    {"- -1", kFilter, "Expected expression but instead found -", 1, 3},
    {"a IN ()", kFilter, "Expected expression but instead found )", 1, 7},
    {"a NOT 5", kFilter, "Expected expression but instead found 5", 1, 7},
    {"t.+", kParseQualifiedNames, "Expected identifier but instead found +", 1, 3},
    {"#256", kFilter, "Expected character constant but instead found #256", 1, 1},
    {"a = #", kFilter, "Expected character constant but instead found #", 1, 5},
    {"1.2.3", kFilter, "Expected numeric expression but instead found 1.2.3", 1, 1},
    {"1e", kFilter, "Expected numeric expression but instead found 1e", 1, 1},
    {"a = 1e400", kFilter, "Expected numeric expression but instead found 1e400", 1, 5},
    {"a BETWEEN 1 2", kFilter, "Expected AND but instead found 2", 1, 13},
    {"a IS NOT 5", kFilter, "Expected NULL but instead found 5", 1, 10},
    {"a IS 5", kFilter, "Expected NULL or NOT but instead found 5", 1, 6},
    {"a IS", kFilter, "Missing NULL or NOT", 1, 5},
    {"CAST(a AS FOO)", kFilter, "Expected SQL data type but instead found FOO", 1, 11},
    // Invalid expressions: what the options do not allow.
    {"t.a", kFilter, "Invalid expression . found", 1, 2},
    {"t.*", kParseQualifiedNames, "Invalid expression * found", 1, 3},
    {"*", kFilter, "Invalid expression * found", 1, 1},
    {"a = *", kParseStar | kParseConditions, "Invalid expression * found", 1, 5},
    {"* + 1", kParseStar, "Invalid expression * + found", 1, 1},
    {"SUM(a)", kFilter, "Invalid expression SUM found", 1, 1},
    {"COUNT(*)", kFilter, "Invalid expression COUNT found", 1, 1},
    {"SUM(*)", kParseAggregates | kParseStar, "Invalid expression * found", 1, 5},
    {"?", kFilter, "Invalid expression ? found", 1, 1},
    {"a IN (SELECT b)", kFilter, "Invalid expression SELECT found", 1, 7},
    {"a LIKE 'x'", kNone, "Invalid expression LIKE found", 1, 3},
    {"a NOT  LIKE 'x'", kNone, "Invalid expression NOT  LIKE found", 1, 3},
    {"a BETWEEN 1 AND 2", kNone, "Invalid expression BETWEEN found", 1, 3},
    {"a IN (1)", kNone, "Invalid expression IN found", 1, 3},
    {"a IS NOT NULL", kNone, "Invalid expression IS NOT NULL found", 1, 3},
    {"CASE ? WHEN 1 THEN 2 END", kSelect, "Invalid expression ? found", 1, 6},
    // Function calls.
    {"UPPER a", kFilter, "Expected ( but instead found a", 1, 7},
    {"UPPER", kFilter, "Missing (", 1, 6},
    {"UPPER(a b", kFilter, "Expected ) but instead found b", 1, 9},
    {"LEFT(a, 3", kFilter, "Missing )", 1, 10},
    {"CURRENT_DATE(1)", kFilter, "Expected ) but instead found 1", 1, 14},
    {"LEFT(a 3)", kFilter, "Expected FOR or , but instead found 3", 1, 8},
    {"CONCAT(a b)", kFilter, "Expected WITH or , but instead found b", 1, 10},
    {"SUBSTRING(a 2)", kFilter, "Expected FROM or , but instead found 2", 1, 13},
    {"POSITION(a b)", kFilter, "Expected IN or , but instead found b", 1, 12},
    {"CAST(a INTEGER)", kFilter, "Expected AS or , but instead found INTEGER", 1, 8},
    {"POWER(a b)", kFilter, "Expected TO or , but instead found b", 1, 9},
    {"IF(a b)", kFilter, "Expected THEN or , but instead found b", 1, 6},
    {"IF(a, b c)", kFilter, "Expected ELSE or , but instead found c", 1, 9},
    {"MOD(a TO b)", kFilter, "Expected , but instead found TO", 1, 7},
    {"NULLIF(a b)", kFilter, "Expected , but instead found b", 1, 10},
    {"ROUND(x, -1)", kFilter, "Expected expression but instead found -", 1, 10},
    {"CAST(a AS CHAR)", kFilter, "Expected ( but instead found )", 1, 15},
    {"CAST(a AS DECIMAL(10))", kFilter, "Expected , but instead found )", 1, 21},
    {"TRIM(a FROM b)", kFilter, "Expected LEADING, TRAILING, or BOTH but instead found a", 1, 6},
    {"EXTRACT(CENTURY FROM d)", kFilter,
     "Expected YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, SECOND, or MSECOND but "
     "instead found CENTURY",
     1, 9},
    {"CASE a THEN 1 END", kFilter, "Expected WHEN but instead found THEN", 1, 8},
    {"CASE WHEN a = 1 'x' END", kFilter, "Expected THEN but instead found 'x'", 1, 17},
    {"CASE WHEN a = 1 THEN 'x' x", kFilter, "Expected END but instead found x", 1, 26},
    {"CASE WHEN a = 1 THEN 'x'", kFilter, "Missing END", 1, 25},
    {"Rabatt(1)", kFilter, "Expected , but instead found )", 1, 9},
    {"Rabatt(1, 2, 3)", kFilter, "Expected ) but instead found ,", 1, 12},
};

// The same syntax error reaches the user through different engine errors. An entry holds what the
// caller sets on the parser, and the function that builds the text expected after the error
// number.
struct Owner {
  uint16_t code;
  const char* context;
  // Compared with the table name carried by the exception. It is empty for the SQL parser, whose
  // final text names no table.
  const char* table;
  // The engine's final text around message, line and column.
  std::string (*format)(const std::string& message, int line, int column);
};

// The lambdas capture nothing, so they convert to the plain function pointer in Owner. A new entry
// must keep to that.
const Owner kOwners[] = {
    {KORVEX_INVALIDFILTER, "filter expression", "Orders",
     [](const std::string& m, int line, int column) {
       return "Filter error for the table 'Orders' - " + m + " at line " + std::to_string(line) +
              ", column " + std::to_string(column);
     }},
    {KORVEX_SQLPARSE, "SQL statement", "",
     [](const std::string& m, int line, int column) {
       return "SQL parsing error - " + m + " at line " + std::to_string(line) + ", column " +
              std::to_string(column);
     }},
    {KORVEX_IMPORTERROR, "import data", "Orders",
     [](const std::string& m, int, int) {
       // The import text leaves out the position. The exception still carries line and column, and
       // the test checks them for this owner too.
       return "An error occurred during the import into the table 'Orders' - " + m;
     }},
};

// Runs the whole case table once for each owner, with a new parser each time so that no state
// passes from one case to the next. The text is checked twice: as the bare message with its
// context, and as the full what() string with number, owner wording and position.
TEST(ExpParserErrors, EveryMessageWithItsPositionForEachOwner) {
  // The parsers get only a pointer to the catalog, so it is declared outside the loops and
  // outlives them all.
  FakeCatalog catalog;
  // Rabatt takes two arguments. That is why "Rabatt(1)" must ask for a comma at the closing
  // parenthesis, and "Rabatt(1, 2, 3)" must ask for ) at the second comma, column 12.
  catalog.Add("Rabatt", kFieldString, 0, 2);
  for (const Owner& owner : kOwners) {
    for (const ErrorCase& c : kErrorCases) {
      TExpressionParser parser;
      parser.SetCustomFunctions(&catalog);
      parser.SetErrorCode(owner.code);
      parser.SetContextText(owner.context);
      parser.SetTableName(owner.table);
      parser.SetDatabaseName("Pool");
      try {
        parser.SetText(c.text, 1, 1);
        // The parse functions work on the current token, so the first one has to be read before
        // ParseExpression is called.
        parser.NextToken();
        TExpTree tree = parser.ParseExpression(c.options);
        // Reached only when nothing was thrown. ADD_FAILURE records the text and lets the loop go
        // on, so one run shows all failing cases.
        ADD_FAILURE() << owner.code << " no error for: " << c.text;
      } catch (const EKORVEXEngineError& e) {
        // The table leaves out the context because it differs by owner; here it is added back as "
        // in filter expression" and the like.
        const std::string message = std::string(c.message) + " in " + owner.context;
        EXPECT_EQ(e.ErrorCode(), owner.code) << c.text;
        EXPECT_EQ(e.ErrorMessage(), message) << c.text;
        EXPECT_EQ(e.ErrorLine(), c.line) << c.text;
        EXPECT_EQ(e.ErrorColumn(), c.column) << c.text;
        EXPECT_EQ(e.ErrorTableName(), owner.table) << c.text;
        EXPECT_EQ(e.ErrorDatabaseName(), "Pool") << c.text;
        EXPECT_EQ(std::string(e.what()), "KORVEX Engine Error # " + std::to_string(owner.code) + " " +
                                             owner.format(message, c.line, c.column))
            << c.text;
      }
    }
  }
}

// The uncut message would have 348 characters: 29 before the literal, 302 for the literal with its
// quotes, and 17 for " in SQL statement". Only the first 255 remain, so the end of the literal and
// the whole context are lost.
TEST(ExpParserErrors, MessagesAreCutTo255Characters) {
  TExpressionParser parser;
  parser.SetErrorCode(KORVEX_SQLPARSE);
  parser.SetContextText("SQL statement");
  const std::string longString = "'" + std::string(300, 'x') + "'";
  parser.SetText("(1 " + longString, 1, 1);
  parser.NextToken();
  try {
    parser.ParseExpression(kFilter);
    FAIL() << "no error";
  } catch (const EKORVEXEngineError& e) {
    const std::string full = "Expected ) but instead found " + longString + " in SQL statement";
    EXPECT_EQ(e.ErrorMessage(), full.substr(0, 255));
    // Cutting the message must not touch the position: the literal starts after the three
    // characters "(1 ", at column 4.
    EXPECT_EQ(e.ErrorColumn(), 4);
  }
}

TEST(ExpParserErrors, ColumnsOfTheFirstLineStartAtTheGivenColumn) {
  TExpressionParser parser;
  parser.SetErrorCode(KORVEX_SQLPARSE);
  parser.SetContextText("SELECT SQL statement");
  parser.SetText("a = )", 12, 40);
  parser.NextToken();
  try {
    parser.ParseExpression(kFilter);
    FAIL() << "no error";
  } catch (const EKORVEXEngineError& e) {
    EXPECT_EQ(e.ErrorLine(), 12);
    EXPECT_EQ(e.ErrorColumn(), 44);
    EXPECT_EQ(e.ErrorMessage(), "Expected expression but instead found ) in SELECT SQL statement");
  }
}

// The first text breaks off inside a function call, leaving the parser in the middle of a
// construct. A new SetText and NextToken must be enough to parse again with the same object.
TEST(ExpParserErrors, TheParserIsReusableAfterAnError) {
  TExpressionParser parser;
  parser.SetText("UPPER(a", 1, 1);
  parser.NextToken();
  EXPECT_THROW(parser.ParseExpression(kFilter), EKORVEXEngineError);
  parser.SetText("UPPER(a)", 1, 1);
  parser.NextToken();
  // The form reads as function code 31 with text UPPER, data type 1, subtype 0, size 0 and the
  // single argument a. The returned tree is a temporary that lives until Dump has built its
  // string.
  EXPECT_EQ(exp_parser_test::Dump(parser.ParseExpression(kFilter).get()), "F31[UPPER]:1.0/0(Ca)");
}

}  // namespace
}  // namespace korvex
