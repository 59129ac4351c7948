// The cursor's expression side: its parser and verifier, the column reader
// of its trees, the functions that need a table (text search, last
// auto-increment value) and its computed fields.
#include <algorithm>
#include <cstring>
#include <span>
#include <stdexcept>

#include "engine/core/data_cursor.h"
#include "engine/core/engine.h"
#include "engine/core/fulltext_words.h"
#include "engine/support/engine_error.h"
#include "engine/support/field_types.h"
#include "engine/support/locale.h"
#include "platform/core/byte_codec.h"

namespace korvex {

using varnis::platform::DecodeFixed16;
using varnis::platform::EncodeFixed16;

namespace {

constexpr std::string_view kFilterContext = "filter expression";

std::string FieldNameOf(const TFieldDesc& desc) {
  const auto bytes = desc.Bytes();
  const size_t length = std::min<size_t>(bytes[kFieldDescNameOffset], 60);
  return {reinterpret_cast<const char*>(bytes.data() + kFieldDescNameOffset + 1), length};
}

uint16_t RecordOffsetOf(const TFieldDesc& desc) {
  return DecodeFixed16(desc.Bytes().data() + kFieldDescRecordOffsetOffset);
}

bool IsComputed(const TFieldDesc& desc) { return desc.Bytes()[kFieldDescComputedOffset] != 0; }

}  // namespace

// ---- Parser, verifier, environment ------------------------------------------------------

TEngineFunctions& TDataCursor::Functions() {
  if (!functions_) functions_ = std::make_unique<TEngineFunctions>(Data().EngineRef());
  return *functions_;
}

TExpressionParser& TDataCursor::ExpressionParser() {
  parser_->SetQuery(this);
  parser_->SetCustomFunctions(&Functions());
  parser_->SetTableDataExtension(Data().EngineRef().TableDataExtension);
  parser_->SetErrorCode(KORVEX_INVALIDFILTER);
  parser_->SetDatabaseName(table_.DatabaseName());
  parser_->SetTableName(table_.DisplayName());
  parser_->SetContextText(kFilterContext);
  return *parser_;
}

TExpressionVerifier& TDataCursor::ExpressionVerifier() {
  verifier_->SetErrorCode(KORVEX_INVALIDFILTER);
  verifier_->SetDatabaseName(table_.DatabaseName());
  verifier_->SetTableName(table_.DisplayName());
  verifier_->SetContextText(kFilterContext);
  verifier_->SetColumnResolver(this, [](TExpQueryOwner* data, TExpToken& column) {
    return static_cast<TDataCursor*>(data)->ResolveColumn(column);
  });
  verifier_->SetCustomFunctionLookup(
      [functions = &Functions()](std::string_view name) { return functions->FunctionParameters(name); });
  return *verifier_;
}

TExpEvalEnvironment TDataCursor::ExpressionEnvironment(const uint8_t* record, uint16_t errorCode) {
  expressionTableName_ = table_.DisplayName();
  return {.Record = record,
          .Context = this,
          .ColumnReader = &TDataCursor::ComputedFieldValue,
          .LocaleId = Data().GetLocaleID(),
          .CustomFunctions = &Functions(),
          .FloatErrorCode = errorCode,
          .TableName = expressionTableName_};
}

const TFieldDesc* TDataCursor::CursorFieldDesc(int32_t number) {
  const int32_t stored = Data().GetFieldCount();
  if (number == kRecordIdFieldNumber || number == kRecordHashFieldNumber || (number >= 1 && number <= stored))
    return Data().GetFieldDesc(number);
  const int64_t computed = int64_t{number} - stored - 1;
  if (computed >= 0 && computed < static_cast<int64_t>(computedFields_.size()))
    return &computedFields_[static_cast<size_t>(computed)].desc;
  return nullptr;
}

bool TDataCursor::ResolveColumn(TExpToken& column) {
  int32_t number = Data().FieldPositionByName(column.Name);
  if (number == 0) {
    for (size_t i = 0; i < computedFields_.size(); ++i) {
      if (!SameTextIgnoringCase(FieldNameOf(computedFields_[i].desc), column.Name)) continue;
      number = Data().GetFieldCount() + static_cast<int32_t>(i) + 1;
      break;
    }
  }
  const TFieldDesc* desc = number != 0 ? CursorFieldDesc(number) : nullptr;
  if (desc == nullptr) return false;
  column.FieldNo = static_cast<int16_t>(number);
  column.DataType = desc->Type();
  column.SubType = desc->Subtype();
  column.SetDataSize(desc->StorageSize());
  column.Scale = desc->StorageScale();
  column.Source = this;
  return true;
}

void TDataCursor::ComputedFieldValue(void* context, const void* record, TExpToken& column) {
  auto& cursor = *static_cast<TDataCursor*>(context);
  const TFieldDesc* desc = cursor.CursorFieldDesc(column.FieldNo);
  if (desc == nullptr)
    RaiseError(KORVEX_INVALIDFIELDNAME, {.database = cursor.table_.DatabaseName(),
                                         .table = cursor.table_.DisplayName(),
                                         .field = column.Name});
  const auto* bytes = static_cast<const uint8_t*>(record);
  const uint16_t offset = RecordOffsetOf(*desc);
  const int32_t size = desc->StorageSize();
  // RecordID and RecordHash have no NULL byte and are never NULL.
  const bool system = column.FieldNo < 0;
  const bool hasValue = system || bytes[offset] != 0;
  const uint8_t* value = bytes + offset + (system ? 0 : 1);

  column.DataType = desc->Type();
  column.SubType = desc->Subtype();
  column.Scale = desc->StorageScale();
  column.Source = &cursor;
  std::fill(column.Value.begin(), column.Value.end(), uint8_t{0});
  if (desc->Type() == kFieldBlob) {
    if (hasValue)
      RaiseError(KORVEX_INVALIDBLOBHANDLE,
                 {.database = cursor.table_.DatabaseName(), .table = cursor.table_.DisplayName()});
    column.SetDataSize(1);
  } else if (desc->Type() == kFieldString && desc->Subtype() != kSubtypeWideText) {
    const size_t length = hasValue ? strnlen(reinterpret_cast<const char*>(value), static_cast<size_t>(size)) : 0;
    column.SetDataSize(static_cast<int32_t>(length) + 1);
    std::fill(column.Value.begin(), column.Value.end(), uint8_t{0});
    std::memcpy(column.Value.data(), value, length);
  } else {
    column.SetDataSize(size);
    std::fill(column.Value.begin(), column.Value.end(), uint8_t{0});
    if (hasValue) std::memcpy(column.Value.data(), value, static_cast<size_t>(size));
  }
  column.IsNull = hasValue ? 0 : 1;
}

// ---- Functions that need a table -------------------------------------------------------

std::string TDataCursor::SourceTableName() const { return table_.DisplayName(); }

int32_t TDataCursor::GetLastAutoInc() { return Data().GetLastAutoInc(); }

void TDataCursor::LoadTextRules() {
  if (textRulesLoaded_) return;
  stopWords_.Clear();
  stopWords_.SetLocaleID(Data().GetLocaleID());
  spaceChars_.reset();
  includeChars_.reset();
  GetDefaultTextIndexParams(stopWords_, spaceChars_, includeChars_);
  textRulesLoaded_ = true;
}

uint32_t TDataCursor::CountTextMatches(std::string_view fieldName, std::string_view searchText,
                                       std::string_view columnText, bool& everyWordFound) {
  LoadTextRules();
  const TDataEngine& engine = Data().EngineRef();
  const std::string table = SourceTableName();
  const uint32_t locale = Data().GetLocaleID();
  TTextWordList searchWords(locale);
  SplitTextIntoWords(engine.OnTextIndexTokenFilter(), table, fieldName, searchText, searchWords, spaceChars_,
                     includeChars_, TTextWordNumbers::kPositions, true);
  TTextWordList valueWords(locale);
  const std::string value = DoTextIndexFilter(engine.OnTextIndexFilter(), table, fieldName, columnText);
  SplitTextIntoWords(engine.OnTextIndexTokenFilter(), table, fieldName, value, valueWords, spaceChars_,
                     includeChars_, TTextWordNumbers::kCounts, false);

  everyWordFound = true;
  uint64_t total = 0;
  for (int i = 0; i < searchWords.Count(); ++i) {
    const std::string& word = searchWords.Word(i);
    uint64_t count = 0;
    if (word.back() == '*') {
      // Every value word that begins with the characters before the "*".
      const std::string_view prefix = std::string_view(word).substr(0, word.size() - 1);
      const int length = static_cast<int>(prefix.size());
      int first = 0;
      if (length == 0) {
        for (int j = 0; j < valueWords.Count(); ++j) count += valueWords.Number(j);
      } else if (valueWords.Words().FindPartial(prefix, first, length)) {
        // The list is sorted: the matches follow one another from the first.
        for (int j = first; j < valueWords.Count(); ++j) {
          int at = j;
          if (!valueWords.Words().FindPartial(prefix, at, length) || at != j) break;
          count += valueWords.Number(j);
        }
      }
    } else {
      int at = 0;
      if (stopWords_.Find(word, at)) continue;
      if (valueWords.Find(word, at)) count = valueWords.Number(at);
    }
    if (count == 0) everyWordFound = false;
    total += count;
  }
  return static_cast<uint32_t>(std::min<uint64_t>(total, UINT32_MAX));
}

bool TDataCursor::TextSearch(int16_t, std::string_view fieldName, std::string_view searchText,
                             std::string_view columnText) {
  bool everyWordFound = true;
  CountTextMatches(fieldName, searchText, columnText, everyWordFound);
  return everyWordFound;
}

uint32_t TDataCursor::TextOccurs(int16_t, std::string_view fieldName, std::string_view searchText,
                                 std::string_view columnText) {
  bool everyWordFound = true;
  return CountTextMatches(fieldName, searchText, columnText, everyWordFound);
}

// ---- Computed fields ------------------------------------------------------------------

void TDataCursor::PlaceComputedFields(std::span<TFieldDesc> fields, uint32_t& recordSize) {
  for (TFieldDesc& desc : fields) {
    if (!IsComputed(desc)) continue;
    const uint32_t end = recordSize + desc.StorageSize() + 1u;
    if (end > kMaxRecordSize) RaiseError(KORVEX_RECTOOBIG, {.field = FieldNameOf(desc)});
    EncodeFixed16(desc.Bytes().data() + kFieldDescRecordOffsetOffset, static_cast<uint16_t>(recordSize));
    recordSize = end;
  }
}

uint32_t TDataCursor::RecordBufferSize() const { return Data().RecordSize() + computedSize_; }

void TDataCursor::SetComputedFields(std::vector<TFieldDesc> fields, std::vector<TExpTree> expressions) {
  if (fields.size() != expressions.size())
    throw std::invalid_argument("SetComputedFields: one expression per field");
  const int32_t stored = Data().GetFieldCount();
  for (size_t i = 0; i < fields.size(); ++i) {
    TFieldDesc& desc = fields[i];
    if (desc.Type() == kFieldBlob || expressions[i] == nullptr)
      RaiseError(KORVEX_INVALIDFLDTYPE, {.database = table_.DatabaseName(),
                                         .table = table_.DisplayName(),
                                         .field = FieldNameOf(desc)});
    desc.Bytes()[kFieldDescComputedOffset] = 1;
    EncodeFixed16(desc.Bytes().data() + kFieldDescNumberOffset, static_cast<uint16_t>(stored + 1 + i));
  }
  uint32_t size = Data().RecordSize();
  PlaceComputedFields(fields, size);

  std::vector<ComputedField> installed;
  installed.reserve(fields.size());
  for (size_t i = 0; i < fields.size(); ++i) {
    auto node = std::make_unique<TExpToken>();
    node->DataType = fields[i].Type();
    node->SubType = fields[i].Subtype();
    node->SetDataSize(fields[i].StorageSize());
    node->Scale = fields[i].StorageScale();
    installed.push_back({fields[i], std::move(expressions[i]), std::move(node)});
  }
  computedFields_ = std::move(installed);
  computedSize_ = size - Data().RecordSize();
  // The values come with the next record read.
  record_.resize(Data().RecordSize());
  record_.resize(RecordBufferSize(), 0);
}

void TDataCursor::CalcComputedFields(uint8_t* record) {
  if (computedFields_.empty() || computing_) return;
  struct Guard {
    bool& flag;
    explicit Guard(bool& f) : flag(f) { flag = true; }
    ~Guard() { flag = false; }
  } guard(computing_);
  const TExpEvalEnvironment env = ExpressionEnvironment(record, KORVEX_SQLEXEC);
  for (ComputedField& field : computedFields_) {
    EvaluateExpression(*field.expression, env);
    TExpToken& value = *field.stored;
    value.SetDataSize(field.desc.StorageSize());
    EvaluateCast(value, *field.expression);
    const size_t size = field.desc.StorageSize();
    uint8_t* slot = record + RecordOffsetOf(field.desc);
    std::memset(slot, 0, size + 1);
    if (value.IsNull != 0) continue;
    slot[0] = 1;
    value.GetFieldValue(std::span<uint8_t>(slot + 1, size));
    // A text keeps its terminating zero within the field.
    if (field.desc.Type() == kFieldString && size > 0) slot[size] = 0;
  }
}

}  // namespace korvex
