/*
 * Holds the editable definitions of fields and indexes and reports edits through the collection
 * that owns them. A setter that changes something calls Changed, which passes to the owner's
 * ItemChanged; the collection then calls onChanged_ at once, or just marks the change as pending
 * while an update is open. Compound edits such as Add and Assign run inside InUpdate, so listeners
 * hear one notice instead of one per setter. Failed lookups and bad input raise EDatabaseError,
 * except where a method returns a null pointer.
 */
#include "platform/core/field_defs.h"

#include "platform/core/data_set.h"
#include "platform/core/database_error.h"

namespace varnis::platform {

int DefaultFieldSize(TFieldType type) {
  switch (type) {
    case TFieldType::ftString:
    case TFieldType::ftFixedChar:
    case TFieldType::ftWideString:
      return 20;
    case TFieldType::ftBytes:
    case TFieldType::ftVarBytes:
      return 16;
    case TFieldType::ftBCD:
      return 4;
    case TFieldType::ftArray:
      return 10;
    case TFieldType::ftGuid:
      return 38;
    default:
      return 0;
  }
}

// Throws for a size the type cannot have. Zero returns before the switch and so passes for every
// type; the string, byte and GUID types otherwise take 1 to 512, so 512 passes and 513 throws.
void ValidateFieldSize(TFieldType type, int size) {
  if (size == 0) return;
  bool fits = false;
  switch (type) {
    case TFieldType::ftString:
    case TFieldType::ftBytes:
    case TFieldType::ftVarBytes:
    case TFieldType::ftFixedChar:
    case TFieldType::ftWideString:
    case TFieldType::ftGuid:
      fits = size >= 1 && size <= 512;
      break;
    case TFieldType::ftBCD:
      fits = size <= 32;
      break;
    default:
      break;
  }
  if (!fits) throw EDatabaseError("Ungültige Feldgröße");
}

// ---- Collections -------------------------------------------------------------

void TDefCollectionBase::EndUpdate() {
  // The guard keeps a surplus EndUpdate from driving the counter below zero. With nested updates
  // only the call that brings it back to 0 goes on to notify.
  if (updating_ > 0) --updating_;
  if (updating_ == 0 && pending_) {
    // Cleared before the callback runs, so a change made inside onChanged_ is recorded as a new
    // one and not wiped afterwards.
    pending_ = false;
    if (onChanged_) onChanged_();
  }
}

void TDefCollectionBase::ItemChanged() {
  if (updating_ > 0) {
    pending_ = true;
    return;
  }
  if (onChanged_) onChanged_();
}

// Skips the updater once updated_ is set. The flag is set after the call, so an updater that
// throws leaves it false and the next Update tries again.
void TDefCollectionBase::Update() {
  if (updated_ || !updater_) return;
  updater_();
  updated_ = true;
}

namespace {

// Runs `change` inside one update of `collection` (when there is one).
template <typename Change>
void InUpdate(TDefCollectionBase* collection, Change&& change) {
  if (collection == nullptr) {
    change();
    return;
  }
  collection->BeginUpdate();
  try {
    change();
  } catch (...) {
    // Closes the update on failure too; otherwise updating_ would stay above zero and ItemChanged
    // would go on marking changes as pending without a notice.
    collection->EndUpdate();
    throw;
  }
  collection->EndUpdate();
}

}  // namespace

// ---- Field definitions ---------------------------------------------------------

void TFieldDef::Changed() {
  if (owner_ != nullptr) owner_->ItemChanged();
}

void TFieldDef::SetName(std::string_view name) {
  name_ = name;
  Changed();
}

void TFieldDef::SetFieldNo(int number) {
  fieldNo_ = number;
  Changed();
}

// Replaces the size with the new type's default, so a size that differs from it has to be set
// after the type, as Assign and Add do.
void TFieldDef::SetDataType(TFieldType type) {
  dataType_ = type;
  size_ = DefaultFieldSize(type);
  Changed();
}

void TFieldDef::SetSize(int size) {
  size_ = size;
  if (dataType_ != TFieldType::ftUnknown && size != 0) ValidateFieldSize(dataType_, size);
  Changed();
}

void TFieldDef::SetRequired(bool required) {
  required_ = required;
  Changed();
}

void TFieldDef::SetDefaultValue(std::string_view text) {
  defaultValue_ = text;
  Changed();
}

void TFieldDef::SetMinValue(std::string_view text) {
  minValue_ = text;
  Changed();
}

void TFieldDef::SetMaxValue(std::string_view text) {
  maxValue_ = text;
  Changed();
}

void TFieldDef::SetDescription(std::string_view text) {
  description_ = text;
  Changed();
}

void TFieldDef::SetCharCase(TFieldCharCase charCase) {
  charCase_ = charCase;
  Changed();
}

void TFieldDef::SetCompression(uint8_t level) {
  compression_ = level;
  Changed();
}

void TFieldDef::Assign(const TFieldDef& source, bool withExtras) {
  // The order of the setters matters: SetDataType resets size_, so SetSize has to follow it to
  // keep the source's size.
  InUpdate(owner_, [&] {
    SetFieldNo(source.fieldNo_);
    SetName(source.name_);
    SetDataType(source.dataType_);
    SetSize(source.size_);
    SetRequired(source.required_);
    if (!withExtras) return;
    SetDefaultValue(source.defaultValue_);
    SetMinValue(source.minValue_);
    SetMaxValue(source.maxValue_);
    SetDescription(source.description_);
    SetCharCase(source.charCase_);
    SetCompression(source.compression_);
  });
}

TFieldDef& TFieldDefs::Add(int fieldNo, std::string_view name, TFieldType dataType, int size, bool required,
                           std::string_view defaultValue, std::string_view minValue, std::string_view maxValue,
                           std::string_view description, TFieldCharCase charCase, uint8_t compression) {
  if (name.empty()) throw EDatabaseError("Feldname fehlt");
  auto item = std::make_unique<TFieldDef>(this);
  TFieldDef* added = nullptr;
  InUpdate(this, [&] {
    item->SetFieldNo(fieldNo);
    item->SetName(name);
    item->SetDataType(dataType);
    item->SetSize(size);
    item->SetRequired(required);
    item->SetDefaultValue(defaultValue);
    item->SetMinValue(minValue);
    item->SetMaxValue(maxValue);
    item->SetDescription(description);
    item->SetCharCase(charCase);
    item->SetCompression(compression);
    // Ownership moves last: if a setter throws, for example on a bad size, item is still the sole
    // owner and destroys the half-built definition.
    added = &Take(std::move(item));
  });
  return *added;
}

TFieldDef* TFieldDefs::FindDef(std::string_view name) const {
  for (const auto& item : items_) {
    if (SameName(item->Name(), name)) return item.get();
  }
  return nullptr;
}

TFieldDef& TFieldDefs::Find(std::string_view name) const {
  TFieldDef* found = FindDef(name);
  if (found == nullptr) throw EDatabaseError("Das Feld '" + std::string(name) + "' wurde nicht gefunden");
  return *found;
}

// ---- Index definitions ---------------------------------------------------------

void TIndexDef::Changed() {
  if (owner_ != nullptr) owner_->ItemChanged();
}

void TIndexDef::SetName(std::string_view name) {
  name_ = name;
  Changed();
}

std::string TIndexDef::Fields() const { return (options_ & ixExpression) != 0 ? std::string() : fields_; }

// Setting a field list also ends expression mode, so the same text still counts as a change while
// ixExpression is set.
void TIndexDef::SetFields(std::string_view fields) {
  if (fields == fields_ && (options_ & ixExpression) == 0) return;
  options_ = static_cast<TIndexOptions>(options_ & ~ixExpression);
  fields_ = fields;
  Changed();
}

void TIndexDef::SetDescFields(std::string_view fields) {
  if (fields == descFields_) return;
  if (!fields.empty()) options_ = static_cast<TIndexOptions>(options_ | ixDescending);
  descFields_ = fields;
  Changed();
}

void TIndexDef::SetOptions(TIndexOptions options) {
  if (options == options_) return;
  options_ = options;
  // Descending without named fields means all of them: with fields_ "A;B", descFields_ becomes
  // "A;B" too.
  if ((options & ixDescending) != 0 && descFields_.empty()) descFields_ = fields_;
  Changed();
}

void TIndexDef::SetCompression(TIndexCompression compression) {
  compression_ = compression;
  Changed();
}

void TIndexDef::SetNoKeyStatistics(bool on) {
  noKeyStatistics_ = on;
  Changed();
}

std::string TIndexDef::DisplayName() const {
  if (name_.empty() && (options_ & ixPrimary) != 0) return "<Primary>";
  return name_;
}

void TIndexDef::Assign(const TIndexDef& source, bool withExtras) {
  InUpdate(owner_, [&] {
    SetName(source.name_);
    // Written directly, not through the setters, which would alter related members: SetFields
    // clears ixExpression and SetDescFields can switch on ixDescending.
    fields_ = source.fields_;
    descFields_ = source.descFields_;
    options_ = source.options_;
    compression_ = withExtras ? source.compression_ : TIndexCompression::icNone;
    noKeyStatistics_ = withExtras && source.noKeyStatistics_;
    Changed();
  });
}

TIndexDef& TIndexDefs::Add(std::string_view name, std::string_view fields, TIndexOptions options,
                           std::string_view descFields, TIndexCompression compression, bool noKeyStatistics) {
  for (const auto& item : items_) {
    if (SameName(item->Name(), name)) throw EDatabaseError("Doppelter Indexname '" + std::string(name) + "'");
  }
  auto item = std::make_unique<TIndexDef>(this);
  TIndexDef* added = nullptr;
  InUpdate(this, [&] {
    item->SetName(name);
    item->SetFields(fields);
    item->SetDescFields(descFields);
    // Set after the fields because SetFields clears ixExpression. The descending bit that
    // SetDescFields may have turned on is merged in, since options alone could drop it.
    item->SetOptions(static_cast<TIndexOptions>(options | (item->Options() & ixDescending)));
    item->SetCompression(compression);
    item->SetNoKeyStatistics(noKeyStatistics);
    added = &Take(std::move(item));
  });
  return *added;
}

TIndexDef& TIndexDefs::Find(std::string_view name) {
  for (const auto& item : items_) {
    if (SameName(item->Name(), name)) return *item;
  }
  throw EDatabaseError("Index '" + std::string(name) + "' wurde nicht gefunden");
}

// Looks for an exact field list first and only then for an index whose leading fields match, so a
// longer index never wins over an exact one. Descending and expression indexes are passed over in
// both rounds.
TIndexDef* TIndexDefs::FindIndexForFields(std::string_view fields, bool caseInsensitive) {
  Update();
  auto eligible = [&](const TIndexDef& item) {
    if ((item.Options() & (ixDescending | ixExpression)) != 0) return false;
    return !caseInsensitive || (item.Options() & ixCaseInsensitive) != 0;
  };
  for (const auto& item : items_) {
    if (eligible(*item) && SameName(item->Fields(), fields)) return item.get();
  }
  for (const auto& item : items_) {
    if (!eligible(*item)) continue;
    const std::string own = item->Fields();
    if (own.size() < fields.size() || !SameName(std::string_view(own).substr(0, fields.size()), fields)) continue;
    // The match must end at a field boundary: "A;B" is found in "A;B;C", while "A" is not found in
    // "AB;C".
    if (own.size() == fields.size() || own[fields.size()] == ';') return item.get();
  }
  return nullptr;
}

TIndexDef& TIndexDefs::GetIndexForFields(std::string_view fields) {
  TIndexDef* found = FindIndexForFields(fields, false);
  if (found == nullptr) throw EDatabaseError("Kein Index für die Felder '" + std::string(fields) + "' vorhanden");
  return *found;
}

}  // namespace varnis::platform
