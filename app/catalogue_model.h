// Qt item models over the memory caches of the catalogues.
//
// TCatalogueTreeModel shows a cache as a tree: each row is a node, keyed by
// its "ID" field, hanging under the row whose ID its "PID" field names; a
// row whose parent is not in the cache is a top-level node (the databases'
// root records carry PID "0"). Children are ordered by the sort fields, each
// compared as text without regard to case, in ascending order. Column 0 shows
// "TextDat"; further columns show the other fields given (hidden by the
// window unless all columns are shown). A node's level is its depth (0 for
// top-level nodes). Roles: the decoration comes from an image function of
// (level, selected), the font is bold on level 0, and own records (an ID
// that does not begin with "9") are blue when the tree asks for it.
//
// TCatalogueTableModel shows a cache as a flat grid of the given fields in
// the cache's view order (the selections of provisions, rules and
// addresses).
//
// Both models follow their cache through its observer interface: any
// change rebuilds the model (a reset), so they never read a stale row. They
// read values by view position and never move the cache; MoveCacheTo moves
// the cache's current record to a node (the data module reacts to that move
// by filling its selections). GUI thread only; the cache must outlive the
// model.
#pragma once

#include "platform/core/memory_table.h"

#include <QAbstractItemModel>
#include <QAbstractTableModel>
#include <QImage>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace varnis::app {

// The text of a field of a cache row (empty for NULL and for a field the
// cache does not have).
QString CacheText(platform::TMemoryTable& cache, int position, const char* field);
// The text of a field of the cache's current record (empty as above).
QString CurrentText(platform::TMemoryTable& cache, const char* field);

// Hears every change notice of a cache as one call: the models rebuild.
class TCacheFollower : public platform::TMemoryTableObserver {
 protected:
  virtual void CacheChanged() = 0;

 private:
  void BeginInsertRow(int) override {}
  void EndInsertRow() override { CacheChanged(); }
  void BeginRemoveRow(int) override {}
  void EndRemoveRow() override { CacheChanged(); }
  void RowChanged(int) override { CacheChanged(); }
  void ViewReset() override { CacheChanged(); }
};

class TCatalogueTreeModel : public QAbstractItemModel, private TCacheFollower {
 public:
  // The decoration of a node: its level and whether it is in the selection.
  using ImageFunction = std::function<QImage(int level, bool selected)>;

  TCatalogueTreeModel(platform::TMemoryTable& cache, QStringList columns, QStringList sortFields,
                      QObject* parent = nullptr);
  ~TCatalogueTreeModel() override;

  void SetImageFunction(ImageFunction images) { images_ = std::move(images); }
  // Own records drawn blue.
  void SetMarkOwnRecords(bool mark) { markOwn_ = mark; }
  // The selection the decoration reads.
  void SetSelectedTest(std::function<bool(const QModelIndex&)> selected) { selected_ = std::move(selected); }

  // Field text of a node ("ID", "PID", "TextDat", "OZ", "TT", "PICPATH" or
  // any column given).
  QString Text(const QModelIndex& index, const QString& field) const;
  int Level(const QModelIndex& index) const;
  bool IsOwn(const QModelIndex& index) const;
  QModelIndex IndexOfId(const QString& id) const;
  // Moves the cache's current record to the node's row; false when gone.
  bool MoveCacheTo(const QModelIndex& index);
  platform::TMemoryTable& Cache() const { return cache_; }
  const QStringList& Columns() const { return columns_; }

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  // Reads the cache again.
  void Rebuild();

 private:
  struct Node {
    std::vector<QString> values;  // by column
    int parent = -1;              // node number, -1 top level
    int row = 0;                  // row under its parent
    int level = 0;
    std::vector<int> children;
  };

  void CacheChanged() override { Rebuild(); }

  int ColumnOf(const QString& field) const;
  const Node* NodeOf(const QModelIndex& index) const;

  platform::TMemoryTable& cache_;
  QStringList columns_;  // column 0 "TextDat", then "ID", "PID" and the rest
  QStringList sortFields_;
  std::vector<Node> nodes_;
  std::vector<int> roots_;
  ImageFunction images_;
  std::function<bool(const QModelIndex&)> selected_;
  bool markOwn_ = false;
};

class TCatalogueTableModel : public QAbstractTableModel, private TCacheFollower {
 public:
  // fields: the cache's field names; captions: the column headers.
  TCatalogueTableModel(platform::TMemoryTable& cache, QStringList fields, QStringList captions,
                       QObject* parent = nullptr);
  ~TCatalogueTableModel() override;

  QString Text(int row, const QString& field) const;
  const QStringList& Fields() const { return fields_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  void Rebuild();

 private:
  void CacheChanged() override { Rebuild(); }

  platform::TMemoryTable& cache_;
  QStringList fields_;
  QStringList captions_;
  std::vector<std::vector<QString>> rows_;
};

}  // namespace varnis::app
