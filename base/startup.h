// Start-up of the base library, the first thing a program of the maker does.
//
// InitBaseLibrary fixes the program's identity and raw command line, then
// runs the start-up steps in the order the programs rely on: the command-line
// step (a "multiinstancekill=" request is carried out and waited for), then
// the debug log reads its switches ("Debug", "DebugEx", "NoLogging",
// "NoODS") from the program's switch list; last, free date entry gets its
// German texts and date words.
//
// Call once at the start of main(), before other threads exist.
#pragma once

#include <string>

namespace varnis::base {

void InitBaseLibrary(std::string programBaseName, int argc, const char* const* argv);

}  // namespace varnis::base
