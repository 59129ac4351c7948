// Path variables, path and file probes, version fields and small system texts.
//
// The general file toolbox of the program: it expands the fixed path
// variables in a folder template and the file variables in a file name,
// probes whether a folder or file is reachable and writable, finds the
// per-user data folder and the desktop folders, reads version fields and
// answers a few questions about the system.
//
// Paths are Linux paths written with "/". Every routine also accepts "\" as
// a separator in what it is given. A drive-letter path ("C:\...") or a
// network path (two leading separators: "\\server\share" as given, or
// "//server/share" as it is written here) names nothing here: the probes
// answer "unavailable" and write a line to the debug log. A relative path
// has no drive and is unavailable too. The "drive" of an absolute path is
// the file system it lies on.
//
// Path variables (searched in this order; the first one found wins):
//   %WIN% %WINSYS%   nothing (no such folders here)
//   %APPL%           the folder of the running executable
//   %TEMP%           the user's private temporary folder
//   %LOCALSET%       roaming application data   ($XDG_CONFIG_HOME)
//   %LOCALAPP%       local application data     ($XDG_DATA_HOME)
//   %APPDATA%        all-users application data (first of $XDG_CONFIG_DIRS)
//   %DESKTOP%        the user's desktop
//   %COMMONDESKTOP%  the all-users desktop (the user's desktop here)
// File variables: %APPLINI%, %APPLSET%, %APPLSETLOCAL% give the program's file
// name with ".ini", ".set" and ".lc.set".
//
// Texts are UTF-8. Nothing here keeps state between calls and nothing
// throws: probes answer false, -1 or the empty text. The probes write their
// traces through DebugLog when IsDebugEx() is on. Callers are on the
// user-interface thread; the routines themselves share no data, so other
// threads may call them as long as nobody changes the environment.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace varnis::base {

// --- Path expansion and file names ---------------------------------------

// The full path built from a folder template holding at most one path
// variable and a file part that may be a file variable. Only the first
// variable of the table found in the template is expanded (every occurrence
// of it, ignoring case); others stay as written. The folder gets a trailing
// "/" unless it is empty; runs of separators are collapsed; a folder inside
// the file part is dropped.
//
// A variable whose folder is empty here (%WIN%, %WINSYS%) makes the whole
// result the empty text: its text must not turn the rest of the template
// into a path below the root. Every probe answers the empty text as
// unavailable.
std::string ExpandPathVariables(std::string_view folderTemplate, std::string_view filePart);

// Every run of separators ("/" or "\") from the second character on becomes
// one "/"; the first character is kept apart from that run, so a leading "\\"
// of a network path stays two separators. Every separator written is "/":
// "\\server\share" gives "//server/share".
std::string CollapseBackslashes(std::string_view path);

// The file name with its extension replaced by newExt (a missing leading "."
// is added); an empty newExt removes the extension.
std::string ReplaceFileExt(std::string_view fileName, std::string_view newExt);

// The extension including its "."; empty when the name holds no ".", when a
// separator comes before a "." scanning from the end, or when the name ends
// with ".".
std::string GetFileExtension(std::string_view fileName);

// --- Availability probes --------------------------------------------------

// True when the file system of the path is ready and the folder can be
// listed (an empty folder counts as available). Path variables in the path
// are expanded for the listing.
bool ot_PathAvailable(std::string_view path);

// True when the file system the path lies on (the path itself or its nearest
// existing parent) reports a total size above zero.
bool DriveReady(std::string_view path);

// True when the file's folder is available and the file exists (a folder of
// that name is not a file).
bool FileExistsChecked(std::string_view fileName);

// True when the file could be written. An existing file is opened for
// writing without truncation and without writing anything; a file another
// open holds with exclusive sharing counts as not writable. A missing file is
// created as a new file and removed again. Only absolute paths can be
// writable.
bool FileWritable(std::string_view fileName);

// True when a uniquely named file with the prefix "DA" can be created in the
// folder and removed again.
bool CanCreateTempFile(std::string_view folder);

// ot_PathAvailable(folder) and CanCreateTempFile(folder).
bool DirectoryWritable(std::string_view folder);

// --- Folders --------------------------------------------------------------

// <local application data>/Ortelan/<program base name>/, created when
// missing; the temporary folder when that cannot be made; else empty.
std::string GetUserDataFolder();

// The user's desktop and the all-users desktop with a trailing "/"; the
// temporary folder when the desktop folder does not exist; else empty.
std::string GetDesktopFolder();
std::string GetCommonDesktopFolder();

// --- Version block --------------------------------------------------------

// Version fields: 0 major, 1 minor, 2 release, 3 build, 4 debug flag,
// 5 special-build flag, 6 private-build flag, 7 pre-release flag (0 or 1).

// The field of the program's own version block; -1 without one or for a
// selector outside 0..7.
int GetOwnVersionField(int field);

// The field of the version block of fileName (of the program itself when
// empty: first its compiled-in block, then its executable file); -1 when the
// file has none or the selector is outside 0..7.
int GetVersionField(int field, std::string_view fileName = {});

// The file-version text ("4.0.0.1") of fileName, of the program itself when
// empty; the empty text on any error.
std::string GetFileVersionString(std::string_view fileName = {});

// --- System information and text -----------------------------------------

// The host name; empty on failure.
std::string GetComputerNameStr();

// The name of the user the program runs as; empty on failure.
std::string GetUserNameStr();

// The three-letter language abbreviation of the user's locale (LC_ALL,
// LC_MESSAGES, LANG): "de_DE" gives "DEU". Empty when unknown.
std::string GetLanguageShort();

// The international dialling code of the locale's country: "de_DE" gives
// "49". Empty when unknown.
std::string GetCountryCode();

// True when bit n counted from 1 (weight 2^(n-1)) is set in value. For n of 0
// or below the weight is 0 and the answer is true; a bit beyond 32 is never
// set.
bool BitIsSet(int n, uint32_t value);

// The characters of text (upper-cased first when upperFirst) that occur in
// allowed, in their order. Works on characters, not bytes.
std::string FilterChars(std::string_view text, std::string_view allowed, bool upperFirst);

}  // namespace varnis::base
