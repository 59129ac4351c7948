// The real purgent program, run as a separate process with its home, XDG
// folders and temporary folder in a test folder; the X tests give it a
// private Xvfb display and make the installer's windows there themselves.
#include <poll.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/paths.h"
#include "platform/testing/test_env.h"
#include "platform/testing/x11_test_display.h"
#include "purgent/tests/purgent_test_util.h"

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace varnis::purgent {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using test::Exists;
using testing::X11TestClient;

// Compares whole lines; a line that merely contains the text does not count.
bool Contains(const Lines& lines, std::string_view line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// By default a run cannot wait: with a limit of 0 the program gives up on the first look that
// finds the wizard.
struct Options {
  std::string display{};   // the X display; none: offscreen without DISPLAY
  bool wayland = false;    // WAYLAND_DISPLAY set (only without a display)
  std::string pollMs = "1";
  std::string limitMs = "0";
};

// Gives each test its own home and starts the program there. Start() builds the environment and
// records the process, Wait() collects its exit code and drops it from the record, and TearDown()
// ends what is still running.
class PurgentProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = root_.path() + "/home";
    desktop_ = home_ + "/Desktop";
    trash_ = home_ + "/.local/share/Trash";
    for (const std::string& dir : {desktop_, home_ + "/.local/share", home_ + "/.config",
                                   home_ + "/.cache", root_.path() + "/tmp", root_.path() + "/run"})
      fs::create_directories(dir);
    // Private folders, as the program insists on for its log and run time.
    const std::string logFolder = root_.path() + "/tmp/ortelan-" + std::to_string(geteuid());
    // The name holds the effective user id. The folder is made with its final mode, since the
    // umask can only take rights away from 0700.
    ASSERT_EQ(mkdir(logFolder.c_str(), 0700), 0);
    // This folder was made above with the default rights, so its mode has to be narrowed
    // afterwards.
    ASSERT_EQ(chmod((root_.path() + "/run").c_str(), 0700), 0);
    log_ = logFolder + "/otDebug_Purgent.log";
    // The program logs its own path, and the tests compare that with this one, so links and
    // relative parts are resolved first.
    program_ = fs::canonical(PURGENT_EXECUTABLE).string();
  }

  void TearDown() override {
    // A failed assertion can leave a test before it has waited for its program. Killing it ends
    // it, and waiting for it leaves no zombie.
    for (const pid_t pid : running_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }

  pid_t Start(const std::vector<std::string>& args, const Options& options) {
    std::vector<std::string> env;
    // Entries ending in "=" drop exactly one variable; "XDG_" and "VARNIS_PURGENT_" drop every
    // variable that begins so. Prefixes match from the start, so "DISPLAY=" does not cover
    // WAYLAND_DISPLAY, which has its own entry. Dropping them first keeps the machine's settings
    // out and avoids names that occur twice.
    const std::string_view replaced[] = {"HOME=", "XDG_", "TMPDIR=", "DISPLAY=", "WAYLAND_DISPLAY=",
                                         "QT_QPA_PLATFORM=", "VARNIS_PURGENT_", "DBUS_SESSION_BUS_ADDRESS="};
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view entry(*e);
      if (std::none_of(std::begin(replaced), std::end(replaced),
                       [&](std::string_view prefix) { return entry.starts_with(prefix); }))
        env.emplace_back(entry);
    }
    env.insert(env.end(), {"HOME=" + home_, "XDG_CONFIG_HOME=" + home_ + "/.config",
                           "XDG_DATA_HOME=" + home_ + "/.local/share", "XDG_CACHE_HOME=" + home_ + "/.cache",
                           "XDG_RUNTIME_DIR=" + root_.path() + "/run", "XDG_DESKTOP_DIR=" + desktop_,
                           "TMPDIR=" + root_.path() + "/tmp",
                           // Keeps the program off any session bus of the machine.
                           "DBUS_SESSION_BUS_ADDRESS=disabled:",
                           "VARNIS_PURGENT_POLL_MS=" + options.pollMs,
                           "VARNIS_PURGENT_WAIT_LIMIT_MS=" + options.limitMs});
    // DISPLAY was dropped above, so without a display the program gets none at all and Qt draws
    // offscreen.
    if (!options.display.empty()) {
      env.insert(env.end(), {"DISPLAY=" + options.display, "QT_QPA_PLATFORM=xcb"});
    } else {
      env.emplace_back("QT_QPA_PLATFORM=offscreen");
      if (options.wayland) env.emplace_back("WAYLAND_DISPLAY=wayland-0");
    }
    // These pointers lead into the strings of env, so env must not change from here until the
    // program has started. The closing null is the end mark that posix_spawn expects.
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argStrings = {program_};
    // The arguments are complete before any pointer is taken, because a growing vector would move
    // its strings.
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argStrings) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn returns the error number itself. No shell is involved, so quotes in an argument
    // reach the program as they are.
    const int rc = posix_spawn(&pid, program_.c_str(), nullptr, nullptr, argv.data(), envp.data());
    EXPECT_EQ(rc, 0) << "cannot start " << program_;
    if (rc == 0) running_.push_back(pid);
    return rc == 0 ? pid : -1;
  }

  // The exit code, or 128 + the signal that ended the program.
  int Wait(pid_t pid) {
    // Start() returns -1 on failure, and waitpid() would read that as a wait for any child.
    if (pid <= 0) return -1;
    int status = 0;
    // A signal may interrupt the wait without the program having ended, so it is taken up again.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Once collected, the process id may be given to another process, so TearDown() must no longer
    // find it here.
    std::erase(running_, pid);
    // A program ended by SIGKILL, signal 9, gives 137, which cannot be mistaken for the expected
    // 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  int Run(const std::vector<std::string>& args, const Options& options = {}) {
    return Wait(Start(args, options));
  }

  // Waits, without polling by the clock, until the log holds the line or the
  // program has ended; the bound only keeps a broken program from hanging
  // the test.
  bool WaitForLogLine(std::string_view line, pid_t pid) {
    // Non-blocking, so that the loop which empties the queue below stops when no event is left.
    const int changes = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    // This descriptor becomes readable when the process ends, so a single poll() can wait for the
    // log and for the end.
    const int ended = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (changes < 0 || ended < 0) return false;
    // The folder is watched because the log file may not exist yet. The watch is set before the
    // first reading, so a line written between reading and waiting leaves an event that wakes
    // poll().
    inotify_add_watch(changes, fs::path(log_).parent_path().c_str(), IN_CREATE | IN_MODIFY | IN_MOVED_TO);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool found = false;
    for (;;) {
      found = Contains(test::LogLines(log_), line);
      if (found) break;
      pollfd fds[] = {{changes, POLLIN, 0}, {ended, POLLIN, 0}};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      // Each round waits only for what is left of the 30 seconds. A timeout or an error ends the
      // search with found still false.
      if (left.count() <= 0 || poll(fds, 2, static_cast<int>(left.count())) <= 0) break;
      if (fds[1].revents != 0) {
        // The program may have written its last lines after the reading above, so the log is read
        // once more before giving up.
        found = Contains(test::LogLines(log_), line);
        break;
      }
      char events[4096];
      // The events themselves do not matter, since the log is read anew each round, but left
      // unread they would make the next poll() return at once.
      while (read(changes, events, sizeof events) > 0) {
      }
    }
    close(changes);
    close(ended);
    return found;
  }

  // The content holds the name, for instance "installer setup.exe", so a test can recognise this
  // very file in the trash.
  std::string PutOnDesktop(const std::string& name) {
    const std::string path = desktop_ + "/" + name;
    WriteFile(path, "installer " + name);
    return path;
  }

  static void WriteFile(const std::string& path, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }

  testing::TempDir root_;
  std::string home_, desktop_, trash_, log_, program_;
  std::vector<pid_t> running_;
};

TEST_F(PurgentProcess, DebugLogsTheStartTheStepsAndTheEnd) {
  // No installer is on the desktop, so the run ends at the file check. That is a normal end with
  // exit code 0.
  ASSERT_EQ(Run({"/exe=setup.exe", "/tit=Setup", "-Debug"}), 0);
  // The whole log is compared, so an extra line or another order fails as well.
  EXPECT_EQ(test::LogLines(log_),
            (Lines{program_ + " started by " + base::GetUserNameStr(), "FInstallerExeName: setup.exe",
                   "FInstallerDialogTitle: Setup", "FInstallerFullName: " + desktop_ + "/setup.exe",
                   "not Found -> Exit", program_ + " ended!"}));
}

// The log is written in the debug mode only, and then even with "NoLogging".
TEST_F(PurgentProcess, WithoutDebugNothingIsLogged) {
  const struct {
    std::vector<std::string> switches;
    bool logged;
  } cases[] = {
      {{}, false},
      {{"-NoLogging"}, false},
      {{"/DEBUGEX"}, true},
      {{"-Debug", "-NoLogging"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.switches.empty() ? "no switch" : c.switches[0]);
    // A log left from the row before would look like one written by this run, and an old file in
    // the trash like the one moved now.
    fs::remove(log_);
    fs::remove_all(trash_);
    const std::string installer = PutOnDesktop("setup.exe");
    std::vector<std::string> args = {"/exe=setup.exe", "/tit=Setup"};
    // The switches follow the installer arguments; "/DEBUGEX" also shows that a slash and capitals
    // are accepted.
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    ASSERT_EQ(Run(args), 0);
    // Only the log differs between the rows. The file is moved in each of them, as the next check
    // shows.
    EXPECT_EQ(Exists(log_), c.logged);
    test::ExpectInTrash(trash_, "setup.exe", installer, "installer setup.exe");
  }
}

// Under Wayland without an X display the installer's window cannot be seen:
// the program says so and does not wait. Whatever path "/exe" names, the
// file is taken from the desktop.
TEST_F(PurgentProcess, WithoutAnXDisplayTheFileGoesAtOnce) {
  const std::string installer = PutOnDesktop("setup 1.exe");
  // The same name in another folder, and the one that "/exe" points at; it must be untouched at
  // the end.
  const std::string elsewhere = root_.Write("Downloads/setup 1.exe", "elsewhere");
  ASSERT_EQ(Run({"/EXE=\"" + elsewhere + "\"", "/TIT=Setup", "-Debug"}, {.wayland = true}), 0);
  const Lines lines = test::LogLines(log_);
  // Only the fixed start of the line and the word "Wayland" are required, so the rest of the
  // reason may be worded freely.
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.starts_with("Window list unavailable -> not waiting: ") && l.find("Wayland") != std::string::npos;
  })) << testing::ReadFileBytes(log_);
  EXPECT_TRUE(Contains(lines, "ResultDeleteFile: True"));
  test::ExpectInTrash(trash_, "setup 1.exe", installer, "installer setup 1.exe");
  EXPECT_EQ(testing::ReadFileBytes(elsewhere), "elsewhere");
}

// Adds a display of its own to each test, and a client on it that opens windows as an installer
// would, from a process other than the program's.
class PurgentOnX : public PurgentProcess {
 protected:
  void SetUp() override {
    // Skipping leaves SetUp() here, but TearDown() still runs; it then finds no process and two
    // empty optionals, which it can handle.
    if (!testing::XvfbInstalled()) GTEST_SKIP() << "Xvfb is not installed (scripts/install-deps.sh)";
    PurgentProcess::SetUp();
    xvfb_.emplace();
    ASSERT_TRUE(xvfb_->running()) << xvfb_->error();
    // The client connects to the display by its name, so the display has to be running first.
    client_.emplace(xvfb_->name());
    ASSERT_TRUE(client_->ok());
  }

  void TearDown() override {
    PurgentProcess::TearDown();  // the program first, then its display
    // The client goes before the display that it is connected to.
    client_.reset();
    xvfb_.reset();
  }

  Options OnDisplay(std::string pollMs = "1", std::string limitMs = "0") const {
    return {.display = xvfb_->name(), .pollMs = std::move(pollMs), .limitMs = std::move(limitMs)};
  }

  // The default matches what the form looks for. The caption is set as both window titles, so it
  // does not matter which of them is read.
  X11TestClient::WindowSpec Wizard(std::string caption = "Setup - Varnis 4",
                                   std::string className = "TWizardForm") const {
    return {.netWmName = caption, .wmName = caption, .instanceName = "setup.tmp", .className = className};
  }

  std::optional<testing::XvfbDisplay> xvfb_;
  std::optional<X11TestClient> client_;
};

// With no time to wait, an open wizard makes the program give up: proof that
// it saw the window of another process. The file stays where it is.
TEST_F(PurgentOnX, AnOpenWizardHoldsTheFileBack) {
  client_->CreateWindow(Wizard());
  const std::string installer = PutOnDesktop("setup.exe");
  // The limit of 0 turns a window that was found into the timeout line; one that was not found
  // would give a ResultDeleteFile line.
  ASSERT_EQ(Run({"/exe=setup.exe", "/tit=Varnis 4", "-Debug"}, OnDisplay()), 0);
  const Lines lines = test::LogLines(log_);
  EXPECT_TRUE(Contains(lines, "Timeout waiting for Window -> Exit")) << testing::ReadFileBytes(log_);
  EXPECT_FALSE(Contains(lines, "ResultDeleteFile: True"));
  EXPECT_EQ(testing::ReadFileBytes(installer), "installer setup.exe");
  test::ExpectNotInTrash(trash_, "setup.exe");
}

TEST_F(PurgentOnX, OtherWindowsDoNotHoldTheFileBack) {
  const struct {
    const char* name;
    X11TestClient::WindowSpec window;
  } cases[] = {
      {"the title with another class", Wizard("Setup - Varnis 4", "TForm")},
      {"the title in another letter case", Wizard("Setup - VARNIS 4")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(log_);
    fs::remove_all(trash_);
    const auto window = client_->CreateWindow(c.window);
    const std::string installer = PutOnDesktop("setup.exe");
    ASSERT_EQ(Run({"/exe=setup.exe", "/tit=Varnis 4", "-Debug"}, OnDisplay()), 0);
    // With a limit of 0 a window that matched would have ended in a timeout, so this line proves
    // that it was passed over.
    EXPECT_TRUE(Contains(test::LogLines(log_), "ResultDeleteFile: True")) << testing::ReadFileBytes(log_);
    test::ExpectInTrash(trash_, "setup.exe", installer, "installer setup.exe");
    // The display is shared by the rows, so each one removes its window and the next sees only its
    // own.
    client_->DestroyWindow(window);
  }
}

// The whole wait: the program sees the wizard, keeps the file while it is
// open, and moves the file once the wizard has closed.
TEST_F(PurgentOnX, TheFileGoesOnceTheWizardCloses) {
  const auto wizard = client_->CreateWindow(Wizard());
  const std::string installer = PutOnDesktop("setup.exe");
  // "-DebugEx" is needed because the line awaited below is written only in that mode. The limit of
  // 60 seconds is longer than the 30 that WaitForLogLine() allows, so the program does not give up
  // first.
  const pid_t pid = Start({"/exe=setup.exe", "/tit=Varnis 4", "-DebugEx"}, OnDisplay("5", "60000"));
  // The log line proves that the program has seen the window, which a fixed pause could not.
  ASSERT_TRUE(WaitForLogLine("Installer window open: Setup - Varnis 4 [setup.tmp, TWizardForm]", pid))
      << testing::ReadFileBytes(log_);
  EXPECT_TRUE(Exists(installer)) << "moved while the wizard was open";
  // Closed only after it has been seen, so the move that follows comes from a later look and not
  // from the first.
  client_->DestroyWindow(wizard);
  ASSERT_EQ(Wait(pid), 0);
  const Lines lines = test::LogLines(log_);
  EXPECT_TRUE(Contains(lines, "ResultDeleteFile: True")) << testing::ReadFileBytes(log_);
  EXPECT_FALSE(Contains(lines, "Timeout waiting for Window -> Exit"));
  test::ExpectInTrash(trash_, "setup.exe", installer, "installer setup.exe");
}

}  // namespace
}  // namespace varnis::purgent
