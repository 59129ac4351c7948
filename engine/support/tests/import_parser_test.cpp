/*
 * Splits import text into tokens and checks their kind, raw text, unquoted value, line and column,
 * then the errors the parser raises from that state. A parser is given its delimiter, then its
 * text, and is then read by NextToken until it reports the end. It does not count lines by itself:
 * the caller has to call NextLine after each LF, or later positions are wrong. Errors are raised
 * at the current token, so the tests first advance to the one they want to see reported.
 */
#include "engine/support/import_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvex {
namespace {

using namespace std::string_literals;

// One token as the import sees it.
struct Tok {
  uint8_t kind;
  std::string text;   // TokenText
  std::string value;  // TokenString
  // Compares all three members, so that whole token lists can be checked with one EXPECT_EQ.
  bool operator==(const Tok&) const = default;
};

// GoogleTest uses this to print tokens when lists differ. The kind is cast to int because a
// uint8_t would be written as a character, and for LF that would break the line.
std::ostream& operator<<(std::ostream& os, const Tok& t) {
  return os << "{" << int(t.kind) << ", \"" << t.text << "\", \"" << t.value << "\"}";
}

// Reads tokens until the end of the text (included once), calling NextLine
// after every LF as the import does.
std::vector<Tok> Tokenize(TImportParser& parser, std::string_view block) {
  parser.SetText(block);
  std::vector<Tok> out;
  // The limit turns a tokenizer that never reaches the end into a failed comparison instead of a
  // test that hangs.
  for (int guard = 0; guard < 1000; ++guard) {
    const uint8_t kind = parser.NextToken();
    // Text and value describe the current token only, so they are copied before the next call
    // moves on.
    out.push_back({kind, parser.TokenText(), parser.TokenString()});
    if (kind == kImportEndOfText) break;
    if (kind == kImportLF) parser.NextLine();
  }
  return out;
}

// For values without doubled quotes, where raw text and value are the same.
Tok V(std::string text) { return {kImportValue, text, text}; }
// For unquoted values in which a doubled quote was made single, such as ab''c with the value ab'c.
Tok V(std::string text, std::string value) { return {kImportValue, text, value}; }
Tok Q1(std::string text, std::string value) { return {kImportSingleQuoted, text, value}; }
Tok Q2(std::string text, std::string value) { return {kImportDoubleQuoted, text, value}; }
// A delimiter has no kind of its own: its character code is the kind. CR and LF follow the same
// rule.
Tok D(char c) { return {static_cast<uint8_t>(c), std::string(1, c), std::string(1, c)}; }
const Tok kLF = D('\n');
const Tok kCR = D('\r');
const Tok kEnd = {kImportEndOfText, "", ""};

TEST(ImportTokenizer, SplitsLinesIntoTokens) {
  struct Case {
    const char* name;
    char delimiter;
    std::string block;
    std::vector<Tok> tokens;
  };
  // No token stands for an empty field: "a,,b" gives two delimiters in a row, and the reader has
  // to conclude from them that a field was empty. The row with the zero byte needs the s suffix,
  // since a plain literal would already end at that byte when turned into a string.
  const Case cases[] = {
      {"quoted values keep their delimiters, CR LF ends the line", ',',
       "a,'b,c',\"d\"\"e\"\r\n",
       {V("a"), D(','), Q1("'b,c'", "b,c"), D(','), Q2("\"d\"\"e\"", "d\"e"), kCR, kLF, kEnd}},
      {"LF alone ends a line", ',', "a,b\nc,d\n",
       {V("a"), D(','), V("b"), kLF, V("c"), D(','), V("d"), kLF, kEnd}},
      {"CR alone is a token of its own", ',', "a\rb", {V("a"), kCR, V("b"), kEnd}},
      {"last line without line end", ',', "x,y", {V("x"), D(','), V("y"), kEnd}},
      {"empty text", ',', "", {kEnd}},
      {"two delimiters in a row leave no value between them", ',', "a,,b",
       {V("a"), D(','), D(','), V("b"), kEnd}},
      {"empty fields at the line's start and end", ',', ",\n,",
       {D(','), kLF, D(','), kEnd}},
      {"blanks before a value are skipped, blanks after it kept", ',', "  abc  ,x",
       {V("abc  "), D(','), V("x"), kEnd}},
      {"blanks inside a value belong to it", ';', " a b ;c", {V("a b "), D(';'), V("c"), kEnd}},
      {"tabs are no blanks", ',', "\ta\t,b", {V("\ta\t"), D(','), V("b"), kEnd}},
      {"doubled quotes of both kinds made single in an unquoted value", ',',
       "ab''c,ab\"\"c", {V("ab''c", "ab'c"), D(','), V("ab\"\"c", "ab\"c"), kEnd}},
      {"only the own kind of quote is undoubled inside quotes", ',', "'a\"\"b',\"a''b\"",
       {Q1("'a\"\"b'", "a\"\"b"), D(','), Q2("\"a''b\"", "a''b"), kEnd}},
      {"empty and quote-only quoted values", ',', "'','''',\"\"",
       {Q1("''", ""), D(','), Q1("''''", "'"), D(','), Q2("\"\"", ""), kEnd}},
      {"a quote inside an unquoted value is an ordinary character", ',', "it's,x",
       {V("it's"), D(','), V("x"), kEnd}},
      {"what follows a closing quote is a token of its own", ',', "'a'x ,b",
       {Q1("'a'", "a"), V("x "), D(','), V("b"), kEnd}},
      {"blanks between a closing quote and the delimiter are skipped", ',', "'a'  ,b",
       {Q1("'a'", "a"), D(','), V("b"), kEnd}},
      {"quotes inside a value do not open a quoted value", ',', "a'b,c'",
       {V("a'b"), D(','), V("c'"), kEnd}},
      {"a blank delimiter is swallowed by the blank skipping", ' ', "a b  c\n",
       {V("a"), V("b"), V("c"), kLF, kEnd}},
      {"tab delimiter", '\t', "a b\t c\t", {V("a b"), D('\t'), V("c"), D('\t'), kEnd}},
      {"characters above 127 are value characters", ';', "M\xFC" "ller;\xE4",
       {V("M\xFC" "ller"), D(';'), V("\xE4"), kEnd}},
      {"a zero byte ends the text", ',', "a,b\0c,d"s, {V("a"), D(','), V("b"), kEnd}},
      {"a zero delimiter never runs past the end", '\0', "ab", {V("ab"), kEnd}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new parser for each row, so that no token or position from the row before can influence
    // the result.
    TImportParser parser(nullptr);
    parser.SetDelimiter(c.delimiter);
    EXPECT_EQ(Tokenize(parser, c.block), c.tokens);
  }
}

// Before the first NextToken the kind is already kImportEndOfText. That kind alone therefore does
// not tell an unread text from a finished one. The line does show whether a text was set: it is 0
// before and 1 after.
TEST(ImportTokenizer, StartsWithoutAToken) {
  TImportParser parser(nullptr);
  EXPECT_EQ(parser.Line(), 0);
  EXPECT_TRUE(parser.IsTokenKind(kImportEndOfText));
  EXPECT_EQ(parser.TokenText(), "");

  parser.SetDelimiter(',');
  parser.SetText("abc,d");
  EXPECT_EQ(parser.Line(), 1);
  EXPECT_TRUE(parser.IsTokenKind(kImportEndOfText));
  EXPECT_EQ(parser.TokenText(), "");
  EXPECT_EQ(parser.NextToken(), kImportValue);
  EXPECT_EQ(parser.TokenText(), "abc");

  // A block that continues a file counts on from the lines before it.
  parser.SetText("x\r\ny", 41);
  EXPECT_EQ(parser.Line(), 41);
  // Reads past x and CR. The line is still 41 after the LF and changes only with the NextLine call
  // that follows.
  while (parser.NextToken() != kImportLF) {}
  parser.NextLine();
  EXPECT_EQ(parser.Line(), 42);
}

// Reading on at the end is harmless, so a caller need not remember that it got there. The column
// stays at 4, one past the three characters, instead of growing with each call.
TEST(ImportTokenizer, EndOfTextStaysCurrent) {
  TImportParser parser(nullptr);
  parser.SetDelimiter(',');
  parser.SetText("a  ");
  EXPECT_EQ(parser.NextToken(), kImportValue);
  EXPECT_EQ(parser.TokenText(), "a  ");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(parser.NextToken(), kImportEndOfText);
    EXPECT_EQ(parser.GetColumn(), 4);
  }
}

// Only blanks are skipped. The tab in column 4 is an ordinary character and starts the value,
// along with the blank after it.
TEST(ImportTokenizer, SkipSpacesStopsAtTheFirstOtherCharacter) {
  TImportParser parser(nullptr);
  parser.SetDelimiter(',');
  parser.SetText("   \t x");
  parser.SkipSpaces();
  EXPECT_EQ(parser.NextToken(), kImportValue);
  EXPECT_EQ(parser.TokenText(), "\t x");
  EXPECT_EQ(parser.GetColumn(), 4);
}

TEST(ImportTokenizer, LinesAndColumnsFollowNextLine) {
  TImportParser parser(nullptr);
  parser.SetDelimiter(',');
  parser.SetText("ab,cd\r\n  x,'y'\nz");
  struct Where {
    uint8_t kind;
    int32_t line;
    int32_t column;
  };
  // Columns count from 1 and name a token's first character after skipped blanks. In the second
  // line x is at 3, the comma at 4 and the opening quote at 5. The quoted value takes three
  // characters, so LF is at 8.
  const Where expected[] = {
      {kImportValue, 1, 1}, {',', 1, 3}, {kImportValue, 1, 4}, {kImportCR, 1, 6},
      {kImportLF, 1, 7},    {kImportValue, 2, 3}, {',', 2, 4}, {kImportSingleQuoted, 2, 5},
      {kImportLF, 2, 8},    {kImportValue, 3, 1}, {kImportEndOfText, 3, 2},
  };
  for (const Where& w : expected) {
    // ASSERT stops at the first wrong kind, because all later positions would be compared with the
    // wrong tokens.
    ASSERT_EQ(parser.NextToken(), w.kind);
    EXPECT_EQ(parser.Line(), w.line) << parser.TokenText();
    EXPECT_EQ(parser.GetColumn(), w.column) << parser.TokenText();
    // Comes after the position checks, because LF still belongs to the line it ends.
    if (w.kind == kImportLF) parser.NextLine();
  }
}

// Line and column must both start over with a new text. Left as they were, the line would still be
// 2, and the column would be measured from a line start in the old block.
TEST(ImportTokenizer, ANewBlockCountsFromItsStart) {
  TImportParser parser(nullptr);
  parser.SetDelimiter(',');
  parser.SetText("a\nbb,c");
  parser.NextToken();
  parser.NextToken();
  parser.NextLine();
  parser.NextToken();
  parser.NextToken();
  EXPECT_EQ(parser.Line(), 2);
  EXPECT_EQ(parser.GetColumn(), 3);

  parser.SetText("  d");
  parser.NextToken();
  EXPECT_EQ(parser.Line(), 1);
  EXPECT_EQ(parser.GetColumn(), 3);
}

// ---- Errors -------------------------------------------------------------------

struct Raised {
  // The defaults are what Catch returns when nothing was raised, so the comparisons that follow
  // fail as well.
  uint16_t code = 0;
  std::string message;
  int32_t line = 0;
  int32_t column = 0;
  std::string table;
  std::string database;
  std::string what;
};

// Runs f and copies what its engine error carries, so that a test can compare the parts after the
// handler has ended.
template <typename F>
Raised Catch(F&& f) {
  try {
    f();
  } catch (const EKORVEXEngineError& e) {
    // The values are assigned by position and must stay in the order in which the struct declares
    // its members.
    return {e.ErrorCode(), e.ErrorMessage(),   e.ErrorLine(), e.ErrorColumn(),
            e.ErrorTableName(), e.ErrorDatabaseName(), e.what()};
  }
  ADD_FAILURE() << "no engine error raised";
  return {};
}

// A parser set up as the table import sets it.
class ImportErrors : public ::testing::Test {
 protected:
  // Sets the names that every raised error has to carry. The context text ends up at the end of
  // each message, as in "... in import data".
  ImportErrors() : parser(nullptr) {
    parser.SetDelimiter(',');
    parser.SetTableName("kunden");
    parser.SetDatabaseName("/data/pool");
    parser.SetContextText("import data");
  }
  // Reads tokens up to and including the `count`th, calling NextLine after LF.
  void Advance(std::string_view block, int count) {
    parser.SetText(block);
    for (int i = 0; i < count; ++i) {
      if (parser.NextToken() == kImportLF) parser.NextLine();
    }
  }
  TImportParser parser;
};

// The error is raised by NextToken itself and points to the opening quote, not to the place where
// the closing one was missed. A quoted value cannot continue on the next line: CR, LF and the end
// of the text all end the search.
TEST_F(ImportErrors, UnclosedQuoteRaisesTheExpectedForm) {
  struct Case {
    const char* name;
    std::string block;
    int tokensBefore;
    std::string message;
    int32_t line;
    int32_t column;
  };
  // In the last row the first of the five quotes opens the value and the other four are two
  // doubled pairs, so none is left to close it.
  const Case cases[] = {
      {"single quote open at LF", "a,'bc\nd", 2, "Expected ' but instead found 'bc in import data",
       1, 3},
      {"single quote open at CR", "'bc\r\n", 0, "Expected ' but instead found 'bc in import data",
       1, 1},
      {"double quote open at the end of the text", "x\n  \"q\"\"r", 2,
       "Expected \" but instead found \"q\"\"r in import data", 2, 3},
      {"a lone quote before the line end", "a,'\n", 2, "Expected ' but instead found ' in import data",
       1, 3},
      {"a doubled quote does not close the value", "'''''", 0,
       "Expected ' but instead found ''''' in import data", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    parser.SetText(c.block);
    for (int i = 0; i < c.tokensBefore; ++i) {
      if (parser.NextToken() == kImportLF) parser.NextLine();
    }
    const Raised r = Catch([&] { parser.NextToken(); });
    EXPECT_EQ(r.code, KORVEX_IMPORTERROR);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.line, c.line);
    EXPECT_EQ(r.column, c.column);
    EXPECT_EQ(r.table, "kunden");
    EXPECT_EQ(r.database, "/data/pool");
  }
}

// The raise happens after the token is set, so a handler can still look at it. The raw text stops
// before the LF, and the value loses its opening quote and has '' made single.
TEST_F(ImportErrors, UnclosedQuoteLeavesTheUnfinishedValueCurrent) {
  parser.SetText("'ab''c\n");
  Catch([&] { parser.NextToken(); });
  EXPECT_TRUE(parser.IsTokenKind(kImportSingleQuoted));
  EXPECT_EQ(parser.TokenText(), "'ab''c");
  EXPECT_EQ(parser.TokenString(), "ab'c");
}

// The wording depends on the current token. If it is CR or the end of the text there is nothing
// worth quoting, so the character is called missing; otherwise the token found is named. The
// expected character is put in as it is, so these messages contain a real line break.
TEST_F(ImportErrors, ExpectedCharacterAtALineEndOrTheEndIsMissing) {
  struct Case {
    const char* name;
    std::string block;
    int tokens;
    std::string message;
    int32_t column;
  };
  // The import asks for LF after a CR.
  const Case cases[] = {
      {"CR then a value", "a\rb", 3, "Expected \n but instead found b in import data", 3},
      {"CR then a delimiter", "a\r,", 3, "Expected \n but instead found , in import data", 3},
      {"CR then CR", "a\r\r", 3, "Missing \n in import data", 3},
      {"CR at the end of the text", "a\r", 3, "Missing \n in import data", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Advance(c.block, c.tokens);
    const Raised r = Catch([&] { parser.RaiseExpectedChar('\n'); });
    EXPECT_EQ(r.code, KORVEX_IMPORTERROR);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.line, 1);
    EXPECT_EQ(r.column, c.column);
  }
}

TEST_F(ImportErrors, InvalidValueAndOwnMessagesNameTheToken) {
  Advance("1,2\n  3,abc  ,4", 7);
  ASSERT_EQ(parser.TokenText(), "abc  ");
  Raised r = Catch([&] { parser.RaiseInvalidValue(); });
  EXPECT_EQ(r.code, KORVEX_IMPORTERROR);
  // The token is quoted with the two blanks it ends in, and the blank before "found" makes three.
  EXPECT_EQ(r.message, "Invalid expression abc   found in import data");
  EXPECT_EQ(r.line, 2);
  EXPECT_EQ(r.column, 5);
  EXPECT_EQ(r.what,
            "KORVEX Engine Error # 11309 An error occurred during the import into the table "
            "'kunden' - Invalid expression abc   found in import data");

  // Raising does not move the parser, so a second error reports the same line and column.
  r = Catch([&] { parser.RaiseError("Invalid number of fields"); });
  EXPECT_EQ(r.message, "Invalid number of fields in import data");
  EXPECT_EQ(r.line, 2);
  EXPECT_EQ(r.column, 5);
}

// "Invalid expression " takes 19 bytes and leaves 236 for the value. The rest of the value and the
// words after it, the context text included, are cut off.
TEST_F(ImportErrors, MessagesAreCutTo255Bytes) {
  const std::string longValue(400, 'x');
  Advance(longValue, 1);
  const Raised r = Catch([&] { parser.RaiseInvalidValue(); });
  EXPECT_EQ(r.message.size(), 255u);
  EXPECT_EQ(r.message, ("Invalid expression " + longValue).substr(0, 255));
}

TEST_F(ImportErrors, CallerChosenCodeAndContext) {
  // Both settings are made before the text is set and have to survive that, so one setup can serve
  // several blocks.
  parser.SetErrorCode(KORVEX_INVALIDFILTER);
  parser.SetContextText("header line");
  Advance("a", 1);
  const Raised r = Catch([&] { parser.RaiseError("No fields specified"); });
  EXPECT_EQ(r.code, KORVEX_INVALIDFILTER);
  EXPECT_EQ(r.message, "No fields specified in header line");
}

TEST(ImportParserContext, NamesAreShortStrings) {
  TImportParser parser(nullptr);
  // The code that applies unless SetErrorCode is called, which the tests above rely on.
  EXPECT_EQ(parser.ErrorCode(), KORVEX_IMPORTERROR);
  const std::string name(300, 'n');
  parser.SetTableName(name);
  parser.SetDatabaseName(name);
  parser.SetContextText(name);
  // Each name is cut from 300 to 255 bytes when it is set, so the getters already return the short
  // form.
  EXPECT_EQ(parser.TableName(), name.substr(0, 255));
  EXPECT_EQ(parser.DatabaseName(), name.substr(0, 255));
  EXPECT_EQ(parser.ContextText(), name.substr(0, 255));
}

}  // namespace
}  // namespace korvex
