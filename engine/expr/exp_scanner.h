// The scanner of the expression language: tokens, keywords, positions and
// the syntax errors of filters and SQL statements.
//
// TExpressionScanner holds a private copy of one text and walks it token by
// token. The expression parser (exp_parser.h) builds on it, and the SQL
// statement parser reads whole statements through the same object: it moves
// from token to token, tests keywords, remembers clause starts (marks) and
// raises its syntax errors here, so that every message of one statement has
// the same form, code and context.
//
// Token kinds: 0 end of text, 1 identifier, 2 [bracketed name], 3 'string',
// 4 "quoted name", 5 #character constant, 6 integer, 7 number with a
// fraction or exponent; every other token is one character whose code is its
// kind ('(' 40, '*' 42, '<' 60, '?' 63, '|' 124, ...). Blanks (bytes 1..32)
// and comments ("--" to the end of the line, "/* ... */") separate tokens;
// CR, LF and CR LF each end one line.
//
// Texts are engine texts (Windows-1252 bytes). The held text ends at its
// first zero byte. Lines and columns are 1-based; the first line and the
// column of its first character are given with the text.
//
// Errors are EKORVEXEngineError with the scanner's error code (10051 filter
// expressions, 11949 SQL statements, 11309 import data), its database and
// table name, a message ending in " in " + the context text, and the line and
// column of the offending token. After an error the scanner stays where the
// error was found; the caller starts again with SetText.
//
// Threads: none inside; each cursor and each statement has its own scanner
// and uses it from one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvex {

// Token kinds that are not a single character.
inline constexpr uint8_t kScanEndOfText = 0;
inline constexpr uint8_t kScanIdentifier = 1;
inline constexpr uint8_t kScanBracketedName = 2;
inline constexpr uint8_t kScanString = 3;
inline constexpr uint8_t kScanQuotedName = 4;
inline constexpr uint8_t kScanCharConstant = 5;
inline constexpr uint8_t kScanInteger = 6;
inline constexpr uint8_t kScanNumber = 7;

// Which token an error names: the current one, or the construct that starts
// at the previous token (see SavePosition) and runs to the current position.
enum class TErrorAt : uint8_t { kCurrentToken, kPreviousToken };

class TExpressionScanner {
 public:
  TExpressionScanner() = default;
  virtual ~TExpressionScanner() = default;
  TExpressionScanner(const TExpressionScanner&) = delete;
  TExpressionScanner& operator=(const TExpressionScanner&) = delete;

  // ---- Error context (set by the owner) ----

  void SetErrorCode(uint16_t code) { errorCode_ = code; }
  uint16_t ErrorCode() const { return errorCode_; }
  // Short texts: cut to 255 characters.
  void SetDatabaseName(std::string_view name);
  void SetTableName(std::string_view name);
  // The words that end every message: "filter expression", "SQL statement",
  // "SELECT SQL statement", ...
  void SetContextText(std::string_view text);
  const std::string& ContextText() const { return contextText_; }

  // ---- The text ----

  // Keeps a private copy of the text (up to its first zero byte) and puts
  // every position at its start; line is the line of the first character,
  // column its column. Reads no token: call NextToken next.
  void SetText(std::string_view text, int32_t line, int32_t column);
  // Frees the copy and resets positions, kind and line to 0.
  void ClearText();
  bool HasText() const { return hasText_; }
  std::string_view GetText() const { return text_; }

  // ---- Tokens ----

  // Skips blanks and comments, scans one token, makes it current and
  // returns its kind. An unterminated "/*" comment raises the expected-
  // character error for "/"; a string or name not closed on its line raises
  // it for its closing character.
  uint8_t NextToken();
  uint8_t TokenKind() const { return tokenKind_; }
  // The raw text of the current token.
  std::string_view TokenText() const;
  // The raw text from the previous token start (SavePosition) to the end of
  // the current token.
  std::string_view PreviousTokenText() const;
  // The current token as a value: names and strings without their
  // delimiters; in a string each '' becomes ', in anything else each doubled
  // quote of either kind becomes one.
  std::string TokenString() const;

  bool IsIdentifierToken() const;  // kinds 1, 2, 4
  bool IsStringToken() const { return tokenKind_ == kScanString; }
  bool IsTokenKind(uint8_t kind) const { return tokenKind_ == kind; }
  // An identifier (never a bracketed or quoted name) equal to the word
  // without regard to case, by the engine's rule for names.
  bool IsKeyword(std::string_view word) const;

  // Raises the expected-character error for the kind's character unless the
  // current token is of that kind.
  void CheckTokenKind(uint8_t kind);
  // CheckTokenKind, then NextToken.
  void ExpectTokenKind(uint8_t kind);
  // When the current token is of that kind: NextToken and true; else false.
  bool SkipTokenKind(uint8_t kind);
  // Raises the expected error for the word at the current token unless
  // IsKeyword(word).
  void CheckKeyword(std::string_view word);

  // ---- Positions and marks ----

  // The previous token becomes the current one: its start, line and line
  // start are remembered. Nodes and errors "at the previous token" use them.
  void SavePosition();
  int32_t GetLine() const { return line_; }
  int32_t GetColumn() const;
  int32_t GetPreviousLine() const { return previousLine_; }
  int32_t GetPreviousColumn() const;
  // Clause starts for the SQL statement parser.
  void MarkStart() { mark_ = tokenStart_; }
  void MarkStart2() { mark2_ = tokenStart_; }
  // The text from the first mark to the end of the token before the
  // current one.
  std::string_view MarkedText() const;
  // The text from the second mark to the same end, without CR and LF.
  std::string MarkedTextNoBreaks() const;
  // Offsets into GetText() of the current token's start and of the end of
  // the token before it. A construct that nests (a sub-query inside a
  // statement) keeps its own start with these instead of the shared marks.
  size_t TokenOffset() const { return tokenStart_; }
  size_t PreviousTokenEndOffset() const { return previousEnd_; }

  // ---- Errors (never return) ----

  // "Missing c in ..." when the current token begins at the end of the text
  // (or a line break), else "Expected c but instead found <token> in ...";
  // at the current token.
  [[noreturn]] void RaiseExpectedChar(char c);
  // "Missing what in ..." at the end of the text, else "Expected what but
  // instead found <token> in ...".
  [[noreturn]] void RaiseExpected(std::string_view what, TErrorAt at = TErrorAt::kCurrentToken);
  // "Invalid expression <token> found in ...".
  [[noreturn]] void RaiseInvalidExpression(TErrorAt at = TErrorAt::kCurrentToken);
  // message + " in " + context text, at the current token.
  [[noreturn]] void RaiseErrorAtToken(std::string_view message);

 private:
  void SkipBlanksAndComments();
  void ScanToken();
  void ScanDelimited(char closing);
  void NewLine(size_t nextLineStart);
  char At(size_t position) const { return text_.c_str()[position]; }
  [[noreturn]] void RaiseAt(std::string message, int32_t line, int32_t column);

  uint16_t errorCode_ = 0;
  std::string databaseName_;
  std::string tableName_;
  std::string contextText_;

  // The held text; text_.c_str() ends with the zero every scan stops at.
  // Invariant: every position below is <= text_.size().
  bool hasText_ = false;
  std::string text_;
  size_t position_ = 0;       // where scanning continues
  size_t tokenStart_ = 0;     // first character of the current token
  size_t tokenEnd_ = 0;       // just after the current token
  size_t previousStart_ = 0;  // see SavePosition
  size_t previousEnd_ = 0;    // where the last NextToken began
  size_t mark_ = 0;
  size_t mark2_ = 0;
  uint8_t tokenKind_ = kScanEndOfText;
  int32_t line_ = 0;
  size_t lineStart_ = 0;
  int32_t previousLine_ = 0;
  size_t previousLineStart_ = 0;
  int32_t firstColumn_ = 1;  // column of the first character of the current line
  // The first column of the previous token's line: a construct that began on
  // the first line keeps that line's column offset after later line breaks.
  int32_t previousFirstColumn_ = 1;
};

}  // namespace korvex
