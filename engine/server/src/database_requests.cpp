// The main port's requests on whole databases: listing and opening them,
// table passwords, transactions, and the small requests about the server
// itself (names the user may see, the user's rights, server name and time).
#include "engine/core/database.h"
#include "engine/core/request_codes.h"
#include "engine/core/session.h"
#include "engine/server/admin_items.h"
#include "engine/server/configuration.h"
#include "engine/server/connection_threads.h"
#include "engine/server/data_server.h"
#include "engine/support/engine_error.h"
#include "engine/support/locale.h"
#include "engine/support/text_helpers.h"

#include <string>
#include <vector>

namespace korvex {

namespace {

// Clients from these versions on send the keep-tables-open flag with an
// open, and the table names with a transaction start.
constexpr int64_t kKeepTablesOpenVersion = 41700;
constexpr int64_t kTransactionTablesVersion = 40600;

}  // namespace

TServerDatabase& TServerThread::RequestDatabase() {
  auto& session = static_cast<TServerSession&>(*serving_);
  TServerDatabase& database = session.Databases.Get(request_.ReadUInt32());
  CheckTransactionKept(database);
  return database;
}

namespace {

[[noreturn]] void RaiseTransactionLost(const std::string& databaseName) {
  RaiseError(KORVEX_REMOTEUNKNOWN,
             {.database = databaseName,
              .message = "The transaction was rolled back while the connection was lost"});
}

}  // namespace

void TServerThread::CheckTransactionKept(const TServerDatabase& database) {
  if (database.TransactionLost) RaiseTransactionLost(database.Name);
}

TServerDatabase& TServerThread::RequestIdleDatabase() {
  auto& session = static_cast<TServerSession&>(*serving_);
  const uint32_t handle = request_.ReadUInt32();
  CheckDatabaseNotBusy(handle);
  return session.Databases.Get(handle);
}

bool TServerThread::ServeDatabaseRequest(uint16_t code) {
  TConfiguration& config = server_.Configuration();
  switch (code) {
    case REQUEST_GETTABLENAMES: {
      std::vector<std::string> names;
      RequestDatabase().Database->GetTableNames(names);
      BeginReply(0);
      WriteNameList(reply_, names);
      return true;
    }
    case REQUEST_OPENDATADIR:
      OpenDatabase();
      return true;
    case REQUEST_CLOSEDATADIR: {
      auto& session = static_cast<TServerSession&>(*serving_);
      const uint32_t handle = request_.ReadUInt32();
      CheckDatabaseNotBusy(handle);
      session.Databases.Get(handle);
      FreeStatementsOf(handle);
      const TServerDatabase database = session.Databases.Take(handle);
      FreeCursorsOf(handle);
      EngineSession().CloseDirectory(database.Database);
      BeginReply(0);
      return true;
    }
    case REQUEST_ADDPASSWORD:
      EngineSession().AddPassword(request_.ReadShortText());
      BeginReply(0);
      return true;
    case REQUEST_DELPASSWORD:
      EngineSession().RemovePassword(request_.ReadShortText());
      BeginReply(0);
      return true;
    case REQUEST_DELALLPASSWORDS:
      EngineSession().RemoveAllPasswords();
      BeginReply(0);
      return true;
    case REQUEST_STARTTRANS:
      StartTransaction();
      return true;
    case REQUEST_COMMITTRANS: {
      TServerDatabase& database = RequestIdleDatabase();
      request_.ReadFlag();  // the transaction always ends with its commit
      const bool forceFlush = request_.ReadFlag();
      // A lost transaction is not committed as if it had run: the client
      // learns it is gone, and the database is its own again.
      if (database.TransactionLost) {
        database.TransactionLost = false;
        RaiseTransactionLost(database.Name);
      }
      database.Database->Commit(forceFlush, /*endTransaction=*/true);
      BeginReply(0);
      return true;
    }
    case REQUEST_ROLLBACKTRANS: {
      TServerDatabase& database = RequestIdleDatabase();
      database.TransactionLost = false;
      database.Database->Rollback();
      BeginReply(0);
      return true;
    }
    case REQUEST_GETDBNAMES:
    case REQUEST_GETPROCNAMES: {
      // Administrators see every name.
      const std::string user = GetUserName();
      const std::vector<std::string> names = code == REQUEST_GETDBNAMES
                                                 ? config.GetDatabaseNames(user, true)
                                                 : config.GetProcedureNames(user, true);
      BeginReply(0);
      WriteNameList(reply_, names);
      return true;
    }
    case REQUEST_GETDBUSER: {
      const std::string databaseName = request_.ReadShortText();
      const std::string userName = request_.ReadShortText();
      // Only the session's own user: the rights of others are the
      // administrator's business.
      if (!SameTextIgnoringCase(userName, GetUserName()))
        RaiseError(KORVEX_REMOTENODBUSER, {.user = userName, .database = databaseName});
      std::string description;
      std::string directory;
      if (!config.GetDatabase(databaseName, description, directory))
        RaiseError(KORVEX_REMOTENODB, {.database = databaseName});
      uint32_t rights = 0;
      if (!config.GetDatabaseUser(databaseName, userName, rights))
        RaiseError(KORVEX_REMOTENODBUSER, {.user = userName, .database = databaseName});
      BeginReply(0);
      reply_.WriteUInt32(rights);
      return true;
    }
    default:
      return ServeServerFactRequest(code);
  }
}

void TServerThread::OpenDatabase() {
  const std::string name = request_.ReadShortText();
  const bool keepTablesOpen = clientVersion_ >= kKeepTablesOpenVersion && request_.ReadFlag();
  TConfiguration& config = server_.Configuration();
  const std::string user = GetUserName();
  // Only configured databases the user may read, and the client's own
  // in-memory folder (a key of the in-memory files, never a path on disk):
  // the client names a database, never a folder of the server.
  const bool memory = IsMemoryDatabaseName(name);
  TDataDirectory* database = &EngineSession().OpenDirectory(
      name, ResolveDatabase(name), /*matchName=*/!memory, /*nameOnly=*/false, keepTablesOpen);
  const uint32_t rights = memory ? TConfiguration::AllRights() : config.GetDatabaseRights(user, name);
  auto& session = static_cast<TServerSession&>(*serving_);
  uint32_t handle = 0;
  try {
    handle = session.Databases.Add({.Database = database, .Name = name, .Rights = rights});
  } catch (...) {
    EngineSession().CloseDirectory(database);
    throw;
  }
  BeginReply(0);
  reply_.WriteUInt32(handle);
  reply_.WriteFlag(database->ReadOnly());
}

void TServerThread::StartTransaction() {
  TServerDatabase& database = RequestDatabase();
  // A transaction locks the tables it writes for every other writer.
  RequireRight(database, kWritingRights);
  std::vector<std::string> names;
  if (clientVersion_ >= kTransactionTablesVersion) names = ReadNameList(request_);
  database.Database->StartTransaction(/*noRequest=*/false, names.empty() ? nullptr : &names);
  BeginReply(0);
}

}  // namespace korvex
