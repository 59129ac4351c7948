/*
 * Turns engine file names into native UTF-8 paths and back, and compares, matches and shortens
 * names. An engine name is cut and checked, gets forward slashes and is only then converted; a
 * native path can afterwards be matched against the entries of its folder. The only state touched
 * is the last OS error, set when a name is refused.
 */
#include "engine/support/src/os_paths.h"

#include "engine/support/os_errors.h"
#include "platform/core/win1252.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>

namespace korvex::ospath {

namespace {

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

std::optional<std::string> NormaliseEngineName(std::string_view engineName) {
  // The engine's names are zero-terminated texts at heart: nothing after a
  // zero byte belongs to the name.
  const auto zero = engineName.find('\0');
  if (zero != std::string_view::npos) engineName = engineName.substr(0, zero);
  if (engineName.size() >= 2 && IsAsciiLetter(engineName[0]) && engineName[1] == ':') {
    SetLastOSError(oserr::kInvalidDrive);
    return std::nullopt;
  }
  // Tested before the separators change: afterwards this form could not be told from a name
  // starting with two forward slashes, which is let through.
  if (engineName.size() >= 2 && engineName[0] == '\\' && IsSeparator(engineName[1])) {
    SetLastOSError(oserr::kPathNotFound);
    return std::nullopt;
  }
  std::string name(engineName);
  for (char& c : name)
    if (c == '\\') c = '/';
  return name;
}

std::optional<std::string> ToNative(std::string_view engineName) {
  auto name = NormaliseEngineName(engineName);
  if (!name) return std::nullopt;
  return varnis::platform::Win1252ToUtf8(*name);
}

std::optional<std::string> ToEngineText(std::string_view nativeName) {
  return varnis::platform::Utf8ToWin1252(nativeName);
}

std::string ResolveExistingName(const std::string& nativePath) {
  struct stat st;
  // Only a missing entry starts the search; after any other failure the path goes back as given.
  // lstat does not follow links, so a link whose target is gone still counts as existing.
  if (nativePath.empty() || ::lstat(nativePath.c_str(), &st) == 0 || errno != ENOENT)
    return nativePath;
  const auto slash = nativePath.rfind('/');
  // "maps/Town.dat" gives the folder "maps" and the last part "Town.dat"; only the last part is
  // matched without case. For "/Town.dat" the cut would leave an empty folder name, hence "/".
  const std::string folder =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : nativePath.substr(0, slash));
  const std::string_view last =
      slash == std::string::npos ? std::string_view(nativePath)
                                 : std::string_view(nativePath).substr(slash + 1);
  if (last.empty()) return nativePath;

  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return nativePath;
  std::string best;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view entryName(entry->d_name);
    // Keeping the smallest match makes the result independent of the order in which readdir lists
    // the folder.
    if (EqualsIgnoreAsciiCase(entryName, last) && (best.empty() || entryName < best))
      best = entryName;
  }
  ::closedir(dir);
  if (best.empty()) return nativePath;
  return slash == std::string::npos ? best : nativePath.substr(0, slash + 1) + best;
}

bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

bool WildcardMatch(std::string_view name, std::string_view mask) {
  if (mask == "*.*") return true;
  // Greedy matching with one back-track point for the last "*".
  size_t n = 0, m = 0;
  size_t starMask = std::string_view::npos, starName = 0;
  while (n < name.size()) {
    if (m < mask.size() && mask[m] == '*') {
      starMask = m++;
      starName = n;
    } else if (m < mask.size() && (mask[m] == '?' || AsciiLower(mask[m]) == AsciiLower(name[n]))) {
      ++m;
      ++n;
    } else if (starMask != std::string_view::npos) {
      m = starMask + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

std::string StripExtension(std::string_view name) {
  const auto dot = name.rfind('.');
  return std::string(dot == std::string_view::npos ? name : name.substr(0, dot));
}

std::string CutToShortText(std::string text) {
  if (text.size() > 255) text.resize(255);
  return text;
}

}  // namespace korvex::ospath
