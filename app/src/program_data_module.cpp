// The program's data module as the start-up holds it: the engine, the data
// module and the gauge it reports to.
//
// The engine's headers come before any Qt header: Qt defines "slots" as a
// macro, a name the engine uses.
#include "app/data_module.h"
#include "engine/components/engine_component.h"

#include "app/main_window.h"
#include "app/settings.h"
#include "app/src/program_data_module.h"
#include "base/debug_log.h"
#include "base/message_boxes.h"
#include "service/info_dialog.h"

#include <QCoreApplication>
#include <QProgressBar>

#include <algorithm>

namespace varnis::app {

namespace {

// The data module's gauge: the splash's while the module loads at start,
// the status bar's afterwards.
class TStartupProgress : public TDataModuleProgress {
 public:
  // Keeps a reference only, so the splash has to outlive the gauge, even after a bar has taken
  // over the progress.
  explicit TStartupProgress(service::TInfoDialog2& splash) : splash_(splash) {}
  // From here on progress goes to the bar; a null pointer sends it back to the splash.
  void SetBar(QProgressBar* bar) { bar_ = bar; }

  void SetMaximum(int maximum) override {
    // At least 1, because SetPosition divides by it.
    maximum_ = std::max(maximum, 1);
    if (bar_ != nullptr) bar_->setMaximum(maximum_);
  }
  void SetPosition(int position) override {
    if (bar_ != nullptr) {
      // The bar hides at both ends: with a maximum of 110 it shows at 55 and disappears at 0 and
      // 110.
      bar_->setVisible(position > 0 && position < maximum_);
      bar_->setValue(position);
      bar_->repaint();
    } else {
      // The splash takes percent, so position 55 of 110 becomes 5500 / 110 = 50.
      splash_.SetProgress(position * 100 / maximum_);
    }
    // Keeps the window painting during a long load, but holds back user input so that no command
    // starts in between.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  }
  void SetStatusText(const std::string& text) override {
    splash_.SetGaugeCaption(QString::fromStdString(text));
    splash_.UpdateStatus();
  }
  void SetFormCanClose(bool canClose) override { splash_.SetFormCanClose(canClose); }

 private:
  service::TInfoDialog2& splash_;
  QProgressBar* bar_ = nullptr;
  int maximum_ = 110;
};

// The program's data module with the engine it runs on.
class TProgramDataModule : public TStartupDataModule {
 public:
  // Members are built in the order of their declaration, so the gauge is ready when the data
  // module gets its address. The window's InfoDialog is dereferenced and must exist by now.
  TProgramDataModule(TOT_Einstellungen& settings, TfrmHaupt& window)
      : dataPath_(settings.GetDBDataPath()),
        progress_(*window.InfoDialog),
        db_(DataModuleOptions(settings, QCoreApplication::applicationDirPath().toStdString() + "/"), &progress_,
            WindowHooks(window)) {
    db_.DataModuleCreate();
  }

  // The result points into db_ and must not be used after this object is gone.
  TCatalogueCaches Caches() override { return WindowCaches(db_, dataPath_); }
  void SetProgressBar(QProgressBar* bar) override { progress_.SetBar(bar); }

 private:
  // The engine must outlive the module (declared first, destroyed last).
  korvex::TKORVEXEngine engine_;
  std::string dataPath_;
  TStartupProgress progress_;
  TdmDB db_;
};

}  // namespace

// Hands out pointers to the module's tables and lambdas that capture it by reference, so db has to
// outlive each copy of the result.
TCatalogueCaches WindowCaches(TdmDB& db, const std::string& dbDataPath) {
  TCatalogueCaches caches;
  caches.GK = &db.kbmGK;
  caches.UN = &db.kbmUN;
  caches.AT = &db.kbmAT;
  caches.SY = &db.kbmSY;
  caches.BETemp = &db.kbmBETemp;
  caches.RGTemp = &db.kbmRGTemp;
  caches.ADTemp = &db.kbmADTemp;
  caches.SetCurrentGKDB = [&db] { db.SetCurrentGKDB(); };
  caches.SetCurrentUNDB = [&db] { db.SetCurrentUNDB(); };
  caches.SetCurrentATDB = [&db] { db.SetCurrentATDB(); };
  caches.GKRecordMoved = [&db] { db.dsGKDataChange(); };
  caches.ATRecordMoved = [&db] { db.dsATDataChange(); };
  caches.BE = &db.kbmBE;
  caches.RG = &db.kbmRG;
  caches.AD = &db.kbmAD;
  caches.AC = &db.kbmAC;
  // The steps run in this order, and SetControlsEnabled(22) is not among them; that is the
  // separate EnableControls call.
  caches.ReloadAll = [&db] {
    db.SetControlsEnabled(11);
    db.LoadAll("");
    db.EmptyBERGTemp();
  };
  caches.EnableControls = [&db] { db.SetControlsEnabled(22); };
  caches.DBDataPath = dbDataPath;
  caches.DataModule = &db;
  return caches;
}

// The hooks capture the window by reference, so it must outlive the data module that holds them.
TDataModuleHooks WindowHooks(TfrmHaupt& window) {
  TDataModuleHooks hooks;
  hooks.ShowError = [](const std::string& text) {
    // Logged before the dialog opens, so the text is on record while the message still waits for
    // the user.
    base::DebugLog(text);
    base::MessageDlg(QString::fromStdString(text), base::TMsgDlgType::mtError, {base::TMsgDlgBtn::mbOK});
  };
  hooks.ShowWarning = [](const std::string& text) {
    base::DebugLog(text);
    base::MessageDlg(QString::fromStdString(text), base::TMsgDlgType::mtWarning, {base::TMsgDlgBtn::mbOK});
  };
  hooks.DetermineFocusedGKDatabase = [&window] { window.DetermineGKDatabase(); };
  hooks.DetermineFocusedUNDatabase = [&window] { window.DetermineUNDatabase(); };
  // Both selections reuse the grid header click, with 0 for the provisions and 1 for the rules.
  hooks.SelectAllProvisions = [&window] { window.GridHeaderClick(0); };
  hooks.SelectAllRules = [&window] { window.GridHeaderClick(1); };
  hooks.FocusedGKNode = [&window] { return window.FocusedGKNode(); };
  return hooks;
}

// The caller owns the module, and with it the engine; settings and window must be set up
// beforehand.
std::unique_ptr<TStartupDataModule> CreateProgramDataModule(TOT_Einstellungen& settings, TfrmHaupt& window) {
  return std::make_unique<TProgramDataModule>(settings, window);
}

}  // namespace varnis::app
