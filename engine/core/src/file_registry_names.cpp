/*
 * Turns the names the engine uses into registry keys, so that spellings of one file compare equal,
 * and cuts names into parts for listings. Disk keys follow the file system: the name is made
 * absolute, matched without regard to ASCII case and resolved through links, so the key depends on
 * the current folder and on what exists at that moment. Memory keys are pure text.
 */
#include "engine/core/src/file_registry_names.h"

#include "platform/core/win1252.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>

namespace korvex::filekeys {

namespace {

// The cast matters where char is signed: bytes from 128 up would be negative there and count as
// blank.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

std::string RealPath(const std::string& path) {
  // With a null buffer realpath allocates the result with malloc, hence free as the deleter. A
  // path that cannot be resolved gives an empty string.
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
  return resolved ? std::string(resolved.get()) : std::string();
}

std::string CurrentFolder() {
  char buffer[PATH_MAX];
  return ::getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) : std::string("/");
}

// The entry of `folder` whose name equals `name` up to ASCII case; the
// smallest when there are several (as the operating-system layer picks).
std::string FindIgnoringCase(const std::string& folder, const std::string& name) {
  std::string found;
  DIR* dir = ::opendir(folder.empty() ? "/" : folder.c_str());
  if (dir == nullptr) return found;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view candidate(entry->d_name);
    // Directory order is not fixed, so the smallest name in byte order wins: for "data", "DATA" is
    // taken before "Data".
    if (EqualsIgnoreAsciiCase(candidate, name) && (found.empty() || candidate < found))
      found = candidate;
  }
  ::closedir(dir);
  return found;
}

}  // namespace

std::string DiskFileKey(std::string_view engineName) {
  std::string path = varnis::platform::Win1252ToUtf8(Trimmed(engineName));
  std::replace(path.begin(), path.end(), '\\', '/');
  if (path.empty() || path.front() != '/') path = CurrentFolder() + "/" + path;
  path = std::filesystem::path(path).lexically_normal().string();
  while (path.size() > 1 && path.back() == '/') path.pop_back();

  const size_t slash = path.rfind('/');
  const std::string folder = path.substr(0, slash);
  const std::string name = path.substr(slash + 1);
  struct stat st;
  // The exact spelling has priority, and the folder is searched only when it is missing. lstat
  // also counts a link whose target is gone as present.
  if (::lstat(path.c_str(), &st) != 0) {
    const std::string other = FindIgnoringCase(folder, name);
    if (!other.empty()) path = folder + "/" + other;
  }
  std::string resolved = RealPath(path);
  if (!resolved.empty()) return resolved;
  // A new file: its folder's real path, the name as given.
  const std::string realFolder = RealPath(folder.empty() ? "/" : folder);
  // The root is emptied to avoid a double slash. If /srv/data links to /mnt/d, a new
  // "/srv/data/N.dat" gets the key "/mnt/d/N.dat".
  if (!realFolder.empty()) return (realFolder == "/" ? "" : realFolder) + "/" + name;
  return path;
}

// " Temp\A.dat " becomes "temp/a.dat". Only ASCII letters are folded; other bytes must match
// exactly.
std::string MemoryFileKey(std::string_view engineName) {
  std::string key(Trimmed(engineName));
  for (char& c : key) c = c == '\\' ? '/' : AsciiLower(c);
  return key;
}

std::string_view NameWithoutFolder(std::string_view name) {
  const size_t cut = name.find_last_of("/\\");
  return cut == std::string_view::npos ? name : name.substr(cut + 1);
}

std::string_view NameWithoutExtension(std::string_view name) {
  const size_t dot = name.rfind('.');
  const size_t folder = name.find_last_of("/\\");
  // A dot before the last separator belongs to a folder, so "v1.2/table" stays whole, while
  // "a.b.dat" becomes "a.b".
  if (dot == std::string_view::npos || (folder != std::string_view::npos && dot < folder))
    return name;
  return name.substr(0, dot);
}

}  // namespace korvex::filekeys
