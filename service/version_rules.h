// The rules of the version check that need no window and no network.
//
// Version texts, the next major's file name, the language of a country code,
// the language forms of the file names, the cutting of a fetched text, the
// standard interval and the reply text that the caller stores as
// "OPTIONEN"/"UPDATECHECK". Day numbers are days since 30 December 1899 (the
// date part of the classic date-time); "today" always comes from the
// injectable clock (TodayDayNumber).
//
// Pure functions; safe from any thread.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace varnis::service {

// Up to four parts; -1 is a part with no value.
using VersionParts = std::array<int, 4>;
inline constexpr VersionParts kNoVersion{-1, -1, -1, -1};

// Digits are collected and other characters except "." skipped; each "."
// stores the collected digits as the next part; digits left at the end make
// the next part when fewer than four were stored; after the fourth part the
// rest is ignored. Parts not filled keep their value. A part with no digits
// (two dots in a row, a leading dot) gives false with all parts -1.
bool ParseVersionString(std::string_view text, VersionParts& parts);

// The name with its first group of digits increased by one ("_vxn4ver.txt"
// gives "_vxn5ver.txt"); a name without digits gets "1" in place of nothing
// found, that is, it is returned unchanged. Only the first group counts, so
// a second group ("_vxn4ver2.txt") cannot make the name unfindable.
std::string IncrementFileNumber(std::string_view fileName);

// True when the server's version is newer: from the most significant part
// down, the first part known on both sides (not -1) that differs decides.
bool IsNewerVersion(const VersionParts& own, const VersionParts& server);

// The language folder of a country code: 39 "it", 44 "en", else "de".
std::string LanguageOfCountry(std::string_view countryCode);

struct LocalizedNames {
  std::string setupFile;
  std::string versionFile;
};
// With languageFiles every "_XX_" of the setup file (ignoring case) becomes
// "_<language>_" and every "_XX" of the version file "_<language>";
// without, "_XX_" becomes "_" and "_XX" is dropped.
LocalizedNames LocalizeFileNames(std::string_view setupFile, std::string_view versionFile,
                                 std::string_view language, bool languageFiles);

// The text fetcher's cut: everything up to and including the first
// scanFirst is dropped, then everything up to and including the next
// scanFrom; the data is what precedes the next scanTo. A missing marker gives
// no data; an empty scanFirst gives the whole text.
std::optional<std::string> CutFetchedText(std::string_view text, std::string_view scanFirst,
                                          std::string_view scanFrom, std::string_view scanTo);

// The version in the data of a version file: what precedes its first "/",
// trimmed; empty when there is no "/".
std::string VersionOfData(std::string_view data);

// Today's day number by the injectable clock.
int TodayDayNumber();

// Without force the window opens only from lastCheckDay + interval on.
bool CheckIsDue(bool force, int today, int lastCheckDay, int stdInterval);

// The reply text after the window closed: "@" + the check day of a
// completed check (0 = none); with "do not show again" ticked, the check day
// (when today or later) or today plus the force interval. Empty when nothing
// is to be stored.
std::string ReplyAfterCheck(int checkDay, bool doNotShowAgain, int today, int forceInterval);

// The integer of a reply "@<n>"; nothing for any other text.
std::optional<int> DayOfReply(std::string_view reply);

}  // namespace varnis::service
