// TfrmOptions ("Varnis Optionen"): the program's options dialog, and
// TfrmBGInfoPath ("BG BAU Info-CD"), the small dialog that asks for the
// folder of the insurers' information CD.
//
// The options dialog edits the settings object: colour scheme (applied to
// the main window at once while choosing, restored by "Abbrechen"),
// database refresh rate, automatic selection of provisions and rules, the
// beep of the hand-over, the default symbol size, the info-CD folder and
// the global data folder (the persistent path variable "GlobalData" of the
// shared SET file); its service page runs the main window's info,
// diagnosis and version-check commands. Nothing but the skin changes before
// OK. After OK the caller reads DataPathChanged: a changed data folder
// takes effect only after a restart, so the main window then closes.
//
// Data folders are compared exactly after canonicalisation (symbolic links
// and "." / ".." resolved, no trailing "/"): on Linux two folders may differ
// only in the case of their letters.
//
// Message boxes and the folder browser go through TOptionsHooks, so tests
// answer them. GUI thread only; created by the caller, shown modally and
// freed by it.
#pragma once

#include "base/message_boxes.h"

#include <QDialog>
#include <QString>

#include <functional>
#include <string>

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QVBoxLayout;

namespace varnis::controls {
class TmxContainer;
}

namespace varnis::app {

class TfrmHaupt;
class TOT_Einstellungen;

struct TOptionsHooks {
  // Default: base::MessageDlg.
  std::function<int(const QString&, base::TMsgDlgType, base::TMsgDlgButtons)> messageDlg;
  // The folder browser: starts at `start`, shows `status`; the chosen folder
  // or empty (default: QFileDialog::getExistingDirectory).
  std::function<QString(const QString& start, const QString& status)> browseFolder;
  // The mount table the info-CD dialog reads for the CD drive (default:
  // the process's).
  std::string mountTable;
};

// The refresh rate of its text: the number, 60 when the text is none.
int ParseRefreshRate(const QString& text);

// The folder in the form two folders are compared in (canonical when it
// exists, else cleaned; no trailing "/").
QString ComparableFolder(const QString& folder);

class TfrmOptions : public QDialog {
 public:
  TfrmOptions(TfrmHaupt& main, TOT_Einstellungen& settings, TOptionsHooks hooks = {}, QWidget* parent = nullptr);
  ~TfrmOptions() override;

  // Shows the page of that tag (0 program, 1 paths, 2 service).
  void SelectPage(int Tag);
  int CurrentPage() const;
  // True after OK when the global data folder was changed.
  bool DataPathChanged() const { return dataPathChanged_; }
  const QString& InitialSkin() const { return initialSkin_; }

  // The folder check of a new global data folder: NewPath when every folder
  // that depends on it exists or the user wants it anyway, else the current
  // expanded "GlobalData".
  QString CheckGlobalDataPath(const QString& NewPath);
  void ApplyColors();

  // OK and "Abbrechen" as their buttons do.
  void bbtOKClick();
  void bbtCancelClick();

  // --- components, by their names ---
  QComboBox* cbSkins;
  QComboBox* dxDBRefreshRate;
  QCheckBox *dxBestCheck, *dxRegelWCheck, *dxTransferBeep;
  QSpinBox *dxSymbolHeight, *dxSymbolWidth;
  QLineEdit *bedBGInfoPath, *bedGlobalDataPath;
  QPushButton *btnBGInfoPath, *btnGlobalDataPath;
  controls::TmxContainer* mxcAdminNeeded;
  controls::TmxContainer* mxcMenu;
  QLabel* lblHeader;
  QStackedWidget* pcOptions;
  QPushButton *bbtOK, *bbtCancel;
  QPushButton *btnInfo, *btnDiagnose, *btnUpdates;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void BuildNavButtons(const QString& Separators);
  void NavButtonClick(int tag);
  void SkinChosen(const QString& name);
  QString ExpandedGlobalData() const;

  TfrmHaupt& main_;
  TOT_Einstellungen& settings_;
  TOptionsHooks hooks_;
  QString initialSkin_;
  bool dataPathChanged_ = false;
  QString globalDataAtFocus_;  // the edit's text when it got the focus
  std::vector<QAbstractButton*> navButtons_;
  QVBoxLayout* navLayout_ = nullptr;
};

class TfrmBGInfoPath : public QDialog {
 public:
  explicit TfrmBGInfoPath(TOptionsHooks hooks = {}, QWidget* parent = nullptr);

  // Leaving the edit: a folder that is not found gives the notice (the
  // folder is taken all the same).
  void CheckFolder();

  QLineEdit* bedBGInfoPath;
  QPushButton *bbtOK, *bbtCancel;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  TOptionsHooks hooks_;
};

}  // namespace varnis::app
