// The debug log: the one diagnostic channel of the maker's code.
//
// DebugLog stamps a text with the local date and time and, only while logging
// is on, sends it to the debugger output (standard error while a debugger is
// attached) and appends it to the log file in the private temporary folder.
// Nothing here ever throws or disturbs the caller.
//
// Called from the user-interface thread.
#pragma once

#include <string>
#include <string_view>

namespace varnis::base {

void DebugLog(std::string_view text, bool skip = false);

// True when detailed traces are to be written (switch "DebugEx").
bool IsDebugEx();

}  // namespace varnis::base
