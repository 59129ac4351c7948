// The expression parser: the operator grammar, primaries, constants, names,
// data types, node positions, where parsing stops, nesting limits, and the
// SQL services it calls for sub-queries and parameters (on fakes).

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/support/engine_error.h"
#include "engine/expr/exp_parser.h"
#include "engine/expr/exp_tree.h"
#include "exp_parser_fakes.h"

namespace korvex {
namespace {

using exp_parser_test::Dump;
using exp_parser_test::FakeQuery;
using exp_parser_test::FakeStatement;
using exp_parser_test::ParseAll;

// Sub-queries are left out on purpose of this set; the tests that need them add kParseSubQueries,
// which also calls for a parser with a statement and a query.
constexpr TParseOptions kAll = kParseAggregates | kParseStar | kParseConditions | kParseParameters |
                               kParseQualifiedNames;

// An expression, the options it is parsed with, and the tree it must give in the form written by
// Dump. The text is a std::string because one case puts together a path of over 300 characters at
// run time.
struct GrammarCase {
  std::string text;
  TParseOptions options;
  const char* tree;
};

// Takes a pointer range so that tables of different lengths can share it. Each case gets its own
// parser, and ParseAll also demands that the whole text be read, so a tree that matches but leaves
// tokens behind still fails.
void ExpectTrees(const GrammarCase* begin, const GrammarCase* end) {
  for (const GrammarCase* c = begin; c != end; ++c) {
    TExpressionParser parser;
    parser.SetErrorCode(KORVEX_INVALIDFILTER);
    parser.SetContextText("filter expression");
    try {
      TExpTree tree = ParseAll(parser, c->text, c->options);
      EXPECT_EQ(Dump(tree.get()), c->tree) << c->text;
    } catch (const EKORVEXEngineError& e) {
      // An unexpected syntax error becomes a failure that names the text, and the remaining cases
      // still run.
      ADD_FAILURE() << c->text << ": " << e.what();
    }
  }
}

// The code gives the meaning and the text keeps the source spelling, so "<>", "< >" and "><" share
// code 4 but differ in text. Operators of equal rank group from the left, and MOD ranks with * and
// /: "d / e MOD f" is (d / e) MOD f. A sign adds its operand's text to its own, hence "-a", and
// "-+" for -(a + b). In "NOT NOT" the second word has nothing after it and is read as a column
// name.
TEST(ExpParserGrammar, OperatorsBuildTheirNodes) {
  const GrammarCase cases[] = {
      {"a = 1", kFilterParseOptions, "B3[=](Ca,I1)"},
      {"a <> 1", kFilterParseOptions, "B4[<>](Ca,I1)"},
      {"a < > 1", kFilterParseOptions, "B4[< >](Ca,I1)"},
      {"a >< 1", kFilterParseOptions, "B4[><](Ca,I1)"},
      {"a <= 1", kFilterParseOptions, "B8[<=](Ca,I1)"},
      {"a < = 1", kFilterParseOptions, "B8[< =](Ca,I1)"},
      {"a < 1", kFilterParseOptions, "B6[<](Ca,I1)"},
      {"a >= 1", kFilterParseOptions, "B7[>=](Ca,I1)"},
      {"a > 1", kFilterParseOptions, "B5[>](Ca,I1)"},
      {"a = 1 and b = 2 OR c = 3 AND d = 4",
       kFilterParseOptions,
       "B11[OR](B10[and](B3[=](Ca,I1),B3[=](Cb,I2)),B10[AND](B3[=](Cc,I3),B3[=](Cd,I4)))"},
      {"a OR b OR c", kFilterParseOptions, "B11[OR](B11[OR](Ca,Cb),Cc)"},
      {"NOT a = 1", kFilterParseOptions, "U9[NOT](B3[=](Ca,I1))"},
      {"NOT NOT", kFilterParseOptions, "U9[NOT](CNOT)"},
      {"not a AND b", kFilterParseOptions, "B10[AND](U9[not](Ca),Cb)"},
      {"a + b * c - d / e MOD f", kFilterParseOptions,
       "B18[-](B17[+](Ca,B19[*](Cb,Cc)),B72[MOD](B20[/](Cd,Ce),Cf))"},
      {"a || b", kFilterParseOptions, "B17[|](Ca,Cb)"},
      {"a | | b", kFilterParseOptions, "B17[|](Ca,Cb)"},
      {"-a", kFilterParseOptions, "U15[-a](Ca)"},
      {"+ 5", kFilterParseOptions, "U16[+5](I5)"},
      {"-(a + b)", kFilterParseOptions, "U15[-+](B17[+](Ca,Cb))"},
      {"a - -b", kFilterParseOptions, "B18[-](Ca,U15[-b](Cb))"},
      {"((a))", kFilterParseOptions, "Ca"},
      {"(a = 1) = (b < 2)", kFilterParseOptions, "B3[=](B3[=](Ca,I1),B6[<](Cb,I2))"},
      {"a + 1 = b * 2", kFilterParseOptions, "B3[=](B17[+](Ca,I1),B19[*](Cb,I2))"},
  };
  ExpectTrees(std::begin(cases), std::end(cases));
}

// The negated forms have codes of their own (LIKE 28 and 35, BETWEEN 33 and 34, IN 29 and 36)
// instead of a NOT node around them, whereas a leading NOT does build one. IS NULL and IS NOT NULL
// reuse codes 3 and 4 of = and <> with a NULL constant on the right. In "a BETWEEN 1 AND 5 AND b"
// the first AND belongs to BETWEEN and only the second joins conditions.
TEST(ExpParserGrammar, ConditionsBuildTheirNodes) {
  const GrammarCase cases[] = {
      {"a LIKE 'x%'", kFilterParseOptions, "X28[LIKE](Ca,S'x%')"},
      {"a like 'x!%' ESCAPE '!'", kFilterParseOptions, "X28[like](Ca,S'x!%',S'!')"},
      {"a NOT LIKE 'x' || b", kFilterParseOptions, "X35[NOT LIKE](Ca,B17[|](S'x',Cb))"},
      {"a BETWEEN 1 AND 5", kFilterParseOptions, "X33[BETWEEN](Ca,I1,I5)"},
      {"a BETWEEN 1 AND 5 AND b", kFilterParseOptions, "B10[AND](X33[BETWEEN](Ca,I1,I5),Cb)"},
      {"a NOT  BETWEEN 1 + 1 AND 5", kFilterParseOptions, "X34[NOT  BETWEEN](Ca,B17[+](I1,I1),I5)"},
      {"a IN (1, 2, 3)", kFilterParseOptions, "X29[IN](Ca,I1,I2,I3)"},
      {"a NOT IN ('x')", kFilterParseOptions, "X36[NOT IN](Ca,S'x')"},
      {"a IS NULL", kFilterParseOptions, "B3[IS NULL](Ca,NULL)"},
      {"a is  not null", kFilterParseOptions, "B4[is  not null](Ca,NULL)"},
      {"NOT a IS NULL", kFilterParseOptions, "U9[NOT](B3[IS NULL](Ca,NULL))"},
      {"a IN (1) OR b LIKE 'y'", kFilterParseOptions, "B11[OR](X29[IN](Ca,I1),X28[LIKE](Cb,S'y'))"},
  };
  ExpectTrees(std::begin(cases), std::end(cases));
}

// Integer literals take the smallest type that holds them: 2147483647 is I, 2147483648 is L, and
// 12345678901234567890 exceeds 64 signed bits and becomes the nearest double. An empty string
// literal is a null string, but #0 is a string that is not null and holds a zero byte, which Dump
// shows as S''. Quotes or brackets turn a reserved word such as UPPER into a column name, and a
// table given as a file path loses its directory and extension.
TEST(ExpParserGrammar, PrimariesAndConstants) {
  const GrammarCase cases[] = {
      {"TRUE", kFilterParseOptions, "TRUE"},
      {"false", kFilterParseOptions, "FALSE"},
      {"NULL", kFilterParseOptions, "NULL"},
      {"'It''s'", kFilterParseOptions, "S'It's'"},
      {"''", kFilterParseOptions, "S-NULL"},
      {"#65", kFilterParseOptions, "S'A'"},
      {"#0", kFilterParseOptions, "S''"},
      {"#255", kFilterParseOptions, "S'\xFF'"},
      {"2147483647", kFilterParseOptions, "I2147483647"},
      {"2147483648", kFilterParseOptions, "L2147483648"},
      {"9223372036854775807", kFilterParseOptions, "L9223372036854775807"},
      {"12345678901234567890", kFilterParseOptions, "D12345678901234567168"},
      {"007", kFilterParseOptions, "I7"},
      {"1.5e-3", kFilterParseOptions, "D0.0015"},
      {".5", kFilterParseOptions, "D0.5"},
      {"2E3", kFilterParseOptions, "D2000"},
      {"[UPPER]", kFilterParseOptions, "CUPPER"},
      {"\"SUM\"", kFilterParseOptions, "CSUM"},
      {"[ a b ]", kFilterParseOptions, "Ca b"},
      {"\"say \"\"hi\"\"\"", kFilterParseOptions, "Csay \"hi\""},
      {"Name", kFilterParseOptions, "CName"},
      {"t.a", kParseQualifiedNames, "Ct.a"},
      {"[c:\\data\\orders.dat].Id", kParseQualifiedNames, "Corders.Id"},
      {"[/srv/pool/orders.DAT].[Order Id]", kParseQualifiedNames, "Corders.Order Id"},
      {"o.\"x\"", kParseQualifiedNames, "Co.x"},
      {"[/" + std::string(300, 'p') + "/orders.dat].x", kParseQualifiedNames, "Corders.x"},
      {"t.*", kParseQualifiedNames | kParseStar, "Ct.*"},
      {"*", kParseStar, "C*"},
      {"?", kParseParameters, "NULL"},
  };
  ExpectTrees(std::begin(cases), std::end(cases));
}

TEST(ExpParserGrammar, NodeTextsTypesAndPositions) {
  TExpressionParser parser;
  // Needed only for its address, which the parser must store in the nodes it makes. Its own Parse
  // is not called here.
  FakeQuery query(parser);
  parser.SetQuery(&query);
  parser.SetText("x = 1 +\r\n   t.\"y\" AND 'ab'", 3, 7);
  parser.NextToken();
  TExpTree tree = parser.ParseExpression(kAll);
  // An ASSERT, because the references below follow Left and Right and would go through null
  // pointers if the tree had another shape.
  ASSERT_EQ(Dump(tree.get()), "B10[AND](B3[=](Cx,B17[+](I1,Ct.y)),S'ab')");
  const TExpToken& andNode = *tree;
  const TExpToken& equal = *andNode.Left;
  const TExpToken& plus = *equal.Right;
  const TExpToken& qualified = *plus.Right;
  const TExpToken& string = *andNode.Right;
  EXPECT_EQ(andNode.DataType, kFieldBoolean);
  EXPECT_EQ(equal.DataType, kFieldBoolean);
  EXPECT_EQ(plus.DataType, kFieldInteger);  // the left operand's type, for now
  // The node's text keeps the quotes as written, while the dump above shows the bare name y.
  EXPECT_EQ(qualified.Text, "t.\"y\"");
  EXPECT_EQ(string.Text, "'ab'");
  // Two characters and the terminating zero.
  EXPECT_EQ(string.Size, 3);
  struct {
    const TExpToken* node;
    int line;
    int column;
  } positions[] = {{&andNode, 4, 10}, {&equal, 3, 9},     {equal.Left, 3, 7},
                   {&plus, 3, 13},    {&qualified, 4, 4}, {&string, 4, 14}};
  for (const auto& p : positions) {
    EXPECT_EQ(p.node->Line, p.line) << p.node->Text;
    EXPECT_EQ(p.node->Column, p.column) << p.node->Text;
    EXPECT_EQ(p.node->Query, &query) << p.node->Text;
  }
}

// The value must hold all 2000 characters and the terminating zero, hence 2001 for both size and
// capacity. The last check reads the buffer as a C string, so it relies on that zero.
TEST(ExpParserGrammar, LongStringConstantGetsItsWholeValue) {
  TExpressionParser parser;
  const std::string value(2000, 'x');
  TExpTree tree = ParseAll(parser, "'" + value + "'", kFilterParseOptions);
  EXPECT_EQ(tree->Size, 2001);
  EXPECT_EQ(tree->Capacity(), 2001);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(tree->Value.data())), value);
}

// Callers continue from the current token, so a parse function must leave the first token it
// cannot use unread. "a = b = c" shows that a comparison takes one operator and stops at the
// second =, and "-a * b" that ParseSigned applies the sign to a alone.
TEST(ExpParserGrammar, EntryPointsStopAtTheFirstTokenAfterTheirConstruct) {
  const struct {
    const char* text;
    const char* tree;
    const char* current;
    // A pointer to a member function, so that one loop can drive the different levels of the
    // grammar. These functions must therefore keep the same signature.
    TExpTree (TExpressionParser::*entry)(TParseOptions);
  } cases[] = {
      {"a = 1 b", "B3[=](Ca,I1)", "b", &TExpressionParser::ParseExpression},
      {"a = b = c", "B3[=](Ca,Cb)", "=", &TExpressionParser::ParseExpression},
      {"a + b = c", "B17[+](Ca,Cb)", "=", &TExpressionParser::ParseSum},
      {"a OR b", "Ca", "OR", &TExpressionParser::ParseAnd},
      {"a * b + c", "B19[*](Ca,Cb)", "+", &TExpressionParser::ParseTerm},
      {"-a * b", "U15[-a](Ca)", "*", &TExpressionParser::ParseSigned},
      {"a + b", "Ca", "+", &TExpressionParser::ParsePrimary},
      {"NOT a AND b", "U9[NOT](Ca)", "AND", &TExpressionParser::ParseNot},
      {"a < b AND c", "B6[<](Ca,Cb)", "AND", &TExpressionParser::ParseComparison},
      {"a FROM t", "Ca", "FROM", &TExpressionParser::ParseExpression},
  };
  for (const auto& c : cases) {
    TExpressionParser parser;
    parser.SetText(c.text, 1, 1);
    parser.NextToken();
    TExpTree tree = (parser.*c.entry)(kFilterParseOptions);
    EXPECT_EQ(Dump(tree.get()), c.tree) << c.text;
    EXPECT_EQ(parser.TokenText(), c.current) << c.text;
  }
}

// ---- Data types ----

TEST(ExpParserDataTypes, EveryTypeWord) {
  // The words are tried with and without length and scale. The numbers are written out instead of
  // using the named constants, so a changed constant shows up here.
  const struct {
    const char* text;
    int type;
    int subtype;
    const char* arguments;  // arguments 1 and 2 of the node
  } cases[] = {
      {"SMALLINT", 5, 7, "(nil)"},  // a type without subtype keeps the node's (7 here)
      {"WORD", 12, 7, "(nil)"},
      {"INTEGER", 6, 7, "(nil)"},
      {"int identity", 6, 29, "(nil)"},
      {"LARGEINT", 18, 7, "(nil)"},
      {"AUTOINC", 6, 29, "(nil)"},
      {"DECIMAL", 8, 7, "(nil)"},
      {"NUMERIC(10, 2)", 8, 7, "(nil,I10,I2)"},
      {"FLOAT(8,3)", 7, 7, "(nil,I8,I3)"},
      {"MONEY", 7, 21, "(nil)"},
      {"CHARACTER(10)", 1, 31, "(nil,I10)"},
      {"CHAR(1)", 1, 31, "(nil,I1)"},
      {"VARCHAR(20)", 1, 0, "(nil,I20)"},
      {"WIDECHAR(5)", 1, 32, "(nil,I5)"},
      {"GUID", 1, 50, "(nil)"},
      {"BYTES(4)", 9, 7, "(nil,I4)"},
      {"BINARY(4)", 9, 7, "(nil,I4)"},
      {"VARBYTES(4)", 15, 7, "(nil,I4)"},
      {"VARBINARY(4)", 15, 7, "(nil,I4)"},
      {"DATE", 2, 7, "(nil)"},
      {"TIME", 10, 7, "(nil)"},
      {"TIMESTAMP", 11, 7, "(nil)"},
      {"BOOLEAN", 4, 7, "(nil)"},
      {"BOOL", 4, 7, "(nil)"},
      {"BIT", 4, 7, "(nil)"},
      {"BLOB", 3, 0, "(nil)"},
      {"LONGVARBINARY", 3, 0, "(nil)"},
      {"LONGVARCHAR", 3, 22, "(nil)"},
      {"MEMO", 3, 22, "(nil)"},
      {"GRAPHIC", 3, 26, "(nil)"},
  };
  for (const auto& c : cases) {
    TExpressionParser parser;
    // The semicolon gives the parser a known token to stop at. The check at the end of the loop
    // then proves that the type, with its parentheses, was read completely and nothing beyond it.
    parser.SetText(std::string(c.text) + " ;", 1, 1);
    parser.NextToken();
    TExpTree node(new TExpToken());
    node->SubType = 7;
    // Creates the argument list with one empty entry, shown as "(nil)" when the type has no
    // length. Length and scale then land at indexes 1 and 2, as in "(nil,I10,I2)" for NUMERIC(10,
    // 2).
    node->SetArgument(0, nullptr);
    ASSERT_TRUE(parser.ParseDataType(*node, 0, TTypeWord::kRequired)) << c.text;
    EXPECT_EQ(node->DataType, c.type) << c.text;
    EXPECT_EQ(node->SubType, c.subtype) << c.text;
    EXPECT_EQ(exp_parser_test::DumpList(*node), c.arguments) << c.text;
    EXPECT_TRUE(parser.IsTokenKind(';')) << c.text;
  }
}

// With kOptional a word that names no type is not an error: the call returns false, the word stays
// the current token and the node keeps data type 0. The caller can then go on to read PRIMARY KEY
// itself.
TEST(ExpParserDataTypes, OptionalWordConsumesNothingAndArgumentsAreNotLeaked) {
  TExpressionParser parser;
  parser.SetText("PRIMARY KEY", 1, 1);
  parser.NextToken();
  TExpToken node;
  EXPECT_FALSE(parser.ParseDataType(node, 0, TTypeWord::kOptional));
  EXPECT_TRUE(parser.IsKeyword("PRIMARY"));
  EXPECT_EQ(node.DataType, 0);

  // Reading a type into a node that already has a length replaces it.
  TExpTree reused(new TExpToken());
  parser.SetText("CHAR(5) VARCHAR(9)", 1, 1);
  parser.NextToken();
  ASSERT_TRUE(parser.ParseDataType(*reused, 0, TTypeWord::kRequired));
  // No NextToken is needed in between, because the first call stopped at VARCHAR.
  ASSERT_TRUE(parser.ParseDataType(*reused, 0, TTypeWord::kRequired));
  // The 5 of the first type is gone and not shifted to a later index. Entry 0 is nil because
  // nothing was put there.
  EXPECT_EQ(exp_parser_test::DumpList(*reused), "(nil,I9)");
}

// ---- Limits ----

std::string Repeat(std::string_view unit, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += unit;
  return out;
}

// Counts how deeply the parser calls itself. The outermost expression takes one level, so limit -
// 1 parentheses still fit and one more fails. The cases repeat this for function calls and signs,
// because each recursive path has to count. The unclosed LASTAUTOINC( chain must report the depth
// and not the missing parenthesis.
TEST(ExpParserLimits, NestingIsBoundedWithAClearError) {
  const int limit = kExpMaxParseNesting;
  const struct {
    std::string text;
    bool fits;
  } cases[] = {
      {Repeat("(", limit - 1) + "1" + Repeat(")", limit - 1), true},
      {Repeat("(", limit) + "1" + Repeat(")", limit), false},
      {Repeat("ABS(", limit - 1) + "1" + Repeat(")", limit - 1), true},
      {Repeat("ABS(", limit + 50) + "1" + Repeat(")", limit + 50), false},
      {Repeat("-(", limit + 50) + "1" + Repeat(")", limit + 50), false},
      {Repeat("LASTAUTOINC(", limit + 50), false},
  };
  for (const auto& c : cases) {
    TExpressionParser parser;
    parser.SetErrorCode(KORVEX_INVALIDFILTER);
    parser.SetContextText("filter expression");
    parser.SetText(c.text, 1, 1);
    parser.NextToken();
    if (c.fits) {
      EXPECT_NE(parser.ParseExpression(kFilterParseOptions), nullptr);
      continue;
    }
    try {
      parser.ParseExpression(kFilterParseOptions);
      ADD_FAILURE() << "no error for " << c.text.substr(0, 20);
    } catch (const EKORVEXEngineError& e) {
      // The number is written out in the expected text, so changing kExpMaxParseNesting means
      // changing this line as well.
      EXPECT_EQ(e.ErrorMessage(), "Expression nested deeper than 256 levels in filter expression");
      EXPECT_EQ(e.ErrorLine(), 1);
      // Only a lower bound, since the units differ in width. With single parentheses, 256 of them
      // put the 1 at column 257; the longer units reach the limit further right.
      EXPECT_GT(e.ErrorColumn(), limit);
    }
  }
}

// A long chain such as 1 + 1 + 1 does not nest while it is parsed, but each operator puts the tree
// so far under a new node. It therefore has a limit of its own, apart from the nesting limit. With
// depth - 1 plus signs the tree has exactly the allowed depth, and one more sign must fail.
TEST(ExpParserLimits, TreeDepthIsBoundedForLongChains) {
  const int depth = kExpMaxTreeDepth;
  // A chain of n "+" is a tree of depth n + 1.
  const struct {
    std::string text;
    bool fits;
  } cases[] = {
      {"1" + Repeat(" + 1", depth - 1), true},
      {"1" + Repeat(" + 1", depth), false},
      {"a = 1" + Repeat(" OR a = 1", depth), false},
      {"a" + Repeat(" || a", depth + 100), false},
  };
  for (const auto& c : cases) {
    TExpressionParser parser;
    parser.SetErrorCode(KORVEX_SQLPARSE);
    parser.SetContextText("SQL statement");
    parser.SetText(c.text, 1, 1);
    parser.NextToken();
    if (c.fits) {
      EXPECT_NE(parser.ParseExpression(kFilterParseOptions), nullptr);
      continue;
    }
    try {
      parser.ParseExpression(kFilterParseOptions);
      // Prints the length only, as the chains run to thousands of characters.
      ADD_FAILURE() << "no error for a chain of " << c.text.size();
    } catch (const EKORVEXEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), KORVEX_SQLPARSE);
      // As with the nesting limit, the number is fixed in the text and must follow
      // kExpMaxTreeDepth.
      EXPECT_EQ(e.ErrorMessage(), "Expression nested deeper than 2048 levels in SQL statement");
    }
  }
}

// ---- SQL services: parameters and sub-queries ----

TEST(ExpParserSql, ParametersAreCollectedInOrderOfAppearance) {
  FakeStatement statement;
  TExpTree tree = ParseAll(statement.parser, "a = ? AND b BETWEEN ? AND 3", kAll);
  ASSERT_EQ(statement.parameters.size(), 2u);
  EXPECT_EQ(statement.parameters[0], tree->Left->Right);
  // BETWEEN keeps its operands as arguments: b at index 0, the parameter at 1 and the constant 3
  // at 2.
  EXPECT_EQ(statement.parameters[1], tree->Right->GetArgument(1));
  EXPECT_EQ(statement.parameters[0]->IsNull, 1);
  // Data type 0 together with the null flag marks a constant whose type is not yet known, which
  // Dump writes as NULL.
  EXPECT_EQ(statement.parameters[0]->DataType, 0);
  EXPECT_EQ(statement.parameters[0]->Text, "?");

  // A filter parser has no statement and keeps no list.
  TExpressionParser filter;
  TExpTree parameter = ParseAll(filter, "?", kParseParameters);
  EXPECT_EQ(Dump(parameter.get()), "NULL");
}

// IN with a sub-query has codes 30 and 37 in place of 29 and 36 for a value list. Its argument 1
// is a column node without a name, shown as a bare C, that refers to the sub-query through its
// Query field. The node's text is the sub-query's own text.
TEST(ExpParserSql, InSubQueryIsParsedByTheSqlEngineAndRegistered) {
  FakeStatement statement;
  TExpTree tree =
      ParseAll(statement.parser, "a NOT IN (SELECT b FROM t WHERE c = ?) AND d IN ( select e )",
               kAll | kParseSubQueries);
  ASSERT_EQ(Dump(tree.get()), "B10[AND](X37[NOT IN](Ca,C),X30[IN](Cd,C))");
  // An ASSERT, because the loop below indexes both entries.
  ASSERT_EQ(statement.query.subQueries.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    const TExpToken& in = i == 0 ? *tree->Left : *tree->Right;
    auto* subQuery = static_cast<FakeQuery*>(statement.query.subQueries[i].get());
    const TExpToken& column = *in.GetArgument(1);
    EXPECT_EQ(column.Kind, kTokenColumnName);
    EXPECT_EQ(column.Query, subQuery);
    // The text runs from the SELECT token to the end of the last token read. Parentheses and the
    // blanks next to them are left out, so "( select e )" gives "select e".
    EXPECT_EQ(column.Text, i == 0 ? "SELECT b FROM t WHERE c = ?" : "select e");
    // The position is that of the word SELECT: column 11 in the first condition and 51 in the
    // second.
    EXPECT_EQ(column.Column, i == 0 ? 11 : 51);
    EXPECT_TRUE(subQuery->nested);
    EXPECT_EQ(subQuery->role, TSubQueryRole::kInCondition);
    EXPECT_EQ(subQuery->outer, &statement.query);
    // Nodes of the sub-query belong to the sub-query.
    EXPECT_EQ(subQuery->column->Query, subQuery);
  }
  // The parser works for the outer query again; the sub-query's "?" is
  // the statement's parameter.
  EXPECT_EQ(statement.parser.Query(), &statement.query);
  EXPECT_EQ(tree->Query, &statement.query);
  ASSERT_EQ(statement.parameters.size(), 1u);
  // The parameter was read while the sub-query was current, yet it went to the statement's single
  // list. It is the right side of "c = ?" in the sub-query's WHERE tree.
  auto* first = static_cast<FakeQuery*>(statement.query.subQueries[0].get());
  EXPECT_EQ(statement.parameters[0], first->where->Right);
}

// While a sub-query is parsed it is the parser's current query, so a further SELECT inside it
// registers there. The statement's query must end up with one sub-query, the middle one, which in
// turn owns the inner one.
TEST(ExpParserSql, NestedSubQueriesRegisterWithTheirOwnOuterQuery) {
  FakeStatement statement;
  TExpTree tree = ParseAll(statement.parser, "a IN (SELECT b WHERE b IN (SELECT c))", kAll | kParseSubQueries);
  ASSERT_EQ(statement.query.subQueries.size(), 1u);
  auto* middle = static_cast<FakeQuery*>(statement.query.subQueries[0].get());
  ASSERT_EQ(middle->subQueries.size(), 1u);
  auto* inner = static_cast<FakeQuery*>(middle->subQueries[0].get());
  EXPECT_EQ(inner->outer, middle);
  EXPECT_EQ(middle->where->GetArgument(1)->Query, inner);
  // The middle text includes the whole inner SELECT. This works because each level keeps its own
  // start offset in a local variable.
  EXPECT_EQ(tree->GetArgument(1)->Text, "SELECT b WHERE b IN (SELECT c)");
  EXPECT_EQ(statement.parser.Query(), &statement.query);
}

// The error is raised two levels down, inside the WHERE of the sub-query. Its message has the
// context "SELECT SQL statement" that the sub-query's Parse set, and column 36 counts from the
// start of the whole text.
TEST(ExpParserSql, FailingSubQueryRestoresTheQueryAndLeaksNothing) {
  FakeStatement statement;
  statement.parser.SetText("x = 1 AND a IN (SELECT b WHERE c = )", 1, 1);
  statement.parser.NextToken();
  try {
    statement.parser.ParseExpression(kAll | kParseSubQueries);
    FAIL() << "no error";
  } catch (const EKORVEXEngineError& e) {
    EXPECT_EQ(e.ErrorMessage(), "Expected expression but instead found ) in SELECT SQL statement");
    EXPECT_EQ(e.ErrorColumn(), 36);
  }
  // The parser must point at the outer query again even when it leaves by an exception; otherwise
  // later nodes would be assigned to the failed sub-query.
  EXPECT_EQ(statement.parser.Query(), &statement.query);
  // The half-parsed sub-query stays with its outer query, which frees it.
  EXPECT_EQ(statement.query.subQueries.size(), 1u);
}

// The option alone is not enough: without a statement there is nothing to create the sub-query
// with. The parser must then refuse SELECT with the ordinary "Invalid expression" message at
// column 7, just as if the option were not set.
TEST(ExpParserSql, SubQueryNeedsAStatementAndAQuery) {
  // A filter parser cannot make sub-queries, whatever the options say.
  TExpressionParser filter;
  filter.SetContextText("filter expression");
  filter.SetText("a IN (SELECT b)", 1, 1);
  filter.NextToken();
  try {
    filter.ParseExpression(kAll | kParseSubQueries);
    FAIL() << "no error";
  } catch (const EKORVEXEngineError& e) {
    EXPECT_EQ(e.ErrorMessage(), "Invalid expression SELECT found in filter expression");
    EXPECT_EQ(e.ErrorColumn(), 7);
  }
}

}  // namespace
}  // namespace korvex
