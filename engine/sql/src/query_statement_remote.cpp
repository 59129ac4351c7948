// The remote form of a statement: the statement is made, prepared, run and
// freed on the server of a remote session's database; a SELECT's result is
// a result cursor of the server, read through a client cursor: on the
// database "Remote_Query" that only this client knows for a result table
// the server made, on the client's database of the table's for a live
// result (the server's cursor on the table itself).
//
// The reply items follow the server's statement requests exactly: the
// prepare reply of a SELECT carries the user's rights on the result first,
// then the result's cursor information and its open state (and a live
// result's columns).
#include "engine/core/data_cursor.h"
#include "engine/core/data_table.h"
#include "engine/core/database.h"
#include "engine/core/remote_request.h"
#include "engine/core/request_codes.h"
#include "engine/core/session.h"
#include "engine/sql/query_statement.h"
#include "engine/support/engine_error.h"
#include "engine/support/field_types.h"
#include "platform/core/byte_codec.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace korvex {

namespace {

// The client-side database of canned (non-live) results.
constexpr std::string_view kRemoteResultDatabase = "Remote_Query";
// The longest plan text.
constexpr uint32_t kPlanTextMax = 16u << 20;
// The most table names a transaction reply may list.
constexpr uint32_t kMaxRemoteTransactionTables = 4096;

// A percentage as the statement's callbacks take it.
uint16_t PercentOf(int32_t percent) { return static_cast<uint16_t>(std::clamp(percent, 0, 100)); }

}  // namespace

bool TQueryStatement::IsRemote() const {
  const TDataDirectory* directory = Directory();
  return directory != nullptr && directory->IsRemote();
}

void TQueryStatement::CreateRemote(TDataDirectory& database) {
  TRemoteExchange exchange(database.Session(), REQUEST_CREATESTMT);
  exchange.Request().WriteUInt32(database.Handle());
  remoteHandle_ = exchange.Send().ReadUInt32();
}

void TQueryStatement::FreeRemote() noexcept {
  if (remoteHandle_ != 0) {
    try {
      TRemoteExchange exchange(Directory()->Session(), REQUEST_FREESTMT);
      exchange.Request().WriteUInt32(remoteHandle_);
      exchange.Send();
    } catch (...) {
      // A lost server frees its statements with the session.
    }
    remoteHandle_ = 0;
  }
  CloseRemoteResult();
}

bool TQueryStatement::ServeRemoteCallback(uint16_t kind, TRemoteMessage& callback, TRemoteMessage& answer) {
  if (kind == kCallbackQueryProgress) {
    const uint16_t percent = callback.ReadUInt16();
    bool abort = callback.ReadFlag();
    DoQueryProgress(percent, abort);
    answer.WriteFlag(abort);
    return true;
  }
  return ServeRemoteWorkCallback(
      kind, callback, answer,
      {.progress = [this](int32_t percent) { DoProgress(PercentOf(percent)); },
       .step = [this](const std::string& step, int32_t percent) { DoSteppedProgress(step, PercentOf(percent)); },
       .log = [this](const std::string& message) { DoLog(message); },
       .dataLost = [this](TDataLostCause cause, const std::string& context, bool& continueOn,
                          bool& stopAsking) { DoDataLost(cause, context, continueOn, stopAsking); }});
}

void TQueryStatement::PrepareRemote(std::string_view text, int32_t line, int32_t column) {
  kind_ = 0;
  prepared_ = false;
  resultIsLive_ = resultOnSourceCursor_ = selectStar_ = false;
  cannedReason_.clear();
  remoteParamCount_ = 0;
  tableName_.clear();
  TDataSession& session = Directory()->Session();
  TRemoteExchange exchange(session, REQUEST_PREPARESTMT,
                           [this](uint16_t kind, TRemoteMessage& callback, TRemoteMessage& answer) {
                             return ServeRemoteCallback(kind, callback, answer);
                           });
  const int64_t version = exchange.Client().ServerVersion();
  TRemoteMessage& request = exchange.Request();
  request.WriteUInt32(remoteHandle_);
  request.WriteUInt32(static_cast<uint32_t>(text.size()));
  request.WriteItem(text.data(), text.size());
  request.WriteFlag(requestLive_);
  request.WriteInt32(maxRowCount_);
  if (version >= kScriptPositionVersion) {
    request.WriteInt32(line);
    request.WriteInt32(column);
  }
  TRemoteMessage& reply = exchange.Send();
  const uint8_t kind = reply.ReadUInt8();
  resultIsLive_ = reply.ReadFlag();
  resultOnSourceCursor_ = reply.ReadFlag();
  selectStar_ = reply.ReadFlag();
  if (version >= kParamCountVersion) remoteParamCount_ = reply.ReadInt32();
  if (remoteParamCount_ < 0) RaiseError(KORVEX_REMOTEINVREQUEST);
  if (kind == kQuerySelect) {
    CloseRemoteResult();
    OpenRemoteResult(reply, version);
  } else if (version >= kStatementTableNameVersion) {
    tableName_ = reply.ReadShortText();
  }
  kind_ = kind;
  prepared_ = true;
}

void TQueryStatement::OpenRemoteResult(TRemoteMessage& reply, int64_t version) {
  // The user's rights on the result's database come first; the server
  // checks them on every request and the result's table description says
  // whether the result may be written.
  reply.ReadUInt32();
  TDataSession& session = Directory()->Session();
  if (resultIsLive_) {
    // A cursor of the server on a table of a database the client knows by
    // name: opened here by name only (the database this client opened of
    // that name, if any), so the result shares its table's description with
    // the client's other cursors on the table.
    const std::string databaseName = reply.ReadShortText();
    remoteResultDatabase_ = &session.OpenDirectory(databaseName, "", false, true, false);
  } else {
    remoteResultDatabase_ = &session.OpenDirectory(kRemoteResultDatabase, "", false, true, false);
  }
  try {
    if (resultIsLive_ && version >= kResultDatabaseHandleVersion) {
      const uint32_t handle = reply.ReadUInt32();
      if (remoteResultDatabase_->Handle() == 0) remoteResultDatabase_->AdoptRemoteHandle(handle);
    }
    remoteResult_ = std::make_unique<TDataCursor>(*remoteResultDatabase_, true);
    remoteResult_->ReadRemoteCursorInfo(reply);
    remoteResult_->OpenCursor(/*inRequest=*/true);
    if (resultIsLive_ && !selectStar_) remoteResult_->ReadRemoteFieldDefs(reply, version);
  } catch (...) {
    CloseRemoteResult();
    throw;
  }
}

void TQueryStatement::CloseRemoteResult() noexcept {
  try {
    if (remoteResult_ != nullptr) remoteResult_->CloseCursor(true);
  } catch (...) {
  }
  remoteResult_.reset();
  if (remoteResultDatabase_ != nullptr) {
    try {
      remoteResultDatabase_->Session().CloseDirectory(remoteResultDatabase_, /*noRequest=*/true);
    } catch (...) {
    }
    remoteResultDatabase_ = nullptr;
  }
}

void TQueryStatement::ExecuteRemote(TDataCursor*& cursor, uint16_t paramCount,
                                    const TFieldDesc* const* paramDescriptors, const uint8_t* paramData,
                                    bool wantPlan, std::string& planText, bool wantProgress, bool wantDataLost,
                                    bool wantLog, std::span<const std::span<const uint8_t>> paramBlobs) {
  cursor = nullptr;
  planText.clear();
  if (!prepared_) RaiseExecutionError("The statement has not been prepared");
  if (paramDescriptors == nullptr || paramData == nullptr) paramCount = 0;
  TDataDirectory& database = *Directory();
  TRemoteExchange exchange(database.Session(), REQUEST_EXECUTESTMT,
                           [this](uint16_t kind, TRemoteMessage& callback, TRemoteMessage& answer) {
                             return ServeRemoteCallback(kind, callback, answer);
                           });
  const int64_t version = exchange.Client().ServerVersion();
  TRemoteMessage& request = exchange.Request();
  request.WriteUInt32(remoteHandle_);
  request.WriteUInt16(paramCount);
  for (uint16_t i = 0; i < paramCount; ++i)
    request.WriteItem(paramDescriptors[i]->Bytes().data(), paramDescriptors[i]->Bytes().size());
  for (uint16_t i = 0; i < paramCount; ++i) {
    const TFieldDesc& desc = *paramDescriptors[i];
    const uint8_t* at =
        paramData + varnis::platform::DecodeFixed16(desc.Bytes().data() + kFieldDescRecordOffsetOffset);
    if (desc.Type() != kFieldBlob) {
      request.WriteItem(at, size_t{desc.StorageSize()} + 1);
      continue;
    }
    // The flag and the length, then the bytes as an item of that length.
    uint32_t length = varnis::platform::DecodeFixed32(at + 1);
    const uint8_t* bytes = nullptr;
    if (!paramBlobs.empty()) {
      const std::span<const uint8_t> beside = i < paramBlobs.size() ? paramBlobs[i] : std::span<const uint8_t>();
      length = static_cast<uint32_t>(std::min<size_t>(length, beside.size()));
      bytes = beside.data();
    } else {
      std::memcpy(&bytes, at + 5, sizeof bytes);
    }
    if (bytes == nullptr) length = 0;
    uint8_t head[5] = {at[0]};
    varnis::platform::EncodeFixed32(head + 1, length);
    request.WriteItem(head, sizeof head);
    request.WriteItem(bytes, length);
  }
  const bool planAsked = wantPlan && version >= kPlanVersion;
  if (version >= kPlanVersion) request.WriteFlag(wantPlan);
  request.WriteFlag(wantProgress);
  request.WriteFlag(wantDataLost);
  request.WriteFlag(wantLog);

  // Every item is read and checked before anything of the run is taken
  // over: a damaged reply leaves the statement, its result and the
  // database's transaction as they were. The result cursor's state is the
  // last item; its refresh checks it before it changes anything.
  TRemoteMessage& reply = exchange.Send();
  const double executionTime = reply.ReadDateTime();
  const int32_t rowsAffected = reply.ReadInt32();
  std::string plan;
  if (planAsked) {
    const uint32_t length = reply.ReadUInt32();
    const std::span<const uint8_t> text = reply.ReadItem();
    if (length > kPlanTextMax || text.size() != length) RaiseError(KORVEX_REMOTEINVREQUEST);
    plan.assign(text.begin(), text.end());
  }
  std::vector<std::string> tables;
  if (kind_ == kQuerySelect) {
    if (remoteResult_ == nullptr) RaiseError(KORVEX_REMOTEINVREQUEST);
    remoteResult_->RefreshRemoteResult(reply);
    cursor = remoteResult_.get();
  } else if (kind_ == kQueryStartTransaction && version >= kTransactionTablesVersion) {
    const uint32_t count = reply.ReadUInt32();
    if (count > kMaxRemoteTransactionTables) RaiseError(KORVEX_REMOTEINVREQUEST);
    for (uint32_t i = 0; i < count; ++i) tables.push_back(reply.ReadShortText());
  }
  executionTime_ = executionTime;
  rowsAffected_ = rowsAffected;
  planText = std::move(plan);
  if (kind_ == kQueryStartTransaction) {
    // The client's database object follows the server's transaction.
    if (!database.InTransaction()) database.StartTransaction(/*noRequest=*/true, tables.empty() ? nullptr : &tables);
  } else if (kind_ == kQueryRollback) {
    if (database.InTransaction()) database.Rollback(/*noRequest=*/true);
  } else if (kind_ == kQueryCommit) {
    if (database.InTransaction()) database.Commit(false, true, /*noRequest=*/true);
  }
}

void TQueryStatement::SaveRemoteResult(std::string_view databaseName, std::string_view tableName,
                                       bool wantProgress) {
  TRemoteExchange exchange(Directory()->Session(), REQUEST_SAVERESULT,
                           [this](uint16_t kind, TRemoteMessage& callback, TRemoteMessage& answer) {
                             return ServeRemoteCallback(kind, callback, answer);
                           });
  exchange.Request().WriteUInt32(remoteHandle_);
  exchange.Request().WriteShortText(databaseName);
  exchange.Request().WriteShortText(tableName);
  exchange.Request().WriteFlag(wantProgress);
  exchange.Send();
}

}  // namespace korvex
