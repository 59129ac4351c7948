/*
 * Discards each log line unwritten and reports detailed traces as off, whatever the switches.
 */
#include "base/debug_log.h"

namespace varnis::base {

void DebugLog(std::string_view, bool) {}
bool IsDebugEx() { return false; }

}  // namespace varnis::base
