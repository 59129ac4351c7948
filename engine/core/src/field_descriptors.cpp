/*
 * Gives typed access to a field descriptor kept as a raw byte image, and derives storage sizes,
 * index keys and constraint checks from it. The 16-bit sizes are decoded from and encoded into the
 * image at fixed offsets, so the bytes are the only copy of the state. ComputeFieldSize has to run
 * before the key functions, because they read the storage size and not the declared one.
 * Constraint checks need only the text and the type, no descriptor.
 */
#include "engine/core/field_descriptors.h"

#include "engine/support/field_types.h"
#include "engine/support/index_key.h"
#include "engine/support/literals.h"
#include "platform/core/byte_codec.h"

#include <algorithm>

namespace korvex {

using varnis::platform::DecodeFixed16;
using varnis::platform::EncodeFixed16;

namespace {

// The keywords are plain ASCII, so an ASCII case fold is exact here.
bool EqualsKeyword(std::string_view text, std::string_view keyword) {
  // Only text is folded, so keyword must be given in upper case. The sizes are compared first
  // because std::equal reads as many characters from keyword as text has.
  return text.size() == keyword.size() &&
         std::equal(text.begin(), text.end(), keyword.begin(), [](char a, char b) {
           const auto upper = [](char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; };
           return upper(a) == b;
         });
}

}  // namespace

TFieldDesc::TFieldDesc(std::span<const uint8_t, kFieldDescSize> image) {
  std::copy(image.begin(), image.end(), bytes_.begin());
}

uint16_t TFieldDesc::DeclaredSize() const {
  return DecodeFixed16(bytes_.data() + kFieldDescDeclaredSizeOffset);
}

void TFieldDesc::SetDeclaredSize(uint16_t size) {
  EncodeFixed16(bytes_.data() + kFieldDescDeclaredSizeOffset, size);
}

uint16_t TFieldDesc::StorageSize() const {
  return DecodeFixed16(bytes_.data() + kFieldDescStorageSizeOffset);
}

void TFieldDesc::SetStorageSize(uint16_t size) {
  EncodeFixed16(bytes_.data() + kFieldDescStorageSizeOffset, size);
}

void ComputeFieldSize(TFieldDesc& desc) {
  const int32_t declared = desc.DeclaredSize();
  // A type that IsFieldType does not recognise keeps its declared size as its storage size.
  const int32_t size =
      IsFieldType(desc.Type()) ? FieldStorageSize(desc.Type(), desc.Subtype(), declared) : declared;
  // The clamp keeps the cast from wrapping: a size of 70000 is stored as 65535, where the bare
  // cast would give 4464. A negative size becomes 0.
  desc.SetStorageSize(static_cast<uint16_t>(std::clamp<int32_t>(size, 0, UINT16_MAX)));
}

void ComputeFieldScale(TFieldDesc& desc) { desc.SetStorageScale(desc.DeclaredScale()); }

int32_t DataTypeMaxSize(uint8_t type, uint8_t subtype) { return MaxValueSize(type, subtype); }

int32_t FieldKeySize(const TFieldDesc& desc) { return FieldKeySize(desc.Type(), desc.StorageSize()); }

void EncodeFieldKey(const TFieldDesc& desc, const uint8_t* value, uint8_t* keyDest,
                    uint32_t localeId, bool caseInsensitive) {
  KeyField field;
  field.type = desc.Type();
  field.storageSize = desc.StorageSize();
  // Taken from the subtype alone, whatever the field type is.
  field.wideText = desc.Subtype() == kSubtypeWideText;
  EncodeKeySegment(field, value, keyDest, caseInsensitive, localeId);
}

bool IsValidConstraintText(std::string_view text, uint8_t type) {
  // Empty text passes for every type, blobs included, so this test has to come before the switch.
  if (text.empty()) return true;
  switch (type) {
    case kFieldString:
    case kFieldBytes:
    case kFieldVarBytes:
      return true;
    case kFieldBlob:
      return false;
    case kFieldDate:
      return EqualsKeyword(text, "CURRENT_DATE") || IsDateText(text);
    case kFieldTime:
      return EqualsKeyword(text, "CURRENT_TIME") || IsTimeText(text);
    // A timestamp also takes a date or a time alone, and the keywords of both. The reverse does
    // not hold: a date field refuses CURRENT_TIMESTAMP.
    case kFieldTimestamp:
      return EqualsKeyword(text, "CURRENT_TIMESTAMP") || EqualsKeyword(text, "CURRENT_DATE") ||
             EqualsKeyword(text, "CURRENT_TIME") || IsDateText(text) || IsTimestampText(text) ||
             IsTimeText(text);
    case kFieldBoolean:
      return IsBooleanText(text);
    case kFieldSmallInt:
      return IsSmallIntText(text);
    case kFieldInteger:
      return IsIntegerText(text);
    case kFieldLargeInt:
      return IsLargeIntText(text);
    case kFieldWord:
      return IsWordText(text);
    case kFieldFloat:
      return IsFloatText(text);
    case kFieldBcd:
      return IsCurrencyText(text);
    // A type without a case of its own is accepted unchecked, so a new field type needs a case
    // here if its text is to be validated.
    default:
      return true;
  }
}

}  // namespace korvex
