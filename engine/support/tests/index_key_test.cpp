/*
 * Checks that index keys, compared as raw bytes or through CompareIndexKeys, sort as the stored
 * values do. Fixed byte patterns pin the encoders of single fields, and then a table of field
 * types feeds random samples through BuildIndexKey and compares pairs of keys against an order
 * worked out from the stored bytes. The remaining tests cover text under different locales,
 * partial compare lengths, composite keys and the record number at the end of non-unique keys. A
 * compare length counts bytes from the start of the key, including the NULL byte in front of a
 * field, and must be used with the same field list that built the key.
 */
#include "engine/support/index_key.h"

#include "engine/support/bcd.h"
#include "engine/support/locale.h"
#include "platform/core/byte_codec.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace korvex {
namespace {

using Bytes = std::vector<uint8_t>;

// Goes through the iterator constructor, which converts each int to a byte; brace-initializing
// Bytes from ints held in variables would be a narrowing error.
Bytes Hex(std::initializer_list<int> bytes) { return Bytes(bytes.begin(), bytes.end()); }

// The encoder gets only a pointer, not a length, so size must be at least the number of bytes it
// writes. Bytes it leaves alone stay zero.
template <typename Encode, typename T>
Bytes Encoded(Encode encode, T value, size_t size) {
  Bytes out(size);
  encode(value, out.data());
  return out;
}

TEST(SegmentEncodingTest, ExactBytes) {
  // Signed integers are stored high byte first with the sign bit flipped: -1 is FFFFFFFF and
  // becomes 7FFFFFFF, 0 becomes 80000000. Negative values therefore sort below positive ones in an
  // unsigned byte compare.
  EXPECT_EQ(Encoded(EncodeIntegerKey, -1, 4), Hex({0x7F, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(Encoded(EncodeIntegerKey, 0, 4), Hex({0x80, 0, 0, 0}));
  EXPECT_EQ(Encoded(EncodeIntegerKey, 1, 4), Hex({0x80, 0, 0, 1}));
  EXPECT_EQ(Encoded(EncodeSmallIntKey, int16_t{-32768}, 2), Hex({0x00, 0x00}));
  EXPECT_EQ(Encoded(EncodeSmallIntKey, int16_t{32767}, 2), Hex({0xFF, 0xFF}));
  // A word has no sign, so only the byte order changes and the top bit stays as it is.
  EXPECT_EQ(Encoded(EncodeWordKey, uint16_t{1}, 2), Hex({0x00, 0x01}));
  EXPECT_EQ(Encoded(EncodeWordKey, uint16_t{65535}, 2), Hex({0xFF, 0xFF}));
  EXPECT_EQ(Encoded(EncodeCurrencyKey, Currency{-1}, 8),
            Hex({0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(Encoded(EncodeLargeIntKey, int64_t{0}, 8), Hex({0x80, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Encoded(EncodeFloatKey, 0.0, 8), Hex({0x80, 0, 0, 0, 0, 0, 0, 0}));
  // The two zeros differ in their sign bit but are equal as numbers, so they must share one key;
  // otherwise a byte compare would tell them apart.
  EXPECT_EQ(Encoded(EncodeFloatKey, -0.0, 8), Hex({0x80, 0, 0, 0, 0, 0, 0, 0}));
}

// Raw bit patterns won't do for negatives: -2.0 has a larger pattern than -1.0, so the encoding
// has to reverse their order. Testing neighbours is enough, because byte order is transitive.
TEST(SegmentEncodingTest, FloatsOrderAsBytes) {
  const double values[] = {-std::numeric_limits<double>::infinity(), -1e300, -2.0, -1.0, -1e-300,
                           0.0, 1e-300, 1.0, 2.0, 1e300, std::numeric_limits<double>::infinity()};
  for (size_t i = 0; i + 1 < std::size(values); ++i) {
    const Bytes a = Encoded(EncodeFloatKey, values[i], 8);
    const Bytes b = Encoded(EncodeFloatKey, values[i + 1], 8);
    EXPECT_LT(std::memcmp(a.data(), b.data(), 8), 0) << values[i] << " " << values[i + 1];
  }
}

TEST(ByteHelpersTest, CompareBytes) {
  const uint8_t a[] = {1, 2, 3}, b[] = {1, 2, 4};
  EXPECT_EQ(CompareBytes(nullptr, b, 3, false), 1);
  // The null pointer decides before the length does: with length 0 two real pointers are equal,
  // but a null first argument still gives 1.
  EXPECT_EQ(CompareBytes(nullptr, b, 0, false), 1);
  EXPECT_EQ(CompareBytes(a, b, 0, false), 0);
  EXPECT_EQ(CompareBytes(a, b, 2, false), 0);
  EXPECT_EQ(CompareBytes(a, b, 3, false), -1);
  // The last argument reverses the result, as a descending field needs.
  EXPECT_EQ(CompareBytes(a, b, 3, true), 1);
  const uint8_t hi[] = {0xFF}, lo[] = {0x01};
  EXPECT_EQ(CompareBytes(hi, lo, 1, false), 1);  // unsigned
  EXPECT_EQ(NegateInteger(1), -1);
  EXPECT_EQ(NegateInteger(-1), 1);
  EXPECT_EQ(NegateInteger(0), 0);
}

TEST(ByteHelpersTest, CompressionCountsStopAt254) {
  Bytes a(300, 7), b(300, 7);
  // The cap holds even when more bytes match, so a count fits in one byte and never reaches 255.
  EXPECT_EQ(CommonPrefixLength(a.data(), b.data(), 300), 254u);
  EXPECT_EQ(CommonPrefixLength(a.data(), b.data(), 10), 10u);
  b[5] = 8;
  EXPECT_EQ(CommonPrefixLength(a.data(), b.data(), 300), 5u);
  Bytes z(300, 0);
  z[0] = 1;
  // The pointer addresses the last byte and the count runs backwards from it. Here 299 zeros
  // follow the 1 in z[0], and the result is capped at 254.
  EXPECT_EQ(TrailingZeroCount(&z.back(), 300), 254u);
  EXPECT_EQ(TrailingZeroCount(&z.back(), 299), 254u);
  Bytes t = {5, 0, 0, 0};
  EXPECT_EQ(TrailingZeroCount(&t.back(), 4), 3u);
  // The length limits how far back the scan goes, so it stops after two zeros although a third one
  // precedes them.
  EXPECT_EQ(TrailingZeroCount(&t.back(), 2), 2u);
  Bytes f(255, 9);
  ZeroFill(f.data(), 255);
  EXPECT_EQ(f, Bytes(255, 0));
}

// ---------------------------------------------------------------------------
// Order of built keys, type by type.

struct Sample {
  // One column value as a record holds it, before any key encoding. For a NULL the flag decides
  // and the stored bytes carry no value.
  bool isNull = false;
  Bytes stored;
};

// Stored numbers have their low byte first, the reverse of the key encoding. Comparing stored
// bytes directly would put 256 (00 01) before 1 (01 00).
Bytes Le16(uint16_t v) {
  Bytes b(2);
  varnis::platform::EncodeFixed16(b.data(), v);
  return b;
}
Bytes Le32(uint32_t v) {
  Bytes b(4);
  varnis::platform::EncodeFixed32(b.data(), v);
  return b;
}
Bytes Le64(uint64_t v) {
  Bytes b(8);
  varnis::platform::EncodeFixed64(b.data(), v);
  return b;
}

// Reduces a result to -1, 0 or 1. memcmp promises only the sign, so its result can't be compared
// with an expected value directly.
int Sign(int v) { return (v > 0) - (v < 0); }
// Uses only less-than, so 0.0 and -0.0 tie, just as their keys do.
template <typename T>
int Order(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

using ValueOrder = std::function<int(const Bytes&, const Bytes&)>;

// One row of the order test. make must return exactly field.storageSize bytes, and order must
// judge those stored bytes without building a key, or the test would compare the encoder with
// itself. The defaults mean plain byte order with case kept.
struct OrderCase {
  const char* name;
  KeyField field;
  std::function<Bytes(std::mt19937&)> make;
  ValueOrder order;
  uint32_t locale = 0;
  bool caseInsensitive = false;
};

// The NULL samples hold the same bytes as an integer 0, so only the NULL byte of the key can
// separate the two.
std::vector<Sample> MakeSamples(const OrderCase& c, std::mt19937& rng) {
  std::vector<Sample> samples;
  for (int i = 0; i < 60; ++i) samples.push_back({false, c.make(rng)});
  // NULL values hold zero bytes; two of them, to see that they tie.
  for (int i = 0; i < 2; ++i) {
    samples.push_back({true, Bytes(static_cast<size_t>(c.field.storageSize), 0)});
  }
  return samples;
}

// For every pair of samples the keys compare as the values do: NULL first
// (last when descending), then the value order, reversed when descending.
void CheckKeyOrder(const OrderCase& c, std::mt19937& rng) {
  // Drawn once, before the loop, so that both directions are tested on the same values.
  const std::vector<Sample> samples = MakeSamples(c, rng);
  for (bool descending : {false, true}) {
    KeyField field = c.field;
    field.descending = descending;
    const KeyField fields[] = {field};
    // Built as a unique key, which carries no record number; with one, equal values could no
    // longer be expected to compare as 0.
    const size_t size = IndexKeySize(fields, true);
    std::vector<Bytes> keys;
    for (const Sample& s : samples) {
      const KeyFieldValue values[] = {{s.isNull, s.stored.data()}};
      Bytes key(size);
      EXPECT_EQ(BuildIndexKey(fields, values, true, 0, c.caseInsensitive, c.locale, key.data()),
                size);
      keys.push_back(key);
    }
    // Takes each pair in both orders and each sample against itself, so a compare that isn't
    // symmetric, or finds a key unequal to itself, also fails.
    for (size_t i = 0; i < samples.size(); ++i) {
      for (size_t j = 0; j < samples.size(); ++j) {
        const Sample& a = samples[i];
        const Sample& b = samples[j];
        int expected;
        if (a.isNull || b.isNull) {
          // The arguments are swapped on purpose: if only a is NULL this is Order(false, true),
          // which is -1, so NULL comes first. Two NULLs give 0.
          expected = Order(b.isNull, a.isNull);
        } else {
          expected = Sign(c.order(a.stored, b.stored));
        }
        // Negating after the NULL rule as well is what moves NULL to the end of a descending
        // field.
        if (descending) expected = -expected;
        const int actual = CompareIndexKeys(fields, keys[i].data(), keys[j].data(), size, c.locale);
        ASSERT_EQ(actual, expected) << c.name << (descending ? " desc " : " asc ") << i << " " << j;
        // Without a locale the keys sort as plain bytes (wide text by units).
        if (c.locale == 0 && !descending && !c.field.wideText) {
          // Wide text is excluded because its units keep their low byte first: U+0100 is 00 01 and
          // would sort before 'a', 61 00, as bytes.
          ASSERT_EQ(Sign(std::memcmp(keys[i].data(), keys[j].data(), size)), expected) << c.name;
        }
      }
    }
  }
}

template <typename T>
T Random(std::mt19937& rng) {
  // Mix extremes, small values and the full range.
  std::uniform_int_distribution<int> kind(0, 9);
  const int k = kind(rng);
  if (k == 0) return std::numeric_limits<T>::min();
  if (k == 1) return std::numeric_limits<T>::max();
  // Small values make ties and sign changes likely. For an unsigned T the negative ones wrap
  // round, so -1 becomes 65535 in a word.
  if (k < 5) return static_cast<T>(std::uniform_int_distribution<int>(-3, 3)(rng));
  return static_cast<T>(std::uniform_int_distribution<uint64_t>()(rng));
}

// About a quarter of the draws come from the special values, among them both zeros, both
// infinities and two denormals of opposite sign. NaN does not occur; Order would call it equal to
// everything, which is no usable order.
double RandomDouble(std::mt19937& rng) {
  static const double kSpecial[] = {0.0, -0.0, 1.0, -1.0, 1e-310, -1e-310,
                                    std::numeric_limits<double>::infinity(),
                                    -std::numeric_limits<double>::infinity(), 63913200000000.0};
  std::uniform_int_distribution<int> kind(0, 3);
  if (kind(rng) == 0) {
    return kSpecial[std::uniform_int_distribution<size_t>(0, std::size(kSpecial) - 1)(rng)];
  }
  return std::uniform_real_distribution<double>(-1e6, 1e6)(rng);
}

double AsDouble(const Bytes& b) { return std::bit_cast<double>(varnis::platform::DecodeFixed64(b.data())); }

constexpr int32_t kTextSize = 11;  // a string field of declared length 10

// Text slot: the text, then zero bytes to the end of the slot.
Bytes TextSlot(const std::string& text, int32_t size = kTextSize) {
  Bytes slot(static_cast<size_t>(size), 0);
  // Copies at most size - 1 bytes, so the last byte of the slot stays zero. In an 11-byte slot a
  // longer text is cut to 10 characters.
  std::memcpy(slot.data(), text.data(), std::min<size_t>(text.size(), size - 1));
  return slot;
}

Bytes RandomTextSlot(std::mt19937& rng, bool withSharpS) {
  // Sharp s has to stay the last character of this string, because the next line removes it by
  // cutting one character off the end.
  static const std::string kWith = "aAbBeEmMuUsSzZ 0-\xE4\xC4\xFC\xDC\xE9\xE6\xDF";
  const std::string pool = withSharpS ? kWith : kWith.substr(0, kWith.size() - 1);
  std::string text;
  // Lengths run from 0 to 10, so empty texts and completely full slots both occur.
  for (int n = std::uniform_int_distribution<int>(0, kTextSize - 1)(rng); n > 0; --n) {
    text.push_back(pool[std::uniform_int_distribution<size_t>(0, pool.size() - 1)(rng)]);
  }
  return TextSlot(text);
}

const char* Text(const Bytes& slot) { return reinterpret_cast<const char*>(slot.data()); }

ValueOrder TextOrder(uint32_t locale, bool ignoreCase) {
  // Captures by value, since the returned function outlives the arguments of this call. The final
  // 0 sets no character limit, so whole texts are compared.
  return [=](const Bytes& a, const Bytes& b) {
    return CompareTextLocale(locale, Text(a), Text(b), ignoreCase, 0);
  };
}

Bytes RandomBcd(std::mt19937& rng) {
  // A currency truncated to the places the BCD keeps, so that its value is
  // exact; scales 0..4.
  const int places = std::uniform_int_distribution<int>(0, 4)(rng);
  Currency value = std::uniform_int_distribution<int64_t>(-1'000'000'000'000'000, 1'000'000'000'000'000)(rng);
  // Brings about a quarter of the values below 10 in magnitude, since a currency counts
  // ten-thousandths and 100000 of them make 10.
  if (std::uniform_int_distribution<int>(0, 3)(rng) == 0) value %= 100000;
  int64_t unit = 1;
  for (int i = places; i < 4; ++i) unit *= 10;
  // With places = 2, unit is 100 and 12345 (1.2345) becomes 12300 (1.23). The remainder takes the
  // sign of the value, so -12345 becomes -12300: truncation is towards zero.
  value -= value % unit;
  Bytes b(kBcdSize);
  CurrencyToBCD(places, b.data(), value);
  return b;
}

std::vector<OrderCase> OrderCases() {
  auto i32 = [](const Bytes& a, const Bytes& b) {
    return Order(static_cast<int32_t>(varnis::platform::DecodeFixed32(a.data())),
                 static_cast<int32_t>(varnis::platform::DecodeFixed32(b.data())));
  };
  auto u16 = [](const Bytes& a, const Bytes& b) {
    return Order(varnis::platform::DecodeFixed16(a.data()), varnis::platform::DecodeFixed16(b.data()));
  };
  auto i16 = [](const Bytes& a, const Bytes& b) {
    return Order(static_cast<int16_t>(varnis::platform::DecodeFixed16(a.data())),
                 static_cast<int16_t>(varnis::platform::DecodeFixed16(b.data())));
  };
  auto i64 = [](const Bytes& a, const Bytes& b) {
    return Order(static_cast<int64_t>(varnis::platform::DecodeFixed64(a.data())),
                 static_cast<int64_t>(varnis::platform::DecodeFixed64(b.data())));
  };
  auto dbl = [](const Bytes& a, const Bytes& b) { return Order(AsDouble(a), AsDouble(b)); };
  // The result may be any int; CheckKeyOrder reduces it with Sign.
  auto raw = [](const Bytes& a, const Bytes& b) {
    return std::memcmp(a.data(), b.data(), a.size());
  };
  auto makeI32 = [](std::mt19937& r) { return Le32(static_cast<uint32_t>(Random<int32_t>(r))); };
  auto makeDbl = [](std::mt19937& r) { return Le64(std::bit_cast<uint64_t>(RandomDouble(r))); };
  auto makeRaw = [](std::mt19937& r) {
    Bytes b(5);
    // Yields only 0, 85, 170 or 255. So few values give shared prefixes and ties, and those above
    // 127 would expose a signed byte compare.
    for (auto& x : b) x = static_cast<uint8_t>(std::uniform_int_distribution<int>(0, 3)(r) * 85);
    return b;
  };
  auto bcd = [](const Bytes& a, const Bytes& b) {
    return Order(BCDToCurrency(a.data()), BCDToCurrency(b.data()));
  };
  auto plain = [](std::mt19937& r) { return RandomTextSlot(r, true); };
  // Wide text of up to 5 units (11 bytes): units with zero bytes in them.
  auto makeWide = [](std::mt19937& r) {
    static const uint16_t kUnits[] = {0x41, 0x61, 0x100, 0x141, 0x20AC, 0x4100};
    Bytes slot(11, 0);
    for (int n = std::uniform_int_distribution<int>(0, 5)(r), i = 0; i < n; ++i)
      varnis::platform::EncodeFixed16(slot.data() + 2 * i, kUnits[r() % std::size(kUnits)]);
    return slot;
  };
  auto wide = [](const Bytes& a, const Bytes& b) {
    // Steps through whole units only; the odd eleventh byte of the slot is never read.
    for (size_t i = 0; i + 1 < a.size(); i += 2) {
      const int r = Order(varnis::platform::DecodeFixed16(a.data() + i),
                          varnis::platform::DecodeFixed16(b.data() + i));
      if (r != 0) return r;
    }
    return 0;
  };
  auto noSharpS = [](std::mt19937& r) { return RandomTextSlot(r, false); };

  // Initializers go by position: a KeyField takes type, storage size, descending and wideText, and
  // a case ends with locale and caseInsensitive. The descending flag given here is overwritten by
  // CheckKeyOrder. Wide text expects the same unit order with and without a locale, and the
  // case-insensitive rows with a locale use texts without sharp s.
  return {
      {"integer", {kFieldInteger, 4}, makeI32, i32},
      {"date", {kFieldDate, 4}, makeI32, i32},
      {"time", {kFieldTime, 4}, makeI32, i32},
      {"smallint", {kFieldSmallInt, 2},
       [](std::mt19937& r) { return Le16(static_cast<uint16_t>(Random<int16_t>(r))); }, i16},
      {"word", {kFieldWord, 2}, [](std::mt19937& r) { return Le16(Random<uint16_t>(r)); }, u16},
      {"boolean", {kFieldBoolean, 2},
       [](std::mt19937& r) { return Le16(static_cast<uint16_t>(r() % 3 == 0 ? 0xFFFF : r() % 2)); },
       u16},
      {"largeint", {kFieldLargeInt, 8},
       [](std::mt19937& r) { return Le64(static_cast<uint64_t>(Random<int64_t>(r))); }, i64},
      {"float", {kFieldFloat, 8}, makeDbl, dbl},
      {"timestamp", {kFieldTimestamp, 8}, makeDbl, dbl},
      {"bcd", {kFieldBcd, kBcdSize}, RandomBcd, bcd},
      {"bytes", {kFieldBytes, 5}, makeRaw, raw},
      {"varbytes", {kFieldVarBytes, 5}, makeRaw, raw},
      {"string_ansi", {kFieldString, kTextSize}, plain, TextOrder(0, false)},
      {"widechar", {kFieldString, 11, false, true}, makeWide, wide},
      {"widechar_german", {kFieldString, 11, false, true}, makeWide, wide, kGermanLocaleId},
      {"string_ansi_ci", {kFieldString, kTextSize}, plain, TextOrder(0, true), 0, true},
      {"string_german", {kFieldString, kTextSize}, plain, TextOrder(kGermanLocaleId, false),
       kGermanLocaleId},
      {"string_german_ci", {kFieldString, kTextSize}, noSharpS, TextOrder(kGermanLocaleId, true),
       kGermanLocaleId, true},
      {"string_english", {kFieldString, kTextSize}, plain, TextOrder(kEnglishUSLocaleId, false),
       kEnglishUSLocaleId},
      {"string_phone_book", {kFieldString, kTextSize}, plain,
       TextOrder(kGermanPhoneBookLocaleId, false), kGermanPhoneBookLocaleId},
      {"string_phone_book_ci", {kFieldString, kTextSize}, noSharpS,
       TextOrder(kGermanPhoneBookLocaleId, true), kGermanPhoneBookLocaleId, true},
  };
}

TEST(IndexKeyOrderTest, KeysOrderAsValuesForEveryType) {
  // A fixed seed keeps failures repeatable. The one generator runs through all cases in turn, so
  // inserting a case changes the samples of those after it.
  std::mt19937 rng(4711);
  for (const OrderCase& c : OrderCases()) {
    SCOPED_TRACE(c.name);
    CheckKeyOrder(c, rng);
  }
}

TEST(IndexKeyOrderTest, KeySizes) {
  // A BCD takes 8 bytes in the key whatever its stored size, while text keeps its slot size.
  EXPECT_EQ(FieldKeySize(kFieldBcd, kBcdSize), 8);
  EXPECT_EQ(FieldKeySize(kFieldString, 21), 21);
  const KeyField recordIdOnly[] = {{kFieldInteger, 4}};
  EXPECT_EQ(IndexKeySize(recordIdOnly, true), 5u);
  const KeyField two[] = {{kFieldString, 21}, {kFieldBcd, kBcdSize}};
  // Each field adds one NULL byte: 21 + 1 for the text and 8 + 1 for the BCD. A non-unique key
  // adds 4 more for the record number, which has no NULL byte.
  EXPECT_EQ(IndexKeySize(two, true), 22u + 9u);
  EXPECT_EQ(IndexKeySize(two, false), 22u + 9u + 4u);
}

// ---------------------------------------------------------------------------
// Text keys and the locale.

struct TextKeys {
  KeyField fields[1] = {{kFieldString, kTextSize}};
  // Builds a unique key of 12 bytes: the NULL byte, then the 11-byte text slot.
  Bytes Key(const std::string& text, bool caseInsensitive, uint32_t locale, bool isNull = false) {
    const Bytes slot = TextSlot(text);
    const KeyFieldValue values[] = {{isNull, slot.data()}};
    Bytes key(IndexKeySize(fields, true));
    BuildIndexKey(fields, values, true, 0, caseInsensitive, locale, key.data());
    return key;
  }
  // A length of 0 stands for the whole key, so this helper can't ask for an empty compare.
  int Compare(const Bytes& a, const Bytes& b, uint32_t locale, size_t length = 0) {
    return CompareIndexKeys(fields, a.data(), b.data(), length ? length : a.size(), locale);
  }
};

TEST(TextKeyTest, UniqueIndexSeesDuplicatesThroughTheLocale) {
  TextKeys t;
  const uint32_t de = kGermanLocaleId, pb = kGermanPhoneBookLocaleId;
  // A unique index refuses the second text when its key compares equal.
  EXPECT_EQ(t.Compare(t.Key("M\xFCller", false, de), t.Key("Muller", false, de), de), 0);
  EXPECT_NE(t.Compare(t.Key("M\xFCller", false, 0), t.Key("Muller", false, 0), 0), 0);
  // The phone book order treats u umlaut as "ue", while the plain German order treats it as "u",
  // so the same pair is a duplicate in one index and not in the other.
  EXPECT_EQ(t.Compare(t.Key("Mueller", false, pb), t.Key("M\xFCller", false, pb), pb), 0);
  EXPECT_NE(t.Compare(t.Key("Mueller", false, de), t.Key("M\xFCller", false, de), de), 0);
  // The literal is split because a hex escape takes in all hex digits that follow, and 'e' is one.
  EXPECT_EQ(t.Compare(t.Key("Stra\xDF" "e", false, de), t.Key("Strasse", false, de), de), 0);
  // Case-sensitive with a locale: case tells them apart.
  EXPECT_EQ(t.Compare(t.Key("abc", false, de), t.Key("ABC", false, de), de), -1);
}

TEST(TextKeyTest, CaseInsensitiveKeysAreUpperCased) {
  TextKeys t;
  for (uint32_t locale : {0u, kGermanLocaleId}) {
    const Bytes a = t.Key("abc\xE4", true, locale);
    EXPECT_EQ(a, t.Key("ABC\xC4", true, locale));
    EXPECT_EQ(a, t.Key("aBc\xC4", true, locale));
    // Skips the NULL byte; the string then ends at the first zero byte after the text.
    EXPECT_EQ(std::string(Text(a) + 1), "ABC\xC4");
  }
}

TEST(TextKeyTest, NullAndEmptyDiffer) {
  TextKeys t;
  for (uint32_t locale : {0u, kGermanLocaleId}) {
    // Same zero text as the empty key below, so only the first byte can separate them: 0 for NULL,
    // 1 for a value.
    const Bytes null = t.Key("", false, locale, true);
    const Bytes empty = t.Key("", false, locale);
    EXPECT_EQ(t.Compare(null, empty, locale), -1);
    EXPECT_EQ(null[0], 0);
    EXPECT_EQ(empty[0], 1);
  }
}

TEST(TextKeyTest, PartialLengthComparesLeadingCharacters) {
  TextKeys t;
  std::mt19937 rng(99);
  for (uint32_t locale : {0u, kGermanLocaleId, kGermanPhoneBookLocaleId}) {
    for (int round = 0; round < 400; ++round) {
      const Bytes sa = RandomTextSlot(rng, true), sb = RandomTextSlot(rng, true);
      // Passing the slot on as a C string loses nothing, because the random texts contain no zero
      // byte and Key pads them again.
      const Bytes a = t.Key(Text(sa), false, locale), b = t.Key(Text(sb), false, locale);
      // Goes up to 11, one more than the longest text, so the largest compare length is 12,
      // exactly the key size.
      const int chars = std::uniform_int_distribution<int>(1, kTextSize)(rng);
      // A partial key of P characters has the compare length P + 1.
      const int expected = CompareTextLocale(locale, Text(sa), Text(sb), false, chars);
      ASSERT_EQ(t.Compare(a, b, locale, static_cast<size_t>(chars) + 1), expected)
          << locale << " " << Text(sa) << " " << Text(sb) << " " << chars;
    }
  }
}

TEST(TextKeyTest, LengthEndingAfterNullByteComparesNoText) {
  // Under a locale the text part gets min(key size, L - 1) characters: for
  // L = 1 that is none, not the whole text.
  TextKeys t;
  for (uint32_t locale : {0u, kGermanLocaleId}) {
    EXPECT_EQ(t.Compare(t.Key("abc", false, locale), t.Key("abd", false, locale), locale, 1), 0);
    // The NULL byte lies within the length of 1 and still decides.
    EXPECT_EQ(t.Compare(t.Key("abc", false, locale), t.Key("", false, locale, true), locale, 1), 1);
  }
}

TEST(TextKeyTest, WideTextKeepsItsWholeValue) {
  // "A" and "AB" in UTF-16: 41 00 and 41 00 42 00. Cut at the first zero
  // byte both would be "A".
  const KeyField fields[] = {{kFieldString, 11, false, true}};
  // Takes at most five units; a sixth would be written past the 11-byte slot.
  auto key = [&](std::initializer_list<uint16_t> units, bool caseInsensitive) {
    Bytes slot(11, 0);
    size_t i = 0;
    for (uint16_t u : units) varnis::platform::EncodeFixed16(slot.data() + 2 * i++, u);
    const KeyFieldValue values[] = {{false, slot.data()}};
    Bytes k(IndexKeySize(fields, true));
    BuildIndexKey(fields, values, true, 0, caseInsensitive, kGermanLocaleId, k.data());
    return k;
  };
  // The default length of 12 is the full key: the NULL byte and 11 bytes of slot.
  auto cmp = [&](const Bytes& a, const Bytes& b, size_t length = 12) {
    return CompareIndexKeys(fields, a.data(), b.data(), length, kGermanLocaleId);
  };
  EXPECT_EQ(key({'A', 'B'}, false), Hex({1, 'A', 0, 'B', 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(cmp(key({'A'}, false), key({'A', 'B'}, false)), -1);
  // Code unit order: U+0100 sorts after 'a' although its low byte is 0.
  EXPECT_EQ(cmp(key({0x100}, false), key({'a'}, false)), 1);
  // A partial length of one character (2 bytes + the NULL byte).
  EXPECT_EQ(cmp(key({'A'}, false), key({'A', 'B'}, false), 3), 0);
  // The case mapping of narrow text, unit by unit.
  EXPECT_EQ(key({'a', 0xE4, 0xFF}, true), key({'A', 0xC4, 0x178}, false));
  EXPECT_EQ(UpperCaseWideUnit(0x161), 0x160);
  // U+00F7 is the division sign. It lies among the lower-case letters but has no capital, so a
  // fixed offset over that range would be wrong.
  EXPECT_EQ(UpperCaseWideUnit(0xF7), 0xF7);
  EXPECT_EQ(UpperCaseWideUnit(0x20AC), 0x20AC);
}

TEST(TextKeyTest, SegmentIsTheWholeCleanSlot) {
  // The two ways of taking a text into a key (the whole slot, or up to the
  // first zero with the rest zero) agree because slots are zero-filled
  // after their text.
  const Bytes slot = TextSlot("Hallo");
  ASSERT_TRUE(IsTextSlotZeroFilled(slot.data(), slot.size()));
  // Filled with a non-zero pattern so that any byte the encoder failed to write would show up in
  // the comparison.
  Bytes segment(slot.size(), 0xEE);
  EncodeFieldKey(kFieldString, kTextSize, slot.data(), segment.data(), false, 0);
  EXPECT_EQ(segment, slot);
  // A full slot (no room left after the terminator) is clean too.
  const Bytes full = TextSlot("0123456789");
  EXPECT_TRUE(IsTextSlotZeroFilled(full.data(), full.size()));

  Bytes dirty = slot;
  // The text ends at index 5, so this byte lies behind the terminator, where only zeros may stand.
  dirty[8] = 'x';
  EXPECT_FALSE(IsTextSlotZeroFilled(dirty.data(), dirty.size()));
  // Without a terminator there is nothing behind the text to check, so the slot passes.
  Bytes unterminated(4, 'a');
  EXPECT_TRUE(IsTextSlotZeroFilled(unterminated.data(), unterminated.size()));
}

// ---------------------------------------------------------------------------
// Composite keys.

TEST(CompositeKeyTest, FieldsInOrderWithOwnDirection) {
  // (text ascending, integer descending) under German collation.
  const KeyField fields[] = {{kFieldString, kTextSize, false}, {kFieldInteger, 4, true}};
  // Keys are 17 bytes long: 1 + 11 for the text, then 1 + 4 for the integer. A NULL integer is
  // stored as 0, so its key can differ from a real 0 only in the NULL byte.
  auto key = [&](const char* text, int32_t n, bool nullInt = false) {
    const Bytes slot = TextSlot(text);
    const Bytes num = nullInt ? Le32(0) : Le32(static_cast<uint32_t>(n));
    const KeyFieldValue values[] = {{false, slot.data()}, {nullInt, num.data()}};
    Bytes k(IndexKeySize(fields, true));
    BuildIndexKey(fields, values, true, 0, false, kGermanLocaleId, k.data());
    return k;
  };
  auto cmp = [&](const Bytes& a, const Bytes& b) {
    return CompareIndexKeys(fields, a.data(), b.data(), a.size(), kGermanLocaleId);
  };
  EXPECT_EQ(cmp(key("a", 1), key("b", 0)), -1);  // first field decides
  EXPECT_EQ(cmp(key("a", 5), key("a", 1)), -1);  // then descending
  EXPECT_EQ(cmp(key("a", 5), key("a", 0, true)), -1);  // NULL last when descending
  // The texts tie under the German order although their bytes differ, so the compare goes on to
  // the integer, which is equal too.
  EXPECT_EQ(cmp(key("\xE4", 5), key("a", 5)), 0);
  // A compare length covering only the text field ignores the integer.
  EXPECT_EQ(CompareIndexKeys(fields, key("a", 5).data(), key("a", 1).data(), kTextSize + 1,
                             kGermanLocaleId),
            0);
}

TEST(CompositeKeyTest, NonUniqueKeysOrderedByRecordId) {
  const KeyField fields[] = {{kFieldString, kTextSize}};
  const Bytes slot = TextSlot("same");
  const KeyFieldValue values[] = {{false, slot.data()}};
  // 16 bytes: the NULL byte, 11 bytes of text and 4 of record number.
  const size_t size = IndexKeySize(fields, false);
  Bytes k1(size), k2(size), k3(size);
  BuildIndexKey(fields, values, false, 2, false, kGermanLocaleId, k1.data());
  BuildIndexKey(fields, values, false, 10, false, kGermanLocaleId, k2.data());
  BuildIndexKey(fields, values, false, 300, false, kGermanLocaleId, k3.data());
  for (uint32_t locale : {0u, kGermanLocaleId}) {
    EXPECT_EQ(CompareIndexKeys(fields, k1.data(), k2.data(), size, locale), -1);
    EXPECT_EQ(CompareIndexKeys(fields, k3.data(), k2.data(), size, locale), 1);
    // A compare length ending before the RecordID finds them all equal.
    EXPECT_EQ(CompareIndexKeys(fields, k1.data(), k3.data(), size - 4, locale), 0);
  }
  // The record number is encoded like a signed integer field, high byte first with the sign bit
  // flipped.
  EXPECT_EQ(Bytes(k2.end() - 4, k2.end()), Hex({0x80, 0, 0, 10}));
}

TEST(CompositeKeyTest, NullFieldEncodesZeroBytes) {
  const KeyField fields[] = {{kFieldInteger, 4}};
  // A NULL field may come without stored bytes, so the pointer must not be read once the flag is
  // set.
  const KeyFieldValue values[] = {{true, nullptr}};
  Bytes key(5, 0xEE);
  BuildIndexKey(fields, values, true, 0, false, 0, key.data());
  // The value part is the encoding of integer 0; a real 0 would differ only in starting with 1.
  // The 0xEE fill shows that all five bytes are written.
  EXPECT_EQ(key, Hex({0, 0x80, 0, 0, 0}));
}

TEST(TextIndexKeyTest, ComparesPrefixWordThenRecordId) {
  // Lays the key out by hand: a leading 1, the field number high byte first, the word, then the
  // encoded record number. The word is copied without its terminator and relies on the zero fill,
  // so it must be shorter than the word part.
  auto key = [](uint16_t field, const char* word, int32_t recordId) {
    Bytes k(kTextIndexKeySize, 0);
    k[0] = 1;
    k[1] = static_cast<uint8_t>(field >> 8);
    k[2] = static_cast<uint8_t>(field);
    std::memcpy(k.data() + kTextIndexWordOffset, word, std::strlen(word));
    EncodeIntegerKey(recordId, k.data() + kTextIndexRecordIdOffset);
    return k;
  };
  const uint32_t de = kGermanLocaleId;
  // The field number decides before the word, so ZEBRA in field 1 comes before AFFE in field 2.
  EXPECT_EQ(CompareTextIndexKeys(key(1, "ZEBRA", 1).data(), key(2, "AFFE", 1).data(), de), -1);
  EXPECT_EQ(CompareTextIndexKeys(key(1, "\xC4RGER", 9).data(), key(1, "ARGER", 9).data(), de), 0);
  // Without a locale the bytes count: C4 is greater than 41, the code of 'A'.
  EXPECT_EQ(CompareTextIndexKeys(key(1, "\xC4RGER", 9).data(), key(1, "ARGER", 9).data(), 0), 1);
  EXPECT_EQ(CompareTextIndexKeys(key(1, "WORT", 3).data(), key(1, "WORT", 12).data(), de), -1);
  // A 60-character word fills the word part up to its terminator.
  const std::string longWord(60, 'X');
  // With equal words the result depends on the record number being found behind a word of full
  // length.
  EXPECT_EQ(CompareTextIndexKeys(key(1, longWord.c_str(), 1).data(),
                                 key(1, longWord.c_str(), 2).data(), de),
            -1);
}

}  // namespace
}  // namespace korvex
