/*
 * Resolves Windows-style folder ids and per-user private folders to absolute Linux paths.
 * ShellFolderPath picks a lookup for each id: an entry of user-dirs.dirs, an XDG base folder or
 * the home folder, and HomeFolder ends the chain for most of them. PrivateTempFolder creates its
 * folder and checks ownership through EnsurePrivateFolder, while the id lookups only compose
 * strings and leave the disk unchanged.
 */
#include "platform/core/shell_folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string_view>

namespace varnis::platform {

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// The size test keeps the root itself: "/a//" becomes "/a", but "/" stays "/".
std::string StripTrailingSlash(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// $NAME when set to an absolute path, else home + fallback.
std::string XdgBase(const char* name, const char* fallback) {
  const std::string v = Env(name);
  if (!v.empty() && v.front() == '/') return StripTrailingSlash(v);
  return HomeFolder() + fallback;
}

// An entry of user-dirs.dirs, such as XDG_DESKTOP_DIR="$HOME/Desktop".
std::string UserDir(const char* key, const char* fallback) {
  // An environment variable of the same name wins over the file. If it is set but relative, the
  // file is not read and the fallback applies.
  std::string v = Env(key);
  if (v.empty()) {
    std::ifstream in(XdgBase("XDG_CONFIG_HOME", "/.config") + "/user-dirs.dirs");
    std::string line;
    const std::string prefix = std::string(key) + "=\"";
    while (std::getline(in, line)) {
      // The prefix match comes first, so the line is known not to be empty when back() is called.
      if (line.rfind(prefix, 0) != 0 || line.back() != '"') continue;
      v = line.substr(prefix.size(), line.size() - prefix.size() - 1);
      // "$HOME" has five characters, so "$HOME/Desktop" leaves "/Desktop" to append to the home
      // folder.
      if (v.rfind("$HOME", 0) == 0) v = HomeFolder() + v.substr(5);
      break;
    }
  }
  if (v.empty() || v.front() != '/') return HomeFolder() + fallback;
  return StripTrailingSlash(v);
}

bool MakeLevels(const std::string& path) {
  // Starting at 1 skips the root: "/a/b" makes "/a" at pos 2 and "/a/b" at pos 4. Levels that
  // exist already are accepted.
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos == path.size() || path[pos] == '/') {
      const std::string level = path.substr(0, pos);
      if (mkdir(level.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
  }
  return true;
}

}  // namespace

bool EnsurePrivateFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st{};
  // lstat does not follow a symbolic link, so a link under this name fails the directory test even
  // if it points to a folder of ours.
  if (lstat(path.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
  // An existing folder of our own that is open to group or others is narrowed to 0700.
  if ((st.st_mode & 077) != 0 && chmod(path.c_str(), 0700) != 0) return false;
  return true;
}

// Only composes the path; the last level, "/ortelan", is not created here.
std::string PrivateRuntimeFolder() {
  const std::string runtime = Env("XDG_RUNTIME_DIR");
  if (!runtime.empty() && runtime.front() == '/') return StripTrailingSlash(runtime) + "/ortelan";
  return PrivateTempFolder() + "/ortelan";
}

std::string HomeFolder() {
  std::string home = Env("HOME");
  if (home.empty()) {
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) home = pw->pw_dir;
  }
  if (home.empty()) home = "/";
  return StripTrailingSlash(home);
}

std::string PrivateTempFolder() {
  std::string base = Env("TMPDIR");
  if (base.empty() || base.front() != '/') base = "/tmp";
  // The user id in the name keeps users who share one temp folder apart.
  const std::string uid = std::to_string(geteuid());
  const std::string folder = StripTrailingSlash(base) + "/ortelan-" + uid;
  if (EnsurePrivateFolder(folder)) return folder;
  // Somebody else holds the name in the shared folder: keep to our own cache.
  const std::string cache = XdgBase("XDG_CACHE_HOME", "/.cache");
  const std::string fallback = cache + "/ortelan/tmp";
  MakeLevels(cache + "/ortelan");
  EnsurePrivateFolder(fallback);
  return fallback;
}

std::string ShellFolderPath(int id) {
  switch (id) {
    case csidl::kDesktop:
    case csidl::kDesktopDirectory:
    case csidl::kCommonDesktopDirectory:
      return UserDir("XDG_DESKTOP_DIR", "/Desktop");
    case csidl::kPersonal:
    case csidl::kCommonDocuments:
      return UserDir("XDG_DOCUMENTS_DIR", "/Documents");
    case csidl::kMyMusic:
    case csidl::kCommonMusic:
      return UserDir("XDG_MUSIC_DIR", "/Music");
    case csidl::kMyVideo:
    case csidl::kCommonVideo:
      return UserDir("XDG_VIDEOS_DIR", "/Videos");
    case csidl::kMyPictures:
    case csidl::kCommonPictures:
      return UserDir("XDG_PICTURES_DIR", "/Pictures");
    case csidl::kTemplates:
    case csidl::kCommonTemplates:
      return UserDir("XDG_TEMPLATES_DIR", "/Templates");
    case csidl::kAppData:
      return XdgBase("XDG_CONFIG_HOME", "/.config");
    case csidl::kLocalAppData:
      return XdgBase("XDG_DATA_HOME", "/.local/share");
    case csidl::kCommonAppData: {
      std::string dirs = Env("XDG_CONFIG_DIRS");
      // Without a colon, find gives npos and substr takes the whole value, so a single entry works
      // too.
      const std::string first = dirs.substr(0, dirs.find(':'));
      if (!first.empty() && first.front() == '/') return StripTrailingSlash(first);
      return "/etc/xdg";
    }
    case csidl::kFonts:
      return XdgBase("XDG_DATA_HOME", "/.local/share") + "/fonts";
    case csidl::kProfile:
      return HomeFolder();
    default:
      return {};
  }
}

}  // namespace varnis::platform
