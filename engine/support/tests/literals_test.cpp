/*
 * Checks the conversions between values and the engine's literal texts, in both directions, for
 * dates, times, timestamps, booleans, floats and currency, and the yes/no tests that classify a
 * text by type. Input that cannot be converted must raise EConvertError, and ErrorOf turns that
 * into a message the tests can compare. Float and currency cases run once per decimal separator,
 * under process-wide settings that the fixture swaps in before each test and puts back afterwards.
 * The local text tests at the end take their format settings as an argument instead.
 */
#include "engine/support/literals.h"

#include "engine/support/tests/convert_error_of.h"
#include "platform/core/date_time.h"
#include "platform/core/format_settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace korvex {
namespace {

namespace vp = varnis::platform;

// The two parts can be added because a TDateTime counts days and holds the time of day as a
// fraction. Both encoder results are dereferenced unchecked, so the arguments must form a real
// date and time.
TDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  return *vp::EncodeDate(y, mo, d) + *vp::EncodeTime(h, mi, s, ms);
}

using convert_test::ErrorOf;

TEST(EngineLiterals, WritesDatesTimesAndTimestamps) {
  EXPECT_EQ(DateToEngineText(At(2024, 3, 5)), "2024-03-05");
  EXPECT_EQ(DateToEngineText(At(5, 1, 9)), "0005-01-09");
  EXPECT_EQ(DateToEngineText(At(1850, 7, 1)), "1850-07-01");  // before day 0
  struct Case {
    int h, mi, s, ms;
    const char* text;
  };
  // Seconds are left out only when they and the milliseconds are both 0. Milliseconds take three
  // digits, so 7 is written as .007.
  const Case times[] = {
      {14, 5, 0, 0, "14:05"},
      {14, 5, 9, 0, "14:05:09"},
      {14, 5, 9, 7, "14:05:09.007"},
      {10, 0, 1, 500, "10:00:01.500"},
      // Milliseconds are never dropped, also when the seconds are 0.
      {10, 0, 0, 500, "10:00:00.500"},
      {0, 0, 0, 0, "00:00"},
      {23, 59, 59, 999, "23:59:59.999"},
  };
  for (const Case& c : times) {
    // 1899-12-30 is day 0, so the value consists of the time fraction alone.
    EXPECT_EQ(TimeToEngineText(At(1899, 12, 30, c.h, c.mi, c.s, c.ms)), c.text);
    // Reading the text back must give the exact count of milliseconds: 14:05:09.007 is ((14 * 60 +
    // 5) * 60 + 9) * 1000 + 7 = 50709007.
    EXPECT_EQ(EngineTextToTimeMs(c.text), ((c.h * 60 + c.mi) * 60 + c.s) * 1000 + c.ms) << c.text;
  }
  EXPECT_EQ(TimestampToEngineText(At(2024, 3, 5, 14, 5)), "2024-03-05 14:05");
  // A millisecond timestamp is the day number times 86400000 plus the time of day. Day numbers
  // start with 1 at 0001-01-01, which makes 1899-12-30 day 693594 and 2024-03-05, 45356 days
  // later, day 738950.
  EXPECT_EQ(TimestampMsToEngineText(int64_t{738950} * 86400000 + 1), "2024-03-05 00:00:00.001");
  EXPECT_THROW(DateToEngineText(NAN), EConvertError);
  // These two values lie just outside their ranges: day numbers begin at 1, and the last
  // millisecond of a day is 86399999.
  EXPECT_THROW(DayNumberToEngineText(0), EConvertError);
  EXPECT_THROW(TimeMsToEngineText(86400000), EConvertError);
}

TEST(EngineLiterals, ReadsDates) {
  EXPECT_EQ(EngineTextToDate("2024-03-05"), At(2024, 3, 5));
  EXPECT_EQ(EngineTextToDate("2024-3-5"), At(2024, 3, 5));
  EXPECT_EQ(EngineTextToDayNumber("0001-01-01"), 1);
  EXPECT_EQ(EngineTextToDayNumber("1899-12-30"), 693594);
  // Rejected are a wrong separator, a day the month does not have, missing or non-numeric parts, a
  // sign and a five-digit year. The message quotes the input unchanged, even when it is empty.
  for (const char* bad : {"2024/03/05", "2024-02-30", "2024-03", "", "-2024-03-05", "2024-03-x",
                          "10000-01-01"})
    EXPECT_EQ(ErrorOf([&] { EngineTextToDate(bad); }),
              "'" + std::string(bad) + "' is not a valid date");
}

TEST(EngineLiterals, ReadsTimes) {
  struct Case {
    const char* text;
    int ms;
  };
  // Hour 12 with AM is hour 0 and with PM stays 12. The marker may stand before or after the time
  // in either case, and blanks around the text are accepted.
  const Case cases[] = {
      {"12:30 AM", 30 * 60000},
      {"12:30 PM", 12 * 3600000 + 30 * 60000},
      {"1:30 pm", 13 * 3600000 + 30 * 60000},
      {"am 1:30", 1 * 3600000 + 30 * 60000},
      {"10:00:01.5", 10 * 3600000 + 1000 + 5},  // a plain count of milliseconds
      {"10:00:01.005", 10 * 3600000 + 1000 + 5},
      {"10:00:01.500", 10 * 3600000 + 1000 + 500},
      {" 7:05 ", 7 * 3600000 + 5 * 60000},
  };
  for (const Case& c : cases) EXPECT_EQ(EngineTextToTimeMs(c.text), c.ms) << c.text;
  EXPECT_EQ(EngineTextToTime("12:00"), 0.5);
  // An hour above 12 does not go with PM, minutes are required, and the digits after the point may
  // not exceed 999, so .1000 fails.
  for (const char* bad : {"25:00", "13:00 PM", "10", "10:60", "10:00:01.1000", "", "x:10"})
    EXPECT_EQ(ErrorOf([&] { EngineTextToTime(bad); }),
              "'" + std::string(bad) + "' is not a valid time");
}

TEST(EngineLiterals, ReadsTimestamps) {
  EXPECT_EQ(EngineTextToTimestamp("2024-03-05 14:05"), At(2024, 3, 5, 14, 5));
  // A missing date means day 0 and a missing time means midnight, so either half alone is a valid
  // timestamp.
  EXPECT_EQ(EngineTextToTimestamp("14:05"), At(1899, 12, 30, 14, 5));
  EXPECT_EQ(EngineTextToTimestamp("2024-03-05"), At(2024, 3, 5));
  EXPECT_EQ(EngineTextToTimestampMs("2024-03-05 00:00:00.001"), int64_t{738950} * 86400000 + 1);
  // Unlike a time on its own, a date followed by a bare blank is refused: the blank announces a
  // time that must then be there.
  for (const char* bad : {"2024-03-05 25:00", "2024-02-30 10:00", "x", "2024-03-05 "})
    EXPECT_EQ(ErrorOf([&] { EngineTextToTimestamp(bad); }),
              "'" + std::string(bad) + "' is not a valid date and time");
}

TEST(EngineLiterals, Booleans) {
  EXPECT_EQ(BooleanToEngineText(true), "True");
  EXPECT_EQ(BooleanToEngineText(false), "False");
  EXPECT_TRUE(EngineTextToBoolean("true"));
  EXPECT_FALSE(EngineTextToBoolean("FaLsE"));
  // Only the two words count, in any mix of case, and blanks are not trimmed.
  EXPECT_EQ(ErrorOf([] { EngineTextToBoolean("yes"); }), "'yes' is not a valid boolean");
  EXPECT_EQ(ErrorOf([] { EngineTextToBoolean(" true"); }), "' true' is not a valid boolean");
}

// The literal forms must not follow the user's settings: the same texts come
// out and are read back whether the process default uses "," or ".".
class NumberLiterals : public testing::TestWithParam<char> {
 protected:
  // The thousand separator takes the opposite character, so the two never coincide. Code that
  // wrongly followed the defaults would then read "1,5" or "1.5" differently in the two runs.
  void SetUp() override {
    saved_ = vp::DefaultFormatSettings();
    vp::FormatSettings s = saved_;
    s.decimalSeparator = GetParam();
    s.thousandSeparator = GetParam() == ',' ? '.' : ',';
    vp::SetDefaultFormatSettings(s);
  }
  // The defaults belong to the whole process, so without this step later tests would run with the
  // changed separators.
  void TearDown() override { vp::SetDefaultFormatSettings(saved_); }
  vp::FormatSettings saved_;
};

TEST_P(NumberLiterals, FloatAndCurrencyUseThePoint) {
  EXPECT_EQ(FloatToEngineText(1.5), "1.5");
  EXPECT_EQ(FloatToEngineText(-0.25), "-0.25");
  EXPECT_EQ(FloatToEngineText(1.5e20), "1.5E20");
  // Fifteen significant digits are written; the next check shows that 0.1 survives the round trip.
  EXPECT_EQ(FloatToEngineText(1.0 / 3.0), "0.333333333333333");
  EXPECT_EQ(EngineTextToFloat("1.5"), 1.5);
  EXPECT_EQ(EngineTextToFloat(FloatToEngineText(0.1)), 0.1);
  EXPECT_EQ(ErrorOf([] { EngineTextToFloat("1,5"); }),
            "'1,5' is not a valid floating point value");

  // Currency is a 64-bit integer counting ten-thousandths: 1234500 / 10000 is 123.45, and trailing
  // zeros are dropped.
  EXPECT_EQ(CurrencyToEngineText(1234500), "123.45");
  EXPECT_EQ(CurrencyToEngineText(-70), "-0.007");
  EXPECT_EQ(CurrencyToEngineText(1000000), "100");
  // The smallest value has no positive counterpart in 64 bits, so writing it by negating first
  // would overflow.
  EXPECT_EQ(CurrencyToEngineText(INT64_MIN), "-922337203685477.5808");
  EXPECT_EQ(EngineTextToCurrency("123.45"), 1234500);
  EXPECT_EQ(EngineTextToCurrency("-922337203685477.5808"), INT64_MIN);
  EXPECT_EQ(EngineTextToCurrency("1.5E2"), 1500000);
  // In ten-thousandths this is 0.5, a tie that goes to the even 0. The next text is 1.5 and goes
  // to 2, while 0.51 is no tie and rounds up to 1.
  EXPECT_EQ(EngineTextToCurrency("0.00005"), 0);   // half to even
  EXPECT_EQ(EngineTextToCurrency("0.00015"), 2);
  EXPECT_EQ(EngineTextToCurrency("0.000051"), 1);
  // 922337203685477.5808 is one ten-thousandth above the largest 64-bit value, although the same
  // digits with a minus sign are valid.
  for (const char* bad : {"1,5", "922337203685477.5808", "", "1.2.3", "1E"})
    EXPECT_THROW(EngineTextToCurrency(bad), EConvertError) << bad;
}

INSTANTIATE_TEST_SUITE_P(BothSeparators, NumberLiterals, testing::Values(',', '.'));

// The tests share one signature, so a single table can hold them as function pointers; the name
// serves only the failure message.
TEST(EngineLiterals, TextTests) {
  struct Case {
    bool (*test)(std::string_view);
    const char* name;
    const char* text;
    bool expected;
  };
  // The integer rows sit on both sides of the type limits. Hexadecimal is accepted with "$" or
  // "0x", a trailing blank is not. 1e20 is a well-formed number but too large for currency once
  // scaled by 10000.
  const Case cases[] = {
      {IsWordText, "word", "65535", true},
      {IsWordText, "word", "-1", false},
      {IsWordText, "word", "65536", false},
      {IsSmallIntText, "smallint", "32767", true},
      {IsSmallIntText, "smallint", "32768", false},
      {IsSmallIntText, "smallint", "-32768", true},
      {IsIntegerText, "integer", "-2147483648", true},
      {IsIntegerText, "integer", "2147483648", false},
      {IsIntegerText, "integer", "$FF", true},
      {IsIntegerText, "integer", "1 ", false},
      {IsLargeIntText, "largeint", "-9223372036854775808", true},
      {IsLargeIntText, "largeint", "9223372036854775808", false},
      {IsLargeIntText, "largeint", "0x7FFFFFFFFFFFFFFF", true},
      {IsBooleanText, "boolean", "TRUE", true},
      {IsBooleanText, "boolean", "1", false},
      {IsFloatText, "float", "1.5E3", true},
      {IsFloatText, "float", "1,5", false},
      {IsCurrencyText, "currency", "12.3456", true},
      {IsCurrencyText, "currency", "1e20", false},
      {IsDateText, "date", "2024-3-5", true},
      {IsDateText, "date", "05.03.2024", false},
      {IsTimestampText, "timestamp", "2024-03-05 10:00", true},
      {IsTimestampText, "timestamp", "10:00", true},
      {IsTimestampText, "timestamp", "2024-03-05 10", false},
      {IsTimeText, "time", "10:00:00.5 pm", true},
      {IsTimeText, "time", "10", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.test(c.text), c.expected) << c.name << " " << c.text;
}

TEST(EngineLiterals, LocalTextTestsFollowTheGivenSettings) {
  // Default-constructed settings already read dates as day.month.year, so nothing has to be set
  // here. The engine's own year-first form is not a local date under them.
  const vp::FormatSettings german;
  EXPECT_TRUE(IsLocalDateText("05.03.2024", german));
  EXPECT_FALSE(IsLocalDateText("2024-03-05", german));
  EXPECT_TRUE(IsLocalTimeText("14:05", german));
  EXPECT_TRUE(IsLocalDateTimeText("05.03.2024 14:05", german));
  EXPECT_FALSE(IsLocalDateTimeText("morgen", german));
}

TEST(EngineLiterals, RaiseConvertErrorFormatsTheText) {
  // The format works as in printf: "x" takes the place of %s in the message of the raised error.
  EXPECT_EQ(ErrorOf([] { RaiseConvertError("'%s' is not a valid date", "x"); }),
            "'x' is not a valid date");
}

}  // namespace
}  // namespace korvex
