#include "base/command_line.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/debug_log.h"
#include "platform/core/program.h"

namespace varnis::base {

namespace {

// The two patterns are part of the program's behaviour: keep them verbatim.
constexpr char kTimePattern[] =
    R"re((?<Hour>20|21|22|23|[01]\d|\d)(?<Minute>([:][0-5]\d))(?<Second>([:][0-5]\d)?))re";
constexpr char kCommandLinePattern[] =
    R"re((?:\s*)(?<=[-|/])(?<name>\w*)([:|=]("((?<value1>.*?)(?<!\\)")|(?<value2>[\w]*)))?)re";

// A compiled pattern shared by all callers; matching with it is thread-safe.
// Compiled without UTF: texts are matched byte by byte, so no input can be
// rejected as invalid UTF-8, and \w stays the ASCII word characters.
class Pattern {
 public:
  // The sources are fixed, so a failure here is a programming error that the
  // tests catch; it is not logged, because the debug log asks the switch list,
  // which needs this very pattern.
  explicit Pattern(const char* source) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source), PCRE2_ZERO_TERMINATED,
                          PCRE2_CASELESS | PCRE2_MULTILINE, &error, &offset, nullptr);
  }
  ~Pattern() { pcre2_code_free(code_); }
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  const pcre2_code* code() const { return code_; }

  // Number of a named group; -1 when the pattern lacks it.
  int Group(const char* name) const {
    if (!code_) return -1;
    const int n = pcre2_substring_number_from_name(code_, reinterpret_cast<PCRE2_SPTR>(name));
    return n > 0 ? n : -1;
  }

 private:
  pcre2_code* code_ = nullptr;
};

const Pattern& TimePattern() {
  static const Pattern pattern(kTimePattern);
  return pattern;
}

const Pattern& CommandLinePattern() {
  static const Pattern pattern(kCommandLinePattern);
  return pattern;
}

// Match data for one search; freed with the object.
class Match {
 public:
  explicit Match(const Pattern& pattern)
      : data_(pattern.code() ? pcre2_match_data_create_from_pattern(pattern.code(), nullptr)
                             : nullptr) {}
  ~Match() { pcre2_match_data_free(data_); }
  Match(const Match&) = delete;
  Match& operator=(const Match&) = delete;

  bool ok() const { return data_ != nullptr; }

  // Searches text from start; false when there is no match or on an error.
  bool Find(const Pattern& pattern, std::string_view text, std::size_t start) {
    text_ = text;
    const int rc = pcre2_match(pattern.code(), reinterpret_cast<PCRE2_SPTR>(text.data()),
                               text.size(), start, 0, data_, nullptr);
    return rc > 0;
  }

  // Text of a group; empty when it did not take part in the match.
  std::string Group(int number) const {
    if (number < 0) return {};
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data_);
    if (static_cast<uint32_t>(number) >= pcre2_get_ovector_count(data_)) return {};
    const PCRE2_SIZE begin = ovector[2 * number];
    const PCRE2_SIZE end = ovector[2 * number + 1];
    if (begin == PCRE2_UNSET || end < begin) return {};
    return std::string(text_.substr(begin, end - begin));
  }

  std::size_t Begin() const { return pcre2_get_ovector_pointer(data_)[0]; }
  std::size_t End() const { return pcre2_get_ovector_pointer(data_)[1]; }

 private:
  pcre2_match_data* data_;
  std::string_view text_;
};

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Case-insensitive order of ASCII letters; other bytes compare as unsigned.
int CompareIgnoringCase(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(LowerAscii(a[i]));
    const auto y = static_cast<unsigned char>(LowerAscii(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// Whole decimal number (optional sign), or nothing.
std::optional<int64_t> ParseWholeNumber(std::string_view text) {
  int64_t value = 0;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (first != last && *first == '+') ++first;
  if (first == last) return std::nullopt;
  const auto [end, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || end != last) return std::nullopt;
  return value;
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  return text;
}

// The process's switch list and its guard.
std::mutex& SwitchesMutex() {
  static std::mutex mutex;
  return mutex;
}
std::optional<SwitchList>& Switches() {
  static std::optional<SwitchList> list;
  return list;
}

// The raw command line without the quoted program path in front.
SwitchList BuildSwitches(std::string_view raw) {
  std::string text(raw);
  for (int i = 0; i < 2; ++i) {
    const auto quote = text.find('"');
    if (quote != std::string::npos) text.erase(0, quote + 1);
  }
  return ParseCommandLine(TrimBlanks(text));
}

// --- ending another instance -------------------------------------------------

constexpr std::string_view kDeletedSuffix = " (deleted)";

std::string ReadLink(const std::string& path) {
  char buf[4096];
  const ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<std::size_t>(n));
}

std::string WithoutDeletedSuffix(std::string path) {
  if (path.size() > kDeletedSuffix.size() && path.ends_with(kDeletedSuffix))
    path.resize(path.size() - kDeletedSuffix.size());
  return path;
}

// Real and effective user id of a process from its status file.
bool ReadProcessUids(pid_t pid, uid_t& real, uid_t& effective) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("Uid:")) continue;
    unsigned long r = 0, e = 0;
    if (std::sscanf(line.c_str() + 4, "%lu %lu", &r, &e) != 2) return false;
    real = static_cast<uid_t>(r);
    effective = static_cast<uid_t>(e);
    return true;
  }
  return false;
}

// Why a process may not be touched; empty when it is another instance of
// this executable run by this user.
std::string RefusalReason(pid_t pid) {
  if (pid == getpid()) return "is this process itself";
  uid_t real = 0, effective = 0;
  if (!ReadProcessUids(pid, real, effective)) return "does not exist";
  if (real != getuid() || effective != getuid()) return "belongs to another user";

  const std::string theirExe = "/proc/" + std::to_string(pid) + "/exe";
  struct stat theirs {};
  struct stat ours {};
  if (stat(theirExe.c_str(), &theirs) == 0 && stat("/proc/self/exe", &ours) == 0 &&
      theirs.st_dev == ours.st_dev && theirs.st_ino == ours.st_ino)
    return {};
  // An update may have replaced the file the old instance was started from;
  // it then still runs the same program by name.
  const std::string theirPath = WithoutDeletedSuffix(ReadLink(theirExe));
  const std::string ourPath = WithoutDeletedSuffix(ReadLink("/proc/self/exe"));
  if (!theirPath.empty() && theirPath == ourPath) return {};
  if (theirPath.empty()) return "cannot be inspected";
  return "runs another program";
}

// Process file descriptors through the system calls themselves: the wrappers
// of glibc 2.36 are declared without C linkage and cannot be linked from C++.
int OpenPidfd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

bool SendSignal(int pidfd, int signal) {
  return syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) == 0;
}

void LogLeftAlone(std::int64_t window, std::string_view why) {
  DebugLog("multiinstancekill: process " + std::to_string(window) + " left alone, it " +
           std::string(why));
}

// Waits until the process behind pidfd has ended; false on time-out.
bool WaitForEnd(int pidfd, int waitMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{pidfd, POLLIN, 0};
    const int rc = poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
    if (rc > 0) return true;
    if (rc == 0) return false;
    if (errno != EINTR) return false;
  }
}

}  // namespace

// --- time --------------------------------------------------------------------

bool ParseTimeText(std::string_view text, platform::TDateTime& time) {
  const Pattern& pattern = TimePattern();
  Match match(pattern);
  if (!match.ok() || !match.Find(pattern, text, 0)) return false;

  auto number = [](std::string_view digits) -> int {
    const auto value = ParseWholeNumber(digits);
    return value && *value >= 0 && *value <= 99 ? static_cast<int>(*value) : -1;
  };
  auto afterColon = [](const std::string& group) {
    return group.empty() ? std::string_view() : std::string_view(group).substr(1);
  };
  const std::string minuteGroup = match.Group(pattern.Group("Minute"));
  const std::string secondGroup = match.Group(pattern.Group("Second"));
  const int hours = number(match.Group(pattern.Group("Hour")));
  const int minutes = number(afterColon(minuteGroup));
  const int seconds = secondGroup.empty() ? -1 : number(afterColon(secondGroup));
  if (hours < 0 || minutes < 0) return false;

  const auto encoded = platform::EncodeTime(hours, minutes, seconds < 0 ? 0 : seconds, 0);
  if (!encoded) {
    time = 0;
    return false;
  }
  time = *encoded;
  return true;
}

// --- command line ------------------------------------------------------------

bool SwitchList::Add(std::string entry) {
  const auto at = std::lower_bound(entries_.begin(), entries_.end(), entry,
                                   [](const std::string& a, const std::string& b) {
                                     return CompareIgnoringCase(a, b) < 0;
                                   });
  if (at != entries_.end() && CompareIgnoringCase(*at, entry) == 0) return false;
  entries_.insert(at, std::move(entry));
  return true;
}

SwitchList ParseCommandLine(std::string_view text) {
  SwitchList list;
  const Pattern& pattern = CommandLinePattern();
  Match match(pattern);
  if (!match.ok()) return list;
  const int nameGroup = pattern.Group("name");
  const int value1Group = pattern.Group("value1");
  const int value2Group = pattern.Group("value2");

  std::size_t start = 0;
  while (start <= text.size() && match.Find(pattern, text, start)) {
    std::string value = match.Group(value1Group);
    if (value.empty()) value = match.Group(value2Group);
    list.Add(match.Group(nameGroup) + "=" + value);
    // An empty match moves on by one character so the scan always ends.
    start = match.End() > match.Begin() ? match.End() : match.End() + 1;
  }
  return list;
}

void LoadCommandLineSwitches() {
  {
    std::lock_guard lock(SwitchesMutex());
    if (Switches()) return;
  }
  // Built outside the lock: nothing on the way may wait for the list.
  SwitchList list = BuildSwitches(platform::RawCommandLine());
  std::lock_guard lock(SwitchesMutex());
  if (!Switches()) Switches() = std::move(list);
}

void ReplaceCommandLineSwitches(std::string_view rawCommandLine) {
  SwitchList list = BuildSwitches(rawCommandLine);
  std::lock_guard lock(SwitchesMutex());
  Switches() = std::move(list);
}

bool HasCommandLineSwitch(std::string_view name) {
  LoadCommandLineSwitches();
  if (!name.empty() && (name.front() == '/' || name.front() == '-')) name.remove_prefix(1);
  std::lock_guard lock(SwitchesMutex());
  return ListHasName(*Switches(), name);
}

int ListIndexOfName(std::span<const std::string> list, std::string_view name) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto separator = list[i].find('=');
    if (separator == std::string::npos) continue;
    const std::string_view entryName = std::string_view(list[i]).substr(0, separator);
    if (entryName.size() == name.size() && CompareIgnoringCase(entryName, name) == 0)
      return static_cast<int>(i);
  }
  return -1;
}

bool ListHasName(std::span<const std::string> list, std::string_view name) {
  return ListIndexOfName(list, name) >= 0;
}

// --- other instances ---------------------------------------------------------

void CloseOrKillWindow(std::int64_t window, int closeWaitMs) {
  // Zero and negative ids name process groups or every process for kill();
  // they never name one instance.
  if (window <= 0 || window > INT32_MAX) {
    LogLeftAlone(window, "is not a process id");
    return;
  }
  const auto pid = static_cast<pid_t>(window);

  // The pidfd pins the process: if it ends and its id is reused after the
  // check below, signals through the pidfd reach nobody.
  const int pidfd = OpenPidfd(pid);
  if (pidfd < 0) {
    LogLeftAlone(window, errno == ESRCH ? "does not exist" : "cannot be opened");
    return;
  }
  if (const std::string why = RefusalReason(pid); !why.empty()) {
    LogLeftAlone(window, why);
    close(pidfd);
    return;
  }

  if (!SendSignal(pidfd, SIGTERM)) {
    DebugLog("multiinstancekill: process " + std::to_string(pid) + " cannot be asked to close: " +
             std::strerror(errno));
  } else if (WaitForEnd(pidfd, closeWaitMs)) {
    DebugLog("multiinstancekill: process " + std::to_string(pid) + " closed");
  } else if (SendSignal(pidfd, SIGKILL)) {
    DebugLog("multiinstancekill: process " + std::to_string(pid) + " killed after " +
             std::to_string(closeWaitMs) + " ms");
  } else {
    DebugLog("multiinstancekill: process " + std::to_string(pid) + " cannot be killed: " +
             std::strerror(errno));
  }
  close(pidfd);
}

void HandleMultiInstanceKill(std::uint16_t waitMs, int closeWaitMs) {
  static constexpr std::string_view kSwitch = "multiinstancekill=";
  const std::string& raw = platform::RawCommandLine();
  const auto at = raw.find(kSwitch);
  if (at == std::string::npos) return;

  std::string_view value = TrimBlanks(std::string_view(raw).substr(at + kSwitch.size()));
  value = value.substr(0, value.find(' '));
  const auto number = ParseWholeNumber(value);
  CloseOrKillWindow(number ? *number : -1, closeWaitMs);

  // The old instance may still be letting go of its files and locks.
  std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
}

void DisableWindowsGhosting() {}

void RunCommandLineStartup() {
  DisableWindowsGhosting();
  HandleMultiInstanceKill(5000);
}

}  // namespace varnis::base
