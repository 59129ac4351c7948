// The main port's backup requests: backing tables up into a file on the
// server, reading a backup file's header and restoring tables from one.
// The file is a relative name inside the database's folder (ServerFileName);
// the backup right is checked for a backup, the restore right for the
// other two, before any other item is read.
#include "engine/core/database.h"
#include "engine/core/request_codes.h"
#include "engine/server/admin_items.h"
#include "engine/server/configuration_file.h"
#include "engine/server/connection_threads.h"
#include "engine/server/src/maintenance_callbacks.h"
#include "engine/support/engine_error.h"

#include <string>
#include <vector>

namespace korvex {

namespace {

// The database's progress and log go to the client when asked for; once
// installed they stay (they find the client's connection of the moment).
void InstallDatabaseHooks(TDataDirectory& database, bool progressWanted, bool logWanted) {
  void* context = maintenance::ContextOf(database.Session());
  if (progressWanted) database.SetOnProgress(context, &maintenance::SteppedProgress);
  if (logWanted) database.SetOnLog(context, &maintenance::Log);
}

}  // namespace

bool TServerThread::ServeBackupRequest(uint16_t code) {
  if (code != REQUEST_BACKUP && code != REQUEST_BACKUPINFO && code != REQUEST_RESTORE) return false;
  const TServerDatabase& database = RequestDatabase();
  RequireRight(database, code == REQUEST_BACKUP ? kRightBackup : kRightRestore);
  TDataDirectory& directory = *database.Database;
  const std::string fileName = ServerFileName(database, request_.ReadShortText(), code == REQUEST_BACKUP);
  switch (code) {
    case REQUEST_BACKUP: {
      const std::string description = request_.ReadShortText();
      const uint8_t compression = request_.ReadUInt8();
      if (compression > kMaxCompressionLevel) RaiseError(KORVEX_REMOTEINVREQUEST);
      const std::vector<std::string> names = ReadNameList(request_);
      const bool progressWanted = request_.ReadFlag();
      const bool logWanted = request_.ReadFlag();
      InstallDatabaseHooks(directory, progressWanted, logWanted);
      const bool done = directory.Backup(fileName, description, names, compression, progressWanted, logWanted);
      BeginReply(0);
      reply_.WriteFlag(done);
      return true;
    }
    case REQUEST_BACKUPINFO: {
      std::string description;
      std::vector<std::string> names;
      double dateTime = 0;
      const bool read = directory.GetBackupInfo(fileName, description, names, dateTime);
      BeginReply(0);
      reply_.WriteFlag(read);
      reply_.WriteShortText(description);
      reply_.WriteDateTime(dateTime);
      reply_.WriteUInt32(static_cast<uint32_t>(names.size()));
      for (const std::string& name : names) reply_.WriteShortText(name);
      return true;
    }
    default: {
      const std::vector<std::string> names = ReadNameList(request_);
      const bool progressWanted = request_.ReadFlag();
      const bool logWanted = request_.ReadFlag();
      InstallDatabaseHooks(directory, progressWanted, logWanted);
      const bool done = directory.Restore(fileName, names, progressWanted, logWanted);
      BeginReply(0);
      reply_.WriteFlag(done);
      return true;
    }
  }
}

}  // namespace korvex
