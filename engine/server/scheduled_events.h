// When a scheduled event of the server is due, and what its last run becomes
// when a run completes.
//
// An event runs only on days from its start date to its end date and at
// times of day from its start time to its end time (both ends included, to
// the millisecond). Within those windows:
//   once      never ran yet;
//   hourly    at least `Interval` whole hours since the last run;
//   daily     at least `Interval` whole days since the last run;
//   weekly    at least `Interval` whole weeks since the last run, and today's
//             day flag is set;
//   monthly   today's month flag is set and today is the day code's day
//             (1..31: that day of the month; 32..35: the first to fourth
//             `Weekday` of the month; 36: its last), and the event has not
//             completed a run today: a monthly event runs once on its day,
//             not at every check inside its time window;
//   any other run kind is never due.
// An event that never ran (last run 0) counts as having waited long enough.
// Interval 0 makes an hourly, daily or weekly event due at every check
// inside its windows.
//
// The last run a completed run leaves: for an hourly event the time of the
// check that started it; for every other kind that day's start time (the
// previous day's when the run started before the start time), so a daily
// event that ran at 02:00:40 is due again the next day from 02:00 on.
//
// Local time. `now` is the local wall-clock time (the injectable clock), and
// every rule above reads it as such. Across a daylight-saving switch:
// - clocks forward (02:00 becomes 03:00): times of day in the skipped hour
//   never occur, so an event whose time window lies wholly inside that hour
//   does not run that day (a "once" event with such a window and a date
//   window of that one day never runs); an hourly event's span includes the
//   skipped hour, so its next run comes an hour early in real time;
// - clocks back (03:00 becomes 02:00): the repeated hour is seen twice, but
//   a day-based event that completed in it has a last run of that day and is
//   not due again that day; an hourly event's last run lies "ahead" of the
//   repeated local times, so its next run comes an hour late in real time.
//
// Pure functions; safe from any thread.
#pragma once

#include "engine/server/configuration_file.h"
#include "platform/core/date_time.h"

#include <cstdint>

namespace korvex {

enum class TRunKind : uint8_t {
  rkOnce = 0,
  rkHourly = 1,
  rkDaily = 2,
  rkWeekly = 3,
  rkMonthly = 4,
};

// True when `event` is due at the local date-time `now` by the rules above
// (whether it is running is the caller's question).
bool IsEventDue(const TConfigEvent& event, varnis::platform::TDateTime now);

// The last run a run started at `now` leaves when it completes.
varnis::platform::TDateTime EventPendingRun(const TConfigEvent& event,
                                            varnis::platform::TDateTime now);

}  // namespace korvex
