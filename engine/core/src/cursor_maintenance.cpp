// The cursor's operations on a table's files as a whole: deleting and
// renaming a closed table, the file moves and index-file copies of table
// alteration, and the swap that puts a rebuilt table in place of the old.
#include <array>
#include <functional>
#include <string>

#include "engine/core/data_cursor.h"
#include "engine/core/data_table.h"
#include "engine/core/database.h"
#include "engine/core/engine.h"
#include "engine/core/engine_file.h"
#include "engine/core/file_registry.h"
#include "engine/core/table_file_header.h"
#include "engine/support/engine_error.h"

namespace korvex {

namespace {

// The three files of a table: the extension of each and of its backup.
struct TableFileKind {
  const std::string& extension;
  const std::string& backupExtension;
};

std::array<TableFileKind, 3> TableFileKinds(const TDataEngine& engine) {
  return {TableFileKind{engine.TableDataExtension, engine.TableDataBackupExtension},
          TableFileKind{engine.TableIndexExtension, engine.TableIndexBackupExtension},
          TableFileKind{engine.TableBlobExtension, engine.TableBlobBackupExtension}};
}

// A table name in the database that none of a table's files has: files
// that an earlier failure could not delete keep their names.
std::string UnusedTableName(TDataDirectory& database) {
  TDataEngine& engine = database.Engine();
  const std::string base = TableKey(database.GetTempTableName(), engine.TableDataExtension);
  for (int n = 0;; ++n) {
    const std::string name = n == 0 ? base : base + "_" + std::to_string(n);
    bool unused = true;
    for (const TableFileKind& kind : TableFileKinds(engine)) {
      TEngineFile file(FileRegistryOf(engine));
      file.SetFileName(database.Directory() + name + kind.extension);
      file.InMemory = database.IsMemory();
      unused = unused && !file.Exists();
    }
    if (unused) return name;
  }
}

}  // namespace

void TDataCursor::CheckClosedTableReachable() {
  CommitPendingTransaction();
  CheckClosed();
  RequireLocal();
  // Proves that the table is there, is one of ours and may be opened.
  TTableFileHeader header;
  std::string password;
  GetDataHeader(header, password);
}

void TDataCursor::DeleteTable() {
  if (IsRemote()) return RemoteDeleteTable();
  CheckClosedTableReachable();
  directory_->DeleteTable(TableName());
}

void TDataCursor::RenameTable(std::string_view newName) {
  if (IsRemote()) return RemoteRenameTable(newName);
  CheckClosedTableReachable();
  directory_->RenameTable(TableName(), *directory_, newName, /*toBackup=*/false);
}

void TDataCursor::RenameToBackup() {
  RequireLocal();
  CheckClosed();
  directory_->RenameTable(TableName(), *directory_, TableName(), /*toBackup=*/true);
}

void TDataCursor::MoveTableFiles(TDataDirectory& target, std::string_view newName) {
  RequireLocal();
  CheckClosed();
  directory_->RenameTable(TableName(), target, newName, /*toBackup=*/false);
}

void TDataCursor::BackupIndexFile(TDataDirectory& database) {
  RequireLocal();
  Shared().BackupIndexFile(database);
}

void TDataCursor::RestoreIndexFile(TDataDirectory& database, bool keepCurrent, bool deleteBackup) {
  RequireLocal();
  Shared().RestoreIndexFile(database, keepCurrent, deleteBackup);
}

void TDataCursor::EmptyIndexFile() {
  RequireLocal();
  Shared().EmptyIndexFile();
}

void TDataCursor::ReplaceTableFiles(TDataDirectory& from, std::string_view newTableName, bool keepBackup) {
  RequireLocal();
  CheckClosed();
  // Moves all three files or none, so a failure here changed nothing.
  // Without a backup the old files step aside under a fresh name of their
  // own, so that the backups of an earlier operation stay.
  const std::string aside = keepBackup ? std::string() : UnusedTableName(*directory_);
  if (keepBackup)
    RenameToBackup();
  else
    directory_->RenameTable(TableName(), *directory_, aside, /*toBackup=*/false);
  try {
    from.RenameTable(TableKey(newTableName, from.Engine().TableDataExtension), *directory_, TableName(),
                     /*toBackup=*/false);
  } catch (const EKORVEXEngineError&) {
    try {
      if (keepBackup)
        RestoreFromBackupNames();
      else
        directory_->RenameTable(aside, *directory_, TableName(), /*toBackup=*/false);
    } catch (const EKORVEXEngineError&) {
      // The old table stays under its other name; the move's error is the
      // one to report.
    }
    throw;
  }
  if (!keepBackup) directory_->DeleteTable(aside);
}

void TDataCursor::ForEachBackupFile(const std::function<void(TEngineFile& backup, const std::string& name)>& step) {
  TDataEngine& engine = directory_->Engine();
  const std::string base = directory_->Directory() + TableName();
  for (const TableFileKind& kind : TableFileKinds(engine)) {
    TEngineFile backup(FileRegistryOf(engine));
    backup.SetFileName(base + kind.backupExtension);
    backup.InMemory = directory_->IsMemory();
    if (backup.Exists()) step(backup, base + kind.extension);
  }
}

void TDataCursor::RestoreFromBackupNames() {
  ForEachBackupFile([](TEngineFile& backup, const std::string& name) { backup.Rename(name); });
}

}  // namespace korvex
