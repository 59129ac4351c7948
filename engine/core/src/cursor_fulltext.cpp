// The full-text index of the cursor: how a record's texts become keys of
// index 31 and how the keys follow the record writes, the rebuild and the
// verification.
//
// A modify whose new image carries another RecordID (cursors that keep
// given RecordIDs) finds the old words' keys by the RecordID they were
// made with, the old image's; keys built with the new RecordID would not
// be there.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/data_cursor.h"
#include "engine/core/database.h"
#include "engine/core/engine.h"
#include "engine/core/src/cursor_record_fields.h"
#include "engine/core/table_structure.h"
#include "engine/support/index_key.h"
#include "engine/support/locale.h"

namespace korvex {

namespace {

bool IsMemo(const TFieldDesc& field) { return field.Type() == kFieldBlob && field.Subtype() == kSubtypeMemo; }

// The text of a string field of a record; nothing when it is NULL. Wide
// text (UTF-16 code units) is read as the code page's characters: a unit
// beyond one byte is no character of the word rules and is dropped.
std::optional<std::string> StringFieldText(const TFieldDesc& field, const uint8_t* record) {
  const uint8_t* slot = record + recordfields::Offset(field);
  if (slot[0] == 0) return std::nullopt;
  const auto* value = slot + 1;
  const size_t size = field.StorageSize();
  if (field.Subtype() != kSubtypeWideText) {
    return std::string(reinterpret_cast<const char*>(value),
                       strnlen(reinterpret_cast<const char*>(value), size));
  }
  std::string text;
  for (size_t i = 0; i + 1 < size; i += 2) {
    const auto unit = static_cast<uint16_t>(value[i] | (value[i + 1] << 8));
    if (unit == 0) break;
    if (unit <= 0xFF) text.push_back(static_cast<char>(unit));
  }
  return text;
}

}  // namespace

// ---- Words --------------------------------------------------------------------------------

const TDataEngine& TDataCursor::TextIndexEngine() const {
  return directory_ != nullptr ? directory_->Engine() : Data().EngineRef();
}

void TDataCursor::ExtractTextWords(std::string_view tableName, std::string_view fieldName, bool wildcard,
                                   bool counting, TTextWordList& words, std::string_view text) {
  const CharSet& includeChars = GetIncludeChars();
  const CharSet& spaceChars = GetSpaceChars();
  words.Clear();
  words.SetLocaleID(GetLocaleID());
  TextIndexEngine().ExtractWords(tableName, fieldName, wildcard, counting, includeChars, spaceChars, words, text);
}

void TDataCursor::CutFieldText(const TFieldDesc& field, std::string_view text, bool counting,
                               TTextWordList& words) {
  const std::string table = SourceTableName();
  const std::string name = recordfields::Name(field);
  const std::string filtered = TextIndexEngine().DoTextIndexFilter(table, name, text);
  ExtractTextWords(table, name, false, counting, words, filtered);
}

bool TDataCursor::IsStopWord(std::string_view word) {
  int at = 0;
  return GetStopWords().Find(word, at);
}

void TDataCursor::BuildTextIndexKey(int fieldNumber, std::string_view word, int32_t recordId, uint8_t* key) const {
  std::memset(key, 0, kTextIndexKeySize);
  key[0] = 1;
  EncodeWordKey(static_cast<uint16_t>(fieldNumber), key + 1);
  std::array<char, kTextIndexWordBytes> upper{};
  std::memcpy(upper.data(), word.data(), std::min<size_t>(word.size(), kTextIndexMaxWordLength));
  UpperCaseLocale(GetLocaleID(), upper.data());
  std::memcpy(key + kTextIndexWordOffset, upper.data(), upper.size());
  EncodeIntegerKey(recordId, key + kTextIndexRecordIdOffset);
}

// ---- Fields -------------------------------------------------------------------------------

std::vector<const TFieldDesc*> TDataCursor::TextIndexFields() const {
  std::vector<const TFieldDesc*> fields;
  const TIndexDesc& desc = GetIndexDesc(kTextIndexNumber);
  for (int i = 0; i < kMaxIndexKeyFields; ++i) {
    const int16_t number = desc.FieldNumber(i);
    if (number == 0) break;
    const TFieldDesc* field = number > 0 ? Data().FindFieldDescByNumber(number) : nullptr;
    if (field != nullptr && (field->Type() == kFieldString || IsMemo(*field))) fields.push_back(field);
  }
  return fields;
}

bool TDataCursor::IsTextIndexField(int fieldNumber) const {
  const TIndexDesc& desc = GetIndexDesc(kTextIndexNumber);
  for (int i = 0; i < kMaxIndexKeyFields; ++i) {
    const int16_t number = desc.FieldNumber(i);
    if (number == 0) break;
    if (number == fieldNumber) return true;
  }
  return false;
}

// ---- One field's words --------------------------------------------------------------------

void TDataCursor::TextIndexAddWords(const TFieldDesc& field, int32_t recordNumber, int32_t recordId,
                                    std::string_view text) {
  TTextWordList words;
  CutFieldText(field, text, false, words);
  TKeyBuffer key{};
  for (int i = 0; i < words.Count(); ++i) {
    if (IsStopWord(words.Word(i))) continue;
    BuildTextIndexKey(FieldNumberOf(field), words.Word(i), recordId, key.data());
    InsertKey(key.data(), recordNumber);
    NoteTextKeyChange(true, key.data(), recordNumber);
  }
}

bool TDataCursor::TextIndexReplaceWords(const TFieldDesc& field, int32_t recordNumber, int32_t oldRecordId,
                                        int32_t newRecordId, std::string_view oldText, std::string_view newText) {
  TTextWordList newWords;
  TTextWordList oldWords;
  CutFieldText(field, newText, false, newWords);
  CutFieldText(field, oldText, false, oldWords);
  // With one RecordID a word of both texts keeps its key.
  const bool sameId = oldRecordId == newRecordId;
  const auto onlyIn = [sameId](const TTextWordList& words, const TTextWordList& others) {
    std::vector<std::string> result;
    for (int i = 0; i < words.Count(); ++i) {
      int at = 0;
      if (!sameId || !others.Find(words.Word(i), at)) result.push_back(words.Word(i));
    }
    return result;
  };
  const std::vector<std::string> gone = onlyIn(oldWords, newWords);
  const std::vector<std::string> come = onlyIn(newWords, oldWords);

  bool changed = false;
  TKeyBuffer key{};
  for (const std::string& word : gone) {
    if (IsStopWord(word)) continue;
    BuildTextIndexKey(FieldNumberOf(field), word, oldRecordId, key.data());
    DeleteKey(key.data());
    NoteTextKeyChange(false, key.data(), recordNumber);
    changed = true;
  }
  for (const std::string& word : come) {
    if (IsStopWord(word)) continue;
    BuildTextIndexKey(FieldNumberOf(field), word, newRecordId, key.data());
    InsertKey(key.data(), recordNumber);
    NoteTextKeyChange(true, key.data(), recordNumber);
    changed = true;
  }
  return changed;
}

void TDataCursor::TextIndexRemoveWords(const TFieldDesc& field, int32_t recordNumber, int32_t recordId,
                                       std::string_view text) {
  TTextWordList words;
  CutFieldText(field, text, false, words);
  TKeyBuffer key{};
  // Stop words too: whatever key is there goes, what is not is passed over.
  for (int i = 0; i < words.Count(); ++i) {
    BuildTextIndexKey(FieldNumberOf(field), words.Word(i), recordId, key.data());
    if (!TreeContainsKey(key.data())) continue;
    DeleteKey(key.data());
    NoteTextKeyChange(false, key.data(), recordNumber);
  }
}

bool TDataCursor::TextIndexCheckWords(const TFieldDesc& field, int32_t recordNumber, int32_t recordId,
                                      std::string_view text) {
  TTextWordList words;
  CutFieldText(field, text, false, words);
  TKeyBuffer key{};
  for (int i = 0; i < words.Count(); ++i) {
    if (IsStopWord(words.Word(i))) continue;
    BuildTextIndexKey(FieldNumberOf(field), words.Word(i), recordId, key.data());
    if (!KeyEntryPointsTo(key.data(), recordNumber)) return false;
  }
  return true;
}

// ---- Records ------------------------------------------------------------------------------

const TBlobBuffer* TDataCursor::ModifiedWriteBlob(const TFieldDesc& field) const {
  for (const uint16_t slot : openBlobs_) {
    const TBlobBuffer& buffer = *blobSlots_[slot].buffer;
    if (buffer.Modified && BlobOfWrite(buffer) && FieldNumberOf(buffer.Field) == FieldNumberOf(field)) return &buffer;
  }
  return nullptr;
}

std::optional<std::string> TDataCursor::TextIndexFieldText(const TFieldDesc& field, const uint8_t* record,
                                                           bool ofWrite) {
  if (!IsMemo(field)) return StringFieldText(field, record);
  if (ofWrite) {
    if (const TBlobBuffer* buffer = ModifiedWriteBlob(field))
      return std::string(buffer->Data.begin(), buffer->Data.end());
  }
  if (record[recordfields::Offset(field)] == 0) return std::nullopt;
  // The BLOB reader takes a whole record buffer of the cursor.
  std::vector<uint8_t> copy(record, record + Data().RecordSize());
  copy.resize(RecordSize(), 0);
  std::vector<uint8_t> contents;
  ReadBlobContents(field, copy.data(), contents);
  return std::string(contents.begin(), contents.end());
}

void TDataCursor::AddTextIndexRecord(const uint8_t* record, int32_t recordNumber, bool ofWrite) {
  const std::vector<const TFieldDesc*> fields = TextIndexFields();
  if (fields.empty()) return;
  SwitchIndex(kTextIndexNumber);
  for (const TFieldDesc* field : fields) {
    if (const auto text = TextIndexFieldText(*field, record, ofWrite))
      TextIndexAddWords(*field, recordNumber, GetRecordID(record), *text);
  }
}

void TDataCursor::TextIndexAddRecord(const uint8_t* record, int32_t recordNumber) {
  AddTextIndexRecord(record, recordNumber, true);
}

bool TDataCursor::TextIndexUpdateRecord(const uint8_t* newRecord, const uint8_t* oldRecord, int32_t recordNumber) {
  const std::vector<const TFieldDesc*> fields = TextIndexFields();
  if (fields.empty()) return false;
  SwitchIndex(kTextIndexNumber);
  const bool sameId = GetRecordID(oldRecord) == GetRecordID(newRecord);
  bool changed = false;
  for (const TFieldDesc* field : fields) {
    // A MEMO that this write does not store and that stays (non-)NULL
    // keeps its words.
    const uint16_t at = recordfields::Offset(*field);
    if (IsMemo(*field) && sameId && ModifiedWriteBlob(*field) == nullptr && oldRecord[at] == newRecord[at]) continue;
    const auto oldText = TextIndexFieldText(*field, oldRecord, false);
    const auto newText = TextIndexFieldText(*field, newRecord, true);
    if (!oldText && !newText) continue;
    if (TextIndexReplaceWords(*field, recordNumber, GetRecordID(oldRecord), GetRecordID(newRecord),
                              oldText.value_or(std::string()), newText.value_or(std::string())))
      changed = true;
  }
  return changed;
}

void TDataCursor::TextIndexRemoveRecord(const uint8_t* record, int32_t recordNumber) {
  const std::vector<const TFieldDesc*> fields = TextIndexFields();
  if (fields.empty()) return;
  SwitchIndex(kTextIndexNumber);
  for (const TFieldDesc* field : fields) {
    if (const auto text = TextIndexFieldText(*field, record, false))
      TextIndexRemoveWords(*field, recordNumber, GetRecordID(record), *text);
  }
}

void TDataCursor::TextIndexBuildRecord(const uint8_t* record, int32_t recordNumber) {
  AddTextIndexRecord(record, recordNumber, false);
}

bool TDataCursor::TextIndexVerifyRecord(const uint8_t* record, int32_t recordNumber) {
  const std::vector<const TFieldDesc*> fields = TextIndexFields();
  if (fields.empty()) return true;
  SwitchIndex(kTextIndexNumber);
  for (const TFieldDesc* field : fields) {
    const auto text = TextIndexFieldText(*field, record, false);
    if (text && !TextIndexCheckWords(*field, recordNumber, GetRecordID(record), *text)) return false;
  }
  return true;
}

}  // namespace korvex
