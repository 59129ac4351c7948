// The cursor: one open view of one table, walking it in the order of its
// active index, a counted B+-tree kept in the table's index file.
//
// This is the cursor's index side: its position, its record buffer, its
// active index description, its range, and the operations on the tree
// (index_keys.h builds and compares the key images):
// - maintenance: insert, delete and replace keys, with page splits,
//   merges and rebalancing of branch pages, root growth and collapse, exact
//   record counts in the branch entries (the key statistics);
// - search: exact, nearest and partial key searches, ranges and their
//   bounds;
// - navigation: first, last, by n entries, to a record number, record
//   numbers and counts.
// Filters, physical record order, record writes and the remote forms are
// other parts of the cursor, built on these.
//
// The tree. Pages (index_file.h) are of type 0 root branch, 1 branch,
// 2 leaf, 3 root leaf (the only page of its index); every level is a list
// linked both ways through the pages' previous and next page numbers. A
// branch entry holds the first key of its child's subtree, the child page
// and, unless the index keeps no key statistics, the number of keys in
// that subtree; a leaf entry holds a key and a physical record number. All
// keys of a tree are distinct (unique indexes are guarded by KeyExists
// before an insert; other indexes end their keys in the RecordID). A
// non-root branch holds at least Capacity / 2 entries after every change;
// leaves are removed only when empty. The root page number is in the index
// file header (0: the index is empty).
//
// Sequence numbers: the 1-based ordinal of an entry in its index, computed
// from the branch counts on the way down. An index without key statistics
// has no counts: its sequence numbers, record numbers and range counts are
// found by counting the leaf entries before the entry (so they cost a walk
// along the leaves instead of one descent).
//
// Changes by other processes: every page read that misses the cache asks
// the table whether another process changed it (BufferRequester). When it
// did, the table has dropped its cached pages and re-read its headers, and
// the running search or move starts again from the root. Maintenance and
// KeyExists run under the table's write lock and never restart.
//
// Failures: a key insert, delete or replace that fails part-way (a read or
// write of the cache, a full file) puts every page and header item it
// changed back as it was before it raises, so that no half-split or
// half-merged page stays in the cache for a later flush to write. An
// appended page that was in use for the change stays in the file as a free
// page.
//
// Threads: a cursor is used by one thread at a time; it shares the table's
// cache with the table's other cursors under the table's locks.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/buffered_file.h"
#include "engine/core/custom_functions.h"
#include "engine/core/data_file.h"
#include "engine/core/index_file.h"
#include "engine/core/index_keys.h"
#include "engine/core/list_orders.h"
#include "engine/expr/exp_builtins.h"
#include "engine/expr/exp_evaluator.h"
#include "engine/expr/exp_parser.h"
#include "engine/expr/exp_verifier.h"
#include "engine/support/locale_string_list.h"
#include "engine/support/records_bitmap.h"
#include "engine/support/text_helpers.h"

namespace korvex {

// What a cursor needs of the shared open table it works on (the shared open
// table of data_table.h answers each of these; its CheckForChanges is the
// change check).
class CursorTable {
 public:
  virtual ~CursorTable() = default;
  virtual TDataFile& DataFile() = 0;
  virtual TIndexFile& IndexFile() = 0;
  // Names for messages: the table's display name and the database's name.
  virtual std::string DisplayName() const = 0;
  virtual std::string DatabaseName() const = 0;
  // The session's StrictChangeDetection.
  virtual bool StrictChangeDetection() const = 0;
  // Re-validates the table; when another process changed it since the
  // last check, drops the cached units of its files, re-reads their
  // headers and returns true.
  virtual bool CheckTableChanged() = 0;
};

class TDataCursor : public BufferRequester,
                    public TKeyComparer,
                    public TExpQueryOwner,
                    public TExpValueSource,
                    public TExpCursorServices {
 public:
  // Deepest tree the cursor walks; a deeper descent means a damaged index.
  static constexpr int kMaxTreeDepth = 64;
  // Read-ahead directions of ReadCurrentRecord.
  static constexpr uint8_t kReadAheadNone = 0;
  static constexpr uint8_t kReadAheadForward = 1;
  static constexpr uint8_t kReadAheadBackward = 2;

  // The table's files are open; the cursor starts on the primary index,
  // positioned before the first record (SetToBegin).
  explicit TDataCursor(CursorTable& table);
  ~TDataCursor() override;
  TDataCursor(const TDataCursor&) = delete;
  TDataCursor& operator=(const TDataCursor&) = delete;

  // ---- Active index ---------------------------------------------------------------
  // Makes index 0..31 (slot 31: the text index) active without positioning:
  // takes its description, clears the range and the position state.
  void SelectIndex(int indexNumber);
  // Makes index 0..31 the one that keys and maintenance work on, keeping
  // the position and range of the active index: for record writes that
  // keep every index in step and then switch back. Nothing may position
  // the cursor in between.
  void SwitchIndex(int indexNumber);
  const TActiveIndex& ActiveIndex() const { return index_; }
  bool IsIndexUnique(int indexNumber) const;
  // The wanted fields (a descriptor with their numbers, directions and the
  // case option) are, in order, the leading key fields of `index` (all of
  // them unless `prefixAllowed`); when one is a text, both have the same
  // case option; with `strictDescending` every direction and the
  // all-descending flag agree too.
  bool IndexMatchesFields(const TIndexDesc& wanted, const TIndexDesc& index, bool strictDescending,
                          bool prefixAllowed) const;
  // The first of the indexes 0 .. secondary count whose leading key fields
  // are the given ones (ascending, with the case option).
  bool FindMatchingIndex(int fieldCount, const int16_t* fieldNumbers, int& indexNumber, bool strictDescending,
                         bool caseInsensitive) const;

  // ---- Keys -------------------------------------------------------------------------------
  void BuildKey(const uint8_t* record, uint8_t* key) const { index_.BuildKey(record, key); }
  int CompareKeys(const uint8_t* a, const uint8_t* b, size_t length) const override {
    return index_.CompareKeys(a, b, length);
  }
  size_t KeyLength() const override { return index_.KeySize(); }
  // The current record buffer's key equals `key` over `length` bytes.
  bool CurrentRecordMatchesKey(const uint8_t* key, size_t length) const;
  void FillKeyLow(uint8_t* key, size_t from) const { index_.FillKeyLow(key, from); }
  void FillKeyHigh(uint8_t* key, size_t from) const { index_.FillKeyHigh(key, from); }

  // ---- Maintenance (under the table's write lock) -------------------------------------
  void InsertKey(const uint8_t* key, int32_t recordNumber);
  // 8965 when the key is not in the tree.
  void DeleteKey(const uint8_t* key);
  // 8965 when the old key is not in the tree; else the old key goes and the
  // new one comes, as one change.
  void ReplaceKey(const uint8_t* oldKey, const uint8_t* newKey, int32_t recordNumber);
  // Exact descent over K bytes; no positioning, no restarts.
  bool KeyExists(const uint8_t* key);
  bool TreeContainsKey(const uint8_t* key);
  // Raises 9729 "Duplicate key found in the index ..." for the active index.
  [[noreturn]] void RaiseKeyViolation() const;
  // The key of the current entry (K bytes into `key`); false without one.
  bool GetCurrentKey(uint8_t* key) const;
  // Tree checks of the table verification: the exact descent's branch keys
  // equal their children's first keys and the leaf entry names the record.
  bool KeyEntryPointsTo(const uint8_t* key, int32_t recordNumber);
  // The subtree below `page` is sound: every page loads and has entries,
  // its first key is `firstKey` (when given), leaf record numbers lie in
  // 1..record slots, branch counts agree with their subtrees, and it holds
  // `count` keys (any count when the index keeps no key statistics).
  bool VerifyIndexSubtree(int32_t page, const uint8_t* firstKey, int64_t count);
  // Frees `page` and, for a branch, every page below it.
  void FreePageTree(int32_t page);
  // From the leaf entry `position` of `page` (a cursor-owned copy), sets
  // the bit of every entry's record while its key is <= `highKey`,
  // following the leaf chain. False with `restart` when a page read found
  // the table changed; `page` and `position` then name where it stopped.
  bool CollectKeysToBitmap(TPage& page, TRecordsBitmap& bitmap, bool& restart, uint16_t& position,
                           const uint8_t* highKey);
  // Entries from `position` of `page` whose record numbers run on by +1
  // (direction 1) or -1 (direction 2), at most `maximum`; the first counts.
  int32_t CountConsecutiveRecords(const TPage& page, int32_t maximum, uint16_t position,
                                  uint8_t direction) const;
  // The data file header's record count.
  void SetTableRecordCount(int32_t count);
  void IncTableRecordCount();
  void DecTableRecordCount();

  // ---- Search ----------------------------------------------------------------------------------
  // Positions on `key` (K bytes): on an exact hit, or with `nearest` on the
  // first entry at or after it (the last entry with EOF set when none
  // follows); without a hit and without `nearest` the position stays.
  // `keepEnds` restores BOF / EOF as they stood. True on an exact hit.
  bool SearchKey(const uint8_t* key, bool nearest, bool keepEnds);
  // The key is a key image (`keyIsImage`) or a record buffer; fieldCount
  // and partialLength restrict the search to leading fields (0, 0: the
  // whole key). The record at the reached position is copied to
  // `outRecord` (when given) whether found or not.
  bool FindKey(bool keyIsImage, const uint8_t* keyOrRecord, int32_t fieldCount, bool nearest,
               uint16_t partialLength, uint8_t* outRecord);
  // Exact search for the record's key; for callers holding the table's
  // read or write lock.
  bool FindRecordKey(const uint8_t* record, uint8_t* outRecord);
  bool FindNearest(const uint8_t* record, int32_t fieldCount);
  // Restricts the active index to the keys from start to end (either given
  // as key images or record buffers, restricted to leading fields by the
  // counts). A missing start or end leaves that side open: the range then
  // runs from the first or to the last key of the index.
  void SetRange(bool keysAreImages, const uint8_t* start, int32_t startFieldCount,
                const uint8_t* end, int32_t endFieldCount);
  void ResetRange();
  bool RangeActive() const { return rangeActive_; }
  // First and last sequence number within the range (0 when none).
  void ComputeRangeBounds();
  int64_t FirstRangeRecord() const { return firstRange_; }
  int64_t LastRangeRecord() const { return lastRange_; }
  void ReSeekCurrentRecord();
  // Exact positioning without (SeekExactKey) and with (PositionOnKey) the
  // sequence number. PositionOnKey reports a table change in `restart`
  // instead of starting over.
  bool SeekExactKey(const uint8_t* key);
  bool PositionOnKey(const uint8_t* key, bool& restart);

  // ---- Navigation -------------------------------------------------------------------------
  void SetToBegin();
  void SetToEnd();
  // True when the record number reached is n.
  bool SetToRecNo(int32_t n);
  void MoveToFirst();
  void MoveToLast();
  void MoveBy(int32_t n);
  void MoveToRecNo(int32_t n);
  // Re-finds the current record after a change of records, index or range,
  // and reads it.
  void Reposition();
  // No current record: BOF and EOF set, counts 0.
  void SetNotFound();

  // ---- Current record and answers -------------------------------------------------------
  // Reads the current entry's record into the record buffer (cleared when
  // there is none), reading ahead in the direction (1 forward, 2 backward).
  void ReadCurrentRecord(uint8_t readAhead);
  const std::vector<uint8_t>& CurrentRecord() const { return record_; }
  int32_t GetRecNo();
  int32_t GetPhysicalRecNo() const;
  int32_t GetRecordCount() const;
  int32_t GetTableRecordCount() const;
  uint16_t GetBookmarkSize() const;
  // The number of records worth reading ahead from the current one.
  int32_t GetReadAheadCount(int32_t maximum, uint8_t direction) const;
  bool Bof() const { return bof_; }
  bool Eof() const { return eof_; }
  // The current entry: its position in the current page copy and its page.
  uint16_t EntryPosition() const { return position_.pos; }
  int32_t CurrentPageNumber() const;

  // ---- Change detection -------------------------------------------------------------------
  // The start of every local read: when the table changed since the cursor
  // last looked (strict detection: looking at the files now; lazy: as the
  // last cache miss found them), recompute the range bounds and re-find
  // the position.
  void BeginRead();
  bool StrictChangeDetection() const override { return table_.StrictChangeDetection(); }
  bool CheckTableChanged() override;

  // ---- Expressions ----------------------------------------------------------------
  // The cursor's own expression parser and verifier, for its filters and
  // computed fields. The parser knows the engine's custom functions and
  // records the cursor as the query of its nodes; the verifier resolves a
  // column name to the cursor's field of that name (stored fields, RecordID
  // and RecordHash, computed fields), binding the cursor as the column's
  // source. Both report with the filter code 10051 and the table's name.
  TExpressionParser& ExpressionParser();
  TExpressionVerifier& ExpressionVerifier();
  // What evaluating a tree of this cursor against `record` (a buffer of
  // RecordBufferSize bytes) needs: the column reader ComputedFieldValue,
  // the table's locale, the engine's custom functions, and `errorCode` for
  // floating-point faults.
  TExpEvalEnvironment ExpressionEnvironment(const uint8_t* record, uint16_t errorCode);
  // The column reader of the cursor's trees: the value of the column's
  // field in `record` (the NULL byte, then the value in its stored form; a
  // text up to its zero, with the size length + 1). RecordID and RecordHash
  // are never NULL. A BLOB field reads as NULL when it is NULL; its contents
  // need the BLOB access of the cursor (KORVEX_INVALIDBLOBHANDLE until then).
  // `context` is the cursor.
  static void ComputedFieldValue(void* context, const void* record, TExpToken& column);

  // The cursor's side of the functions that need a table (TEXTSEARCH,
  // TEXTOCCURS, LASTAUTOINC, IDENT_CURRENT, custom-function parameter
  // names). The text functions cut the column's text by the word rules of
  // the full-text index (fulltext_words.h) with the table's stop words and
  // character sets and the engine's two text-index hooks: TEXTSEARCH is true
  // when every search word that is not a stop word occurs (a word ending in
  // "*" needs a word with that beginning); TEXTOCCURS sums the occurrences
  // of the matching words.
  std::string SourceTableName() const override;
  bool TextSearch(int16_t fieldNo, std::string_view fieldName, std::string_view searchText,
                  std::string_view columnText) override;
  uint32_t TextOccurs(int16_t fieldNo, std::string_view fieldName, std::string_view searchText,
                      std::string_view columnText) override;
  // The data header's last auto-increment value.
  int32_t GetLastAutoInc() override;

  // Computed fields: fields of the cursor, not of the table, whose values
  // an expression computes from the other fields of each record read. They
  // are numbered after the stored fields and sit behind the stored record,
  // each as a NULL byte and its stored value.
  //
  // Installs them (replacing any before): each descriptor (number, name,
  // type, subtype, sizes) is marked computed and placed behind the record
  // (PlaceComputedFields); each tree is verified already, typed with the
  // values it computes, and becomes the cursor's. The record buffer grows to
  // the new RecordBufferSize; the values come with the next record read.
  // A BLOB-typed computed field is refused (10000): its value would need
  // the BLOB access.
  void SetComputedFields(std::vector<TFieldDesc> fields, std::vector<TExpTree> expressions);
  // Gives each computed field of `fields` its place behind a record of
  // `recordSize` bytes: its offset is the record size, which then grows by
  // its storage size + 1 (9477 when that passes the largest record size).
  static void PlaceComputedFields(std::span<TFieldDesc> fields, uint32_t& recordSize);
  bool HasComputedFields() const { return !computedFields_.empty(); }
  // The table's record size plus the computed fields behind it.
  uint32_t RecordBufferSize() const;
  // Computes every computed field of `record` (RecordBufferSize bytes) in
  // field order, storing NULL when the value is NULL. Nothing happens while
  // a computation of this cursor runs (a custom function that reads records
  // of the cursor), so a computation never recurses into itself.
  void CalcComputedFields(uint8_t* record);

 private:
  class PageRef;
  class ChangeJournal;
  friend class ChangeJournal;

  // Page copies are recycled: a cursor makes and drops them on every walk
  // and every change.
  struct PagePool {
    std::vector<std::unique_ptr<TPage>> pages;
  };
  struct ReturnToPool {
    ReturnToPool() : pool(nullptr) {}
    explicit ReturnToPool(PagePool* into) : pool(into) {}
    void operator()(TPage* page) const;
    PagePool* pool;
  };
  using PageCopy = std::unique_ptr<TPage, ReturnToPool>;

  // Where a walk stands: a cursor-owned copy of a leaf page, the entry
  // position in it and the entry's sequence number (kUnknownSequence when
  // the index keeps no key statistics and it has not been counted yet).
  struct Spot {
    PageCopy page;
    uint16_t pos = 0;
    int64_t seq = 0;
  };
  static constexpr int64_t kUnknownSequence = -1;

  // Probes within one page. Nearest: as Low, except on a leaf without
  // `nearest`, where it is High. Range: ScanPageInRange. First, Last: the
  // page's first or last entry.
  enum class Probe { Exact, Low, High, Nearest, Range, First, Last };

  TIndexFile& Index() const { return table_.IndexFile(); }
  TDataFile& Data() const { return table_.DataFile(); }
  [[noreturn]] void RaiseCorrupt() const;
  // An empty page with the active index's parameters.
  PageCopy NewPageCopy() const;
  void CopySpot(const Spot& from, Spot& to) const;
  // False when the table changed (with a requester).
  bool ReadRecordInto(int32_t number, BufferRequester* requester, uint8_t readAhead);

  // Page loads. False when the table changed (start over).
  bool LoadPage(int32_t number, BufferRequester* requester, PageRef& page);
  bool LoadRootPage(BufferRequester* requester, PageRef& page);
  void CheckPageAtDepth(const TPage& page, int depth) const;
  bool ChangedSinceSaved();

  // Probes (positions 1-based; raise 8965 on an empty page).
  int Compare(const TPage& page, uint16_t position, const uint8_t* key, size_t length) const;
  uint16_t FindInsertPosition(const TPage& page, const uint8_t* key) const;
  bool FindInPageExact(const TPage& page, const uint8_t* key, size_t length, uint16_t& position) const;
  uint16_t FindLowInPage(const TPage& page, const uint8_t* key) const;
  uint16_t FindHighInPage(const TPage& page, const uint8_t* key) const;
  bool ScanPageInRange(const TPage& page, const uint8_t* key, bool nearest, uint16_t& position) const;
  uint16_t ProbePage(const TPage& page, Probe probe, const uint8_t* key, bool nearest, bool& equal) const;

  // Counted descents to a leaf. False on a table change; `found` false for
  // an empty index.
  bool Descend(Probe probe, const uint8_t* key, bool nearest, BufferRequester* requester, Spot& spot,
               bool& equal, bool& found);
  bool DescendToEdge(bool last, Spot& spot, bool& found);
  bool DescendBySequence(int64_t sequence, Spot& spot, bool& found);
  // The sequence number of a leaf entry counted along the leaves (indexes
  // without key statistics). False on a table change.
  bool CountSequence(Spot& spot);
  bool KnowSequence(Spot& spot);

  // Steps of one entry; `moved` set exactly when the step succeeded (the
  // range steps keep it set when they step onto an entry outside the
  // range). False with `restart` on a table change.
  bool LoadNeighbourLeaf(Spot& spot, int32_t number, bool& restart);
  bool NextLeafPage(Spot& spot, bool& restart);
  bool PriorLeafPage(Spot& spot, bool& restart);
  bool StepNext(Spot& spot, bool& moved, bool& restart);
  bool StepPrior(Spot& spot, bool& moved, bool& restart);
  bool StepNextInRange(Spot& spot, bool& moved, bool& restart);
  bool StepPriorInRange(Spot& spot, bool& moved, bool& restart);
  bool StepForward(Spot& spot, bool& moved, bool& restart);
  bool StepBackward(Spot& spot, bool& moved, bool& restart);
  bool ClampToRange(Spot& spot, bool& inRange, bool& restart);

  // Takes the spot as the cursor's position.
  void TakePosition(Spot& spot, bool bof, bool eof);
  // Takes the entry after the spot; without one the spot itself with EOF
  // (in a range: the range's last entry). False on a table change.
  bool TakeNextEntry(Spot& spot, bool& restart);
  const uint8_t* SpotKey(const Spot& spot) const;
  void AfterRestart();
  // Runs `attempt` again (after AfterRestart) until it finishes without
  // meeting a change of the table.
  void UntilStable(const std::function<bool(bool& restart)>& attempt);
  bool TryMoveToEdge(bool last, bool& restart);
  bool TryMoveBy(int32_t n, bool& restart);
  bool TryMoveToRecNo(int32_t n, bool& restart);
  bool TrySearchKey(const uint8_t* key, bool nearest, bool& found, bool& took, bool& restart);
  // A range bound from a key image or record (none: the open end).
  void MakeRangeKey(bool isImage, const uint8_t* source, int32_t fieldCount, bool high, TKeyBuffer& key) const;
  bool TryComputeRangeBounds(bool& restart);
  // Completes a partial key from its compare length; returns the length
  // (0 for a full search).
  size_t PrepareSearchKey(uint8_t* key, int32_t fieldCount, uint16_t partialLength) const;

  // Maintenance steps (index_maintenance.cpp).
  void InsertKeyIntoTree(const uint8_t* key, int32_t recordNumber);
  void RemoveKeyFromTree(const uint8_t* key);
  void InsertIntoPage(PageRef& page, const uint8_t* key, int32_t count, int32_t pointer);
  void UpdateParentKeys(int level, const uint8_t* key);
  void SplitPage(TPage& oldPage, TPage& newPage);
  void RemoveFromPage(PageRef& page);
  void RebalanceBranch(PageRef& page, int level);
  void CollapseRoot(PageRef& root);
  void UnlinkAndFree(PageRef& page);
  void ChangePage(int32_t number, PageRef& page);
  void AllocatePage(PageRef& page);
  void FreePage(TPage& page);
  bool VerifySubtree(int32_t page, const uint8_t* firstKey, int64_t count, int depth);
  void FreeSubtree(int32_t page, int depth);

  CursorTable& table_;
  mutable PagePool pool_;
  TActiveIndex index_;
  std::vector<uint8_t> record_;

  // Position.
  Spot position_;
  int32_t physicalRecord_ = 0;
  bool bof_ = true;
  bool eof_ = true;

  // Range.
  bool rangeActive_ = false;
  TKeyBuffer rangeStart_{};
  TKeyBuffer rangeEnd_{};
  int64_t firstRange_ = 0;
  int64_t lastRange_ = 0;

  // Page path of the last maintenance descent: per level (1..depth) the
  // page and the entry position in it.
  int depth_ = 0;
  std::array<int32_t, kMaxTreeDepth + 1> pathPage_{};
  std::array<uint16_t, kMaxTreeDepth + 1> pathSlot_{};
  ChangeJournal* journal_ = nullptr;

  // Change counters of the data and index file when last synchronised.
  uint32_t savedDataCounter_ = 0;
  uint32_t savedIndexCounter_ = 0;

  // ---- Expressions ----------------------------------------------------------------
  struct ComputedField {
    TFieldDesc desc;
    TExpTree expression;
    // The value converted to the field's type before it is stored.
    std::unique_ptr<TExpToken> stored;
  };
  // A cursor field by its number: 1..field count stored, -1 and -2 the
  // system fields, then the computed fields; null for others.
  const TFieldDesc* CursorFieldDesc(int32_t number);
  // The engine's custom functions (made on first use: the engine is the
  // one the table's files belong to).
  TEngineFunctions& Functions();
  bool ResolveColumn(TExpToken& column);
  // The table's text-index parameters.
  void LoadTextRules();
  // Cuts the search text and the column's text (see TextSearch) and counts
  // the occurrences of the search words; `everyWordFound` tells whether
  // each search word that counts had at least one.
  uint32_t CountTextMatches(std::string_view fieldName, std::string_view searchText,
                            std::string_view columnText, bool& everyWordFound);

  std::unique_ptr<TEngineFunctions> functions_;
  std::unique_ptr<TExpressionParser> parser_ = std::make_unique<TExpressionParser>();
  std::unique_ptr<TExpressionVerifier> verifier_ = std::make_unique<TExpressionVerifier>(this);
  std::string expressionTableName_;  // the environment's TableName
  std::vector<ComputedField> computedFields_;
  uint32_t computedSize_ = 0;  // bytes of the computed fields behind the record
  bool computing_ = false;
  bool textRulesLoaded_ = false;
  TLocaleStringList stopWords_;
  CharSet spaceChars_{};
  CharSet includeChars_{};
};

}  // namespace korvex
