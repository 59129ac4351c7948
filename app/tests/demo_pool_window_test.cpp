// The main window on a copy of the demo data pool with the program's own
// data module, offscreen: what a user sees after the start when moving
// through the hazard catalogue.
#include "app/data_module.h"

#include "app/globals.h"
#include "app/main_window.h"
#include "app/settings.h"
#include "app/src/program_data_module.h"
#include "base/folder_templates.h"
#include "platform/testing/test_env.h"

#include <QApplication>
#include <QLabel>
#include <QTableView>
#include <QTreeView>

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

namespace varnis::app {
namespace {

namespace fs = std::filesystem;

class DemoPoolWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy(VARNIS_DEMO_POOL_DIR, folder_.path(), fs::copy_options::recursive);
    fs::remove(folder_.path() + "/Data/korvex.lck");
    DBState = 0;
    settings_.Dirs->SetVar("GlobalData", folder_.path(), true);
    settings_.Dirs->SetVar("DBDataPath", "%GlobalData%/Data", false);
    settings_.Dirs->SetVar("SYSDataPath", "%GlobalData%/SysData", false);
    settings_.Dirs->SetVar("GraphicPath", "Grafiken", false);
    TMainWindowHooks hooks;
    hooks.message = [](const QString&) {};
    hooks.arguments = {QStringLiteral("varnis4")};
    hooks.saveSettings = [](TOT_Einstellungen&) {};
    hooks.versionCheck = [](TfrmHaupt&, bool) { return std::string(); };
    // The start-up's order: loading, the window, the module, the caches,
    // the show and the first branches.
    DataLoading = true;
    window_ = std::make_unique<TfrmHaupt>(settings_, hooks);
    module_ = CreateProgramDataModule(settings_, *window_);
    ASSERT_EQ(DBState, 0);
    window_->AttachCaches(module_->Caches());
    window_->show();
    window_->OpenFirstBranches();
    QApplication::processEvents();
  }
  void TearDown() override {
    window_.reset();
    module_.reset();
    DBState = 0;
    DataLoading = false;
    CurrentDBName.clear();
    CurrentDBSuffix.clear();
  }

  // Every node of the hazard tree, parents before children.
  void EachNode(const std::function<void(const QModelIndex&)>& visit, const QModelIndex& parent = {}) {
    QAbstractItemModel* model = window_->cxDBSiGeGK->model();
    for (int r = 0; r < model->rowCount(parent); ++r) {
      const QModelIndex node = model->index(r, 0, parent);
      visit(node);
      EachNode(visit, node);
    }
  }

  varnis::testing::TempDir folder_;
  TOT_Einstellungen settings_;
  std::unique_ptr<TfrmHaupt> window_;
  std::unique_ptr<TStartupDataModule> module_;
};

TEST_F(DemoPoolWindow, EverySolutionShowsItsProvisionsAndRules) {
  auto* model = static_cast<TCatalogueTreeModel*>(window_->cxDBSiGeGK->model());
  int solutions = 0;
  EachNode([&](const QModelIndex& node) {
    if (model->Text(node, QStringLiteral("TT")) != QLatin1String("L")) return;
    ++solutions;
    window_->cxDBSiGeGK->setCurrentIndex(node);
    QApplication::processEvents();
    const QString name = model->Text(node, QStringLiteral("TextDat"));
    EXPECT_GT(window_->dxDBSiGeBE->model()->rowCount(), 0) << name.toStdString();
    EXPECT_GT(window_->dxDBSiGeRG->model()->rowCount(), 0) << name.toStdString();
    EXPECT_EQ(window_->lblSiGeLoesung->text(), name);
  });
  EXPECT_GE(solutions, 10);
}

}  // namespace
}  // namespace varnis::app
