#include "base/paths.h"

#include "base/debug_log.h"
#include "base/src/path_text.h"
#include "platform/core/file_share.h"
#include "platform/core/program.h"
#include "platform/core/shell_folders.h"
#include "platform/core/version_block.h"

#include <QChar>
#include <QString>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

// Linux stand-ins, chosen here because nothing else fixes them:
// - Windows' critical-error mode has no counterpart: a missing medium gives
//   an error code, never a message box, so the probes change no process state.
// - The find-first test of a folder is opendir(): success, also on an empty
//   folder, means available; a missing folder, a file in its place or no
//   access means unavailable.
// - The "drive" of an absolute path is the nearest existing folder of it; its
//   file system is asked for its size (statvfs). Pseudo file systems such as
//   /proc report a size of 0 and so count as not ready, as an empty drive did.
// - GetTempFileName becomes a file "DA<random>.tmp" made with O_EXCL and
//   O_NOFOLLOW, so the probe never opens somebody else's file or link.

namespace varnis::base {

namespace {

using detail::AsciiUpperText;
using detail::ClassifyPath;
using detail::IsSeparator;
using detail::LinuxPath;
using detail::PathKind;
using detail::WithTrailingSlash;
namespace platform = varnis::platform;

void Trace(const std::string& text) {
  if (IsDebugEx()) DebugLog(text);
}

std::string Quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }
const char* BoolText(bool b) { return b ? "True" : "False"; }
std::string SysErrorText(int code) { return std::strerror(code); }

// --- Path variables ---

struct PathVariable {
  std::string_view name;   // upper case, with its percent signs
  std::string (*folder)();  // the folder it stands for; empty when none here
};

std::string ShellFolder(int id) { return platform::ShellFolderPath(id); }

constexpr std::array<PathVariable, 9> kPathVariables{{
    {"%WIN%", [] { return ShellFolder(platform::csidl::kWindows); }},
    {"%WINSYS%", [] { return ShellFolder(platform::csidl::kSystem); }},
    {"%APPL%", [] { return platform::ExecutableFolder(); }},
    {"%TEMP%", [] { return platform::PrivateTempFolder(); }},
    {"%LOCALSET%", [] { return ShellFolder(platform::csidl::kAppData); }},
    {"%LOCALAPP%", [] { return ShellFolder(platform::csidl::kLocalAppData); }},
    {"%APPDATA%", [] { return ShellFolder(platform::csidl::kCommonAppData); }},
    {"%DESKTOP%", [] { return ShellFolder(platform::csidl::kDesktop); }},
    {"%COMMONDESKTOP%", [] { return ShellFolder(platform::csidl::kCommonDesktopDirectory); }},
}};

struct FileVariable {
  std::string_view name;
  std::string_view extension;
};

constexpr std::array<FileVariable, 3> kFileVariables{{
    {"%APPLINI%", ".ini"},
    {"%APPLSET%", ".set"},
    {"%APPLSETLOCAL%", ".lc.set"},
}};

// Every occurrence of `what` (an upper-case ASCII text) in `text`, found
// without regard to ASCII case, replaced by `by`.
std::string ReplaceAllNoCase(std::string_view text, std::string_view what, std::string_view by) {
  const std::string upper = AsciiUpperText(text);
  std::string out;
  size_t from = 0;
  for (size_t pos = upper.find(what); pos != std::string::npos; pos = upper.find(what, from)) {
    out.append(text.substr(from, pos - from));
    out.append(by);
    from = pos + what.size();
  }
  out.append(text.substr(from));
  return out;
}

// --- File system helpers ---

// The path itself or its nearest existing parent; empty when not even the
// root can be seen.
std::string NearestExisting(std::string path) {
  while (!path.empty()) {
    struct stat st{};
    if (stat(path.c_str(), &st) == 0) return path;
    if (path == "/") return {};
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const size_t slash = path.rfind('/');
    path = slash == 0 ? std::string("/") : path.substr(0, slash);
  }
  return {};
}

// 0 when the folder can be listed, else the errno of the failure.
int ListFolderCode(const std::string& folder) {
  if (folder.empty()) return ENOENT;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return errno != 0 ? errno : EIO;
  closedir(dir);
  return 0;
}

bool IsDirectory(const std::string& path) {
  struct stat st{};
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The part of a path that names its drive, for the traces and the probe:
// "C:", "\\server\share", the nearest existing folder of an absolute path, or
// empty for a relative path.
std::string DrivePart(std::string_view path, PathKind kind) {
  switch (kind) {
    case PathKind::kDriveLetter:
      return std::string(path.substr(0, 2));
    case PathKind::kNetwork: {
      // Server and share: up to the separator after the share name.
      size_t pos = path.find_first_of("/\\", 2);
      if (pos != std::string_view::npos) pos = path.find_first_of("/\\", pos + 1);
      return std::string(path.substr(0, pos));
    }
    case PathKind::kAbsolute:
      return NearestExisting(LinuxPath(path));
    case PathKind::kRelative:
      break;
  }
  return {};
}

void LogForeignPath(std::string_view path) {
  DebugLog("ERROR: Drive letters and network shares name nothing on this system: " + Quoted(path));
}

// A unique name in the folder for the temporary-file probe.
std::string TempProbeName(const std::string& folder) {
  static thread_local std::mt19937 random{std::random_device{}()};
  char buf[16];
  std::snprintf(buf, sizeof buf, "DA%06X.tmp", static_cast<unsigned>(random() & 0xFFFFFF));
  return WithTrailingSlash(folder) + buf;
}

void MakeFolderLevels(const std::string& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
}

std::string DesktopOrTemp(int id) {
  std::string path = platform::ShellFolderPath(id);
  if (path.empty()) return {};
  if (!IsDirectory(path)) {
    path = ExpandPathVariables("%TEMP%", "");
    if (!IsDirectory(path)) return {};
  }
  return WithTrailingSlash(path);
}

// --- Version block ---

int VersionField(const platform::VersionBlock& block, int field) {
  const auto flag = [&](uint32_t bit) { return (block.flags & bit) != 0 ? 1 : 0; };
  switch (field) {
    case 0: return block.major;
    case 1: return block.minor;
    case 2: return block.release;
    case 3: return block.build;
    case 4: return flag(platform::kVersionFlagDebug);
    case 5: return flag(platform::kVersionFlagSpecialBuild);
    case 6: return flag(platform::kVersionFlagPrivateBuild);
    case 7: return flag(platform::kVersionFlagPreRelease);
    default: return -1;
  }
}

// The block of a file; a name that is not a regular file (a folder, a pipe
// that would block the reader) has none.
std::optional<platform::VersionBlock> FileVersionBlock(std::string_view fileName) {
  const std::string path = fileName.empty() ? platform::ExecutablePath() : LinuxPath(fileName);
  struct stat st{};
  if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return platform::ReadVersionBlockFromFile(path);
}

// --- Locale ---

// Windows' three-letter language abbreviations and the country's dialling
// code. The first row of a language is its default when the locale names no
// country or one the table does not hold.
struct LocaleRow {
  std::string_view language;
  std::string_view country;
  std::string_view abbreviation;
  std::string_view dialCode;
};

constexpr LocaleRow kLocales[] = {
    {"de", "DE", "DEU", "49"},  {"de", "AT", "DEA", "43"},  {"de", "CH", "DES", "41"},
    {"de", "LU", "DEL", "352"}, {"de", "LI", "DEC", "423"}, {"en", "US", "ENU", "1"},
    {"en", "GB", "ENG", "44"},  {"en", "IE", "ENI", "353"}, {"en", "CA", "ENC", "1"},
    {"en", "AU", "ENA", "61"},  {"en", "NZ", "ENZ", "64"},  {"en", "ZA", "ENS", "27"},
    {"fr", "FR", "FRA", "33"},  {"fr", "BE", "FRB", "32"},  {"fr", "CH", "FRS", "41"},
    {"fr", "LU", "FRL", "352"}, {"fr", "CA", "FRC", "1"},   {"it", "IT", "ITA", "39"},
    {"it", "CH", "ITS", "41"},  {"nl", "NL", "NLD", "31"},  {"nl", "BE", "NLB", "32"},
    {"es", "ES", "ESN", "34"},  {"es", "MX", "ESM", "52"},  {"pt", "PT", "PTG", "351"},
    {"pt", "BR", "PTB", "55"},  {"da", "DK", "DAN", "45"},  {"sv", "SE", "SVE", "46"},
    {"nb", "NO", "NOR", "47"},  {"fi", "FI", "FIN", "358"}, {"pl", "PL", "PLK", "48"},
    {"cs", "CZ", "CSY", "420"}, {"sk", "SK", "SKY", "421"}, {"hu", "HU", "HUN", "36"},
    {"sl", "SI", "SLV", "386"}, {"hr", "HR", "HRV", "385"}, {"ro", "RO", "ROM", "40"},
    {"el", "GR", "ELL", "30"},  {"tr", "TR", "TRK", "90"},  {"ru", "RU", "RUS", "7"},
    {"ja", "JP", "JPN", "81"},  {"zh", "CN", "CHS", "86"},
};

struct UserLocale {
  std::string language;  // lower case, "de"
  std::string country;   // upper case, "DE"; may be empty
};

// The locale that names the user's language: LC_ALL, LC_MESSAGES, LANG, the
// first that is set, written "ll_CC.charset@modifier".
UserLocale CurrentLocale() {
  std::string name;
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(var);
    if (value != nullptr && *value != '\0') {
      name = value;
      break;
    }
  }
  name = name.substr(0, name.find_first_of(".@"));
  UserLocale locale;
  const size_t underscore = name.find('_');
  locale.language = detail::AsciiLowerText(name.substr(0, underscore));
  if (underscore != std::string::npos) locale.country = AsciiUpperText(name.substr(underscore + 1));
  return locale;
}

const LocaleRow* FindLocale(const UserLocale& locale) {
  for (const LocaleRow& row : kLocales)
    if (row.language == locale.language && row.country == locale.country) return &row;
  return nullptr;
}

const LocaleRow* FindLanguage(const UserLocale& locale) {
  for (const LocaleRow& row : kLocales)
    if (row.language == locale.language) return &row;
  return nullptr;
}

}  // namespace

// --- Path expansion and file names ---

std::string ExpandPathVariables(std::string_view folderTemplate, std::string_view filePart) {
  std::string folder(folderTemplate);
  const std::string upper = AsciiUpperText(folderTemplate);
  for (const PathVariable& variable : kPathVariables) {
    if (upper.find(variable.name) == std::string::npos) continue;
    const std::string resolved = variable.folder();
    // An empty folder plus a separator would be the root: the template names
    // nothing here.
    if (resolved.empty()) return {};
    folder = ReplaceAllNoCase(folderTemplate, variable.name, WithTrailingSlash(resolved));
    break;
  }
  if (!folder.empty()) folder = WithTrailingSlash(std::move(folder));

  std::string file(filePart);
  const std::string upperFile = AsciiUpperText(filePart);
  for (const FileVariable& variable : kFileVariables) {
    if (upperFile == variable.name) {
      file = ReplaceFileExt(detail::ExtractFileName(platform::ProgramFileName()), variable.extension);
      break;
    }
  }
  return CollapseBackslashes(folder) + std::string(detail::ExtractFileName(file));
}

std::string CollapseBackslashes(std::string_view path) {
  if (path.empty()) return {};
  // The first character stays apart from the run after it, so a leading pair
  // of separators (a network path) stays a pair.
  std::string out(1, IsSeparator(path[0]) ? '/' : path[0]);
  bool inRun = false;
  for (size_t i = 1; i < path.size(); ++i) {
    if (IsSeparator(path[i])) {
      if (!inRun) out += '/';
      inRun = true;
    } else {
      out += path[i];
      inRun = false;
    }
  }
  return out;
}

std::string GetFileExtension(std::string_view fileName) {
  for (size_t i = fileName.size(); i-- > 0;) {
    if (IsSeparator(fileName[i])) return {};
    if (fileName[i] == '.') return i + 1 == fileName.size() ? std::string() : std::string(fileName.substr(i));
  }
  return {};
}

std::string ReplaceFileExt(std::string_view fileName, std::string_view newExt) {
  std::string ext(newExt);
  if (!ext.empty() && ext.front() != '.') ext.insert(0, 1, '.');
  const size_t oldLength = GetFileExtension(fileName).size();
  return std::string(fileName.substr(0, fileName.size() - oldLength)) + ext;
}

// --- Availability probes ---

bool ot_PathAvailable(std::string_view path) {
  Trace("ot_PathAvailable: " + Quoted(path));
  const PathKind kind = ClassifyPath(path);
  const std::string drive = DrivePart(path, kind);
  Trace("Drive: " + Quoted(drive));

  int code = -1;
  if (drive.empty()) {
    Trace("ERROR: No Drive Found");
  } else {
    Trace("Using Drive: " + Quoted(drive));
    if (kind != PathKind::kAbsolute) {
      LogForeignPath(path);
    } else {
      Trace("Found no UNC-Marker!");
      if (DriveReady(drive)) {
        Trace("Testing: " + drive);
        code = ListFolderCode(drive);
        if (code > 0) Trace("SysError: " + SysErrorText(code));
      } else {
        DebugLog("ERROR: Drive is not ready!");
      }
    }
  }
  Trace("Final i: " + std::to_string(code));
  bool result = code == 0;
  Trace(std::string("Result: ") + BoolText(result));

  if (result) {
    // Variables in the path are expanded for the listing itself.
    const std::string expanded = ExpandPathVariables(path, "");
    const std::string folder = expanded.empty() ? std::string() : LinuxPath(expanded);
    Trace("Testing: " + folder);
    const int code2 = ClassifyPath(folder) == PathKind::kAbsolute ? ListFolderCode(folder) : ENOENT;
    Trace("Final i2: " + std::to_string(code2));
    if (code2 > 0) Trace("SysError: " + SysErrorText(code2));
    result = code2 == 0;
    Trace(std::string("Final Result 2: ") + BoolText(result));
  }
  Trace(std::string("Exit Result: ") + BoolText(result));
  return result;
}

bool DriveReady(std::string_view path) {
  const PathKind kind = ClassifyPath(path);
  if (kind != PathKind::kAbsolute) {
    if (kind != PathKind::kRelative) LogForeignPath(path);
    Trace("Drive not ready - SysError: " + SysErrorText(ENOENT));
    return false;
  }
  const std::string existing = NearestExisting(LinuxPath(path));
  struct statvfs fs{};
  if (existing.empty() || statvfs(existing.c_str(), &fs) != 0) {
    Trace("Drive not ready - SysError: " + SysErrorText(existing.empty() ? ENOENT : errno));
    return false;
  }
  const unsigned long long total = static_cast<unsigned long long>(fs.f_blocks) * fs.f_frsize;
  const unsigned long long available = static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize;
  const bool ready = total > 0;
  Trace("Drive found  TS: " + std::to_string(total) + " FS: " + std::to_string(available) +
        " Result: " + BoolText(ready));
  return ready;
}

bool FileExistsChecked(std::string_view fileName) {
  Trace("FileExists: " + std::string(fileName));
  const std::string_view folder = detail::ExtractFilePath(fileName);
  if (!ot_PathAvailable(folder)) {
    Trace("Path not found! " + std::string(folder));
    return false;
  }
  struct stat st{};
  const std::string path = LinuxPath(fileName);
  const bool exists = stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
  if (!exists) Trace("File not found!");
  return exists;
}

// Called on the shared settings file while other workstations use it: it must
// never change a byte of an existing file, so it opens without O_TRUNC and
// writes nothing.
bool FileWritable(std::string_view fileName) {
  try {
    const bool exists = FileExistsChecked(fileName);
    // Only an absolute path names a place here; anything else would be made
    // relative to the working folder.
    if (ClassifyPath(fileName) != PathKind::kAbsolute) return false;
    const std::string path = LinuxPath(fileName);
    if (!exists) {
      // O_EXCL: a file the probe could not see (its folder cannot be listed)
      // is left alone.
      const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd < 0) return false;
      close(fd);
      unlink(path.c_str());
      return true;
    }
    // O_NONBLOCK keeps a named pipe from blocking the probe; it has no effect
    // on a regular file.
    const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st{};
    bool writable = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    // Opening without sharing: refused while another open holds the file.
    if (writable) {
      writable = platform::TryShareLock(fd, platform::ShareLock::kExclusive);
      if (writable) platform::ReleaseShareLock(fd);
    }
    close(fd);
    return writable;
  } catch (...) {
    return false;
  }
}

bool CanCreateTempFile(std::string_view folder) {
  if (ClassifyPath(folder) != PathKind::kAbsolute) {
    if (ClassifyPath(folder) != PathKind::kRelative) LogForeignPath(folder);
    return false;
  }
  const std::string dir = LinuxPath(folder);
  // A few tries in case a name is taken; a full or unwritable folder fails at
  // once.
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string name = TempProbeName(dir);
    const int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      close(fd);
      return unlink(name.c_str()) == 0;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

bool DirectoryWritable(std::string_view folder) {
  try {
    return ot_PathAvailable(folder) && CanCreateTempFile(folder);
  } catch (...) {
    return false;
  }
}

// --- Folders ---

std::string GetUserDataFolder() {
  const std::string base = ExpandPathVariables("%LOCALAPP%", "");
  if (!base.empty()) {
    const std::string folder =
        base + "Ortelan/" + ReplaceFileExt(detail::ExtractFileName(platform::ProgramFileName()), "") + "/";
    MakeFolderLevels(folder);
    if (ot_PathAvailable(folder)) return folder;
  }
  const std::string temp = ExpandPathVariables("%TEMP%", "");
  if (!temp.empty()) {
    MakeFolderLevels(temp);
    if (ot_PathAvailable(temp)) return temp;
  }
  return {};
}

std::string GetDesktopFolder() { return DesktopOrTemp(platform::csidl::kDesktopDirectory); }

std::string GetCommonDesktopFolder() { return DesktopOrTemp(platform::csidl::kCommonDesktopDirectory); }

// --- Version block ---

int GetOwnVersionField(int field) {
  const auto block = platform::OwnVersionBlock();
  return block ? VersionField(*block, field) : -1;
}

int GetVersionField(int field, std::string_view fileName) {
  if (field < 0 || field > 7) return -1;
  if (fileName.empty()) {
    const int own = GetOwnVersionField(field);
    if (own != -1) return own;
  }
  const auto block = FileVersionBlock(fileName);
  return block ? VersionField(*block, field) : -1;
}

std::string GetFileVersionString(std::string_view fileName) {
  const auto block = fileName.empty() ? platform::OwnVersionBlock() : FileVersionBlock(fileName);
  const std::string* text = block ? block->Text("FileVersion") : nullptr;
  return text ? *text : std::string();
}

// --- System information and text ---

std::string GetComputerNameStr() {
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

std::string GetUserNameStr() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buf.data(), buf.size(), &found) != 0 || found == nullptr ||
      found->pw_name == nullptr)
    return {};
  return found->pw_name;
}

std::string GetLanguageShort() {
  const UserLocale locale = CurrentLocale();
  const LocaleRow* row = FindLocale(locale);
  if (row == nullptr) row = FindLanguage(locale);
  return row ? std::string(row->abbreviation) : std::string();
}

std::string GetCountryCode() {
  const UserLocale locale = CurrentLocale();
  if (locale.country.empty()) {
    const LocaleRow* row = FindLanguage(locale);
    return row ? std::string(row->dialCode) : std::string();
  }
  for (const LocaleRow& row : kLocales)
    if (row.country == locale.country) return std::string(row.dialCode);
  return {};
}

bool BitIsSet(int n, uint32_t value) {
  if (n <= 0) return true;  // weight 0
  if (n > 32) return false;
  const uint32_t weight = uint32_t{1} << (n - 1);
  return (value & weight) == weight;
}

std::string FilterChars(std::string_view text, std::string_view allowed, bool upperFirst) {
  const std::u32string allowedChars =
      QString::fromUtf8(allowed.data(), static_cast<qsizetype>(allowed.size())).toStdU32String();
  const std::set<char32_t> allowedSet(allowedChars.begin(), allowedChars.end());
  std::u32string kept;
  for (char32_t c : QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toStdU32String()) {
    // One character for one: simple case mapping, as the 8-bit upper-casing did.
    if (upperFirst) c = QChar::toUpper(c);
    if (allowedSet.count(c) != 0) kept.push_back(c);
  }
  return QString::fromStdU32String(kept).toStdString();
}

}  // namespace varnis::base
