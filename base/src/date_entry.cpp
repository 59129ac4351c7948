#include "base/date_entry.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <vector>

#include "base/command_line.h"
#include "base/errors.h"
#include "base/platform_texts.h"
#include "platform/core/clock.h"

namespace varnis::base {

namespace {

using platform::FormatSettings;

struct DateField {
  char letter;       // as it first appears in the format
  std::string part;  // the typed part; empty when none was given
};
using DateFields = std::vector<DateField>;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

DateFields FieldsOfFormat(const FormatSettings& settings) {
  DateFields fields;
  for (const char c : settings.shortDateFormat) {
    // "/" in a pattern stands for the date separator.
    if (c == settings.dateSeparator || c == '/' || !IsLetter(c)) continue;
    bool listed = false;
    for (const DateField& f : fields) listed = listed || Lower(f.letter) == Lower(c);
    if (!listed) fields.push_back({c, {}});
  }
  return fields;
}

// Gives the typed parts to the fields in order. An empty part removes the
// field it would have gone to. std::nullopt when there are more parts (or
// removals) than fields.
std::optional<DateFields> SplitFields(std::string_view text, const FormatSettings& settings) {
  DateFields fields = FieldsOfFormat(settings);
  std::size_t next = 0;
  auto give = [&](std::string part) {
    if (next >= fields.size()) return false;
    if (part.empty()) {
      fields.erase(fields.begin() + static_cast<std::ptrdiff_t>(next));
    } else {
      fields[next++].part = std::move(part);
    }
    return true;
  };
  std::string part;
  for (const char c : text) {
    if (c == settings.dateSeparator) {
      if (!give(std::move(part))) return std::nullopt;
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty() && !give(std::move(part))) return std::nullopt;
  return fields;
}

const DateField* FindField(const DateFields& fields, char letter) {
  for (const DateField& f : fields)
    if (Lower(f.letter) == Lower(letter)) return &f;
  return nullptr;
}

// Numbers beyond this are held as this: still numbers, but outside every
// range a day, month or year can have.
constexpr unsigned kLargestNumber = 1000000;

// A part as a number: an optional "+" and decimal digits, blanks around them
// ignored; std::nullopt for anything else (a "-" included).
std::optional<unsigned> PartValue(std::string_view part) {
  part = Trim(part);
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  if (part.empty()) return std::nullopt;
  unsigned value = 0;
  for (const char c : part) {
    if (c < '0' || c > '9') return std::nullopt;
    value = std::min(value * 10 + static_cast<unsigned>(c - '0'), kLargestNumber);
  }
  return value;
}

// The same for the 16-bit field helpers: a number too large for 16 bits is
// none there.
std::optional<std::uint16_t> PartNumber(std::string_view part) {
  const auto value = PartValue(part);
  if (!value || *value > 0xFFFF) return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

// The year of a year part: blanks in front skipped, then cut before the next
// blank (what follows is a time or anything else).
std::string_view YearText(std::string_view part) {
  while (!part.empty() && IsBlank(part.front())) part.remove_prefix(1);
  return part.substr(0, part.find_first_of(" \t\r\n"));
}

// The field's part, or std::nullopt when the text cannot be split or the
// field has no part.
std::optional<std::string> FieldPart(std::string_view text, char letter, const FormatSettings& settings) {
  if (text.empty()) return std::nullopt;
  const auto fields = SplitFields(text, settings);
  if (!fields) return std::nullopt;
  const DateField* f = FindField(*fields, letter);
  if (!f || f->part.empty()) return std::nullopt;
  return f->part;
}

std::uint16_t DayOrMonthPart(std::string_view text, char letter, const FormatSettings& settings) {
  const auto part = FieldPart(text, letter, settings);
  if (!part) return 1;
  return PartNumber(*part).value_or(1);
}

// The year part as the year to use; 1899 when there is none.
std::uint16_t YearOfPart(std::string_view part) {
  const auto value = PartNumber(YearText(part));
  if (!value) return 1899;
  return static_cast<std::uint16_t>(ExpandTwoDigitYear(*value));
}

// "string list" quoting: an entry with a blank or control character, the
// delimiter or a quote goes into double quotes with inner quotes doubled.
std::string QuoteEntry(const std::string& entry) {
  bool quote = false;
  for (const char c : entry) quote = quote || static_cast<unsigned char>(c) <= ' ' || c == ';' || c == '"';
  if (!quote) return entry;
  std::string out = "\"";
  for (const char c : entry) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

struct Today {
  TDateTime date;  // midnight
  platform::DateParts parts;
};

Today ReadToday() {
  const TDateTime date = std::floor(platform::CurrentClock().Now());
  return {date, platform::DecodeDate(date)};
}

// Within the range the classic date-time and the calendar both hold.
bool IsValidDateTime(TDateTime value) {
  const auto first = platform::EncodeDate(1, 1, 1);
  const auto last = platform::EncodeDate(9999, 12, 31);
  return std::isfinite(value) && value >= *first && value < *last + 1.0;
}

bool SameWord(const QString& word, std::string_view textId) {
  const std::string text = PlatformText(textId);
  return !text.empty() && word.compare(QString::fromStdString(text), Qt::CaseInsensitive) == 0;
}

// Index of word in a list of text ids, or -1.
template <std::size_t N>
int WordIndex(const QString& word, const std::array<std::string_view, N>& ids) {
  for (std::size_t i = 0; i < N; ++i)
    if (SameWord(word, ids[i])) return static_cast<int>(i);
  return -1;
}

constexpr std::array<std::string_view, 7> kWeekdayIds = {
    "cxSDateSunday",   "cxSDateMonday", "cxSDateTuesday", "cxSDateWednesday",
    "cxSDateThursday", "cxSDateFriday", "cxSDateSaturday"};
constexpr std::array<std::string_view, 7> kOrdinalIds = {
    "cxSDateFirst", "cxSDateSecond",  "cxSDateThird",  "cxSDateFourth",
    "cxSDateFifth", "cxSDateSixth", "cxSDateSeventh"};

enum class WordReading {
  kNoWords,   // the text is no date word: free date entry reads it
  kDate,      // the words name a day
  kNoSuchDay  // date words that name no day ("fünfter Freitag" in a month with four)
};

// The date date words (without their day offset) stand for.
WordReading DateOfWords(const QStringList& words, TDateTime& date) {
  const Today today = ReadToday();
  const int todayWeekday = platform::DayOfWeek(today.date);  // 1 = Sunday
  auto named = [&](std::optional<TDateTime> day) {
    if (!day) return WordReading::kNoSuchDay;
    date = *day;
    return WordReading::kDate;
  };
  if (words.size() == 1) {
    const QString& w = words[0];
    if (SameWord(w, "cxSDateToday")) return named(today.date);
    if (SameWord(w, "cxSDateYesterday")) return named(today.date - 1);
    if (SameWord(w, "cxSDateTomorrow")) return named(today.date + 1);
    if (SameWord(w, "cxSDateNow")) return named(platform::CurrentClock().Now());
    if (SameWord(w, "cxSDateBOM")) return named(platform::EncodeDate(today.parts.year, today.parts.month, 1));
    if (SameWord(w, "cxSDateEOM")) {
      return named(platform::EncodeDate(today.parts.year, today.parts.month,
                                        platform::DaysInMonth(today.parts.year, today.parts.month)));
    }
    if (const int weekday = WordIndex(w, kWeekdayIds); weekday >= 0)
      return named(today.date + (weekday + 1 - todayWeekday + 7) % 7);
    if (const int ordinal = WordIndex(w, kOrdinalIds); ordinal >= 0)
      return named(platform::EncodeDate(today.parts.year, today.parts.month, ordinal + 1));
    return WordReading::kNoWords;
  }
  const int ordinal = WordIndex(words[0], kOrdinalIds);
  const int weekday = WordIndex(words[1], kWeekdayIds);
  if (ordinal < 0 || weekday < 0) return WordReading::kNoWords;
  const auto first = platform::EncodeDate(today.parts.year, today.parts.month, 1);
  if (!first) return WordReading::kNoSuchDay;
  const int day = 1 + (weekday + 1 - platform::DayOfWeek(*first) + 7) % 7 + 7 * ordinal;
  if (day > platform::DaysInMonth(today.parts.year, today.parts.month)) return WordReading::kNoSuchDay;
  return named(platform::EncodeDate(today.parts.year, today.parts.month, day));
}

// A date word, optionally with "+n" or "-n" days.
WordReading ReadDateWords(std::string_view text, TDateTime& date) {
  static const QRegularExpression pattern(
      QStringLiteral(R"(^([^+\-\s]+(?:\s+[^+\-\s]+)?)\s*(?:([+-])\s*(\d{1,6}))?$)"));
  const QString trimmed = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed();
  const QRegularExpressionMatch m = pattern.match(trimmed);
  if (!m.hasMatch()) return WordReading::kNoWords;
  const QStringList words = m.captured(1).split(QRegularExpression(QStringLiteral(R"(\s+)")));
  TDateTime result = 0;
  const WordReading reading = DateOfWords(words, result);
  if (reading != WordReading::kDate) return reading;
  if (m.capturedLength(2) > 0) {
    const int days = m.captured(3).toInt();
    result += m.captured(2) == QLatin1String("-") ? -days : days;
  }
  if (!IsValidDateTime(result)) return WordReading::kNoSuchDay;
  date = result;
  return WordReading::kDate;
}

}  // namespace

std::string SplitDateText(std::string_view text, const FormatSettings& settings) {
  const auto fields = SplitFields(text, settings);
  if (!fields) throw EConversionError(PlatformText("cxSDateError"));
  std::string out;
  for (const DateField& f : *fields) {
    if (!out.empty()) out += ';';
    out += QuoteEntry(std::string(1, f.letter) + "=" + f.part);
  }
  return out;
}

bool HasDayPart(std::string_view text, const FormatSettings& settings) {
  return FieldPart(text, 'd', settings).has_value();
}

bool HasMonthPart(std::string_view text, const FormatSettings& settings) {
  return FieldPart(text, 'm', settings).has_value();
}

std::uint16_t GetDayPart(std::string_view text, const FormatSettings& settings) {
  return DayOrMonthPart(text, 'd', settings);
}

std::uint16_t GetMonthPart(std::string_view text, const FormatSettings& settings) {
  return DayOrMonthPart(text, 'm', settings);
}

std::uint16_t GetYearPart(std::string_view text, const FormatSettings& settings) {
  const auto part = FieldPart(text, 'y', settings);
  return part ? YearOfPart(*part) : 1899;
}

int ExpandTwoDigitYear(int year) {
  if (year < 30) return year + 2000;
  if (year < 100) return year + 1900;
  return year;
}

bool SmartTextToDate(std::string_view text, TDateTime& date, const FormatSettings& settings) {
  const Today today = ReadToday();
  text = Trim(text);
  if (text.empty()) {
    date = today.date;
    return true;
  }
  const auto fields = SplitFields(text, settings);
  if (!fields) return false;  // more parts than the format has fields
  auto partOf = [&](char letter) -> const std::string* {
    const DateField* f = FindField(*fields, letter);
    return f && !f->part.empty() ? &f->part : nullptr;
  };

  int year = today.parts.year;
  if (const std::string* part = partOf('y')) {
    if (const auto typed = PartValue(YearText(*part))) {
      const int expanded = ExpandTwoDigitYear(static_cast<int>(*typed));
      if (expanded > 1899) year = expanded;
    }
  }
  int month = today.parts.month;
  if (const std::string* part = partOf('m')) month = static_cast<int>(PartValue(*part).value_or(1));
  if (month < 1 || month > 12) return false;
  int day = today.parts.day;
  if (const std::string* part = partOf('d')) day = static_cast<int>(PartValue(*part).value_or(1));
  if (day == 0) return false;
  day = std::min(day, platform::DaysInMonth(year, month));

  const auto encoded = platform::EncodeDate(year, month, day);
  if (!encoded) return false;  // a year the calendar cannot hold
  TDateTime result = *encoded;
  TDateTime time = 0;
  if (ParseTimeText(text, time)) result += time;
  date = result;
  return true;
}

bool DateWordToDate(std::string_view text, TDateTime& date) {
  return ReadDateWords(text, date) == WordReading::kDate;
}

bool TextToDate(std::string_view text, TDateTime& date, const FormatSettings& settings) {
  text = Trim(text);
  if (text.empty()) return false;
  switch (ReadDateWords(text, date)) {
    case WordReading::kDate: return true;
    case WordReading::kNoSuchDay: return false;
    case WordReading::kNoWords: break;
  }
  return SmartTextToDate(text, date, settings);
}

void InitSmartDateEntry() { InstallGermanEditorTexts(); }

}  // namespace varnis::base
