// Date helpers of the engine: spans between date-times (the server's
// scheduled events), the weekday occurrences of monthly events, ISO weeks and
// days (EXTRACT) and the splits of a millisecond count into years, days,
// hours, minutes, seconds and milliseconds (YEARSFROMMSECS .. MSECSFROMMSECS).
//
// Date-times are the classic ones (platform/core/date_time.h: days since
// 30 December 1899, the fraction the time of day; before that day the whole
// part counts backwards while the fraction still counts forwards). Days of
// the week are 1 = Sunday .. 7 = Saturday unless a name says ISO
// (1 = Monday .. 7 = Sunday).
//
// A date-time that is not finite or lies outside the years 1..9999 is no
// date: the day and week helpers answer 0 (IsWeekdayOccurrence false) for it.
//
// Pure functions; safe from any thread. Nothing here reads "now": callers
// pass today's date from the injectable clock.
#pragma once

#include "platform/core/date_time.h"

#include <cstdint>

namespace korvex {

using varnis::platform::TDateTime;

// Whole units from `from` to `to` (positive when `to` is later), truncated
// toward zero. Both are split into a day number and milliseconds of the day;
// the span is the day difference in the unit plus the millisecond difference
// in the unit. A result outside the 64-bit range saturates at its ends; a NaN
// argument gives 0.
int64_t SecondsBetween(TDateTime from, TDateTime to);
int64_t HoursBetween(TDateTime from, TDateTime to);
int64_t DaysBetween(TDateTime from, TDateTime to);
int64_t WeeksBetween(TDateTime from, TDateTime to);

// A date-time as the engine's timestamp: day number (1 January of the year
// 1 = 1, so 30 December 1899 = 693594) x 86,400,000 + milliseconds of the
// day, rounded to the millisecond. False (timestamp untouched) for a value
// that is not finite or lies outside the years 1..9999.
bool DateTimeToTimestamp(TDateTime value, int64_t& timestamp);
// The date-time of an engine timestamp. False (value untouched) outside the
// days 1..3652059.
bool TimestampToDateTime(int64_t timestamp, TDateTime& value);

// Occurrence codes of monthly events.
inline constexpr int kFirstOccurrence = 32;
inline constexpr int kSecondOccurrence = 33;
inline constexpr int kThirdOccurrence = 34;
inline constexpr int kFourthOccurrence = 35;
inline constexpr int kLastOccurrence = 36;

// True when `date` is the first .. fourth or the last `dayOfWeek`
// (1 = Sunday .. 7 = Saturday) of its month. False for any other code or day.
bool IsWeekdayOccurrence(int occurrence, int dayOfWeek, TDateTime date);

// 1 = Monday .. 7 = Sunday.
int IsoDayOfWeek(TDateTime date);
// 1 for 1 January.
int DayOfYear(TDateTime date);
// The Monday (a whole date-time) that begins ISO week 1 of `year`; for years
// outside 1..9999 it is computed by the same calendar carried on.
TDateTime FirstIsoWeekStart(int year);
// ISO 8601 week number, 1..53.
int IsoWeekOfYear(TDateTime date);

// The split of a signed millisecond count (divisions truncate toward zero):
// 365-day years, then days, hours, minutes, seconds and milliseconds of the
// remainders.
int64_t YearsFromMSecs(int64_t ms);
int64_t DaysFromMSecs(int64_t ms);
int64_t HoursFromMSecs(int64_t ms);
int64_t MinutesFromMSecs(int64_t ms);
int64_t SecondsFromMSecs(int64_t ms);
int64_t MSecsFromMSecs(int64_t ms);

}  // namespace korvex
