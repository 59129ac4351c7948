// Field descriptors and the small rules that derive from them: the stored
// size and scale of a field, the largest value size of a type, a field's key
// size and key segment, and the test whether a default, minimum or maximum
// text fits a field's type.
//
// A field descriptor is a 768-byte record that is at once the form in the
// data file (after the 512-byte header, one per field), on the wire and in
// memory. TFieldDesc owns one such image and reads and writes its items at
// the named offsets below, little-endian, through platform/core/byte_codec.h;
// it is never cast to or from a struct. Offsets are part of the table file
// format: never move them.
//
// A TFieldDesc is a plain value (copyable, no pointers). The functions hold
// no state and raise no errors; any thread may call them on descriptors it
// does not share without a lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace korvex {

inline constexpr size_t kFieldDescSize = 768;

// Items of a field descriptor (offset within the 768 bytes; width).
inline constexpr size_t kFieldDescNumberOffset = 0;           // u16 field number (1-based)
inline constexpr size_t kFieldDescNameOffset = 2;             // length byte + up to 60 characters
inline constexpr size_t kFieldDescDescriptionOffset = 63;     // length byte + up to 100 characters
inline constexpr size_t kFieldDescTypeOffset = 164;           // u8 type code (field_types.h)
inline constexpr size_t kFieldDescSubtypeOffset = 165;        // u8 subtype
inline constexpr size_t kFieldDescDeclaredSizeOffset = 166;   // u16 declared length
inline constexpr size_t kFieldDescDeclaredScaleOffset = 168;  // u8 declared scale (BCD)
inline constexpr size_t kFieldDescStorageSizeOffset = 169;    // u16 bytes of the stored form
inline constexpr size_t kFieldDescStorageScaleOffset = 171;   // u8 stored scale
inline constexpr size_t kFieldDescRecordOffsetOffset = 172;   // u16 offset of the NULL byte in the record
inline constexpr size_t kFieldDescRequiredOffset = 174;       // u8 required
inline constexpr size_t kFieldDescCharCaseOffset = 175;       // u8 0 unchanged, 1 lower, 2 upper
inline constexpr size_t kFieldDescMinimumOffset = 176;        // length byte + up to 100 characters
inline constexpr size_t kFieldDescMaximumOffset = 277;        // same form
inline constexpr size_t kFieldDescDefaultOffset = 378;        // same form
inline constexpr size_t kFieldDescCompressionOffset = 479;    // u8 BLOB compression level 0..9
inline constexpr size_t kFieldDescComputedOffset = 480;       // u8 computed field
inline constexpr size_t kFieldDescExpressionOffset = 481;     // 4 bytes, meaningful in memory only
inline constexpr size_t kFieldDescHiddenOffset = 485;         // u8 working column of an SQL result
inline constexpr size_t kFieldDescOriginOffset = 486;         // length byte + up to 100: table.field
inline constexpr size_t kFieldDescOriginNumberOffset = 587;   // i16 origin field number
inline constexpr size_t kFieldDescOriginDatabaseOffset = 591; // length byte + up to 100 characters

// One field descriptor image. A new one is all zero bytes.
class TFieldDesc {
 public:
  TFieldDesc() = default;
  explicit TFieldDesc(std::span<const uint8_t, kFieldDescSize> image);

  // The 768 bytes as stored in a table file or sent on the wire.
  std::span<const uint8_t, kFieldDescSize> Bytes() const { return bytes_; }
  std::span<uint8_t, kFieldDescSize> Bytes() { return bytes_; }

  uint8_t Type() const { return bytes_[kFieldDescTypeOffset]; }
  void SetType(uint8_t type) { bytes_[kFieldDescTypeOffset] = type; }
  uint8_t Subtype() const { return bytes_[kFieldDescSubtypeOffset]; }
  void SetSubtype(uint8_t subtype) { bytes_[kFieldDescSubtypeOffset] = subtype; }
  uint16_t DeclaredSize() const;
  void SetDeclaredSize(uint16_t size);
  uint8_t DeclaredScale() const { return bytes_[kFieldDescDeclaredScaleOffset]; }
  void SetDeclaredScale(uint8_t scale) { bytes_[kFieldDescDeclaredScaleOffset] = scale; }
  uint16_t StorageSize() const;
  void SetStorageSize(uint16_t size);
  uint8_t StorageScale() const { return bytes_[kFieldDescStorageScaleOffset]; }
  void SetStorageScale(uint8_t scale) { bytes_[kFieldDescStorageScaleOffset] = scale; }

 private:
  std::array<uint8_t, kFieldDescSize> bytes_{};
};

// Sets the stored size from type, subtype and declared size: string declared
// size + 1 (wide text 2 x declared size + 1); date, integer, time 4; BLOB,
// float, timestamp, largeint 8; boolean, smallint, word 2; BCD 34; bytes,
// varbytes and any code that names no type the declared size. The 16-bit
// item cannot hold every result of a declared size that was never checked
// (a wide text of 40000): such a result is stored as 65535, never wrapped to
// a small size; validation refuses those fields anyway.
void ComputeFieldSize(TFieldDesc& desc);

// Sets the stored scale to the declared scale.
void ComputeFieldScale(TFieldDesc& desc);

// The largest value size of a type (string 513, wide text 256, GUID 39;
// BLOB, bytes, varbytes 513; date, integer, time 4; boolean, smallint,
// word 2; float, timestamp, largeint 8; BCD 34; any other code 0). Sizes the
// value buffers of custom-function parameters and results.
int32_t DataTypeMaxSize(uint8_t type, uint8_t subtype);

// Bytes of the field's key segment (without its NULL byte): 8 for BCD, else
// the stored size.
int32_t FieldKeySize(const TFieldDesc& desc);

// Writes the field's key segment (FieldKeySize bytes) to `keyDest`, which
// follows the NULL byte that the caller owns and fills. `value` is the
// field's stored form over its stored size; a string value is zero-filled
// after its text, as every record slot is. With caseInsensitive a text is
// upper-cased under the locale into the key; the value itself is left as it
// is (it is often the caller's record buffer). A wide text (subtype 32)
// keeps its whole stored value (index_key.h).
void EncodeFieldKey(const TFieldDesc& desc, const uint8_t* value, uint8_t* keyDest,
                    uint32_t localeId, bool caseInsensitive);

// True when the text may serve as default, minimum or maximum of a field of
// the type: empty texts always; any text for string, bytes and varbytes; no
// other text for BLOB; "CURRENT_DATE" or a date literal for date;
// "CURRENT_TIME" or a time literal for time; "CURRENT_TIMESTAMP",
// "CURRENT_DATE", "CURRENT_TIME" or a date, timestamp or time literal for
// timestamp (the keywords in any letter case); the literal forms of
// literals.h for boolean and the number types; any text for other codes.
bool IsValidConstraintText(std::string_view text, uint8_t type);

}  // namespace korvex
