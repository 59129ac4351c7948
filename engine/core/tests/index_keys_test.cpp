// Key images of the active index, built from record buffers: the order of
// every field type with NULL and both directions, texts under the locales,
// case-insensitive indexes, wide text, the RecordID that ends keys of
// indexes that are not unique, compare lengths of partial keys and the
// completion of partial keys.
#include "engine/core/index_keys.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/core/data_file.h"
#include "engine/core/tests/table_files_test_util.h"
#include "engine/support/bcd.h"
#include "engine/support/engine_error.h"
#include "engine/support/locale.h"
#include "platform/core/byte_codec.h"

namespace korvex {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::MakeField;

// The value is taken unsigned so that a caller can pass raw bits: SMALLINT cases write 0x8000 for
// the smallest value and 0xFFFF for -1.
Bytes Le16(uint16_t v) {
  Bytes b(2);
  varnis::platform::EncodeFixed16(b.data(), v);
  return b;
}
Bytes Le32(int32_t v) {
  Bytes b(4);
  varnis::platform::EncodeFixed32(b.data(), static_cast<uint32_t>(v));
  return b;
}
Bytes Le64(int64_t v) {
  Bytes b(8);
  varnis::platform::EncodeFixed64(b.data(), static_cast<uint64_t>(v));
  return b;
}
// The bit pattern is kept as it is, so -0.0 reaches the record with its sign bit set, which the
// byte-for-byte test needs.
Bytes Double(double v) { return Le64(std::bit_cast<int64_t>(v)); }
// At most size - 1 characters are copied, so the last byte of the slot stays zero. The size must
// be at least 1, since size - 1 would wrap at 0. A VARCHAR(10) value therefore takes a slot of 11.
Bytes Text(const std::string& text, size_t size) {
  Bytes slot(size, 0);
  std::memcpy(slot.data(), text.data(), std::min(text.size(), size - 1));
  return slot;
}
// A unit is written only if both its bytes fit. In a slot of 9, units 0 to 3 fill bytes 0 to 7; a
// fifth would need 2 * 4 + 1 < 9, which fails, so byte 8 stays zero.
Bytes Wide(std::u16string text, size_t size) {
  Bytes slot(size, 0);
  for (size_t i = 0; i < text.size() && 2 * i + 1 < size; ++i)
    varnis::platform::EncodeFixed16(slot.data() + 2 * i, text[i]);
  return slot;
}
// The value counts ten-thousandths: 15000 with two places is 1.50, and 5000 is 0.50.
Bytes Bcd(Currency value, int places) {
  Bytes b(kBcdSize);
  CurrencyToBCD(places, b.data(), value);
  return b;
}

// A table of fields laid out one after the other from the record's field
// area, and key images of indexes over them.
class KeyTable {
 public:
  // Field number n is fields[n - 1].
  struct Field {
    uint8_t type;
    uint8_t subtype = 0;
    // For text this is the length without the ending zero: a GUID declares 38 and is stored in 39
    // bytes.
    uint16_t declared = 0;
  };

  // Each field takes one NULL byte and then its storage, and its offset points at the NULL byte.
  // For INTEGER, VARCHAR(3), FLOAT the offsets from the start of the field area are 0, 0 + 1 + 4 =
  // 5 and 5 + 1 + 4 = 10.
  explicit KeyTable(std::vector<Field> fields) {
    uint16_t offset = static_cast<uint16_t>(kRecordFieldsOffset);
    for (size_t i = 0; i < fields.size(); ++i) {
      const int32_t size = FieldStorageSize(fields[i].type, fields[i].subtype, fields[i].declared);
      descs_.push_back(MakeField(static_cast<int16_t>(i + 1), "F" + std::to_string(i + 1), fields[i].type,
                                 fields[i].subtype, fields[i].declared, static_cast<uint16_t>(size), offset));
      offsets_.push_back(offset);
      offset = static_cast<uint16_t>(offset + 1 + size);
    }
    recordSize_ = offset;
  }

  // Loads an index over the field numbers.
  TActiveIndex Index(std::vector<int16_t> fields, std::vector<bool> descending, bool unique, uint32_t locale = 0,
                     bool caseInsensitive = false) const {
    // The descriptor is filled by hand, so its key size must be worked out here the way the index
    // lays out its keys: a NULL byte and the key bytes per field, then the RecordID if the index
    // is not unique.
    TIndexDesc desc;
    desc.SetFieldCount(static_cast<uint8_t>(fields.size()));
    size_t keySize = unique ? 0 : 4;
    for (size_t i = 0; i < fields.size(); ++i) {
      desc.SetFieldNumber(static_cast<int>(i), fields[i]);
      // The list of directions may be shorter than the list of fields; fields without an entry
      // ascend, which is why many tests pass {}.
      desc.SetFieldDescending(static_cast<int>(i), i < descending.size() && descending[i]);
      // Numbers outside 1 to the field count have no descriptor. They are tested here first
      // because descs_[n - 1] would be read out of range for them.
      const bool known = fields[i] >= 1 && static_cast<size_t>(fields[i]) <= descs_.size();
      // The record hash takes 1 + 16 bytes. The last case, 1 + 4, fits the RecordID; a number that
      // names no field gets it too, so that the descriptor still reaches Load, which has to refuse
      // it.
      keySize += fields[i] == kRecordHashFieldNumber ? 17
                 : known ? static_cast<size_t>(FieldKeySize(descs_[fields[i] - 1u])) + 1
                         : 5;
    }
    desc.SetKeySize(static_cast<uint16_t>(keySize));
    desc.SetUnique(unique);
    desc.SetCaseInsensitive(caseInsensitive);
    TActiveIndex index;
    // The lookup hands out pointers into descs_, which does not change after construction, so they
    // stay good while the table lives. A null pointer tells Load that there is no such field.
    index.Load(1, desc, [this](int16_t n) { return n >= 1 && static_cast<size_t>(n) <= descs_.size() ? &descs_[n - 1u] : nullptr; },
               locale, "keys", "db");
    return index;
  }

  // A record: per field a value (nullopt: NULL, its stored bytes zero) and
  // the RecordID.
  Bytes Record(const std::vector<std::optional<Bytes>>& values, int32_t recordId = 0) const {
    // Starting from zeros makes every field NULL until it is set, and gives NULL fields the zero
    // value bytes that the key images are compared with.
    Bytes record(recordSize_, 0);
    varnis::platform::EncodeFixed32(record.data() + kRecordIdOffset, static_cast<uint32_t>(recordId));
    for (size_t i = 0; i < values.size(); ++i) {
      // Values past the end of the list are NULL too, so Record({}, 7) is a record with nothing
      // but its RecordID.
      if (!values[i]) continue;
      record[offsets_[i]] = 1;
      // The copy goes by the size of the value and not of the field, so a caller must pass a slot
      // no larger than the field's storage, or it would run into the next field's NULL byte.
      std::memcpy(record.data() + offsets_[i] + 1, values[i]->data(), values[i]->size());
    }
    return record;
  }

  // The key of a record with only field `number` set.
  Bytes Key(const TActiveIndex& index, int16_t number, const std::optional<Bytes>& value, int32_t recordId = 0) const {
    // The number must be that of a table field, from 1 up, as it is used as a position. Keys over
    // system fields go through the overload that takes a whole record.
    std::vector<std::optional<Bytes>> values(descs_.size());
    values[static_cast<size_t>(number - 1)] = value;
    return Key(index, Record(values, recordId));
  }
  Bytes Key(const TActiveIndex& index, const Bytes& record) const {
    // The buffer is filled with 0xEE and not zero so that a key byte BuildKey leaves unwritten
    // shows up as a difference instead of passing for padding.
    Bytes key(kKeyBufferSize, 0xEE);
    index.BuildKey(record.data(), key.data());
    key.resize(index.KeySize());
    return key;
  }

 private:
  std::vector<TFieldDesc> descs_;
  // Position n - 1 holds the place of the NULL byte of field n; its value starts one byte later.
  std::vector<uint16_t> offsets_;
  uint16_t recordSize_ = 0;
};

// ---- Every field type: NULL first, then its values in order -----------------------

struct TypeCase {
  const char* name;
  KeyTable::Field field;
  // No two neighbours may be equal, since the test expects 0 only when a key is compared with
  // itself.
  std::vector<Bytes> ascending;  // stored values in ascending order
};

// Some values are picked because a plain byte order would get them wrong. The bits 0x8000 come
// first as SMALLINT but third as WORD. U+0100 is stored as 00 01 and "A" as 41 00, so comparing
// stored bytes would put U+0100 first. The BCD values have different numbers of places, so their
// order must come from the amount.
std::vector<TypeCase> TypeCases() {
  return {
      {"INTEGER", {kFieldInteger}, {Le32(INT32_MIN), Le32(-1), Le32(0), Le32(1), Le32(INT32_MAX)}},
      {"AUTOINC", {kFieldInteger, kSubtypeAutoInc}, {Le32(1), Le32(2), Le32(70000)}},
      {"DATE", {kFieldDate}, {Le32(-5), Le32(693594), Le32(738000)}},
      {"TIME", {kFieldTime}, {Le32(0), Le32(1000), Le32(86399999)}},
      {"SMALLINT", {kFieldSmallInt}, {Le16(0x8000), Le16(0xFFFF), Le16(0), Le16(0x7FFF)}},
      {"WORD", {kFieldWord}, {Le16(0), Le16(1), Le16(0x8000), Le16(0xFFFF)}},
      {"BOOLEAN", {kFieldBoolean}, {Le16(0), Le16(1)}},
      {"LARGEINT", {kFieldLargeInt}, {Le64(INT64_MIN), Le64(-1), Le64(0), Le64(INT64_MAX)}},
      {"FLOAT", {kFieldFloat}, {Double(-1e300), Double(-1.5), Double(0.0), Double(1e-300), Double(2.5)}},
      {"MONEY", {kFieldFloat, kSubtypeMoney}, {Double(-10.25), Double(0.0), Double(10.25)}},
      {"TIMESTAMP", {kFieldTimestamp}, {Double(-86400000.0), Double(0.0), Double(6.3e13)}},
      {"BCD", {kFieldBcd, 0, 2}, {Bcd(-123456, 4), Bcd(-1, 4), Bcd(0, 0), Bcd(5000, 2), Bcd(120000, 1)}},
      {"VARCHAR", {kFieldString, 0, 10}, {Text("", 11), Text("A", 11), Text("AB", 11), Text("B", 11), Text("b", 11)}},
      {"CHAR", {kFieldString, kSubtypeFixedText, 4}, {Text("A", 5), Text("AAAA", 5), Text("Z", 5)}},
      {"GUID", {kFieldString, kSubtypeGuid, 38},
       {Text("{00000000-0000-0000-0000-000000000000}", 39), Text("{A0000000-0000-0000-0000-000000000000}", 39)}},
      {"WIDECHAR", {kFieldString, kSubtypeWideText, 4},
       {Wide(u"", 9), Wide(u"A", 9), Wide(u"AB", 9), Wide(u"A\u0100", 9), Wide(u"\u0100", 9)}},
      {"BYTES", {kFieldBytes, 0, 3}, {Bytes{0, 0, 0}, Bytes{0, 0, 1}, Bytes{0, 1, 0}, Bytes{0xFF, 0, 0}}},
      {"VARBYTES", {kFieldVarBytes, 0, 3}, {Bytes{0, 0, 0}, Bytes{1, 0, 0}, Bytes{1, 2, 0}}},
  };
}

// Every pair is compared in both orders, which also checks that swapping the keys swaps the sign.
// The index is unique so that no RecordID follows and the one field alone decides.
TEST(IndexKeysTest, EveryFieldTypeOrdersNullFirstThenItsValuesBothWays) {
  for (const TypeCase& c : TypeCases()) {
    SCOPED_TRACE(c.name);
    const KeyTable table({c.field});
    for (const bool descending : {false, true}) {
      const TActiveIndex index = table.Index({1}, {descending}, true);
      // The NULL key takes position 0, so the expected order puts it before every value, and last
      // once the sign is turned for a descending index.
      std::vector<Bytes> keys = {table.Key(index, 1, std::nullopt)};
      for (const Bytes& value : c.ascending) keys.push_back(table.Key(index, 1, value));
      for (size_t i = 0; i < keys.size(); ++i)
        for (size_t j = 0; j < keys.size(); ++j) {
          // This gives -1, 0 or 1 from the positions: for i = 0 and j = 2 it is 0 - 1 = -1.
          const int expected = (i > j) - (i < j);
          ASSERT_EQ(index.CompareKeys(keys[i].data(), keys[j].data(), index.KeySize()),
                    descending ? -expected : expected)
              << (descending ? "descending " : "ascending ") << i << " " << j;
        }
    }
  }
}

// The images are made so that bytes compare as values do. Integers go high byte first with the
// sign bit flipped: -1 is FF FF FF FF and becomes 7F FF FF FF, just below 80 00 00 00 for 0.
// Negative floats have all bits inverted: -1.0 is BF F0 00... and becomes 40 0F FF.... Without
// folding -0.0 into 0.0 first, it would become 7F FF... and sort below 0.0.
TEST(IndexKeysTest, KeyImagesByteForByte) {
  const KeyTable table({{kFieldInteger}, {kFieldString, 0, 3}, {kFieldFloat}, {kFieldBcd, 0, 2}});
  struct Row {
    const char* name;
    int16_t field;
    std::optional<Bytes> value;
    Bytes key;
  };
  const Row rows[] = {
      {"integer 1", 1, Le32(1), {1, 0x80, 0, 0, 1}},
      {"integer -1", 1, Le32(-1), {1, 0x7F, 0xFF, 0xFF, 0xFF}},
      {"integer NULL keeps its stored zeros", 1, std::nullopt, {0, 0x80, 0, 0, 0}},
      {"text", 2, Text("ab", 4), {1, 'a', 'b', 0, 0}},
      {"float -0.0 as 0.0", 3, Double(-0.0), {1, 0x80, 0, 0, 0, 0, 0, 0, 0}},
      {"float -1", 3, Double(-1.0), {1, 0x40, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"BCD 1.50 as currency 15000", 4, Bcd(15000, 2), {1, 0x80, 0, 0, 0, 0, 0, 0x3A, 0x98}},
  };
  for (const Row& row : rows) {
    const TActiveIndex index = table.Index({row.field}, {}, true);
    EXPECT_EQ(table.Key(index, row.field, row.value), row.key) << row.name;
  }
  // The default primary index: the RecordID, never NULL.
  const TActiveIndex primary = table.Index({kRecordIdFieldNumber}, {}, true);
  EXPECT_EQ(primary.KeySize(), 5);
  EXPECT_EQ(table.Key(primary, table.Record({}, 7)), (Bytes{1, 0x80, 0, 0, 7}));
  // An index that is not unique ends in the RecordID: (4 + 1) + 4 = 9.
  const TActiveIndex byInteger = table.Index({1}, {}, false);
  EXPECT_EQ(byInteger.KeySize(), 9);
  // The RecordID at the end has no NULL byte of its own: 258 is 0x0102 and gives 80 00 01 02.
  EXPECT_EQ(table.Key(byInteger, 1, Le32(2), 258), (Bytes{1, 0x80, 0, 0, 2, 0x80, 0, 1, 2}));
}

// A locale can make keys with different bytes compare equal, so 0 from CompareKeys does not mean
// that the images are the same.
TEST(IndexKeysTest, TextsFollowTheLocaleAndTheCaseOfTheIndex) {
  const KeyTable table({{kFieldString, 0, 10}});
  struct Row {
    const char* name;
    uint32_t locale;
    bool caseInsensitive;
    std::string a, b;
    int expected;
  };
  const Row rows[] = {
      {"bytes: upper case first", kAnsiLocaleId, false, "B", "a", -1},
      {"German: letters before case", kGermanLocaleId, false, "a", "B", -1},
      {"German: case-sensitive", kGermanLocaleId, false, "abc", "ABC", -1},
      {"German: accents ignored", kGermanLocaleId, false, "M\xFCller", "Muller", 0},
      {"German: sharp s as ss", kGermanLocaleId, false, "Stra\xDF" "e", "Strasse", 0},
      {"phone book: umlaut as e", kGermanPhoneBookLocaleId, false, "M\xFCller", "Mueller", 0},
      {"English as German", kEnglishUSLocaleId, false, "a", "B", -1},
      {"bytes: accents count", kAnsiLocaleId, false, "M\xFCller", "Muller", 1},
      {"case-insensitive bytes", kAnsiLocaleId, true, "abc", "ABC", 0},
      {"case-insensitive German", kGermanLocaleId, true, "\xE4pfel", "\xC4PFEL", 0},
      {"shorter first", kGermanLocaleId, false, "Ab", "Abc", -1},
  };
  for (const Row& row : rows) {
    const TActiveIndex index = table.Index({1}, {}, true, row.locale, row.caseInsensitive);
    const Bytes a = table.Key(index, 1, Text(row.a, 11)), b = table.Key(index, 1, Text(row.b, 11));
    EXPECT_EQ(index.CompareKeys(a.data(), b.data(), index.KeySize()), row.expected) << row.name;
  }
  // A NULL text and an empty one differ in the NULL byte.
  const TActiveIndex german = table.Index({1}, {}, true, kGermanLocaleId);
  // The eleven text bytes are zero in both keys; only the first byte tells them apart, 0 for NULL
  // and 1 for the empty text.
  const Bytes null = table.Key(german, 1, std::nullopt), empty = table.Key(german, 1, Text("", 11));
  EXPECT_EQ(german.CompareKeys(null.data(), empty.data(), german.KeySize()), -1);
}

// "A" is stored as 41 00 00 00 and "AB" as 41 00 42 00, so a compare that stopped at the first
// zero byte would call them equal. Both records get RecordID 1, so that in the index that is not
// unique the text still has to decide.
TEST(IndexKeysTest, WideTextIsNeverCutAtAZeroByte) {
  const KeyTable table({{kFieldString, kSubtypeWideText, 4}});
  for (const bool unique : {true, false}) {
    const TActiveIndex index = table.Index({1}, {}, unique, kGermanLocaleId);
    // "A" and "AB" agree up to the zero byte after 'A'.
    const Bytes a = table.Key(index, 1, Wide(u"A", 9), 1), ab = table.Key(index, 1, Wide(u"AB", 9), 1);
    EXPECT_EQ(index.CompareKeys(a.data(), ab.data(), index.KeySize()), -1);
    // Wide text is put into the key just as it is stored, low byte first, with no reordering as
    // for integers.
    EXPECT_EQ(Bytes(ab.begin() + 1, ab.begin() + 10), Wide(u"AB", 9));
    // A partial length of one character compares 'A' with 'A'.
    EXPECT_EQ(index.CompareKeys(a.data(), ab.data(), index.PartialKeyLength(0, 1)), 0);
    // One NULL byte and one unit of two bytes.
    EXPECT_EQ(index.PartialKeyLength(0, 1), 3u);
  }
  // Case-insensitive: the units are upper-cased as narrow text is.
  const TActiveIndex folded = table.Index({1}, {}, true, 0, true);
  // Whole images are compared here, not just their order, so the folding has to happen while the
  // key is built.
  EXPECT_EQ(table.Key(folded, 1, Wide(u"ab\u00E4", 9)), table.Key(folded, 1, Wide(u"AB\u00C4", 9)));
}

// Both fields are equal in the two records, so only the RecordID can give a result, and it must be
// -1 even when both fields descend.
TEST(IndexKeysTest, TheRecordIdSeparatesEqualKeysOfIndexesThatAreNotUnique) {
  const KeyTable table({{kFieldString, 0, 10}, {kFieldInteger}});
  for (const bool descending : {false, true}) {
    const TActiveIndex index = table.Index({1, 2}, {descending, descending}, false, kGermanLocaleId);
    Bytes first = table.Key(index, table.Record({Text("same", 11), Le32(4)}, 2));
    Bytes second = table.Key(index, table.Record({Text("same", 11), Le32(4)}, 300));
    // The RecordID ascends whatever the fields' direction.
    EXPECT_EQ(index.CompareKeys(first.data(), second.data(), index.KeySize()), -1);
    // The key has 12 + 5 + 4 = 21 bytes; leaving out the last 4 compares the 17 bytes of the
    // fields alone.
    EXPECT_EQ(index.CompareKeys(first.data(), second.data(), index.KeySize() - 4u), 0);
  }
}

// The first argument counts whole fields, the second what is taken of the next one: characters of
// text, bytes of a number. A field that is taken in part brings its NULL byte along, so {1, 2} is
// 12 + 1 + 2 = 15 and {2, 2} is 17 + 1 + 2 * 2 = 22.
TEST(IndexKeysTest, CompareLengthsOfPartialKeys) {
  // VARCHAR(10) (segment 11), INTEGER (4), WIDECHAR(4) (9).
  const KeyTable table({{kFieldString, 0, 10}, {kFieldInteger}, {kFieldString, kSubtypeWideText, 4}});
  const TActiveIndex unique = table.Index({1, 2, 3}, {}, true);
  const TActiveIndex other = table.Index({1, 2, 3}, {}, false);
  struct Row {
    int fields;
    uint16_t partial;
    size_t length;
  };
  const Row rows[] = {
      {0, 3, 4},            // three characters of the text and its NULL byte
      {1, 0, 12},           // the text field
      {1, 2, 12 + 3},       // ... and two bytes of the integer
      {2, 0, 17},           // text and integer
      {2, 2, 17 + 5},       // ... and two wide characters
      {3, 0, 27},           // every field
      {9, 0, 27},           // more fields than the index has
  };
  for (const Row& row : rows) {
    EXPECT_EQ(unique.PartialKeyLength(row.fields, row.partial), row.length) << row.fields << " " << row.partial;
    // The length is the same for both indexes: the RecordID is never part of it, not even when
    // every field is used.
    EXPECT_EQ(other.PartialKeyLength(row.fields, row.partial), row.length) << row.fields << " " << row.partial;
  }
  // The fields take 12 + 5 + 10 = 27 bytes and the RecordID 4.
  EXPECT_EQ(other.KeySize(), 31);
  // Keys that agree on the first three characters compare equal over 4.
  const Bytes a = table.Key(unique, table.Record({Text("Abcd", 11), Le32(1)}));
  const Bytes b = table.Key(unique, table.Record({Text("Abcx", 11), Le32(2)}));
  EXPECT_EQ(unique.CompareKeys(a.data(), b.data(), 4), 0);
  // The fifth byte is the fourth character, where 'd' meets 'x'.
  EXPECT_EQ(unique.CompareKeys(a.data(), b.data(), 5), -1);
  // A length shorter than the first field compares only its first bytes.
  EXPECT_EQ(unique.CompareKeys(a.data(), b.data(), 1), 0);
}

// A key completed after its first field sorts at (low) or after (high)
// every key with that first field, for every direction and locale.
TEST(IndexKeysTest, CompletedKeysBracketEveryKeyWithTheirLeadingFields) {
  const KeyTable table({{kFieldString, 0, 6}, {kFieldInteger}, {kFieldString, 0, 3}});
  // The seed is fixed, so every run draws the same keys and a failure can be repeated.
  std::mt19937 rng(7);
  // The text has 0 to max characters. The letters include both cases and accented ones, so that
  // under the German locale different texts can count as equal.
  const auto text = [&](int max) {
    std::string s;
    for (int n = static_cast<int>(rng() % (max + 1)); n > 0; --n) s.push_back("aAbB\xE4\xFCz"[rng() % 7]);
    return s;
  };
  for (const uint32_t locale : {kAnsiLocaleId, kGermanLocaleId})
    for (const bool unique : {true, false})
      for (int directions = 0; directions < 8; ++directions) {
        // Each bit turns one field: 5 is binary 101 and makes the first and third fields descend.
        const std::vector<bool> descending = {(directions & 1) != 0, (directions & 2) != 0, (directions & 4) != 0};
        const TActiveIndex index = table.Index({1, 2, 3}, descending, unique, locale);
        // The lead is a VARCHAR(6), so this is 1 + 7 = 8 bytes.
        const size_t L = index.PartialKeyLength(1, 0);
        for (int round = 0; round < 15; ++round) {
          const std::string lead = text(5);
          // Only the first L bytes of this key matter; the 0 and the empty text merely fill the
          // places that the two calls below complete.
          Bytes low = table.Key(index, table.Record({Text(lead, 7), Le32(0), Text("", 4)}));
          Bytes high = low;
          index.FillKeyLow(low.data(), L);
          index.FillKeyHigh(high.data(), L);
          for (int k = 0; k < 10; ++k) {
            // One in four of these stays NULL. NULL sorts at one end of a field, and at which end
            // depends on its direction, so it is the value that a bound could most easily miss.
            std::optional<Bytes> number, tail;
            if (rng() % 4 != 0) number = Le32(static_cast<int32_t>(rng()) % 1000);
            if (rng() % 4 != 0) tail = Text(text(2), 4);
            const Bytes key = table.Key(index, table.Record({Text(lead, 7), number, tail}, static_cast<int32_t>(rng() % 100)));
            // Equality is allowed, since a completed key may also be the key of a real record.
            ASSERT_LE(index.CompareKeys(low.data(), key.data(), index.KeySize()), 0) << lead << " " << locale;
            ASSERT_GE(index.CompareKeys(high.data(), key.data(), index.KeySize()), 0) << lead << " " << locale;
          }
        }
        // Completed from 0: below (above) every key at all.
        Bytes lowest(index.KeySize(), 0), highest(index.KeySize(), 0);
        index.FillKeyLow(lowest.data(), 0);
        index.FillKeyHigh(highest.data(), 0);
        for (int k = 0; k < 20; ++k) {
          std::optional<Bytes> lead;
          if (rng() % 5 != 0) lead = Text(text(6), 7);
          const Bytes key = table.Key(index, table.Record({lead, Le32(static_cast<int32_t>(rng())), std::nullopt}, 5));
          ASSERT_LT(index.CompareKeys(lowest.data(), key.data(), index.KeySize()), 0);
          ASSERT_GT(index.CompareKeys(highest.data(), key.data(), index.KeySize()), 0);
        }
      }
}

// Indexes whose fields all order by their bytes compare whole keys at once;
// every index shape, at every compare length, agrees with the comparison
// field by field.
TEST(IndexKeysTest, WholeKeyComparisonAgreesWithFieldByField) {
  // The types differ in how they compare: numbers by their bytes, text by the locale, wide text by
  // units. The shapes below mix them with directions and case folding to cover both ways of
  // comparing.
  const KeyTable table({{kFieldInteger}, {kFieldString, 0, 4}, {kFieldString, kSubtypeWideText, 2}, {kFieldFloat}});
  struct Shape {
    const char* name;
    std::vector<int16_t> fields;
    std::vector<bool> descending;
    bool unique;
    uint32_t locale;
    bool caseInsensitive;
  };
  const Shape shapes[] = {
      {"integer and text", {1, 2}, {}, false, kAnsiLocaleId, false},
      {"text, any case", {2, 1}, {}, false, kAnsiLocaleId, true},
      {"text, any case, unique", {2}, {}, true, kAnsiLocaleId, true},
      {"float and integer", {4, 1}, {}, true, kAnsiLocaleId, false},
      {"descending text", {1, 2}, {false, true}, false, kAnsiLocaleId, false},
      {"German text", {2, 1}, {}, false, kGermanLocaleId, true},
      {"wide text", {3, 1}, {}, false, kAnsiLocaleId, false},
  };
  std::mt19937 rng(5);
  const auto text = [&] {
    std::string s;
    for (int n = static_cast<int>(rng() % 5); n > 0; --n) s.push_back("aA\xE4\xC4\xDF\xFFz"[rng() % 7]);
    return s;
  };
  const auto record = [&] {
    // The values come from small ranges, such as -3 to 3 for the integer and 0 to 3 for the
    // RecordID, so that leading fields are often equal and the comparison reaches the later ones.
    std::vector<std::optional<Bytes>> values(4);
    if (rng() % 5 != 0) values[0] = Le32(static_cast<int32_t>(rng() % 7) - 3);
    if (rng() % 5 != 0) values[1] = Text(text(), 5);
    if (rng() % 5 != 0) values[2] = Wide(rng() % 2 ? u"a" : u"\u00E4", 5);
    if (rng() % 5 != 0) values[3] = Double(static_cast<double>(rng() % 5) - 2.5);
    return table.Record(values, static_cast<int32_t>(rng() % 4));
  };
  const auto sign = [](int r) { return (r > 0) - (r < 0); };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    const TActiveIndex index =
        table.Index(shape.fields, shape.descending, shape.unique, shape.locale, shape.caseInsensitive);
    // The segments are taken from the loaded index itself, so that CompareIndexKeys and
    // CompareKeys work from the same layout and can differ only in how they compare.
    std::vector<KeyField> segments;
    for (int i = 0; i < index.FieldCount(); ++i) segments.push_back(index.Field(i).Segment);
    for (int round = 0; round < 200; ++round) {
      const Bytes a = table.Key(index, record()), b = table.Key(index, record());
      // Every length is tried, also those that end inside a number, inside a wide unit or within
      // the RecordID; both ways must cut the key at the same place.
      for (size_t length = 0; length <= index.KeySize(); ++length) {
        const int expected = CompareIndexKeys(segments, a.data(), b.data(), length, shape.locale);
        ASSERT_EQ(index.CompareKeys(a.data(), b.data(), length), expected) << length;
        // With the keys swapped only the sign is checked, while the line above asks for the same
        // value.
        ASSERT_EQ(sign(index.CompareKeys(b.data(), a.data(), length)), -sign(expected)) << length;
        ASSERT_EQ(index.CompareKeys(a.data(), a.data(), length), 0) << length;
      }
    }
  }
}

// The word-wise byte compare gives memcmp's sign at every length and for a
// first difference at every place, either way round and in either nibble
// (a wrong byte order of the words would show on a high-byte difference).
TEST(IndexKeysTest, ByteCompareAgreesWithMemcmp) {
  const auto sign = [](int c) { return (c > 0) - (c < 0); };
  std::mt19937 random(11);
  for (size_t length = 0; length <= 40; ++length) {
    // The extra byte is for the check past the end, and it keeps the vector from being empty at
    // length 0.
    std::vector<uint8_t> a(length + 1), b;
    for (auto& byte : a) byte = static_cast<uint8_t>(random());
    b = a;
    EXPECT_EQ(CompareKeyBytes(a.data(), b.data(), length), 0) << length;
    for (size_t at = 0; at < length; ++at) {
      for (const uint8_t delta : {uint8_t{0x01}, uint8_t{0x80}, uint8_t{0x10}}) {
        b = a;
        // The delta is never zero, so the XOR makes this byte differ, and the bytes before it stay
        // equal.
        b[at] = static_cast<uint8_t>(a[at] ^ delta);
        // A later byte ordered the other way must not decide.
        for (size_t later = at + 1; later < length; ++later) b[later] = static_cast<uint8_t>(~a[later]);
        // memcmp promises only a sign, so it is reduced to -1, 0 or 1, the exact values
        // CompareKeyBytes is held to.
        const int expected = sign(std::memcmp(a.data(), b.data(), length));
        EXPECT_EQ(CompareKeyBytes(a.data(), b.data(), length), expected) << length << " at " << at;
        EXPECT_EQ(CompareKeyBytes(b.data(), a.data(), length), -expected) << length << " at " << at;
      }
    }
    // Bytes past the length never count.
    b = a;
    // The sum may wrap from 0xFF to 0, which is still a different byte.
    b[length] = static_cast<uint8_t>(a[length] + 1);
    EXPECT_EQ(CompareKeyBytes(a.data(), b.data(), length), 0) << length;
  }
}

TEST(IndexKeysTest, SystemFieldsAsKeyFields) {
  const KeyTable table(std::vector<KeyTable::Field>{{kFieldInteger}});
  const TActiveIndex byHash = table.Index({kRecordHashFieldNumber}, {}, true);
  EXPECT_EQ(byHash.KeySize(), 17);
  Bytes record = table.Record({}, 1);
  // The bytes run from 1 to 16, all different and none zero, so a shifted, reversed or missing
  // copy would show.
  for (int i = 0; i < 16; ++i) record[kRecordHashOffset + static_cast<size_t>(i)] = static_cast<uint8_t>(i + 1);
  const Bytes key = table.Key(byHash, record);
  EXPECT_EQ(key[0], 1);
  // The hash goes into the key unchanged, after a NULL byte that is 1 although the record's own
  // fields are all NULL.
  EXPECT_EQ(Bytes(key.begin() + 1, key.end()), Bytes(record.begin() + kRecordHashOffset, record.begin() + kRecordHashOffset + 16));
}

TEST(IndexKeysTest, DescriptorsThatDisagreeWithTheFieldsAreRefused) {
  const KeyTable table({{kFieldInteger}, {kFieldBlob, kSubtypeMemo}});
  // A result of 0 means that the load went through. Exceptions of other types are not caught and
  // fail the test.
  const auto code = [&](const std::function<void()>& load) -> uint16_t {
    try {
      load();
    } catch (const EKORVEXEngineError& e) {
      return e.ErrorCode();
    }
    return 0;
  };
  // The same table accepts an index over its integer, so the two refusals below come from the
  // chosen field and not from the setup.
  EXPECT_EQ(code([&] { table.Index({1}, {}, true); }), 0);
  EXPECT_EQ(code([&] { table.Index({2}, {}, true); }), KORVEX_INDEXCORRUPT);  // a BLOB
  EXPECT_EQ(code([&] { table.Index({9}, {}, true); }), KORVEX_INDEXCORRUPT);  // no such field
}

}  // namespace
}  // namespace korvex
