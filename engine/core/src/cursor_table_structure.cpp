// The checks and comparisons of table structures (table_structure.h).
#include "engine/core/table_structure.h"

#include <algorithm>
#include <set>
#include <string>

#include "engine/core/data_file.h"
#include "engine/core/src/index_names.h"
#include "engine/core/src/key_field_rules.h"
#include "engine/core/table_limits.h"
#include "engine/support/engine_error.h"
#include "engine/support/field_types.h"
#include "engine/support/locale.h"
#include "engine/support/text_helpers.h"
#include "platform/core/byte_codec.h"

namespace korvex {

using varnis::platform::DecodeFixed16;
using varnis::platform::EncodeFixed16;

namespace {

// Both limits bound reads from the raw descriptor bytes, and ValidateFieldDefinitions also cuts
// each name to the first one before writing it back.
constexpr size_t kFieldNameMax = 60;
constexpr size_t kFieldTextMax = 100;
constexpr size_t kMaxPasswordLength = 128;
// Read as signed 16-bit values these two are -1 and -2, so PositionOfNumber turns them away before
// it searches, and ValidateFieldDefinitions leaves them out of its test for duplicate numbers.
constexpr uint16_t kRecordIdNumber = 0xFFFF;
constexpr uint16_t kRecordHashNumber = 0xFFFE;
constexpr uint8_t kMaxCompressionLevel = 9;
// The longest keys that the default page sizes of 4096 and 8192 bytes take.
constexpr int kSmallKeyBytes = 256;
// CalcIndexPageSize compares the largest key with these two limits, both inclusive: 256 bytes
// still gets the 4096 page, 257 gets 8192, and 513 gets the largest page size.
constexpr int kMediumKeyBytes = 512;

std::string FieldName(const TFieldDesc& field) {
  return DecodeShortText(field.Bytes().data() + kFieldDescNameOffset, kFieldNameMax);
}

// The offset picks one of the descriptor's constraint texts (default, minimum or maximum), which
// share one maximum length.
std::string FieldText(const TFieldDesc& field, size_t offset) {
  return DecodeShortText(field.Bytes().data() + offset, kFieldTextMax);
}

bool IsComputed(const TFieldDesc& field) { return field.Bytes()[kFieldDescComputedOffset] != 0; }

// The offset is narrowed to 16 bits without a test here, so the caller has to keep the record
// within kMaxRecordSize.
void SetRecordOffset(TFieldDesc& field, uint32_t offset) {
  EncodeFixed16(field.Bytes().data() + kFieldDescRecordOffsetOffset, static_cast<uint16_t>(offset));
}

// This helper and the two below end the caller's work at once, so code after a failed check can
// rely on the condition that was tested. They differ only in how much of the error context they
// fill in.
[[noreturn]] void RaiseTable(const TStructureNames& names, uint16_t code) {
  RaiseError(code, {.database = names.Database, .table = names.Table});
}

[[noreturn]] void RaiseField(const TStructureNames& names, uint16_t code, std::string_view field) {
  RaiseError(code, {.database = names.Database, .table = names.Table, .field = field});
}

[[noreturn]] void RaiseIndex(const TStructureNames& names, uint16_t code, std::string_view index,
                             std::string_view field = {}) {
  RaiseError(code, {.database = names.Database, .table = names.Table, .field = field, .index = index});
}

// The position (0..) of the field that carries a number; -1 when none.
int PositionOfNumber(const std::vector<TFieldDesc>& fields, int16_t number) {
  // Zero marks the end of a key list, and negative numbers are not ordinary field numbers. Without
  // this test -1 would be cast to 0xFFFF below and match a field that carries that number.
  if (number <= 0) return -1;
  for (size_t i = 0; i < fields.size(); ++i)
    if (FieldNumberOf(fields[i]) == static_cast<uint16_t>(number)) return static_cast<int>(i);
  return -1;
}

// The pointer leads into the given vector, so it holds only until that vector is resized or
// replaced. It is null for zero, for negative numbers and for numbers that no field carries.
const TFieldDesc* FindByNumber(const std::vector<TFieldDesc>& fields, int16_t number) {
  const int position = PositionOfNumber(fields, number);
  return position < 0 ? nullptr : &fields[static_cast<size_t>(position)];
}

// Declared and stored sizes and scales as the type defines them.
void FixSizes(TFieldDesc& field) {
  // Only BCD fields keep a declared scale. It is cleared before the two computations so that they
  // start from the normalized descriptor.
  if (field.Type() != kFieldBcd) field.SetDeclaredScale(0);
  ComputeFieldSize(field);
  ComputeFieldScale(field);
}

// Checks one field and normalizes it in place. Nothing in the descriptor is recomputed until the
// checks have passed, and the final FixSizes call supplies the storage size from which
// ValidateFieldDefinitions derives the record offsets.
void CheckField(const TStructureNames& names, bool allowComputed, TFieldDesc& field) {
  const std::string name = FieldName(field);
  const uint8_t type = field.Type();
  if (type == 0 || !IsFieldType(type)) RaiseField(names, KORVEX_INVALIDFLDTYPE, name);
  if (HasDeclaredLength(type)) {
    // The limit for wide text applies only to a string field with the wide subtype; other types
    // with a declared length take the general one.
    const int32_t maximum = type == kFieldString && field.Subtype() == kSubtypeWideText ? kMaxWideStringLength
                                                                                        : kMaxStringLength;
    if (field.DeclaredSize() < 1 || field.DeclaredSize() > maximum) RaiseField(names, KORVEX_INVALIDFLDTYPE, name);
  } else {
    // A length given for a type that has none is dropped rather than refused, so two descriptors
    // of such a type do not differ by a meaningless number.
    field.SetDeclaredSize(0);
  }
  for (const size_t offset : {kFieldDescDefaultOffset, kFieldDescMinimumOffset, kFieldDescMaximumOffset})
    if (!IsValidConstraintText(FieldText(field, offset), type)) RaiseField(names, KORVEX_INVALIDVCHKSTRUCT, name);
  const uint8_t compression = field.Bytes()[kFieldDescCompressionOffset];
  // Level 0 is accepted for every type, while levels 1 to 9 are accepted for BLOB fields only.
  if (compression != 0 && (type != kFieldBlob || compression > kMaxCompressionLevel))
    RaiseField(names, KORVEX_INVALIDFLDTYPE, name);
  if (IsComputed(field) && !allowComputed) RaiseField(names, KORVEX_INVALIDFLDTYPE, name);
  FixSizes(field);
}

// The key field numbers of an index up to the end of its list (the first 0).
// 10023 for a number after the end.
int KeyFieldCount(const TStructureNames& names, const TIndexDesc& index, std::string_view indexName) {
  // The scan stops at the first 0 or at the end of the array. For the list 3, 5, 0, 2 the count is
  // 2; the second loop starts at slot 3, because slot 2 is known to be 0, finds the 2 there and
  // raises with "2" as the field. A full list leaves the second loop nothing to do.
  int count = 0;
  while (count < kMaxIndexKeyFields && index.FieldNumber(count) != 0) ++count;
  for (int i = count + 1; i < kMaxIndexKeyFields; ++i)
    if (const int16_t number = index.FieldNumber(i); number != 0)
      RaiseIndex(names, KORVEX_INVALIDIDXDESC, indexName, std::to_string(number));
  return count;
}

// Adds up the key bytes of the listed fields and stores the size and the field count in the index.
// The field sizes must be final by then, which is why ValidateStructure checks the fields before
// the indexes.
void CheckKeyIndex(const TStructureNames& names, const KeyFieldRules& rules, TIndexDesc& index,
                   std::string_view indexName) {
  const int count = KeyFieldCount(names, index, indexName);
  int keySize = 0;
  for (int i = 0; i < count; ++i) {
    const int16_t number = index.FieldNumber(i);
    // An unknown number is refused first, because the later calls for its type, name and bytes
    // need a number that the rules can resolve.
    if (!rules.Known(number)) RaiseIndex(names, KORVEX_INVALIDIDXDESC, indexName, std::to_string(number));
    if (rules.IsBlob(number)) RaiseIndex(names, KORVEX_SEARCHCOLREQD, indexName, FieldName(*rules.Field(number)));
    keySize += rules.FieldBytes(number);
  }
  // The size limit is tested on the fields alone. A non-unique index then gets the record ID's
  // bytes on top: fields of 20 and 4 bytes are tested as 24 and stored as 24 plus
  // kRecordIdKeySize.
  if (!rules.KeySizeValid(keySize)) RaiseIndex(names, KORVEX_INVALIDKEY, indexName);
  if (!index.Unique()) keySize += static_cast<int>(kRecordIdKeySize);
  index.SetKeySize(static_cast<uint16_t>(keySize));
  index.SetFieldCount(static_cast<uint8_t>(count));
}

// The name, key size, compression and statistics setting of the text index are fixed, so whatever
// the caller put there is overwritten. Only the list of fields is the caller's; an empty list
// passes and gives a field count of 0.
void CheckTextIndex(const TStructureNames& names, const KeyFieldRules& rules, TIndexDesc& index) {
  index.SetName(kTextIndexName);
  index.SetKeySize(kTextIndexKeySizeValue);
  index.SetCompression(kCompressFull);
  index.SetNoKeyStatistics(true);
  const int count = KeyFieldCount(names, index, kTextIndexName);
  for (int i = 0; i < count; ++i) {
    const int16_t number = index.FieldNumber(i);
    const TFieldDesc* field = rules.Field(number);
    if (field == nullptr) RaiseIndex(names, KORVEX_INVALIDIDXDESC, kTextIndexName, std::to_string(number));
    if (!IsTextIndexField(*field)) RaiseIndex(names, KORVEX_SEARCHCOLREQD, kTextIndexName, FieldName(*field));
  }
  index.SetFieldCount(static_cast<uint8_t>(count));
}

}  // namespace

uint16_t FieldNumberOf(const TFieldDesc& field) {
  return DecodeFixed16(field.Bytes().data() + kFieldDescNumberOffset);
}

void SetFieldNumberOf(TFieldDesc& field, uint16_t number) {
  EncodeFixed16(field.Bytes().data() + kFieldDescNumberOffset, number);
}

// ---- Checks of a new structure ------------------------------------------------------------

void ValidateStructure(const TStructureNames& names, uint32_t localeId, bool encrypted, bool allowComputed,
                       TIndexDescs& indexes, int secondaryCount, std::vector<TFieldDesc>& fields,
                       int64_t blobBlockSize, int64_t indexPageSize, std::string_view password) {
  if (encrypted) {
    const std::string trimmed = TrimName(password);
    if (trimmed.empty() || trimmed.size() > kMaxPasswordLength) RaiseTable(names, KORVEX_INVALIDPASSWORD);
  }
  if (localeId != kAnsiLocaleId && !IsInstalledLocale(localeId)) RaiseTable(names, KORVEX_CANNOTLOADLDDRV);
  if (fields.empty() || fields.size() > kMaxFieldCount) RaiseTable(names, KORVEX_FLDLIMIT);
  // These ranges are tested before the calls below, since ValidateIndexDefinitions narrows the
  // page size to 32 bits and uses the secondary count as the last slot to visit in the index
  // array.
  if (indexPageSize < kMinIndexPageSize || indexPageSize > kMaxIndexPageSize) RaiseTable(names, KORVEX_INDEXLIMIT);
  if (secondaryCount < 0 || secondaryCount > kMaxSecondaryIndexes) RaiseTable(names, KORVEX_INDEXLIMIT);
  if (!IsValidBlobBlockSize(blobBlockSize)) RaiseTable(names, KORVEX_BLOBLIMIT);
  // The fields come first because this call computes the field sizes on which the key sizes of the
  // next call rest.
  ValidateFieldDefinitions(names, true, allowComputed, fields);
  ValidateIndexDefinitions(names, indexPageSize, indexes, secondaryCount, fields);
}

// With assignOffsets the fields are laid out as a new record, and the record size and the number
// of BLOB fields are limited. Without it the stored offsets stay as they are, which suits
// descriptors of an existing table.
void ValidateFieldDefinitions(const TStructureNames& names, bool assignOffsets, bool allowComputed,
                              std::vector<TFieldDesc>& fields) {
  std::set<std::string> seenNames;
  std::set<uint16_t> seenNumbers;
  uint32_t offset = kRecordFieldsOffset;
  int blobFields = 0;
  for (TFieldDesc& field : fields) {
    const std::string name = TrimName(FieldName(field)).substr(0, kFieldNameMax);
    // The trimmed and shortened name is written back before it is checked, so the descriptor holds
    // the very name that the checks and the error refer to.
    EncodeShortText(field.Bytes().data() + kFieldDescNameOffset, kFieldNameMax, name);
    // The order matters: the test for an empty name protects name[0], and a name enters the set
    // only after passing the other tests. Upper case makes "Total" and "TOTAL" duplicates.
    if (name.empty() || SameTextIgnoringCase(name, "RecordID") || SameTextIgnoringCase(name, "RecordHash") ||
        !IsIdentStartChar(name[0]) || !seenNames.insert(UpperName(name)).second)
      RaiseField(names, KORVEX_INVALIDFIELDNAME, name);
    const uint16_t number = FieldNumberOf(field);
    if (number != kRecordIdNumber && number != kRecordHashNumber && !seenNumbers.insert(number).second)
      RaiseField(names, KORVEX_INVALIDFLDTYPE, name);
    CheckField(names, allowComputed, field);
    if (field.Type() == kFieldBlob) ++blobFields;
    // Computed fields take no room in the stored record. TDataCursor::SetFieldDescriptors places
    // them behind it.
    if (assignOffsets && !IsComputed(field)) {
      SetRecordOffset(field, offset);
      // Each field takes one byte more than its storage size. Fields of 4 and 10 bytes that start
      // at offset S lie at S and S + 5, and the next one would start at S + 16.
      offset += field.StorageSize() + 1u;
      // Offsets are 16-bit items: stop before one could wrap.
      if ((offset + 7) / 8 * 8 > kMaxRecordSize) RaiseTable(names, KORVEX_RECTOOBIG);
    }
  }
  if (assignOffsets && blobFields > kMaxBlobFieldCount) RaiseTable(names, KORVEX_BLOBLIMIT);
}

// The page size sets the limit for the keys, and the fields must already have their final sizes.
// Slots 1 to secondaryCount hold the secondary indexes; the primary and the text index have slots
// of their own.
void ValidateIndexDefinitions(const TStructureNames& names, int64_t indexPageSize, TIndexDescs& indexes,
                              int secondaryCount, const std::vector<TFieldDesc>& fields) {
  const KeyFieldRules rules([&fields](int16_t number) { return FindByNumber(fields, number); },
                            static_cast<uint32_t>(indexPageSize));
  TIndexDesc& primary = indexes[kPrimaryIndexNumber];
  primary.SetName({});
  primary.SetUnique(true);
  // A primary index without a first field is replaced as a whole, including the name and the
  // unique flag set just above. CheckKeyIndex then fills in its key size like that of any other
  // index.
  if (primary.FieldNumber(0) == 0) primary = TIndexDesc::DefaultPrimary();
  CheckKeyIndex(names, rules, primary, kPrimaryIndexMessageName);

  std::set<std::string> seenNames;
  for (int slot = 1; slot <= secondaryCount; ++slot) {
    TIndexDesc& index = indexes[static_cast<size_t>(slot)];
    const std::string name = TrimName(index.Name()).substr(0, kMaxIndexNameLength);
    index.SetName(name);
    if (name.empty() || !IsIdentStartChar(name[0])) RaiseIndex(names, KORVEX_INVALIDINDEXNAME, name);
    // Names are compared in upper case among the secondary indexes only; the primary index has no
    // name and the text index gets its fixed one below.
    if (!seenNames.insert(UpperName(name)).second) RaiseIndex(names, KORVEX_INDEXEXISTS, name);
    CheckKeyIndex(names, rules, index, name);
  }
  CheckTextIndex(names, rules, indexes[kTextIndexNumber]);
}

// Picks a page size from the largest key among the primary and the secondary indexes; the text
// index plays no part. It may fill in a default primary index and recomputes the sizes of key
// fields in the caller's vector, so both arguments can change.
uint32_t CalcIndexPageSize(std::vector<TFieldDesc>& fields, TIndexDescs& indexes, int secondaryCount) {
  if (indexes[kPrimaryIndexNumber].FieldNumber(0) == 0) indexes[kPrimaryIndexNumber] = TIndexDesc::DefaultPrimary();
  const int last = std::min(secondaryCount, kMaxSecondaryIndexes);
  for (int slot = 0; slot <= last; ++slot) {
    const TIndexDesc& index = indexes[static_cast<size_t>(slot)];
    // The sizes are refreshed before the keys are added up, so the result does not depend on an
    // earlier validation. Numbers that no field carries are passed over here.
    for (int i = 0; i < kMaxIndexKeyFields && index.FieldNumber(i) != 0; ++i)
      if (const int position = PositionOfNumber(fields, index.FieldNumber(i)); position >= 0)
        ComputeFieldSize(fields[static_cast<size_t>(position)]);
  }
  const KeyFieldRules rules([&fields](int16_t number) { return FindByNumber(fields, number); }, kMaxIndexPageSize);
  int largest = 0;
  for (int slot = 0; slot <= last; ++slot) {
    const TIndexDesc& index = indexes[static_cast<size_t>(slot)];
    int size = 0;
    for (int i = 0; i < kMaxIndexKeyFields && index.FieldNumber(i) != 0; ++i)
      size += rules.FieldBytes(index.FieldNumber(i));
    // Unlike the limit test in CheckKeyIndex, the size compared here includes the record ID: 250
    // bytes of fields count as 250 in a unique index and as 250 plus kRecordIdKeySize in another.
    if (!index.Unique()) size += static_cast<int>(kRecordIdKeySize);
    largest = std::max(largest, size);
  }
  if (largest <= kSmallKeyBytes) return 4096;
  if (largest <= kMediumKeyBytes) return 8192;
  return kMaxIndexPageSize;
}

// ---- Comparisons for table alteration ---------------------------------------------------

bool FieldDescriptorChanged(const TFieldDesc& current, const TFieldDesc& updated) {
  const auto byte = [](const TFieldDesc& field, size_t offset) { return field.Bytes()[offset]; };
  if (FieldNumberOf(current) != FieldNumberOf(updated) || current.Type() != updated.Type() ||
      current.StorageSize() != updated.StorageSize() || current.StorageScale() != updated.StorageScale())
    return true;
  for (const size_t offset : {kFieldDescRequiredOffset, kFieldDescCharCaseOffset, kFieldDescCompressionOffset})
    if (byte(current, offset) != byte(updated, offset)) return true;
  // A text of one-byte characters and a wide text of half its length store
  // the same number of bytes in other forms.
  if ((current.Subtype() == kSubtypeWideText) != (updated.Subtype() == kSubtypeWideText)) return true;
  for (const size_t offset : {kFieldDescDefaultOffset, kFieldDescMinimumOffset, kFieldDescMaximumOffset})
    if (!SameTextIgnoringCase(FieldText(current, offset), FieldText(updated, offset))) return true;
  // The subtype counts in one direction here: a plain field that becomes an autoincrement field is
  // a change, while the way back is not.
  return current.Subtype() == kSubtypeNone && updated.Subtype() == kSubtypeAutoInc;
}

// An index counts as changed when its own description differs or when one of its key fields does,
// even if the list of numbers is the same. Each number is looked up in both field lists, so the
// two lists must still use the same numbering.
bool IndexDescriptorChanged(const TStructureNames& names, const TIndexDesc& current, const TIndexDesc& updated,
                            const std::vector<TFieldDesc>& currentFields,
                            const std::vector<TFieldDesc>& newFields) {
  if (current.KeySize() != updated.KeySize() || current.FieldCount() != updated.FieldCount() ||
      current.CaseInsensitive() != updated.CaseInsensitive() || current.Unique() != updated.Unique() ||
      current.Compression() != updated.Compression() || current.NoKeyStatistics() != updated.NoKeyStatistics())
    return true;
  const int count = std::min<int>(updated.FieldCount(), kMaxIndexKeyFields);
  for (int i = 0; i < count; ++i) {
    const int16_t number = updated.FieldNumber(i);
    // These two numbers stand for no entry in the field lists, so they are compared directly; a
    // lookup would find nothing and raise the error below.
    if (number == kRecordIdFieldNumber || number == kRecordHashFieldNumber) {
      if (current.FieldNumber(i) != number || current.FieldDescending(i) != updated.FieldDescending(i))
        return true;
      continue;
    }
    const TFieldDesc* field = FindByNumber(newFields, number);
    if (field == nullptr) RaiseField(names, KORVEX_OUTOFRANGE, std::to_string(number));
    if (current.FieldNumber(i) != number || current.FieldDescending(i) != updated.FieldDescending(i))
      return true;
    const TFieldDesc* before = FindByNumber(currentFields, number);
    // A key field that the current table lacks also makes the index changed.
    if (before == nullptr || FieldDescriptorChanged(*before, *field)) return true;
  }
  return false;
}

// Turns field numbers into 1-based positions in the vector. With fields numbered 4, 7 and 9, the
// number 7 is found at position 1 and becomes 2. The fields must still carry their old numbers.
void MapIndexFieldNumbers(const TStructureNames& names, TIndexDesc& index, const std::vector<TFieldDesc>& fields) {
  for (int i = 0; i < kMaxIndexKeyFields; ++i) {
    const int16_t number = index.FieldNumber(i);
    if (number == 0 || number == kRecordIdFieldNumber || number == kRecordHashFieldNumber) continue;
    const int position = PositionOfNumber(fields, number);
    if (position < 0) RaiseField(names, KORVEX_OUTOFRANGE, std::to_string(number));
    index.SetFieldNumber(i, static_cast<int16_t>(position + 1));
  }
}

void RenumberFields(const TStructureNames& names, std::vector<TFieldDesc>& fields, TIndexDescs& indexes) {
  // The indexes are mapped before the fields get new numbers. With fields 4 and 7 renumbered first
  // to 1 and 2, an index on 7 would no longer find its field. Unused slots hold zeros and pass
  // through unchanged.
  for (TIndexDesc& index : indexes) MapIndexFieldNumbers(names, index, fields);
  for (size_t i = 0; i < fields.size(); ++i) SetFieldNumberOf(fields[i], static_cast<uint16_t>(i + 1));
}

}  // namespace korvex
