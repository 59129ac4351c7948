/*
 * Carries a tree view's expanded nodes, current node and scroll position over a rebuild of its
 * model. Nodes are remembered by a key read from the model, because model indexes do not survive a
 * reset. A tree is registered once, SaveState runs before the rebuild and RestoreState after it,
 * both with the index that RegisterTree returned. Row numbers here count displayed rows from 0 at
 * the top, stepping into a node's children only while it is expanded.
 */
#include "controls/tree_refresher.h"

#include <QAbstractItemModel>

#include <stdexcept>
#include <string>

namespace varnis::controls {

namespace {

// Holds the shared refresher: request 1 creates it, ReleaseInstance deletes it, and its destructor
// resets this pointer.
TdxTreeListRefresher* gInstance = nullptr;

QVariant KeyOf(const QAbstractItemModel& model, const QModelIndex& node,
               const TreeKeySource& source) {
  // The key may sit in another column than the node's own, so the lookup moves to source.column
  // within the same row and parent.
  return model.index(node.row(), source.column, node.parent()).data(source.role);
}

// Depth-first search of every node, shown or not.
QModelIndex FindNode(const QAbstractItemModel& model, const QModelIndex& parent,
                     const QVariant& key, const TreeKeySource& source) {
  const int rows = model.rowCount(parent);
  for (int row = 0; row < rows; ++row) {
    const QModelIndex node = model.index(row, 0, parent);
    // A node is compared before its children, and the first match ends the search. Nodes with
    // equal keys therefore all resolve to the first one, so keys need to be unique across the
    // whole tree.
    if (KeyOf(model, node, source) == key) return node;
    const QModelIndex found = FindNode(model, node, key, source);
    if (found.isValid()) return found;
  }
  return QModelIndex();
}

void SaveExpandedChildren(const QTreeView& tree, const QModelIndex& parent,
                          const TreeKeySource& source, QVariantList& keys) {
  const QAbstractItemModel& model = *tree.model();
  const int rows = model.rowCount(parent);
  for (int row = 0; row < rows; ++row) {
    const QModelIndex node = model.index(row, 0, parent);
    // A collapsed node ends its branch: an expanded node beneath it is not saved and comes back
    // collapsed.
    if (!tree.isExpanded(node)) continue;
    // The parent's key is added before the recursion, which gives the parent-first order that
    // RestoreState relies on.
    keys.append(KeyOf(model, node, source));
    SaveExpandedChildren(tree, node, source, keys);
  }
}

// Walks the shown rows in order; visit returns false to stop.
template <typename Visit>
bool WalkVisible(const QTreeView& tree, const QModelIndex& parent, int& row, Visit&& visit) {
  // The row counter is shared by all levels of the recursion. With A expanded over A1 and A2 and
  // followed by B, the visitor sees A at 0, A1 at 1, A2 at 2 and B at 3.
  const QAbstractItemModel& model = *tree.model();
  const int rows = model.rowCount(parent);
  for (int r = 0; r < rows; ++r) {
    const QModelIndex node = model.index(r, 0, parent);
    if (!visit(node, row)) return false;
    ++row;
    // A false from a deeper level is passed up at once, so stopping inside a branch ends the whole
    // walk.
    if (tree.isExpanded(node) && !WalkVisible(tree, node, row, visit)) return false;
  }
  return true;
}

// Holds the tree's painting while the nodes are rebuilt; ends on every path.
class BatchUpdate {
 public:
  // The earlier state is remembered, so a tree whose updates the caller had already switched off
  // stays that way afterwards.
  explicit BatchUpdate(QTreeView& tree) : tree_(tree), wasEnabled_(tree.updatesEnabled()) {
    tree_.setUpdatesEnabled(false);
  }
  ~BatchUpdate() { tree_.setUpdatesEnabled(wasEnabled_); }
  BatchUpdate(const BatchUpdate&) = delete;
  BatchUpdate& operator=(const BatchUpdate&) = delete;

 private:
  QTreeView& tree_;
  bool wasEnabled_;
};

}  // namespace

int VisibleRowOf(const QTreeView& tree, const QModelIndex& node) {
  if (!tree.model() || !node.isValid()) return -1;
  // The walk visits column 0 only, and indexes compare unequal when their columns differ, so the
  // node is first moved to that column.
  const QModelIndex wanted = node.siblingAtColumn(0);
  int found = -1;
  int row = 0;
  WalkVisible(tree, QModelIndex(), row, [&](const QModelIndex& n, int r) {
    if (n != wanted) return true;
    found = r;
    return false;
  });
  return found;
}

QModelIndex NodeAtVisibleRow(const QTreeView& tree, int row) {
  // A negative row gives an invalid index, as does a row past the last displayed one, where the
  // walk ends without a match.
  if (!tree.model() || row < 0) return QModelIndex();
  QModelIndex found;
  int counter = 0;
  WalkVisible(tree, QModelIndex(), counter, [&](const QModelIndex& n, int r) {
    if (r != row) return true;
    found = n;
    return false;
  });
  return found;
}

int TopVisibleRow(const QTreeView& tree) {
  // The point lies just inside the viewport's top left corner. When no node is there, as in an
  // empty tree, row 0 is returned.
  const QModelIndex top = tree.indexAt(QPoint(1, 1));
  const int row = VisibleRowOf(tree, top);
  return row < 0 ? 0 : row;
}

TdxTreeListRefresher* TdxTreeListRefresher::AccessInstance(int request) {
  switch (request) {
    case 0:
      return gInstance;
    case 1:
      if (!gInstance) gInstance = new TdxTreeListRefresher();
      return gInstance;
    case 2:
      // Only forgets the pointer and deletes nothing: this request comes from the destructor,
      // where the object is already going away.
      gInstance = nullptr;
      return nullptr;
    default:
      throw std::invalid_argument("Illegal request " + std::to_string(request) +
                                  " in AccessInstance");
  }
}

void TdxTreeListRefresher::ReleaseInstance() { delete AccessInstance(0); }

TdxTreeListRefresher::~TdxTreeListRefresher() {
  // A refresher other than the shared one must not clear the shared pointer.
  if (gInstance == this) AccessInstance(2);
  ClearSavedKeys();
}

int TdxTreeListRefresher::RegisterTree(QTreeView* tree, TreeKeySource key) {
  // The position in the list is the tree's index for later calls; it stays valid because entries
  // are only appended.
  trees_.push_back(Entry{tree, key, SavedState{}});
  return static_cast<int>(trees_.size()) - 1;
}

void TdxTreeListRefresher::ClearSavedKeys() {
  for (Entry& entry : trees_) entry.saved.keys.clear();
}

const TdxTreeListRefresher::Entry* TdxTreeListRefresher::EntryAt(int index) const {
  if (index < 0 || index >= TreeCount()) return nullptr;
  return &trees_[static_cast<size_t>(index)];
}

TdxTreeListRefresher::Entry* TdxTreeListRefresher::ChooseTree(int index) {
  if (index < 0 || index >= TreeCount()) return nullptr;
  Entry& entry = trees_[static_cast<size_t>(index)];
  // A tree without rows counts as not available. Saving in that state keeps the earlier saved
  // state, and restoring keeps the keys for a later call when the model is filled again.
  if (!entry.tree || !entry.tree->model() || entry.tree->model()->rowCount() == 0)
    return nullptr;
  return &entry;
}

const QVariantList& TdxTreeListRefresher::SavedKeys(int index) const {
  // A static empty value lets the function return a reference even for an index out of range.
  static const QVariantList kNone;
  const Entry* entry = EntryAt(index);
  return entry ? entry->saved.keys : kNone;
}

const QVariant& TdxTreeListRefresher::FocusedKey(int index) const {
  static const QVariant kNone;
  const Entry* entry = EntryAt(index);
  return entry ? entry->saved.focusedKey : kNone;
}

int TdxTreeListRefresher::FocusedOffset(int index) const {
  const Entry* entry = EntryAt(index);
  return entry ? entry->saved.focusedOffset : 0;
}

void TdxTreeListRefresher::SaveState(int index) {
  Entry* entry = ChooseTree(index);
  if (!entry) return;
  QTreeView& tree = *entry->tree;
  SavedState& saved = entry->saved;
  saved.keys.clear();
  SaveExpandedChildren(tree, QModelIndex(), entry->key, saved.keys);

  const QModelIndex focused = tree.currentIndex();
  // A tree without a current node leaves the saved focus as it was.
  if (!focused.isValid()) return;
  saved.focusedKey = KeyOf(*tree.model(), focused.siblingAtColumn(0), entry->key);
  // The offset is the distance from the top row to the current node: row 12 with row 9 on top
  // gives 3. It is negative when the node lies above the visible part.
  saved.focusedOffset = VisibleRowOf(tree, focused) - TopVisibleRow(tree);
}

void TdxTreeListRefresher::RestoreState(int index) {
  Entry* entry = ChooseTree(index);
  if (!entry) return;
  QTreeView& tree = *entry->tree;
  SavedState& saved = entry->saved;
  const QAbstractItemModel& model = *tree.model();
  {
    BatchUpdate batch(tree);
    // Starts from a fully collapsed tree, so that only nodes with a saved key end up open.
    tree.collapseAll();
    // Parents come before their children, so a chain comes back whole; a
    // node whose parent is gone stays hidden.
    for (const QVariant& key : saved.keys) {
      const QModelIndex node = FindNode(model, QModelIndex(), key, entry->key);
      if (node.isValid()) tree.expand(node);
    }
    // The keys are used up here, while the focus key and offset remain. A second restore without a
    // new save collapses the tree and reopens nothing.
    saved.keys.clear();
  }
  if (!saved.focusedKey.isValid()) return;
  const QModelIndex node = FindNode(model, QModelIndex(), saved.focusedKey, entry->key);
  if (!node.isValid()) return;
  // Making a node current can scroll the view by itself, so the saved position is applied after
  // it.
  tree.setCurrentIndex(node);
  const int row = VisibleRowOf(tree, node);
  // A node hidden under a collapsed parent has no row to scroll to.
  if (row < 0) return;
  // If the node has moved to row 14 and the saved offset is 3, row 11 goes to the top; near the
  // start of the tree the result is held at 0.
  int top = row - saved.focusedOffset;
  if (top < 0) top = 0;
  const QModelIndex topNode = NodeAtVisibleRow(tree, top);
  if (topNode.isValid()) tree.scrollTo(topNode, QAbstractItemView::PositionAtTop);
}

}  // namespace varnis::controls
