/*
 * Converts dates, times, booleans and numbers between values and the engine's own text form, which
 * does not depend on local settings. The parsers in literals_detail report failure as false; the
 * EngineTextTo functions turn that into EConvertError, while the matching Is...Text checks use the
 * same parsers and drop the value. Dates travel as day numbers and times as milliseconds within a
 * day, and TDateTime values are split or joined at the edges. The IsLocal checks stand apart and
 * follow the caller's format settings.
 */
#include "engine/support/literals.h"

#include "engine/support/src/literals_internal.h"

#include <cmath>

namespace korvex {

namespace ld = literals_detail;
namespace vp = varnis::platform;

namespace {

using ld::kInvalidDate, ld::kInvalidDateTime, ld::kInvalidFloat, ld::kInvalidTime;

constexpr std::string_view kInvalidBoolean = "'%s' is not a valid boolean";
constexpr std::string_view kInvalidEncode = "Invalid argument to date encode";

// The value must lie in 0 to 99; beyond that the first character would no longer be a digit.
void AppendTwoDigits(std::string& out, int value) {
  out += static_cast<char>('0' + value / 10);
  out += static_cast<char>('0' + value % 10);
}

std::string ToText(TDateTime value, bool withDate, bool withTime) {
  int32_t day = 0;
  int32_t ms = 0;
  // A single split feeds both halves, so date and time belong to the same value, and a failed
  // split throws before any text is built.
  if (!ld::SplitDateTime(value, day, ms)) throw EConvertError(std::string(kInvalidEncode));
  std::string date, time;
  if (withDate) ld::DayNumberText(day, date);
  if (withTime) ld::TimeOfDayText(ms, time);
  if (withDate && withTime) return date + " " + time;
  return withDate ? date : time;
}

}  // namespace

namespace literals_detail {

// On a day number without a date the result is false and text keeps its old content.
bool DayNumberText(int32_t dayNumber, std::string& text) {
  const auto date = vp::DayNumberToDate(dayNumber);
  if (!date) return false;
  std::string year = std::to_string(date->year);
  // Short years are padded to four digits, so year 33 gives "0033"; longer years keep all their
  // digits.
  text.assign(year.size() < 4 ? 4 - year.size() : 0, '0');
  text += year;
  text += '-';
  AppendTwoDigits(text, date->month);
  text += '-';
  AppendTwoDigits(text, date->day);
  return true;
}

// Seconds are written whenever seconds or milliseconds are not 0, and the
// milliseconds with three digits: a time must read back as the same time,
// and ".5" would tell a reader half a second where 5 ms are meant.
bool TimeOfDayText(int32_t ms, std::string& text) {
  if (ms < 0 || ms >= kMsPerEngineDay) return false;
  // Each part is cut out by division and remainder: 3723004 ms gives hour 1, minute 62 % 60 = 2,
  // second 3723 % 60 = 3 and 4 ms, written "01:02:03.004".
  const int hour = ms / 3600000;
  const int minute = ms / 60000 % 60;
  const int second = ms / 1000 % 60;
  const int millisecond = ms % 1000;
  text.clear();
  AppendTwoDigits(text, hour);
  text += ':';
  AppendTwoDigits(text, minute);
  if (second != 0 || millisecond != 0) {
    text += ':';
    AppendTwoDigits(text, second);
    if (millisecond != 0) {
      text += '.';
      text += static_cast<char>('0' + millisecond / 100);
      AppendTwoDigits(text, millisecond % 100);
    }
  }
  return true;
}

// The first two dashes separate year, month and day, so "2024-3-5" splits into 2024, 3 and 5. A
// leading minus counts as the first dash and leaves the year empty. EncodeDayNumber has the last
// word on whether the three numbers form a date.
bool ParseEngineDate(std::string_view text, int32_t& dayNumber) {
  const size_t first = text.find('-');
  if (first == std::string_view::npos) return false;
  const std::string_view rest = text.substr(first + 1);
  const size_t second = rest.find('-');
  if (second == std::string_view::npos) return false;
  int32_t year = 0, month = 0, day = 0;
  if (!ld::ReadInt32(text.substr(0, first), year) || !ld::ReadInt32(rest.substr(0, second), month) ||
      !ld::ReadInt32(rest.substr(second + 1), day))
    return false;
  return EncodeDayNumber(year, month, day, dayNumber);
}

bool ParseEngineTime(std::string_view text, int32_t& ms) {
  std::string work(text);
  // The marker is searched for in an upper-cased copy but erased from work at the same index, so
  // AsciiUpper must keep the length of the text.
  const std::string upper = AsciiUpper(work);
  bool twelveHour = false;
  int offset = 0;
  if (size_t at = upper.find("AM"); at != std::string::npos) {
    work.erase(at, 2);
    twelveHour = true;
  } else if (size_t pm = upper.find("PM"); pm != std::string::npos) {
    work.erase(pm, 2);
    twelveHour = true;
    offset = 12;
  }
  // Trimming comes after the marker is erased, which can leave a blank at the end: "10:30 PM"
  // becomes "10:30 ". The views taken from here on point into work, so it must not change any
  // more.
  const std::string_view trimmed = TrimBlanks(work);
  const size_t colon = trimmed.find(':');
  // Hours alone are not enough: "10 PM" has no colon and fails.
  if (colon == std::string_view::npos) return false;
  int32_t hour = 0, minute = 0, second = 0, millisecond = 0;
  if (!ReadInt32(trimmed.substr(0, colon), hour)) return false;
  const std::string_view rest = trimmed.substr(colon + 1);
  const size_t colon2 = rest.find(':');
  if (colon2 == std::string_view::npos) {
    if (!ReadInt32(rest, minute)) return false;
  } else {
    if (!ReadInt32(rest.substr(0, colon2), minute)) return false;
    const std::string_view secondsPart = rest.substr(colon2 + 1);
    // The digits after the dot are a whole number of milliseconds and not a decimal fraction: ".5"
    // means 5 ms, just as ".005" does. TimeOfDayText writes three digits to match.
    const size_t dot = secondsPart.find('.');
    if (dot == std::string_view::npos) {
      if (!ReadInt32(secondsPart, second)) return false;
    } else if (!ReadInt32(secondsPart.substr(0, dot), second) ||
               !ReadInt32(secondsPart.substr(dot + 1), millisecond)) {
      return false;
    }
  }
  // 12 AM becomes hour 0 and 12 PM stays 12, while 3 PM becomes 15. Without a marker the hour is
  // used as read.
  if (twelveHour) {
    if (hour == 12 && offset == 0)
      hour = 0;
    else if (hour != 12)
      hour += offset;
  }
  return EncodeTimeMs(hour, minute, second, millisecond, ms);
}

// The first blank divides date from time, so "2024-01-05 10:30 PM" still hands "10:30 PM" to the
// time parser. A time on its own must not contain a blank: "10:30 PM" would have "10:30" read as a
// date and fail.
bool ParseEngineTimestamp(std::string_view text, int32_t& dayNumber, int32_t& ms) {
  const size_t blank = text.find(' ');
  if (blank != std::string_view::npos)
    return ParseEngineDate(text.substr(0, blank), dayNumber) &&
           ParseEngineTime(text.substr(blank + 1), ms);
  if (text.find(':') != std::string_view::npos) {
    // A time without a date gets the same day that EngineTextToTime uses, so both functions join
    // it to the same TDateTime. A date without a time gets 0 ms below.
    dayNumber = kDayNumberOfDateTimeZero;
    return ParseEngineTime(text, ms);
  }
  ms = 0;
  return ParseEngineDate(text, dayNumber);
}

}  // namespace literals_detail

// Only the first %s is replaced, and a format without one is used as it is. The function does not
// return.
void RaiseConvertError(std::string_view format, std::string_view text) {
  std::string message(format);
  if (const size_t at = message.find("%s"); at != std::string::npos)
    message.replace(at, 2, text);
  throw EConvertError(message);
}

std::string DateToEngineText(TDateTime value) { return ToText(value, true, false); }
std::string TimeToEngineText(TDateTime value) { return ToText(value, false, true); }
std::string TimestampToEngineText(TDateTime value) { return ToText(value, true, true); }

std::string BooleanToEngineText(bool value) { return value ? "True" : "False"; }

// The fixed dot matches the one EngineTextToFloat and EngineTextToCurrency read.
std::string FloatToEngineText(double value) { return ld::FloatText(value, '.'); }
std::string CurrencyToEngineText(Currency value) { return ld::CurrencyText(value, '.'); }

std::string DayNumberToEngineText(int32_t dayNumber) {
  std::string text;
  if (!ld::DayNumberText(dayNumber, text)) throw EConvertError(std::string(kInvalidEncode));
  return text;
}

std::string TimeMsToEngineText(int32_t ms) {
  std::string text;
  if (!ld::TimeOfDayText(ms, text)) throw EConvertError(std::string(kInvalidEncode));
  return text;
}

std::string TimestampMsToEngineText(int64_t ms) {
  // Negative input is refused before the division, which would round toward zero and leave a
  // negative remainder as the time of day.
  if (ms < 0) throw EConvertError(std::string(kInvalidEncode));
  const int64_t day = ms / kMsPerEngineDay;
  // The day is checked while still 64 bits wide; narrowed first, a large count could turn into a
  // different, valid-looking day.
  if (day > INT32_MAX) throw EConvertError(std::string(kInvalidEncode));
  return DayNumberToEngineText(static_cast<int32_t>(day)) + " " +
         TimeMsToEngineText(static_cast<int32_t>(ms % kMsPerEngineDay));
}

int32_t EngineTextToDayNumber(std::string_view text) {
  int32_t day = 0;
  if (!ld::ParseEngineDate(text, day)) RaiseConvertError(kInvalidDate, text);
  return day;
}

int32_t EngineTextToTimeMs(std::string_view text) {
  int32_t ms = 0;
  if (!ld::ParseEngineTime(text, ms)) RaiseConvertError(kInvalidTime, text);
  return ms;
}

int64_t EngineTextToTimestampMs(std::string_view text) {
  int32_t day = 0, ms = 0;
  if (!ld::ParseEngineTimestamp(text, day, ms)) RaiseConvertError(kInvalidDateTime, text);
  // Widening the day first makes the multiplication run in 64 bits. This is the reverse of the
  // split in TimestampMsToEngineText.
  return int64_t{day} * kMsPerEngineDay + ms;
}

TDateTime EngineTextToDate(std::string_view text) {
  return ld::JoinDateTime(EngineTextToDayNumber(text), 0);
}

TDateTime EngineTextToTime(std::string_view text) {
  return ld::JoinDateTime(kDayNumberOfDateTimeZero, EngineTextToTimeMs(text));
}

TDateTime EngineTextToTimestamp(std::string_view text) {
  int32_t day = 0, ms = 0;
  if (!ld::ParseEngineTimestamp(text, day, ms)) RaiseConvertError(kInvalidDateTime, text);
  return ld::JoinDateTime(day, ms);
}

bool EngineTextToBoolean(std::string_view text) {
  const std::string upper = ld::AsciiUpper(text);
  if (upper == "TRUE") return true;
  if (upper == "FALSE") return false;
  // No return follows because this call throws.
  RaiseConvertError(kInvalidBoolean, text);
}

double EngineTextToFloat(std::string_view text) {
  double value = 0;
  if (!ld::ReadFloat(text, '.', value)) RaiseConvertError(kInvalidFloat, text);
  return value;
}

Currency EngineTextToCurrency(std::string_view text) {
  Currency value = 0;
  if (!ld::ReadCurrency(text, '.', value)) RaiseConvertError(kInvalidFloat, text);
  return value;
}

// The number is read as 32 bits and then checked for range, so "65536" and "-1" parse but are
// refused.
bool IsWordText(std::string_view text) {
  int32_t v = 0;
  return ld::ReadInt32(text, v) && v >= 0 && v <= 65535;
}

bool IsIntegerText(std::string_view text) {
  int32_t v = 0;
  return ld::ReadInt32(text, v);
}

bool IsSmallIntText(std::string_view text) {
  int32_t v = 0;
  return ld::ReadInt32(text, v) && v >= -32768 && v <= 32767;
}

bool IsLargeIntText(std::string_view text) {
  int64_t v = 0;
  return ld::ReadInt64(text, v);
}

// The accepted words, in any letter case, must stay the same as in EngineTextToBoolean, which has
// its own comparison.
bool IsBooleanText(std::string_view text) {
  const std::string upper = ld::AsciiUpper(text);
  return upper == "TRUE" || upper == "FALSE";
}

bool IsFloatText(std::string_view text) {
  double v = 0;
  return ld::ReadFloat(text, '.', v);
}

bool IsCurrencyText(std::string_view text) {
  Currency v = 0;
  return ld::ReadCurrency(text, '.', v);
}

bool IsDateText(std::string_view text) {
  int32_t day = 0;
  return ld::ParseEngineDate(text, day);
}

bool IsTimestampText(std::string_view text) {
  int32_t day = 0, ms = 0;
  return ld::ParseEngineTimestamp(text, day, ms);
}

bool IsTimeText(std::string_view text) {
  int32_t ms = 0;
  return ld::ParseEngineTime(text, ms);
}

// The caller's settings decide what is accepted, so a text that passes here may fail IsDateText,
// and the other way round.
bool IsLocalDateText(std::string_view text, const vp::FormatSettings& settings) {
  TDateTime v = 0;
  return vp::TryStrToDate(text, v, settings);
}

bool IsLocalDateTimeText(std::string_view text, const vp::FormatSettings& settings) {
  TDateTime v = 0;
  return vp::TryStrToDateTime(text, v, settings);
}

bool IsLocalTimeText(std::string_view text, const vp::FormatSettings& settings) {
  TDateTime v = 0;
  return vp::TryStrToTime(text, v, settings);
}

}  // namespace korvex
