// The cursor's expression side: its parser and verifier, the column reader
// of its trees, the functions that need a table (text search, last
// auto-increment value) and its computed fields.
#include <algorithm>
#include <cstring>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

#include "engine/core/data_cursor.h"
#include "engine/core/database.h"
#include "engine/core/engine.h"
#include "engine/core/fulltext_words.h"
#include "engine/core/table_file_header.h"
#include "engine/core/wide_text_values.h"
#include "engine/support/engine_error.h"
#include "engine/support/field_types.h"
#include "engine/support/locale.h"
#include "platform/core/byte_codec.h"

namespace korvex {

using varnis::platform::DecodeFixed16;
using varnis::platform::EncodeFixed16;

namespace {

// Lets expressions run against a cursor's records. The parser and verifier are set up with the
// cursor's names, functions and column lookup; ResolveColumn binds a column name to a field
// number, and ComputedFieldValue later uses that number to read the value from the record named in
// the environment. AddComputedFields appends fields with an expression behind the existing ones,
// and CalcComputedFields evaluates them and writes the results into the same record buffer. From
// then on fields_, computedExpressions_ and computedValues_ share one index.
constexpr std::string_view kFilterContext = "filter expression";

std::string FieldNameOf(const TFieldDesc& desc) {
  return DecodeShortText(desc.Bytes().data() + kFieldDescNameOffset, 60);
}

uint16_t RecordOffsetOf(const TFieldDesc& desc) {
  return DecodeFixed16(desc.Bytes().data() + kFieldDescRecordOffsetOffset);
}

bool IsComputed(const TFieldDesc& desc) { return desc.Bytes()[kFieldDescComputedOffset] != 0; }

}  // namespace

// ---- Parser, verifier, environment ------------------------------------------------------

TEngineFunctions& TDataCursor::Functions() {
  if (!functions_)
    functions_ = std::make_unique<TEngineFunctions>(directory_ != nullptr ? directory_->Engine() : Data().EngineRef());
  return *functions_;
}

// The one parser object is set up anew at each call, so a changed table or database name reaches
// its error messages. The reference returned is to that shared object: a second call works on the
// same parser.
TExpressionParser& TDataCursor::ExpressionParser() {
  parser_->SetQuery(this);
  parser_->SetCustomFunctions(&Functions());
  parser_->SetTableDataExtension(Functions().Engine().TableDataExtension);
  parser_->SetErrorCode(KORVEX_INVALIDFILTER);
  parser_->SetDatabaseName(GetDatabaseName());
  parser_->SetTableName(GetDisplayName());
  parser_->SetContextText(kFilterContext);
  return *parser_;
}

TExpressionVerifier& TDataCursor::ExpressionVerifier() {
  verifier_->SetErrorCode(KORVEX_INVALIDFILTER);
  verifier_->SetDatabaseName(GetDatabaseName());
  verifier_->SetTableName(GetDisplayName());
  verifier_->SetContextText(kFilterContext);
  // The cast in the resolver holds because the object passed along is this very cursor. Resolver
  // and function lookup keep raw pointers, so the verifier must not be used after the cursor is
  // gone.
  verifier_->SetColumnResolver(this, [](TExpQueryOwner* data, TExpToken& column) {
    return static_cast<TDataCursor*>(data)->ResolveColumn(column);
  });
  verifier_->SetCustomFunctionLookup(
      [functions = &Functions()](std::string_view name) { return functions->FunctionParameters(name); });
  return *verifier_;
}

TExpEvalEnvironment TDataCursor::ExpressionEnvironment(const uint8_t* record, uint16_t errorCode) {
  // The name is kept in a member, not a local, so it still exists after the return; the next call
  // overwrites it.
  expressionTableName_ = GetDisplayName();
  return {.Record = record,
          .Context = this,
          .ColumnReader = &TDataCursor::ComputedFieldValue,
          .LocaleId = GetLocaleID(),
          .CustomFunctions = &Functions(),
          .FloatErrorCode = errorCode,
          .TableName = expressionTableName_};
}

// RecordID and RecordHash are described by the table, not by the cursor's own list. Other numbers
// are 1-based positions in that list.
const TFieldDesc* TDataCursor::CursorFieldDesc(int32_t number) {
  if (number == kRecordIdFieldNumber || number == kRecordHashFieldNumber) return Data().GetFieldDesc(number);
  return CursorFieldAt(number);
}

// Binds a column name to a 1-based position in fields_, ignoring case; of two fields with the same
// name the first wins. A name matching fields_[2] gets FieldNo 3. False means that the name is
// unknown, and the token is then unchanged.
bool TDataCursor::ResolveColumn(TExpToken& column) {
  int32_t number = 0;
  for (size_t i = 0; i < fields_.size() && number == 0; ++i) {
    if (SameTextIgnoringCase(FieldNameOf(fields_[i]), column.Name)) number = static_cast<int32_t>(i) + 1;
  }
  if (number == 0 && table_ != nullptr) {
    number = Data().FieldPositionByName(column.Name);
    // A positive position is a field the table has but the cursor does not show, so it is dropped;
    // the negative numbers of the system fields pass.
    if (number > 0) number = 0;  // only RecordID and RecordHash beyond the cursor's fields
  }
  const TFieldDesc* desc = number != 0 ? CursorFieldDesc(number) : nullptr;
  if (desc == nullptr) return false;
  column.FieldNo = static_cast<int16_t>(number);
  SetColumnNodeType(column, *desc);
  column.Source = this;
  return true;
}

// Column reader called by the evaluator, with the cursor as context. It fills the token with type,
// size, bytes and NULL state from the given record, which need not be the cursor's own buffer. A
// NULL value leaves zeros in the value area and sets IsNull.
void TDataCursor::ComputedFieldValue(void* context, const void* record, TExpToken& column) {
  auto& cursor = *static_cast<TDataCursor*>(context);
  const TFieldDesc* desc = cursor.CursorFieldDesc(column.FieldNo);
  if (desc == nullptr)
    RaiseError(KORVEX_INVALIDFIELDNAME, {.database = cursor.GetDatabaseName(),
                                         .table = cursor.GetDisplayName(),
                                         .field = column.Name});
  const auto* bytes = static_cast<const uint8_t*>(record);
  const uint16_t offset = RecordOffsetOf(*desc);
  const int32_t size = desc->StorageSize();
  // RecordID and RecordHash have no NULL byte and are never NULL.
  const bool system = column.FieldNo < 0;
  const bool hasValue = system || bytes[offset] != 0;
  // A stored field has its NULL byte at the offset and the value one byte further on; a system
  // field starts at the offset itself.
  const uint8_t* value = bytes + offset + (system ? 0 : 1);

  // A BLOB's contents come through the cursor's BLOB access, as a text
  // with its zero.
  if (desc->Type() == kFieldBlob) {
    std::vector<uint8_t> contents;
    if (hasValue) cursor.ReadBlobContents(*desc, bytes, contents);
    column.DataType = desc->Type();
    column.SubType = desc->Subtype();
    column.Scale = desc->StorageScale();
    column.Source = &cursor;
    // Tested before the size is narrowed: one byte is added for the closing zero, so INT32_MAX
    // bytes of contents would overflow the int32_t.
    if (contents.size() >= static_cast<size_t>(INT32_MAX)) cursor.RaiseTableError(KORVEX_INVALIDBLOBLEN);
    column.SetDataSize(static_cast<int32_t>(contents.size()) + 1);
    std::fill(column.Value.begin(), column.Value.end(), uint8_t{0});
    if (!contents.empty()) std::memcpy(column.Value.data(), contents.data(), contents.size());
    column.IsNull = hasValue ? 0 : 1;
    return;
  }
  if (IsWideTextField(*desc)) {
    column.Source = &cursor;
    column.Scale = 0;
    column.DataType = kFieldString;
    column.SubType = kSubtypeNone;
    ReadWideTextInto(value, hasValue ? static_cast<size_t>(size) : 0, column);
    column.IsNull = hasValue ? 0 : 1;
    return;
  }
  size_t length = hasValue ? static_cast<size_t>(size) : 0;
  int32_t valueSize = size;
  // A narrow text is given at its real length plus the zero. "abc" in a field of 21 bytes gives
  // length 3 and a value size of 4; a NULL text gives 0 and 1. Other types keep their full storage
  // size.
  if (desc->Type() == kFieldString && desc->Subtype() != kSubtypeWideText) {
    length = hasValue ? strnlen(reinterpret_cast<const char*>(value), static_cast<size_t>(size)) : 0;
    valueSize = static_cast<int32_t>(length) + 1;
  }
  column.DataType = desc->Type();
  column.SubType = desc->Subtype();
  column.Scale = desc->StorageScale();
  column.Source = &cursor;
  column.SetDataSize(valueSize);
  // Clears what the token held for the previous record. For a text this also supplies the closing
  // zero, as only `length` bytes are copied.
  std::fill(column.Value.begin(), column.Value.end(), uint8_t{0});
  if (length > 0) std::memcpy(column.Value.data(), value, length);
  column.IsNull = hasValue ? 0 : 1;
}

// ---- Functions that need a table -------------------------------------------------------

std::string TDataCursor::SourceTableName() const {
  if (!tableName_.empty() || table_ == nullptr) return tableName_;
  return table_->DisplayName();
}

// as_const selects the const overload; without it this method would call itself without end.
int32_t TDataCursor::GetLastAutoInc() { return std::as_const(*this).GetLastAutoInc(); }

// Splits both texts into words and sums how often the search words occur in the column text.
// everyWordFound turns false as soon as one search word has no hit. A search without words gives 0
// with everyWordFound true, so TextSearch then accepts the record.
uint32_t TDataCursor::CountTextMatches(std::string_view fieldName, std::string_view searchText,
                                       std::string_view columnText, bool& everyWordFound) {
  const TLocaleStringList& stopWords = GetStopWords();
  const std::string table = SourceTableName();
  TTextWordList searchWords;
  ExtractTextWords(table, fieldName, true, false, searchWords, searchText);
  TTextWordList valueWords;
  // Only the column text goes through the text index filter; the search text is split as it
  // stands.
  const std::string value = TextIndexEngine().DoTextIndexFilter(table, fieldName, columnText);
  ExtractTextWords(table, fieldName, false, true, valueWords, value);

  everyWordFound = true;
  uint64_t total = 0;
  for (int i = 0; i < searchWords.Count(); ++i) {
    const std::string& word = searchWords.Word(i);
    uint64_t count = 0;
    if (word.back() == '*') {
      // Every value word that begins with the characters before the "*".
      const std::string_view prefix = std::string_view(word).substr(0, word.size() - 1);
      // The first characters of a word decide, which under a locale need
      // not sort the words together: every word is looked at.
      const std::string key(prefix);
      const int length = static_cast<int>(key.size());
      for (int j = 0; j < valueWords.Count(); ++j) {
        if (length == 0 ||
            CompareTextLocale(valueWords.GetLocaleID(), valueWords.Word(j).c_str(), key.c_str(), true, length) == 0)
          count += valueWords.Number(j);
      }
    } else {
      int at = 0;
      // A stop word is passed over before the test for a missing word, so it neither adds to the
      // total nor makes the search fail. Words with a "*" do not come through this test.
      if (stopWords.Find(word, at)) continue;
      if (valueWords.Find(word, at)) count = valueWords.Number(at);
    }
    if (count == 0) everyWordFound = false;
    total += count;
  }
  // The sum is kept in 64 bits and capped, so a huge total cannot wrap round to a small one.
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

void TDataCursor::AddComputedFields(std::vector<TFieldDesc> fields, std::vector<TExpTree> expressions) {
  if (fields.size() != expressions.size())
    throw std::invalid_argument("AddComputedFields: one expression per field");
  if (!open_ || table_ == nullptr) throw std::logic_error("AddComputedFields: the cursor is closed");
  RequireLocal();
  for (size_t i = 0; i < fields.size(); ++i) {
    TFieldDesc& desc = fields[i];
    if (desc.Type() == kFieldBlob || expressions[i] == nullptr)
      RaiseError(KORVEX_INVALIDFLDTYPE,
                 {.database = GetDatabaseName(), .table = GetDisplayName(), .field = FieldNameOf(desc)});
    desc.Bytes()[kFieldDescComputedOffset] = 1;
    // Numbers go on behind the present fields: with 5 fields the first new one gets 6, the next 7.
    EncodeFixed16(desc.Bytes().data() + kFieldDescNumberOffset, static_cast<uint16_t>(fields_.size() + 1 + i));
  }
  // Placed anew behind the stored record; nothing changes when they do not fit.
  const std::vector<TFieldDesc> before = fields_;
  fields_.insert(fields_.end(), fields.begin(), fields.end());
  // The size goes back to the stored record's before the layout is made, so the computed areas are
  // placed from there and not behind those of an earlier layout.
  recordSize_ = Data().RecordSize();
  try {
    QualifyFieldDescriptors();
  } catch (...) {
    fields_ = before;
    recordSize_ = Data().RecordSize();
    // Run again on the old list, since the failed attempt may have left recordSize_ and the
    // offsets half done.
    QualifyFieldDescriptors();
    throw;
  }
  hasComputed_ = true;
  // Fields without an expression get null entries, so that one index fits all three vectors.
  // CalcComputedFields skips the nulls.
  computedExpressions_.resize(before.size());
  computedValues_.resize(before.size());
  for (size_t i = 0; i < fields.size(); ++i) {
    computedExpressions_.push_back(std::move(expressions[i]));
    computedValues_.push_back(ComputedValueNode(fields_[before.size() + i]));
  }
  // The values come with the next record read.
  record_.resize(Data().RecordSize());
  record_.resize(RecordSize(), 0);
}

std::unique_ptr<TExpToken> TDataCursor::ComputedValueNode(const TFieldDesc& desc) {
  auto value = std::make_unique<TExpToken>();
  value->DataType = desc.Type();
  value->SubType = desc.Subtype();
  value->SetDataSize(desc.StorageSize());
  value->Scale = desc.StorageScale();
  return value;
}

// Evaluates the computed fields in field order into `record`. As each result is written before the
// next expression runs, a computed field can use one that stands before it; one that stands later
// still shows what the record held on entry.
void TDataCursor::CalcComputedFields(uint8_t* record) {
  // Evaluating an expression or writing a value can lead back here; computing_ ends that
  // recursion. The guard resets the flag even when an evaluation raises an error, else computed
  // fields would stay off from then on.
  if (!hasComputed_ || computing_) return;
  struct Guard {
    bool& flag;
    explicit Guard(bool& f) : flag(f) { flag = true; }
    ~Guard() { flag = false; }
  } guard(computing_);
  const TExpEvalEnvironment env = ExpressionEnvironment(record, KORVEX_SQLEXEC);
  const size_t count = std::min(fields_.size(), computedExpressions_.size());
  for (size_t i = 0; i < count; ++i) {
    if (computedExpressions_[i] == nullptr || !IsComputed(fields_[i])) continue;
    const TFieldDesc& desc = fields_[i];
    TExpToken& expression = *computedExpressions_[i];
    EvaluateExpression(expression, env);
    TExpToken& value = *computedValues_[i];
    value.SetDataSize(desc.StorageSize());
    // The expression's own type can differ from the field's, so its result is cast into the node
    // that has the field's type, size and scale.
    EvaluateCast(value, expression);
    if (value.IsNull != 0) {
      WriteFieldValue(desc, record, nullptr, /*allowComputed=*/true, false);
      continue;
    }
    // Stored as a value written into a record is: an empty text is NULL,
    // trailing blanks go (except for fixed texts), the field's case holds.
    const size_t size = desc.StorageSize();
    // The two extra zero bytes end a wide text that fills the whole storage size with a zero unit.
    computedScratch_.assign(size + 2, 0);
    value.GetFieldValue(std::span<uint8_t>(computedScratch_.data(), size));
    WriteFieldValue(desc, record, computedScratch_.data(), /*allowComputed=*/true, false);
  }
}

}  // namespace korvex
