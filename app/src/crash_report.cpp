/*
 * Turns unhandled exceptions and fatal signals into report files and shows a dialog from which a
 * report can be copied, mailed or followed by a restart. Exceptions reach CrashReporter::Report
 * through the process hook or through DeliverGuarded, which wraps event delivery. Report writes a
 * .txt file, prunes old ones and opens TCrashDialog on the GUI thread. A fatal signal only writes
 * raw text to a .fatal file opened in advance, which OfferPendingFatalReports converts at a later
 * start. Settings have to be configured before the signal handlers are installed, because the file
 * name and header come from them.
 */
#include "app/crash_report.h"

#include "app/globals.h"
#include "app/notices.h"
#include "base/debug_log.h"
#include "base/dialogs.h"
#include "base/errors.h"
#include "base/folder_templates.h"
#include "base/paths.h"
#include "platform/core/atomic_file.h"
#include "platform/core/clock.h"
#include "platform/core/data_set.h"
#include "platform/core/exception_hook.h"
#include "platform/core/format_settings.h"
#include "platform/core/program.h"
#include "platform/core/registry_store.h"
#include "platform/core/shell_folders.h"
#include "platform/ui/desktop_opener.h"

#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <QVBoxLayout>

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace varnis::app {

namespace {

namespace fs = std::filesystem;

// --- Dialog texts ---

constexpr char kTextHeader[] = "Es ist ein Problem aufgetreten";
constexpr char kTextPlease[] =
    "Bitte senden Sie uns die folgenden Detailinformationen per E-Mail zu.\r\n"
    "Sie brauchen nur auf [ OK ] zu klicken, den Rest erledigen wir für Sie :-)";
constexpr char kTextGeneral[] = "Generell";
constexpr char kTextGeneralInfo[] = "Generelle Information";
constexpr char kTextCallStack[] = "Call Stack";
constexpr char kTextCallStackInfo[] = "Call Stack Information";
constexpr char kTextModules[] = "Module";
constexpr char kTextModulesInfo[] = "Modul Information";
constexpr char kTextCpu[] = "CPU";
constexpr char kTextCpuInfo[] = "CPU Information";
constexpr char kTextOk[] = "&Ok";
constexpr char kTextRestart[] = "&Neustart";
constexpr char kTextDetails[] = "&Details";
constexpr char kTextSendMail[] = "Fehler als E-Mail senden";
constexpr char kTextCopy[] = "In Zwischenablage &kopieren";
constexpr char kTextAskCaption[] = "Rückfrage";
constexpr char kTextAskPrompt[] = "Bitte beschreiben Sie die letzten Schritte:";
constexpr char kTextAskOk[] = "&Ok";
constexpr char kTextFatal[] = "Das Programm wurde beim letzten Mal durch einen schweren Fehler beendet.";

// The longest mail body handed to the mail program (some cut long addresses).
constexpr qsizetype kMaxMailBody = 1800;

QString Q(const std::string& s) { return QString::fromStdString(s); }

std::string Now(std::string_view pattern) {
  return platform::FormatDateTime(pattern, platform::CurrentClock().Now());
}

// Turns a type name such as St13runtime_error into std::runtime_error and falls back to the raw
// name on failure. The result is allocated with malloc, hence std::free, which also accepts null.
std::string Demangle(const char* name) {
  int status = 0;
  char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string out = (status == 0 && readable) ? readable : name;
  std::free(readable);
  return out;
}

std::string ReadTextFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Lists up to 64 frames of the calling thread as it stands at the call. After a catch that is the
// stack of the handler, since the throwing frames are already unwound.
std::string CallStackText() {
  void* frames[64];
  const int n = backtrace(frames, 64);
  char** names = backtrace_symbols(frames, n);
  std::string out;
  for (int i = 0; i < n; ++i) out += (names ? names[i] : "?") + std::string("\n");
  // backtrace_symbols returns one block that holds the strings as well, so the single entries must
  // not be freed.
  std::free(names);
  return out;
}

std::string ModulesText() {
  std::ifstream maps("/proc/self/maps");
  std::set<std::string> seen;
  std::string out, line;
  while (std::getline(maps, line)) {
    const size_t slash = line.find('/');
    // Keeps file-backed executable mappings only. A library appears in several lines with
    // different rights, and the set drops a path already listed.
    if (slash == std::string::npos || line.find(" r-xp ") == std::string::npos) continue;
    const std::string path = line.substr(slash);
    if (seen.insert(path).second) out += path + "\n";
  }
  return out;
}

std::string CpuText() {
  std::ifstream cpu("/proc/cpuinfo");
  std::string line, model;
  int count = 0;
  while (std::getline(cpu, line)) {
    // /proc/cpuinfo has one "processor" line per logical CPU, so the count includes hardware
    // threads.
    if (line.rfind("processor", 0) == 0) ++count;
    // The + 2 steps over the colon and the blank after it. The first model name stands for all
    // processors.
    if (model.empty() && line.rfind("model name", 0) == 0) model = line.substr(line.find(':') + 2);
  }
  return "Prozessor: " + model + "\nAnzahl: " + std::to_string(count) + "\n";
}

std::string GeneralText(const CrashReporterSettings& s, const std::string& exceptionClass,
                        const std::string& message, const std::string& where) {
  std::string out;
  out += "Datum/Uhrzeit: " + Now("dd.mm.yyyy hh:nn:ss") + "\n";
  out += "Anwendung: " + s.applicationTitle + "\n";
  out += "Programm: " + platform::ExecutablePath() + "\n";
  out += "Version: " + base::GetFileVersionString() + "\n";
  out += "Rechner: " + base::GetComputerNameStr() + "\n";
  out += "Benutzer: " + base::GetUserNameStr() + "\n";
  out += "Ausnahme: " + exceptionClass + "\n";
  out += "Meldung: " + message + "\n";
  if (!where.empty()) out += "Ort: " + where + "\n";
  return out;
}

// Both the written file and the text the dialog copies or mails are built here, so they share one
// layout.
std::string ReportFileText(const std::string& title, const std::string& general,
                           const std::string& callStack, const std::string& modules,
                           const std::string& cpu) {
  return title + " - Fehlerbericht\n\n== " + kTextGeneralInfo + " ==\n" + general + "\n== " +
         kTextCallStackInfo + " ==\n" + callStack + "\n== " + kTextModulesInfo + " ==\n" + modules +
         "\n== " + kTextCpuInfo + " ==\n" + cpu;
}

// Starts the name of each report. The folder may hold files of other programs, and the searches
// below use this prefix to leave them alone.
std::string ReportPrefix() { return platform::ProgramBaseName() + "-"; }

bool OnGuiThread() {
  return QCoreApplication::instance() != nullptr &&
         QThread::currentThread() == QCoreApplication::instance()->thread();
}

QWidget* DetailsPage(const QString& header, const QString& text) {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  auto* title = new QLabel(header);
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  auto* body = new QPlainTextEdit(text);
  body->setReadOnly(true);
  body->setLineWrapMode(QPlainTextEdit::NoWrap);
  layout->addWidget(title);
  layout->addWidget(body);
  return page;
}

// Sets steps only when the user confirms. On false SendMail gives up the mail altogether.
bool AskStepsDialog(QString& steps) {
  QDialog dialog;
  dialog.setWindowTitle(kTextAskCaption);
  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(new QLabel(kTextAskPrompt));
  auto* edit = new QPlainTextEdit;
  layout->addWidget(edit);
  auto* ok = new QPushButton(kTextAskOk);
  ok->setDefault(true);
  layout->addWidget(ok, 0, Qt::AlignRight);
  QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
  if (base::ShowDialogModal(dialog) != QDialog::Accepted) return false;
  steps = edit->toPlainText();
  return true;
}

// --- Fatal signals ---
// Everything the handler touches is prepared before: the descriptor, the
// header text, the alternative stack, the unwinder (loaded by one call).

int g_fatalFd = -1;
// A fixed buffer filled at installation, so that the handler needs no allocation to write it.
char g_fatalHeader[512];
size_t g_fatalHeaderLength = 0;
std::string g_fatalFile;
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// Loops because write may take only part of the text, and starts again after an interruption. Any
// other failure ends the output quietly, as a signal handler has nowhere to report it.
void WriteRaw(const char* text, size_t length) {
  while (length > 0) {
    const ssize_t n = write(g_fatalFd, text, length);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    text += n;
    length -= static_cast<size_t>(n);
  }
}

void WriteRaw(const char* text) { WriteRaw(text, strlen(text)); }

// Formats without the library, whose functions may allocate or lock. Digits come out last first,
// so 305 is stored as 5, 0, 3 and written backwards.
void WriteNumber(long value) {
  char digits[24];
  int n = 0;
  unsigned long v = value < 0 ? static_cast<unsigned long>(-value) : static_cast<unsigned long>(value);
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0 && n < 23);
  if (value < 0) WriteRaw("-");
  while (n > 0) WriteRaw(&digits[--n], 1);
}

const char* SignalName(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "?";
  }
}

// May run at any point, even inside malloc, so it must not allocate, lock or use Qt or streams.
// New output belongs in WriteRaw or in the header prepared beforehand.
void FatalSignalHandler(int sig) {
  if (g_fatalFd >= 0) {
    WriteRaw(g_fatalHeader, g_fatalHeaderLength);
    WriteRaw("Signal: ");
    WriteNumber(sig);
    WriteRaw(" (");
    WriteRaw(SignalName(sig));
    WriteRaw(")\n\n== Call Stack Information ==\n");
    void* frames[64];
    const int n = backtrace(frames, 64);
    // Writes straight to the descriptor, whereas backtrace_symbols would call malloc.
    backtrace_symbols_fd(frames, n, g_fatalFd);
    fsync(g_fatalFd);
  }
  // The handler was installed for one delivery: the signal now does what it
  // would have done without us.
  signal(sig, SIG_DFL);
  // The signal is blocked while its own handler runs, so this one takes effect when the handler
  // returns.
  raise(sig);
}

// Runs at normal exit. Size 0 means the handler wrote nothing; a file with content stays for
// OfferPendingFatalReports.
void RemoveEmptyFatalFile() {
  if (g_fatalFd < 0) return;
  struct stat st {};
  if (fstat(g_fatalFd, &st) == 0 && st.st_size == 0) unlink(g_fatalFile.c_str());
}

// Signal 0 only tests whether the process exists. EPERM means that it does but belongs to another
// user.
bool ProcessAlive(long pid) { return pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM); }

}  // namespace

// --- Folder and configuration ---

void InitCrashLogFolder(std::string& Folder) {
  base::TOTDirs dirs;
  dirs.SetVar("globalelf", "%sys.temp%\\Ortelan\\ELF", false);
  dirs.ForceDir("%globalelf%");
  Folder = dirs.ExpandPath("%globalelf%");
  if (Folder.empty() || !fs::is_directory(Folder)) {
    dirs.SetVar("globalelf", "%sys.temp%", false);
    Folder = dirs.ExpandPath("%globalelf%");
  }
  base::DebugLog("Logging to " + Folder);
}

void ConfigureCrashReporter(const std::string& Folder) {
  CrashReporterSettings s;
  s.active = true;
  s.applicationTitle = kApplicationTitle;
  s.outputFolder = Folder;
  // Only an empty Folder leads to the stored setting. If that is empty too, ReportFolder falls
  // back to the private temp folder.
  if (s.outputFolder.empty()) {
    s.outputFolder = platform::FileRegistryStore().ReadStringOr(
        std::string("Software\\Ortelan\\") + kApplicationTitle, "dev$ms", "");
  }
  s.recipient = kSupportEMail;
  s.subject = std::string("Support Information ") + kApplicationTitle;
  s.mailMessage = "Wichtige Support-Informationen für Ortelan gmbh";
  s.supportWebAddress = kSupportWebAddress;
  CrashReporter& reporter = CrashReporter::Instance();
  // Has to precede the handler installation, which takes the folder and the title from these
  // settings.
  reporter.Configure(std::move(s));
  if (!reporter.InstallFatalSignalHandlers())
    base::DebugLog("Fatal errors cannot be reported: no report file in " + reporter.ReportFolder());
  // Widgets may only be used on the GUI thread, so an exception from another thread is queued to
  // it. The exception_ptr is copied into the lambda and keeps the exception alive until then.
  // Without an application object nothing is reported here.
  platform::SetExceptionHook([](std::exception_ptr error) {
    if (OnGuiThread()) {
      CrashReporter::Instance().Report(error, "");
    } else if (QCoreApplication::instance() != nullptr) {
      QMetaObject::invokeMethod(
          QCoreApplication::instance(), [error] { CrashReporter::Instance().Report(error, ""); },
          Qt::QueuedConnection);
    }
  });
  // What a fatal error left behind last time is offered now.
  if (OnGuiThread()) reporter.OfferPendingFatalReports();
}

// --- Dialog ---

TCrashDialog::TCrashDialog(const CrashReporterSettings& settings, const QString& message,
                           const QString& general, const QString& callStack, const QString& modules,
                           const QString& cpu, bool offerRestart) {
  setWindowTitle(Q(settings.applicationTitle));
  // Built once from the same parts as the tabs; the copy button and SendMail both use it.
  report_ = Q(ReportFileText(settings.applicationTitle, general.toStdString(), callStack.toStdString(),
                             modules.toStdString(), cpu.toStdString()));
  auto* layout = new QVBoxLayout(this);

  auto* header = new QLabel(kTextHeader);
  header->setObjectName("Header");
  QFont big = header->font();
  big.setBold(true);
  big.setPointSize(big.pointSize() + 3);
  header->setFont(big);
  layout->addWidget(header);

  auto* please = new QLabel(QString(kTextPlease).replace("\r\n", "\n"));
  please->setWordWrap(true);
  layout->addWidget(please);

  auto* text = new QLabel(message);
  text->setObjectName("Message");
  // Exception texts may contain < or &, which automatic detection could take for markup.
  text->setTextFormat(Qt::PlainText);
  text->setWordWrap(true);
  text->setFrameShape(QFrame::StyledPanel);
  text->setMargin(6);
  text->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(text);

  mail_ = new QCheckBox(kTextSendMail);
  mail_->setObjectName("MailCheck");
  mail_->setChecked(true);
  layout->addWidget(mail_);

  const QString web = Q(settings.supportWebAddress);
  auto* link = new QLabel("<a href=\"https://" + web.toHtmlEscaped() + "\">" + web.toHtmlEscaped() + "</a>");
  link->setObjectName("SupportLink");
  link->setTextFormat(Qt::RichText);
  // Links are not opened by the label itself but go through platform::Desktop(), like the other
  // desktop calls.
  QObject::connect(link, &QLabel::linkActivated,
                   [](const QString& url) { platform::Desktop().OpenWebAddress(url); });
  layout->addWidget(link);

  details_ = new QTabWidget;
  details_->setObjectName("Details");
  details_->addTab(DetailsPage(kTextGeneralInfo, general), kTextGeneral);
  details_->addTab(DetailsPage(kTextCallStackInfo, callStack), kTextCallStack);
  details_->addTab(DetailsPage(kTextModulesInfo, modules), kTextModules);
  details_->addTab(DetailsPage(kTextCpuInfo, cpu), kTextCpu);
  details_->setCurrentIndex(0);
  // Hidden until asked for; the button below toggles the tabs and then fits the window to its new
  // content.
  details_->setVisible(false);
  layout->addWidget(details_, 1);

  auto* buttons = new QHBoxLayout;
  auto* detailsButton = new QPushButton(kTextDetails);
  detailsButton->setObjectName("DetailsButton");
  auto* copyButton = new QPushButton(kTextCopy);
  copyButton->setObjectName("CopyButton");
  buttons->addWidget(detailsButton);
  buttons->addWidget(copyButton);
  buttons->addStretch(1);
  auto* ok = new QPushButton(kTextOk);
  ok->setObjectName("OkButton");
  ok->setDefault(true);
  buttons->addWidget(ok);
  if (offerRestart) {
    auto* restartButton = new QPushButton(kTextRestart);
    restartButton->setObjectName("RestartButton");
    buttons->addWidget(restartButton);
    QObject::connect(restartButton, &QPushButton::clicked, this, [this] {
      // The choice has to be set before the dialog closes, because ShowDialog reads it as soon as
      // the modal call returns.
      choice_ = CrashChoice::kRestart;
      accept();
    });
  }
  layout->addLayout(buttons);

  QObject::connect(ok, &QPushButton::clicked, this, [this] {
    choice_ = CrashChoice::kOk;
    accept();
  });
  QObject::connect(detailsButton, &QPushButton::clicked, this, [this] {
    details_->setVisible(!details_->isVisible());
    adjustSize();
  });
  QObject::connect(copyButton, &QPushButton::clicked, this,
                   [this] { QGuiApplication::clipboard()->setText(report_); });

  autoClose_ = new QTimer(this);
  autoClose_->setObjectName("AutoClose");
  autoClose_->setSingleShot(true);
  QObject::connect(autoClose_, &QTimer::timeout, this, [this] {
    // A timeout counts as kClose, so an unattended dialog neither sends mail nor restarts the
    // program.
    choice_ = CrashChoice::kClose;
    reject();
  });
  // 60 seconds become 60000 ms; 0 or less leaves the dialog open until someone answers.
  if (settings.autoCloseSeconds > 0) autoClose_->start(settings.autoCloseSeconds * 1000);
  setMinimumWidth(520);
}

bool TCrashDialog::MailWanted() const { return mail_->isChecked(); }

// --- Reporter ---

CrashReporter& CrashReporter::Instance() {
  static CrashReporter reporter;
  return reporter;
}

CrashReporter::CrashReporter() = default;
CrashReporter::~CrashReporter() = default;

// Always ends in a slash, so callers append file names directly.
std::string CrashReporter::ReportFolder() const {
  std::string folder = settings_.outputFolder;
  if (folder.empty()) folder = platform::PrivateTempFolder();
  if (folder.back() != '/') folder += '/';
  return folder;
}

std::vector<std::string> CrashReporter::ReportFiles() const {
  std::vector<std::string> files;
  std::error_code ec;
  const std::string prefix = ReportPrefix();
  // With the error code a missing or unreadable folder gives an empty list instead of an
  // exception.
  for (const auto& entry : fs::directory_iterator(ReportFolder(), ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0 && name.size() > 4 && name.ends_with(".txt") && entry.is_regular_file())
      files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());  // the time stamp in the name sorts them
  return files;
}

// Returns the path of the written report, or an empty string if neither folder could take it.
std::string CrashReporter::WriteReport(const std::string& text) {
  const std::string stamp = Now("yyyymmdd-hhnnss-zzz");
  // The private temp folder is the second try, for when the configured folder cannot be written.
  for (const std::string& folder : {ReportFolder(), platform::PrivateTempFolder() + "/"}) {
    std::string path = folder + ReportPrefix() + stamp + ".txt";
    // Two reports in the same millisecond would share a name, so -1, -2 and so on up to -99 are
    // tried.
    for (int n = 1; fs::exists(path) && n < 100; ++n)
      path = folder + ReportPrefix() + stamp + "-" + std::to_string(n) + ".txt";
    // Mode 0600 limits the report to its owner, as it names the user, the computer and the loaded
    // modules.
    if (platform::ReplaceFileAtomically(path, text, 0600)) {
      base::DebugLog("Crash report written: " + path);
      return path;
    }
  }
  base::DebugLog("Crash report could not be written");
  return {};
}

void CrashReporter::PruneReports() {
  std::vector<std::string> files = ReportFiles();
  // At least one report is kept, even with maxReports at 0, so the one just written is not the
  // first to go.
  const size_t keep = static_cast<size_t>(std::max(1, settings_.maxReports));
  // The list runs from oldest to newest. With 12 files and keep = 10, indexes 0 and 1 are removed.
  for (size_t i = 0; i + keep < files.size(); ++i) {
    std::error_code ec;
    fs::remove(files[i], ec);
  }
}

// Sorts the exception by rethrowing it: invalid input becomes a notice, EAbort ends silently, and
// the rest is logged and, if reporting is active, written and shown. Returns kClose wherever no
// dialog appears.
CrashChoice CrashReporter::Report(std::exception_ptr error, const std::string& where) {
  if (!error) return CrashChoice::kClose;
  std::string exceptionClass, message;
  try {
    std::rethrow_exception(error);
  } catch (const base::EdxEditInvalidInput& e) {
    // Wrong user input is no crash, so no report is written. This handler and the next have to
    // stand before the one for std::exception, which could otherwise take their exceptions.
    ShowNotice(NoticeKind::kError, e.what());
    return CrashChoice::kClose;
  } catch (const platform::EAbort&) {
    return CrashChoice::kClose;
  } catch (const std::exception& e) {
    // typeid on the reference gives the thrown type, not std::exception.
    exceptionClass = Demangle(typeid(e).name());
    message = e.what();
  } catch (...) {
    exceptionClass = "(unbekannt)";
    message = "Unbekannte Ausnahme";
  }
  base::DebugLog("Unhandled exception " + exceptionClass + ": " + message);
  if (!settings_.active) {
    std::fprintf(stderr, "Unhandled exception %s: %s\n", exceptionClass.c_str(), message.c_str());
    return CrashChoice::kClose;
  }
  const std::string general = GeneralText(settings_, exceptionClass, message, where);
  const std::string callStack = CallStackText();
  const std::string modules = ModulesText();
  const std::string cpu = CpuText();
  // Written before any dialog opens, so the report exists even if the dialog fails or is never
  // answered.
  WriteReport(ReportFileText(settings_.applicationTitle, general, callStack, modules, cpu));
  PruneReports();
  // A failure while the dialog is up is only written down.
  if (reporting_ || !OnGuiThread()) return CrashChoice::kClose;
  return ShowDialog(Q(message), Q(general), Q(callStack), true);
}

// Shared by fresh exceptions and pending fatal reports. Mail goes out only after OK with the box
// ticked; restart never sends any.
CrashChoice CrashReporter::ShowDialog(const QString& message, const QString& general,
                                      const QString& callStack, bool offerRestart) {
  // The modal dialog runs its own event loop, in which further exceptions may arrive; the flag
  // keeps Report from opening a second dialog on top.
  reporting_ = true;
  // Modules and CPU are read anew, so for a pending fatal report these tabs describe the running
  // process, not the one that ended.
  TCrashDialog dialog(settings_, message, general, callStack, Q(ModulesText()), Q(CpuText()), offerRestart);
  if (runDialog) runDialog(dialog);
  else base::ShowDialogModal(dialog);
  reporting_ = false;
  const CrashChoice choice = dialog.Choice();
  if (choice == CrashChoice::kOk && dialog.MailWanted()) SendMail(dialog);
  if (choice == CrashChoice::kRestart) {
    // Runs before either way of restarting, as the default way gives no later chance.
    if (beforeRestart) beforeRestart();
    if (restart) {
      restart();
    } else {
      // mid(1) drops the program name, which startDetached receives separately. _Exit then skips
      // atexit handlers and static destructors, so the empty .fatal file stays until a later start
      // clears it.
      QProcess::startDetached(Q(platform::ExecutablePath()), QCoreApplication::arguments().mid(1));
      std::_Exit(1);
    }
  }
  return choice;
}

void CrashReporter::SendMail(const TCrashDialog& dialog) {
  QString steps;
  // askSteps takes the place of the built-in question when it is set.
  const bool asked = askSteps ? askSteps(steps) : AskStepsDialog(steps);
  if (!asked) return;
  QString body = Q(settings_.mailMessage) + "\n\n" + steps.trimmed() + "\n\n" + dialog.ReportText();
  // The limit applies before encoding, so the address may be longer, as a line break alone becomes
  // %0A. The user's steps come before the report and are therefore the last to be cut.
  if (body.size() > kMaxMailBody) body = body.left(kMaxMailBody) + "\n...";
  QUrl url;
  url.setScheme("mailto");
  url.setPath(Q(settings_.recipient));
  QUrlQuery query;
  // Encoded beforehand so that characters such as & and + in the text cannot split the query or be
  // read as blanks.
  query.addQueryItem("subject", QString(QUrl::toPercentEncoding(Q(settings_.subject))));
  query.addQueryItem("body", QString(QUrl::toPercentEncoding(body)));
  url.setQuery(query);
  platform::DesktopOpener& target = opener ? *opener : platform::Desktop();
  if (!target.OpenMailAddress(url.toString(QUrl::FullyEncoded)))
    base::DebugLog("Crash report mail could not be opened");
}

bool CrashReporter::InstallFatalSignalHandlers() {
  // A second call changes nothing, even if the settings differ by then.
  if (g_fatalFd >= 0) return true;
  // The process id keeps instances apart and lets a later start tell whether the owner still runs.
  g_fatalFile = ReportFolder() + ReportPrefix() + std::to_string(getpid()) + ".fatal";
  // O_TRUNC empties a leftover of an earlier process with the same id, O_NOFOLLOW refuses a
  // symbolic link, and O_CLOEXEC keeps the descriptor from programs started later.
  g_fatalFd = open(g_fatalFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (g_fatalFd < 0) return false;
  const std::string header = settings_.applicationTitle + " - schwerer Fehler\nProgramm: " +
                             platform::ExecutablePath() + "\nVersion: " + base::GetFileVersionString() +
                             "\nProzess: " + std::to_string(getpid()) + "\n";
  // A header longer than the 512 bytes is cut. The length is kept because the buffer has no
  // closing zero.
  g_fatalHeaderLength = std::min(header.size(), sizeof g_fatalHeader);
  std::memcpy(g_fatalHeader, header.data(), g_fatalHeaderLength);
  void* warmUp[2];
  backtrace(warmUp, 2);  // loads the unwinder now, not inside the handler

  // After a stack overflow the normal stack has no room for the handler. The buffer is static
  // because the kernel goes on using it after this function returns.
  static std::vector<char> alternateStack(64 * 1024);
  stack_t stack{};
  stack.ss_sp = alternateStack.data();
  stack.ss_size = alternateStack.size();
  sigaltstack(&stack, nullptr);
  struct sigaction action {};
  action.sa_handler = FatalSignalHandler;
  // SA_ONSTACK selects that stack. SA_RESETHAND makes a second fault of the same kind inside the
  // handler end the process instead of entering it again.
  action.sa_flags = SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (const int sig : kFatalSignals) sigaction(sig, &action, nullptr);
  std::atexit(RemoveEmptyFatalFile);
  return true;
}

// Converts .fatal files of ended processes into normal reports and returns how many had content.
// Off the GUI thread they are written but not shown.
int CrashReporter::OfferPendingFatalReports() {
  const std::string folder = ReportFolder();
  const std::string prefix = ReportPrefix();
  std::vector<std::string> pending;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) != 0 || !name.ends_with(".fatal") || !entry.is_regular_file()) continue;
    // The 6 is the length of ".fatal": app-4711.fatal with prefix app- gives 14 - 4 - 6 = 4
    // characters, 4711.
    const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - 6);
    char* end = nullptr;
    const long pid = std::strtol(digits.c_str(), &end, 10);
    // Files of this process and of other running instances are still open for their handlers and
    // must stay.
    if (digits.empty() || *end != '\0' || pid == getpid() || ProcessAlive(pid)) continue;
    pending.push_back(entry.path().string());
  }
  std::sort(pending.begin(), pending.end());
  int offered = 0;
  for (const std::string& file : pending) {
    const std::string text = ReadTextFile(file);
    // Removed as soon as it is read, so the same crash is not offered again; WriteReport keeps the
    // text as a .txt file.
    fs::remove(file, ec);
    if (text.empty()) continue;  // that process ended normally
    ++offered;
    WriteReport(text);
    PruneReports();
    if (OnGuiThread()) ShowDialog(kTextFatal, Q(text), {}, false);
  }
  return offered;
}

// --- Event delivery ---

bool DeliverGuarded(const std::function<bool()>& deliver, QObject* receiver, QEvent* event) {
  try {
    return deliver();
  } catch (...) {
    std::string where;
    if (receiver != nullptr) {
      where = receiver->metaObject()->className();
      if (!receiver->objectName().isEmpty()) where += " \"" + receiver->objectName().toStdString() + "\"";
    }
    if (event != nullptr) where += ", Ereignis " + std::to_string(static_cast<int>(event->type()));
    CrashReporter::Instance().Report(std::current_exception(), where);
    // Tells the caller that the event was not handled; the program goes on with the next one.
    return false;
  }
}

// Qt sends events through here. Catching at this point keeps exceptions from passing through Qt's
// event loop, which does not support that.
bool CrashReportingApplication::notify(QObject* receiver, QEvent* event) {
  return DeliverGuarded([&] { return QApplication::notify(receiver, event); }, receiver, event);
}

}  // namespace varnis::app
