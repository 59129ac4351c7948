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
#include "engine/core/src/table_swap.h"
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
  TTableSwap swap(*directory_, TableName(), keepBackup);
  const std::string key = TableKey(newTableName, from.Engine().TableDataExtension);
  if (&from == directory_)
    swap.UseCallersTable(key);
  else
    swap.BuildElsewhere(from.Directory() + key);
  swap.Swap();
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
