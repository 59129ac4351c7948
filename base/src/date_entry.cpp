#include "base/date_entry.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <array>
#include <charconv>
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

// A part made only of decimal digits (blanks around it ignored) that fits
// 16 bits.
std::optional<std::uint16_t> PartNumber(std::string_view part) {
  part = Trim(part);
  if (part.empty()) return std::nullopt;
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (ec != std::errc() || end != part.data() + part.size() || value > 0xFFFF) return std::nullopt;
  return static_cast<std::uint16_t>(value);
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
  part = Trim(part.substr(0, part.find_first_of(" \t")));
  const auto value = PartNumber(part);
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

// One time of day as a word of its own: "h:mm" or "h:mm:ss", hours 0 to 23.
bool IsTimeWord(std::string_view word) {
  auto digits = [&](std::size_t from, std::size_t count) {
    if (from + count > word.size()) return false;
    for (std::size_t i = from; i < from + count; ++i)
      if (word[i] < '0' || word[i] > '9') return false;
    return true;
  };
  const std::size_t colon = word.find(':');
  if (colon != 1 && colon != 2) return false;
  if (!digits(0, colon)) return false;
  if ((word[0] - '0') * (colon == 2 ? 10 : 1) + (colon == 2 ? word[1] - '0' : 0) > 23) return false;
  auto minutesAt = [&](std::size_t at) { return digits(at, 2) && word[at] <= '5'; };
  if (!minutesAt(colon + 1)) return false;
  if (word.size() == colon + 3) return true;
  return word.size() == colon + 6 && word[colon + 3] == ':' && minutesAt(colon + 4);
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

// The date a date word (without its day offset) stands for.
std::optional<TDateTime> DateOfWords(const QStringList& words) {
  const Today today = ReadToday();
  const int todayWeekday = platform::DayOfWeek(today.date);  // 1 = Sunday
  if (words.size() == 1) {
    const QString& w = words[0];
    if (SameWord(w, "cxSDateToday")) return today.date;
    if (SameWord(w, "cxSDateYesterday")) return today.date - 1;
    if (SameWord(w, "cxSDateTomorrow")) return today.date + 1;
    if (SameWord(w, "cxSDateNow")) return platform::CurrentClock().Now();
    if (SameWord(w, "cxSDateBOM")) return platform::EncodeDate(today.parts.year, today.parts.month, 1);
    if (SameWord(w, "cxSDateEOM")) {
      return platform::EncodeDate(today.parts.year, today.parts.month,
                                  platform::DaysInMonth(today.parts.year, today.parts.month));
    }
    if (const int weekday = WordIndex(w, kWeekdayIds); weekday >= 0)
      return today.date + (weekday + 1 - todayWeekday + 7) % 7;
    if (const int ordinal = WordIndex(w, kOrdinalIds); ordinal >= 0)
      return platform::EncodeDate(today.parts.year, today.parts.month, ordinal + 1);
    return std::nullopt;
  }
  const int ordinal = WordIndex(words[0], kOrdinalIds);
  const int weekday = WordIndex(words[1], kWeekdayIds);
  if (ordinal < 0 || weekday < 0) return std::nullopt;
  const auto first = platform::EncodeDate(today.parts.year, today.parts.month, 1);
  if (!first) return std::nullopt;
  const int day = 1 + (weekday + 1 - platform::DayOfWeek(*first) + 7) % 7 + 7 * ordinal;
  if (day > platform::DaysInMonth(today.parts.year, today.parts.month)) return std::nullopt;
  return platform::EncodeDate(today.parts.year, today.parts.month, day);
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

  // Words with a ":" are the time of day; the others, joined by one blank,
  // the date. One time word at most, and it must be a time as a whole.
  std::string dateText;
  std::string_view timeWord;
  for (std::size_t i = 0; i < text.size();) {
    while (i < text.size() && IsBlank(text[i])) ++i;
    std::size_t end = i;
    while (end < text.size() && !IsBlank(text[end])) ++end;
    const std::string_view word = text.substr(i, end - i);
    i = end;
    if (word.empty()) continue;
    if (word.find(':') != std::string_view::npos) {
      if (!timeWord.empty() || !IsTimeWord(word)) return false;
      timeWord = word;
    } else {
      if (!dateText.empty()) dateText += ' ';
      dateText += word;
    }
  }
  if (dateText.empty()) return false;

  // Every part must be a number; blanks around parts do not count.
  std::string canonical;
  for (std::size_t from = 0;;) {
    const std::size_t sep = dateText.find(settings.dateSeparator, from);
    canonical += Trim(std::string_view(dateText).substr(from, sep - from));
    if (sep == std::string::npos) break;
    canonical += settings.dateSeparator;
    from = sep + 1;
  }
  const auto fields = SplitFields(canonical, settings);
  if (!fields) return false;
  for (const DateField& f : *fields)
    if (!f.part.empty() && !PartNumber(f.part)) return false;

  auto partOf = [&](char letter) -> std::optional<std::uint16_t> {
    const DateField* f = FindField(*fields, letter);
    if (!f || f->part.empty()) return std::nullopt;
    return PartNumber(f->part);
  };

  int year = today.parts.year;
  if (const auto y = partOf('y')) {
    const int expanded = ExpandTwoDigitYear(*y);
    if (expanded > 1899) year = expanded;
  }
  const int month = partOf('m').value_or(static_cast<std::uint16_t>(today.parts.month));
  if (month < 1 || month > 12) return false;
  int day = partOf('d').value_or(static_cast<std::uint16_t>(today.parts.day));
  if (day == 0) return false;
  const int daysInMonth = platform::DaysInMonth(year, month);
  if (day > daysInMonth) day = daysInMonth;

  const auto encoded = platform::EncodeDate(year, month, day);
  if (!encoded) return false;
  TDateTime result = *encoded;
  if (!timeWord.empty()) {
    TDateTime time = 0;
    if (!ParseTimeText(timeWord, time)) return false;
    result += time;
  }
  date = result;
  return true;
}

bool DateWordToDate(std::string_view text, TDateTime& date) {
  static const QRegularExpression pattern(
      QStringLiteral(R"(^([^+\-\s]+(?:\s+[^+\-\s]+)?)\s*(?:([+-])\s*(\d{1,6}))?$)"));
  const QString trimmed = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed();
  const QRegularExpressionMatch m = pattern.match(trimmed);
  if (!m.hasMatch()) return false;
  const QStringList words = m.captured(1).split(QRegularExpression(QStringLiteral(R"(\s+)")));
  const auto base = DateOfWords(words);
  if (!base) return false;
  TDateTime result = *base;
  if (m.capturedLength(2) > 0) {
    const int days = m.captured(3).toInt();
    result += m.captured(2) == QLatin1String("-") ? -days : days;
  }
  if (!IsValidDateTime(result)) return false;
  date = result;
  return true;
}

bool TextToDate(std::string_view text, TDateTime& date, const FormatSettings& settings) {
  text = Trim(text);
  if (text.empty()) return false;
  if (DateWordToDate(text, date)) return true;
  return SmartTextToDate(text, date, settings);
}

void InitSmartDateEntry() { InstallGermanEditorTexts(); }

}  // namespace varnis::base
