/*
 * Keeps named string values under backslash-separated key paths, either in an ini file or in
 * memory. Keys pass through the same normalisation, and integers are stored as decimal text
 * through the string calls, so both stores share one reading of paths and numbers. The file store
 * holds no parsed state: each call loads the file anew, and a change takes a lock, loads, edits
 * and writes back in that order. The memory store keeps its keys under lower-cased paths and
 * remembers the first spelling for listings. Failures come back as false, an empty optional or an
 * empty list.
 */
#include "platform/core/registry_store.h"

#include "platform/core/ini_file.h"
#include "platform/core/shell_folders.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <thread>

namespace varnis::platform {

namespace {

// How long a change waits for another process's change to end.
constexpr auto kLockPatience = std::chrono::seconds(3);
// With the patience above, a blocked change tries roughly 600 times at most before it goes ahead.
constexpr auto kLockPause = std::chrono::milliseconds(5);

// Gives an empty string both for a bare file name and for a file directly under the root, so the
// caller then has no folder to make.
std::string FolderOf(const std::string& file) {
  const size_t slash = file.rfind('/');
  return slash == std::string::npos ? std::string() : file.substr(0, slash);
}

// The advisory lock of one change; released when it goes out of scope.
class ChangeLock {
 public:
  explicit ChangeLock(const std::string& file) {
    // The configuration home itself may not exist yet on a fresh account:
    // every missing level is made (private to the user).
    const std::string folder = FolderOf(file);
    // For "/home/a/.config" this makes "/home", "/home/a" and then the whole path, where find
    // returns npos and the loop ends. Results of mkdir are ignored because levels that already
    // exist fail too; a real failure shows up when the lock file is opened.
    for (size_t at = folder.find('/', 1); !folder.empty(); at = folder.find('/', at + 1)) {
      mkdir(folder.substr(0, at).c_str(), 0700);
      if (at == std::string::npos) break;
    }
    // The lock sits on a neighbouring file because the ini file is replaced on update: a lock on
    // the old file would not hold back a process that opens the new one. O_CLOEXEC keeps a program
    // started meanwhile from inheriting the descriptor and holding the lock on.
    fd_ = open((file + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) return;
    const auto until = std::chrono::steady_clock::now() + kLockPatience;
    // The non-blocking form is polled because a blocking flock has no time limit of its own.
    while (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) break;
      if (std::chrono::steady_clock::now() >= until) break;
      std::this_thread::sleep_for(kLockPause);
    }
  }
  ~ChangeLock() {
    if (fd_ >= 0) close(fd_);  // closing drops the lock
  }
  ChangeLock(const ChangeLock&) = delete;
  ChangeLock& operator=(const ChangeLock&) = delete;

  // Changes go ahead without the lock when it cannot be had: the file is
  // still replaced whole, only a value written at the same instant by
  // another program could then be lost.
 private:
  // Stays -1 if the lock file could not be opened. A valid descriptor does not prove the lock is
  // held, since waiting may have run out.
  int fd_ = -1;
};

// Folds ASCII letters only and keeps the length, so positions in the folded text also fit the
// original; ChildName relies on this.
std::string Fold(std::string_view text) {
  std::string s(text);
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The name one level below `parent` of the key path `path`, when `path`
// lies below `parent` (both normalised); empty otherwise.
std::string ChildName(std::string_view parent, std::string_view path) {
  // Compares folded text but cuts the result from `path`, so the child keeps its spelling: parent
  // "software" and path "Software\App\Recent" give "App". An empty parent gives the first level,
  // "Software".
  const std::string folded = Fold(path);
  std::string prefix = Fold(parent);
  if (!prefix.empty()) prefix += '\\';
  // The backslash ending the prefix stops "Soft" from matching "Software", and the size test
  // leaves out the parent itself.
  if (folded.size() <= prefix.size() || folded.compare(0, prefix.size(), prefix) != 0) return {};
  const std::string_view rest = path.substr(prefix.size());
  return std::string(rest.substr(0, rest.find('\\')));
}

// Adds the child name of each path below `parent` to `names` once.
std::vector<std::string> ChildNames(std::string_view parent, const std::vector<std::string>& paths) {
  std::vector<std::string> names;
  std::vector<std::string> folded;
  const std::string normalized = NormalizeRegistryKey(parent);
  for (const std::string& path : paths) {
    std::string child = ChildName(normalized, NormalizeRegistryKey(path));
    // Several paths can share a child, such as "A\B\C" and "A\b\D" below "A"; the first spelling
    // met is the one listed.
    if (child.empty() || std::find(folded.begin(), folded.end(), Fold(child)) != folded.end()) continue;
    folded.push_back(Fold(child));
    names.push_back(std::move(child));
  }
  return names;
}

// The value of a name in a value list, without regard to case.
template <class Values>
auto FindValue(Values& values, std::string_view name) {
  const std::string folded = Fold(name);
  return std::find_if(values.begin(), values.end(), [&](const auto& value) { return Fold(value.first) == folded; });
}

}  // namespace

std::string NormalizeRegistryKey(std::string_view key) {
  std::string out;
  for (const char c : key) {
    const bool separator = c == '/' || c == '\\';
    if (separator) {
      // Leading and repeated separators are dropped here, so "/Software//App/" becomes
      // "Software\App" once the trailing one is removed below. Case is left alone.
      if (!out.empty() && out.back() != '\\') out += '\\';
    } else {
      out += c;
    }
  }
  while (!out.empty() && out.back() == '\\') out.pop_back();
  return out;
}

int32_t RegistryStore::ReadInteger(std::string_view key, std::string_view name, int32_t fallback) const {
  const auto text = ReadString(key, name);
  if (!text || text->empty()) return fallback;
  int32_t value = 0;
  const char* begin = text->data();
  const char* end = begin + text->size();
  const auto [p, ec] = std::from_chars(begin, end, value);
  // The whole text must be a number in range: "12x", " 12", "+5" and "3000000000" all give the
  // fallback.
  return (ec == std::errc() && p == end) ? value : fallback;
}

bool RegistryStore::WriteInteger(std::string_view key, std::string_view name, int32_t value) {
  return WriteString(key, name, std::to_string(value));
}

std::string RegistryStore::ReadStringOr(std::string_view key, std::string_view name,
                                        std::string_view fallback) const {
  // A stored empty string is returned as it is; only an absent value gives the fallback, unlike in
  // ReadInteger.
  return ReadString(key, name).value_or(std::string(fallback));
}

std::string DefaultRegistryFileName() {
  return ShellFolderPath(csidl::kAppData) + "/Ortelan/registry.ini";
}

std::string FileRegistryStore::FileName() const {
  return fileName_.empty() ? DefaultRegistryFileName() : fileName_;
}

std::optional<std::string> FileRegistryStore::ReadString(std::string_view key,
                                                         std::string_view name) const {
  try {
    const IniFile ini(FileName());
    const std::string section = NormalizeRegistryKey(key);
    // Asked first so that a value stored as empty text is told apart from one that is absent.
    if (!ini.ValueExists(section, name)) return std::nullopt;
    return ini.ReadString(section, name, "");
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool FileRegistryStore::WriteString(std::string_view key, std::string_view name, std::string_view value) {
  const std::string section = NormalizeRegistryKey(key);
  if (section.empty() || name.empty()) return false;
  try {
    const std::string file = FileName();
    // Must come before the file is loaded: otherwise two processes could load the same content and
    // the later update would undo the earlier one. It is held until the update is done.
    ChangeLock lock(file);
    IniFile ini(file);
    ini.WriteString(section, name, value);
    ini.UpdateFile();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool FileRegistryStore::DeleteValue(std::string_view key, std::string_view name) {
  try {
    const std::string file = FileName();
    ChangeLock lock(file);
    IniFile ini(file);
    const std::string section = NormalizeRegistryKey(key);
    // Leaves before UpdateFile, so a missing value causes no rewrite. The caller gets false here
    // just as for a failed update.
    if (!ini.ValueExists(section, name)) return false;
    ini.DeleteKey(section, name);
    ini.UpdateFile();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool FileRegistryStore::KeyExists(std::string_view key) const {
  try {
    const IniFile ini(FileName());
    return ini.SectionExists(NormalizeRegistryKey(key));
  } catch (const std::exception&) {
    return false;
  }
}

std::vector<std::string> FileRegistryStore::SubKeyNames(std::string_view key) const {
  try {
    const IniFile ini(FileName());
    return ChildNames(key, ini.ReadSections());
  } catch (const std::exception&) {
    return {};
  }
}

std::optional<RegistryStore::ValueList> FileRegistryStore::KeyValues(std::string_view key) const {
  try {
    const IniFile ini(FileName());
    const std::string section = NormalizeRegistryKey(key);
    // A key without a section gives no list at all, while a section without values gives an empty
    // one.
    if (!ini.SectionExists(section)) return std::nullopt;
    ValueList values;
    for (const std::string& name : ini.ReadSection(section))
      values.emplace_back(name, ini.ReadString(section, name, ""));
    return values;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> MemoryRegistryStore::ReadString(std::string_view key,
                                                           std::string_view name) const {
  const auto k = keys_.find(Fold(NormalizeRegistryKey(key)));
  if (k == keys_.end()) return std::nullopt;
  const auto v = FindValue(k->second.values, name);
  if (v == k->second.values.end()) return std::nullopt;
  return v->second;
}

bool MemoryRegistryStore::WriteString(std::string_view key, std::string_view name, std::string_view value) {
  const std::string section = NormalizeRegistryKey(key);
  if (failWrites || section.empty() || name.empty()) return false;
  if (value.find_first_of("\r\n") != std::string_view::npos) return false;
  // Indexing creates the key when it is absent, so the refusals above have to come first or a
  // failed write would leave an empty key behind.
  StoredKey& stored = keys_[Fold(section)];
  if (stored.path.empty()) stored.path = section;
  const auto v = FindValue(stored.values, name);
  // Overwriting keeps the value's position and the spelling of its name from the first write.
  if (v != stored.values.end()) {
    v->second = std::string(value);
  } else {
    stored.values.emplace_back(std::string(name), std::string(value));
  }
  return true;
}

bool MemoryRegistryStore::DeleteValue(std::string_view key, std::string_view name) {
  if (failWrites) return false;
  const auto k = keys_.find(Fold(NormalizeRegistryKey(key)));
  if (k == keys_.end()) return false;
  const auto v = FindValue(k->second.values, name);
  if (v == k->second.values.end()) return false;
  // The key stays even when its last value goes, so KeyExists remains true and KeyValues gives an
  // empty list.
  k->second.values.erase(v);
  return true;
}

bool MemoryRegistryStore::KeyExists(std::string_view key) const {
  // Only keys written to directly are found: after a write to "A\B", "A" does not exist by itself,
  // though SubKeyNames of the empty key lists it.
  return keys_.contains(Fold(NormalizeRegistryKey(key)));
}

std::vector<std::string> MemoryRegistryStore::SubKeyNames(std::string_view key) const {
  std::vector<std::string> paths;
  // Takes the remembered spelling, as the map's own keys are lower-cased.
  for (const auto& [folded, stored] : keys_) paths.push_back(stored.path);
  return ChildNames(key, paths);
}

std::optional<RegistryStore::ValueList> MemoryRegistryStore::KeyValues(std::string_view key) const {
  const auto k = keys_.find(Fold(NormalizeRegistryKey(key)));
  if (k == keys_.end()) return std::nullopt;
  return k->second.values;
}

}  // namespace varnis::platform
