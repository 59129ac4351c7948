/*
 * Keeps a one-line stamp file, holding computer name, bar and UTC time, by which workstations
 * sharing a data folder learn of each other's changes. Write replaces the file and notes the time
 * in lastLoad_. Check reads it and reports a change if another computer's stamp is later than
 * lastLoad_, has no readable time, or is found while LocalChange is set. Reloaded moves lastLoad_
 * forward and clears LocalChange. Times are written in ISO form, but the German form is read as
 * well.
 */
#include "app/change_stamp.h"

#include "app/globals.h"
#include "platform/core/atomic_file.h"
#include "platform/core/clock.h"

#include <charconv>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sys/stat.h>

namespace varnis::app {

namespace {

using std::chrono::milliseconds;

// Reads `width` digits at `at`; nullopt unless all are digits.
std::optional<int> Digits(std::string_view text, size_t at, size_t width) {
  if (at + width > text.size()) return std::nullopt;
  int value = 0;
  const auto [end, error] = std::from_chars(text.data() + at, text.data() + at + width, value);
  // Parsing has to stop exactly at the field's end: "1x" yields the value 1 but ends one character
  // early and is refused.
  if (error != std::errc() || end != text.data() + at + width) return std::nullopt;
  return value;
}

struct Parts {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
};

// Checks ranges, not the calendar: 31 April passes, and the conversions below carry it over to 1
// May. Second 60 is let through for leap seconds.
bool Valid(const Parts& p) {
  return p.year >= 1900 && p.month >= 1 && p.month <= 12 && p.day >= 1 && p.day <= 31 && p.hour <= 23 &&
         p.minute <= 59 && p.second <= 60 && p.hour >= 0 && p.minute >= 0 && p.second >= 0;
}

std::optional<TStampTime> FromLocal(const Parts& p) {
  std::tm tm{};
  tm.tm_year = p.year - 1900;
  tm.tm_mon = p.month - 1;
  tm.tm_mday = p.day;
  tm.tm_hour = p.hour;
  tm.tm_min = p.minute;
  tm.tm_sec = p.second;
  // -1 makes mktime work out from the date whether summer time applies.
  tm.tm_isdst = -1;
  const time_t t = mktime(&tm);
  if (t == static_cast<time_t>(-1)) return std::nullopt;
  return std::chrono::system_clock::from_time_t(t) + milliseconds(p.ms);
}

TStampTime FromUtc(const Parts& p, int offsetMinutes) {
  using namespace std::chrono;
  const sys_days days = year_month_day(year(p.year), month(static_cast<unsigned>(p.month)),
                                       day(static_cast<unsigned>(p.day)));
  // Local time is UTC plus the offset, so the offset is taken off: 14:30+02:00 has offset 120 and
  // becomes 14:00 minus 90 minutes, 12:30 UTC.
  return days + hours(p.hour) + minutes(p.minute - offsetMinutes) + seconds(p.second) + milliseconds(p.ms);
}

// "yyyy-mm-ddThh:nn[:ss[.zzz]]" with "Z", "+hh:nn", "-hh:nn" or nothing
// (local time).
std::optional<TStampTime> ParseIso(std::string_view text) {
  Parts p;
  auto year = Digits(text, 0, 4), month = Digits(text, 5, 2), day = Digits(text, 8, 2);
  // The length test has to come before text[10] is read. The shortest form, yyyy-mm-ddThh:nn, has
  // 16 characters.
  if (!year || !month || !day || text.size() < 16 || text[4] != '-' || text[7] != '-' ||
      (text[10] != 'T' && text[10] != ' '))
    return std::nullopt;
  auto hour = Digits(text, 11, 2), minute = Digits(text, 14, 2);
  if (!hour || !minute || text[13] != ':') return std::nullopt;
  p = {*year, *month, *day, *hour, *minute, 0, 0};
  size_t at = 16;
  if (at < text.size() && text[at] == ':') {
    const auto second = Digits(text, at + 1, 2);
    if (!second) return std::nullopt;
    p.second = *second;
    at += 3;
    if (at < text.size() && (text[at] == '.' || text[at] == ',')) {
      ++at;
      int scale = 100;
      const size_t first = at;
      while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        // ".25" gives 200 + 50 = 250 ms. From the fourth digit on scale is 0, so finer digits are
        // read over without effect.
        p.ms += (text[at] - '0') * scale;
        scale /= 10;
        ++at;
      }
      if (at == first) return std::nullopt;
    }
  }
  if (!Valid(p)) return std::nullopt;
  const std::string_view zone = text.substr(at);
  if (zone.empty()) return FromLocal(p);
  if (zone == "Z") return FromUtc(p, 0);
  if ((zone[0] == '+' || zone[0] == '-') && zone.size() == 6 && zone[3] == ':') {
    const auto h = Digits(zone, 1, 2), m = Digits(zone, 4, 2);
    if (!h || !m) return std::nullopt;
    const int offset = (*h * 60 + *m) * (zone[0] == '-' ? -1 : 1);
    return FromUtc(p, offset);
  }
  return std::nullopt;
}

// "d.m.yyyy h:nn[:ss]" in local time, as the German locale writes it.
std::optional<TStampTime> ParseGerman(std::string_view text) {
  Parts p;
  int* fields[] = {&p.day, &p.month, &p.year, &p.hour, &p.minute, &p.second};
  // separators[i] has to follow fields[i]. The closing '\0' stands for the end, so text such as a
  // zone after the seconds is refused.
  const char separators[] = {'.', '.', ' ', ':', ':', '\0'};
  size_t at = 0;
  int count = 0;
  for (; count < 6 && at < text.size(); ++count) {
    const size_t first = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    // The limit of four digits also keeps the value well within int, so the result of from_chars
    // needs no check.
    if (at == first || at - first > 4) return std::nullopt;
    std::from_chars(text.data() + first, text.data() + at, *fields[count]);
    // "3.4.2024 9:05" ends here at index 4, and count becomes 5, the least that is accepted; the
    // missing seconds stay 0.
    if (at == text.size()) {
      ++count;
      break;
    }
    if (text[at] != separators[count]) return std::nullopt;
    ++at;
  }
  if (at != text.size() || count < 5) return std::nullopt;
  if (!Valid(p)) return std::nullopt;
  return FromLocal(p);
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // Line ends go too: std::getline removes the \n that ChangeStampLine writes but leaves the \r.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

TStampTime Now() { return platform::CurrentClock().UtcNow(); }

}  // namespace

std::string ChangeStampFileName(std::string_view sysDataPath) {
  std::string name(sysDataPath);
  if (!name.empty() && name.back() != '/') name += '/';
  return name + "Varnis4.STS";
}

std::string FormatStampTime(TStampTime time) {
  using namespace std::chrono;
  // floor rounds downwards even before 1970, where a cast would round towards zero and could make
  // the time of day negative.
  const auto ms = floor<milliseconds>(time);
  const sys_days days = floor<std::chrono::days>(ms);
  const year_month_day date(days);
  const hh_mm_ss clock(ms - days);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
  return text;
}

std::optional<TStampTime> ParseStampTime(std::string_view text) {
  text = Trimmed(text);
  if (auto iso = ParseIso(text)) return iso;
  return ParseGerman(text);
}

std::string ChangeStampLine(std::string_view computerName, TStampTime time) {
  return std::string(computerName) + "|" + FormatStampTime(time) + "\r\n";
}

TChangeStamp::TChangeStamp(std::string fileName, std::string computerName)
    : fileName_(std::move(fileName)), computerName_(std::move(computerName)), lastLoad_(Now()) {}

bool TChangeStamp::Write() {
  // Set whether or not the write succeeds. Until Reloaded clears it, Check takes a stamp from
  // another computer as a change, however old its time is.
  LocalChange = true;
  lastLoad_ = Now();
  // Shared by every workstation of the data folder: readable and writable
  // by the group that shares it.
  return platform::ReplaceFileAtomically(fileName_, ChangeStampLine(computerName_, lastLoad_), 0664);
}

TChangeStamp::TCheck TChangeStamp::Check() {
  struct stat info {};
  // A failed stat, as when no stamp has been written yet, counts as no change and not as an error.
  if (stat(fileName_.c_str(), &info) != 0) return TCheck::kNothing;
  std::ifstream in(fileName_, std::ios::binary);
  std::string line;
  // An empty file ends in eof without a line and is let through. Its writer is then empty and it
  // has no time, so it counts as a change for a computer with a name.
  if (!in || (!std::getline(in, line) && !in.eof()) || in.bad()) return TCheck::kReadError;
  const size_t bar = line.find('|');
  const std::string_view writer = std::string_view(line).substr(0, bar);
  // A computer's own stamp tells it nothing new, so the time is not even parsed.
  if (writer == computerName_) return TCheck::kNothing;
  const std::optional<TStampTime> time =
      bar == std::string::npos ? std::nullopt : ParseStampTime(std::string_view(line).substr(bar + 1));
  // An unreadable time counts as newer.
  if (!time || *time > lastLoad_ || LocalChange) {
    // Keeps the answer at kChanged on later checks of this stamp, until Reloaded is called.
    LocalChange = true;
    return TCheck::kChanged;
  }
  return TCheck::kNothing;
}

void TChangeStamp::Reloaded(std::string computerName) {
  lastLoad_ = Now();
  computerName_ = std::move(computerName);
  LocalChange = false;
}

}  // namespace varnis::app
