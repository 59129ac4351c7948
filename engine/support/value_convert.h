// Conversion of stored values between the engine's data types, and the value
// texts of delimited-text import and export.
//
// ConvertFieldValue is the one routine that turns a value of any type into
// any other type in place; table restructuring and the SQL CAST use it. The
// buffer holds the source value in its stored form (field_types.h) at its
// start and receives the target value there. `bufferSize` is the number of
// bytes the caller owns; nothing outside them is read or written, and a
// buffer smaller than the source or target size is refused (false, buffer
// untouched).
//
// Where a target cannot hold a value exactly, the rules are:
//   - numbers are truncated toward zero into integers and rounded to four
//     decimals into BCD; decimals beyond the BCD's scale are dropped;
//   - an integer value outside the target's range keeps its low 16 or 32
//     bits (70000 into a smallint is 4464). This is what CAST has always
//     done, so the conversion succeeds, but `fit` reports kWrapped so that a
//     restructuring caller can refuse to store a different number than the
//     user wrote;
//   - a text (or bytes) longer than the target is cut to the target size
//     minus one and zero-terminated there; `fit` reports kCut;
//   - a value that cannot be converted (bad text, a number outside the
//     64-bit or currency range, a target not allowed for the source) gives
//     false and leaves the failure value of its rule: 0 for numbers, day
//     693594 (30 December 1899) for dates and timestamps, 0 ms for times,
//     zero bytes over the target size for a target not allowed.
// A boolean made from a number is stored as -1 (all bits set), one made from
// text as 1; readers test booleans for non-zero.
//
// Texts and text buffers hold Windows-1252. The value of BCD as text, and
// text read into BCD, use the decimal separator of the settings passed in
// (the user's); every other text uses the engine's literal forms
// (literals.h), which never depend on the settings.
//
// Time to timestamp takes today's date from the injectable clock
// (platform/core/clock.h); two-digit years of the import formats are placed
// by the settings' century window around the clock's current year.
//
// Pure functions apart from reading the clock; safe from any thread.
#pragma once

#include "engine/support/field_types.h"
#include "platform/core/date_time.h"
#include "platform/core/format_settings.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvex {

using varnis::platform::TDateTime;

// How a successful conversion kept the value.
enum class ValueFit : uint8_t {
  kExact,    // the target holds the value (after the truncation and rounding rules)
  kWrapped,  // an integer outside the target's range: only its low bits were kept
  kCut,      // a text or byte value longer than the target was cut
};

bool ConvertFieldValue(uint8_t fromType, int32_t fromSize, int32_t fromScale, uint8_t toType,
                       int32_t toSize, int32_t toScale, uint8_t* buffer, size_t bufferSize,
                       ValueFit* fit = nullptr,
                       const varnis::platform::FormatSettings& settings =
                           varnis::platform::DefaultFormatSettings());

// The year of today's date (from the injectable clock).
int CurrentYear();

// Import formats. The date format names the order of day, month and year by
// the letters D, M, Y (either case; a run of one letter counts once) and the
// separator by its first other character ("dd.mm.yy", "yyyy-mm-dd"). The
// time format names hours, minutes, seconds and milliseconds by H, M, S, Z
// and may hold "AM"/"PM" (either case) for the 12-hour clock ("hh:mm:ss",
// "hh:mm AM/PM"); pieces are separated by its first other character, and the
// last piece may follow a ".". A year of at most two characters is placed in
// the hundred years that begin `twoDigitYearCenturyWindow` years before the
// current year. Raise EConvertError ("'%s' is not a valid date", "... time",
// "... date and time") on a text that does not fit.
TDateTime ParseDateWithFormat(std::string_view text, std::string_view format,
                              const varnis::platform::FormatSettings& settings =
                                  varnis::platform::DefaultFormatSettings());
TDateTime ParseTimeWithFormat(std::string_view text, std::string_view format);
// The date before the first blank, the time after it.
TDateTime ParseDateTimeWithFormats(std::string_view text, std::string_view dateFormat,
                                   std::string_view timeFormat,
                                   const varnis::platform::FormatSettings& settings =
                                       varnis::platform::DefaultFormatSettings());

// The buffer holds a zero-terminated text (within bufferSize); it is replaced
// by the stored date (day number), time (ms) or timestamp. On a bad text the
// stored form of 30 December 1899, 00:00 is written and the result is false.
// Other types: nothing happens, true.
bool EngineTextToDateTimeValue(uint8_t* buffer, size_t bufferSize, uint8_t type);
bool FormattedTextToDateTimeValue(uint8_t* buffer, size_t bufferSize, uint8_t type,
                                  std::string_view dateFormat, std::string_view timeFormat,
                                  const varnis::platform::FormatSettings& settings =
                                      varnis::platform::DefaultFormatSettings());

// The buffer holds a stored date, time or timestamp; it is replaced by its
// text in the given formats (the platform's pattern letters, FormatDateTime;
// a timestamp is the date, a blank and the time). False with an empty text
// when the value is no valid date-time or the text does not fit the buffer.
// Other types: nothing happens, true.
bool DateTimeValueToFormattedText(uint8_t* buffer, size_t bufferSize, uint8_t type,
                                  std::string_view dateFormat, std::string_view timeFormat,
                                  const varnis::platform::FormatSettings& settings =
                                      varnis::platform::DefaultFormatSettings());

// The buffer holds a zero-terminated number text with `decimalChar` as its
// decimal point; it is replaced by the stored float, or BCD with `scale`.
// On a bad text 0 (the zero BCD with the scale) is stored, false. Other
// types: nothing, true.
bool FormattedTextToNumberValue(uint8_t* buffer, size_t bufferSize, uint8_t type, int32_t scale,
                                char decimalChar);
// The stored float or BCD is replaced by its text (general format, 15
// significant digits; BCD with up to four decimals) with `decimalChar`.
// False with an empty text when it does not fit the buffer. Other types:
// nothing, true.
bool NumberValueToFormattedText(uint8_t* buffer, size_t bufferSize, uint8_t type, char decimalChar);

// Numbers as text with a given decimal character. The readers raise
// EConvertError on bad text or a value out of range.
double TextToFloatWithSeparator(std::string_view text, char decimalChar);
Currency TextToCurrencyWithSeparator(std::string_view text, char decimalChar);
std::string FloatToTextWithSeparator(char decimalChar, double value);
std::string CurrencyToTextWithSeparator(char decimalChar, Currency value);

}  // namespace korvex
