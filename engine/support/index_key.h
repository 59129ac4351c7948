// Index keys: byte strings built from a record's index fields so that an
// unsigned byte comparison, field by field, orders them as the values are
// ordered. Only text fields of a table with a locale compare through the
// locale (CompareTextLocale, locale.h).
//
// Wide text (string subtype 32) is stored as UTF-16 code units, little-endian,
// and so holds zero bytes inside its text: its segment is the whole stored
// value, never cut at a zero byte, and it compares code unit by code unit
// (whatever the locale), so every character takes part in order and in
// duplicate checks.
//
// Layout of a key for an index with fields f1..fk, in index order:
//   per field: a NULL byte (0 NULL, 1 has a value), then the field's segment
//              over its key size (the storage size; 8 for BCD);
//   then, for an index that is not unique, the RecordID as an integer segment.
// A NULL field's stored value is all zero bytes and its segment encodes those
// zeros. Keys are at most kMaxIndexKeySize bytes (checked when an index is
// defined). Multi-byte segments are big-endian; signed numbers have their
// sign bit inverted; a double >= 0 gets its top bit set and a negative one
// has all 64 bits inverted, so -0.0 and 0.0 encode alike.
//
// The functions keep no state; safe from any thread.
#pragma once

#include "engine/support/field_types.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace korvex {

inline constexpr size_t kMaxIndexKeySize = 4106;
inline constexpr size_t kRecordIdKeySize = 4;
// Longest run that the key compression of index pages counts.
inline constexpr size_t kMaxKeyCompressionRun = 254;

// Full-text index keys: 3 leading bytes (1, field number big-endian), the
// upper-cased word with its terminator from byte 3 (at most 60 characters,
// 61 bytes), the RecordID as an integer segment from byte 64.
inline constexpr size_t kTextIndexKeySize = 68;
inline constexpr size_t kTextIndexWordOffset = 3;
inline constexpr int kTextIndexWordBytes = 61;
inline constexpr size_t kTextIndexRecordIdOffset = 64;

void EncodeIntegerKey(int32_t value, uint8_t* dest);    // 4 bytes
void EncodeSmallIntKey(int16_t value, uint8_t* dest);   // 2 bytes
void EncodeWordKey(uint16_t value, uint8_t* dest);      // 2 bytes, unchanged
void EncodeLargeIntKey(int64_t value, uint8_t* dest);   // 8 bytes
void EncodeCurrencyKey(Currency value, uint8_t* dest);  // 8 bytes
void EncodeFloatKey(double value, uint8_t* dest);       // 8 bytes

// -1, 0 or 1 over count bytes compared as unsigned numbers; descending swaps
// -1 and 1. A null a gives 1 (before count is looked at).
int CompareBytes(const uint8_t* a, const uint8_t* b, uint16_t count, bool descending);
// Turns an ascending comparison result into a descending one.
int32_t NegateInteger(int32_t value);
// Equal leading bytes, at most count and at most kMaxKeyCompressionRun.
size_t CommonPrefixLength(const uint8_t* a, const uint8_t* b, size_t count);
// Zero bytes that end a buffer, counted backwards from `last` (its last
// byte): at most count and at most kMaxKeyCompressionRun.
size_t TrailingZeroCount(const uint8_t* last, size_t count);
// count is 0..255.
void ZeroFill(uint8_t* buffer, size_t count);

// The key size of a field: its storage size, except BCD (8).
int32_t FieldKeySize(uint8_t type, int32_t storageSize);

// Record text slots are zero-filled after their text: from the terminating
// zero to the end of the slot every byte is 0. Setting a field keeps it so.
// The string segment is the text up to its first zero byte with the rest of
// the segment zero, which, under this invariant, is byte for byte the whole
// slot as stored; key images written by either rule therefore agree.
// A damaged file can break the invariant (the table verification reports
// such a slot and its repair zero-fills it); the encoders never rely on it.
bool IsTextSlotZeroFilled(const uint8_t* slot, size_t size);

// Writes the segment of one stored value (little-endian stored form over
// storageSize bytes; all zero for NULL) to dest (FieldKeySize bytes). Not
// for wide text (EncodeKeySegment).
// upperCase: the index is case-insensitive, so text is upper-cased first
// (the case mapping of localeId). BLOB fields are no key fields; any type
// without an encoding of its own is copied.
void EncodeFieldKey(uint8_t type, int32_t storageSize, const uint8_t* stored, uint8_t* dest,
                    bool upperCase, uint32_t localeId);

// One field of an index as the key functions see it.
struct KeyField {
  uint8_t type = 0;
  int32_t storageSize = 0;
  bool descending = false;
  // A string field of subtype 32 (UTF-16 code units, little-endian).
  bool wideText = false;
};

// Upper case of one UTF-16 code unit by the same mapping as narrow text
// (UpperCaseChar): a-z, à-þ except ÷, and š œ ž ÿ; every other unit stays.
uint16_t UpperCaseWideUnit(uint16_t unit);

// The segment of one field (FieldKeySize bytes) from its stored form:
// EncodeFieldKey for every field but wide text, whose segment is the whole
// stored value (upper-cased unit by unit when upperCase).
void EncodeKeySegment(const KeyField& field, const uint8_t* stored, uint8_t* dest, bool upperCase,
                      uint32_t localeId);

// A field's value in a record: NULL flag and its stored form (storageSize
// bytes, zero-filled when NULL).
struct KeyFieldValue {
  bool isNull = true;
  const uint8_t* stored = nullptr;
};

// Sum of (key size + 1) over the fields, plus 4 when the index is not unique.
size_t IndexKeySize(std::span<const KeyField> fields, bool unique);

// Builds the key of a record into dest, which holds at least
// IndexKeySize(fields, unique) bytes; those bytes are zeroed first. recordId
// is appended when the index is not unique. Returns the key size.
size_t BuildIndexKey(std::span<const KeyField> fields, std::span<const KeyFieldValue> values,
                     bool unique, int32_t recordId, bool caseInsensitive, uint32_t localeId,
                     uint8_t* dest);

// -1, 0 or 1: two keys of the index compared over their first `length`
// bytes. Under a locale text segments compare by CompareTextLocale
// (case-sensitive; case-insensitive indexes hold upper-cased text), wide
// text by code units, all else bytewise; a descending field reverses its value order and puts NULL
// last. Bytes beyond the fields (the RecordID) compare bytewise, ascending.
int CompareIndexKeys(std::span<const KeyField> fields, const uint8_t* a, const uint8_t* b,
                     size_t length, uint32_t localeId);

// -1, 0 or 1: two full-text index keys: leading bytes, then the words under
// the locale (case-sensitive), then the RecordIDs.
int CompareTextIndexKeys(const uint8_t* a, const uint8_t* b, uint32_t localeId);

}  // namespace korvex
