/*
 * Turns expression text into tokens on demand and builds the error messages that quote them with
 * line and column. SetText loads the text but scans nothing, so NextToken has to run before the
 * token tests mean anything; it skips blanks and comments, then records the kind, start and end of
 * one token. Line number, line start and first column are shared state that the skipping step
 * advances and the column functions read. SavePosition copies the current token's place, so a
 * parser that has read on can still raise an error there.
 */
#include "engine/expr/exp_scanner.h"

#include <algorithm>
#include <climits>

#include "engine/support/engine_error.h"
#include "engine/support/locale.h"
#include "engine/support/text_helpers.h"

namespace korvex {

namespace {

constexpr size_t kShortTextMax = 255;

std::string CutShort(std::string_view text) {
  return std::string(text.substr(0, std::min(text.size(), kShortTextMax)));
}

bool IsLineBreak(char c) { return c == '\r' || c == '\n'; }

bool IsExponentChar(char c) { return c == 'E' || c == 'e'; }

// Column arithmetic in 64 bits: a column given with the text plus a long
// line must not overflow; such a column is reported as the largest one.
int32_t ColumnOf(size_t start, size_t lineStart, int32_t firstColumn) {
  // On the first line lineStart is 0 and firstColumn is the column given with the text: offset 4
  // with first column 10 gives 14. After a line break firstColumn is 1, so offset 7 on a line
  // starting at 5 gives 3.
  const int64_t column = static_cast<int64_t>(start) - static_cast<int64_t>(lineStart) + firstColumn;
  return static_cast<int32_t>(std::clamp<int64_t>(column, INT32_MIN, INT32_MAX));
}

}  // namespace

void TExpressionScanner::SetDatabaseName(std::string_view name) { databaseName_ = CutShort(name); }
void TExpressionScanner::SetTableName(std::string_view name) { tableName_ = CutShort(name); }
void TExpressionScanner::SetContextText(std::string_view text) { contextText_ = CutShort(text); }

// The old text is dropped before the length check, so a text refused as too long leaves the
// scanner empty rather than holding the previous one.
void TExpressionScanner::SetText(std::string_view text, int32_t line, int32_t column) {
  ClearText();
  // A zero character is how scanning recognises the end, so the text is cut at the first one and
  // text_ holds nothing the scanner could not reach.
  const size_t zero = text.find('\0');
  if (zero != std::string_view::npos) text = text.substr(0, zero);
  // Positions and columns are 32-bit numbers in messages and nodes.
  if (text.size() >= static_cast<size_t>(INT32_MAX)) {
    RaiseAt("Expression text too long in " + contextText_, line, column);
  }
  text_.assign(text);
  hasText_ = true;
  line_ = line;
  previousLine_ = line;
  firstColumn_ = column;
  previousFirstColumn_ = column;
}

void TExpressionScanner::ClearText() {
  // hasText_ is separate from text_ because an empty text also counts as loaded, with a line and
  // column that must be reset.
  if (!hasText_) return;
  hasText_ = false;
  text_.clear();
  text_.shrink_to_fit();
  position_ = tokenStart_ = tokenEnd_ = previousStart_ = previousEnd_ = 0;
  mark_ = mark2_ = 0;
  tokenKind_ = kScanEndOfText;
  line_ = previousLine_ = 0;
  lineStart_ = previousLineStart_ = 0;
  firstColumn_ = previousFirstColumn_ = 1;
}

// ---- Scanning --------------------------------------------------------------------

uint8_t TExpressionScanner::NextToken() {
  // Taken before blanks are skipped, so previousEnd_ is the end of the last token and not the
  // start of the next; MarkedText relies on this to leave out trailing blanks and comments.
  previousEnd_ = position_;
  SkipBlanksAndComments();
  ScanToken();
  return tokenKind_;
}

void TExpressionScanner::NewLine(size_t nextLineStart) {
  // The line number stays at INT32_MAX instead of overflowing; the column remains right because
  // lineStart_ still moves.
  if (line_ < INT32_MAX) ++line_;
  lineStart_ = nextLineStart;
  firstColumn_ = 1;
}

void TExpressionScanner::SkipBlanksAndComments() {
  for (;;) {
    const char c = At(position_);
    if (c == '\0') return;
    // The unsigned cast keeps bytes of 128 and above from turning negative and passing as blanks.
    if (static_cast<unsigned char>(c) <= 32) {
      ++position_;
      // A CR followed by LF is taken as one break, so the line number rises by one and the new
      // line starts after both characters.
      if (c == '\r' && At(position_) == '\n') ++position_;
      if (IsLineBreak(c)) NewLine(position_);
      continue;
    }
    if (c == '-' && At(position_ + 1) == '-') {
      position_ += 2;
      while (At(position_) != '\0' && !IsLineBreak(At(position_))) ++position_;
      // The loop stops in front of the line break, leaving it to the blank branch above, which
      // counts the line.
      continue;
    }
    if (c == '/' && At(position_ + 1) == '*') {
      position_ += 2;
      for (;;) {
        const char d = At(position_);
        if (d == '\0') {
          // The comment runs to the end: the missing "*/" is reported there.
          tokenStart_ = tokenEnd_ = position_;
          tokenKind_ = kScanEndOfText;
          RaiseExpectedChar('/');
        }
        if (d == '*' && At(position_ + 1) == '/') {
          position_ += 2;
          break;
        }
        ++position_;
        if (d == '\r' && At(position_) == '\n') ++position_;
        if (IsLineBreak(d)) NewLine(position_);
      }
      continue;
    }
    return;
  }
}

// Called with position_ on the opening character; returns with it just past the closing one. Since
// a line break ends the scan with an error, line_ and lineStart_ still describe the line on which
// the token began, as GetColumn needs.
void TExpressionScanner::ScanDelimited(char closing) {
  ++position_;  // the opening character
  for (;;) {
    const char c = At(position_);
    if (c == '\0' || IsLineBreak(c)) {
      // Not closed on its line. The token is everything up to the line's
      // end; scanning stands on its last character.
      tokenEnd_ = position_;
      position_ -= 1;
      RaiseExpectedChar(closing);
    }
    ++position_;
    if (c == closing) {
      // A doubled quote stands for one; brackets have no doubling.
      if (closing != ']' && At(position_) == closing) {
        // For 'it''s' the second quote is followed by another, so both are passed and the token
        // ends at the last quote. TokenString reduces the pair later.
        ++position_;
        continue;
      }
      return;
    }
  }
}

void TExpressionScanner::ScanToken() {
  tokenStart_ = position_;
  const char c = At(position_);
  if (c == '\0') {
    // The position does not move here, so further calls to NextToken keep giving the end of the
    // text, with an empty token.
    tokenKind_ = kScanEndOfText;
  } else if (IsIdentStartChar(c)) {
    tokenKind_ = kScanIdentifier;
    ++position_;
    while (IsIdentChar(At(position_)) || IsIdentExtraChar(At(position_))) ++position_;
  } else if (c == '#') {
    tokenKind_ = kScanCharConstant;
    ++position_;
    while (IsDigitChar(At(position_))) ++position_;
  } else if (c == '\'') {
    tokenKind_ = kScanString;
    ScanDelimited('\'');
  } else if (c == '"') {
    tokenKind_ = kScanQuotedName;
    ScanDelimited('"');
  } else if (c == '[') {
    tokenKind_ = kScanBracketedName;
    ScanDelimited(']');
  } else if (IsDigitChar(c)) {
    tokenKind_ = kScanInteger;
    ++position_;
    while (IsDigitChar(At(position_))) ++position_;
    // Anything number-like that follows makes one (possibly malformed)
    // number, so "1.2.3" is a single token that the parser refuses whole.
    for (;;) {
      const char d = At(position_);
      // A sign belongs to the number just after an exponent letter: "1e-5" is one token, while
      // "1-5" ends its first token at the 1. Looking one character back is in range because a
      // digit has already been passed.
      const bool signedExponent = (d == '+' || d == '-') && IsExponentChar(At(position_ - 1));
      if (!IsDigitChar(d) && d != '.' && !IsExponentChar(d) && !signedExponent) break;
      tokenKind_ = kScanNumber;
      ++position_;
    }
  } else if (c == '.' && IsDigitChar(At(position_ + 1))) {
    tokenKind_ = kScanNumber;
    ++position_;
    for (;;) {
      const char d = At(position_);
      const bool signedExponent = (d == '+' || d == '-') && IsExponentChar(At(position_ - 1));
      // Unlike the branch for a leading digit, a second point ends the token here, so ".5.2" is
      // read as ".5" and ".2".
      if (!IsDigitChar(d) && !IsExponentChar(d) && !signedExponent) break;
      ++position_;
    }
  } else {
    // The kind of such a token is its own character code, which lets CheckTokenKind compare with a
    // plain character and print it in the message.
    tokenKind_ = static_cast<uint8_t>(c);
    ++position_;
  }
  tokenEnd_ = position_;
}

// ---- Token texts and tests -----------------------------------------------------------

std::string_view TExpressionScanner::TokenText() const {
  if (tokenEnd_ <= tokenStart_) return {};
  return std::string_view(text_).substr(tokenStart_, tokenEnd_ - tokenStart_);
}

// Runs from the start kept by SavePosition to the current scan position, so once the parser has
// read on, the tokens passed since then are included. Like TokenText it is a view into text_ and
// ends with the next SetText or ClearText.
std::string_view TExpressionScanner::PreviousTokenText() const {
  if (position_ <= previousStart_) return {};
  return std::string_view(text_).substr(previousStart_, position_ - previousStart_);
}

std::string TExpressionScanner::TokenString() const {
  std::string_view value = TokenText();
  const bool delimited = tokenKind_ == kScanBracketedName || tokenKind_ == kScanString ||
                         tokenKind_ == kScanQuotedName;
  // The length test keeps a token of one lone delimiter from being cut below zero length.
  if (delimited && value.size() >= 2) value = value.substr(1, value.size() - 2);
  return UndoubleQuotes(tokenKind_ == kScanString ? '\'' : '\0', value);
}

bool TExpressionScanner::IsIdentifierToken() const {
  return tokenKind_ == kScanIdentifier || tokenKind_ == kScanBracketedName ||
         tokenKind_ == kScanQuotedName;
}

bool TExpressionScanner::IsKeyword(std::string_view word) const {
  // Bracketed and quoted names have kinds of their own, so [select] does not match the keyword
  // select.
  return tokenKind_ == kScanIdentifier && CompareShortText(TokenText(), word) == 0;
}

void TExpressionScanner::CheckTokenKind(uint8_t kind) {
  if (tokenKind_ != kind) RaiseExpectedChar(static_cast<char>(kind));
}

// The kind is checked before moving on, so an error still reports the token that was found.
// SkipTokenKind is the form for optional tokens and CheckTokenKind the one that does not advance.
void TExpressionScanner::ExpectTokenKind(uint8_t kind) {
  CheckTokenKind(kind);
  NextToken();
}

bool TExpressionScanner::SkipTokenKind(uint8_t kind) {
  if (tokenKind_ != kind) return false;
  NextToken();
  return true;
}

void TExpressionScanner::CheckKeyword(std::string_view word) {
  if (!IsKeyword(word)) RaiseExpected(word);
}

// ---- Positions and marks ---------------------------------------------------------------

void TExpressionScanner::SavePosition() {
  previousStart_ = tokenStart_;
  previousLine_ = line_;
  previousLineStart_ = lineStart_;
  previousFirstColumn_ = firstColumn_;
}

int32_t TExpressionScanner::GetColumn() const { return ColumnOf(tokenStart_, lineStart_, firstColumn_); }

int32_t TExpressionScanner::GetPreviousColumn() const {
  return ColumnOf(previousStart_, previousLineStart_, previousFirstColumn_);
}

// Ends where the token before the current one ended. In "a + b )" with mark_ at 0 and ")" as the
// current token, previousEnd_ is 5 and the result is "a + b".
std::string_view TExpressionScanner::MarkedText() const {
  if (previousEnd_ <= mark_) return {};
  return std::string_view(text_).substr(mark_, previousEnd_ - mark_);
}

std::string TExpressionScanner::MarkedTextNoBreaks() const {
  if (previousEnd_ <= mark2_) return {};
  return RemoveLineBreaks(std::string_view(text_).substr(mark2_, previousEnd_ - mark2_));
}

// ---- Errors ------------------------------------------------------------------------------

void TExpressionScanner::RaiseAt(std::string message, int32_t line, int32_t column) {
  // The callers put the context text last, so a very long quoted token pushes the context out of
  // the message first.
  if (message.size() > kShortTextMax) message.resize(kShortTextMax);
  RaiseError(errorCode_, {.database = databaseName_,
                          .table = tableName_,
                          .message = message,
                          .line = line,
                          .column = column});
}

void TExpressionScanner::RaiseExpectedChar(char c) {
  const char first = At(tokenStart_);
  std::string message;
  // With nothing left to quote, the message says what is missing. An unclosed comment comes here
  // too, as its token start was moved to the end of the text.
  if (first == '\0' || IsLineBreak(first)) {
    message = std::string("Missing ") + c + " in " + contextText_;
  } else {
    message = std::string("Expected ") + c + " but instead found " + std::string(TokenText()) + " in " +
              contextText_;
  }
  RaiseAt(std::move(message), line_, GetColumn());
}

void TExpressionScanner::RaiseExpected(std::string_view what, TErrorAt at) {
  const bool previous = at == TErrorAt::kPreviousToken;
  // Offset, quoted text, line and column must all come from the same side, saved or current, or
  // the message would quote one place and point at another.
  const size_t start = previous ? previousStart_ : tokenStart_;
  const std::string_view found = previous ? PreviousTokenText() : TokenText();
  std::string message;
  if (At(start) == '\0') {
    message = "Missing " + std::string(what) + " in " + contextText_;
  } else {
    message = "Expected " + std::string(what) + " but instead found " + std::string(found) + " in " +
              contextText_;
  }
  RaiseAt(std::move(message), previous ? previousLine_ : line_,
          previous ? GetPreviousColumn() : GetColumn());
}

void TExpressionScanner::RaiseInvalidExpression(TErrorAt at) {
  const bool previous = at == TErrorAt::kPreviousToken;
  const std::string_view found = previous ? PreviousTokenText() : TokenText();
  RaiseAt("Invalid expression " + std::string(found) + " found in " + contextText_,
          previous ? previousLine_ : line_, previous ? GetPreviousColumn() : GetColumn());
}

void TExpressionScanner::RaiseErrorAtToken(std::string_view message) {
  RaiseAt(std::string(message) + " in " + contextText_, line_, GetColumn());
}

}  // namespace korvex
