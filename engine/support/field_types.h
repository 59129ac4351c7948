// The engine's data types: type codes, subtypes, stored sizes and SQL names.
//
// Every value the engine stores, indexes, compares, sends or converts has one
// of these types. The codes and subtypes are part of the table files (field
// descriptors), of expression tokens and of the remote protocol: never
// renumber them. A record field stores, after its NULL byte, the type's
// stored form:
//
//   string     zero-terminated Windows-1252 text; declared length + 1 bytes
//              (wide text: 2 x declared length + 1); a GUID holds 38 characters
//   date       signed 32-bit day number, 1 January of the year 1 = day 1
//              (30 December 1899 = day 693594)
//   BLOB       8-byte reference into the table's BLOB file
//   boolean    unsigned 16-bit, 0 false, anything else true
//   smallint   signed 16-bit          integer   signed 32-bit
//   word       unsigned 16-bit        largeint  signed 64-bit
//   float      IEEE-754 double
//   BCD        34-byte packed decimal (bcd.h)
//   bytes      fixed-length bytes over the declared length
//   varbytes   variable-length bytes within the declared length
//   time       signed 32-bit milliseconds since midnight
//   timestamp  IEEE-754 double: day number x 86,400,000 + milliseconds of the day
//
// Multi-byte numbers are stored little-endian and read and written through
// platform/core/byte_codec.h; index keys use their own order (index_key.h).
//
// Currency is the engine's fixed-point money form: a signed 64-bit integer
// counting ten-thousandths. BCD values and money arithmetic travel in it.
//
// Pure constants and functions; safe from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace korvex {

// Type codes (one unsigned byte). The codes 0, 13, 14, 16 and 17 name no type.
inline constexpr uint8_t kFieldString = 1;
inline constexpr uint8_t kFieldDate = 2;
inline constexpr uint8_t kFieldBlob = 3;
inline constexpr uint8_t kFieldBoolean = 4;
inline constexpr uint8_t kFieldSmallInt = 5;
inline constexpr uint8_t kFieldInteger = 6;
inline constexpr uint8_t kFieldFloat = 7;
inline constexpr uint8_t kFieldBcd = 8;
inline constexpr uint8_t kFieldBytes = 9;
inline constexpr uint8_t kFieldTime = 10;
inline constexpr uint8_t kFieldTimestamp = 11;
inline constexpr uint8_t kFieldWord = 12;
inline constexpr uint8_t kFieldVarBytes = 15;
inline constexpr uint8_t kFieldLargeInt = 18;

// Subtypes. 0 is the default of every type.
inline constexpr uint8_t kSubtypeNone = 0;
inline constexpr uint8_t kSubtypeMoney = 21;      // float
inline constexpr uint8_t kSubtypeMemo = 22;       // BLOB
inline constexpr uint8_t kSubtypeGraphic = 26;    // BLOB
inline constexpr uint8_t kSubtypeAutoInc = 29;    // integer
inline constexpr uint8_t kSubtypeFixedText = 31;  // string
inline constexpr uint8_t kSubtypeWideText = 32;   // string
inline constexpr uint8_t kSubtypeGuid = 50;       // string

// Limits of the declared length (string, bytes, varbytes).
inline constexpr int32_t kMaxStringLength = 512;
inline constexpr int32_t kMaxWideStringLength = 256;
inline constexpr int32_t kMaxBytesLength = 512;
inline constexpr int32_t kGuidTextLength = 38;  // "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}"

// Fixed storage sizes.
inline constexpr int32_t kBlobReferenceSize = 8;
inline constexpr int32_t kBcdSize = 34;

// The length of a BLOB value (memo, graphic, binary) is a signed 32-bit
// number, the size field in the first block of its chain: no BLOB is longer.
inline constexpr int64_t kMaxBlobLength = 2'147'483'647;

// The currency form: ten-thousandths in a signed 64-bit integer.
using Currency = int64_t;
inline constexpr int64_t kCurrencyOne = 10000;

// Milliseconds of one day (timestamps are day number x this + ms of the day).
inline constexpr int64_t kMsPerEngineDay = 86'400'000;
// Day number of 30 December 1899, the classic date-time's day 0.
inline constexpr int32_t kDayNumberOfDateTimeZero = 693594;

// True for the fourteen codes of the table above.
bool IsFieldType(uint8_t type);

// True for the types whose storage size follows from the declared length
// (string, bytes, varbytes); the others ignore the declared length.
bool HasDeclaredLength(uint8_t type);

// Bytes of the stored form (without the NULL byte) of a field of this type:
// string declared length + 1 (wide text 2 x declared length + 1), bytes and
// varbytes the declared length, the fixed sizes of the other types; 0 for a
// code that names no type. The declared length is not range-checked here.
int32_t FieldStorageSize(uint8_t type, uint8_t subtype, int32_t declaredLength);

// The size a value buffer needs to hold any value of the type (custom-function
// parameters and results): string 513 (wide text 256, GUID 39), BLOB, bytes
// and varbytes 513, date, integer and time 4, boolean, smallint and word 2,
// float, timestamp and largeint 8, BCD 34, anything else 0.
int32_t MaxValueSize(uint8_t type, uint8_t subtype);

// The SQL text of a type as expressions are written back ("VARCHAR(10)",
// "DECIMAL(0,2)", "AUTOINC", ...). `valueSize` is the storage size of the
// value (strings: length + 1). Empty for a code that names no type.
std::string FieldTypeToSQLName(uint8_t type, uint8_t subtype, int32_t valueSize, int32_t scale);

// A stored boolean as 0 or 1: 0 stays 0, anything else becomes 1.
inline uint16_t NormalizeBoolean(uint16_t value) { return value == 0 ? 0 : 1; }

}  // namespace korvex
