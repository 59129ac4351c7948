// TMemoryTable: an indexed table held in memory, on the data-set base.
//
// The program keeps whole catalogues in memory tables: loaded once from the
// engine (LoadFromDataSet), browsed and searched by the trees and searches,
// edited record by record. A table has field definitions (FieldDefs, set
// by the program or copied from a source), rows, and named indexes
// (AddIndex) over one or more fields; each index field may sort
// descending, and an index may ignore case. Nothing about an index is
// enforced except ixUnique: a "primary" index only orders (a catalogue's ID
// index is primary and yet a cache may hold a row twice after a reload).
//
// Order and view: the current index (SetIndexName; "" is the order rows
// were added in) orders the rows; a range of it (SetRange) and a filter
// (OnFilterRecord with Filtered) narrow what is shown. Navigation, record
// numbers, Locate and the view accessors work on that view. Rows with equal
// keys keep the order they were added in.
//
// Texts compare by Unicode code point of their UTF-8 form; case-insensitive
// comparison folds ASCII and Latin-1 letters (ä = Ä), which is what German
// catalogue texts need. Numbers compare numerically, NULL sorts first.
//
// Bookmarks name a row, not a place: one stays valid while its row lives,
// whatever else is added, changed or deleted; GotoBookmark of a deleted row
// raises.
//
// Observers (TMemoryTableObserver) hear each row inserted, removed or
// changed at its position in the view, and a reset when the view changed
// wholesale (index, filter, range, load, empty, open, close). Between
// DisableControls and the last EnableControls they hear nothing; then one
// reset tells them that anything may have changed. A Qt item model follows
// the table through them and reads rows by position (ViewCount, ViewValue)
// without moving the table.
//
// Indexes are kept sorted as rows change. After a bulk load they are sorted
// once when first used, so loading stays linear.
//
// Closing drops the rows; field and index definitions stay, so a reload
// keeps the indexes of the first load. Misuse raises EDatabaseError.
// Not thread-safe: a table and its observers are used by one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/core/data_set.h"

namespace varnis::platform {

// Positions are 0-based places in the table's view.
class TMemoryTableObserver {
 public:
  virtual ~TMemoryTableObserver() = default;
  virtual void BeginInsertRow(int position) = 0;
  virtual void EndInsertRow() = 0;
  virtual void BeginRemoveRow(int position) = 0;
  virtual void EndRemoveRow() = 0;
  virtual void RowChanged(int position) = 0;
  // The view changed wholesale (or while controls were disabled).
  virtual void ViewReset() = 0;
};

class TMemoryTable : public TDataSet {
 public:
  using TBookmark = uint64_t;  // 0: none
  using TFilterRecordEvent = std::function<void(TDataSet& dataSet, bool& accept)>;
  enum TLocateOption : uint8_t { loCaseInsensitive = 1, loPartialKey = 2 };
  using TLocateOptions = uint8_t;

  TMemoryTable();
  ~TMemoryTable() override;

  // ---- Structure ------------------------------------------------------------------
  // Field definitions of `source` (closed table only).
  void CopyStructure(TDataSet& source);
  // Opens with the structure of `source` when asked for (closed first), else
  // with the table's own (open or closed: the rows are replaced), and copies
  // every row of `source` from its first. The source's controls are
  // disabled meanwhile; it is left after its last row.
  void LoadFromDataSet(TDataSet& source, bool copyStructure);
  // Drops every row; the table stays open.
  void EmptyTable();

  // ---- Indexes --------------------------------------------------------------------
  // `fields` separated by ";"; a field followed by ":D" sorts descending.
  // Options: ixPrimary, ixUnique, ixCaseInsensitive. A name that exists
  // raises "Doppelter Indexname '%s'". Works open or closed.
  void AddIndex(std::string_view name, std::string_view fields, TIndexOptions options);
  bool HasIndex(std::string_view name) const;
  void DeleteIndex(std::string_view name);
  const std::string& IndexName() const { return indexName_; }
  // "" the order of adding; an unknown name raises "Index '%s' wurde nicht
  // gefunden". The shown row stays shown.
  void SetIndexName(std::string_view name);
  // The current index's fields, separated by ";" (empty without one).
  std::string IndexFieldNames() const;

  // ---- Searching -------------------------------------------------------------------
  // Shows the first row of the view whose fields hold the values; false
  // (nothing moves) when there is none. Uses an index whose leading fields
  // are `keyFields` (the current one first) when the case option fits,
  // else walks the view. A partial key matches the beginning of the last
  // field's text.
  bool Locate(std::string_view keyFields, const std::vector<TFieldValue>& keyValues, TLocateOptions options);
  TFieldValue Lookup(std::string_view keyFields, const std::vector<TFieldValue>& keyValues,
                     std::string_view resultField) override;
  // On the current index's first fields: the first row with exactly these
  // values (FindKey), or the first at or after them (FindNearest).
  bool FindKey(const std::vector<TFieldValue>& keyValues);
  void FindNearest(const std::vector<TFieldValue>& keyValues);

  // ---- Filters and ranges ------------------------------------------------------------
  // The handler reads the row under test through the fields (filter state)
  // and clears `accept` to hide it. Changing either shows the first row.
  void SetOnFilterRecord(TFilterRecordEvent handler);
  bool Filtered() const { return filtered_; }
  void SetFiltered(bool filtered);
  // Rows of the current index whose first fields lie between `start` and
  // `end` (both included; fewer values than fields compare only those).
  // Changing the index ends the range. Shows the first row.
  void SetRange(const std::vector<TFieldValue>& start, const std::vector<TFieldValue>& end);
  void CancelRange();
  bool RangeActive() const { return rangeActive_; }

  // ---- Bookmarks ---------------------------------------------------------------------
  TBookmark GetBookmark() const;
  bool BookmarkValid(TBookmark bookmark) const;
  // Raises "Record not found" when its row is gone.
  void GotoBookmark(TBookmark bookmark);

  // ---- The view without moving ----------------------------------------------------------
  int ViewCount();
  // The value of a field of the row at `position`; the position must lie
  // in the view.
  TFieldValue ViewValue(int position, std::string_view fieldName);
  TBookmark ViewBookmark(int position);
  // -1 when the row is not in the view.
  int ViewPosition(TBookmark bookmark);

  void AddObserver(TMemoryTableObserver& observer);
  void RemoveObserver(TMemoryTableObserver& observer);

 protected:
  void InternalOpen() override;
  void InternalClose() override;
  void InternalInitFieldDefs() override {}
  void InternalFirst() override;
  void InternalLast() override;
  TGetResult GetRecord(TGetMode mode, bool doCheck) override;
  bool UpdateCursorPos() override;
  void InternalInitRecord() override;
  void InternalEdit() override;
  void InternalPost() override;
  void InternalCancel() override;
  void InternalDelete() override;
  bool GetIsIndexField(const TField& field) override;
  int GetRecordCount() override;
  int GetRecNo() override;
  bool InternalSetToRecNo(int n) override;
  TFieldValue GetFieldData(const TField& field) override;
  void SetFieldData(TField& field, const TFieldValue& value) override;
  void SetStateFieldValue(TDataSetState state, TField& field, const TFieldValue& value) override;

 private:
  struct Row {
    uint64_t Seq = 0;
    std::vector<TFieldValue> Values;
  };
  struct KeyPart {
    int Column = 0;
    bool Descending = false;
  };
  struct Index {
    std::string Name;
    std::vector<KeyPart> Parts;
    bool CaseInsensitive = false;
    bool Unique = false;
    std::vector<Row*> Order;
    bool Sorted = true;
  };
  enum class Crack : uint8_t { kBof, kOn, kEof };
  class EnableLink;

  Index& Current();
  TFieldDefs& Defs() const { return const_cast<TMemoryTable*>(this)->FieldDefs(); }
  void BuildIndexes();
  Index MakeIndex(const TIndexDef& definition) const;
  void EnsureSorted(Index& index);
  int CompareRows(const Index& index, const Row* a, const Row* b) const;
  // Key values against a row on the index's first key.size() parts; with
  // `partial` the last value matches the beginning of a text.
  int CompareKey(const Index& index, const std::vector<TFieldValue>& key, const Row* row, bool partial) const;
  std::vector<TFieldValue> CoerceKey(const std::vector<int>& columns, const std::vector<TFieldValue>& key) const;
  size_t LowerBound(Index& index, const Row* row);
  void InsertIntoIndexes(Row* row);
  void RemoveFromIndexes(Row* row);
  bool RowAccepted(Row* row);
  bool InRange(const Row* row);
  // The view: the current order, ranged and filtered.
  void InvalidateView();
  void EnsureView();
  Row* ViewAt(int position);
  int ViewSize();
  // The first place in the view not before `row` in the current order.
  int ViewLowerBound(const Row* row);
  int ViewPositionOfRow(const Row* row);
  void ShowRow(Row* row);
  void JumpTo(Row* row);
  int ColumnOf(std::string_view fieldName) const;
  Row* FindInView(const std::vector<int>& columns, const std::vector<TFieldValue>& values, TLocateOptions options);
  Row* RowOf(TBookmark bookmark) const;
  // FindKey (exact) and FindNearest on the current index.
  Row* FirstVisibleFrom(const std::vector<TFieldValue>& keyValues, bool exact);
  // Notices to the observers (or a reset later while controls are off).
  template <typename Notice>
  void Tell(Notice&& notice);
  void TellReset();
  void DropRows();

  std::vector<std::unique_ptr<Row>> rows_;  // in the order of adding (Seq ascending)
  std::unordered_map<uint64_t, Row*> bySeq_;
  uint64_t nextSeq_ = 1;
  int64_t nextAutoInc_ = 1;
  Index physical_;  // no key parts: the order of adding
  std::vector<Index> indexes_;
  std::string indexName_;
  int currentIndex_ = -1;  // into indexes_, -1 the physical order

  Row* cursorRow_ = nullptr;
  Crack crack_ = Crack::kBof;
  Row* shownRow_ = nullptr;
  std::vector<TFieldValue> editBuffer_;
  std::vector<TFieldValue> oldValues_;
  Row* filterRow_ = nullptr;

  TFilterRecordEvent onFilterRecord_;
  bool filtered_ = false;
  bool rangeActive_ = false;
  std::vector<TFieldValue> rangeStart_;
  std::vector<TFieldValue> rangeEnd_;
  // The view while a filter is active, or the range's bounds in the
  // current order.
  bool viewValid_ = false;
  std::vector<Row*> view_;
  size_t viewBegin_ = 0;
  size_t viewEnd_ = 0;

  std::vector<TMemoryTableObserver*> observers_;
  bool resetPending_ = false;
  std::unique_ptr<EnableLink> enableLink_;
};

}  // namespace varnis::platform
