// The cursor's import of delimited text into its table and its export of the
// records it shows into delimited text.
//
// Import reads the file in chunks of at most kTextChunkSize bytes and hands
// the tokenizer only whole lines: the part of a chunk after its last CR LF
// is carried to the front of the next chunk. A line that does not fit into
// one chunk is refused with its line number; nothing is ever read or written
// beyond the buffer. Every problem of the text leaves through the tokenizer,
// so that its error names the line and column.
//
// Both directions refuse what would not come back as it went: an import
// value that does not fit its field (a text longer than the field, a number
// outside the field's range) and an export value whose text the import
// would read differently (see ExportValueText).
#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/data_cursor.h"
#include "engine/core/engine_file.h"
#include "engine/core/file_registry.h"
#include "engine/core/database.h"
#include "engine/core/request_codes.h"
#include "engine/core/src/cursor_record_fields.h"
#include "engine/core/src/work_file.h"
#include "engine/core/table_structure.h"
#include "engine/support/engine_error.h"
#include "engine/support/field_types.h"
#include "engine/support/import_parser.h"
#include "engine/support/value_convert.h"
#include "platform/core/byte_codec.h"
#include "platform/core/format_settings.h"
#include "platform/core/win1252.h"

namespace korvex {

namespace {

using varnis::platform::DecodeFixed16;
using varnis::platform::EncodeFixed16;

constexpr size_t kChunkSize = TDataCursor::kTextChunkSize;
// The longest value text; a string field holds at most as many characters.
constexpr size_t kMaxValueText = 512;
// A value in its stored form or as text (a wide text's UTF-16 form
// included), with room for the terminating zero.
constexpr size_t kValueBufferSize = 2 * (kMaxValueText + 1) + 2;
using ValueBuffer = std::array<uint8_t, kValueBufferSize>;

constexpr std::string_view kLineEnd = "\r\n";

// The value formats both directions share. The export writes the formats'
// "/" and ":" and the AM/PM marks as they stand, not as the user's settings
// would spell them, since the import reads the formats literally.
struct TextLayout {
  char delimiter = ',';
  std::string_view dateFormat;
  std::string_view timeFormat;
  char decimalSeparator = '.';
  varnis::platform::FormatSettings literalSettings = LiteralFormatSettings();

  static varnis::platform::FormatSettings LiteralFormatSettings() {
    varnis::platform::FormatSettings settings = varnis::platform::DefaultFormatSettings();
    settings.dateSeparator = '/';
    settings.timeSeparator = ':';
    settings.timeAMString = "AM";
    settings.timePMString = "PM";
    return settings;
  }
};

bool IsDateTimeField(uint8_t type) {
  return type == kFieldDate || type == kFieldTime || type == kFieldTimestamp;
}

bool IsWideText(const TFieldDesc& field) {
  return field.Type() == kFieldString && field.Subtype() == kSubtypeWideText;
}

// A delimiter the tokenizer can tell apart from quotes, line breaks, blanks
// (which it skips) and its own token kinds.
bool UsableDelimiter(char delimiter) {
  switch (delimiter) {
    case '\0':
    case '\x01':
    case '\x03':
    case '\x04':
    case '\n':
    case '\r':
    case ' ':
    case '\'':
    case '"':
      return false;
    default:
      return true;
  }
}

// The cursor's descriptor of each given column.
std::vector<const TFieldDesc*> ResolveColumns(TDataCursor& cursor, std::span<const TFieldDesc* const> fields) {
  std::vector<const TFieldDesc*> columns;
  columns.reserve(fields.size());
  for (const TFieldDesc* given : fields)
    columns.push_back(given != nullptr ? &cursor.GetFieldDescByNumber(FieldNumberOf(*given)) : nullptr);
  return columns;
}

// Reports percent steps of at least `step`, and 100 once at the end.
class ProgressSteps {
 public:
  ProgressSteps(TDataCursor& cursor, int32_t step) : cursor_(cursor), step_(std::max<int32_t>(step, 1)) {}
  void Report(int64_t done, int64_t total) {
    if (total <= 0) return;
    const auto percent = static_cast<int32_t>(std::min<int64_t>(done * 100 / total, 100));
    if (percent < reported_ + step_) return;
    cursor_.DoProgress(percent);
    reported_ = percent;
  }
  void Finish() {
    if (reported_ != 100) cursor_.DoProgress(100);
    reported_ = 100;
  }

 private:
  TDataCursor& cursor_;
  int32_t step_;
  int32_t reported_ = 0;
};

// ---- Import -------------------------------------------------------------------------------

// The significant length of a text for a string field: trailing blanks go
// unless the field keeps them.
size_t SignificantLength(const TFieldDesc& field, std::string_view text) {
  size_t length = text.size();
  if (field.Subtype() != kSubtypeFixedText)
    while (length > 0 && text[length - 1] == ' ') --length;
  return length;
}

enum class ImportResult : uint8_t { kStored, kInvalid, kTooLong };

// Converts a column's text into the field's stored form in `value`.
ImportResult TextToFieldValue(const TFieldDesc& field, std::string_view text, const TextLayout& layout,
                              ValueBuffer& value) {
  value.fill(0);
  const uint8_t type = field.Type();
  if (type == kFieldString) {
    const size_t characters = IsWideText(field) ? (field.StorageSize() - 1u) / 2u : field.StorageSize() - 1u;
    if (SignificantLength(field, text) > characters) return ImportResult::kTooLong;
    text = text.substr(0, characters);
    if (!IsWideText(field)) {
      std::memcpy(value.data(), text.data(), text.size());
      return ImportResult::kStored;
    }
    // Every Windows-1252 character is one UTF-16 unit.
    for (size_t i = 0; i < text.size(); ++i)
      EncodeFixed16(value.data() + 2 * i,
                    static_cast<uint16_t>(varnis::platform::Win1252ToUnicode(static_cast<unsigned char>(text[i]))));
    return ImportResult::kStored;
  }
  if (text.size() > kMaxValueText) return type == kFieldBytes || type == kFieldVarBytes ? ImportResult::kTooLong
                                                                                         : ImportResult::kInvalid;
  std::memcpy(value.data(), text.data(), text.size());
  if (IsDateTimeField(type))
    return FormattedTextToDateTimeValue(value.data(), value.size(), type, layout.dateFormat, layout.timeFormat)
               ? ImportResult::kStored
               : ImportResult::kInvalid;
  if (type == kFieldFloat || type == kFieldBcd)
    return FormattedTextToNumberValue(value.data(), value.size(), type, field.StorageScale(),
                                      layout.decimalSeparator)
               ? ImportResult::kStored
               : ImportResult::kInvalid;
  ValueFit fit = ValueFit::kExact;
  if (!ConvertFieldValue(kFieldString, static_cast<int32_t>(text.size()), 0, type, field.StorageSize(),
                         field.StorageScale(), value.data(), value.size(), &fit))
    return ImportResult::kInvalid;
  if (fit == ValueFit::kCut) return ImportResult::kTooLong;
  return fit == ValueFit::kExact ? ImportResult::kStored : ImportResult::kInvalid;
}

// One run of ImportTable: the line being read and the records it appends.
class TextImport {
 public:
  TextImport(TDataCursor& cursor, TImportParser& parser, std::vector<const TFieldDesc*> columns,
             const TextLayout& layout, bool headers)
      : cursor_(cursor),
        parser_(parser),
        columns_(std::move(columns)),
        listGiven_(!columns_.empty()),
        layout_(layout),
        onHeaderLine_(headers),
        record_(std::max<size_t>(cursor.RecordSize(), cursor.GetPhysicalRecordSize())) {
    StartLine();
  }

  // Scans the whole lines of one chunk. `lastChunk`: the end of the text is
  // the end of the file.
  void ScanBlock(std::string_view block, bool lastChunk) {
    // The tokenizer ends its text at a zero byte; one inside the file is no
    // end of it.
    const bool holdsZero = block.find('\0') != std::string_view::npos;
    while (true) {
      const uint8_t kind = parser_.NextToken();
      if (kind == kImportEndOfText) {
        if (holdsZero) parser_.RaiseInvalidValue();
        // The last line needs no CR LF; an unfinished header line is only
        // passed over.
        if (lastChunk && hasValue_ && !onHeaderLine_) AppendLine();
        return;
      }
      if (kind == kImportCR) {
        if (parser_.NextToken() != kImportLF) parser_.RaiseExpectedChar('\n');
        EndLine();
        parser_.NextLine();
      } else if (kind == kImportLF) {
        parser_.RaiseExpectedChar('\r');
      } else if (kind == static_cast<uint8_t>(layout_.delimiter)) {
        hasValue_ = true;
        columnHasValue_ = false;
        ++column_;
      } else {
        TakeValue();
      }
    }
  }

  int32_t Appended() const { return appended_; }

 private:
  void StartLine() {
    column_ = 0;
    hasValue_ = false;
    columnHasValue_ = false;
    cursor_.InitRecord(record_.data());
  }

  void EndLine() {
    if (onHeaderLine_) {
      if (!hasValue_) parser_.RaiseError("No fields specified");
      onHeaderLine_ = false;
    } else if (hasValue_) {
      AppendLine();
    }
    StartLine();
  }

  void AppendLine() {
    cursor_.AppendRecord(record_.data(), false, true, false, false, false);
    ++appended_;
  }

  void TakeValue() {
    // A second value in one column (text after a closing quote) would
    // overwrite the first.
    if (columnHasValue_) parser_.RaiseExpectedChar(layout_.delimiter);
    columnHasValue_ = true;
    hasValue_ = true;
    const std::string text = parser_.TokenString();
    if (onHeaderLine_) {
      if (listGiven_) return;
      const TFieldDesc& field = cursor_.GetFieldDescByName(text);
      if (columns_.size() <= column_) columns_.resize(column_ + 1, nullptr);
      columns_[column_] = &field;
      return;
    }
    if (column_ >= columns_.size()) parser_.RaiseError("Invalid number of fields");
    const TFieldDesc* field = columns_[column_];
    if (field == nullptr) return;
    if (field->Type() == kFieldBlob) {
      cursor_.WriteFieldValue(*field, record_.data(), nullptr, false, false);
      return;
    }
    switch (TextToFieldValue(*field, text, layout_, value_)) {
      case ImportResult::kInvalid:
        parser_.RaiseInvalidValue();
      case ImportResult::kTooLong:
        parser_.RaiseError("The value " + parser_.TokenText() + " does not fit the field " +
                           recordfields::Name(*field));
      case ImportResult::kStored:
        break;
    }
    cursor_.WriteFieldValue(*field, record_.data(), value_.data(), false, false);
  }

  TDataCursor& cursor_;
  TImportParser& parser_;
  std::vector<const TFieldDesc*> columns_;
  const bool listGiven_;
  const TextLayout& layout_;
  bool onHeaderLine_;
  std::vector<uint8_t> record_;
  ValueBuffer value_{};
  size_t column_ = 0;
  bool hasValue_ = false;
  bool columnHasValue_ = false;
  int32_t appended_ = 0;
};

// ---- Export -------------------------------------------------------------------------------

// Replaces the float in `value` by the shortest of its texts with 15, 16
// or 17 significant digits that the import reads back as the same bits;
// false when none does (not a finite number).
bool ExactFloatText(ValueBuffer& value, const TFieldDesc& field, char decimalSeparator) {
  ValueBuffer original = value;
  double number = 0;
  std::memcpy(&number, original.data(), sizeof number);
  std::string text = FloatToTextWithSeparator(decimalSeparator, number);
  for (int digits = 16;; ++digits) {
    ValueBuffer back{};
    std::memcpy(back.data(), text.data(), std::min(text.size(), back.size() - 1));
    if (FormattedTextToNumberValue(back.data(), back.size(), kFieldFloat, field.StorageScale(), decimalSeparator) &&
        std::memcmp(back.data(), original.data(), sizeof number) == 0)
      break;
    if (digits > 17) return false;
    std::array<char, 32> chars{};
    const auto written = std::to_chars(chars.data(), chars.data() + chars.size(), number,
                                       std::chars_format::general, digits);
    text.assign(chars.data(), written.ptr);
    std::replace(text.begin(), text.end(), '.', decimalSeparator);
  }
  value.fill(0);
  std::memcpy(value.data(), text.data(), std::min(text.size(), value.size() - 1));
  return true;
}

// The text of a field's value as the line holds it (quotes included), or
// false when the text would not read back as the value.
bool ExportValueText(TDataCursor& cursor, const TFieldDesc& field, const uint8_t* record,
                     const TextLayout& layout, std::string& text) {
  text.clear();
  const uint8_t type = field.Type();
  ValueBuffer value{};
  bool isNull = false;
  cursor.ReadFieldValue(field, record, value.data(), isNull);
  if (isNull || type == kFieldBlob) return true;

  if (type == kFieldString) {
    std::string plain;
    if (IsWideText(field)) {
      for (size_t i = 0; i + 1 < field.StorageSize(); i += 2) {
        const uint16_t unit = DecodeFixed16(value.data() + i);
        if (unit == 0) break;
        const int byte = varnis::platform::UnicodeToWin1252(unit);
        if (byte < 0) return false;
        plain.push_back(static_cast<char>(byte));
      }
    } else {
      plain.assign(reinterpret_cast<const char*>(value.data()), strnlen(reinterpret_cast<const char*>(value.data()),
                                                                         field.StorageSize()));
    }
    if (plain.find_first_of(kLineEnd) != std::string::npos) return false;
    text.push_back('"');
    for (const char c : plain) {
      if (c == '"') text.push_back('"');
      text.push_back(c);
    }
    text.push_back('"');
    return true;
  }

  if (type == kFieldBytes || type == kFieldVarBytes) {
    // The text ends at the first zero byte: whatever follows it is lost.
    const auto begin = value.begin();
    const auto end = begin + field.StorageSize();
    if (std::find_if(std::find(begin, end, uint8_t{0}), end, [](uint8_t b) { return b != 0; }) != end)
      return false;
  }
  bool converted = true;
  if (IsDateTimeField(type))
    converted = DateTimeValueToFormattedText(value.data(), value.size(), type, layout.dateFormat,
                                             layout.timeFormat, layout.literalSettings);
  else if (type == kFieldFloat)
    converted = ExactFloatText(value, field, layout.decimalSeparator);
  else if (type == kFieldBcd)
    converted = NumberValueToFormattedText(value.data(), value.size(), type, layout.decimalSeparator);
  else
    converted = ConvertFieldValue(type, field.StorageSize(), field.StorageScale(), kFieldString,
                                  static_cast<int32_t>(kMaxValueText + 1), 0, value.data(), value.size());
  if (!converted) return false;
  text.assign(reinterpret_cast<const char*>(value.data()),
              strnlen(reinterpret_cast<const char*>(value.data()), value.size()));
  // Unquoted: no delimiter or line break inside, nothing the import skips or
  // takes for a quote at the start.
  if (text.find(layout.delimiter) != std::string::npos || text.find_first_of(kLineEnd) != std::string::npos)
    return false;
  return text.empty() || (text.front() != ' ' && text.front() != '"' && text.front() != '\'');
}

// The lines of an export, collected and written in pieces of at most the
// chunk size.
class TextWriter {
 public:
  explicit TextWriter(TEngineFile& file) : file_(file) { pending_.reserve(kChunkSize); }
  void Put(std::string_view piece) {
    if (pending_.size() + piece.size() > kChunkSize) Flush();
    pending_.append(piece);
  }
  void Flush() {
    if (pending_.empty()) return;
    file_.Write(pending_.data(), static_cast<int32_t>(pending_.size()));
    pending_.clear();
  }

 private:
  TEngineFile& file_;
  std::string pending_;
};

}  // namespace

int32_t TDataCursor::ImportTable(std::string_view fileName, char delimiter, std::span<const TFieldDesc* const> fields,
                                 std::string_view dateFormat, std::string_view timeFormat, char decimalSeparator,
                                 bool headers, bool hasProgressHandler) {
  if (IsRemote())  // cursor_remote_streams.cpp
    return RemoteTransferText(REQUEST_IMPORTTABLE, fileName, delimiter, fields, dateFormat, timeFormat,
                              decimalSeparator, headers, hasProgressHandler);
  RequireLocal();
  // A cursor without a database (a bare table's) has no session, a closed
  // one no table: both stop here.
  const int32_t step = GetProgressStep();
  Shared();
  TImportParser parser(this);
  parser.SetDelimiter(delimiter);
  parser.SetErrorCode(KORVEX_IMPORTERROR);
  parser.SetDatabaseName(GetDatabaseName());
  parser.SetTableName(GetDisplayName());
  parser.SetContextText("import data");
  if (!UsableDelimiter(delimiter)) parser.RaiseError("Invalid delimiter");
  if (fields.empty() && !headers) parser.RaiseError("No fields specified");
  CheckWritable();
  const TextLayout layout{delimiter, dateFormat, timeFormat, decimalSeparator};
  TextImport run(*this, parser, ResolveColumns(*this, fields), layout, headers);

  TEngineFile file(FileRegistryOf(directory_->Engine()));
  file.SetFileName(std::string(fileName));
  file.ReadOnly = true;
  file.Open();
  try {
    const int64_t fileSize = file.GetSize();
    ProgressSteps progress(*this, step);
    std::vector<char> buffer(kChunkSize);
    size_t filled = 0;
    int64_t consumed = 0;
    int32_t nextLine = 1;
    while (true) {
      const auto wanted = static_cast<int32_t>(kChunkSize - filled);
      const int32_t got = wanted > 0 ? file.Read(buffer.data() + filled, wanted, true) : 0;
      filled += static_cast<size_t>(got);
      consumed += got;
      const bool lastChunk = got < wanted || consumed >= fileSize;
      std::string_view text(buffer.data(), filled);
      size_t whole = filled;
      if (!lastChunk) {
        const size_t lastBreak = text.rfind(kLineEnd);
        if (lastBreak == std::string_view::npos) {
          parser.SetText({}, nextLine);
          parser.RaiseError("Line " + std::to_string(nextLine) + " is longer than " +
                            std::to_string(kChunkSize) + " bytes");
        }
        whole = lastBreak + kLineEnd.size();
      }
      parser.SetText(text.substr(0, whole), nextLine);
      run.ScanBlock(text.substr(0, whole), lastChunk);
      nextLine = parser.Line();
      progress.Report(consumed, fileSize);
      if (lastChunk) break;
      std::memmove(buffer.data(), buffer.data() + whole, filled - whole);
      filled -= whole;
    }
    progress.Finish();
  } catch (...) {
    file.Close();
    try {
      Resync();
    } catch (...) {
      // The import's own error is the one to report.
    }
    throw;
  }
  file.Close();
  Resync();
  return run.Appended();
}

int32_t TDataCursor::ExportTable(std::string_view fileName, char delimiter, std::span<const TFieldDesc* const> fields,
                                 std::string_view dateFormat, std::string_view timeFormat, char decimalSeparator,
                                 bool headers, bool hasProgressHandler) {
  if (IsRemote())
    return RemoteTransferText(REQUEST_EXPORTTABLE, fileName, delimiter, fields, dateFormat, timeFormat,
                              decimalSeparator, headers, hasProgressHandler);
  RequireLocal();
  const int32_t step = GetProgressStep();
  Shared();
  const std::string table = GetDisplayName();
  const std::string database = GetDatabaseName();
  const auto raise = [&](const std::string& message) {
    RaiseError(KORVEX_EXPORTERROR, {.database = database, .table = table, .message = message});
  };
  if (fields.empty()) raise("No fields specified for export data");
  if (!UsableDelimiter(delimiter)) raise("Invalid delimiter");
  const std::vector<const TFieldDesc*> columns = ResolveColumns(*this, fields);
  const TextLayout layout{delimiter, dateFormat, timeFormat, decimalSeparator};
  const std::string separator(1, delimiter);

  // The text goes to a work file beside the target that takes its name
  // once complete: a failed export leaves an older file of that name as it
  // was.
  TFileRegistry& files = FileRegistryOf(directory_->Engine());
  const std::string target(fileName);
  TEngineFile file(files);
  file.SetFileName(WorkFileBeside(files, target));
  try {
    file.CreateNew();
  } catch (const EKORVEXEngineError& e) {
    RaiseError(e.ErrorCode(), {.table = target});
  }
  struct DropUnfinished {
    TEngineFile& file;
    bool finished = false;
    ~DropUnfinished() {
      if (finished) return;
      try {
        file.Close();
        file.Delete();
      } catch (...) {
      }
    }
  } unfinished{file};
  TextWriter out(file);
  SetToBegin();
  if (headers) {
    for (size_t i = 0; i < columns.size(); ++i) {
      if (i > 0) out.Put(separator);
      if (columns[i] != nullptr) out.Put(recordfields::Name(*columns[i]));
    }
    out.Put(kLineEnd);
  }
  ProgressSteps progress(*this, step);
  const int32_t visible = GetRecordCount();
  std::vector<uint8_t> record(RecordSize());
  std::string text;
  int32_t written = 0;
  while (GetNextRecord(record.data()) == kRecordDelivered) {
    for (size_t i = 0; i < columns.size(); ++i) {
      if (i > 0) out.Put(separator);
      if (columns[i] == nullptr) continue;
      if (!ExportValueText(*this, *columns[i], record.data(), layout, text))
        raise("Error exporting data value for the field " + recordfields::Name(*columns[i]));
      out.Put(text);
    }
    out.Put(kLineEnd);
    ++written;
    progress.Report(written, visible);
  }
  out.Flush();
  file.Close();
  ReplaceWithWorkFile(files, file.FileName(), target);
  unfinished.finished = true;
  progress.Finish();
  return written;
}

}  // namespace korvex
