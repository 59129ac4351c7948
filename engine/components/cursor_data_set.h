// The engine's data sets: the data-set base of platform/core laid over
// engine cursors.
//
// TKORVEXBaseDataSet is the base of every data set of the engine: it turns
// engine field descriptors into field definitions (AddFieldDef,
// GetFieldDescAttributes) and converts field values between the engine's
// stored forms (Windows-1252 texts, little-endian numbers, day numbers) and
// the data set's values (UTF-8 texts, integers, numbers, Booleans, the
// classic date-time).
//
// TKORVEXDataSet is the data set over one engine cursor, the base of the
// table and query components: they supply the cursor (CreateCursor), this
// class opens it, reads its field definitions, walks it and edits through
// it. It keeps the record it shows, that record's old values and its
// bookmark. Whatever moves the cursor away from the shown record (a read
// that met the end, a jump, a search of a descendant) marks it moved
// (MarkCursorMoved); Edit, Delete, Next, Prior and Refresh first put the
// cursor back on the shown record by its bookmark, so an edit never
// changes another record than the one shown. When the shown record is
// gone, Edit and Delete raise 8708 and the moves go on from its successor.
//
// Calculated and lookup fields (data_set.h) keep their values beside the
// shown record; their field numbers are below 1. Display labels and origins
// come from the engine for data fields only.
//
// Record counts follow the engine component's FilterRecordCounts: while it
// is off and a filter of the cursor is active, RecordCount is the table's
// record count (quick, filters not evaluated) and the data set is not
// sequenced; GetExactRecordCount always counts what the cursor shows.
//
// Read-ahead: ReadAheadCount (at least 1) is handed to the cursor when the
// data set opens and whenever it changes while open; a block read of n
// records (SetBlockReadSize) raises it to n.
//
// Values: texts are UTF-8 and refused when Windows-1252 cannot hold them;
// dates, times and time stamps are classic date-times (days since
// 30 December 1899). Wide texts (UTF-16 in the engine) are UTF-8 texts too,
// cut to the field's length without splitting a character. BCD numbers are
// numbers, written rounded to four decimals and kept with the field's
// decimals. Byte strings are byte strings: a fixed one is the field's size
// (zero-padded when written shorter), a variable one keeps its length in
// its first two bytes and holds two bytes less than the field's size; a
// longer value is refused, never cut. A memo's contents read and write as
// a text, other BLOBs' as a byte string; a written BLOB stays open in the
// cursor until the record is posted (which writes it) or cancelled, and
// empty contents make it NULL.
//
// Errors: misuse raises EDatabaseError with the platform's texts
// ("Table is not in edit or insert mode", "Field '%s' cannot be modified",
// "Error creating table handle"); the engine's errors pass as
// EKORVEXEngineError with UTF-8 texts (8708 for a record another user
// changed or deleted, 10258 for one another user holds locked).
//
// Destruction closes the data set and frees its cursor; a failure goes to
// the exception hook, never out of the destructor.
//
// Threads: a data set is used by the thread of its session.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/components/engine_text.h"
#include "engine/core/data_cursor.h"
#include "platform/core/data_set.h"

namespace korvex {

using varnis::platform::TFieldCharCase;
using varnis::platform::TFieldType;

// What a field definition needs of an engine field descriptor; texts in
// UTF-8. A field that maps to ftUnknown gets no definition.
struct TFieldDescAttributes {
  int FieldNo = 0;
  std::string Name;
  TFieldType DataType = TFieldType::ftUnknown;
  int Size = 0;
  bool Required = false;
  std::string DefaultValue;
  std::string MinValue;
  std::string MaxValue;
  std::string Description;
  TFieldCharCase CharCase = TFieldCharCase::fcNoChange;
  uint8_t Compression = 0;
};
TFieldDescAttributes GetFieldDescAttributes(const TFieldDesc& descriptor);

// What a data set keeps of its cursor's active index: the key's field
// numbers (65535 the record identifier, 65534 the record hash), whether it
// ignores case and its key size. Empty without an index.
struct TActiveIndexInfo {
  bool CaseInsensitive = false;
  std::vector<uint16_t> FieldNumbers;
  uint16_t KeySize = 0;
};

class TKORVEXBlobStream;
enum class TBlobStreamMode : uint8_t;

class TKORVEXBaseDataSet : public varnis::platform::TDataSet {
 public:
  using TDataSet::TDataSet;

  // The engine cursor the records come from; null while there is none.
  virtual TDataCursor* Cursor() const = 0;
  // Field numbers are the table's physical ones rather than the cursor's.
  virtual bool TableNumbering() const { return false; }
  // A stream over a BLOB field's contents in the record field access uses
  // now (blob_stream.h). A field that is no BLOB field raises "Field '%s'
  // is not a BLOB field".
  std::unique_ptr<TKORVEXBlobStream> CreateBlobStream(varnis::platform::TField& field, TBlobStreamMode mode);

 protected:
  friend class TKORVEXBlobStream;

  // The record buffer field access uses in the current state; false when
  // there is none.
  virtual bool GetActiveRecBuf(uint8_t*& buffer) = 0;
  // One field definition for an engine field (none for ftUnknown); an
  // autoincrement field is never required. The engine's extras go into the
  // same definition.
  virtual void AddFieldDef(const TFieldDescAttributes& attributes);
  // Field definitions from the cursor's fields (or, with table numbering,
  // the table's), skipping hidden ones; `position` numbers them.
  void AddFieldDefsOf(TDataCursor& cursor, bool tableNumbering);
  virtual void ClearFieldDefs() { FieldDefs().Clear(); }
  // The cursor's active index (the primary index in physical order).
  static TActiveIndexInfo ReadActiveIndexInfo(const TDataCursor& cursor);
  // A data field whose number is one of the index's.
  static bool IsFieldOfIndex(const TActiveIndexInfo& index, const varnis::platform::TField& field);

  // The value of a field of `record` (field number: the cursor's, or the
  // table's with table numbering).
  varnis::platform::TFieldValue ReadFieldValue(TDataCursor& cursor, const varnis::platform::TField& field,
                                               const uint8_t* record, bool tableNumbering);
  // Writes a value into a field of `record` through the cursor (which cuts
  // texts to the field, applies its character case and recomputes computed
  // fields).
  void WriteFieldValue(TDataCursor& cursor, const varnis::platform::TField& field, uint8_t* record,
                       const varnis::platform::TFieldValue& value, bool tableNumbering);
  // The whole BLOB of a field of `record` into `data` (enlarged to hold it,
  // never shrunk); returns its size. The BLOB is opened for the read only.
  int ReadBlobField(TDataCursor& cursor, int fieldNo, uint8_t* record, bool tableNumbering,
                    std::vector<uint8_t>& data);
  // Releases the field's BLOB when it is open in `record`; changes not yet
  // written are dropped.
  void ReleaseBlobField(TDataCursor& cursor, int fieldNo, uint8_t* record, bool tableNumbering);
  // The field holds the handle of a BLOB open in the cursor.
  bool HoldsOpenBlob(TDataCursor& cursor, int fieldNo, const uint8_t* record, bool tableNumbering);

 private:
  void WriteBlobValue(TDataCursor& cursor, const varnis::platform::TField& field, uint8_t* record,
                      const varnis::platform::TFieldValue& value, bool tableNumbering);
};

class TKORVEXDataSet : public TKORVEXBaseDataSet {
 public:
  TKORVEXDataSet();
  ~TKORVEXDataSet() override;

  // The engine cursor while open, else null.
  TDataCursor* Cursor() const override { return cursor_.get(); }
  // Always the cursor's count, filters counted; 0 while closed.
  int GetExactRecordCount();
  bool IsSequenced() override;
  int ReadAheadCount() const { return readAheadCount_; }
  void SetBlockReadSize(int size) override;
  // The shown record's engine image as stored now, read again into
  // `record` (resized to the record size); false without a shown record,
  // for a new record and when it can no longer be read.
  bool GetCurrentRecord(std::vector<uint8_t>& record);
  // Display labels from the engine's field descriptions; switching it on
  // applies them at once.
  bool AutoDisplayLabels() const { return autoDisplayLabels_; }
  void SetAutoDisplayLabels(bool on);
  // A new record starts as a copy of the shown one (autoincrement fields
  // empty).
  bool CopyOnAppend() const { return copyOnAppend_; }
  void SetCopyOnAppend(bool on) { copyOnAppend_ = on; }
  // The whole BLOB of a field (by number) of the record field access uses
  // now; returns its size, 0 when there is no such record.
  int GetBlobFieldData(int fieldNo, std::vector<uint8_t>& data);
  // Releases the field's BLOB in that record when it is open.
  void CloseBlob(const varnis::platform::TField& field);

 protected:
  // The open cursor of the descendant; null fails the open with "Error
  // creating table handle".
  virtual std::unique_ptr<TDataCursor> CreateCursor() { return nullptr; }
  virtual void CursorOpened() {}
  // Closes and frees the cursor.
  virtual void FreeCursor();
  // Hands the cursor over (the data set has none afterwards).
  std::unique_ptr<TDataCursor> TakeCursor() { return std::move(cursor_); }
  // The record InternalInitRecord has just made (before the insert state).
  uint8_t* NewRecordBuffer() { return record_.data(); }
  void ApplyDisplayLabels();
  void ApplyFieldOrigins();
  // The cursor is no longer on the shown record.
  void MarkCursorMoved() { cursorMoved_ = true; }
  // Ignored unless above 0.
  void SetReadAheadCount(int count);
  // Puts the cursor back on the shown record when it was moved. False when
  // the record is gone (the cursor is then on its successor); with
  // `raiseWhenGone` that raises 8708 instead.
  bool PutCursorOnShownRecord(bool raiseWhenGone);

  // The platform protocol.
  void InternalOpen() override;
  void InternalClose() override;
  void InternalInitFieldDefs() override;
  void BindFields() override {
    ApplyDisplayLabels();
    ApplyFieldOrigins();
    // The handler of a callback filter reads the fields.
    if (filtered_) ActivateFilters();
  }
  void InternalFirst() override;
  void InternalLast() override;
  varnis::platform::TGetResult GetRecord(varnis::platform::TGetMode mode, bool doCheck) override;
  bool UpdateCursorPos() override { return PutCursorOnShownRecord(false); }
  void InternalInitRecord() override;
  void InternalEdit() override;
  void InternalPost() override;
  void InternalCancel() override;
  void InternalDelete() override;
  void InternalRefresh() override;
  bool GetCanModify() override { return canModify_; }
  void DoBeforeDelete() override;
  int GetRecordCount() override;
  int GetRecNo() override;
  bool InternalSetToRecNo(int n) override;
  varnis::platform::TFieldValue GetFieldData(const varnis::platform::TField& field) override;
  void SetFieldData(varnis::platform::TField& field, const varnis::platform::TFieldValue& value) override;
  void SetStateFieldValue(varnis::platform::TDataSetState state, varnis::platform::TField& field,
                          const varnis::platform::TFieldValue& value) override;
  bool GetActiveRecBuf(uint8_t*& buffer) override;

  // ---- Filters, ranges, searching and bookmarks ----
 public:
  // Filters: the Filter text (an engine expression, with FilterOptions)
  // and OnFilterRecord (a handler that clears Accept to leave a record out)
  // restrict the records while Filtered is set; find-first and the like
  // use them for one search when it is not. OnFilterRecord reads the
  // record under test through the fields (filter state). A handler that
  // raises leaves the record out: while the filter is being put in force
  // (opening, Filtered, Filter, OnFilterRecord) that fails and the error
  // reaches the caller; when the engine tests a record on its own (after
  // a post) the error goes to the exception hook.
  enum TFilterOption : uint8_t { foCaseInsensitive = 1, foNoPartialCompare = 2 };
  using TFilterOptions = uint8_t;
  using TFilterRecordEvent = std::function<void(varnis::platform::TDataSet& dataSet, bool& accept)>;
  const std::string& Filter() const { return filterText_; }
  void SetFilterText(std::string_view text) { SetFilterData(text, filterOptions_); }
  TFilterOptions FilterOptions() const { return filterOptions_; }
  void SetFilterOptions(TFilterOptions options) { SetFilterData(filterText_, options); }
  bool Filtered() const { return filtered_; }
  void SetFiltered(bool filtered);
  const TFilterRecordEvent& OnFilterRecord() const { return onFilterRecord_; }
  void SetOnFilterRecord(TFilterRecordEvent handler);
  // The first, next, prior or last record that passes the filters; false
  // (the data set staying where it was) when there is none.
  bool FindFirst() { return FindRecord(true, true); }
  bool FindNext() { return FindRecord(false, true); }
  bool FindPrior() { return FindRecord(false, false); }
  bool FindLast() { return FindRecord(true, false); }
  bool Found() const { return found_; }

  // Searching by field values: `keyFields` separated by ";", one value per
  // field. Locate shows the first record of the active order that holds
  // them (a partial key matches the beginning of the last field's text);
  // Lookup answers the result fields' values of that record without
  // moving the data set (NULL when there is none).
  enum TLocateOption : uint8_t { loCaseInsensitive = 1, loPartialKey = 2 };
  using TLocateOptions = uint8_t;
  bool Locate(std::string_view keyFields, const std::vector<varnis::platform::TFieldValue>& keyValues,
              TLocateOptions options);
  varnis::platform::TFieldValue Lookup(std::string_view keyFields,
                                       const std::vector<varnis::platform::TFieldValue>& keyValues,
                                       std::string_view resultField) override;
  // Several result fields (separated by ";"): one value each.
  std::vector<varnis::platform::TFieldValue> LookupValues(std::string_view keyFields,
                                                          const std::vector<varnis::platform::TFieldValue>& keyValues,
                                                          std::string_view resultFields);

  // Bookmarks: the position of the shown record in the active index
  // (empty without one). GotoBookmark shows the bookmark's record or, when
  // it is gone, the one after it.
  using TBookmark = std::vector<uint8_t>;
  TBookmark GetBookmark() const;
  void GotoBookmark(const TBookmark& bookmark);
  // -1, 0, 1 in the active order; an empty bookmark sorts after every
  // other (two empty ones are equal).
  int CompareBookmarks(const TBookmark& a, const TBookmark& b) const;
  // Whether the bookmark's record is still there; the shown record stays.
  bool BookmarkValid(const TBookmark& bookmark);

  // The active index ("" the primary one) and its fields.
  const std::string& IndexName() const { return indexName_; }
  // Cancels a range and shows the same record in the new order; a name no
  // index has raises 10022 and leaves the data set closed.
  void SetIndexName(std::string_view name);
  const TActiveIndexInfo& ActiveIndexInfo() const { return indexInfo_; }
  varnis::platform::TField& GetIndexField(int position) const;
  void SetIndexField(int position, const varnis::platform::TField& source);

  // Key buffers, edited in the key-editing state through the fields and
  // ended by Post (kept) or Cancel (put back). SetKey / EditKey edit the
  // search key (GotoKey, GotoNearest); SetRangeStart / SetRangeEnd and
  // EditRangeStart / EditRangeEnd the bounds ApplyRange sets on the
  // cursor (an unset bound leaves that side open).
  void SetKey() { SetKeyBuffer(kKeyLookup, true); }
  void EditKey() { SetKeyBuffer(kKeyLookup, false); }
  bool GotoKey() { return GotoKeyBuffer(false); }
  void GotoNearest() { GotoKeyBuffer(true); }
  bool FindKey(const std::vector<varnis::platform::TFieldValue>& values);
  void FindNearest(const std::vector<varnis::platform::TFieldValue>& values);
  void SetRangeStart() { SetKeyBuffer(kKeyRangeStart, true); }
  void SetRangeEnd() { SetKeyBuffer(kKeyRangeEnd, true); }
  void EditRangeStart() { SetKeyBuffer(kKeyRangeStart, false); }
  void EditRangeEnd() { SetKeyBuffer(kKeyRangeEnd, false); }
  void SetRange(const std::vector<varnis::platform::TFieldValue>& start,
                const std::vector<varnis::platform::TFieldValue>& end);
  // True when the range changed (then the first record is shown).
  bool ApplyRange();
  // True when there was a range (then the first record is shown).
  bool CancelRange();
  // The data set shows a range of the active index.
  bool RangeActive() const { return cursor_ != nullptr && cursor_->RangeActive(); }

 protected:
  enum TKeyIndex : uint8_t {
    kKeyLookup = 0,
    kKeyRangeStart,
    kKeyRangeEnd,
    kKeyAppliedStart,
    kKeyAppliedEnd,
    kKeySaved,
    kKeyBufferCount
  };
  // A key buffer: byte 0 the modified mark, bytes 4..7 the number of key
  // fields given, then a record image holding the key values.
  static constexpr size_t kKeyHeaderSize = 8;
  int UpdateIndexInfo();
  int SwitchToIndex(std::string_view name);
  // The index the next open selects (no switch).
  void StoreIndexName(std::string_view name) { indexName_ = name; }
  void InitKeyBuffer(std::vector<uint8_t>& buffer);
  void SetKeyBuffer(TKeyIndex key, bool clear);
  void EndKeyEditing(bool commit) override;
  void SetRangeValues(const std::vector<const varnis::platform::TField*>& fields);
  bool ApplyRangeToCursor();
  bool CancelRangeOfCursor();
  void SaveKeyBuffers();
  void RestoreKeyBuffers();
  void SetFiltersActive(bool on);
  void ActivateFilters();
  void DeactivateFilters();
  void SetFilterData(std::string_view text, TFilterOptions options);
  bool FindRecord(bool restart, bool forward);
  bool LocateRecord(std::string_view keyFields, const std::vector<varnis::platform::TFieldValue>& keyValues,
                    TLocateOptions options);
  virtual void SuspendFilters();
  virtual bool ClearFiltersAndRange();
  virtual bool RestoreFilters();
  bool GetIsIndexField(const varnis::platform::TField& field) override { return IsFieldOfIndex(indexInfo_, field); }
  // The buffer of the key-editing and filter states.
  bool GetSearchRecBuf(uint8_t*& buffer);
  // Filters and key buffers of a cursor just opened, dropped with it.
  void OpenSearchState();
  void CloseSearchState();

 private:
  static bool FilterRecordCallback(void* data, uint16_t recordSize, const uint8_t* record, int32_t recordNumber);
  TFilter* NewExpressionFilter(std::string_view text, TFilterOptions options);
  TFilter* NewCallbackFilter();
  void ReplaceFilter(TFilter*& slot, TFilter* filter);
  template <typename Operation>
  void ApplyingFilters(Operation&& operation);
  // Shows the cursor's record after a search (false when it is gone).
  bool ShowCursorRecord();
  bool GotoKeyBuffer(bool nearest);
  void FillKeyBuffer(TKeyIndex key, const std::vector<varnis::platform::TFieldValue>& values);
  // Key editing on `key`, field i set by setField(i) for i below `count`.
  void FillKeyBuffer(TKeyIndex key, size_t count, const std::function<void(size_t)>& setField);

  std::string filterText_;
  TFilterOptions filterOptions_ = 0;
  bool filtered_ = false;
  bool filtersActive_ = false;
  bool applyingFilters_ = false;
  TFilterRecordEvent onFilterRecord_;
  TFilter* expressionFilter_ = nullptr;
  TFilter* callbackFilter_ = nullptr;
  std::vector<uint8_t> filterRecord_;
  // The record a search reached.
  std::vector<uint8_t> candidate_;
  struct TSuspendedFilters {
    bool Filtered = false;
    bool FiltersActive = false;
    std::string Text;
    TFilterOptions Options = 0;
    TFilter* Expression = nullptr;
    TFilter* Callback = nullptr;
  } suspended_;
  bool found_ = false;
  std::string indexName_;
  TActiveIndexInfo indexInfo_;
  std::vector<uint8_t> keyBuffers_[kKeyBufferCount];
  std::vector<uint8_t> savedKeyBuffers_[kKeyBufferCount];
  std::vector<uint8_t>* editedKey_ = nullptr;

  // ---- Maintenance events, import, export, streams and triggers ----
  // Progress and log events of the table-maintenance operations. The table
  // and query components hand the trampolines below to the engine with the
  // data set as context; a handler's exception passes into the engine
  // operation that raised the event. Texts are UTF-8.
 public:
  using TProgressEvent = std::function<void(TKORVEXDataSet& sender, uint16_t percentDone)>;
  using TSteppedProgressEvent =
      std::function<void(TKORVEXDataSet& sender, const std::string& step, uint16_t percentDone)>;
  using TLogEvent = std::function<void(TKORVEXDataSet& sender, const std::string& logMessage)>;
  using TDataLostEvent = std::function<void(TKORVEXDataSet& sender, TDataLostCause cause,
                                            const std::string& contextInfo, bool& continueOn, bool& stopAsking)>;
  TSteppedProgressEvent OnVerifyProgress;
  TLogEvent OnVerifyLog;
  TSteppedProgressEvent OnRepairProgress;
  TLogEvent OnRepairLog;
  TSteppedProgressEvent OnUpgradeProgress;
  TLogEvent OnUpgradeLog;
  TProgressEvent OnIndexProgress;
  TProgressEvent OnCopyProgress;
  TProgressEvent OnOptimizeProgress;
  TProgressEvent OnAlterProgress;
  TDataLostEvent OnDataLost;
  TProgressEvent OnImportProgress;
  TProgressEvent OnExportProgress;
  TProgressEvent OnLoadFromStreamProgress;
  TProgressEvent OnSaveToStreamProgress;

 protected:
  // The cursor's callbacks that raise one of the events above; the context
  // is the data set.
  template <TProgressEvent TKORVEXDataSet::*Event>
  static void ProgressTrampoline(void* context, int32_t percent) {
    auto& self = *static_cast<TKORVEXDataSet*>(context);
    if (self.*Event) (self.*Event)(self, static_cast<uint16_t>(percent));
  }
  template <TSteppedProgressEvent TKORVEXDataSet::*Event>
  static void SteppedProgressTrampoline(void* context, const std::string& step, int32_t percent) {
    auto& self = *static_cast<TKORVEXDataSet*>(context);
    if (self.*Event) (self.*Event)(self, FromEngineText(step), static_cast<uint16_t>(percent));
  }
  template <TLogEvent TKORVEXDataSet::*Event>
  static void LogTrampoline(void* context, const std::string& text) {
    auto& self = *static_cast<TKORVEXDataSet*>(context);
    if (self.*Event) (self.*Event)(self, FromEngineText(text));
  }
  static void DataLostTrampoline(void* context, TDataLostCause cause, const std::string& text, bool& continueOn,
                                 bool& stopAsking);

  // Transfers between `cursor` (the data set's own or one a descendant
  // opened for the purpose) and delimited text files or stream images. An
  // open data set first ends a pending edit (a failing post raises before
  // anything is transferred) and afterwards, also on failure, reads its
  // position anew (and the record it shows after an import or a load).
  // Field names are UTF-8; empty means none. Import: without names and
  // headers every field of the cursor, names the cursor lacks are skipped
  // columns, with headers the file's first line names the columns. Export:
  // without names every field; a name the cursor lacks raises 9985. More
  // than 1024 names raise "Too many fields for import or export".
  void ImportFromFile(TDataCursor& cursor, const std::string& fileName, char delimiter, bool readHeaders,
                      const std::vector<std::string>& fieldNames, const std::string& dateFormat,
                      const std::string& timeFormat, char decimalSeparator);
  void ExportToFile(TDataCursor& cursor, const std::string& fileName, char delimiter, bool writeHeaders,
                    const std::vector<std::string>& fieldNames, const std::string& dateFormat,
                    const std::string& timeFormat, char decimalSeparator);
  // The stream is a byte buffer standing for a memory stream: loading reads
  // all of it, saving replaces its contents by the cursor's records.
  void LoadCursorFromStream(TDataCursor& cursor, const std::vector<uint8_t>& stream);
  void SaveCursorToStream(TDataCursor& cursor, std::vector<uint8_t>& stream);

 private:
  template <typename Transfer>
  void RunTransfer(bool reshow, Transfer&& transfer);

 private:
  std::unique_ptr<TDataCursor> cursor_;
  bool canModify_ = false;
  bool autoDisplayLabels_ = false;
  bool copyOnAppend_ = false;
  // The shown record (the engine's record image), its old values and its
  // bookmark; `hasShown_` while there is one.
  std::vector<uint8_t> record_;
  std::vector<uint8_t> oldValues_;
  std::vector<uint8_t> bookmark_;
  std::vector<uint8_t> readBuffer_;
  bool hasShown_ = false;
  bool cursorMoved_ = true;
  int recNo_ = 0;
  int readAheadCount_ = 1;
};

}  // namespace korvex
