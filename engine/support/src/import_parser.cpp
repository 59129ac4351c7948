#include "engine/support/import_parser.h"

#include "engine/support/text_helpers.h"

namespace korvex {

namespace {

constexpr size_t kShortStringMax = 255;

std::string ShortString(std::string_view text) {
  return std::string(text.substr(0, kShortStringMax));
}

bool EndsLine(char c) { return c == '\0' || c == '\n' || c == '\r'; }

}  // namespace

TImportParser::TImportParser(TDataCursor* owner) : owner_(owner) {}

// The block is the caller's; forgetting it is all there is to do.
TImportParser::~TImportParser() = default;

void TImportParser::SetDatabaseName(std::string_view name) { databaseName_ = ShortString(name); }

void TImportParser::SetTableName(std::string_view name) { tableName_ = ShortString(name); }

void TImportParser::SetContextText(std::string_view text) { contextText_ = ShortString(text); }

void TImportParser::SetText(std::string_view block, int32_t firstLine) {
  text_ = block.substr(0, block.find('\0'));
  currentPos_ = 0;
  tokenStart_ = 0;
  lineStart_ = 0;
  tokenKind_ = kImportEndOfText;
  line_ = firstLine;
}

void TImportParser::SkipSpaces() {
  while (CharAt(currentPos_) == ' ') ++currentPos_;
}

uint8_t TImportParser::NextToken() {
  SkipSpaces();
  tokenStart_ = currentPos_;
  const char c = CharAt(currentPos_);

  // The end of the text is tested first: a zero delimiter must never step
  // the position past the end of the block.
  if (c == '\0') {
    tokenKind_ = kImportEndOfText;
    return tokenKind_;
  }
  if (c == '\'' || c == '"') return ScanQuoted(c);
  if (c == delimiter_ || c == '\n' || c == '\r') {
    ++currentPos_;
    tokenKind_ = static_cast<uint8_t>(c);
    return tokenKind_;
  }

  while (true) {
    const char v = CharAt(currentPos_);
    if (EndsLine(v) || v == delimiter_) break;
    ++currentPos_;
  }
  tokenKind_ = kImportValue;
  return tokenKind_;
}

uint8_t TImportParser::ScanQuoted(char quote) {
  tokenKind_ = quote == '\'' ? kImportSingleQuoted : kImportDoubleQuoted;
  quoteClosed_ = false;
  size_t pos = currentPos_ + 1;
  while (true) {
    const char c = CharAt(pos);
    if (EndsLine(c)) {
      // The unfinished value up to the terminator stays the current token,
      // so the message quotes all of it.
      currentPos_ = pos;
      RaiseExpectedChar(quote);
    }
    if (c == quote) {
      if (CharAt(pos + 1) != quote) break;
      pos += 2;  // a doubled quote stands for one and does not end the value
    } else {
      ++pos;
    }
  }
  currentPos_ = pos + 1;
  quoteClosed_ = true;
  return tokenKind_;
}

void TImportParser::NextLine() {
  ++line_;
  lineStart_ = currentPos_;
}

std::string TImportParser::TokenText() const {
  return std::string(text_.substr(tokenStart_, currentPos_ - tokenStart_));
}

std::string TImportParser::TokenString() const {
  const std::string_view raw = text_.substr(tokenStart_, currentPos_ - tokenStart_);
  if (tokenKind_ == kImportSingleQuoted || tokenKind_ == kImportDoubleQuoted) {
    // An unfinished value (after its error) has no closing quote to drop.
    const size_t closing = quoteClosed_ ? 1 : 0;
    return UndoubleQuotes(raw.front(), raw.substr(1, raw.size() - 1 - closing));
  }
  // Any character other than a quote asks for both kinds to be undoubled.
  return UndoubleQuotes(' ', raw);
}

int32_t TImportParser::GetColumn() const {
  return static_cast<int32_t>(static_cast<int64_t>(tokenStart_) -
                              static_cast<int64_t>(lineStart_) + 1);
}

void TImportParser::RaiseExpectedChar(char c) const {
  if (EndsLine(CharAt(tokenStart_))) RaiseError("Missing " + std::string(1, c));
  RaiseError("Expected " + std::string(1, c) + " but instead found " + TokenText());
}

void TImportParser::RaiseInvalidValue() const {
  RaiseError("Invalid expression " + TokenText() + " found");
}

void TImportParser::RaiseError(std::string_view message) const {
  const std::string text = std::string(message) + " in " + contextText_;
  // The error's context keeps at most 255 bytes of the message.
  korvex::RaiseError(errorCode_, {.database = databaseName_,
                                  .table = tableName_,
                                  .message = text,
                                  .line = line_,
                                  .column = GetColumn()});
}

}  // namespace korvex
