// Format settings of the engine's locales.
//
// Windows read these from its locale data; the engine knows a fixed set of
// locales (locale_catalog.h), so their formats are spelled out here, as
// Windows gives them without user overrides.

#include "engine/core/engine.h"

#include "engine/support/locale.h"

namespace korvex {

namespace {

using varnis::platform::FormatSettings;

const std::array<std::string, 12> kEnglishShortMonths = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const std::array<std::string, 12> kEnglishLongMonths = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};
const std::array<std::string, 7> kEnglishShortDays = {"Sun", "Mon", "Tue", "Wed",
                                                      "Thu", "Fri", "Sat"};
const std::array<std::string, 7> kEnglishLongDays = {
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// Hour part "hh" with a leading zero, else "h"; suffix " AMPM" for the
// 12-hour clock.
void SetTimeFormats(FormatSettings& format, bool leadingZero, bool twelveHours) {
  const std::string hour = leadingZero ? "hh" : "h";
  const std::string suffix = twelveHours ? " AMPM" : "";
  format.shortTimeFormat = hour + ":mm" + suffix;
  format.longTimeFormat = hour + ":mm:ss" + suffix;
}

// What an unknown locale falls back to.
TDataFormatSettings FallbackSettings() {
  TDataFormatSettings settings;
  settings.CurrencyString = "$";
  settings.CurrencyFormat = 0;
  settings.NegCurrFormat = 0;
  settings.CurrencyDecimals = 0;
  FormatSettings& f = settings.Format;
  f.thousandSeparator = ',';
  f.decimalSeparator = '.';
  f.dateSeparator = '/';
  f.shortDateFormat = "M/d/yyyy";
  f.longDateFormat = "dddd, MMMM dd, yyyy";
  f.timeSeparator = ':';
  f.timeAMString = "AM";
  f.timePMString = "PM";
  f.shortMonthNames = kEnglishShortMonths;
  f.longMonthNames = kEnglishLongMonths;
  f.shortDayNames = kEnglishShortDays;
  f.longDayNames = kEnglishLongDays;
  SetTimeFormats(f, true, false);
  return settings;
}

TDataFormatSettings AnsiSettings() {
  TDataFormatSettings settings = FallbackSettings();
  settings.CurrencyString.clear();
  settings.CurrencyDecimals = 2;
  FormatSettings& f = settings.Format;
  f.dateSeparator = '-';
  f.shortDateFormat = "yyyy-mm-dd";
  f.longDateFormat = "dddd, mmmm dd, yyyy";
  f.shortTimeFormat = "hh:mm";
  f.longTimeFormat = "hh:mm:ss";
  return settings;
}

TDataFormatSettings EnglishUSSettings() {
  TDataFormatSettings settings = FallbackSettings();
  settings.CurrencyDecimals = 2;
  settings.Format.longDateFormat = "dddd, MMMM d, yyyy";
  SetTimeFormats(settings.Format, false, true);
  return settings;
}

TDataFormatSettings GermanSettings() {
  TDataFormatSettings settings = FallbackSettings();
  settings.CurrencyString = "\xE2\x82\xAC";  // the euro sign
  settings.CurrencyFormat = 3;               // "1,00 €"
  settings.NegCurrFormat = 8;                // "-1,00 €"
  settings.CurrencyDecimals = 2;
  FormatSettings& f = settings.Format;
  const FormatSettings german;  // the platform's defaults are German
  f.thousandSeparator = '.';
  f.decimalSeparator = ',';
  f.dateSeparator = '.';
  f.shortDateFormat = "dd.MM.yyyy";
  f.longDateFormat = "dddd, d. MMMM yyyy";
  // Windows gives German no AM/PM texts; the fallbacks stand in.
  f.shortMonthNames = german.shortMonthNames;
  f.longMonthNames = german.longMonthNames;
  f.shortDayNames = german.shortDayNames;
  f.longDayNames = german.longDayNames;
  SetTimeFormats(f, true, false);
  return settings;
}

}  // namespace

TDataFormatSettings TDataEngine::GetLocaleFormatSettings(uint32_t localeId) const {
  switch (localeId) {
    case kAnsiLocaleId:
      return AnsiSettings();
    case kEnglishUSLocaleId:
      return EnglishUSSettings();
    case kGermanLocaleId:
    case kGermanPhoneBookLocaleId:
      return GermanSettings();
    default:
      return FallbackSettings();
  }
}

}  // namespace korvex
