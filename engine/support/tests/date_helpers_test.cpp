/*
 * Checks calendar helpers working on TDateTime, a day count from 30 December 1899 with the time of
 * day as fraction. Tables of cases cover ISO weeks, weekday occurrences in a month, spans between
 * two moments, millisecond timestamps and the splitting of millisecond counts. Values that are no
 * date are part of the contract: the calendar queries answer 0 or false, the spans give 0 or the
 * int64_t limits, and the timestamp conversions return false and leave their output alone.
 */
#include "engine/support/date_helpers.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace korvex {
namespace {

// The encoder's result is dereferenced unchecked, so only real calendar dates may be passed.
TDateTime Date(int y, int m, int d) { return *varnis::platform::EncodeDate(y, m, d); }

// Adds the time as a part of a day: 18:00 on 5 March 2024 is the day number plus 0.75.
TDateTime At(int y, int m, int d, int h, int n, int s, int ms) {
  return Date(y, m, d) + *varnis::platform::EncodeTime(h, n, s, ms);
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(IsoWeeks, WeekNumbersDaysAndFirstMondays) {
  struct Case {
    int y, m, d;
    int week, isoDay, dayOfYear;
  };
  // ISO days run from Monday = 1 to Sunday = 7, and a week belongs to the year that holds its
  // Thursday. So Friday, 1 January 2021 is still in week 53, and Tuesday, 31 December 2024 is
  // already in week 1.
  const std::vector<Case> cases = {
      {2021, 1, 1, 53, 5, 1},    {2021, 1, 4, 1, 1, 4},     {2024, 12, 31, 1, 2, 366},
      {2020, 12, 31, 53, 4, 366}, {2019, 12, 30, 1, 1, 364}, {2018, 12, 31, 1, 1, 365},
      {2016, 1, 3, 53, 7, 3},    {2015, 12, 31, 53, 4, 365}, {2024, 3, 5, 10, 2, 65},
      {2027, 1, 1, 53, 5, 1},    {2026, 12, 31, 53, 4, 365}, {1, 1, 1, 1, 1, 1},
      {9999, 12, 31, 52, 5, 365},
  };
  for (const auto& c : cases) {
    const std::string name =
        std::to_string(c.y) + "-" + std::to_string(c.m) + "-" + std::to_string(c.d);
    EXPECT_EQ(IsoWeekOfYear(Date(c.y, c.m, c.d)), c.week) << name;
    EXPECT_EQ(IsoDayOfWeek(Date(c.y, c.m, c.d)), c.isoDay) << name;
    EXPECT_EQ(DayOfYear(Date(c.y, c.m, c.d)), c.dayOfYear) << name;
    // The time of day changes nothing.
    EXPECT_EQ(IsoWeekOfYear(At(c.y, c.m, c.d, 23, 59, 59, 999)), c.week) << name;
  }
  // Week 1 is the one containing 4 January. In 2020 that was a Saturday, so the week starts on 30
  // December 2019.
  EXPECT_EQ(FirstIsoWeekStart(2021), Date(2021, 1, 4));
  EXPECT_EQ(FirstIsoWeekStart(2020), Date(2019, 12, 30));
  EXPECT_EQ(FirstIsoWeekStart(2026), Date(2025, 12, 29));
  EXPECT_EQ(FirstIsoWeekStart(2015), Date(2014, 12, 29));
  EXPECT_EQ(FirstIsoWeekStart(1), Date(1, 1, 1));
  // Before 30 December 1899 the whole part counts back, the fraction forward.
  EXPECT_EQ(DayOfYear(-1.25), 363);  // 29 December 1899, 06:00
}

TEST(IsoWeeks, NoDateGivesZero) {
  // The dates from year 1 to 9999 span -693593 to 2958465, so -700000 and 3e6 lie just outside.
  // NaN fails every ordered comparison, and 1e300 fits no integer type, so both must be caught
  // before a conversion.
  for (double bad : {kNaN, kInf, -kInf, -700000.0, 3e6, 1e300}) {
    EXPECT_EQ(IsoWeekOfYear(bad), 0) << bad;
    EXPECT_EQ(IsoDayOfWeek(bad), 0) << bad;
    EXPECT_EQ(DayOfYear(bad), 0) << bad;
    EXPECT_FALSE(IsWeekdayOccurrence(kFirstOccurrence, 1, bad)) << bad;
  }
}

TEST(WeekdayOccurrences, Table) {
  // These weekdays start with Sunday = 1, unlike the result of IsoDayOfWeek.
  constexpr int kSunday = 1, kMonday = 2, kTuesday = 3, kThursday = 5, kFriday = 6;
  struct Case {
    int code, weekday;
    TDateTime date;
    bool expected;
  };
  // Days 1 to 7 hold the first occurrence, 8 to 14 the second and so on, so Friday the 29th is a
  // fifth one and not the fourth. It is the last because seven days later the month is over; the
  // 22nd is not. Weekday 8 is tried on a Sunday, which it would match if it were reduced modulo 7.
  const std::vector<Case> cases = {
      {kLastOccurrence, kFriday, Date(2024, 3, 29), true},
      {kLastOccurrence, kFriday, Date(2024, 3, 22), false},
      {kFirstOccurrence, kMonday, Date(2024, 3, 4), true},
      {kFirstOccurrence, kMonday, Date(2024, 3, 11), false},
      {kSecondOccurrence, kMonday, Date(2024, 3, 11), true},
      {kFirstOccurrence, kFriday, Date(2024, 3, 1), true},
      {kThirdOccurrence, kFriday, Date(2024, 3, 15), true},
      {kFourthOccurrence, kFriday, Date(2024, 3, 22), true},
      {kFourthOccurrence, kFriday, Date(2024, 3, 29), false},
      {kLastOccurrence, kSunday, Date(2024, 3, 31), true},
      // December's last day is found across the year's end.
      {kLastOccurrence, kTuesday, Date(2024, 12, 31), true},
      {kLastOccurrence, kThursday, Date(2024, 2, 29), true},
      {kLastOccurrence, kThursday, Date(2023, 2, 23), true},
      // Today's date with its time of day.
      {kLastOccurrence, kFriday, At(2024, 3, 29, 15, 30, 0, 0), true},
      // Wrong weekday, unknown codes and days.
      {kLastOccurrence, kMonday, Date(2024, 3, 29), false},
      {31, kFriday, Date(2024, 3, 1), false},
      {37, kFriday, Date(2024, 3, 29), false},
      {kFirstOccurrence, 0, Date(2024, 3, 3), false},
      {kFirstOccurrence, 8, Date(2024, 3, 3), false},
  };
  for (const auto& c : cases) {
    const auto parts = varnis::platform::DecodeDate(c.date);
    EXPECT_EQ(IsWeekdayOccurrence(c.code, c.weekday, c.date), c.expected)
        << "code " << c.code << " weekday " << c.weekday << " on " << parts.year << "-"
        << parts.month << "-" << parts.day;
  }
}

TEST(DateSpans, Table) {
  struct Case {
    const char* name;
    // A function pointer lets one table drive the second, hour, day and week variants.
    int64_t (*run)(TDateTime, TDateTime);
    TDateTime from, to;
    int64_t expected;
  };
  const TDateTime day = Date(2024, 3, 5);
  // Incomplete units are cut toward zero in both directions: -1.5 seconds count as -1, and 13.5
  // days back as -1 week. A hundred years are 3,155,760,000 seconds, beyond the 32-bit limit of
  // 2,147,483,647.
  const std::vector<Case> cases = {
      {"seconds -0.5 truncates to 0", SecondsBetween, At(2024, 3, 5, 10, 0, 0, 0),
       At(2024, 3, 5, 9, 59, 59, 500), 0},
      {"seconds -1.5", SecondsBetween, At(2024, 3, 5, 10, 0, 0, 0), At(2024, 3, 5, 9, 59, 58, 500), -1},
      {"seconds one day", SecondsBetween, day, day + 1, 86400},
      {"seconds across midnight", SecondsBetween, At(2024, 3, 4, 23, 59, 59, 0), At(2024, 3, 5, 0, 0, 1, 0), 2},
      {"seconds back one day", SecondsBetween, day + 1, day, -86400},
      // More than 68 years: the day difference must not wrap in 32 bits.
      {"seconds 100 years", SecondsBetween, Date(1924, 1, 1), Date(2024, 1, 1), 36525LL * 86400},
      {"seconds 9998 years", SecondsBetween, Date(1, 1, 1), Date(9999, 1, 1), 3651694LL * 86400},
      {"hours", HoursBetween, day, day + 1.5, 36},
      {"hours just short", HoursBetween, day, At(2024, 3, 5, 2, 59, 59, 999), 2},
      {"days", DaysBetween, day, day + 1.99999, 1},
      {"days back less than one", DaysBetween, day + 1.5, day + 0.75, 0},
      {"days over time of day", DaysBetween, At(2024, 3, 4, 18, 0, 0, 0), At(2024, 3, 5, 6, 0, 0, 0), 0},
      {"days before 1899", DaysBetween, -1.25, 0.25, 1},
      {"weeks", WeeksBetween, day, day + 13.9, 1},
      {"weeks exact", WeeksBetween, day, day + 14, 2},
      {"weeks back", WeeksBetween, day, day - 14, -2},
      {"weeks back short", WeeksBetween, day, day - 13.5, -1},
      {"NaN", SecondsBetween, kNaN, day, 0},
      {"to infinity", SecondsBetween, day, kInf, std::numeric_limits<int64_t>::max()},
      {"from infinity", DaysBetween, kInf, day, std::numeric_limits<int64_t>::min()},
      {"huge", SecondsBetween, -1e300, 1e300, std::numeric_limits<int64_t>::max()},
  };
  for (const auto& c : cases) EXPECT_EQ(c.run(c.from, c.to), c.expected) << c.name;
}

// A timestamp counts milliseconds, with 1 January of year 1 as day 1, so the smallest valid value
// is one full day and not 0. For 14:05:09.007 the part within the day is 50,400,000 + 300,000 +
// 9,000 + 7 = 50,709,007.
TEST(EngineTimestamps, RoundTripAndRefuseWhatIsNoDate) {
  constexpr int64_t kDay = 86'400'000;
  struct Case {
    TDateTime value;
    int64_t timestamp;
  } cases[] = {
      {0.0, 693594 * kDay},                                    // 30 December 1899
      {-1.25, 693593 * kDay + 6 * 3'600'000},                  // 29 December 1899, 06:00
      {At(2024, 3, 5, 14, 5, 9, 7), 738950 * kDay + 50'709'007},
      {Date(1, 1, 1), kDay},
      {At(9999, 12, 31, 23, 59, 59, 999), 3652060 * kDay - 1},
  };
  for (const auto& c : cases) {
    int64_t timestamp = 0;
    ASSERT_TRUE(DateTimeToTimestamp(c.value, timestamp)) << c.value;
    EXPECT_EQ(timestamp, c.timestamp) << c.value;
    TDateTime back = 0;
    ASSERT_TRUE(TimestampToDateTime(c.timestamp, back)) << c.timestamp;
    // A day fraction cannot hold every millisecond exactly. The tolerance of 1e-9 days is about
    // 0.09 ms, still too small to hide an error of one millisecond.
    EXPECT_NEAR(back, c.value, 1e-9) << c.timestamp;
  }
  // The 42 is a marker that shows a refused conversion did not write its output.
  int64_t timestamp = 42;
  for (TDateTime bad : {kNaN, kInf, Date(1, 1, 1) - 1.0, Date(9999, 12, 31) + 1.0}) {
    EXPECT_FALSE(DateTimeToTimestamp(bad, timestamp)) << bad;
  }
  EXPECT_EQ(timestamp, 42);
  TDateTime value = 42;
  // Both edges are tried: kDay - 1 is the last millisecond before year 1, and 3652060 * kDay is
  // the midnight that ends 31 December 9999.
  for (int64_t bad : {int64_t{0}, kDay - 1, 3652060 * kDay, int64_t{-1}}) {
    EXPECT_FALSE(TimestampToDateTime(bad, value)) << bad;
  }
  EXPECT_EQ(value, 42);
}

TEST(MillisecondSplits, Table) {
  struct Case {
    int64_t ms;
    int64_t years, days, hours, minutes, seconds, msecs;
  };
  // A year is a fixed 365 days here, 31,536,000,000 ms, and each smaller part is what the larger
  // ones leave over. The parts carry the sign of the count, so -90,061,001 splits into -1 day, -1
  // hour, -1 minute, -1 second and -1 ms.
  const std::vector<Case> cases = {
      {31'536'000'000, 1, 0, 0, 0, 0, 0},
      {31'535'999'999, 0, 364, 23, 59, 59, 999},
      {90'061'001, 0, 1, 1, 1, 1, 1},
      {-90'061'001, 0, -1, -1, -1, -1, -1},
      {0, 0, 0, 0, 0, 0, 0},
      {999, 0, 0, 0, 0, 0, 999},
      {-31'536'000'001, -1, 0, 0, 0, 0, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(YearsFromMSecs(c.ms), c.years) << c.ms;
    EXPECT_EQ(DaysFromMSecs(c.ms), c.days) << c.ms;
    EXPECT_EQ(HoursFromMSecs(c.ms), c.hours) << c.ms;
    EXPECT_EQ(MinutesFromMSecs(c.ms), c.minutes) << c.ms;
    EXPECT_EQ(SecondsFromMSecs(c.ms), c.seconds) << c.ms;
    EXPECT_EQ(MSecsFromMSecs(c.ms), c.msecs) << c.ms;
  }
  // The parts always add up to the count, at the ends of the range too.
  for (int64_t ms : {std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min(),
                     int64_t{123'456'789'012'345}, int64_t{-987'654'321}}) {
    // As all parts share one sign, the partial sums approach the count from one side and do not
    // overflow, even at the int64_t limits.
    const int64_t sum = YearsFromMSecs(ms) * 31'536'000'000 + DaysFromMSecs(ms) * 86'400'000 +
                        HoursFromMSecs(ms) * 3'600'000 + MinutesFromMSecs(ms) * 60'000 +
                        SecondsFromMSecs(ms) * 1000 + MSecsFromMSecs(ms);
    EXPECT_EQ(sum, ms);
  }
}

}  // namespace
}  // namespace korvex
