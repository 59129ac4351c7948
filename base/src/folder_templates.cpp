#include "base/folder_templates.h"

#include "base/errors.h"
#include "base/paths.h"
#include "base/src/path_text.h"
#include "platform/core/atomic_file.h"
#include "platform/core/program.h"
#include "platform/core/shell_folders.h"
#include "platform/core/win1252.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>

// System variables on Linux: the shell-folder names keep their Windows
// numbers and resolve through the platform's shell folders (XDG). A number
// the platform has no folder for gives the empty value. The machine-wide
// registry that Windows offered as a second source for the all-users folders
// does not exist here, so there is no fallback for them.

namespace varnis::base {

namespace {

using detail::AsciiLowerText;
using detail::LinuxPath;
using detail::PathKind;
using detail::WithTrailingSlash;
namespace platform = varnis::platform;

constexpr const char* kDynaStackError = "Dyna-Stack Error!";
constexpr const char* kInvalidVariableName = "Error: Invalid variable name!";
constexpr int kMaxPasses = 1000;
constexpr std::string_view kSeparator = " #@# ";
constexpr std::string_view kLineEnd = "\r\n";

struct ShellFolderName {
  std::string_view name;
  int csidl;
};

// "sys." plus the shell-folder constant's name in lower case with dots for
// underscores; "sys.mydocuments" is the personal folder like "sys.personal".
constexpr ShellFolderName kShellFolders[] = {
    {"sys.desktop", 0},
    {"sys.internet", 1},
    {"sys.programs", 2},
    {"sys.controls", 3},
    {"sys.printers", 4},
    {"sys.personal", 5},
    {"sys.favorites", 6},
    {"sys.startup", 7},
    {"sys.recent", 8},
    {"sys.sendto", 9},
    {"sys.bitbucket", 10},
    {"sys.startmenu", 11},
    {"sys.mydocuments", 5},
    {"sys.mymusic", 13},
    {"sys.myvideo", 14},
    {"sys.mypictures", 39},
    {"sys.desktopdirectory", 16},
    {"sys.drives", 17},
    {"sys.network", 18},
    {"sys.nethood", 19},
    {"sys.fonts", 20},
    {"sys.templates", 21},
    {"sys.common.startmenu", 22},
    {"sys.common.programs", 23},
    {"sys.common.startup", 24},
    {"sys.common.desktopdirectory", 25},
    {"sys.common.appdata", 35},
    {"sys.common.templates", 45},
    {"sys.common.documents", 46},
    {"sys.common.admintools", 47},
    {"sys.common.music", 53},
    {"sys.common.pictures", 54},
    {"sys.common.video", 55},
    {"sys.common.oem.links", 58},
    {"sys.common.altstartup", 30},
    {"sys.common.favorites", 31},
    {"sys.appdata", 26},
    {"sys.printhood", 27},
    {"sys.local.appdata", 28},
    {"sys.altstartup", 29},
    {"sys.internet.cache", 32},
    {"sys.cookies", 33},
    {"sys.history", 34},
    {"sys.windows", 36},
    {"sys.system", 37},
    {"sys.program.files", 38},
    {"sys.profile", 40},
    {"sys.systemx86", 41},
    {"sys.program.filesx86", 42},
    {"sys.program.files.common", 43},
    {"sys.program.files.commonx86", 44},
    {"sys.admintools", 48},
    {"sys.connections", 49},
    {"sys.resources", 56},
    {"sys.resources.localized", 57},
    {"sys.cdburn.area", 59},
    {"sys.computersnearme", 61},
};

// The value of a "sys." or "app." name (given in lower case); empty for a
// name the table does not hold.
std::string SystemValue(const std::string& name, const std::string& patchExePath) {
  if (name == "sys.temp") return platform::PrivateTempFolder();
  if (name == "sys.exepath") return patchExePath.empty() ? platform::ExecutableFolder() : patchExePath;
  if (name == "sys.username") return GetUserNameStr();
  if (name == "sys.computername") return GetComputerNameStr();
  if (name == "sys.languageshort") return GetLanguageShort();
  if (name == "sys.languageshortintlcode") return GetCountryCode();
  if (name == "app.version") return GetFileVersionString();
  if (name == "app.name") return ReplaceFileExt(platform::ExecutablePath(), "");
  for (const ShellFolderName& folder : kShellFolders)
    if (folder.name == name) return platform::ShellFolderPath(folder.csidl);
  return {};
}

// Every occurrence of `what` in `text` (with case) replaced by `by`. Raises
// the expansion error instead of building a text longer than the bound.
std::string ReplaceAllBounded(const std::string& text, const std::string& what, const std::string& by) {
  size_t count = 0;
  for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + what.size()))
    ++count;
  if (by.size() > what.size() && count > 0 &&
      (by.size() - what.size()) > (kMaxExpandedLength - std::min(text.size(), kMaxExpandedLength)) / count)
    throw EConversionError(kDynaStackError);
  std::string out;
  out.reserve(text.size() + count * by.size());
  size_t from = 0;
  for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, from)) {
    out.append(text, from, pos - from);
    out.append(by);
    from = pos + what.size();
  }
  out.append(text, from, std::string::npos);
  return out;
}

bool IsDirectory(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string FileErrorText(const std::string& action, const std::string& path, int error) {
  return "Cannot " + action + " file \"" + path + "\". " + std::strerror(error);
}

// The text as lines, each ended by CR LF, as the lines of a text file are
// read: CR LF, LF or CR ends a line; a last line without an end is a line.
std::string AsCrLfLines(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  size_t start = 0;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '\r' || text[i] == '\n') {
      out.append(text, start, i - start);
      out.append(kLineEnd);
      i += (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
      start = i;
    } else {
      ++i;
    }
  }
  if (start < text.size()) {
    out.append(text, start, std::string::npos);
    out.append(kLineEnd);
  }
  return out;
}

}  // namespace

// --- TVarStack ---

std::optional<size_t> TVarStack::IndexOf(std::string_view name) const {
  const std::string lower = AsciiLowerText(name);
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].Name == lower) return i;
  return std::nullopt;
}

void TVarStack::SetVar(std::string_view name, std::string_view value, bool persistent) {
  if (const auto index = IndexOf(name)) {
    items_[*index].Value = std::string(value);
    items_[*index].Persistent = persistent;
    return;
  }
  items_.push_back(TVarStack_Item{persistent, AsciiLowerText(name), std::string(value)});
}

std::string TVarStack::GetVar(std::string_view name) const {
  const auto index = IndexOf(name);
  return index ? items_[*index].Value : std::string();
}

bool TVarStack::VarExists(std::string_view name) const { return IndexOf(name).has_value(); }

// --- TOTDirectory ---

std::string TOTDirectory::GetPath() const { return dynaStack_->Expand(template_); }

bool TOTDirectory::Available() const { return ot_PathAvailable(GetPath()); }

bool TOTDirectory::ForceDirectory() const {
  const std::string expanded = GetPath();
  // Only a Linux folder can be made; an empty expansion names nothing and must
  // not become the root.
  if (detail::ClassifyPath(expanded) != PathKind::kAbsolute) return false;
  const std::string path = LinuxPath(expanded);
  std::string prefix;
  size_t start = 0;
  for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', start)) {
    const std::string level = path.substr(start, slash - start);
    start = slash + 1;
    prefix += level;
    if (!level.empty() && !IsDirectory(prefix)) {
      if (mkdir(prefix.c_str(), 0777) != 0 && !(errno == EEXIST && IsDirectory(prefix))) return false;
    }
    prefix += '/';
  }
  return true;
}

// --- TOTDynaStack ---

std::string TOTDynaStack::VariableValue(const std::string& token) const {
  const std::string lower = AsciiLowerText(token);
  if (lower.starts_with("sys.") || lower.starts_with("app.")) return SystemValue(lower, PatchSysEXEPath);
  if (lower.starts_with("callback.")) {
    if (dirs_ == nullptr || !dirs_->OnCallBack) return {};
    try {
      return dirs_->OnCallBack(token.substr(token.find('.') + 1));
    } catch (...) {
      // A failing handler gives no value, like a missing one.
      return {};
    }
  }
  return vars_.GetVar(token);
}

std::string TOTDynaStack::Expand(std::string_view templateText) const {
  std::string name(templateText);
  if (name.size() >= 2 && name.front() == '%' && name.back() == '%') name = name.substr(1, name.size() - 2);
  std::string data = vars_.VarExists(name) ? vars_.GetVar(name) : std::string(templateText);

  int passes = 0;
  for (size_t first = data.find('%'); first != std::string::npos; first = data.find('%')) {
    const size_t second = data.find('%', first + 1);
    // A lone "%" never goes away; say so now rather than after 1000 passes.
    if (second == std::string::npos) throw EConversionError(kDynaStackError);
    const std::string token = data.substr(first + 1, second - first - 1);
    const std::string value = VariableValue(token);
    // An empty value would leave a lone separator in its place; in front
    // that is the root. The template names nothing here.
    if (value.empty()) return {};
    data = ReplaceAllBounded(data, "%" + token + "%", WithTrailingSlash(value));
    if (++passes > kMaxPasses) throw EConversionError(kDynaStackError);
  }
  data = CollapseBackslashes(data);
  return data.empty() ? std::string() : WithTrailingSlash(std::move(data));
}

TOTDirectory* TOTDynaStack::NewDirectory(std::string_view templateText) {
  directories_.push_back(std::make_unique<TOTDirectory>(std::string(templateText), this));
  return directories_.back().get();
}

void TOTDynaStack::FreeDirectory(TOTDirectory* directory) {
  const auto it = std::find_if(directories_.begin(), directories_.end(),
                               [&](const auto& owned) { return owned.get() == directory; });
  if (it != directories_.end()) directories_.erase(it);
}

// --- TOTDirs ---

TOTDirs::TOTDirs() : dynaStack_(std::make_unique<TOTDynaStack>(this)) {}

TOTDirs::~TOTDirs() = default;

void TOTDirs::SetVar(std::string_view name, std::string_view value, bool persistent) {
  if (name.find('%') != std::string_view::npos) throw EConversionError(kInvalidVariableName);
  dynaStack_->SetVar(name, value, persistent);
}

std::string TOTDirs::GetPersistentVars() const {
  std::string text;
  for (const TVarStack_Item& item : dynaStack_->Vars().Items()) {
    if (!item.Persistent) continue;
    text += item.Name;
    text += kSeparator;
    text += item.Value;
    text += kLineEnd;
  }
  return text;
}

void TOTDirs::SetPersistentVars(std::string_view text) {
  size_t start = 0;
  for (size_t end = text.find(kLineEnd); end != std::string_view::npos; end = text.find(kLineEnd, start)) {
    const std::string_view line = text.substr(start, end - start);
    start = end + kLineEnd.size();
    const size_t separator = line.find(kSeparator);
    if (separator == std::string_view::npos) continue;
    SetVar(line.substr(0, separator), line.substr(separator + kSeparator.size()), true);
  }
}

void TOTDirs::SaveToFile(const std::string& fileName) const {
  // Check everything before the file is touched: a variable the file cannot
  // hold as it is must not be written changed.
  std::string bytes;
  for (const TVarStack_Item& item : dynaStack_->Vars().Items()) {
    if (!item.Persistent) continue;
    const auto name = platform::Utf8ToWin1252(item.Name);
    const auto value = platform::Utf8ToWin1252(item.Value);
    if (!name || !value)
      throw EConversionError("Error: Variable \"" + item.Name +
                             "\" holds characters the variable file cannot store!");
    if (item.Name.find(kSeparator) != std::string::npos ||
        item.Name.find_first_of("\r\n") != std::string::npos ||
        item.Value.find_first_of("\r\n") != std::string::npos)
      throw EConversionError("Error: Variable \"" + item.Name +
                             "\" holds a line break or separator the variable file cannot store!");
    bytes += *name;
    bytes += kSeparator;
    bytes += *value;
    bytes += kLineEnd;
  }
  const std::string path = LinuxPath(fileName);
  if (!platform::ReplaceFileAtomically(path, bytes, 0666)) {
    const int error = errno;
    throw EFileError(FileErrorText("write", path, error));
  }
}

bool TOTDirs::LoadFromFile(const std::string& fileName) {
  if (!FileExistsChecked(fileName)) return false;
  const std::string path = LinuxPath(fileName);
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    const int error = errno;
    throw EFileError(FileErrorText("open", path, error));
  }
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw EFileError(FileErrorText("read", path, errno));
  SetPersistentVars(AsCrLfLines(platform::DecodeLegacyText(bytes)));
  return true;
}

bool TOTDirs::ForceDir(std::string_view templateText) {
  const TOTDirectory directory(std::string(templateText), dynaStack_.get());
  if (!directory.Available()) directory.ForceDirectory();
  return directory.Available();
}

std::string TOTDirs::GetUnavailableFolders(std::string_view varName) const {
  const std::string reference = "%" + std::string(varName) + "%";
  // Copy the names first: a callback asked during expansion may set variables.
  std::vector<std::string> dependent;
  for (const TVarStack_Item& item : dynaStack_->Vars().Items())
    if (item.Value.find(reference) != std::string::npos) dependent.push_back(item.Name);

  std::string list;
  for (const std::string& name : dependent) {
    const TOTDirectory directory(name, dynaStack_.get());
    const std::string path = directory.GetPath();
    if (!ot_PathAvailable(path)) {
      // A folder that expands to nothing is shown by its template, so the
      // user sees which folder it is rather than an empty line.
      list += path.empty() ? dynaStack_->GetVar(name) : path;
      list += kLineEnd;
    }
  }
  return list;
}

}  // namespace varnis::base
