// TKORVEXDatabase: names one database of a session and opens it.
//
// A database is a folder of table files (Directory), the in-memory database
// "Memory", or, for a remote session, a database the server publishes
// (RemoteDatabase). While open it holds the engine's open database
// (TDataDirectory) and runs the transactions. The engine shares one open
// database per folder and session and counts its openers.
//
// Names and paths are UTF-8; "\" counts as a delimiter and is kept as "/".
// A permanent database's name must not be a path (it names the database
// for the tables that use it); a temporary one, made by the session's
// OpenDatabase for a name, may be one.
//
// Misuse raises EDatabaseError with the texts below; the engine's errors of
// opening (11293 "The database name or directory is either invalid or
// blank", the lock-file errors) propagate as EKORVEXEngineError and leave
// the database closed. The value a property already has is no change,
// whatever the state.
//
// Ownership: the program owns the databases it makes; each joins its
// session (the given one, or the default session) and leaves it when it is
// destroyed. When its session goes first, it is closed and joins the
// default session. Temporary databases belong to their session.
//
// Threads: used by the thread that owns its session.
#pragma once

#include "engine/core/database.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace korvex {

class TKORVEXDatabase;
class TKORVEXDBDataSet;
class TKORVEXParams;
class TKORVEXQuery;
class TKORVEXSession;

using TDatabaseNotifyEvent = std::function<void(TKORVEXDatabase& sender)>;

class TKORVEXDatabase {
 public:
  // A closed database of `session`, or of the default session when none is
  // given; KeepConnection is set.
  explicit TKORVEXDatabase(TKORVEXSession* session = nullptr);
  // Closes (a failure goes to the process's exception hook) and leaves its
  // session.
  ~TKORVEXDatabase();
  TKORVEXDatabase(const TKORVEXDatabase&) = delete;
  TKORVEXDatabase& operator=(const TKORVEXDatabase&) = delete;

  std::string EngineVersion() const;
  // The session it belongs to; null only after the default session went.
  TKORVEXSession* Session() const { return session_; }
  // Made by the session's OpenDatabase for a name.
  bool Temporary() const { return temporary_; }
  // The uses counted by the session's OpenDatabase; 0 after every close.
  int UseCount() const { return useCount_; }
  // The engine's open database; null while closed.
  TDataDirectory* EngineDatabase() const { return engineDatabase_; }

  // ---- Open and close -------------------------------------------------------
  bool Connected() const { return engineDatabase_ != nullptr; }
  void SetConnected(bool connected);
  // BeforeConnect, the session opens, the engine opens the database,
  // AfterConnect. Nothing when it is open.
  void Open();
  // BeforeDisconnect, the engine database is released, AfterDisconnect.
  // Nothing when it is closed.
  void Close();
  // "Cannot perform this operation on a closed database" / "... on an open
  // database" / "Database name is missing".
  void CheckOpen() const;
  void CheckClosed() const;
  void CheckDatabaseName() const;

  // ---- Properties -------------------------------------------------------------
  // Only while closed. Not a path for a permanent database ("Database name
  // '%s' is not valid"); unique in the session ("Database name '%s' already
  // exists"; a temporary database of that name without uses is freed
  // instead).
  const std::string& DatabaseName() const { return databaseName_; }
  void SetDatabaseName(std::string_view name);
  // Only while closed; kept without its trailing delimiter ("/" alone stays
  // the root). Empty: the current folder of the process.
  const std::string& Directory() const { return directory_; }
  void SetDirectory(std::string_view directory);
  // Only while closed; kept without leading and trailing delimiters.
  const std::string& RemoteDatabase() const { return remoteDatabase_; }
  void SetRemoteDatabase(std::string_view name);
  // False closes the database at once when it has no counted uses.
  bool KeepConnection() const { return keepConnection_; }
  void SetKeepConnection(bool keep);
  // Only while closed; handed to the engine when the database opens.
  bool KeepTablesOpen() const { return keepTablesOpen_; }
  void SetKeepTablesOpen(bool keep);
  // Only while closed; the session of that name (empty: the default
  // session). Opening raises "Session name '%s' is not valid" when no
  // session has it.
  const std::string& SessionName() const { return sessionName_; }
  void SetSessionName(std::string_view name);

  void SetBeforeConnect(TDatabaseNotifyEvent handler) { beforeConnect_ = std::move(handler); }
  void SetAfterConnect(TDatabaseNotifyEvent handler) { afterConnect_ = std::move(handler); }
  void SetBeforeDisconnect(TDatabaseNotifyEvent handler) { beforeDisconnect_ = std::move(handler); }
  void SetAfterDisconnect(TDatabaseNotifyEvent handler) { afterDisconnect_ = std::move(handler); }

  // ---- Transactions -----------------------------------------------------------
  // The database is open and in a transaction.
  bool InTransaction() const;
  // Over all tables, or the listed ones. Requires an open database without a
  // transaction ("Database '%s' already has an active transaction").
  void StartTransaction(const std::vector<std::string>* tables = nullptr);
  // Require an open database in a transaction ("Database '%s' has no active
  // transaction"). With forceFlush the written files also go to disk.
  void Commit(bool forceFlush = true);
  void Rollback();

  // Binds the component to an engine database opened elsewhere (the
  // database of a trigger); it takes that database's name and folder, and
  // closing it only detaches it.
  void AttachDirectory(TDataDirectory& directory);

  // ---- Data sets -------------------------------------------------------------
  // The table and query components that hold the database; closing it
  // closes them first, the last registered first.
  void RegisterClient(TKORVEXDBDataSet& dataSet);
  void UnregisterClient(TKORVEXDBDataSet& dataSet);
  const std::vector<TKORVEXDBDataSet*>& DataSets() const { return clients_; }
  // True while Close closes the data sets.
  bool Closing() const { return closing_; }

  // Runs SQL text through `query` (or a query made for the call) on this
  // database, with `params` (when given) taken over by name, and returns
  // the rows it affected. Opens the database first.
  int Execute(std::string_view sql, const TKORVEXParams* params = nullptr, TKORVEXQuery* query = nullptr);

 private:
  friend class TKORVEXSession;
  friend class TKORVEXDBDataSet;

  // A temporary database of `session` (OpenDatabase).
  TKORVEXDatabase(TKORVEXSession& session, bool temporary);
  // Finds the session named by SessionName and moves into its list; with
  // activation the session must exist and is opened.
  void ResolveSession(bool activate);
  void MoveToSession(TKORVEXSession& session);
  void CheckDuplicateName(std::string_view name);
  void SessionDestroyed();

  TKORVEXSession* session_ = nullptr;
  TDataDirectory* engineDatabase_ = nullptr;
  bool temporary_ = false;
  bool attached_ = false;
  int useCount_ = 0;
  std::string databaseName_;
  std::string directory_;
  std::string remoteDatabase_;
  bool keepConnection_ = true;
  bool keepTablesOpen_ = false;
  std::string sessionName_;
  std::vector<TKORVEXDBDataSet*> clients_;
  bool closing_ = false;

  TDatabaseNotifyEvent beforeConnect_;
  TDatabaseNotifyEvent afterConnect_;
  TDatabaseNotifyEvent beforeDisconnect_;
  TDatabaseNotifyEvent afterDisconnect_;
};

}  // namespace korvex
