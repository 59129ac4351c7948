/*
 * Answers questions about one-byte field type codes: whether a code is known, how many bytes its
 * stored value takes, how big a value can get and what its SQL type name is. Each answer comes
 * from a switch on the code, with no shared state, so calls may come in any order. An unknown code
 * raises nothing; it gives false, 0 or an empty string, so a caller that must reject it has to
 * test for that.
 */
#include "engine/support/field_types.h"

namespace korvex {

bool IsFieldType(uint8_t type) {
  switch (type) {
    case kFieldString:
    case kFieldDate:
    case kFieldBlob:
    case kFieldBoolean:
    case kFieldSmallInt:
    case kFieldInteger:
    case kFieldFloat:
    case kFieldBcd:
    case kFieldBytes:
    case kFieldTime:
    case kFieldTimestamp:
    case kFieldWord:
    case kFieldVarBytes:
    case kFieldLargeInt:
      return true;
    default:
      return false;
  }
}

// These are the types for which FieldStorageSize reads declaredLength; for the others it ignores
// the argument.
bool HasDeclaredLength(uint8_t type) {
  return type == kFieldString || type == kFieldBytes || type == kFieldVarBytes;
}

int32_t FieldStorageSize(uint8_t type, uint8_t subtype, int32_t declaredLength) {
  switch (type) {
    case kFieldString:
      // Wide text takes two bytes per character but a single terminator byte: length 10 needs 21
      // bytes, against 11 for other text. Code walking the slot in two-byte units must allow for
      // the odd last byte.
      return subtype == kSubtypeWideText ? 2 * declaredLength + 1 : declaredLength + 1;
    case kFieldBytes:
    case kFieldVarBytes:
      return declaredLength;
    case kFieldBoolean:
    case kFieldSmallInt:
    case kFieldWord:
      return 2;
    case kFieldDate:
    case kFieldInteger:
    case kFieldTime:
      return 4;
    case kFieldBlob:
      return kBlobReferenceSize;
    case kFieldFloat:
    case kFieldTimestamp:
    case kFieldLargeInt:
      return 8;
    case kFieldBcd:
      return kBcdSize;
    default:
      return 0;
  }
}

int32_t MaxValueSize(uint8_t type, uint8_t subtype) {
  switch (type) {
    case kFieldString:
      if (subtype == kSubtypeWideText) return 256;
      if (subtype == kSubtypeGuid) return kGuidTextLength + 1;
      return kMaxStringLength + 1;
    case kFieldBlob:
    case kFieldBytes:
    case kFieldVarBytes:
      return kMaxBytesLength + 1;
    default:
      // The remaining types are fixed-size; unknown codes give 0 there too.
      return FieldStorageSize(type, subtype, 0);
  }
}

std::string FieldTypeToSQLName(uint8_t type, uint8_t subtype, int32_t valueSize, int32_t scale) {
  auto sized = [](const char* name, int32_t n) {
    return std::string(name) + "(" + std::to_string(n) + ")";
  };
  switch (type) {
    case kFieldString:
      // valueSize includes the terminator, so a size of 21 prints as CHAR(20). BYTES and VARBYTES
      // have none and print the size unchanged.
      if (subtype == kSubtypeFixedText) return sized("CHAR", valueSize - 1);
      if (subtype == kSubtypeWideText) return sized("WIDECHAR", valueSize - 1);
      if (subtype == kSubtypeGuid) return "GUID";
      return sized("VARCHAR", valueSize - 1);
    case kFieldDate:
      return "DATE";
    case kFieldBlob:
      if (subtype == kSubtypeMemo) return "MEMO";
      if (subtype == kSubtypeGraphic) return "GRAPHIC";
      return "BLOB";
    case kFieldBoolean:
      return "BOOLEAN";
    case kFieldSmallInt:
      return "SMALLINT";
    case kFieldInteger:
      return subtype == kSubtypeAutoInc ? "AUTOINC" : "INTEGER";
    case kFieldFloat:
      return subtype == kSubtypeMoney ? "MONEY" : "FLOAT";
    case kFieldBcd:
      // Only the scale comes from the caller: scale 4 gives DECIMAL(0,4).
      return "DECIMAL(0," + std::to_string(scale) + ")";
    case kFieldBytes:
      return sized("BYTES", valueSize);
    case kFieldTime:
      return "TIME";
    case kFieldTimestamp:
      return "TIMESTAMP";
    case kFieldWord:
      return "WORD";
    case kFieldVarBytes:
      return sized("VARBYTES", valueSize);
    case kFieldLargeInt:
      return "LARGEINT";
    default:
      return {};
  }
}

}  // namespace korvex
