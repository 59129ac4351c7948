// Tokeniser of delimited import text, and the import's error raising.
//
// The table import reads its file in blocks and hands each block to a
// TImportParser, which splits it into tokens: field values (unquoted, in
// single quotes or in double quotes), the field delimiter, the line breaks LF
// and CR, and the end of the text. The import counts fields by the delimiter
// tokens, starts a new record at a line break and converts the values; the
// parser knows nothing of columns or records. Every import error leaves
// through the parser, so that it carries the line and column of the token
// that caused it (see the Raise* members).
//
// Ownership: the parser borrows its owning cursor and the current block. The
// block stays the caller's and must outlive its use by the parser (until the
// next SetText or the parser's end); the parser never writes into it. A block
// ends at its first zero byte or at the end of the view, whichever comes
// first, so nothing beyond the view is ever read.
//
// Texts are engine texts (Windows-1252 bytes); positions and columns count
// bytes.
//
// Threads: a parser belongs to its import and is used by one thread at a
// time; it has no lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/support/engine_error.h"

namespace korvex {

class TDataCursor;

// Token kinds. A delimiter, LF or CR token has the code of that character as
// its kind.
inline constexpr uint8_t kImportEndOfText = 0;
inline constexpr uint8_t kImportValue = 1;
inline constexpr uint8_t kImportSingleQuoted = 3;
inline constexpr uint8_t kImportDoubleQuoted = 4;
inline constexpr uint8_t kImportLF = 10;
inline constexpr uint8_t kImportCR = 13;

class TImportParser {
 public:
  // Stores the owner; no block, kind 0, line 0. Errors carry the import's
  // code 11309 until the caller sets another.
  explicit TImportParser(TDataCursor* owner);
  ~TImportParser();

  TImportParser(const TImportParser&) = delete;
  TImportParser& operator=(const TImportParser&) = delete;

  TDataCursor* Owner() const { return owner_; }

  // The field delimiter. A blank as delimiter is swallowed by the blank
  // skipping, so values are then split at blanks but no delimiter token is
  // returned. A delimiter that is a quote, LF, CR or a byte whose code is a
  // value kind (1, 3, 4) cannot be told apart from those tokens; the import
  // does not offer such delimiters. A zero delimiter never matches (zero
  // ends the text).
  char Delimiter() const { return delimiter_; }
  void SetDelimiter(char delimiter) { delimiter_ = delimiter; }

  // Context of raised errors. Texts are cut to 255 bytes.
  uint16_t ErrorCode() const { return errorCode_; }
  void SetErrorCode(uint16_t code) { errorCode_ = code; }
  const std::string& DatabaseName() const { return databaseName_; }
  void SetDatabaseName(std::string_view name);
  const std::string& TableName() const { return tableName_; }
  void SetTableName(std::string_view name);
  // The words that end every message ("import data").
  const std::string& ContextText() const { return contextText_; }
  void SetContextText(std::string_view text);

  // Starts on a new block: every position at its start, kind 0, the line
  // number `firstLine` (a block that continues a file counts on from the
  // lines of the blocks before it). No token is read yet. Columns of the
  // block's first line count from 1 at the block's start.
  void SetText(std::string_view block, int32_t firstLine = 1);

  // Skips blanks (the byte 32 only; tabs belong to values), scans one token,
  // makes it current and returns its kind. At the end of the text the kind is
  // 0 and the position stays, so further calls return 0 again.
  //
  // A quoted value runs to the next quote of its kind that is not doubled and
  // ends after it; whatever follows the closing quote up to the next
  // delimiter is a token of its own. A quoted value still open at a line
  // break or the end of the text raises the expected-character error for its
  // quote, with the unfinished value as the current token.
  //
  // An unquoted value runs up to the next delimiter, LF, CR or the end; blanks
  // inside it and at its end belong to it.
  uint8_t NextToken();
  // The caller calls this right after it has read a line break: the line
  // number goes up by one and the line starts at the current position.
  void NextLine();
  void SkipSpaces();

  uint8_t TokenKind() const { return tokenKind_; }
  bool IsTokenKind(uint8_t kind) const { return tokenKind_ == kind; }
  // The current token as written (quotes included).
  std::string TokenText() const;
  // The current token as a value: for a quoted value the characters between
  // the quotes with each doubled quote of that kind made single; for every
  // other token the text with each doubled quote of either kind made single.
  std::string TokenString() const;

  int32_t Line() const { return line_; }
  // Column of the current token's first byte in its line, from 1.
  int32_t GetColumn() const;

  // The import's errors. Each raises EKORVEXEngineError with the error code,
  // the database and table names, the current line and GetColumn(), and the
  // message ended by " in " + context text (cut to 255 bytes):
  //   RaiseExpectedChar(c): "Missing c" when the current token begins at the
  //     end of the text, LF or CR; otherwise
  //     "Expected c but instead found <TokenText>";
  //   RaiseInvalidValue: "Invalid expression <TokenText> found";
  //   RaiseError(message): the message.
  [[noreturn]] void RaiseExpectedChar(char c) const;
  [[noreturn]] void RaiseInvalidValue() const;
  [[noreturn]] void RaiseError(std::string_view message) const;

 private:
  // The byte at `pos`; zero at and beyond the end of the block.
  char CharAt(size_t pos) const { return pos < text_.size() ? text_[pos] : '\0'; }
  uint8_t ScanQuoted(char quote);

  TDataCursor* owner_;  // borrowed
  char delimiter_ = '\0';
  uint16_t errorCode_ = KORVEX_IMPORTERROR;
  std::string databaseName_;
  std::string tableName_;
  std::string contextText_;

  // The block, cut at its first zero byte. Positions are offsets into it and
  // never exceed its size: currentPos_ is where scanning continues,
  // tokenStart_ the current token's first byte (for a quoted value the
  // current position is just after its closing quote), lineStart_ the first
  // byte of the current line.
  std::string_view text_;
  size_t currentPos_ = 0;
  size_t tokenStart_ = 0;
  size_t lineStart_ = 0;
  uint8_t tokenKind_ = kImportEndOfText;
  // For a quoted token: whether its closing quote was found. Only a token
  // that raised its expected-character error is left open.
  bool quoteClosed_ = false;
  int32_t line_ = 0;
};

}  // namespace korvex
