/*
 * Runs the real form inside the test process on a fake window list, then compares its log lines,
 * the files on disk and the number of looks at the list. One call shows the form, runs a local
 * event loop until the closed hook fires and returns the captured lines. Tests change windows or
 * files from the callback of the fake list, so that a change falls on an exact look and not after
 * some time.
 */
#include "purgent/main_form.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "base/debug_log.h"
#include "platform/core/shell_folders.h"
#include "platform/testing/test_env.h"
#include "purgent/tests/purgent_test_util.h"

namespace varnis::purgent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Lines = std::vector<std::string>;
using test::Exists;

const platform::TopLevelWindow kWizard{"Setup - Varnis 4", "setup.tmp", "TWizardForm"};
// Has the caption and instance name of kWizard but another class, so only the class can tell them
// apart.
const platform::TopLevelWindow kOtherForm{"Setup - Varnis 4", "setup.tmp", "TForm"};

// Collects the log lines in memory, passed through Unstamped so that they can be compared with
// fixed texts.
struct Capture : base::DebuggerOutput {
  bool IsAttached() override { return true; }
  void Write(std::string_view line) override { lines.push_back(test::Unstamped(std::string(line))); }
  Lines lines;
};

// The form on the fake window list, with the desktop and the trash emptied
// and every log line captured.
class MainFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop_ = platform::ShellFolderPath(platform::csidl::kDesktopDirectory);
    trash_ = platform::ShellFolderPath(platform::csidl::kLocalAppData) + "/Trash";
    // Both folders are deleted with all they hold, so ShellFolderPath must answer with test
    // folders here.
    fs::remove_all(desktop_);
    fs::remove_all(trash_);
    fs::create_directories(desktop_);
    installer_ = desktop_ + "/setup.exe";
    WriteFile(installer_, "installer");
    LogWith("Debug");
    base::SetDebuggerOutput(&capture_);
    // The form is the last window, so closing it would otherwise make the application quit, while
    // each run here ends its own loop and further forms follow.
    QApplication::setQuitOnLastWindowClosed(false);
  }

  void TearDown() override {
    // The capture is a member of the fixture, so the log must let go of it before the fixture is
    // destroyed.
    base::SetDebuggerOutput(nullptr);
    base::InitDebugLog({});
  }

  static void LogWith(std::string_view debugSwitch) {
    // The lambda copies the view but not the text behind it, so callers have to pass text that
    // lives on, such as a literal.
    base::InitDebugLog([debugSwitch](std::string_view name) { return name == debugSwitch; });
  }

  static void WriteFile(const std::string& path, std::string_view bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }

  // Shows the form and runs the event loop until it closes; the log lines.
  Lines Run(std::vector<std::string> parameters, WaitSettings wait = {1ms, 1h}) {
    // A test may run the form several times; each run returns only its own lines.
    capture_.lines.clear();
    TfrmMain form(std::move(parameters), windows_, wait);
    QEventLoop loop;
    bool closed = false;
    form.SetClosedHook([&] {
      closed = true;
      loop.quit();
    });
    QTimer bound;  // only against a form that never closes
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);
    // The default time limit of one hour lies far beyond these 20 seconds. A form that hangs
    // therefore fails the check on closed and does not pass as a timeout.
    bound.start(20s);
    form.show();
    loop.exec();
    EXPECT_TRUE(closed) << "the form did not close";
    return capture_.lines;
  }

  // The lines of a run with Args() that gets as far as waiting, where only the last one differs.
  // The folder given in "/exe" is gone: C:\Temp\setup.exe is looked for as setup.exe on the
  // desktop.
  Lines Steps(const std::string& tail) const {
    return {"FInstallerExeName: setup.exe", "FInstallerDialogTitle: Varnis 4",
            "FInstallerFullName: " + installer_, "Waiting for Window", tail};
  }

  std::vector<std::string> Args() const { return {"/exe=C:\\Temp\\setup.exe", "/tit=Varnis 4"}; }

  platform::FakeWindowSource windows_;
  Capture capture_;
  std::string desktop_;
  std::string trash_;
  std::string installer_;
};

TEST_F(MainFormTest, WaitsWhileTheWizardIsOpenThenRecycles) {
  windows_.SetWindows({kOtherForm, kWizard});
  // The callback gets the number of looks before this one and acts before the list is returned.
  // Looks 0 to 2 see the wizard; at 3 it is taken out, and that same look already misses it, which
  // makes four in all. The form with the other class stays open and must not count.
  windows_.OnListing([&](int before) {
    EXPECT_TRUE(Exists(installer_)) << "moved while the wizard was open";
    if (before == 3) windows_.SetWindows({kOtherForm});
  });
  EXPECT_EQ(Run(Args()), Steps("ResultDeleteFile: True"));
  EXPECT_EQ(windows_.Listings(), 4);
  test::ExpectInTrash(trash_, "setup.exe", installer_, "installer");
}

// With "DebugEx" the window that holds Purgent back is named, once.
TEST_F(MainFormTest, DetailedTracesNameTheWizardOnce) {
  // Replaces the "Debug" set up by the fixture, since the window is named only in the more
  // detailed mode.
  LogWith("DebugEx");
  windows_.SetWindows({kWizard});
  windows_.OnListing([&](int before) {
    if (before == 2) windows_.SetWindows({});
  });
  const Lines lines = Run(Args());
  // Two looks find the wizard and the third does not, so a line written at each look would be
  // counted twice.
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "Installer window open: Setup - Varnis 4 [setup.tmp, TWizardForm]"),
            1);
  EXPECT_EQ(lines.back(), "ResultDeleteFile: True");
}

TEST_F(MainFormTest, GivesUpAtTheTimeLimitWithoutTouchingTheFile) {
  windows_.SetWindows({kWizard});
  // With a limit of 0 any elapsed time is enough, so the form gives up on its first look, but only
  // after having seen the window.
  EXPECT_EQ(Run(Args(), {1ms, 0ms}), Steps("Timeout waiting for Window -> Exit"));
  EXPECT_EQ(windows_.Listings(), 1);
  EXPECT_EQ(testing::ReadFileBytes(installer_), "installer");
  test::ExpectNotInTrash(trash_, "setup.exe");
}

TEST_F(MainFormTest, WithoutAWindowListItDoesNotWait) {
  windows_.SetWindows({kWizard});
  // The wizard is still in the fake list, which shows that an unavailable list ends the wait
  // whatever it holds.
  windows_.SetUnavailable("no X display");
  const Lines lines = Run(Args());
  EXPECT_EQ(lines, (Lines{"FInstallerExeName: setup.exe", "FInstallerDialogTitle: Varnis 4",
                          "FInstallerFullName: " + installer_, "Waiting for Window",
                          "Window list unavailable -> not waiting: no X display",
                          "ResultDeleteFile: True"}));
  test::ExpectInTrash(trash_, "setup.exe", installer_, "installer");
}

TEST_F(MainFormTest, AMissingOrRefusedArgumentEndsAtOnce) {
  struct Case {
    std::vector<std::string> parameters;
    Lines lines;
  } cases[] = {
      {{}, {"FInstallerExeName: ", "FInstallerDialogTitle: "}},
      {{"/exe=setup.exe"}, {"FInstallerExeName: setup.exe", "FInstallerDialogTitle: "}},
      {{"/tit=Varnis 4", "/exe="}, {"FInstallerExeName: ", "FInstallerDialogTitle: Varnis 4"}},
      {{"/exe=setup.exe", "/tit=\"\""}, {"FInstallerExeName: setup.exe", "FInstallerDialogTitle: "}},
      {{"/exe=C:\\..", "/tit=Varnis 4"}, {"FInstallerExeName: ", "FInstallerDialogTitle: Varnis 4"}},
  };
  for (const Case& c : cases) {
    // Only the two argument lines appear: the form closes before it builds the full path, and so
    // before it looks at any file.
    EXPECT_EQ(Run(c.parameters), c.lines);
  }
  // The fake list is shared by all the rows, so this covers every run above.
  EXPECT_EQ(windows_.Listings(), 0);
  EXPECT_EQ(testing::ReadFileBytes(installer_), "installer");
}

// Only a regular file directly in the desktop folder is ever moved: a link
// there (whatever it points at), a folder or a pipe ends the program as a
// missing file does.
TEST_F(MainFormTest, OnlyARegularFileOnTheDesktopIsMoved) {
  testing::TempDir outside;
  // The target has the installer's own name, so a move through the link would show up in the trash
  // under the name checked at the end.
  const std::string target = outside.Write("setup.exe", "not mine");
  struct Case {
    const char* name;
    std::function<void()> make;
  } cases[] = {
      {"missing", [] {}},
      {"link", [&] { ASSERT_EQ(symlink(target.c_str(), installer_.c_str()), 0); }},
      {"folder", [&] { fs::create_directories(installer_ + "/inner"); }},
      {"pipe", [&] { ASSERT_EQ(mkfifo(installer_.c_str(), 0600), 0); }},
  };
  // With no window open nothing would hold the form back, so only the file check can keep these
  // entries in place.
  windows_.SetWindows({});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // On a link this removes the link and not its target, so the file outside survives the change
    // of rows.
    fs::remove_all(installer_);
    c.make();
    const Lines lines = Run(Args());
    EXPECT_EQ(lines.back(), "not Found -> Exit");
    // Compares two truths: for "missing" nothing may be there, and for the other rows the entry
    // must still exist.
    EXPECT_EQ(std::string(c.name) == "missing", !Exists(installer_));
  }
  EXPECT_EQ(windows_.Listings(), 0);
  EXPECT_EQ(testing::ReadFileBytes(target), "not mine");
  test::ExpectNotInTrash(trash_, "setup.exe");
}

// The file is looked at again right before it is moved: a link put in its
// place during the wait is left alone, and so is what it points at.
TEST_F(MainFormTest, AFileSwappedForALinkDuringTheWaitIsLeftAlone) {
  testing::TempDir outside;
  const std::string target = outside.Write("important.doc", "not mine");
  windows_.SetWindows({kWizard});
  windows_.OnListing([&](int before) {
    // At the second look the form has long passed its own file check. The file is swapped and the
    // wizard removed within that look, so RecycleFile is the next to meet the path and finds a
    // link.
    if (before != 1) return;
    ASSERT_EQ(unlink(installer_.c_str()), 0);
    ASSERT_EQ(symlink(target.c_str(), installer_.c_str()), 0);
    windows_.SetWindows({});
  });
  EXPECT_EQ(Run(Args()), Steps("ResultDeleteFile: False"));
  EXPECT_EQ(testing::ReadFileBytes(target), "not mine");
  EXPECT_TRUE(Exists(installer_));
  test::ExpectNotInTrash(trash_, "setup.exe");
  test::ExpectNotInTrash(trash_, "important.doc");
}

}  // namespace
}  // namespace varnis::purgent
