/*
 * Pins down the number helpers: rounding and truncating doubles and currency values, powers,
 * conversions to and from text, and small min, max and bit functions. Most rounding and parsing
 * checks run from tables whose rows hold an input and the exact result. Currency values are 64-bit
 * integers counting ten-thousandths, so 10050 means 1.005. Errors are part of the contract:
 * results out of range raise EMathError and malformed integer texts raise EConvertError.
 */
#include "engine/support/number_helpers.h"

#include "engine/support/literals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace korvex {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct FloatCase {
  int decimals;  // as the SQL layer passes it: the low 8 bits
  double x;
  double expected;
};

TEST(FloatRounding, RoundHalvesAwayFromZero) {
  // The largest double below 0.5, plus 0.5, gives exactly 1.0 in double arithmetic, so a plain
  // floor(x + 0.5) would return 1 for that row instead of 0.
  const std::vector<FloatCase> cases = {
      {0, 2.5, 3},         {0, -2.5, -3},       {0, 2.4999, 2},      {0, -2.4999, -2},
      {0, 0.5, 1},         {0, -0.5, -1},       {0, 7, 7},
      // Needs more than double precision for x + 0.5.
      {0, 0.49999999999999994, 0},
      {2, 1.234, 1.23},    {2, 1.235, 1.24},    {2, -1.235, -1.24},  {1, 1.25, 1.3},
      {1, -1.25, -1.3},    {2, 0.125, 0.13},    {2, -0.125, -0.13},  {3, 2.0005, 2.001},
      // 1.005 and 0.35 are stored just below their halves.
      {2, 1.005, 1.0},     {1, 0.35, 0.3},      {4, 123.456789, 123.4568},
      // More than 20 decimals count as 20; -1 arrives as 255.
      {25, 1.23456, 1.23456},
      {-1, 1.23456, 1.23456},
      {-1, 1.5, 1.5},
      // Values without digits at that place come back unchanged.
      {2, 1e300, 1e300},   {0, 9007199254740993.0, 9007199254740993.0},
      {0, 0, 0},           {3, -0.0, 0},
  };
  for (const auto& c : cases) {
    // EXPECT_DOUBLE_EQ accepts a difference of up to four units in the last place and treats -0.0
    // and 0 as equal, so the sign of a zero result is not checked.
    EXPECT_DOUBLE_EQ(RoundFloat(static_cast<uint8_t>(c.decimals), c.x), c.expected)
        << c.x << " to " << c.decimals;
  }
  EXPECT_EQ(RoundFloat(2, kInf), kInf);
  // NaN compares unequal even to itself, so EXPECT_EQ cannot be used here.
  EXPECT_TRUE(std::isnan(RoundFloat(2, kNaN)));
}

TEST(FloatRounding, TruncateCutsTowardZero) {
  // The scaled value must fit in 64 bits: 9.2e18 is just below 2^63, about 9.22e18, and passes,
  // while 1e19 further down does not.
  const std::vector<FloatCase> cases = {
      {0, 2.9, 2},     {0, -2.9, -2},     {2, 1.999, 1.99},  {2, -1.999, -1.99},
      {1, 0.05, 0},    {3, 1.0, 1},       {0, 0, 0},         {2, 123.456, 123.45},
      {0, 9.2e18, 9.2e18},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(TruncateFloat(static_cast<uint8_t>(c.decimals), c.x), c.expected)
        << c.x << " to " << c.decimals;
  }
  // x x 10^n outside the 64-bit range is a floating-point error.
  EXPECT_THROW(TruncateFloat(0, 1e19), EMathError);
  EXPECT_THROW(TruncateFloat(0, -1e19), EMathError);
  // -1 becomes 255, which is capped at 20 decimals, and 1.5 x 10^20 is far beyond the limit.
  EXPECT_THROW(TruncateFloat(static_cast<uint8_t>(-1), 1.5), EMathError);  // 1.5e20
  EXPECT_THROW(TruncateFloat(2, kInf), EMathError);
  EXPECT_THROW(TruncateFloat(2, kNaN), EMathError);
  // -2^63 is the smallest int64_t and exact as a double, so the lower limit itself is still
  // accepted.
  EXPECT_EQ(TruncateFloat(0, -9223372036854775808.0), -9223372036854775808.0);
  try {
    TruncateFloat(0, 1e30);
  } catch (const EMathError& e) {
    EXPECT_STREQ(e.what(), "Invalid floating point operation");
  }
}

TEST(FloatRounding, IntPartAndPower) {
  EXPECT_EQ(FloatIntPart(2.7), 2);
  EXPECT_EQ(FloatIntPart(-2.7), -2);
  // The exponent comes first and the base second: FloatPower(3, 2.0) is 2^3 = 8. Exponent 0 gives
  // 1 even for base 0.
  EXPECT_EQ(FloatPower(0, 5.0), 1);
  EXPECT_EQ(FloatPower(0, 0.0), 1);
  EXPECT_EQ(FloatPower(3, 2.0), 8);
  EXPECT_EQ(FloatPower(3, -2.0), -8);
  // 100^255 is 10^510, above the largest double; the overflow gives infinity and no exception.
  EXPECT_EQ(FloatPower(255, 100.0), kInf);
}

struct CurrencyCase {
  int decimals;
  Currency c;
  Currency expected;
};

TEST(CurrencyRounding, RoundAndTruncate) {
  // With d decimals the rounding step is 10^(4-d) units. For two decimals that is 100, so 10050 is
  // a tie and moves away from zero to 10100, while 10049 drops to 10000. The last row starts at
  // -9223372036854770809; its remainder of 809 is under half of 10000, so it becomes
  // -9223372036854770000 without leaving the range.
  const std::vector<CurrencyCase> rounding = {
      {2, 10050, 10100},     // 1.005 -> 1.01: exact in the currency form
      {2, -10050, -10100},   {2, 10049, 10000},   {0, 25000, 30000},  {0, -25000, -30000},
      {0, 24999, 20000},     {1, 12345, 12000},   {3, 12345, 12350},  {4, 12345, 12345},
      {9, 12345, 12345},     {0, 0, 0},           {0, 4999, 0},       {0, 5000, 10000},
      {0, std::numeric_limits<int64_t>::min() + 4999, std::numeric_limits<int64_t>::min() + 5808},
  };
  for (const auto& c : rounding)
    EXPECT_EQ(RoundCurrency(static_cast<uint8_t>(c.decimals), c.c), c.expected)
        << c.c << " to " << c.decimals;

  // The largest int64_t ends in 5807. Truncation drops those digits, but rounding to 0 decimals
  // would have to go up to 9223372036854780000, which does not fit, so the same value throws in
  // RoundCurrency below.
  const std::vector<CurrencyCase> truncation = {
      {2, -19990, -19900},  // -1.999 -> -1.99
      {2, 19990, 19900},    {0, 29999, 20000},   {0, -29999, -20000}, {3, 12345, 12340},
      {4, 12345, 12345},    {200, 12345, 12345}, {0, 0, 0},
      {0, std::numeric_limits<int64_t>::max(), 9223372036854770000},
  };
  for (const auto& c : truncation)
    EXPECT_EQ(TruncateCurrency(static_cast<uint8_t>(c.decimals), c.c), c.expected)
        << c.c << " to " << c.decimals;

  // Rounding away from zero beyond the largest value cannot be represented.
  EXPECT_THROW(RoundCurrency(0, std::numeric_limits<int64_t>::max()), EMathError);
  EXPECT_EQ(CurrencyIntPart(-29999), -20000);
  EXPECT_EQ(CurrencyIntPart(29999), 20000);
}

TEST(CurrencyRounding, PowerRoundsEachProduct) {
  EXPECT_EQ(CurrencyPower(0, 15000), kCurrencyOne);
  EXPECT_EQ(CurrencyPower(0, 0), kCurrencyOne);
  EXPECT_EQ(CurrencyPower(1, 15000), 15000);
  EXPECT_EQ(CurrencyPower(7, 0), 0);
  EXPECT_EQ(CurrencyPower(2, 15000), 22500);       // 1.5^2 = 2.25
  EXPECT_EQ(CurrencyPower(2, -15000), 22500);
  EXPECT_EQ(CurrencyPower(3, 1000), 10);           // 0.1^3 = 0.001
  EXPECT_EQ(CurrencyPower(4, 1000), 1);            // 0.1^4 = 0.0001
  EXPECT_EQ(CurrencyPower(5, 1000), 0);            // below the last decimal
  // In units the powers of 0.5 are 5000, 2500, 1250, 625 and then 312.5, which becomes 312.
  // RoundCurrency differs here: it moves ties away from zero.
  EXPECT_EQ(CurrencyPower(5, 5000), 312);          // 0.03125: the tie goes to even
  EXPECT_EQ(CurrencyPower(5, -5000), -312);
  EXPECT_EQ(CurrencyPower(6, 5000), 156);          // 0.0156
  EXPECT_THROW(CurrencyPower(20, 100000), EMathError);  // 10^20
}

TEST(IntegerTexts, Reading) {
  struct Case {
    std::string text;
    int32_t value;
  };
  // Leading spaces are skipped and a sign may stand before a hex prefix. Hex digits fill the
  // 32-bit pattern, so $FFFFFFFF reads as -1, while decimal texts must lie in the signed range.
  const std::vector<Case> good = {
      {"123", 123},          {"  -45", -45},       {"+7", 7},           {"0", 0},
      {"-0", 0},             {"007", 7},           {"$FF", 255},        {"$ff", 255},
      {"0x10", 16},          {"0X1a", 26},         {"-$10", -16},       {"$FFFFFFFF", -1},
      {"$80000000", std::numeric_limits<int32_t>::min()},
      {"2147483647", 2147483647}, {"-2147483648", std::numeric_limits<int32_t>::min()},
  };
  for (const auto& c : good) EXPECT_EQ(StringToInteger(c.text), c.value) << c.text;

  // Trailing spaces are refused although leading ones are not. $100000000 needs 33 bits, and the
  // two long decimals ending in 48 and 49 lie one step outside the signed range.
  const std::vector<std::string> bad = {"",   " ",     "12a",        "12 ",         "1.5",
                                        "-",  "$",     "0x",         "$100000000",  "2147483648",
                                        "-2147483649", "1e3",        "--1",         "9999999999999"};
  for (const auto& text : bad) {
    try {
      StringToInteger(text);
      // Reached only when no exception was thrown.
      ADD_FAILURE() << "accepted '" << text << "'";
    } catch (const EConvertError& e) {
      EXPECT_EQ(std::string(e.what()), "'" + text + "' is not a valid integer value");
    }
  }
  // Written as a subtraction because 2147483648 does not fit in a 32-bit int literal.
  EXPECT_EQ(IntegerToString(-2147483647 - 1), "-2147483648");
  EXPECT_EQ(IntegerToString(42), "42");
}

TEST(FloatTexts, FollowTheGivenSettings) {
  // Left at its defaults, which give a decimal comma; the other settings object has to set the
  // point itself.
  varnis::platform::FormatSettings german;
  varnis::platform::FormatSettings english;
  english.decimalSeparator = '.';
  EXPECT_EQ(FloatToString(1.5, german), "1,5");
  EXPECT_EQ(FloatToString(1.5, english), "1.5");
  EXPECT_EQ(FloatToString(-0.25, german), "-0,25");
}

TEST(SmallValues, IncrementsMinMaxAndBits) {
  // After the largest value the count restarts at 1, skipping zero and the negative numbers.
  EXPECT_EQ(IncrementWrapped(2147483647), 1);
  EXPECT_EQ(IncrementWrapped(0), 1);
  EXPECT_EQ(IncrementWrapped(41), 42);
  EXPECT_EQ(IncrementWrapped(-1), 0);

  EXPECT_EQ(MaxInteger(-3, 2), 2);
  EXPECT_EQ(MinInteger(-3, 2), -3);
  // 2^40 has only zeros in its low 32 bits, so a helper that narrowed its arguments would return 5
  // here.
  EXPECT_EQ(MaxInt64(int64_t{1} << 40, 5), int64_t{1} << 40);
  EXPECT_EQ(MinInt64(-(int64_t{1} << 40), 5), -(int64_t{1} << 40));
  // Read as a signed 16-bit number, 65535 would be -1 and lose against 1.
  EXPECT_EQ(MaxWord(65535, 1), 65535);  // unsigned
  EXPECT_EQ(MinWord(65535, 1), 1);
  EXPECT_EQ(MaxSmallInt(-32768, 1), 1);  // signed
  EXPECT_EQ(MinSmallInt(-32768, 1), -32768);
  EXPECT_EQ(MaxCurrency(-10000, 5), 5);
  EXPECT_EQ(MinCurrency(-10000, 5), -10000);
  EXPECT_EQ(MaxFloat(1.5, -2), 1.5);
  EXPECT_EQ(MinFloat(1.5, -2), -2);
  EXPECT_EQ(MaxByte(200, 100), 200);

  uint32_t mask = 0;
  SetBitValue(mask, 3, true);
  SetBitValue(mask, 31, true);
  EXPECT_EQ(mask, 0x80000008u);
  EXPECT_TRUE(IsBitSet(mask, 3));
  EXPECT_TRUE(IsBitSet(mask, 35));  // mod 32
  EXPECT_TRUE(IsBitSet(mask, -1));  // bit 31
  EXPECT_FALSE(IsBitSet(mask, 4));
  // Setting reduces the bit number in the same way as testing: 35 clears bit 3 and leaves bit 31
  // alone.
  SetBitValue(mask, 35, false);
  EXPECT_EQ(mask, 0x80000000u);
}

}  // namespace
}  // namespace korvex
