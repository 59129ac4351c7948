/*
 * Shows a small notice while an installer's window is open, then recycles the installer file from
 * the desktop and closes. The first show event queues the work, which runs as short steps on the
 * event loop: read the arguments, check the file, then look at the window list, again and again on
 * a timer, until the window is gone, the list is unavailable or the time limit is reached. The
 * queued steps run inside one wrapper that logs an exception and closes the form. Every outcome
 * therefore ends in close(), which stops the timer and calls the closed hook.
 */
#include "purgent/main_form.h"

#include <QCloseEvent>
#include <QFont>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QShowEvent>
#include <QStyle>

#include <utility>

#include "base/debug_log.h"
#include "platform/core/shell_folders.h"
#include "purgent/installer.h"
#include "purgent/program.h"

namespace varnis::purgent {

namespace {

// The notice.
constexpr int kClientWidth = 296;
constexpr int kClientHeight = 50;
const char* const kCaption = "Information";
const char* const kWaitingText = "Warte auf Abschluß der Installation ...";

// Log lines of the steps.
constexpr std::string_view kLogExeName = "FInstallerExeName: ";
constexpr std::string_view kLogDialogTitle = "FInstallerDialogTitle: ";
constexpr std::string_view kLogFullName = "FInstallerFullName: ";
constexpr std::string_view kLogNotFound = "not Found -> Exit";
constexpr std::string_view kLogWaiting = "Waiting for Window";
constexpr std::string_view kLogWindowOpen = "Installer window open: ";
constexpr std::string_view kLogTimedOut = "Timeout waiting for Window -> Exit";
constexpr std::string_view kLogCannotList = "Window list unavailable -> not waiting: ";
constexpr std::string_view kLogResult = "ResultDeleteFile: ";

void Log(std::string_view prefix, std::string_view text = {}) {
  std::string line(prefix);
  line += text;
  base::DebugLog(line);
}

}  // namespace

TfrmMain::TfrmMain(std::vector<std::string> parameters, platform::TopLevelWindowSource& windows,
                   WaitSettings wait, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint),
      parameters_(std::move(parameters)),
      windows_(windows),
      wait_(wait) {
  setWindowTitle(QString::fromUtf8(kCaption));
  QFont font(QStringLiteral("Tahoma"));
  font.setPixelSize(11);
  setFont(font);
  setFixedSize(kClientWidth, kClientHeight);

  imgIcon = new QLabel(this);
  imgIcon->setGeometry(8, 10, 32, 32);
  imgIcon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
  lblMessage = new QLabel(QString::fromUtf8(kWaitingText), this);
  lblMessage->move(46, 20);
  lblMessage->adjustSize();

  // Without a screen the position is left to the window system. move() takes the top left corner,
  // so half the form is subtracted: for 296 x 50 that is (147, 24).
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());

  waitTimer_.setInterval(wait_.pollInterval);
  // An exception must not travel through Qt's event loop, so the timer's step is wrapped like the
  // queued ones.
  QObject::connect(&waitTimer_, &QTimer::timeout, this,
                   [this] { Guarded([this] { CheckInstallerWindow(); }); });
}

void TfrmMain::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A form that is hidden and shown again gets another show event, which must not start the work a
  // second time.
  if (started_) return;
  started_ = true;
  // The work starts from the event loop, once the notice is on the screen.
  QTimer::singleShot(0, this, [this] { Guarded([this] { FormShow(); }); });
}

void TfrmMain::closeEvent(QCloseEvent* event) {
  waitTimer_.stop();
  QWidget::closeEvent(event);
  // Once only, however often close() is called.
  if (auto hook = std::exchange(closedHook_, nullptr)) hook();
}

void TfrmMain::FormShow() {
  ReadCommandLine();
  // An empty title matches no window, so going on without one would recycle the file without any
  // wait.
  if (FInstallerExeName.empty() || FInstallerDialogTitle.empty()) {
    close();
    return;
  }
  // The name is a single component, so the file lies directly in the desktop.
  FInstallerFullName =
      platform::ShellFolderPath(platform::csidl::kDesktopDirectory) + "/" + FInstallerExeName;
  Log(kLogFullName, FInstallerFullName);
  if (!IsRegularFile(FInstallerFullName)) {
    // Missing, or a link, a folder or a device: nothing Purgent may move.
    Log(kLogNotFound);
    close();
    return;
  }
  Log(kLogWaiting);
  // The time limit counts from here, before the first look, and not from the moment the window is
  // first seen.
  waited_.start();
  QTimer::singleShot(0, this, [this] { Guarded([this] { CheckInstallerWindow(); }); });
}

void TfrmMain::ReadCommandLine() {
  const InstallerArguments args = ReadInstallerArguments(parameters_);
  FInstallerExeName = args.exeName;
  FInstallerDialogTitle = args.dialogTitle;
  Log(kLogExeName, FInstallerExeName);
  Log(kLogDialogTitle, FInstallerDialogTitle);
}

void TfrmMain::CheckInstallerWindow() {
  const platform::TopLevelWindowList list = windows_.ListTopLevelWindows();
  // An unavailable list is not the same as an empty one, but waiting on it would be pointless, so
  // the file goes at once and the reason is logged.
  if (!list.available) {
    waitTimer_.stop();
    Log(kLogCannotList, list.reason);
    RecycleInstaller();
    return;
  }
  const platform::TopLevelWindow* window =
      FindWindowByTitleAndClass(list.windows, FInstallerDialogTitle, kWizardClassText);
  // No match ends the wait on the very first look too: a window that has not been opened by then
  // counts as closed.
  if (window == nullptr) {
    waitTimer_.stop();
    RecycleInstaller();
    return;
  }
  if (base::IsDebugEx() && !windowReported_) {
    windowReported_ = true;
    Log(kLogWindowOpen, window->caption + " [" + window->instanceName + ", " + window->className + "]");
  }
  // The limit is tested after the look, so even a limit of 0 gives one look, and a window that has
  // just closed wins over an expired limit. The file stays where it is.
  if (std::chrono::milliseconds(waited_.elapsed()) >= wait_.timeLimit) {
    Log(kLogTimedOut);
    close();
    return;
  }
  // The first look comes from a single shot, so the timer starts only once a window has been seen;
  // later looks leave it running.
  if (!waitTimer_.isActive()) waitTimer_.start();
}

void TfrmMain::RecycleInstaller() {
  // The result only changes the log line; the form closes either way.
  const bool recycled = RecycleFile(FInstallerFullName);
  Log(kLogResult, recycled ? "True" : "False");
  close();
}

void TfrmMain::Guarded(const std::function<void()>& step) {
  try {
    step();
  } catch (...) {
    // Must stay inside the handler, because the function rethrows the current exception to read
    // it.
    LogUnhandledException();
    close();
  }
}

}  // namespace varnis::purgent
