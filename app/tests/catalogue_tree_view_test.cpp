// The trees' incremental search, offscreen on the main window: typed text
// finds nodes inside collapsed branches (expanding them) without regard to
// case, from the focused node on and wrapping round; a character that
// matches nothing is dropped; the found node's detail page is shown.
#include "app/catalogue_tree_view.h"
#include "app/globals.h"
#include "app/main_window.h"
#include "app/settings.h"
#include "app/tests/catalogue_fixture.h"
#include "platform/core/registry_store.h"

#include <QApplication>
#include <QLabel>
#include <QStandardItemModel>
#include <QTest>

#include <gtest/gtest.h>

namespace varnis::app {
namespace {

class TreeSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DBState = 0;
    DataLoading = false;
    hooks_.message = [](const QString&) {};
    hooks_.arguments = {QStringLiteral("varnis4")};
    hooks_.saveSettings = [](TOT_Einstellungen&) {};
    hooks_.registry = &store_;
    window_ = std::make_unique<TfrmHaupt>(settings_, hooks_);
    window_->AttachCaches(fixture_.Caches());
    window_->show();
    window_->cxDBSiGeGK->setFocus();
    QApplication::processEvents();
  }
  void TearDown() override {
    window_.reset();
    CurrentDBName.clear();
  }
  QString Focused() const {
    return window_->cxDBSiGeGK->currentIndex().data(Qt::DisplayRole).toString();
  }
  // A new search: the gathered text starts again.
  void Type(const char* text) {
    auto* tree = static_cast<TCatalogueTreeView*>(window_->cxDBSiGeGK);
    tree->ResetSearch();
    QTest::keyClicks(tree, QString::fromUtf8(text));
  }

  TOT_Einstellungen settings_;
  TMainWindowHooks hooks_;
  platform::MemoryRegistryStore store_;
  test::TCatalogueFixture fixture_;
  std::unique_ptr<TfrmHaupt> window_;
};

TEST_F(TreeSearchTest, TypedTextFindsNodesInCollapsedBranches) {
  QTreeView* tree = window_->cxDBSiGeGK;
  tree->collapseAll();
  Type("abs");
  EXPECT_EQ(Focused(), "Absturz");
  EXPECT_TRUE(tree->isExpanded(tree->currentIndex().parent()));
  EXPECT_TRUE(tree->isExpanded(tree->currentIndex().parent().parent().parent()));
  // The focus handler ran: the hazard page shows the found node.
  EXPECT_EQ(window_->lblSiGeGefahr->text(), "Absturz");

  // Growing text stays on the match; a character that fits nothing is
  // dropped and the focus stays.
  QTest::keyClicks(tree, QStringLiteral("TUx"));
  EXPECT_EQ(Focused(), "Absturz");
  EXPECT_EQ(static_cast<TCatalogueTreeView*>(tree)->SearchText(), "absTU");

  // From the focused node on, wrapping round to the top.
  Type("ho");
  EXPECT_EQ(Focused(), "Hochbau");
  Type("EIGENE d");
  EXPECT_EQ(Focused(), "Eigene DB");
  Type("m");
  EXPECT_EQ(Focused(), "Maurerarbeiten");
}

TEST(TreeSearchOrder, DepthFirstFromTheStartWrappingRound) {
  QStandardItemModel model;
  auto* a = new QStandardItem("Alpha");
  auto* a1 = new QStandardItem("Beta eins");
  auto* a2 = new QStandardItem("Gamma");
  a->appendRow(a1);
  a->appendRow(a2);
  auto* b = new QStandardItem("Beta zwei");
  model.appendRow(a);
  model.appendRow(b);
  struct Case {
    QStandardItem* start;
    const char* text;
    QStandardItem* expected;
  };
  const Case cases[] = {
      {a, "beta", a1},         {a1, "beta", a1},     {a2, "beta", b},   {b, "beta e", a1},
      {nullptr, "GAM", a2},    {a, "delta", nullptr}, {a, "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const QModelIndex start = c.start != nullptr ? c.start->index() : QModelIndex();
    const QModelIndex found = TCatalogueTreeView::FindFrom(model, start, QString::fromUtf8(c.text));
    EXPECT_EQ(found, c.expected != nullptr ? c.expected->index() : QModelIndex());
  }
}

}  // namespace
}  // namespace varnis::app
