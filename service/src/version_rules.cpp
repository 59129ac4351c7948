/*
 * Works out what an update check needs from plain text: version numbers, file names, the wanted
 * piece of a fetched page, and the day of the next check. The functions keep no state, and
 * TodayDayNumber alone looks outside, at the clock. ParseVersionString fills the parts that
 * IsNewerVersion compares. ReplyAfterCheck writes a day as "@" plus a number, and DayOfReply reads
 * that form back, so the two must change together.
 */
#include "service/version_rules.h"

#include "platform/core/clock.h"

#include <cctype>
#include <charconv>
#include <cmath>

namespace varnis::service {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Digits beyond what an int holds are clamped; a version part is never that
// long in a real file.
int PartValue(std::string_view digits) {
  int value = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // from_chars leaves value untouched on overflow, so without this line a huge part would count as
  // 0.
  if (ec == std::errc::result_out_of_range) return 2147483647;
  return value;
}

// A match advances by the length of what, so what must not be empty or the loop would never end.
// Inserted text is not searched again.
std::string ReplaceAllIgnoringCase(std::string_view text, std::string_view what,
                                   std::string_view with) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    // False once the rest is shorter than the pattern, which keeps the inner loop inside text.
    bool match = i + what.size() <= text.size();
    for (size_t k = 0; match && k < what.size(); ++k) {
      match = std::toupper(static_cast<unsigned char>(text[i + k])) ==
              std::toupper(static_cast<unsigned char>(what[k]));
    }
    if (match) {
      out += with;
      i += what.size();
    } else {
      out += text[i++];
    }
  }
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

}  // namespace

// Characters other than digits and dots are skipped without ending a part, so "4.0b1" gives 4 and
// 1 (from "01"). Parts the text does not reach keep the caller's values. A dot with no digits
// before it, as in "4..1", resets parts to kNoVersion and fails; empty text succeeds and changes
// nothing.
bool ParseVersionString(std::string_view text, VersionParts& parts) {
  std::string digits;
  int stored = 0;
  for (char c : text) {
    if (stored >= 4) break;
    if (IsDigit(c)) {
      digits += c;
    } else if (c == '.') {
      if (digits.empty()) {
        parts = kNoVersion;
        return false;
      }
      parts[stored++] = PartValue(digits);
      digits.clear();
    }
  }
  // The last part has no dot after it; "4." simply ends after the first part.
  if (stored < 4 && !digits.empty()) parts[stored] = PartValue(digits);
  return true;
}

// Raises the first group of digits and leaves later ones alone: "v4_2.txt" becomes "v5_2.txt", and
// "part007.zip" becomes "part8.zip". A name without digits comes back unchanged.
std::string IncrementFileNumber(std::string_view fileName) {
  size_t start = 0;
  while (start < fileName.size() && !IsDigit(fileName[start])) ++start;
  if (start == fileName.size()) return std::string(fileName);
  size_t end = start;
  while (end < fileName.size() && IsDigit(fileName[end])) ++end;
  const std::string_view group = fileName.substr(start, end - start);
  // Counted as text so that any length of digits carries correctly.
  std::string number(group);
  // Signed, because -1 after the loop means the carry ran past the first digit: "99" turns to "00"
  // and then "100".
  int i = static_cast<int>(number.size()) - 1;
  for (; i >= 0; --i) {
    if (number[i] == '9') {
      number[i] = '0';
    } else {
      ++number[i];
      break;
    }
  }
  if (i < 0) number.insert(number.begin(), '1');
  // Leading zeros of the group stand for nothing in the number.
  const size_t firstNonZero = number.find_first_not_of('0');
  number = firstNonZero == std::string::npos ? "0" : number.substr(firstNonZero);
  return std::string(fileName.substr(0, start)) + number + std::string(fileName.substr(end));
}

bool IsNewerVersion(const VersionParts& own, const VersionParts& server) {
  for (size_t i = 0; i < own.size(); ++i) {
    // A part of -1 on either side decides nothing: own 4,-1,0,1 against server 4,7,0,2 is settled
    // by the last part.
    if (own[i] == -1 || server[i] == -1) continue;
    if (server[i] > own[i]) return true;
    if (own[i] > server[i]) return false;
  }
  return false;
}

std::string LanguageOfCountry(std::string_view countryCode) {
  const std::string_view code = Trim(countryCode);
  int number = 0;
  auto [ptr, ec] = std::from_chars(code.data(), code.data() + code.size(), number);
  // The whole trimmed text must be a number, so " 44 " gives "en" while "39x" falls through to
  // "de".
  if (ec == std::errc() && ptr == code.data() + code.size()) {
    if (number == 39) return "it";
    if (number == 44) return "en";
  }
  return "de";
}

LocalizedNames LocalizeFileNames(std::string_view setupFile, std::string_view versionFile,
                                 std::string_view language, bool languageFiles) {
  const std::string lang(language);
  if (languageFiles) {
    // With "it", "Setup_XX_4.exe" becomes "Setup_it_4.exe"; without language files it becomes
    // "Setup_4.exe".
    return {ReplaceAllIgnoringCase(setupFile, "_XX_", "_" + lang + "_"),
            ReplaceAllIgnoringCase(versionFile, "_XX", "_" + lang)};
  }
  return {ReplaceAllIgnoringCase(setupFile, "_XX_", "_"),
          ReplaceAllIgnoringCase(versionFile, "_XX", "")};
}

// Each marker is searched for behind the previous one. An empty scanFirst returns the whole text
// and ignores the other two. A marker not found gives nullopt, which differs from an empty string,
// the result when scanTo follows scanFrom directly.
std::optional<std::string> CutFetchedText(std::string_view text, std::string_view scanFirst,
                                          std::string_view scanFrom, std::string_view scanTo) {
  if (scanFirst.empty()) return std::string(text);
  size_t at = text.find(scanFirst);
  if (at == std::string_view::npos) return std::nullopt;
  text.remove_prefix(at + scanFirst.size());
  at = text.find(scanFrom);
  if (at == std::string_view::npos) return std::nullopt;
  text.remove_prefix(at + scanFrom.size());
  at = text.find(scanTo);
  if (at == std::string_view::npos) return std::nullopt;
  return std::string(text.substr(0, at));
}

std::string VersionOfData(std::string_view data) {
  const size_t slash = data.find('/');
  if (slash == std::string_view::npos) return {};
  return std::string(Trim(data.substr(0, slash)));
}

int TodayDayNumber() {
  return static_cast<int>(std::floor(platform::CurrentClock().Now()));
}

bool CheckIsDue(bool force, int today, int lastCheckDay, int stdInterval) {
  // With a last check on day 100 and an interval of 7, the check is due from day 107 on.
  return force || today >= lastCheckDay + stdInterval;
}

// With today 100 and forceInterval 30, doNotShowAgain turns check day 105 into "@135" and 0 into
// "@130"; a past day such as 90 stays "@90". Without it, check day 0 gives an empty reply.
std::string ReplyAfterCheck(int checkDay, bool doNotShowAgain, int today, int forceInterval) {
  std::string reply;
  if (checkDay > 0) reply = "@" + std::to_string(checkDay);
  if (doNotShowAgain) {
    if (checkDay >= today) {
      reply = "@" + std::to_string(checkDay + forceInterval);
    } else if (checkDay == 0) {
      reply = "@" + std::to_string(today + forceInterval);
    }
  }
  return reply;
}

std::optional<int> DayOfReply(std::string_view reply) {
  if (reply.size() < 2 || reply[0] != '@') return std::nullopt;
  int day = 0;
  auto [ptr, ec] = std::from_chars(reply.data() + 1, reply.data() + reply.size(), day);
  // The number must reach the end of the reply, so "@12x" is refused.
  if (ec != std::errc() || ptr != reply.data() + reply.size()) return std::nullopt;
  return day;
}

}  // namespace varnis::service
