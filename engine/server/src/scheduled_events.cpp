/*
 * Decides whether a scheduled event should run at a given moment and works out which start time
 * that run belongs to. IsEventDue first requires the moment to lie within the event's date and
 * time windows, then applies the rule of its run kind against the last run. Nothing is stored
 * here: the caller passes in the event with its LastRun, where 0 means it never ran.
 */
#include "engine/server/scheduled_events.h"

#include "engine/support/date_helpers.h"

namespace korvex {

namespace {

using varnis::platform::kMsPerDay;
using varnis::platform::TDateTime;

// A date-time split into its day number and its milliseconds since
// midnight; `valid` is false for a value that is no date.
struct TDayAndTime {
  int64_t day = 0;
  int64_t ms = 0;
  bool valid = false;
};

TDayAndTime Split(TDateTime value) {
  int64_t timestamp = 0;
  if (!DateTimeToTimestamp(value, timestamp)) return {};
  return {timestamp / kMsPerDay, timestamp % kMsPerDay, true};
}

bool WithinWindows(const TConfigEvent& event, const TDayAndTime& now) {
  const TDayAndTime startDate = Split(event.StartDate);
  const TDayAndTime endDate = Split(event.EndDate);
  const TDayAndTime startTime = Split(event.StartTime);
  const TDayAndTime endTime = Split(event.EndTime);
  if (!startDate.valid || !endDate.valid || !startTime.valid || !endTime.valid) return false;
  // Both ends count as inside. The date fields matter only by their day and the time fields only
  // by their time of day, so a start time later than the end time matches nothing.
  return now.day >= startDate.day && now.day <= endDate.day && now.ms >= startTime.ms &&
         now.ms <= endTime.ms;
}

// At least `interval` whole units from the last run to now; an event that
// never ran has waited long enough.
bool WaitedLongEnough(const TConfigEvent& event, TDateTime now,
                      int64_t (*unitsBetween)(TDateTime, TDateTime)) {
  if (event.LastRun == 0) return true;
  return unitsBetween(event.LastRun, now) >= int64_t{event.Interval};
}

bool IsMonthlyDay(const TConfigEvent& event, TDateTime now) {
  const varnis::platform::DateParts today = varnis::platform::DecodeDate(now);
  // The month is range-checked before it serves as an index, because Months is counted from 0.
  if (today.month < 1 || today.month > 12 || !event.Months[today.month - 1]) return false;
  // Codes 1 to 31 are plain days of the month, so 31 never matches in a 30-day month. Other codes
  // are left to the weekday rule.
  if (event.DayCode >= 1 && event.DayCode <= 31) return today.day == event.DayCode;
  return IsWeekdayOccurrence(event.DayCode, event.Weekday, now);
}

}  // namespace

bool IsEventDue(const TConfigEvent& event, TDateTime now) {
  const TDayAndTime at = Split(now);
  if (!at.valid || !WithinWindows(event, at)) return false;
  switch (static_cast<TRunKind>(event.RunKind)) {
    case TRunKind::rkOnce:
      return event.LastRun == 0;
    case TRunKind::rkHourly:
      return WaitedLongEnough(event, now, &HoursBetween);
    case TRunKind::rkDaily:
      return WaitedLongEnough(event, now, &DaysBetween);
    case TRunKind::rkWeekly: {
      const int weekday = varnis::platform::DayOfWeek(now);
      return weekday >= 1 && weekday <= 7 && event.Days[weekday - 1] &&
             WaitedLongEnough(event, now, &WeeksBetween);
    }
    case TRunKind::rkMonthly: {
      const TDayAndTime lastRun = Split(event.LastRun);
      // Monthly runs ignore Interval; comparing day numbers is what stops a second run on the same
      // day.
      const bool ranToday = event.LastRun != 0 && lastRun.valid && lastRun.day == at.day;
      return !ranToday && IsMonthlyDay(event, now);
    }
  }
  // Reached when RunKind holds a number outside the known kinds.
  return false;
}

TDateTime EventPendingRun(const TConfigEvent& event, TDateTime now) {
  if (static_cast<TRunKind>(event.RunKind) == TRunKind::rkHourly) return now;
  const TDayAndTime at = Split(now);
  const TDayAndTime startTime = Split(event.StartTime);
  if (!at.valid || !startTime.valid) return now;
  // With a start time of 22:00, a moment at 01:00 belongs to the start on the day before, and one
  // at 23:00 to the same day's.
  const int64_t day = at.ms < startTime.ms ? at.day - 1 : at.day;
  TDateTime pending = now;
  TimestampToDateTime(day * kMsPerDay + startTime.ms, pending);
  return pending;
}

}  // namespace korvex
