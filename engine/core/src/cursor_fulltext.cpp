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
  // A field's slot begins with a flag byte, 0 for NULL, and the value follows it.
  const uint8_t* slot = record + recordfields::Offset(field);
  if (slot[0] == 0) return std::nullopt;
  const auto* value = slot + 1;
  const size_t size = field.StorageSize();
  if (field.Subtype() != kSubtypeWideText) {
    // The length is bounded by the storage size, so a value that fills its field without a closing
    // zero is read in full and no further.
    return std::string(reinterpret_cast<const char*>(value),
                       strnlen(reinterpret_cast<const char*>(value), size));
  }
  std::string text;
  // Takes two bytes at a time, low byte first, and leaves an odd last byte unread. The units
  // 0x0041, 0x20AC, 0x0042 give the text AB.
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
  // The directory's engine goes first when the cursor has a directory; otherwise the database
  // supplies it.
  return directory_ != nullptr ? directory_->Engine() : Data().EngineRef();
}

void TDataCursor::ExtractTextWords(std::string_view tableName, std::string_view fieldName, bool wildcard,
                                   bool counting, TTextWordList& words, std::string_view text) {
  const CharSet& includeChars = GetIncludeChars();
  const CharSet& spaceChars = GetSpaceChars();
  // The list is reused by callers, so old words go first, and it has its locale before the new
  // ones are added.
  words.Clear();
  words.SetLocaleID(GetLocaleID());
  TextIndexEngine().ExtractWords(tableName, fieldName, wildcard, counting, includeChars, spaceChars, words, text);
}

void TDataCursor::CutFieldText(const TFieldDesc& field, std::string_view text, bool counting,
                               TTextWordList& words) {
  const std::string table = SourceTableName();
  const std::string name = recordfields::Name(field);
  // The engine's text filter runs before the words are cut. Adding, removing and checking all come
  // through here, so the same text leads to the same words and keys.
  const std::string filtered = TextIndexEngine().DoTextIndexFilter(table, name, text);
  ExtractTextWords(table, name, false, counting, words, filtered);
}

bool TDataCursor::IsStopWord(std::string_view word) {
  // Find wants a place for the position, which is not needed here.
  int at = 0;
  return GetStopWords().Find(word, at);
}

// Builds the key from a leading 1, the field number, the word in upper case and the RecordID.
// Upper case makes Fox and FOX one key, and the RecordID keeps the keys of one word in different
// records apart.
void TDataCursor::BuildTextIndexKey(int fieldNumber, std::string_view word, int32_t recordId, uint8_t* key) const {
  // Bytes that no part fills must be alike in all keys, or a key built again later would not match
  // the stored one.
  std::memset(key, 0, kTextIndexKeySize);
  key[0] = 1;
  EncodeWordKey(static_cast<uint16_t>(fieldNumber), key + 1);
  std::array<char, kTextIndexWordBytes> upper{};
  // Longer words are cut, so two words that agree in their first kTextIndexMaxWordLength
  // characters share a key within one record and field.
  std::memcpy(upper.data(), word.data(), std::min<size_t>(word.size(), kTextIndexMaxWordLength));
  // No length is passed, so the zeros after the word in the buffer mark its end.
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
    // A zero ends the list of fields. A negative number does not end it; that entry is skipped
    // below.
    if (number == 0) break;
    const TFieldDesc* field = number > 0 ? Data().FindFieldDescByNumber(number) : nullptr;
    // Fields of other types yield no text and are left out.
    if (field != nullptr && (field->Type() == kFieldString || IsMemo(*field))) fields.push_back(field);
  }
  return fields;
}

// Compares the numbers in the index definition alone, without the type test of TextIndexFields.
// Zero is not a match, since it ends the loop first.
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

std::vector<std::string> TDataCursor::FieldWords(const TFieldDesc& field, std::string_view text) {
  TTextWordList words;
  CutFieldText(field, text, false, words);
  std::vector<std::string> result;
  result.reserve(static_cast<size_t>(words.Count()));
  // The words are copied, as the word list ends with this call.
  for (int i = 0; i < words.Count(); ++i) result.push_back(words.Word(i));
  return result;
}

// The text index must be the current one; the callers for whole records switch to it. A check
// answers true until a key is missing, also for no words at all. The other steps answer true once
// at least one key was written or removed.
bool TDataCursor::ApplyTextKeys(const TFieldDesc& field, const std::vector<std::string>& words,
                                int32_t recordNumber, int32_t recordId, TextKeyStep step) {
  bool result = step == TextKeyStep::kCheck;
  TKeyBuffer key{};
  for (const std::string& word : words) {
    // Removal takes stop words too: whatever key is there goes.
    if (step != TextKeyStep::kDeleteIfThere && IsStopWord(word)) continue;
    BuildTextIndexKey(FieldNumberOf(field), word, recordId, key.data());
    switch (step) {
      case TextKeyStep::kInsert:
        InsertKey(key.data(), recordNumber);
        // Noted after the insertion, so a failed one leaves no note.
        NoteTextKeyChange(true, key.data(), recordNumber);
        break;
      case TextKeyStep::kDeleteIfThere:
        // The continue goes on to the next word and leaves the result as it was; a key that is
        // there falls through to the deletion.
        if (!TreeContainsKey(key.data())) continue;
        [[fallthrough]];
      case TextKeyStep::kDelete:
        DeleteKey(key.data());
        NoteTextKeyChange(false, key.data(), recordNumber);
        break;
      case TextKeyStep::kCheck:
        // The key must exist and also lead to this record; the first failure settles the check.
        if (!KeyEntryPointsTo(key.data(), recordNumber)) return false;
        continue;
    }
    result = true;
  }
  return result;
}

void TDataCursor::TextIndexAddWords(const TFieldDesc& field, int32_t recordNumber, int32_t recordId,
                                    std::string_view text) {
  ApplyTextKeys(field, FieldWords(field, text), recordNumber, recordId, TextKeyStep::kInsert);
}

// With one RecordID, going from "red fox" to "red dog" deletes the key of fox and inserts that of
// dog. With a new RecordID the keys of red and fox go under the old number, and red and dog come
// in under the new one.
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
  // The old keys carry the old RecordID.
  const bool deleted =
      ApplyTextKeys(field, onlyIn(oldWords, newWords), recordNumber, oldRecordId, TextKeyStep::kDelete);
  const bool inserted =
      ApplyTextKeys(field, onlyIn(newWords, oldWords), recordNumber, newRecordId, TextKeyStep::kInsert);
  // Both steps have run by now; joining the calls themselves with || would skip the insertion
  // whenever something was deleted.
  return deleted || inserted;
}

// Tolerates missing keys, unlike the deletion in TextIndexReplaceWords.
void TDataCursor::TextIndexRemoveWords(const TFieldDesc& field, int32_t recordNumber, int32_t recordId,
                                       std::string_view text) {
  ApplyTextKeys(field, FieldWords(field, text), recordNumber, recordId, TextKeyStep::kDeleteIfThere);
}

bool TDataCursor::TextIndexCheckWords(const TFieldDesc& field, int32_t recordNumber, int32_t recordId,
                                      std::string_view text) {
  return ApplyTextKeys(field, FieldWords(field, text), recordNumber, recordId, TextKeyStep::kCheck);
}

// ---- Records ------------------------------------------------------------------------------

const TBlobBuffer* TDataCursor::ModifiedWriteBlob(const TFieldDesc& field) const {
  // Looks for a buffer of this field that was changed and belongs to the current write. No result
  // means that the write leaves the stored contents as they are.
  for (const uint16_t slot : openBlobs_) {
    const TBlobBuffer& buffer = *blobSlots_[slot].buffer;
    if (buffer.Modified && BlobOfWrite(buffer) && FieldNumberOf(buffer.Field) == FieldNumberOf(field)) return &buffer;
  }
  return nullptr;
}

std::optional<std::string> TDataCursor::TextIndexFieldText(const TFieldDesc& field, const uint8_t* record,
                                                           bool ofWrite) {
  if (!IsMemo(field)) return StringFieldText(field, record);
  // During a write the new contents are still in the buffer, so it is asked before the record's
  // NULL flag and before the stored BLOB.
  if (ofWrite) {
    if (const TBlobBuffer* buffer = ModifiedWriteBlob(field))
      return std::string(buffer->Data.begin(), buffer->Data.end());
  }
  if (record[recordfields::Offset(field)] == 0) return std::nullopt;
  // The BLOB reader takes a whole record buffer of the cursor.
  std::vector<uint8_t> copy(record, record + Data().RecordSize());
  // The given image may be shorter than the cursor's buffer; the rest is filled with zeros.
  copy.resize(RecordSize(), 0);
  std::vector<uint8_t> contents;
  ReadBlobContents(field, copy.data(), contents);
  return std::string(contents.begin(), contents.end());
}

bool TDataCursor::ApplyRecordTexts(const uint8_t* record, int32_t recordNumber, bool ofWrite, TextKeyStep step) {
  const std::vector<const TFieldDesc*> fields = TextIndexFields();
  // Without text fields there is nothing to do, and the cursor keeps its current index.
  if (fields.empty()) return true;
  // The cursor is left on the text index; nothing here switches back.
  SwitchIndex(kTextIndexNumber);
  for (const TFieldDesc* field : fields) {
    const auto text = TextIndexFieldText(*field, record, ofWrite);
    // For the writing steps false means no key was touched, as with a text of stop words, and the
    // other fields still follow. In a check it ends the work. A NULL field has no words and is
    // passed over.
    if (text && !ApplyTextKeys(*field, FieldWords(*field, *text), recordNumber, GetRecordID(record), step) &&
        step == TextKeyStep::kCheck)
      return false;
  }
  return true;
}

void TDataCursor::TextIndexAddRecord(const uint8_t* record, int32_t recordNumber) {
  // The insert takes changed MEMO contents from the write's buffers.
  ApplyRecordTexts(record, recordNumber, true, TextKeyStep::kInsert);
}

// Returns whether any key changed, so a write that leaves the words alone gives false.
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
    // With a new RecordID this shortcut is closed, because even unchanged words need new keys.
    if (IsMemo(*field) && sameId && ModifiedWriteBlob(*field) == nullptr && oldRecord[at] == newRecord[at]) continue;
    // The old text comes from the stored BLOB and the new one from the write's buffer if there is
    // one. Reading both the same way would hide the change.
    const auto oldText = TextIndexFieldText(*field, oldRecord, false);
    const auto newText = TextIndexFieldText(*field, newRecord, true);
    if (!oldText && !newText) continue;
    // NULL counts as an empty text: going from NULL to "red" just inserts, and going back just
    // deletes.
    if (TextIndexReplaceWords(*field, recordNumber, GetRecordID(oldRecord), GetRecordID(newRecord),
                              oldText.value_or(std::string()), newText.value_or(std::string())))
      changed = true;
  }
  return changed;
}

void TDataCursor::TextIndexRemoveRecord(const uint8_t* record, int32_t recordNumber) {
  ApplyRecordTexts(record, recordNumber, false, TextKeyStep::kDeleteIfThere);
}

// Differs from TextIndexAddRecord in reading MEMO contents from storage, since the rebuild works
// on records already written.
void TDataCursor::TextIndexBuildRecord(const uint8_t* record, int32_t recordNumber) {
  ApplyRecordTexts(record, recordNumber, false, TextKeyStep::kInsert);
}

// True when the words of all text fields, stop words aside, have keys that lead to this record;
// surplus keys are not looked for.
bool TDataCursor::TextIndexVerifyRecord(const uint8_t* record, int32_t recordNumber) {
  return ApplyRecordTexts(record, recordNumber, false, TextKeyStep::kCheck);
}

}  // namespace korvex
