// The data-set base: a record-at-a-time view of rows with named, typed
// fields, the states it passes through, its events and the observers (data
// links) that follow it.
//
// A data set shows one record at a time. It keeps that record, the values
// the record had before an edit began (its old values) and whatever a
// descendant needs to find the record again (a cursor's bookmark); there is
// no ring of buffers. A descendant supplies the source through the
// protected protocol below (open and close, read the current, next or
// prior record, start and end an edit, read and write a field's value);
// this class runs the states, the events and the observers around it.
//
// States: inactive, browse, edit, insert, and the states a descendant
// enters for a moment while it reads values for a purpose (old value,
// calculate fields, filter, key editing, new value). Field access looks at
// the state to choose the record it reads or writes.
//
// Events: Before... handlers run before anything changes, so one that
// raises leaves the data set as it was; After... handlers run when the
// change is complete, so one that raises leaves the change done. In either
// case the exception reaches the caller. OnNewRecord raising cancels the
// new record. The error events (OnPostError, OnEditError, OnDeleteError)
// choose whether a failure is raised (daFail), ended silently (daAbort:
// EAbort) or tried again (daRetry).
//
// Calculated and lookup fields: declared on the closed data set
// (AddCalculatedField, AddLookupField) and made after the data fields when
// it opens. They are not stored: the data set keeps their values for the
// record it shows. Each time a record is read they are cleared, lookup
// fields take their value from their lookup data set (Lookup) and
// OnCalcFields runs in the calculate-fields state, where it sets the
// calculated fields. With AutoCalcFields (the default) they are computed
// again whenever a data field changes during an edit. A handler that raises
// while a record is read leaves the record shown with its computed fields
// cleared; the exception reaches the caller when the move is complete.
//
// Block reading: BlockReadSize above 0 puts an open data set into the
// block-read state, a walk through the records that the links do not
// follow (they hear once that the data set changed when it ends). Editing
// ends it; so does BlockReadSize 0 and closing.
//
// Data links: observers attached with TDataLink::SetDataSet. They hear when
// the data set opens or closes, scrolls, changes a record or a field,
// starts or ends an edit. Between DisableControls and the matching
// EnableControls they hear nothing; the last EnableControls tells them once
// what changed meanwhile.
//
// Destruction never throws: a failure while closing goes to the process's
// exception hook (exception_hook.h). A descendant closes itself in its own
// destructor (CloseQuietly), since the protocol is virtual.
//
// Texts are UTF-8. Misuse raises EDatabaseError with the platform's texts.
// Not thread-safe: a data set and its links are used by one thread.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/core/database_error.h"
#include "platform/core/field_defs.h"

namespace varnis::platform {

// Names compare without regard to the case of ASCII letters.
bool SameName(std::string_view a, std::string_view b);
// The names of a list separated by ";", without the blanks around them.
std::vector<std::string> SplitFieldNames(std::string_view list);

// A silent failure: the operation was ended on purpose, nobody needs to be
// told.
class EAbort : public std::exception {
 public:
  const char* what() const noexcept override { return "Operation aborted"; }
};

enum class TDataSetState : uint8_t {
  dsInactive,
  dsBrowse,
  dsEdit,
  dsInsert,
  dsSetKey,
  dsCalcFields,
  dsFilter,
  dsNewValue,
  dsOldValue,
  dsCurValue,
  dsBlockRead,
  dsInternalCalc,
  dsOpening,
};

enum class TGetMode : uint8_t { gmCurrent, gmNext, gmPrior };
// A data field holds a value of the record; a calculated field is set by
// OnCalcFields; a lookup field shows a value found in another data set.
enum class TFieldKind : uint8_t { fkData, fkCalculated, fkLookup };
enum class TGetResult : uint8_t { grOK, grBOF, grEOF, grError };
enum class TDataAction : uint8_t { daFail, daAbort, daRetry };

// A field's value: NULL, a Boolean, an integer, a floating-point number, a
// UTF-8 text or a byte string. The As... conversions follow the usual
// rules: NULL is 0, false, "" and no bytes; texts are parsed with the
// process's format settings; a text's bytes are its byte string and a byte
// string's bytes its text (numbers are no byte strings); an impossible conversion raises EDatabaseError
// ("'abc' is not a valid integer value", "A byte string is not a valid
// integer value").
class TFieldValue {
 public:
  using TBytes = std::vector<uint8_t>;
  using Storage = std::variant<std::monostate, bool, int64_t, double, std::string, TBytes>;

  TFieldValue() = default;
  TFieldValue(bool value) : value_(value) {}               // NOLINT(google-explicit-constructor)
  TFieldValue(int value) : value_(int64_t{value}) {}       // NOLINT(google-explicit-constructor)
  TFieldValue(int64_t value) : value_(value) {}            // NOLINT(google-explicit-constructor)
  TFieldValue(double value) : value_(value) {}             // NOLINT(google-explicit-constructor)
  TFieldValue(std::string value) : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  TFieldValue(const char* value) : value_(std::string(value)) {}  // NOLINT(google-explicit-constructor)
  TFieldValue(TBytes value) : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor)

  bool IsNull() const { return std::holds_alternative<std::monostate>(value_); }
  const Storage& Get() const { return value_; }
  std::string AsString() const;
  int64_t AsInteger() const;
  double AsFloat() const;
  bool AsBoolean() const;
  TBytes AsBytes() const;

  bool operator==(const TFieldValue& other) const = default;

 private:
  Storage value_;
};

// The value in the form a field of `type` keeps; an empty text clears a
// field that is not a text.
TFieldValue ForFieldType(TFieldType type, const TFieldValue& value);

class TDataSet;

// A calculated or lookup field as it is declared (AddCalculatedField,
// AddLookupField).
struct TCalcFieldDef {
  std::string Name;
  TFieldType DataType = TFieldType::ftUnknown;
  int Size = 0;
  TFieldKind Kind = TFieldKind::fkCalculated;
  // Lookup fields: the data set searched (which must outlive this one),
  // this data set's key fields, the searched data set's key fields (both
  // lists separated by ";") and the field whose value is shown.
  TDataSet* LookupDataSet = nullptr;
  std::string KeyFields;
  std::string LookupKeyFields;
  std::string LookupResultField;
};

// One field of an open data set, made from its field definition. Reads and
// writes go through the data set, which chooses the record by its state.
class TField {
 public:
  TField(TDataSet& dataSet, const TFieldDef& definition);
  // A calculated or lookup field; `fieldNo` is below 1.
  TField(TDataSet& dataSet, const TCalcFieldDef& definition, int fieldNo);
  TField(const TField&) = delete;
  TField& operator=(const TField&) = delete;

  TDataSet& DataSet() const { return dataSet_; }
  const std::string& FieldName() const { return fieldName_; }
  int FieldNo() const { return fieldNo_; }
  TFieldType DataType() const { return dataType_; }
  int Size() const { return size_; }
  bool Required() const { return required_; }
  TFieldKind FieldKind() const { return kind_; }
  // A calculated or a lookup field: its value is not stored.
  bool Calculated() const { return kind_ != TFieldKind::fkData; }
  const TCalcFieldDef& LookupInfo() const { return lookup_; }
  // The field is one of the fields of the data set's active index.
  bool IsIndexField() const;
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool readOnly) { readOnly_ = readOnly; }
  // The field name until set.
  const std::string& DisplayLabel() const { return displayLabel_.empty() ? fieldName_ : displayLabel_; }
  void SetDisplayLabel(std::string_view label) { displayLabel_ = label; }
  const std::string& Origin() const { return origin_; }
  void SetOrigin(std::string_view origin) { origin_ = origin; }

  TFieldValue Value() const;
  // Converts the value to the field's kind (texts, integers, numbers,
  // Booleans) and writes it; the data set's rules decide whether it may.
  void SetValue(const TFieldValue& value);
  bool IsNull() const { return Value().IsNull(); }
  void Clear() { SetValue(TFieldValue()); }
  // Date, time and date-time fields read and write their texts in the
  // forms of the process's format settings ("31.01.2024", "13:45:00").
  std::string AsString() const;
  int64_t AsInteger() const { return Value().AsInteger(); }
  double AsFloat() const { return Value().AsFloat(); }
  bool AsBoolean() const { return Value().AsBoolean(); }
  TFieldValue::TBytes AsBytes() const { return Value().AsBytes(); }
  void SetAsString(std::string_view text) { SetValue(TFieldValue(std::string(text))); }
  void SetAsInteger(int64_t value) { SetValue(TFieldValue(value)); }
  void SetAsFloat(double value) { SetValue(TFieldValue(value)); }
  void SetAsBoolean(bool value) { SetValue(TFieldValue(value)); }
  void SetAsBytes(TFieldValue::TBytes value) { SetValue(TFieldValue(std::move(value))); }
  // The value before the edit (read in the old-value state).
  TFieldValue OldValue() const;
  void SetOldValue(const TFieldValue& value);
  // Runs before the data set writes a value into a data field: the handler
  // reads the value about to be written as the field's value and raises
  // to refuse it (nothing is written then).
  std::function<void(TField& field)> OnValidate;
  void Validate(const TFieldValue& value);

 private:
  TDataSet& dataSet_;
  std::string fieldName_;
  int fieldNo_;
  TFieldType dataType_;
  int size_;
  bool required_;
  TFieldKind kind_ = TFieldKind::fkData;
  TCalcFieldDef lookup_;
  bool readOnly_ = false;
  const TFieldValue* validating_ = nullptr;
  std::string displayLabel_;
  std::string origin_;
};

// An observer of a data set. Attach with SetDataSet; detaches itself when
// destroyed, and the data set detaches its links when it goes.
class TDataLink {
 public:
  TDataLink() = default;
  virtual ~TDataLink();
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;

  TDataSet* DataSet() const { return dataSet_; }
  void SetDataSet(TDataSet* dataSet);
  bool Active() const;
  bool Editing() const;

 protected:
  friend class TDataSet;
  // Opened or closed.
  virtual void ActiveChanged() {}
  // Moved by `distance` records (+1 next, -1 prior).
  virtual void DataSetScrolled(int distance) { (void)distance; }
  // The shown record's values changed: one field (given) or the whole
  // record (null).
  virtual void RecordChanged(TField* field) { (void)field; }
  // An edit or insert started or ended.
  virtual void EditingChanged() {}
  // Anything else: a jump, a delete, a refresh, or the summary of what
  // happened while controls were disabled.
  virtual void DataSetChanged() {}

 private:
  TDataSet* dataSet_ = nullptr;
};

using TDataSetNotifyEvent = std::function<void(TDataSet& dataSet)>;
using TDataSetErrorEvent = std::function<void(TDataSet& dataSet, const std::exception& error, TDataAction& action)>;

class TDataSet {
 public:
  TDataSet();
  // Detaches the links. Descendants close in their own destructor.
  virtual ~TDataSet();
  TDataSet(const TDataSet&) = delete;
  TDataSet& operator=(const TDataSet&) = delete;

  // ---- Opening and closing --------------------------------------------------------
  bool Active() const { return state_ != TDataSetState::dsInactive; }
  void SetActive(bool active) { active ? Open() : Close(); }
  // BeforeOpen, the source opens, the first record is read, AfterOpen and
  // AfterScroll. A failure closes the source again; the data set stays
  // inactive.
  void Open();
  // An edit in progress is cancelled; BeforeClose, the source closes,
  // AfterClose.
  void Close();
  // Close that never throws: a failure goes to the exception hook, and the
  // source is closed even when an event handler refused.
  void CloseQuietly() noexcept;
  TDataSetState State() const { return state_; }

  // ---- Navigation -----------------------------------------------------------------
  // Each ends an edit first (CheckBrowseMode) and runs BeforeScroll and
  // AfterScroll around the move.
  void First() { JumpToEdge(false); }
  void Last() { JumpToEdge(true); }
  void Next();
  void Prior();
  bool Bof() const { return bof_; }
  bool Eof() const { return eof_; }
  bool IsEmpty() const { return empty_; }
  int RecordCount();
  int RecNo();
  // Moves to the n-th record of the order (1-based).
  void SetRecNo(int n);
  // A pending edit or insert is posted when it was modified, else cancelled.
  void CheckBrowseMode();
  // Reads the shown record anew from the source (BeforeRefresh,
  // AfterRefresh); when it is gone, its neighbour is shown.
  void Refresh();
  // Record numbers and the record count describe the records as they are
  // walked.
  virtual bool IsSequenced() { return true; }
  // Above 0: the block-read state (an open data set is needed); 0 ends it.
  int BlockReadSize() const { return blockReadSize_; }
  virtual void SetBlockReadSize(int size);

  // ---- Editing ----------------------------------------------------------------------
  bool CanModify() { return GetCanModify(); }
  bool Modified() const { return modified_; }
  // An empty data set appends instead.
  void Edit();
  // A new record with the source's defaults, shown in insert state. The
  // source places it where its order puts it when posted.
  void Append();
  void Insert() { Append(); }
  void Post();
  void Cancel();
  void Delete();
  // A new record whose first fields take `values` in order (the others
  // keep their defaults), posted at once. A failure drops the new record
  // and raises. More values than fields raise "Field index out of range".
  void AppendRecord(const std::vector<TFieldValue>& values);
  void InsertRecord(const std::vector<TFieldValue>& values) { AppendRecord(values); }
  // The first fields take `values` in order (an edit or insert is needed).
  void SetFields(const std::vector<TFieldValue>& values);

  // ---- Fields -------------------------------------------------------------------------
  TFieldDefs& FieldDefs() { return fieldDefs_; }
  TIndexDefs& IndexDefs() { return indexDefs_; }
  int FieldCount() const { return static_cast<int>(fields_.size()); }
  TField& Fields(int index) const { return *fields_.at(static_cast<size_t>(index)); }
  TField* FindField(std::string_view name) const;
  // Raises "Field '%s' not found".
  TField& FieldByName(std::string_view name) const;
  // Declares a calculated field (closed data set only; "Cannot perform
  // this operation on an open dataset"). A name already declared raises
  // "Duplicate field name '%s'".
  void AddCalculatedField(std::string_view name, TFieldType dataType, int size = 0);
  // Declares a lookup field; incomplete lookup information raises "Lookup
  // information for field '%s' is incomplete".
  void AddLookupField(std::string_view name, TFieldType dataType, int size, TDataSet& lookupDataSet,
                      std::string_view keyFields, std::string_view lookupKeyFields,
                      std::string_view lookupResultField);
  // OnCalcFields runs also after each change of a data field while editing.
  bool AutoCalcFields() const { return autoCalcFields_; }
  void SetAutoCalcFields(bool on) { autoCalcFields_ = on; }
  // The value of `resultField` in the first record whose `keyFields`
  // (separated by ";") hold `keyValues`; NULL when there is none. The
  // position does not change. This base finds nothing; a data set that
  // can search supplies it.
  virtual TFieldValue Lookup(std::string_view keyFields, const std::vector<TFieldValue>& keyValues,
                             std::string_view resultField);

  // ---- Observers ----------------------------------------------------------------------
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return disableCount_ > 0; }

  // ---- Events ---------------------------------------------------------------------------
  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
  TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
  TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
  TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
  TDataSetNotifyEvent BeforeRefresh, AfterRefresh, OnNewRecord, OnCalcFields;
  TDataSetErrorEvent OnPostError, OnEditError, OnDeleteError;

  // "Cannot perform this operation on a closed dataset".
  void CheckActive() const;

 protected:
  friend class TField;

  // ---- The source's protocol ------------------------------------------------------------
  // Opens the source (and the field definitions, InitFieldDefs); the
  // fields are made afterwards from the definitions.
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  // The fields are made: the source fills in what it knows of them.
  virtual void BindFields() {}
  // Fills FieldDefs from the source.
  virtual void InternalInitFieldDefs() = 0;
  // Positions before the first / after the last record.
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  // Reads the current, next or prior record into the shown record.
  // grBOF / grEOF / grError leave the shown record as it was; with
  // `doCheck` an error raises.
  virtual TGetResult GetRecord(TGetMode mode, bool doCheck) = 0;
  // Puts the source's position back on the shown record (another read may
  // have moved it). False when that record is gone: the position is then
  // on its successor.
  virtual bool UpdateCursorPos() { return true; }
  // Loads the shown record with a new record's defaults.
  virtual void InternalInitRecord() = 0;
  // Starts an edit of the shown record (locks, keeps its old values).
  virtual void InternalEdit() = 0;
  // Writes the shown record: changed in edit state, added in insert state.
  virtual void InternalPost() = 0;
  // Ends an edit or insert without writing.
  virtual void InternalCancel() = 0;
  virtual void InternalDelete() = 0;
  virtual void InternalRefresh() {}
  virtual bool GetCanModify() { return true; }
  virtual bool GetIsIndexField(const TField& field) { (void)field; return false; }
  // Runs BeforeDelete; a descendant keeps what it needs of the record first.
  virtual void DoBeforeDelete() { Fire(BeforeDelete, *this); }
  virtual int GetRecordCount() { return 0; }
  virtual int GetRecNo() { return 0; }
  // Positions on the n-th record; false when there is none.
  virtual bool InternalSetToRecNo(int n) { (void)n; return false; }
  // A field's value in the record the state chooses.
  virtual TFieldValue GetFieldData(const TField& field) = 0;
  // Writes a field's value into the record the state chooses (the
  // descendant checks state and field).
  virtual void SetFieldData(TField& field, const TFieldValue& value) = 0;
  // Reads or writes a field in another state for a moment (old values);
  // the platform form only switches the state around the access.
  virtual TFieldValue GetStateFieldValue(TDataSetState state, const TField& field);
  virtual void SetStateFieldValue(TDataSetState state, TField& field, const TFieldValue& value);
  // An exception that no caller can take (closing in a destructor).
  virtual void InternalHandleException(std::exception_ptr error) noexcept;

  // ---- Services for descendants -------------------------------------------------------------
  // Marks the shown record modified and tells the links about the field.
  void NotifyFieldChange(TField& field);
  // Switches the state for a moment; the returned value restores it.
  TDataSetState SetTempState(TDataSetState state);
  void RestoreState(TDataSetState state) { state_ = state; }
  // "Dataset not in edit or insert mode" unless editing or inserting.
  void CheckEditing() const;
  // Reads the shown record anew at the source's position (or a neighbour
  // when it is gone); empty when there is none.
  void Resync();
  // "Field '%s' must have a value" for a required field that is NULL.
  void CheckRequiredFields();
  // Calculated and lookup fields of the shown record. GetCalcFieldData
  // answers NULL in the states that show none (only browse, block read,
  // edit, insert and calculate fields do, and browse not while empty).
  bool HasCalcFields() const { return !calcValues_.empty(); }
  TFieldValue GetCalcFieldData(const TField& field) const;
  void SetCalcFieldData(const TField& field, const TFieldValue& value);
  void ClearCalcFields();
  // Clears them and computes them for the shown record (a new record was
  // read).
  void GetCalcFields();
  // Lookup fields, then OnCalcFields, in the calculate-fields state.
  void CalculateFields();
  // The fields made from the definitions.
  void CreateFields();
  void DestroyFields();
  // The key-editing state: Post (commit) and Cancel end it here; this
  // base only returns to browse.
  virtual void EndKeyEditing(bool commit) {
    (void)commit;
    state_ = TDataSetState::dsBrowse;
  }
  void SetModified(bool modified) { modified_ = modified; }
  // Tells the links that anything changed (a jump, a search).
  void NotifyDataSetChanged() { NotifyMove(LinkEvent::kChanged); }
  // Raises what a computed field's handler raised while a record was read.
  void RaiseCalcFailure();

 private:
  enum class LinkEvent : uint8_t { kActive, kScroll, kRecord, kEditing, kChanged };
  void SetState(TDataSetState state);
  void Notify(LinkEvent event, int distance = 0, TField* field = nullptr);
  void AddLink(TDataLink& link);
  void RemoveLink(TDataLink& link);
  friend class TDataLink;
  static void Fire(const TDataSetNotifyEvent& event, TDataSet& dataSet) {
    if (event) event(dataSet);
  }
  // Runs `operation` under the error event: retried while it answers
  // daRetry, EAbort for daAbort.
  void WithErrorEvent(const TDataSetErrorEvent& event, const std::function<void()>& operation);
  // Before the first (after the last) record, then onto it.
  void ReadEdge(bool last);
  void JumpToEdge(bool last);
  void SetEmpty();
  // GetRecord, then the computed fields of a record read. Their failure is
  // kept and raised by RaiseCalcFailure once the move is complete.
  TGetResult ReadRecord(TGetMode mode, bool doCheck);
  void EndBlockRead();
  // Tells the links of a move, unless they do not follow (block read).
  void NotifyMove(LinkEvent event, int distance = 0);
  size_t CalcSlot(const TField& field) const;
  // After a dropped insert: the record shown before it, or none.
  void ShowRecordBeforeInsert();

  TDataSetState state_ = TDataSetState::dsInactive;
  bool bof_ = true;
  bool eof_ = true;
  bool empty_ = true;
  bool modified_ = false;
  bool insertFromEmpty_ = false;
  TFieldDefs fieldDefs_;
  TIndexDefs indexDefs_;
  std::vector<std::unique_ptr<TField>> fields_;
  std::vector<TDataLink*> links_;
  int disableCount_ = 0;
  bool pendingChange_ = false;
  bool activeAtDisable_ = false;
  bool editingAtDisable_ = false;
  std::vector<TCalcFieldDef> calcFieldDefs_;
  std::vector<TFieldValue> calcValues_;
  std::exception_ptr calcFailure_;
  bool autoCalcFields_ = true;
  int blockReadSize_ = 0;
};

}  // namespace varnis::platform
