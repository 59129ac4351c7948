// Names of sessions and databases: compared as the engine compares names,
// and told apart from paths.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvex {

// True when the two UTF-8 names are equal without regard to letter case,
// by the engine's case mapping of its code page (so "Ä" equals "ä"). Names
// the code page cannot hold compare byte for byte.
bool SameComponentName(std::string_view a, std::string_view b);

// A name that holds a path: one with a "/" once "\" became "/" (which
// covers names starting with "./" or "../"). A drive colon names nothing on
// this system and makes no path.
bool IsQualifiedName(std::string_view name);

// Database names: plain names by SameComponentName; paths as they are
// written ("\" taken as "/"), since Linux tells "Daten" and "daten" apart.
bool SameDatabaseName(std::string_view a, std::string_view b);

// The names of a list separated by ";" (blanks around a name dropped,
// empty names skipped), and the list of names.
std::vector<std::string> SplitNameList(std::string_view text);
std::string JoinNameList(const std::vector<std::string>& names);

// `format` with its "%s" replaced by `name` (the components' messages).
std::string FormatName(std::string_view format, std::string_view name);

}  // namespace korvex
