// Names of sessions and databases: compared as the engine compares names,
// and told apart from paths.
#pragma once

#include <string_view>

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

}  // namespace korvex
