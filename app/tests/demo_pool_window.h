// The main window over a data module on a private copy of the demo data
// pool, offscreen: the fixture of the search, the change stamp and the
// service commands. Message boxes are recorded, not shown.
#pragma once

#include "app/data_module.h"
#include "engine/components/engine_component.h"

#include "app/main_window.h"
#include "app/settings.h"
#include "platform/testing/test_env.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <string>

class QTreeView;

namespace varnis::app::test {

class TDemoPoolWindow {
 public:
  // hooks: what the test wants besides the recorders (its message and
  // messageDlg are replaced).
  explicit TDemoPoolWindow(TMainWindowHooks hooks = {});
  ~TDemoPoolWindow();

  std::string Pool() const { return folder_.path(); }
  std::string Data() const { return folder_.path() + "/Data/"; }
  std::string SysData() const { return folder_.path() + "/SysData/"; }

  // The node of a tree whose text is `text` (searched in the whole tree).
  QModelIndex Node(QTreeView* tree, const QString& text) const;

  TOT_Einstellungen settings;
  std::unique_ptr<TdmDB> db;
  std::unique_ptr<TfrmHaupt> window;
  QStringList messages;  // message and messageDlg texts, in order
  int dialogAnswer = 0;  // what messageDlg answers

 private:
  testing::TempDir folder_;
  korvex::TKORVEXEngine engine_;
};

}  // namespace varnis::app::test
