// The cursor: one open view of one table, walking it in the order of its
// active index, a counted B+-tree kept in the table's index file.
//
// A cursor belongs to a database (TDataDirectory): made on it closed, it
// registers itself there and leaves when freed. OpenCursor opens or shares
// the table's shared open table (data_table.h) through the database and
// works on it until CloseCursor releases it; the mode flags (TCursorModes)
// say how. Open, it holds copies of the field descriptors, its record
// buffers (the current record, the before-image of an edit, the new image
// of a write and a work copy, each RecordSize bytes), the callback slots
// of long operations and the text-index parameters.
//
// Locks and brackets. Every local read runs in a read bracket (BeginRead /
// EndRead, or a ReadScope), every change in a write bracket (BeginWrite /
// EndWrite, or a WriteScope); record and table locks and semaphores go to
// the shared table, whose lock set all cursors of the database share.
// Whenever a bracket or lock finds that another user changed the table,
// the cursor resynchronises: it saves the change counters, recomputes its
// range and re-finds and re-reads its current record. Exclusive cursors and
// cursors on a table nobody may write take no locks and see no changes.
// Every failure after a lock or bracket was taken gives it back before it
// passes on.
//
// Remote cursors (of a remote session's database) mirror a cursor of the
// server (the remote form below, cursor_remote*.cpp); the few operations
// that only the server's own cursor runs raise 11279 on a remote one.
//
// The cursor's index side: its position, its record buffer, its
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
// Threads: a cursor is used by one thread at a time (its session's); it
// shares the table's cache with the table's other cursors under the
// table's locks.
#pragma once

#include <array>
#include <deque>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/blob_file.h"
#include "engine/core/buffered_file.h"
#include "engine/core/cursor_table.h"
#include "engine/core/cursor_filter.h"
#include "engine/core/custom_functions.h"
#include "engine/core/data_file.h"
#include "engine/core/event_hooks.h"
#include "engine/core/fulltext_words.h"
#include "engine/core/index_file.h"
#include "engine/core/index_keys.h"
#include "engine/core/list_orders.h"
#include "engine/core/table_structure.h"
#include "engine/support/engine_error.h"
#include "engine/expr/exp_builtins.h"
#include "engine/expr/exp_evaluator.h"
#include "engine/expr/exp_parser.h"
#include "engine/expr/exp_verifier.h"
#include "engine/support/locale_string_list.h"
#include "engine/support/records_bitmap.h"
#include "engine/support/safe_object.h"
#include "engine/support/text_helpers.h"

namespace korvex {

class TDataDirectory;
class TRemoteMessage;
class TEngineFile;
class TDataSession;
class TDataTable;
struct TDataFormatSettings;

// Causes a data-lost callback names.
enum class TDataLostCause : uint8_t {
  dlUnknown = 0,
  dlKeyViolation = 1,
  dlValidityCheckFail = 2,
  dlFieldDeletion = 3,
  dlFieldConversion = 4,
};

// The routines of the cursor's callback slots. Each is called with the
// context stored beside it first.
using TSteppedProgressRoutine = void (*)(void* context, const std::string& step, int32_t percent);
using TLogRoutine = void (*)(void* context, const std::string& text);
using TProgressRoutine = void (*)(void* context, int32_t percent);
using TDataLostRoutine = void (*)(void* context, TDataLostCause cause, const std::string& text,
                                  bool& continueOn, bool& stopAsking);
// A record of a stream could not be loaded: its number, the record size,
// the record built from the stream (new values), the table's current record
// (old values), the error, its kind and whether it was a retry. The routine
// sets the answer. It may open the old record's BLOBs through the old
// values; what their fields then hold is released after it returns.
using TStreamLoadErrorRoutine = void (*)(void* context, int32_t recordNumber, uint16_t recordSize,
                                         const uint8_t* newValues, uint8_t* oldValues,
                                         const std::exception* error, uint8_t kind, bool retried,
                                         uint8_t& answer);

// One callback slot: empty while no routine is assigned.
template <typename Routine>
struct TCursorCallback {
  void* Context = nullptr;
  Routine Proc = nullptr;
  bool Assigned() const { return Proc != nullptr; }
};

// How a cursor opens and behaves; set before OpenCursor.
struct TCursorModes {
  // Open the table exclusively: no change detection, no locks (except
  // semaphores), no read or write brackets.
  bool Exclusive = false;
  bool ReadOnly = false;
  // Holds an SQL result set: its field origins come from the query.
  bool ResultCursor = false;
  // Opened by the SQL engine on a working table; starts in physical order.
  bool QueryCursor = false;
  // The table's files use the temporary-table extensions.
  bool TemporaryFiles = false;
  // Passed through to the database when the table opens and closes.
  bool PrivateWorkTable = false;
  // The copy cursor of cached updates: freed record slots stay out of the
  // free list.
  bool CachedCopy = false;
  // Attached without the table's consistency checks and not positioned.
  bool OpenForRepair = false;
  // The working cursor of a table alteration: no consistency checks.
  bool AlterationWorkTable = false;
  // Appending keeps the buffer's RecordID (copy and optimise targets).
  bool KeepRecordIDs = false;
  // Appending runs no insert triggers.
  bool NoTriggers = false;
  // Reads never resynchronise on a change (source cursors of an SQL UPDATE
  // or DELETE that read the table being changed).
  bool SuppressChangeCheck = false;
};

class TDataCursor : public TSafeObject,
                    public BufferRequester,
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

  // Result codes of the record reads.
  static constexpr uint16_t kRecordDelivered = 0;
  // The longest table and display name.
  static constexpr size_t kMaxTableNameLength = 60;
  // The active index while the cursor opens (no index chosen yet).
  static constexpr uint8_t kOpeningIndexNumber = 128;

  // ---- Creation and names -----------------------------------------------------------
  // A closed cursor of the database; it registers itself there and leaves
  // at destruction. `handleLater` belongs to remote cursors, whose server
  // handle then comes later.
  TDataCursor(TDataDirectory& database, bool handleLater);
  // An open cursor on a bare table that is no database's (the index
  // tests): the table's files are open; the cursor starts on the primary
  // index, positioned before the first record (SetToBegin). It has no
  // locks and no brackets, and closes only with its destruction.
  explicit TDataCursor(CursorTable& table);
  // Closes (releasing the table) and leaves the database.
  ~TDataCursor() override;
  TDataCursor(const TDataCursor&) = delete;
  TDataCursor& operator=(const TDataCursor&) = delete;

  // The database; null for a cursor on a bare table.
  TDataDirectory* Directory() const { return directory_; }
  TDataSession& GetSession() const;
  bool IsRemote() const;
  // The database's name for messages.
  std::string GetDatabaseName() const;
  // 100 div the session's ProgressSteps.
  uint16_t GetProgressStep() const;
  // 10031 while open. Stores the name without path and data extension,
  // cut to 60 characters.
  void SetTableName(std::string_view name);
  const std::string& TableName() const { return tableName_; }
  // Normalised as the table name.
  void SetDisplayName(std::string_view name);
  // The display name when set, else the table name; every message of the
  // cursor names the table so.
  std::string GetDisplayName() const;

  // ---- Modes, opening and closing -----------------------------------------------------
  TCursorModes Modes;
  bool IsOpen() const { return open_; }
  // The shared table's read-only state, taken at open; implies read-only.
  bool ReadOnlyByTable() const { return readOnlyByTable_; }
  bool IsReadOnly() const { return Modes.ReadOnly || readOnlyByTable_; }
  // Exclusive cursors and cursors on a table nobody may write take no
  // locks and see no changes.
  bool NeedsNoLocks() const;
  bool IsPhysicalOrder() const { return index_.IsPhysicalOrder(); }
  // Opens the cursor (nothing when open): shares or opens the table
  // through the database (unless `tableAttached`: the table given to
  // AttachTable), installs the field descriptors, makes the record
  // buffers, rebuilds the indexes of an index file that was missing, then
  // (unless open for repair) selects the primary index (physical order
  // for query cursors) and stands before the first record. Any failure
  // closes the cursor again and passes the error on. A remote cursor opens
  // the server's cursor (with `inRequest`, from the reply the caller has
  // just received) and takes the server's description and position.
  void OpenCursor(bool inRequest = false, bool tableAttached = false);
  // The table OpenCursor(…, true) takes: one the caller opened once for
  // the cursor, as table creation leaves it; the cursor's close releases
  // it.
  void AttachTable(TDataTable& table);
  // Nothing when closed. Writes dirty text-index parameters, frees the
  // buffers and position state, releases the table through the database
  // (`release`: a temporary table's changes are dropped), frees the field descriptors
  // and clears the callbacks. Always ends closed; the first failure passes
  // on after the clean-up.
  void CloseCursor(bool release = true);
  // The shared table while open (an error when the cursor has none).
  TDataTable& Table() const;
  // A read of the table's current state: BeginStrictRead, EndRead.
  void Refresh();
  // Save the change counters, recompute the range and re-find the current
  // record (after bulk changes by this cursor).
  void Resync();

  // ---- Guards -----------------------------------------------------------------------
  void CheckClosed() const;     // 10031 while open
  void CheckExclusive() const;  // 10253 unless opened exclusively
  void CheckWritable() const;   // 11013 while read-only
  // A running transaction of the database is committed before a table
  // operation (not for result cursors, except those that are query
  // cursors too).
  void CommitPendingTransaction();
  // Raises `code` (nothing for 0) with the context text, the cursor's
  // table name and the database's display name.
  void RaiseTableError(uint16_t code, std::string_view context = {}) const;

  // ---- Callbacks ----------------------------------------------------------------------
  void SetSteppedProgressCallback(void* context, TSteppedProgressRoutine routine);
  void SetLogCallback(void* context, TLogRoutine routine);
  void SetProgressCallback(void* context, TProgressRoutine routine);
  void SetDataLostCallback(void* context, TDataLostRoutine routine);
  void SetStreamLoadErrorCallback(void* context, TStreamLoadErrorRoutine routine);
  // Forgets the stepped progress, log, progress and data-lost callbacks, as
  // a close does. The table operations that open the closed cursor and
  // close it again (create without leaving it open, alter, optimise, verify
  // and repair, upgrade) end without them, also when the server runs them.
  void ClearCallbacks();
  // Each calls its slot's routine when assigned and does nothing else.
  void DoSteppedProgress(const std::string& step, int32_t percent);
  void DoLog(const std::string& text);
  void DoProgress(int32_t percent);
  // The caller sets the starting values of the two flags.
  void DoDataLost(TDataLostCause cause, const std::string& text, bool& continueOn, bool& stopAsking);
  // The answer starts at 0; the routine (when assigned) may set it.
  // Afterwards the BLOB buffers whose handles the old values hold are
  // released.
  void AskStreamLoadError(int32_t recordNumber, const uint8_t* newValues, uint8_t& answer, bool retried,
                          uint8_t kind, const std::exception* error, uint8_t* oldValues);
  // Gives every assigned slot except the stream-load error the new context
  // (a server moves a session to another connection thread).
  void SetCallbackThread(void* thread);
  // Frees the cached-updates copy (its cursor, database and session) when
  // there is one; cached updates set it up.
  void FreeCachedUpdatesCopy();

  // ---- Small table services -------------------------------------------------------------
  // Blocks a BLOB of `size` bytes needs beyond the `covered` ones (at
  // least 1).
  int32_t BlocksForBlobSize(int64_t size, int64_t covered) const;
  // The smaller of the read-ahead wanted by the last BLOB block read and
  // the BLOB file's limit.
  int32_t GetBlobReadAheadCount(int32_t fileLimit) const;
  // Data header items of the shared table.
  int32_t GetLastRecordID() const;
  void SetLastRecordID(int32_t id);
  int32_t NextRecordID();
  void SetLastAutoInc(int32_t value);
  int32_t GetFreeRecord() const;
  void SetFreeRecord(int32_t record);
  // Attributes of the open table.
  int32_t GetLastAutoInc() const;
  uint32_t GetBlobBlockSize() const;
  uint32_t GetIndexPageSize() const;
  uint32_t GetLocaleID() const { return localeId_; }
  uint16_t GetUserMajorVersion() const;
  uint16_t GetUserMinorVersion() const;
  uint32_t GetBlobBlockDataSize() const { return GetBlobBlockSize() - 18; }
  uint32_t GetIndexPageDataSize() const { return GetIndexPageSize() - 13; }
  // Data, index and BLOB file bytes; 0 while closed.
  uint64_t GetTableSize();
  uint64_t GetDataFileSize();
  uint64_t GetIndexFileSize();
  uint64_t GetBlobFileSize();

  // ---- Field descriptors -------------------------------------------------------------
  // The cursor's copies of the table's field descriptors (position 0 is
  // field 1), with the origin items filled in.
  const std::vector<TFieldDesc>& FieldDescs() const { return fields_; }
  // The compiled expression of the computed field at `position` (0-based,
  // as in FieldDescs); null for a stored field.
  TExpToken* ComputedExpression(size_t position) const {
    return position < computedExpressions_.size() ? computedExpressions_[position].get() : nullptr;
  }
  uint16_t FieldCount() const { return static_cast<uint16_t>(fields_.size()); }
  // The record buffer size: the table's record size, grown by the values
  // of computed fields behind it.
  uint16_t RecordSize() const { return recordSize_; }
  bool HasAutoInc() const { return hasAutoInc_; }
  bool HasChecks() const { return hasChecks_; }
  bool HasDefaults() const { return hasDefaults_; }
  bool HasComputedFields() const { return hasComputed_; }
  // Copies the table's descriptors, sets the flags above and fills the
  // origins (see QualifyFieldDescriptors).
  void InstallFieldDescriptors();
  // Origins: table name + "." + field name (100 characters at most), the
  // field number and the database (its name on a server, else its
  // folder); a result cursor that is no query cursor gets only the field
  // number. Computed fields are placed behind the record.
  void QualifyFieldDescriptors();
  void FreeFieldDescriptors();

  // ---- Record slots, index pages and record bytes ------------------------------------
  // The head of the free record list (or a new record at the end),
  // zeroed, with its own number in bytes 1..4; pinned: the caller fills it
  // and releases it (ReleaseRecord).
  TRecord* AllocRecordSlot(int32_t& number);
  // Marks record n deleted and links it in front of the free list (a
  // cached copy only marks it).
  void FreeRecordSlot(int32_t number);
  void ReleaseRecord(TRecord* record);
  // Reads physical record n into `buffer` (sized to RecordSize); with
  // `ownNumber` a live record gets its own number in bytes 1..4.
  void ReadRecord(int32_t number, std::vector<uint8_t>& buffer, bool ownNumber);
  // A page for the active index (or the text index) from the free list or
  // the file's end, pinned and dirty; FreeIndexPage puts a pinned page at
  // the head of the free list (the caller still releases it).
  TPage* AllocIndexPage();
  TPage* AllocTextParamPage();
  void FreeIndexPage(TPage& page);
  void ReleaseIndexPage(TPage* page);
  TPage* ReadIndexPage(int32_t number);
  int32_t GetRootPage() const;
  void SetRootPage(int32_t page);
  int32_t GetTextParamPage() const;
  void SetTextParamPage(int32_t page);
  int32_t GetFreeIndexPage() const;
  void SetFreeIndexPage(int32_t page);
  // A copy of the index file's header.
  TTableFileHeader::Image GetIndexHeader() const { return Index().CopyHeader(); }
  // The B-tree path of the last maintenance descent: the page and key slot
  // at the current depth (1..64).
  int32_t GetPathPage() const { return pathPage_[static_cast<size_t>(depth_)]; }
  void SetPathPage(int32_t page) { pathPage_[static_cast<size_t>(depth_)] = page; }
  uint16_t GetPathSlot() const { return pathSlot_[static_cast<size_t>(depth_)]; }
  void SetPathSlot(uint16_t slot) { pathSlot_[static_cast<size_t>(depth_)] = slot; }
  void ClearPathPages() { pathPage_.fill(0); }
  void ClearPathSlots() { pathSlot_.fill(0); }
  int PathDepth() const { return depth_; }
  // One level down (8965 beyond the deepest tree) / up (never above 1).
  void PushPath();
  void PopPath() {
    if (depth_ > 1) --depth_;
  }
  // Bytes of a record buffer.
  static uint8_t GetRecordStatus(const uint8_t* record) { return record[kRecordStatusOffset]; }
  static void SetRecordStatus(uint8_t* record, uint8_t status) { record[kRecordStatusOffset] = status; }
  static int32_t GetRecordNo(const uint8_t* record);
  static void SetRecordNo(uint8_t* record, int32_t number);
  static int32_t GetRecordID(const uint8_t* record);
  static void SetRecordID(uint8_t* record, int32_t id);
  static TMD5Digest GetRecordHash(const uint8_t* record);
  static void SetRecordHash(uint8_t* record, const TMD5Digest& hash);

  // ---- Text-index parameters ---------------------------------------------------------
  // Loaded once per open from the text index's parameter pages (the engine
  // defaults when it has none).
  const TLocaleStringList& GetStopWords();
  const CharSet& GetSpaceChars();
  const CharSet& GetIncludeChars();
  // Stores the three and marks them to be written at close (or by
  // SaveTextIndexParams).
  void SetTextIndexParams(const TLocaleStringList& stopWords, const CharSet& spaceChars,
                          const CharSet& includeChars);
  void LoadTextIndexParams();
  void LoadTextIndexParamsLocal();
  // Writes them when changed, over the existing chain of parameter pages,
  // linking new pages as needed.
  void SaveTextIndexParams();

  // ---- Record buffers (shared with the record writes) --------------------------------
  // The before-image of the edit started by GetCurrentRecord with lock:
  // the current record as it was when the edit began (RecordSize bytes).
  std::vector<uint8_t>& BeforeImage() { return beforeImage_; }
  // The new image a write builds from the caller's buffer.
  std::vector<uint8_t>& NewImage() { return newImage_; }
  // A third work copy (key rebuilds, comparisons).
  std::vector<uint8_t>& WorkRecord() { return workRecord_; }
  // Zero-fills a buffer of RecordSize bytes.
  void ClearRecordBuffer(uint8_t* buffer) const;

  // ---- Locks and brackets ------------------------------------------------------------
  // Each does nothing for a cursor that NeedsNoLocks (semaphores aside),
  // and resynchronises when a lock found the table changed. Codes: 10258
  // record lock, 10241 table lock, 10242 unlock.
  // Record 0 is the current record.
  void LockRecord(int32_t number = 0);
  void UnlockRecord(int32_t number, bool noRequest = false);
  void LockTable();
  void UnlockTable();
  // 1..1024; false for any other number or a semaphore held elsewhere.
  bool LockSemaphore(int32_t number);
  bool UnlockSemaphore(int32_t number);
  // The write bracket of a change: the table's write lock (10227), then a
  // resynchronisation when the table changed. EndWrite gives it back.
  void BeginWrite();
  void EndWrite();
  // Read brackets (see BeginRead below): the table read lock and a
  // resynchronisation on change; EndRead gives the lock back (brackets do
  // not nest: the first EndRead ends it).
  void BeginStrictRead();
  void ResyncIfChanged();
  void EndRead();
  // Takes the table read lock; true when it found the table changed.
  bool TakeReadLock();
  // Holds a bracket for a scope: EndRead / EndWrite when it goes, also when
  // an error passes through.
  class ReadScope;
  class WriteScope;
  // For scopes that end while an error passes: never raise.
  void EndReadQuietly() noexcept;
  void EndWriteQuietly() noexcept;

  // ---- Flushing ----------------------------------------------------------------------
  // Writes the table's changes (unless exclusive and not forced: then only
  // the changed headers are marked), then saves the change counters so
  // that the cursor does not take its own change for another's.
  void FlushBuffers(bool force, bool dropCache, bool dataChanged, bool indexChanged, bool blobChanged);
  void FlushOSBuffers();
  void ResetTableCaches(bool drop, bool rereadHeaders, bool rereadIndexDescriptors);

  // ---- Record reading ------------------------------------------------------------------
  // Result codes: 0 delivered, 8705 at the beginning, 8706 at the end,
  // 8709 no current record; with any but 0 the buffer is zero-filled.
  // Buffers are RecordSize bytes.
  // Copies the current record; with `lock` starts an edit: the buffer
  // holds the caller's last copy of the record, the before-image is taken,
  // and (pessimistic protocol) the record is locked; a record that changed
  // or went since the caller read it raises 8708, leaving no lock.
  uint16_t GetCurrentRecord(uint8_t* buffer, bool lock);
  // A copy of the current record for a new one: autoinc fields NULL,
  // status, number and RecordID 0. Without a buffer only re-reads.
  uint16_t CloneCurrentRecord(uint8_t* buffer);
  // Steps one record on (from BOF: the first) and copies it; a null buffer
  // only moves.
  uint16_t GetNextRecord(uint8_t* buffer);
  uint16_t GetPriorRecord(uint8_t* buffer);

  // ---- Table structure -------------------------------------------------------------
  // The structure checks of table_structure.h; their errors name this
  // cursor's table and database.
  void ValidateStructure(uint32_t localeId, bool encrypted, bool allowComputed, TIndexDescs& indexes,
                         int secondaryCount, std::vector<TFieldDesc>& fields, int64_t blobBlockSize,
                         int64_t indexPageSize, std::string_view password) const;
  void ValidateFieldDefinitions(bool assignOffsets, bool allowComputed, std::vector<TFieldDesc>& fields) const;
  void ValidateIndexDefinitions(int64_t indexPageSize, TIndexDescs& indexes, int secondaryCount,
                                const std::vector<TFieldDesc>& fields) const;
  // Compares against the cursor's current field descriptors.
  bool IndexDescriptorChanged(const TIndexDesc& current, const TIndexDesc& updated,
                              const std::vector<TFieldDesc>& newFields) const;
  void RenumberFields(std::vector<TFieldDesc>& fields, TIndexDescs& indexes) const;
  // Installs other field descriptors (SQL result structures): checked with
  // computed fields allowed and without record offsets; each computed field
  // is placed behind the record, which grows by its value (9477 past 65534
  // bytes). The record buffers of an open cursor grow along.
  void SetFieldDescriptors(std::vector<TFieldDesc> fields);
  // The same with the trees of the computed fields: one entry per field,
  // null for a stored one. Each computed field's tree becomes the cursor's
  // and is evaluated for every record read, as AddComputedFields' trees
  // are; its column nodes name fields of the new list by number. A
  // computed field without a tree, or a tree for a stored field, is
  // refused (std::invalid_argument) before anything changes.
  void SetFieldDescriptors(std::vector<TFieldDesc> fields, std::vector<TExpTree> expressions);

  // What CreateTable makes; the checks complete the descriptors and sizes
  // in place.
  struct TTableCreation {
    uint32_t LocaleId = 0;
    uint16_t UserMajorVersion = 0;
    uint16_t UserMinorVersion = 0;
    // The cursor stays open on the new table.
    bool LeaveOpen = false;
    TIndexDescs Indexes{};
    int SecondaryIndexCount = 0;
    std::vector<TFieldDesc> Fields;
    // An existing table of the name is replaced (refused with 11013 while
    // anyone has it open; nothing is touched then).
    bool Overwrite = false;
    // Text-index parameters: a given stop-word list and non-empty character
    // sets replace the engine's defaults.
    std::optional<TLocaleStringList> StopWords;
    CharSet SpaceChars;
    CharSet IncludeChars;
    int32_t LastAutoInc = 0;
    // Rounded up to multiples of 8 before the checks.
    int64_t BlobBlockSize = 0;
    int64_t IndexPageSize = 0;
    std::string Description;
    std::string Password;
    bool Encrypted = false;
  };
  // Creates the table of the cursor's name in its database (closed,
  // exclusive cursor: 10031, 10253, 11013): commits a pending transaction,
  // checks the structure without computed fields, refuses an existing table
  // without overwrite (13060), creates the files and takes the new table,
  // stores the text-index parameters (written when the cursor closes), then
  // stays open or closes. A failure after the files were made closes the
  // cursor. A remote cursor has the server make it (RemoteCreateTable).
  void CreateTable(TTableCreation& creation);
  // The 512-byte data header of the cursor's table and the password that
  // opens it (empty for a table without encryption). Open: the shared
  // table's header and the session's password of its check value. Closed:
  // read from the data file opened shared, which must be of this engine's
  // version (12036 for an unknown version or another signature); an
  // encrypted table's password must be known to the session or given by
  // its password event, else 10498. A table of an older version (0..5) is
  // described as UpgradeTable would convert it (record count 0, no
  // password; 12035 for an encrypted one).
  void GetDataHeader(TTableFileHeader& header, std::string& password);
  // Writes the attributes into the open table's data header (table
  // alteration); an encrypted table's password check is made from the
  // password, which the session must know (10498).
  void SetTableAttributes(uint32_t localeId, uint16_t userMajorVersion, int32_t lastAutoInc,
                          uint32_t blobBlockSize, uint32_t indexPageSize, std::string_view description,
                          std::string_view password, bool encrypted, uint16_t userMinorVersion);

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

  // ---- Index definitions ----------------------------------------------------------
  // Adding and deleting indexes need an exclusive (10253), writable (11013)
  // cursor; a remote cursor has the server do it (an add that drops
  // duplicates raises 11279 there). Every add runs against a backup
  // of the index file: until the build is complete the table's data file is
  // untouched, and a build that fails or is stopped puts the index file back
  // as it was, so the table ends exactly as before.
  //
  // An add builds the new index over the records in physical order. A
  // record whose key cannot go into it (a duplicate in a unique index: 9729,
  // or any other error of that record) is put to the data-lost callback:
  // Continue leaves the record out, and it is deleted from the table once
  // the build is complete; StopAsking treats every later such record the
  // same way without asking; a cleared Continue stops the build and raises
  // EIndexBuildStopped with the record's error. Without a data-lost callback
  // the first such record stops the build and its error is raised (9729
  // naming the index): no record is ever deleted without being reported.
  // `dropDuplicates` (the SQL engine's merge index over its own result rows)
  // leaves duplicates out and deletes them without asking. The two
  // "assigned" flags matter only to remote cursors. Raised before anything
  // changes: 10026 for a key size above 4106 or (index page size - 13) / 3
  // (and 0 for a secondary index), then the index file's 9993, 9487, 10010,
  // 10022, 10027, 12292.
  void AddPrimaryIndex(const TIndexDesc& definition, bool dropDuplicates, bool dataLostAssigned,
                       bool progressAssigned);
  void AddSecondaryIndex(const TIndexDesc& definition, bool dropDuplicates, bool dataLostAssigned,
                         bool progressAssigned);
  // The error a stopped build raises: the error of the record the
  // data-lost callback refused to lose.
  class EIndexBuildStopped : public EKORVEXEngineError {
   public:
    explicit EIndexBuildStopped(const ErrorContext& context) : EKORVEXEngineError(context) {}
  };
  // Deletes the index whose trimmed name equals the trimmed `name` without
  // regard to case ("" the primary index, which becomes the default one on
  // the RecordID again, rebuilt); 10022 when there is none. The cursor ends
  // on the primary index, before the first record.
  void DeleteIndex(std::string_view name);
  // Every secondary index goes and the primary becomes the default one.
  void DeleteAllIndexes();
  // Frees index n's pages (a secondary, or a primary that is not the
  // default one) and removes it from the index file (`removeDescriptor`:
  // a secondary's slot goes and the later ones move down); a user-defined
  // primary becomes the default one, rebuilt with `rebuildDefaultPrimary`.
  // The caller makes an index active afterwards (the numbers after a
  // removed one move down).
  void DropIndexAt(int indexNumber, bool rebuildDefaultPrimary, bool removeDescriptor);
  // For an index file made anew at open: the default primary index built
  // over the records, the text index reset, under the table write lock.
  void ResetDefaultIndexes();
  // Index 0 over every live record; the table's record count recounted.
  void BuildPrimaryIndex();
  bool HasDefaultPrimaryIndex() const;
  uint8_t GetSecondaryIndexCount() const;
  void SetSecondaryIndexCount(uint8_t count);
  // A secondary index of the name (without regard to case).
  bool IndexExists(std::string_view name) const;
  // Store a whole descriptor (root page 0, the old pages not freed) / only
  // its name, key fields and directions; the active index's description
  // follows when it is that index.
  void ReplaceIndexDescriptor(int indexNumber, const TIndexDesc& definition);
  void UpdateIndexFields(int indexNumber, const TIndexDesc& definition);
  // Makes index n (0..secondary count, 31, or 255 physical order) active
  // and finds the current record again in the new order; the range goes.
  // Nothing when n is active already.
  void SetActiveIndex(int indexNumber);
  // The same by name, without regard to case ("" the primary index);
  // nothing when it names the active index and the cursor is not in
  // physical order; 10022 for a name no index has.
  void SetIndexName(std::string_view name);
  // Takes the active index's description from its descriptor again.
  void LoadActiveIndexInfo();
  // Deletes the record (its physical number in bytes 1..4) whose key could
  // not go into index `indexNumber`: its keys leave every other index, its
  // slot goes to the free list and the record count drops.
  void DeleteRecordAfterKeyViolation(const uint8_t* record, int indexNumber);

  // ---- Keys -------------------------------------------------------------------------------
  void BuildKey(const uint8_t* record, uint8_t* key) const { index_.BuildKey(record, key); }
  // Final, so that the cursor's own searches call it directly.
  int CompareKeys(const uint8_t* a, const uint8_t* b, size_t length) const final {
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
  // The first record whose fields `fieldNumbers` (table field numbers, at
  // most kMaxLocateFields) hold the values of the record buffer `values`
  // (cursor_locate.cpp). Text fields compare with `caseInsensitive`; a
  // `partialLength` above 0 compares the last field, when it is a text, on
  // its first partialLength characters. An index whose leading key fields
  // are the wanted ones serves a cursor in index order without active
  // filters when no range is set or it is the active index (the first match
  // in that index's order, then shown in the active order); otherwise a
  // temporary filter finds the first match in the active order, and the
  // cursor returns to its record when none is found. On success the record
  // is copied to `outRecord` (when given). False without `values` or
  // fields; 9482 above kMaxLocateFields fields.
  static constexpr int kMaxLocateFields = 128;
  bool Locate(int32_t fieldCount, const int16_t* fieldNumbers, const uint8_t* values, bool caseInsensitive,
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

  // ---- Field access, bookmarks and record blocks -----------------------------------
  // Field numbers: a cursor field number is the position 1..n in the
  // cursor's field list (for a table cursor the table's fields), a table
  // field number the position in the table's descriptors. -1 (RecordID,
  // INTEGER at record offset 5) and -2 (RecordHash, 16 bytes at offset 9)
  // are the system fields: they have no NULL byte, are never NULL and are
  // never written through the field access.
  uint16_t GetPhysicalRecordSize() const;
  uint16_t GetFieldCount() const;
  uint16_t GetBlobFieldCount() const;
  // The NULL flag of a field in `record` and, when `value` is given, its
  // value bytes: the field size, 4 (the reference) for a BLOB field, 4 or
  // 16 for the system fields.
  void GetFieldValue(int fieldNumber, const uint8_t* record, uint8_t* value, bool& isNull);
  void GetTableFieldValue(int fieldNumber, const uint8_t* record, uint8_t* value, bool& isNull);
  void ReadFieldValue(const TFieldDesc& desc, const uint8_t* record, uint8_t* value, bool& isNull) const;
  // Puts a value (null: NULL) into a field of `record`. A text (zero-ended;
  // wide text: zero-ended UTF-16 code units) keeps at most the field's
  // length, loses its trailing blanks unless the field is a fixed-length
  // CHAR (subtype 31), takes the field's character case, and is stored as
  // NULL when empty. A BLOB value is its 4-byte reference: an open BLOB
  // buffer's (negative) handle sets the NULL byte to !blobFlag, any other
  // reference leaves it. A boolean word is stored as 0 or 1. Computed
  // fields are written only with `allowComputed`; system fields never.
  // Unless the field is computed, the cursor's computed fields are
  // evaluated again afterwards.
  void SetFieldValue(int fieldNumber, uint8_t* record, const uint8_t* value, bool allowComputed,
                     bool blobFlag);
  void SetTableFieldValue(int fieldNumber, uint8_t* record, const uint8_t* value, bool blobFlag);
  void WriteFieldValue(const TFieldDesc& desc, uint8_t* record, const uint8_t* value, bool allowComputed,
                       bool blobFlag);
  // Descriptors. By cursor / table field number (position; -1 and -2 the
  // system fields), by position only, by the descriptor's field number, by
  // name (case-insensitive, the system fields unknown): 9985 naming the
  // number or name when there is no such field.
  const TFieldDesc& GetFieldDesc(int fieldNumber);
  const TFieldDesc& GetTableFieldDesc(int fieldNumber);
  const TFieldDesc& GetFieldDescByIndex(int position);
  const TFieldDesc& GetTableFieldDescByIndex(int position);
  const TFieldDesc& GetFieldDescByNumber(int fieldNumber);
  const TFieldDesc& GetTableFieldDescByNumber(int fieldNumber);
  const TFieldDesc& GetFieldDescByName(std::string_view name);
  bool FieldExists(std::string_view name);
  // The table's descriptor of that name (system fields included) or null.
  const TFieldDesc* FindTableFieldDesc(std::string_view name);
  // 1..n, -1 "RecordID", -2 "RecordHash", 0 unknown.
  int GetTableFieldNumber(std::string_view name);
  // The table's descriptor the named cursor field comes from; null for a
  // computed column (and for a name no cursor field has).
  const TFieldDesc* GetOriginFieldDesc(std::string_view name);
  // 0 primary, 1..30 secondary, 31 text index.
  const TIndexDesc& GetIndexDesc(int indexNumber) const;
  // Takes number, name, subtype, description, required flag, minimum,
  // maximum and default of `desc` into the table's descriptor at
  // `position`.
  void SetTableFieldDesc(int position, const TFieldDesc& desc);
  uint8_t* GetCurrentRecordBuffer() { return record_.data(); }

  // Bookmarks: the cursor's position key of GetBookmarkSize bytes, in index
  // order the active index's key of the current entry (zeros without one),
  // in physical order the physical record number (i32). Comparable only
  // within one active index.
  void GetBookmark(uint8_t* bookmark) const;
  void ClearBookmark(uint8_t* bookmark) const;
  // -1, 0, 1 in the order of the active index (physical order: the record
  // numbers as signed numbers).
  int CompareBookmarks(const uint8_t* a, const uint8_t* b) const;
  // Positions on the bookmark's record or, when it is gone, on the next
  // one, and reads it. True with `keepEnds` (which keeps BOF and EOF as
  // they stood); else whether the cursor is now exactly on the bookmark.
  // Opens the read bracket itself unless `inReadBracket`.
  bool SetToBookmark(const uint8_t* bookmark, bool keepEnds, bool inReadBracket);
  // Positions on the current record of `other`, a cursor of the same
  // table; 8710 when that record is not in this cursor's view.
  void SetToCursor(const TDataCursor& other);
  // The server's side of a client's position: unless the cursor is marked
  // in step with its client, takes the client's BOF and EOF, marks itself
  // in step (also on failure) and, when its own bookmark differs from
  // `key`, positions on it (SetToBookmark with keepEnds). A cursor starts
  // in step; the server clears the mark after reading ahead for a client.
  void SyncPosition(const uint8_t* key, bool bof, bool eof);
  bool PositionSynced() const { return positionSynced_; }
  void SetPositionSynced(bool synced) { positionSynced_ = synced; }

  // Record blocks: n slots of `records` (RecordSize bytes each) and
  // `bookmarks` (GetBookmarkSize bytes each), side by side. The reads fill
  // the slots from 1 on, set n to the number filled and answer 0, or 8706
  // (8705 reading backwards) when the end was reached, whose slot is then
  // zero. Prior and last blocks come in ascending order too.
  uint16_t ReadFirstRecordBlock(uint32_t& n, uint8_t* records, uint8_t* bookmarks);
  uint16_t ReadNextRecordBlock(uint32_t& n, uint8_t* records, uint8_t* bookmarks);
  uint16_t ReadPriorRecordBlock(uint32_t& n, uint8_t* records, uint8_t* bookmarks);
  uint16_t ReadLastRecordBlock(uint32_t& n, uint8_t* records, uint8_t* bookmarks);
  // From record number `recordNumber` of the active order on.
  uint16_t ReadAbsoluteRecordBlock(int32_t recordNumber, uint32_t& n, uint8_t* records, uint8_t* bookmarks);
  // From `offset` records after the bookmark's (0: the bookmark's record);
  // n = 0 and 8706 when the bookmark's record is gone. With `restore` the
  // cursor goes back to the bookmark afterwards.
  uint16_t ReadBookmarkRecordBlock(int32_t offset, const uint8_t* bookmark, bool restore, uint32_t& n,
                                   uint8_t* records, uint8_t* bookmarks);
  // Written items report per slot, in the slot's record buffer: status at
  // byte 0 (0 done; 1 not found or, for deletes, deleted; 2 failed) and,
  // for status 1 without a record and status 2, the engine error code at
  // bytes 1..4 (8708 for a record that is gone). Only a failure of the
  // whole block is raised.
  static constexpr uint8_t kBlockItemDone = 0;
  static constexpr uint8_t kBlockItemNotFound = 1;
  static constexpr uint8_t kBlockItemFailed = 2;
  // Reads each slot's record again by its bookmark.
  void RefreshRecordBlock(uint32_t n, uint8_t* records, uint8_t* bookmarks);
  // Packed values: per cursor field in order a has-value byte (1: the value
  // follows, else NULL) and the field's value bytes; a BLOB field takes
  // kPackedBlobItemSize bytes: a flag (not looked at: the BLOB is always
  // set to the data), the data's u32 length and the u32 offset of the data
  // in the packed values (after the items; handles are never addresses).
  // On the wire the offset travels but is ignored and the data follows as
  // an item of its own. Values shorter than the fields, or BLOB data
  // outside them, raise 11308.
  // Adds one record built in `record` from them (count 1, status 0, bytes
  // 1..4 its record number, `bookmark` its bookmark), or reports the
  // failure in `record` (count 0). The BLOB buffers the item opened are
  // released afterwards, also on failure.
  static constexpr size_t kPackedBlobItemSize = 9;
  static constexpr size_t kPackedBlobLengthAt = 1;
  static constexpr size_t kPackedBlobDataAt = 5;
  // The data of the BLOB item at `itemAt`; empty when it lies outside.
  static std::span<const uint8_t> PackedBlobData(std::span<const uint8_t> packedValues, size_t itemAt);
  void AddRecordBlock(uint32_t& count, std::span<const uint8_t> packedValues, uint8_t* bookmark,
                      uint8_t* record);
  // Changes the bookmark's record, of which `record` holds the caller's
  // copy, by the packed values: count 1 and the new bookmark, or count 0
  // with status 1 (the record is gone) or 2 (the edit failed, 8708 when
  // another user changed the record; the edit is cancelled).
  void UpdateRecordBlock(uint32_t& count, std::span<const uint8_t> packedValues, uint8_t* bookmark,
                         uint8_t* record);
  // Deletes each slot's record (the slot holds the caller's copy): status 1
  // when deleted (counted in `deleted`) and with 8708 when the bookmark's
  // record was gone, status 2 when the delete failed.
  void DeleteRecordBlock(uint32_t n, uint32_t& deleted, uint8_t* bookmarks, uint8_t* records);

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

  // ---- Record writes ---------------------------------------------------------------
  // The only paths by which records enter, change in and leave the table
  // (cursor_record_writes.cpp). Each runs its before-trigger, opens the
  // write bracket (inside a transaction only a resynchronisation), locks the
  // record, checks everything that can refuse the record before it changes
  // a cached unit, maintains every index, flushes, then (also on failure)
  // puts back the active index and, when asked, the position, gives back
  // the record lock and closes the bracket, and runs its after-trigger. A
  // failure after the first change puts the record unit, the data header's
  // counters and free chain and every key back as they were. Every failure
  // goes to the engine's error handler first, which may retry the whole
  // write or end it silently (ERecordOperationAborted). Internal cursors
  // (no triggers) call neither triggers nor the handler. A remote cursor
  // raises 11279.
  //
  // Inserts the buffer's record; afterwards bytes 1..4 of the buffer hold
  // its physical record number. A deleted record's slot is reused (last
  // deleted first) before the file grows. computeHash: a new RecordHash,
  // else the buffer's is stored; skipKeyChecks: no duplicate check;
  // keepAutoInc: autoinc fields keep the buffer's values (the table's last
  // value is raised to them either way); keepRecordNumberField: bytes 1..4
  // are stored as given, else as 0. 11013 read-only, 9729 duplicate key,
  // 9730..9732 constraints, 10258 lock, 9479 full file.
  void AppendRecord(uint8_t* buffer, bool reposition, bool computeHash, bool skipKeyChecks, bool keepAutoInc,
                    bool keepRecordNumberField);
  // Replaces the current record by the buffer (the edit GetCurrentRecord
  // with lock started). Optimistic protocol: 8708 when the record changed
  // or went since the edit started, leaving no lock; the record is locked
  // only while it is written. Pessimistic: the edit's lock is given back
  // with `unlock`. After a failure the edit stays open (before-image and,
  // pessimistic, the lock) for another post or a cancel. Keys are replaced
  // only where they changed; the index file counts as changed only then.
  void ModifyRecord(uint8_t* buffer, bool unlock, bool reposition, bool skipKeyChecks);
  // Deletes the current record; `buffer` is the caller's last copy of it.
  // 8709 (buffer cleared) without a current record; 8708 when the record
  // changed or went since the copy was read (not for an exclusive cursor).
  void DeleteRecord(uint8_t* buffer, bool reposition);
  // Ends an edit without writing: pessimistic, its record lock goes.
  void CancelRecord();

  // Preparation of a record before it is stored (cursor_record_prep.cpp).
  // Buffers are record buffers of the table's record size at least.
  //
  // Zero-fills the buffer (every field NULL) and writes each field's
  // default: "CURRENT_GUID", "CURRENT_DATE", "CURRENT_TIME" and
  // "CURRENT_TIMESTAMP" (the whole text, any letter case) by the injectable
  // clock, else the literal by the field type; BLOB, bytes and varbytes
  // fields get none. A literal that does not convert raises its conversion
  // error.
  void InitRecord(uint8_t* buffer);
  // Checks required (9732), minimum (9730) and maximum (9731) of every field
  // in order and raises the first violation, naming field, table and
  // database. A NULL text is checked as the empty text; other NULL values
  // meet no bound.
  void ValidateRecord(const uint8_t* buffer);
  // False when the stored value (`value`, the field's stored form over
  // `value.size()` bytes) breaks the bound literal: bound 1 minimum, 2
  // maximum. Texts compare under the table's locale, case-sensitive; a
  // boolean minimum FALSE rejects TRUE and a maximum TRUE rejects FALSE.
  bool CheckFieldBound(std::string_view literal, int bound, uint8_t type, std::span<const uint8_t> value) const;
  // raise false: every NULL autoinc field gets the table's last value + 1
  // (wrapping past 2147483647 to 1; the counter stays). raise true: the
  // table's last value becomes the largest of it and the fields' values,
  // and the session's last autoinc value follows it.
  void AssignAutoIncValues(uint8_t* buffer, bool raise);
  // raise false: the buffer gets the table's last RecordID + 1 (wrapping;
  // the counter stays), unless the cursor keeps given RecordIDs. raise
  // true: the table's last RecordID becomes the larger of it and the
  // buffer's.
  void AssignRecordID(uint8_t* buffer, bool raise);
  // MD5 of the record from its first field to the record size, taken over a
  // copy that holds every stored field's NULL byte and value and nothing
  // else (pad bytes zero). A BLOB field enters as zeros: its references
  // change when its contents are written, and its changes are told by
  // RecordChangedSince instead.
  TMD5Digest ComputeRecordHash(const uint8_t* buffer);
  // The stored record `current` is no longer the record `copy` was taken
  // from: deleted, another RecordHash, or a BLOB field with another NULL
  // byte or revision stamp. This is how a write tells that another user,
  // session or cursor changed the record since the copy was read.
  bool RecordChangedSince(const uint8_t* copy, const uint8_t* current) const;

  // ---- BLOB access ----------------------------------------------------------------
  // A BLOB field's contents live in a block chain of the table's BLOB file
  // (blob_file.h). A caller opens the BLOB of a field of a record buffer,
  // which loads the whole contents into a BLOB buffer of this cursor, reads
  // and changes them there, and the changes reach the file when that record
  // is appended, modified or deleted. While a BLOB is open its field holds a
  // handle instead of the chain's first block: a negative number made of the
  // buffer's slot in the cursor's handle table and the slot's generation.
  // Every generation is drawn anew, so a handle of a freed buffer or of
  // another cursor names nothing here and is refused with an engine error;
  // a handle is never an address.
  //
  // "field" is a cursor field number, or a table field number with
  // isTableField. The buffer always holds the plain contents; a field with
  // a compression level is compressed on the way to the file only.
  // On a remote cursor the open brings the contents from the server and a
  // changed buffer goes back with its record's append or modify; reading,
  // writing and cutting in between work on the client's copy.
  static constexpr uint8_t kBlobModeRead = 1;
  static constexpr uint8_t kBlobModeWrite = 2;
  // Opened for trigger code; never written back.
  static constexpr uint8_t kBlobModeSnapshot = 3;
  static constexpr size_t kMaxOpenBlobs = 128;
  // Opens (or, when the field holds the handle of an open buffer, shares) the
  // field's BLOB and writes the handle into the field (NULL while empty).
  // A NULL field opens empty. 9998 for a handle that names no open buffer,
  // 9494 beyond 128 open buffers, 8708 when the record behind the buffer was
  // deleted or replaced since it was read, 8963 / 8711 for a broken chain.
  void OpenBlob(int field, uint8_t* record, uint8_t mode, bool isTableField, bool autoFree, uint32_t& size,
                bool noRequest = false);
  // One opening less; after the last the field gets its chain's reference
  // and its value's stamp back (NULL byte unchanged) and the buffer goes.
  // `flag` is kept for remote requests.
  void FreeBlob(int field, uint8_t* record, bool isTableField, bool flag = false);
  // Every operation below needs the field to hold the handle of an open
  // buffer of this cursor (10030 otherwise).
  void GetBlob(int field, const uint8_t* record, uint32_t offset, uint8_t* destination, uint32_t count,
               uint32_t& bytesRead, bool isTableField);
  // Writing (mode 2 only; other modes change nothing): the contents grow
  // zero-filled to offset + count when shorter, never shrink.
  void PutBlob(int field, uint8_t* record, uint32_t offset, const uint8_t* source, uint32_t count,
               bool isTableField);
  void TruncateBlob(int field, uint8_t* record, uint32_t newSize, bool isTableField);
  void GetBlobSize(int field, const uint8_t* record, uint32_t& size, bool isTableField);
  // Frees the open buffers of the record's non-NULL fields that are
  // unmodified or auto-free.
  void FreeRecordBlobs(uint8_t* record);
  // Frees every open buffer (`all`) or only the auto-free ones, last first.
  void FreeAllBlobs(bool all, bool noRequest = false);
  // Opens every BLOB field of the record as a snapshot (trigger code reads
  // the old contents through them).
  void OpenRecordBlobs(uint8_t* record, bool isTableField);
  size_t OpenBlobCount() const { return openBlobs_.size(); }
  // Frees the buffers opened after the first `count` of the open-BLOB list
  // (what one operation opened), without writing anything back.
  void FreeBlobsOpenedAfter(size_t count) noexcept;
  // The buffers opened while it lives go when it ends, also on failure.
  class OpenedBlobsScope {
   public:
    explicit OpenedBlobsScope(TDataCursor& cursor) : cursor_(cursor), before_(cursor.OpenBlobCount()) {}
    OpenedBlobsScope(const OpenedBlobsScope&) = delete;
    OpenedBlobsScope& operator=(const OpenedBlobsScope&) = delete;
    ~OpenedBlobsScope() { cursor_.FreeBlobsOpenedAfter(before_); }

   private:
    TDataCursor& cursor_;
    size_t before_;
  };
  // The steps of the record writes. The buffers of a write are the open,
  // non-snapshot buffers opened on a record buffer of the written record's
  // number (SetBlobWriteRecord); the others are left alone.
  void SetBlobWriteRecord(int32_t number) { blobWriteNumber_ = number; }
  // fill: each buffer of the write takes over the chain its field holds in
  // `record` (the stored slot's); one that came with another chain is
  // written anew into it, so that two records never share a chain. Else the
  // buffers' chains are written into their fields (NULL bytes unchanged).
  void SyncBlobHandles(uint8_t* record, bool fill, bool isTableField);
  // Each modified buffer of the write gets the table's next revision stamp,
  // also written into its field of the record.
  void AssignBlobStamps(uint8_t* record, bool isTableField);
  // Writes the modified buffers of the write (8963 when a modified buffer
  // belongs to another record); true when any was written.
  bool WriteModifiedBlobs();
  // Reference and stamp of every BLOB field from one record into the other.
  void CopyBlobReferences(const uint8_t* from, uint8_t* to, bool isTableField);
  // Opens every BLOB field of the record for writing, auto-free, and cuts it
  // to 0 bytes (deleting a record; its chains stay with the slot).
  void TruncateRecordBlobs(uint8_t* record);
  // Releases the buffers whose handles the record's fields hold, without
  // checks (what trigger code opened on an old record).
  void ReleaseRecordBlobRefs(uint8_t* record, bool isTableField);
  // The plain contents of a field of `record` without opening anything: the
  // open buffer's when the field holds a handle, else read from the chain.
  void ReadBlobContents(const TFieldDesc& desc, const uint8_t* record, std::vector<uint8_t>& contents);
  // New contents of open buffers, sent by a remote client with a record
  // write: each change names its buffer by the reference a record field
  // holds (the negated handle). Every named buffer must be open for
  // writing on this cursor, else nothing changes and the result is false.
  // Each buffer takes its contents and auto-free flag and counts as
  // modified; its handle goes into its field of `record` (NULL when empty).
  struct TBlobChange {
    int32_t Reference = 0;
    bool AutoFree = false;
    std::span<const uint8_t> Contents;
  };
  bool TakeBlobChanges(std::span<const TBlobChange> changes, uint8_t* record);
  // ---- Filters --------------------------------------------------------------------------
  // At most kMaxFilters filters restrict the records the cursor shows
  // (cursor_filter.h). Independent filters stand first in the list, in the
  // order added; a dependent one is appended and is tested only on the
  // records that passed the active filters before it. The cursor is
  // filtered while a filter is active or it has no active index (physical
  // record order); navigation then shows only the records set in the
  // combined bitmap (range and active filters), and GetRecordCount is their
  // number. While few records are visible (at most the engine's
  // TableFilterIndexThreshhold percent of the record slots) and no range is
  // set, the keys of the visible records are kept sorted in the active
  // index's order and navigation walks that list instead of the index.
  // A remote cursor's filters live on the server (RemoteAddFilter).
  static constexpr size_t kMaxFilters = 64;
  // An expression filter from `text` (parsed, verified as boolean and
  // optimised by the cursor; 10051 otherwise) or from `tree` (used as given;
  // owned when `ownsExpression`), else a callback filter (10051 "invalid
  // filter specified" without any). 9482 beyond kMaxFilters. Inactive.
  TFilter* AddFilter(void* callbackData, std::string_view text, TExpToken* tree, bool ownsExpression,
                     TFilterCallback callback, bool dependent, bool estimateCosts, bool caseInsensitive,
                     bool noPartialCompare);
  // Null: every filter. 10050 for a filter not in the list (raised after the
  // filtered flag is recomputed). Activation builds the bitmaps of the filters
  // it activates from the table (or takes what one kept: cursor_filter_reuse.cpp);
  // deactivating or dropping one builds again the active dependent filters
  // after it (they were tested only on what it let through); all three
  // recombine and reposition the cursor on the visible records.
  // A build that fails leaves the filter active with only the records that
  // were tested and passed; its error passes on.
  void ActivateFilter(TFilter* filter);
  void DeactivateFilter(TFilter* filter);
  void DropFilter(TFilter* filter, bool localOnly = false);
  void DropAllFilters();
  // Constants standing for other expressions' values are taken again and the
  // filter's bitmap is rebuilt.
  void RefreshFilter(TFilter* filter);
  bool HasActiveCallbackFilter() const;
  const std::vector<std::unique_ptr<TFilter>>& Filters() const { return filters_; }
  bool IsFiltered() const { return filtered_; }
  // Seconds the last activation took.
  double LastFilterTime() const { return lastFilterTime_; }
  const TRecordsBitmap& CombinedBitmap() const { return combined_; }
  // The sorted key list exists for the active index.
  bool HasFilteredKeyList() const { return !keyList_.empty() && keyListIndex_ == index_.Number(); }
  // Upkeep. RebuildFilters: every active filter's bitmap again from the
  // table (after a change by another cursor, a refresh or a range change).
  // RecordChanged / RecordDeleted: after this cursor wrote record `number`
  // (`oldRecord` null for a new record); the record is tested again, its
  // key moves in the sorted key list.
  void RebuildFilters();
  void RecordChanged(int32_t number, const uint8_t* newRecord, const uint8_t* oldRecord);
  void RecordDeleted(int32_t number, const uint8_t* record);
  // Whether the record is visible through range and filters; the bitmaps
  // follow the answer (a deleted record leaves them all).
  bool CheckRecordVisible(int32_t number, const uint8_t* record);
  // Runs `test` on the record as the filters see it: a copy with the
  // computed fields worked out, in a buffer the cursor keeps for it.
  template <typename Test>
  void WithFilterImage(const uint8_t* record, Test&& test);
  // Tests one record by `callback` (with `callbackData`) or else by `tree`
  // and clears its bit in `bitmap` unless it passes. 8708 while reading or
  // testing fails the record; any other error clears the bit and passes on.
  bool EvaluateFilterRecord(const uint8_t* record, int32_t number, TFilterCallback callback, void* callbackData,
                            TExpToken* tree, TRecordsBitmap& bitmap);
  // Recomputes the filtered flag (after a change of the active index).
  void UpdateFilteredState();
  // Physical record order: onto record slot n (clamped to the slots), then
  // the nearest visible record (SnapToVisibleRecord); n = 0 does nothing.
  void SetToPhysicalRecNo(int32_t n);
  // The first visible record at or after the current physical record
  // number, else the last one before it, else not-found.
  void SnapToVisibleRecord();
  // From the current record (read already) on to the first that passes
  // CheckRecordVisible: forward (0, 1) or backward (2), then the other way
  // when the end is reached; not-found when none passes.
  void SkipToVisibleRecord(uint8_t direction);

  // ---- Filter optimisation and index ranges ----------------------------------------
  // How far an index answers a condition of a filter tree (the node's
  // OptimizeLevel): not at all (evaluated record by record), partly (an
  // index narrows the records, the rest is evaluated on them) or fully.
  static constexpr uint8_t kNotOptimized = 0;
  static constexpr uint8_t kPartlyOptimized = 1;
  static constexpr uint8_t kFullyOptimized = 2;
  // EvaluateFilterOverBitmap: only the set bits are candidates.
  static constexpr uint8_t kRestrictedEvaluation = 10;
  // A stretch of the active index in its own order: keys from `low` to
  // `high`, each end with or without the key it names. `empty` when no key
  // can lie in it.
  struct TKeyRange {
    TKeyBuffer low{};
    TKeyBuffer high{};
    bool lowExclusive = false;
    bool highExclusive = false;
    bool empty = false;
  };
  // Sets the level of every node of `node`'s tree it visits and, with
  // `estimate`, their estimated rows and bytes to read (N = physical record
  // slots, R = physical record size). Uses the indexes of the table and
  // leaves the active index as it found it, also on failure.
  uint8_t OptimizeFilter(TExpToken& node, bool estimate);
  static uint8_t CombineAndOptimizeLevels(uint8_t a, uint8_t b);
  static uint8_t CombineOrOptimizeLevels(uint8_t a, uint8_t b);
  // Moves the best condition of every AND chain to the front (the bitmap
  // walk reads the right side of an AND only on the records of the left);
  // true when the tree changed.
  bool ReorderAndConditions(TExpToken& node, bool estimate);
  // Makes the index with the smallest key (then the lowest number) whose
  // first key field is `field` active, when one qualifies by its case
  // option; false when none does.
  bool SelectIndexForField(int16_t field, bool caseInsensitive, bool anyCase);
  // Keys of the active index that `column op constant` selects (prefix: of
  // a compare on the first characters); a missing constant counts as NULL.
  int64_t EstimateRangeCount(uint8_t op, const TExpToken& column, int32_t prefix, const TExpToken* constant);
  // Keys of the active index from `low` to `high` (both included), by the
  // key statistics; 0 when low is above high.
  int64_t CountKeysInRange(const uint8_t* low, const uint8_t* high);
  // The stretches of the active index (first key field = the column) whose
  // records answer `column op constant` exactly as the record-by-record
  // evaluation does (NULL rules included); op is = <> > < >= <=. False when
  // the index cannot answer it (a constant of another type, one marked as
  // not fitting the column, a text longer than the field, a wide text).
  bool BuildRangeKeys(uint8_t op, const TExpToken& column, int32_t prefix, const TExpToken* constant,
                      std::vector<TKeyRange>& ranges);
  // The lowest / highest key image of the active index.
  void SetLowestKey(uint8_t* key) const { FillKeyLow(key, 0); }
  void SetHighestKey(uint8_t* key) const { FillKeyHigh(key, 0); }
  int64_t CountKeysInRange(const TKeyRange& range);
  // The keys both ranges hold (empty when they do not meet).
  TKeyRange IntersectRanges(const TKeyRange& a, const TKeyRange& b) const;
  // Clears `result` and sets the records of the keys that both `firstOp`
  // `first` and `secondOp` `second` select on `column` (active index), in
  // one scan; false (nothing set) when either is not a single range.
  bool JointRangeToBitmap(const TExpToken& column, uint8_t firstOp, const TExpToken* first, uint8_t secondOp,
                          const TExpToken* second, TRecordsBitmap& result);
  // Two fully optimised ordering comparisons of an AND on the same column
  // and index (Amount >= 3 AND Amount < 7) as one index range: narrows
  // `bitmap` to the records both pass; false when they do not make one.
  bool RangePairToBitmap(TExpToken& first, TExpToken& second, TRecordsBitmap& bitmap);
  // Clears the bitmap (sized to the record slots), then sets the bit of the
  // record of every key of the range.
  void ScanRangeToBitmap(const uint8_t* low, const uint8_t* high, TRecordsBitmap& bitmap);
  // `keep` (when given) decides for each key of the range whether its
  // record is set.
  using KeyFilter = std::function<bool(const uint8_t* key)>;
  void ScanRangeToBitmap(const TKeyRange& range, TRecordsBitmap& bitmap, const KeyFilter& keep = {});
  // Evaluates `tree` (or the callback) on the records of the bitmap
  // (EvaluateFilterRecord): mode kRestrictedEvaluation the set bits only,
  // else every record slot; a record that fails or is deleted, or that
  // another user changed meanwhile (8708), leaves the bitmap. Any other
  // error leaves no untested record in it and passes on. Releases the table
  // read lock every max(1, candidates / TableMaxReadLockCount) records.
  void EvaluateFilterOverBitmap(TRecordsBitmap& bitmap, TExpToken* tree, TFilterCallback callback,
                                void* callbackData, uint8_t mode);
  void RemoveDeletedFromBitmap(TRecordsBitmap& bitmap);
  // Narrows the candidates of `bitmap` to those that pass `node`, a
  // comparison, compare, IN or BETWEEN node (or their NOT forms) that
  // OptimizeFilter marked, from its index ranges. False (the bitmap as it
  // was) when no index answers it exactly; the caller evaluates it then.
  bool ConditionToBitmap(TExpToken& node, TRecordsBitmap& bitmap);
  // Units of the table's files: record slots (deleted ones included),
  // index pages, BLOB blocks.
  int32_t GetPhysicalRecordCount() const;
  int32_t GetIndexPageCount() const;
  int32_t GetBlobBlockCount() const;

  // ---- Full-text index ----------------------------------------------------------------
  // Index 31 holds one key per distinct word of each of its fields (string
  // fields and MEMO fields, listed in its descriptor) in each record: a
  // byte 1, the field number (big-endian), the word upper-cased with the
  // table's locale and zero-filled to 61 bytes, the record's RecordID as an
  // integer segment; the entry points to the record's physical number.
  // Stop words get no key; words the engine's token hook rejects neither.
  // Texts pass the engine's text-index filter hook before they are cut.
  // The upkeep calls leave the text index switched in (SwitchIndex: the
  // position and range of the active index stay); the caller switches back.
  // Inside a record write every key change is noted in the write's
  // journal, so that a failed write puts the text index back too.
  //
  // Cuts a text by the table's text-index parameters and the engine's word
  // rules into `words` (sorted under the table's locale, case ignored).
  void ExtractTextWords(std::string_view tableName, std::string_view fieldName, bool wildcard, bool counting,
                        TTextWordList& words, std::string_view text);
  // Whether the text index lists the field (by its field number).
  bool IsTextIndexField(int fieldNumber) const;
  // Record upkeep of the record writes; `recordNumber` is the record's
  // physical number. Add: the words of every field of a new record.
  // Update: the words that changed between the old and the new image (the
  // old keys are found by the old image's RecordID, the new ones made with
  // the new image's); true when any key changed. Remove: the keys of every
  // word of the record that are there.
  void TextIndexAddRecord(const uint8_t* record, int32_t recordNumber);
  bool TextIndexUpdateRecord(const uint8_t* newRecord, const uint8_t* oldRecord, int32_t recordNumber);
  void TextIndexRemoveRecord(const uint8_t* record, int32_t recordNumber);
  // Rebuild and verification: the words of a stored record are added /
  // every word that is no stop word has its key pointing to the record.
  void TextIndexBuildRecord(const uint8_t* record, int32_t recordNumber);
  bool TextIndexVerifyRecord(const uint8_t* record, int32_t recordNumber);
  // One field's text. Replace deletes the keys of the old words with the
  // old RecordID (8965 when one is missing) and inserts those of the new
  // words with the new one; with equal RecordIDs the words of both texts
  // stay as they are.
  void TextIndexAddWords(const TFieldDesc& field, int32_t recordNumber, int32_t recordId, std::string_view text);
  bool TextIndexReplaceWords(const TFieldDesc& field, int32_t recordNumber, int32_t oldRecordId,
                             int32_t newRecordId, std::string_view oldText, std::string_view newText);
  void TextIndexRemoveWords(const TFieldDesc& field, int32_t recordNumber, int32_t recordId, std::string_view text);
  bool TextIndexCheckWords(const TFieldDesc& field, int32_t recordNumber, int32_t recordId, std::string_view text);
  // The text index key of a word of a field (`key` zero-filled first).
  void BuildTextIndexKey(int fieldNumber, std::string_view word, int32_t recordId, uint8_t* key) const;

  // ---- Data-set read-ahead ----
  // How many records a remote cursor reads per request (at least 1, the
  // default); a local cursor reads from the table's cache and keeps it only
  // for its data set.
  int32_t ReadAheadCount() const { return readAheadCount_; }
  void SetReadAheadCount(int32_t count) { readAheadCount_ = count > 1 ? count : 1; }

  // ---- Remote form (cursor_remote*.cpp) --------------------------------------------------
  // A remote cursor is the client's mirror of a cursor of the server: its
  // operations are requests (TRemoteExchange, remote_request.h: the handle
  // first, then the operation's items), and the replies bring the cursor
  // state back. Its table holds the server's description (data_table.h).
  // The mirror's position is the state the server last reported: sequence
  // number, physical record number, visible record count, the current key
  // (the server's bookmark of the record), BOF and EOF. Requests that must
  // start where the mirror stands send that position first
  // (WriteRemotePosition); the server re-applies it.
  //
  // The server's cursor handle; 0 until known.
  uint32_t RemoteHandle() const { return remoteHandle_; }
  // The cursor state block that many replies end with: sequence number,
  // physical record number, visible record count, the table's state
  // (TDataTable::ReadRemoteTableState), the current key, BOF, EOF. The key
  // must have the active order's bookmark size (11308).
  void ReadRemoteState(TRemoteMessage& reply);
  // The mirror's position as the server reads it: the current key, BOF,
  // EOF.
  void WriteRemotePosition(TRemoteMessage& request) const;
  // A result cursor the server made: handle, table name, exclusive,
  // temporary files, result cursor and query cursor.
  void ReadRemoteCursorInfo(TRemoteMessage& reply);
  // A u16 count and that many field descriptors, each computed one
  // followed by its compiled expression (a 4-byte length and the bytes);
  // installed as the cursor's descriptors.
  void ReadRemoteFieldDefs(TRemoteMessage& reply, int64_t serverVersion);
  // Serves a server callback that arrives while one of the cursor's
  // exchanges waits: progress (2), status (4), log (5) and data lost (6);
  // false for kinds it does not serve (the client then answers them as
  // unanswered). For an answered kind writes the answer's items.
  bool ServeRemoteCallback(uint16_t kind, TRemoteMessage& callback, TRemoteMessage& answer);
  // The mirror's sequence number and visible record count as the server
  // last reported them.
  int32_t RemoteRecNo() const { return remoteRecNo_; }
  uint32_t RemoteVisibleCount() const { return remoteVisibleCount_; }
  // Records of the last read-ahead reply not yet handed out.
  size_t RemoteKeptRecords() const { return keptRecords_.size(); }
  // Told every request of the cursor (TRemoteExchange does): all but the
  // exempt codes (flushes, unlocks, semaphores, data header, BLOBs,
  // text-index parameters, filter additions, callback answers) end the
  // read-ahead.
  void NoteRemoteRequest(uint16_t code);
  // ---- Remote filters, maintenance and SQL results (cursor_remote_filters.cpp,
  // cursor_remote_maintenance.cpp) ----
  // A statement's result cursor after a run on the server: once the reply's
  // state has been read and checked, its open BLOBs and filters go and the
  // state is taken.
  void RefreshRemoteResult(TRemoteMessage& reply);
  // Filters of a remote cursor live on the server (its handles kept here);
  // the client's TFilter mirrors each. A callback filter's records are
  // judged here when the server asks (callback kind 1): the filter being
  // activated, else the first active callback filter, answers.
  // DropAllFilters of a remote cursor forgets the mirrors only (the server
  // drops its filters with its cursor); DropFilter(nullptr) drops them on
  // the server.
  TFilter* RemoteAddFilter(void* callbackData, std::string_view text, TExpToken* tree, bool ownsExpression,
                           TFilterCallback callback, bool dependent, bool estimateCosts, bool caseInsensitive,
                           bool noPartialCompare);
  // A filter text parsed, checked to be a condition, its root comparison
  // turned to have the column on the left, and optimised (column-free parts
  // folded; = and <> against texts made prefix or case-insensitive
  // compares); 10051 for what is no condition.
  TExpTree CompileFilterText(std::string_view text, bool caseInsensitive, bool noPartialCompare);
  void RemoteFilterRequest(uint16_t code, TFilter* filter);
  void RemoteDropFilter(TFilter* filter, bool localOnly);
  bool ServeRemoteFilterCallback(TRemoteMessage& callback, TRemoteMessage& answer);
  std::vector<std::pair<const TFilter*, uint32_t>> remoteFilterHandles_;
  // Table maintenance on the server's cursor of the closed mirror (the
  // server takes the table exclusively); its callbacks come back to this
  // cursor. A remote optimise returns -1: the server reports no count.
  bool RemoteRepairTable(bool verifyOnly, bool adoptBlobIds, bool forceIndexRebuild, bool statusWanted,
                         bool logWanted);
  void RemoteUpgradeTable(bool statusWanted, bool logWanted);
  void RemoteEmptyTable();
  void RemoteDeleteTable();
  void RemoteRenameTable(std::string_view newName);
  int32_t RemoteOptimizeTable(std::string_view indexName, bool noBackup, bool progressWanted);
  // The server makes or restructures the table from the description sent
  // (its fields and indexes as descriptors); a create that leaves the
  // cursor open opens the mirror afterwards.
  struct TTableAlteration;
  void RemoteCreateTable(TTableCreation& creation);
  void RemoteAlterTable(TTableAlteration& alteration);



  // ---- Table restructuring ----
  // The messages of the error 10000 that stops an alteration which would
  // drop a field's values or lose values in converting them.
  static constexpr std::string_view kLossByDeletion = "dropping the field would lose its values";
  static constexpr std::string_view kLossByConversion = "changing the field would lose values";
  // What AlterTable turns the table into. Fields: the new descriptors in
  // their new order; a descriptor continues the old field with its number
  // (names play no part), a number no old field has is a new field, and an
  // old field whose number no descriptor carries is dropped. Indexes: slot
  // 0 the primary, 1..SecondaryIndexCount the secondary indexes, 31 the text
  // index. The checks complete the descriptors in place.
  struct TTableAlteration {
    uint32_t LocaleId = 0;
    uint16_t UserMajorVersion = 0;
    uint16_t UserMinorVersion = 0;
    bool Encrypted = false;
    std::string Password;
    std::string Description;
    // Rounded up to multiples of 8 before the checks.
    int64_t IndexPageSize = 0;
    int64_t BlobBlockSize = 0;
    // -1 keeps the table's value.
    int32_t LastAutoInc = -1;
    // Text-index parameters: no list and empty sets keep the current ones.
    std::optional<TLocaleStringList> StopWords;
    CharSet SpaceChars;
    CharSet IncludeChars;
    // The old files are deleted instead of being kept under the backup
    // extensions.
    bool NoBackup = false;
    // Only a server looks at these two.
    bool ProgressAssigned = false;
    bool DataLostAssigned = false;
    std::vector<TFieldDesc> Fields;
    int32_t FieldLimit = 1023;
    int SecondaryIndexCount = 0;
    TIndexDescs Indexes{};
    int32_t IndexLimit = 31;
  };
  // Changes the structure of the cursor's table (closed, exclusive,
  // writable: 10031, 10253, 11013; a running transaction is committed first;
  // a remote cursor raises 11279), the cheapest way that does it:
  // - full restructure, when the data file's form changes (encryption,
  //   password, page or block size, locale, the fields position by
  //   position): every record is copied into a new table, made as a
  //   temporary table (files of mode 0600) in the session's private folder
  //   (an encrypted new table in the database's folder when the engine asks
  //   for that; the in-memory database for its own tables); only when the
  //   copy is complete do the old files go to the backup names, the new ones
  //   come in, and the backups go when NoBackup asks. A failure of any file
  //   step puts the old table back;
  // - index rebuild, when only indexes or text-index parameters change: the
  //   changed indexes are built again under a backup of the index file;
  // - descriptor update otherwise: descriptors and options are written.
  // A record or value that cannot be carried over goes to the data-lost
  // callback, which may let it go (Continue), stop asking, or stop (clear
  // Continue): a stop raises EAlterationStopped with the cause's error and
  // leaves every file of the table as it was. Without a data-lost callback
  // nothing is lost: the first such record raises its error (9729 naming
  // the index, 9730..9732 naming the field, 10000 naming a field that would
  // be dropped or whose value does not convert, with kLossByDeletion or
  // kLossByConversion as its message, else the record's error), leaving the
  // table as it was. A converted value counts as lost when the new type
  // cannot hold it (a number that would wrap, a text or bytes value that
  // would be cut); a dropped field's NULL is no loss. The cursor ends closed.
  void AlterTable(TTableAlteration& alteration);
  class EAlterationStopped : public EKORVEXEngineError {
   public:
    explicit EAlterationStopped(const ErrorContext& context) : EKORVEXEngineError(context) {}
  };
  // Table options: of an open cursor from its shared table, of a closed one
  // from the data file's header (GetDataHeader). The last update is the
  // engine's date-time value.
  std::string GetDescription();
  double GetLastUpdated();
  bool IsEncrypted();
  std::string GetPassword();
  // ---- Table maintenance ----------------------------------------------------------
  // Operations on a table as a whole (cursor_maintenance*.cpp). A remote
  // cursor has the server run create, alter, delete, rename, empty,
  // optimise, copy, verify/repair and upgrade.
  //
  // Delete and rename need a closed cursor (10031) whose table exists and
  // is of this engine (11010, 12035, 12036), and for an encrypted table a
  // password the session knows or its password event gives (10498); a
  // table open through another cursor or process gives 11013. A running
  // transaction is committed first.
  void DeleteTable();
  // Within the table's database; the new name without path and extension.
  void RenameTable(std::string_view newName);
  // Rewrites the closed table (10031) of this exclusive (10253), writable
  // (11013) cursor in the order of the named index ("" the primary), without
  // its deleted records, keeping every RecordID, BLOB, the last RecordID and
  // the last auto-increment value. The new table is built beside the old
  // one and swapped in by ReplaceTableFiles, so a failure at any point
  // leaves the old or the complete new table. With `progressWanted` the
  // progress callback gets the percent done (steps of GetProgressStep).
  // Returns the number of records copied. The cursors it opens are closed
  // and the working table is removed in all cases.
  int32_t OptimizeTable(std::string_view indexName, bool noBackup, bool progressWanted);
  // Copies what the open cursor shows (active order, range and filters)
  // into a new table `targetTableName` (replaced when it exists) of the
  // database `targetDatabase` names: "" this cursor's, "Memory" the
  // in-memory one, else a folder. Hidden fields stay behind, computed
  // fields become stored fields holding the computed values. With
  // `copyIndexes` the indexes whose key fields all come along are copied
  // (the first becomes the primary index) with the text index; without,
  // the target has only the RecordID primary index. RecordIDs, BLOBs, the
  // last RecordID and the last auto-increment value come along.
  void CopyTable(std::string_view targetDatabase, std::string_view targetTableName, bool progressWanted,
                 bool copyIndexes);
  // The same into a database the caller has opened (and closes): a
  // server resolves the database its client names through its own
  // configuration and rights.
  void CopyTableInto(TDataDirectory& destination, std::string_view targetTableName, bool progressWanted,
                     bool copyIndexes);
  // Removes every record of the open table (exclusive: 10253, writable:
  // 11013); the text-index parameters stay. The cursor ends before the
  // first record.
  void EmptyTable();
  // EmptyTable for an exclusive temporary table (a query's result): when it
  // holds a few records and no free slot, they are deleted one by one
  // instead of cutting the files; what is appended afterwards is stored as
  // in an emptied table (slots, RecordIDs and auto-increment values from 1).
  void EmptyTemporaryTable();
  // Fills the cached-updates copy anew from this cursor's records.
  void RefreshCachedUpdates();
  // The helpers of table alteration. RenameToBackup: the closed table's
  // files take the backup extensions in their database (older backups are
  // replaced). MoveTableFiles: its files move into `target` under
  // `newName`. Both move all files or none.
  void RenameToBackup();
  void MoveTableFiles(TDataDirectory& target, std::string_view newName);
  // The open table's index file: copied to its backup extension in
  // `database`; restored from there (unless `keepCurrent`), then the backup
  // deleted or, for another database, moved beside the table; emptied with
  // its buffers freed.
  void BackupIndexFile(TDataDirectory& database);
  void RestoreIndexFile(TDataDirectory& database, bool keepCurrent, bool deleteBackup);
  void EmptyIndexFile();
  // The swap of a table alteration: the complete table `newTableName` of
  // `from` replaces the closed cursor's table (table_swap.h). The old files
  // take the backup names first with `keepBackup`, else a fresh name of
  // their own under which they are deleted; then the new ones move in. No
  // other cursor or process opens the table meanwhile (11013). A failure
  // before the new files are in place puts the old ones back (a table of
  // `from`'s own database stays under its name; one of another database
  // belongs to the swap once it began and goes); old files that cannot be
  // deleted once the new table stands are removed by the next open.
  void ReplaceTableFiles(TDataDirectory& from, std::string_view newTableName, bool keepBackup);
  // ---- Stream image ----------------------------------------------------------------
  // A cursor's records as a self-describing byte image in memory, and such
  // an image loaded into the cursor's table (cursor_stream_image.cpp). All
  // integers little-endian:
  //   16  digest of the engine signature
  //    8  engine version, fixed point with four decimals (written: 42900)
  //    2  field count n, at most 1024
  //   n field entries: type (1), stored size (2; 1 in images before 40200),
  //       scale (1), name length L (1), L name bytes
  //   then records up to the end of the image. A record of modes 1 and 2
  //   opens with a header: record-number field (i32), RecordID (u32),
  //   RecordHash (16; images from 41800 on), status (1). Per field entry
  //   follows a value flag (1 value, 0 NULL) and, with a value, a BLOB's
  //   length (i32) and contents or the stored bytes over the entry's size.
  // Modes (one byte, the same on both sides):
  //   0  the records the cursor shows, in its order; loaded as new records;
  //   1  the same with headers; loaded keeping record-number field,
  //      RecordID and RecordHash;
  //   2  every record slot of the table whose status is not 0, with
  //      headers (a freed slot of a table that is no cached copy with
  //      number 0: its number field links the free list); loading applies
  //      each by number and status: number 0 appends (status 1: ignored),
  //      else status 1 deletes that record and any other status modifies it.
  static constexpr uint8_t kStreamModePlain = 0;
  static constexpr uint8_t kStreamModeWithHeaders = 1;
  static constexpr uint8_t kStreamModeChanges = 2;
  // Kinds and answers of the stream-load-error callback. Any answer other
  // than these three skips the record.
  static constexpr uint8_t kStreamLoadAppend = 0;
  static constexpr uint8_t kStreamLoadModify = 1;
  static constexpr uint8_t kStreamLoadDelete = 2;
  static constexpr uint8_t kStreamLoadFail = 0;
  static constexpr uint8_t kStreamLoadAbort = 1;
  static constexpr uint8_t kStreamLoadRetry = 2;
  // Replaces `image` by the image of the records (at least the head and the
  // field entries). Modes 0 and 1 leave the cursor after its last record;
  // mode 2 reads the slots without moving it. Progress goes to the progress
  // callback when set. 11313 for an unknown mode. A remote cursor's image
  // comes from the server, at most one message long.
  void SaveToStream(std::vector<uint8_t>& image, uint8_t mode, bool hasProgressHandler);
  // Adds the image's records to the table. The whole image is checked
  // before the first record is written: a malformed one raises 11312 with
  // its text (and the field name where a field is at fault), a field name
  // the cursor lacks 9985, and the table stays untouched. Values are
  // converted where an entry's type or size differs from the field's; a
  // value that does not fit is malformed. Errors of the record writes
  // propagate in modes 0 and 1 (records written before stay); in mode 2 they
  // go to the stream-load-error callback when set. Index, range and filters
  // stay as they were; modes 0 and 2 resynchronise the cursor afterwards.
  // A remote cursor sends the image (one message at most) to the server,
  // whose stream-load errors come back to this cursor's callback.
  void LoadFromStream(std::span<const uint8_t> image, uint8_t mode, bool hasProgressHandler,
                      bool hasErrorHandler);

  // ---- Table verification and repair ----------------------------------------------------
  // Verifies the closed table of the cursor's name or repairs it
  // (cursor_repair.cpp): the file headers, the text-index parameters, every
  // physical record (RecordID, RecordHash, BLOB chains, index and text-index
  // entries), the index trees and the table's counters, in that order. Every
  // finding goes to the log callback, the progress of each phase to the
  // stepped progress callback. True when nothing was found. What a read
  // depends on is checked with it: the table's locale, the bytes after each
  // text (repair zero-fills them), and each live record's BLOB values, read
  // and decompressed as a read does (repair clears a value that cannot be).
  // No content of the files stops the process: a defect is a finding, or an
  // error of one record that is logged before the run goes on.
  // Not found: damaged contents of an uncompressed BLOB (MEMO, BLOB without
  // compression) within a sound chain. The format keeps no checksum for
  // them, so a verification cannot tell them from the value written, and a
  // repair leaves them as they are.
  // - verifyOnly: reports and changes no byte of any file;
  // - adoptBlobIds: a BLOB whose first block carries another revision stamp
  //   than the record's field takes the record's, without a message;
  // - forceIndexRebuild: a repair rebuilds the indexes whether they matched
  //   or not (the per-record index checks are skipped); a verification
  //   checks them as always;
  // - statusWanted, logWanted: for a server that forwards the callbacks.
  // A repair that may change anything first copies the three files to the
  // table's backup names (replacing older backups); the copies stay. A
  // record the index rebuild has to delete (its key of a unique index is
  // another record's) is logged with its RecordID and that key. Needs a
  // closed (10031), exclusive (10253) and, to repair, writable (11013)
  // cursor; a pending transaction is committed first. Any failure outside
  // the per-record checks closes the cursor before it passes on. A remote
  // cursor has the server run it (RemoteRepairTable).
  bool RepairTable(bool verifyOnly, bool adoptBlobIds, bool forceIndexRebuild, bool statusWanted,
                   bool logWanted);
  // The header checks of the data, index and BLOB file (the BLOB file only
  // with BLOB fields, else it counts as sound), their findings logged. True
  // when all three were sound; `indexSound` tells the index file's answer.
  bool CheckFileHeaders(bool verifyOnly, bool& indexSound);
  // Binary search of the run's sorted RecordID list: whether `id` is in it,
  // and the position where it is or belongs.
  bool FindRecordID(int32_t id, size_t& position) const;
  // Checks the BLOB chain from `firstBlock` of a field of physical record
  // `recordNumber` whose field carries `blobId` (its revision stamp); true
  // when sound. Repair cuts a chain at a bad block, corrects the stored
  // size and the back links, and sets `firstBlock` to 0 for a chain that
  // belongs to another value.
  bool CheckBlobChain(bool verifyOnly, int32_t& firstBlock, bool adoptBlobIds, int32_t recordId,
                      int32_t recordNumber, int32_t blobId);

  // ---- Text search in filters ----
  // A filter condition `TEXTSEARCH(search IN column) op constant`, or the
  // call alone, is answered from the text index when the search text reads no column and
  // the column is a text field (not a wide one) or a MEMO field of the
  // text index: TextSearchColumn gives that column (null otherwise).
  const TExpToken* TextSearchColumn(const TExpToken& node) const;
  // The keys the optimiser counts for such a condition: 0, as the text
  // index keeps no key statistics.
  int64_t CountTextSearchKeys(const TExpToken& node) const;
  // Narrows the candidates of `bitmap` to the live records that pass such a
  // condition, as record-by-record evaluation would (a search without words
  // other than stop words holds for every record). False (the bitmap as it
  // was) for any other node.
  bool TextSearchToBitmap(TExpToken& node, TRecordsBitmap& bitmap);

  // ---- Import and export of delimited text ----------------------------------------------
  // A text file of lines ended by CR LF, one value per column, the values
  // separated by the delimiter. A value may stand in single or double quotes
  // (the quote doubled inside; no CR, LF or zero byte), blanks before a value
  // are skipped. Export writes string values in double quotes and every other
  // value unquoted; a NULL value, and any BLOB, is an empty value. Dates and
  // times follow the date and time formats (a timestamp: both, separated by
  // a blank), FLOAT and BCD values the decimal separator; other values are
  // the engine's literal texts. Texts are the engine's Windows-1252 bytes.
  //
  // `fields` are the columns in the order of the text; each names a field of
  // this cursor by its field number (9985 for one it does not have).
  // `hasProgressHandler` matters only to a remote cursor. Progress goes to
  // the progress callback in percent. A remote cursor has the server read
  // or write the file: a relative name inside its database's folder (the
  // server refuses others with 11013); it returns -1 (no count comes back).
  //
  // Both stream the file through a buffer of kTextChunkSize bytes. File
  // errors are the operating-system errors of the engine's files.
  static constexpr size_t kTextChunkSize = 65536;
  // Appends a record for each line that holds a value (with `headers` the
  // first line holds field names instead). With an empty field list the
  // header line's names choose the columns; a given list is kept, and the
  // header line is then only passed over. A null column is skipped; an empty
  // value leaves its field as a new record starts it (default or NULL); a
  // BLOB field stays NULL. Problems of the text raise 11309 with the line
  // and column (a line longer than the buffer, a value that does not convert
  // or does not fit its field, more values than columns); errors of the
  // appends pass on unchanged. The records appended before an error stay in
  // the table. Returns the number of records appended; the cursor is
  // resynchronised afterwards, also on failure.
  int32_t ImportTable(std::string_view fileName, char delimiter, std::span<const TFieldDesc* const> fields,
                      std::string_view dateFormat, std::string_view timeFormat, char decimalSeparator,
                      bool headers, bool hasProgressHandler);
  // Creates the file and writes the records visible through the cursor, in
  // its order, from the first (with `headers` a line of the field names
  // first); a null column is written empty. 11310 for an empty field list
  // (before the file is made) and for a value the text cannot carry back
  // (a string with CR or LF, another value holding the delimiter, a line
  // break, a leading blank or quote, bytes after a zero byte; a wide text
  // Windows-1252 cannot hold), naming the field. Returns the number of
  // records written; the cursor stands after the last one.
  int32_t ExportTable(std::string_view fileName, char delimiter, std::span<const TFieldDesc* const> fields,
                      std::string_view dateFormat, std::string_view timeFormat, char decimalSeparator,
                      bool headers, bool hasProgressHandler);

  // ---- Upgrade of old table versions ------------------------------------------------
  // Converts the closed table of the cursor's name from an older file
  // version (0..5, "1.00" .. "3.00") to the current one (cursor_upgrade.cpp).
  // The new data, index and BLOB files are written under work names (in the
  // session's private folder, the database folder with the engine's
  // CreateTempTablesInDatabase, "Temp" for the in-memory database); only
  // when all three are complete do the old files take the upgrade
  // extensions and the new ones their places, and a repair that adopts the
  // BLOB ids and rebuilds every index closes the run. A failure at any
  // point puts the old files back under their names and removes the work
  // files, so the table can be upgraded again. A table of the current or a
  // later version is left alone with a log line. Encrypted old tables are
  // refused with 12035 and left as they are: the keys their areas were
  // scrambled with are not known to this engine. Needs a closed (10031),
  // exclusive (10253), writable (11013) cursor; a pending transaction is
  // committed first. The two flags are for a server that forwards the
  // callbacks. The status and log callbacks are cleared at the end. A
  // remote cursor has the server run it.
  void UpgradeTable(bool statusWanted, bool logWanted);
  // A default, minimum or maximum text of a table older than "3.00", written
  // in the formats of the table's locale, as the engine's literal of the
  // field's type (keywords become CURRENT_DATE, CURRENT_TIME and
  // CURRENT_TIMESTAMP). Texts of other types, empty texts and texts that
  // are not readable stay as they are.
  static std::string ConvertOldLiteral(std::string_view text, uint8_t fieldType,
                                       const TDataFormatSettings& formats);

  // ---- Change detection -------------------------------------------------------------------
  // The start of every local read: BeginStrictRead under strict change
  // detection (the table read lock, which looks at the files now), else
  // ResyncIfChanged (the counters as this process last read them). Ends
  // with EndRead. A cursor on a bare table checks the files at once under
  // strict detection and takes no lock.
  void BeginRead();
  // Resynchronises when TableChanged, unless the cursor suppresses change
  // checks.
  void CheckForChanges();
  // The data, index or BLOB change counter differs from the saved one
  // (never for a cursor that NeedsNoLocks).
  bool TableChanged() const;
  void SaveChangeCounters();
  bool StrictChangeDetection() const override { return table_->StrictChangeDetection(); }
  bool CheckTableChanged() override;

  // ---- Expressions ----------------------------------------------------------------
  // The cursor's own expression parser and verifier, made with the cursor,
  // for its filters and computed fields. The parser knows the engine's
  // custom functions and records the cursor as the query of its nodes; the
  // verifier resolves a column name to the cursor's field of that name
  // (its fields, computed ones included, and RecordID and RecordHash),
  // binding the cursor as the column's source. Both report with the filter
  // code 10051 and the table's name.
  TExpressionParser& ExpressionParser();
  TExpressionVerifier& ExpressionVerifier();
  // What evaluating a tree of this cursor against `record` (a buffer of
  // RecordSize bytes) needs: the column reader ComputedFieldValue, the
  // table's locale, the engine's custom functions, and `errorCode` for
  // floating-point faults.
  TExpEvalEnvironment ExpressionEnvironment(const uint8_t* record, uint16_t errorCode);
  // The column reader of the cursor's trees: the value of the column's
  // field in `record` (the NULL byte, then the value in its stored form; a
  // text up to its zero, with the size length + 1). RecordID and RecordHash
  // are never NULL. A BLOB field reads as NULL when it is NULL, else as its
  // plain contents (ReadBlobContents) followed by a zero.
  // `context` is the cursor.
  static void ComputedFieldValue(void* context, const void* record, TExpToken& column);

  // The cursor's side of the functions that need a table (TEXTSEARCH,
  // TEXTOCCURS, LASTAUTOINC, IDENT_CURRENT, custom-function parameter
  // names). The text functions cut the column's text by the word rules of
  // the full-text index (fulltext_words.h) with the table's text-index
  // parameters (GetStopWords ...) and the engine's two text-index hooks:
  // TEXTSEARCH is true when every search word that is not a stop word
  // occurs (a word ending in "*" needs a word with that beginning);
  // TEXTOCCURS sums the occurrences of the matching words.
  std::string SourceTableName() const override;
  bool TextSearch(int16_t fieldNo, std::string_view fieldName, std::string_view searchText,
                  std::string_view columnText) override;
  uint32_t TextOccurs(int16_t fieldNo, std::string_view fieldName, std::string_view searchText,
                      std::string_view columnText) override;
  // The table's last auto-increment value (the const form above).
  int32_t GetLastAutoInc() override;

  // Computed fields: fields of the cursor whose values an expression
  // computes from the other fields of each record read; their values sit
  // behind the stored record (QualifyFieldDescriptors).
  //
  // Adds computed fields to the open cursor's fields (after the stored
  // ones and those added before): each descriptor (name, type, subtype,
  // sizes) is numbered, marked computed and placed behind the record
  // (9477 beyond the largest record); each tree, verified already by this
  // cursor's verifier, becomes the cursor's. The record buffer grows to the
  // new RecordSize; the values come with the next record read. A BLOB-typed
  // computed field is refused (10000): its value would need the BLOB access.
  // On failure the fields stay as they were.
  void AddComputedFields(std::vector<TFieldDesc> fields, std::vector<TExpTree> expressions);
  // Computes every computed field of `record` (RecordSize bytes) in field
  // order, storing NULL when the value is NULL. Nothing happens while a
  // computation of this cursor runs (a custom function that reads records
  // of the cursor), so a computation never recurses into itself.
  void CalcComputedFields(uint8_t* record);
  // The node a computed field's value is cast into: the field's type and
  // stored size.
  static std::unique_ptr<TExpToken> ComputedValueNode(const TFieldDesc& desc);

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
  // What a change's journal holds (cursor_internal.h), kept here between
  // changes and only cleared, so that a key insert allocates nothing.
  struct JournalRoom {
    std::vector<PageCopy> images;
    std::vector<int32_t> appended;
    std::vector<std::pair<uint32_t, uint16_t>> raisedCounts;  // page, entry
  };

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

  TIndexFile& Index() const { return table_->IndexFile(); }
  TDataFile& Data() const { return table_->DataFile(); }
  [[noreturn]] void RaiseCorrupt() const;
  // An empty page with the active index's parameters.
  PageCopy NewPageCopy() const;
  // A copy of the page (its own parameters), without clearing first.
  PageCopy CopyOfPage(const TPage& source) const;
  // Makes `into` a copy of the live page of the cache: kept when it holds
  // the page's present bytes already, else a page of the pool that does,
  // else copied.
  void HoldLivePage(PageCopy& into, const TPage& live) const;
  // A page of the pool, or a new one, with whatever it held last.
  PageCopy PooledPage() const;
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
  // meeting a change of the table. A template: a search's lambda holds more
  // than a std::function keeps without allocating.
  template <class Attempt>
  void UntilStable(const Attempt& attempt) {
    for (;;) {
      bool restart = false;
      if (attempt(restart)) return;
      AfterRestart();
    }
  }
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

  // ---- Cursor core: links, names, modes ----
  TDataDirectory* directory_ = nullptr;
  // The table worked on while open: the shared table, or a bare table.
  CursorTable* table_ = nullptr;
  TDataTable* shared_ = nullptr;
  // Given by AttachTable for the next OpenCursor.
  TDataTable* attached_ = nullptr;
  bool open_ = false;
  bool readOnlyByTable_ = false;
  std::string tableName_;
  std::string displayName_;
  uint32_t localeId_ = 0;

  // Field descriptors and their flags.
  std::vector<TFieldDesc> fields_;
  uint16_t recordSize_ = 0;
  bool hasAutoInc_ = false;
  bool hasChecks_ = false;
  bool hasDefaults_ = false;
  bool hasComputed_ = false;

  // Callback slots.
  TCursorCallback<TSteppedProgressRoutine> steppedProgress_;
  TCursorCallback<TLogRoutine> log_;
  TCursorCallback<TProgressRoutine> progress_;
  TCursorCallback<TDataLostRoutine> dataLost_;
  TCursorCallback<TStreamLoadErrorRoutine> streamLoadError_;
  // Read-ahead wanted by the last BLOB block read.
  int32_t blobReadAhead_ = 1;
  // The cached-updates copy cursor; empty while cached updates are off.
  std::unique_ptr<TDataCursor> cachedCopy_;

  // Text-index parameters.
  TLocaleStringList stopWords_;
  CharSet spaceChars_;
  CharSet includeChars_;
  bool paramsLoaded_ = false;
  bool paramsDirty_ = false;

  // Work copies of records (RecordSize bytes each while open).
  std::vector<uint8_t> beforeImage_;
  std::vector<uint8_t> newImage_;
  std::vector<uint8_t> workRecord_;

  // Cursor core helpers (cursor_core.cpp, cursor_locks.cpp, cursor_params.cpp).
  void RequireLocal() const;
  TDataTable& Shared() const;
  void ReleaseTable(bool release);
  void PrepareOpenState();
  void ClearOpenState();
  // Save the counters, recompute the range, re-find and re-read.
  void Resynchronise();
  void ResyncAfterLock(bool refreshed);
  // Resynchronises when the bracket's lock or the counters found a change;
  // a failure ends the bracket before it passes on.
  void ResyncInBracket(bool changed, void (TDataCursor::*endBracket)() noexcept);
  bool PrimaryIndexNeedsRebuild();
  // The call point of the index rebuild after a missing index file.
  void RebuildIndexesAfterRecreation();
  // ResetDefaultIndexes under a write bracket the caller holds.
  void InstallDefaultIndexes();
  uint16_t EndOfTableCode(bool forward) const;
  uint16_t DeliverCurrent(uint8_t* buffer, uint16_t code) const;
  // Text-index parameters: a place in the chain of parameter pages.
  // EnsureParamBytes moves to the next page of the chain when `count`
  // bytes do not fit before the page's end (8965 for a count beyond a
  // page, an ended chain or a page of another type); ReserveParamBytes
  // does the same for writing, taking the linked page or a new one.
  struct ParamChain;
  void EnsureParamBytes(ParamChain& chain, int64_t count);
  void ReserveParamBytes(ParamChain& chain, int64_t count);
  void WriteParamChain(const std::vector<std::string>& values);

  mutable PagePool pool_;
  TActiveIndex index_;
  std::vector<uint8_t> record_;
  // The record copy of WithFilterImage, and whether a test is using it.
  std::vector<uint8_t> filterImage_;
  bool filterImageBusy_ = false;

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
  JournalRoom journalRoom_;

  // Change counters of the data, index and BLOB file when last
  // synchronised.
  uint32_t savedDataCounter_ = 0;
  uint32_t savedIndexCounter_ = 0;
  uint32_t savedBlobCounter_ = 0;
  uint64_t savedChangeMark_ = 0;  // the shared table's ChangeMark

  // ---- Record writes ---------------------------------------------------------------
  // What a failed write's journal undoes for a key.
  enum class KeyChange : uint8_t { kInserted, kDeleted, kReplaced };
  class RecordJournal;
  friend class RecordJournal;
  // The session's last autoinc value follows the table's (a cursor on a bare
  // table has no session).
  void NoteSessionAutoInc(int32_t value);
  bool KeepsRecordIDs() const;
  // Internal cursors (and cursors on a bare table) call no triggers and no
  // error handler.
  bool WritesInternally() const;
  bool PessimisticLocking() const;
  void CallTrigger(TTriggerKind kind, const uint8_t* oldRecord, uint8_t* newRecord, int32_t number);
  // Runs the write again while the error handler answers Retry; Abort ends
  // it with ERecordOperationAborted, Fail passes the error on.
  void RunWithErrorHandler(TTriggerErrorKind kind, const uint8_t* buffer,
                           const std::function<void(bool& done)>& write);
  // True when it took the table write lock (outside a transaction).
  bool OpenWriteBracket();
  // 9729 for a key of a unique index that another record holds (`current`:
  // the record being replaced, whose own keys do not count).
  void CheckUniqueKeys(const uint8_t* record, const uint8_t* current);
  // `done` is set once the write's change went through.
  void AppendOnce(uint8_t* buffer, bool reposition, bool computeHash, bool skipKeyChecks, bool keepAutoInc,
                  bool keepRecordNumberField, bool& done);
  void ModifyOnce(uint8_t* buffer, bool unlock, bool reposition, bool skipKeyChecks, bool& done);
  void DeleteOnce(uint8_t* buffer, bool reposition, bool& done);
  // `upkeep` runs after a write that went through, on the active index.
  void FinishWrite(int previousIndex, bool reposition, int32_t unlockNumber, bool bracket, bool written,
                   const std::function<void()>& upkeep = {});
  // Runs a write's changes under a journal that undoes them on failure.
  void Journaled(const std::function<void(RecordJournal& journal)>& change);
  // The last resort of a rollback that failed itself: every cached unit of
  // both files dropped and the headers read again.
  void DropTableCaches() noexcept;
  std::vector<uint8_t> hashScratch_;

  // ---- Field access, bookmarks and record blocks -----------------------------------
  [[noreturn]] void RaiseUnknownField(std::string_view numberOrName) const;
  // The cursor's field list: position 1..CursorFieldCount, null outside.
  int CursorFieldCount() const { return static_cast<int>(fields_.size()); }
  const TFieldDesc* CursorFieldAt(int position) const {
    return position >= 1 && position <= CursorFieldCount() ? &fields_[static_cast<size_t>(position) - 1] : nullptr;
  }
  const TFieldDesc* FindCursorFieldByName(std::string_view name) const;
  bool positionSynced_ = true;
  void CheckPackedValues(std::span<const uint8_t> packedValues) const;
  void SetPackedValues(std::span<const uint8_t> packedValues, uint8_t* record);
  void CancelQuietly() noexcept;
  uint16_t ReadForwardBlock(uint32_t firstSlot, uint32_t& n, uint8_t* bookmarks, uint8_t* records);
  uint16_t ReadBackwardBlock(uint32_t& n, uint8_t* records, bool moveToFront, uint8_t* bookmarks);
  // Slot i (1-based) of a block's arrays.
  uint8_t* BlockRecord(uint8_t* records, uint32_t slot) const {
    return records + static_cast<size_t>(slot - 1) * RecordSize();
  }
  uint8_t* BlockBookmark(uint8_t* bookmarks, uint32_t slot) const {
    return bookmarks + (slot - 1) * static_cast<size_t>(GetBookmarkSize());
  }
  // The status and the error code of a written item (the other bytes stay).
  void SetBlockItemStatus(uint8_t* record, uint8_t status, uint16_t code) const;
  // ---- Index definitions ----
  // The key size of a definition (the RecordID suffix of a secondary index
  // that is not unique included); its field count becomes the fields
  // counted. 10026 naming `indexName` when it is out of bounds.
  uint16_t ComputeNewKeySize(TIndexDesc& definition, bool primary, const std::string& indexName) const;
  void AddIndexDefinition(const TIndexDesc& definition, bool primary, bool dropDuplicates);
  // The build loop; returns false when stopped, with the error to raise.
  bool BuildNewIndex(int indexNumber, bool dropDuplicates, std::vector<int32_t>& discarded,
                     std::exception_ptr& failure);
  // The index file back from the backup (kept in `database`, by default the
  // cursor's), its caches dropped and re-read.
  void RestoreIndexBackup(TDataDirectory* database = nullptr);
  // Index 0..31 or physical order as the active index (SelectIndex's
  // effect: no range, no position).
  void SelectIndexOrOrder(int indexNumber);
  int FindIndexByName(std::string_view name, bool trimmed) const;
  void ClearRangeState();
  // ---- Expressions ----------------------------------------------------------------
  // A cursor field by its number: 1..field count, -1 and -2 the system
  // fields; null for others.
  const TFieldDesc* CursorFieldDesc(int32_t number);
  // The engine's custom functions (made on first use).
  TEngineFunctions& Functions();
  bool ResolveColumn(TExpToken& column);
  // Cuts the search text and the column's text (see TextSearch) and counts
  // the occurrences of the search words; `everyWordFound` tells whether
  // each search word that counts had at least one.
  uint32_t CountTextMatches(std::string_view fieldName, std::string_view searchText,
                            std::string_view columnText, bool& everyWordFound);

  std::unique_ptr<TEngineFunctions> functions_;
  std::unique_ptr<TExpressionParser> parser_ = std::make_unique<TExpressionParser>();
  std::unique_ptr<TExpressionVerifier> verifier_ = std::make_unique<TExpressionVerifier>(this);
  std::string expressionTableName_;  // the environment's TableName
  // The compiled expression of each computed field, by field position
  // (fields_[i] is computed exactly when expressions_[i] holds a tree).
  std::vector<TExpTree> computedExpressions_;
  // Per computed field: its value converted to the field's type.
  std::vector<std::unique_ptr<TExpToken>> computedValues_;
  std::vector<uint8_t> computedScratch_;  // a computed value on its way into the record
  bool computing_ = false;
  // The record a modify or delete works on, for the error handler.
  int32_t writeNumber_ = 0;
  // ---- BLOB access ----------------------------------------------------------------
  // One slot of the handle table; a slot is free while it holds no buffer.
  struct BlobSlot {
    std::unique_ptr<TBlobBuffer> buffer;
    uint32_t generation = 0;
    bool autoFree = false;
  };
  const TFieldDesc& BlobFieldDesc(int field, bool isTableField);
  // The open buffer a reference names (its slot in `slot`), or null.
  TBlobBuffer* FindOpenBlob(int32_t reference, uint16_t* slot = nullptr) const;
  // 10030 unless the field holds the handle of an open buffer of this field.
  TBlobBuffer& ResolveBlobHandle(const TFieldDesc& desc, const uint8_t* record, uint16_t* slot = nullptr);
  int32_t HandleOf(uint16_t slot) const;
  void OpenBlobUnbracketed(const TFieldDesc& desc, uint8_t* record, uint8_t mode, bool autoFree, uint32_t& size);
  // Loads the buffer's chain; false when the first block's stamp is not
  // the buffer's (the record was rewritten since it was read).
  bool ReadBlobData(TBlobBuffer& buffer);
  // Reads, and when the stamp does not match takes the stored record's
  // chain if it is still the same record (its RecordID), else 8708.
  void LoadBlobBuffer(TBlobBuffer& buffer, uint8_t* record, const TFieldDesc& desc);
  void WriteBlobData(TBlobBuffer& buffer);
  void EmptyBlobData(TBlobBuffer& buffer);
  void ReleaseBlobSlot(uint16_t slot);
  void WriteBlobHandle(const TFieldDesc& desc, uint8_t* record, uint16_t slot);
  bool BlobOfWrite(const TBlobBuffer& buffer) const;
  bool IsTextIndexField(const TFieldDesc& desc) const;
  // The BLOB steps of a write on `stored`, the stored record's copy: with
  // `fill` (its fields hold the slot's chains) the buffers take the chains
  // first; they get stamps and are written, and the BLOB fields of record
  // unit `number` follow.
  bool StoreRecordBlobs(int32_t number, uint8_t* stored, bool fill);
  bool HasBlobFile() const;
  // After a failed write its buffers count as modified again, so that the
  // next post writes them with new stamps whatever the failed one did.
  void RearmWriteBlobs() noexcept;
  // Step 2 of an open: a field that holds the handle of an open buffer
  // shares it (true; 9998 for a handle naming none), else false.
  bool ShareOpenBlob(const TFieldDesc& desc, uint8_t* record, uint8_t mode, bool autoFree, uint32_t& size);
  // Enters a new buffer into the handle table and its handle into the
  // field (NULL while empty); the buffer's size comes back.
  uint32_t EnterOpenBlob(std::unique_ptr<TBlobBuffer> buffer, const TFieldDesc& desc, uint8_t* record,
                         bool autoFree);
  // What a write's BLOB steps overwrote: the stored form and stamp of each
  // value as its chain held it, so that a write that fails afterwards puts
  // the old value back into the same chain (UndoBlobWrites). Blocks the
  // write linked onto a chain stay there; a chain it began for a new record
  // stays unreferenced.
  struct BlobUndo {
    int32_t firstBlock;
    int32_t stamp;
    std::vector<uint8_t> stored;
  };
  void UndoBlobWrites();
  std::vector<BlobUndo> blobUndo_;
  std::vector<BlobSlot> blobSlots_;
  // The open-BLOB list: slots in the order of opening.
  std::vector<uint16_t> openBlobs_;
  int32_t blobWriteNumber_ = 0;

  // ---- Filters ----
  friend class TFilter;
  size_t FindFilter(const TFilter* filter) const;
  // Sets or clears the flag of the filter (null: of all), recomputes the
  // filtered flag, then raises 10050 for a filter not in the list; returns
  // its list position.
  size_t SetFilterActive(TFilter* filter, bool active);
  // The common end of activate, deactivate, drop and refresh (local): under
  // a read bracket, `build` (null: none) builds bitmaps, then the bitmaps
  // are combined, the key list rebuilt and the cursor repositioned.
  void ApplyFilterChange(const std::function<void()>& build);
  void BuildFilterBitmap(TFilter& filter);
  void BuildAllFilterBitmaps();
  // Builds again the active dependent filters from list position `from` on.
  void RebuildDependentFilters(size_t from);
  // Sizes the combined bitmap and, with a range, builds the range bitmap.
  void PrepareFilterBuild();
  void BuildRangeBitmap();
  void CombineFilterBitmaps();
  void BuildFilteredKeyList();
  void UpdateFilterBitsForRecord(int32_t number, const uint8_t* record);
  void UpdateFilteredKeyList(int32_t number, const uint8_t* newRecord, const uint8_t* oldRecord);
  void ClearFilterBitsForRecord(int32_t number);
  void RemoveFilteredKey(const uint8_t* record);
  // The record's key of the active index lies within the range.
  bool KeyInRange(const uint8_t* record) const;
  // First entry of the key list not below `key`.
  size_t KeyListLowerBound(const uint8_t* key) const;
  bool KeyListActive() const { return filtered_ && !index_.IsPhysicalOrder() && HasFilteredKeyList(); }
  bool SpotVisible(const Spot& spot) const;
  // StepForward / StepBackward of a filtered cursor without a range
  // (cursor_filter_steps.cpp): the same end (spot, sequence number, `moved`
  // and `restart`), found by a scan of each leaf's record numbers against
  // the combined bitmap instead of a step per entry.
  bool StepToVisibleEntry(Spot& spot, bool forward, bool& moved, bool& restart);
  // Navigation in physical order and along the key list.
  void PhysicalMoveToEdge(bool last);
  void PhysicalMoveBy(int32_t n);
  void PhysicalMoveToRecNo(int32_t n);
  int32_t CountVisibleRun(int32_t maximum, uint8_t direction) const;
  // Positions on key list entry i; false when it is no longer in the index
  // (the list is rebuilt then).
  bool PositionOnListEntry(size_t i);
  // PositionOnKey for a key on the current entry's leaf; false (restart
  // false) when it is not found there.
  bool PositionOnKeyInCurrentLeaf(const uint8_t* key, bool& restart);
  void KeyListMoveToEdge(bool last);
  void KeyListMoveBy(int32_t n);
  void KeyListMoveToRecNo(int32_t n);
  // The active index back after a write (physical order included).
  void RestoreActiveIndex(int indexNumber);

  std::vector<std::unique_ptr<TFilter>> filters_;
  bool filtered_ = false;
  // Set while FindKey searches: a hit or a nearest entry must be one the
  // filters show (internal re-seeks take the entry they find).
  bool searchShownOnly_ = false;
  TRecordsBitmap combined_;
  TRecordsBitmap rangeBitmap_;
  int32_t visibleCount_ = 0;
  // The live records of the table, found once for physical order without
  // active filters; it follows the cursor's writes while filters come and
  // go, and a rebuild makes it unknown again.
  TRecordsBitmap liveSet_;
  bool liveSetKnown_ = false;
  // Keys (KeyLength bytes each) of the visible records, sorted.
  std::vector<std::vector<uint8_t>> keyList_;
  int keyListIndex_ = -1;
  // The entry PositionOnListEntry last stood on: a step starts from it when
  // it still holds the current key (no search of the list).
  size_t keyListAt_ = 0;
  double lastFilterTime_ = 0;
  std::vector<uint8_t> filterRecord_;

  // ---- Kept filter records (cursor_filter_reuse.cpp) ----------------------------------
  // A filter deactivated with whole records keeps them; activating it again
  // takes them when the cursor's filter generation, the table's change
  // counters and record slots, and the expression's constants are still
  // those they were kept at. The generation moves with everything that
  // would have changed an active filter's records: the cursor's own writes,
  // a rebuild (another user's change, a range or index change, a refresh)
  // and a record the walk found changed.
  void NoteFilterInputsChanged() { ++filterGeneration_; }
  // An expression filter whose records depend on nothing but the table's
  // records and the expression's constants.
  bool FilterKeepable(const TFilter& filter) const;
  // After a whole build of `filter`: the constants it was built with.
  void NoteFilterBuilt(TFilter& filter);
  // Before `filter` (null: every filter) is deactivated.
  void KeepFilterRecords(TFilter* filter);
  // In the activation's bracket: true when the kept records of `filter`
  // (inactive until now) stand; its kept key list then waits for
  // BuildFilteredKeyList (TakeKeptKeyList).
  bool TakeKeptFilterRecords(TFilter& filter);
  bool TakeKeptKeyList(TFilter& filter);
  uint64_t filterGeneration_ = 1;
  TFilter* keptKeysFrom_ = nullptr;

  // ---- Filter optimisation and index ranges ----------------------------------------
  // The estimated bytes of reading `count` keys of the active index.
  int64_t IndexCost(int64_t count) const;
  uint8_t OptimizeComparison(TExpToken& node, bool estimate);
  uint8_t OptimizeListOrBetween(TExpToken& node, bool estimate);
  void CombineAnd(TExpToken& node, bool estimate);
  void CombineOr(TExpToken& node, bool estimate);
  // The column a condition is on: the column itself or, for a
  // case-insensitive node, UPPER/LOWER of a column (`caseFunction` set).
  const TExpToken* ConditionColumn(const TExpToken& node, const TExpToken* operand, bool& caseFunction) const;
  // Makes the index that answers a comparison, IN or BETWEEN node active
  // and returns the node's column; null (active index unchanged or not)
  // when no index answers it exactly.
  const TExpToken* SelectConditionIndex(const TExpToken& node);
  // Puts the active index back as it was when the keeper goes.
  class ActiveIndexKeeper {
   public:
    explicit ActiveIndexKeeper(TActiveIndex& index) : index_(index), saved_(index) {}
    ~ActiveIndexKeeper() { index_ = std::move(saved_); }
    ActiveIndexKeeper(const ActiveIndexKeeper&) = delete;
    ActiveIndexKeeper& operator=(const ActiveIndexKeeper&) = delete;

   private:
    TActiveIndex& index_;
    TActiveIndex saved_;
  };
  // Keys from the range's low to its high end by their sequence numbers;
  // false with `restart` on a table change.
  // (first and last 0 when the range holds none).
  bool TryKeyOrdinals(const uint8_t* low, bool lowExclusive, const uint8_t* high, bool highExclusive,
                      int64_t& first, int64_t& last, bool& restart);
  bool TryScanRange(const TKeyRange& range, TRecordsBitmap& bitmap, const KeyFilter& keep, bool& restart);
  // An empty bitmap over the record slots.
  void RecordSlotsBitmap(TRecordsBitmap& bitmap) const;
  // `bitmap` keeps only the records also set in `records` (of any size).
  static void NarrowBitmap(TRecordsBitmap& bitmap, const TRecordsBitmap& records);
  // ---- Full-text index ----
  // The engine whose hooks and rules the text index uses.
  const TDataEngine& TextIndexEngine() const;
  // The text index's fields in descriptor order (numbers no text field has
  // are passed over).
  std::vector<const TFieldDesc*> TextIndexFields() const;
  bool IsStopWord(std::string_view word);
  // The words of a field's text after the filter hook (no wildcard).
  void CutFieldText(const TFieldDesc& field, std::string_view text, bool counting, TTextWordList& words);
  std::vector<std::string> FieldWords(const TFieldDesc& field, std::string_view text);
  // One step over the keys of a field's words with one RecordID: insert or
  // delete (stop words passed over; 8965 for a missing key), delete the
  // keys that are there (stop words too), or check that each key points to
  // the record. True when a key changed; for kCheck, when every key is
  // there.
  enum class TextKeyStep : uint8_t { kInsert, kDelete, kDeleteIfThere, kCheck };
  bool ApplyTextKeys(const TFieldDesc& field, const std::vector<std::string>& words, int32_t recordNumber,
                     int32_t recordId, TextKeyStep step);
  // The step over the words of every text-index field of a record (see
  // TextIndexFieldText for `ofWrite`); false only when a check failed.
  bool ApplyRecordTexts(const uint8_t* record, int32_t recordNumber, bool ofWrite, TextKeyStep step);
  // The text of a text-index field in `record` (nothing when NULL): a
  // string's value, a MEMO's contents read from its chain or, with
  // `ofWrite`, from a modified BLOB buffer of the running write when there
  // is one.
  std::optional<std::string> TextIndexFieldText(const TFieldDesc& field, const uint8_t* record, bool ofWrite);
  const TBlobBuffer* ModifiedWriteBlob(const TFieldDesc& field) const;
  // A key change of the text index for the running write's journal
  // (nothing outside a record write).
  void NoteTextKeyChange(bool inserted, const uint8_t* key, int32_t recordNumber);
  RecordJournal* writeJournal_ = nullptr;
  // ---- Data-set read-ahead ----
  int32_t readAheadCount_ = 1;
  // ---- Remote form (cursor_remote*.cpp) ----
  // The server's handle for a new cursor of the database (request 140).
  static uint32_t CreateRemoteCursor(TDataDirectory& database);
  // Open (150, or the open data of the reply the caller received), close
  // (160), free (170; never raises), refresh (330).
  void OpenRemoteCursor(bool inRequest);
  void ReadRemoteOpenData(TRemoteMessage& reply);
  void CloseRemoteCursor() noexcept;
  void FreeRemoteCursor() noexcept;
  void RefreshRemote();
  // One cursor state block as the server wrote it.
  struct RemoteState {
    int32_t RecNo = 0;
    int32_t PhysicalRecNo = 0;
    uint32_t VisibleCount = 0;
    int32_t PhysicalRecordCount = 0;
    int32_t LastAutoInc = 0;
    double LastUpdate = 0;
    int32_t TableRecordCount = 0;
    std::vector<uint8_t> Key;
    bool Bof = false;
    bool Eof = false;
  };
  static RemoteState DecodeRemoteState(TRemoteMessage& reply);
  // Takes the state over (the table's counts too); the key is checked
  // against the active order's bookmark size unless `checkKey` is off
  // (the open reads it before the order is known).
  void ApplyRemoteState(RemoteState state, bool checkKey = true);
  void CheckRemoteKey(const std::vector<uint8_t>& key) const;
  // ---- Navigation and reading (cursor_remote_navigation.cpp) ----
  // One record group of a kept read-ahead reply (250, 260).
  struct RemoteRecordGroup {
    uint16_t Result = 0;
    RemoteState State;
    std::vector<uint8_t> Record;
  };
  bool NeedRemoteRequest(uint16_t code) const;
  // A request with the cursor's position (and `more` items) whose reply is
  // the cursor state.
  void RemotePositionedRequest(uint16_t code, const std::function<void(TRemoteMessage&)>& more = {});
  void RemoteMoveTo(uint16_t code, const std::function<void(TRemoteMessage&)>& more = {});
  // SetToBegin / SetToEnd; GetNextRecord / GetPriorRecord.
  void RemoteMoveToEnd(bool end);
  uint16_t RemoteStepRecord(bool forward, uint8_t* buffer);
  bool RemoteSetToRecNo(int32_t n);
  uint16_t RemoteGetCurrentRecord(uint8_t* buffer, bool lock);
  // The record of a reply (exactly the record size) as the current record;
  // delivered into `buffer` for result 0, else the buffer is zero-filled.
  uint16_t DeliverRemoteRecord(uint16_t result, std::span<const uint8_t> record, uint8_t* buffer);
  bool RemoteSetToBookmark(const uint8_t* bookmark, bool keepEnds);
  void RemoteSetToCursor(const TDataCursor& other);
  void RemoteSelectIndex(int number);
  bool RemoteFindKey(bool keyIsImage, const uint8_t* keyOrRecord, int32_t fieldCount, bool nearest,
                     uint16_t partialLength, uint8_t* outRecord);
  // The reply of a search (found flag, cursor state, the record when
  // `outRecord` asked for it): the state taken, the record delivered when
  // found or when `deliverMissing`. Returns the found flag.
  bool ReadRemoteSearchReply(TRemoteMessage& reply, uint8_t* outRecord, bool deliverMissing);
  void RemoteSetRange(bool keysAreImages, const uint8_t* start, int32_t startFieldCount, const uint8_t* end,
                      int32_t endFieldCount);
  void RemoteResetRange();
  void LoadRemoteTextIndexParams();
  // ---- Locate (cursor_locate.cpp) ----
  bool RemoteLocate(int32_t fieldCount, const int16_t* fieldNumbers, const uint8_t* values, bool caseInsensitive,
                    uint16_t partialLength, uint8_t* outRecord);
  bool LocateByIndex(int indexNumber, int32_t fieldCount, const uint8_t* values, uint16_t partialLength);
  bool LocateByFilter(int32_t fieldCount, const int16_t* fieldNumbers, const uint8_t* values,
                      bool caseInsensitive, uint16_t partialLength);
  uint32_t remoteHandle_ = 0;
  int32_t remoteRecNo_ = 0;
  uint32_t remoteVisibleCount_ = 0;
  std::vector<uint8_t> remoteKey_;
  uint16_t lastRemoteCode_ = 0;
  std::deque<RemoteRecordGroup> keptRecords_;
  // ---- Record writes, locks, flushes, table facts (cursor_remote_records.cpp) ----
  // Append (270), modify (280) and delete (290) send the mirror's position,
  // the record and their flags; append and modify also the changed BLOBs of
  // the record (WriteRemoteBlobChanges).
  // The reply is the cursor state. The edit's record lock (pessimistic) is
  // the server cursor's: the mirror knows the edit by beforeImage_ only.
  void RemoteAppendRecord(uint8_t* buffer, bool reposition);
  void RemoteModifyRecord(uint8_t* buffer, bool unlock, bool reposition);
  void RemoteDeleteRecord(uint8_t* buffer, bool reposition);
  void RemoteCancelRecord();
  void RemoteUnlockRecord(int32_t number, bool noRequest);
  void RemoteLockTable();
  void RemoteUnlockTable();
  bool RemoteSemaphore(bool lock, int32_t number);
  void RemoteFlushBuffers(bool force, bool dropCache, bool dataChanged, bool indexChanged, bool blobChanged);
  void RemoteFlushOSBuffers();
  uint64_t RemoteTableSize();
  // Record blocks that write (1340, 1350, 1360): the server's cursor runs
  // the block and reports each item's status in the records it returns.
  // A BLOB field's value travels with an empty contents item: BLOB
  // contents are not written through a block (the item fails with 9482).
  void RemoteWriteRecordBlock(uint16_t code, uint32_t& count, std::span<const uint8_t> packedValues,
                              uint8_t* bookmark, uint8_t* record);
  void RemoteDeleteRecordBlock(uint32_t n, uint32_t& deleted, uint8_t* bookmarks, uint8_t* records);
  // Record blocks that read (1270-1320; `recordNumber` for 1310, `offset`,
  // `bookmark` and `restore` for 1320) and refresh (1330): the server's
  // cursor reads from where it stands.
  uint16_t RemoteReadRecordBlock(uint16_t code, uint32_t& n, uint8_t* records, uint8_t* bookmarks,
                                 int32_t recordNumber = 0, int32_t offset = 0, const uint8_t* bookmark = nullptr,
                                 bool restore = false);
  void RemoteRefreshRecordBlock(uint32_t n, uint8_t* records, uint8_t* bookmarks);
  // ---- Indexes and data header (cursor_remote_indexes.cpp) ----
  // Index adds (600, 610) and deletes (620, 630) run on the server's cursor
  // where the mirror stands; the mirror's index descriptors change the way
  // the server's do, with the same checks before the request (a refused
  // request leaves them as they were). The server's callbacks come back to
  // this cursor's progress and data-lost callbacks.
  void RemoteAddIndex(const TIndexDesc& definition, bool primary);
  void RemoteDeleteIndex(std::string_view name);
  void RemoteDeleteAllIndexes();
  // `change` alters the mirror's descriptors (raising what the local
  // operation raises), then request `code` goes with the position and
  // `items`; the mirror ends on index `after` with the reply's state.
  void RemoteIndexChange(uint16_t code, int after, const std::function<void(TIndexFile&)>& change,
                         const std::function<void(TRemoteMessage&)>& items);
  // The data header of a closed cursor's table (440); an open one's is the
  // mirror's (the server's description, the counts of the last state).
  void RemoteGetDataHeader(TTableFileHeader& header, std::string& password);
  // ---- BLOBs (cursor_remote_blobs.cpp) ----
  // A remote cursor's BLOB buffer holds the whole contents on the client
  // and the server's reference of its twin buffer (RemoteHandle): opening
  // (640) brings the contents once, reading, writing and cutting work on
  // the copy, freeing (650, 660) gives the twin back, and the changed
  // buffers travel with an append or modify. The client's record buffers
  // hold the client's own handles; the server's go out only in requests.
  void RemoteOpenBlob(const TFieldDesc& desc, int field, uint8_t* record, uint8_t mode, bool isTableField,
                      bool autoFree, uint32_t& size);
  void RemoteFreeBlob(const TFieldDesc& desc, int field, const uint8_t* record, uint32_t serverReference,
                      bool isTableField, bool flag);
  void RemoteFreeAllBlobs(bool all);
  uint16_t RemoteCloneCurrentRecord(uint8_t* buffer);
  void RemoteReadBlobContents(const TFieldDesc& desc, const uint8_t* record, std::vector<uint8_t>& contents);
  // The changed-BLOB items of an append or modify: every modified buffer
  // that is no snapshot, all of one record (8963 otherwise).
  void WriteRemoteBlobChanges(TRemoteMessage& request);
  // 8963 unless every changed buffer is one of record `number` (of one
  // record when not given), as a local write finds.
  void CheckRemoteBlobRecord(std::optional<int32_t> number);
  // After a write the server accepted: as on the server, its buffers count
  // as written (`wrote`: append and modify) and the auto-free ones go.
  void EndRemoteBlobWrite(bool wrote);
  // A buffer of `desc` holding `contents` for the twin `serverReference`,
  // entered as an open buffer whose handle goes into the field of `record`.
  void AdoptRemoteBlob(const TFieldDesc& desc, uint8_t* record, uint8_t mode, bool autoFree,
                       int32_t serverReference, int32_t stamp, std::span<const uint8_t> contents, bool modified,
                       uint32_t& size);
  // ---- Copy, text files and streams (cursor_remote_streams.cpp) ----
  // Copy (550) into a database the server serves, import and export (560,
  // 570) of a text file in the server database's folder, stream save and
  // load (590, 580). The server reports no count of imported or exported
  // records: -1.
  void RemoteCopyTable(std::string_view targetDatabase, std::string_view targetTableName, bool progressWanted,
                       bool copyIndexes);
  // The flags ask the server to forward progress (and stream-load errors)
  // only when the callback is set here; a stream-load-error callback that
  // an earlier load installed on the server's cursor stays, and is
  // answered "fail" when none is set here.
  int32_t RemoteTransferText(uint16_t code, std::string_view fileName, char delimiter,
                             std::span<const TFieldDesc* const> fields, std::string_view dateFormat,
                             std::string_view timeFormat, char decimalSeparator, bool headers,
                             bool progressWanted);
  void RemoteSaveToStream(std::vector<uint8_t>& image, uint8_t mode, bool progressWanted);
  void RemoteLoadFromStream(std::span<const uint8_t> image, uint8_t mode, bool progressWanted, bool errorsWanted);
  // Callback kind 8: a record of a stream load that failed on the server,
  // put to the stream-load-error callback; the answer goes back.
  bool ServeRemoteStreamLoadError(TRemoteMessage& callback, TRemoteMessage& answer);



  // ---- Table restructuring ----
  // How AlterTable goes about it.
  enum class AlterationWay : uint8_t { kDescriptorUpdate, kIndexRebuild, kFullRestructure };
  AlterationWay ChooseAlterationWay(const TTableAlteration& alteration);
  void RunAlteration(TTableAlteration& alteration);
  // The data-lost question of one lost record or value: false when the
  // operation stops (the cause's error is then in `stop`). Without a
  // callback every loss stops.
  bool AskDataLost(TDataLostCause cause, const std::string& context, std::exception_ptr error,
                   bool& stopAsking, std::exception_ptr& stop);
  void ReportStepProgress(int32_t slot, int32_t slots, int32_t& reported);
  // The full restructure: the copy into a work table of `temp`, then the
  // swap of the files.
  void RestructureTable(TTableAlteration& alteration, TDataDirectory& temp);
  // Copies every record into `target`, whose field i + 1 takes the old
  // field targets[i] names (-1: dropped); false when stopped.
  bool CopyRecordsInto(TDataCursor& target, const std::vector<int>& targets, bool& stopAsking,
                       std::exception_ptr& stop);
  bool CarryFieldValues(TDataCursor& target, const std::vector<int>& targets, const uint8_t* oldRecord,
                        uint8_t* newRecord, bool& stopAsking, std::exception_ptr& stop);
  void RebuildChangedIndexes(TTableAlteration& alteration, TDataDirectory& temp);
  // The keys of the changed indexes (and the words of the text index when
  // it changed) of one record; false when the record is left out (then it
  // has none of them), with `stopped` when the operation stops.
  bool AddRebuiltKeys(const uint8_t* record, int32_t number, const std::vector<int>& changed,
                      bool textChanged, bool& stopAsking, std::exception_ptr& stop, bool& stopped);
  void ClearIndexTree(int indexNumber);
  void WriteAlteredDescriptors(const TTableAlteration& alteration);
  // ---- Table maintenance ----
  // The first steps of deleting and renaming a closed table: a pending
  // transaction committed, the cursor closed, the table there, of this
  // engine and, when encrypted, open to the session.
  void CheckClosedTableReachable();
  // The closed cursor's table files under their backup names go back to
  // the table's names. ForEachBackupFile runs `step` on each backup file
  // there is, with the table file's name it stands for.
  void ForEachBackupFile(const std::function<void(TEngineFile& backup, const std::string& name)>& step);
  void RestoreFromBackupNames();
  // A creation of a table with this open table's attributes (locale, user
  // versions, encryption, description, page and block sizes, last
  // auto-increment value, text-index parameters) and the given structure.
  TTableCreation CreationLikeThisTable(std::vector<TFieldDesc> fields, const TIndexDescs& indexes,
                                       int secondaryCount);
  // Appends every record this cursor shows, from its first on, to the open
  // `target` (exclusive, keeping RecordIDs): target field j takes this
  // cursor's field sources[j] (a position in FieldDescs), as stored, BLOBs
  // by their contents; RecordID and RecordHash come along. Deleted records
  // are passed over. Afterwards the target gets this table's last RecordID
  // and last auto-increment value. Progress goes to the progress callback
  // with `progressWanted`, in the session's steps below 100 (the caller
  // reports 100 when its whole operation is done). Returns the
  // records appended. The caller holds any read bracket.
  int32_t AppendRecordsTo(TDataCursor& target, const std::vector<size_t>& sources, bool computeHash,
                          bool progressWanted);
  // ---- Stream image ----
  // The head of an image (version, field entries matched to the cursor's
  // fields) and a bounds-checked reader over its bytes.
  struct StreamImageLayout;
  class StreamImageReader;
  void WriteStreamRecordFields(std::vector<uint8_t>& image, const uint8_t* record);
  StreamImageLayout ReadStreamImageLayout(StreamImageReader& reader);
  // One record's values after its header: checked (`apply` false) or also
  // stored into `record` (not for a deletion, whose values only pass).
  void ReadStreamRecordFields(StreamImageReader& reader, const StreamImageLayout& layout, uint8_t* record,
                              bool deletion, bool apply);
  // Applies the next record of the image; false when the stream-load-error
  // callback answered abort.
  bool LoadStreamRecord(StreamImageReader& reader, const StreamImageLayout& layout, uint8_t mode,
                        std::vector<uint8_t>& record);
  // Makes live record slot `number` current in physical order (8708 when
  // there is none).
  void PositionOnRecordSlot(int32_t number);

  // ---- Table verification and repair ----
  struct RepairRun;
  void RunRepair(RepairRun& run);
  void CheckRepairRecord(RepairRun& run, int32_t number, std::vector<uint8_t>& record);
  // ReadRecord into a copy that reaches every field the descriptors place
  // (zeros past the record).
  void ReadRepairRecord(const RepairRun& run, int32_t number, std::vector<uint8_t>& record, bool ownNumber);
  bool CheckRecordIndexEntries(const uint8_t* record, int32_t number);
  // `live`: the record is in use, so its values are also read as a read
  // takes them (CheckBlobReadable).
  bool CheckRecordBlobs(RepairRun& run, int32_t number, std::vector<uint8_t>& record, bool live);
  // Reads the value of a sound (or repaired) chain as a read does, with its
  // decompression; logs and returns false when that fails.
  bool CheckBlobReadable(const TFieldDesc& field, int32_t firstBlock, int32_t stamp, int32_t recordNumber,
                         int32_t recordId, bool verifyOnly);
  void CheckIndexTrees(RepairRun& run);
  void RebuildIndexesForRepair(RepairRun& run);
  // Deletes a record the rebuild could not key (its BLOBs emptied as far as
  // they can be, its slot freed, the counts lowered) and logs it.
  void DeleteUnkeyedRecord(RepairRun& run, int32_t number, std::vector<uint8_t>& record, int indexNumber);
  void CheckRepairCounters(RepairRun& run);
  void BackupFilesForRepair();
  // The key of the record in index `indexNumber` as text: its key fields'
  // values, comma-separated.
  std::string RepairKeyText(int indexNumber, const uint8_t* record);
  // The largest RecordID of the records after `number` (0 for none).
  int32_t LargestLaterRecordID(int32_t number);
  void ReportRepairStatus(RepairRun& run, const std::string& step, int64_t done, int64_t total);
  void FinishRepairStatus(RepairRun& run, const std::string& step);
  std::vector<int32_t> repairRecordIds_;

  // ---- Text search in filters ----
  // The optimiser's step for a TEXTSEARCH condition: level 2, with
  // `estimate` count and cost of CountTextSearchKeys; false (nothing set)
  // for any other node.
  bool OptimizeTextSearch(TExpToken& node, bool estimate);
  // Whether the condition holds when TEXTSEARCH gives `found` (the call
  // alone: when it is true, a comparison: as `op constant` holds).
  bool TextComparisonHolds(TExpToken& node, bool found);
  // The records (bitmap over the record slots) whose field holds a word
  // equal to `word` with case ignored or, with `prefix`, beginning with it,
  // by the keys of the text index (switched in by the caller).
  void TextWordToBitmap(int16_t fieldNumber, const std::string& word, bool prefix, TRecordsBitmap& into);
  // Whether a stop word begins with `prefix` (case ignored).
  bool StopWordBegins(const std::string& prefix);
  // ---- Upgrade of old table versions ----
  // The data header that an old table's data file (`file`, open, of
  // version 0..5 as `header` begins) would get from the upgrade; 12035 for
  // an encrypted one.
  void DescribeOldTable(TEngineFile& file, TTableFileHeader& header);
  struct UpgradeRun;
  void ConvertOldDataFile(UpgradeRun& run);
  void ConvertOldIndexFile(UpgradeRun& run);
  void ConvertOldBlobFile(UpgradeRun& run);
  void OpenOldBlobFile(UpgradeRun& run);
  // A BLOB link of the old file (a byte offset before "3.00") as a number.
  uint32_t OldBlockNumber(const UpgradeRun& run, uint32_t link) const;
  // Copies the old chain from block `first` into new blocks at the end of
  // the new BLOB file, stamped with `id`; returns the new first block.
  uint32_t RelayOldBlob(UpgradeRun& run, uint32_t first, uint32_t id, int32_t recordNumber, const TFieldDesc& field);
  // Moves the old files to the upgrade names and the new ones into place,
  // all or none.
  void SwapUpgradedFiles(UpgradeRun& run);
  struct UpgradeFileKind;
  static std::vector<UpgradeFileKind> UpgradeFileKinds(UpgradeRun& run);
  // Puts back the old files that an upgrade stopped in the middle of its
  // renames (a process that died) left under the upgrade names.
  void RecoverInterruptedUpgrade(UpgradeRun& run);
  void UndoUpgradeSwap(UpgradeRun& run);
};

// The read bracket of one operation: BeginRead now, EndRead when the scope
// ends (also when an error passes through).
class TDataCursor::ReadScope {
 public:
  explicit ReadScope(TDataCursor& cursor) : cursor_(cursor) { cursor_.BeginRead(); }
  ~ReadScope() { cursor_.EndReadQuietly(); }
  ReadScope(const ReadScope&) = delete;
  ReadScope& operator=(const ReadScope&) = delete;

 private:
  TDataCursor& cursor_;
};

// The write bracket of one change: BeginWrite now, EndWrite when the scope
// ends (also when an error passes through).
class TDataCursor::WriteScope {
 public:
  explicit WriteScope(TDataCursor& cursor) : cursor_(cursor) { cursor_.BeginWrite(); }
  ~WriteScope() { cursor_.EndWriteQuietly(); }
  WriteScope(const WriteScope&) = delete;
  WriteScope& operator=(const WriteScope&) = delete;

 private:
  TDataCursor& cursor_;
};

}  // namespace korvex
