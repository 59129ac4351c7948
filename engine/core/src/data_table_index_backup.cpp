// The shared table's backup copy of its index file, which index builds work
// against: the copy is taken before the build and either deleted or copied
// back over the index file afterwards.
#include "engine/core/compressed_stream.h"
#include "engine/core/data_table.h"
#include "engine/core/database.h"
#include "engine/core/engine.h"
#include "engine/core/file_registry.h"

namespace korvex {

namespace {

std::string IndexBackupName(const TDataDirectory& database, const std::string& key) {
  return database.Directory() + key + database.Engine().TableIndexBackupExtension;
}

}  // namespace

void TDataTable::BackupIndexFile(TDataDirectory& database) {
  WriteChanges(false, false, false, false, false);
  const std::string name = IndexBackupName(database, name_);
  // A copy left by a build that could not clean up is older than the file.
  TEngineFile stale(FileRegistryOf(database.Engine()));
  stale.SetFileName(name);
  stale.InMemory = database.IsMemory();
  if (stale.Exists()) stale.Delete();
  BackupTo(index_, name, 0, 100, {});
}

void TDataTable::RestoreIndexFile(TDataDirectory& database, bool keepCurrent, bool deleteBackup) {
  const std::string name = IndexBackupName(database, name_);
  if (!keepCurrent) RestoreFrom(index_, name, 100, {});
  TEngineFile backup(FileRegistryOf(database.Engine()));
  backup.SetFileName(name);
  backup.InMemory = database.IsMemory();
  if (!backup.Exists()) return;
  if (deleteBackup) {
    backup.Delete();
  } else if (&database != database_) {
    // The copy replaces a backup an earlier operation left beside the table.
    const std::string kept = IndexBackupName(*database_, name_);
    TEngineFile older(FileRegistryOf(database.Engine()));
    older.SetFileName(kept);
    older.InMemory = database_->IsMemory();
    if (older.Exists()) older.Delete();
    backup.Rename(kept);
  }
}

}  // namespace korvex
