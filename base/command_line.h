// Command line and time parsing, and the start-up request to end an older
// instance of this program.
//
// Two regular expressions do the parsing: one finds a time of day in free
// text, the other splits a Windows-style command line into switches. The
// process keeps one switch list, built from platform::RawCommandLine() on first
// use and only read afterwards; any part of the program asks it through
// HasCommandLineSwitch().
//
// "multiinstancekill=<handle>" on the command line asks this program to close
// an older instance before it goes on. A window handle is a process id here.
// Only a process of this same executable and of the same user is ever
// signalled; it is asked to close with SIGTERM and ends by SIGKILL when it is
// still running after the close wait. Anything else is left alone and noted
// in the debug log.
//
// Threads: the parsers are pure and may be called from any thread. The switch
// list is built under a lock; replacing it (tests) while another thread reads
// it is safe but racy in meaning. HandleMultiInstanceKill and its helpers run
// on the main thread during start-up.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/date_time.h"

namespace varnis::base {

// Finds the first time of day "h:mm" or "h:mm:ss" (hours 0 to 23) anywhere in
// text. On success stores it in time and answers true. Without a match time is
// left as it is; a match that cannot be encoded sets time to 0. Never throws.
bool ParseTimeText(std::string_view text, platform::TDateTime& time);

// A sorted list of "name=value" entries. Entries are ordered and compared
// without regard to the case of ASCII letters; an entry equal to one already
// present (ignoring case) is not added again, so the first spelling stays.
class SwitchList {
 public:
  // Adds the entry unless an equal one exists; answers whether it was added.
  bool Add(std::string entry);

  const std::vector<std::string>& entries() const { return entries_; }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const std::string& operator[](std::size_t i) const { return entries_[i]; }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

  // Lets the list go wherever a name/value list is taken.
  operator std::span<const std::string>() const { return entries_; }

 private:
  std::vector<std::string> entries_;  // always sorted, no case-equal duplicates
};

// One entry per switch of text: "-name", "/name" or "|name", optionally
// followed by ":", "|" or "=" and a value, either in double quotes (may hold
// blanks; a quote after a backslash does not end it) or a bare run of
// letters, digits and underscores. Never throws; on an internal error the
// entries found so far are the result.
SwitchList ParseCommandLine(std::string_view text);

// Builds the process's switch list from the raw command line unless it exists.
void LoadCommandLineSwitches();

// Replaces the process's switch list by one built from the given raw command
// line (program path in double quotes first, as RawCommandLine() gives it).
// For tests and for programs that learn their command line late.
void ReplaceCommandLineSwitches(std::string_view rawCommandLine);

// Whether the program was started with the switch name, written as -name,
// /name or |name, with or without a value, in any case. One leading "/" or
// "-" of name is ignored. Builds the switch list on first use.
bool HasCommandLineSwitch(std::string_view name);

// Index of the first "name=value" entry whose name equals name without regard
// to case; -1 when there is none. An entry without "=" has no name.
int ListIndexOfName(std::span<const std::string> list, std::string_view name);
bool ListHasName(std::span<const std::string> list, std::string_view name);

// How long a process asked to close may take before it is killed.
inline constexpr int kCloseWaitMs = 5000;

// Carries out "multiinstancekill=" of the raw command line: the text after it
// up to the first blank names a process, which CloseOrKillWindow closes or
// ends. Then waits waitMs milliseconds whatever happened, so the old instance
// can let go of its files and its single-instance lock.
void HandleMultiInstanceKill(std::uint16_t waitMs, int closeWaitMs = kCloseWaitMs);

// Asks the process window (a process id) to close and kills it when it has not
// ended within closeWaitMs. Does nothing, apart from a debug-log line, unless
// window is another running process of this executable owned by this user.
void CloseOrKillWindow(std::int64_t window, int closeWaitMs = kCloseWaitMs);

// The desktop never replaces a busy window of ours by a ghost window on Linux;
// there is nothing to switch off.
void DisableWindowsGhosting();

// The start-up step of the program's first unit: no ghost windows, then the
// multi-instance request with the full wait. The number and date formats need
// no locale step here: the format settings keep their German defaults.
void RunCommandLineStartup();

}  // namespace varnis::base
