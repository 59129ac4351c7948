/*
 * Converts between calendar dates, times and a TDateTime, a count of days from 1899-12-30 whose
 * fraction is the time of day. Dates pass through a day number in which 0001-01-01 is 1, and
 * kDayNumberOf18991230 shifts between the two counts. Decoding goes through Split, which rounds to
 * whole milliseconds. Invalid parts give an empty optional when encoding.
 */
#include "platform/core/date_time.h"

#include <cmath>

namespace varnis::platform {

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Zero days makes DateToDayNumber refuse any day of a bad month.
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

std::optional<int32_t> DateToDayNumber(const DateParts& d) {
  if (d.year < 1 || d.year > 9999 || d.day < 1 || d.day > DaysInMonth(d.year, d.month))
    return std::nullopt;
  const int y = d.year - 1;
  // Counts the days of the full years before, with their leap days: for 0005-01-01 that is 4 * 365
  // + 1 = 1461, and the day makes 1462.
  int32_t days = y * 365 + y / 4 - y / 100 + y / 400;
  for (int m = 1; m < d.month; ++m) days += DaysInMonth(d.year, m);
  return days + d.day;
}

std::optional<DateParts> DayNumberToDate(int32_t n) {
  // The upper limit is 9999-12-31.
  if (n < 1 || n > 3652059) return std::nullopt;
  // Whole 400-, 100-, 4- and 1-year cycles, the classic way.
  int32_t t = n - 1;
  int year = 1;
  year += 400 * (t / 146097);
  t %= 146097;
  int32_t c = t / 36524;
  // The last day of a 400-year cycle has t = 146096, and 146096 / 36524 gives 4; it still belongs
  // to the fourth century. The year step below caps December 31 of a leap year likewise.
  if (c == 4) c = 3;
  year += 100 * c;
  t -= c * 36524;
  year += 4 * (t / 1461);
  t %= 1461;
  int32_t a = t / 365;
  if (a == 4) a = 3;
  year += a;
  t -= a * 365;
  int month = 1;
  while (t >= DaysInMonth(year, month)) t -= DaysInMonth(year, month++);
  return DateParts{year, month, static_cast<int>(t) + 1};
}

std::optional<TDateTime> EncodeDate(int year, int month, int day) {
  const auto n = DateToDayNumber({year, month, day});
  if (!n) return std::nullopt;
  return static_cast<TDateTime>(*n - kDayNumberOf18991230);
}

std::optional<TDateTime> EncodeTime(int hour, int minute, int second, int millisecond) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
      millisecond < 0 || millisecond > 999)
    return std::nullopt;
  // 06:00 is 21600000 ms, or 0.25 of a day.
  const int64_t ms = ((int64_t{hour} * 60 + minute) * 60 + second) * 1000 + millisecond;
  return static_cast<TDateTime>(ms) / kMsPerDay;
}

namespace {
// Whole milliseconds since 1899-12-30 00:00, rounded; negative days count the
// date backwards but the time forwards, as the classic form does.
// A value that is not finite or lies far outside the years 1..9999 decodes
// as day 0, 00:00, never as an undefined conversion.
void Split(TDateTime dt, int64_t& day, int64_t& msOfDay) {
  if (!std::isfinite(dt) || std::fabs(dt) > 1.0e7) {
    day = -kDayNumberOf18991230;  // no valid date: DecodeDate gives all zeros
    msOfDay = 0;
    return;
  }
  const double whole = std::trunc(dt);
  day = static_cast<int64_t>(whole);
  // For -1.25 the day is -1 and the time 06:00, not 18:00.
  msOfDay = static_cast<int64_t>(std::llround(std::fabs(dt - whole) * kMsPerDay));
  // Rounding can reach a full day, which moves on to the next day away from zero.
  if (msOfDay >= kMsPerDay) {
    msOfDay -= kMsPerDay;
    day += dt < 0 ? -1 : 1;
  }
}
}  // namespace

DateParts DecodeDate(TDateTime dt) {
  int64_t day, ms;
  Split(dt, day, ms);
  const auto d = DayNumberToDate(static_cast<int32_t>(day + kDayNumberOf18991230));
  return d ? *d : DateParts{};
}

TimeParts DecodeTime(TDateTime dt) {
  int64_t day, ms;
  Split(dt, day, ms);
  TimeParts t;
  t.millisecond = static_cast<int>(ms % 1000);
  ms /= 1000;
  t.second = static_cast<int>(ms % 60);
  ms /= 60;
  t.minute = static_cast<int>(ms % 60);
  t.hour = static_cast<int>(ms / 60);
  return t;
}

int DayOfWeek(TDateTime dt) {
  int64_t day, ms;
  Split(dt, day, ms);
  // 1899-12-30 was a Saturday (7).
  int64_t r = (day + 6) % 7;
  // The remainder takes the dividend's sign: day -7 gives -1, which becomes 6 and so Saturday.
  if (r < 0) r += 7;
  return static_cast<int>(r) + 1;
}

}  // namespace varnis::platform
