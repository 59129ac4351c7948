/*
 * Presents one record, held in buffers the caller supplies, as a data set whose fields can be read
 * and edited. TKORVEXRecord::Bind stores the cursor and both buffers first and then opens or
 * refreshes the data set, so they must be in place before any field is read. The field and blob
 * methods pick a buffer by the current state and pass it on with the cursor. Cursor and buffers
 * are kept as bare pointers and must stay valid while bound.
 */
#include "engine/components/record_data_set.h"

namespace korvex {

using varnis::platform::TDataSetState;
using varnis::platform::TField;
using varnis::platform::TFieldValue;
using varnis::platform::TGetMode;
using varnis::platform::TGetResult;

void TKORVEXRecordDataSet::SetBuffers(TDataCursor* cursor, int32_t recordNumber, uint8_t* current,
                                      uint8_t* oldValues, bool tableNumbering) {
  cursor_ = cursor;
  recordNumber_ = recordNumber;
  current_ = current;
  oldValues_ = oldValues;
  tableNumbering_ = tableNumbering;
  // Position 0 is before the record, 1 on it and 2 past it. Starting on 1 lets a gmCurrent read
  // succeed right after binding.
  position_ = 1;
}

void TKORVEXRecordDataSet::InternalOpen() {
  if (cursor_ == nullptr) return;
  FieldDefs().SetUpdated(false);
  FieldDefs().Update();
  activeIndex_ = ReadActiveIndexInfo(*cursor_);
  position_ = 0;
}

void TKORVEXRecordDataSet::InternalInitFieldDefs() {
  ClearFieldDefs();
  if (cursor_ != nullptr) AddFieldDefsOf(*cursor_, tableNumbering_);
}

// Walks the three positions and stops at either end. After opening, the first gmNext goes from 0
// to 1 and gives grOK, the second goes to 2 and gives grEOF, and further ones stay there.
TGetResult TKORVEXRecordDataSet::GetRecord(TGetMode mode, bool /*doCheck*/) {
  if (cursor_ == nullptr) return TGetResult::grError;
  switch (mode) {
    case TGetMode::gmCurrent:
      return position_ == 1 ? TGetResult::grOK : position_ > 1 ? TGetResult::grEOF : TGetResult::grBOF;
    case TGetMode::gmNext:
      if (position_ < 2) ++position_;
      return position_ == 1 ? TGetResult::grOK : TGetResult::grEOF;
    case TGetMode::gmPrior:
      if (position_ > 0) --position_;
      return position_ < 1 ? TGetResult::grBOF : TGetResult::grOK;
  }
  return TGetResult::grError;
}

bool TKORVEXRecordDataSet::GetActiveRecBuf(uint8_t*& buffer) {
  buffer = State() == TDataSetState::dsOldValue ? oldValues_ : current_;
  return true;
}

TFieldValue TKORVEXRecordDataSet::GetFieldData(const TField& field) {
  uint8_t* buffer = nullptr;
  GetActiveRecBuf(buffer);
  // No cursor, no buffer or a field number of 0 or less gives an empty value, not an error.
  if (cursor_ == nullptr || buffer == nullptr || field.FieldNo() <= 0) return {};
  return ReadFieldValue(*cursor_, field, buffer, tableNumbering_);
}

void TKORVEXRecordDataSet::SetFieldData(TField& field, const TFieldValue& value) {
  const TDataSetState state = State();
  // In other states the value is dropped silently and no change is notified.
  if (state != TDataSetState::dsEdit && state != TDataSetState::dsInsert && state != TDataSetState::dsSetKey) {
    return;
  }
  uint8_t* buffer = nullptr;
  GetActiveRecBuf(buffer);
  if (cursor_ != nullptr && buffer != nullptr && field.FieldNo() > 0) {
    WriteFieldValue(*cursor_, field, buffer, value, tableNumbering_);
  }
  // Sent even when nothing was written to the buffer, as for a field numbered 0 or less.
  NotifyFieldChange(field);
}

int TKORVEXRecordDataSet::GetBlobFieldData(int fieldNo, std::vector<uint8_t>& data) {
  uint8_t* buffer = nullptr;
  GetActiveRecBuf(buffer);
  if (cursor_ == nullptr || buffer == nullptr) return 0;
  return ReadBlobField(*cursor_, fieldNo, buffer, tableNumbering_, data);
}

void TKORVEXRecordDataSet::CloseBlob(const TField& field) {
  uint8_t* buffer = nullptr;
  GetActiveRecBuf(buffer);
  if (cursor_ != nullptr && buffer != nullptr) ReleaseBlobField(*cursor_, field.FieldNo(), buffer, tableNumbering_);
}

void TKORVEXRecordDataSet::SetStateFieldValue(TDataSetState state, TField& field, const TFieldValue& value) {
  // Old values are the record as it was: writing them is ignored.
  if (state == TDataSetState::dsOldValue) return;
  TKORVEXBaseDataSet::SetStateFieldValue(state, field, value);
}

void TKORVEXRecord::Bind(TDataCursor& cursor, int32_t recordNumber, uint8_t* current, uint8_t* oldValues,
                         bool tableNumbering) {
  const bool open = dataSet_.Active();
  dataSet_.SetBuffers(&cursor, recordNumber, current, oldValues, tableNumbering);
  if (open) {
    dataSet_.Refresh();
  } else {
    dataSet_.Open();
  }
}

void TKORVEXRecord::EndEdit() {
  if (dataSet_.State() != TDataSetState::dsEdit) return;
  // An edit that changed nothing is cancelled, so it never goes through Post.
  if (dataSet_.Modified()) {
    dataSet_.Post();
  } else {
    dataSet_.Cancel();
  }
}

}  // namespace korvex
