/*
 * Computes calendar facts and time spans from date-times that count days from 30 December 1899,
 * with the time of day as the fraction. Calendar questions go through DateOf, which rejects values
 * outside the years 1 to 9999, and then work on whole day numbers. Spans split both ends into days
 * and milliseconds, combine the differences and truncate once at the end. Conversion to and from
 * engine timestamps is left to the literals helpers, with range checks around it. No state is kept
 * between calls.
 */
#include "engine/support/date_helpers.h"

#include "engine/support/field_types.h"
#include "engine/support/src/literals_internal.h"

#include <cmath>
#include <limits>
#include <optional>

namespace korvex {

namespace {

using varnis::platform::DateParts;
using varnis::platform::kDayNumberOf18991230;
using varnis::platform::kMsPerDay;

constexpr int64_t kMsPerYear = 365 * kMsPerDay;
constexpr int64_t kMsPerHour = 3'600'000;
constexpr int64_t kMsPerMinute = 60'000;
constexpr int64_t kMsPerSecond = 1000;

// The date-times of 1 January 0001 and of the day after 31 December 9999.
constexpr double kFirstDateTime = 1.0 - kDayNumberOf18991230;
constexpr double kEndDateTime = 3652060.0 - kDayNumberOf18991230;

// Plain division rounds toward zero, which is wrong for years before 1: FloorDiv(-1, 4) is -1, not
// 0.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Day number (1 January 0001 = 1) of 1 January of any year, by the Gregorian
// calendar carried on beyond the years 1..9999.
int64_t JanFirstDayNumber(int64_t year) {
  const int64_t y = year - 1;
  // For 1900, y is 1899 and the sum is 693135 + 474 - 18 + 4 + 1 = 693596.
  return 365 * y + FloorDiv(y, 4) - FloorDiv(y, 100) + FloorDiv(y, 400) + 1;
}

// 1 = Monday .. 7 = Sunday; day 1 was a Monday.
int IsoDayOfDayNumber(int64_t dayNumber) {
  return static_cast<int>(dayNumber - 1 - FloorDiv(dayNumber - 1, 7) * 7) + 1;
}

int64_t FirstIsoWeekStartDay(int64_t year) {
  const int64_t jan1 = JanFirstDayNumber(year);
  // Takes the first Monday on or after 1 January, then steps back a week if it falls after the
  // 4th. A Friday 1 January gives the 4th; a Thursday gives the 5th and so 29 December.
  const int64_t monday = jan1 + (8 - IsoDayOfDayNumber(jan1)) % 7;
  return monday <= jan1 + 3 ? monday : monday - 7;
}

struct EngineDate {
  DateParts parts;
  int64_t dayNumber = 0;
};

// The calendar date of a date-time, when it is one.
std::optional<EngineDate> DateOf(TDateTime dt) {
  // NaN passes both range comparisons, so the finite test is needed before decoding.
  if (!std::isfinite(dt) || dt < kFirstDateTime || dt >= kEndDateTime) return std::nullopt;
  const DateParts parts = varnis::platform::DecodeDate(dt);
  const auto day = varnis::platform::DateToDayNumber(parts);
  if (!day) return std::nullopt;
  return EngineDate{parts, *day};
}

// Whole days (the whole part, counted from 30 December 1899) and the
// milliseconds of the day, rounded, as the classic date-time splits itself.
void SplitDateTime(TDateTime dt, long double& days, int64_t& ms) {
  const double whole = std::trunc(dt);
  days = whole;
  ms = static_cast<int64_t>(std::llround(std::fabs(dt - whole) * static_cast<double>(kMsPerDay)));
  // Rounding can reach a full day; the carry keeps ms below kMsPerDay.
  if (ms >= kMsPerDay) {
    ms -= kMsPerDay;
    days += dt < 0 ? -1 : 1;
  }
}

int64_t SaturatedTrunc(long double v) {
  constexpr long double kLimit = 9223372036854775808.0L;  // 2^63
  if (std::isnan(v)) return 0;
  // Converting an out-of-range value to int64_t is undefined. 2^63 itself does not fit but -2^63
  // does, hence >= here and < below.
  if (v >= kLimit) return std::numeric_limits<int64_t>::max();
  if (v < -kLimit) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

// (to's days - from's days) x unitsPerDay / daysDivisor + (to's ms - from's
// ms) / msPerUnit, truncated toward zero. The day difference is multiplied in
// 64 bits and floating point, so long spans do not wrap.
int64_t Span(TDateTime from, TDateTime to, int64_t unitsPerDay, int64_t daysDivisor,
             int64_t msPerUnit) {
  // An infinite end saturates the result; NaN, or two equal infinities, gives 0.
  if (!std::isfinite(from) || !std::isfinite(to))
    return SaturatedTrunc(static_cast<long double>(to) - static_cast<long double>(from));
  long double fromDays, toDays;
  int64_t fromMs, toMs;
  SplitDateTime(from, fromDays, fromMs);
  SplitDateTime(to, toDays, toMs);
  const long double dayPart = (toDays - fromDays) * unitsPerDay / daysDivisor;
  const long double msPart = static_cast<long double>(toMs - fromMs) / msPerUnit;
  // The parts are added before truncating. From 1.75 to 3.25 in days is 2 - 0.5 = 1.5, so 1.
  return SaturatedTrunc(dayPart + msPart);
}

}  // namespace

int64_t SecondsBetween(TDateTime from, TDateTime to) {
  return Span(from, to, 86'400, 1, kMsPerSecond);
}

int64_t HoursBetween(TDateTime from, TDateTime to) { return Span(from, to, 24, 1, kMsPerHour); }

int64_t DaysBetween(TDateTime from, TDateTime to) { return Span(from, to, 1, 1, kMsPerDay); }

int64_t WeeksBetween(TDateTime from, TDateTime to) {
  return Span(from, to, 1, 7, 7 * kMsPerDay);
}

bool DateTimeToTimestamp(TDateTime value, int64_t& timestamp) {
  int32_t day = 0, ms = 0;
  if (!literals_detail::SplitDateTime(value, day, ms)) return false;
  timestamp = int64_t{day} * kMsPerEngineDay + ms;
  return true;
}

bool TimestampToDateTime(int64_t timestamp, TDateTime& value) {
  constexpr int64_t kLastDay = 3652059;
  // Day numbers start at 1, so the smallest valid timestamp is one full day. On failure value is
  // left unchanged.
  if (timestamp < kMsPerEngineDay || timestamp >= (kLastDay + 1) * kMsPerEngineDay) return false;
  value = literals_detail::JoinDateTime(static_cast<int32_t>(timestamp / kMsPerEngineDay),
                                        static_cast<int32_t>(timestamp % kMsPerEngineDay));
  return true;
}

bool IsWeekdayOccurrence(int occurrence, int dayOfWeek, TDateTime date) {
  if (dayOfWeek < 1 || dayOfWeek > 7) return false;
  const auto d = DateOf(date);
  if (!d) return false;
  const int year = d->parts.year, month = d->parts.month;
  const int lastDay = varnis::platform::DaysInMonth(year, month);
  const int64_t firstDayNumber = d->dayNumber - (d->parts.day - 1);
  // Sunday-based day of week of the 1st: day number 1 was a Monday (2).
  auto sundayBased = [](int64_t dayNumber) { return IsoDayOfDayNumber(dayNumber) % 7 + 1; };
  int target;
  if (occurrence >= kFirstOccurrence && occurrence <= kFourthOccurrence) {
    // If the 1st is a Wednesday (4) and Monday (2) is wanted, (2 - 4 + 7) % 7 = 5 puts the first
    // Monday on the 6th and the third on the 20th.
    const int first = 1 + (dayOfWeek - sundayBased(firstDayNumber) + 7) % 7;
    target = first + 7 * (occurrence - kFirstOccurrence);
    if (target > lastDay) return false;
  } else if (occurrence == kLastOccurrence) {
    const int lastDow = sundayBased(firstDayNumber + lastDay - 1);
    // With 31 days ending on a Friday (6), the last Monday is 31 - (6 - 2 + 7) % 7 = 27.
    target = lastDay - (lastDow - dayOfWeek + 7) % 7;
  } else {
    return false;
  }
  return target == d->parts.day;
}

int IsoDayOfWeek(TDateTime date) {
  const auto d = DateOf(date);
  return d ? IsoDayOfDayNumber(d->dayNumber) : 0;
}

int DayOfYear(TDateTime date) {
  const auto d = DateOf(date);
  return d ? static_cast<int>(d->dayNumber - JanFirstDayNumber(d->parts.year) + 1) : 0;
}

TDateTime FirstIsoWeekStart(int year) {
  return static_cast<TDateTime>(FirstIsoWeekStartDay(year) - kDayNumberOf18991230);
}

int IsoWeekOfYear(TDateTime date) {
  const auto d = DateOf(date);
  if (!d) return 0;
  const int64_t year = d->parts.year;
  const int64_t s1 = FirstIsoWeekStartDay(year), s2 = FirstIsoWeekStartDay(year + 1);
  int64_t index;
  // Late December can belong to week 1 of the next year, and early January to the last week of the
  // year before.
  if (d->dayNumber >= s2) {
    index = d->dayNumber - s2 + 1;
  } else if (d->dayNumber >= s1) {
    index = d->dayNumber - s1 + 1;
  } else {
    index = d->dayNumber - FirstIsoWeekStartDay(year - 1) + 1;
  }
  // Index 1 to 7 gives week 1, and 8 gives week 2.
  return static_cast<int>((index + 6) / 7);
}

// A year here is a flat 365 days, so 366 days split into 1 year and 1 day. Negative input gives
// parts that are negative or zero.
int64_t YearsFromMSecs(int64_t ms) { return ms / kMsPerYear; }
int64_t DaysFromMSecs(int64_t ms) { return ms % kMsPerYear / kMsPerDay; }
int64_t HoursFromMSecs(int64_t ms) { return ms % kMsPerYear % kMsPerDay / kMsPerHour; }
int64_t MinutesFromMSecs(int64_t ms) { return ms % kMsPerYear % kMsPerDay % kMsPerHour / kMsPerMinute; }
int64_t SecondsFromMSecs(int64_t ms) {
  return ms % kMsPerYear % kMsPerDay % kMsPerHour % kMsPerMinute / kMsPerSecond;
}
int64_t MSecsFromMSecs(int64_t ms) {
  return ms % kMsPerYear % kMsPerDay % kMsPerHour % kMsPerMinute % kMsPerSecond;
}

}  // namespace korvex
