// The record data set and the record object: one record buffer of an engine
// cursor shown as a data set, so that a trigger or an error handler reads
// and changes the record being written with ordinary fields.
//
// TKORVEXRecordDataSet shows exactly one record: the buffers given to Bind
// (the current record and its old values), neither owned. It has no
// navigation: a first/next walk visits the one record. Field values are
// read from the current buffer (the old-values buffer for OldValue) and,
// in edit state, written straight into the current buffer; posting writes
// nothing more, and writing an old value is ignored. Field numbers are the
// cursor's, or with table numbering (as triggers use) the table's physical
// field numbers.
//
// Its fields know whether they belong to the cursor's active index (the
// primary index in physical order), as taken when the data set opened.
//
// TKORVEXRecord owns one such data set and binds it anew for each event.
//
// The buffers must outlive the binding; the cursor must stay open while the
// data set is. Threads: used by the thread of the cursor's session.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/components/cursor_data_set.h"

namespace korvex {

class TKORVEXRecordDataSet : public TKORVEXBaseDataSet {
 public:
  TKORVEXRecordDataSet() = default;
  ~TKORVEXRecordDataSet() override { CloseQuietly(); }

  TDataCursor* Cursor() const override { return cursor_; }
  bool TableNumbering() const override { return tableNumbering_; }
  // Points the data set at the buffers (a closed data set only keeps
  // them; Open shows them).
  void SetBuffers(TDataCursor* cursor, int32_t recordNumber, uint8_t* current, uint8_t* oldValues,
                  bool tableNumbering);
  // The whole BLOB of a field (by number) of the current buffer (the old
  // values' while reading old values); returns its size.
  int GetBlobFieldData(int fieldNo, std::vector<uint8_t>& data);
  // Releases the field's BLOB in that buffer when it is open.
  void CloseBlob(const varnis::platform::TField& field);

 protected:
  void InternalOpen() override;
  void InternalClose() override { activeIndex_ = {}; }
  void InternalInitFieldDefs() override;
  // A new walk starts before the record, a backward walk after it.
  void InternalFirst() override { position_ = 0; }
  void InternalLast() override { position_ = 2; }
  varnis::platform::TGetResult GetRecord(varnis::platform::TGetMode mode, bool doCheck) override;
  void InternalInitRecord() override {}
  void InternalEdit() override {}
  void InternalPost() override {}
  void InternalCancel() override {}
  void InternalDelete() override {}
  int GetRecordCount() override { return 1; }
  int GetRecNo() override { return recordNumber_; }
  bool GetIsIndexField(const varnis::platform::TField& field) override { return IsFieldOfIndex(activeIndex_, field); }
  varnis::platform::TFieldValue GetFieldData(const varnis::platform::TField& field) override;
  void SetFieldData(varnis::platform::TField& field, const varnis::platform::TFieldValue& value) override;
  void SetStateFieldValue(varnis::platform::TDataSetState state, varnis::platform::TField& field,
                          const varnis::platform::TFieldValue& value) override;
  bool GetActiveRecBuf(uint8_t*& buffer) override;

 private:
  TDataCursor* cursor_ = nullptr;
  int32_t recordNumber_ = 0;
  uint8_t* current_ = nullptr;
  uint8_t* oldValues_ = nullptr;
  bool tableNumbering_ = false;
  // 0 before the record, 1 on it, 2 after it.
  int position_ = 0;
  TActiveIndexInfo activeIndex_;
};

class TKORVEXRecord {
 public:
  TKORVEXRecord() = default;
  TKORVEXRecord(const TKORVEXRecord&) = delete;
  TKORVEXRecord& operator=(const TKORVEXRecord&) = delete;

  // Shows the record: an open data set is read anew, a closed one opened.
  void Bind(TDataCursor& cursor, int32_t recordNumber, uint8_t* current, uint8_t* oldValues, bool tableNumbering);
  // Field values may be set from now on.
  void Edit() { dataSet_.Edit(); }
  // Ends the edit: posted when modified, else cancelled; either way the
  // values set are in the current buffer already.
  void EndEdit();
  bool IsEditing() const { return dataSet_.State() == varnis::platform::TDataSetState::dsEdit; }
  TKORVEXRecordDataSet& DataSet() { return dataSet_; }

 private:
  TKORVEXRecordDataSet dataSet_;
};

}  // namespace korvex
