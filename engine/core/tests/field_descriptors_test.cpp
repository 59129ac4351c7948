// Field descriptor images, stored and key sizes, key segments and the
// constraint-text check.

#include "engine/core/field_descriptors.h"

#include "engine/support/bcd.h"
#include "engine/support/field_types.h"
#include "platform/core/byte_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

namespace korvex {
namespace {

// Checks the field descriptor from its raw bytes up to the index keys built with it. Desc fills in
// the declared items only; Sized also runs ComputeFieldSize, which has to come before StorageSize
// is used, as TextSlot does. KeyOf then turns one stored value into its key segment, and the key
// tests compare such segments for equality or bytewise order. The last test stands apart and
// checks which constraint texts a field type accepts.
TFieldDesc Desc(uint8_t type, uint8_t subtype, uint16_t declaredSize, uint8_t declaredScale = 0) {
  TFieldDesc desc;
  desc.SetType(type);
  desc.SetSubtype(subtype);
  desc.SetDeclaredSize(declaredSize);
  desc.SetDeclaredScale(declaredScale);
  return desc;
}

TEST(FieldDescriptorImage, ItemsSitLittleEndianAtTheirOffsets) {
  TFieldDesc desc;
  desc.SetType(kFieldString);
  desc.SetSubtype(kSubtypeWideText);
  // The two halves differ, so a swapped byte order would show: the low byte 0x34 must come first,
  // at 166, and 0x12 after it.
  desc.SetDeclaredSize(0x1234);
  desc.SetDeclaredScale(7);
  desc.SetStorageSize(0xABCD);
  desc.SetStorageScale(9);

  const auto bytes = desc.Bytes();
  EXPECT_EQ(bytes[164], kFieldString);
  EXPECT_EQ(bytes[165], kSubtypeWideText);
  EXPECT_EQ(bytes[166], 0x34);
  EXPECT_EQ(bytes[167], 0x12);
  EXPECT_EQ(bytes[168], 7);
  EXPECT_EQ(bytes[169], 0xCD);
  EXPECT_EQ(bytes[170], 0xAB);
  EXPECT_EQ(bytes[171], 9);
  // Nothing else was touched.
  const size_t nonZero = static_cast<size_t>(
      std::count_if(bytes.begin(), bytes.end(), [](uint8_t b) { return b != 0; }));
  // Type, subtype and the two scales take one byte each and the two sizes two bytes each: 4 + 4 =
  // 8. The count works because none of the bytes written is zero.
  EXPECT_EQ(nonZero, 8u);
}

TEST(FieldDescriptorImage, ReadsAStoredImage) {
  std::array<uint8_t, kFieldDescSize> image{};
  // Each byte holds its own offset, so a getter's result tells which offset it read.
  std::iota(image.begin(), image.end(), uint8_t{0});
  const TFieldDesc desc(image);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), desc.Bytes().begin()));
  EXPECT_EQ(desc.Type(), 164);
  EXPECT_EQ(desc.Subtype(), 165);
  // The low byte is at 166 and the high byte at 167: 166 + 167 * 256 = 42918.
  EXPECT_EQ(desc.DeclaredSize(), 166 | (167 << 8));
  EXPECT_EQ(desc.DeclaredScale(), 168);
  EXPECT_EQ(desc.StorageSize(), 169 | (170 << 8));
  EXPECT_EQ(desc.StorageScale(), 171);
}

struct SizeCase {
  const char* name;
  uint8_t type;
  uint8_t subtype;
  uint16_t declared;
  uint16_t storageSize;
  int32_t keySize;
};

TEST(FieldDescriptorSizes, StorageAndKeySizesFollowTheType) {
  // Text needs one byte more than its characters: 20 gives 21, and wide text of 20 gives 2 * 20 +
  // 1 = 41. Types of fixed size ignore the declared size, as the date row with 99 shows. BCD is
  // the row where the key, 8 bytes, is shorter than the stored value, 34 bytes. In the last two
  // rows 80001 and 65536 do not fit in 16 bits and are held at 65535; wrapping would give 14465
  // and 0.
  const SizeCase cases[] = {
      {"string 20", kFieldString, 0, 20, 21, 21},
      {"wide string 20", kFieldString, kSubtypeWideText, 20, 41, 41},
      {"longest string", kFieldString, 0, 512, 513, 513},
      {"longest wide string", kFieldString, kSubtypeWideText, 256, 513, 513},
      {"fixed text keeps the plain rule", kFieldString, kSubtypeFixedText, 10, 11, 11},
      {"bytes 20", kFieldBytes, 0, 20, 20, 20},
      {"varbytes 7", kFieldVarBytes, 0, 7, 7, 7},
      {"date", kFieldDate, 0, 99, 4, 4},
      {"integer", kFieldInteger, 0, 0, 4, 4},
      {"autoinc", kFieldInteger, kSubtypeAutoInc, 0, 4, 4},
      {"time", kFieldTime, 0, 0, 4, 4},
      {"BLOB", kFieldBlob, kSubtypeMemo, 0, 8, 8},
      {"float", kFieldFloat, 0, 0, 8, 8},
      {"timestamp", kFieldTimestamp, 0, 0, 8, 8},
      {"largeint", kFieldLargeInt, 0, 0, 8, 8},
      {"boolean", kFieldBoolean, 0, 0, 2, 2},
      {"smallint", kFieldSmallInt, 0, 0, 2, 2},
      {"word", kFieldWord, 0, 0, 2, 2},
      {"BCD", kFieldBcd, 0, 0, 34, 8},
      {"unknown code keeps the declared size", 13, 0, 5, 5, 5},
      // Unchecked declared sizes never wrap to a small stored size.
      {"wide string beyond 16 bits", kFieldString, kSubtypeWideText, 40000, 65535, 65535},
      {"string beyond 16 bits", kFieldString, 0, 65535, 65535, 65535},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.name);
    TFieldDesc desc = Desc(c.type, c.subtype, c.declared);
    desc.SetStorageSize(1234);  // stale value from an earlier definition
    ComputeFieldSize(desc);
    EXPECT_EQ(desc.StorageSize(), c.storageSize);
    // Taken after ComputeFieldSize, from a descriptor that no longer holds the stale size.
    EXPECT_EQ(FieldKeySize(desc), c.keySize);
    EXPECT_EQ(desc.DeclaredSize(), c.declared);
  }
}

TEST(FieldDescriptorSizes, StoredScaleIsTheDeclaredScale) {
  TFieldDesc desc = Desc(kFieldBcd, 0, 0, 4);
  // A stored scale other than the declared 4 shows that the call overwrites it.
  desc.SetStorageScale(2);
  ComputeFieldScale(desc);
  EXPECT_EQ(desc.StorageScale(), 4);
  EXPECT_EQ(desc.DeclaredScale(), 4);
}

TEST(FieldDescriptorSizes, LargestValueSizeOfEachType) {
  struct Case {
    uint8_t type;
    uint8_t subtype;
    int32_t size;
  };
  // The answer depends on type and subtype alone, with no declared size involved. Unknown codes
  // therefore give 0 here, while ComputeFieldSize keeps their declared size. The wide string row
  // gives 256, although a declared 256 is stored in 513 bytes, so the two functions are not
  // interchangeable.
  const Case cases[] = {
      {kFieldString, 0, 513},        {kFieldString, kSubtypeWideText, 256},
      {kFieldString, kSubtypeGuid, 39}, {kFieldBlob, 0, 513},
      {kFieldBytes, 0, 513},         {kFieldVarBytes, 0, 513},
      {kFieldDate, 0, 4},            {kFieldInteger, 0, 4},
      {kFieldTime, 0, 4},            {kFieldBoolean, 0, 2},
      {kFieldSmallInt, 0, 2},        {kFieldWord, 0, 2},
      {kFieldFloat, 0, 8},           {kFieldTimestamp, 0, 8},
      {kFieldLargeInt, 0, 8},        {kFieldBcd, 0, 34},
      {0, 0, 0},                     {13, 0, 0},
      {14, 0, 0},                    {255, 0, 0},
  };
  for (const Case& c : cases) {
    // The casts to int make a failure print the code as a number; a uint8_t would be printed as a
    // character.
    EXPECT_EQ(DataTypeMaxSize(c.type, c.subtype), c.size)
        << "type " << int(c.type) << " subtype " << int(c.subtype);
  }
}

// The key segment of one stored value.
std::vector<uint8_t> KeyOf(const TFieldDesc& desc, const std::vector<uint8_t>& stored,
                           bool caseInsensitive = false, uint32_t locale = 0) {
  // The 0xEE filling exposes key bytes that EncodeFieldKey fails to write, because the tests for
  // equality would find them in the result.
  std::vector<uint8_t> key(static_cast<size_t>(FieldKeySize(desc)), 0xEE);
  // No length is passed for the stored value, so it must be as long as the descriptor's type and
  // sizes imply.
  EncodeFieldKey(desc, stored.data(), key.data(), locale, caseInsensitive);
  return key;
}

TFieldDesc Sized(uint8_t type, uint16_t declared = 0) {
  TFieldDesc desc = Desc(type, 0, declared);
  // Desc leaves the stored size unset, and a slot built from it would be too short.
  ComputeFieldSize(desc);
  return desc;
}

std::vector<uint8_t> TextSlot(const TFieldDesc& desc, const std::string& text) {
  std::vector<uint8_t> slot(desc.StorageSize(), 0);
  // The copy has no bound of its own: the text must fit into the stored size, which for a declared
  // 10 is 11 bytes.
  std::memcpy(slot.data(), text.data(), text.size());
  return slot;
}

TEST(FieldKeySegment, CaseInsensitiveTextIsUpperCasedInTheKeyOnly) {
  const TFieldDesc desc = Sized(kFieldString, 10);
  const std::vector<uint8_t> value = TextSlot(desc, "abc\xE4");  // "abcä"
  const std::vector<uint8_t> original = value;

  // The accented letter must be folded along with the plain ones: 0xE4 becomes 0xC4.
  EXPECT_EQ(KeyOf(desc, value, true), TextSlot(desc, "ABC\xC4"));
  EXPECT_EQ(KeyOf(desc, value, false), value);
  EXPECT_EQ(value, original) << "the caller's value must stay as it was";
}

TEST(FieldKeySegment, TextKeyIsZeroFilledBehindTheText) {
  const TFieldDesc desc = Sized(kFieldString, 6);
  const std::vector<uint8_t> key = KeyOf(desc, TextSlot(desc, "ab"));
  // Declared size 6 gives a key of 7 bytes: two letters and five zeros, with nothing left of the
  // 0xEE filling.
  EXPECT_EQ(key, (std::vector<uint8_t>{'a', 'b', 0, 0, 0, 0, 0}));
}

// For each type, stored values in ascending order must give keys in
// ascending bytewise order.
TEST(FieldKeySegment, KeysOrderAsTheirValues) {
  using varnis::platform::EncodeFixed16;
  using varnis::platform::EncodeFixed32;
  using varnis::platform::EncodeFixed64;
  // These helpers build the stored form of a value. A negative number keeps its bit pattern, so -1
  // becomes 0xFFFF and would sort above 0 if the key were a plain copy.
  auto fixed16 = [](int v) {
    std::vector<uint8_t> b(2);
    EncodeFixed16(b.data(), static_cast<uint16_t>(v));
    return b;
  };
  auto fixed32 = [](int32_t v) {
    std::vector<uint8_t> b(4);
    EncodeFixed32(b.data(), static_cast<uint32_t>(v));
    return b;
  };
  auto fixed64 = [](int64_t v) {
    std::vector<uint8_t> b(8);
    EncodeFixed64(b.data(), static_cast<uint64_t>(v));
    return b;
  };
  // In the raw bits of a double the sign bit is set for negatives, and a larger magnitude gives
  // larger bits. Unchanged, -2.5 would sort above 3.0 and -1e300 above -2.5, so the key has to
  // alter both.
  auto float64 = [](double v) {
    std::vector<uint8_t> b(8);
    EncodeFixed64(b.data(), std::bit_cast<uint64_t>(v));
    return b;
  };
  // Currency counts ten-thousandths: -15000 is -1.5 and 22500 is 2.25.
  auto bcd = [](Currency v) {
    std::vector<uint8_t> b(kBcdSize);
    CurrencyToBCD(4, b.data(), v);
    return b;
  };

  struct Case {
    const char* name;
    uint8_t type;
    std::vector<std::vector<uint8_t>> ascending;
  };
  // Each list must be strictly ascending. The word pair 255 and 256 checks that the high byte
  // leads in the key: with the low byte first they would be FF 00 and 00 01, which compare the
  // wrong way round.
  const Case cases[] = {
      {"integer", kFieldInteger, {fixed32(INT32_MIN), fixed32(-1), fixed32(0), fixed32(1), fixed32(INT32_MAX)}},
      {"date", kFieldDate, {fixed32(-5), fixed32(1), fixed32(738000)}},
      {"time", kFieldTime, {fixed32(0), fixed32(1000), fixed32(86399999)}},
      {"smallint", kFieldSmallInt, {fixed16(-32768), fixed16(-1), fixed16(0), fixed16(32767)}},
      {"word", kFieldWord, {fixed16(0), fixed16(255), fixed16(256), fixed16(65535)}},
      {"boolean", kFieldBoolean, {fixed16(0), fixed16(1)}},
      {"largeint", kFieldLargeInt, {fixed64(INT64_MIN), fixed64(-1), fixed64(0), fixed64(INT64_MAX)}},
      {"float", kFieldFloat, {float64(-1e300), float64(-2.5), float64(0.0), float64(1e-300), float64(3.0)}},
      {"timestamp", kFieldTimestamp, {float64(1.0), float64(6.3e13), float64(6.4e13)}},
      {"BCD", kFieldBcd, {bcd(-15000), bcd(-1), bcd(0), bcd(1), bcd(22500)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TFieldDesc desc = Sized(c.type);
    // Comparing neighbours is enough, since the order is transitive.
    for (size_t i = 1; i < c.ascending.size(); ++i) {
      const std::vector<uint8_t> lower = KeyOf(desc, c.ascending[i - 1]);
      const std::vector<uint8_t> higher = KeyOf(desc, c.ascending[i]);
      // Vectors of uint8_t compare lexicographically as unsigned bytes, which is the order the
      // keys must keep.
      EXPECT_LT(lower, higher) << "pair " << i;
    }
  }
}

TEST(FieldKeySegment, BcdKeyIsTheWholeCurrencyCount) {
  const TFieldDesc desc = Sized(kFieldBcd);
  std::vector<uint8_t> twoPlaces(kBcdSize), fourPlaces(kBcdSize);
  CurrencyToBCD(2, twoPlaces.data(), 123400);   // 12.34
  CurrencyToBCD(4, fourPlaces.data(), 123400);  // 12.3400
  // Equal amounts must give equal keys, whatever number of decimal places they were stored with.
  EXPECT_EQ(KeyOf(desc, twoPlaces), KeyOf(desc, fourPlaces));
  EXPECT_EQ(KeyOf(desc, twoPlaces).size(), 8u);
}

TEST(FieldKeySegment, OtherTypesAreCopiedUnchanged) {
  const TFieldDesc desc = Sized(kFieldBytes, 5);
  // The zero in second place must not end the value as it would end a text, and the letter x would
  // show any case folding.
  const std::vector<uint8_t> value = {0xFF, 0, 'x', 0x80, 1};
  EXPECT_EQ(KeyOf(desc, value), value);
  EXPECT_EQ(KeyOf(desc, value, true), value) << "bytes are never case-folded";
}

TEST(ConstraintText, TableOfTypesAndTexts) {
  struct Case {
    uint8_t type;
    const char* text;
    bool valid;
  };
  // The number rows sit on the edges of each range: smallint takes -32768 but not 32768, word
  // takes 65535 but not -1. A keyword matches in any case but only as a whole, so one extra letter
  // makes it invalid. A decimal comma is refused.
  const Case cases[] = {
      // Empty texts fit every type, BLOB included.
      {kFieldBlob, "", true},
      {kFieldInteger, "", true},
      {kFieldDate, "", true},
      {kFieldBlob, "1", false},
      {kFieldBlob, "CURRENT_DATE", false},
      {kFieldString, "anything at all", true},
      {kFieldBytes, "\x01\x02", true},
      {kFieldVarBytes, "xyz", true},
      // Dates.
      {kFieldDate, "CURRENT_DATE", true},
      {kFieldDate, "current_date", true},
      {kFieldDate, "2024-03-05", true},
      {kFieldDate, "CURRENT_TIME", false},
      {kFieldDate, "CURRENT_TIMESTAMP", false},
      {kFieldDate, "2024-13-05", false},
      {kFieldDate, "05.03.2024", false},
      // Times.
      {kFieldTime, "CURRENT_TIME", true},
      {kFieldTime, "14:05:09", true},
      {kFieldTime, "CURRENT_DATE", false},
      {kFieldTime, "25:00", false},
      // Timestamps take all three keywords and all three literals.
      {kFieldTimestamp, "current_time", true},
      {kFieldTimestamp, "CURRENT_DATE", true},
      {kFieldTimestamp, "Current_Timestamp", true},
      {kFieldTimestamp, "2024-03-05 14:05", true},
      {kFieldTimestamp, "2024-03-05", true},
      {kFieldTimestamp, "14:05", true},
      {kFieldTimestamp, "CURRENT_TIMESTAMPS", false},
      {kFieldTimestamp, "later", false},
      // Numbers and booleans.
      {kFieldBoolean, "True", true},
      {kFieldBoolean, "false", true},
      {kFieldBoolean, "yes", false},
      {kFieldSmallInt, "-32768", true},
      {kFieldSmallInt, "32768", false},
      {kFieldInteger, "2147483647", true},
      {kFieldInteger, "2147483648", false},
      {kFieldInteger, "1.5", false},
      {kFieldLargeInt, "-9223372036854775808", true},
      {kFieldLargeInt, "9223372036854775808", false},
      {kFieldWord, "65535", true},
      {kFieldWord, "-1", false},
      {kFieldFloat, "1.5e10", true},
      {kFieldFloat, "1,5", false},
      {kFieldBcd, "12.3456", true},
      {kFieldBcd, "abc", false},
      // Codes that name no type accept any text.
      {13, "whatever", true},
      {0, "x", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsValidConstraintText(c.text, c.type), c.valid)
        << "type " << int(c.type) << " text \"" << c.text << "\"";
  }
}

}  // namespace
}  // namespace korvex
