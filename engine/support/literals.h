// The engine's literal texts of values, and the tests whether a text is one.
//
// The engine writes and reads values as text in one fixed form that never
// depends on the user's settings: in SQL and filter constants, in the
// default, minimum and maximum values of field descriptors, in conversions
// between text and other types and when old tables are upgraded. Those texts
// are stored in table files, so the forms below must stay as they are:
//
//   date       2024-03-05   (year at least 4 digits, month and day 2 digits;
//                            read: three decimal numbers separated by "-")
//   time       14:05, 14:05:09, 14:05:09.007   (24-hour clock; the seconds
//              are written when seconds or milliseconds are not 0, the
//              milliseconds when they are not 0, always as three digits;
//              read: hours ":" minutes [":" seconds ["." milliseconds]], the
//              milliseconds as a plain decimal count, so ".5" and ".005" are
//              both 5 ms as older engines wrote them; "AM" or "PM" anywhere
//              switches to the 12-hour clock)
//   timestamp  the date, one blank, the time; read also a time alone (on
//              30 December 1899) or a date alone (at midnight)
//   boolean    "True" / "False"; read in any letter case
//   float      the general float text with 15 significant digits and "."
//   currency   up to four decimals without trailing zeros and "."
//
// Texts are Windows-1252 bytes like every engine text; the literal forms
// themselves are plain ASCII.
//
// The readers raise EConvertError with the engine's own messages ("'%s' is
// not a valid date", "... time", "... date and time", "... boolean"; numbers
// "'%s' is not a valid floating point value"). The Is...Text tests never
// raise. Pure functions; safe from any thread.
#pragma once

#include "engine/support/field_types.h"
#include "platform/core/date_time.h"
#include "platform/core/format_settings.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace korvex {

using varnis::platform::TDateTime;

// A text that could not be read as the value it should hold.
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Raises EConvertError with `format`, its "%s" replaced by `text`.
[[noreturn]] void RaiseConvertError(std::string_view format, std::string_view text);

// Writers. A date-time that is no valid date (not finite, outside the years
// 1..9999) raises EConvertError.
std::string DateToEngineText(TDateTime value);
std::string TimeToEngineText(TDateTime value);
std::string TimestampToEngineText(TDateTime value);
std::string BooleanToEngineText(bool value);
std::string FloatToEngineText(double value);
std::string CurrencyToEngineText(Currency value);

// Readers; raise EConvertError on a bad text. A time alone is a date-time of
// day 0 (30 December 1899).
TDateTime EngineTextToDate(std::string_view text);
TDateTime EngineTextToTime(std::string_view text);
TDateTime EngineTextToTimestamp(std::string_view text);
bool EngineTextToBoolean(std::string_view text);
double EngineTextToFloat(std::string_view text);
Currency EngineTextToCurrency(std::string_view text);

// The same literals on the stored forms, exact to the millisecond: day
// numbers (1 January of the year 1 = 1), milliseconds of the day, and
// timestamps as day number x 86,400,000 + milliseconds. Writers raise
// EConvertError for a value that is no valid date or time.
std::string DayNumberToEngineText(int32_t dayNumber);
std::string TimeMsToEngineText(int32_t ms);
std::string TimestampMsToEngineText(int64_t ms);
int32_t EngineTextToDayNumber(std::string_view text);
int32_t EngineTextToTimeMs(std::string_view text);
int64_t EngineTextToTimestampMs(std::string_view text);

// Text tests.
bool IsWordText(std::string_view text);      // integer 0..65535
bool IsIntegerText(std::string_view text);   // 32-bit integer
bool IsSmallIntText(std::string_view text);  // integer -32768..32767
bool IsLargeIntText(std::string_view text);  // 64-bit integer
bool IsBooleanText(std::string_view text);
bool IsFloatText(std::string_view text);
bool IsCurrencyText(std::string_view text);
bool IsDateText(std::string_view text);
bool IsTimestampText(std::string_view text);
bool IsTimeText(std::string_view text);
// In the user's format (the given settings): date, date and time, time.
bool IsLocalDateText(std::string_view text, const varnis::platform::FormatSettings& settings =
                                                varnis::platform::DefaultFormatSettings());
bool IsLocalDateTimeText(std::string_view text, const varnis::platform::FormatSettings& settings =
                                                    varnis::platform::DefaultFormatSettings());
bool IsLocalTimeText(std::string_view text, const varnis::platform::FormatSettings& settings =
                                                varnis::platform::DefaultFormatSettings());

}  // namespace korvex
