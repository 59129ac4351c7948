// The crash reporter: what happens to a failure that nothing else handled.
//
// Two kinds of failures reach it:
// - an exception that escapes an event handler (a slot, a paint, a timer):
//   CrashReportingApplication::notify catches it (DeliverGuarded), the
//   process-wide exception hook (platform/core/exception_hook.h) passes
//   others on. The reporter writes a report file and shows the German crash
//   dialog: "Es ist ein Problem aufgetreten", the message, the details
//   (general information, call stack of the handler, modules, CPU), "&Ok",
//   "&Neustart", "&Details", "In Zwischenablage &kopieren", "Fehler als
//   E-Mail senden" and the support address. It closes itself after 180
//   seconds. "&Neustart" starts the program anew (QProcess::startDetached)
//   and ends this one. With "Fehler als E-Mail senden" checked, OK asks for
//   the last steps ("Rückfrage") and opens a new mail to the support address
//   through the desktop opener (a mailto: address; the user's mail program
//   shows it, nothing is sent by itself).
//   The editors' invalid-input error (base::EdxEditInvalidInput) gets a
//   plain error box instead, and an EAbort nothing at all: neither is a
//   crash.
// - a fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT): a minimal
//   report is written with async-signal-safe calls only into a file opened
//   at start (InstallFatalSignalHandlers), and the process dies as it would
//   have. The next start turns such a file into a report and offers it
//   (OfferPendingFatalReports).
//
// Report files: "Varnis4-<yyyymmdd-hhnnss-zzz>.txt" in the output folder
// (InitCrashLogFolder's folder; else the registry value "dev$ms" of
// "Software\Ortelan\Varnis 4.0"; else, or when the folder cannot be written,
// the private temporary folder). At most 8 are kept: the oldest go first.
//
// GUI thread only, except the fatal-signal handler and the exception hook,
// which pass their work to the GUI thread.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTimer;

namespace varnis::platform {
class DesktopOpener;
}

namespace varnis::app {

// The reporter's configuration (set by ConfigureCrashReporter).
struct CrashReporterSettings {
  bool active = false;
  std::string outputFolder;       // empty: the private temporary folder
  std::string recipient;          // support mail address
  std::string subject;            // "Support Information " + application title
  std::string mailMessage;        // "Wichtige Support-Informationen für Ortelan gmbh"
  std::string supportWebAddress;  // shown as the dialog's link
  std::string applicationTitle;
  int maxReports = 8;
  int autoCloseSeconds = 180;
};

// The maker's support addresses.
inline constexpr char kSupportEMail[] = "support@ortelan.example";
inline constexpr char kSupportWebAddress[] = "www.ortelan.example";

// The report folder: "%sys.temp%\Ortelan\ELF", created when missing; the
// temporary folder itself when it cannot be made. Writes "Logging to " and
// the folder to the debug output.
void InitCrashLogFolder(std::string& Folder);

// Configures and activates the program's reporter with Folder (empty: the
// registry value "dev$ms"): installs the exception hook and the fatal-signal
// handlers and, when the application object exists, offers the reports that
// fatal errors of earlier runs left (OfferPendingFatalReports).
void ConfigureCrashReporter(const std::string& Folder);

// What the user did with the crash dialog.
enum class CrashChoice { kClose, kOk, kRestart };

// The crash dialog. Object names of its parts, for tests: "Header",
// "Message", "Details" (the tab widget), "MailCheck", "SupportLink", the
// buttons "OkButton", "RestartButton", "DetailsButton", "CopyButton", and the
// timer "AutoClose" that closes the dialog (as kClose) unanswered.
class TCrashDialog : public QDialog {
 public:
  TCrashDialog(const CrashReporterSettings& settings, const QString& message, const QString& general,
               const QString& callStack, const QString& modules, const QString& cpu, bool offerRestart);

  CrashChoice Choice() const { return choice_; }
  bool MailWanted() const;
  QString ReportText() const { return report_; }

 private:
  CrashChoice choice_ = CrashChoice::kClose;
  QString report_;
  QCheckBox* mail_ = nullptr;
  QTabWidget* details_ = nullptr;
  QTimer* autoClose_ = nullptr;
};

class CrashReporter {
 public:
  // The program's reporter.
  static CrashReporter& Instance();

  CrashReporter();
  ~CrashReporter();
  CrashReporter(const CrashReporter&) = delete;
  CrashReporter& operator=(const CrashReporter&) = delete;

  void Configure(CrashReporterSettings settings) { settings_ = std::move(settings); }
  const CrashReporterSettings& Settings() const { return settings_; }

  // Handles an exception nobody caught; `where` says where it escaped.
  // Answers the user's choice (kClose when there was no dialog).
  CrashChoice Report(std::exception_ptr error, const std::string& where);

  // Finds the reports of processes that died of a fatal signal in the output
  // folder, turns each into a report file and offers it in the dialog
  // (without "&Neustart"). Answers how many were found.
  int OfferPendingFatalReports();

  // Opens the file a fatal signal writes into and installs the handlers.
  // False when the file cannot be opened (the handlers are not installed).
  bool InstallFatalSignalHandlers();

  // The report files of the output folder, oldest first.
  std::vector<std::string> ReportFiles() const;
  // The folder reports go to now.
  std::string ReportFolder() const;

  // Hooks, each with the program's behaviour when empty.
  // Shows the dialog and answers its result (default: ShowDialogModal).
  std::function<int(TCrashDialog&)> runDialog;
  // Asks for the last steps; false when the user cancelled (default: a
  // "Rückfrage" dialog).
  std::function<bool(QString& steps)> askSteps;
  // Runs before a restart, to let go of what the new process needs (the
  // single-instance guard).
  std::function<void()> beforeRestart;
  // Starts the new process and ends this one (default: startDetached of
  // this executable with its arguments, then the process ends).
  std::function<void()> restart;
  // The opener mail addresses go to (default: the program's).
  platform::DesktopOpener* opener = nullptr;

 private:
  std::string WriteReport(const std::string& text);
  void PruneReports();
  CrashChoice ShowDialog(const QString& message, const QString& general, const QString& callStack,
                         bool offerRestart);
  void SendMail(const TCrashDialog& dialog);

  CrashReporterSettings settings_;
  bool reporting_ = false;  // a dialog is up: a second failure only writes its report
};

// Delivers one event through `deliver` and hands an exception that escapes
// to the program's reporter; answers deliver's result, false after a
// failure.
bool DeliverGuarded(const std::function<bool()>& deliver, QObject* receiver, QEvent* event);

// The application object of the program: every event goes through
// DeliverGuarded.
class CrashReportingApplication : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace varnis::app
