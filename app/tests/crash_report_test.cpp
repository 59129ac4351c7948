// The crash reporter: an exception escaping a slot gives the dialog and a
// report file, the editors' invalid input gives neither, old reports are
// removed beyond eight, and a fatal signal in a child process leaves a
// report that the next start offers.
#include "app/crash_report.h"

#include "app/notices.h"
#include "base/errors.h"
#include "platform/core/data_set.h"
#include "platform/core/registry_store.h"
#include "platform/core/shell_folders.h"
#include "platform/testing/test_env.h"
#include "platform/ui/desktop_opener.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QTimerEvent>
#include <QUrlQuery>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace varnis::app {
namespace {

namespace fs = std::filesystem;
using testing::ReadFileBytes;
using testing::TempDir;

// The program's reporter pointed at a folder of its own, its dialog answered
// by the test; everything is put back afterwards.
class CrashReportTest : public ::testing::Test {
 protected:
  // The reporter is one instance for the whole process, so what is configured here stays in force
  // until TearDown puts it back. A recipient, mail text and opener are set for each test, although
  // only the test that ticks the mail box uses them.
  void SetUp() override {
    CrashReporterSettings s;
    s.active = true;
    s.applicationTitle = "Varnis 4.0";
    s.outputFolder = dir_.path();
    s.recipient = kSupportEMail;
    s.subject = "Support Information Varnis 4.0";
    s.mailMessage = "Wichtige Support-Informationen für Ortelan gmbh";
    s.supportWebAddress = kSupportWebAddress;
    reporter().Configure(s);
    // Stands in for the modal dialog, so no test waits for a user. The message and the presence of
    // the restart button are read before the click, because the click ends the dialog. The
    // checkbox is set first too, so that the choice is already there when the button's handler
    // runs.
    reporter().runDialog = [this](TCrashDialog& dialog) {
      ++dialogs_;
      messages_.push_back(dialog.findChild<QLabel*>("Message")->text());
      restartOffered_ = dialog.findChild<QPushButton*>("RestartButton") != nullptr;
      dialog.findChild<QCheckBox*>("MailCheck")->setChecked(mail_);
      dialog.findChild<QPushButton*>(answer_)->click();
      return dialog.result();
    };
    // Returning true means the user entered steps. The mail test finds this text again in the
    // body, below the mail message.
    reporter().askSteps = [](QString& steps) {
      steps = "Suche gestartet";
      return true;
    };
    // The opener ends in a recording launcher, so a mail shows up as a URL in launcher_.launched
    // and no mail program starts.
    reporter().opener = &opener_;
    reporter().restart = [this] { ++restarts_; };
    SetNoticeHook([this](NoticeKind, const std::string& text) { notices_.push_back(text); });
  }
  // The hooks capture this and the address of opener_, while the reporter outlives the fixture.
  // Left in place, they would point to a destroyed object as soon as the next error is reported.
  void TearDown() override {
    reporter().Configure({});
    reporter().runDialog = nullptr;
    reporter().askSteps = nullptr;
    reporter().opener = nullptr;
    reporter().restart = nullptr;
    SetNoticeHook({});
  }
  static CrashReporter& reporter() { return CrashReporter::Instance(); }

  // Throws `error` from a slot of a timer whose event goes through the guard.
  template <typename E>
  void ThrowFromSlot(E error) {
    // The name appears in the report's location line, so the tests can tell that the receiver of
    // the event was identified.
    QTimer timer;
    timer.setObjectName("Suchtimer");
    QObject::connect(&timer, &QTimer::timeout, [&] { throw error; });
    // The timer is started only to get a valid id; with 60 seconds it doesn't fire by itself
    // during the test. The hand-made event carries that id, so QTimer accepts it and emits timeout
    // at once, within the call.
    timer.start(60000);
    QTimerEvent event(timer.timerId());
    // The qualified call goes straight to QApplication's own notify and past any override, so the
    // exception passes through just this one guard. False means that the guard caught it and the
    // event counts as not delivered.
    const bool delivered =
        DeliverGuarded([&] { return qApp->QApplication::notify(&timer, &event); }, &timer, &event);
    EXPECT_FALSE(delivered);
  }

  TempDir dir_;
  platform::RecordingUrlLauncher launcher_;
  platform::DesktopOpener opener_{launcher_};
  int dialogs_ = 0;
  int restarts_ = 0;
  bool restartOffered_ = false;
  bool mail_ = false;
  // Object name of the button that the next dialog is answered with. RestartButton can be used
  // only where a restart is offered, as the hook clicks whatever it finds under this name.
  const char* answer_ = "OkButton";
  std::vector<QString> messages_;
  std::vector<std::string> notices_;
};

TEST_F(CrashReportTest, ExceptionInASlotGivesTheDialogAndAReport) {
  ThrowFromSlot(std::runtime_error("Tabelle GK910001 fehlt"));
  ASSERT_EQ(dialogs_, 1);
  EXPECT_EQ(messages_[0], "Tabelle GK910001 fehlt");
  EXPECT_TRUE(restartOffered_);
  const auto files = reporter().ReportFiles();
  ASSERT_EQ(files.size(), 1u);
  // rfind with start position 0 can match only at the beginning, so the result 0 means that the
  // file name starts with the prefix.
  EXPECT_EQ(fs::path(files[0]).filename().string().rfind("Varnis4-", 0), 0u);
  const std::string report = ReadFileBytes(files[0]);
  // The slot throws a copy of type E, so the report can name the concrete class and not just
  // std::exception.
  EXPECT_NE(report.find("Ausnahme: std::runtime_error"), std::string::npos) << report;
  EXPECT_NE(report.find("Meldung: Tabelle GK910001 fehlt"), std::string::npos);
  EXPECT_NE(report.find("Ort: QTimer \"Suchtimer\""), std::string::npos);
  EXPECT_NE(report.find("== Call Stack Information =="), std::string::npos);
  EXPECT_TRUE(launcher_.launched.empty());  // no mail unless asked for
  EXPECT_EQ(restarts_, 0);
}

TEST_F(CrashReportTest, MailOnlyWhenChosenAndRestartThroughItsButton) {
  mail_ = true;
  ThrowFromSlot(std::logic_error("kaputt"));
  ASSERT_EQ(launcher_.launched.size(), 1u);
  const QUrl mail = launcher_.launched[0];
  EXPECT_EQ(mail.scheme(), "mailto");
  EXPECT_EQ(mail.path(), kSupportEMail);
  const QUrlQuery query(mail);
  EXPECT_EQ(query.queryItemValue("subject", QUrl::FullyDecoded), "Support Information Varnis 4.0");
  const QString body = query.queryItemValue("body", QUrl::FullyDecoded);
  // Only the beginning is compared: the configured mail text, an empty line, then the steps from
  // the askSteps hook. Whatever follows in the body is left open.
  EXPECT_TRUE(body.startsWith("Wichtige Support-Informationen für Ortelan gmbh\n\nSuche gestartet")) << body.toStdString();

  // The second error is answered with the restart button and the mail box cleared. The count of
  // launched URLs must stay at 1, so restarting alone doesn't send a mail.
  mail_ = false;
  answer_ = "RestartButton";
  ThrowFromSlot(std::runtime_error("noch einmal"));
  EXPECT_EQ(restarts_, 1);
  EXPECT_EQ(launcher_.launched.size(), 1u);
}

// Both exceptions are still swallowed by the guard, as ThrowFromSlot checks. The invalid input
// becomes one notice with its text, while the abort stays silent, hence one notice for two
// exceptions.
TEST_F(CrashReportTest, InvalidInputAndAbortAreNoCrashes) {
  ThrowFromSlot(base::EdxEditInvalidInput("Ungültiges Datum"));
  ThrowFromSlot(platform::EAbort());
  EXPECT_EQ(dialogs_, 0);
  EXPECT_TRUE(reporter().ReportFiles().empty());
  ASSERT_EQ(notices_.size(), 1u);
  EXPECT_EQ(notices_[0], "Ungültiges Datum");
}

TEST_F(CrashReportTest, ANinthReportRemovesTheOldest) {
  // Starting at 10 keeps the counter at two digits, giving 000010 to 000017, so the names sort in
  // the order of their numbers.
  for (int i = 0; i < 8; ++i) dir_.Write("Varnis4-20260101-0000" + std::to_string(10 + i) + "-000.txt", "alt");
  dir_.Write("other.txt", "not ours");
  const auto before = reporter().ReportFiles();
  ASSERT_EQ(before.size(), 8u);
  ThrowFromSlot(std::runtime_error("neunter"));
  const auto after = reporter().ReportFiles();
  ASSERT_EQ(after.size(), 8u);
  // The list is expected oldest first: the ninth report pushes out before[0] alone, and the new
  // one stands at the back. The foreign file is neither counted nor removed.
  EXPECT_FALSE(fs::exists(before[0]));
  EXPECT_TRUE(fs::exists(before[1]));
  EXPECT_NE(ReadFileBytes(after.back()).find("neunter"), std::string::npos);
  EXPECT_TRUE(fs::exists(dir_.File("other.txt")));
}

TEST_F(CrashReportTest, UnwritableFolderFallsBackToTheTemporaryFolder) {
  CrashReporterSettings s = reporter().Settings();
  // "plain" is a regular file, so no folder can be created below it. Unlike withdrawn permissions,
  // this fails for a privileged user as well.
  s.outputFolder = dir_.Write("plain", "x") + "/reports";
  reporter().Configure(s);
  ThrowFromSlot(std::runtime_error("wohin"));
  EXPECT_EQ(dialogs_, 1);
  EXPECT_FALSE(fs::exists(s.outputFolder));
}

TEST_F(CrashReportTest, FatalSignalInAChildLeavesAReportTheNextStartOffers) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child must leave by _exit or by the signal. A normal return would let it run the rest of
    // the test program a second time. Exit code 3 makes WIFSIGNALED false in the parent, so a
    // failed installation is noticed there.
    if (!reporter().InstallFatalSignalHandlers()) _exit(3);
    std::abort();
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The process must still die of the signal after the handler has written its report; a handler
  // that ended it with an exit code would fail here.
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGABRT);
  const std::string pending = dir_.File("Varnis4-" + std::to_string(child) + ".fatal");
  ASSERT_TRUE(fs::exists(pending));
  // An empty file of a process that ended normally is only cleared away.
  dir_.Write("Varnis4-999999.fatal", "");

  // Only the file with content counts and opens a dialog, so two pending files give the result 1.
  // No restart is offered, because the process that crashed has already ended.
  EXPECT_EQ(reporter().OfferPendingFatalReports(), 1);
  EXPECT_EQ(dialogs_, 1);
  EXPECT_FALSE(restartOffered_);
  EXPECT_FALSE(fs::exists(pending));
  EXPECT_FALSE(fs::exists(dir_.File("Varnis4-999999.fatal")));
  const auto files = reporter().ReportFiles();
  ASSERT_EQ(files.size(), 1u);
  const std::string report = ReadFileBytes(files[0]);
  EXPECT_NE(report.find("Signal: 6 (SIGABRT)"), std::string::npos) << report;
  // The first call used up the pending files, so the same crash isn't offered twice.
  EXPECT_EQ(reporter().OfferPendingFatalReports(), 0);
}

// In a child process, as it changes process-wide handlers.
TEST_F(CrashReportTest, ConfigurationTakesTheRegistryFolderWhenNoneIsGiven) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    platform::FileRegistryStore().WriteString("Software\\Ortelan\\Varnis 4.0", "dev$ms", dir_.path());
    ConfigureCrashReporter("");
    const CrashReporterSettings& s = reporter().Settings();
    // The child collects its checks in one value and hands it over as its exit code, since failed
    // expectations in a forked child wouldn't reach the parent's test result. The .fatal file with
    // the child's own id shows that the signal handlers were installed as well.
    const bool ok = s.active && s.outputFolder == dir_.path() && s.maxReports == 8 &&
                    s.autoCloseSeconds == 180 && s.subject == "Support Information Varnis 4.0" &&
                    s.recipient == kSupportEMail &&
                    fs::exists(dir_.File("Varnis4-" + std::to_string(getpid()) + ".fatal"));
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(CrashDialog, ClosesItselfUnansweredAfterThreeMinutes) {
  CrashReporterSettings s;
  s.applicationTitle = "Varnis 4.0";
  TCrashDialog dialog(s, "kaputt", "", "", "", "", true);
  auto* timer = dialog.findChild<QTimer*>("AutoClose");
  ASSERT_NE(timer, nullptr);
  EXPECT_TRUE(timer->isActive());
  // The settings leave the waiting time at its default of 180 seconds, which the timer holds as
  // 180000 ms.
  EXPECT_EQ(timer->interval(), 180000);
  EXPECT_EQ(dialog.windowTitle(), "Varnis 4.0");
  // isVisibleTo asks whether the details would show if the dialog did, so it gives an answer
  // before show() is called.
  EXPECT_FALSE(dialog.findChild<QTabWidget*>("Details")->isVisibleTo(&dialog));
  dialog.show();
  // Restarting with 0 lets the timeout come with the next pass of the event loop. The limit of two
  // seconds below turns a dialog that stays open into a failed expectation and not an endless
  // loop.
  timer->start(0);
  QElapsedTimer waited;
  waited.start();
  while (dialog.isVisible() && waited.elapsed() < 2000) QCoreApplication::processEvents();
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
  EXPECT_EQ(dialog.Choice(), CrashChoice::kClose);
}

TEST(CrashLogFolder, ElfFolderOrTheTemporaryFolder) {
  const std::string temp = platform::PrivateTempFolder();
  std::string folder;
  InitCrashLogFolder(folder);
  EXPECT_EQ(folder, temp + "/Ortelan/ELF/");
  EXPECT_TRUE(fs::is_directory(folder));

  // "Ortelan" taken by a file: the reports go to the temporary folder itself.
  fs::remove_all(temp + "/Ortelan");
  { std::ofstream blocker(temp + "/Ortelan"); }
  InitCrashLogFolder(folder);
  EXPECT_EQ(folder, temp + "/");
  // Left behind, this file would send every later call for the same temporary folder to the
  // fallback as well.
  fs::remove(temp + "/Ortelan");
}

}  // namespace
}  // namespace varnis::app
