/*
 * Checks whether the server offers a newer program version and, on request, downloads its
 * installer and hands it over. RunVersionCheck sets up a TOT_VIDialogV5, whose Execute decides by
 * day number whether a check is due and then shows TfrmVIDialogV5. There one main button leads
 * through check, update and install, or to a manual download after a failure; step_ says what the
 * next click does. Transfers run on a worker thread while the window's thread turns an event loop.
 * An installer that passed its check travels back through Execute into the hand-off that
 * DownloadedInstaller gives out.
 */
#include "service/version_dialog.h"

#include "base/colours.h"
#include "base/debug_log.h"
#include "base/dialog_style.h"
#include "base/dialogs.h"
#include "base/message_boxes.h"
#include "base/paths.h"
#include "controls/title_panel.h"
#include "platform/core/ini_file.h"
#include "platform/core/shell_folders.h"
#include "platform/core/version_block.h"
#include "platform/ui/desktop_opener.h"
#include "platform/ui/qt_color.h"
#include "service/context_help.h"
#include "service/diagnosis.h"

#include <QApplication>
#include <QCheckBox>
#include <QEventLoop>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <thread>
#include <unistd.h>

namespace varnis::service {
namespace {

// User texts of the window.
const char kCheckWord[] = "Überprüfen";
const char kUpdateWord[] = "Update";
const char kInstallWord[] = "Installieren";
const char kManualWord[] = "manueller Download";
const char kReadErrorText[] = "Fehler beim Lesen der Informationen!";
const char kConnectErrorText[] = "Fehler beim Verbinden!";
const char kReceivedText[] = "Empfangene Daten:";
const char kBlockedText[] =
    ">>> Ihr FTP-Zugriff scheint gesperrt zu sein! <<<\r\nBitte kontaktieren Sie Ihren "
    "Administrator, damit er Ihnen den FTP-Zugriff ermöglicht.\r\nSollten Sie keine Möglichkeit "
    "haben per FTP auf unsere Updates zuzugreifen, dann\r\nkönnen Sie das Update auch manuell von "
    "unserer Homepage laden und installieren.\r\n\r\nHomepage: %1";
const char kManualText[] =
    "\r\nBitte klicken Sie auf [manueller Download] um die aktuelle Programminstallation auf "
    "Ihren Desktop herunter zu laden.\r\nFühren Sie anschließend die Installation aus.";
const char kNoWriteText[] =
    "Sie haben keine Schreibberechtigung im Verzeichnis\r\n<%1>\r\n\r\nInformieren Sie Ihren "
    "Systemverwalter um Schreibberechtigung in dem Verzeichnis zu erhalten oder führen Sie die "
    "Programmaktualisierung manuell aus!";

// The one hand-off of the process. DownloadedInstaller returns a reference to this very object, so
// a later check or ClearDownloadedInstaller changes what a holder of that reference sees.
InstallerHandOff& HandOff() {
  static InstallerHandOff handOff;
  return handOff;
}

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

std::string Lower(std::string s) {
  // tolower is undefined for negative values, which a plain char can hold, hence the unsigned
  // char.
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// An empty folder stays empty, since a lone slash would turn it into the root directory. "/tmp"
// becomes "/tmp/", and "/tmp/" stays as it is.
std::string WithSlash(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

// Runs work on a worker thread and keeps the window alive meanwhile.
void RunInWorker(const std::function<void()>& work) {
  std::atomic<bool> done{false};
  QEventLoop loop;
  // The work must not throw, because an exception that leaves a thread function ends the program.
  // Clicks and timers are still handled while it runs, so callers lock their own controls first.
  // The captured locals stay alive because join comes before they go away.
  std::thread worker([&] {
    work();
    done = true;
    QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
  });
  // A worker that has already finished needs no loop. If done is still false, its quit call
  // arrives as a queued event, which exec delivers even when it was posted just before exec began.
  if (!done) loop.exec();
  worker.join();
}

std::string OwnProductName() {
  if (auto block = platform::OwnVersionBlock()) {
    if (const std::string* name = block->Text("ProductName")) return *name;
  }
  return "Varnis";
}

}  // namespace

const InstallerHandOff& DownloadedInstaller() { return HandOff(); }
void ClearDownloadedInstaller() { HandOff() = {}; }

// Caps the luminance and keeps hue and saturation; a colour already below maxLum keeps its own
// value. PaintState uses it for the dark end of the header gradient.
platform::TColor LimitLuminance(platform::TColor color, int maxLum) {
  const base::HLS hls = base::RGBToHLS(color);
  return base::HLSToRGB(hls.hue, std::min<int>(hls.lum, maxLum), hls.sat);
}

// --- TOT_VIDialogV5 --------------------------------------------------------

TOT_VIDialogV5::TOT_VIDialogV5(const VersionCheckRequest& request) : request_(request) {}

// The position in the list gives an item its meaning, as OnData takes index 0 for the current
// version, index 1 for the next major version and the rest for information text. Items must be
// added in that order.
void TOT_VIDialogV5::AddDataItem(const std::string& url, const std::string& scanFirst,
                                 const std::string& scanFrom, const std::string& scanTo) {
  dataItems_.push_back({Lower(url), scanFirst, scanFrom, scanTo});
}

void TOT_VIDialogV5::AddCopyItem(const std::string& host, const std::string& targetDir,
                                 const std::string& targetFile, const std::string& sourceFile) {
  // The folder keeps its case: Linux paths are case-sensitive.
  copyItems_.push_back({Lower(host), targetDir, Lower(targetFile), Lower(sourceFile)});
}

// 0 means that no day is stored. Today then counts as the last check, and "@" with the day number
// becomes the result text, so RunVersionCheck has a reply even if no window appears.
void TOT_VIDialogV5::SetLastCheckDay(int day) {
  if (day == 0) {
    lastCheckDay_ = TodayDayNumber();
    resultText_ = "@" + std::to_string(lastCheckDay_);
  } else {
    lastCheckDay_ = day;
  }
}

// Returns -1 when no check is due and 0 after the window was shown. An empty reply from
// ReplyAfterCheck leaves the result text of SetLastCheckDay in place.
int TOT_VIDialogV5::Execute(bool force, const std::function<void(TfrmVIDialogV5&)>& onShown) {
  const int today = TodayDayNumber();
  if (!CheckIsDue(force, today, lastCheckDay_, StdUpdateIntervall)) return -1;
  // An open modal dialog is preferred as parent, so that the new window comes up in front of it.
  QWidget* parent = QApplication::activeModalWidget();
  if (!parent) parent = QApplication::activeWindow();
  TfrmVIDialogV5 form(request_, dataItems_, copyItems_, parent);
  base::SetModalPopupParent(form, parent);
  form.setWindowTitle(" " + WindowCaption);
  form.SetHistoryLink(HistoryLink);
  form.SetHelpIndex(HelpIndex);
  form.SetTitleBitmap(TitleBitmap);
  // The zero timer fires once form.exec turns its event loop, so onShown meets a window that is
  // already running. The references stay valid because exec keeps this function on the stack.
  if (onShown) QTimer::singleShot(0, &form, [&] { onShown(form); });
  if (form.exec() == QDialog::Accepted) installPath_ = form.Installer();
  const std::string reply =
      ReplyAfterCheck(form.CheckDay(), form.DoNotShowAgain(), today, ForceUpdateIntervall);
  if (!reply.empty()) resultText_ = reply;
  return 0;
}

// --- RunVersionCheck -------------------------------------------------------

namespace {

// The desktop the installer goes to: the all-users desktop, else the user's,
// else the temporary folder; empty when none is writable.
std::string DownloadFolder() {
  const std::string folders[] = {base::GetCommonDesktopFolder(), base::GetDesktopFolder(),
                                 platform::PrivateTempFolder()};
  for (const std::string& folder : folders) {
    if (folder.empty()) return {};
    if (base::DirectoryWritable(folder)) return WithSlash(folder);
  }
  return {};
}

}  // namespace

std::string RunVersionCheck(const VersionCheckRequest& request) {
  // Done before the first return, so an installer from an earlier check can't survive a check that
  // ends early.
  ClearDownloadedInstaller();
  if (request.setupFile.empty()) return {};
  TOT_VIDialogV5 dlg(request);
  dlg.UseFTP = request.useFtp;

  std::string settingsFile = request.settingsFile;
  if (settingsFile.empty()) {
    const std::string folder = base::GetUserDataFolder();
    if (folder.empty()) {
      base::MessageDlg("Der LocalSet-Pfad konnte nicht erzeugt werden!", base::TMsgDlgType::mtWarning,
                       {base::TMsgDlgBtn::mbOK});
      return {};
    }
    settingsFile = base::ExpandPathVariables(folder, "%APPLINI%");
  }
  // A settings file that can't be opened does not stop the check: ini stays null, the last day
  // counts as 0 and nothing is written back.
  std::unique_ptr<platform::IniFile> ini;
  try {
    ini = std::make_unique<platform::IniFile>(settingsFile);
  } catch (const std::exception&) {
    ini.reset();
  }
  dlg.SetLastCheckDay(ini ? ini->ReadInteger("OPTIONEN", "UPDATECHECK", 0) : 0);

  const std::string language = LanguageOfCountry(request.countryCode);
  const LocalizedNames names =
      LocalizeFileNames(request.setupFile, request.versionFile, language, request.languageFiles);
  const std::string scheme = request.server.https ? "https://" : "http://";
  const std::string webRoot = scheme + "www." + request.server.server + "/";
  const std::string base = webRoot + "ftp/";
  if (dlg.DataItems().empty() && !request.server.server.empty()) {
    // Item 0 is the file of the current version, item 1 the file with the next number, which
    // reveals a new major version, and item 2 the information text. The three marks go to
    // CutFetchedText, which picks the wanted part of the reply.
    dlg.AddDataItem(base + names.versionFile, "v", ".", "MB");
    dlg.AddDataItem(base + IncrementFileNumber(names.versionFile), "v", ".", "MB");
    dlg.AddDataItem(base + language + "/_info.txt", "<beginn>", "<start>", "<ende>");
  }
  if (dlg.CopyItems().empty()) {
    const std::string folder = DownloadFolder();
    // Without a folder the list stays empty; RunUpdate then reports a failure and offers the
    // manual download.
    if (!folder.empty()) {
      dlg.AddCopyItem(request.server.server, folder, names.setupFile, names.setupFile);
    }
  }
  dlg.StdUpdateIntervall = request.stdInterval;
  dlg.ForceUpdateIntervall = request.forceInterval;
  dlg.HelpIndex = request.helpIndex;
  dlg.HistoryLink = request.historyPage.empty() ? "" : webRoot + language + "/" + request.historyPage;
  dlg.Execute(request.force);

  const std::string reply = dlg.ResultText();
  // The day is stored before requestClose is called below, since the program may be on its way out
  // after that.
  if (const auto day = DayOfReply(reply); day && ini) {
    try {
      ini->WriteInteger("OPTIONEN", "UPDATECHECK", *day);
      ini->UpdateFile();
    } catch (const std::exception&) {
      base::MessageDlg(QString("Kann nicht in Datei <%1> schreiben. Möglicherweise haben Sie nicht "
                               "genügend Benutzerrechte!")
                           .arg(Q(settingsFile)),
                       base::TMsgDlgType::mtInformation, {base::TMsgDlgBtn::mbOK});
    }
  }
  HandOff() = dlg.InstallPath();
  // An empty path means that no installer is ready, and the program is not asked to close.
  if (!HandOff().file.path.empty() && request.requestClose) request.requestClose();
  return reply;
}

// --- TfrmVIDialogV5 --------------------------------------------------------

TfrmVIDialogV5::TfrmVIDialogV5(const VersionCheckRequest& request, std::vector<DataItem> dataItems,
                               std::vector<CopyItem> copyItems, QWidget* parent)
    : QDialog(parent),
      request_(request),
      dataItems_(std::move(dataItems)),
      copyItems_(std::move(copyItems)) {
  // The widgets must exist before SetTexts, because Log and SetMainButton use their pointers at
  // once.
  BuildWidgets();
  SetTexts();
  if (!copyItems_.empty()) {
    downloadHost_ = copyItems_.front().host;
    downloadFile_ = copyItems_.front().sourceFile;
  }
  EnableButtons(true);
}

TfrmVIDialogV5::~TfrmVIDialogV5() = default;

void TfrmVIDialogV5::BuildWidgets() {
  setFixedSize(704, 451);
  QFont font = this->font();
  base::SetDialogFont(font);
  setFont(font);
  dtpHeader_ = new controls::TDialogTitlePanelEx(this);
  dtpHeader_->setGeometry(0, 0, 704, 60);
  dtpHeader_->SetTitleFontColor(0x5E5E5E);

  auto makeBox = [this](int left, QFrame*& box, QLabel*& header, QLabel*& name, QLabel*& version) {
    box = new QFrame(this);
    box->setGeometry(left, 68, 340, 92);
    box->setFrameShape(QFrame::Box);
    box->setAutoFillBackground(true);
    header = new QLabel(box);
    header->setGeometry(1, 1, 338, 22);
    header->setAutoFillBackground(true);
    QFont bold = header->font();
    bold.setBold(true);
    header->setFont(bold);
    auto* l1 = new QLabel("Produktname:", box);
    l1->setGeometry(10, 32, 110, 20);
    auto* l2 = new QLabel("Produktversion:", box);
    l2->setGeometry(10, 60, 110, 20);
    name = new QLabel("???", box);
    name->setGeometry(122, 32, 210, 20);
    version = new QLabel("???", box);
    version->setGeometry(122, 60, 210, 20);
  };
  makeBox(8, gbxVersionInt_, nphVersionInt_, lblPNameInt_, lblPVersionInt_);
  makeBox(356, gbxVersionExt_, nphVersionExt_, lblPNameExt_, lblPVersionExt_);

  dxMemoVersion_ = new QPlainTextEdit(this);
  dxMemoVersion_->setGeometry(8, 168, 688, 76);
  dxMemoVersion_->setReadOnly(true);
  dxMemoVersion_->setAutoFillBackground(true);
  QFont bold = dxMemoVersion_->font();
  bold.setBold(true);
  dxMemoVersion_->setFont(bold);
  dxMemoInfo_ = new QPlainTextEdit(this);
  dxMemoInfo_->setGeometry(8, 252, 688, 152);
  dxMemoInfo_->setReadOnly(true);
  dxMemoInfo_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);

  cedDoNotShowAgain_ = new QCheckBox(this);
  cedDoNotShowAgain_->setGeometry(8, 416, 230, 24);
  btnHilfe_ = new QPushButton(this);
  btnHilfe_->setGeometry(244, 412, 76, 30);
  btnHistory_ = new QPushButton(this);
  btnHistory_->setGeometry(324, 412, 76, 30);
  btnHistory_->hide();
  btnContact_ = new QPushButton(this);
  btnContact_->setGeometry(404, 412, 76, 30);
  btnWeiter_ = new QPushButton(this);
  btnWeiter_->setGeometry(484, 412, 130, 30);
  btnWeiter_->setDefault(true);
  btnClose_ = new QPushButton(this);
  btnClose_->setGeometry(618, 412, 78, 30);

  connect(btnWeiter_, &QPushButton::clicked, this, [this] { btnWeiterClick(); });
  connect(btnContact_, &QPushButton::clicked, this, [this] { btnContactClick(); });
  connect(btnHistory_, &QPushButton::clicked, this, [this] { btnHistoryClick(); });
  connect(btnClose_, &QPushButton::clicked, this, [this] { reject(); });
  connect(btnHilfe_, &QPushButton::clicked, this, [this] { ShowServiceHelp(this, helpIndex_); });
}

void TfrmVIDialogV5::SetTexts() {
  dxMemoVersion_->clear();
  dxMemoInfo_->clear();
  Log("");
  Log(S(QString("Bitte klicken Sie auf <%1>, um zu prüfen ob Ihre momentane Version der aktuellen "
                "Version im Internet entspricht.\r\n\r\n\r\n\r\nWir garantieren Ihnen hiermit, dass "
                "grundsätzlich keinerlei Informationen an uns übermittelt werden.")
              .arg(kCheckWord)));
  dtpHeader_->SetTitle("Programm Versionsprüfung!");
  dtpHeader_->SetCaption("Überprüft ob Ihre Programmversion auf dem aktuellen Stand ist.");
  btnHistory_->setText("Historie");
  btnContact_->setText("Kontakt");
  SetMainButton(QString("&") + kCheckWord, kCheck, 0);
  btnHilfe_->setText("&Hilfe");
  cedDoNotShowAgain_->setText("Diesen Dialog nicht mehr anzeigen");
  nphVersionInt_->setText("  Ihre installierte Version:");
  nphVersionExt_->setText("  Verfügbare Version im Internet:");
  btnClose_->setText("&Schließen");
  lblPNameInt_->setText(Q(request_.productName.empty() ? OwnProductName() : request_.productName));
  // OnData parses the installed version back out of this label, so the text set here is also the
  // one that is compared. A change to its format would change the comparison.
  lblPVersionInt_->setText(
      Q(request_.fileVersion.empty() ? base::GetFileVersionString() : request_.fileVersion));
  for (QLabel* header : {nphVersionInt_, nphVersionExt_}) {
    header->setStyleSheet(
        "background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #5E5E5E, stop:1 #D8D8D8);"
        "color: white;");
  }
}

void TfrmVIDialogV5::SetHistoryLink(const std::string& link) {
  historyLink_ = link;
  btnHistory_->setVisible(!link.empty());
  btnHistory_->setToolTip(Q(link));
}

void TfrmVIDialogV5::SetHelpIndex(int index) {
  helpIndex_ = index;
  EnableButtons(true);
}

// A white top left pixel, or a single colour over the whole 16 by 16 miniature, counts as no
// picture and leaves the title panel as it is. The first differing pixel is enough to accept the
// bitmap.
void TfrmVIDialogV5::SetTitleBitmap(const QImage& bitmap) {
  if (bitmap.isNull() || bitmap.pixelColor(0, 0) == Qt::white) return;
  const QImage small = bitmap.scaled(16, 16);
  const QRgb first = small.pixel(0, 0);
  for (int y = 0; y < small.height(); ++y) {
    for (int x = 0; x < small.width(); ++x) {
      if (small.pixel(x, y) != first) {
        dtpHeader_->SetBitmap(bitmap);
        return;
      }
    }
  }
}

bool TfrmVIDialogV5::DoNotShowAgain() const { return cedDoNotShowAgain_->isChecked(); }
QString TfrmVIDialogV5::LogText() const { return dxMemoInfo_->toPlainText(); }
QString TfrmVIDialogV5::StateText() const { return dxMemoVersion_->toPlainText(); }
QString TfrmVIDialogV5::MainButtonText() const { return btnWeiter_->text(); }
bool TfrmVIDialogV5::MainButtonEnabled() const { return btnWeiter_->isEnabled(); }
QString TfrmVIDialogV5::ServerVersionText() const { return lblPVersionExt_->text(); }
QString TfrmVIDialogV5::ServerProductText() const { return lblPNameExt_->text(); }
QColor TfrmVIDialogV5::InstalledBoxColor() const {
  return gbxVersionInt_->palette().color(QPalette::Window);
}

// Every text the window shows or logs passes here: the login and the
// download folder word never appear.
std::string TfrmVIDialogV5::Masked(std::string text) const {
  const SecretMask mask({}, {request_.server.ftpUser, request_.server.ftpPassword,
                             request_.server.downloadFolder});
  return mask.MaskLine(text);
}

void TfrmVIDialogV5::Log(const std::string& text) {
  // The search starts from the front after each replacement, so carriage returns in a row fold up
  // too: "\r\r\n" becomes "\r\n" and then "\n". OnData relies on this, as it puts a "\r" before
  // each "\n" even where the server already sent one.
  std::string shown = text;
  // "\r\n" in the texts marks a line break.
  for (size_t at; (at = shown.find("\r\n")) != std::string::npos;) shown.replace(at, 2, "\n");
  dxMemoInfo_->appendPlainText(Q(Masked(shown)));
}

// Text and step are set together, as btnWeiterClick goes by step_ and not by the text. glyph is an
// index from 0 to 2 into the table, and a negative value means no icon.
void TfrmVIDialogV5::SetMainButton(const QString& text, Step step, int glyph) {
  btnWeiter_->setText(text);
  step_ = step;
  static const QStyle::StandardPixmap kGlyphs[] = {
      QStyle::SP_BrowserReload, QStyle::SP_ArrowDown, QStyle::SP_DialogApplyButton};
  btnWeiter_->setIcon(glyph >= 0 ? style()->standardIcon(kGlyphs[glyph]) : QIcon());
}

// idle is false while a step runs. After a failed download copyError_ keeps the main button off
// even when idle, so the failure path has to switch it on again after this call.
void TfrmVIDialogV5::EnableButtons(bool idle) {
  btnHilfe_->setEnabled(idle && helpIndex_ > 0);
  cedDoNotShowAgain_->setEnabled(idle);
  btnWeiter_->setEnabled(idle && !copyError_);
  // Closing stays possible in every state: a window that can only be left
  // after a check or a failure would hold the user when the server is away.
  btnClose_->setEnabled(true);
  update();
}

// copyError_ must have its new value before this call, since it decides between red bold text and
// the normal look. Moving the cursor to the end brings the latest lines into view.
void TfrmVIDialogV5::MarkInfoMemo() {
  QPalette p = dxMemoInfo_->palette();
  p.setColor(QPalette::Text, copyError_ ? QColor(Qt::red) : palette().color(QPalette::WindowText));
  dxMemoInfo_->setPalette(p);
  QFont f = dxMemoInfo_->font();
  f.setBold(copyError_);
  dxMemoInfo_->setFont(f);
  dxMemoInfo_->moveCursor(QTextCursor::End);
}

// Makes the window taller when the information text does not fit. With a font height of 16 and 12
// lines the text needs 18 * 12 = 216 pixels, so a viewport of 150 lacks 66. For a window of 451
// with 500 available the growth is cut to 49, and the rest is reached by scrolling.
void TfrmVIDialogV5::FitInfoMemo() {
  const QFontMetrics fm(dxMemoInfo_->font());
  const int lines = dxMemoInfo_->document()->blockCount();
  const int missing = (fm.height() + 2) * lines - dxMemoInfo_->viewport()->height();
  if (missing <= 0) return;
  const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect work = screen->availableGeometry();
  const int available = work.height() - 32;
  int grow = missing;
  if (height() + missing > available) grow = std::max(0, available - height());
  // BuildWidgets fixed the window's size, so a plain resize would have no effect. The controls
  // under the memo then move down by the same amount, and the window is centred vertically.
  setFixedHeight(height() + grow);
  dxMemoInfo_->resize(dxMemoInfo_->width(), dxMemoInfo_->height() + grow);
  for (QWidget* w : {static_cast<QWidget*>(cedDoNotShowAgain_), static_cast<QWidget*>(btnHilfe_),
                     static_cast<QWidget*>(btnHistory_), static_cast<QWidget*>(btnContact_),
                     static_cast<QWidget*>(btnWeiter_), static_cast<QWidget*>(btnClose_)}) {
    w->move(w->x(), w->y() + grow);
  }
  move(x(), work.top() + (work.height() - height()) / 2);
}

// Leaves early when the manual step is already set, which keeps the hint from being logged twice.
// The button is switched on directly because Evaluate or copyError_ may have turned it off.
void TfrmVIDialogV5::SwitchToManualDownload() {
  if (step_ == kManual) return;
  SetMainButton(kManualWord, kManual, -1);
  btnWeiter_->setEnabled(true);
  Log(kManualText);
}

void TfrmVIDialogV5::btnWeiterClick() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // The event loop goes on during a transfer, so without this lock a second click could start the
  // same step again. Steps that stay in the window unlock the buttons at their end.
  EnableButtons(false);
  dxMemoInfo_->clear();
  switch (step_) {
    case kCheck:
      RunCheck();
      break;
    case kUpdate:
      RunUpdate();
      break;
    case kInstall:
      btnWeiter_->setEnabled(false);
      // Just closes the window. Execute then fetches the installer from it, and RunVersionCheck
      // passes it on.
      accept();
      break;
    case kManual: {
      // The home page, never an address with the download folder word.
      const std::string page = request_.server.homePage.empty()
                                   ? WebRoot()
                                   : (request_.server.https ? "https://" : "http://") +
                                         request_.server.homePage + "/";
      platform::Desktop().OpenWebAddress(Q(page));
      accept();
      break;
    }
  }
  // Override cursors are stacked, so the one set above needs its restore. Each case leaves the
  // switch by break and therefore gets here.
  QApplication::restoreOverrideCursor();
}

std::string TfrmVIDialogV5::WebRoot() const {
  return (request_.server.https ? "https://www." : "http://www.") + request_.server.server + "/";
}

void TfrmVIDialogV5::RunCheck() {
  // A check can be repeated when the reply held no version, so the flags of the earlier run must
  // not reach Evaluate.
  newerVersion_ = false;
  newMajorVersion_ = false;
  dataReceived_ = false;
  bool anyRead = false;
  for (size_t i = 0; i < dataItems_.size(); ++i) {
    if (!dataItems_[i].enabled) continue;
    TransferResult r;
    // The worker gets copies and does not touch the window's members. r is read after RunInWorker
    // has joined the thread, so it needs no lock.
    const TransferOptions options = request_.transport;
    const std::string url = dataItems_[i].url;
    RunInWorker([&] { r = FetchText(url, options); });
    if (!r.ok) {
      OnDataError(i, r.status);
      continue;
    }
    anyRead = true;
    Log("");
    const auto data = CutFetchedText(r.data, dataItems_[i].scanFirst, dataItems_[i].scanFrom,
                                     dataItems_[i].scanTo);
    if (data) OnData(i, *data);
  }
  // With an empty list the loop reports nothing, so the error is raised here; failed transfers
  // have already gone through OnDataError.
  if (!anyRead && dataItems_.empty()) {
    readError_ = true;
    Log(kReadErrorText);
  }
  // Must run before the error branch: it sets the button's state and perhaps the update step, and
  // SwitchToManualDownload then overrides both.
  Evaluate();
  if (readError_) {
    Log("");
    Log(S(QString(kBlockedText).arg(Q(request_.server.homePage))));
    base::DebugLog("Versions-Check: " + std::string(kReadErrorText));
    SwitchToManualDownload();
  }
  btnClose_->setEnabled(true);
}

void TfrmVIDialogV5::OnData(size_t index, const std::string& rawData) {
  std::string data;
  for (char c : rawData) {
    if (c == '\n') data += '\r';
    data += c;
  }
  Log(std::string(kReceivedText) + " " + data);
  // Item 0 decides whether the check has a result. Without a version in its data dataReceived_
  // stays false, and Evaluate leaves the colours, the state text and the check day alone.
  if (index == 0) {
    remoteVersion_ = VersionOfData(data);
    if (remoteVersion_.empty()) return;
    dataReceived_ = true;
    lblPNameExt_->setText(lblPNameInt_->text());
    lblPVersionExt_->setText(Q(remoteVersion_));
    ownVersion_ = kNoVersion;
    serverVersion_ = kNoVersion;
    if (ParseVersionString(S(lblPVersionInt_->text()), ownVersion_) &&
        ParseVersionString(remoteVersion_, serverVersion_)) {
      newerVersion_ = IsNewerVersion(ownVersion_, serverVersion_);
    }
  } else if (index == 1) {
    const std::string next = VersionOfData(data);
    VersionParts own = kNoVersion;
    nextMajorVersion_ = kNoVersion;
    // Just the first number counts: with 7.4 installed, 8.0 on the server is a new major version
    // because 8 > 7, while 7.9 is not.
    if (!next.empty() && ParseVersionString(next, nextMajorVersion_) &&
        ParseVersionString(S(lblPVersionInt_->text()), own) && nextMajorVersion_[0] > own[0]) {
      newMajorVersion_ = true;
    }
  } else {
    FitInfoMemo();
  }
}

void TfrmVIDialogV5::OnDataError(size_t index, long code) {
  // No file under the next number is the normal case, meaning that there is no new major version
  // yet, so it is not reported.
  if (index == 1 && code == 404) return;
  // If even the current version's file is missing, the other items are switched off and RunCheck
  // skips them.
  if (index == 0 && code == 404) {
    for (size_t i = 1; i < dataItems_.size(); ++i) dataItems_[i].enabled = false;
  }
  readError_ = true;
  Log(std::string(kReadErrorText) + " " + std::to_string(code) + " " + std::to_string(index + 1));
}

void TfrmVIDialogV5::PaintState(platform::TColor fill, platform::TColor border,
                                platform::TColor header) {
  // The style sheet set below governs the look of the box, but InstalledBoxColor reads the
  // palette, so both have to be kept in step. Base is the background of the memo's text area.
  for (QWidget* w : {static_cast<QWidget*>(gbxVersionInt_), static_cast<QWidget*>(dxMemoVersion_)}) {
    QPalette p = w->palette();
    p.setColor(QPalette::Window, platform::ToQColor(fill));
    p.setColor(QPalette::Base, platform::ToQColor(fill));
    p.setColor(QPalette::WindowText, platform::ToQColor(border));
    w->setPalette(p);
  }
  gbxVersionInt_->setStyleSheet(QString("QFrame { border: 1px solid %1; background: %2; } QLabel { border: none; }")
                                    .arg(platform::ToQColor(border).name(), platform::ToQColor(fill).name()));
  nphVersionInt_->setStyleSheet(
      QString("background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 %1, stop:1 %2); color: white;")
          .arg(platform::ToQColor(header).name(), platform::ToQColor(LimitLuminance(header, 30)).name()));
}

void TfrmVIDialogV5::Evaluate() {
  if (dataReceived_) {
    // A new major version outranks a newer version of the same line, so it is asked first. For
    // nextMajorVersion_[0] = 8 the text names "v8.x".
    if (newMajorVersion_) {
      PaintState(0x8080FF, 0x0000FF, 0x0000FF);
      const std::string upgrade = "v" + std::to_string(nextMajorVersion_[0]) + ".x";
      dxMemoVersion_->setPlainText(
          QString("Ihre Version entspricht leider nicht dem aktuellen Stand.\n\n>>> Neue "
                  "Upgrade-Version <%1> ist ab sofort verfügbar <<<\nBitte kontaktieren Sie uns, um "
                  "ein Upgrade-Angebot auf die neue Version zu erhalten.")
              .arg(Q(upgrade)));
      Log(S(QString("Bitte klicken Sie auf <%1>, um mit uns in Kontakt zu treten!").arg("Kontakt")));
      SetMainButton(kUpdateWord, kUpdate, 1);
    } else if (newerVersion_) {
      PaintState(0x8AC5FF, 0x0078F0, 0x0078F0);
      dxMemoVersion_->setPlainText(
          "Ihre Version entspricht nicht ganz dem aktuellen Stand. \n\nBitte klicken Sie auf "
          "<Update>, um die aktuelle Version zu laden!");
      Log(S(QString("Bitte klicken Sie auf <%1>, um die aktuelle Version zu laden!").arg(kUpdateWord)));
      SetMainButton(kUpdateWord, kUpdate, 1);
    } else {
      PaintState(0x80FFA0, 0x008000, 0x008000);
      dxMemoVersion_->setPlainText(
          "Ihre Version entspricht dem aktuellen Stand. Sie brauchen im Moment nichts weiter zu "
          "unternehmen.\n\nBitte klicken Sie auf <Schließen> um fortzufahren.");
      btnWeiter_->setEnabled(false);
    }
    // Set after a version was received, so a check that failed to read one leaves no new day.
    checkDay_ = TodayDayNumber();
  }
  EnableButtons(true);
  // EnableButtons has just switched the main button on again, so it must go off once more when the
  // version is current.
  if (dataReceived_ && !newMajorVersion_ && !newerVersion_) btnWeiter_->setEnabled(false);
}

std::string TfrmVIDialogV5::DownloadUrl(const CopyItem& item) const {
  // The ftp address carries no login, as RunUpdate passes that in the options. The web address
  // contains the download folder word, so it must go through Masked before it is shown.
  if (request_.useFtp) {
    return "ftp://" + item.host + ":21/" + item.sourceFile;
  }
  return WebRoot().substr(0, WebRoot().find("www.")) + "www." + item.host + "/ftp/" +
         request_.server.downloadFolder + "/" + item.targetFile;
}

// Each entry begins with a line break, so the listing can be appended straight to an error text,
// and an empty list adds nothing.
std::string TfrmVIDialogV5::ItemListing() const {
  std::string out;
  for (const CopyItem& item : copyItems_) {
    // Active, newer-only, file date, host, port, HTTP command, protocol,
    // folder, file, address; never the login, and the address masked.
    out += "\r\nTrue, False, 0, " + item.host + ", 21, 0, " + (request_.useFtp ? "0" : "1") +
           ", " + item.targetDir + ", " + item.targetFile + ", " + Masked(DownloadUrl(item));
  }
  return out;
}

void TfrmVIDialogV5::CopyFailed(const std::string& text) {
  // Set first, because MarkInfoMemo and EnableButtons read it.
  copyError_ = true;
  Log("");
  Log(text);
  // Log masks its text itself; this one takes another way and has to be masked here.
  base::DebugLog("Versions-Check: " + Masked(text));
  MarkInfoMemo();
  Log(kConnectErrorText);
  SwitchToManualDownload();
  EnableButtons(true);
  // EnableButtons has held the button off because of copyError_, but the manual download needs it.
  btnWeiter_->setEnabled(true);
}

void TfrmVIDialogV5::RunUpdate() {
  if (copyItems_.empty()) {
    CopyFailed(std::string(kConnectErrorText) + ItemListing());
    return;
  }
  const CopyItem& item = copyItems_.front();
  // Tested before the transfer, so a missing write permission gets its own message with the folder
  // name and nothing is fetched in vain.
  if (!base::DirectoryWritable(item.targetDir)) {
    CopyFailed("Fehler WebCopy: -1\r\n" + S(QString(kNoWriteText).arg(Q(item.targetDir))));
    return;
  }
  copyError_ = false;
  TransferOptions options = request_.transport;
  if (request_.useFtp) {
    options.user = request_.server.ftpUser;
    options.password = request_.server.ftpPassword;
  }
  const std::string url = DownloadUrl(item);
  const std::string target = WithSlash(item.targetDir) + item.targetFile;

  QProgressDialog progress("Lade\nDatei: " + Q(item.targetFile), "Abbrechen", 0, 1000, this);
  progress.setWindowTitle("Lade");
  progress.setWindowModality(Qt::WindowModal);
  progress.setMinimumDuration(0);
  // These atomics link the two threads: the worker writes done and total, the timer reads them
  // every 100 ms, and the cancel button sets cancelled for the worker's progress function. Widgets
  // are touched from the window's thread alone.
  std::atomic<int64_t> done{0}, total{0};
  std::atomic<bool> cancelled{false};
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, &progress, [&] {
    const int64_t t = total.load();
    // Thousandths, to match the dialog's range: 5000000 of 20000000 bytes give 250. total is 0
    // until the size is known, and the test avoids dividing by it.
    progress.setValue(t > 0 ? static_cast<int>(done.load() * 1000 / t) : 0);
    progress.setLabelText(QString("Lade\nDatei: %1\nFortschritt: %2 von %3 Bytes")
                              .arg(Q(item.targetFile)).arg(done.load()).arg(t));
  });
  QObject::connect(&progress, &QProgressDialog::canceled, &progress, [&] { cancelled = true; });
  tick.start(100);
  progress.show();

  DownloadResult r;
  std::string signatureError;
  std::string signature;
  RunInWorker([&] {
    r = DownloadFile(url, target, options, [&](int64_t d, int64_t t) {
      done = d;
      total = t;
      // false ends the transfer with an error, upon which DownloadFile removes its partial file.
      return !cancelled.load();
    });
    // Without a complete installer there is nothing to check, so the signature is not fetched. A
    // signature reply above 4096 bytes is refused by WriteCallback and ends up as a load error.
    if (!r.transfer.ok) return;
    // The detached signature beside the installer; kept in memory only.
    const TransferResult sig = FetchText(url + ".sig", options, 4096);
    if (!sig.ok) {
      signatureError = "Die Signatur des Installationsprogramms konnte nicht geladen werden.";
    } else {
      signature = sig.data;
    }
  });
  // The timer stops before the dialog is reset, or a late tick could set a value on it again.
  tick.stop();
  progress.reset();
  progress.hide();

  if (!r.transfer.ok) {
    CopyFailed(cancelled ? "Kopieren abgebrochen!"
                         : "Fehler WebCopy: " + std::to_string(r.transfer.status) + "\r\n" +
                               r.transfer.error + ItemListing());
    return;
  }
  InstallerHandOff handOff{r.file, signature};
  // A signature that could not be loaded becomes the same kind of result as a failed check, so one
  // branch handles both. A key in the request takes the place of MakerPublicKey. An empty message
  // stands for success.
  const StartResult check =
      signatureError.empty()
          ? CheckInstaller(handOff, request_.key ? *request_.key : MakerPublicKey())
          : StartResult{false, -1, signatureError};
  if (!check.message.empty()) {
    // Code that failed its check does not stay on the desktop.
    ::unlink(target.c_str());
    CopyFailed(check.message);
    return;
  }
  // Set after the check has passed, so installer_ does not receive a file that failed it.
  installer_ = handOff;
  Log("");
  Log(target);
  Log("");
  Log("Kopieren beendet!");
  Log("");
  Log(S(QString("Bitte klicken Sie auf <%1>, um das Programm zu schließen und die neue Version zu "
                "installieren. Nach der Aktualisierung können Sie das Programm in gewohnter Weise "
                "wieder starten und mit Ihrer Arbeit fortfahren.")
            .arg(kInstallWord)));
  SetMainButton(kInstallWord, kInstall, 2);
  // copyError_ is false on this path, so the memo keeps its normal look and the main button comes
  // on for the install step.
  MarkInfoMemo();
  EnableButtons(true);
}

void TfrmVIDialogV5::btnContactClick() {
  MailMessage mail;
  mail.recipients = SplitRecipients(request_.server.contactAddress);
  mail.subject = "Angebotsanforderung für neue Versionen";
  mail.body = "Produktname: " + S(lblPNameInt_->text()) + " / Produktversion: " +
              S(lblPVersionInt_->text());
  if (copyError_) mail.body += "\n\n" + S(LogText());
  // Masked after the last addition, so the product texts and an attached log both pass through it.
  mail.body = Masked(mail.body);
  SendMailOrWarn(request_.mailer, mail, "Versions-Check.txt", base::TMsgDlgType::mtWarning);
}

void TfrmVIDialogV5::btnHistoryClick() {
  if (historyLink_.find("http://") != std::string::npos ||
      historyLink_.find("www.") != std::string::npos) {
    platform::Desktop().OpenWebAddress(Q(historyLink_));
  }
}

void TfrmVIDialogV5::keyPressEvent(QKeyEvent* event) {
  // Escape takes the same way as the close button and is not passed on, so QDialog does not handle
  // it a second time.
  if (event->key() == Qt::Key_Escape) {
    if (btnClose_->isEnabled()) reject();
    return;
  }
  if (event->key() == Qt::Key_F1) {
    ShowServiceHelp(this, helpIndex_);
    return;
  }
  QDialog::keyPressEvent(event);
}

}  // namespace varnis::service
