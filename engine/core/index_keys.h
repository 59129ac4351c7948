// Key images of a cursor's active index: how they are built from a record,
// how two of them compare, and how a partial key is completed.
//
// Every index orders its entries by a key image of K bytes (the index's key
// size): per key field, in key order, a NULL byte (0 NULL, 1 has a value;
// the RecordID and RecordHash fields always 1) and the field's key segment
// (engine/support/index_key.h: big-endian numbers with the sign inverted,
// texts upper-cased for a case-insensitive index, wide texts whole), then,
// for an index that is not unique, the record's RecordID as an INTEGER
// segment, so that every key of a tree is distinct. One comparison
// (CompareKeys) orders all key images of an index: pages, bookmarks, search
// keys and range bounds.
//
// Compare lengths: a search on the first N key fields and the first P
// characters of the field after them compares the first
// PartialKeyLength(N, P) bytes; the rest of such a key is completed with
// the lowest (FillKeyLow) or highest (FillKeyHigh) bytes in the index's
// order, so that the completed key sorts before (after) every key that
// matches the given part.
//
// The text index (number 31) has keys of its own (68 bytes, built by the
// full-text maintenance) and compares them field number, word, RecordID.
//
// TActiveIndex is a plain value (copyable); it holds copies of the key
// fields' descriptors, so it does not depend on the table after Load. Its
// functions keep no state; a cursor uses it from one thread at a time.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/field_descriptors.h"
#include "engine/core/index_file.h"
#include "engine/support/collation.h"
#include "engine/support/index_key.h"
#include "platform/core/byte_codec.h"

namespace korvex {

// A key image buffer: the 4106 bytes of key fields plus the RecordID that a
// non-unique index appends, so every key of every index fits (a non-unique
// index may use all 4106 bytes for its fields).
inline constexpr size_t kKeyBufferSize = kMaxIndexKeySize + kRecordIdKeySize;
using TKeyBuffer = std::array<uint8_t, kKeyBufferSize>;

// One key field of the active index.
struct TIndexKeyField {
  // Data-file field number; -1 RecordID, -2 RecordHash.
  int16_t Number = 0;
  // Offset of the field's NULL byte in a record (system fields have no NULL
  // byte: the offset of their value).
  uint16_t RecordOffset = 0;
  // Type, storage size, direction and wide-text flag of the segment.
  KeyField Segment;
  // Offset of the field's NULL byte in the key image.
  uint16_t KeyOffset = 0;
  // Segment bytes (without the NULL byte): FieldKeySize.
  uint16_t SegmentSize = 0;

  bool IsSystemField() const { return Number < 0; }
  // A narrow text, compared through the locale and filled with collation
  // characters; wide text counts as bytes here.
  bool IsNarrowText() const { return Segment.type == kFieldString && !Segment.wideText; }
};

// The byte-string order of the first `length` bytes (memcmp's sign), eight
// and four bytes at a time: key searches compare many short keys, and an
// inlined compare costs a few instructions where a library call costs more
// than the compare.
inline int CompareKeyBytes(const uint8_t* a, const uint8_t* b, size_t length) {
  using varnis::platform::DecodeFixed32;
  using varnis::platform::DecodeFixed64;
  for (; length >= 8; a += 8, b += 8, length -= 8) {
    const uint64_t x = DecodeFixed64(a), y = DecodeFixed64(b);
    // Little-endian words: the lowest differing bit lies in the first
    // differing byte.
    if (x != y) {
      const int at = std::countr_zero(x ^ y) / 8;
      return a[at] < b[at] ? -1 : 1;
    }
  }
  if (length >= 4) {
    const uint32_t x = DecodeFixed32(a), y = DecodeFixed32(b);
    if (x != y) {
      const int at = std::countr_zero(x ^ y) / 8;
      return a[at] < b[at] ? -1 : 1;
    }
    a += 4;
    b += 4;
    length -= 4;
  }
  for (size_t i = 0; i < length; ++i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

class TActiveIndex {
 public:
  // The descriptor of a field number (1.., -1, -2) or null.
  using FieldLookup = std::function<const TFieldDesc*(int16_t number)>;

  // Physical record order (index 255): no key.
  TActiveIndex();

  // Takes index `number` (0..31) with its descriptor. The key fields'
  // descriptors come from `fields`; a field number it does not know, a BLOB
  // key field, or a key size that disagrees with the fields raises 8965
  // naming `tableName`.
  void Load(int number, const TIndexDesc& desc, const FieldLookup& fields, uint32_t localeId,
            const std::string& tableName, const std::string& databaseName);
  // Load without the error: false, with the index as it was, where Load
  // raises.
  bool TryLoad(int number, const TIndexDesc& desc, const FieldLookup& fields, uint32_t localeId);
  // Physical order again.
  void Clear();

  int Number() const { return number_; }
  bool IsPhysicalOrder() const { return number_ == kNoIndexNumber; }
  bool IsTextIndex() const { return number_ == kTextIndexNumber; }
  // The descriptor's name; "Primary" stands for an empty name in messages.
  const std::string& Name() const { return name_; }
  std::string DisplayName() const { return name_.empty() ? "Primary" : name_; }
  uint16_t KeySize() const { return keySize_; }
  int FieldCount() const { return static_cast<int>(fields_.size()); }
  const TIndexKeyField& Field(int i) const { return fields_[static_cast<size_t>(i)]; }
  bool Unique() const { return unique_; }
  bool CaseInsensitive() const { return caseInsensitive_; }
  uint8_t Compression() const { return compression_; }
  bool NoKeyStatistics() const { return noKeyStatistics_; }
  uint32_t LocaleId() const { return localeId_; }
  const SortTable& Collation() const { return collation_; }

  // The key image of a record buffer (record layout of data_file.h): the
  // first K bytes of `key` are zeroed, then written. Not for the text index
  // (its keys are built word by word).
  void BuildKey(const uint8_t* record, uint8_t* key) const;

  // -1, 0, 1 over the first `length` bytes (the text index ignores it).
  // Keys whose fields all order by their bytes compare in one memcmp.
  int CompareKeys(const uint8_t* a, const uint8_t* b, size_t length) const {
    if (bytewise_) return CompareKeyBytes(a, b, length);
    return CompareFieldByField(a, b, length);
  }

  // The compare length of a search on the first `fieldCount` key fields and
  // `partialLength` characters of the next field: the sum of their
  // (segment size + 1), plus the partial part with its NULL byte (a wide
  // text's characters are two bytes each).
  size_t PartialKeyLength(int fieldCount, uint16_t partialLength) const;

  // Completes a key from byte `from` on with the lowest (highest) bytes in
  // index order: per key field that ends after `from`, from max(from, its
  // NULL byte) to its end, ascending fields with 0 (255) - narrow texts with
  // the lowest (highest) collation character - and descending fields the
  // other way round; the RecordID part with 0 (255). For the text index
  // `from` is a character position in the word (1 = its first character).
  void FillKeyLow(uint8_t* key, size_t from) const;
  void FillKeyHigh(uint8_t* key, size_t from) const;

 private:
  void Fill(uint8_t* key, size_t from, bool high) const;
  int CompareFieldByField(const uint8_t* a, const uint8_t* b, size_t length) const;

  int number_ = kNoIndexNumber;
  std::string name_;
  uint16_t keySize_ = 0;
  bool unique_ = true;
  bool caseInsensitive_ = false;
  uint8_t compression_ = 0;
  bool noKeyStatistics_ = false;
  uint32_t localeId_ = 0;
  SortTable collation_{};
  bool collationBuilt_ = false;
  std::vector<TIndexKeyField> fields_;
  std::vector<KeyField> segments_;  // the fields' segments in key order
  // Every field ascending and ordered by its bytes (no wide text, no text
  // through a locale's collation): the whole key orders as one byte string.
  bool bytewise_ = true;
};

}  // namespace korvex
