/*
 * Checks the variant's conversion rules, its engine timestamps, its error text and its kinds. Most
 * rules are rows of one table: each row's source goes through ConvertTo, and the result is
 * compared as a whole variant or must raise EVariantError. At and Bcd build the date-time and
 * packed decimal values that the rows need. The texts hold only under German format settings,
 * which the tests rely on and do not set themselves.
 */
#include "engine/components/variant.h"

#include "engine/support/bcd.h"

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace korvex {
namespace {

// Milliseconds in a day; a timestamp is day number x kDay plus the milliseconds of the day.
constexpr int64_t kDay = 86'400'000;

// Adds the time as a positive fraction, which fits the classic date-time only from 30 December
// 1899 on. Before that the fraction still counts forward from midnight while the number is
// negative, so an earlier day may be built here only at midnight. The parts must form a real date
// and time, as both results are dereferenced unchecked.
TDateTime At(int y, int m, int d, int h = 0, int n = 0, int s = 0, int ms = 0) {
  return *varnis::platform::EncodeDate(y, m, d) + *varnis::platform::EncodeTime(h, n, s, ms);
}

// Takes ten-thousandths, so Bcd(-123'400) is the image of -12.34.
TBcdImage Bcd(Currency value) {
  TBcdImage image{};
  CurrencyToBCD(4, image.data(), value);
  return image;
}

// The variant converted to `target` through its As... routine, wrapped in a
// variant of that kind again, so that one table can state every rule.
Variant ConvertTo(const Variant& v, TVariantKind target) {
  switch (target) {
    case TVariantKind::Boolean: return Variant(v.AsBoolean());
    case TVariantKind::Integer: return Variant(v.AsInteger());
    case TVariantKind::LargeInt: return Variant(v.AsLargeInt());
    case TVariantKind::Float: return Variant(v.AsFloat());
    case TVariantKind::Currency: return Variant::FromCurrency(v.AsCurrency());
    case TVariantKind::Bcd: return Variant::FromBcd(v.AsBcd());
    case TVariantKind::DateTime: return Variant::FromDateTime(v.AsDateTime());
    case TVariantKind::Text: return Variant(v.AsText());
    case TVariantKind::Bytes: return Variant::FromBytes(v.AsBytes());
    // Reached for Unassigned, Null, SmallInt and Array as targets. The failure is recorded without
    // ending the test, and an Unassigned variant is returned so that the caller can go on.
    default: ADD_FAILURE() << "no conversion to " << Variant::KindName(target); return {};
  }
}

TEST(VariantConversions, Table) {
  using K = TVariantKind;
  const std::optional<Variant> kRefused;
  // The rows rely on the implicit Variant constructors for `from`. A literal such as "2,5" becomes
  // Text through the const char* overload; without it the pointer would convert to bool.
  struct Case {
    const char* name;
    Variant from;
    TVariantKind to;
    std::optional<Variant> expected;  // empty: EVariantError
  };
  // Halves go to the even neighbour: "2,5" gives 2 and "3,5" gives 4. Currency is written in
  // ten-thousandths, so 1.23456 becomes 12'346, and "0,00005" is half a unit and becomes 0. 2^62
  // fits a LargeInt, but times 10,000 it leaves the 64 bits of a Currency.
  const std::vector<Case> cases = {
      // Texts to numbers, in the German settings.
      {"integer text", "  -42 ", K::Integer, Variant(int32_t{-42})},
      {"decimal comma rounds to even", "2,5", K::Integer, Variant(int32_t{2})},
      {"decimal comma rounds up", "3,5", K::Integer, Variant(int32_t{4})},
      {"integer text beyond 32 bits", "2147483648", K::Integer, kRefused},
      {"the same as a large integer", "2147483648", K::LargeInt, Variant(int64_t{2147483648})},
      {"float text", "1,5E3", K::Float, Variant(1500.0)},
      {"point is no decimal separator", "1.5", K::Float, kRefused},
      {"no number", "zwölf", K::Float, kRefused},
      {"empty text", "", K::Integer, kRefused},
      {"currency text", "1234,5678", K::Currency, Variant::FromCurrency(12'345'678)},
      {"currency text beyond four decimals", "0,00005", K::Currency, Variant::FromCurrency(0)},
      {"bcd from text", "-12,34", K::Bcd, Variant::FromBcd(Bcd(-123'400))},
      // Booleans.
      {"true as text", true, K::Text, Variant("Wahr")},
      {"false as text", false, K::Text, Variant("Falsch")},
      {"Wahr", "wahr", K::Boolean, Variant(true)},
      {"FALSCH", " FALSCH ", K::Boolean, Variant(false)},
      {"True", "True", K::Boolean, Variant(true)},
      {"number text as boolean", "0", K::Boolean, Variant(false)},
      {"other text as boolean", "ja", K::Boolean, kRefused},
      {"true as integer", true, K::Integer, Variant(int32_t{-1})},
      {"integer as boolean", int32_t{7}, K::Boolean, Variant(true)},
      // Numbers.
      {"float rounds to even", 2.5, K::Integer, Variant(int32_t{2})},
      {"negative float", -2.5, K::LargeInt, Variant(int64_t{-2})},
      {"float beyond 64 bits", 1e19, K::LargeInt, kRefused},
      {"not a number", std::nan(""), K::Integer, kRefused},
      {"float to currency", 1.23456, K::Currency, Variant::FromCurrency(12'346)},
      {"currency rounds to even", Variant::FromCurrency(25'000), K::Integer, Variant(int32_t{2})},
      {"currency as float", Variant::FromCurrency(-15'000), K::Float, Variant(-1.5)},
      {"currency as text", Variant::FromCurrency(12'345'000), K::Text, Variant("1234,5")},
      {"bcd as currency", Variant::FromBcd(Bcd(990'001)), K::Currency,
       Variant::FromCurrency(990'001)},
      {"large integer to currency overflows", int64_t{1} << 62, K::Currency, kRefused},
      {"float as text", 1234.5, K::Text, Variant("1234,5")},
      {"small integer", int16_t{-7}, K::Text, Variant("-7")},
      // Date-times.
      {"date-time as text", Variant::FromDateTime(At(2024, 3, 5, 14, 5, 9)), K::Text,
       Variant("05.03.2024 14:05:09")},
      {"midnight leaves the time out", Variant::FromDateTime(At(2024, 3, 5)), K::Text,
       Variant("05.03.2024")},
      {"text as date-time", "05.03.2024 14:05:09", K::DateTime,
       Variant::FromDateTime(At(2024, 3, 5, 14, 5, 9))},
      {"date-time as float", Variant::FromDateTime(At(1900, 1, 1)), K::Float, Variant(2.0)},
      {"float as date-time", 0.5, K::DateTime, Variant::FromDateTime(At(1899, 12, 30, 12))},
      {"no date", "31.02.2024", K::DateTime, kRefused},
      // Unassigned, NULL, bytes and arrays.
      {"unassigned as integer", Variant(), K::Integer, Variant(int32_t{0})},
      {"unassigned as text", Variant(), K::Text, Variant("")},
      {"null as text", Variant::Null(), K::Text, Variant("")},
      {"null as integer", Variant::Null(), K::Integer, kRefused},
      {"null as boolean", Variant::Null(), K::Boolean, kRefused},
      {"bytes stay bytes", Variant::FromBytes({1, 0, 255}), K::Bytes,
       Variant::FromBytes({1, 0, 255})},
      {"bytes are no text", Variant::FromBytes({65}), K::Text, kRefused},
      {"text is no bytes", "A", K::Bytes, kRefused},
      {"an array is no number", Variant::Array({int32_t{1}}), K::Integer, kRefused},
  };
  for (const auto& c : cases) {
    if (c.expected) {
      // Caught per row, so that an unexpected refusal is reported under the row's name and the
      // remaining rows still run.
      try {
        // Equality includes the kind, so a right number wrapped in the wrong kind fails as well.
        EXPECT_EQ(ConvertTo(c.from, c.to), *c.expected) << c.name;
      } catch (const EVariantError& e) {
        ADD_FAILURE() << c.name << ": " << e.what();
      }
    } else {
      EXPECT_THROW(ConvertTo(c.from, c.to), EVariantError) << c.name;
    }
  }
}

// 5 March 2024 is 45,356 days after 30 December 1899, hence day 738950, and 14:05:09.007 is
// 50,709,007 ms. For -1.25 the whole part goes back one day and the fraction .25 still runs
// forward to 06:00, or 21,600,000 ms.
TEST(VariantConversions, EngineTimestampsAndTheClassicDayCount) {
  struct Case {
    TDateTime dateTime;
    double timestamp;
  } cases[] = {
      {0.0, 693594.0 * kDay},  // 30 December 1899 is the engine's day 693594
      {At(2024, 3, 5, 14, 5, 9, 7), 738950.0 * kDay + 50'709'007},
      {-1.25, 693593.0 * kDay + 6 * 3'600'000},  // 29 December 1899, 06:00
      {At(1, 1, 1), 1.0 * kDay},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Variant::FromDateTime(c.dateTime).AsEngineTimestamp(), c.timestamp) << c.dateTime;
    // The timestamp is a whole number of milliseconds and is compared exactly above, but as a
    // fraction of a day it is seldom exact in binary. The tolerance of 1e-9 days is about 0.09 ms,
    // well below one millisecond.
    EXPECT_NEAR(Variant::FromEngineTimestamp(c.timestamp).AsDateTime(), c.dateTime, 1e-9)
        << c.timestamp;
  }
  // A date-time given as text reaches the timestamp too.
  EXPECT_EQ(Variant("30.12.1899").AsEngineTimestamp(), 693594.0 * kDay);
  // Day 1 is 1 January of year 1, so timestamp 0 lies one day before the range.
  EXPECT_THROW(Variant::FromEngineTimestamp(0), EVariantError);
  // Ordered comparisons with NaN are false, so a plain range check need not catch it.
  EXPECT_THROW(Variant::FromEngineTimestamp(std::nan("")), EVariantError);
  // One day past the last valid date, 1 January 10000.
  EXPECT_THROW(Variant::FromDateTime(At(9999, 12, 31) + 1).AsEngineTimestamp(), EVariantError);
}

TEST(VariantConversions, ErrorsNameBothTypes) {
  try {
    Variant("abc").AsFloat();
    // Ends the test here when the conversion raises nothing; otherwise it would pass without
    // looking at the message.
    FAIL() << "no error";
  } catch (const EVariantError& e) {
    // The message uses the names from KindName, String and Double, and not the enumerators Text
    // and Float.
    EXPECT_STREQ(e.what(), "Could not convert variant of type (String) into type (Double)");
  }
}

TEST(VariantValues, KindsAndArrays) {
  EXPECT_TRUE(Variant().IsUnassigned());
  EXPECT_TRUE(Variant::Null().IsNull());
  EXPECT_TRUE(Variant::Null().IsUnassignedOrNull());
  EXPECT_FALSE(Variant(int32_t{0}).IsUnassignedOrNull());
  // Both hold no value, yet their kinds differ; as an Integer the first converts to 0 and the
  // second is refused.
  EXPECT_NE(Variant(), Variant::Null());
  EXPECT_NE(Variant(int32_t{1}), Variant(int64_t{1}));  // the kind is part of the value
  EXPECT_EQ(Variant("x").Kind(), TVariantKind::Text);

  // The key values of a search over several fields.
  const Variant key = Variant::Array({"GK900001", int32_t{3}, Variant::Null()});
  ASSERT_TRUE(key.IsArray());
  // Must stop the test on failure, since the items are indexed without a bounds check below.
  ASSERT_EQ(key.Items().size(), 3u);
  EXPECT_EQ(key.Items()[0].AsText(), "GK900001");
  EXPECT_TRUE(key.Items()[2].IsNull());
  EXPECT_THROW(Variant("x").Items(), EVariantError);
}

}  // namespace
}  // namespace korvex
