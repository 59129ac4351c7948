#include "base/startup.h"

#include "base/command_line.h"
#include "base/date_entry.h"
#include "base/debug_log.h"
#include "platform/core/program.h"

namespace varnis::base {

void InitBaseLibrary(std::string programBaseName, int argc, const char* const* argv) {
  platform::SetProgramBaseName(std::move(programBaseName));
  platform::SetRawCommandLine(argc, argv);
  ReplaceCommandLineSwitches(platform::RawCommandLine());
  RunCommandLineStartup();
  InitDebugLog([](std::string_view name) { return HasCommandLineSwitch(name); });
  InitSmartDateEntry();
}

}  // namespace varnis::base
