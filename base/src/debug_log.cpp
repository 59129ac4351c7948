#include "base/debug_log.h"

#include "platform/core/atomic_file.h"
#include "platform/core/clock.h"
#include "platform/core/format_settings.h"
#include "platform/core/program.h"
#include "platform/core/shell_folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <mutex>

namespace varnis::base {

namespace {

// The size cap. The length test counts whole 128-byte units, so it needs no
// read of the file; only a file past the trigger is loaded and rewritten.
constexpr int64_t kSizeUnit = 128;
constexpr int64_t kTriggerSize = 31'457'280;  // 30 MiB
constexpr size_t kTargetSize = 30'408'704;    // 29 MiB
constexpr size_t kCutStep = 262'144;          // 256 KiB

constexpr size_t kMeasureSlotCount = 256;

// One measurement slot: when a measured stretch began, how long the
// finished stretches took together and how many there were.
struct TmeasureData {
  platform::TDateTime start = 0;
  double totalMs = 0;
  int64_t count = 0;
};

struct LogState {
  std::atomic<bool> debug{false};
  std::atomic<bool> debugEx{false};
  std::atomic<bool> logging{false};
  std::atomic<bool> noODS{false};
  std::atomic<DebuggerOutput*> output{nullptr};

  // Guards what follows and every access to the log file, so lines are
  // written whole and one cut runs at a time.
  std::mutex mutex;
  std::string logFileName;
  std::function<void()> pump;
  std::array<TmeasureData, kMeasureSlotCount> measure{};
};

// Never destroyed: lines may still be logged while static objects go away.
LogState& State() {
  static LogState* state = new LogState;
  return *state;
}

thread_local bool tInPump = false;


bool ReadAll(int fd, std::string& out) {
  char buf[1 << 16];
  off_t offset = 0;
  for (;;) {
    const ssize_t n = pread(fd, buf, sizeof buf, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    out.append(buf, static_cast<size_t>(n));
    offset += n;
  }
}

class StandardErrorOutput final : public DebuggerOutput {
 public:
  bool IsAttached() override { return IsDebuggerAttached(); }
  void Write(std::string_view line) override {
    // A stream has no message boundaries: each line gets its line feed.
    std::string text(line);
    text += '\n';
    platform::WriteAllToFd(STDERR_FILENO, text);
  }
};

// The log text with old lines cut from its front: lines as a text file
// holds them (a break is CR LF, LF or CR), each ended by CR LF, cut in whole
// steps to the target size and then to the start of the next line.
bool HasOnlyCrLfBreaks(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) return false;
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return false;
  }
  return text.empty() || text.back() == '\n';
}

std::string CutFront(std::string_view old) {
  std::string text;
  size_t i = 0;
  if (HasOnlyCrLfBreaks(old)) {
    text.assign(old);  // the usual case: the file is in the form this log writes
    i = old.size();
  } else {
    text.reserve(old.size() + old.size() / 64);
  }
  while (i < old.size()) {
    const size_t br = old.find_first_of("\r\n", i);
    text.append(old.substr(i, br == std::string_view::npos ? std::string_view::npos : br - i));
    text += "\r\n";
    if (br == std::string_view::npos) break;
    i = br + (old[br] == '\r' && br + 1 < old.size() && old[br + 1] == '\n' ? 2 : 1);
  }
  size_t cut = 0;
  while (text.size() - cut > kTargetSize) cut += kCutStep;
  text.erase(0, std::min(cut, text.size()));
  const size_t lf = text.find('\n');
  if (lf != std::string::npos) text.erase(0, lf + 1);
  return text;
}

// Called with the state's mutex held.
void AppendLocked(const std::string& fileName, std::string_view line) {
  // O_NOFOLLOW: a link planted at the name is refused, never written through.
  // O_NONBLOCK: a FIFO planted there cannot stall the caller (the type check
  // below then refuses it).
  const int fd = open(fileName.c_str(),
                      O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return;
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    close(fd);
    return;
  }
  std::string record(line);
  record += "\r\n";
  if (st.st_size / kSizeUnit * kSizeUnit <= kTriggerSize) {
    platform::WriteAllToFd(fd, record);
    close(fd);
    return;
  }
  std::string old;
  const bool read = ReadAll(fd, old);
  close(fd);
  if (!read) return;
  std::string text = CutFront(old);
  old.clear();
  old.shrink_to_fit();
  text += record;
  platform::ReplaceFileAtomically(fileName, text, 0600);
}

void RunPump() {
  if (tInPump) return;
  std::function<void()> pump;
  {
    std::lock_guard lock(State().mutex);
    pump = State().pump;
  }
  if (!pump) return;
  tInPump = true;
  try {
    pump();
  } catch (...) {
  }
  tInPump = false;
}

}  // namespace

void DebugLog(std::string_view text, bool skip) {
  try {
    RunPump();
    LogState& state = State();
    if (skip || !state.logging) return;
    std::string line = "<";
    line += platform::FormatDateTime("dd.mm.yyyy - hh:nn:ss.zzz", platform::CurrentClock().Now());
    line += "> ";
    line += text;
    if (!state.noODS) {
      StandardErrorOutput standardError;
      DebuggerOutput* output = state.output.load();
      if (!output) output = &standardError;
      if (output->IsAttached()) output->Write(line);
    }
    AppendToDebugLog(line);
  } catch (...) {
    // The log never disturbs its caller.
  }
}

bool IsDebugEx() { return State().debugEx; }

void InitDebugLog(const std::function<bool(std::string_view name)>& hasSwitch) {
  auto has = [&](std::string_view name) {
    try {
      return hasSwitch && hasSwitch(name);
    } catch (...) {
      return false;
    }
  };
  LogState& state = State();
  const std::string fileName = GetDebugLogFileName();
  {
    std::lock_guard lock(state.mutex);
    state.logFileName = fileName;
  }
  state.debugEx = has("DebugEx");
  state.debug = state.debugEx || has("Debug");
  state.logging = state.debug.load();
  if (has("NoLogging")) DisableLogging();
  state.noODS = has("NoODS");
}

void EnableLogging() { State().logging = true; }

void DisableLogging() { State().logging = false; }

void AppendToDebugLog(std::string_view line) {
  try {
    LogState& state = State();
    std::lock_guard lock(state.mutex);
    if (state.logFileName.empty()) return;
    AppendLocked(state.logFileName, line);
  } catch (...) {
    // Out of memory and the like: the line is lost.
  }
}

std::string GetDebugLogFileName() {
  try {
    const std::string folder = platform::PrivateTempFolder();
    if (folder.empty()) return {};
    return folder + "/otDebug_" + platform::ProgramFileName() + ".log";
  } catch (...) {
    return {};
  }
}

void CheckDebugFlag() { [[maybe_unused]] const bool debug = State().debug; }

void ClearMeasureSlots() {
  LogState& state = State();
  std::lock_guard lock(state.mutex);
  state.measure.fill(TmeasureData{});
}

void SetDebugLogPump(std::function<void()> pump) {
  LogState& state = State();
  std::lock_guard lock(state.mutex);
  state.pump = std::move(pump);
}

void SetDebuggerOutput(DebuggerOutput* output) { State().output = output; }

bool IsDebuggerAttached() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("TracerPid:", 0) == 0) {
      const size_t digit = line.find_first_not_of(" \t", 10);
      return digit != std::string::npos && line.compare(digit, std::string::npos, "0") != 0;
    }
  }
  return false;
}

}  // namespace varnis::base
