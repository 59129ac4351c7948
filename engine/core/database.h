// TDataDirectory: a database open in a session.
//
// A database is a folder of table files, or the in-memory database
// "Memory". It keeps its lock file (lock_file.h), the cursors and SQL
// statements that work in it and the state of its transaction. Sessions
// (session.h) make, count and free databases.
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
class TQueryStatement;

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
  // Frees every statement and cursor still registered, then the lock file.
  ~TDataDirectory() override;

  TDataSession& Session() const { return *session_; }
  TDataEngine& Engine() const;
  const std::string& Name() const { return name_; }
  const std::string& Directory() const { return directory_; }
  bool ReadOnly() const { return readOnly_; }
  bool KeepTablesOpen = false;
  bool IsRemote() const { return false; }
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

  // Cursors and statements register here; removing one that is absent does
  // nothing. The database frees the ones still registered when it ends.
  void AddCursor(TSafeObject* cursor);
  void RemoveCursor(TSafeObject* cursor);
  void AddStatement(TQueryStatement* statement);
  void RemoveStatement(TQueryStatement* statement);
  size_t CursorCount() const { return cursors_.size(); }
  size_t StatementCount() const { return statements_.size(); }

  // The names, without extension, of the data files of the folder (or of the
  // in-memory files), in the order the listing gives them.
  void GetTableNames(std::vector<std::string>& list) const;

 private:
  TDataSession* session_;
  std::string name_;
  std::string directory_;
  bool readOnly_ = false;
  std::unique_ptr<TDataDirectoryLocks> locks_;
  std::vector<TSafeObject*> cursors_;
  std::vector<TQueryStatement*> statements_;
  int16_t refCount_ = 0;
};

}  // namespace korvex
