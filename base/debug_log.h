// The debug log: the one diagnostic channel of the maker's code.
//
// DebugLog stamps a text with the local date and time,
//   "<" + "dd.mm.yyyy - hh:nn:ss.zzz" + "> " + text,
// and, only while logging is on, sends it to the debugger output and appends
// it to the log file. Nothing here ever throws or disturbs the caller; a line
// that cannot be written is lost.
//
// Debugger output: standard error (one line per call) while a debugger is
// attached to the process (TracerPid in /proc/self/status is not 0) and the
// switch "NoODS" is not given. Tests may put their own DebuggerOutput in its
// place.
//
// Log file: "otDebug_" + the program's file name + ".log" in the user's
// private temporary folder (otDebug_Varnis4.log), lines ended by CR LF. It is
// opened for every line with O_NOFOLLOW, so a symbolic link planted at its
// name is never followed, and only a regular file of this user is written.
// Once its length in whole 128-byte units exceeds 31,457,280 bytes, old lines
// are cut from its front in steps of 262,144 bytes until at most 30,408,704
// remain, then up to and including the first line feed; the cut file
// replaces the old one atomically.
//
// Switches (InitDebugLog): "DebugEx" turns on detailed traces (IsDebugEx)
// and logging; "Debug" turns on logging; "NoLogging" turns it off whatever
// else is given; "NoODS" turns the debugger output off.
//
// Threads: InitDebugLog, SetDebugLogPump and SetDebuggerOutput belong to the
// program's start-up (or a test's set-up). DebugLog is meant for the
// user-interface thread; should another thread call it, its lines are still
// written whole, one at a time, but the pump hook then runs on that thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace varnis::base {

// Writes one log line for `text` while logging is on and `skip` is false.
// The pump hook, when set, runs first.
void DebugLog(std::string_view text, bool skip = false);

// True when detailed traces are to be written (switch "DebugEx").
bool IsDebugEx();

// Reads the switches through `hasSwitch` (the program passes
// HasCommandLineSwitch; names without "-" or "/") and computes the log file
// name. Every state is set anew, so a second call starts from scratch.
void InitDebugLog(const std::function<bool(std::string_view name)>& hasSwitch);

void EnableLogging();
void DisableLogging();

// Appends a finished line (CR LF is added) to the log file, cutting the file
// first when it has grown too large. Does nothing before InitDebugLog has
// named the file or when the name could not be computed.
void AppendToDebugLog(std::string_view line);

// The log file's full name; empty on any error.
std::string GetDebugLogFileName();

// Reads the "Debug" state and does nothing with it; kept for the crash-report
// set-up that calls it.
void CheckDebugFlag();

// Clears the 256 measurement slots of the log.
void ClearMeasureSlots();

// The pump flag: a hook (the program's "process pending window messages")
// that DebugLog runs first, so the user interface stays painted during long
// traced work. An empty function clears it. A DebugLog call made from inside
// the hook does not run it again.
void SetDebugLogPump(std::function<void()> pump);

// Where debugger output goes.
class DebuggerOutput {
 public:
  virtual ~DebuggerOutput() = default;
  virtual bool IsAttached() = 0;
  virtual void Write(std::string_view line) = 0;
};
// Borrowed, not owned; nullptr restores standard error while traced.
void SetDebuggerOutput(DebuggerOutput* output);

// Whether a debugger (any tracer) is attached to this process.
bool IsDebuggerAttached();

}  // namespace varnis::base
