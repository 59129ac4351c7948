/*
 * Checks the debug log's line format, switches, size limit, pump and debugger output against a
 * clock that stands still. The fixture sets the program name, clock and recording debugger,
 * initialises the log with a chosen set of switches and starts without a log file; TearDown
 * releases the hooks again. Tests call DebugLog, then compare the file's bytes and the recorded
 * lines. Tracing and redirected standard error would affect the whole test program, so that test
 * works in a forked child.
 */
#include "base/debug_log.h"
#include "platform/core/clock.h"
#include "platform/core/program.h"
#include "platform/core/shell_folders.h"
#include "platform/testing/test_env.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

namespace varnis::base {
namespace {

namespace fs = std::filesystem;
using varnis::testing::ReadFileBytes;

// The fixture's clock time as the log writes it. It has 28 characters with the final blank, so a
// stamped "neu" with CR LF takes 33 bytes.
constexpr const char* kStamp = "<24.12.2010 - 14:05:09.123> ";

// Bytes [offset, offset + length) of a file, read in one block (the large
// logs of the size tests are too slow to read byte by byte).
std::string ReadRange(const std::string& path, size_t offset, size_t length) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  std::string bytes(length, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(length));
  // A range that reaches past the end of the file yields only the bytes that were there.
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

// fs::file_size throws for a missing file, so the log must exist by now.
std::string ReadWhole(const std::string& path) { return ReadRange(path, 0, fs::file_size(path)); }

class FakeDebugger final : public DebuggerOutput {
 public:
  bool IsAttached() override { return attached; }
  // The view is copied, because the text behind it need not outlive the call.
  void Write(std::string_view line) override { lines.emplace_back(line); }
  bool attached = true;
  std::vector<std::string> lines;
};

void InitWith(std::set<std::string, std::less<>> switches) {
  // The set is captured by value so that the lookup stays valid after InitWith returns. Its
  // std::less<> lets count take a string_view directly.
  InitDebugLog([switches](std::string_view name) { return switches.count(name) > 0; });
}

class DebugLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetProgramBaseName("Varnis4");
    platform::SetClock(&clock_);
    SetDebuggerOutput(&debugger_);
    InitWith({"Debug"});
    // Asked for after the base name is set, because the file name contains it.
    path_ = GetDebugLogFileName();
    fs::remove(path_);
  }
  void TearDown() override {
    // The pump may refer to locals of the finished test, and the debugger and clock are members of
    // this fixture, so all three are detached before they are destroyed.
    SetDebugLogPump({});
    SetDebuggerOutput(nullptr);
    platform::SetClock(nullptr);
    DisableLogging();
    fs::remove(path_);
  }
  // A log file of `size` bytes: numbered lines of 100 bytes, the last one
  // shorter so the size comes out exactly.
  void WriteLog(size_t size) {
    std::string text;
    text.reserve(size);
    char number[16];
    for (int n = 0; text.size() + 100 <= size; ++n) {
      std::snprintf(number, sizeof number, "%09d", n);
      text += number;
      // 9 digits, 89 letters and CR LF make 100 bytes, so line n starts at offset 100 * n.
      text.append(89, 'x');
      text += "\r\n";
    }
    if (text.size() < size) {
      // The rest must be 0 or at least 2 bytes, as CR LF takes two and the subtraction is
      // unsigned. For 31,457,408 bytes 8 remain: six z and the line break.
      text.append(size - text.size() - 2, 'z');
      text += "\r\n";
    }
    std::ofstream(path_, std::ios::binary) << text;
    ASSERT_EQ(fs::file_size(path_), size);
  }

  platform::FixedClock clock_{*platform::EncodeDate(2010, 12, 24) +
                              *platform::EncodeTime(14, 5, 9, 123)};
  FakeDebugger debugger_;
  std::string path_;
};

TEST_F(DebugLogTest, FileLivesInThePrivateTempFolder) {
  EXPECT_EQ(path_, platform::PrivateTempFolder() + "/otDebug_Varnis4.log");
}

TEST_F(DebugLogTest, ExactLineFormat) {
  DebugLog("Hallo Welt");
  DebugLog("");  // an empty text still carries its stamp
  // With true as second argument the text reaches neither the file nor the debugger.
  DebugLog("skipped", true);
  // From 09.123 this leads to 10.124, so both the second and the milliseconds must change.
  clock_.AdvanceMs(1001);
  DebugLog("M\xC3\xBCller");
  EXPECT_EQ(ReadFileBytes(path_), std::string(kStamp) + "Hallo Welt\r\n" + kStamp +
                                      "\r\n<24.12.2010 - 14:05:10.124> M\xC3\xBCller\r\n");
  // The debugger gets the same stamped text without the line break.
  EXPECT_EQ(debugger_.lines,
            (std::vector<std::string>{std::string(kStamp) + "Hallo Welt", kStamp,
                                      "<24.12.2010 - 14:05:10.124> M\xC3\xBCller"}));
  struct stat st{};
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  // The mask drops the file type bits; only the owner may read and write the log.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Either Debug or DebugEx turns logging on. NoLogging silences both outputs, NoODS only the
// debugger, and IsDebugEx keeps its answer whatever the other two say.
TEST_F(DebugLogTest, SwitchMatrix) {
  struct Case {
    std::set<std::string, std::less<>> switches;
    bool toFile;
    bool toDebugger;
    bool debugEx;
  } cases[] = {
      {{}, false, false, false},
      {{"Debug"}, true, true, false},
      {{"DebugEx"}, true, true, true},
      {{"Debug", "DebugEx"}, true, true, true},
      {{"NoLogging"}, false, false, false},
      {{"Debug", "NoLogging"}, false, false, false},
      {{"DebugEx", "NoLogging"}, false, false, true},
      {{"Debug", "NoODS"}, true, false, false},
      {{"DebugEx", "NoODS"}, true, false, true},
      {{"NoODS"}, false, false, false},
      {{"Debug", "DebugEx", "NoLogging", "NoODS"}, false, false, true},
  };
  for (const auto& c : cases) {
    std::string name;
    for (const auto& s : c.switches) name += s + " ";
    // Each row starts without a file or recorded lines, so nothing from the row before can satisfy
    // it.
    fs::remove(path_);
    debugger_.lines.clear();
    InitWith(c.switches);
    DebugLog("line");
    EXPECT_EQ(fs::exists(path_), c.toFile) << name;
    EXPECT_EQ(debugger_.lines.size(), c.toDebugger ? 1u : 0u) << name;
    EXPECT_EQ(IsDebugEx(), c.debugEx) << name;
  }
}

TEST_F(DebugLogTest, LoggingCanBeTurnedOnAndOff) {
  InitWith({"Debug", "NoLogging"});
  DebugLog("a");
  EXPECT_FALSE(fs::exists(path_));
  // Enabling at run time overrides the NoLogging given at the start.
  EnableLogging();
  DebugLog("b");
  DisableLogging();
  DebugLog("c");
  EXPECT_EQ(ReadFileBytes(path_), std::string(kStamp) + "b\r\n");
}

TEST_F(DebugLogTest, NoDebuggerMeansFileOnly) {
  debugger_.attached = false;
  DebugLog("x");
  EXPECT_TRUE(debugger_.lines.empty());
  EXPECT_EQ(ReadFileBytes(path_), std::string(kStamp) + "x\r\n");
}

// 31,457,280 is 245,760 units of 128 bytes, and 127 bytes more still round down to that count.
// 31,457,408 is the first size with 245,761 units.
TEST_F(DebugLogTest, SizeCapAtTheBoundary) {
  const std::string newLine = std::string(kStamp) + "neu\r\n";
  auto tail = [&](size_t n) { return ReadRange(path_, fs::file_size(path_) - n, n); };
  // Up to the trigger (counted in whole 128-byte units) the file grows.
  for (size_t size : {size_t{31'457'280}, size_t{31'457'407}}) {
    WriteLog(size);
    DebugLog("neu");
    EXPECT_EQ(fs::file_size(path_), size + newLine.size());
    EXPECT_EQ(ReadRange(path_, 0, 9), "000000000");
    EXPECT_EQ(tail(newLine.size()), newLine);
  }
  // One unit more is cut: five steps of 256 KiB, then the rest of the line
  // the last step ended in (line 13107 of 100 bytes).
  WriteLog(31'457'408);
  DebugLog("neu");
  const size_t size = fs::file_size(path_);
  EXPECT_LE(size, 30'408'704 + newLine.size());
  EXPECT_EQ(size, 31'457'408 - 5 * 262'144 - 80 + newLine.size());
  EXPECT_EQ(ReadRange(path_, 0, 9), "000013108");
  EXPECT_EQ(ReadRange(path_, 100, 9), "000013109");
  EXPECT_EQ(tail(newLine.size() + 10), "\r\nzzzzzz\r\n" + newLine);
  // The next line is simply appended again.
  DebugLog("neu");
  EXPECT_EQ(fs::file_size(path_), size + newLine.size());
}

TEST_F(DebugLogTest, CutNormalisesLineBreaks) {
  // Past the trigger with LF-only lines: the rewritten file has CR LF lines.
  std::string text;
  text.reserve(31'457'500);
  while (text.size() < 31'457'408) text.append(99, 'y').append(1, '\n');
  std::ofstream(path_, std::ios::binary) << text;
  DebugLog("neu");
  const std::string log = ReadWhole(path_);
  // The limit applies to the rewritten text, in which each old line is one byte longer; the 33
  // bytes are the new line.
  EXPECT_LE(log.size(), 30'408'704 + 33u);
  EXPECT_EQ(log.substr(0, 101), std::string(99, 'y') + "\r\n");
  EXPECT_EQ(log.find("y\ny"), std::string::npos);
}

TEST_F(DebugLogTest, SymbolicLinkAtTheLogNameIsNotFollowed) {
  varnis::testing::TempDir dir;
  const std::string victim = dir.Write("victim", "precious");
  ASSERT_EQ(symlink(victim.c_str(), path_.c_str()), 0);
  DebugLog("x");
  EXPECT_EQ(ReadFileBytes(victim), "precious");
  // The link itself is also left in place, not replaced by a fresh log file.
  EXPECT_TRUE(fs::is_symlink(path_));

  // A dangling link does not make the log create its target either.
  fs::remove(path_);
  const std::string missing = dir.File("created-through-link");
  ASSERT_EQ(symlink(missing.c_str(), path_.c_str()), 0);
  DebugLog("x");
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_EQ(debugger_.lines.size(), 2u);  // the debugger output still works
}

TEST_F(DebugLogTest, PumpRunsFirstAndOnlyOnce) {
  std::vector<std::string> seen;
  SetDebugLogPump([&] {
    seen.push_back(ReadFileBytes(path_));
    // This nested call writes at once, which is why its line precedes "a" in the file.
    DebugLog("from the pump");  // no second pump inside the pump
  });
  DebugLog("a");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], "");  // the line was not written yet
  EXPECT_EQ(ReadFileBytes(path_),
            std::string(kStamp) + "from the pump\r\n" + kStamp + "a\r\n");
  SetDebugLogPump({});
  DebugLog("b");
  EXPECT_EQ(seen.size(), 1u);
}

// Runs `body` in a child process whose standard error goes into a pipe;
// returns what it wrote. The child exits 0 on success, 2 when ptrace is not
// allowed here.
int RunChild(const std::function<void()>& body, std::string& stderrText) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], STDERR_FILENO);
    close(fds[1]);
    body();
    _exit(0);
  }
  // The parent's copy of the write end must be closed, or read would never see the end of the
  // pipe.
  close(fds[1]);
  char buf[512];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) stderrText.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  // Waiting comes after the pipe is drained, so a child with much output cannot block on a full
  // pipe while the parent waits.
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(DebugLogTest, StandardErrorWhileTraced) {
  // Without the recording debugger the log uses its own output, which goes to standard error while
  // the process is traced.
  SetDebuggerOutput(nullptr);
  struct Case {
    bool traced;
    bool noODS;
    // Standard error gets a single LF where the file gets CR LF.
    std::string expected;
  } cases[] = {
      {false, false, ""},
      {true, false, std::string(kStamp) + "hi\n"},
      {true, true, ""},
  };
  for (const auto& c : cases) {
    std::string err;
    const int rc = RunChild(
        [&] {
          if (c.traced && ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(2);
          // Exit code 3 reports that the detection disagrees with the row, before any logging is
          // tried.
          if (IsDebuggerAttached() != c.traced) _exit(3);
          InitWith(c.noODS ? std::set<std::string, std::less<>>{"Debug", "NoODS"}
                           : std::set<std::string, std::less<>>{"Debug"});
          DebugLog("hi");
        },
        err);
    if (rc == 2) GTEST_SKIP() << "ptrace is not permitted here";
    EXPECT_EQ(rc, 0) << c.traced;
    EXPECT_EQ(err, c.expected) << c.traced << c.noODS;
  }
}

}  // namespace
}  // namespace varnis::base
