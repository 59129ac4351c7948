// Number, date and time texts by the classic patterns.
//
// A FormatSettings value holds the separators, patterns and names that the
// texts follow; its defaults are the German ones (decimal ",", thousands ".",
// date "dd.mm.yyyy", time "hh:nn:ss", "März"). The process locale is never
// consulted: numbers go through std::to_chars/std::from_chars and the
// formatters below, so a setlocale() by Qt or anyone else changes nothing.
//
// There is one process-wide default. A program may replace it once at
// start-up, before other threads run; after that it is read-only. Every
// routine takes its settings explicitly (the default argument is that
// process-wide value), so code that needs other settings passes its own
// value and never swaps the default.
//
// Texts are UTF-8. Separators are single ASCII characters.
//
// The formatters and parsers are pure functions (the parsers read "now" from
// the injectable clock for two-digit years and two-part dates) and are safe
// from any thread.
#pragma once

#include "platform/core/date_time.h"

#include <array>
#include <string>
#include <string_view>

namespace varnis::platform {

struct FormatSettings {
  char thousandSeparator = '.';
  char decimalSeparator = ',';
  char dateSeparator = '.';
  char timeSeparator = ':';
  std::string shortDateFormat = "dd.mm.yyyy";
  std::string longDateFormat = "dddd, d. mmmm yyyy";
  std::string shortTimeFormat = "hh:nn";
  std::string longTimeFormat = "hh:nn:ss";
  std::string timeAMString = "AM";
  std::string timePMString = "PM";
  // January first.
  std::array<std::string, 12> shortMonthNames = {"Jan", "Feb", "Mrz", "Apr", "Mai", "Jun",
                                                 "Jul", "Aug", "Sep", "Okt", "Nov", "Dez"};
  std::array<std::string, 12> longMonthNames = {
      "Januar", "Februar", "M\xC3\xA4rz",  "April",   "Mai",      "Juni",
      "Juli",   "August",  "September", "Oktober", "November", "Dezember"};
  // Sunday first, as DayOfWeek counts.
  std::array<std::string, 7> shortDayNames = {"So", "Mo", "Di", "Mi", "Do", "Fr", "Sa"};
  std::array<std::string, 7> longDayNames = {"Sonntag",    "Montag",  "Dienstag", "Mittwoch",
                                             "Donnerstag", "Freitag", "Samstag"};
  // A two-digit year is placed in the hundred years that begin this many
  // years before the current year; 0 puts it into the current century.
  int twoDigitYearCenturyWindow = 50;
};

// The process-wide settings. Replace them only at start-up.
const FormatSettings& DefaultFormatSettings();
void SetDefaultFormatSettings(const FormatSettings& settings);

// A date-time as text by a classic pattern. Letters are case-insensitive:
//   c        short date, then a blank and the long time unless the time is 00:00:00.000
//   d dd     day;  ddd dddd short/long day name;  ddddd dddddd short/long date
//   m mm     month (minutes right after h or hh);  mmm mmmm short/long month name
//   yy yyyy  two-/four-digit year
//   h hh     hour (12-hour clock when an am/pm mark follows);  n nn minutes;  s ss seconds
//   z zzz    milliseconds;  t tt short/long time
//   am/pm a/p  the mark in the pattern's own letters;  ampm  timeAMString/timePMString
//   / :      the date and time separators of the settings
//   '...' "..."  literal text;  anything else is copied as it is.
std::string FormatDateTime(std::string_view pattern, TDateTime value,
                           const FormatSettings& settings = DefaultFormatSettings());

// A number as text by a classic pattern: up to three sections separated by
// ";" (positive, negative, zero; an empty or missing section falls back to
// the first, which then gets a leading "-" for negative values). In a section
// "0" is a digit that is always shown, "#" one shown only when significant,
// the first "." places the decimal separator, a "," anywhere turns on
// thousands grouping, "E+" "E-" "e+" "e-" followed by up to four "0" select
// scientific form, and '...' or "..." are literal text. Halves round away
// from zero on the shortest decimal form of the value, so 2.675 with "0.00"
// gives "2,68". An empty pattern gives FloatToStr.
std::string FormatFloat(std::string_view pattern, double value,
                        const FormatSettings& settings = DefaultFormatSettings());

// The general float text: at most 15 significant digits, no trailing zeros,
// scientific ("1,5E20", "1E-5") when the value is 1E15 or more or below 1E-4.
std::string FloatToStr(double value, const FormatSettings& settings = DefaultFormatSettings());

// Text to number: optional blanks, sign, digits with the decimal separator
// and an optional exponent; no thousands separators. False (value untouched)
// for anything else, including a value out of the range of a double.
bool TryStrToFloat(std::string_view text, double& value,
                   const FormatSettings& settings = DefaultFormatSettings());

// Text to date: two or three numbers separated by the date separator, in the
// order of the short date format (day, month, year for "dd.mm.yyyy"). Two
// numbers name a day of the current year. A year of one or two digits is
// placed by twoDigitYearCenturyWindow. False (value untouched) when the text
// is no valid date.
bool TryStrToDate(std::string_view text, TDateTime& value,
                  const FormatSettings& settings = DefaultFormatSettings());

// Text to time of day: hours, optionally ":" minutes, ":" seconds and the
// decimal separator with a fraction of a second (",5" is 500 ms; at most
// three digits), with an optional AM/PM mark before or after. False (value
// untouched) when the text is no valid time.
bool TryStrToTime(std::string_view text, TDateTime& value,
                  const FormatSettings& settings = DefaultFormatSettings());

// A date, a time, or a date followed by a time.
bool TryStrToDateTime(std::string_view text, TDateTime& value,
                      const FormatSettings& settings = DefaultFormatSettings());

}  // namespace varnis::platform
