/*
 * Turns an index descriptor into a key layout, then builds, compares, measures and pads keys in
 * that layout. TryLoad fills the field and segment lists that the other methods read, so it has to
 * succeed before a key is built for an index; until then the object stands for physical order,
 * with no fields. Each key field takes one flag byte plus its encoded value, and a non-unique
 * index ends with the record number. The text index has a fixed layout of its own and keeps both
 * lists empty.
 */
#include "engine/core/index_keys.h"

#include <algorithm>
#include <cstring>

#include "engine/core/data_file.h"
#include "engine/support/engine_error.h"
#include "engine/support/field_types.h"
#include "engine/support/locale.h"
#include "platform/core/byte_codec.h"

namespace korvex {

namespace {

// The RecordHash key field: 16 bytes as stored.
constexpr int32_t kRecordHashBytes = 16;

}  // namespace

TActiveIndex::TActiveIndex() { Clear(); }

// Leaves the locale and its sort table alone, so a later TryLoad for the same locale need not
// rebuild the table.
void TActiveIndex::Clear() {
  number_ = kNoIndexNumber;
  name_.clear();
  keySize_ = kRecordIdKeySize;  // the bookmark of physical order: a record number
  unique_ = true;
  caseInsensitive_ = false;
  compression_ = kCompressNone;
  noKeyStatistics_ = false;
  bytewise_ = true;
  fields_.clear();
  segments_.clear();
}

void TActiveIndex::Load(int number, const TIndexDesc& desc, const FieldLookup& fields,
                        uint32_t localeId, const std::string& tableName,
                        const std::string& databaseName) {
  if (!TryLoad(number, desc, fields, localeId))
    RaiseError(KORVEX_INDEXCORRUPT, {.database = databaseName, .table = tableName});
}

// Returns false with the previous index still loaded if the descriptor fails a check. System
// fields have fixed places in the record; the others need the lookup, so without one a descriptor
// naming them is refused.
bool TActiveIndex::TryLoad(int number, const TIndexDesc& desc, const FieldLookup& fields, uint32_t localeId) {
  // Key field i of the descriptor, or false when the descriptor or the
  // field's own descriptor does not allow it.
  const auto describe = [&](int i, TIndexKeyField& field) {
    field = TIndexKeyField{};
    field.Number = desc.FieldNumber(i);
    field.Segment.descending = desc.FieldDescending(i);
    if (field.Number == kRecordIdFieldNumber) {
      field.RecordOffset = kRecordIdOffset;
      field.Segment.type = kFieldInteger;
      field.Segment.storageSize = 4;
    } else if (field.Number == kRecordHashFieldNumber) {
      field.RecordOffset = kRecordHashOffset;
      field.Segment.type = kFieldBytes;
      field.Segment.storageSize = kRecordHashBytes;
    } else {
      const TFieldDesc* fieldDesc = fields ? fields(field.Number) : nullptr;
      if (fieldDesc == nullptr || fieldDesc->Type() == kFieldBlob) return false;
      field.RecordOffset =
          varnis::platform::DecodeFixed16(fieldDesc->Bytes().data() + kFieldDescRecordOffsetOffset);
      field.Segment.type = fieldDesc->Type();
      field.Segment.storageSize = fieldDesc->StorageSize();
      field.Segment.wideText = fieldDesc->Type() == kFieldString && fieldDesc->Subtype() == kSubtypeWideText;
    }
    field.SegmentSize = static_cast<uint16_t>(FieldKeySize(field.Segment.type, field.Segment.storageSize));
    return true;
  };
  // First every check, with this index untouched; then the fields again
  // into the room the vectors already have (a cursor switches indexes
  // several times per record written, so nothing is allocated here).
  const int count = number == kTextIndexNumber ? 0 : desc.FieldCount();
  bool bytewise = number != kTextIndexNumber;
  if (number == kTextIndexNumber) {
    if (desc.KeySize() != kTextIndexKeySize) return false;
  } else {
    if (count == 0 || count > kMaxIndexKeyFields) return false;
    size_t offset = 0;
    for (int i = 0; i < count; ++i) {
      TIndexKeyField field;
      if (!describe(i, field)) return false;
      // The extra byte is the flag in front of the value: segments of 4 and 10 bytes start at
      // offsets 0 and 5 and end at 16.
      offset += size_t{field.SegmentSize} + 1;
      if (offset > kMaxIndexKeySize) return false;
      const bool text = field.Segment.type == kFieldString;
      // One such field is enough to clear the flag for the whole index.
      if (field.Segment.descending || (text && (field.Segment.wideText || localeId != kAnsiLocaleId)))
        bytewise = false;
    }
    if (!desc.Unique()) offset += kRecordIdKeySize;
    // BuildKey clears the stored key size but writes at offsets summed from the fields, so the two
    // must agree or it would write outside the key.
    if (offset != desc.KeySize()) return false;
  }
  if (!collationBuilt_ || localeId_ != localeId) {
    collation_ = BuildSortTable(localeId);
    collationBuilt_ = true;
  }
  number_ = number;
  name_ = desc.Name();
  keySize_ = desc.KeySize();
  unique_ = desc.Unique();
  caseInsensitive_ = desc.CaseInsensitive();
  compression_ = desc.Compression();
  noKeyStatistics_ = desc.NoKeyStatistics();
  localeId_ = localeId;
  bytewise_ = bytewise;
  fields_.resize(static_cast<size_t>(count));
  segments_.resize(static_cast<size_t>(count));
  size_t offset = 0;
  for (int i = 0; i < count; ++i) {
    TIndexKeyField& field = fields_[static_cast<size_t>(i)];
    // The result can be ignored because the first pass already accepted every field.
    describe(i, field);
    field.KeyOffset = static_cast<uint16_t>(offset);
    offset += size_t{field.SegmentSize} + 1;
    segments_[static_cast<size_t>(i)] = field.Segment;
  }
  return true;
}

// The buffer must hold the full key size. Text and physical order keys come out as zeros only.
void TActiveIndex::BuildKey(const uint8_t* record, uint8_t* key) const {
  std::memset(key, 0, keySize_);
  if (IsTextIndex() || IsPhysicalOrder()) return;
  for (const TIndexKeyField& field : fields_) {
    const uint8_t* value;
    if (field.IsSystemField()) {
      key[field.KeyOffset] = 1;
      value = record + field.RecordOffset;
    } else {
      // A user field's own first byte in the record tells whether it has a value, which then
      // starts one byte later; system fields have no such byte and are always flagged 1.
      key[field.KeyOffset] = record[field.RecordOffset] != 0 ? 1 : 0;
      value = record + field.RecordOffset + 1;
    }
    EncodeKeySegment(field.Segment, value, key + field.KeyOffset + 1, caseInsensitive_, localeId_);
  }
  // The record number keeps equal field values apart, as two records never share one.
  if (!unique_) {
    const size_t at = size_t{keySize_} - kRecordIdKeySize;
    EncodeIntegerKey(static_cast<int32_t>(varnis::platform::DecodeFixed32(record + kRecordIdOffset)),
                     key + at);
  }
}

int TActiveIndex::CompareFieldByField(const uint8_t* a, const uint8_t* b, size_t length) const {
  if (IsTextIndex()) return CompareTextIndexKeys(a, b, localeId_);
  return CompareIndexKeys(segments_, a, b, length, localeId_);
}

// Counts whole leading fields, then partialLength characters of the next one with its flag byte.
// With segments of 4 and 20 bytes, one field and 3 characters give 5 + 4 = 9 bytes, or 5 + 7 = 12
// for wide text.
size_t TActiveIndex::PartialKeyLength(int fieldCount, uint16_t partialLength) const {
  const size_t n = static_cast<size_t>(std::clamp(fieldCount, 0, FieldCount()));
  size_t length = 0;
  for (size_t i = 0; i < n; ++i) length += size_t{fields_[i].SegmentSize} + 1;
  if (partialLength > 0) {
    const bool wide = n < fields_.size() && fields_[n].Segment.wideText;
    length += (wide ? 2 * size_t{partialLength} : size_t{partialLength}) + 1;
  }
  return std::min<size_t>(length, keySize_);
}

void TActiveIndex::FillKeyLow(uint8_t* key, size_t from) const { Fill(key, from, false); }

void TActiveIndex::FillKeyHigh(uint8_t* key, size_t from) const { Fill(key, from, true); }

// Pads a partial key from byte `from` to the end, so that it becomes the lowest or highest key
// with that beginning.
void TActiveIndex::Fill(uint8_t* key, size_t from, bool high) const {
  const uint8_t lowChar = collation_[0], highChar = collation_[255];
  if (IsTextIndex()) {
    const size_t start = std::max<size_t>(from + 2, kTextIndexWordOffset);
    for (size_t i = start; i < kTextIndexRecordIdOffset; ++i) key[i] = high ? highChar : lowChar;
    std::memset(key + kTextIndexRecordIdOffset, high ? 0xFF : 0,
                kTextIndexKeySize - kTextIndexRecordIdOffset);
    return;
  }
  size_t end = 0;
  for (const TIndexKeyField& field : fields_) {
    const size_t begin = field.KeyOffset;
    end = begin + field.SegmentSize + 1;
    // Fields wholly inside the given part stay as they are; one that is cut is filled only from
    // the cut onwards.
    if (end <= from) continue;
    // The lowest value in index order is the highest byte for a descending
    // field.
    const bool top = high != field.Segment.descending;
    const uint8_t byte = field.IsNarrowText() ? (top ? highChar : lowChar) : (top ? 0xFF : 0);
    std::memset(key + std::max(from, begin), byte, end - std::max(from, begin));
  }
  // What follows the last field is the record number, which is filled as ascending whatever the
  // fields' directions. In physical order there are no fields, so this fills everything.
  const size_t tail = std::max(from, end);
  if (tail < keySize_) std::memset(key + tail, high ? 0xFF : 0, keySize_ - tail);
}

}  // namespace korvex
