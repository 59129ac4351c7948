// The cursor's access to single fields of a record buffer and to the field
// and index descriptors.
#include <algorithm>
#include <cstring>
#include <string>

#include "engine/core/data_cursor.h"
#include "engine/support/engine_error.h"
#include "engine/support/field_types.h"
#include "engine/support/index_key.h"
#include "engine/support/locale.h"
#include "platform/core/byte_codec.h"

namespace korvex {

using varnis::platform::DecodeFixed16;
using varnis::platform::DecodeFixed32;
using varnis::platform::EncodeFixed16;

namespace {

// Moves single field values between a record buffer and a caller's value area, and finds field
// descriptors by position, stored number or name. A stored field is a NULL byte at the
// descriptor's offset, 0 for NULL, with the value behind it; system fields have negative numbers
// and no such byte, and are not written here. The numbered getters and setters find a descriptor
// and hand over to ReadFieldValue or WriteFieldValue. Lookups that return a reference raise an
// error when nothing fits; those that return a pointer give null.
constexpr uint8_t kCaseLower = 1;
// Only these two values of a field's case byte change a text; with any other it is stored as
// given.
constexpr uint8_t kCaseUpper = 2;

// The stored 16 bits are read as signed, so 0xFFFF is -1. IsSystemField rests on that sign.
int16_t NumberOf(const TFieldDesc& desc) {
  return static_cast<int16_t>(DecodeFixed16(&desc.Bytes()[kFieldDescNumberOffset]));
}
std::string NameOf(const TFieldDesc& desc) { return DecodeShortText(&desc.Bytes()[kFieldDescNameOffset], 60); }
uint16_t RecordOffsetOf(const TFieldDesc& desc) {
  return DecodeFixed16(&desc.Bytes()[kFieldDescRecordOffsetOffset]);
}
bool IsSystemField(const TFieldDesc& desc) { return NumberOf(desc) < 0; }
bool IsComputedField(const TFieldDesc& desc) { return desc.Bytes()[kFieldDescComputedOffset] != 0; }

// The lower case of a UTF-16 code unit by the mapping UpperCaseWideUnit
// reverses.
uint16_t LowerCaseWideUnit(uint16_t unit) {
  // In both ranges the lower case lies 0x20 higher: 0x41 becomes 0x61, 0xC0 becomes 0xE0. 0xD7 is
  // the multiplication sign and has no case.
  if ((unit >= u'A' && unit <= u'Z') || (unit >= 0xC0 && unit <= 0xDE && unit != 0xD7))
    return static_cast<uint16_t>(unit + 0x20);
  switch (unit) {
    case 0x178:  // Ÿ
      return 0xFF;
    case 0x160:  // Š
    case 0x152:  // Œ
    case 0x17D:  // Ž
      return static_cast<uint16_t>(unit + 1);
    default:
      return unit;
  }
}

// A narrow text into the zeroed value area of `size` bytes: at most
// size - 1 characters (the area keeps its terminating zero). Returns
// whether the stored text is not empty.
bool StoreNarrowText(const TFieldDesc& desc, uint8_t* area, size_t size, const uint8_t* value,
                     uint32_t localeId) {
  if (size == 0) return false;
  const char* text = reinterpret_cast<const char*>(value);
  // With a size of 6, "abcdef" is cut to "abcde" and the sixth byte stays zero. The case functions
  // below depend on that zero, as they get no length.
  size_t length = strnlen(text, size - 1);
  if (desc.Subtype() != kSubtypeFixedText) {
    while (length > 0 && text[length - 1] == ' ') --length;
  }
  std::memcpy(area, text, length);
  char* stored = reinterpret_cast<char*>(area);
  const uint8_t charCase = desc.Bytes()[kFieldDescCharCaseOffset];
  if (charCase == kCaseLower) LowerCaseLocale(localeId, stored);
  if (charCase == kCaseUpper) UpperCaseLocale(localeId, stored);
  // A text of blanks only is empty after trimming and so becomes NULL, except in a fixed text,
  // which keeps its blanks.
  return length > 0;
}

// A wide text (subtype 32, UTF-16 code units, little-endian, ended by a
// zero unit) into the zeroed value area: at most the declared number of
// units, without trailing blanks, in the field's case.
bool StoreWideText(const TFieldDesc& desc, uint8_t* area, size_t size, const uint8_t* value) {
  // Unlike a narrow text, a wide one may fill the area completely: 40 bytes hold 20 units with no
  // closing zero. `value` must be readable up to its zero unit or for the whole size.
  const size_t maxUnits = size / 2;
  size_t units = 0;
  while (units < maxUnits && DecodeFixed16(value + 2 * units) != 0) ++units;
  while (units > 0 && DecodeFixed16(value + 2 * (units - 1)) == u' ') --units;
  const uint8_t charCase = desc.Bytes()[kFieldDescCharCaseOffset];
  for (size_t i = 0; i < units; ++i) {
    uint16_t unit = DecodeFixed16(value + 2 * i);
    if (charCase == kCaseLower) unit = LowerCaseWideUnit(unit);
    if (charCase == kCaseUpper) unit = UpperCaseWideUnit(unit);
    EncodeFixed16(area + 2 * i, unit);
  }
  return units > 0;
}

}  // namespace

// ---- Sizes and counts -----------------------------------------------------------------

uint16_t TDataCursor::GetPhysicalRecordSize() const { return Data().RecordSize(); }

// Counts the cursor's fields, computed ones included, whereas the BLOB count below is the table's.
uint16_t TDataCursor::GetFieldCount() const { return static_cast<uint16_t>(CursorFieldCount()); }

uint16_t TDataCursor::GetBlobFieldCount() const { return Data().GetBlobFieldCount(); }

// ---- Values ---------------------------------------------------------------------------------

void TDataCursor::ReadFieldValue(const TFieldDesc& desc, const uint8_t* record, uint8_t* value,
                                 bool& isNull) const {
  const uint16_t at = RecordOffsetOf(desc);
  if (IsSystemField(desc)) {
    isNull = false;
    if (value != nullptr) std::memcpy(value, record + at, desc.StorageSize());
    return;
  }
  isNull = record[at] == 0;
  if (value == nullptr) return;
  // For a BLOB only the 4 bytes that stand for it in the record are copied, not its contents.
  const size_t size = desc.Type() == kFieldBlob ? 4 : desc.StorageSize();
  std::memcpy(value, record + at + 1, size);
}

// The one place where values enter a record. A null `value` makes the field NULL, and a text that
// is empty after trimming does the same. Writes to system fields, and to computed ones without
// allowComputed, are ignored without an error.
void TDataCursor::WriteFieldValue(const TFieldDesc& desc, uint8_t* record, const uint8_t* value,
                                  bool allowComputed, bool blobFlag) {
  const bool computed = IsComputedField(desc);
  if ((computed && !allowComputed) || IsSystemField(desc)) return;
  uint8_t* nullByte = record + RecordOffsetOf(desc);
  uint8_t* area = nullByte + 1;
  const size_t size = desc.StorageSize();
  if (value == nullptr) {
    // A BLOB set to NULL keeps its 4 bytes in the record; only the NULL byte changes.
    if (desc.Type() != kFieldBlob) std::memset(area, 0, size);
    *nullByte = 0;
  } else if (desc.Type() == kFieldString) {
    std::memset(area, 0, size);
    const bool hasText = desc.Subtype() == kSubtypeWideText
                             ? StoreWideText(desc, area, size, value)
                             : StoreNarrowText(desc, area, size, value, GetLocaleID());
    *nullByte = hasText ? 1 : 0;
  } else if (desc.Type() == kFieldBlob) {
    std::memcpy(area, value, 4);
    // The NULL byte is touched only when the 4 bytes read as a negative number, such as
    // 0x80000001. Then blobFlag marks the field NULL and its absence marks it as having a value;
    // otherwise the byte stays as it was.
    if (static_cast<int32_t>(DecodeFixed32(area)) < 0) *nullByte = blobFlag ? 0 : 1;
  } else {
    std::memcpy(area, value, size);
    if (desc.Type() == kFieldBoolean) EncodeFixed16(area, NormalizeBoolean(DecodeFixed16(area)));
    *nullByte = 1;
  }
  // Computed fields may depend on the field just written, so they are worked out again in the same
  // record. A write to a computed field skips this, since it comes from that very calculation.
  if (!computed) CalcComputedFields(record);
}

void TDataCursor::GetFieldValue(int fieldNumber, const uint8_t* record, uint8_t* value, bool& isNull) {
  ReadFieldValue(GetFieldDesc(fieldNumber), record, value, isNull);
}

void TDataCursor::GetTableFieldValue(int fieldNumber, const uint8_t* record, uint8_t* value, bool& isNull) {
  ReadFieldValue(GetTableFieldDesc(fieldNumber), record, value, isNull);
}

void TDataCursor::SetFieldValue(int fieldNumber, uint8_t* record, const uint8_t* value, bool allowComputed,
                                bool blobFlag) {
  WriteFieldValue(GetFieldDesc(fieldNumber), record, value, allowComputed, blobFlag);
}

// Takes a table position instead of a cursor position, and never writes a computed field.
void TDataCursor::SetTableFieldValue(int fieldNumber, uint8_t* record, const uint8_t* value, bool blobFlag) {
  WriteFieldValue(GetTableFieldDesc(fieldNumber), record, value, false, blobFlag);
}

// ---- Descriptors ----------------------------------------------------------------------------

void TDataCursor::RaiseUnknownField(std::string_view numberOrName) const {
  const std::string table = GetDisplayName();
  const std::string database = GetDatabaseName();
  RaiseError(KORVEX_OUTOFRANGE, {.database = database, .table = table, .field = numberOrName});
}

// Negative numbers ask the table for a system field, positive ones are positions in the cursor's
// list, and 0 raises an error. GetTableFieldDesc does the same with the table's positions.
const TFieldDesc& TDataCursor::GetFieldDesc(int fieldNumber) {
  if (fieldNumber < 0) return GetTableFieldDesc(fieldNumber);
  return GetFieldDescByIndex(fieldNumber);
}

const TFieldDesc& TDataCursor::GetTableFieldDesc(int fieldNumber) {
  if (fieldNumber < 0) {
    const TFieldDesc* system = Data().GetFieldDesc(fieldNumber);
    if (system == nullptr) RaiseUnknownField(std::to_string(fieldNumber));
    return *system;
  }
  return GetTableFieldDescByIndex(fieldNumber);
}

const TFieldDesc& TDataCursor::GetFieldDescByIndex(int position) {
  const TFieldDesc* desc = position >= 1 ? CursorFieldAt(position) : nullptr;
  if (desc == nullptr) RaiseUnknownField(std::to_string(position));
  return *desc;
}

const TFieldDesc& TDataCursor::GetTableFieldDescByIndex(int position) {
  TFieldDesc* desc = position >= 1 ? Data().GetFieldDesc(position) : nullptr;
  if (desc == nullptr) RaiseUnknownField(std::to_string(position));
  return *desc;
}

// Searches by the number stored in the descriptor, which can differ from the field's position in
// the list.
const TFieldDesc& TDataCursor::GetFieldDescByNumber(int fieldNumber) {
  for (int i = 1; i <= CursorFieldCount(); ++i) {
    const TFieldDesc* desc = CursorFieldAt(i);
    if (NumberOf(*desc) == fieldNumber) return *desc;
  }
  RaiseUnknownField(std::to_string(fieldNumber));
}

const TFieldDesc& TDataCursor::GetTableFieldDescByNumber(int fieldNumber) {
  // The range is tested before the cast to 16 bits, where 65537 would turn into 1 and find the
  // wrong field.
  const TFieldDesc* desc = fieldNumber > 0 && fieldNumber <= INT16_MAX
                               ? Data().FindFieldDescByNumber(static_cast<int16_t>(fieldNumber))
                               : nullptr;
  if (desc == nullptr) RaiseUnknownField(std::to_string(fieldNumber));
  return *desc;
}

// Ignores case and takes the first match, as ResolveColumn does, so both agree on which field a
// repeated name means.
const TFieldDesc* TDataCursor::FindCursorFieldByName(std::string_view name) const {
  for (int i = 1; i <= CursorFieldCount(); ++i) {
    const TFieldDesc* desc = CursorFieldAt(i);
    if (SameTextIgnoringCase(NameOf(*desc), name)) return desc;
  }
  return nullptr;
}

const TFieldDesc& TDataCursor::GetFieldDescByName(std::string_view name) {
  const TFieldDesc* desc = FindCursorFieldByName(name);
  if (desc == nullptr) RaiseUnknownField(name);
  return *desc;
}

bool TDataCursor::FieldExists(std::string_view name) { return FindCursorFieldByName(name) != nullptr; }

const TFieldDesc* TDataCursor::FindTableFieldDesc(std::string_view name) {
  return Data().FindFieldDescByName(name);
}

int TDataCursor::GetTableFieldNumber(std::string_view name) { return Data().FieldPositionByName(name); }

// Goes from a cursor field to the table field it was taken from, by the origin number in its
// descriptor. Null comes back for an unknown name, a computed field or an origin number of 0 or
// less.
const TFieldDesc* TDataCursor::GetOriginFieldDesc(std::string_view name) {
  const TFieldDesc* desc = FindCursorFieldByName(name);
  if (desc == nullptr || IsComputedField(*desc)) return nullptr;
  const int16_t origin = static_cast<int16_t>(DecodeFixed16(&desc->Bytes()[kFieldDescOriginNumberOffset]));
  return origin > 0 ? Data().FindFieldDescByNumber(origin) : nullptr;
}

const TIndexDesc& TDataCursor::GetIndexDesc(int indexNumber) const { return Index().GetIndexDesc(indexNumber); }

void TDataCursor::SetTableFieldDesc(int position, const TFieldDesc& desc) {
  // Called only for its check: a position outside the table raises an error here, before the
  // update.
  GetTableFieldDescByIndex(position);
  Data().UpdateFieldDesc(position, desc);
}

}  // namespace korvex
