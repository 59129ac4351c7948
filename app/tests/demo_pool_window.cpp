/*
 * Builds a running main window over a throwaway copy of the demo pool, so that a test may write to
 * its data. The constructor copies the pool, resets the process-wide flags, points the settings
 * and the data module at the copy, and shows the window last. The destructor takes this down from
 * the window to the module and then clears the globals for the next test.
 */
#include "app/tests/demo_pool_window.h"

#include "app/globals.h"
#include "app/src/program_data_module.h"

#include <QTreeView>

#include <filesystem>

namespace varnis::app::test {

namespace fs = std::filesystem;

TDemoPoolWindow::TDemoPoolWindow(TMainWindowHooks hooks) {
  fs::copy(VARNIS_DEMO_POOL_DIR, folder_.path(), fs::copy_options::recursive);
  // The copy must start without this file; remove() just returns false when there is none.
  fs::remove(Data() + "korvex.lck");
  DBState = 0;
  DataLoading = false;
  LocalChange = false;
  settings.Dirs->SetVar("GlobalData", folder_.path(), true);
  settings.Dirs->SetVar("DBDataPath", "%GlobalData%/Data", false);
  settings.Dirs->SetVar("SysDataPath", "%GlobalData%/SysData", false);
  settings.SkinName = "Blue";
  settings.Width = 1100;
  settings.Height = 860;

  TDataModuleOptions options;
  options.DataPath = Data();
  options.GraphicPath = "Grafiken";
  options.GraphicFolder = Data() + "Grafiken";
  options.TablePassword = ReadTablePassword(fs::path(VARNIS_TABLE_PASSWORD_FILE).parent_path().string());
  db = std::make_unique<TdmDB>(options);
  db->DataModuleCreate();

  hooks.message = [this](const QString& text) { messages << text; };
  hooks.messageDlg = [this](const QString& text, base::TMsgDlgType, base::TMsgDlgButtons) {
    messages << text;
    return dialogAnswer;
  };
  if (hooks.arguments.isEmpty()) hooks.arguments = {QStringLiteral("varnis4")};
  if (!hooks.saveSettings) hooks.saveSettings = [](TOT_Einstellungen&) {};
  window = std::make_unique<TfrmHaupt>(settings, std::move(hooks));
  window->AttachCaches(WindowCaches(*db, Data()));
  window->show();
}

TDemoPoolWindow::~TDemoPoolWindow() {
  // The window goes before the module because its caches were made from *db.
  window.reset();
  db.reset();
  DataLoading = false;
  LocalChange = false;
  CurrentDBName.clear();
  CurrentDBSuffix.clear();
}

QModelIndex TDemoPoolWindow::Node(QTreeView* tree, const QString& text) const {
  // The search stops at the first hit in tree order; an unknown text gives an invalid index.
  const QModelIndexList found = tree->model()->match(tree->model()->index(0, 0), Qt::DisplayRole, text, 1,
                                                     Qt::MatchExactly | Qt::MatchRecursive);
  return found.isEmpty() ? QModelIndex() : found.first();
}

}  // namespace varnis::app::test
