/*
 * Turns dates, times and floating-point numbers into text and back under a set of format settings.
 * Date output walks a letter pattern in DateTimeWriter, which may nest into patterns held by the
 * settings. Number output goes from double to Decimal, a digit string with an exponent; the digits
 * are rounded to fit the chosen section's NumberLayout, and RenderSection places them. Dates and
 * times are parsed through Scanner, a cursor that ScanDate and ScanTime advance in turn, while
 * TryStrToFloat rewrites its text for std::from_chars. The Try functions write their output
 * parameter only on success.
 */
#include "platform/core/format_settings.h"

#include "platform/core/clock.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace varnis::platform {

namespace {

FormatSettings& MutableDefault() {
  static FormatSettings settings;
  return settings;
}

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool StartsWithNoCase(std::string_view text, size_t pos, std::string_view word) {
  // pos must not exceed text.size(), or the unsigned difference would wrap. An empty word never
  // matches, which keeps Scanner::Word from succeeding without reading anything.
  if (word.empty() || text.size() - pos < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (Upper(text[pos + i]) != Upper(word[i])) return false;
  return true;
}

// minDigits counts digits only, not the sign: -5 with two digits becomes "-05". Longer numbers are
// not cut.
void AppendPadded(std::string& out, int64_t number, size_t minDigits) {
  if (number < 0) {
    out += '-';
    number = -number;
  }
  const std::string digits = std::to_string(number);
  if (digits.size() < minDigits) out.append(minDigits - digits.size(), '0');
  out += digits;
}

// ---------------------------------------------------------------------------
// Date-time patterns

class DateTimeWriter {
 public:
  DateTimeWriter(TDateTime value, const FormatSettings& settings)
      : settings_(settings), date_(DecodeDate(value)), time_(DecodeTime(value)),
        weekday_(DayOfWeek(value)) {}

  // Patterns that name other patterns (c, ddddd, t, ...) nest at most this
  // deep, so a settings pattern that names itself cannot recurse forever.
  static constexpr int kMaxNesting = 2;

  void Append(std::string_view pattern, int level);
  std::string Take() { return std::move(out_); }

 private:
  void Nested(const std::string& pattern, int level) {
    // At the depth limit the nested pattern adds nothing to the output. FormatDateTime starts at
    // level 0, so levels 0, 1 and 2 are written.
    if (level < kMaxNesting) Append(pattern, level + 1);
  }
  static bool IsAmPmMark(std::string_view p, size_t pos) {
    return StartsWithNoCase(p, pos, "am/pm") || StartsWithNoCase(p, pos, "a/p") ||
           StartsWithNoCase(p, pos, "ampm");
  }
  // Whether the hour at `from` is shown on the 12-hour clock: an am/pm mark
  // follows before the next hour token.
  static bool TwelveHourClock(std::string_view p, size_t from);

  const FormatSettings& settings_;
  DateParts date_;
  TimeParts time_;
  int weekday_;
  std::string out_;
};

// Quoted text is skipped so that letters in it cannot pass for tokens. The first "a" outside
// quotes decides: if it does not begin a mark the answer is false, even if a mark comes later.
bool DateTimeWriter::TwelveHourClock(std::string_view p, size_t from) {
  for (size_t i = from; i < p.size(); ++i) {
    const char c = p[i];
    if (c == '\'' || c == '"') {
      const size_t end = p.find(c, i + 1);
      if (end == std::string_view::npos) return false;
      i = end;
    } else if (c == 'a' || c == 'A') {
      return IsAmPmMark(p, i);
    } else if (c == 'h' || c == 'H') {
      return false;
    }
  }
  return false;
}

void DateTimeWriter::Append(std::string_view p, int level) {
  // The last letter token. Separators and quoted text leave it alone, so in "hh:mm" the M run
  // still sees the H before it.
  char lastToken = ' ';
  size_t i = 0;
  while (i < p.size()) {
    const char c = p[i];
    if (c == '\'' || c == '"') {
      const size_t end = p.find(c, i + 1);
      const size_t stop = end == std::string_view::npos ? p.size() : end;
      out_.append(p.substr(i + 1, stop - i - 1));
      i = stop == p.size() ? stop : stop + 1;
      continue;
    }
    if (!IsAsciiLetter(c)) {
      if (c == '/')
        out_ += settings_.dateSeparator;
      else if (c == ':')
        out_ += settings_.timeSeparator;
      else
        out_ += c;
      ++i;
      continue;
    }

    char token = Upper(c);
    size_t count = 1;
    while (i + count < p.size() && Upper(p[i + count]) == token) ++count;

    switch (token) {
      case 'C':
        Nested(settings_.shortDateFormat, level);
        // A time equal to a default TimeParts adds nothing, not even the space, so the date stands
        // alone.
        if (time_ != TimeParts{}) {
          out_ += ' ';
          Nested(settings_.longTimeFormat, level);
        }
        break;
      case 'D':
        // One or two letters give the day number, three or four its name, five the short date and
        // six or more the long date. weekday_ counts from 1, hence the index shift.
        if (count <= 2)
          AppendPadded(out_, date_.day, count);
        else if (count == 3)
          out_ += settings_.shortDayNames[static_cast<size_t>(weekday_ - 1)];
        else if (count == 4)
          out_ += settings_.longDayNames[static_cast<size_t>(weekday_ - 1)];
        else if (count == 5)
          Nested(settings_.shortDateFormat, level);
        else
          Nested(settings_.longDateFormat, level);
        break;
      case 'Y':
        if (count <= 2)
          AppendPadded(out_, date_.year % 100, 2);
        else
          AppendPadded(out_, date_.year, 4);
        break;
      case 'M':
        // Up to two M after an hour are minutes: "hh:mm" shows minutes, "dd/mm" the month. The
        // token is renamed to N so that a following M run means the month again.
        if (lastToken == 'H' && count <= 2) {
          token = 'N';
          AppendPadded(out_, time_.minute, count);
        } else if (count <= 2) {
          AppendPadded(out_, date_.month, count);
        } else if (date_.month >= 1 && date_.month <= 12) {
          const auto& names = count == 3 ? settings_.shortMonthNames : settings_.longMonthNames;
          out_ += names[static_cast<size_t>(date_.month - 1)];
        }
        break;
      case 'H': {
        int hour = time_.hour;
        if (TwelveHourClock(p, i + count)) {
          if (hour == 0)
            hour = 12;
          else if (hour > 12)
            hour -= 12;
        }
        AppendPadded(out_, hour, count > 2 ? 2 : count);
        break;
      }
      case 'N':
        AppendPadded(out_, time_.minute, count > 2 ? 2 : count);
        break;
      case 'S':
        AppendPadded(out_, time_.second, count > 2 ? 2 : count);
        break;
      case 'Z':
        AppendPadded(out_, time_.millisecond, count > 3 ? 3 : count);
        break;
      case 'T':
        Nested(count == 1 ? settings_.shortTimeFormat : settings_.longTimeFormat, level);
        break;
      case 'A': {
        const bool pm = time_.hour >= 12;
        count = 1;
        if (StartsWithNoCase(p, i, "am/pm")) {
          // Copied from the pattern itself, so its case carries over: in the afternoon "AM/PM"
          // gives "PM" and "am/pm" gives "pm".
          out_.append(p.substr(pm ? i + 3 : i, 2));
          count = 5;
        } else if (StartsWithNoCase(p, i, "a/p")) {
          out_ += p[pm ? i + 2 : i];
          count = 3;
        } else if (StartsWithNoCase(p, i, "ampm")) {
          out_ += pm ? settings_.timePMString : settings_.timeAMString;
          count = 4;
        } else {
          out_ += c;
        }
        break;
      }
      default:
        // Any other letter is literal text, one at a time.
        out_ += c;
        count = 1;
        break;
    }
    lastToken = token;
    i += count;
  }
}

// ---------------------------------------------------------------------------
// Decimal digits of a double

// |value| = 0.<digits> x 10^exponent. Digits carry no leading or trailing
// zeros; zero has no digits.
struct Decimal {
  std::string digits;
  int exponent = 0;
};

void StripTrailingZeros(Decimal& d) {
  while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
  if (d.digits.empty()) d.exponent = 0;
}

// The decimal digits of a finite, non-negative value: the shortest text that
// reads back as the same double, or `precision` significant digits.
Decimal ToDecimal(double value, int precision = -1) {
  Decimal d;
  if (value == 0) return d;
  char buf[64];
  const auto r = precision < 0
                     ? std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific)
                     : std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific,
                                     precision - 1);
  const std::string_view text(buf, static_cast<size_t>(r.ptr - buf));
  const size_t e = text.find('e');
  for (char c : text.substr(0, e))
    if (IsDigit(c)) d.digits += c;
  std::string_view exp = text.substr(e + 1);
  if (!exp.empty() && exp.front() == '+') exp.remove_prefix(1);
  int exp10 = 0;
  std::from_chars(exp.data(), exp.data() + exp.size(), exp10);
  // Scientific form puts the point after the first digit, Decimal before it: 1234.5 prints as
  // 1.2345e+03 and becomes digits "12345" with exponent 4.
  d.exponent = exp10 + 1;
  StripTrailingZeros(d);
  return d;
}

// Keeps `keep` significant digits, a half rounding away from zero.
void RoundDigits(Decimal& d, int keep) {
  if (keep >= static_cast<int>(d.digits.size())) return;
  // keep is negative when even the first digit lies more than one place below the last one shown:
  // 0.001 has exponent -2, so one decimal gives keep -1 and the result is zero.
  if (keep < 0) {
    d = {};
    return;
  }
  const bool up = d.digits[static_cast<size_t>(keep)] >= '5';
  d.digits.resize(static_cast<size_t>(keep));
  if (up) {
    int i = keep - 1;
    while (i >= 0 && d.digits[static_cast<size_t>(i)] == '9') --i;
    // Every kept digit was a 9, or none was kept, so the carry opens a new leading place. 999.5
    // kept to three digits becomes "1" with exponent 4, which is 1000; 0.05 to one decimal has
    // keep 0 and becomes "1" with exponent 0, which is 0.1.
    if (i < 0) {
      d.digits = "1";
      d.exponent += 1;
      return;
    }
    // Nines passed over by the carry would become trailing zeros, so they are cut: 1299.6 kept to
    // four digits ends as "13" with exponent 4.
    d.digits.resize(static_cast<size_t>(i) + 1);
    d.digits.back() = static_cast<char>(d.digits.back() + 1);
  }
  StripTrailingZeros(d);
}

// Indexes outside the digits read as 0. Negative ones stand for the zeros after the point in small
// numbers, high ones for the zeros that end large whole numbers.
char DigitAt(const Decimal& d, int index) {
  return index >= 0 && index < static_cast<int>(d.digits.size())
             ? d.digits[static_cast<size_t>(index)]
             : '0';
}

// ---------------------------------------------------------------------------
// Number patterns

std::vector<std::string_view> SplitSections(std::string_view pattern) {
  std::vector<std::string_view> sections;
  size_t start = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\'' || c == '"') {
      const size_t end = pattern.find(c, i + 1);
      if (end == std::string_view::npos) break;
      i = end;
    } else if (c == ';') {
      sections.push_back(pattern.substr(start, i - start));
      start = i + 1;
      if (sections.size() == 2) break;  // the third section runs to the end
    }
  }
  sections.push_back(pattern.substr(start));
  if (sections.size() == 3) {
    // A further ";" outside quotes ends the zero section.
    std::string_view& zero = sections[2];
    for (size_t i = 0; i < zero.size(); ++i) {
      const char c = zero[i];
      if (c == '\'' || c == '"') {
        const size_t end = zero.find(c, i + 1);
        if (end == std::string_view::npos) break;
        i = end;
      } else if (c == ';') {
        zero = zero.substr(0, i);
        break;
      }
    }
  }
  return sections;
}

// Without a sign after it an E is plain literal text.
bool IsExponentMark(std::string_view s, size_t i) {
  return (s[i] == 'E' || s[i] == 'e') && i + 1 < s.size() && (s[i + 1] == '+' || s[i + 1] == '-');
}

struct NumberLayout {
  int intCount = 0;       // digit placeholders before the decimal point
  int intFirstZero = -1;  // index of the first "0" among them
  int fracCount = 0;      // digit placeholders after the decimal point
  int fracLastZero = -1;  // index of the last "0" among them
  bool thousands = false;
  bool scientific = false;
};

// Measures a section before any digit is placed. "#,##0.00" gives intCount 4, intFirstZero 3,
// fracCount 2, fracLastZero 1 and thousands set. Quotes are skipped here as in RenderSection,
// since both must count the same placeholders.
NumberLayout ScanLayout(std::string_view s) {
  NumberLayout l;
  bool point = false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '\'' || c == '"') {
      const size_t end = s.find(c, i + 1);
      if (end == std::string_view::npos) break;
      i = end;
    } else if (c == '0' || c == '#') {
      if (!point) {
        if (c == '0' && l.intFirstZero < 0) l.intFirstZero = l.intCount;
        ++l.intCount;
      } else {
        if (c == '0') l.fracLastZero = l.fracCount;
        ++l.fracCount;
      }
    } else if (c == '.') {
      point = true;
    } else if (c == ',') {
      l.thousands = true;
    } else if (IsExponentMark(s, i)) {
      // What follows the exponent's digits is literal text.
      l.scientific = true;
      break;
    }
  }
  return l;
}

std::string RenderSection(std::string_view s, const NumberLayout& l, const Decimal& d,
                          const FormatSettings& settings) {
  // Integer and fraction digits, and the exponent in scientific form.
  std::string intDigits;
  std::string fracDigits;
  int exponent = 0;
  if (l.scientific) {
    // 1234.5 under "0.00E+00" is rounded to "123" with exponent 4; one integer place leaves 3,
    // giving "1.23E+03". Zero keeps exponent 0.
    if (!d.digits.empty()) exponent = d.exponent - l.intCount;
    for (int k = 0; k < l.intCount; ++k) intDigits += DigitAt(d, k);
    for (int m = 0; m < l.fracCount; ++m) fracDigits += DigitAt(d, l.intCount + m);
    // Only a zero value has leading zeros here; they are dropped, and minInt puts back those the
    // pattern's 0 placeholders ask for.
    const size_t nonZero = intDigits.find_first_not_of('0');
    intDigits.erase(0, nonZero == std::string::npos ? intDigits.size() : nonZero);
  } else {
    for (int k = 0; k < d.exponent; ++k) intDigits += DigitAt(d, k);
    for (int m = 0; m < l.fracCount; ++m) fracDigits += DigitAt(d, d.exponent + m);
  }
  // Digits from the first 0 placeholder onwards must show: "#,##0" has four places with the first
  // 0 at index 3, so at least one digit appears.
  const size_t minInt = l.intFirstZero < 0 ? 0 : static_cast<size_t>(l.intCount - l.intFirstZero);
  if (intDigits.size() < minInt) intDigits.insert(0, minInt - intDigits.size(), '0');
  size_t fracShown = fracDigits.size();
  // Trailing zeros vanish under # but stay up to the last 0 placeholder: 1.5 under "0.0##" has
  // fraction digits "500" and shows "1.5".
  while (fracShown > static_cast<size_t>(l.fracLastZero + 1) && fracDigits[fracShown - 1] == '0')
    --fracShown;

  std::string out;
  const long intLen = static_cast<long>(intDigits.size());
  auto emitInt = [&](long j) {
    out += intDigits[static_cast<size_t>(j)];
    const long rest = intLen - 1 - j;
    if (l.thousands && rest > 0 && rest % 3 == 0) out += settings.thousandSeparator;
  };
  auto emitAllInt = [&] {
    for (long j = 0; j < intLen; ++j) emitInt(j);
  };

  int intIndex = 0;
  int fracIndex = 0;
  bool point = false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '\'' || c == '"') {
      const size_t end = s.find(c, i + 1);
      const size_t stop = end == std::string_view::npos ? s.size() : end;
      out.append(s.substr(i + 1, stop - i - 1));
      i = stop;
    } else if (c == '0' || c == '#') {
      if (!point) {
        const int k = intIndex++;
        // Lines the placeholders up with the right end of the number. The first one also writes
        // surplus digits: 1234 under "0-00" gives j = 1 and writes "12", and the rest of the
        // pattern adds "-34". A negative j means the number is too short to reach this place.
        const long j = intLen - l.intCount + k;
        if (k == 0) {
          for (long t = 0; t <= j; ++t) emitInt(t);
        } else if (j >= 0) {
          emitInt(j);
        }
      } else {
        const int m = fracIndex++;
        if (static_cast<size_t>(m) < fracShown) out += fracDigits[static_cast<size_t>(m)];
      }
    } else if (c == '.') {
      if (!point) {
        point = true;
        // No integer placeholder came before the point, so the whole integer part goes out here:
        // 12.3 under ".00" shows 12 before the separator and 30 after it.
        if (l.intCount == 0) emitAllInt();
        if (fracShown > 0) out += settings.decimalSeparator;
      }
    } else if (c == ',') {
      // Grouping flag only.
    } else if (IsExponentMark(s, i)) {
      if (l.intCount == 0 && !point) emitAllInt();
      out += c;
      if (exponent < 0)
        out += '-';
      else if (s[i + 1] == '+')
        out += '+';
      size_t zeros = 0;
      while (i + 2 + zeros < s.size() && s[i + 2 + zeros] == '0' && zeros < 4) ++zeros;
      AppendPadded(out, exponent < 0 ? -exponent : exponent, zeros == 0 ? 1 : zeros);
      i += 1 + zeros;
      // The rest of the section is literal text.
      for (size_t r = i + 1; r < s.size(); ++r) {
        const char q = s[r];
        if (q == '\'' || q == '"') {
          const size_t end = s.find(q, r + 1);
          const size_t stop = end == std::string_view::npos ? s.size() : end;
          out.append(s.substr(r + 1, stop - r - 1));
          r = stop;
        } else {
          out += q;
        }
      }
      break;
    } else {
      out += c;
    }
  }
  return out;
}

// Rounds the shortest decimal text of the value, not its binary value: 1.005 with two decimals
// keeps three of the digits "1005" and becomes 1.01, though the double itself lies slightly below
// 1.005.
Decimal RoundForLayout(double magnitude, const NumberLayout& l) {
  Decimal d = ToDecimal(magnitude);
  if (l.scientific)
    RoundDigits(d, l.intCount + l.fracCount > 0 ? l.intCount + l.fracCount : 1);
  else
    RoundDigits(d, d.exponent + l.fracCount);
  return d;
}

// ---------------------------------------------------------------------------
// Parsing

class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  void SkipBlanks() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
  }
  bool AtEnd() {
    SkipBlanks();
    return pos_ >= text_.size();
  }
  bool Char(char c) {
    SkipBlanks();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  // At most four digits; `length` is the number of digits read.
  bool Number(int& value, int& length) {
    SkipBlanks();
    value = 0;
    length = 0;
    while (pos_ < text_.size() && IsDigit(text_[pos_])) {
      // A fifth digit fails the read and leaves the cursor midway, so a caller that wants another
      // attempt has to Reset.
      if (length == 4) return false;
      value = value * 10 + (text_[pos_] - '0');
      ++length;
      ++pos_;
    }
    return length > 0;
  }
  bool Word(std::string_view word) {
    SkipBlanks();
    if (!StartsWithNoCase(text_, pos_, word)) return false;
    pos_ += word.size();
    return true;
  }
  // Up to three digits read as a fraction of a second, in milliseconds.
  bool Fraction(int& ms) {
    int digits = 0;
    ms = 0;
    while (pos_ < text_.size() && IsDigit(text_[pos_])) {
      if (digits == 3) return false;
      ms = ms * 10 + (text_[pos_] - '0');
      ++digits;
      ++pos_;
    }
    // Scales by place value: "5" becomes 500 ms and "05" becomes 50 ms.
    for (int d = digits; d < 3; ++d) ms *= 10;
    return digits > 0;
  }
  size_t Position() const { return pos_; }
  void Reset() { pos_ = 0; }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

enum class DateOrder { kDMY, kMDY, kYMD };

// The first d, m or y of the pattern decides; a pattern with none of them counts as month first.
DateOrder DateOrderOf(std::string_view shortDateFormat) {
  for (char c : shortDateFormat) {
    switch (Upper(c)) {
      case 'D':
        return DateOrder::kDMY;
      case 'M':
        return DateOrder::kMDY;
      case 'Y':
        return DateOrder::kYMD;
      default:
        break;
    }
  }
  return DateOrder::kMDY;
}

int CurrentYear() { return DecodeDate(CurrentClock().Now()).year; }

bool ScanDate(Scanner& sc, const FormatSettings& s, TDateTime& result) {
  int n1, n2, n3 = 0, l1, l2, l3 = 0;
  if (!sc.Number(n1, l1) || !sc.Char(s.dateSeparator) || !sc.Number(n2, l2)) return false;
  const bool three = sc.Char(s.dateSeparator);
  if (three && !sc.Number(n3, l3)) return false;

  const DateOrder order = DateOrderOf(s.shortDateFormat);
  int year, month, day, yearLength;
  // A date of two numbers takes the current year; under year-first order the two are read as month
  // and day.
  if (!three) {
    year = CurrentYear();
    yearLength = 4;
    if (order == DateOrder::kDMY) {
      day = n1;
      month = n2;
    } else {
      month = n1;
      day = n2;
    }
  } else {
    switch (order) {
      case DateOrder::kDMY:
        day = n1, month = n2, year = n3, yearLength = l3;
        break;
      case DateOrder::kMDY:
        month = n1, day = n2, year = n3, yearLength = l3;
        break;
      default:
        year = n1, yearLength = l1, month = n2, day = n3;
        break;
    }
    if (yearLength <= 2) {
      // Moves a short year into the hundred years from windowStart. In 2024 with a window of 50
      // the start is 1974: 80 becomes 1980, while 30 first becomes 1930 and then 2030. yearLength
      // counts typed digits, so "0030" stays the year 30.
      const int windowStart = CurrentYear() - s.twoDigitYearCenturyWindow;
      year += windowStart / 100 * 100;
      if (s.twoDigitYearCenturyWindow > 0 && year < windowStart) year += 100;
    }
  }
  const auto date = EncodeDate(year, month, day);
  if (!date) return false;
  result = *date;
  return true;
}

bool ScanTime(Scanner& sc, const FormatSettings& s, TDateTime& result) {
  auto scanMark = [&](int& baseHour) {
    if ((!s.timeAMString.empty() && sc.Word(s.timeAMString)) || sc.Word("AM"))
      baseHour = 0;
    else if ((!s.timePMString.empty() && sc.Word(s.timePMString)) || sc.Word("PM"))
      baseHour = 12;
  };
  int baseHour = -1;
  scanMark(baseHour);
  int hour, minute = 0, second = 0, ms = 0, length;
  if (!sc.Number(hour, length)) return false;
  if (sc.Char(s.timeSeparator)) {
    if (!sc.Number(minute, length)) return false;
    if (sc.Char(s.timeSeparator)) {
      if (!sc.Number(second, length)) return false;
      if (sc.Char(s.decimalSeparator) && !sc.Fraction(ms)) return false;
    }
  }
  // Looked for only when none stood before the hour, so a second mark stays unread and fails the
  // caller's AtEnd check.
  if (baseHour < 0) scanMark(baseHour);
  if (baseHour >= 0) {
    // With a mark the hour must be 1 to 12. Twelve counts as 0 before the base is added: 12 AM
    // gives 0, 12 PM gives 12 and 3 PM gives 15.
    if (hour == 0 || hour > 12) return false;
    if (hour == 12) hour = 0;
    hour += baseHour;
  }
  const auto time = EncodeTime(hour, minute, second, ms);
  if (!time) return false;
  result = *time;
  return true;
}

}  // namespace

// Returns a reference to the shared object, so a later SetDefaultFormatSettings shows through
// references already held.
const FormatSettings& DefaultFormatSettings() { return MutableDefault(); }

void SetDefaultFormatSettings(const FormatSettings& settings) { MutableDefault() = settings; }

std::string FormatDateTime(std::string_view pattern, TDateTime value,
                           const FormatSettings& settings) {
  DateTimeWriter writer(value, settings);
  writer.Append(pattern, 0);
  return writer.Take();
}

// Shows at most 15 significant digits, so 0.1 + 0.2 prints as 0.3; the text need not read back as
// the same double.
std::string FloatToStr(double value, const FormatSettings& settings) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  const Decimal d = ToDecimal(std::fabs(value), 15);
  if (d.digits.empty()) return "0";
  std::string out = value < 0 ? "-" : "";
  const int e = d.exponent;
  // Plain notation covers exponents -3 to 15: 0.0001 has exponent -3 and stays plain, while
  // 0.00001 becomes "1E-5" and 1e15 becomes "1E15".
  if (e > 15 || e < -3) {
    out += d.digits[0];
    if (d.digits.size() > 1) {
      out += settings.decimalSeparator;
      out.append(d.digits, 1);
    }
    out += 'E';
    AppendPadded(out, e - 1, 1);
  } else if (e <= 0) {
    out += '0';
    out += settings.decimalSeparator;
    out.append(static_cast<size_t>(-e), '0');
    out += d.digits;
  } else {
    for (int k = 0; k < e; ++k) out += DigitAt(d, k);
    if (static_cast<int>(d.digits.size()) > e) {
      out += settings.decimalSeparator;
      out.append(d.digits, static_cast<size_t>(e));
    }
  }
  return out;
}

std::string FormatFloat(std::string_view pattern, double value, const FormatSettings& settings) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  if (pattern.empty()) return FloatToStr(value, settings);

  const auto sections = SplitSections(pattern);
  const bool negative = value < 0;
  // An empty negative section counts as absent: the first section is used and the minus is added
  // at the end. A filled one has to bring its own sign.
  const bool hasNegative = sections.size() >= 2 && !sections[1].empty();
  const bool hasZero = sections.size() >= 3 && !sections[2].empty();
  size_t index = negative && hasNegative ? 1 : 0;
  if (value == 0 && hasZero) index = 2;

  NumberLayout layout = ScanLayout(sections[index]);
  Decimal d = RoundForLayout(std::fabs(value), layout);
  if (d.digits.empty() && hasZero && index != 2) {
    // Rounds to zero: shown by the zero section, without a sign.
    index = 2;
    layout = ScanLayout(sections[index]);
    d = {};
  }
  std::string out = RenderSection(sections[index], layout, d, settings);
  // The digits test keeps a minus off a value rounded to zero: -0.001 under "0.00" gets no sign.
  if (negative && index == 0 && !d.digits.empty()) out.insert(0, 1, '-');
  return out;
}

bool TryStrToFloat(std::string_view text, double& value, const FormatSettings& settings) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  size_t end = text.size();
  while (end > i && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;

  // The same number in the form std::from_chars reads.
  std::string plain;
  // A plus sign is accepted but not copied, because std::from_chars rejects a leading one.
  if (i < end && (text[i] == '+' || text[i] == '-')) {
    if (text[i] == '-') plain += '-';
    ++i;
  }
  size_t digits = 0;
  while (i < end && IsDigit(text[i])) plain += text[i++], ++digits;
  if (i < end && text[i] == settings.decimalSeparator) {
    plain += '.';
    ++i;
    while (i < end && IsDigit(text[i])) plain += text[i++], ++digits;
  }
  // Counts digits on both sides of the separator, so with a point as separator ".5" and "5." pass
  // while "." does not.
  if (digits == 0) return false;
  if (i < end && (text[i] == 'E' || text[i] == 'e')) {
    plain += 'e';
    ++i;
    if (i < end && (text[i] == '+' || text[i] == '-')) plain += text[i++];
    size_t expDigits = 0;
    while (i < end && IsDigit(text[i])) plain += text[i++], ++expDigits;
    if (expDigits == 0) return false;
  }
  if (i != end) return false;

  double result = 0;
  const auto r = std::from_chars(plain.data(), plain.data() + plain.size(), result);
  // Out-of-range input such as 1e999 is reported through ec and fails here.
  if (r.ec != std::errc() || r.ptr != plain.data() + plain.size()) return false;
  value = result;
  return true;
}

bool TryStrToDate(std::string_view text, TDateTime& value, const FormatSettings& settings) {
  Scanner sc(text);
  TDateTime date = 0;
  if (!ScanDate(sc, settings, date) || !sc.AtEnd()) return false;
  value = date;
  return true;
}

bool TryStrToTime(std::string_view text, TDateTime& value, const FormatSettings& settings) {
  Scanner sc(text);
  TDateTime time = 0;
  if (!ScanTime(sc, settings, time) || !sc.AtEnd()) return false;
  value = time;
  return true;
}

// Accepts a date, a date followed by a time, or a time alone, which gets day 0. If no date can be
// read the cursor goes back to the start before the time is tried, because ScanDate may have
// consumed part of the text. On negative days the time is subtracted: day -2 at 06:00 is -2.25.
bool TryStrToDateTime(std::string_view text, TDateTime& value, const FormatSettings& settings) {
  Scanner sc(text);
  TDateTime date = 0;
  TDateTime time = 0;
  if (!ScanDate(sc, settings, date)) {
    sc.Reset();
    if (!ScanTime(sc, settings, time) || !sc.AtEnd()) return false;
  } else if (!sc.AtEnd()) {
    if (!ScanTime(sc, settings, time) || !sc.AtEnd()) return false;
  }
  // Before 1899-12-30 the day counts backwards but the time forwards.
  value = date >= 0 ? date + time : date - time;
  return true;
}

}  // namespace varnis::platform
