// The main window's side of the multi-user change stamp (change_stamp.h):
// the periodic check, the blinking status text and the reload command.
#include "app/main_window.h"

#include "app/change_stamp.h"
#include "app/globals.h"
#include "app/settings.h"
#include "base/debug_log.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>

namespace varnis::app {

namespace {
const QString kInfo = QStringLiteral("Info:");
const QString kReloadPlease = QStringLiteral("Info: !!! Bitte Datenbanken neu einlesen !!!");
}  // namespace

void TfrmHaupt::CreateChangeStamp() {
  // An empty file name switches the stamp off: CheckChangeStamp returns at once, and
  // WriteChangeStamp reports that the file cannot be created.
  const std::string sysData = settings_.GetSysDataPath();
  // Without a system-data folder there is no shared stamp; a relative name
  // would land in the working folder.
  changeStamp_ = std::make_unique<TChangeStamp>(
      sysData.starts_with('/') ? ChangeStampFileName(sysData) : std::string(), settings_.ComputerName);
  sbPanels[0]->setText(kInfo);
  // Both timers have the window as parent, so Qt deletes them with it.
  timDBRefresh = new QTimer(this);
  timDBRefresh->setObjectName(QStringLiteral("timDBRefresh"));
  timInfoBlink = new QTimer(this);
  timInfoBlink->setObjectName(QStringLiteral("timInfoBlink"));
  timInfoBlink->setInterval(500);
  QObject::connect(timDBRefresh, &QTimer::timeout, this, [this] { CheckChangeStamp(); });
  QObject::connect(timInfoBlink, &QTimer::timeout, this, [this] { timInfoBlinkTimer(); });
  QObject::connect(acDBRefresh, &QAction::triggered, this, [this] { acDBRefreshExecute(); });
  acDBRefresh->setToolTip(QStringLiteral("Aktualisieren der Datenbank"));
  acDBRefresh->setStatusTip(QStringLiteral("Neu einlesen der aktualisierten Datenbank"));
  // DBRefRate counts seconds and the timer milliseconds: 30 becomes 30000. At 0 or below the timer
  // is not started here, so the periodic check stays off.
  SetTimerInterval(*timDBRefresh, settings_.DBRefRate * 1000);
  if (settings_.DBRefRate > 0) timDBRefresh->start();
}

void TfrmHaupt::WriteChangeStamp() {
  if (changeStamp_->FileName().empty() || !changeStamp_->Write()) {
    // Write sets this flag itself, but it is not called when the file name is empty.
    LocalChange = true;
    hooks_.messageDlg(QStringLiteral("Kann Status-Datei nicht erzeugen!\r\n") +
                          QString::fromStdString(changeStamp_->FileName()),
                      base::TMsgDlgType::mtError, {base::TMsgDlgBtn::mbOK});
  }
}

void TfrmHaupt::CheckChangeStamp() {
  if (changeStamp_->FileName().empty()) return;
  switch (changeStamp_->Check()) {
    // A running blink goes on. Once this computer overwrites the stamp, Check finds nothing, yet
    // the other computer's change is still unread; the reload command stops the blink.
    case TChangeStamp::TCheck::kNothing:
      break;
    case TChangeStamp::TCheck::kChanged:
      // Check repeats kChanged until the reload, so this test keeps the log to one entry per
      // blink.
      if (!timInfoBlink->isActive()) {
        base::DebugLog("Änderungsstempel einer anderen Arbeitsstation gefunden");
        timInfoBlink->start();
      }
      break;
    case TChangeStamp::TCheck::kReadError:
      hooks_.messageDlg(QStringLiteral("Kann Datei nicht lesen!\r\n") +
                            QString::fromStdString(changeStamp_->FileName()),
                        base::TMsgDlgType::mtError, {base::TMsgDlgBtn::mbOK});
      break;
  }
}

void TfrmHaupt::timInfoBlinkTimer() { sbPanels[0]->setText(sbPanels[0]->text() != kInfo ? kInfo : kReloadPlease); }

void TfrmHaupt::acDBRefreshExecute() {
  // Has to come first, or a later tick could overwrite the progress text.
  timInfoBlink->stop();
  QApplication::setOverrideCursor(Qt::WaitCursor);
  piStatus->setValue(0);
  sbPanels[0]->setText(QStringLiteral("Info: Datenbank wird neu gelesen..."));
  piStatus->show();
  // Paints now, because the reload below keeps control from the event loop.
  repaint();
  // Called before the data is read, so that a stamp another computer writes during the reload is
  // newer than lastLoad_ and is reported by the next check.
  changeStamp_->Reloaded(settings_.ComputerName);
  try {
    if (caches_.ReloadAll) caches_.ReloadAll();
    ShowAllColumns(false);
    ShowDefaultColumns();
    ClearGKLabels();
    ClearUNLabels();
    ClearSymbolLabels();
  } catch (...) {
    // Repeats the clean-up of the normal path before rethrowing; otherwise the wait cursor and the
    // progress bar would outlast a failed reload.
    if (caches_.EnableControls) caches_.EnableControls();
    sbPanels[0]->setText(kInfo);
    piStatus->hide();
    QApplication::restoreOverrideCursor();
    throw;
  }
  if (caches_.EnableControls) caches_.EnableControls();
  sbPanels[0]->setText(kInfo);
  piStatus->hide();
  QApplication::restoreOverrideCursor();
}

}  // namespace varnis::app
