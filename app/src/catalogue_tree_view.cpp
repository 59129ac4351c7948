/*
 * Gives the tree a type-ahead search over the whole model, collapsed branches included.
 * keyboardSearch joins keys that follow each other quickly, and FindFrom walks the flattened tree
 * from the current node, wrapping at the end. A hit is made visible by expanding its ancestors,
 * then selected.
 */
#include "app/catalogue_tree_view.h"

#include <QApplication>

#include <vector>

namespace varnis::app {

namespace {

// Every node of the model under `parent`, parents before children.
void Collect(const QAbstractItemModel& model, const QModelIndex& parent, std::vector<QModelIndex>& nodes) {
  const int rows = model.rowCount(parent);
  for (int r = 0; r < rows; ++r) {
    const QModelIndex node = model.index(r, 0, parent);
    nodes.push_back(node);
    Collect(model, node, nodes);
  }
}

}  // namespace

QModelIndex TCatalogueTreeView::FindFrom(const QAbstractItemModel& model, const QModelIndex& start,
                                         const QString& text) {
  if (text.isEmpty()) return {};
  std::vector<QModelIndex> nodes;
  Collect(model, {}, nodes);
  if (nodes.empty()) return {};
  // Collect gathers column 0 only, so the start is moved there to compare equal. An invalid start
  // matches no node, and the search begins at the first.
  const QModelIndex from = start.siblingAtColumn(0);
  std::size_t first = 0;
  for (std::size_t i = 0; i < nodes.size(); ++i)
    if (nodes[i] == from) {
      first = i;
      break;
    }
  for (std::size_t k = 0; k < nodes.size(); ++k) {
    // With 5 nodes and first = 3 the order is 3, 4, 0, 1, 2.
    const QModelIndex& node = nodes[(first + k) % nodes.size()];
    if (model.data(node, Qt::DisplayRole).toString().startsWith(text, Qt::CaseInsensitive)) return node;
  }
  return {};
}

void TCatalogueTreeView::keyboardSearch(const QString& search) {
  if (model() == nullptr || search.isEmpty()) return;
  const bool pause = !lastKey_.isValid() || lastKey_.elapsed() > QApplication::keyboardInputInterval();
  lastKey_.restart();
  if (pause) searchText_.clear();
  const QString wanted = searchText_ + search;
  // The search runs from the focused node on, the node itself included.
  const QModelIndex found = FindFrom(*model(), currentIndex(), wanted);
  // The new key joins searchText_ only after a hit, so a key without a match is dropped and the
  // next one extends the last text that matched.
  if (!found.isValid()) return;
  searchText_ = wanted;
  for (QModelIndex up = found.parent(); up.isValid(); up = up.parent()) expand(up);
  setCurrentIndex(found);
  scrollTo(found);
}

}  // namespace varnis::app
