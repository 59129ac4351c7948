// The remote form of a database: a database of the server, named by the
// handle the server gave at its open. Its table list, table test and
// transactions are requests; the shared tables keep only the counts and
// the state the server reports.
#include "engine/core/data_table.h"
#include "engine/core/database.h"
#include "engine/core/remote_request.h"
#include "engine/core/request_codes.h"
#include "engine/core/session.h"
#include "engine/support/engine_error.h"
#include "engine/support/locale.h"
#include "engine/support/text_helpers.h"

#include <exception>
#include <string>
#include <vector>

namespace korvex {

namespace {

// Servers from these versions on take the keep-tables-open flag with an
// open, and the table names with a transaction start.
constexpr int64_t kKeepTablesOpenVersion = 41700;
constexpr int64_t kTransactionTablesVersion = 40600;

}  // namespace

void TDataDirectory::RaiseRemoteNotAvailable(std::string_view what) const {
  const std::string database = GetDisplayName();
  RaiseError(KORVEX_REMOTEUNKNOWN, {.database = database, .message = what});
}

void TDataDirectory::OpenRemote(bool keepTablesOpen) {
  TRemoteExchange exchange(*session_, REQUEST_OPENDATADIR);
  exchange.Request().WriteShortText(name_);
  if (exchange.Client().ServerVersion() >= kKeepTablesOpenVersion) exchange.Request().WriteFlag(keepTablesOpen);
  TRemoteMessage& reply = exchange.Send();
  handle_ = reply.ReadUInt32();
  readOnly_ = reply.ReadFlag();
}

void TDataDirectory::CloseRemote(TDataSession& session, uint32_t handle) {
  if (handle == 0) return;
  try {
    TRemoteExchange exchange(session, REQUEST_CLOSEDATADIR);
    exchange.Request().WriteUInt32(handle);
    exchange.Send();
  } catch (...) {
    // A lost server or its refusal leaves nothing to undo here: the
    // server frees the database with the session.
  }
}

bool TDataDirectory::ServeRemoteCallback(uint16_t kind, TRemoteMessage& callback, TRemoteMessage& answer) {
  // The server has named the step already: it passes on unchanged.
  auto step = [this](const std::string& text, int32_t percent) {
    if (progressRoutine_ != nullptr) progressRoutine_(progressContext_, text, percent);
  };
  return ServeRemoteWorkCallback(kind, callback, answer,
                                 {.step = step, .log = [this](const std::string& message) { DoLog(message); }});
}

void TDataDirectory::GetRemoteTableNames(std::vector<std::string>& list) const {
  TRemoteExchange exchange(const_cast<TDataDirectory&>(*this), REQUEST_GETTABLENAMES);
  TRemoteMessage& reply = exchange.Send();
  list.clear();
  // The count is not trusted for any allocation: each name is an item,
  // and the reply ends (15002) long before a false count does.
  const uint32_t count = reply.ReadUInt32();
  for (uint32_t i = 0; i < count; ++i) list.push_back(reply.ReadShortText());
}

bool TDataDirectory::RemoteTableExists(std::string_view name) const {
  TRemoteExchange exchange(const_cast<TDataDirectory&>(*this), REQUEST_TABLEEXISTS);
  exchange.Request().WriteShortText(name);
  return exchange.Send().ReadFlag();
}

void TDataDirectory::StartRemoteTransaction(bool noRequest, const std::vector<std::string>* tableNames) {
  if (readOnly_ || inTransaction_) return;
  const bool restricted = tableNames != nullptr && !tableNames->empty();
  std::exception_ptr failure;
  if (!noRequest) {
    TRemoteExchange exchange(*this, REQUEST_STARTTRANS);
    if (exchange.Client().ServerVersion() >= kTransactionTablesVersion) {
      exchange.Request().WriteUInt32(restricted ? static_cast<uint32_t>(tableNames->size()) : 0);
      if (restricted)
        for (const std::string& name : *tableNames) exchange.Request().WriteShortText(name);
    }
    try {
      exchange.Send();
    } catch (...) {
      failure = std::current_exception();
    }
  }
  // The server holds the locks and the changes; here only the state.
  restricted_ = restricted;
  inTransaction_ = true;
  if (!failure) return;
  // The request may have begun the transaction on the server although no
  // answer says so (a reply lost or damaged): it is rolled back there (a
  // server without a transaction answers that too). Should that fail as
  // well, the transaction stays as running here, so that the next rollback
  // or commit ends it on the server.
  try {
    RollbackRemote(/*noRequest=*/false);
  } catch (...) {
  }
  std::rethrow_exception(failure);
}

void TDataDirectory::CommitRemote(bool forceFlush, bool endTransaction, bool noRequest) {
  if (readOnly_ || !inTransaction_) return;
  if (!noRequest) {
    TRemoteExchange exchange(*this, REQUEST_COMMITTRANS);
    exchange.Request().WriteFlag(endTransaction);
    exchange.Request().WriteFlag(forceFlush);
    exchange.Send();
  }
  // The server ends its transaction with every commit, so the state here
  // ends too, whatever was asked: a transaction the server no longer holds
  // must not seem to run on.
  inTransaction_ = false;
  restricted_ = false;
  transactionTables_.clear();
  CloseUnusedTables();
}

void TDataDirectory::RollbackRemote(bool noRequest) {
  if (readOnly_ || !inTransaction_) return;
  // The state ends only once the server has rolled back: a refused
  // rollback, or one lost with the connection (the session lives on and a
  // changing request is never sent twice), leaves the server in its
  // transaction, and the next rollback here asks it again. A server that
  // had rolled back already answers that one too.
  if (!noRequest) {
    TRemoteExchange exchange(*this, REQUEST_ROLLBACKTRANS);
    exchange.Send();
  }
  inTransaction_ = false;
  restricted_ = false;
  transactionTables_.clear();
  CloseUnusedTables();
}

// ---- The session's remote databases -----------------------------------------------------

TDataDirectory& TDataSession::OpenRemoteDirectory(std::string_view databaseName, bool nameOnly,
                                                  bool keepTablesOpen) {
  const std::string name(TrimmedText(databaseName));
  TDataDirectory* database = nullptr;
  for (const auto& open : directories_)
    if (SameTextIgnoringCase(TrimmedText(open->Name()), name)) database = open.get();
  if (database != nullptr && (nameOnly || database->Handle() != 0)) {
    // The server's database is open already (or is not needed): one open
    // on the server stands for every reference here, and closes with the
    // last.
    database->AddRef();
    return *database;
  }
  std::unique_ptr<TDataDirectory> fresh;
  if (database == nullptr) {
    fresh = std::make_unique<TDataDirectory>(*this, std::string(), name);
    database = fresh.get();
  }
  if (!nameOnly) database->OpenRemote(keepTablesOpen);
  if (fresh) {
    fresh->KeepTablesOpen = keepTablesOpen;
    directories_.push_back(std::move(fresh));
  }
  database->AddRef();
  return *database;
}

}  // namespace korvex
