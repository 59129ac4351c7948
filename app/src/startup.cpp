#include "app/startup.h"

#include "app/crash_report.h"
#include "app/globals.h"
#include "app/hint_pause.h"
#include "app/settings.h"
#include "base/debug_log.h"
#include "base/dialogs.h"
#include "base/paths.h"
#include "service/info_dialog.h"

#include <QApplication>
#include <QPointer>
#include <QProgressBar>
#include <QProxyStyle>

namespace varnis::app {

namespace {

// Hint timing of the program: tips come after 100 ms.
class HintTimingStyle : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returnData) const override {
    if (hint == SH_ToolTip_WakeUpDelay) return 100;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
  }
};

}  // namespace

int RunVarnis(TOT_Einstellungen& settings, TStartupFactories f) {
  QApplication::setApplicationDisplayName(QString::fromLatin1(kApplicationTitle));
  if (f.claimSingleInstance && !f.claimSingleInstance(QString::fromLatin1(kApplicationTitle))) {
    base::DebugLog("Varnis läuft bereits; die laufende Instanz wurde nach vorn geholt.");
    return 0;
  }
  if (f.configureCrashReporter) f.configureCrashReporter();
  if (f.initProgramHelp) f.initProgramHelp();
  if (dynamic_cast<HintTimingStyle*>(QApplication::style()) == nullptr)
    QApplication::setStyle(new HintTimingStyle(QApplication::style()->name()));
  // Hints go away after the program's hide pause.
  static QPointer<THintHidePause> hintPause;
  if (hintPause.isNull()) {
    hintPause = new THintHidePause(kHintHidePause, qApp);
    qApp->installEventFilter(hintPause);
  }

  settings.ApplPath = "%APPL%/";
  settings.WinDir = base::ExpandPathVariables("%WIN%", "");
  settings.TempDir = base::ExpandPathVariables("%TEMP%", "");
  settings.SkinName = "Blue";
  std::string setFile;
  LoadSettings(settings, "ALL", setFile);

  DataLoading = true;
  auto window = std::make_unique<TfrmHaupt>(settings, f.windowHooks);
  if (f.onMainWindow) f.onMainWindow(*window);
  service::TInfoDialog2& splash = *window->InfoDialog;
  splash.SetWaitTime(std::max(f.splashWaitTime, 1));
  splash.SetGaugeCaption(QStringLiteral("Lade Daten..."));
  splash.Show();
  window->OrderEMail = splash.GetOrderEMail();
  splash.UpdateStatus();

  std::unique_ptr<TStartupDataModule> data;
  if (f.createDataModule) data = f.createDataModule(settings, *window);
  // Loading is over, whatever it found: the splash may close.
  splash.SetFormCanClose(true);
  if (data) {
    data->SetProgressBar(window->piStatus);
    window->AttachCaches(data->Caches());
  }

  if (DBState == 3) {
    splash.ForceFormClose();
    const int result = f.runOptionsDialog ? f.runOptionsDialog(*window, 1) : base::mrCancel;
    if (result == base::mrOk && base::FileWritable(settings.SetFile)) SaveSettings(settings, "SET");
    window.reset();
    data.reset();
    return 0;
  }

  window->show();
  window->repaint();
  while (splash.GetIsVisible()) QCoreApplication::processEvents();
  // A window closed while the splash still showed (the user, or the close
  // after a database failure) has ended the program already: the message
  // loop would never hear of it (a quit before the loop runs is lost).
  if (!window->isVisible()) {
    window.reset();
    data.reset();
    return 0;
  }
  if (f.checkForUpdates) f.checkForUpdates(*window);
  if (DBState == 0) window->OpenFirstBranches();
  const int code = f.runMessageLoop ? f.runMessageLoop() : QApplication::exec();
  window.reset();
  data.reset();
  return code;
}

}  // namespace varnis::app
