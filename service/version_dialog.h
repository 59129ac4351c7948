// The version check window and its entry routine.
//
// RunVersionCheck is what the main window calls: silently at start-up (the
// window opens only when the standard interval has passed) and from its
// service command (forced). It prepares a TOT_VIDialogV5 (three text
// requests: the version file, the next major's version file and the info
// text; one download of the installer to the desktop) and shows
// TfrmVIDialogV5, whose main button steps from "Überprüfen" to "Update",
// "Installieren" or "manueller Download".
//
// The downloaded installer is handed on as DownloadedInstaller(): the file
// that this run wrote and its signature. The main window starts it when it
// is destroyed, through StartVerifiedInstaller (installer_handoff.h), which
// checks it first. The update login and the download folder word come with
// VersionCheckRequest::server and are never shown, logged or mailed: every
// text the window shows passes through the secret mask, and the manual
// download opens the home page, not an address with the folder word.
//
// GUI thread only; the transfers themselves run on a worker thread while
// the window stays responsive.
#pragma once

#include "service/installer_handoff.h"
#include "service/mail.h"
#include "service/update_transfer.h"
#include "service/version_rules.h"
#include "platform/core/tcolor.h"

#include <QDialog>
#include <QImage>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QFrame;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace varnis::controls {
class TDialogTitlePanelEx;
}

namespace varnis::service {

// What the caller hands in besides the routine's arguments.
struct VersionCheckRequest {
  bool force = false;
  std::string countryCode = "49";
  std::string setupFile = "varnis4_.exe";
  std::string versionFile = "_vxn4ver.txt";
  int stdInterval = 30;
  int forceInterval = 90;
  std::string historyPage = "download/velquor-version-history.php";
  // The local settings file ("OPTIONEN"/"UPDATECHECK"); empty: "%APPLINI%"
  // in the user's program data folder.
  std::string settingsFile;
  bool languageFiles = true;
  bool useFtp = true;
  UpdateServerSettings server;
  TransferOptions transport;              // time limits; tests add connect-to
  const Ed25519PublicKey* key = nullptr;  // none: the maker's key
  Mailer* mailer = nullptr;               // none: the desktop's mail program
  int helpIndex = 4000;
  std::string productName;                // empty: the program's own
  std::string fileVersion;                // empty: the program's own
  // Asked when an installer was chosen for installation.
  std::function<void()> requestClose;
};

// The installer of this run (empty path: none).
const InstallerHandOff& DownloadedInstaller();
void ClearDownloadedInstaller();

// Shows the check as described above; returns the reply text ("@<day>" or
// empty), which the caller stores as its UpdateCheck as well.
std::string RunVersionCheck(const VersionCheckRequest& request);

// Same hue and saturation, luminance at most maxLum (0..240).
platform::TColor LimitLuminance(platform::TColor color, int maxLum);

struct DataItem {
  std::string url, scanFirst, scanFrom, scanTo;
  bool enabled = true;
};
struct CopyItem {
  std::string host, targetDir, targetFile, sourceFile;
};

class TfrmVIDialogV5;

// The non-visual side: queues and the remembered check day.
class TOT_VIDialogV5 {
 public:
  explicit TOT_VIDialogV5(const VersionCheckRequest& request);
  TOT_VIDialogV5(const TOT_VIDialogV5&) = delete;
  TOT_VIDialogV5& operator=(const TOT_VIDialogV5&) = delete;

  QString WindowCaption = "Versions-Check";
  QImage TitleBitmap;
  int HelpIndex = 0;
  int StdUpdateIntervall = 30;
  int ForceUpdateIntervall = 90;
  std::string HistoryLink;
  bool UseFTP = true;

  void AddDataItem(const std::string& url, const std::string& scanFirst,
                   const std::string& scanFrom, const std::string& scanTo);
  // Host and file names are lower-cased; the folder is kept as given.
  void AddCopyItem(const std::string& host, const std::string& targetDir,
                   const std::string& targetFile, const std::string& sourceFile);
  void SetLastCheckDay(int day);
  int LastCheckDay() const { return lastCheckDay_; }
  // -1 when the window was not shown, 0 when it was. onShown (tests) runs
  // with the window before it is shown modally.
  int Execute(bool force, const std::function<void(TfrmVIDialogV5&)>& onShown = {});

  const std::string& ResultText() const { return resultText_; }
  const InstallerHandOff& InstallPath() const { return installPath_; }
  const std::vector<DataItem>& DataItems() const { return dataItems_; }
  const std::vector<CopyItem>& CopyItems() const { return copyItems_; }

 private:
  const VersionCheckRequest& request_;
  int lastCheckDay_ = 0;
  std::string resultText_;
  std::vector<DataItem> dataItems_;
  std::vector<CopyItem> copyItems_;
  InstallerHandOff installPath_;
};

class TfrmVIDialogV5 : public QDialog {
 public:
  enum Step { kCheck = 0, kUpdate = 1, kInstall = 2, kManual = 3 };

  TfrmVIDialogV5(const VersionCheckRequest& request, std::vector<DataItem> dataItems,
                 std::vector<CopyItem> copyItems, QWidget* parent = nullptr);
  ~TfrmVIDialogV5() override;

  void SetHistoryLink(const std::string& link);
  void SetHelpIndex(int index);
  void SetTitleBitmap(const QImage& bitmap);

  // The main button.
  void btnWeiterClick();
  void btnContactClick();
  void btnHistoryClick();

  Step CurrentStep() const { return step_; }
  int CheckDay() const { return checkDay_; }
  bool DoNotShowAgain() const;
  bool CopyError() const { return copyError_; }
  bool ReadError() const { return readError_; }
  bool NewerVersion() const { return newerVersion_; }
  bool NewMajorVersion() const { return newMajorVersion_; }
  const InstallerHandOff& Installer() const { return installer_; }
  QString LogText() const;
  QString StateText() const;
  QString MainButtonText() const;
  bool MainButtonEnabled() const;
  QString ServerVersionText() const;
  QString ServerProductText() const;
  QColor InstalledBoxColor() const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void BuildWidgets();
  void SetTexts();
  void Log(const std::string& text);
  void EnableButtons(bool idle);
  void MarkInfoMemo();
  void FitInfoMemo();
  void SetMainButton(const QString& text, Step step, int glyph);
  void SwitchToManualDownload();
  void RunCheck();
  void RunUpdate();
  void OnData(size_t index, const std::string& data);
  void OnDataError(size_t index, long code);
  void Evaluate();
  void CopyFailed(const std::string& text);
  std::string ItemListing() const;
  std::string Masked(std::string text) const;
  std::string DownloadUrl(const CopyItem& item) const;
  std::string WebRoot() const;
  void PaintState(platform::TColor fill, platform::TColor border, platform::TColor header);

  const VersionCheckRequest& request_;
  std::vector<DataItem> dataItems_;
  std::vector<CopyItem> copyItems_;
  std::string historyLink_;
  int helpIndex_ = 0;
  Step step_ = kCheck;
  bool newerVersion_ = false;
  bool newMajorVersion_ = false;
  bool dataReceived_ = false;
  bool readError_ = false;
  bool copyError_ = false;
  int checkDay_ = 0;
  VersionParts ownVersion_ = kNoVersion;
  VersionParts serverVersion_ = kNoVersion;
  VersionParts nextMajorVersion_ = kNoVersion;
  std::string remoteVersion_;
  std::string downloadHost_;
  std::string downloadFile_;
  InstallerHandOff installer_;

  controls::TDialogTitlePanelEx* dtpHeader_ = nullptr;
  QFrame* gbxVersionInt_ = nullptr;
  QFrame* gbxVersionExt_ = nullptr;
  QLabel* nphVersionInt_ = nullptr;
  QLabel* nphVersionExt_ = nullptr;
  QLabel* lblPNameInt_ = nullptr;
  QLabel* lblPVersionInt_ = nullptr;
  QLabel* lblPNameExt_ = nullptr;
  QLabel* lblPVersionExt_ = nullptr;
  QPlainTextEdit* dxMemoVersion_ = nullptr;
  QPlainTextEdit* dxMemoInfo_ = nullptr;
  QCheckBox* cedDoNotShowAgain_ = nullptr;
  QPushButton* btnHilfe_ = nullptr;
  QPushButton* btnHistory_ = nullptr;
  QPushButton* btnContact_ = nullptr;
  QPushButton* btnWeiter_ = nullptr;
  QPushButton* btnClose_ = nullptr;
};

}  // namespace varnis::service
