// TKORVEXParams: the values for the "?" markers of an SQL statement, and
// the arguments of custom functions and server procedures.
//
// A parameter has a name, a data type, a value (a Variant) and a bound
// mark. Several items may share a name: the value, type and null state of
// every item go to the first item of that name (compared without regard to
// case), so all items of one name share one value.
//
// The engine form (BuildParamBlock, FillFromEngine): one 768-byte field
// descriptor per parameter (number, name, engine type and subtype, value
// size, scale, slot offset) and a value buffer holding one slot per
// parameter, a presence byte (1 a value, 0 NULL) followed by the value in
// the engine's stored form. A text of more than 512 characters and every
// BLOB travel as BLOB parameters: the slot holds the 32-bit length and a
// zero reference, and the bytes themselves are handed beside the buffer
// (Blobs), never as an address. Texts lose their trailing blanks (a
// fixed-character text keeps them); an empty text is NULL. A set the engine
// form cannot hold (more than 1023 parameters, a buffer over 65535 bytes)
// is refused with EDatabaseError naming the limit.
//
// Texts are UTF-8 here and Windows-1252 in the engine form (engine_text.h).
// Misuse raises EDatabaseError: "Parameter '%s' nicht gefunden", "No
// parameter type for parameter '%s'", "Typ für Feld '%s' ist unbekannt",
// "Der Typ von Feld '%s' wird nicht unterstützt".
//
// Ownership: the collection owns its items; references stay valid until
// the item is removed or the collection cleared. Used by one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/components/variant.h"
#include "engine/core/field_descriptors.h"
#include "platform/core/data_set.h"

namespace korvex {

using varnis::platform::TFieldType;

// The engine type and subtype of a data type (0, 0 for a type the engine
// has no form for), and the data type of an engine type and subtype.
std::pair<uint8_t, uint8_t> EngineTypeOf(TFieldType type);
TFieldType FieldTypeOfEngine(uint8_t type, uint8_t subtype);
// ftBlob, ftMemo, ftGraphic: values kept as bytes.
bool IsBlobFieldType(TFieldType type);

class TKORVEXParams;
class TKORVEXDBDataSet;

class TKORVEXParam {
 public:
  explicit TKORVEXParam(TKORVEXParams& owner) : owner_(&owner) {}
  TKORVEXParam(const TKORVEXParam&) = delete;
  TKORVEXParam& operator=(const TKORVEXParam&) = delete;

  const std::string& Name() const { return name_; }
  void SetName(std::string_view name);
  // The name, or "Param<n>" for an unnamed item.
  std::string DisplayName() const;

  // These go to the first item of the same name.
  TFieldType DataType() const;
  // Stores the type and clears the value.
  void SetDataType(TFieldType type);
  const Variant& Value() const;
  // Bound unless the value is Unassigned; null for Unassigned and Null; an
  // ftUnknown type is taken from the variant's kind.
  void SetValue(const Variant& value);
  bool Bound() const;
  void SetBound(bool bound);
  void Clear();
  bool IsNull() const;

  // Typed writers: the type, then the value.
  void SetAsSmallInt(int16_t value) { SetTyped(TFieldType::ftSmallint, Variant(value)); }
  void SetAsWord(uint16_t value) { SetTyped(TFieldType::ftWord, Variant(static_cast<int32_t>(value))); }
  void SetAsInteger(int32_t value) { SetTyped(TFieldType::ftInteger, Variant(value)); }
  void SetAsBoolean(bool value) { SetTyped(TFieldType::ftBoolean, Variant(value)); }
  void SetAsFloat(double value) { SetTyped(TFieldType::ftFloat, Variant(value)); }
  void SetAsCurrency(double value) { SetTyped(TFieldType::ftCurrency, Variant(value)); }
  void SetAsBCD(Currency value) { SetTyped(TFieldType::ftBCD, Variant::FromCurrency(value)); }
  void SetAsDate(TDateTime value) { SetTyped(TFieldType::ftDate, Variant::FromDateTime(value)); }
  void SetAsTime(TDateTime value) { SetTyped(TFieldType::ftTime, Variant::FromDateTime(value)); }
  void SetAsDateTime(TDateTime value) { SetTyped(TFieldType::ftDateTime, Variant::FromDateTime(value)); }
  void SetAsLargeInt(int64_t value) { SetTyped(TFieldType::ftLargeint, Variant(value)); }
  void SetAsString(std::string_view value) { SetTyped(TFieldType::ftString, Variant(value)); }
  void SetAsMemo(std::string_view value) { SetTyped(TFieldType::ftMemo, Variant(value)); }
  void SetAsBlob(std::vector<uint8_t> value) { SetTyped(TFieldType::ftBlob, Variant::FromBytes(std::move(value))); }
  // Typed readers: 0, false or "" for a null parameter.
  int32_t AsInteger() const { return IsNull() ? 0 : Value().AsInteger(); }
  bool AsBoolean() const { return IsNull() ? false : Value().AsBoolean(); }
  double AsFloat() const { return IsNull() ? 0 : Value().AsFloat(); }
  Currency AsCurrency() const { return IsNull() ? 0 : Value().AsCurrency(); }
  int64_t AsLargeInt() const { return IsNull() ? 0 : Value().AsLargeInt(); }
  TDateTime AsDateTime() const { return IsNull() ? 0 : Value().AsDateTime(); }
  std::string AsString() const { return IsNull() ? std::string() : Value().AsText(); }

  // Type, value (or clear), Bound and Name of another parameter.
  void Assign(const TKORVEXParam& source);
  // A field's type (a memo over 512 gives ftString), value (NULL clears)
  // and name; Bound.
  void AssignField(const varnis::platform::TField& field);
  // The field takes the value.
  void AssignTo(varnis::platform::TField& field) const;
  // A table's or query's records as their stream image (ftBlob), and back
  // into a table or an open query.
  void AssignDataSet(TKORVEXDBDataSet& dataSet);
  void AssignTo(TKORVEXDBDataSet& dataSet) const;
  bool IsEqual(const TKORVEXParam& other) const;

 private:
  friend class TKORVEXParams;
  TKORVEXParam& Target() const;
  void SetTyped(TFieldType type, const Variant& value);

  TKORVEXParams* owner_;
  std::string name_;
  TFieldType dataType_ = TFieldType::ftUnknown;
  Variant value_;
  bool isNull_ = true;
  bool bound_ = false;
};

// The engine form of a parameter set (see above). Pointers() point into
// Descriptors and stay valid while the block lives.
struct TParamBlock {
  std::vector<TFieldDesc> Descriptors;
  std::vector<const TFieldDesc*> Pointers;
  std::vector<uint8_t> Values;
  // One entry per parameter: the bytes of a BLOB parameter, else empty.
  std::vector<std::vector<uint8_t>> Blobs;
  std::vector<std::span<const uint8_t>> BlobSpans;
  uint16_t Count() const { return static_cast<uint16_t>(Descriptors.size()); }
};

class TKORVEXParams {
 public:
  TKORVEXParams() = default;
  TKORVEXParams(const TKORVEXParams&) = delete;
  TKORVEXParams& operator=(const TKORVEXParams&) = delete;

  int Count() const { return static_cast<int>(items_.size()); }
  TKORVEXParam& Items(int index) const { return *items_.at(static_cast<size_t>(index)); }
  TKORVEXParam& Add(std::string_view name = {});
  void Clear() { items_.clear(); }
  // The first item of the name, without regard to case; null when none.
  TKORVEXParam* FindParam(std::string_view name) const;
  // Raises "Parameter '%s' nicht gefunden".
  TKORVEXParam& ParamByName(std::string_view name) const;
  // Each item of `source` is taken over by the item of the same name here;
  // the others stay.
  void AssignValues(const TKORVEXParams& source);
  // A copy of every item of `source`.
  void Assign(const TKORVEXParams& source);
  bool IsEqual(const TKORVEXParams& other) const;

  // The engine form of the set.
  TParamBlock BuildParamBlock() const;
  // Replaces the items by those of an engine form: `descriptors` holds
  // `count` 768-byte descriptors, `values` the slots; a BLOB parameter's
  // bytes come from `blobs` (one entry per parameter, or none at all).
  void FillFromEngine(int count, std::span<const uint8_t> descriptors, std::span<const uint8_t> values,
                      std::span<const std::span<const uint8_t>> blobs);

  // The engine form in one buffer (a server procedure's parameters): the
  // descriptors, the 32-bit length of the value block, the value block,
  // then the bytes of each BLOB parameter in parameter order. Reading
  // refuses a buffer that does not hold what its descriptors name
  // ("The parameter buffer is damaged").
  std::vector<uint8_t> ToEngineBuffer() const;
  void FromEngineBuffer(int count, std::span<const uint8_t> buffer);

 private:
  std::vector<std::unique_ptr<TKORVEXParam>> items_;
};

}  // namespace korvex
