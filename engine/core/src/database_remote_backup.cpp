// Backup, backup information and restore of a remote database: each one
// request on the server's database (its handle first); the backup file is a
// name inside the server database's folder, which the server checks.
#include "engine/core/database.h"
#include "engine/core/remote_request.h"
#include "engine/core/request_codes.h"
#include "engine/support/engine_error.h"

#include <string>
#include <vector>

namespace korvex {

namespace {

// The most table names a backup-information reply may list.
constexpr uint32_t kMaxBackupTables = 65535;

void WriteNames(TRemoteMessage& request, const std::vector<std::string>& names) {
  request.WriteUInt32(static_cast<uint32_t>(names.size()));
  for (const std::string& name : names) request.WriteShortText(name);
}

}  // namespace

bool TDataDirectory::RemoteBackup(std::string_view backupFileName, std::string_view description,
                                  const std::vector<std::string>& tableNames, uint8_t compression,
                                  bool progressWanted, bool logWanted) {
  TRemoteExchange exchange(*this, REQUEST_BACKUP);
  TRemoteMessage& request = exchange.Request();
  request.WriteShortText(backupFileName);
  request.WriteShortText(description);
  request.WriteUInt8(compression);
  WriteNames(request, tableNames);
  request.WriteFlag(progressWanted);
  request.WriteFlag(logWanted);
  return exchange.Send().ReadFlag();
}

bool TDataDirectory::RemoteGetBackupInfo(std::string_view backupFileName, std::string& description,
                                         std::vector<std::string>& tableNames, double& dateTime) {
  TRemoteExchange exchange(*this, REQUEST_BACKUPINFO);
  exchange.Request().WriteShortText(backupFileName);
  TRemoteMessage& reply = exchange.Send();
  // Nothing is handed out before the whole reply has been read.
  const bool read = reply.ReadFlag();
  std::string text = reply.ReadShortText();
  const double when = reply.ReadDateTime();
  const uint32_t count = reply.ReadUInt32();
  if (count > kMaxBackupTables) RaiseError(KORVEX_REMOTEINVREQUEST);
  std::vector<std::string> names;
  for (uint32_t i = 0; i < count; ++i) names.push_back(reply.ReadShortText());
  description = std::move(text);
  dateTime = when;
  tableNames = std::move(names);
  return read;
}

bool TDataDirectory::RemoteRestore(std::string_view backupFileName, const std::vector<std::string>& tableNames,
                                   bool progressWanted, bool logWanted) {
  TRemoteExchange exchange(*this, REQUEST_RESTORE);
  TRemoteMessage& request = exchange.Request();
  request.WriteShortText(backupFileName);
  WriteNames(request, tableNames);
  request.WriteFlag(progressWanted);
  request.WriteFlag(logWanted);
  return exchange.Send().ReadFlag();
}

}  // namespace korvex
