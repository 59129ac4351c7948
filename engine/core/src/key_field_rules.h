// Rules of index key fields shared by the index file's verification and
// repair and by the checks of a new table structure: which field numbers a
// key may name, how many key bytes each takes, and the bounds of a key size.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

#include "engine/core/field_descriptors.h"
#include "engine/core/index_file.h"
#include "engine/support/field_types.h"
#include "engine/support/index_key.h"

namespace korvex {

// Key bytes of the system fields, each with its NULL byte.
inline constexpr int kRecordIdKeyPartSize = 5;
inline constexpr int kRecordHashKeyPartSize = 17;

// Key bytes of a data field with its NULL byte.
inline int KeyPartSize(const TFieldDesc& field) { return FieldKeySize(field) + 1; }

// A string field or a MEMO field: what the text index may list.
inline bool IsTextIndexField(const TFieldDesc& field) {
  return field.Type() == kFieldString || (field.Type() == kFieldBlob && field.Subtype() == kSubtypeMemo);
}

// A key size of key fields (without the RecordID of a non-unique index) fits
// an index of the page size: 1..4106 bytes and at most a third of a page's
// entry room.
inline bool IsValidKeySize(int size, uint32_t pageSize) {
  return size > 0 && size <= static_cast<int>(kMaxIndexKeySize) &&
         (pageSize < kPageHeaderSize || size <= static_cast<int>((pageSize - kPageHeaderSize) / 3));
}

// Whether a key field after `position` is not 0 (the list has a gap).
inline bool NonZeroAfter(const TIndexDesc& desc, int position) {
  for (int i = position + 1; i < kMaxIndexKeyFields; ++i)
    if (desc.FieldNumber(i) != 0) return true;
  return false;
}

// The key field rules over the fields of one table, found by number.
class KeyFieldRules {
 public:
  // The descriptor of a data field number (1..); null when no field has it.
  using FieldLookup = std::function<const TFieldDesc*(int16_t number)>;

  KeyFieldRules(FieldLookup lookup, uint32_t pageSize) : lookup_(std::move(lookup)), pageSize_(pageSize) {}

  const TFieldDesc* Field(int16_t number) const { return number > 0 ? lookup_(number) : nullptr; }
  bool Known(int16_t number) const {
    return number == kRecordIdFieldNumber || number == kRecordHashFieldNumber || Field(number) != nullptr;
  }
  bool IsBlob(int16_t number) const {
    const TFieldDesc* field = Field(number);
    return field != nullptr && field->Type() == kFieldBlob;
  }
  bool IsText(int16_t number) const {
    const TFieldDesc* field = Field(number);
    return field != nullptr && IsTextIndexField(*field);
  }
  // Key bytes of one field with its NULL byte; 0 for an unknown number.
  int FieldBytes(int16_t number) const {
    if (number == kRecordIdFieldNumber) return kRecordIdKeyPartSize;
    if (number == kRecordHashFieldNumber) return kRecordHashKeyPartSize;
    const TFieldDesc* field = Field(number);
    return field != nullptr ? KeyPartSize(*field) : 0;
  }
  // A key field a primary or secondary index may have.
  bool Usable(int16_t number) const { return Known(number) && !IsBlob(number); }
  // Sum over the usable key fields.
  int KeySizeOf(const TIndexDesc& desc) const {
    int size = 0;
    for (int i = 0; i < kMaxIndexKeyFields; ++i) {
      const int16_t number = desc.FieldNumber(i);
      if (number != 0 && Usable(number)) size += FieldBytes(number);
    }
    return size;
  }
  bool KeySizeValid(int size) const { return IsValidKeySize(size, pageSize_); }

 private:
  FieldLookup lookup_;
  uint32_t pageSize_;
};

}  // namespace korvex
