// The structure of a table as creation and alteration hand it over: the
// field descriptors, the 32 index descriptors (slot 0 the primary index,
// 1..30 the secondary indexes, 31 the text index) and the table's sizes,
// locale and password; the checks every new structure passes, the default
// index page size, and the comparisons that table alteration relies on.
//
// The checks complete what they accept: names are trimmed, sizes, scales,
// record offsets, key sizes and key field counts are set, an empty primary
// index becomes the default one (RecordID) and the text index gets its fixed
// items. They raise the first failing check as an engine error naming the
// table and the database; nothing is written anywhere.
//
// Limits, with the codes they raise:
//   password (encrypted tables)   1..128 characters after trimming   10015
//   field count                   1..1024                            9492
//   index page size               1024..16384                        9487
//   secondary indexes             at most 30                         9487
//   BLOB block size               IsValidBlobBlockSize (64..65528)   9498
//   BLOB fields                   at most 128                        9498
//   record size                   at most 65534 bytes                9477
//   key size (without RecordID)   1..4106, at most (page - 13) / 3   10026
// A BLOB block size is held by 16-bit unit sizes in the table files, so
// 65528 is the largest block that rounding to 8 can give and that fits.
//
// Pure functions on the values handed in; any thread may call them on
// values it does not share.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/core/field_descriptors.h"
#include "engine/core/index_file.h"

namespace korvex {

// Index descriptors in index-file slot order.
using TIndexDescs = std::array<TIndexDesc, kIndexSlotCount>;

// What the errors of the checks name.
struct TStructureNames {
  std::string_view Table;
  std::string_view Database;
};

// The name used for the primary index in messages.
inline constexpr std::string_view kPrimaryIndexMessageName = "Primary";

// The whole check of a new structure, in this order: password (when
// encrypted), locale (0 or installed, else 15878), field count, index page
// size, secondary index count, BLOB block size, the field definitions with
// record offsets assigned, the index definitions. Sizes are taken as given
// (table creation rounds them up to multiples of 8 first).
void ValidateStructure(const TStructureNames& names, uint32_t localeId, bool encrypted, bool allowComputed,
                       TIndexDescs& indexes, int secondaryCount, std::vector<TFieldDesc>& fields,
                       int64_t blobBlockSize, int64_t indexPageSize, std::string_view password);

// Checks the fields in order and completes each (see the header comment):
// 10038 for an empty name, "RecordID" or "RecordHash", a name that does not
// begin with a letter, "_" or a character 128..254, or a name another field
// has; 10000 for a field number another field has (0xFFFF and 0xFFFE
// excepted), a code that names no type, a declared length outside 1..512
// (wide text 1..256) for string, bytes and varbytes, a compression level on
// anything but a BLOB or above 9, a computed field when none are allowed;
// 10006 for a default, minimum or maximum text the type cannot take. With
// assignOffsets each stored field gets the record offset of its NULL byte,
// from 25 on, and a record above 65534 bytes raises 9477.
void ValidateFieldDefinitions(const TStructureNames& names, bool assignOffsets, bool allowComputed,
                              std::vector<TFieldDesc>& fields);

// Checks the primary index, the secondary indexes 1..secondaryCount and the
// text index against the (already checked) fields and completes them:
// 10022 for a secondary index name that does not begin with a letter, "_"
// or a character 128..254; 10027 for a name another secondary index has;
// 10023 for a key field number after the end of the list or one that names
// no field; 12292 for a BLOB key field and a text index field that is
// neither a string nor a MEMO; 10026 for a key size out of bounds.
void ValidateIndexDefinitions(const TStructureNames& names, int64_t indexPageSize, TIndexDescs& indexes,
                              int secondaryCount, const std::vector<TFieldDesc>& fields);

// The default index page size of a new structure: 4096 when no primary or
// secondary key (with the RecordID of a non-unique index) is longer than
// 256 bytes, 8192 up to 512, else 16384. Fills an empty primary index with
// the default one and fixes the storage size of every field a key names.
uint32_t CalcIndexPageSize(std::vector<TFieldDesc>& fields, TIndexDescs& indexes, int secondaryCount);

// ---- Comparisons for table alteration -----------------------------------------------

// A field changed in a way that its stored values or its checks change:
// number, type, storage size or scale, required, character case,
// compression, the default, minimum or maximum text (without regard to
// case), a text that becomes a wide text or the other way round, or an
// integer that becomes an auto-increment field.
bool FieldDescriptorChanged(const TFieldDesc& current, const TFieldDesc& updated);

// An index changed in a way that its keys change: key size, key field
// count, case option, unique, compression, the text-index byte, a key field
// number or direction, or a key field whose field changed (current fields
// against new fields by number). A key field of the new index that names no
// new field raises 9985.
bool IndexDescriptorChanged(const TStructureNames& names, const TIndexDesc& current, const TIndexDesc& updated,
                            const std::vector<TFieldDesc>& currentFields,
                            const std::vector<TFieldDesc>& newFields);

// Replaces each key field number of the index by the position (1..) of the
// field that carries it; RecordID and RecordHash stay. A number that no
// field carries raises 9985 (it would name another field afterwards).
void MapIndexFieldNumbers(const TStructureNames& names, TIndexDesc& index, const std::vector<TFieldDesc>& fields);

// Maps every index (primary, secondary, text), then numbers the fields
// 1..n by position.
void RenumberFields(const TStructureNames& names, std::vector<TFieldDesc>& fields, TIndexDescs& indexes);

// The field number item of a descriptor (1..; 0xFFFF RecordID, 0xFFFE
// RecordHash in lists of system fields).
uint16_t FieldNumberOf(const TFieldDesc& field);
void SetFieldNumberOf(TFieldDesc& field, uint16_t number);

}  // namespace korvex
