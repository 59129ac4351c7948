#include "purgent/installer.h"

#include <sys/stat.h>

#include <cerrno>

#include <QByteArray>
#include <QFile>
#include <QString>

#include "platform/core/shell_folders.h"

namespace varnis::purgent {

namespace {

// The value of a parameter: the text after its first "=", else all of it.
std::string ValueOf(const std::string& parameter) {
  const std::size_t eq = parameter.find('=');
  return eq == std::string::npos ? parameter : parameter.substr(eq + 1);
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(text[i]) != lower(prefix[i])) return false;
  }
  return true;
}

std::string WithoutQuotes(std::string text) {
  std::erase(text, '"');
  return text;
}

bool IsFolder(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Makes every missing level of an absolute path (mode 0700); answers whether
// the path is a folder afterwards.
bool MakeFolderLevels(const std::string& path) {
  for (std::size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos < path.size() && path[pos] != '/') continue;
    const std::string level = path.substr(0, pos);
    if (mkdir(level.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return IsFolder(path);
}

// The user's trash below the data folder, with its two subfolders. Qt's
// trash uses it but does not make a missing data folder, and then files the
// file relative to the working directory instead; so it is made here, and
// nothing is handed to Qt when it cannot be.
bool EnsureHomeTrash() {
  const std::string trash = platform::ShellFolderPath(platform::csidl::kLocalAppData) + "/Trash";
  return MakeFolderLevels(trash + "/files") && MakeFolderLevels(trash + "/info");
}

}  // namespace

InstallerArguments ReadInstallerArguments(std::span<const std::string> parameters) {
  InstallerArguments args;
  for (const std::string& parameter : parameters) {
    if (StartsWithNoCase(parameter, "/exe")) args.exeName = ValueOf(parameter);
    if (StartsWithNoCase(parameter, "/tit")) args.dialogTitle = ValueOf(parameter);
  }
  args.exeName = ReduceToFileName(WithoutQuotes(std::move(args.exeName)));
  args.dialogTitle = WithoutQuotes(std::move(args.dialogTitle));
  return args;
}

std::string ReduceToFileName(std::string_view path) {
  const std::size_t sep = path.find_last_of("/\\:");
  const std::string_view name = sep == std::string_view::npos ? path : path.substr(sep + 1);
  if (name.empty() || name == "." || name == "..") return {};
  return std::string(name);
}

const platform::TopLevelWindow* FindWindowByTitleAndClass(
    const std::vector<platform::TopLevelWindow>& windows, std::string_view title,
    std::string_view classText) {
  if (title.empty()) return nullptr;
  for (const platform::TopLevelWindow& window : windows) {
    if (window.caption.find(title) == std::string::npos) continue;
    if (!classText.empty() && window.instanceName.find(classText) == std::string::npos &&
        window.className.find(classText) == std::string::npos)
      continue;
    return &window;
  }
  return nullptr;
}

bool IsRegularFile(const std::string& fileName) {
  struct stat st{};
  return lstat(fileName.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool RecycleFile(const std::string& fileName) {
  // The trash moves the directory entry by rename, which never follows a
  // link in the last component; the check keeps folders and links out.
  if (!IsRegularFile(fileName) || !EnsureHomeTrash()) return false;
  return QFile::moveToTrash(QFile::decodeName(QByteArray::fromStdString(fileName)));
}

}  // namespace varnis::purgent
