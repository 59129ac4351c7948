/*
 * Checks that a tree view gets back its expanded nodes, focus and scroll position after its model
 * is cleared and filled again. A view is registered under an index, SaveState records its look
 * before the reload, and RestoreState finds the nodes again by key and uses up what was saved.
 * Keys are needed because clearing the model invalidates every model index. The refresher is a
 * single shared instance, so the fixture fetches it in SetUp and releases it in TearDown, and no
 * registration carries over. Expected rows are counted over the visible nodes only.
 */
#include "controls/tree_refresher.h"

#include <QApplication>
#include <QStandardItemModel>

#include <gtest/gtest.h>

#include <stdexcept>

namespace varnis::controls {
namespace {

// Lies above Qt::UserRole, so the key cannot collide with a role that Qt itself uses, such as the
// display text.
constexpr int kIdRole = Qt::UserRole + 1;

TEST(TreeRefresherInstance, AccessRequests) {
  // Needs a process in which no instance is registered, so each test that creates one has to
  // release it.
  ASSERT_EQ(TdxTreeListRefresher::AccessInstance(0), nullptr);
  TdxTreeListRefresher* first = TdxTreeListRefresher::Instance();
  EXPECT_EQ(TdxTreeListRefresher::Instance(), first);
  EXPECT_EQ(TdxTreeListRefresher::AccessInstance(0), first);
  // Request 2 drops the registration without deleting the object, so first stays valid and belongs
  // to the test from here on. Request 0 only reads the registration and creates nothing.
  EXPECT_EQ(TdxTreeListRefresher::AccessInstance(2), nullptr);
  EXPECT_EQ(TdxTreeListRefresher::AccessInstance(0), nullptr);
  // first is still alive at this point, so the two addresses must differ. Had it been deleted
  // before, the new object could have received the same address.
  TdxTreeListRefresher* second = TdxTreeListRefresher::Instance();
  EXPECT_NE(second, first);
  delete first;  // forgotten, so deleting it leaves the new one registered
  EXPECT_EQ(TdxTreeListRefresher::AccessInstance(0), second);
  TdxTreeListRefresher::ReleaseInstance();
  EXPECT_EQ(TdxTreeListRefresher::AccessInstance(0), nullptr);

  // Covers values on both sides of the accepted range, with 3 directly above the highest request
  // used here. The message must name the offending number.
  for (int request : {7, -1, 3}) {
    try {
      TdxTreeListRefresher::AccessInstance(request);
      ADD_FAILURE() << "no exception for " << request;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()),
                "Illegal request " + std::to_string(request) + " in AccessInstance");
    }
  }
}

// A tree view over a model that is cleared and filled again, as a reload of
// catalogue data does. Nodes: A (A1 (A1a (A1a-x)), A2), B (B1 (B1-x)), then
// N00..N39 without children. Display texts can change between loads; the
// id role stays.
class TreeRefresherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    refresher = TdxTreeListRefresher::Instance();
    // The model is filled before the view is attached, and the view is then shown and events are
    // processed so that it has a layout to scroll in. At a height of 120 pixels the 42 top-level
    // rows do not fit, which leaves room to scroll.
    Load(false, "");
    view.setModel(&model);
    view.setHeaderHidden(true);
    view.resize(200, 120);
    view.show();
    QApplication::processEvents();
  }
  void TearDown() override { TdxTreeListRefresher::ReleaseInstance(); }

  // The suffix goes into the display text only. A node therefore keeps its id when a reload gives
  // it another text.
  QStandardItem* Node(const QString& id, const QString& suffix) {
    auto* item = new QStandardItem(id + suffix);
    item->setData(id, kIdRole);
    return item;
  }
  void Load(bool withoutA1, const QString& suffix) {
    // Destroys all items, and with them the view's expansion and current index. The new items pass
    // to the model or to their parent item when they are appended.
    model.clear();
    auto* a = Node("A", suffix);
    if (!withoutA1) {
      auto* a1 = Node("A1", suffix);
      auto* a1a = Node("A1a", suffix);
      a1a->appendRow(Node("A1a-x", suffix));
      a1->appendRow(a1a);
      a->appendRow(a1);
    }
    a->appendRow(Node("A2", suffix));
    auto* b = Node("B", suffix);
    auto* b1 = Node("B1", suffix);
    b1->appendRow(Node("B1-x", suffix));
    b->appendRow(b1);
    model.appendRow(a);
    model.appendRow(b);
    // The number is padded to two digits, so the fifth index gives N05.
    for (int i = 0; i < 40; ++i) model.appendRow(Node(QString("N%1").arg(i, 2, 10, QChar('0')), suffix));
  }
  QModelIndex Find(const QString& id) const {
    // Searches all levels from the first row and stops at the first hit, which is enough as ids
    // are unique. A node left out of the model gives an invalid index.
    const QModelIndexList hits =
        model.match(model.index(0, 0), kIdRole, id, 1, Qt::MatchExactly | Qt::MatchRecursive);
    return hits.isEmpty() ? QModelIndex() : hits.first();
  }
  QString Id(const QModelIndex& index) const { return index.data(kIdRole).toString(); }
  QStringList ExpandedIds() const {
    QStringList ids;
    // Asks about the nodes in a fixed order, so the result can be compared as a list. isExpanded
    // does not look at the parents, so B1 is reported even while B is collapsed and hides it.
    for (const char* id : {"A", "A1", "A1a", "A2", "B", "B1"})
      if (Find(id).isValid() && view.isExpanded(Find(id))) ids << id;
    return ids;
  }
  void ScrollTopTo(const QString& id) {
    view.scrollTo(Find(id), QAbstractItemView::PositionAtTop);
  }
  // Scrolling comes last because expanding nodes and setting the current index can both move the
  // view. The visible rows are A, A1, A1a, A2, B and then N00 at row 5, which puts N18 at 23 and
  // N20 at 25.
  void PrepareLook() {
    view.expand(Find("A"));
    view.expand(Find("A1"));
    view.expand(Find("B1"));  // hidden: its parent B stays collapsed
    view.setCurrentIndex(Find("N20"));
    ScrollTopTo("N18");
  }

  QStandardItemModel model;
  QTreeView view;
  TdxTreeListRefresher* refresher = nullptr;
};

TEST_F(TreeRefresherTest, EmptyRegistryAndBadIndexChangeNothing) {
  PrepareLook();
  // No tree is registered yet, so even 0 is out of range. Saving, reading and restoring must all
  // pass without effect.
  for (int index : {0, 1, -1}) {
    refresher->SaveState(index);
    EXPECT_TRUE(refresher->SavedKeys(index).isEmpty()) << index;
    refresher->RestoreState(index);
  }
  // B1 is in the list because expansion is a property of the node, whether or not it can be seen.
  EXPECT_EQ(ExpandedIds(), QStringList({"A", "A1", "B1"}));
  EXPECT_EQ(Id(view.currentIndex()), "N20");

  ASSERT_EQ(refresher->RegisterTree(&view, {0, kIdRole}), 0);
  // With one tree registered, 1 lies just past the end and -1 before the start. Neither may save
  // into tree 0 by mistake.
  refresher->SaveState(1);
  refresher->SaveState(-1);
  EXPECT_TRUE(refresher->SavedKeys(0).isEmpty());
  EXPECT_TRUE(refresher->SavedKeys(1).isEmpty());
}

TEST_F(TreeRefresherTest, SavesExpandedKeysParentsFirst) {
  refresher->RegisterTree(&view, {0, kIdRole});
  PrepareLook();
  refresher->SaveState(0);
  // B1 is expanded but hidden under the collapsed B, so its key is not saved. Parents come before
  // children, so on restoring each node is reached through an expanded parent.
  EXPECT_EQ(refresher->SavedKeys(0), QVariantList({QString("A"), QString("A1")}));
  EXPECT_EQ(refresher->FocusedKey(0), QVariant(QString("N20")));
  // The focused row is stored relative to the top row: 25 - 23 = 2.
  EXPECT_EQ(refresher->FocusedOffset(0), 2);
}

TEST_F(TreeRefresherTest, ExpansionFocusAndTopRowComeBackAfterAReload) {
  refresher->RegisterTree(&view, {0, kIdRole});
  PrepareLook();
  const int top = TopVisibleRow(view);
  ASSERT_EQ(Id(NodeAtVisibleRow(view, top)), "N18");
  refresher->SaveState(0);

  Load(false, " (neu)");
  // Proves that the reload really lost the expansion. Otherwise the restore could do nothing and
  // the test would still pass.
  ASSERT_TRUE(ExpandedIds().isEmpty());
  refresher->RestoreState(0);

  EXPECT_EQ(ExpandedIds(), QStringList({"A", "A1"}));
  EXPECT_EQ(Id(view.currentIndex()), "N20");
  EXPECT_EQ(Id(NodeAtVisibleRow(view, TopVisibleRow(view))), "N18");
  EXPECT_EQ(TopVisibleRow(view), top);
  // Restoring uses up the saved state, and the view must be left with painting switched on.
  EXPECT_TRUE(refresher->SavedKeys(0).isEmpty());
  EXPECT_TRUE(view.updatesEnabled());
}

TEST_F(TreeRefresherTest, VanishedNodesAreSkipped) {
  refresher->RegisterTree(&view, {0, kIdRole});
  PrepareLook();
  refresher->SaveState(0);

  // Without A1 the rows below move up by two; N20 keeps its distance of two
  // rows from the top.
  Load(true, "");
  refresher->RestoreState(0);
  EXPECT_EQ(ExpandedIds(), QStringList({"A"}));
  EXPECT_EQ(Id(view.currentIndex()), "N20");
  // The visible rows are now A, A2, B and then N00 at row 3, so N20 is at 23 and the top row at 23
  // - 2 = 21, which is N18 again.
  EXPECT_EQ(VisibleRowOf(view, view.currentIndex()), 23);
  EXPECT_EQ(Id(NodeAtVisibleRow(view, TopVisibleRow(view))), "N18");

  // A focused node that is gone leaves focus and scroll as the reload did.
  view.setCurrentIndex(Find("N30"));
  refresher->SaveState(0);
  // N30 is a top-level node, so its row number can be used directly on the model. The current node
  // and scroll position are then set to new values, so that any interference by the restore would
  // show.
  model.removeRow(Find("N30").row());
  view.setCurrentIndex(Find("N05"));
  ScrollTopTo("N01");
  refresher->RestoreState(0);
  EXPECT_EQ(Id(view.currentIndex()), "N05");
  EXPECT_EQ(Id(NodeAtVisibleRow(view, TopVisibleRow(view))), "N01");
}

// The application saves both of its trees before a reload and restores both
// after it; each tree gets back its own look. A second view over the same
// model keeps its own expansion, focus and scroll position.
TEST_F(TreeRefresherTest, EachTreeKeepsItsOwnState) {
  // A local view, destroyed before TearDown releases the refresher, which therefore has to cope
  // with a registered tree that has gone.
  QTreeView other;
  other.setModel(&model);
  other.setHeaderHidden(true);
  other.resize(200, 120);
  other.show();
  ASSERT_EQ(refresher->RegisterTree(&view, {0, kIdRole}), 0);
  ASSERT_EQ(refresher->RegisterTree(&other, {0, kIdRole}), 1);
  PrepareLook();
  other.expand(Find("B"));
  other.setCurrentIndex(Find("N05"));
  other.scrollTo(Find("N02"), QAbstractItemView::PositionAtTop);
  QApplication::processEvents();
  // With B expanded and A collapsed, N02 is at visible row 5 in this view, so its scroll position
  // differs from that of the first one.
  const int otherTop = TopVisibleRow(other);

  // Both looks must be saved before the single reload, since it clears the model under both views
  // at once.
  refresher->SaveState(0);
  refresher->SaveState(1);
  EXPECT_EQ(refresher->SavedKeys(0), QVariantList({QString("A"), QString("A1")}));
  EXPECT_EQ(refresher->SavedKeys(1), QVariantList({QString("B")}));
  Load(false, " (neu)");
  refresher->RestoreState(0);
  refresher->RestoreState(1);

  EXPECT_EQ(ExpandedIds(), QStringList({"A", "A1"}));
  EXPECT_EQ(Id(view.currentIndex()), "N20");
  EXPECT_EQ(Id(NodeAtVisibleRow(view, TopVisibleRow(view))), "N18");
  EXPECT_TRUE(other.isExpanded(Find("B")));
  EXPECT_FALSE(other.isExpanded(Find("A")));
  EXPECT_EQ(Id(other.currentIndex()), "N05");
  EXPECT_EQ(TopVisibleRow(other), otherTop);
  EXPECT_TRUE(refresher->SavedKeys(0).isEmpty());
  EXPECT_TRUE(refresher->SavedKeys(1).isEmpty());
}

TEST_F(TreeRefresherTest, KeyFromAColumnText) {
  // Without an explicit role the display text is the key. The reload below therefore uses no
  // suffix, as changed texts would no longer match the saved keys.
  refresher->RegisterTree(&view);  // column 0, display text
  PrepareLook();
  refresher->SaveState(0);
  EXPECT_EQ(refresher->SavedKeys(0), QVariantList({QString("A"), QString("A1")}));
  Load(false, "");
  refresher->RestoreState(0);
  EXPECT_EQ(ExpandedIds(), QStringList({"A", "A1"}));
  EXPECT_EQ(Id(view.currentIndex()), "N20");
}

TEST_F(TreeRefresherTest, DestroyedTreeIsForgotten) {
  auto* other = new QTreeView;
  other->setModel(&model);
  refresher->RegisterTree(other, {0, kIdRole});
  // Index 0 is still used after the view is gone. Both calls must do nothing instead of reaching
  // for the deleted view.
  delete other;
  refresher->SaveState(0);
  refresher->RestoreState(0);
  EXPECT_TRUE(refresher->SavedKeys(0).isEmpty());
}

TEST(TreeRefresherRows, VisibleRowsFollowExpansion) {
  QStandardItemModel model;
  auto* a = new QStandardItem("A");
  a->appendRow(new QStandardItem("A1"));
  model.appendRow(a);
  model.appendRow(new QStandardItem("B"));
  QTreeView view;
  view.setModel(&model);
  const QModelIndex a1 = model.index(0, 0, model.index(0, 0));
  // A1 is hidden while A is collapsed, so it has no row and -1 is returned. Once A is expanded the
  // rows are A 0, A1 1 and B 2.
  EXPECT_EQ(VisibleRowOf(view, a1), -1);
  EXPECT_EQ(VisibleRowOf(view, model.index(1, 0)), 1);
  view.expand(model.index(0, 0));
  EXPECT_EQ(VisibleRowOf(view, a1), 1);
  EXPECT_EQ(VisibleRowOf(view, model.index(1, 0)), 2);
  EXPECT_EQ(NodeAtVisibleRow(view, 2), model.index(1, 0));
  // Row 3 is one past the last visible node and gives an invalid index. The view is never shown
  // here, so the counting may not depend on a painted window.
  EXPECT_FALSE(NodeAtVisibleRow(view, 3).isValid());
}

}  // namespace
}  // namespace varnis::controls
