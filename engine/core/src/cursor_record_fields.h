// Private helpers of the record writes: the items of a field descriptor
// that preparing a record reads, and storing a text into a field slot.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/core/field_descriptors.h"
#include "engine/core/table_file_header.h"
#include "engine/support/field_types.h"
#include "engine/support/locale.h"
#include "platform/core/byte_codec.h"

namespace korvex::recordfields {

inline constexpr size_t kNameMax = 60;
inline constexpr size_t kConstraintMax = 100;
inline constexpr uint8_t kLowerCase = 1;
inline constexpr uint8_t kUpperCase = 2;

// Offset of the field's NULL byte in a record.
inline uint16_t Offset(const TFieldDesc& field) {
  return varnis::platform::DecodeFixed16(&field.Bytes()[kFieldDescRecordOffsetOffset]);
}
inline std::string Name(const TFieldDesc& field) {
  return DecodeShortText(&field.Bytes()[kFieldDescNameOffset], kNameMax);
}
inline bool Required(const TFieldDesc& field) { return field.Bytes()[kFieldDescRequiredOffset] != 0; }
inline std::string MinimumText(const TFieldDesc& field) {
  return DecodeShortText(&field.Bytes()[kFieldDescMinimumOffset], kConstraintMax);
}
inline std::string MaximumText(const TFieldDesc& field) {
  return DecodeShortText(&field.Bytes()[kFieldDescMaximumOffset], kConstraintMax);
}
inline std::string DefaultText(const TFieldDesc& field) {
  return DecodeShortText(&field.Bytes()[kFieldDescDefaultOffset], kConstraintMax);
}
inline bool IsAutoInc(const TFieldDesc& field) {
  return field.Type() == kFieldInteger && field.Subtype() == kSubtypeAutoInc;
}

// Stores a text as a field value (NULL byte 1): cut to the field size less
// its terminator, trailing blanks dropped unless the field is a fixed text,
// the field's letter case applied under the locale, zero-filled behind.
inline void StoreText(const TFieldDesc& field, uint8_t* slot, std::string_view text, uint32_t localeId) {
  const uint16_t size = field.StorageSize();
  std::string value(text.substr(0, size > 0 ? size - 1u : 0u));
  if (field.Subtype() != kSubtypeFixedText) {
    while (!value.empty() && value.back() == ' ') value.pop_back();
  }
  const uint8_t letterCase = field.Bytes()[kFieldDescCharCaseOffset];
  if (letterCase == kLowerCase) LowerCaseLocale(localeId, value.data());
  if (letterCase == kUpperCase) UpperCaseLocale(localeId, value.data());
  std::memset(slot + 1, 0, size);
  std::memcpy(slot + 1, value.data(), value.size());
  slot[0] = 1;
}

}  // namespace korvex::recordfields
