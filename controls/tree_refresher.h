// TdxTreeListRefresher: keeps the look of a tree view across a reload of its
// model.
//
// Before the reload SaveState notes the keys of the expanded nodes (parents
// before their children, depth first), the key of the current node and how
// many rows it lies below the top row; after the reload RestoreState
// collapses the tree, expands the noted nodes that still exist, makes the
// noted node current again and scrolls it back to the same distance from the
// top. A node's key is the data of one column in one role (by default the
// text of column 0); keys must be unique within a tree.
//
// Trees are addressed by their position in a registry; RegisterTree appends,
// so the first two trees registered are the application's trees 0 and 1. The
// registry does not own the trees and forgets one that is destroyed. Each
// registered tree has its own saved state (keys, focused key and offset), so
// the application can save both trees before a reload and restore both after
// it; a SaveState replaces only what the previous SaveState of the same tree
// saved.
//
// One instance per process (Instance), freed by ReleaseInstance at the end of
// the program. User-interface thread only.
#pragma once

#include <QPointer>
#include <QTreeView>
#include <QVariant>
#include <QVariantList>

#include <vector>

namespace varnis::controls {

// Where a node's key is read: model data of this column in this role.
struct TreeKeySource {
  int column = 0;
  int role = Qt::DisplayRole;
};

class TdxTreeListRefresher {
 public:
  // 0: the current instance (nullptr before the first use); 1: the instance,
  // created when there is none; 2: forgets the instance without freeing it
  // and returns nullptr. Any other request throws std::invalid_argument with
  // "Illegal request <n> in AccessInstance".
  static TdxTreeListRefresher* AccessInstance(int request);
  static TdxTreeListRefresher* Instance() { return AccessInstance(1); }
  // Frees the current instance, if any.
  static void ReleaseInstance();

  ~TdxTreeListRefresher();
  TdxTreeListRefresher(const TdxTreeListRefresher&) = delete;
  TdxTreeListRefresher& operator=(const TdxTreeListRefresher&) = delete;

  // Appends a tree to the registry and returns its index.
  int RegisterTree(QTreeView* tree, TreeKeySource key = {});
  int TreeCount() const { return static_cast<int>(trees_.size()); }

  // Forgets the saved keys of every tree.
  void ClearSavedKeys();
  // Both do nothing for an index outside the registry, a destroyed tree or a
  // tree without nodes.
  void SaveState(int index);
  void RestoreState(int index);

  // The saved state of the tree at index; empty for an index outside the
  // registry.
  const QVariantList& SavedKeys(int index) const;
  const QVariant& FocusedKey(int index) const;
  int FocusedOffset(int index) const;

 private:
  TdxTreeListRefresher() = default;

  // What SaveState notes about one tree.
  struct SavedState {
    QVariantList keys;  // expanded nodes, parents before their children
    QVariant focusedKey;
    int focusedOffset = 0;  // row of the current node minus the top row
  };

  struct Entry {
    QPointer<QTreeView> tree;
    TreeKeySource key;
    SavedState saved;
  };

  // The registered entry at index, or nullptr.
  const Entry* EntryAt(int index) const;
  // The tree at index with at least one node, or nullptr.
  Entry* ChooseTree(int index);

  std::vector<Entry> trees_;
};

// Row of a node among the rows a tree shows (top-level nodes and the
// children of expanded nodes, in display order), counted from 0; -1 when the
// node is hidden under a collapsed parent or invalid.
int VisibleRowOf(const QTreeView& tree, const QModelIndex& node);

// The node of a visible row (column 0), or an invalid index past the end.
QModelIndex NodeAtVisibleRow(const QTreeView& tree, int row);

// The visible row shown at the top of the tree's viewport; 0 when empty.
int TopVisibleRow(const QTreeView& tree);

}  // namespace varnis::controls
