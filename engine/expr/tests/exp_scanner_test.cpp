// The expression scanner: token kinds and boundaries, token values,
// keywords, blanks and comments, lines and columns, the previous-token text
// and the marks of the SQL parser.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/support/engine_error.h"
#include "engine/expr/exp_scanner.h"

namespace korvex {
namespace {

// Holds its own copy of the text, so a token outlives the scanner in ScanAll that produced it.
struct Scanned {
  int kind;
  std::string text;
};

std::vector<Scanned> ScanAll(std::string_view text) {
  TExpressionScanner scanner;
  scanner.SetText(text, 1, 1);
  std::vector<Scanned> tokens;
  while (scanner.NextToken() != kScanEndOfText) {
    tokens.push_back({scanner.TokenKind(), std::string(scanner.TokenText())});
    // A scanner that fails to reach the end of the text stops after 101 tokens, and the test then
    // fails on the comparison instead of hanging.
    if (tokens.size() > 100) break;
  }
  return tokens;
}

std::string Describe(const std::vector<Scanned>& tokens) {
  std::string out;
  for (const Scanned& token : tokens) {
    if (!out.empty()) out += " ";
    out += std::to_string(token.kind) + ":" + token.text;
  }
  return out;
}

// Single-character tokens have their character code as kind, so "12+3" gives 43 for the plus
// between two tokens of kind 6. A point or an exponent makes a number kind 7. A sign joins a
// number only inside its exponent: "1.5e-3" is one token, while "a - -1" yields two separate minus
// tokens. The byte 0xFF has kind 255, so codes must be taken from unsigned characters.
TEST(ExpScannerTokens, KindsAndBoundaries) {
  const struct {
    const char* text;
    const char* tokens;
  } cases[] = {
      {"12+3", "6:12 43:+ 6:3"},
      {"1.5e-3", "7:1.5e-3"},
      {"1.2.3", "7:1.2.3"},
      {"1E+5 2e", "7:1E+5 7:2e"},
      {".5e2", "7:.5e2"},
      {".5.5", "7:.5 7:.5"},
      {"a.b", "1:a 46:. 1:b"},
      {"name_1!$@ x", "1:name_1!$@ 1:x"},
      {"_x \xE4rger", "1:_x 1:\xE4rger"},
      {"#65#", "5:#65 5:#"},
      {"'It''s' \"a\"\"b\" [x y]", "3:'It''s' 4:\"a\"\"b\" 2:[x y]"},
      {"[a]]", "2:[a] 93:]"},
      {"<>=?|*(),/", "60:< 62:> 61:= 63:? 124:| 42:* 40:( 41:) 44:, 47:/"},
      {"a--comment\nb", "1:a 1:b"},
      {"a /* x\n y */ b", "1:a 1:b"},
      {"a -- at the end", "1:a"},
      {"a /**/b", "1:a 1:b"},
      {"\x01\t a \x1F", "1:a"},
      {"a - -1", "1:a 45:- 45:- 6:1"},
      {"\xFF", "255:\xFF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Describe(ScanAll(c.text)), c.tokens) << c.text;
  }
}

// TokenText keeps delimiters and doubled quotes; TokenString removes them. Unlike strings,
// double-quoted names also reduce doubled single quotes, and so do bracketed names: [a''b] gives
// a'b.
TEST(ExpScannerTokens, TokenStringUndoublesQuotesAndDropsDelimiters) {
  const struct {
    const char* text;
    const char* value;
  } cases[] = {
      {"'It''s'", "It's"},
      {"''", ""},
      {"'a\"\"b'", "a\"\"b"},  // in a string only single quotes are doubled
      {"\"a\"\"b\"", "a\"b"},
      {"\"it''s\"", "it's"},
      {"[a b]", "a b"},
      {"[a''b]", "a'b"},
      {"abc", "abc"},
  };
  for (const auto& c : cases) {
    TExpressionScanner scanner;
    scanner.SetText(c.text, 1, 1);
    scanner.NextToken();
    EXPECT_EQ(scanner.TokenString(), c.value) << c.text;
  }
}

// Bracketed and double-quoted names are identifiers but do not count as keywords, so a column can
// be called SELECT when it is delimited.
TEST(ExpScannerTokens, KeywordsAreIdentifiersOfAnyCase) {
  TExpressionScanner scanner;
  scanner.SetText("select [SELECT] \"select\" selects", 1, 1);
  scanner.NextToken();
  EXPECT_TRUE(scanner.IsKeyword("SELECT"));
  EXPECT_TRUE(scanner.IsIdentifierToken());
  scanner.NextToken();
  EXPECT_FALSE(scanner.IsKeyword("SELECT"));
  EXPECT_TRUE(scanner.IsIdentifierToken());
  scanner.NextToken();
  EXPECT_FALSE(scanner.IsKeyword("SELECT"));
  EXPECT_TRUE(scanner.IsIdentifierToken());
  scanner.NextToken();
  // The whole token must match: "selects" only begins with the keyword.
  EXPECT_FALSE(scanner.IsKeyword("SELECT"));
  scanner.NextToken();
  EXPECT_TRUE(scanner.IsTokenKind(kScanEndOfText));
  EXPECT_FALSE(scanner.IsIdentifierToken());
}

TEST(ExpScannerTokens, TextEndsAtItsFirstZeroAndEndOfTextStays) {
  TExpressionScanner scanner;
  // The explicit length 3 carries the zero byte into the view; a view made from the plain literal
  // would already end after "a".
  scanner.SetText(std::string_view("a\0b", 3), 1, 1);
  EXPECT_EQ(scanner.GetText(), "a");
  EXPECT_EQ(scanner.NextToken(), kScanIdentifier);
  EXPECT_EQ(scanner.NextToken(), kScanEndOfText);
  EXPECT_EQ(scanner.NextToken(), kScanEndOfText);
  // At the end of the text the column is one past the last character, and repeated NextToken calls
  // do not move it.
  EXPECT_EQ(scanner.GetColumn(), 2);
  scanner.ClearText();
  EXPECT_FALSE(scanner.HasText());
  EXPECT_EQ(scanner.GetLine(), 0);
}

TEST(ExpScannerPositions, LinesColumnsAndLineBreaks) {
  TExpressionScanner scanner;
  // CR, LF and CR LF each end one line; the first line starts at column 10.
  scanner.SetText("a b\rc\nd\r\n  e /*\n\n*/ f", 5, 10);
  const struct {
    int line;
    int column;
  } expected[] = {{5, 10}, {5, 12}, {6, 1}, {7, 1}, {8, 3}, {10, 4}};
  for (const auto& e : expected) {
    scanner.NextToken();
    EXPECT_EQ(scanner.GetLine(), e.line) << scanner.TokenText();
    EXPECT_EQ(scanner.GetColumn(), e.column) << scanner.TokenText();
  }
}

TEST(ExpScannerPositions, PreviousTokenTextGrowsWithEachToken) {
  TExpressionScanner scanner;
  scanner.SetText("x  NOT  BETWEEN 1", 1, 3);
  scanner.NextToken();
  scanner.NextToken();
  // The saved start is that of the current token, NOT, at column 3 + 3 = 6. From here the text
  // runs to the end of whichever token is current, with the blanks between kept.
  scanner.SavePosition();
  EXPECT_EQ(scanner.PreviousTokenText(), "NOT");
  EXPECT_EQ(scanner.GetPreviousColumn(), 6);
  scanner.NextToken();
  EXPECT_EQ(scanner.PreviousTokenText(), "NOT  BETWEEN");
  EXPECT_EQ(scanner.GetPreviousColumn(), 6);
  EXPECT_EQ(scanner.GetColumn(), 11);
}

TEST(ExpScannerPositions, PreviousColumnKeepsTheFirstLineOffset) {
  TExpressionScanner scanner;
  scanner.SetText("a\nb", 1, 20);
  scanner.NextToken();
  scanner.SavePosition();
  scanner.NextToken();
  EXPECT_EQ(scanner.GetPreviousColumn(), 20);
  EXPECT_EQ(scanner.GetColumn(), 1);
  EXPECT_EQ(scanner.GetPreviousLine(), 1);
  EXPECT_EQ(scanner.GetLine(), 2);
}

TEST(ExpScannerPositions, MarkedTextEndsBeforeTheCurrentToken) {
  TExpressionScanner scanner;
  scanner.SetText("SELECT a,\r\n b FROM t", 1, 1);
  scanner.NextToken();
  scanner.MarkStart();
  scanner.NextToken();
  scanner.MarkStart2();
  while (!scanner.IsKeyword("FROM")) scanner.NextToken();
  // MarkedText runs from the first mark and MarkedTextNoBreaks from the second. Both leave out the
  // blank before FROM. The second drops CR and LF without putting a blank in their place; the one
  // in "a, b" comes from the start of the second line.
  EXPECT_EQ(scanner.MarkedText(), "SELECT a,\r\n b");
  EXPECT_EQ(scanner.MarkedTextNoBreaks(), "a, b");
}

TEST(ExpScannerTokens, CheckExpectAndSkip) {
  TExpressionScanner scanner;
  scanner.SetErrorCode(KORVEX_INVALIDFILTER);
  scanner.SetContextText("filter expression");
  scanner.SetText("( a", 1, 1);
  scanner.NextToken();
  // A failed skip must not advance, or the following test for the opening parenthesis would see
  // "a" instead.
  EXPECT_FALSE(scanner.SkipTokenKind(')'));
  EXPECT_TRUE(scanner.SkipTokenKind('('));
  EXPECT_TRUE(scanner.IsIdentifierToken());
  try {
    scanner.ExpectTokenKind(')');
    FAIL() << "no error";
  } catch (const EKORVEXEngineError& e) {
    // The message joins the expected character, the text of the current token and the context text
    // set above.
    EXPECT_EQ(e.ErrorMessage(), "Expected ) but instead found a in filter expression");
    EXPECT_EQ(e.ErrorColumn(), 3);
  }
  // The scanner stays at the error.
  EXPECT_EQ(scanner.TokenText(), "a");
}

}  // namespace
}  // namespace korvex
