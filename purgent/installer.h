// What Purgent knows about the installer it cleans up after: the two
// arguments it is given, how its wizard window is recognised, and how its
// file leaves the desktop.
//
// Purgent is started by an installer as "purgent /exe=<installer file>
// /tit=<wizard title>". Once no top-level window whose caption contains the
// title and whose class contains "TWizardForm" is left, the installer file is
// moved from the user's desktop folder into the trash.
//
// The file name is only ever a name directly in the desktop folder: whatever
// path the argument holds, only its last component counts ("/", "\" and ":"
// all separate components), and "", "." and ".." are refused. Only a regular
// file is moved, never a symbolic link (nor what it points at), a folder or a
// device; the check is repeated right before the move.
//
// Pure functions apart from RecycleFile; all of it for the user-interface
// thread or any other.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/top_level_windows.h"

namespace varnis::purgent {

// The class text every installer wizard window carries.
inline constexpr std::string_view kWizardClassText = "TWizardForm";

struct InstallerArguments {
  std::string exeName;      // file-name part only; empty when missing or refused
  std::string dialogTitle;  // empty when missing
};

// Reads the program's parameters (argv without the program itself). A
// parameter whose first four characters are "/exe" or "/tit", in any case,
// gives the installer file or the wizard title: the text after its first
// "=", or the whole parameter when it has none. A later parameter of the same
// kind replaces an earlier one. Double quotes are removed from both values,
// then the file name is reduced by ReduceToFileName.
InstallerArguments ReadInstallerArguments(std::span<const std::string> parameters);

// The last component of path, with "/", "\" and ":" as separators; empty
// when that component is "", "." or "..".
std::string ReduceToFileName(std::string_view path);

// The first window whose caption contains title and, unless classText is
// empty, one of whose WM_CLASS strings contains classText; nullptr when none
// does. Both tests are case-sensitive substring tests, so an empty title
// never matches.
const platform::TopLevelWindow* FindWindowByTitleAndClass(
    const std::vector<platform::TopLevelWindow>& windows, std::string_view title,
    std::string_view classText);

// Whether fileName names a regular file itself (a symbolic link does not).
bool IsRegularFile(const std::string& fileName);

// Moves the regular file fileName into the user's trash (the freedesktop
// trash: the file under files/, its original path and the deletion time in
// info/<name>.trashinfo). False when fileName is not a regular file or the
// move fails.
bool RecycleFile(const std::string& fileName);

}  // namespace varnis::purgent
