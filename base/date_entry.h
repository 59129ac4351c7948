// Free date entry: turns what a user types into a date editor into a date.
//
// A user may type only a day ("3"), a day and a month ("3.7"), a two-digit
// year ("3.7.12") or a full date, each optionally with a time of day
// ("3.7.2012 14:30"). What is left out is taken from today, read from the
// injectable clock (platform/core/clock.h). The fields follow the short date
// format and the date separator of the format settings: the k-th part of the
// typed text, split at the separator, is the k-th distinct letter of the
// format ("dd.mm.yyyy": day, month, year); an empty part between two
// separators drops its field, so later parts move up one field.
//
// Date words are recognised first (DateWordToDate). They are the current
// platform texts "cxSDateToday" to "cxSDateNow" (platform_texts.h), compared
// without regard to case; after InstallGermanEditorTexts they mean:
//   heute        today
//   gestern      yesterday
//   morgen       tomorrow
//   jetzt        today with the present time of day
//   Montag ... Sonntag
//                the next day of that name, today included (on a Monday
//                "Montag" is today)
//   erster ... siebter
//                alone: that day of the current month ("dritter" is the 3rd);
//                before a weekday: that occurrence of the weekday in the
//                current month ("erster Montag")
//   eTM, lTM     the first and the last day of the current month
// Each may be followed by "+" or "-" and a number of days ("morgen+2" is the
// day after the day after tomorrow). A date word gives a time of 00:00 except
// "jetzt". Date words that name no day ("fünfter Freitag" in a month with
// four, an offset beyond the calendar) are refused.
//
// Every other text is read by SmartTextToDate, part by part:
// - a part is a number when it is an optional "+" and decimal digits, blanks
//   around them ignored ("-3", "3 7", "abc" and "14:30" are no numbers);
// - the year part counts up to its first blank (blanks in front of it are
//   skipped): "3.7.2012 abc" is 3 July 2012. A year part that is no number,
//   or a year 100 to 1899 after ExpandTwoDigitYear, gives today's year;
// - a day or month part that is no number gives 1, so "abc" and "3 7" are
//   the 1st of the current month, and "14:30" is the 1st at 14:30 (the time
//   stands in the day's place); a day beyond the month's length is lowered
//   to its last day ("31.2" is the 28th or 29th);
// - the first time of day found anywhere in the text (ParseTimeText,
//   command_line.h) is added: "3.7.2012 14:30", "14:30:15 3.7.2012".
// Only a text that no rule reads is refused, and the caller keeps its old
// value: more parts than the format has fields ("1.2.3.4"), a month outside
// 1 to 12, day 0, and a year the calendar cannot hold ("3.7.12345").
//
// Pure functions apart from the clock and the platform texts; safe from any
// thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/date_time.h"
#include "platform/core/format_settings.h"

namespace varnis::base {

using platform::TDateTime;

// The date field list of text: "letter=part" entries separated by ";", one
// for each distinct letter of the short date format other than the date
// separator and "/", in the order of their first appearance (the letter as it
// first appears). An entry holding a blank, a ";" or a quote is written in
// double quotes, inner quotes doubled. An empty part between two separators
// removes its field, so later parts move up one field. Throws EConversionError
// ("ungültiges Datum" in the current texts) when text has more parts than
// there are fields.
std::string SplitDateText(std::string_view text,
                          const platform::FormatSettings& settings = platform::DefaultFormatSettings());

// Whether the day ("d") / month ("m") field has a non-empty part; false for
// an empty text or one that cannot be split.
bool HasDayPart(std::string_view text,
                const platform::FormatSettings& settings = platform::DefaultFormatSettings());
bool HasMonthPart(std::string_view text,
                  const platform::FormatSettings& settings = platform::DefaultFormatSettings());

// The day / month part as a number; 1 when it is missing, empty, not a number
// or too large for 16 bits, and for a text that cannot be split.
std::uint16_t GetDayPart(std::string_view text,
                         const platform::FormatSettings& settings = platform::DefaultFormatSettings());
std::uint16_t GetMonthPart(std::string_view text,
                           const platform::FormatSettings& settings = platform::DefaultFormatSettings());

// The year part, up to its first blank (blanks in front skipped), as a number
// passed through ExpandTwoDigitYear; 1899 when it is missing, empty, not a
// number or too large for 16 bits, and for a text that cannot be split.
std::uint16_t GetYearPart(std::string_view text,
                          const platform::FormatSettings& settings = platform::DefaultFormatSettings());

// Below 30: + 2000; 30 to 99: + 1900; 100 and above unchanged.
int ExpandTwoDigitYear(int year);

// The date of a typed text that is not a date word, by the rules above. An
// empty text gives today. Answers false and leaves date unchanged for a text
// that no rule reads (see above).
bool SmartTextToDate(std::string_view text, TDateTime& date,
                     const platform::FormatSettings& settings = platform::DefaultFormatSettings());

// A date word, optionally with "+n" or "-n" days (see above). Answers false
// and leaves date unchanged when text is no date word or names no day.
bool DateWordToDate(std::string_view text, TDateTime& date);

// What a date editor does with its text: blanks at both ends are ignored; a
// date word, else SmartTextToDate. An empty text is no date here (the editor
// treats it as "no date"). Answers false and leaves date unchanged for date
// words that name no day and for a text SmartTextToDate refuses.
bool TextToDate(std::string_view text, TDateTime& date,
                const platform::FormatSettings& settings = platform::DefaultFormatSettings());

// Start-up of free date entry: the date editors use TextToDate on their own;
// this writes the German texts and date words (InstallGermanEditorTexts).
void InitSmartDateEntry();

}  // namespace varnis::base
