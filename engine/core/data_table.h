// TDataTable: the shared open table, one per table and database, that every
// cursor of the database on that table uses.
//
// It owns the table's three files (data, index and BLOB file, with their
// buffer caches), holds the table's lock-file slot, the record, table and
// semaphore locks this process holds on it, the password that opened it and
// its part in a transaction. The database (database.h) makes it on the
// first open, counts its openers and frees it after the last has closed.
// Cursors reach the files through DataFile(), IndexFile() and BlobFile().
//
// Change stamp. The data file header's change counter stands for the whole
// table: every write of any of the three files also rewrites the data
// header (WriteChanges), so another process notices every change by reading
// that one header (CheckForChanges), when it takes a lock.
//
// Transactions. Inside one, nothing is written: the changes stay in the
// caches until Commit writes them under the table's write lock (restricted
// transaction) or the database write lock (full transaction); Rollback
// drops them and reads the headers again. Record and table locks released
// inside a transaction stay held until it ends.
//
// Locks (record, table, semaphore). Record n is one byte of the data file,
// the table lock covers every record byte, semaphores are 1024 further
// bytes (lock_layout.h). A lock of another process, or of another session
// of this process, refuses them; they are waited for up to the session's
// LockRetryCount x LockWaitTime ms, woken at once when a session of this
// process gives the lock back (lock_wait.h).
// Codes: 10258 record lock, 10241 table lock, 10242 unlocking what is not
// held or an unlock the system refuses; semaphores answer false, never
// raise. Taking a lock answers true when it found that another process had
// changed the table and the caches were refreshed.
//
// A table nobody can write (read-only attribute or medium) takes no lock in
// its data file: every record, table and semaphore lock is granted at once,
// since there is no write to protect. A data file that only this process
// cannot write (its descriptor can only read, which carries no exclusive
// lock) grants record and table locks the same way, as they only guard
// writes this process cannot make, but refuses semaphores at once: another
// process may hold them.
//
// Index recreation. An index file that is missing is made anew, empty (the
// default primary and text index), and IndexRecreated tells the first
// cursor to rebuild the indexes. A read error of an existing index file
// does so only while the table is open exclusively: a file that another
// process may be writing is never emptied because one read came up short.
// An open for a repair never makes the file anew: it stays closed and
// IndexFileDamaged tells the repair, which first copies it to the backup.
//
// Remote tables. A table of a remote session's database opens no file: its
// data, index and BLOB file objects hold the headers and descriptors of the
// server's description (ReadRemoteState) and the counts that every cursor
// state brings (ReadRemoteTableState); the server does the locking, the
// transaction and every write.
//
// Threads: used by the thread of the database's session.
#pragma once

#include "engine/core/blob_file.h"
#include "engine/core/cursor_table.h"
#include "engine/core/data_file.h"
#include "engine/core/index_file.h"
#include "engine/core/session.h"
#include "engine/support/records_bitmap.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvex {

class TDataDirectory;
class TDataTableLocks;

// What table creation hands to CreateFiles.
struct TTableDefinition {
  std::vector<TFieldDesc> Fields;
  // The primary index first, then the secondary indexes.
  std::vector<TIndexDesc> Indexes;
  // The text index; the default one ("Sys Text", no fields) when absent.
  std::optional<TIndexDesc> TextIndex;
  // Locale, user version, description, page and block sizes. Encrypted and
  // PasswordCheck are made from Password.
  TTableOptions Options;
  // Not empty: the table is encrypted with it.
  std::string Password;
};

class TDataTable : public IndexFileOwner, public CursorTable {
 public:
  // Closed; exclusive, temporary and read-only as asked (read-only also when
  // the database is).
  TDataTable(TDataDirectory& database, std::string key, std::string displayName, bool exclusive,
             bool temporary);
  // Closes the table (discarding, counted) and frees the files.
  ~TDataTable() override;
  TDataTable(const TDataTable&) = delete;
  TDataTable& operator=(const TDataTable&) = delete;

  // ---- Identity and counts ---------------------------------------------------
  TDataDirectory& Directory() const { return *database_; }
  TDataSession& GetSession() const;
  // The table key (database.h).
  const std::string& Name() const { return name_; }
  // The name the opener gave, else the key.
  std::string GetDisplayName() const;
  std::string GetDatabaseName() const;
  // A table of a remote database: no files, no lock slot; it holds the
  // headers and descriptors the server described and the counts it reports
  // (table_remote.cpp).
  bool IsRemote() const;

  int16_t OpenCount() const { return openCount_; }
  int16_t CursorCount() const { return cursorCount_; }
  void AddOpener() { ++openCount_; }
  void RemoveOpener();
  void AddCursorRef() { ++cursorCount_; }
  void ReleaseCursorRef();

  bool IsOpen() const { return isOpen_; }
  bool Exclusive = false;
  bool Temporary = false;
  bool ReadOnly = false;
  // One of the files carries the read-only attribute (nobody can write it).
  bool ReadOnlyAttribute() const { return readOnlyAttribute_; }
  // The table's lock-file slot; null for exclusive tables and tables nobody
  // can write.
  TDataTableLocks* LockEntry() const { return lockEntry_; }
  bool IndexRecreated() const { return indexRecreated_; }
  // Opened for a repair, the index file could not be opened (missing, or
  // unreadable while exclusive): it stays closed and untouched.
  bool IndexFileDamaged() const { return indexDamaged_; }
  bool InTransaction() const override { return inTransaction_; }
  // A table file was written since the files were opened.
  bool Written() const { return written_; }

  // ---- Files ----------------------------------------------------------------------
  bool HasBlobFields() const;
  TDataFile& DataFile() override { return data_; }
  TIndexFile& IndexFile() override { return index_; }
  TBlobFile& BlobFile() { return blob_; }
  // Names the files in the database's folder: key + the table extensions
  // (the temporary ones for a temporary table when asked). The files open
  // exclusively and read-only as the table does.
  void SetFileNames(bool withTemporary);
  // Counts an opener (unless uncounted) and opens the files when they are
  // not open yet; see the header comment for the index file. Any failure
  // closes the table again and passes the error on.
  // For a repair the index file is never made anew here; see
  // IndexFileDamaged and RecreateIndexFileForRepair.
  void Open(bool uncounted, bool verify, bool forRepair = false);
  // Counts an opener off (unless uncounted); at the last one, outside a
  // transaction and unless the database keeps its tables open, writes (or,
  // for a temporary table with discard, drops) an exclusive table's changes,
  // releases every lock and closes the files.
  void Close(bool discard, bool uncounted);
  // Creates the three files (the BLOB file only with BLOB fields) and leaves
  // the table open once. A failure deletes every file it made.
  void CreateFiles(const TTableDefinition& definition);
  // Deletes the data, index and (when there) BLOB file. Refused with 11013
  // while any process has the table open.
  void DeleteFiles();
  // Renames the existing files into the destination database's folder under
  // the new name (without path and data extension), or to the backup
  // extensions (replacing older backups). Refused with 11013 while any
  // process has the table open.
  void RenameFiles(TDataDirectory& destination, std::string_view newName, bool toBackup);
  // Empties every open file and drops the cached units.
  void EmptyTable();
  void EmptyIndexFile();
  // Makes a damaged index file anew for a repair (after its backup copy):
  // the index descriptors still whole in the old file are kept, the
  // primary and text index take the defaults where theirs are lost. The
  // indexes are empty; the repair rebuilds them.
  void RecreateIndexFileForRepair();
  // Copies the index file to the table's index backup (pending changes
  // written first) / back from it.
  void BackupIndexFile(TDataDirectory& database);
  void RestoreIndexFile(TDataDirectory& database, bool keepCurrent, bool deleteBackup);
  struct TRepairResults {
    bool Data = true, Index = true, Blob = true;
  };
  TRepairResults RepairFiles(const TRepairLog& log, bool verifyOnly);

  // ---- Buffered changes --------------------------------------------------------
  // Inside a transaction only marks the forced headers changed. Outside it
  // writes every file's dirty units, headers and descriptors; the data
  // header always goes along when another file's header was written.
  void WriteChanges(bool trim, bool forceDataHeader, bool forceFlush, bool forceBlobHeader,
                    bool forceIndexHeader);
  void MarkHeadersChanged(bool data, bool index, bool blob);
  void DiscardChanges(bool trim, bool rereadHeaders, bool rereadIndexDescriptors);
  // Flushes the system's buffers of every open file, unless the session
  // already does after every write.
  void FlushFiles();
  // When another process changed the table (the data header's counter
  // moved): drops the cached units of every file, re-reads the headers and
  // answers true.
  bool CheckForChanges();
  // The check of a cursor's cache miss: CheckForChanges under the table's
  // read lock, taken for the check. False without it: for an exclusive
  // table (nobody else can change it), and while a lock of this table is
  // held or a transaction runs (its start has checked, and own changes
  // may be waiting in the caches).
  bool CheckTableChanged() override;
  void ReadHeaders();
  void VerifyFiles();

  // ---- Transactions ------------------------------------------------------------------
  // Joins the database's transaction (restricted: takes the table's
  // transaction lock).
  void BeginTransaction();
  void Commit(bool forceFlush, bool endTransaction);
  void Rollback();

  // ---- Password --------------------------------------------------------------------
  // The password that opened the table; empty when none.
  const std::string& GetPassword() const { return password_.Password(); }
  void CheckPassword(const TMD5Digest& checkValue) override;
  // The check value of a table encrypted with the password, which the
  // session must know (its password event is asked); 10498 when not.
  TMD5Digest MakePasswordCheck(std::string_view password);
  void EncryptBuffer(void* buffer, size_t length) override;
  void DecryptBuffer(void* buffer, size_t length) override;

  // ---- Locks ----------------------------------------------------------------------
  bool LockRecord(int32_t record);
  void UnlockRecord(int32_t record);
  // The records kept for the transaction (and a kept table lock), or every
  // record this process holds (and the table lock).
  void UnlockAllRecords(bool transactionKept);
  bool LockTable();
  void UnlockTable();
  bool LockSemaphore(int32_t semaphore);
  bool UnlockSemaphore(int32_t semaphore);
  void UnlockAllSemaphores();
  bool ReadLockTable();
  void ReadUnlockTable();
  bool WriteLockTable();
  void WriteUnlockTable();
  bool IsRecordLocked(int32_t record) const;
  bool IsTransRecordLocked(int32_t record) const;
  bool TableLocked() const { return tableLocked_; }
  bool TableLockDeferred() const { return tableLockDeferred_; }
  bool IsSemaphoreLocked(int32_t semaphore) const;

  // ---- Sizes and counters with a rule of their own ------------------------------
  // 0 for the BLOB file of a table without BLOB fields.
  uint32_t BlobChangeCount();
  int64_t BlobFileEnd();
  // Moves forward whenever the files' change counters may have gone back
  // or been read anew (a rollback, a header re-read after another
  // process's change), so that a cursor that saved equal counters before
  // still sees a change.
  uint64_t ChangeMark() const { return changeMark_; }

  // ---- Remote form (table_remote.cpp) ---------------------------------------------------
  // The server's description of the table, as its open-cursor reply
  // carries it: read-only flag, read-only attribute, data header, the
  // password item (servers from 4.16 on; never used), the field
  // descriptors, index header, the index descriptors 0..count and 31, BLOB
  // header. Every image is checked against its size and the headers'
  // counts before it is taken; 15002 or 11308 for a malformed one.
  void ReadRemoteState(TRemoteMessage& reply, int64_t serverVersion);
  // The table part of a cursor state: physical record count, last
  // auto-increment value, last update, table record count.
  void ReadRemoteTableState(TRemoteMessage& reply);
  void SetRemoteTableState(int32_t physicalRecordCount, int32_t lastAutoInc, double lastUpdate,
                           int32_t recordCount);
  int32_t RemotePhysicalRecordCount() const { return remotePhysicalCount_; }

  // ---- What the files ask of their table ---------------------------------------------
  bool WrittenSinceOpen() const override { return written_; }
  void MarkWritten() override { written_ = true; }
  bool ForceBufferFlush() const override;
  std::string TableName() const override { return GetDisplayName(); }
  std::string DatabaseName() const override { return GetDatabaseName(); }
  std::string DisplayName() const override { return GetDisplayName(); }
  bool StrictChangeDetection() const override;
  bool IsEncrypted() const override { return data_.IsEncrypted(); }
  void MarkChanged() override { changed_ = true; }
  uint32_t IndexPageSize() const override { return data_.GetIndexPageSize(); }
  const TFieldDesc* FieldDescByNumber(int32_t number) const override;

 private:
  void OpenRemote(bool uncounted);
  void CloseRemote(bool uncounted);
  // Opens the data file unless a swap of the table's files runs (11013);
  // one whose process died is finished first.
  void OpenDataFileOutsideSwaps();
  // False when the index file is missing (or unreadable while this opens
  // exclusively) and must be made anew; for a repair it is left as it is.
  bool OpenIndexFile(bool forRepair);
  void RecreateIndexFile();
  // Releases every lock this process holds on the table, as the last close
  // does; failures are ignored (closing the files ends the locks anyway).
  void ReleaseAllLocks();
  bool Restricted() const;
  [[noreturn]] void RaiseTableError(uint16_t code) const;
  // One attempt, and more while the session's lock wait lasts.
  template <typename Attempt>
  bool RetryLock(Attempt attempt);
  // The data file's lock bytes, as far as this table takes them.
  bool LockRecordByte(int32_t record);
  bool UnlockRecordByte(int32_t record);
  // Inside a transaction the lock of the next new record takes the bytes of
  // the new records after it too, in one call; false when the record is not
  // the next new one or a byte of the run is held elsewhere.
  bool ReserveRecordLocks(int32_t record);
  // Gives back the byte locks of the records in `records` and `more` (sets
  // that do not meet), each run of consecutive records in one call; false
  // when one failed.
  bool UnlockRecordRuns(const TRecordsBitmap& records, const TRecordsBitmap* more);
  bool LockTableRange();
  bool UnlockTableRange();
  bool LockSemaphoreByte(int32_t semaphore);
  bool UnlockSemaphoreByte(int32_t semaphore);

  // Which lock bytes of the data file this table takes (see above).
  enum class TFileLocks : uint8_t { kAll, kNoneNeeded, kReadAccessOnly };

  TDataDirectory* database_;
  int16_t openCount_ = 0;
  int16_t cursorCount_ = 0;
  std::string name_;
  std::string displayName_;
  bool isOpen_ = false;
  bool readOnlyAttribute_ = false;
  TFileLocks fileLocks_ = TFileLocks::kAll;
  TDataTableLocks* lockEntry_ = nullptr;
  TRecordsBitmap recordLocks_;
  TRecordsBitmap transactionRecordLocks_;
  // New records whose lock bytes a transaction's append took ahead; not
  // locked for the cursors until an append takes one.
  TRecordsBitmap reservedRecordLocks_;
  int32_t reservedRun_ = 0;  // the records the last run took
  bool tableLocked_ = false;
  bool tableLockDeferred_ = false;
  TRecordsBitmap semaphores_;
  TDataPassword password_;
  TDataFile data_;
  TIndexFile index_;
  TBlobFile blob_;
  bool indexRecreated_ = false;
  bool indexDamaged_ = false;
  bool inTransaction_ = false;
  bool written_ = false;
  bool changed_ = false;
  uint64_t changeMark_ = 0;
  int32_t remotePhysicalCount_ = 0;
};

}  // namespace korvex
