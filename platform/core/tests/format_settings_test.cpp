/*
 * Checks how dates, times and numbers are turned into text and read back, mostly with tables of
 * input and expected result. Without settings of its own a call uses German conventions: decimal
 * comma, points between date parts and thousands, German day and month names. The reading
 * functions return false for a bad text and leave the target variable as it was. Reading a date
 * also depends on the current year, so those tests run under a fixed clock.
 */
#include "platform/core/clock.h"
#include "platform/core/format_settings.h"

#include <gtest/gtest.h>

#include <cmath>

namespace varnis::platform {
namespace {

// The parts must form a valid date and time, since the results are dereferenced unchecked. Adding
// the two is right from 1899-12-30 on; for earlier days the time would have to be subtracted.
TDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  return *EncodeDate(y, mo, d) + *EncodeTime(h, mi, s, ms);
}

// ---------------------------------------------------------------------------
// Date-time patterns

TEST(FormatDateTime, PatternTable) {
  // The parts are chosen to tell forms apart: minute 5 and second 9 show the zero fill of nn and
  // ss, and hour 14 becomes 2 on the 12-hour clock.
  const TDateTime friday = At(2010, 12, 24, 14, 5, 9, 123);
  // In "mm hh" the mm comes before the hour and is the month, 12, while after an hour it is the
  // minute, 05. The value -1.25 is day -1 with a quarter day counted forwards, hence 06:00 and not
  // 18:00.
  struct Case {
    const char* pattern;
    TDateTime value;
    const char* expected;
  } cases[] = {
      {"dd.mm.yyyy - hh:nn:ss.zzz", friday, "24.12.2010 - 14:05:09.123"},
      {"d.m.yy", At(2005, 3, 7), "7.3.05"},
      {"y", At(2005, 3, 7), "05"},
      {"YYYY-MM-DD", friday, "2010-12-24"},
      {"ddd, dddd", friday, "Fr, Freitag"},
      {"mmm mmmm", friday, "Dez Dezember"},
      {"mmmm", At(2011, 3, 1), "M\xC3\xA4rz"},
      {"ddddd", friday, "24.12.2010"},
      {"dddddd", friday, "Freitag, 24. Dezember 2010"},
      {"c", friday, "24.12.2010 14:05:09"},
      {"c", At(2010, 12, 24), "24.12.2010"},
      {"t|tt", friday, "14:05|14:05:09"},
      // m right after an hour means minutes, also across literals.
      {"hh:mm", friday, "14:05"},
      {"h:m", At(2010, 1, 1, 7, 3), "7:3"},
      {"hh 'Uhr' mm", friday, "14 Uhr 05"},
      {"mm hh", friday, "12 14"},
      {"s ss z zz zzz", At(2010, 1, 1, 0, 0, 9, 5), "9 09 5 05 005"},
      // 12-hour clock when a mark follows.
      {"h:nn am/pm", friday, "2:05 pm"},
      {"hh:nn AM/PM", At(2010, 1, 1, 0, 30), "12:30 AM"},
      {"h a/p", At(2010, 1, 1, 12), "12 p"},
      {"h ampm", At(2010, 1, 1, 9), "9 AM"},
      {"h", At(2010, 1, 1, 21), "21"},
      // Quotes and separators.
      {"'hh' hh \"mm\"", friday, "hh 14 mm"},
      {"dd/mm/yyyy hh:nn", friday, "24.12.2010 14:05"},
      {"'unclosed", friday, "unclosed"},
      {"dd.mm.yyyy x", friday, "24.12.2010 x"},
      // The time of a day before 1899-12-30 counts forwards.
      {"dd.mm.yyyy hh:nn", -1.25, "29.12.1899 06:00"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FormatDateTime(c.pattern, c.value), c.expected) << c.pattern;
}

TEST(FormatDateTime, FollowsTheGivenSettings) {
  FormatSettings s;
  s.dateSeparator = '/';
  s.timeSeparator = '-';
  s.shortDateFormat = "yyyy/mm/dd";
  s.longTimeFormat = "hh:nn";
  // "c" joins the short date and the long time pattern; the ':' in the latter stands for the time
  // separator and comes out as '-'.
  EXPECT_EQ(FormatDateTime("c", At(2010, 12, 24, 14, 5), s), "2010/12/24 14-05");
  EXPECT_EQ(FormatDateTime("dd/mm", At(2010, 12, 24), s), "24/12");
  // The process-wide default is untouched.
  EXPECT_EQ(FormatDateTime("dd/mm", At(2010, 12, 24)), "24.12");
}

TEST(FormatDateTime, SelfNamingSettingsPatternsEnd) {
  FormatSettings s;
  // "c" expands to the short date pattern, which is "c" again, so the expansion would never end by
  // itself.
  s.shortDateFormat = "c";
  s.longTimeFormat = "tt";
  // Nesting stops at a fixed depth instead of recursing forever.
  const std::string text = FormatDateTime("c", At(2010, 12, 24, 1, 2, 3), s);
  // Which text is left at the depth limit is not laid down; it just has to stay short.
  EXPECT_LT(text.size(), 100u);
}

// ---------------------------------------------------------------------------
// Number patterns

TEST(FormatFloat, PatternTable) {
  struct Case {
    // A pattern has up to three sections. With an empty second one, -5 falls back to the first and
    // gets a minus sign. The value 0.001 rounds to 0,00 in the first section and therefore moves
    // to the third, giving "null".
    const char* pattern;
    // The double nearest to 2.675 lies slightly below it, so rounding the binary value would give
    // 2,67. Rounding the shortest decimal text gives 2,68; 0.15 is the same case.
    double value;
    // In scientific form the zeros before the point set the digits of the mantissa: "00.0E+0"
    // turns 12345 into 12,3E+3. If rounding overflows the mantissa, the exponent goes up: 9.999e9
    // becomes 10,00 and then 1,00E+10.
    const char* expected;
  } cases[] = {
      {"0.00", 1234.5, "1234,50"},
      {"#,##0.00", 1234567.891, "1.234.567,89"},
      {"#,##0.00", -1234.5, "-1.234,50"},
      {"#,##0", 999, "999"},
      {"#,##0", 1000, "1.000"},
      {"#,##0", 1e9, "1.000.000.000"},
      {"000", 7, "007"},
      {"0", 1e20, "100000000000000000000"},
      // Halves round away from zero on the value as written.
      {"0.00", 2.675, "2,68"},
      {"0.0", 0.05, "0,1"},
      {"0.0", 0.15, "0,2"},
      {"0", 0.5, "1"},
      {"0", 2.5, "3"},
      {"0", -0.5, "-1"},
      {"0", 9.5, "10"},
      {"0.00", 9.999, "10,00"},
      {"0.00", -0.001, "0,00"},  // no "-0,00"
      // Optional digits.
      {"#.##", 0.5, ",5"},
      {"0.##", 1, "1"},
      {"0.##", 1.2, "1,2"},
      {"0.0#", 1.2, "1,2"},
      {"0.0#", 1.234, "1,23"},
      {"#", 0, ""},
      {"#0.00", 0.25, "0,25"},
      // Scientific form.
      {"0.00E+00", 12345, "1,23E+04"},
      {"0.00E-00", 12345, "1,23E04"},
      {"0.00E-00", 0.00012345, "1,23E-04"},
      {"0.00E+00", 9.999e9, "1,00E+10"},
      {"0.0e+0", 0, "0,0e+0"},
      {"00.0E+0", 12345, "12,3E+3"},
      // Sections: positive; negative; zero.
      {"0.00;(0.00);'null'", 5, "5,00"},
      {"0.00;(0.00);'null'", -5, "(5,00)"},
      {"0.00;(0.00);'null'", 0, "null"},
      {"0.00;(0.00);'null'", 0.001, "null"},
      {"0.00;;'null'", -5, "-5,00"},
      {"0.00;", -5, "-5,00"},
      {"0;-0;0;ignored", 0, "0"},
      // Literal text.
      {"'Preis: '0.00' \xE2\x82\xAC'", 3, "Preis: 3,00 \xE2\x82\xAC"},
      {"\"#\"0", 5, "#5"},
      {"0 'x;y'", 5, "5 x;y"},
      {"0.00 %", 12.5, "12,50 %"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FormatFloat(c.pattern, c.value), c.expected) << c.pattern << " " << c.value;
}

TEST(FormatFloat, SpecialValuesAndEmptyPattern) {
  // NaN and infinity ignore the pattern, which has no digits to offer them.
  EXPECT_EQ(FormatFloat("0.00", std::nan("")), "NAN");
  EXPECT_EQ(FormatFloat("0.00", -INFINITY), "-INF");
  EXPECT_EQ(FormatFloat("", 1.5), "1,5");
  FormatSettings english;
  english.decimalSeparator = '.';
  english.thousandSeparator = ',';
  EXPECT_EQ(FormatFloat("#,##0.00", 1234.5, english), "1,234.50");
}

TEST(FloatToStr, GeneralFormTable) {
  // At most 15 significant digits are written, which hides the binary remainder of 0.1 + 0.2. A
  // number with 15 digits before the comma stays plain and 1e15, with 16, takes an exponent; on
  // the small side the change lies between 1e-4 and 1e-5.
  struct Case {
    double value;
    const char* expected;
  } cases[] = {
      {0, "0"},
      {1.5, "1,5"},
      {-2, "-2"},
      {0.1 + 0.2, "0,3"},
      {1.0 / 3, "0,333333333333333"},
      {123456789012345, "123456789012345"},
      {1e15, "1E15"},
      {1.23456789012345678e20, "1,23456789012346E20"},
      {1e-4, "0,0001"},
      {1e-5, "1E-5"},
      {-2.5e-10, "-2,5E-10"},
  };
  for (const auto& c : cases) EXPECT_EQ(FloatToStr(c.value), c.expected) << c.value;
}

TEST(TryStrToFloat, Table) {
  // Digits may be missing on one side of the comma but not on both. Thousands points are refused,
  // and so is 1e999, which would overflow, instead of becoming infinity.
  struct Case {
    const char* text;
    bool ok;
    double value;
  } cases[] = {
      {"1,5", true, 1.5},
      {" -2,25 ", true, -2.25},
      {"+3", true, 3},
      {"1e3", true, 1000},
      {"1,5E-2", true, 0.015},
      {",5", true, 0.5},
      {"5,", true, 5},
      {"1.5", false, 0},
      {"1.000,5", false, 0},
      {"", false, 0},
      {",", false, 0},
      {"-", false, 0},
      {"1,5x", false, 0},
      {"e5", false, 0},
      {"1e", false, 0},
      {"1e999", false, 0},
      {"1 5", false, 0},
      {"INF", false, 0},
  };
  for (const auto& c : cases) {
    // A value that no case yields, so the check below notices a refused text that still wrote to
    // v.
    double v = -99;
    EXPECT_EQ(TryStrToFloat(c.text, v), c.ok) << c.text;
    EXPECT_EQ(v, c.ok ? c.value : -99) << c.text;
  }
  FormatSettings english;
  english.decimalSeparator = '.';
  double v = 0;
  EXPECT_TRUE(TryStrToFloat("1.5", v, english));
  EXPECT_EQ(v, 1.5);
}

TEST(TryStrToFloat, ReadsWhatFloatToStrWrites) {
  // These literals need no more than the 15 digits FloatToStr writes; 1.0 / 3 would not come back
  // bit for bit. 5e-324 is the smallest positive double.
  for (double x : {0.1, 123.456, -9.99e-10, 1e300, 5e-324, 42.0, -0.000123}) {
    double back = 0;
    ASSERT_TRUE(TryStrToFloat(FloatToStr(x), back)) << x;
    EXPECT_DOUBLE_EQ(back, x);
  }
}

// ---------------------------------------------------------------------------
// Date and time texts

class DateParsing : public ::testing::Test {
 protected:
  void SetUp() override { SetClock(&clock_); }
  // The clock is a member of the fixture, so the global pointer to it must be cleared before the
  // fixture is destroyed.
  void TearDown() override { SetClock(nullptr); }
  FixedClock clock_{At(2026, 6, 15, 10, 0)};
};

TEST_F(DateParsing, DateTable) {
  // A year of one or two digits is placed in the hundred years that start 50 before the current
  // one. In 2026 they start at 1976: 76 stays 1976, while 75 would be 1975, too early, and becomes
  // 2075.
  struct Case {
    const char* text;
    bool ok;
    DateParts date;
  } cases[] = {
      {"24.12.2010", true, {2010, 12, 24}},
      {" 1 . 2 . 2003 ", true, {2003, 2, 1}},
      {"24.12", true, {2026, 12, 24}},  // the current year
      {"5.3.30", true, {2030, 3, 5}},   // window 50 in 2026: 1976..2075
      {"5.3.80", true, {1980, 3, 5}},
      {"5.3.76", true, {1976, 3, 5}},
      {"5.3.75", true, {2075, 3, 5}},
      {"5.3.0", true, {2000, 3, 5}},
      {"1.1.0005", true, {5, 1, 1}},  // four digits are taken as written
      {"29.2.2024", true, {2024, 2, 29}},
      {"31.2.2011", false, {}},
      {"24.12.", false, {}},
      {"24", false, {}},
      {"", false, {}},
      {"a.b.c", false, {}},
      {"24.12.2010 x", false, {}},
      {"1.1.12345", false, {}},
      {"24/12/2010", false, {}},
  };
  for (const auto& c : cases) {
    TDateTime v = -7;
    EXPECT_EQ(TryStrToDate(c.text, v), c.ok) << c.text;
    if (c.ok)
      EXPECT_EQ(DecodeDate(v), c.date) << c.text;
    else
      EXPECT_EQ(v, -7) << c.text;
  }
}

TEST_F(DateParsing, WindowAndOrderComeFromTheSettings) {
  FormatSettings s;
  TDateTime v = 0;
  s.twoDigitYearCenturyWindow = 0;  // the current century
  ASSERT_TRUE(TryStrToDate("5.3.80", v, s));
  // The default window of 50 would have given 1980 for the same text.
  EXPECT_EQ(DecodeDate(v), (DateParts{2080, 3, 5}));

  clock_.Set(At(2099, 1, 1));
  // 2099 - 50 = 2049, and 2030 lies before that, so 30 moves on to 2130.
  ASSERT_TRUE(TryStrToDate("5.3.30", v));  // window 2049..2148
  EXPECT_EQ(DecodeDate(v), (DateParts{2130, 3, 5}));

  FormatSettings us;
  // The order of the parts is taken from the short date pattern, here month before day.
  us.shortDateFormat = "mm/dd/yyyy";
  us.dateSeparator = '/';
  ASSERT_TRUE(TryStrToDate("12/24/2010", v, us));
  EXPECT_EQ(DecodeDate(v), (DateParts{2010, 12, 24}));
  FormatSettings iso;
  iso.shortDateFormat = "yyyy-mm-dd";
  iso.dateSeparator = '-';
  ASSERT_TRUE(TryStrToDate("2010-12-24", v, iso));
  EXPECT_EQ(DecodeDate(v), (DateParts{2010, 12, 24}));
  // With two parts the year is the one left out, whatever its place in the pattern; it comes from
  // the clock, which was set to 2099 above.
  ASSERT_TRUE(TryStrToDate("12-24", v, iso));  // month and day
  EXPECT_EQ(DecodeDate(v), (DateParts{2099, 12, 24}));
}

TEST_F(DateParsing, TimeTable) {
  // The digits after the comma are a fraction of a second, so ",5" is 500 ms and not 5, and a
  // fourth digit is refused. With AM or PM the hour must lie in 1 to 12: 12:15 am is 0:15, while
  // 0:10 AM and 13:00 PM fail.
  struct Case {
    const char* text;
    bool ok;
    TimeParts time;
  } cases[] = {
      {"14:30", true, {14, 30, 0, 0}},
      {"14:30:15", true, {14, 30, 15, 0}},
      {"14:30:15,5", true, {14, 30, 15, 500}},
      {"14:30:15,123", true, {14, 30, 15, 123}},
      {"7", true, {7, 0, 0, 0}},
      {"2:30 PM", true, {14, 30, 0, 0}},
      {"12:15 am", true, {0, 15, 0, 0}},
      {"12:00 PM", true, {12, 0, 0, 0}},
      {"PM 2:30", true, {14, 30, 0, 0}},
      {"14:30:15,1234", false, {}},
      {"13:00 PM", false, {}},
      {"0:10 AM", false, {}},
      {"24:00", false, {}},
      {"12:60", false, {}},
      {"14.30", false, {}},
      {"14:", false, {}},
      {"", false, {}},
  };
  for (const auto& c : cases) {
    TDateTime v = -7;
    EXPECT_EQ(TryStrToTime(c.text, v), c.ok) << c.text;
    if (c.ok)
      EXPECT_EQ(DecodeTime(v), c.time) << c.text;
    else
      EXPECT_EQ(v, -7) << c.text;
  }
}

TEST_F(DateParsing, DateTimeCombinations) {
  TDateTime v = 0;
  ASSERT_TRUE(TryStrToDateTime("24.12.2010 14:05:09", v));
  EXPECT_EQ(FormatDateTime("dd.mm.yyyy hh:nn:ss", v), "24.12.2010 14:05:09");
  ASSERT_TRUE(TryStrToDateTime("24.12.2010", v));
  EXPECT_EQ(v, *EncodeDate(2010, 12, 24));
  // A time alone gets day 0, so the value is just the fraction of the day.
  ASSERT_TRUE(TryStrToDateTime("14:05", v));
  EXPECT_EQ(v, *EncodeTime(14, 5, 0, 0));
  ASSERT_TRUE(TryStrToDateTime("29.12.1899 06:00", v));
  // Day -1 with a quarter day taken off. Plain addition would give -0.75, which is 18:00 on the
  // following day.
  EXPECT_DOUBLE_EQ(v, -1.25);
  // A good date does not save a bad time; the text is refused as a whole.
  EXPECT_FALSE(TryStrToDateTime("24.12.2010 25:00", v));
  EXPECT_FALSE(TryStrToDateTime("24.12.2010 14:05 x", v));
  EXPECT_FALSE(TryStrToDateTime("", v));

  // What "c" writes reads back.
  for (TDateTime x : {At(2010, 12, 24, 14, 5, 9), At(1999, 1, 1), At(2026, 2, 28, 23, 59, 59)}) {
    TDateTime back = 0;
    ASSERT_TRUE(TryStrToDateTime(FormatDateTime("c", x), back));
    // 1e-9 of a day is about 0.09 ms, enough for rounding but far less than a second.
    EXPECT_NEAR(back, x, 1e-9);
  }
}

}  // namespace
}  // namespace varnis::platform
