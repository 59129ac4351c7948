// TDataDirectory: a database open in a session.
//
// A database is a folder of table files, or the in-memory database
// "Memory". It keeps its shared open tables (data_table.h) sorted by key,
// its lock file (lock_file.h), the cursors and SQL statements that work in
// it and the state of its transaction. Sessions (session.h) make, count and
// free databases; cursors open and close tables through it.
//
// Shared tables. A second open of a table shares its TDataTable; an
// exclusive open of a table that is open, and any open of a table open
// exclusively, raise 11013. The files close when the last opener closes,
// or never while the database keeps its tables open. Deleting, renaming or
// re-creating a table that is open here raises 11013; one that another
// process has open is refused by the operating-system layer with the same
// code, and no file is touched. A renamed table leaves the table list.
//
// Transactions. A full transaction covers every table of the database, also
// tables opened later (except for result cursors); it holds the database
// transaction lock, and Commit writes under the database write lock. A
// restricted transaction covers the tables named at its start and takes
// their transaction locks in lock-file slot order, which is the same in
// every process, so two restricted transactions never wait for each other
// in a circle. A failed start leaves no table in a transaction and no
// transaction lock held; a failed commit leaves the transaction running,
// so that it can be rolled back.
//
// Table keys. A table is known by the key made from its name: the name
// without path and without the data extension, cut to 60 characters. Keys
// compare trimmed and without regard to letter case; the table's files are
// found whatever their case on disk (the operating-system layer looks a
// name up case-insensitively when the exact one does not exist).
//
// A database whose lock file cannot be used for writing is read-only: every
// change is refused with 11013 before anything is touched, and transactions
// do nothing.
//
// A remote session's database is the server's: its name and handle stand
// for it, its requests go to the server (database_remote.cpp, over
// TRemoteExchange, remote_request.h), and its tables hold only the state
// the server reports (data_table.h).
//
// Threads: a database is used by the thread of its session.
#pragma once

#include "engine/support/safe_object.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace korvex {

class TDataEngine;
class TDataSession;
class TDataDirectoryLocks;
class TDataTable;
class TRemoteMessage;
struct TTableDefinition;

// The longest table key.
inline constexpr size_t kMaxTableKeyLength = 60;

// The key of a table name: without path and without `dataExtension` (when
// the name ends in it, in any case), cut to 60 characters.
std::string TableKey(std::string_view name, std::string_view dataExtension);
// Keys compare trimmed and without regard to case (CompareSharedTableName,
// list_orders.h).
bool SameTableKey(std::string_view a, std::string_view b);

class TDataDirectory : public TSafeObject {
 public:
  // Stores the name (cut to 60 characters) and the folder ("/" at its end,
  // or empty for "Memory" without a folder), then opens the lock file and
  // takes its read-only state. Use TDataSession::OpenDirectory.
  TDataDirectory(TDataSession& session, std::string directory, std::string_view name);
  // Rolls back a running transaction, frees every statement and cursor
  // still registered, every shared table, then the lock file.
  ~TDataDirectory() override;

  TDataSession& Session() const { return *session_; }
  TDataEngine& Engine() const;
  const std::string& Name() const { return name_; }
  const std::string& Directory() const { return directory_; }
  bool ReadOnly() const { return readOnly_; }
  bool KeepTablesOpen = false;
  // A database of a remote session: a database of the server, known by its
  // name and the server's handle; it holds no folder and no lock file
  // (database_remote.cpp).
  bool IsRemote() const { return remote_; }
  // The name is "Memory" (any case).
  bool IsMemory() const;
  TDataDirectoryLocks& Locks() const { return *locks_; }

  int16_t RefCount() const { return refCount_; }
  void AddRef() { ++refCount_; }
  // Never below 0.
  void Release();

  // The database's name in messages: its folder without the trailing "/"
  // (its name on a server's client sessions).
  std::string GetDisplayName() const;
  // Raises 11013 naming the table and the database when read-only.
  void CheckWritable(std::string_view tableName) const;

  // Cursors and SQL statements register themselves here when they are made
  // (with new) and leave when they are freed; removing one that is absent
  // does nothing. The database frees the ones still registered when it
  // ends, so their makers test them with TSafeObject::IsValid before they
  // free them.
  void AddCursor(TSafeObject* cursor);
  void RemoveCursor(TSafeObject* cursor);
  void AddStatement(TSafeObject* statement);
  void RemoveStatement(TSafeObject* statement);
  size_t CursorCount() const { return cursors_.size(); }
  size_t StatementCount() const { return statements_.size(); }

  // The names, without extension, of the data files of the folder (or of the
  // in-memory files), in the order the listing gives them.
  void GetTableNames(std::vector<std::string>& list) const;

  // ---- Tables ----------------------------------------------------------------------
  // The shared table of the key, opened (counted unless uncounted) or
  // shared. Cursors count on the table when their query and result flags
  // are equal. readStructure verifies the files at the first open;
  // forRepair leaves a missing or unreadable index file as it is (see
  // TDataTable::Open).
  TDataTable& OpenTable(std::string_view key, std::string_view displayName, bool readStructure,
                        bool uncounted, bool query, bool result, bool temporary, bool exclusive,
                        bool forRepair = false);
  // 11010 for a table this database does not hold.
  void CloseTable(TDataTable& table, bool discard, bool uncounted, bool query, bool result);
  // Creates the table's files; the table stays open once, exclusively.
  TDataTable& CreateTable(std::string_view key, const TTableDefinition& definition, bool temporary);
  void DeleteTable(std::string_view key);
  void RenameTable(std::string_view key, TDataDirectory& destination, std::string_view newName,
                   bool toBackup);
  // Makes way for a change of the table's files by name: a writable
  // database (11013 else), the table open through no cursor (11013), and
  // its shared object, when kept, closed and freed.
  void ReleaseTable(std::string_view key);
  // Held in the table list, or (unless openOnly) its data file exists,
  // whatever its letter case on disk.
  bool TableExists(std::string_view name, bool openOnly, bool temporary) const;
  // The first free name of the form <first five digits of the thread id>
  // <counter><data extension>.
  std::string GetTempTableName() const;
  // Closes, last first, every shared table without openers.
  void CloseUnusedTables();
  // The table of the key, or null.
  TDataTable* FindTable(std::string_view key) const;
  const std::vector<std::unique_ptr<TDataTable>>& Tables() const { return tables_; }

  // ---- Transactions ----------------------------------------------------------------
  // Without names (or none at all): a full transaction; else restricted to
  // the named tables. Nothing on a read-only database or while one runs.
  void StartTransaction(bool noRequest, const std::vector<std::string>* tableNames);
  // Writes every table's changes; with endTransaction ends it, releasing
  // its locks and closing the tables nobody opened.
  void Commit(bool forceFlush, bool endTransaction, bool noRequest = false);
  void Rollback(bool noRequest = false);
  // Commit (forcing the flush) and end, when a transaction runs.
  void CommitIfActive();
  bool InTransaction() const { return inTransaction_; }
  bool Restricted() const { return restricted_; }
  const std::vector<TDataTable*>& TransactionTables() const { return transactionTables_; }
  uint16_t GetProgressStep() const;

  // ---- Backup and restore ----------------------------------------------------------
  // One backup file holds chosen tables: a header (engine signature digest,
  // engine version, time, description, the table keys) and then per table
  // its data, index and (with BLOB fields) BLOB file, each as length-byte
  // name, 64-bit size and the size's bytes as a compressed stream. The size
  // is the file's logical end, and exactly that many bytes are stored.
  //
  // Both run under the database transaction lock, restore also under the
  // database write lock, and commit a running transaction first. Neither
  // raises on a local database: a failure is logged through the log hook
  // ("Error during backup/restore of database ...") and answers false. A
  // remote database has the server run them (RemoteBackup ...). The
  // progress and log wishes matter only to a remote database.
  //
  // Backup writes into a new file beside the target and puts it in the
  // target's place only when complete, so a failed backup leaves no new
  // file and an older backup of the name as it was.
  // The routines of the progress and log hooks; the same forms as the
  // cursor's stepped-progress and log slots.
  using TDatabaseProgressRoutine = void (*)(void* context, const std::string& step, int32_t percent);
  using TDatabaseLogRoutine = void (*)(void* context, const std::string& text);

  bool Backup(std::string_view backupFileName, std::string_view description,
              const std::vector<std::string>& tableNames, uint8_t compression,
              bool progressWanted, bool logWanted);
  // The header of a backup file whose signature is this engine's digest or
  // the digest of the default signature text; false (never an error) for
  // anything else. dateTime: days since 1899-12-30.
  bool GetBackupInfo(std::string_view backupFileName, std::string& description,
                     std::vector<std::string>& tableNames, double& dateTime);
  // Restores the listed tables (keys compared without regard to case) that
  // the backup holds. Every stored name must be key + the engine's table
  // extension of its kind with one key per table, no folder part, no "..":
  // a backup with any other name is refused before a table file is touched.
  // Each table is written under temporary names first and put in place at
  // the end, its old files replaced as a whole: a failed restore leaves
  // every table either as it was or restored. Tables open here (11013) or
  // in another process (the sharing code, 11013) are refused.
  bool Restore(std::string_view backupFileName, const std::vector<std::string>& tableNames,
               bool progressWanted, bool logWanted);
  // The hooks, each called with its context first; a null routine clears.
  void SetOnProgress(void* context, TDatabaseProgressRoutine routine);
  void SetOnLog(void* context, TDatabaseLogRoutine routine);
  // Nothing without a progress hook. The name of a table file (path and
  // letter case of the extension do not matter) reaches the hook as its
  // key + " (data)", " (indexes)" or " (BLOBs)"; other files not at all.
  void DoProgress(std::string_view fileName, int32_t percent);
  void DoLog(const std::string& text);

  // ---- Remote form (database_remote.cpp) -------------------------------------------
  // The server's handle of the database; 0 for a local one and for a remote
  // one opened by name only.
  uint32_t Handle() const { return handle_; }
  // Takes the server's handle of a database opened here by name only (a
  // live SQL result's database, which the server names by its handle).
  void AdoptRemoteHandle(uint32_t handle) { handle_ = handle; }
  // Opens the server's database of the name (request 60) and takes its
  // handle and read-only state; the keep-tables-open flag goes along.
  void OpenRemote(bool keepTablesOpen);
  // Closes the server's database (request 70); never raises.
  static void CloseRemote(TDataSession& session, uint32_t handle);
  // The progress (kind 4) and log (kind 5) callbacks of the server, served
  // while one of the database's exchanges waits; false for other kinds.
  bool ServeRemoteCallback(uint16_t kind, TRemoteMessage& callback, TRemoteMessage& answer);

 private:
  // ---- Remote form (database_remote.cpp) ----
  void GetRemoteTableNames(std::vector<std::string>& list) const;
  bool RemoteTableExists(std::string_view name) const;
  void StartRemoteTransaction(bool noRequest, const std::vector<std::string>* tableNames);
  void CommitRemote(bool forceFlush, bool endTransaction, bool noRequest);
  void RollbackRemote(bool noRequest);
  [[noreturn]] void RaiseRemoteNotAvailable(std::string_view what) const;
  // ---- Remote backup and restore (database_remote_backup.cpp) ----
  // The file is a name inside the server database's folder; the server's
  // progress and log come back to this database's hooks.
  bool RemoteBackup(std::string_view backupFileName, std::string_view description,
                    const std::vector<std::string>& tableNames, uint8_t compression, bool progressWanted,
                    bool logWanted);
  bool RemoteGetBackupInfo(std::string_view backupFileName, std::string& description,
                           std::vector<std::string>& tableNames, double& dateTime);
  bool RemoteRestore(std::string_view backupFileName, const std::vector<std::string>& tableNames,
                     bool progressWanted, bool logWanted);
  bool remote_ = false;
  uint32_t handle_ = 0;

  // Where the key is or would be inserted.
  size_t TablePosition(std::string_view key, bool& found) const;
  void FreeTable(TDataTable& table);
  // Closes a table kept open for the database, so that its files can go.
  void CloseKeptTable(TDataTable& table);
  [[noreturn]] void RaiseInUse(std::string_view tableName) const;

  TDataSession* session_;
  std::string name_;
  std::string directory_;
  bool readOnly_ = false;
  std::unique_ptr<TDataDirectoryLocks> locks_;
  std::vector<std::unique_ptr<TDataTable>> tables_;  // sorted by key
  std::vector<TDataTable*> transactionTables_;
  bool inTransaction_ = false;
  bool restricted_ = false;
  std::vector<TSafeObject*> cursors_;
  std::vector<TSafeObject*> statements_;
  int16_t refCount_ = 0;

  // ---- Backup and restore ----
  struct TRestoreTable;
  // A table a restore may replace: writable, not open in this database
  // (a table only kept open is closed) nor in another session or process
  // (11013).
  void CheckRestoreTarget(std::string_view key);
  // Puts a restored table's files in place of its old ones, as a whole:
  // on a failure every file moved so far goes back.
  void PlaceRestoredTable(TRestoreTable& table);
  void* progressContext_ = nullptr;
  TDatabaseProgressRoutine progressRoutine_ = nullptr;
  void* logContext_ = nullptr;
  TDatabaseLogRoutine logRoutine_ = nullptr;
};

}  // namespace korvex
