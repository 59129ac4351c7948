#include "engine/support/bcd.h"

#include "engine/support/literals.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace korvex {
namespace {

using BcdBytes = std::array<uint8_t, kBcdSize>;

BcdBytes ToBcd(int places, Currency value) {
  BcdBytes b;
  b.fill(0xAA);
  CurrencyToBCD(places, b.data(), value);
  return b;
}

// A BCD written by hand: precision, places/sign byte and digits at positions.
BcdBytes Handmade(uint8_t precision, uint8_t placesAndSign, std::initializer_list<std::pair<int, int>> digits) {
  BcdBytes b{};
  b[0] = precision;
  b[1] = placesAndSign;
  for (auto [position, digit] : digits) {
    uint8_t& byte = b[2 + position / 2];
    byte |= static_cast<uint8_t>(position % 2 == 0 ? digit << 4 : digit);
  }
  return b;
}

TEST(Bcd, ByteLayoutOfPositiveNegativeAndZero) {
  // 123.45 with two places: the last integer digit sits at position 29.
  BcdBytes expected{};
  expected[0] = 32;
  expected[1] = 2;
  expected[15] = 0x01;  // positions 26, 27
  expected[16] = 0x23;  // positions 28, 29
  expected[17] = 0x45;  // positions 30, 31
  EXPECT_EQ(ToBcd(2, 1234500), expected);

  expected[1] = 0x82;  // the sign bit
  EXPECT_EQ(ToBcd(2, -1234500), expected);

  BcdBytes zero{};
  zero[0] = 32;
  zero[1] = 4;
  EXPECT_EQ(ToBcd(4, 0), zero);
}

TEST(Bcd, WritingDropsDecimalsBeyondThePlaces) {
  // 1.2399 with two places is 1.23: truncated, not rounded.
  EXPECT_EQ(ToBcd(2, 12399), Handmade(32, 2, {{29, 1}, {30, 2}, {31, 3}}));
  // Missing decimals are zeros: 5 with four places.
  EXPECT_EQ(ToBcd(4, 50000), Handmade(32, 4, {{27, 5}}));
  EXPECT_EQ(BCDToCurrency(ToBcd(0, 99999).data()), 90000);
}

TEST(Bcd, RoundTripsOverTheCurrencyRange) {
  for (Currency v : {Currency{1}, Currency{-1}, Currency{1234500}, Currency{-70}, INT64_MAX,
                     INT64_MIN + 1, INT64_MIN}) {
    EXPECT_EQ(BCDToCurrency(ToBcd(4, v).data()), v) << v;
  }
}

TEST(Bcd, ReadingRoundsAtTheFifthDecimal) {
  struct Case {
    const char* name;
    BcdBytes bcd;
    Currency expected;
  };
  // Six places: positions 26..31 are the decimals, 25 the last integer digit.
  const Case cases[] = {
      {"fifth is 6: up", Handmade(32, 6, {{25, 1}, {30, 6}}), 10001},
      {"fifth is 5, nothing after: down", Handmade(32, 6, {{25, 1}, {30, 5}}), 10000},
      {"fifth is 5 and more: up", Handmade(32, 6, {{25, 1}, {30, 5}, {31, 1}}), 10001},
      {"fifth is 4: down", Handmade(32, 6, {{25, 1}, {30, 4}, {31, 9}}), 10000},
      {"negative rounds on the magnitude", Handmade(32, 0x86, {{25, 1}, {30, 7}}), -10001},
      {"precision 0 reads as 0", Handmade(0, 2, {{29, 9}}), 0},
      {"precision below 32", Handmade(4, 2, {{0, 1}, {1, 2}, {2, 3}, {3, 4}}), 123400},
  };
  for (const Case& c : cases) EXPECT_EQ(BCDToCurrency(c.bcd.data()), c.expected) << c.name;
}

TEST(Bcd, UnreadableFormsAreRefused) {
  Currency value = 42;
  // A nibble that is no decimal digit.
  EXPECT_FALSE(TryBCDToCurrency(Handmade(32, 2, {{31, 0xB}}).data(), value));
  // Twenty integer digits cannot be currency.
  EXPECT_FALSE(TryBCDToCurrency(Handmade(32, 0, {{12, 1}}).data(), value));
  EXPECT_EQ(value, 42);
  EXPECT_EQ(BCDToCurrency(Handmade(32, 0, {{12, 1}}).data()), 0);
  // Sixty-four digits of precision are read without running past the form.
  BcdBytes full = Handmade(64, 63, {{63, 9}});
  EXPECT_TRUE(TryBCDToCurrency(full.data(), value));
  EXPECT_EQ(value, 0);
}

TEST(Bcd, OldVersionValues) {
  struct Case {
    int64_t raw;
    Currency expected;
  };
  const Case cases[] = {
      {123452, 1234500},  // 123.45
      {52, 500},          // 0.05
      {-73, -70},         // -0.007
      {1230, 1230000},    // 123
      {4, 0},             // 0 with four places
      {1234565, 12346},   // 1.23456 rounds to 1.2346
      {1234555, 12346},   // 1.23455: half to even
      {1234455, 12344},   // 1.23445: half to even
      {-9223372036854775807 - 1, -92233720368548},  // -9223372036.85477580
  };
  for (const Case& c : cases) EXPECT_EQ(ConvertOldBCDValue(c.raw), c.expected) << c.raw;
  EXPECT_THROW(ConvertOldBCDValue(9223372036854775800), EConvertError);
}

}  // namespace
}  // namespace korvex
