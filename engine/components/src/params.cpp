/*
 * Turns parameters held as variants into the engine's block of descriptors, value slots and BLOBs,
 * and reads such a block back. Encode produces one parameter's slot, BuildParamBlock lays the
 * slots end to end, and ToEngineBuffer flattens the block into one run of bytes. FromEngineBuffer
 * checks and splits such a run and passes it to FillFromEngine for decoding. Named parameters
 * share the state of the first one with their name, which the accessors reach through Target. A
 * data type must be set before its value, because setting the type drops the value.
 */
#include "engine/components/params.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "engine/components/engine_text.h"
#include "engine/components/src/component_names.h"
#include "engine/components/table_component.h"
#include "engine/core/table_file_header.h"
#include "engine/support/bcd.h"
#include "engine/support/field_types.h"
#include "platform/core/byte_codec.h"
#include "platform/core/database_error.h"

namespace korvex {

using varnis::platform::DecodeFixed16;
using varnis::platform::DecodeFixed32;
using varnis::platform::DecodeFixed64;
using varnis::platform::EDatabaseError;
using varnis::platform::EncodeFixed16;
using varnis::platform::EncodeFixed32;
using varnis::platform::EncodeFixed64;
using varnis::platform::TField;
using varnis::platform::TFieldValue;

namespace {

// Applies in both directions: BuildParamBlock refuses more, and FromEngineBuffer takes a larger
// count for damage.
constexpr size_t kMaxParams = 1023;
// Descriptors store slot offsets and sizes in 16 bits, so the value area must not grow beyond what
// those can address.
constexpr size_t kMaxValueBuffer = 65535;
// Longer texts travel as BLOB parameters.
constexpr size_t kMaxTextParam = 512;
// The first four bytes of a BLOB slot hold the content's length and the rest stay zero; the
// content itself travels outside the value area.
constexpr size_t kBlobSlotSize = 8;

bool IsTextType(TFieldType type) {
  return type == TFieldType::ftString || type == TFieldType::ftFixedChar || type == TFieldType::ftWideString ||
         type == TFieldType::ftGuid;
}

TFieldType TypeOfVariant(TVariantKind kind) {
  switch (kind) {
    case TVariantKind::SmallInt: return TFieldType::ftSmallint;
    case TVariantKind::Integer: return TFieldType::ftInteger;
    case TVariantKind::Float: return TFieldType::ftFloat;
    case TVariantKind::Currency:
    case TVariantKind::Bcd: return TFieldType::ftBCD;
    case TVariantKind::DateTime: return TFieldType::ftDateTime;
    case TVariantKind::Text: return TFieldType::ftString;
    case TVariantKind::Boolean: return TFieldType::ftBoolean;
    case TVariantKind::LargeInt: return TFieldType::ftLargeint;
    // Byte values end here too, so a parameter given bytes needs its data type set beforehand;
    // with ftUnknown, Encode would throw.
    default: return TFieldType::ftUnknown;
  }
}

// The stored form of one parameter (see BuildParamBlock).
struct TEncoded {
  uint8_t Type = 0;
  uint8_t Subtype = 0;
  uint8_t Scale = 0;
  std::vector<uint8_t> Slot;  // the value's bytes (value size)
  // Filled for BLOBs only; Slot then carries just the length.
  std::vector<uint8_t> Blob;
  // Becomes the byte in front of the slot: 1 for a value, 0 for NULL.
  bool Present = false;
};

std::vector<uint8_t> Fixed(size_t size) { return std::vector<uint8_t>(size, 0); }

TEncoded Encode(const TKORVEXParam& param) {
  const TFieldType type = param.DataType();
  const auto [engineType, engineSubtype] = EngineTypeOf(type);
  if (engineType == 0) throw EDatabaseError(FormatName("No parameter type for parameter '%s'", param.DisplayName()));
  switch (type) {
    case TFieldType::ftADT:
    case TFieldType::ftArray:
    case TFieldType::ftReference:
    case TFieldType::ftDataSet:
      // These types do have engine numbers, so the test for 0 above lets them through and they
      // need a refusal of their own.
      throw EDatabaseError(FormatName("Der Typ von Feld '%s' wird nicht unterst\xC3\xBCtzt", param.DisplayName()));
    default: break;
  }
  TEncoded e{.Type = engineType, .Subtype = engineSubtype};
  // A NULL of a fixed-size type still gets its full zeroed slot, so the layout depends on the type
  // and not on whether a value is there.
  const bool isNull = param.IsNull();
  e.Present = !isNull;
  const Variant& v = param.Value();
  switch (type) {
    case TFieldType::ftSmallint:
    case TFieldType::ftWord:
    case TFieldType::ftBoolean:
      e.Slot = Fixed(2);
      if (!isNull) {
        // The low 16 bits are kept: a word of 40000 is stored as 0x9C40, and FillFromEngine reads
        // it back unsigned for kFieldWord.
        const int32_t n = type == TFieldType::ftBoolean ? (v.AsBoolean() ? 1 : 0) : v.AsInteger();
        EncodeFixed16(e.Slot.data(), static_cast<uint16_t>(n));
      }
      break;
    case TFieldType::ftInteger:
    case TFieldType::ftAutoInc:
      e.Slot = Fixed(4);
      if (!isNull) EncodeFixed32(e.Slot.data(), static_cast<uint32_t>(v.AsInteger()));
      break;
    case TFieldType::ftDate:
      e.Slot = Fixed(4);
      if (!isNull) {
        // The floor drops the time of day, so 45000.75 counts as day 45000 before the shift to the
        // engine's day numbers. FillFromEngine subtracts the same constant.
        const double day = std::floor(v.AsDateTime()) + kDayNumberOfDateTimeZero;
        EncodeFixed32(e.Slot.data(), static_cast<uint32_t>(static_cast<int32_t>(day)));
      }
      break;
    case TFieldType::ftTime:
      e.Slot = Fixed(4);
      if (!isNull) {
        const double dt = v.AsDateTime();
        // Subtracting the floor keeps the fraction positive for dates before day zero: -0.25 gives
        // 0.75 of a day.
        const auto ms = static_cast<int32_t>(std::llround((dt - std::floor(dt)) * kMsPerEngineDay));
        // A time just before midnight can round up to a full day; the remainder wraps it to 0,
        // keeping the value below kMsPerEngineDay.
        EncodeFixed32(e.Slot.data(), static_cast<uint32_t>(ms % kMsPerEngineDay));
      }
      break;
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
      e.Slot = Fixed(8);
      if (!isNull) EncodeFixed64(e.Slot.data(), std::bit_cast<uint64_t>(v.AsFloat()));
      break;
    case TFieldType::ftDateTime:
      e.Slot = Fixed(8);
      if (!isNull) EncodeFixed64(e.Slot.data(), std::bit_cast<uint64_t>(v.AsEngineTimestamp()));
      break;
    case TFieldType::ftLargeint:
      e.Slot = Fixed(8);
      if (!isNull) EncodeFixed64(e.Slot.data(), static_cast<uint64_t>(v.AsLargeInt()));
      break;
    case TFieldType::ftBCD:
      // The scale goes into the descriptor and has to agree with the 4 passed to CurrencyToBCD.
      e.Scale = 4;
      e.Slot = Fixed(kBcdSize);
      if (!isNull) CurrencyToBCD(4, e.Slot.data(), v.AsCurrency());
      break;
    case TFieldType::ftBytes:
    case TFieldType::ftVarBytes:
      // These types have no fixed slot size: the slot is as long as the value, and NULL takes none
      // beyond the presence byte.
      if (!isNull && v.Kind() == TVariantKind::Bytes) e.Slot = v.AsBytes();
      break;
    case TFieldType::ftBlob:
    case TFieldType::ftMemo:
    case TFieldType::ftGraphic:
      e.Slot = Fixed(kBlobSlotSize);
      if (!isNull) {
        if (v.Kind() == TVariantKind::Bytes) {
          e.Blob = v.AsBytes();
        } else {
          const std::string text = ToEngineText(v.AsText(), "parameter " + param.DisplayName());
          e.Blob.assign(text.begin(), text.end());
        }
      }
      break;
    default: {  // the text types
      std::string text = isNull ? std::string() : ToEngineText(v.AsText(), "parameter " + param.DisplayName());
      // Trailing spaces count as content only for ftFixedChar; for the other text types "ab  " is
      // sent as "ab".
      if (type != TFieldType::ftFixedChar) {
        while (!text.empty() && text.back() == ' ') text.pop_back();
      }
      // Empty text is sent as NULL, and so is text of nothing but spaces once it has been trimmed.
      e.Present = !isNull && !text.empty();
      // A wide text goes to the engine as a plain text: the engine form of
      // a parameter text is one byte per character.
      if (type == TFieldType::ftWideString) e.Subtype = 0;
      // The length is that of the converted and trimmed text. 512 characters stay a string with a
      // slot of 513 bytes; 513 characters become a memo BLOB, although the parameter itself keeps
      // its text type.
      if (text.size() > kMaxTextParam) {
        e.Type = kFieldBlob;
        e.Subtype = kSubtypeMemo;
        e.Slot = Fixed(kBlobSlotSize);
        e.Blob.assign(text.begin(), text.end());
      } else {
        e.Slot.assign(text.begin(), text.end());
        // The terminator is part of the slot size, and FillFromEngine stops reading the text at
        // it.
        e.Slot.push_back(0);
      }
      break;
    }
  }
  // Done once after the switch, so that declared BLOBs and long texts turned into BLOBs both get
  // their length. FromEngineBuffer needs it to find where each content ends.
  if (e.Type == kFieldBlob) EncodeFixed32(e.Slot.data(), static_cast<uint32_t>(e.Blob.size()));
  return e;
}

}  // namespace

// ---- Type mapping ------------------------------------------------------------------------

std::pair<uint8_t, uint8_t> EngineTypeOf(TFieldType type) {
  // Gives the engine type and subtype. Types that share an engine type, such as ftFloat and
  // ftCurrency, differ in the subtype alone; {0, 0} means there is no engine form, and callers
  // test the first number.
  switch (type) {
    case TFieldType::ftString: return {kFieldString, 0};
    case TFieldType::ftSmallint: return {kFieldSmallInt, 0};
    case TFieldType::ftInteger: return {kFieldInteger, 0};
    case TFieldType::ftWord: return {kFieldWord, 0};
    case TFieldType::ftBoolean: return {kFieldBoolean, 0};
    case TFieldType::ftFloat: return {kFieldFloat, 0};
    case TFieldType::ftCurrency: return {kFieldFloat, kSubtypeMoney};
    case TFieldType::ftBCD: return {kFieldBcd, 0};
    case TFieldType::ftDate: return {kFieldDate, 0};
    case TFieldType::ftTime: return {kFieldTime, 0};
    case TFieldType::ftDateTime: return {kFieldTimestamp, 0};
    case TFieldType::ftBytes: return {kFieldBytes, 0};
    case TFieldType::ftVarBytes: return {kFieldVarBytes, 0};
    case TFieldType::ftAutoInc: return {kFieldInteger, kSubtypeAutoInc};
    case TFieldType::ftBlob: return {kFieldBlob, 0};
    case TFieldType::ftMemo: return {kFieldBlob, kSubtypeMemo};
    case TFieldType::ftGraphic: return {kFieldBlob, kSubtypeGraphic};
    case TFieldType::ftFixedChar: return {kFieldString, kSubtypeFixedText};
    case TFieldType::ftWideString: return {kFieldString, kSubtypeWideText};
    case TFieldType::ftLargeint: return {kFieldLargeInt, 0};
    case TFieldType::ftADT: return {20, 0};
    case TFieldType::ftArray: return {21, 0};
    case TFieldType::ftReference: return {22, 0};
    case TFieldType::ftDataSet: return {23, 0};
    case TFieldType::ftGuid: return {kFieldString, kSubtypeGuid};
    default: return {0, 0};
  }
}

TFieldType FieldTypeOfEngine(uint8_t type, uint8_t subtype) {
  // Reverses EngineTypeOf and also accepts 13 and 19, which that function does not produce. An
  // unknown subtype falls back to the plain type, an unknown type to ftUnknown.
  switch (type) {
    case kFieldString:
      return subtype == kSubtypeFixedText ? TFieldType::ftFixedChar
             : subtype == kSubtypeWideText ? TFieldType::ftWideString
             : subtype == kSubtypeGuid     ? TFieldType::ftGuid
                                           : TFieldType::ftString;
    case kFieldDate: return TFieldType::ftDate;
    case kFieldBlob:
      return (subtype == 22 || subtype == 24 || subtype == 33) ? TFieldType::ftMemo
             : subtype == kSubtypeGraphic                     ? TFieldType::ftGraphic
                                                              : TFieldType::ftBlob;
    case kFieldBoolean: return TFieldType::ftBoolean;
    case kFieldSmallInt: return TFieldType::ftSmallint;
    case kFieldInteger: return subtype == kSubtypeAutoInc ? TFieldType::ftAutoInc : TFieldType::ftInteger;
    case kFieldFloat: return subtype == kSubtypeMoney ? TFieldType::ftCurrency : TFieldType::ftFloat;
    case kFieldBcd: return TFieldType::ftBCD;
    case kFieldBytes: return TFieldType::ftBytes;
    case kFieldTime: return TFieldType::ftTime;
    case kFieldTimestamp: return TFieldType::ftDateTime;
    case kFieldWord: return TFieldType::ftWord;
    case 13: return TFieldType::ftInteger;
    case kFieldVarBytes: return TFieldType::ftVarBytes;
    case kFieldLargeInt:
    case 19: return TFieldType::ftLargeint;
    case 20: return TFieldType::ftADT;
    case 21: return TFieldType::ftArray;
    case 22: return TFieldType::ftReference;
    case 23: return TFieldType::ftDataSet;
    default: return TFieldType::ftUnknown;
  }
}

bool IsBlobFieldType(TFieldType type) {
  return type == TFieldType::ftBlob || type == TFieldType::ftMemo || type == TFieldType::ftGraphic;
}

// ---- TKORVEXParam ------------------------------------------------------------------------

TKORVEXParam& TKORVEXParam::Target() const {
  // A named parameter uses the state of the first one with its name, so when two are called "id",
  // setting either sets both. Unnamed ones stand for themselves and are not searched for.
  if (name_.empty()) return const_cast<TKORVEXParam&>(*this);
  TKORVEXParam* first = owner_->FindParam(name_);
  return first != nullptr ? *first : const_cast<TKORVEXParam&>(*this);
}

// Renames this object and not its target, so the type and value seen through it may afterwards be
// those of another parameter.
void TKORVEXParam::SetName(std::string_view name) { name_ = name; }

std::string TKORVEXParam::DisplayName() const {
  if (!name_.empty()) return name_;
  for (int i = 0; i < owner_->Count(); ++i) {
    // Compares addresses in list order and counts from one: the unnamed parameter at index 2 is
    // shown as "Param3".
    if (&owner_->Items(i) == this) return "Param" + std::to_string(i + 1);
  }
  return "Param";
}

TFieldType TKORVEXParam::DataType() const { return Target().dataType_; }

void TKORVEXParam::SetDataType(TFieldType type) {
  TKORVEXParam& t = Target();
  // The old value is dropped even when the type stays the same, because a value is kept in the
  // form of its type. The bound flag is left alone.
  t.dataType_ = type;
  t.value_ = Variant();
  t.isNull_ = true;
}

const Variant& TKORVEXParam::Value() const { return Target().value_; }

void TKORVEXParam::SetValue(const Variant& value) {
  TKORVEXParam& t = Target();
  // An unassigned variant makes the parameter unbound, while Null makes it bound and null.
  t.bound_ = !value.IsUnassigned();
  t.isNull_ = value.IsUnassignedOrNull();
  // A type already set is kept, and Encode later converts the value to it: an integer given to an
  // ftFloat parameter is sent as a float.
  if (t.dataType_ == TFieldType::ftUnknown) t.dataType_ = TypeOfVariant(value.Kind());
  t.value_ = value;
}

bool TKORVEXParam::Bound() const { return Target().bound_; }
void TKORVEXParam::SetBound(bool bound) { Target().bound_ = bound; }

void TKORVEXParam::Clear() {
  TKORVEXParam& t = Target();
  // Type and bound flag survive, so a cleared parameter can still be sent as a typed NULL.
  t.isNull_ = true;
  t.value_ = Variant();
}

bool TKORVEXParam::IsNull() const {
  const TKORVEXParam& t = Target();
  return t.isNull_ || t.value_.IsUnassignedOrNull();
}

void TKORVEXParam::SetTyped(TFieldType type, const Variant& value) {
  SetDataType(type);
  SetValue(value);
}

void TKORVEXParam::Assign(const TKORVEXParam& source) {
  // The type goes first because setting it drops the value, and the bound flag follows SetValue
  // because that sets the flag itself.
  SetDataType(source.DataType());
  if (source.IsNull()) {
    Clear();
  } else {
    SetValue(source.Value());
  }
  SetBound(source.Bound());
  // The name changes last: until then the setters above address the target of the old name.
  name_ = source.name_;
}

void TKORVEXParam::AssignField(const TField& field) {
  TFieldType type = field.DataType();
  // A memo field with a Size above 512 is treated as text; Encode turns the value into a memo BLOB
  // again if it is longer than the limit.
  if (type == TFieldType::ftMemo && field.Size() > static_cast<int>(kMaxTextParam)) type = TFieldType::ftString;
  // Here the name is set first, in contrast to Assign, so the type and value go to the target of
  // the field's name.
  name_ = field.FieldName();
  SetDataType(type);
  const TFieldValue value = field.Value();
  if (value.IsNull()) {
    Clear();
  } else {
    Variant v;
    switch (type) {
      case TFieldType::ftDate:
      case TFieldType::ftTime:
      case TFieldType::ftDateTime: v = Variant::FromDateTime(value.AsFloat()); break;
      case TFieldType::ftLargeint: v = Variant(value.AsInteger()); break;
      case TFieldType::ftSmallint:
      case TFieldType::ftWord:
      case TFieldType::ftInteger:
      case TFieldType::ftAutoInc: v = Variant(static_cast<int32_t>(value.AsInteger())); break;
      case TFieldType::ftBoolean: v = Variant(value.AsBoolean()); break;
      case TFieldType::ftFloat:
      case TFieldType::ftCurrency:
      case TFieldType::ftBCD: v = Variant(value.AsFloat()); break;
      case TFieldType::ftBytes:
      case TFieldType::ftVarBytes:
      case TFieldType::ftBlob:
      case TFieldType::ftGraphic: v = Variant::FromBytes(value.AsBytes()); break;
      default: v = Variant(value.AsString()); break;
    }
    SetValue(v);
  }
  // Needed for a null field, since Clear does not touch the flag; a parameter taken from a field
  // counts as bound either way.
  SetBound(true);
}

void TKORVEXParam::AssignTo(TField& field) const {
  if (IsNull()) {
    field.Clear();
    return;
  }
  const Variant& v = Value();
  // The kind of the stored value decides the conversion, not the declared data type. Currency and
  // BCD values pass through a double.
  switch (v.Kind()) {
    case TVariantKind::Boolean: field.SetValue(TFieldValue(v.AsBoolean())); break;
    case TVariantKind::SmallInt:
    case TVariantKind::Integer:
    case TVariantKind::LargeInt: field.SetValue(TFieldValue(v.AsLargeInt())); break;
    case TVariantKind::Float:
    case TVariantKind::Currency:
    case TVariantKind::Bcd: field.SetValue(TFieldValue(v.AsFloat())); break;
    case TVariantKind::DateTime: field.SetValue(TFieldValue(v.AsDateTime())); break;
    case TVariantKind::Bytes: field.SetValue(TFieldValue(v.AsBytes())); break;
    default: field.SetValue(TFieldValue(v.AsText())); break;
  }
}

void TKORVEXParam::AssignDataSet(TKORVEXDBDataSet& dataSet) {
  std::vector<uint8_t> image;
  // The whole data set is saved as one byte image and becomes the BLOB value; AssignTo for a data
  // set loads it back.
  dataSet.SaveToStream(image);
  SetAsBlob(std::move(image));
}

void TKORVEXParam::AssignTo(TKORVEXDBDataSet& dataSet) const {
  const Variant& v = Value();
  // A value that is not bytes, NULL included, loads an empty image.
  dataSet.LoadFromStream(v.Kind() == TVariantKind::Bytes ? v.AsBytes() : std::vector<uint8_t>());
}

bool TKORVEXParam::IsEqual(const TKORVEXParam& other) const {
  const Variant& a = Value();
  const Variant& b = other.Value();
  // Kinds must match before values are compared, so a SmallInt 1 and an Integer 1 are not equal.
  if (a.Kind() != b.Kind()) return false;
  if (!a.IsUnassigned() && !(a == b)) return false;
  // The names compared are the objects' own, while type, null state and bound flag come from the
  // targets.
  return name_ == other.name_ && DataType() == other.DataType() && IsNull() == other.IsNull() &&
         Bound() == other.Bound();
}

// ---- TKORVEXParams -----------------------------------------------------------------------

TKORVEXParam& TKORVEXParams::Add(std::string_view name) {
  // Duplicate names are accepted, which is what Target resolves. The items are held by pointer, so
  // the returned reference stays valid when the list grows.
  items_.push_back(std::make_unique<TKORVEXParam>(*this));
  items_.back()->name_ = name;
  return *items_.back();
}

TKORVEXParam* TKORVEXParams::FindParam(std::string_view name) const {
  for (const auto& item : items_) {
    if (SameComponentName(item->name_, name)) return item.get();
  }
  return nullptr;
}

TKORVEXParam& TKORVEXParams::ParamByName(std::string_view name) const {
  TKORVEXParam* param = FindParam(name);
  if (param == nullptr) throw EDatabaseError(FormatName("Parameter '%s' nicht gefunden", name));
  return *param;
}

void TKORVEXParams::AssignValues(const TKORVEXParams& source) {
  for (const auto& item : source.items_) {
    // Names found on one side only are skipped: own parameters without a counterpart keep their
    // values.
    if (TKORVEXParam* own = FindParam(item->name_)) own->Assign(*item);
  }
}

void TKORVEXParams::Assign(const TKORVEXParams& source) {
  if (&source == this) return;
  Clear();
  for (const auto& item : source.items_) {
    TKORVEXParam& copy = Add(item->name_);
    // Copies the members directly, because the setters go through Target and the second of two
    // equal names would overwrite the first.
    copy.dataType_ = item->dataType_;
    copy.value_ = item->value_;
    copy.isNull_ = item->isNull_;
    copy.bound_ = item->bound_;
  }
}

bool TKORVEXParams::IsEqual(const TKORVEXParams& other) const {
  if (Count() != other.Count()) return false;
  for (int i = 0; i < Count(); ++i) {
    // Compares by position, so the same parameters in another order are not equal.
    if (!Items(i).IsEqual(other.Items(i))) return false;
  }
  return true;
}

TParamBlock TKORVEXParams::BuildParamBlock() const {
  TParamBlock block;
  if (items_.empty()) return block;
  if (items_.size() > kMaxParams) {
    throw EDatabaseError("A statement takes at most " + std::to_string(kMaxParams) + " parameters, not " +
                         std::to_string(items_.size()));
  }
  std::vector<TEncoded> encoded;
  size_t total = 0;
  for (const auto& item : items_) {
    encoded.push_back(Encode(*item));
    // One presence byte and the slot for each parameter. A smallint and the text "ab" take 1 + 2
    // and 1 + 3 bytes, 7 in all, at offsets 0 and 3.
    total += 1 + encoded.back().Slot.size();
  }
  // Checked before the descriptors are written, since the casts to 16 bits below would cut larger
  // offsets and sizes silently.
  if (total > kMaxValueBuffer) {
    throw EDatabaseError("The parameter values take " + std::to_string(total) + " bytes; at most " +
                         std::to_string(kMaxValueBuffer) + " fit");
  }
  block.Descriptors.resize(items_.size());
  block.Values.assign(total, 0);
  block.Blobs.resize(items_.size());
  size_t offset = 0;
  for (size_t i = 0; i < items_.size(); ++i) {
    TEncoded& e = encoded[i];
    uint8_t* d = block.Descriptors[i].Bytes().data();
    // Parameter numbers start at 1.
    EncodeFixed16(d + kFieldDescNumberOffset, static_cast<uint16_t>(i + 1));
    EncodeShortText(d + kFieldDescNameOffset, 60,
                    ToEngineText(items_[i]->name_, "the parameter name").substr(0, 60));
    d[kFieldDescTypeOffset] = e.Type;
    d[kFieldDescSubtypeOffset] = e.Subtype;
    EncodeFixed16(d + kFieldDescStorageSizeOffset, static_cast<uint16_t>(e.Slot.size()));
    d[kFieldDescStorageScaleOffset] = e.Scale;
    // The offset points at the presence byte; the value starts one byte later, which the readers
    // allow for with slot + 1.
    EncodeFixed16(d + kFieldDescRecordOffsetOffset, static_cast<uint16_t>(offset));
    block.Values[offset] = e.Present ? 1 : 0;
    if (!e.Slot.empty()) std::memcpy(&block.Values[offset + 1], e.Slot.data(), e.Slot.size());
    block.Blobs[i] = std::move(e.Blob);
    offset += 1 + e.Slot.size();
  }
  // Pointers and spans refer to the block's own vectors, so they are taken last, when those no
  // longer change size. Resizing Descriptors or Blobs afterwards would leave them dangling.
  for (const TFieldDesc& d : block.Descriptors) block.Pointers.push_back(&d);
  for (const auto& blob : block.Blobs) block.BlobSpans.emplace_back(blob);
  return block;
}

void TKORVEXParams::FillFromEngine(int count, std::span<const uint8_t> descriptors, std::span<const uint8_t> values,
                                   std::span<const std::span<const uint8_t>> blobs) {
  Clear();
  for (int i = 0; i < count; ++i) {
    const size_t at = static_cast<size_t>(i) * kFieldDescSize;
    // An incomplete descriptor ends the reading; the parameters before it are kept.
    if (at + kFieldDescSize > descriptors.size()) break;
    const uint8_t* d = descriptors.data() + at;
    const uint8_t type = d[kFieldDescTypeOffset];
    const uint8_t subtype = d[kFieldDescSubtypeOffset];
    const size_t size = DecodeFixed16(d + kFieldDescStorageSizeOffset);
    const size_t slot = DecodeFixed16(d + kFieldDescRecordOffsetOffset);
    TKORVEXParam& param = Add(FromEngineText(DecodeShortText(d + kFieldDescNameOffset, 60)));
    // Members are written directly here as well, so parameters with equal names keep the values
    // sent for them.
    param.dataType_ = FieldTypeOfEngine(type, subtype);
    // A slot outside the value area or a presence byte of 0 leaves a parameter that has a name and
    // a type but no value.
    if (slot + 1 + size > values.size() || values[slot] == 0) continue;
    const uint8_t* v = values.data() + slot + 1;
    Variant value;
    switch (type) {
      case kFieldString: {
        // The text ends at the first zero or at the end of the slot: "ab" in a slot of 5 bytes
        // gives length 2.
        size_t length = 0;
        while (length < size && v[length] != 0) ++length;
        value = Variant(FromEngineText(std::string_view(reinterpret_cast<const char*>(v), length)));
        break;
      }
      case kFieldDate:
        value = Variant::FromDateTime(static_cast<int32_t>(DecodeFixed32(v)) - double{kDayNumberOfDateTimeZero});
        break;
      case kFieldBlob: {
        const size_t length = size >= 4 ? DecodeFixed32(v) : 0;
        std::span<const uint8_t> bytes;
        if (static_cast<size_t>(i) < blobs.size()) bytes = blobs[static_cast<size_t>(i)];
        // The length from the slot is limited to the bytes supplied, so a missing BLOB yields an
        // empty value.
        bytes = bytes.first(std::min(length, bytes.size()));
        if (param.dataType_ == TFieldType::ftMemo) {
          value = Variant(FromEngineText(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
        } else {
          // Graphic BLOBs also become plain ftBlob on this path; memos keep their type and are
          // converted to UTF-8.
          param.dataType_ = TFieldType::ftBlob;
          value = Variant::FromBytes(std::vector<uint8_t>(bytes.begin(), bytes.end()));
        }
        break;
      }
      case kFieldBoolean: value = Variant(DecodeFixed16(v) != 0); break;
      case kFieldSmallInt: value = Variant(static_cast<int16_t>(DecodeFixed16(v))); break;
      // Widened without a sign: 0xFFFF is 65535 here, whereas the smallint case above reads it as
      // -1.
      case kFieldWord: value = Variant(static_cast<int32_t>(DecodeFixed16(v))); break;
      case kFieldInteger: value = Variant(static_cast<int32_t>(DecodeFixed32(v))); break;
      case kFieldFloat: {
        const double real = std::bit_cast<double>(DecodeFixed64(v));
        // The money subtype is rounded to whole currency units, which removes the small errors of
        // the binary fraction.
        value = subtype == kSubtypeMoney ? Variant::FromCurrency(std::llround(real * kCurrencyOne)) : Variant(real);
        break;
      }
      case kFieldBcd: {
        Currency c = 0;
        // A slot that is too short or digits that cannot be decoded give 0, and the parameter is
        // not null.
        if (size < kBcdSize || !TryBCDToCurrency(v, c)) c = 0;
        value = Variant::FromCurrency(c);
        break;
      }
      case kFieldTime:
        value = Variant::FromDateTime(static_cast<int32_t>(DecodeFixed32(v)) / double{kMsPerEngineDay});
        break;
      case kFieldTimestamp:
        value = Variant::FromEngineTimestamp(std::bit_cast<double>(DecodeFixed64(v)));
        break;
      case kFieldLargeInt: value = Variant(static_cast<int64_t>(DecodeFixed64(v))); break;
      case kFieldBytes:
      case kFieldVarBytes: value = Variant::FromBytes(std::vector<uint8_t>(v, v + size)); break;
      // Continues the outer loop, so a parameter of a type not handled here stays in the list
      // without a value.
      default: continue;
    }
    param.value_ = std::move(value);
    param.isNull_ = false;
  }
}

std::vector<uint8_t> TKORVEXParams::ToEngineBuffer() const {
  const TParamBlock block = BuildParamBlock();
  std::vector<uint8_t> buffer;
  // The order is descriptors, a four-byte length of the value area, the value area, then the BLOB
  // contents. The parameter count is not included and has to travel beside the buffer, as
  // OutputCount does for server procedures.
  for (const TFieldDesc& d : block.Descriptors) buffer.insert(buffer.end(), d.Bytes().begin(), d.Bytes().end());
  uint8_t length[4];
  EncodeFixed32(length, static_cast<uint32_t>(block.Values.size()));
  buffer.insert(buffer.end(), length, length + 4);
  buffer.insert(buffer.end(), block.Values.begin(), block.Values.end());
  // Contents follow one another without separators; their lengths are in the slots of the value
  // area.
  for (const auto& blob : block.Blobs) buffer.insert(buffer.end(), blob.begin(), blob.end());
  return buffer;
}

void TKORVEXParams::FromEngineBuffer(int count, std::span<const uint8_t> buffer) {
  const auto damaged = [] { return EDatabaseError("The parameter buffer is damaged"); };
  // The count comes from outside the buffer and is checked before it is used to compute sizes.
  if (count < 0 || static_cast<size_t>(count) > kMaxParams) throw damaged();
  const size_t descriptorBytes = static_cast<size_t>(count) * kFieldDescSize;
  if (buffer.size() < descriptorBytes + 4) throw damaged();
  const size_t valueBytes = DecodeFixed32(buffer.data() + descriptorBytes);
  // The check above guarantees that this subtraction cannot wrap; adding valueBytes to the other
  // sizes instead could overflow where size_t is narrow.
  if (buffer.size() - descriptorBytes - 4 < valueBytes) throw damaged();
  const std::span<const uint8_t> descriptors = buffer.first(descriptorBytes);
  const std::span<const uint8_t> values = buffer.subspan(descriptorBytes + 4, valueBytes);
  std::span<const uint8_t> rest = buffer.subspan(descriptorBytes + 4 + valueBytes);
  std::vector<std::span<const uint8_t>> blobs(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const uint8_t* d = descriptors.data() + static_cast<size_t>(i) * kFieldDescSize;
    const size_t slot = DecodeFixed16(d + kFieldDescRecordOffsetOffset);
    const size_t size = DecodeFixed16(d + kFieldDescStorageSizeOffset);
    // Stricter than FillFromEngine, which skips such a slot: a bad offset here would also make the
    // BLOB lengths unreadable.
    if (slot + 1 + size > values.size()) throw damaged();
    // Other types own no bytes behind the value area, so rest must not move for them.
    if (d[kFieldDescTypeOffset] != kFieldBlob || size < 4) continue;
    const size_t length = DecodeFixed32(values.data() + slot + 1);
    if (length > rest.size()) throw damaged();
    // Contents are handed out in parameter order: with lengths 10 and 5, the first BLOB gets bytes
    // 0 to 9 of rest and the second bytes 10 to 14. A null BLOB written by Encode has length 0 and
    // takes nothing.
    blobs[static_cast<size_t>(i)] = rest.first(length);
    rest = rest.subspan(length);
  }
  // The spans point into the caller's buffer; decoding copies the values out, so the buffer is not
  // needed after this call.
  FillFromEngine(count, descriptors, values, blobs);
}

}  // namespace korvex
