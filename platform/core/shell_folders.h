// Shell folders: the Linux stand-ins for the Windows special folders.
//
// Folders are named by their Windows shell-folder numbers (CSIDL values), so
// code that names a folder keeps its established number. The mapping follows
// the XDG base directories:
//   temporary folder         a private per-user folder (mode 0700, owner checked)
//   local application data   $XDG_DATA_HOME   (default ~/.local/share)
//   roaming application data $XDG_CONFIG_HOME (default ~/.config)
//   all-users application data  the first entry of $XDG_CONFIG_DIRS (default /etc/xdg)
//   desktop, all-users desktop  the XDG desktop folder (default ~/Desktop)
//   personal and shared documents  the XDG documents folder (default ~/Documents)
//   Windows and system folders  empty: they name nothing here
// A folder the program writes into (temp, application data, desktop,
// documents) never resolves to empty. Paths carry no trailing "/".
//
// Reads the environment on every call; safe from any thread as long as no
// thread changes the environment.
#pragma once

#include <string>

namespace varnis::platform {

// Windows shell-folder numbers used by the program.
namespace csidl {
inline constexpr int kDesktop = 0;
inline constexpr int kPrograms = 2;
inline constexpr int kPersonal = 5;
inline constexpr int kMyMusic = 13;
inline constexpr int kMyVideo = 14;
inline constexpr int kDesktopDirectory = 16;
inline constexpr int kFonts = 20;
inline constexpr int kTemplates = 21;
inline constexpr int kCommonDesktopDirectory = 25;
inline constexpr int kAppData = 26;
inline constexpr int kLocalAppData = 28;
inline constexpr int kCommonAppData = 35;
inline constexpr int kWindows = 36;
inline constexpr int kSystem = 37;
inline constexpr int kMyPictures = 39;
inline constexpr int kProfile = 40;
inline constexpr int kCommonTemplates = 45;
inline constexpr int kCommonDocuments = 46;
inline constexpr int kCommonMusic = 53;
inline constexpr int kCommonPictures = 54;
inline constexpr int kCommonVideo = 55;
}  // namespace csidl

// The folder of a shell-folder number; empty when it names nothing here.
std::string ShellFolderPath(int csidl);

// The user's private temporary folder, created on first use with mode 0700.
// An existing folder is used only when it is a real directory (not a link)
// owned by this user with no access for others; otherwise a private folder
// below the user's cache folder is used. Never empty.
std::string PrivateTempFolder();

// The folder of the program's sockets and locks: $XDG_RUNTIME_DIR/ortelan,
// or "ortelan" in the private temporary folder when XDG_RUNTIME_DIR is not set (or not an
// absolute path). Not created here: see EnsurePrivateFolder.
std::string PrivateRuntimeFolder();

// Makes `path` a private folder: created with mode 0700 when missing; an
// existing one must be a real directory (not a link) owned by this user, and
// loses any access of others. False when that cannot be had.
bool EnsurePrivateFolder(const std::string& path);

// The user's home folder ($HOME, else the password database).
std::string HomeFolder();

}  // namespace varnis::platform
