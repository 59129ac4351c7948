/*
 * Keeps the list of table objects that one database shares between its cursors, and runs
 * transactions over them. The list stays sorted by CompareSharedTableName, so one binary search
 * serves both lookups and insertions. An open count, a transaction or KeepTablesOpen can keep a
 * table listed; closing it or ending the transaction frees it once nothing does. A local database
 * also owns a lock object, which full transactions lock before any table begins. A remote one has
 * none, so the methods that would need it hand over to their remote counterparts first.
 */
#include "engine/core/database.h"

#include "engine/core/data_table.h"
#include "engine/core/engine.h"
#include "engine/core/file_registry.h"
#include "engine/core/list_orders.h"
#include "engine/core/lock_file.h"
#include "engine/core/session.h"
#include "engine/support/engine_error.h"
#include "engine/support/os_system.h"
#include "engine/support/locale.h"
#include "engine/support/text_helpers.h"

#include <algorithm>
#include <cstdlib>

namespace korvex {

// Cuts everything up to the last slash of either kind, then a trailing data extension in any
// letter case, then whatever exceeds kMaxTableKeyLength. With the extension ".dat",
// "data\Orders.DAT" becomes "Orders"; the case of the name itself is kept.
std::string TableKey(std::string_view name, std::string_view dataExtension) {
  const size_t delimiter = name.find_last_of("/\\");
  if (delimiter != std::string_view::npos) name.remove_prefix(delimiter + 1);
  const size_t extensionLength = dataExtension.size();
  // The length test comes first because the subtraction is unsigned and would wrap for a name
  // shorter than the extension.
  if (extensionLength > 0 && name.size() >= extensionLength &&
      SameTextIgnoringCase(name.substr(name.size() - extensionLength), dataExtension))
    name.remove_suffix(extensionLength);
  return std::string(name.substr(0, kMaxTableKeyLength));
}

// Uses the comparison that also orders the table list, so equality here agrees with what a lookup
// finds.
bool SameTableKey(std::string_view a, std::string_view b) {
  return CompareSharedTableName(a, b) == 0;
}

TDataDirectory::TDataDirectory(TDataSession& session, std::string directory, std::string_view name)
    : remote_(session.Remote()),
      session_(&session),
      name_(name.substr(0, kMaxTableKeyLength)),
      directory_(std::move(directory)) {
  if (remote_) return;  // the server's database: no folder, no lock file
  // The lock object receives a reference to this database during construction; the name and folder
  // are already set by the initializer list.
  locks_ = std::make_unique<TDataDirectoryLocks>(*this);
  locks_->Open();
  // A lock file this process can only read leaves the database read-only
  // here, while other processes may write it.
  readOnly_ = locks_->ReadOnly() || locks_->CanOnlyRead();
}

// Teardown order matters: the transaction is undone while its tables still exist, then statements
// and cursors go, then the tables, and the lock object last.
TDataDirectory::~TDataDirectory() {
  // An exception leaving a destructor would end the process, so a failed rollback is dropped and
  // the freeing goes on.
  try {
    Rollback(/*noRequest=*/true);
  } catch (...) {
  }
  // Each statement and cursor removes itself from its list when freed.
  while (!statements_.empty()) {
    // The last element is read afresh each round because deleting a statement can itself shrink
    // the list, which would invalidate an iterator.
    TSafeObject* statement = statements_.back();
    delete statement;
    RemoveStatement(statement);  // in case it did not
  }
  while (!cursors_.empty()) {
    TSafeObject* cursor = cursors_.back();
    delete cursor;
    RemoveCursor(cursor);
  }
  // These are plain pointers to objects owned by tables_, so they are dropped before their targets
  // are destroyed.
  transactionTables_.clear();
  while (!tables_.empty()) tables_.pop_back();  // each closes its files
  locks_.reset();
}

TDataEngine& TDataDirectory::Engine() const { return session_->Engine(); }

bool TDataDirectory::IsMemory() const { return IsMemoryDatabaseName(name_); }

void TDataDirectory::Release() {
  // The count stops at zero, and reaching zero does not free the database here.
  if (refCount_ > 0) --refCount_;
}

std::string TDataDirectory::GetDisplayName() const {
  if (IsRemote() || session_->IsServerSession()) return name_;
  return ExcludeTrailingDelimiter(directory_);
}

// Called before table files are created, deleted, renamed or released, so a read-only database
// raises an error before anything has changed.
void TDataDirectory::CheckWritable(std::string_view tableName) const {
  if (!readOnly_) return;
  const std::string database = GetDisplayName();
  RaiseError(KORVEX_OSEACCES, {.database = database, .table = tableName});
}

void TDataDirectory::AddCursor(TSafeObject* cursor) { cursors_.push_back(cursor); }

void TDataDirectory::RemoveCursor(TSafeObject* cursor) { std::erase(cursors_, cursor); }

void TDataDirectory::AddStatement(TSafeObject* statement) { statements_.push_back(statement); }

void TDataDirectory::RemoveStatement(TSafeObject* statement) {
  std::erase(statements_, statement);
}

void TDataDirectory::GetTableNames(std::vector<std::string>& list) const {
  if (remote_) return GetRemoteTableNames(list);
  FileRegistryOf(Engine()).GetFileNames(IsMemory(), directory_ + "*" + Engine().TableDataExtension,
                                        list, /*withExtension=*/false);
}

// ---- Tables ---------------------------------------------------------------------------

void TDataDirectory::RaiseInUse(std::string_view tableName) const {
  const std::string database = GetDisplayName();
  RaiseError(KORVEX_OSEACCES, {.database = database, .table = tableName});
}

// Returns the index of the table when found is true, otherwise the index where it must be inserted
// to keep the order. With tables A and C, key B gives position 1 and found false; key D gives 2,
// the end of the list.
size_t TDataDirectory::TablePosition(std::string_view key, bool& found) const {
  const auto at = std::lower_bound(tables_.begin(), tables_.end(), key,
                                   [](const std::unique_ptr<TDataTable>& table, std::string_view k) {
                                     return CompareSharedTableName(table->Name(), k) < 0;
                                   });
  found = at != tables_.end() && CompareSharedTableName((*at)->Name(), key) == 0;
  return static_cast<size_t>(at - tables_.begin());
}

// The pointer is not owned by the caller. It survives insertions, which move only the owning
// pointers, but not FreeTable.
TDataTable* TDataDirectory::FindTable(std::string_view key) const {
  bool found = false;
  const size_t position = TablePosition(key, found);
  return found ? tables_[position].get() : nullptr;
}

// There are three outcomes: a table in use is shared if the exclusive rules allow it, an idle
// listed object is reopened with new flags, and an unlisted one is created. An uncounted request
// for a listed table returns it untouched, without opening it or adding to its counts.
TDataTable& TDataDirectory::OpenTable(std::string_view key, std::string_view displayName,
                                      bool readStructure, bool uncounted, bool query, bool result,
                                      bool temporary, bool exclusive, bool forRepair) {
  // Only cursors whose query and result flags agree count on a table.
  const bool countsCursor = query == result;
  // A table opened during a full transaction must join it, since Commit and Rollback then walk the
  // whole list. A restricted transaction covers only the tables it was started with, and result
  // tables stay outside.
  const bool joinsFullTransaction = inTransaction_ && !restricted_ && !result;
  bool found = false;
  const size_t position = TablePosition(key, found);
  if (found) {
    TDataTable& table = *tables_[position];
    if (uncounted) return table;
    // For example, an exclusive request for a table that is open shared raises an error, while an
    // exclusive table with no open count that only a transaction holds can be opened again.
    if (table.OpenCount() > 0 || table.InTransaction() || KeepTablesOpen) {
      // A table kept open shared (by a transaction or for the database)
      // never becomes an exclusive cursor's: its changes would then be
      // neither locked nor written.
      if ((exclusive && !table.Exclusive) ||
          ((table.Exclusive || exclusive) && (table.OpenCount() > 0 || !table.InTransaction())))
        RaiseInUse(key);
      table.Open(/*uncounted=*/false, readStructure, forRepair);
      if (countsCursor) table.AddCursorRef();
      return table;
    }
    // Nothing holds the table at this point, so its flags can be replaced; this must precede Open.
    table.Exclusive = exclusive;
    table.Temporary = temporary;
    table.Open(/*uncounted=*/false, readStructure, forRepair);
    if (countsCursor) table.AddCursorRef();
    if (joinsFullTransaction) table.BeginTransaction();
    return table;
  }
  // The new table enters the list only after opening and joining the transaction have succeeded.
  // If either throws, the unique_ptr destroys it and the list is unchanged.
  auto table = std::make_unique<TDataTable>(*this, std::string(key), std::string(displayName),
                                            exclusive, temporary);
  table->Open(uncounted, readStructure, forRepair);
  if (!uncounted && countsCursor) table->AddCursorRef();
  if (joinsFullTransaction) table->BeginTransaction();
  tables_.insert(tables_.begin() + static_cast<std::ptrdiff_t>(position), std::move(table));
  return *tables_[position];
}

void TDataDirectory::CloseTable(TDataTable& table, bool discard, bool uncounted, bool query,
                                bool result) {
  // The search is by address, so a table of the same name that belongs to another database object
  // is not accepted.
  const auto held = std::find_if(tables_.begin(), tables_.end(),
                                 [&table](const auto& t) { return t.get() == &table; });
  if (held == tables_.end()) {
    const std::string name = table.GetDisplayName();
    const std::string database = GetDisplayName();
    RaiseError(KORVEX_OSENOENT, {.database = database, .table = name});
  }
  if (uncounted) {
    table.Close(discard, /*uncounted=*/true);
    if (table.OpenCount() > 0 || table.InTransaction()) return;
  } else {
    if (table.OpenCount() > 0) table.Close(discard, /*uncounted=*/false);
    // An exclusive table is not kept by KeepTablesOpen, so it is freed once its count and
    // transaction are gone.
    if (table.OpenCount() > 0 || table.InTransaction() || (KeepTablesOpen && !table.Exclusive)) {
      // This is the same flag test as in OpenTable, so references added there are the ones
      // released here. A table about to be freed skips this step.
      if (query == result) table.ReleaseCursorRef();
      return;
    }
  }
  FreeTable(table);
}

// The caller's reference is dead after this call. The pointer in the transaction list goes first
// so that it cannot outlive the table.
void TDataDirectory::FreeTable(TDataTable& table) {
  std::erase(transactionTables_, &table);
  const auto held = std::find_if(tables_.begin(), tables_.end(),
                                 [&table](const auto& t) { return t.get() == &table; });
  if (held == tables_.end()) return;
  // Ownership moves out before the erase, so the table is already off the list when its files
  // close.
  std::unique_ptr<TDataTable> freed = std::move(*held);
  tables_.erase(held);
  freed.reset();  // closes the files
}

// Switches KeepTablesOpen off for the duration of the Close and restores it on both the normal and
// the throwing path. The object itself stays listed; callers first make sure that no cursor or
// transaction holds it.
void TDataDirectory::CloseKeptTable(TDataTable& table) {
  if (!table.IsOpen()) return;
  const bool keep = KeepTablesOpen;
  KeepTablesOpen = false;
  try {
    table.Close(/*discard=*/false, /*uncounted=*/false);
  } catch (...) {
    KeepTablesOpen = keep;
    throw;
  }
  KeepTablesOpen = keep;
}

TDataTable& TDataDirectory::CreateTable(std::string_view key, const TTableDefinition& definition,
                                        bool temporary) {
  if (remote_) RaiseRemoteNotAvailable("Tables of a remote database cannot be created here");
  CheckWritable(key);
  bool found = false;
  const size_t position = TablePosition(key, found);
  std::unique_ptr<TDataTable> fresh;
  TDataTable* table = nullptr;
  // An idle object already listed under this key is closed and reused, which avoids a second entry
  // for the same name.
  if (found) {
    table = tables_[position].get();
    if (table->OpenCount() > 0 || table->InTransaction()) RaiseInUse(key);
    CloseKeptTable(*table);
  } else {
    fresh = std::make_unique<TDataTable>(*this, std::string(key), std::string(key), true, temporary);
    table = fresh.get();
  }
  table->Exclusive = true;
  table->Temporary = temporary;
  table->CreateFiles(definition);
  // Inserting after CreateFiles means a failed creation leaves no new entry. The position is still
  // valid because the list has not changed since the search.
  if (fresh) tables_.insert(tables_.begin() + static_cast<std::ptrdiff_t>(position), std::move(fresh));
  return *table;
}

void TDataDirectory::DeleteTable(std::string_view key) {
  if (remote_) RaiseRemoteNotAvailable("Tables of a remote database cannot be deleted here");
  CheckWritable(key);
  TDataTable* table = FindTable(key);
  if (table == nullptr) {
    // A table that is not listed still has files, so a temporary object that never joins the list
    // reaches them.
    TDataTable files(*this, std::string(key), std::string(key), false, false);
    files.DeleteFiles();
    return;
  }
  if (table->OpenCount() > 0 || table->InTransaction()) RaiseInUse(key);
  CloseKeptTable(*table);
  table->DeleteFiles();
  FreeTable(*table);
}

void TDataDirectory::RenameTable(std::string_view key, TDataDirectory& destination,
                                 std::string_view newName, bool toBackup) {
  if (remote_) RaiseRemoteNotAvailable("Tables of a remote database cannot be renamed here");
  CheckWritable(key);
  TDataTable* table = FindTable(key);
  if (table == nullptr) {
    TDataTable files(*this, std::string(key), std::string(key), false, false);
    files.RenameFiles(destination, newName, toBackup);
    return;
  }
  if (table->OpenCount() > 0 || table->InTransaction()) RaiseInUse(key);
  CloseKeptTable(*table);
  table->RenameFiles(destination, newName, toBackup);
  // Its key names files that are gone: the object leaves the list.
  FreeTable(*table);
}

// Drops the idle table object and closes its files without deleting them. A key that is not listed
// is no error, but the remote and read-only checks still come first.
void TDataDirectory::ReleaseTable(std::string_view key) {
  if (remote_) RaiseRemoteNotAvailable("Tables of a remote database cannot be changed here");
  CheckWritable(key);
  TDataTable* table = FindTable(key);
  if (table == nullptr) return;
  if (table->OpenCount() > 0 || table->InTransaction()) RaiseInUse(key);
  CloseKeptTable(*table);
  FreeTable(*table);
}

// A listed table counts as existing even if it is not open at the moment. With openOnly the answer
// stops there; otherwise the server or the file registry is asked.
bool TDataDirectory::TableExists(std::string_view name, bool openOnly, bool temporary) const {
  const TDataEngine& engine = Engine();
  const std::string& extension = temporary ? engine.TableDataTempExtension : engine.TableDataExtension;
  const std::string key = TableKey(name, extension);
  if (FindTable(key) != nullptr) return true;
  if (openOnly) return false;
  if (remote_) return RemoteTableExists(name);
  return FileRegistryOf(Engine()).FileExists(directory_ + key + extension, IsMemory());
}

std::string TDataDirectory::GetTempTableName() const {
  // The 32-bit id may be negative; llabs widens it first, so even the smallest value has a valid
  // absolute value. An id of 123456 gives the prefix "12345", and counter 0 makes the name start
  // with "123450".
  const auto threadId = static_cast<int32_t>(GetThreadIDValue());
  const std::string prefix = std::to_string(std::llabs(threadId)).substr(0, 5);
  for (uint32_t counter = 0;; ++counter) {
    std::string name = prefix + std::to_string(counter) + Engine().TableDataExtension;
    if (!TableExists(name, false, true)) return name;
  }
}

void TDataDirectory::CloseUnusedTables() {
  // Runs backwards because FreeTable erases the current element, which shifts only entries already
  // visited. Testing before decrementing lets the unsigned index reach 0 without wrapping.
  for (size_t i = tables_.size(); i-- > 0;) {
    TDataTable& table = *tables_[i];
    if (table.OpenCount() > 0 || table.InTransaction() || (KeepTablesOpen && !table.Exclusive))
      continue;
    FreeTable(table);
  }
}

uint16_t TDataDirectory::GetProgressStep() const { return session_->GetProgressStep(); }

// ---- Transactions -------------------------------------------------------------------

void TDataDirectory::StartTransaction(bool noRequest,
                                      const std::vector<std::string>* tableNames) {
  if (remote_) return StartRemoteTransaction(noRequest, tableNames);
  // Transactions do not nest: a second start is ignored, as is one on a read-only database.
  if (readOnly_ || inTransaction_) return;
  // A null or empty list of names means a full transaction over every listed table.
  if (tableNames != nullptr && !tableNames->empty()) {
    restricted_ = true;
    const std::string& extension = Engine().TableDataExtension;
    std::vector<std::string> keys;
    for (const std::string& name : *tableNames) {
      keys.push_back(TableKey(name, extension));
      // Named tables that are not yet listed are opened uncounted, so no cursor count keeps them
      // once the transaction ends.
      if (FindTable(keys.back()) == nullptr)
        OpenTable(keys.back(), name, /*readStructure=*/true, /*uncounted=*/true, false, false,
                  false, false);
    }
    transactionTables_.clear();
    for (const auto& table : tables_)
      for (const std::string& key : keys)
        if (SameTableKey(table->Name(), key)) transactionTables_.push_back(table.get());
    const auto slotOf = [](const TDataTable* table) -> std::optional<int32_t> {
      if (table->LockEntry() == nullptr) return std::nullopt;
      return table->LockEntry()->Slot();
    };
    // Tables begin in the order of their lock slots rather than that of the caller's list, so
    // naming the same tables differently does not change the sequence. Ties keep their order in
    // the list.
    std::stable_sort(transactionTables_.begin(), transactionTables_.end(),
                     [&slotOf](const TDataTable* a, const TDataTable* b) {
                       return CompareTransactionOrder(slotOf(a), slotOf(b)) < 0;
                     });
    try {
      for (TDataTable* table : transactionTables_) table->BeginTransaction();
    } catch (...) {
      // Undoes in reverse and ignores further failures, so the caller receives the exception that
      // stopped the start. CloseUnusedTables then frees tables that nothing else holds.
      for (auto table = transactionTables_.rbegin(); table != transactionTables_.rend(); ++table) {
        try {
          (*table)->Rollback();
        } catch (...) {
        }
      }
      transactionTables_.clear();
      restricted_ = false;
      CloseUnusedTables();
      throw;
    }
  } else {
    restricted_ = false;
    // Taken before any table begins and, on success, held until a rollback or a commit that ends
    // the transaction.
    locks_->LockTransaction();
    try {
      for (const auto& table : tables_) table->BeginTransaction();
    } catch (...) {
      for (auto table = tables_.rbegin(); table != tables_.rend(); ++table) {
        try {
          (*table)->Rollback();
        } catch (...) {
        }
      }
      locks_->UnlockTransaction();
      throw;
    }
  }
  // Set only after every table has begun, so a failed start leaves Commit and Rollback with
  // nothing to do.
  inTransaction_ = true;
}

// With endTransaction false the tables commit but the transaction goes on: its flags, table list
// and transaction lock all stay.
void TDataDirectory::Commit(bool forceFlush, bool endTransaction, bool noRequest) {
  if (remote_) return CommitRemote(forceFlush, endTransaction, noRequest);
  if (readOnly_ || !inTransaction_) return;
  if (restricted_) {
    for (auto table = transactionTables_.rbegin(); table != transactionTables_.rend(); ++table)
      (*table)->Commit(forceFlush, endTransaction);
  } else {
    // One write lock spans the commits of all tables and is released even if one throws. In that
    // case inTransaction_ stays true, so Rollback can still be called.
    locks_->LockDatabaseWrite();
    try {
      for (auto table = tables_.rbegin(); table != tables_.rend(); ++table)
        (*table)->Commit(forceFlush, endTransaction);
    } catch (...) {
      locks_->UnlockDatabaseWrite();
      throw;
    }
    locks_->UnlockDatabaseWrite();
    if (endTransaction) locks_->UnlockTransaction();
  }
  if (!endTransaction) return;
  inTransaction_ = false;
  restricted_ = false;
  transactionTables_.clear();
  // Comes last because tables that only the transaction was holding can be freed now.
  CloseUnusedTables();
}

void TDataDirectory::Rollback(bool noRequest) {
  if (remote_) return RollbackRemote(noRequest);
  if (readOnly_ || !inTransaction_) return;
  if (restricted_) {
    for (auto table = transactionTables_.rbegin(); table != transactionTables_.rend(); ++table)
      (*table)->Rollback();
  } else {
    // Tables are undone in reverse list order, as in Commit, but without the database write lock.
    for (auto table = tables_.rbegin(); table != tables_.rend(); ++table) (*table)->Rollback();
    locks_->UnlockTransaction();
  }
  inTransaction_ = false;
  restricted_ = false;
  transactionTables_.clear();
  CloseUnusedTables();
}

// Does nothing when no transaction is active, so callers need not check first.
void TDataDirectory::CommitIfActive() {
  if (inTransaction_) Commit(/*forceFlush=*/true, /*endTransaction=*/true);
}

}  // namespace korvex
