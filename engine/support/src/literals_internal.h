// Private helpers of the literal texts and value conversions: exact number
// texts and readings, and the exact parts (day number, milliseconds) behind
// the engine's date, time and timestamp literals.
//
// The readings here report failure by returning false; the public routines
// turn that into the conversion error the caller expects. Pure functions.
#pragma once

#include "engine/support/field_types.h"
#include "platform/core/date_time.h"
#include "platform/core/format_settings.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace korvex::literals_detail {

// Message patterns of the conversion errors; "%s" stands for the text that
// was refused.
inline constexpr std::string_view kInvalidDate = "'%s' is not a valid date";
inline constexpr std::string_view kInvalidTime = "'%s' is not a valid time";
inline constexpr std::string_view kInvalidDateTime = "'%s' is not a valid date and time";
inline constexpr std::string_view kInvalidFloat = "'%s' is not a valid floating point value";

// The classic integer readings (StringToInteger and its 64-bit twin):
// leading blanks, a sign, decimal digits or hexadecimal ones after "$" or
// "0x". False for anything else and for a value outside the type.
bool ReadInt64(std::string_view text, int64_t& value);
bool ReadInt32(std::string_view text, int32_t& value);

// Currency as text: the integer digits, then the separator and up to four
// decimals without trailing zeros ("123.45", "-0.007", "100").
std::string CurrencyText(Currency value, char decimalSeparator);
// A magnitude with its sign as currency; false outside the 64-bit range
// (the negative side holds one more than the positive).
bool SignedCurrency(unsigned __int128 magnitude, bool negative, Currency& value);

// Currency from text: blanks, sign, digits, separator, digits, optional
// exponent, blanks. Exact; beyond four decimals halves go to the even
// neighbour. False for bad text and for a value outside the 64-bit range.
bool ReadCurrency(std::string_view text, char decimalSeparator, Currency& value);

// The general float text (15 significant digits) and the float reading of
// the platform, with the given decimal separator.
std::string FloatText(double value, char decimalSeparator);
bool ReadFloat(std::string_view text, char decimalSeparator, double& value);

// Format settings that differ from the German defaults only in the decimal
// separator; used where the separator is fixed by the caller, not the user.
const varnis::platform::FormatSettings& SettingsWithDecimal(char decimalSeparator);

// The text up to the first zero byte within `size` bytes.
std::string_view ZeroTerminatedText(const uint8_t* buffer, size_t size);

// Engine literal texts from exact parts. False when the parts are no valid
// date (day number outside 1..3652059) or time (outside 0..86399999 ms).
bool DayNumberText(int32_t dayNumber, std::string& text);
bool TimeOfDayText(int32_t ms, std::string& text);

// Engine literal readings into exact parts; false on a bad text.
bool ParseEngineDate(std::string_view text, int32_t& dayNumber);
bool ParseEngineTime(std::string_view text, int32_t& ms);
bool ParseEngineTimestamp(std::string_view text, int32_t& dayNumber, int32_t& ms);

// A classic date-time split into day number and milliseconds of the day,
// rounded to the nearest millisecond. False for a value that is not finite
// or lies outside the years 1..9999.
bool SplitDateTime(varnis::platform::TDateTime value, int32_t& dayNumber, int32_t& ms);
varnis::platform::TDateTime JoinDateTime(int32_t dayNumber, int32_t ms);

// Hours, minutes, seconds, milliseconds to milliseconds of the day; false
// outside 0..23, 0..59, 0..59, 0..999.
bool EncodeTimeMs(int64_t hour, int64_t minute, int64_t second, int64_t millisecond, int32_t& ms);
// Year, month, day to a day number; false for no valid date in 1..9999.
bool EncodeDayNumber(int64_t year, int64_t month, int64_t day, int32_t& dayNumber);

// ASCII upper-casing of a copy (the literal words are plain ASCII).
std::string AsciiUpper(std::string_view text);
std::string_view TrimBlanks(std::string_view text);

}  // namespace korvex::literals_detail
