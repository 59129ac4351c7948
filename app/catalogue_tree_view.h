// TCatalogueTreeView: the tree view of a catalogue with its incremental
// search.
//
// Typing while the tree has the focus searches the text column: the typed
// characters gather into a search text (a pause longer than the
// application's keyboard input interval starts a new one), and the first
// node from the focused one on, in depth-first order (parents before
// children, siblings in display order, wrapping round at the end), whose
// text begins with the search text without regard to case becomes the
// focused node. Nodes inside collapsed branches are found too: their
// branch is expanded on the way. A character that makes the search text
// match nothing is dropped and the focus stays.
//
// GUI thread only.
#pragma once

#include <QElapsedTimer>
#include <QModelIndex>
#include <QString>
#include <QTreeView>

namespace varnis::app {

class TCatalogueTreeView : public QTreeView {
 public:
  explicit TCatalogueTreeView(QWidget* parent = nullptr) : QTreeView(parent) {}

  void keyboardSearch(const QString& search) override;
  // The search text gathered so far (empty after a pause).
  const QString& SearchText() const { return searchText_; }
  // Starts a new search text with the next key, as a pause does.
  void ResetSearch() { lastKey_.invalidate(); }

  // The first node, from `start` on (itself included) in depth-first order
  // and wrapping round, whose column-0 text begins with `text` (any case);
  // invalid when there is none.
  static QModelIndex FindFrom(const QAbstractItemModel& model, const QModelIndex& start, const QString& text);

 private:
  QString searchText_;
  QElapsedTimer lastKey_;
};

}  // namespace varnis::app
