/*
 * Pins down how a field's type code and subtype decide its storage size, its largest value size
 * and its SQL name, and how stored booleans are read. The checks are tables of literal sizes and
 * names, so a changed size fails here before it can alter how records are laid out.
 */
#include "engine/support/field_types.h"

#include <gtest/gtest.h>

namespace korvex {
namespace {

// Tries every value a byte can have, so a code accepted by mistake is found wherever it lies.
TEST(FieldTypes, OnlyTheFourteenCodesNameTypes) {
  int count = 0;
  for (int code = 0; code < 256; ++code) count += IsFieldType(static_cast<uint8_t>(code)) ? 1 : 0;
  EXPECT_EQ(count, 14);
  // The count alone would still be right if one code were swapped for another, so codes in the
  // gaps are checked by number. The cast to int prints them as numbers instead of characters.
  for (uint8_t code : {0, 13, 14, 16, 17, 19}) EXPECT_FALSE(IsFieldType(code)) << int(code);
}

TEST(FieldTypes, StorageAndMaximumValueSizes) {
  struct Case {
    uint8_t type, subtype;
    int32_t declared, storage, maxValue;
  };
  // Strings take one byte more than their text: 20 gives 21, and a wide text of 10 gives 2 * 10 +
  // 1 = 21. Code 13 is no type and gives 0 despite its declared length.
  const Case cases[] = {
      {kFieldString, kSubtypeNone, 20, 21, 513},
      {kFieldString, kSubtypeFixedText, 10, 11, 513},
      {kFieldString, kSubtypeWideText, 10, 21, 256},
      {kFieldString, kSubtypeGuid, kGuidTextLength, 39, 39},
      {kFieldDate, 0, 0, 4, 4},
      {kFieldBlob, kSubtypeMemo, 0, 8, 513},
      {kFieldBoolean, 0, 0, 2, 2},
      {kFieldSmallInt, 0, 0, 2, 2},
      {kFieldInteger, kSubtypeAutoInc, 0, 4, 4},
      {kFieldFloat, kSubtypeMoney, 0, 8, 8},
      {kFieldBcd, 0, 0, 34, 34},
      {kFieldBytes, 0, 16, 16, 513},
      {kFieldTime, 0, 0, 4, 4},
      {kFieldTimestamp, 0, 0, 8, 8},
      {kFieldWord, 0, 0, 2, 2},
      {kFieldVarBytes, 0, 100, 100, 513},
      {kFieldLargeInt, 0, 0, 8, 8},
      {13, 0, 10, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << int(c.type) << " subtype " << int(c.subtype));
    EXPECT_EQ(FieldStorageSize(c.type, c.subtype, c.declared), c.storage);
    EXPECT_EQ(MaxValueSize(c.type, c.subtype), c.maxValue);
  }
  // The declared length matters only where the type has one.
  EXPECT_EQ(FieldStorageSize(kFieldInteger, 0, 99), 4);
}

// The size passed in is the stored one, so string names show one less: 41 gives VARCHAR(40). Byte
// fields show it unchanged, and codes without a type give an empty name.
TEST(FieldTypes, SqlNames) {
  struct Case {
    uint8_t type, subtype;
    int32_t size, scale;
    const char* text;
  };
  const Case cases[] = {
      {kFieldString, kSubtypeFixedText, 11, 0, "CHAR(10)"},
      {kFieldString, kSubtypeWideText, 21, 0, "WIDECHAR(20)"},
      {kFieldString, kSubtypeGuid, 39, 0, "GUID"},
      {kFieldString, kSubtypeNone, 41, 0, "VARCHAR(40)"},
      {kFieldDate, 0, 4, 0, "DATE"},
      {kFieldBlob, kSubtypeMemo, 8, 0, "MEMO"},
      {kFieldBlob, kSubtypeGraphic, 8, 0, "GRAPHIC"},
      {kFieldBlob, 0, 8, 0, "BLOB"},
      {kFieldBoolean, 0, 2, 0, "BOOLEAN"},
      {kFieldSmallInt, 0, 2, 0, "SMALLINT"},
      {kFieldInteger, kSubtypeAutoInc, 4, 0, "AUTOINC"},
      {kFieldInteger, 0, 4, 0, "INTEGER"},
      {kFieldFloat, kSubtypeMoney, 8, 0, "MONEY"},
      {kFieldFloat, 0, 8, 0, "FLOAT"},
      {kFieldBcd, 0, 34, 2, "DECIMAL(0,2)"},
      {kFieldBytes, 0, 16, 0, "BYTES(16)"},
      {kFieldTime, 0, 4, 0, "TIME"},
      {kFieldTimestamp, 0, 8, 0, "TIMESTAMP"},
      {kFieldWord, 0, 2, 0, "WORD"},
      {kFieldVarBytes, 0, 100, 0, "VARBYTES(100)"},
      {kFieldLargeInt, 0, 8, 0, "LARGEINT"},
      {0, 0, 0, 0, ""},
      {16, 0, 8, 0, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FieldTypeToSQLName(c.type, c.subtype, c.size, c.scale), c.text) << c.text;
}

// Whatever is not zero counts as true and becomes exactly 1, so two true values stored differently
// compare as equal.
TEST(FieldTypes, NormalizeBoolean) {
  EXPECT_EQ(NormalizeBoolean(0), 0);
  EXPECT_EQ(NormalizeBoolean(1), 1);
  EXPECT_EQ(NormalizeBoolean(0xFFFF), 1);
  EXPECT_EQ(NormalizeBoolean(2), 1);
}

}  // namespace
}  // namespace korvex
