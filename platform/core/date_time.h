// Dates and times as the classic run-time keeps them.
//
// A TDateTime is a double: the whole part counts days since 30 December 1899,
// the fraction is the time of day. The engine keeps its own day numbers
// (day 1 = 1 January of year 1, so 1899-12-30 is day 693594); the helpers here
// convert between the two forms and are the one place that does so.
//
// Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>

namespace varnis::platform {

using TDateTime = double;

inline constexpr int32_t kDayNumberOf18991230 = 693594;
inline constexpr int64_t kMsPerDay = 86'400'000;

struct DateParts {
  int year = 0, month = 0, day = 0;
  friend bool operator==(const DateParts&, const DateParts&) = default;
};
struct TimeParts {
  int hour = 0, minute = 0, second = 0, millisecond = 0;
  friend bool operator==(const TimeParts&, const TimeParts&) = default;
};

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);  // 0 for a month outside 1..12

// Day number (1 January of year 1 = 1) of a valid date in years 1..9999.
std::optional<int32_t> DateToDayNumber(const DateParts& d);
// The date of a day number in 1..3652059; std::nullopt outside.
std::optional<DateParts> DayNumberToDate(int32_t dayNumber);

std::optional<TDateTime> EncodeDate(int year, int month, int day);
std::optional<TDateTime> EncodeTime(int hour, int minute, int second, int millisecond);
DateParts DecodeDate(TDateTime dt);
TimeParts DecodeTime(TDateTime dt);  // rounded to the nearest millisecond

// Day of week of a date-time, 1 = Sunday .. 7 = Saturday (the classic numbering).
int DayOfWeek(TDateTime dt);

}  // namespace varnis::platform
