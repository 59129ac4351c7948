#include "engine/sql/query_statement.h"

#include <algorithm>
#include <cstring>

#include "engine/core/database.h"
#include "engine/core/engine.h"
#include "engine/core/wide_text_values.h"
#include "engine/core/session.h"
#include "engine/support/engine_error.h"
#include "engine/support/field_types.h"
#include "platform/core/byte_codec.h"

namespace korvex {

namespace {

// The engine's custom functions as the expression parser asks for them.
const TEngineFunctions& EngineFunctions() {
  static const TEngineFunctions functions(Engine());
  return functions;
}

constexpr std::string_view kStatementContext = "SQL statement";

// The scanner reads its text up to the first zero byte, so a zero inside a
// statement would silently cut it short ("DELETE FROM t<NUL> WHERE ..."
// would delete every row). Such a text is refused with the zero's position.
void CheckNoZeroByte(std::string_view text, int32_t line, int32_t column, const std::string& databaseName) {
  const size_t zero = text.find('\0');
  if (zero == std::string_view::npos) return;
  for (size_t i = 0; i < zero; ++i) {
    const char c = text[i];
    if (c == '\r' || (c == '\n' && !(i > 0 && text[i - 1] == '\r'))) {
      ++line;
      column = 1;
    } else if (c != '\n') {
      ++column;
    }
  }
  RaiseError(KORVEX_SQLPARSE, {.database = databaseName,
                               .message = "Illegal zero character in SQL statement",
                               .line = line,
                               .column = column});
}

}  // namespace

// ---- The engine database as the statement sees it ----

std::string TDirectorySqlDatabase::GetDisplayName() const { return directory_.GetDisplayName(); }

bool TDirectorySqlDatabase::IsServerSession() const { return directory_.Session().IsServerSession(); }

bool TDirectorySqlDatabase::IsMemoryDatabase() const { return directory_.IsMemory(); }

std::string TDirectorySqlDatabase::GetDatabaseName() const {
  if (IsServerSession()) return directory_.Name();
  std::string path = directory_.Directory();
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

void TDirectorySqlDatabase::CheckDatabaseRight(std::string_view, TDatabaseRight) {
  // A local session holds every right; the rights of server users are
  // checked by the server's own sessions.
}

// ---- The statement ----

TQueryStatement::TQueryStatement(TSqlDatabase& database)
    : database_(database), parser_(this), verifier_(this), query_(std::make_unique<TDataQuery>(*this)) {}

TQueryStatement::TQueryStatement(TDataDirectory& database)
    : ownDatabase_(std::make_unique<TDirectorySqlDatabase>(database)),
      database_(*ownDatabase_),
      parser_(this),
      verifier_(this),
      query_(std::make_unique<TDataQuery>(*this)) {
  if (database.IsRemote()) CreateRemote(database);
  database.AddStatement(this);
}

TQueryStatement::~TQueryStatement() {
  if (TDataDirectory* directory = Directory()) directory->RemoveStatement(this);
  if (IsRemote()) FreeRemote();
  // The parameter list borrows nodes of the query's trees.
  params_.clear();
  query_.reset();
}

// ---- Callbacks ----

void TQueryStatement::SetQueryProgressCallback(void* context, TQueryProgressRoutine routine) {
  queryProgress_ = {routine != nullptr ? context : nullptr, routine};
}
void TQueryStatement::SetProgressCallback(void* context, TProgressRoutine routine) {
  progress_ = {routine != nullptr ? context : nullptr, routine};
}
void TQueryStatement::SetSteppedProgressCallback(void* context, TSteppedProgressRoutine routine) {
  steppedProgress_ = {routine != nullptr ? context : nullptr, routine};
}
void TQueryStatement::SetDataLostCallback(void* context, TDataLostRoutine routine) {
  dataLost_ = {routine != nullptr ? context : nullptr, routine};
}
void TQueryStatement::SetLogCallback(void* context, TLogRoutine routine) {
  log_ = {routine != nullptr ? context : nullptr, routine};
}

void TQueryStatement::SetCallbackThread(void* context) {
  if (queryProgress_.Assigned()) queryProgress_.Context = context;
  if (progress_.Assigned()) progress_.Context = context;
  if (steppedProgress_.Assigned()) steppedProgress_.Context = context;
  if (dataLost_.Assigned()) dataLost_.Context = context;
  if (log_.Assigned()) log_.Context = context;
}

void TQueryStatement::DoQueryProgress(uint16_t percentDone, bool& abort) {
  if (queryProgress_.Assigned()) queryProgress_.Proc(queryProgress_.Context, percentDone, abort);
}
void TQueryStatement::DoProgress(uint16_t percentDone) {
  if (progress_.Assigned()) progress_.Proc(progress_.Context, percentDone);
}
void TQueryStatement::DoSteppedProgress(const std::string& step, uint16_t percentDone) {
  if (steppedProgress_.Assigned()) steppedProgress_.Proc(steppedProgress_.Context, step, percentDone);
}
void TQueryStatement::DoDataLost(TDataLostCause cause, const std::string& contextInfo, bool& continueOn,
                                 bool& stopAsking) {
  if (dataLost_.Assigned()) dataLost_.Proc(dataLost_.Context, cause, contextInfo, continueOn, stopAsking);
}
void TQueryStatement::DoLog(const std::string& message) {
  if (log_.Assigned()) log_.Proc(log_.Context, message);
}

// ---- Services of the queries ----

TDataSession& TQueryStatement::GetSession() const {
  TDataDirectory* directory = Directory();
  if (directory == nullptr) RaiseExecutionError("The statement has no database");
  return directory->Session();
}

uint16_t TQueryStatement::GetProgressStep() const { return GetSession().GetProgressStep(); }

void TQueryStatement::RaiseExecutionError(std::string_view message) const {
  RaiseError(KORVEX_SQLEXEC, {.database = database_.GetDisplayName(), .message = std::string(message)});
}

// ---- Execution ----

namespace {

// The parameter values of a run into the parameter nodes (see Execute).
void SetParamValues(const std::vector<TExpToken*>& params, uint16_t paramCount,
                    const TFieldDesc* const* descriptors, const uint8_t* data,
                    std::span<const std::span<const uint8_t>> blobs) {
  const size_t count = std::min<size_t>(paramCount, params.size());
  for (size_t i = 0; i < count; ++i) {
    const TFieldDesc& desc = *descriptors[i];
    TExpToken& node = *params[i];
    const uint8_t* at = data + varnis::platform::DecodeFixed16(desc.Bytes().data() + kFieldDescRecordOffsetOffset);
    node.DataType = desc.Type();
    node.SubType = desc.Subtype();
    node.IsNull = at[0] == 0 ? 1 : 0;
    if (desc.Type() == kFieldBlob) {
      uint32_t length = varnis::platform::DecodeFixed32(at + 1);
      const uint8_t* bytes = nullptr;
      if (!blobs.empty()) {
        // The bytes beside the block; never more than were handed over.
        const std::span<const uint8_t> beside = i < blobs.size() ? blobs[i] : std::span<const uint8_t>();
        length = static_cast<uint32_t>(std::min<size_t>(length, beside.size()));
        bytes = beside.data();
      } else {
        std::memcpy(&bytes, at + 5, sizeof bytes);
      }
      if (length > static_cast<uint32_t>(kExpMaxTextValueSize) - 1)
        RaiseError(KORVEX_SQLEXEC, {.message = "A BLOB parameter is longer than a value can be"});
      // Every BLOB node holds its bytes and a zero that its size counts
      // (the expression machinery takes size - 1 bytes of any BLOB).
      node.SetDataSize(static_cast<int32_t>(length) + 1);
      node.Scale = 0;
      std::fill(node.Value.begin(), node.Value.end(), uint8_t{0});
      if (length > 0 && bytes != nullptr) std::memcpy(node.Value.data(), bytes, length);
      continue;
    }
    if (IsWideTextField(desc)) {
      // A wide text parameter is a text to the expressions.
      node.SubType = kSubtypeNone;
      node.Scale = 0;
      ReadWideTextInto(at + 1, desc.StorageSize(), node);
      continue;
    }
    node.SetDataSize(desc.StorageSize());
    node.Scale = desc.StorageScale();
    std::memcpy(node.Value.data(), at + 1, static_cast<size_t>(desc.StorageSize()));
  }
}

// Plan lines of at most this many runs stay with a statement: every run
// made with a plan returns the lines of the runs before it as well, so the
// list of a statement run again and again would grow without end.
constexpr size_t kPlanRunsKept = 8;

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text.append("\r\n");
    text.append(lines[i]);
  }
  return text;
}

}  // namespace

void TQueryStatement::Execute(TDataCursor*& cursor, uint16_t paramCount, const TFieldDesc* const* paramDescriptors,
                              const uint8_t* paramData, bool wantPlan, std::string& planText, bool wantProgress,
                              bool wantDataLost, bool wantLog,
                              std::span<const std::span<const uint8_t>> paramBlobs) {
  if (IsRemote())
    return ExecuteRemote(cursor, paramCount, paramDescriptors, paramData, wantPlan, planText, wantProgress,
                         wantDataLost, wantLog, paramBlobs);
  cursor = nullptr;
  planText.clear();
  // A failed preparation leaves a query that must not run.
  if (!prepared_) RaiseExecutionError("The statement has not been prepared");
  wantPlan_ = wantPlan;
  if (paramCount > 0 && paramDescriptors != nullptr && paramData != nullptr)
    SetParamValues(params_, paramCount, paramDescriptors, paramData, paramBlobs);
  if (wantPlan_) {
    planRunStarts_.push_back(planLines_.size());
    if (planRunStarts_.size() > kPlanRunsKept) {
      const size_t drop = planRunStarts_[1];
      planLines_.erase(planLines_.begin(), planLines_.begin() + static_cast<std::ptrdiff_t>(drop));
      planRunStarts_.erase(planRunStarts_.begin());
      for (size_t& start : planRunStarts_) start -= drop;
    }
  }
  aborted_ = false;
  try {
    aborted_ = !query_->Execute(cursor);
  } catch (...) {
    executionTime_ = query_->ExecutionTime;
    rowsAffected_ = query_->RowsAffected;
    throw;
  }
  executionTime_ = query_->ExecutionTime;
  rowsAffected_ = query_->RowsAffected;
  if (wantPlan_) planText = JoinLines(planLines_);
}

TDataCursor* TQueryStatement::GetResultCursor() const {
  if (IsRemote()) return remoteResult_.get();
  return query_ != nullptr ? query_->ResultCursor : nullptr;
}

void TQueryStatement::SaveResult(std::string_view databaseName, std::string_view tableName, bool wantProgress) {
  if (IsRemote()) return SaveRemoteResult(databaseName, tableName, wantProgress);
  if (query_ == nullptr || query_->Executed == 0) RaiseExecutionError("The statement has no result to save");
  query_->SaveResult(databaseName, tableName, wantProgress);
}

void TQueryStatement::SetMaxRowCount(int32_t value) {
  if (value == maxRowCount_) return;
  maxRowCount_ = value;
  if (query_ != nullptr) query_->MaxRowCount = value;
}

void TQueryStatement::Prepare(std::string_view text, int32_t line, int32_t column) {
  CheckNoZeroByte(text, line, column, database_.GetDisplayName());
  if (IsRemote()) return PrepareRemote(text, line, column);
  params_.clear();
  secretSpans_.clear();
  kind_ = 0;
  prepared_ = false;
  resultIsLive_ = false;
  cannedReason_.clear();
  resultOnSourceCursor_ = false;
  selectStar_ = false;
  tableName_.clear();
  query_ = std::make_unique<TDataQuery>(*this);

  const std::string databaseName = database_.GetDisplayName();
  parser_.SetErrorCode(KORVEX_SQLPARSE);
  parser_.SetDatabaseName(databaseName);
  parser_.SetTableName("");
  parser_.SetContextText(kStatementContext);
  parser_.SetQuery(query_.get());
  parser_.SetCustomFunctions(&EngineFunctions());
  parser_.SetTableDataExtension(Engine().TableDataExtension);
  verifier_.SetErrorCode(KORVEX_SQLPARSE);
  verifier_.SetDatabaseName(databaseName);
  verifier_.SetTableName("");
  verifier_.SetContextText(kStatementContext);

  try {
    parser_.SetText(text, line, column);
    parser_.NextToken();
    query_->Parse(static_cast<TDataQuery*>(nullptr));
  } catch (...) {
    // The parser freed the half-built tree that held the newest parameters.
    params_.clear();
    parser_.SetQuery(query_.get());
    throw;
  }
  kind_ = query_->Kind;
  if (kind_ == kQuerySelect) {
    query_->RequestLive = requestLive_ ? 1 : 0;
    query_->MaxRowCount = maxRowCount_;
  } else {
    query_->RequestLive = 1;
    query_->MaxRowCount = -1;
  }
  // A statement that only parses has no tables to prepare.
  if (Directory() == nullptr) return;
  try {
    query_->PrepareStatement();
  } catch (...) {
    // A half-prepared query lets go of its tables and result now, not when
    // the statement is freed or prepared again.
    params_.clear();
    query_ = std::make_unique<TDataQuery>(*this);
    parser_.SetQuery(query_.get());
    throw;
  }
  prepared_ = true;
  resultIsLive_ = query_->ResultIsLive != 0;
  cannedReason_ = query_->CannedReason;
  resultOnSourceCursor_ = query_->ResultOnSourceCursor != 0;
  selectStar_ = query_->SelectStar != 0;
  tableName_.clear();
  if (kind_ >= kQueryInsert && kind_ <= kQueryDelete) {
    if (const TSourceTable* first = query_->FirstSourceTable()) tableName_ = first->TableName;
  } else if (kind_ >= kQueryCreateTable && kind_ <= kQueryDropIndex && query_->ResultCursor != nullptr) {
    tableName_ = std::string(query_->ResultCursor->TableName());
  }
}

std::string TQueryStatement::EchoText(size_t begin, size_t end) const {
  const std::string_view text = parser_.GetText();
  end = std::min(end, text.size());
  if (begin >= end) return {};
  std::vector<std::pair<size_t, size_t>> spans = secretSpans_;
  std::sort(spans.begin(), spans.end());
  std::string echo;
  size_t at = begin;
  // A password that the range only partly covers is masked all the same.
  for (const auto& [spanBegin, spanEnd] : spans) {
    if (spanEnd <= at || spanBegin >= end) continue;
    if (spanBegin > at) echo.append(text.substr(at, spanBegin - at));
    echo.append(kMaskedPassword);
    at = std::min(spanEnd, end);
  }
  echo.append(text.substr(at, end - at));
  return echo;
}

std::unique_ptr<TSqlQueryService> TQueryStatement::CreateQuery() { return std::make_unique<TDataQuery>(*this); }

void TQueryStatement::AddParameter(TExpToken& node) { params_.push_back(&node); }

}  // namespace korvex
