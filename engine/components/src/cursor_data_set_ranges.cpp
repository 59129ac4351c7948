// The cursor data set's active index, key buffers and ranges.
#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/components/cursor_data_set.h"
#include "engine/components/engine_text.h"
#include "engine/components/src/engine_boundary.h"
#include "platform/core/byte_codec.h"
#include "platform/core/database_error.h"

namespace korvex {

using varnis::platform::EDatabaseError;
using varnis::platform::TDataSetState;
using varnis::platform::TField;
using varnis::platform::TFieldValue;

namespace {

// These two numbers stand for no ordinary field; GetIndexField uses them to word its error.
constexpr uint16_t kRecordIdField = 65535;
constexpr uint16_t kRecordHashField = 65534;
// A key buffer is a header followed by a record image at kKeyHeaderSize. Byte 0 is 1 when the key
// was modified, and the four bytes from offset 4 hold the number of key fields given.
constexpr size_t kKeyFieldCountOffset = 4;

// The buffer must have been set up by InitKeyBuffer: CloseSearchState empties the key buffers, and
// then there is no header to read.
int32_t KeyFieldCount(const std::vector<uint8_t>& key) {
  return static_cast<int32_t>(varnis::platform::DecodeFixed32(key.data() + kKeyFieldCountOffset));
}

void SetKeyFieldCount(std::vector<uint8_t>& key, size_t count) {
  varnis::platform::EncodeFixed32(key.data() + kKeyFieldCountOffset, static_cast<uint32_t>(count));
}

}  // namespace

// ---- The active index ---------------------------------------------------------------------------

int TKORVEXDataSet::UpdateIndexInfo() {
  indexInfo_ = cursor_ ? ReadActiveIndexInfo(*cursor_) : TActiveIndexInfo{};
  return indexInfo_.KeySize;
}

// On a closed data set the name is only stored, and OpenSearchState hands it to the cursor.
void TKORVEXDataSet::SetIndexName(std::string_view name) {
  if (Active()) {
    SwitchToIndex(name);
  } else {
    indexName_ = name;
  }
}

// The range goes first because its keys are laid out by the old index, and the cursor is put on
// the shown record so that this record can be found again in the new order. If the engine refuses
// the index, indexName_ keeps the old name, which the next opening then uses.
int TKORVEXDataSet::SwitchToIndex(std::string_view name) {
  CheckBrowseMode();
  if (State() == TDataSetState::dsSetKey) EndKeyEditing(true);
  CancelRangeOfCursor();
  PutCursorOnShownRecord(false);
  try {
    const std::string engineName = ToEngineShortText(name, "the index name");
    CallEngine([&] { cursor_->SetIndexName(engineName); });
  } catch (...) {
    // The records can no longer be shown in the order asked for.
    CloseQuietly();
    throw;
  }
  indexName_ = name;
  // Cleared before the record is shown, so that an error raised there does not leave the old
  // index's field numbers behind.
  indexInfo_ = {};
  // The same record, found again in the new order, with a bookmark of the
  // new index's size.
  bookmark_.assign(cursor_->GetBookmarkSize(), 0);
  ShowCursorRecord();
  return UpdateIndexInfo();
}

// Translates a place in the index into a field of the data set. With index field numbers 3 and 1,
// position 0 gives the field whose FieldNo is 3. The data set need not have a field for each
// number, and then this raises.
TField& TKORVEXDataSet::GetIndexField(int position) const {
  if (position < 0 || position >= static_cast<int>(indexInfo_.FieldNumbers.size())) {
    throw EDatabaseError("Field index out of range");
  }
  const uint16_t number = indexInfo_.FieldNumbers[static_cast<size_t>(position)];
  for (int i = 0; i < FieldCount(); ++i) {
    if (Fields(i).FieldNo() == number) return Fields(i);
  }
  std::string name;
  // From here on the code only finds a name for the error; a number that fits no case leaves it
  // empty.
  if (number == kRecordIdField) {
    name = "RecordID";
  } else if (number == kRecordHashField) {
    name = "RecordHash";
  } else if (number >= 1 && number <= cursor_->GetFieldCount()) {
    name = GetFieldDescAttributes(CallEngine([&]() -> const TFieldDesc& { return cursor_->GetTableFieldDesc(number); })).Name;
  }
  throw EDatabaseError("Cannot access index field '" + name + "'");
}

void TKORVEXDataSet::SetIndexField(int position, const TField& source) { GetIndexField(position).SetValue(source.Value()); }

// ---- Key buffers --------------------------------------------------------------------------------

void TKORVEXDataSet::InitKeyBuffer(std::vector<uint8_t>& buffer) {
  // The zeroed header reads as not modified with no key fields, which ApplyRangeToCursor takes as
  // a missing bound.
  buffer.assign(kKeyHeaderSize + cursor_->RecordSize(), 0);
  CallEngine([&] { cursor_->ClearRecordBuffer(buffer.data() + kKeyHeaderSize); });
}

// There is one saved copy and one editedKey_, so a key edit still open is committed before the
// next begins. The old key is saved before it is cleared, which lets EndKeyEditing(false) bring it
// back.
void TKORVEXDataSet::SetKeyBuffer(TKeyIndex key, bool clear) {
  CheckBrowseMode();
  if (State() == TDataSetState::dsSetKey) EndKeyEditing(true);
  std::vector<uint8_t>& buffer = keyBuffers_[key];
  keyBuffers_[kKeySaved] = buffer;
  if (clear) InitKeyBuffer(buffer);
  editedKey_ = &buffer;
  SetTempState(TDataSetState::dsSetKey);
  // EndKeyEditing writes this flag back to byte 0, so a key opened again and committed without
  // changes still counts as modified.
  SetModified(buffer[0] != 0);
  NotifyDataSetChanged();
}

void TKORVEXDataSet::EndKeyEditing(bool commit) {
  if (editedKey_ != nullptr) {
    std::vector<uint8_t>& buffer = *editedKey_;
    if (commit) {
      buffer[0] = Modified() ? 1 : 0;
      // The key fields given: the index's leading fields that hold a value.
      size_t given = 0;
      for (uint16_t number : indexInfo_.FieldNumbers) {
        bool isNull = true;
        std::vector<uint8_t> value(cursor_->RecordSize() + 17u, 0);
        // A number outside the cursor's fields has no value in the record image and ends the
        // count, as a null does. With an index over A, B and C where only A and C hold values, the
        // count is 1.
        if (number == 0 || number > cursor_->FieldCount()) break;
        CallEngine([&] { cursor_->GetFieldValue(number, buffer.data() + kKeyHeaderSize, value.data(), isNull); });
        if (isNull) break;
        ++given;
      }
      SetKeyFieldCount(buffer, given);
    } else {
      buffer = keyBuffers_[kKeySaved];
    }
  }
  editedKey_ = nullptr;
  RestoreState(TDataSetState::dsBrowse);
  SetModified(false);
  NotifyDataSetChanged();
}

// Value i goes to index field i. More values than the index has fields raise in GetIndexField, and
// the key is put back as it was.
void TKORVEXDataSet::FillKeyBuffer(TKeyIndex key, const std::vector<TFieldValue>& values) {
  FillKeyBuffer(key, values.size(), [&](size_t i) { GetIndexField(static_cast<int>(i)).SetValue(values[i]); });
}

void TKORVEXDataSet::FillKeyBuffer(TKeyIndex key, size_t count, const std::function<void(size_t)>& setField) {
  SetKeyBuffer(key, true);
  try {
    for (size_t i = 0; i < count; ++i) setField(i);
  } catch (...) {
    EndKeyEditing(false);
    throw;
  }
  SetModified(true);
  EndKeyEditing(true);
  // Replaces the count from EndKeyEditing, which stops at the first null. For the values 5 and
  // null that count is 1, but two were given, so the null must take part in the key.
  SetKeyFieldCount(keyBuffers_[key], count);
}

// Both bounds get the same key, so the range covers the records equal to these values. Nothing
// reaches the cursor before ApplyRange.
void TKORVEXDataSet::SetRangeValues(const std::vector<const TField*>& fields) {
  FillKeyBuffer(kKeyRangeStart, fields.size(), [&](size_t i) { SetIndexField(static_cast<int>(i), *fields[i]); });
  keyBuffers_[kKeyRangeEnd] = keyBuffers_[kKeyRangeStart];
}

// Returns true for an exact hit only. With nearest, a miss still shows the record where the cursor
// stopped; without it, a miss leaves the shown record and AfterScroll does not fire.
bool TKORVEXDataSet::GotoKeyBuffer(bool nearest) {
  CheckBrowseMode();
  if (State() == TDataSetState::dsSetKey) EndKeyEditing(true);
  if (BeforeScroll) BeforeScroll(*this);
  const std::vector<uint8_t>& key = keyBuffers_[kKeyLookup];
  MarkCursorMoved();
  const bool hit = CallEngine(
      [&] { return cursor_->FindKey(false, key.data() + kKeyHeaderSize, KeyFieldCount(key), nearest, 0, nullptr); });
  if (!hit && !nearest) return false;
  ShowCursorRecord();
  if (AfterScroll) AfterScroll(*this);
  return hit;
}

bool TKORVEXDataSet::FindKey(const std::vector<TFieldValue>& values) {
  FillKeyBuffer(kKeyLookup, values);
  return GotoKey();
}

void TKORVEXDataSet::FindNearest(const std::vector<TFieldValue>& values) {
  FillKeyBuffer(kKeyLookup, values);
  GotoNearest();
}

// ---- Ranges -------------------------------------------------------------------------------------

bool TKORVEXDataSet::ApplyRangeToCursor() {
  if (!cursor_) return false;
  const std::vector<uint8_t>& start = keyBuffers_[kKeyRangeStart];
  const std::vector<uint8_t>& end = keyBuffers_[kKeyRangeEnd];
  // Whole buffers are compared, headers included, so a changed field count alone makes a new
  // range. An unchanged pair is not sent to the engine again.
  if (start == keyBuffers_[kKeyAppliedStart] && end == keyBuffers_[kKeyAppliedEnd]) return false;
  MarkCursorMoved();
  CallEngine([&] {
    cursor_->SetRange(false, start[0] != 0 ? start.data() + kKeyHeaderSize : nullptr, KeyFieldCount(start),
                      end[0] != 0 ? end.data() + kKeyHeaderSize : nullptr, KeyFieldCount(end));
  });
  // Recorded only after the engine took the range; if it raised, the next call tries again.
  keyBuffers_[kKeyAppliedStart] = start;
  keyBuffers_[kKeyAppliedEnd] = end;
  return true;
}

// Resets the wanted and the applied keys together, so they compare equal and a later ApplyRange
// without new keys does nothing.
bool TKORVEXDataSet::CancelRangeOfCursor() {
  if (!cursor_ || !cursor_->RangeActive()) return false;
  MarkCursorMoved();
  CallEngine([&] { cursor_->ResetRange(); });
  for (TKeyIndex key : {kKeyRangeStart, kKeyRangeEnd, kKeyAppliedStart, kKeyAppliedEnd}) InitKeyBuffer(keyBuffers_[key]);
  return true;
}

void TKORVEXDataSet::SetRange(const std::vector<TFieldValue>& start, const std::vector<TFieldValue>& end) {
  FillKeyBuffer(kKeyRangeStart, start);
  FillKeyBuffer(kKeyRangeEnd, end);
  ApplyRange();
}

// Moves to the first record of the range only when the range changed; otherwise the shown record
// stays and the answer is false.
bool TKORVEXDataSet::ApplyRange() {
  CheckActive();
  CheckBrowseMode();
  if (State() == TDataSetState::dsSetKey) EndKeyEditing(true);
  if (!ApplyRangeToCursor()) return false;
  First();
  return true;
}

bool TKORVEXDataSet::CancelRange() {
  CheckActive();
  CheckBrowseMode();
  if (State() == TDataSetState::dsSetKey) EndKeyEditing(true);
  if (!CancelRangeOfCursor()) return false;
  // The record shown stays shown, now among all records.
  PutCursorOnShownRecord(false);
  ShowCursorRecord();
  return true;
}

// The live buffers are zeroed but keep their length, so their headers stay readable and say that
// no key is set.
void TKORVEXDataSet::SaveKeyBuffers() {
  for (int k = 0; k < kKeyBufferCount; ++k) {
    savedKeyBuffers_[k] = keyBuffers_[k];
    std::fill(keyBuffers_[k].begin(), keyBuffers_[k].end(), uint8_t{0});
  }
}

void TKORVEXDataSet::RestoreKeyBuffers() {
  for (int k = 0; k < kKeyBufferCount; ++k) keyBuffers_[k] = savedKeyBuffers_[k];
  // The restored range is applied again by the next ApplyRange.
  for (TKeyIndex key : {kKeyAppliedStart, kKeyAppliedEnd}) {
    std::fill(keyBuffers_[key].begin(), keyBuffers_[key].end(), uint8_t{0});
  }
}

}  // namespace korvex
