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

#include <algorithm>
#include <string>
#include <vector>

namespace korvex {

namespace {

// The lowest connection time-out an administrator may set, in seconds.
constexpr uint16_t kMinConnectionTimeout = 60;

// Letter case is ignored and the whole name must match: "MEMORY" is reserved, "Memory2" is not.
// Only the add request asks; a modify of such a name goes on to the configuration.
bool IsReservedDatabaseName(std::string_view name) {
  return SameTextIgnoringCase(name, "Memory") || SameTextIgnoringCase(name, "Remote_Query");
}

}  // namespace

// ---- Users -----------------------------------------------------------------------------

bool TAdminThread::ServeUserRequest(uint16_t code) {
  // False tells the caller that the code belongs to another group, with nothing read or replied;
  // true means a reply has been begun. Failures leave by an exception.
  TConfiguration& config = server_.Configuration();
  // Clients older than this version neither send nor expect the connection limit, so the same flag
  // steers both the reading and the writing of that item.
  const bool withMaxConnections = clientVersion_ >= kAdminUserMaxConnectionsVersion;
  switch (code) {
    case REQUEST_GETUSERNAMES:
      BeginReply(0);
      WriteNameList(reply_, config.GetUserNames());
      return true;
    case REQUEST_ADDUSER:
    case REQUEST_MODIFYUSER: {
      const std::string name = request_.ReadShortText();
      // Raised before the other items are read. A modify with an empty name is not stopped here
      // but left to ModifyUser.
      if (code == REQUEST_ADDUSER && name.empty()) RaiseError(KORVEX_REMOTEINVUSER);
      const std::string password = request_.ReadShortText();
      const std::string description = request_.ReadShortText();
      const bool administrator = request_.ReadFlag();
      // For an older client the default stands in on an add and on a modify alike, so ModifyUser
      // receives it too.
      const uint16_t maxConnections =
          withMaxConnections ? request_.ReadUInt16() : kAdminDefaultMaxConnections;
      if (code == REQUEST_ADDUSER) {
        // The operations answer with a bare false; here an add that fails is reported as a
        // duplicate and a failed modify as an unknown user.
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
      // The call needs somewhere to put the password, but its value goes no further than this
      // block.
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

// ---- User entries of databases and procedures -------------------------------------------

// The requests, errors and configuration operations of one kind of user
// entries; databases and procedures treat theirs alike.
struct TAdminThread::TGrantRequests {
  // Both tables fill this struct by position. Members in a row share a type, so two codes in the
  // wrong order would still compile and serve the wrong request.
  uint16_t listCode, addCode, modifyCode, deleteCode, readCode;
  // Engine error codes, in this order: no such database or procedure, empty pattern on an add,
  // entry already there, entry not found.
  uint16_t ownerMissing, patternInvalid, entryExists, entryMissing;
  // Each operation returns false on failure without saying why; ServeGrantRequest calls this one
  // after such a failure to find out.
  bool (TConfiguration::*list)(std::string_view, std::vector<std::string>&) const;
  bool (TConfiguration::*add)(std::string_view, std::string_view, uint32_t);
  bool (TConfiguration::*modify)(std::string_view, std::string_view, uint32_t);
  bool (TConfiguration::*remove)(std::string_view, std::string_view);
  // Hands the rights out through its last argument, where add and modify take them in.
  bool (TConfiguration::*read)(std::string_view, std::string_view, uint32_t&) const;
  // The error's texts: the owner's name in its own place.
  ErrorItems (*context)(std::string_view owner, std::string_view pattern);
};

namespace {

const TAdminThread::TGrantRequests kDatabaseGrants = {
    REQUEST_GETDBUSERNAMES, REQUEST_ADDDBUSER, REQUEST_MODIFYDBUSER, REQUEST_DELETEDBUSER,
    REQUEST_GETDBUSER, KORVEX_REMOTENODB, KORVEX_REMOTEINVDBUSER, KORVEX_REMOTEDUPDBUSER,
    KORVEX_REMOTENODBUSER, &TConfiguration::GetDatabaseUserNames,
    &TConfiguration::AddDatabaseUser, &TConfiguration::ModifyDatabaseUser,
    &TConfiguration::DeleteDatabaseUser, &TConfiguration::GetDatabaseUser,
    [](std::string_view owner, std::string_view pattern) {
      return ErrorItems{.user = pattern, .database = owner};
    }};

const TAdminThread::TGrantRequests kProcedureGrants = {
    REQUEST_GETPROCUSERNAMES, REQUEST_ADDPROCUSER, REQUEST_MODIFYPROCUSER,
    REQUEST_DELETEPROCUSER, REQUEST_GETPROCUSER, kErrorRemoteNoProc, kErrorRemoteInvProcUser,
    kErrorRemoteDupProcUser, kErrorRemoteNoProcUser, &TConfiguration::GetProcedureUserNames,
    &TConfiguration::AddProcedureUser, &TConfiguration::ModifyProcedureUser,
    &TConfiguration::DeleteProcedureUser, &TConfiguration::GetProcedureUser,
    [](std::string_view owner, std::string_view pattern) {
      return ErrorItems{.user = pattern, .procedure = owner};
    }};

}  // namespace

// Serves the five user-entry requests of either table. The request holds the owner, then (except
// for a list) the pattern, then (for an add or a modify) the rights; the operation is called
// through the table's member pointer.
bool TAdminThread::ServeGrantRequest(uint16_t code, const TGrantRequests& grants) {
  // Tested before anything is read: when this returns false, the caller's own switch must still
  // find the request at its first item.
  if (code != grants.listCode && code != grants.addCode && code != grants.modifyCode &&
      code != grants.deleteCode && code != grants.readCode)
    return false;
  TConfiguration& config = server_.Configuration();
  std::vector<std::string> patterns;
  const std::string owner = request_.ReadShortText();
  if (code == grants.listCode) {
    if (!(config.*grants.list)(owner, patterns))
      RaiseError(grants.ownerMissing, grants.context(owner, ""));
    BeginReply(0);
    WriteNameList(reply_, patterns);
    return true;
  }
  const std::string pattern = request_.ReadShortText();
  // Only an add refuses an empty pattern here; the other requests pass it on to their operation.
  if (code == grants.addCode && pattern.empty())
    RaiseError(grants.patternInvalid, grants.context(owner, ""));
  // Sent by the client for an add or a modify, filled by the operation for a read, and unused for
  // a delete.
  uint32_t rights = 0;
  if (code == grants.addCode || code == grants.modifyCode) rights = request_.ReadUInt32();
  bool done = false;
  if (code == grants.addCode) done = (config.*grants.add)(owner, pattern, rights);
  if (code == grants.modifyCode) done = (config.*grants.modify)(owner, pattern, rights);
  if (code == grants.deleteCode) done = (config.*grants.remove)(owner, pattern);
  if (code == grants.readCode) done = (config.*grants.read)(owner, pattern, rights);
  if (!done) {
    // The owner is missing, or else the entry is (or, for an add, is
    // there already).
    if (!(config.*grants.list)(owner, patterns))
      RaiseError(grants.ownerMissing, grants.context(owner, ""));
    // Say a delete of "staff" on database "sales" fails. If "sales" is listed, the owner check
    // passes and the error is KORVEX_REMOTENODBUSER with both texts; if not, KORVEX_REMOTENODB
    // with the database alone was raised above. A failed add on a known database gives
    // KORVEX_REMOTEDUPDBUSER.
    RaiseError(code == grants.addCode ? grants.entryExists : grants.entryMissing,
               grants.context(owner, pattern));
  }
  BeginReply(0);
  if (code == grants.readCode) reply_.WriteUInt32(rights);
  return true;
}

// ---- Databases ---------------------------------------------------------------------------

bool TAdminThread::ServeDatabaseRequest(uint16_t code) {
  // Must come before the switch: the user-entry codes are not among its cases and would fall to
  // the default.
  if (ServeGrantRequest(code, kDatabaseGrants)) return true;
  TConfiguration& config = server_.Configuration();
  switch (code) {
    case REQUEST_GETDBNAMES:
      BeginReply(0);
      WriteNameList(reply_, config.GetDatabaseNames("", false));
      return true;
    case REQUEST_ADDDB:
    case REQUEST_MODIFYDB: {
      const std::string name = request_.ReadShortText();
      // Both tests apply to an add only and come before the description and directory are read.
      if (code == REQUEST_ADDDB && (name.empty() || IsReservedDatabaseName(name)))
        RaiseError(KORVEX_REMOTEINVDB, {.database = name});
      const std::string description = request_.ReadShortText();
      const std::string directory = request_.ReadShortText();
      // Set by the call when the directory is at fault, which false alone could not tell from a
      // duplicate or unknown name.
      bool directoryFailed = false;
      const bool done = code == REQUEST_ADDDB
                            ? config.AddDatabase(name, description, directory, directoryFailed)
                            : config.ModifyDatabase(name, description, directory, directoryFailed);
      // The directory is considered first, for both codes: a failed add gives KORVEX_REMOTEINVDB
      // with the flag set and KORVEX_REMOTEDUPDB without it, a failed modify KORVEX_REMOTEINVDB or
      // KORVEX_REMOTENODB.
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
    default:
      return false;
  }
}

// ---- Procedures ----------------------------------------------------------------------------

bool TAdminThread::ServeProcedureRequest(uint16_t code) {
  // As for databases, the shared routine takes the user-entry codes first, here with the
  // procedures' own table.
  if (ServeGrantRequest(code, kProcedureGrants)) return true;
  TConfiguration& config = server_.Configuration();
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
      // The code is tested first, so AddProcedure runs for an add request only; the modify below
      // is guarded the same way.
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
      // As with users and procedures, only an add refuses the empty name, before the event's
      // values are read.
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
      // Added here because WriteEventValues leaves it out: a client may read the last run but has
      // no item to set it with.
      reply_.WriteDateTime(event.LastRun);
      return true;
    }
    default:
      return false;
  }
}

// ---- Settings and log ----------------------------------------------------------------------

void TAdminThread::ModifySettings() {
  // The request replaces all these settings at once. Every check below raises before SetSettings
  // is called, so a refused request changes neither the configuration nor the server's interval.
  TConfigSettings settings = ReadSettings(request_);
  // A lower value is raised without an error: 5 becomes 60, while 60 and 300 stay.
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
  // Tested against the new lists, not those in force, and with the address this very request came
  // from. An empty authorized list has already been refused above with its own message.
  if (!IsAddressAllowedBy(settings, remoteAddress_))
    RaiseError(KORVEX_REMOTEINVREQUEST,
               {.message = "The address lists would refuse the administrator's own address " +
                           remoteAddress_});
  if (!server_.Configuration().SetSettings(settings)) RaiseError(KORVEX_REMOTEINVREQUEST);
  // The interval is also handed to the server itself, but only after the configuration has
  // accepted the settings.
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
      WriteSettings(reply_, settings);
      return true;
    }
    case REQUEST_GETLOGCOUNT: {
      const int32_t count = server_.GetLogCount();
      BeginReply(0);
      reply_.WriteInt32(count);
      return true;
    }
    case REQUEST_GETLOGRECORD: {
      // The record goes out as one item of raw bytes, as GetLogRecord returns it, not field by
      // field.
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
  if (ServeServerFactRequest(code)) return true;
  // Ports and addresses come from these settings, not from the configuration that ModifySettings
  // changes.
  const TServerSettings& settings = server_.Settings();
  switch (code) {
    case REQUEST_STARTSERVER:
      // The reply is begun after the call returns, so a start that raises is never reported as a
      // success; the stop below works alike.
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
      // Sent as 32 bits, though TAdminClient::Connect takes a port as 16.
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
      // Logged-in sessions that lost their connection are kept for a reconnect, so this count can
      // be below that of REQUEST_GETSESSIONS.
      const int32_t count = server_.GetConnectedSessionCount();
      BeginReply(0);
      reply_.WriteInt32(count);
      return true;
    }
    case REQUEST_GETSESSIONINFO: {
      TSessionInfo info;
      // A session can end between the client's count and this request, so not finding one is a
      // normal answer and not an error.
      const bool found = server_.GetSessionInfo(request_.ReadInt32(), info);
      BeginReply(0);
      reply_.WriteFlag(found);
      // The flag is then the reply's only item; the client must test it before reading on.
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
      // A disconnect keeps a logged-in session, which its client may still resume; a remove ends
      // the session itself.
      const bool found = code == REQUEST_DISCONNECTSESSION ? server_.DisconnectSession(handle)
                                                           : server_.RemoveSession(handle);
      BeginReply(0);
      // An unknown handle gives false here rather than an error reply.
      reply_.WriteFlag(found);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace korvex
