// Free date entry: turns what a user types into a date editor into a date.
//
// A user may type only a day ("3"), a day and a month ("3.7"), a two-digit
// year ("3.7.12") or a full date, each optionally with a time of day
// ("3.7.2012 14:30", the time may stand anywhere). What is left out is taken
// from today, read from the injectable clock (platform/core/clock.h). The
// fields follow the short date format and the date separator of the format
// settings: the k-th part of the typed text, split at the separator, is the
// k-th distinct letter of the format ("dd.mm.yyyy": day, month, year).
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
//                current month ("erster Montag"); refused when the month has
//                no such day ("fünfter Freitag" in a month with four)
//   eTM, lTM     the first and the last day of the current month
// Each may be followed by "+" or "-" and a number of days ("morgen+2" is the
// day after the day after tomorrow). A date word gives a time of 00:00 except
// "jetzt".
//
// A text that is no date is refused and the caller keeps its old value:
// a part that is not a number ("abc", "3.x"), a time-only text ("14:30"),
// anything beside the date and one time of day, a text with more parts than
// the format has fields, a month outside 1 to 12, day 0, and a date the
// calendar cannot hold. Blanks around a part are ignored ("3. 7. 2012"). The field helpers below (HasDayPart and so
// on) keep their lenient answers for texts that are no date.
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

// The year part, cut before its first blank and trimmed, as a number passed
// through ExpandTwoDigitYear; 1899 when it is missing, empty, not a number or
// too large for 16 bits, and for a text that cannot be split.
std::uint16_t GetYearPart(std::string_view text,
                          const platform::FormatSettings& settings = platform::DefaultFormatSettings());

// Below 30: + 2000; 30 to 99: + 1900; 100 and above unchanged.
int ExpandTwoDigitYear(int year);

// The date of a typed text that is not a date word. The year is the typed
// one when it is 1900 or later after ExpandTwoDigitYear, else today's; month
// and day are the typed ones or today's; a day beyond the month's length is
// lowered to its last day ("31.2" is the 28th or 29th). A time of day found
// in the text is added. An empty text gives today. Answers false and leaves
// date unchanged for a text that is no date (see above).
bool SmartTextToDate(std::string_view text, TDateTime& date,
                     const platform::FormatSettings& settings = platform::DefaultFormatSettings());

// A date word, optionally with "+n" or "-n" days (see above). Answers false
// and leaves date unchanged when text is no date word.
bool DateWordToDate(std::string_view text, TDateTime& date);

// What a date editor does with its text: blanks at both ends are ignored; a
// date word, else SmartTextToDate. An empty text is no date here (the editor
// treats it as "no date"). Answers false and leaves date unchanged for a text
// that is no date.
bool TextToDate(std::string_view text, TDateTime& date,
                const platform::FormatSettings& settings = platform::DefaultFormatSettings());

// Start-up of free date entry: the date editors use TextToDate on their own;
// this writes the German texts and date words (InstallGermanEditorTexts).
void InitSmartDateEntry();

}  // namespace varnis::base
