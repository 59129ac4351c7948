// The catalogue trees and the detail pages: labels, memos and level colours
// read back from the rendered widgets, own records in blue, the symbol
// preview with its fallbacks, the grids' header click, the context menus per
// level and the opening of the first branches.
#include "app/globals.h"
#include "app/main_window.h"
#include "app/settings.h"
#include "app/tests/catalogue_fixture.h"
#include "base/dialog_style.h"
#include "controls/amemo.h"
#include "controls/container.h"
#include "platform/testing/test_env.h"
#include "platform/ui/qt_color.h"

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QItemSelectionModel>
#include <QLabel>
#include <QTableView>
#include <QTreeView>

#include <filesystem>

#include <gtest/gtest.h>

namespace varnis::app {
namespace {

using platform::ToQRgb;

// Gives each test its own window over freshly filled tables. Tests move the focus in a tree or
// call a window command, then read the widgets back.
class CataloguePagesTest : public ::testing::Test {
 protected:
  // The order matters: the data path must be set before Caches() passes it on, and hooks and
  // settings must be ready before the window is constructed with them.
  void SetUp() override {
    DBState = 0;
    DataLoading = false;
    // The trailing slash is needed because paths are joined by plain concatenation, as in dataPath
    // + "Grafiken/absturz.png".
    fixture_.dataPath = folder_.File("data") + "/";
    hooks_.message = [](const QString&) {};
    hooks_.arguments = {QStringLiteral("varnis4")};
    hooks_.saveSettings = [](TOT_Einstellungen&) {};
    settings_.SkinName = "Blue";
    settings_.Width = 1100;
    settings_.Height = 860;
    window_ = std::make_unique<TfrmHaupt>(settings_, hooks_);
    window_->AttachCaches(fixture_.Caches());
    window_->show();
  }
  // The window goes first, while the tables it points to still exist. The globals outlive a test,
  // so what focusing a node wrote into them is cleared for the next one.
  void TearDown() override {
    window_.reset();
    DataLoading = false;
    CurrentDBName.clear();
    CurrentDBSuffix.clear();
    platform::ResetSystemColors();
  }

  // The node of a tree whose text is `text` (searched in the whole tree).
  QModelIndex Node(QTreeView* tree, const QString& text) {
    // The search starts at the first top-level row and stops at the first hit, so of several nodes
    // with the same text only the first is found. No hit gives an invalid index.
    const QModelIndexList found = tree->model()->match(tree->model()->index(0, 0), Qt::DisplayRole, text, 1,
                                                       Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? QModelIndex() : found.first();
  }
  // A failed ASSERT leaves only this helper; the calling test carries on with the old focus.
  // Focusing the node that is already current triggers no change either.
  void Focus(QTreeView* tree, const QString& text) {
    const QModelIndex node = Node(tree, text);
    ASSERT_TRUE(node.isValid()) << text.toStdString();
    tree->setCurrentIndex(node);
  }
  // The ground of a label, read where its text does not reach.
  static QRgb Ground(QLabel* label) {
    // Reads two pixels from the right edge at half height, so a 100 by 20 label is read at (98,
    // 10). The mask drops the alpha byte, as Rgb does, so that only colours are compared.
    const QImage image = label->grab().toImage();
    return image.pixel(image.width() - 2, image.height() / 2) & 0xFFFFFF;
  }
  static QRgb Rgb(TColor color) { return ToQRgb(color) & 0xFFFFFF; }

  testing::TempDir folder_;
  TOT_Einstellungen settings_;
  TMainWindowHooks hooks_;
  test::TCatalogueFixture fixture_;
  // Declared last and therefore destroyed first, before the settings, hooks and tables it was
  // given.
  std::unique_ptr<TfrmHaupt> window_;
};

TEST_F(CataloguePagesTest, EachHazardLevelShowsItsLabelsMemoAndColour) {
  TfrmHaupt& w = *window_;
  QLabel* labels[4] = {w.lblSiGeGewerk, w.lblSiGeTaetig, w.lblSiGeGefahr, w.lblSiGeLoesung};
  // Index 0 is the database, which has no label, so memo m belongs to label m - 1.
  controls::TAMemo* memos[5] = {w.dxSiGeGKMemoDB, w.dxSiGeGKMemoGEW, w.dxSiGeGKMemoTAT, w.dxSiGeGKMemoGEF,
                                w.dxSiGeGKMemoLOS};
  struct Case {
    const char* node;
    int memo;        // the one memo shown
    const char* memoText;
    TColor colour;
    const char* texts[4];
    const char* subtitle;
    bool send;
  };
  // The cases walk down one branch to its solution and then jump back to the trade, which shows
  // whether the labels and memo of the deeper levels are cleared again.
  const Case cases[] = {
      {"Hochbau", 0, "Datenbank Hochbau", kLevelColorDatabase, {"", "", "", ""}, "", false},
      {"Maurerarbeiten", 1, "Gewerk Maurer", kLevelColorTrade, {"Maurerarbeiten", "", "", ""}, "1.1", false},
      {"Mauern", 2, "Tätigkeit Mauern", kLevelColorActivity, {"Maurerarbeiten", "Mauern", "", ""}, "1.1.1", false},
      {"Absturz", 3, "Gefährdung Absturz", kLevelColorHazard, {"Maurerarbeiten", "Mauern", "Absturz", ""},
       "1.1.1.1", false},
      {"Geländer", 4, "Lösung Geländer", kLevelColorSolution,
       {"Maurerarbeiten", "Mauern", "Absturz", "Geländer"}, "1.1.1.1.a", true},
      {"Maurerarbeiten", 1, "Gewerk Maurer", kLevelColorTrade, {"Maurerarbeiten", "", "", ""}, "1.1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.node);
    Focus(w.cxDBSiGeGK, c.node);
    // isHidden reports only an explicit hide, so the check does not depend on whether the parent
    // widgets are on screen.
    for (int m = 0; m < 5; ++m) EXPECT_EQ(!memos[m]->isHidden(), m == c.memo) << m;
    EXPECT_EQ(memos[c.memo]->toPlainText(), c.memoText);
    EXPECT_EQ(w.pnlSiGeMemoBG->RenderImage().pixel(1, 1) & 0xFFFFFF, Rgb(c.colour));
    const QImage memo = memos[c.memo]->grab().toImage();
    // Taken close to the bottom right corner, away from the short text at the top.
    EXPECT_EQ(memo.pixel(memo.width() - 4, memo.height() - 4) & 0xFFFFFF, Rgb(c.colour));
    for (int l = 0; l < 4; ++l) {
      EXPECT_EQ(labels[l]->text(), c.texts[l]) << l;
      // Only the focused level's label is coloured (the database has none).
      const bool focusedLevel = c.memo == l + 1;
      // With "Mauern" memo 2 is shown, so label 1 is coloured, while label 0 keeps the text
      // "Maurerarbeiten" on white.
      EXPECT_EQ(Ground(labels[l]), focusedLevel ? Rgb(c.colour) : Rgb(platform::clWhite)) << l;
    }
    // The title stays the name of the database at whatever depth the focus is, as does
    // CurrentDBName below.
    EXPECT_EQ(w.lblTitle->text(), "Hochbau");
    EXPECT_EQ(w.lblSubTitle->text(), c.subtitle);
    EXPECT_EQ(w.lblSubTitle->isHidden(), std::string(c.subtitle).empty());
    EXPECT_EQ(w.acSendToKDXmGW->isEnabled(), c.send);
    EXPECT_EQ(w.acSendToKDXoGW->isEnabled(), c.send);
    EXPECT_EQ(CurrentDBName, "Hochbau");
  }
}

TEST_F(CataloguePagesTest, EachDocumentationLevelShowsItsLabelsMemoAndColour) {
  TfrmHaupt& w = *window_;
  w.tcHauptChange(1);
  QLabel* labels[5] = {w.lblUnterAnlage, w.lblUnterBauteil, w.lblUnterArbeit, w.lblUnterGefahr, w.lblUnterLoesung};
  controls::TAMemo* memos[6] = {w.dxUnterUNMemoDB,  w.dxUnterUNMemoANL, w.dxUnterUNMemoBAU,
                                w.dxUnterUNMemoARB, w.dxUnterUNMemoGEF, w.dxUnterUNMemoLOS};
  struct Case {
    const char* node;
    // Serves twice: it is the index of the memo shown and the number of labels filled.
    int level;
    TColor colour;
  };
  const Case cases[] = {
      {"Unterlage", 0, kLevelColorDatabase}, {"Dach", 1, kLevelColorTrade},
      {"Dachrinne", 2, kLevelColorComponent}, {"Reinigen", 3, kLevelColorActivity},
      {"Absturz", 4, kLevelColorHazard},      {"Anseilen", 5, kLevelColorSolution},
      {"Dach", 1, kLevelColorTrade},  // from a solution back to the installation
  };
  const char* path[5] = {"Dach", "Dachrinne", "Reinigen", "Absturz", "Anseilen"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.node);
    Focus(w.cxDBUnterUN, c.node);
    for (int m = 0; m < 6; ++m) EXPECT_EQ(!memos[m]->isHidden(), m == c.level) << m;
    EXPECT_EQ(w.pnlUnterMemoBG->RenderImage().pixel(1, 1) & 0xFFFFFF, Rgb(c.colour));
    for (int l = 0; l < 5; ++l) {
      // For "Reinigen" at level 3, labels 0 to 2 read "Dach", "Dachrinne", "Reinigen" and the
      // other two are empty. Only label 2, the last one filled, is coloured.
      EXPECT_EQ(labels[l]->text(), l < c.level ? path[l] : "") << l;
      EXPECT_EQ(Ground(labels[l]), l + 1 == c.level ? Rgb(c.colour) : Rgb(platform::clWhite)) << l;
    }
    EXPECT_EQ(w.acSendToKDXmGW->isEnabled(), c.level == 5);
  }
}

TEST_F(CataloguePagesTest, OwnRecordsAreDrawnBlue) {
  TfrmHaupt& w = *window_;
  // Rows inside closed branches have no visible rectangle to grab, so the tree is opened and the
  // pending events are handled first.
  w.cxDBSiGeGK->expandAll();
  QApplication::processEvents();
  auto bluePixels = [&](const QString& text) {
    // visualRect answers in viewport coordinates, which is why the viewport is grabbed and not the
    // tree itself.
    const QRect rect = w.cxDBSiGeGK->visualRect(Node(w.cxDBSiGeGK, text));
    const QImage image = w.cxDBSiGeGK->viewport()->grab(rect).toImage();
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 20; x < image.width(); ++x) {  // right of the image
        const QRgb p = image.pixel(x, y);
        // Counts strong blue only: white fails on its red and green, black on its blue, and pale
        // pixels at the edges of the letters drop out too.
        if (qBlue(p) > 180 && qRed(p) < 90 && qGreen(p) < 90) ++count;
      }
    return count;
  };
  // A loose lower bound, since the exact number of pixels depends on the font and its rendering.
  EXPECT_GT(bluePixels("Eigene Arbeiten"), 10);
  EXPECT_EQ(bluePixels("Maurerarbeiten"), 0);
}

TEST_F(CataloguePagesTest, TheAddressGridsSortedColumnHasItsOwnGround) {
  TfrmHaupt& w = *window_;
  w.tcHauptChange(2);
  // Without a selection or a current cell, no highlight covers the ground that is to be read.
  w.dxDBAddrAD->clearSelection();
  w.dxDBAddrAD->setCurrentIndex({});
  QApplication::processEvents();
  const QColor sorted = platform::ToQColor(base::ReduceLuminance(base::SortColumnColor(), 231));
  // The right end of a cell, clear of its text, in the town and the name
  // column of the second row.
  auto ground = [&](int column) {
    const QRect cell = w.dxDBAddrAD->visualRect(w.dxDBAddrAD->model()->index(1, column));
    return w.dxDBAddrAD->viewport()->grab(cell).toImage().pixelColor(cell.width() - 3, cell.height() / 2);
  };
  // An ASSERT, because the two checks after it only make sense if the grid starts out sorted by
  // the town column.
  ASSERT_EQ(w.dxDBAddrAD->horizontalHeader()->sortIndicatorSection(), 1);
  EXPECT_EQ(ground(1), sorted);
  EXPECT_NE(ground(0), sorted);
  // Sorted by the name, the name column takes the ground.
  w.dxDBAddrAD->sortByColumn(0, Qt::AscendingOrder);
  QApplication::processEvents();
  EXPECT_EQ(ground(0), sorted);
  EXPECT_NE(ground(1), sorted);
}

TEST_F(CataloguePagesTest, SymbolPreviewAndItsFallbacks) {
  TfrmHaupt& w = *window_;
  w.tcHauptChange(3);
  namespace fs = std::filesystem;
  // The same relative path that symbol S3 carries in PICPATH, placed below the fixture's data
  // path.
  const std::string picture = fixture_.dataPath + "Grafiken/absturz.png";
  // QImage::save creates no folders, so the folder must exist beforehand.
  fs::create_directories(fs::path(picture).parent_path());
  // 30 wide and 20 high; the unequal sides show that the size label puts the height first, "20 *
  // 30".
  QImage image(30, 20, QImage::Format_RGB32);
  image.fill(Qt::red);
  ASSERT_TRUE(image.save(QString::fromStdString(picture)));
  // Set after the window was built, so the fallback below is found only if the window reads this
  // very settings object when it needs the path.
  settings_.ApplPath = folder_.File("prog") + "/";
  fs::create_directories(settings_.ApplPath);

  Focus(w.cxDBSymbST, "Absturzgefahr");
  EXPECT_FALSE(w.imgSymbol->isHidden());
  EXPECT_EQ(w.lblGraphicType->text(), "BITMAP");
  EXPECT_EQ(w.lblGraphicSize->text(), "20 * 30");
  EXPECT_EQ(w.lblSymbName->text(), "absturz.png");
  EXPECT_EQ(w.lblSymbName->toolTip(), QString::fromStdString(picture));
  EXPECT_EQ(w.lblSymbGroup->text(), "Warnzeichen");
  EXPECT_EQ(Ground(w.lblSymbGroup), Rgb(kLevelColorHazard));
  EXPECT_TRUE(w.acSymbolCopy->isEnabled());

  // The file is gone: the program folder's NOTFOUND.WMF stands in.
  fs::remove(picture);
  // The format is named because QImage::save would otherwise derive it from the WMF suffix.
  ASSERT_TRUE(image.save(QString::fromStdString(settings_.ApplPath + "NOTFOUND.WMF"), "PNG"));
  // The focus has to leave the symbol and return, since setting the current node again would not
  // reload the preview.
  Focus(w.cxDBSymbST, "Warnzeichen");
  Focus(w.cxDBSymbST, "Absturzgefahr");
  EXPECT_FALSE(w.lblGraphicType->text().isEmpty());  // found and read (a PNG under a WMF name)
  EXPECT_EQ(w.lblSymbName->text(), "NOTFOUND.WMF");
  EXPECT_EQ(w.lblSymbName->toolTip(), QString::fromStdString(settings_.ApplPath + "NOTFOUND.WMF"));

  // Neither is there: no picture, the name label still names the file.
  fs::remove(settings_.ApplPath + "NOTFOUND.WMF");
  Focus(w.cxDBSymbST, "Warnzeichen");
  Focus(w.cxDBSymbST, "Absturzgefahr");
  EXPECT_TRUE(w.imgSymbol->isHidden());
  EXPECT_EQ(w.lblSymbName->text(), "NOTFOUND.WMF");
  EXPECT_EQ(w.lblGraphicType->text(), "");

  Focus(w.cxDBSymbST, "Symbole");  // the top level: white group label, no file
  EXPECT_EQ(Ground(w.lblSymbGroup), Rgb(platform::clWhite));
  EXPECT_EQ(w.lblSymbName->text(), "");
}

TEST_F(CataloguePagesTest, HeaderClickSelectsAllRowsButThePlaceholder) {
  TfrmHaupt& w = *window_;
  struct Case {
    QTableView* grid;
    std::vector<int> selected;
  };
  // Two rows selected in the first grid leave acBGInfoCD disabled; the single row of the second
  // enables it.
  const Case cases[] = {{w.dxDBSiGeBE, {0, 2}}, {w.dxDBSiGeRG, {1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.grid->objectName().toStdString());
    QHeaderView* header = c.grid->horizontalHeader();
    const int section = c.grid == w.dxDBSiGeBE ? 2 : 2;
    // Emits the header's signal directly, which spares the test a simulated mouse click at a
    // section's position.
    emit header->sectionClicked(section);
    std::vector<int> rows;
    for (const QModelIndex& r : c.grid->selectionModel()->selectedRows()) rows.push_back(r.row());
    // selectedRows promises no order, so the rows are sorted before the comparison.
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, c.selected);
    EXPECT_EQ(w.acBGInfoCD->isEnabled(), c.selected.size() == 1);
  }
}

TEST_F(CataloguePagesTest, ContextMenusEnableTheNewCommandsOfTheLevel) {
  TfrmHaupt& w = *window_;
  struct Case {
    QTreeView* tree;
    const char* node;
    std::vector<QAction*> actions;
    std::vector<bool> enabled;
  };
  // Listed from the top level down, so a command's index is the level it creates. It is enabled up
  // to one level below the focused node: "Mauern" at level 2 allows 0 to 3, and a solution allows
  // all.
  const std::vector<QAction*> gk = {w.acGKDBNew, w.acGKGewNew, w.acGKTatNew, w.acGKGefNew, w.acGKLosNew};
  const std::vector<QAction*> un = {w.acUNDBNew, w.acUNAnlNew, w.acUNBauNew, w.acUNArbNew, w.acUNGefNew, w.acUNLosNew};
  const Case cases[] = {
      {w.cxDBSiGeGK, "Hochbau", gk, {true, true, false, false, false}},
      {w.cxDBSiGeGK, "Maurerarbeiten", gk, {true, true, true, false, false}},
      {w.cxDBSiGeGK, "Mauern", gk, {true, true, true, true, false}},
      {w.cxDBSiGeGK, "Absturz", gk, {true, true, true, true, true}},
      {w.cxDBSiGeGK, "Geländer", gk, {true, true, true, true, true}},
      {w.cxDBUnterUN, "Unterlage", un, {true, true, false, false, false, false}},
      {w.cxDBUnterUN, "Dach", un, {true, true, true, false, false, false}},
      {w.cxDBUnterUN, "Dachrinne", un, {true, true, true, true, false, false}},
      {w.cxDBUnterUN, "Reinigen", un, {true, true, true, true, true, false}},
      {w.cxDBUnterUN, "Absturz", un, {true, true, true, true, true, true}},
      {w.cxDBUnterUN, "Anseilen", un, {true, true, true, true, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.node);
    Focus(c.tree, c.node);
    QMenu* menu = w.PrepareContextMenu(c.tree);
    EXPECT_EQ(menu, c.tree == w.cxDBSiGeGK ? w.bpopGK : w.bpopUN);
    for (std::size_t i = 0; i < c.actions.size(); ++i) EXPECT_EQ(c.actions[i]->isEnabled(), c.enabled[i]) << i;
  }
  // For addresses and symbols only the choice of menu is checked, not the state of its commands.
  EXPECT_EQ(w.PrepareContextMenu(w.cxDBAddrAT), w.bpopAT);
  EXPECT_EQ(w.PrepareContextMenu(w.cxDBSymbST), w.bpopSY);
}

TEST_F(CataloguePagesTest, FirstBranchesOpenDownToTheirFirstLeafInOrder) {
  TfrmHaupt& w = *window_;
  // Collects the tables in the order they scroll, with repeats in a row folded: AT, AT, SY becomes
  // AT, SY. A return to an earlier table would still show up as an extra entry.
  std::vector<std::string> moves;
  // Hooked up only now, so that scrolling during SetUp is not recorded. Each callback holds its
  // own copy of the name, because the loop variable is gone when it runs.
  for (auto [cache, name] : {std::pair{&fixture_.AT, "AT"}, std::pair{&fixture_.SY, "SY"},
                             std::pair{&fixture_.UN, "UN"}, std::pair{&fixture_.GK, "GK"}})
    cache->AfterScroll = [&moves, name = std::string(name)](platform::TDataSet&) {
      if (moves.empty() || moves.back() != name) moves.push_back(name);
    };
  w.OpenFirstBranches();
  EXPECT_EQ(moves, (std::vector<std::string>{"AT", "SY", "UN", "GK"}));
  struct Case {
    QTreeView* tree;
    const char* leaf;
  };
  for (const Case& c : {Case{w.cxDBAddrAT, "Bayern"}, Case{w.cxDBSymbST, "Absturzgefahr"},
                        Case{w.cxDBUnterUN, "Anseilen"}, Case{w.cxDBSiGeGK, "Geländer"}}) {
    SCOPED_TRACE(c.leaf);
    EXPECT_EQ(c.tree->currentIndex().data().toString(), c.leaf);
    // Starts at the leaf's parent, as the leaf has no children to open, and climbs to the top
    // level.
    for (QModelIndex up = c.tree->currentIndex().parent(); up.isValid(); up = up.parent())
      EXPECT_TRUE(c.tree->isExpanded(up));
  }
  // The callbacks refer to the local `moves`, so they must be gone before the test returns and the
  // window is torn down.
  for (auto* cache : {&fixture_.AT, &fixture_.SY, &fixture_.UN, &fixture_.GK}) cache->AfterScroll = nullptr;
}

TEST_F(CataloguePagesTest, ExpandAndCollapseCommandsOfThePage) {
  TfrmHaupt& w = *window_;
  w.acTreeExpand->trigger();
  // "Absturz" is the deepest node that has children, so its being open shows that the expansion
  // reached the bottom.
  EXPECT_TRUE(w.cxDBSiGeGK->isExpanded(Node(w.cxDBSiGeGK, "Absturz")));
  EXPECT_FALSE(DataLoading);
  Focus(w.cxDBSiGeGK, "Geländer");
  w.acTreeCollapse->trigger();
  EXPECT_FALSE(w.cxDBSiGeGK->isExpanded(Node(w.cxDBSiGeGK, "Hochbau")));
  // The focus was on a solution, whose trade label is filled; an empty label shows that the
  // collapse also moved the page off that solution.
  EXPECT_EQ(w.lblSiGeGewerk->text(), "");
  Focus(w.cxDBSiGeGK, "Maurerarbeiten");
  w.acAstExpand->trigger();
  EXPECT_TRUE(w.cxDBSiGeGK->isExpanded(Node(w.cxDBSiGeGK, "Mauern")));
  w.acAstCollapse->trigger();
  // Checked as well as its parent: collapsing the branch must close the nodes inside it, not just
  // hide them below a closed "Maurerarbeiten".
  EXPECT_FALSE(w.cxDBSiGeGK->isExpanded(Node(w.cxDBSiGeGK, "Mauern")));
  EXPECT_FALSE(w.cxDBSiGeGK->isExpanded(Node(w.cxDBSiGeGK, "Maurerarbeiten")));
}

}  // namespace
}  // namespace varnis::app
