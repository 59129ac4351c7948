/*
 * Runs the real program and the planning program for tests as child processes on a private X
 * display, and reads pictures and click positions for the tests. The fixture's SetUp starts the
 * display, then an X client, then varnis4 in a home, data pool and runtime folder below the test's
 * temporary root. A test then starts the planning program on that same home and root, so both
 * share one registry file and socket folder. CloseAndExpectCleanExit ends the run; the destructors
 * signal and reap a child that is still there.
 */
#include "app/tests/varnis4_process.h"

#include "app/globals.h"
#include "app/main_window.h"
#include "app/settings.h"
#include "app/tests/catalogue_fixture.h"

#include <QApplication>
#include <QTest>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <initializer_list>
#include <sstream>
#include <string_view>
#include <vector>

extern char** environ;

namespace varnis::app::test {

namespace fs = std::filesystem;

namespace {

// This process's environment without the entries that start with one of
// `replaced`.
std::vector<std::string> EnvironmentWithout(std::initializer_list<std::string_view> replaced) {
  // An entry is dropped by its prefix: "HOME=" removes just that variable, while "XDG_" removes
  // the whole family, XDG_DATA_HOME and XDG_RUNTIME_DIR alike. Callers append their own values
  // afterwards, so no name appears twice.
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    if (std::none_of(replaced.begin(), replaced.end(),
                     [&](std::string_view prefix) { return entry.starts_with(prefix); }))
      env.emplace_back(entry);
  }
  return env;
}

// Starts `program` with `arguments` in `env`; its process id, 0 when it
// could not be started.
pid_t Spawn(std::string program, std::vector<std::string> arguments, std::vector<std::string> env) {
  // envp and argv only point into the strings held by the by-value parameters, so neither vector
  // may change once its pointers are collected. That is why the program's path goes in as argv[0]
  // first. Both arrays must end with a null pointer.
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  arguments.insert(arguments.begin(), program);
  std::vector<char*> argv;
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  return posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) == 0 ? pid : 0;
}

}  // namespace

// Builds the window in the test's own process, on the fixture's catalogue, and lends it to `look`;
// it is destroyed on return, so callers keep points and rectangles, not widgets.
void LookAtMainWindow(int width, int height, const std::function<void(TfrmHaupt&)>& look) {
  DBState = 0;
  DataLoading = false;
  TOT_Einstellungen settings;
  settings.SkinName = "Blue";
  QStringList messages;
  TCatalogueFixture fixture;
  TfrmHaupt window(settings, QuietWindowHooks(messages));
  window.AttachCaches(fixture.Caches());
  window.show();
  window.resize(width, height);
  // Lets the pending resize and layout events run, otherwise `look` would read positions from
  // before the resize.
  QApplication::processEvents();
  look(window);
  // These are globals of the test process; resetting them keeps the fixture's database from
  // showing up in later tests.
  DBState = 0;
  CurrentDBName.clear();
  CurrentDBSuffix.clear();
}

QImage Grab(testing::X11TestClient& client, testing::X11TestClient::WindowId window) {
  int width = 0, height = 0;
  const std::vector<uint32_t> pixels = client.GrabWindow(window, width, height);
  if (pixels.empty()) return {};
  // The QImage made here only borrows the vector's pixels, which die on return; copy() gives the
  // result its own.
  return QImage(reinterpret_cast<const uchar*>(pixels.data()), width, height, QImage::Format_ARGB32).copy();
}

// Folders and settings must be complete before Spawn, since the program reads them as it starts.
// `localIni` is appended behind the [OPTIONEN] section, so keys of another section need their own
// header, as in "[SYSTEM]\r\nDBREFRATE=1\r\n".
TVarnis4Process::TVarnis4Process(testing::TempDir& root, const std::string& display, const std::string& localIni) {
  home_ = root.File("home");
  const std::string documents = home_ + "/Documents";
  const std::string pool = root.File("pool");
  fs::create_directories(home_ + "/.config");
  fs::create_directories(home_ + "/.local/share");
  fs::create_directories(root.File("tmp"));
  fs::create_directories(root.File("run"));
  // The XDG rules require a runtime folder that only its owner can enter.
  if (chmod(root.File("run").c_str(), 0700) != 0) return;
  // The program works on a copy, so what a test writes into the pool never reaches the demo data.
  fs::copy(VARNIS_DEMO_POOL_DIR, pool, fs::copy_options::recursive);
  // The data folder is the SET file's GlobalData; the shared SET file lies
  // in the shared documents folder.
  root.Write("home/Documents/Ortelan/Varnis4/Varnis4.set", "GlobalData #@# " + pool + "\r\n");
  // The info CD's folder is known, so the first show asks nothing.
  root.Write("home/.local/share/Ortelan/Varnis4/Varnis4.INI", "[OPTIONEN]\r\nHBGINFOPATH=" + pool + "/\r\n" + localIni);

  std::vector<std::string> env = EnvironmentWithout(
      {"HOME=", "XDG_", "TMPDIR=", "DISPLAY=", "WAYLAND_DISPLAY=", "QT_", "DBUS_SESSION_BUS_ADDRESS="});
  for (const std::string& e :
       {"HOME=" + home_, "XDG_CONFIG_HOME=" + home_ + "/.config", "XDG_DATA_HOME=" + home_ + "/.local/share",
        "XDG_CACHE_HOME=" + home_ + "/.cache", "XDG_DOCUMENTS_DIR=" + documents, "TMPDIR=" + root.File("tmp"),
        "XDG_RUNTIME_DIR=" + root.File("run"), "DISPLAY=" + display, std::string("QT_QPA_PLATFORM=xcb"),
        std::string("QT_QPA_FONTDIR=/usr/share/fonts/truetype/dejavu"),
        // A sanitizer build: what the system's bus and font libraries keep
        // until the end is not the program's leak.
        "LSAN_OPTIONS=suppressions=" + root.Write("lsan.supp", "leak:libdbus-1.so\nleak:libfontconfig.so\n")})
    env.push_back(e);
  pid_ = Spawn(fs::canonical(VARNIS4_EXECUTABLE).string(), {}, std::move(env));
}

TVarnis4Process::~TVarnis4Process() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  WaitForExit(10000);
}

// Returns the raw wait status, to be read with WIFEXITED and WEXITSTATUS: exit code 3 arrives as
// 768. -1 means no process or no end within the time; the process id is then kept, so the
// destructor can still kill it.
int TVarnis4Process::WaitForExit(int timeoutMs) {
  if (pid_ <= 0) return -1;
  // Waits on a process descriptor, so nothing polls by the clock.
  const int ended = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  if (ended >= 0) {
    // The descriptor turns readable when the process ends, but poll does not reap it; waitpid
    // below collects the status.
    pollfd fd{ended, POLLIN, 0};
    const int ready = poll(&fd, 1, timeoutMs);
    close(ended);
    if (ready <= 0) return -1;
  }
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  // Once reaped, the number may go to another process, so it must not be signalled again.
  pid_ = 0;
  return status;
}

void Varnis4OnXvfb::SetUp() {
  if (!testing::XvfbInstalled()) GTEST_SKIP() << "Xvfb is not installed";
  display = std::make_unique<testing::XvfbDisplay>("1280x1024x24");  // room for the whole window
  ASSERT_TRUE(display->running()) << display->error();
  client = std::make_unique<testing::X11TestClient>(display->name());
  ASSERT_TRUE(client->ok());
  // Must come before the program starts, so that windows mapped early, such as the splash, are
  // noticed too.
  client->WatchTopLevelMaps();
  program = std::make_unique<TVarnis4Process>(root, display->name(), localIni);
  ASSERT_TRUE(program->started());
  // An ASan build on a busy machine starts slowly.
  window = client->WaitForMappedWindow("Varnis 4.0", 180000);
  ASSERT_NE(window, 0u) << "the main window did not appear";
}

void Varnis4OnXvfb::CloseAndExpectCleanExit(int timeoutMs) {
  client->RequestClose(window);
  const int status = program->WaitForExit(timeoutMs);
  ASSERT_GE(status, 0) << "the program did not end after the close request";
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TPlanningProgramProcess::TPlanningProgramProcess(testing::TempDir& root, const std::string& home,
                                                 const std::string& display, std::vector<std::string> arguments)
    : log_(root.File("planning.log")) {
  std::vector<std::string> env = EnvironmentWithout({"HOME=", "XDG_", "DISPLAY=", "QT_QPA_PLATFORM="});
  for (const std::string& e : {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config",
                               "XDG_RUNTIME_DIR=" + root.File("run"), "DISPLAY=" + display,
                               std::string("QT_QPA_PLATFORM=xcb"), std::string("QT_MESSAGE_PATTERN=planning: %{message}")})
    env.push_back(e);
  // The log path goes in front of the test's own arguments; Log and the wait methods read that
  // file.
  arguments.insert(arguments.begin(), {"--log", log_});
  pid_ = Spawn(VARNIS_TEST_PLANNING_EXECUTABLE, std::move(arguments), std::move(env));
}

TPlanningProgramProcess::~TPlanningProgramProcess() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

std::string TPlanningProgramProcess::LogText() const { return testing::ReadFileBytes(log_); }

// A final line without its line break is returned as well, while a closing break adds no empty
// line: "ready\n" gives one entry.
std::vector<std::string> TPlanningProgramProcess::Log() const {
  std::vector<std::string> lines;
  std::istringstream in(LogText());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Rereads the whole log on each try, so a line written before the call counts as well.
bool TPlanningProgramProcess::WaitForLine(const std::string& prefix, int timeoutMs) const {
  return QTest::qWaitFor(
      [&] {
        const auto lines = Log();
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); });
      },
      timeoutMs);
}

// Matches anywhere in the text, also inside a line, where WaitForLine wants the start of one.
bool TPlanningProgramProcess::WaitFor(const std::string& text, int timeoutMs) const {
  return QTest::qWaitFor([&] { return LogText().find(text) != std::string::npos; }, timeoutMs);
}

}  // namespace varnis::app::test
