// The administration requests of a logged-in administrator. Each reads its
// items in order, refuses an empty name as soon as it is read, calls one
// configuration or server operation and replies; a failure raises the
// engine error that the dispatcher turns into the error reply.
#include "engine/core/request_codes.h"
#include "engine/server/admin_items.h"
#include "engine/server/connection_threads.h"
#include "engine/server/data_server.h"
#include "engine/support/engine_error.h"
#include "engine/support/locale.h"
#include "platform/core/clock.h"

#include <algorithm>
#include <string>
#include <vector>

namespace korvex {

namespace {

// The lowest connection time-out an administrator may set, in seconds.
constexpr uint16_t kMinConnectionTimeout = 60;

bool IsReservedDatabaseName(std::string_view name) {
  return SameTextIgnoringCase(name, "Memory") || SameTextIgnoringCase(name, "Remote_Query");
}

}  // namespace

// ---- Users -----------------------------------------------------------------------------

bool TAdminThread::ServeUserRequest(uint16_t code) {
  TConfiguration& config = server_.Configuration();
  const bool withMaxConnections = clientVersion_ >= kAdminUserMaxConnectionsVersion;
  switch (code) {
    case REQUEST_GETUSERNAMES:
      BeginReply(0);
      WriteNameList(reply_, config.GetUserNames());
      return true;
    case REQUEST_ADDUSER:
    case REQUEST_MODIFYUSER: {
      const std::string name = request_.ReadShortText();
      if (code == REQUEST_ADDUSER && name.empty()) RaiseError(KORVEX_REMOTEINVUSER);
      const std::string password = request_.ReadShortText();
      const std::string description = request_.ReadShortText();
      const bool administrator = request_.ReadFlag();
      const uint16_t maxConnections =
          withMaxConnections ? request_.ReadUInt16() : kAdminDefaultMaxConnections;
      if (code == REQUEST_ADDUSER) {
        if (!config.AddUser(name, password, maxConnections, administrator, description))
          RaiseError(KORVEX_REMOTEDUPUSER, {.user = name});
      } else if (!config.ModifyUser(name, password, maxConnections, administrator, description)) {
        RaiseError(KORVEX_REMOTENOUSER, {.user = name});
      }
      BeginReply(0);
      return true;
    }
    case REQUEST_DELETEUSER: {
      const std::string name = request_.ReadShortText();
      if (!config.DeleteUser(name)) RaiseError(KORVEX_REMOTENOUSER, {.user = name});
      BeginReply(0);
      return true;
    }
    case REQUEST_GETUSER: {
      const std::string name = request_.ReadShortText();
      std::string password;
      std::string description;
      bool administrator = false;
      uint16_t maxConnections = 0;
      if (!config.GetUser(name, password, description, administrator, maxConnections))
        RaiseError(KORVEX_REMOTENOUSER, {.user = name});
      BeginReply(0);
      // Only hashes are kept, and none ever leaves the server: the password
      // item is always empty.
      reply_.WriteShortText("");
      reply_.WriteShortText(description);
      reply_.WriteFlag(administrator);
      if (withMaxConnections) reply_.WriteUInt16(maxConnections);
      return true;
    }
    default:
      return false;
  }
}

// ---- Databases ---------------------------------------------------------------------------

bool TAdminThread::ServeDatabaseRequest(uint16_t code) {
  TConfiguration& config = server_.Configuration();
  std::vector<std::string> names;
  // A user entry's change failed: the database is missing, or else the
  // entry is (or, for an add, already there).
  const auto refuseEntry = [&](const std::string& database, const std::string& pattern,
                               uint16_t entryCode) {
    if (!config.GetDatabaseUserNames(database, names))
      RaiseError(KORVEX_REMOTENODB, {.database = database});
    RaiseError(entryCode, {.user = pattern, .database = database});
  };
  switch (code) {
    case REQUEST_GETDBNAMES:
      BeginReply(0);
      WriteNameList(reply_, config.GetDatabaseNames("", false));
      return true;
    case REQUEST_ADDDB:
    case REQUEST_MODIFYDB: {
      const std::string name = request_.ReadShortText();
      if (code == REQUEST_ADDDB && (name.empty() || IsReservedDatabaseName(name)))
        RaiseError(KORVEX_REMOTEINVDB, {.database = name});
      const std::string description = request_.ReadShortText();
      const std::string directory = request_.ReadShortText();
      bool directoryFailed = false;
      const bool done = code == REQUEST_ADDDB
                            ? config.AddDatabase(name, description, directory, directoryFailed)
                            : config.ModifyDatabase(name, description, directory, directoryFailed);
      if (!done)
        RaiseError(directoryFailed              ? KORVEX_REMOTEINVDB
                   : code == REQUEST_ADDDB ? KORVEX_REMOTEDUPDB
                                           : KORVEX_REMOTENODB,
                   {.database = name});
      BeginReply(0);
      return true;
    }
    case REQUEST_DELETEDB: {
      const std::string name = request_.ReadShortText();
      if (!config.DeleteDatabase(name)) RaiseError(KORVEX_REMOTENODB, {.database = name});
      BeginReply(0);
      return true;
    }
    case REQUEST_GETDB: {
      const std::string name = request_.ReadShortText();
      std::string description;
      std::string directory;
      if (!config.GetDatabase(name, description, directory))
        RaiseError(KORVEX_REMOTENODB, {.database = name});
      BeginReply(0);
      reply_.WriteShortText(description);
      reply_.WriteShortText(directory);
      return true;
    }
    case REQUEST_GETDBUSERNAMES: {
      const std::string name = request_.ReadShortText();
      if (!config.GetDatabaseUserNames(name, names))
        RaiseError(KORVEX_REMOTENODB, {.database = name});
      BeginReply(0);
      WriteNameList(reply_, names);
      return true;
    }
    case REQUEST_ADDDBUSER:
    case REQUEST_MODIFYDBUSER: {
      const std::string database = request_.ReadShortText();
      const std::string pattern = request_.ReadShortText();
      if (code == REQUEST_ADDDBUSER && pattern.empty())
        RaiseError(KORVEX_REMOTEINVDBUSER, {.database = database});
      const uint32_t rights = request_.ReadUInt32();
      if (code == REQUEST_ADDDBUSER && !config.AddDatabaseUser(database, pattern, rights))
        refuseEntry(database, pattern, KORVEX_REMOTEDUPDBUSER);
      if (code == REQUEST_MODIFYDBUSER && !config.ModifyDatabaseUser(database, pattern, rights))
        refuseEntry(database, pattern, KORVEX_REMOTENODBUSER);
      BeginReply(0);
      return true;
    }
    case REQUEST_DELETEDBUSER: {
      const std::string database = request_.ReadShortText();
      const std::string pattern = request_.ReadShortText();
      if (!config.DeleteDatabaseUser(database, pattern))
        refuseEntry(database, pattern, KORVEX_REMOTENODBUSER);
      BeginReply(0);
      return true;
    }
    case REQUEST_GETDBUSER: {
      const std::string database = request_.ReadShortText();
      const std::string pattern = request_.ReadShortText();
      uint32_t rights = 0;
      if (!config.GetDatabaseUser(database, pattern, rights))
        refuseEntry(database, pattern, KORVEX_REMOTENODBUSER);
      BeginReply(0);
      reply_.WriteUInt32(rights);
      return true;
    }
    default:
      return false;
  }
}

// ---- Procedures ----------------------------------------------------------------------------

bool TAdminThread::ServeProcedureRequest(uint16_t code) {
  TConfiguration& config = server_.Configuration();
  std::vector<std::string> names;
  const auto refuseEntry = [&](const std::string& procedure, const std::string& pattern,
                               uint16_t entryCode) {
    if (!config.GetProcedureUserNames(procedure, names))
      RaiseError(kErrorRemoteNoProc, {.procedure = procedure});
    RaiseError(entryCode, {.user = pattern, .procedure = procedure});
  };
  switch (code) {
    case REQUEST_GETPROCNAMES:
      BeginReply(0);
      WriteNameList(reply_, config.GetProcedureNames(GetUserName(), true));
      return true;
    case REQUEST_ADDPROC:
    case REQUEST_MODIFYPROC: {
      const std::string name = request_.ReadShortText();
      if (code == REQUEST_ADDPROC && name.empty()) RaiseError(kErrorRemoteInvProc);
      const std::string description = request_.ReadShortText();
      if (code == REQUEST_ADDPROC && !config.AddProcedure(name, description))
        RaiseError(kErrorRemoteDupProc, {.procedure = name});
      if (code == REQUEST_MODIFYPROC && !config.ModifyProcedure(name, description))
        RaiseError(kErrorRemoteNoProc, {.procedure = name});
      BeginReply(0);
      return true;
    }
    case REQUEST_DELETEPROC: {
      const std::string name = request_.ReadShortText();
      if (!config.DeleteProcedure(name)) RaiseError(kErrorRemoteNoProc, {.procedure = name});
      BeginReply(0);
      return true;
    }
    case REQUEST_GETPROC: {
      const std::string name = request_.ReadShortText();
      std::string description;
      if (!config.GetProcedure(name, description))
        RaiseError(kErrorRemoteNoProc, {.procedure = name});
      BeginReply(0);
      reply_.WriteShortText(description);
      return true;
    }
    case REQUEST_GETPROCUSERNAMES: {
      const std::string name = request_.ReadShortText();
      if (!config.GetProcedureUserNames(name, names))
        RaiseError(kErrorRemoteNoProc, {.procedure = name});
      BeginReply(0);
      WriteNameList(reply_, names);
      return true;
    }
    case REQUEST_ADDPROCUSER:
    case REQUEST_MODIFYPROCUSER: {
      const std::string procedure = request_.ReadShortText();
      const std::string pattern = request_.ReadShortText();
      if (code == REQUEST_ADDPROCUSER && pattern.empty())
        RaiseError(kErrorRemoteInvProcUser, {.procedure = procedure});
      const uint32_t rights = request_.ReadUInt32();
      if (code == REQUEST_ADDPROCUSER && !config.AddProcedureUser(procedure, pattern, rights))
        refuseEntry(procedure, pattern, kErrorRemoteDupProcUser);
      if (code == REQUEST_MODIFYPROCUSER &&
          !config.ModifyProcedureUser(procedure, pattern, rights))
        refuseEntry(procedure, pattern, kErrorRemoteNoProcUser);
      BeginReply(0);
      return true;
    }
    case REQUEST_DELETEPROCUSER: {
      const std::string procedure = request_.ReadShortText();
      const std::string pattern = request_.ReadShortText();
      if (!config.DeleteProcedureUser(procedure, pattern))
        refuseEntry(procedure, pattern, kErrorRemoteNoProcUser);
      BeginReply(0);
      return true;
    }
    case REQUEST_GETPROCUSER: {
      const std::string procedure = request_.ReadShortText();
      const std::string pattern = request_.ReadShortText();
      uint32_t rights = 0;
      if (!config.GetProcedureUser(procedure, pattern, rights))
        refuseEntry(procedure, pattern, kErrorRemoteNoProcUser);
      BeginReply(0);
      reply_.WriteUInt32(rights);
      return true;
    }
    default:
      return false;
  }
}

// ---- Scheduled events ------------------------------------------------------------------------

bool TAdminThread::ServeEventRequest(uint16_t code) {
  TConfiguration& config = server_.Configuration();
  switch (code) {
    case REQUEST_GETEVENTNAMES:
      BeginReply(0);
      WriteNameList(reply_, config.GetEventNames());
      return true;
    case REQUEST_ADDEVENT:
    case REQUEST_MODIFYEVENT: {
      const std::string name = request_.ReadShortText();
      if (code == REQUEST_ADDEVENT && name.empty()) RaiseError(kErrorRemoteInvEvent);
      TConfigEvent values;
      ReadEventValues(request_, values);
      if (code == REQUEST_ADDEVENT && !config.AddEvent(name, values))
        RaiseError(kErrorRemoteDupEvent, {.event = name});
      if (code == REQUEST_MODIFYEVENT && !config.ModifyEvent(name, values))
        RaiseError(kErrorRemoteNoEvent, {.event = name});
      BeginReply(0);
      return true;
    }
    case REQUEST_DELETEEVENT: {
      const std::string name = request_.ReadShortText();
      if (!config.DeleteEvent(name)) RaiseError(kErrorRemoteNoEvent, {.event = name});
      BeginReply(0);
      return true;
    }
    case REQUEST_GETEVENT: {
      const std::string name = request_.ReadShortText();
      TConfigEvent event;
      if (!config.GetEvent(name, event)) RaiseError(kErrorRemoteNoEvent, {.event = name});
      BeginReply(0);
      WriteEventValues(reply_, event);
      reply_.WriteDateTime(event.LastRun);
      return true;
    }
    default:
      return false;
  }
}

// ---- Settings and log ----------------------------------------------------------------------

void TAdminThread::ModifySettings() {
  TConfigSettings settings;
  settings.DenyLogins = request_.ReadFlag();
  settings.MaxConnections = request_.ReadUInt16();
  settings.ConnectionTimeout = request_.ReadUInt16();
  settings.DeadSessionInterval = request_.ReadUInt16();
  settings.DeadSessionExpiry = request_.ReadUInt16();
  settings.MaxDeadSessions = request_.ReadUInt16();
  settings.TempDirectory = request_.ReadShortText();
  settings.AuthorizedAddresses = ReadNameList(request_);
  settings.BlockedAddresses = ReadNameList(request_);
  settings.ConnectionTimeout = std::max(settings.ConnectionTimeout, kMinConnectionTimeout);
  // No change may shut everybody out: administrators could not come back
  // to undo it.
  if (settings.MaxConnections == 0)
    RaiseError(KORVEX_REMOTEINVREQUEST,
               {.message = "A maximum of 0 connections would refuse every client"});
  if (settings.AuthorizedAddresses.empty())
    RaiseError(KORVEX_REMOTEINVREQUEST,
               {.message = "An empty list of authorized addresses would refuse every client "
                           "and administrator"});
  if (!IsAddressAllowedBy(settings, remoteAddress_))
    RaiseError(KORVEX_REMOTEINVREQUEST,
               {.message = "The address lists would refuse the administrator's own address " +
                           remoteAddress_});
  if (!server_.Configuration().SetSettings(settings)) RaiseError(KORVEX_REMOTEINVREQUEST);
  server_.SetDeadSessionInterval(settings.DeadSessionInterval);
  BeginReply(0);
}

bool TAdminThread::ServeSettingsRequest(uint16_t code) {
  switch (code) {
    case REQUEST_MODIFYCONFIG:
      ModifySettings();
      return true;
    case REQUEST_GETCONFIG: {
      const TConfigSettings settings = server_.Configuration().GetSettings();
      BeginReply(0);
      reply_.WriteFlag(settings.DenyLogins);
      reply_.WriteUInt16(settings.MaxConnections);
      reply_.WriteUInt16(settings.ConnectionTimeout);
      reply_.WriteUInt16(settings.DeadSessionInterval);
      reply_.WriteUInt16(settings.DeadSessionExpiry);
      reply_.WriteUInt16(settings.MaxDeadSessions);
      reply_.WriteShortText(settings.TempDirectory);
      WriteNameList(reply_, settings.AuthorizedAddresses);
      WriteNameList(reply_, settings.BlockedAddresses);
      return true;
    }
    case REQUEST_GETLOGCOUNT: {
      const int32_t count = server_.GetLogCount();
      BeginReply(0);
      reply_.WriteInt32(count);
      return true;
    }
    case REQUEST_GETLOGRECORD: {
      const TLogRecordImage image = server_.GetLogRecord(request_.ReadInt32());
      BeginReply(0);
      reply_.WriteItem(image.data(), image.size());
      return true;
    }
    default:
      return false;
  }
}

// ---- The server ------------------------------------------------------------------------------

bool TAdminThread::ServeServerRequest(uint16_t code) {
  const TServerSettings& settings = server_.Settings();
  switch (code) {
    case REQUEST_GETSERVERNAME:
      BeginReply(0);
      reply_.WriteShortText(settings.ServerName);
      return true;
    case REQUEST_GETSERVERDESC:
      BeginReply(0);
      reply_.WriteShortText(settings.ServerDescription);
      return true;
    case REQUEST_STARTSERVER:
      server_.StartMainServer();
      BeginReply(0);
      return true;
    case REQUEST_STOPSERVER:
      server_.StopMainServer();
      BeginReply(0);
      return true;
    case REQUEST_GETUPTIME: {
      const int64_t uptime = server_.GetUptime();
      BeginReply(0);
      reply_.WriteInt64(uptime);
      return true;
    }
    case REQUEST_GETMEMORYUSAGE:
      BeginReply(0);
      reply_.WriteDateTime(server_.GetMemoryUsage());  // a plain 64-bit float
      return true;
    case REQUEST_GETMAINPORT:
      BeginReply(0);
      reply_.WriteUInt32(settings.ServerMainPort);
      return true;
    case REQUEST_GETADMINPORT:
      BeginReply(0);
      reply_.WriteUInt32(settings.ServerAdminPort);
      return true;
    case REQUEST_GETMAINADDRESS:
      BeginReply(0);
      reply_.WriteShortText(settings.ServerMainAddress);
      return true;
    case REQUEST_GETADMINADDRESS:
      BeginReply(0);
      reply_.WriteShortText(settings.ServerAdminAddress);
      return true;
    case REQUEST_GETDATETIME:
      BeginReply(0);
      reply_.WriteDateTime(varnis::platform::CurrentClock().Now());
      return true;
    case REQUEST_GETUTCDATETIME:
      BeginReply(0);
      reply_.WriteDateTime(server_.GetUTCDateTime());
      return true;
    default:
      return false;
  }
}

// ---- Sessions of the main port ----------------------------------------------------------------

bool TAdminThread::ServeSessionListRequest(uint16_t code) {
  switch (code) {
    case REQUEST_GETSESSIONS: {
      const int32_t count = server_.GetSessionCount();
      BeginReply(0);
      reply_.WriteInt32(count);
      return true;
    }
    case REQUEST_GETCONNECTEDSESSIONS: {
      const int32_t count = server_.GetConnectedSessionCount();
      BeginReply(0);
      reply_.WriteInt32(count);
      return true;
    }
    case REQUEST_GETSESSIONINFO: {
      TSessionInfo info;
      const bool found = server_.GetSessionInfo(request_.ReadInt32(), info);
      BeginReply(0);
      reply_.WriteFlag(found);
      if (!found) return true;
      reply_.WriteUInt32(info.Handle);
      reply_.WriteDateTime(info.CreationTime);
      reply_.WriteDateTime(info.LastChange);
      reply_.WriteShortText(info.UserName);
      reply_.WriteShortText(info.RemoteAddress);
      reply_.WriteFlag(info.Encrypted);
      reply_.WriteShortText(info.LastConnectAddress);
      return true;
    }
    case REQUEST_DISCONNECTSESSION:
    case REQUEST_REMOVESESSION: {
      const uint32_t handle = request_.ReadUInt32();
      const bool found = code == REQUEST_DISCONNECTSESSION ? server_.DisconnectSession(handle)
                                                           : server_.RemoveSession(handle);
      BeginReply(0);
      reply_.WriteFlag(found);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace korvex
