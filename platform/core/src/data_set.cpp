/*
 * Holds the shared behaviour of a data set: variant field values with their conversions, the
 * fields, the links that are told of changes, and the cursor with its browse, edit and insert
 * states. Reading, moving and storing are left to the source through calls such as GetRecord,
 * InternalPost and InternalRefresh, while this code keeps state_, bof_, eof_, empty_ and modified_
 * in step around them. A move posts or cancels a pending edit, fires the before event, reads a
 * record with its calculated fields, tells the links and then fires the after event. Handlers may
 * throw at these points, so the order of steps decides what state remains.
 */
#include "platform/core/data_set.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "platform/core/exception_hook.h"
#include "platform/core/format_settings.h"

namespace varnis::platform {

// Folds only A to Z, independent of any locale; other bytes, such as those of an umlaut, must
// match exactly.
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
  // Null becomes an empty text, so null and an empty string can't be told apart in the result.
  // Bytes are copied one for one with no change of encoding.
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
      // An int64_t ends near 9.22e18, so the check refuses larger magnitudes, infinities and NaN
      // before llrint, whose result would be unspecified for them.
      if (!std::isfinite(value) || std::fabs(value) > 9.2e18) {
        throw EDatabaseError("'" + FloatToStr(value) + "' is not a valid integer value");
      }
      // Rounds by the current rounding mode; under the default one halves go to the even
      // neighbour, so 2.5 gives 2 and 3.5 gives 4.
      return std::llrint(value);
    }
    int64_t operator()(const std::string& value) const {
      int64_t result = 0;
      const char* end = value.data() + value.size();
      const auto [ptr, error] = std::from_chars(value.data(), end, result);
      // from_chars stops at the first character it can't use, so the whole text must be consumed:
      // "12a" raises. Leading blanks or a plus sign raise too, as does a number beyond int64_t,
      // which comes back as an error code.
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
  // Text counts only as True or False in any letter case. The text "1" therefore raises, although
  // the integer 1 is true.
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

// Only null, bytes and text have a byte form; numbers and booleans raise rather than expose their
// memory layout.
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

// The number comes from CreateFields and is negative, which keeps these fields apart from those of
// the source and lets CalcSlot find their value. They start as not required, since their values
// are computed.
TField::TField(TDataSet& dataSet, const TCalcFieldDef& definition, int fieldNo)
    : dataSet_(dataSet),
      fieldName_(definition.Name),
      fieldNo_(fieldNo),
      dataType_(definition.DataType),
      size_(definition.Size),
      required_(false),
      kind_(definition.Kind),
      lookup_(definition) {}

TFieldValue TField::Value() const {
  // While OnValidate runs, the field reads as the proposed value, so a handler can check it
  // through the ordinary accessors before it is stored.
  if (validating_ != nullptr) return *validating_;
  return dataSet_.GetFieldData(*this);
}

void TField::Validate(const TFieldValue& value) {
  if (!OnValidate) return;
  // Only a pointer to the caller's value is kept. It must be cleared on both ways out, or later
  // reads would go through a pointer to an object that may be gone.
  validating_ = &value;
  try {
    OnValidate(*this);
  } catch (...) {
    validating_ = nullptr;
    throw;
  }
  validating_ = nullptr;
}

bool TField::IsIndexField() const { return dataSet_.GetIsIndexField(*this); }

namespace {

// A date, time or date-time value as the day number the field keeps: a
// text in the forms of the format settings, a number as it is.
TFieldValue DateTimeOf(TFieldType type, const TFieldValue& value) {
  const auto* text = std::get_if<std::string>(&value.Get());
  // Anything but text goes through AsFloat, so a byte string raises here and a number is taken as
  // a day count.
  if (text == nullptr) return TFieldValue(value.AsFloat());
  TDateTime parsed = 0;
  const bool valid = type == TFieldType::ftDate   ? TryStrToDate(*text, parsed)
                     : type == TFieldType::ftTime ? TryStrToTime(*text, parsed)
                                                  : TryStrToDateTime(*text, parsed);
  if (!valid) {
    throw EDatabaseError("'" + *text + "' is not a valid " +
                         (type == TFieldType::ftDate   ? "date"
                          : type == TFieldType::ftTime ? "time"
                                                       : "date and time"));
  }
  return TFieldValue(static_cast<double>(parsed));
}

}  // namespace

// Brings a value into the form the field type keeps, and raises when it can't be converted.
// SetValue and SetOldValue both pass through here before the data set receives the value.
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
  // Text types have already returned above, so an empty string stays an empty string for them. For
  // the remaining types it means null: assigning "" to an integer or date field clears it instead
  // of raising.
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
    case TFieldType::ftDate:
    case TFieldType::ftTime:
    case TFieldType::ftDateTime:
      return DateTimeOf(type, value);
    case TFieldType::ftBytes:
    case TFieldType::ftVarBytes:
    case TFieldType::ftBlob:
    case TFieldType::ftGraphic:
      return TFieldValue(value.AsBytes());
    default:
      // Types without a case of their own pass through unconverted.
      return value;
  }
}

void TField::SetValue(const TFieldValue& value) { dataSet_.SetFieldData(*this, ForFieldType(dataType_, value)); }

std::string TField::AsString() const {
  const TFieldValue value = Value();
  // Only numeric values get a date or time format. Null and text take the plain conversion,
  // because AsFloat would turn null into day 0 and show it as a real date.
  const bool number = std::holds_alternative<int64_t>(value.Get()) || std::holds_alternative<double>(value.Get());
  if (!number) return value.AsString();
  switch (dataType_) {
    case TFieldType::ftDate: return FormatDateTime("ddddd", value.AsFloat());
    case TFieldType::ftTime: return FormatDateTime("tt", value.AsFloat());
    case TFieldType::ftDateTime: return FormatDateTime("c", value.AsFloat());
    default: return value.AsString();
  }
}

// The old value is read by the same GetFieldData as the current one; the temporary state tells it
// which is wanted.
TFieldValue TField::OldValue() const { return dataSet_.GetStateFieldValue(TDataSetState::dsOldValue, *this); }

void TField::SetOldValue(const TFieldValue& value) {
  dataSet_.SetStateFieldValue(TDataSetState::dsOldValue, *this, ForFieldType(dataType_, value));
}

// ---- Links --------------------------------------------------------------------------

TDataLink::~TDataLink() { SetDataSet(nullptr); }

// Leaves the old data set before joining the new one, so a link is listed in one data set at a
// time. The early return keeps a repeated assignment from doing needless work, and null just
// detaches.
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
  // Clears the pointers directly. Going through SetDataSet would call RemoveLink and erase from
  // links_ while this loop walks it.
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

// Switches the state without telling the links. The caller must hand the returned state to
// RestoreState on both the normal and the throwing path.
TDataSetState TDataSet::SetTempState(TDataSetState state) {
  const TDataSetState previous = state_;
  state_ = state;
  return previous;
}

void TDataSet::Notify(LinkEvent event, int distance, TField* field) {
  // While controls are disabled the event itself is dropped; only the fact that something happened
  // survives, and EnableControls makes a single change notice of it.
  if (ControlsDisabled()) {
    pendingChange_ = true;
    return;
  }
  // A link may detach itself while it is told.
  const std::vector<TDataLink*> links = links_;
  for (TDataLink* link : links) {
    // The loop runs over a copy, which may still hold a link that an earlier callback detached or
    // destroyed. Looking it up in links_ first avoids calling such a link.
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
  // Only the outermost call takes the snapshot; nested calls just count, so the comparison in
  // EnableControls spans the whole disabled stretch.
  if (disableCount_++ == 0) {
    pendingChange_ = false;
    activeAtDisable_ = Active();
    editingAtDisable_ = state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert;
  }
}

void TDataSet::EnableControls() {
  // A call without a matching DisableControls is ignored, and inner calls of a nested pair only
  // lower the count.
  if (disableCount_ == 0 || --disableCount_ > 0) return;
  const bool editing = state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert;
  const bool changed = pendingChange_;
  pendingChange_ = false;
  // Compares the ends of the disabled stretch, not the steps between. A set closed and opened
  // again meanwhile yields no active notice, only the change notice below. One that was opened
  // yields both, active first.
  if (Active() != activeAtDisable_) {
    Notify(LinkEvent::kActive);
  } else if (editing != editingAtDisable_) {
    Notify(LinkEvent::kEditing);
  }
  if (changed && Active()) Notify(LinkEvent::kChanged);
}

// ---- Fields ---------------------------------------------------------------------------------

void TDataSet::CreateFields() {
  // Runs after the source is open, when its definitions are known. Source fields come first and
  // calculated ones after them, an order that SetFields relies on for its positions. Earlier
  // TField pointers become invalid here.
  fields_.clear();
  calcValues_.clear();
  for (int i = 0; i < fieldDefs_.Count(); ++i) fields_.push_back(std::make_unique<TField>(*this, fieldDefs_.Items(i)));
  for (size_t i = 0; i < calcFieldDefs_.size(); ++i) {
    const TCalcFieldDef& definition = calcFieldDefs_[i];
    // Finds clashes with source fields, which AddCalculatedField can't see because the data set is
    // still closed then.
    if (FindField(definition.Name) != nullptr) {
      throw EDatabaseError("Duplicate field name '" + definition.Name + "'");
    }
    // Slot i gets number -i - 1: slot 0 becomes -1 and slot 2 becomes -3. CalcSlot reverses this.
    fields_.push_back(std::make_unique<TField>(*this, definition, -static_cast<int>(i) - 1));
  }
  calcValues_.resize(calcFieldDefs_.size());
}

void TDataSet::DestroyFields() {
  fields_.clear();
  calcValues_.clear();
}

// Splits at semicolons, trims blanks and drops empty parts: "A; B;;" gives A and B. A list of
// nothing but separators gives no names.
std::vector<std::string> SplitFieldNames(std::string_view list) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string_view::npos) end = list.size();
    std::string_view name = list.substr(start, end - start);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    if (!name.empty()) names.emplace_back(name);
    start = end + 1;
  }
  return names;
}

void TDataSet::AddCalculatedField(std::string_view name, TFieldType dataType, int size) {
  TCalcFieldDef definition;
  definition.Name = name;
  definition.DataType = dataType;
  definition.Size = size;
  definition.Kind = TFieldKind::fkCalculated;
  // The fields are built from these definitions during Open, so a definition added to an open set
  // would have neither field nor value slot.
  if (Active()) throw EDatabaseError("Cannot perform this operation on an open dataset");
  if (name.empty()) throw EDatabaseError("Feldname fehlt");
  for (const TCalcFieldDef& other : calcFieldDefs_) {
    if (SameName(other.Name, name)) throw EDatabaseError("Duplicate field name '" + std::string(name) + "'");
  }
  calcFieldDefs_.push_back(std::move(definition));
}

void TDataSet::AddLookupField(std::string_view name, TFieldType dataType, int size, TDataSet& lookupDataSet,
                              std::string_view keyFields, std::string_view lookupKeyFields,
                              std::string_view lookupResultField) {
  // Key names pair up by position, so both lists must have the same length: "A;B" needs two lookup
  // keys. A data set can't look up in itself.
  const size_t keys = SplitFieldNames(keyFields).size();
  if (keys == 0 || keys != SplitFieldNames(lookupKeyFields).size() || lookupResultField.empty() ||
      &lookupDataSet == this) {
    throw EDatabaseError("Lookup information for field '" + std::string(name) + "' is incomplete");
  }
  // Makes the remaining checks and appends the definition, so back() below is the new entry. If it
  // throws, nothing was added.
  AddCalculatedField(name, dataType, size);
  TCalcFieldDef& definition = calcFieldDefs_.back();
  definition.Kind = TFieldKind::fkLookup;
  // Only the address is kept, so the lookup data set must live as long as this one may calculate.
  definition.LookupDataSet = &lookupDataSet;
  definition.KeyFields = keyFields;
  definition.LookupKeyFields = lookupKeyFields;
  definition.LookupResultField = lookupResultField;
}

// Without a lookup of its own a source answers null, and lookup fields that point to it stay
// empty.
TFieldValue TDataSet::Lookup(std::string_view, const std::vector<TFieldValue>&, std::string_view) { return {}; }

size_t TDataSet::CalcSlot(const TField& field) const {
  const int slot = -field.FieldNo() - 1;
  // Also catches a field while no slots exist, as after DestroyFields, and a source field, which
  // has no slot at all.
  if (!field.Calculated() || slot < 0 || static_cast<size_t>(slot) >= calcValues_.size()) {
    throw EDatabaseError("Field '" + field.FieldName() + "' is not a calculated field of this dataset");
  }
  return static_cast<size_t>(slot);
}

TFieldValue TDataSet::GetCalcFieldData(const TField& field) const {
  switch (state_) {
    case TDataSetState::dsBrowse:
    case TDataSetState::dsBlockRead:
      if (empty_) return {};
      break;
    case TDataSetState::dsEdit:
    case TDataSetState::dsInsert:
    case TDataSetState::dsCalcFields:
      break;
    // Other states, dsOldValue among them, read as null: calculated values are held only for the
    // present record.
    default:
      return {};
  }
  return calcValues_[CalcSlot(field)];
}

void TDataSet::SetCalcFieldData(const TField& field, const TFieldValue& value) { calcValues_[CalcSlot(field)] = value; }

void TDataSet::ClearCalcFields() { std::fill(calcValues_.begin(), calcValues_.end(), TFieldValue()); }

void TDataSet::GetCalcFields() {
  if (!HasCalcFields()) return;
  // Clears first, so a handler that skips a field doesn't leave the value of the previous record
  // in it. NotifyFieldChange calls CalculateFields directly and keeps such values.
  ClearCalcFields();
  CalculateFields();
}

void TDataSet::CalculateFields() {
  if (!HasCalcFields()) return;
  // In this state calculated fields can be read, and changes to fields count neither as an edit
  // nor as a reason to calculate again.
  const TDataSetState saved = SetTempState(TDataSetState::dsCalcFields);
  try {
    for (const auto& field : fields_) {
      if (field->FieldKind() != TFieldKind::fkLookup) continue;
      const TCalcFieldDef& lookup = field->LookupInfo();
      TFieldValue value;
      // A closed lookup data set gives null rather than an error.
      if (lookup.LookupDataSet->Active()) {
        std::vector<TFieldValue> keys;
        for (const std::string& name : SplitFieldNames(lookup.KeyFields)) keys.push_back(FieldByName(name).Value());
        const bool anyNull = std::any_of(keys.begin(), keys.end(), [](const TFieldValue& key) { return key.IsNull(); });
        // One null key is enough to leave the result null; the lookup data set isn't asked.
        if (!anyNull) value = lookup.LookupDataSet->Lookup(lookup.LookupKeyFields, keys, lookup.LookupResultField);
      }
      SetCalcFieldData(*field, value);
    }
    // Runs after the lookup fields are filled, so the handler can build on their values.
    Fire(OnCalcFields, *this);
  } catch (...) {
    RestoreState(saved);
    throw;
  }
  RestoreState(saved);
}

// A failing calculation doesn't fail the read. The record counts as read with its calculated
// fields null, and the exception waits in calcFailure_ until the caller has finished its move and
// calls RaiseCalcFailure.
TGetResult TDataSet::ReadRecord(TGetMode mode, bool doCheck) {
  const TGetResult result = GetRecord(mode, doCheck);
  if (result == TGetResult::grOK && HasCalcFields()) {
    try {
      GetCalcFields();
    } catch (...) {
      ClearCalcFields();
      // Resync may read more than once and handlers may move the cursor; the first failure is
      // kept.
      if (!calcFailure_) calcFailure_ = std::current_exception();
    }
  }
  return result;
}

void TDataSet::RaiseCalcFailure() {
  if (!calcFailure_) return;
  std::exception_ptr failure = calcFailure_;
  // Cleared before the throw, so a failure is reported once and doesn't surface again in the next
  // operation.
  calcFailure_ = nullptr;
  std::rethrow_exception(failure);
}

// The pointer stays valid only until the fields are rebuilt or destroyed, which closing does.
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
    // The state must be back before the value is returned, or the data set would stay in the
    // borrowed state.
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
  const bool editing = state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert;
  // A key being edited is modified as a record is.
  if (editing || state_ == TDataSetState::dsSetKey) modified_ = true;
  // Only a change to an ordinary field calculates again; a calculated field set during an edit
  // just notifies the links.
  if (editing && autoCalcFields_ && !field.Calculated() && HasCalcFields()) {
    try {
      CalculateFields();
    } catch (...) {
      // The links hear of the field even when the calculation fails, so they don't go on showing
      // its former value.
      Notify(LinkEvent::kRecord, 0, &field);
      throw;
    }
  }
  Notify(LinkEvent::kRecord, 0, &field);
}

void TDataSet::CheckRequiredFields() {
  for (const auto& field : fields_) {
    // Stops at the first empty required field. Read-only fields are passed over, since the check
    // would otherwise block posting.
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
    // The order matters: the open source supplies the definitions, the fields are made from them
    // and bound, and only then can a record be read and calculated.
    InternalOpen();
    CreateFields();
    BindFields();
    state_ = TDataSetState::dsBrowse;
    ReadEdge(false);
  } catch (...) {
    try {
      // Also runs when InternalOpen itself failed, so a source must be able to close from a
      // half-open condition.
      InternalClose();
    } catch (...) {
      // The failure to open is the one to report.
    }
    DestroyFields();
    state_ = TDataSetState::dsInactive;
    SetEmpty();
    // A failure kept from reading the first record would otherwise be raised by a later operation
    // that has nothing to do with it.
    calcFailure_ = nullptr;
    throw;
  }
  modified_ = false;
  Notify(LinkEvent::kActive);
  // A calculation failure leaves the data set open with its first record; only AfterOpen and
  // AfterScroll are skipped.
  RaiseCalcFailure();
  Fire(AfterOpen, *this);
  Fire(AfterScroll, *this);
}

void TDataSet::Close() {
  if (!Active()) return;
  if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert || state_ == TDataSetState::dsSetKey) {
    // Closing drops an unfinished edit, even a modified one; to keep it, it must be posted
    // beforehand.
    Cancel();
  }
  // A handler can refuse by throwing: nothing has been released yet, so the data set stays open.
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
  blockReadSize_ = 0;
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
  // Close gets past InternalClose to the inactive state even when that throws, so the set is still
  // active only if an earlier step threw, such as Cancel or BeforeClose.
  if (!Active()) return;
  // A handler refused the close: the source closes all the same.
  try {
    InternalClose();
  } catch (...) {
    InternalHandleException(std::current_exception());
  }
  DestroyFields();
  state_ = TDataSetState::dsInactive;
  blockReadSize_ = 0;
  SetEmpty();
  modified_ = false;
}

// ---- Navigation ---------------------------------------------------------------------------------

void TDataSet::SetEmpty() {
  // With both edge flags set, Next and Prior return before they ask the source.
  bof_ = eof_ = empty_ = true;
}

void TDataSet::ReadEdge(bool last) {
  if (last) {
    InternalLast();
  } else {
    InternalFirst();
  }
  // InternalFirst and InternalLast place the cursor outside the records, so the first one is
  // reached with gmNext and the last with gmPrior. With a single record First sets only bof_; eof_
  // follows when Next finds nothing more.
  if (ReadRecord(last ? TGetMode::gmPrior : TGetMode::gmNext, true) == TGetResult::grOK) {
    bof_ = !last;
    eof_ = last;
    empty_ = false;
  } else {
    SetEmpty();
  }
}

// Shows the record at the cursor, else the next, else the one before. After deleting the last of
// three records the first two tries find nothing and the second record is shown. Both edge flags
// end false, even if the record happens to be the first or last.
void TDataSet::Resync() {
  for (TGetMode mode : {TGetMode::gmCurrent, TGetMode::gmNext, TGetMode::gmPrior}) {
    if (ReadRecord(mode, false) == TGetResult::grOK) {
      bof_ = eof_ = empty_ = false;
      return;
    }
  }
  SetEmpty();
}

// A modified record is posted and an untouched one cancelled. Since Post may throw, callers run
// this before they change anything. Block reading and key editing pass through unchanged.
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
  NotifyMove(LinkEvent::kChanged);
  RaiseCalcFailure();
  Fire(AfterScroll, *this);
}

void TDataSet::Next() {
  CheckBrowseMode();
  if (eof_ || empty_) return;
  Fire(BeforeScroll, *this);
  // When the shown record is gone, the position is on its successor,
  // which is the next record to show.
  const bool onShown = UpdateCursorPos();
  if (ReadRecord(onShown ? TGetMode::gmNext : TGetMode::gmCurrent, true) == TGetResult::grOK) {
    bof_ = false;
    NotifyMove(LinkEvent::kScroll, 1);
  } else {
    // No record was read, so the last one stays shown and only the flag changes. AfterScroll fires
    // all the same.
    eof_ = true;
  }
  RaiseCalcFailure();
  Fire(AfterScroll, *this);
}

void TDataSet::Prior() {
  CheckBrowseMode();
  if (bof_ || empty_) return;
  Fire(BeforeScroll, *this);
  // The result isn't needed, unlike in Next: if the shown record is gone the cursor is on its
  // successor, and the record before that is still the right one.
  UpdateCursorPos();
  if (ReadRecord(TGetMode::gmPrior, true) == TGetResult::grOK) {
    eof_ = false;
    NotifyMove(LinkEvent::kScroll, -1);
  } else {
    bof_ = true;
  }
  RaiseCalcFailure();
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
    // The source couldn't go there, so the cursor returns to the shown record.
    UpdateCursorPos();
  }
  NotifyMove(LinkEvent::kChanged);
  RaiseCalcFailure();
  Fire(AfterScroll, *this);
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  Fire(BeforeRefresh, *this);
  // Puts the source on the shown record first, so that Resync can find the same place again after
  // the refresh.
  UpdateCursorPos();
  InternalRefresh();
  Resync();
  NotifyMove(LinkEvent::kChanged);
  RaiseCalcFailure();
  Fire(AfterRefresh, *this);
}

// A positive size enters block reading, in which moves don't notify the links; zero or less leaves
// it and sends one change notice for all of them.
void TDataSet::SetBlockReadSize(int size) {
  if (size > 0) {
    CheckActive();
    if (state_ != TDataSetState::dsBlockRead) {
      // Pending edits must be settled first, because the next line overwrites the state that marks
      // them.
      CheckBrowseMode();
      state_ = TDataSetState::dsBlockRead;
    }
    blockReadSize_ = size;
    return;
  }
  blockReadSize_ = 0;
  if (state_ == TDataSetState::dsBlockRead) {
    state_ = TDataSetState::dsBrowse;
    Notify(LinkEvent::kChanged);
  }
}

void TDataSet::EndBlockRead() {
  if (state_ == TDataSetState::dsBlockRead) SetBlockReadSize(0);
}

void TDataSet::NotifyMove(LinkEvent event, int distance) {
  if (state_ != TDataSetState::dsBlockRead) Notify(event, distance);
}

// ---- Editing ----------------------------------------------------------------------------------------

void TDataSet::WithErrorEvent(const TDataSetErrorEvent& event, const std::function<void()>& operation) {
  // Repeats the operation until it succeeds or the event gives up. An action other than fail or
  // abort means retry, so the handler should have removed the cause, or the loop goes round again.
  for (;;) {
    try {
      operation();
      return;
    } catch (const EAbort&) {
      // An abort is a deliberate stop and passes on without asking the event.
      throw;
    } catch (const std::exception& error) {
      if (!event) throw;
      // A handler that leaves the action alone gets the original exception rethrown.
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
  EndBlockRead();
  if (empty_) {
    // With no record to edit, editing means adding one, so the state ends as dsInsert.
    Append();
    return;
  }
  CheckBrowseMode();
  if (!GetCanModify()) throw EDatabaseError("Cannot modify a read-only dataset");
  Fire(BeforeEdit, *this);
  WithErrorEvent(OnEditError, [this] { InternalEdit(); });
  // Set only after the source has agreed; a failed InternalEdit leaves the data set browsing.
  state_ = TDataSetState::dsEdit;
  modified_ = false;
  Notify(LinkEvent::kEditing);
  Fire(AfterEdit, *this);
}

void TDataSet::Append() {
  CheckBrowseMode();
  EndBlockRead();
  if (!GetCanModify()) throw EDatabaseError("Cannot modify a read-only dataset");
  Fire(BeforeInsert, *this);
  Fire(BeforeScroll, *this);
  // Kept for a later Cancel, which must know whether there is a record to go back to.
  insertFromEmpty_ = empty_;
  InternalInitRecord();
  ClearCalcFields();
  // Set before OnNewRecord, so the handler can fill fields with defaults as in any insert.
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
    // The handler's failure is the one to report.
    calcFailure_ = nullptr;
    throw;
  }
  // Defaults set by OnNewRecord don't count as changes. Moving away from an otherwise untouched
  // new record therefore cancels it instead of posting it.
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
  // The insert may have moved the source's cursor, so it goes back to the shown record before the
  // reread.
  UpdateCursorPos();
  Resync();
}

void TDataSet::Post() {
  CheckActive();
  if (state_ == TDataSetState::dsSetKey) {
    EndKeyEditing(true);
    return;
  }
  if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert) return;
  Fire(BeforePost, *this);
  WithErrorEvent(OnPostError, [this] {
    // Inside the guarded operation, so OnPostError also hears of a missing value and can fill it
    // and retry.
    CheckRequiredFields();
    InternalPost();
  });
  // Reached only on success; a failed post leaves the record in edit or insert with its values.
  state_ = TDataSetState::dsBrowse;
  modified_ = false;
  Resync();
  Notify(LinkEvent::kEditing);
  Notify(LinkEvent::kChanged);
  RaiseCalcFailure();
  Fire(AfterPost, *this);
}

void TDataSet::Cancel() {
  CheckActive();
  if (state_ == TDataSetState::dsSetKey) {
    EndKeyEditing(false);
    return;
  }
  if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert) return;
  Fire(BeforeCancel, *this);
  // Read before the state changes, because an insert and an edit restore the view differently.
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
  RaiseCalcFailure();
  Fire(AfterCancel, *this);
}

// Assigns by position in field order; a shorter list leaves the remaining fields alone. The length
// is checked before the first assignment, but a value that fails to convert leaves earlier ones
// set.
void TDataSet::SetFields(const std::vector<TFieldValue>& values) {
  CheckEditing();
  if (values.size() > fields_.size()) throw EDatabaseError("Field index out of range");
  for (size_t i = 0; i < values.size(); ++i) fields_[i]->SetValue(values[i]);
}

void TDataSet::AppendRecord(const std::vector<TFieldValue>& values) {
  CheckActive();
  // Checked before Append, so a list that is too long doesn't start an insert or fire its events.
  if (values.size() > fields_.size()) throw EDatabaseError("Field index out of range");
  Append();
  try {
    SetFields(values);
    Post();
  } catch (...) {
    // Cancels only while the insert is still open. If the failure came after the record was
    // stored, as from AfterPost, the state is already dsBrowse and the record stays.
    if (state_ == TDataSetState::dsInsert) {
      try {
        Cancel();
      } catch (...) {
        // The failure of the record is the one to report.
      }
    }
    throw;
  }
}

void TDataSet::Delete() {
  CheckActive();
  // A record being inserted isn't stored yet, so deleting it just cancels the insert.
  if (state_ == TDataSetState::dsInsert) {
    Cancel();
    return;
  }
  if (empty_) throw EDatabaseError("Cannot perform this operation on an empty dataset");
  if (!GetCanModify()) throw EDatabaseError("Cannot modify a read-only dataset");
  EndBlockRead();
  // Remembered here because the state is overwritten below. An edit in progress isn't posted
  // first; its changes go with the record.
  const bool editing = state_ == TDataSetState::dsEdit;
  DoBeforeDelete();
  Fire(BeforeScroll, *this);
  WithErrorEvent(OnDeleteError, [this] { InternalDelete(); });
  state_ = TDataSetState::dsBrowse;
  modified_ = false;
  Resync();
  if (editing) Notify(LinkEvent::kEditing);
  Notify(LinkEvent::kChanged);
  RaiseCalcFailure();
  Fire(AfterDelete, *this);
  Fire(AfterScroll, *this);
}

}  // namespace varnis::platform
