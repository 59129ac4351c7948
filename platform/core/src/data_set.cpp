#include "platform/core/data_set.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "platform/core/exception_hook.h"
#include "platform/core/format_settings.h"

namespace varnis::platform {

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// ---- Values ---------------------------------------------------------------------

std::string TFieldValue::AsString() const {
  struct Visitor {
    std::string operator()(std::monostate) const { return {}; }
    std::string operator()(bool value) const { return value ? "True" : "False"; }
    std::string operator()(int64_t value) const { return std::to_string(value); }
    std::string operator()(double value) const { return FloatToStr(value); }
    std::string operator()(const std::string& value) const { return value; }
    std::string operator()(const TBytes& value) const { return std::string(value.begin(), value.end()); }
  };
  return std::visit(Visitor{}, value_);
}

namespace {

[[noreturn]] void RaiseBytesAs(const char* kind) {
  throw EDatabaseError(std::string("A byte string is not a valid ") + kind + " value");
}

}  // namespace

int64_t TFieldValue::AsInteger() const {
  struct Visitor {
    int64_t operator()(std::monostate) const { return 0; }
    int64_t operator()(bool value) const { return value ? 1 : 0; }
    int64_t operator()(int64_t value) const { return value; }
    int64_t operator()(double value) const {
      if (!std::isfinite(value) || std::fabs(value) > 9.2e18) {
        throw EDatabaseError("'" + FloatToStr(value) + "' is not a valid integer value");
      }
      return std::llrint(value);
    }
    int64_t operator()(const std::string& value) const {
      int64_t result = 0;
      const char* end = value.data() + value.size();
      const auto [ptr, error] = std::from_chars(value.data(), end, result);
      if (value.empty() || error != std::errc() || ptr != end) {
        throw EDatabaseError("'" + value + "' is not a valid integer value");
      }
      return result;
    }
    int64_t operator()(const TBytes&) const { RaiseBytesAs("integer"); }
  };
  return std::visit(Visitor{}, value_);
}

double TFieldValue::AsFloat() const {
  struct Visitor {
    double operator()(std::monostate) const { return 0; }
    double operator()(bool value) const { return value ? 1 : 0; }
    double operator()(int64_t value) const { return static_cast<double>(value); }
    double operator()(double value) const { return value; }
    double operator()(const std::string& value) const {
      double result = 0;
      if (!TryStrToFloat(value, result)) throw EDatabaseError("'" + value + "' is not a valid floating point value");
      return result;
    }
    double operator()(const TBytes&) const { RaiseBytesAs("floating point"); }
  };
  return std::visit(Visitor{}, value_);
}

bool TFieldValue::AsBoolean() const {
  struct Visitor {
    bool operator()(std::monostate) const { return false; }
    bool operator()(bool value) const { return value; }
    bool operator()(int64_t value) const { return value != 0; }
    bool operator()(double value) const { return value != 0; }
    bool operator()(const std::string& value) const {
      if (SameName(value, "True")) return true;
      if (SameName(value, "False")) return false;
      throw EDatabaseError("'" + value + "' is not a valid boolean value");
    }
    bool operator()(const TBytes&) const { RaiseBytesAs("boolean"); }
  };
  return std::visit(Visitor{}, value_);
}

TFieldValue::TBytes TFieldValue::AsBytes() const {
  if (IsNull()) return {};
  if (const auto* bytes = std::get_if<TBytes>(&value_)) return *bytes;
  const auto* text = std::get_if<std::string>(&value_);
  if (text == nullptr) throw EDatabaseError("'" + AsString() + "' is not a valid byte string value");
  return TBytes(text->begin(), text->end());
}

// ---- Fields -----------------------------------------------------------------------

TField::TField(TDataSet& dataSet, const TFieldDef& definition)
    : dataSet_(dataSet),
      fieldName_(definition.Name()),
      fieldNo_(definition.FieldNo()),
      dataType_(definition.DataType()),
      size_(definition.Size()),
      required_(definition.Required()) {}

TFieldValue TField::Value() const { return dataSet_.GetFieldData(*this); }

namespace {

// The value in the form the field's type keeps; an empty text clears a
// field that is not a text.
TFieldValue ForFieldType(TFieldType type, const TFieldValue& value) {
  if (value.IsNull()) return value;
  switch (type) {
    case TFieldType::ftString:
    case TFieldType::ftFixedChar:
    case TFieldType::ftWideString:
    case TFieldType::ftGuid:
    case TFieldType::ftMemo:
      return TFieldValue(value.AsString());
    default:
      break;
  }
  if (const auto* text = std::get_if<std::string>(&value.Get()); text != nullptr && text->empty()) {
    return TFieldValue();
  }
  switch (type) {
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftWord:
    case TFieldType::ftAutoInc:
    case TFieldType::ftLargeint:
      return TFieldValue(value.AsInteger());
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
    case TFieldType::ftBCD:
      return TFieldValue(value.AsFloat());
    case TFieldType::ftBoolean:
      return TFieldValue(value.AsBoolean());
    case TFieldType::ftBytes:
    case TFieldType::ftVarBytes:
    case TFieldType::ftBlob:
    case TFieldType::ftGraphic:
      return TFieldValue(value.AsBytes());
    default:
      return value;
  }
}

}  // namespace

void TField::SetValue(const TFieldValue& value) { dataSet_.SetFieldData(*this, ForFieldType(dataType_, value)); }

TFieldValue TField::OldValue() const { return dataSet_.GetStateFieldValue(TDataSetState::dsOldValue, *this); }

void TField::SetOldValue(const TFieldValue& value) {
  dataSet_.SetStateFieldValue(TDataSetState::dsOldValue, *this, ForFieldType(dataType_, value));
}

// ---- Links --------------------------------------------------------------------------

TDataLink::~TDataLink() { SetDataSet(nullptr); }

void TDataLink::SetDataSet(TDataSet* dataSet) {
  if (dataSet == dataSet_) return;
  if (dataSet_ != nullptr) dataSet_->RemoveLink(*this);
  dataSet_ = dataSet;
  if (dataSet_ != nullptr) dataSet_->AddLink(*this);
}

bool TDataLink::Active() const { return dataSet_ != nullptr && dataSet_->Active(); }

bool TDataLink::Editing() const {
  return dataSet_ != nullptr &&
         (dataSet_->State() == TDataSetState::dsEdit || dataSet_->State() == TDataSetState::dsInsert);
}

// ---- The data set ---------------------------------------------------------------------

TDataSet::TDataSet() {
  fieldDefs_.SetUpdater([this] { InternalInitFieldDefs(); });
}

TDataSet::~TDataSet() {
  for (TDataLink* link : links_) link->dataSet_ = nullptr;
}

void TDataSet::AddLink(TDataLink& link) { links_.push_back(&link); }

void TDataSet::RemoveLink(TDataLink& link) { std::erase(links_, &link); }

void TDataSet::CheckActive() const {
  if (!Active()) throw EDatabaseError("Cannot perform this operation on a closed dataset");
}

void TDataSet::CheckEditing() const {
  if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert) {
    throw EDatabaseError("Dataset not in edit or insert mode");
  }
}

void TDataSet::SetState(TDataSetState state) { state_ = state; }

TDataSetState TDataSet::SetTempState(TDataSetState state) {
  const TDataSetState previous = state_;
  state_ = state;
  return previous;
}

void TDataSet::Notify(LinkEvent event, int distance, TField* field) {
  if (ControlsDisabled()) {
    pendingChange_ = true;
    return;
  }
  // A link may detach itself while it is told.
  const std::vector<TDataLink*> links = links_;
  for (TDataLink* link : links) {
    if (std::find(links_.begin(), links_.end(), link) == links_.end()) continue;
    switch (event) {
      case LinkEvent::kActive: link->ActiveChanged(); break;
      case LinkEvent::kScroll: link->DataSetScrolled(distance); break;
      case LinkEvent::kRecord: link->RecordChanged(field); break;
      case LinkEvent::kEditing: link->EditingChanged(); break;
      case LinkEvent::kChanged: link->DataSetChanged(); break;
    }
  }
}

void TDataSet::DisableControls() {
  if (disableCount_++ == 0) {
    pendingChange_ = false;
    activeAtDisable_ = Active();
    editingAtDisable_ = state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert;
  }
}

void TDataSet::EnableControls() {
  if (disableCount_ == 0 || --disableCount_ > 0) return;
  const bool editing = state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert;
  const bool changed = pendingChange_;
  pendingChange_ = false;
  if (Active() != activeAtDisable_) {
    Notify(LinkEvent::kActive);
  } else if (editing != editingAtDisable_) {
    Notify(LinkEvent::kEditing);
  }
  if (changed && Active()) Notify(LinkEvent::kChanged);
}

// ---- Fields ---------------------------------------------------------------------------------

void TDataSet::CreateFields() {
  fields_.clear();
  for (int i = 0; i < fieldDefs_.Count(); ++i) fields_.push_back(std::make_unique<TField>(*this, fieldDefs_.Items(i)));
}

void TDataSet::DestroyFields() { fields_.clear(); }

TField* TDataSet::FindField(std::string_view name) const {
  for (const auto& field : fields_) {
    if (SameName(field->FieldName(), name)) return field.get();
  }
  return nullptr;
}

TField& TDataSet::FieldByName(std::string_view name) const {
  TField* field = FindField(name);
  if (field == nullptr) throw EDatabaseError("Field '" + std::string(name) + "' not found");
  return *field;
}

TFieldValue TDataSet::GetStateFieldValue(TDataSetState state, const TField& field) {
  const TDataSetState saved = SetTempState(state);
  try {
    TFieldValue value = GetFieldData(field);
    RestoreState(saved);
    return value;
  } catch (...) {
    RestoreState(saved);
    throw;
  }
}

void TDataSet::SetStateFieldValue(TDataSetState state, TField& field, const TFieldValue& value) {
  const TDataSetState saved = SetTempState(state);
  try {
    SetFieldData(field, value);
  } catch (...) {
    RestoreState(saved);
    throw;
  }
  RestoreState(saved);
}

void TDataSet::NotifyFieldChange(TField& field) {
  if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert) modified_ = true;
  Notify(LinkEvent::kRecord, 0, &field);
}

void TDataSet::CheckRequiredFields() {
  for (const auto& field : fields_) {
    if (field->Required() && !field->ReadOnly() && field->IsNull()) {
      throw EDatabaseError("Field '" + field->DisplayLabel() + "' must have a value");
    }
  }
}

void TDataSet::InternalHandleException(std::exception_ptr error) noexcept { HandleException(error); }

// ---- Opening and closing --------------------------------------------------------------------

void TDataSet::Open() {
  if (Active()) return;
  Fire(BeforeOpen, *this);
  state_ = TDataSetState::dsOpening;
  try {
    InternalOpen();
    CreateFields();
    BindFields();
    state_ = TDataSetState::dsBrowse;
    ReadEdge(false);
  } catch (...) {
    try {
      InternalClose();
    } catch (...) {
      // The failure to open is the one to report.
    }
    DestroyFields();
    state_ = TDataSetState::dsInactive;
    SetEmpty();
    throw;
  }
  modified_ = false;
  Notify(LinkEvent::kActive);
  Fire(AfterOpen, *this);
  Fire(AfterScroll, *this);
}

void TDataSet::Close() {
  if (!Active()) return;
  if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert || state_ == TDataSetState::dsSetKey) {
    Cancel();
  }
  Fire(BeforeClose, *this);
  // Whatever the source raises while closing, the data set ends closed.
  std::exception_ptr failure;
  try {
    InternalClose();
  } catch (...) {
    failure = std::current_exception();
  }
  DestroyFields();
  state_ = TDataSetState::dsInactive;
  SetEmpty();
  modified_ = false;
  Notify(LinkEvent::kActive);
  if (failure) std::rethrow_exception(failure);
  Fire(AfterClose, *this);
}

void TDataSet::CloseQuietly() noexcept {
  try {
    Close();
  } catch (...) {
    InternalHandleException(std::current_exception());
  }
  if (!Active()) return;
  // A handler refused the close: the source closes all the same.
  try {
    InternalClose();
  } catch (...) {
    InternalHandleException(std::current_exception());
  }
  DestroyFields();
  state_ = TDataSetState::dsInactive;
  SetEmpty();
  modified_ = false;
}

// ---- Navigation ---------------------------------------------------------------------------------

void TDataSet::SetEmpty() {
  bof_ = eof_ = empty_ = true;
}

void TDataSet::ReadEdge(bool last) {
  if (last) {
    InternalLast();
  } else {
    InternalFirst();
  }
  if (GetRecord(last ? TGetMode::gmPrior : TGetMode::gmNext, true) == TGetResult::grOK) {
    bof_ = !last;
    eof_ = last;
    empty_ = false;
  } else {
    SetEmpty();
  }
}

void TDataSet::Resync() {
  for (TGetMode mode : {TGetMode::gmCurrent, TGetMode::gmNext, TGetMode::gmPrior}) {
    if (GetRecord(mode, false) == TGetResult::grOK) {
      bof_ = eof_ = empty_ = false;
      return;
    }
  }
  SetEmpty();
}

void TDataSet::CheckBrowseMode() {
  CheckActive();
  if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert) {
    if (modified_) {
      Post();
    } else {
      Cancel();
    }
  }
}

void TDataSet::JumpToEdge(bool last) {
  CheckBrowseMode();
  Fire(BeforeScroll, *this);
  ReadEdge(last);
  Notify(LinkEvent::kChanged);
  Fire(AfterScroll, *this);
}

void TDataSet::Next() {
  CheckBrowseMode();
  if (eof_ || empty_) return;
  Fire(BeforeScroll, *this);
  // When the shown record is gone, the position is on its successor,
  // which is the next record to show.
  const bool onShown = UpdateCursorPos();
  if (GetRecord(onShown ? TGetMode::gmNext : TGetMode::gmCurrent, true) == TGetResult::grOK) {
    bof_ = false;
    Notify(LinkEvent::kScroll, 1);
  } else {
    eof_ = true;
  }
  Fire(AfterScroll, *this);
}

void TDataSet::Prior() {
  CheckBrowseMode();
  if (bof_ || empty_) return;
  Fire(BeforeScroll, *this);
  UpdateCursorPos();
  if (GetRecord(TGetMode::gmPrior, true) == TGetResult::grOK) {
    eof_ = false;
    Notify(LinkEvent::kScroll, -1);
  } else {
    bof_ = true;
  }
  Fire(AfterScroll, *this);
}

int TDataSet::RecordCount() {
  CheckActive();
  return GetRecordCount();
}

int TDataSet::RecNo() {
  CheckActive();
  return GetRecNo();
}

void TDataSet::SetRecNo(int n) {
  CheckBrowseMode();
  if (n == GetRecNo()) return;
  Fire(BeforeScroll, *this);
  if (InternalSetToRecNo(n)) {
    Resync();
  } else {
    UpdateCursorPos();
  }
  Notify(LinkEvent::kChanged);
  Fire(AfterScroll, *this);
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  Fire(BeforeRefresh, *this);
  UpdateCursorPos();
  InternalRefresh();
  Resync();
  Notify(LinkEvent::kChanged);
  Fire(AfterRefresh, *this);
}

// ---- Editing ----------------------------------------------------------------------------------------

void TDataSet::WithErrorEvent(const TDataSetErrorEvent& event, const std::function<void()>& operation) {
  for (;;) {
    try {
      operation();
      return;
    } catch (const EAbort&) {
      throw;
    } catch (const std::exception& error) {
      if (!event) throw;
      TDataAction action = TDataAction::daFail;
      event(*this, error, action);
      if (action == TDataAction::daFail) throw;
      if (action == TDataAction::daAbort) throw EAbort();
    }
  }
}

void TDataSet::Edit() {
  CheckActive();
  if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert) return;
  if (empty_) {
    Append();
    return;
  }
  CheckBrowseMode();
  if (!GetCanModify()) throw EDatabaseError("Cannot modify a read-only dataset");
  Fire(BeforeEdit, *this);
  WithErrorEvent(OnEditError, [this] { InternalEdit(); });
  state_ = TDataSetState::dsEdit;
  modified_ = false;
  Notify(LinkEvent::kEditing);
  Fire(AfterEdit, *this);
}

void TDataSet::Append() {
  CheckBrowseMode();
  if (!GetCanModify()) throw EDatabaseError("Cannot modify a read-only dataset");
  Fire(BeforeInsert, *this);
  Fire(BeforeScroll, *this);
  insertFromEmpty_ = empty_;
  InternalInitRecord();
  state_ = TDataSetState::dsInsert;
  try {
    Fire(OnNewRecord, *this);
  } catch (...) {
    // The new record is dropped; the record shown before comes back.
    try {
      InternalCancel();
    } catch (...) {
    }
    state_ = TDataSetState::dsBrowse;
    ShowRecordBeforeInsert();
    throw;
  }
  modified_ = false;
  Notify(LinkEvent::kEditing);
  Notify(LinkEvent::kChanged);
  Fire(AfterInsert, *this);
  Fire(AfterScroll, *this);
}

void TDataSet::ShowRecordBeforeInsert() {
  if (insertFromEmpty_) {
    SetEmpty();
    return;
  }
  UpdateCursorPos();
  Resync();
}

void TDataSet::Post() {
  CheckActive();
  if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert) return;
  Fire(BeforePost, *this);
  WithErrorEvent(OnPostError, [this] {
    CheckRequiredFields();
    InternalPost();
  });
  state_ = TDataSetState::dsBrowse;
  modified_ = false;
  Resync();
  Notify(LinkEvent::kEditing);
  Notify(LinkEvent::kChanged);
  Fire(AfterPost, *this);
}

void TDataSet::Cancel() {
  CheckActive();
  if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert) return;
  Fire(BeforeCancel, *this);
  const bool inserting = state_ == TDataSetState::dsInsert;
  InternalCancel();
  state_ = TDataSetState::dsBrowse;
  modified_ = false;
  if (inserting) {
    ShowRecordBeforeInsert();
  } else {
    UpdateCursorPos();
    Resync();
  }
  Notify(LinkEvent::kEditing);
  Notify(LinkEvent::kChanged);
  Fire(AfterCancel, *this);
}

void TDataSet::Delete() {
  CheckActive();
  if (state_ == TDataSetState::dsInsert) {
    Cancel();
    return;
  }
  if (empty_) throw EDatabaseError("Cannot perform this operation on an empty dataset");
  if (!GetCanModify()) throw EDatabaseError("Cannot modify a read-only dataset");
  const bool editing = state_ == TDataSetState::dsEdit;
  Fire(BeforeDelete, *this);
  Fire(BeforeScroll, *this);
  WithErrorEvent(OnDeleteError, [this] { InternalDelete(); });
  state_ = TDataSetState::dsBrowse;
  modified_ = false;
  Resync();
  if (editing) Notify(LinkEvent::kEditing);
  Notify(LinkEvent::kChanged);
  Fire(AfterDelete, *this);
  Fire(AfterScroll, *this);
}

}  // namespace varnis::platform
