/*
 * Presents the records of an in-memory table cache to Qt views, once as a tree linked by ID and
 * PID and once as a flat table. Both models copy the cache's records as strings in Rebuild, which
 * their constructors run, and the views are served from these copies. In the tree, a record's
 * position in the cache view is its node number and travels in the QModelIndex as the internal id.
 * MoveCacheTo leads back from a node to the cache, after which CurrentText reads that record's
 * fields. The models hold the cache by reference and observe it, so it must outlive them.
 */
#include "app/catalogue_model.h"

#include <QColor>
#include <QFont>

#include <algorithm>
#include <unordered_map>

namespace varnis::app {

using platform::TFieldValue;
using platform::TMemoryTable;

QString CacheText(TMemoryTable& cache, int position, const char* field) {
  // A field the cache does not have reads as empty: the models name the
  // fields they can show, and a catalogue may carry fewer.
  if (cache.FindField(field) == nullptr) return {};
  const TFieldValue value = cache.ViewValue(position, field);
  // Null also becomes an empty string, so callers cannot tell a missing field, a null and an empty
  // text apart.
  return value.IsNull() ? QString() : QString::fromStdString(value.AsString());
}

// Reads the cache's current record, whereas CacheText reads by position, so the cache must first
// be moved to the wanted record. An inactive cache or an unknown field gives an empty string.
QString CurrentText(TMemoryTable& cache, const char* field) {
  const platform::TField* f = cache.Active() ? cache.FindField(field) : nullptr;
  return f == nullptr ? QString() : QString::fromStdString(f->AsString());
}

// --- TCatalogueTreeModel ---------------------------------------------------------

TCatalogueTreeModel::TCatalogueTreeModel(TMemoryTable& cache, QStringList columns, QStringList sortFields,
                                         QObject* parent)
    : QAbstractItemModel(parent), cache_(cache), sortFields_(std::move(sortFields)) {
  // TextDat takes column 0 wherever the caller lists it, because that column carries the branches
  // and the image. The fields ID, PID, TextDat thus become TextDat, ID, PID.
  columns_ << QStringLiteral("TextDat");
  for (const QString& c : columns)
    if (c.compare(QLatin1String("TextDat"), Qt::CaseInsensitive) != 0) columns_ << c;
  // Rebuild indexes the values with these columns without testing for -1, so ID, PID and the sort
  // fields are appended when the caller left them out.
  for (const char* needed : {"ID", "PID"})
    if (ColumnOf(QLatin1String(needed)) < 0) columns_ << QLatin1String(needed);
  for (const QString& s : sortFields_)
    if (ColumnOf(s) < 0) columns_ << s;
  cache_.AddObserver(*this);
  Rebuild();
}

TCatalogueTreeModel::~TCatalogueTreeModel() { cache_.RemoveObserver(*this); }

int TCatalogueTreeModel::ColumnOf(const QString& field) const {
  for (int i = 0; i < columns_.size(); ++i)
    if (columns_[i].compare(field, Qt::CaseInsensitive) == 0) return i;
  return -1;
}

// Works in passes: copy the values, link the parents, cut circles, collect the children, then sort
// and number the rows. Each pass relies on the ones before it. An inactive cache leaves an empty
// model.
void TCatalogueTreeModel::Rebuild() {
  beginResetModel();
  nodes_.clear();
  roots_.clear();
  if (cache_.Active()) {
    const int count = cache_.ViewCount();
    nodes_.resize(static_cast<std::size_t>(count));
    std::vector<std::string> fields;
    for (const QString& c : columns_) fields.push_back(c.toStdString());
    for (int p = 0; p < count; ++p) {
      Node& node = nodes_[static_cast<std::size_t>(p)];
      for (const std::string& f : fields) node.values.push_back(CacheText(cache_, p, f.c_str()));
    }
    const int idColumn = ColumnOf(QStringLiteral("ID"));
    const int pidColumn = ColumnOf(QStringLiteral("PID"));
    std::unordered_map<QString, int> byId;
    // emplace keeps the first record of a duplicate ID, so children attach to that one; a later
    // duplicate stays in the tree without children.
    for (int p = 0; p < count; ++p) byId.emplace(nodes_[static_cast<std::size_t>(p)].values[static_cast<std::size_t>(idColumn)], p);
    for (int p = 0; p < count; ++p) {
      Node& node = nodes_[static_cast<std::size_t>(p)];
      const auto it = byId.find(node.values[static_cast<std::size_t>(pidColumn)]);
      // A PID that matches no ID, or only the record's own, makes a top node.
      node.parent = (it == byId.end() || it->second == p) ? -1 : it->second;
    }
    // A parent chain that runs in a circle has no top: cut it at its first
    // node so that every node is reachable.
    for (int p = 0; p < count; ++p) {
      int steps = 0;
      int q = p;
      // A chain without a circle ends after at most count steps. With two nodes that name each
      // other, the walk from node 0 takes a third step, 3 > 2, and node 0 becomes a top; node 1
      // then ends after two steps and keeps its parent.
      while (q >= 0 && steps <= count) {
        q = nodes_[static_cast<std::size_t>(q)].parent;
        ++steps;
      }
      if (steps > count) nodes_[static_cast<std::size_t>(p)].parent = -1;
    }
    for (int p = 0; p < count; ++p) {
      const int parent = nodes_[static_cast<std::size_t>(p)].parent;
      (parent < 0 ? roots_ : nodes_[static_cast<std::size_t>(parent)].children).push_back(p);
    }
    std::vector<int> sortColumns;
    for (const QString& s : sortFields_) sortColumns.push_back(ColumnOf(s));
    // Compares as text, field by field, so "10" sorts before "9". Records equal in all sort fields
    // keep their cache order through the stable sort.
    auto less = [&](int a, int b) {
      for (int c : sortColumns) {
        const int r = QString::compare(nodes_[static_cast<std::size_t>(a)].values[static_cast<std::size_t>(c)],
                                       nodes_[static_cast<std::size_t>(b)].values[static_cast<std::size_t>(c)],
                                       Qt::CaseInsensitive);
        if (r != 0) return r < 0;
      }
      return false;
    };
    // Rows can be numbered only after the list is sorted, as parent() hands out node.row. The
    // recursion ends because the circles are gone, and the references stay valid because nodes_
    // keeps its size here.
    std::function<void(std::vector<int>&, int)> order = [&](std::vector<int>& list, int level) {
      std::stable_sort(list.begin(), list.end(), less);
      for (std::size_t i = 0; i < list.size(); ++i) {
        Node& node = nodes_[static_cast<std::size_t>(list[i])];
        node.row = static_cast<int>(i);
        node.level = level;
        order(node.children, level + 1);
      }
    };
    order(roots_, 0);
  }
  endResetModel();
}

// Turns an index back into its node. An index of another model, such as a sorting proxy, or a
// number past the end gives nullptr, which the callers answer with an empty result.
const TCatalogueTreeModel::Node* TCatalogueTreeModel::NodeOf(const QModelIndex& index) const {
  if (!index.isValid() || index.model() != this) return nullptr;
  const auto n = static_cast<std::size_t>(index.internalId());
  return n < nodes_.size() ? &nodes_[n] : nullptr;
}

QModelIndex TCatalogueTreeModel::index(int row, int column, const QModelIndex& parent) const {
  if (row < 0 || column < 0 || column >= columns_.size()) return {};
  const std::vector<int>* list = &roots_;
  if (parent.isValid()) {
    const Node* p = NodeOf(parent);
    if (p == nullptr) return {};
    list = &p->children;
  }
  if (row >= static_cast<int>(list->size())) return {};
  return createIndex(row, column, static_cast<quintptr>((*list)[static_cast<std::size_t>(row)]));
}

QModelIndex TCatalogueTreeModel::parent(const QModelIndex& child) const {
  const Node* node = NodeOf(child);
  if (node == nullptr || node->parent < 0) return {};
  const Node& p = nodes_[static_cast<std::size_t>(node->parent)];
  return createIndex(p.row, 0, static_cast<quintptr>(node->parent));
}

int TCatalogueTreeModel::rowCount(const QModelIndex& parent) const {
  if (!parent.isValid()) return static_cast<int>(roots_.size());
  // Children hang on column 0 only, in step with parent(), which returns an index in column 0.
  if (parent.column() != 0) return 0;
  const Node* node = NodeOf(parent);
  return node == nullptr ? 0 : static_cast<int>(node->children.size());
}

int TCatalogueTreeModel::columnCount(const QModelIndex&) const { return static_cast<int>(columns_.size()); }

QString TCatalogueTreeModel::Text(const QModelIndex& index, const QString& field) const {
  const Node* node = NodeOf(index);
  const int column = ColumnOf(field);
  if (node == nullptr || column < 0) return {};
  return node->values[static_cast<std::size_t>(column)];
}

int TCatalogueTreeModel::Level(const QModelIndex& index) const {
  const Node* node = NodeOf(index);
  return node == nullptr ? -1 : node->level;
}

// A record counts as own unless its ID begins with 9, so an empty ID counts as own too.
bool TCatalogueTreeModel::IsOwn(const QModelIndex& index) const {
  const Node* node = NodeOf(index);
  return node != nullptr && !Text(index, QStringLiteral("ID")).startsWith(QLatin1Char('9'));
}

QModelIndex TCatalogueTreeModel::IndexOfId(const QString& id) const {
  const int idColumn = ColumnOf(QStringLiteral("ID"));
  for (std::size_t n = 0; n < nodes_.size(); ++n)
    if (nodes_[n].values[static_cast<std::size_t>(idColumn)] == id)
      return createIndex(nodes_[n].row, 0, static_cast<quintptr>(n));
  return {};
}

// Finds the record by its ID, not by its node number. An invalid index or an inactive cache gives
// false without a search.
bool TCatalogueTreeModel::MoveCacheTo(const QModelIndex& index) {
  if (NodeOf(index) == nullptr || !cache_.Active()) return false;
  return cache_.Locate("ID", {TFieldValue(Text(index, QStringLiteral("ID")).toStdString())}, 0);
}

QVariant TCatalogueTreeModel::data(const QModelIndex& index, int role) const {
  const Node* node = NodeOf(index);
  if (node == nullptr) return {};
  switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
      return node->values[static_cast<std::size_t>(index.column())];
    case Qt::FontRole:
      if (node->level == 0) {
        QFont bold;
        bold.setBold(true);
        return bold;
      }
      return {};
    case Qt::ForegroundRole:
      if (markOwn_ && IsOwn(index)) return QColor(Qt::blue);
      return {};
    case Qt::DecorationRole:
      if (index.column() == 0 && images_) return images_(node->level, selected_ && selected_(index));
      return {};
    default:
      return {};
  }
}

QVariant TCatalogueTreeModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= columns_.size())
    return {};
  return section == 0 ? QStringLiteral("Daten") : columns_[section];
}

// --- TCatalogueTableModel ----------------------------------------------------------------

TCatalogueTableModel::TCatalogueTableModel(TMemoryTable& cache, QStringList fields, QStringList captions,
                                           QObject* parent)
    : QAbstractTableModel(parent), cache_(cache), fields_(std::move(fields)), captions_(std::move(captions)) {
  cache_.AddObserver(*this);
  Rebuild();
}

TCatalogueTableModel::~TCatalogueTableModel() { cache_.RemoveObserver(*this); }

void TCatalogueTableModel::Rebuild() {
  beginResetModel();
  rows_.clear();
  if (cache_.Active()) {
    const int count = cache_.ViewCount();
    for (int p = 0; p < count; ++p) {
      std::vector<QString> row;
      for (const QString& f : fields_) row.push_back(CacheText(cache_, p, f.toStdString().c_str()));
      rows_.push_back(std::move(row));
    }
  }
  endResetModel();
}

// The field name must match in case here, unlike in the tree model. A row of -1 gives an empty
// text, so callers may ask without a current record.
QString TCatalogueTableModel::Text(int row, const QString& field) const {
  const int column = static_cast<int>(fields_.indexOf(field));
  if (row < 0 || row >= rowCount() || column < 0) return {};
  return rows_[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
}

int TCatalogueTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}
int TCatalogueTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(fields_.size());
}

QVariant TCatalogueTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole)) return {};
  return rows_[static_cast<std::size_t>(index.row())][static_cast<std::size_t>(index.column())];
}

QVariant TCatalogueTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // Columns beyond the captions get no header text from here, so a model may carry more fields
  // than captions.
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= captions_.size())
    return {};
  return captions_[section];
}

}  // namespace varnis::app
