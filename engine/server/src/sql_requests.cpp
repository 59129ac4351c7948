// The main port's SQL statement requests: making a statement on an open
// database, preparing its text, running it with parameter values, saving a
// result as a table and freeing it.
//
// A statement is named by its handle in the session's statement table. It
// runs in the session's engine session and sees the user's rights through
// TServerSqlDatabase: the rights fixed when the client opened the database
// its SQL names (no right at all on a database the client has not opened).
// A SELECT's result becomes a cursor of the session's cursor table, which
// the client reads with the cursor requests; the statement owns it, so the
// entry keeps its handle for the statement's life and names nothing while
// the statement runs.
#include "engine/core/data_cursor.h"
#include "engine/core/data_table.h"
#include "engine/core/database.h"
#include "engine/core/field_descriptors.h"
#include "engine/core/remote_client.h"
#include "engine/core/request_codes.h"
#include "engine/expr/exp_serialize.h"
#include "engine/server/configuration.h"
#include "engine/server/configuration_file.h"
#include "engine/server/connection_threads.h"
#include "engine/server/data_server.h"
#include "engine/sql/query.h"
#include "engine/sql/query_statement.h"
#include "engine/support/engine_error.h"
#include "engine/support/field_types.h"
#include "engine/support/locale.h"
#include "engine/support/safe_object.h"
#include "engine/support/text_helpers.h"
#include "platform/core/byte_codec.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvex {

namespace {

// Clients up to this version read computed-field expressions in the older
// node numbering.
constexpr int64_t kOldTokenKindsVersion = 40500;

// The most parameter values a run takes, and the bytes their values may
// fill (the record offsets of the descriptors are 16-bit).
constexpr uint16_t kMaxStatementParams = 1023;
constexpr size_t kMaxParamValueBytes = 0xFFFF;
// The characters of a statement's text that an error's log entry shows.
constexpr size_t kErrorContextLength = 255;

bool HasRight(uint32_t rights, uint32_t right) { return (rights & right) != 0; }

uint32_t RightBit(TDatabaseRight right) { return 1u << static_cast<uint8_t>(right); }

// The statement's view of its database on the server: the rights are those
// the user was given when the client opened the named database (with two
// handles open on it, only what both grant); for a database the client has
// not opened, those the configuration gives the user.
class TServerSqlDatabase final : public TDirectorySqlDatabase {
 public:
  TServerSqlDatabase(TDataDirectory& directory, const TSessionHandleTable<TServerDatabase>& databases,
                     const TConfiguration& configuration, std::string userName)
      : TDirectorySqlDatabase(directory), databases_(databases), configuration_(configuration),
        userName_(std::move(userName)) {}

  void CheckDatabaseRight(std::string_view databaseName, TDatabaseRight right) override {
    if (!HasRight(RightsOn(databaseName), RightBit(right)))
      RaiseError(KORVEX_REMOTENOTAUTH, {.user = userName_, .database = std::string(databaseName)});
  }

  uint32_t RightsOn(std::string_view databaseName) const {
    bool open = false;
    uint32_t rights = kAllDatabaseRights;
    databases_.ForEach([&](uint32_t, const TServerDatabase& database) {
      if (!SameTextIgnoringCase(TrimmedText(database.Name), TrimmedText(databaseName))) return;
      open = true;
      rights &= database.Rights;
    });
    if (open) return rights;
    // The rights resolver for a database the client has not opened: all in
    // its own in-memory database, else the user's rights by the
    // configuration (none for an unknown name).
    if (IsMemoryDatabaseName(databaseName)) return kAllDatabaseRights;
    return configuration_.GetDatabaseRights(userName_, databaseName);
  }

 private:
  const TSessionHandleTable<TServerDatabase>& databases_;
  const TConfiguration& configuration_;
  const std::string userName_;
};

// The parameter values of one run in the form the statement takes them:
// descriptors whose record offsets point into one value buffer (flag byte
// and value each), and each BLOB's bytes beside it.
struct TParamValues {
  std::vector<TFieldDesc> Descriptors;
  std::vector<const TFieldDesc*> Pointers;
  std::vector<uint8_t> Values;
  std::vector<std::vector<uint8_t>> Blobs;
  std::vector<std::span<const uint8_t>> BlobSpans;
};

// Reads the count, the descriptors and the value items. Every size is
// checked against the descriptor and the message before it is used; the
// client's record offsets are replaced by the server's own. The bytes are
// copied: a callback during the run lets other requests use the message.
TParamValues ReadParamValues(TRemoteMessage& request) {
  TParamValues params;
  const uint16_t count = request.ReadUInt16();
  if (count > kMaxStatementParams) RaiseError(KORVEX_REMOTEINVREQUEST);
  for (uint16_t i = 0; i < count; ++i) {
    const std::span<const uint8_t> image = request.ReadItem();
    if (image.size() != kFieldDescSize) RaiseError(KORVEX_REMOTEINVREQUEST);
    params.Descriptors.emplace_back(std::span<const uint8_t, kFieldDescSize>(image.data(), kFieldDescSize));
  }
  params.Blobs.resize(count);
  for (uint16_t i = 0; i < count; ++i) {
    TFieldDesc& desc = params.Descriptors[i];
    const std::span<const uint8_t> value = request.ReadItem();
    const size_t offset = params.Values.size();
    size_t slot = 0;
    if (desc.Type() == kFieldBlob) {
      // The flag and the BLOB's length; the bytes follow as an item of
      // exactly that length.
      slot = 5;
      if (value.size() < slot) RaiseError(KORVEX_REMOTEINVREQUEST);
      const uint32_t length = varnis::platform::DecodeFixed32(value.data() + 1);
      const std::span<const uint8_t> bytes = request.ReadItem();
      if (bytes.size() != length) RaiseError(KORVEX_REMOTEINVREQUEST);
      params.Blobs[i].assign(bytes.begin(), bytes.end());
    } else {
      const int32_t largest = DataTypeMaxSize(desc.Type(), desc.Subtype());
      slot = size_t{desc.StorageSize()} + 1;
      if (largest <= 0 || desc.StorageSize() > largest || value.size() != slot) RaiseError(KORVEX_REMOTEINVREQUEST);
    }
    if (offset + slot > kMaxParamValueBytes) RaiseError(KORVEX_REMOTEINVREQUEST);
    params.Values.insert(params.Values.end(), value.begin(), value.begin() + static_cast<std::ptrdiff_t>(slot));
    varnis::platform::EncodeFixed16(desc.Bytes().data() + kFieldDescRecordOffsetOffset, static_cast<uint16_t>(offset));
  }
  for (size_t i = 0; i < count; ++i) {
    params.Pointers.push_back(&params.Descriptors[i]);
    params.BlobSpans.emplace_back(params.Blobs[i]);
  }
  return params;
}

// The text of an error's log entry: the statement's text as it echoes it
// (passwords it parsed masked), cut before a password it may not have
// reached.
std::string StatementErrorContext(const TQueryStatement& statement) {
  std::string text = statement.EchoText(0, kErrorContextLength);
  std::string upper = text;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  const size_t secret = upper.find("ENCRYPTED");
  if (secret != std::string::npos) text = text.substr(0, secret + 9) + " ...";
  return text;
}

bool IsComputedField(const TFieldDesc& desc) { return desc.Bytes()[kFieldDescComputedOffset] != 0; }

// A statement is marked as running while a request on it is served, and
// its callbacks go with the run.
class TStatementRun {
 public:
  explicit TStatementRun(TServerStatement& entry) : entry_(entry) { entry_.Running = true; }
  ~TStatementRun() {
    TQueryStatement& statement = *entry_.Statement;
    statement.SetQueryProgressCallback(nullptr, nullptr);
    statement.SetProgressCallback(nullptr, nullptr);
    statement.SetSteppedProgressCallback(nullptr, nullptr);
    statement.SetDataLostCallback(nullptr, nullptr);
    statement.SetLogCallback(nullptr, nullptr);
    entry_.Running = false;
  }
  TStatementRun(const TStatementRun&) = delete;
  TStatementRun& operator=(const TStatementRun&) = delete;

 private:
  TServerStatement& entry_;
};

uint16_t Percent(int32_t value) { return static_cast<uint16_t>(std::clamp(value, 0, 100)); }

}  // namespace

bool TServerThread::ServeSqlRequest(uint16_t code) {
  switch (code) {
    case REQUEST_CREATESTMT:
      CreateStatement();
      return true;
    case REQUEST_PREPARESTMT:
      PrepareStatement();
      return true;
    case REQUEST_EXECUTESTMT:
      ExecuteStatement();
      return true;
    case REQUEST_FREESTMT:
      FreeStatement();
      return true;
    case REQUEST_SAVERESULT:
      SaveStatementResult();
      return true;
    default:
      return false;
  }
}

TServerStatement& TServerThread::RequestStatement(uint32_t* handle) {
  auto& session = static_cast<TServerSession&>(*serving_);
  const uint32_t named = request_.ReadUInt32();
  TServerStatement& entry = session.Statements.Get(named);
  // A request nested in one of the statement's own callbacks finds it busy.
  if (entry.Running || !TSafeObject::IsValid(static_cast<const TSafeObject*>(entry.Statement)))
    RaiseError(KORVEX_REMOTEINVREQUEST);
  if (handle != nullptr) *handle = named;
  return entry;
}

void TServerThread::CreateStatement() {
  auto& session = static_cast<TServerSession&>(*serving_);
  const uint32_t databaseHandle = request_.ReadUInt32();
  TServerDatabase& database = session.Databases.Get(databaseHandle);
  auto view = std::make_shared<TServerSqlDatabase>(*database.Database, session.Databases,
                                                   server_.Configuration(), GetUserName());
  auto statement = std::make_unique<TQueryStatement>(*view);
  // The database frees what is left of it when it ends; freeing it first
  // takes it out of the database's list again.
  database.Database->AddStatement(statement.get());
  const uint32_t handle = session.Statements.Add(
      {.Statement = statement.get(), .Database = std::move(view), .DatabaseHandle = databaseHandle});
  statement.release();
  BeginReply(0);
  reply_.WriteUInt32(handle);
}

void TServerThread::PrepareStatement() {
  uint32_t handle = 0;
  TServerStatement& entry = RequestStatement(&handle);
  const uint32_t length = request_.ReadUInt32();
  const std::span<const uint8_t> textItem = request_.ReadItem();
  if (textItem.size() != length) RaiseError(KORVEX_REMOTEINVREQUEST);
  const std::string text(textItem.begin(), textItem.end());
  const bool requestLive = request_.ReadFlag();
  const int32_t maxRowCount = request_.ReadInt32();
  int32_t line = 1;
  int32_t column = 1;
  if (clientVersion_ >= kScriptPositionVersion) {
    line = request_.ReadInt32();
    column = request_.ReadInt32();
  }
  if (maxRowCount < -1 || line < 1 || column < 1) RaiseError(KORVEX_REMOTEINVREQUEST);

  TQueryStatement& statement = *entry.Statement;
  TStatementRun run(entry);
  DetachResultCursor(entry);
  statement.SetRequestLive(requestLive);
  statement.SetMaxRowCount(maxRowCount);
  try {
    statement.Prepare(text, line, column);
  } catch (const std::exception& error) {
    ReplyError(error, StatementErrorContext(statement));
    return;
  }
  RegisterResultCursor(entry, handle);
  BeginReply(0);
  reply_.WriteUInt8(statement.Kind());
  reply_.WriteFlag(statement.ResultIsLive());
  reply_.WriteFlag(statement.ResultOnSourceCursor());
  reply_.WriteFlag(statement.SelectStar());
  if (clientVersion_ >= kParamCountVersion) reply_.WriteInt32(statement.ParamCount());
  if (statement.Kind() == kQuerySelect)
    WriteResultDescription(entry);
  else if (clientVersion_ >= kStatementTableNameVersion)
    reply_.WriteShortText(statement.TableName());
}

void TServerThread::ExecuteStatement() {
  uint32_t handle = 0;
  TServerStatement& entry = RequestStatement(&handle);
  // COMMIT and ROLLBACK, as requests 120 and 130, not in the middle of
  // another request's work in the database.
  if (entry.Statement->Kind() == kQueryCommit || entry.Statement->Kind() == kQueryRollback)
    CheckDatabaseNotBusy(entry.DatabaseHandle);
  // START TRANSACTION, as request 110, needs a writing right.
  if (entry.Statement->Kind() == kQueryStartTransaction)
    RequireRight(static_cast<TServerSession&>(*serving_).Databases.Get(entry.DatabaseHandle),
                 kWritingRights);
  const TParamValues params = ReadParamValues(request_);
  const bool wantPlan = clientVersion_ >= kPlanVersion && request_.ReadFlag();
  const bool wantProgress = request_.ReadFlag();
  const bool wantDataLost = request_.ReadFlag();
  const bool wantLog = request_.ReadFlag();

  TQueryStatement& statement = *entry.Statement;
  TStatementRun run(entry);
  DetachResultCursor(entry);
  // The callbacks the statement's kind reports through, to this thread's
  // client (cleared again with the run).
  void* const context = static_cast<TServerThread*>(this);
  const uint8_t kind = statement.Kind();
  if (wantProgress) {
    if (kind >= kQuerySelect && kind <= kQueryDelete) {
      statement.SetQueryProgressCallback(context, [](void* c, uint16_t percent, bool& abort) {
        static_cast<TServerThread*>(c)->ReportQueryProgress(percent, abort);
      });
    } else if (kind == kQueryAlterTable || kind == kQueryCreateIndex ||
               (kind >= kQueryOptimizeTable && kind <= kQueryImportTable)) {
      statement.SetProgressCallback(context, [](void* c, int32_t percent) {
        static_cast<TServerThread*>(c)->ReportProgress(Percent(percent));
      });
    } else if (kind >= kQueryVerifyTable && kind <= kQueryUpgradeTable) {
      statement.SetSteppedProgressCallback(context, [](void* c, const std::string& step, int32_t percent) {
        static_cast<TServerThread*>(c)->ReportStepProgress(step, Percent(percent));
      });
    }
  }
  if (wantDataLost && (kind == kQueryAlterTable || kind == kQueryCreateIndex)) {
    statement.SetDataLostCallback(
        context, [](void* c, TDataLostCause cause, const std::string& text, bool& proceed, bool& stopAsking) {
          static_cast<TServerThread*>(c)->AskDataLost(static_cast<uint8_t>(cause), text, proceed, stopAsking);
        });
  }
  if (wantLog && kind >= kQueryVerifyTable && kind <= kQueryUpgradeTable) {
    statement.SetLogCallback(context, [](void* c, const std::string& message) {
      static_cast<TServerThread*>(c)->ReportLog(message);
    });
  }

  TDataCursor* cursor = nullptr;
  std::string plan;
  statement.Execute(cursor, static_cast<uint16_t>(params.Descriptors.size()), params.Pointers.data(),
                    params.Values.data(), wantPlan, plan, wantProgress, wantDataLost, wantLog, params.BlobSpans);
  RegisterResultCursor(entry, handle);
  if (kind == kQuerySelect && statement.GetResultCursor() == nullptr)
    statement.RaiseExecutionError("The statement has no result");
  BeginReply(0);
  reply_.WriteDateTime(statement.ExecutionTime());
  reply_.WriteInt32(statement.RowsAffected());
  if (wantPlan) {
    reply_.WriteUInt32(static_cast<uint32_t>(plan.size()));
    reply_.WriteItem(plan.data(), plan.size());
  }
  if (kind == kQuerySelect) WriteCursorState(*statement.GetResultCursor());
  if (kind == kQueryStartTransaction && clientVersion_ >= kTransactionTablesVersion) {
    const std::vector<TDataTable*>& tables = statement.Directory()->TransactionTables();
    reply_.WriteUInt32(static_cast<uint32_t>(tables.size()));
    for (const TDataTable* table : tables) reply_.WriteShortText(table->Name());
  }
}

void TServerThread::FreeStatement() {
  auto& session = static_cast<TServerSession&>(*serving_);
  const uint32_t handle = request_.ReadUInt32();
  TServerStatement& entry = session.Statements.Get(handle);
  if (entry.Running) RaiseError(KORVEX_REMOTEINVREQUEST);
  ReleaseStatement(handle, session.Statements.Take(handle));
  BeginReply(0);
}

void TServerThread::FreeStatementsOf(uint32_t databaseHandle) {
  auto& session = static_cast<TServerSession&>(*serving_);
  std::vector<uint32_t> handles;
  bool running = false;
  session.Statements.ForEach([&](uint32_t handle, const TServerStatement& entry) {
    if (entry.DatabaseHandle != databaseHandle) return;
    handles.push_back(handle);
    running = running || entry.Running;
  });
  // Not under the feet of a statement whose callback this request is
  // nested in.
  if (running) RaiseError(KORVEX_REMOTEINVREQUEST);
  for (const uint32_t handle : handles) ReleaseStatement(handle, session.Statements.Take(handle));
}

void TServerThread::ReleaseStatement(uint32_t handle, const TServerStatement& entry) {
  auto& session = static_cast<TServerSession&>(*serving_);
  session.Cursors.TakeIf([&](const TServerCursor& c) { return c.StatementHandle == handle; });
  if (TSafeObject::IsValid(static_cast<const TSafeObject*>(entry.Statement))) delete entry.Statement;
}

void TServerThread::SaveStatementResult() {
  auto& session = static_cast<TServerSession&>(*serving_);
  TServerStatement& entry = RequestStatement();
  std::string databaseName = request_.ReadShortText();
  const std::string tableName = request_.ReadShortText();
  const bool wantProgress = request_.ReadFlag();
  TQueryStatement& statement = *entry.Statement;
  // No name: the statement's own database.
  if (TrimmedText(databaseName).empty()) databaseName = session.Databases.Get(entry.DatabaseHandle).Name;
  // The new table is made in the named database, replacing one of that
  // name: the rights for both before anything is copied.
  auto& view = static_cast<TServerSqlDatabase&>(*entry.Database);
  view.CheckDatabaseRight(databaseName, TDatabaseRight::kCreate);
  {
    TDataDirectory& destination = EngineSession().OpenServerDatabase(databaseName, false);
    const bool exists = destination.TableExists(tableName, false, false);
    EngineSession().CloseDirectory(&destination);
    if (exists) view.CheckDatabaseRight(databaseName, TDatabaseRight::kDrop);
  }

  TStatementRun run(entry);
  if (wantProgress) {
    statement.SetProgressCallback(static_cast<TServerThread*>(this), [](void* c, int32_t percent) {
      static_cast<TServerThread*>(c)->ReportProgress(Percent(percent));
    });
  }
  statement.SaveResult(databaseName, tableName, wantProgress);
  BeginReply(0);
}

void TServerThread::ReportQueryProgress(uint16_t percent, bool& abort) {
  if (!ServerCallback(
          kCallbackQueryProgress,
          [&](TRemoteMessage& items) {
            items.WriteUInt16(percent);
            items.WriteFlag(abort);
          },
          [&](TRemoteMessage& answer) { abort = answer.ReadFlag(); }) &&
      connection_.Stop().Raised())
    abort = true;
}

// ---- The result cursor -------------------------------------------------------------

void TServerThread::DetachResultCursor(TServerStatement& entry) {
  auto& session = static_cast<TServerSession&>(*serving_);
  if (TServerCursor* result = session.Cursors.Find(entry.ResultCursor)) result->Cursor = nullptr;
}

void TServerThread::RegisterResultCursor(TServerStatement& entry, uint32_t statementHandle) {
  auto& session = static_cast<TServerSession&>(*serving_);
  TQueryStatement& statement = *entry.Statement;
  TDataCursor* cursor = statement.Kind() == kQuerySelect ? statement.GetResultCursor() : nullptr;
  TServerCursor* result = session.Cursors.Find(entry.ResultCursor);
  if (cursor == nullptr) {
    if (result != nullptr) result->Cursor = nullptr;
    return;
  }
  // A live result is checked against the rights on the database of its
  // table, which the client opened (no handle: no right at all); a result
  // table the engine made is the user's own (every right), kept with the
  // statement's database.
  uint32_t databaseHandle = entry.DatabaseHandle;
  if (statement.ResultIsLive() && session.Databases.Get(databaseHandle).Database != cursor->Directory()) {
    databaseHandle = 0;
    session.Databases.ForEach([&](uint32_t handle, const TServerDatabase& database) {
      if (databaseHandle == 0 && database.Database == cursor->Directory()) databaseHandle = handle;
    });
  }
  const bool ownResult = !statement.ResultIsLive();
  if (result == nullptr) {
    entry.ResultCursor = session.Cursors.Add({.Cursor = cursor,
                                              .DatabaseHandle = databaseHandle,
                                              .StatementHandle = statementHandle,
                                              .OwnResult = ownResult});
  } else {
    result->Cursor = cursor;
    result->DatabaseHandle = databaseHandle;
    result->OwnResult = ownResult;
  }
}

void TServerThread::WriteResultDescription(TServerStatement& entry) {
  auto& session = static_cast<TServerSession&>(*serving_);
  TQueryStatement& statement = *entry.Statement;
  TDataCursor* cursor = statement.GetResultCursor();
  if (cursor == nullptr) statement.RaiseExecutionError("The statement has no result");
  const TServerCursor& result = session.Cursors.Get(entry.ResultCursor);
  const TServerDatabase* database = session.Databases.Find(result.DatabaseHandle);
  const uint32_t rights =
      result.OwnResult ? kAllDatabaseRights : database != nullptr ? database->Rights : 0;
  const bool mayWrite = HasRight(rights, kWritingRights);
  reply_.WriteUInt32(rights);
  if (statement.ResultIsLive()) {
    reply_.WriteShortText(cursor->Directory()->Name());
    if (clientVersion_ >= kResultDatabaseHandleVersion) reply_.WriteUInt32(result.DatabaseHandle);
    WriteCursorInfo(entry.ResultCursor, *cursor);
    if (IsFirstClientCursorOn(*cursor)) WriteTableDescription(*cursor, mayWrite);
  } else {
    WriteCursorInfo(entry.ResultCursor, *cursor);
    WriteTableDescription(*cursor, mayWrite);
  }
  WriteCursorState(*cursor);
  reply_.WriteUInt8(static_cast<uint8_t>(cursor->ActiveIndex().Number()));
  if (statement.ResultIsLive() && !statement.SelectStar()) WriteFieldDefs(*cursor);
}

void TServerThread::WriteCursorInfo(uint32_t handle, const TDataCursor& cursor) {
  reply_.WriteUInt32(handle);
  reply_.WriteShortText(cursor.TableName());
  reply_.WriteFlag(cursor.Modes.Exclusive);
  reply_.WriteFlag(cursor.IsReadOnly());
  reply_.WriteFlag(cursor.Modes.TemporaryFiles);
  reply_.WriteFlag(cursor.Modes.ResultCursor);
}

void TServerThread::WriteFieldDefs(TDataCursor& cursor) {
  const std::vector<TFieldDesc>& fields = cursor.FieldDescs();
  reply_.WriteUInt16(static_cast<uint16_t>(fields.size()));
  for (size_t i = 0; i < fields.size(); ++i) {
    TFieldDesc desc = fields[i];
    // What the expression slot holds means something in this process only.
    std::fill_n(desc.Bytes().begin() + kFieldDescExpressionOffset, 4, uint8_t{0});
    reply_.WriteItem(desc.Bytes().data(), desc.Bytes().size());
    if (!IsComputedField(desc)) continue;
    std::vector<uint8_t> stream;
    if (TExpToken* expression = cursor.ComputedExpression(i)) {
      const bool oldKinds = clientVersion_ <= kOldTokenKindsVersion;
      if (oldKinds) ConvertToOldTokenKinds(expression);
      try {
        SerializeExpression(expression, stream);
      } catch (...) {
        if (oldKinds) ConvertFromOldTokenKinds(expression);
        throw;
      }
      if (oldKinds) ConvertFromOldTokenKinds(expression);
    }
    reply_.WriteUInt32(static_cast<uint32_t>(stream.size()));
    reply_.WriteItem(stream.data(), stream.size());
  }
}

}  // namespace korvex
