// The SQL statement object: prepares the text of one SQL statement on a
// database into a parsed query (query.h).
//
// TQueryStatement owns the statement's expression parser (through which the
// grammar reads the whole text), its expression verifier, its main query and
// the list of its "?" parameters. Prepare parses the text; the semantic
// preparation of the tables and expressions and the execution build on the
// parsed query.
//
// The statement reaches its database and that database's session only
// through TSqlDatabase, which the owner of the statement supplies.
//
// Passwords: the password of ENCRYPTED WITH is kept in the query for the
// table operations, but every text that echoes the statement (the statement
// texts of the queries, which plans show, and syntax errors at the password)
// shows it masked as kMaskedPassword.
//
// Ownership: the statement owns its parser, verifier, query and parameter
// list; the parameter list borrows the parameter nodes from the query's
// trees. The database is borrowed and must outlive the statement.
//
// Threads: a statement is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/core/data_cursor.h"
#include "engine/expr/exp_parser.h"
#include "engine/expr/exp_sql_services.h"
#include "engine/expr/exp_verifier.h"
#include "engine/sql/query.h"
#include "engine/support/safe_object.h"

namespace korvex {

// What a statement needs of the database it works on and of its session.
class TSqlDatabase {
 public:
  virtual ~TSqlDatabase() = default;
  // The database's name in messages.
  virtual std::string GetDisplayName() const = 0;
  // The session is the server side of a remote connection: table names
  // then name server databases.
  virtual bool IsServerSession() const = 0;
  // The database is the in-memory database "Memory".
  virtual bool IsMemoryDatabase() const = 0;
  // On a server session the database's name, otherwise its directory path.
  virtual std::string GetDatabaseName() const = 0;
  // Raises the session's error when the current user does not hold the
  // right on the named database.
  virtual void CheckDatabaseRight(std::string_view databaseName, TDatabaseRight right) = 0;
  // The engine's database object; null for a stand-in that only parses.
  virtual TDataDirectory* Directory() const { return nullptr; }
};

// The statement's view of an engine database object.
class TDirectorySqlDatabase : public TSqlDatabase {
 public:
  explicit TDirectorySqlDatabase(TDataDirectory& directory) : directory_(directory) {}
  std::string GetDisplayName() const override;
  bool IsServerSession() const override;
  bool IsMemoryDatabase() const override;
  std::string GetDatabaseName() const override;
  void CheckDatabaseRight(std::string_view databaseName, TDatabaseRight right) override;
  TDataDirectory* Directory() const override { return &directory_; }

 private:
  TDataDirectory& directory_;
};

// The query-progress routine: percent done, and an answer that stops the run.
using TQueryProgressRoutine = void (*)(void* context, uint16_t percentDone, bool& abort);

// What stands for a password wherever a statement's text is echoed.
inline constexpr std::string_view kMaskedPassword = "'********'";

// The engine versions from which the statement requests between a client
// and a server carry these items; both ends read the other's version.
inline constexpr int64_t kStatementTableNameVersion = 40100;
inline constexpr int64_t kParamCountVersion = 40400;
inline constexpr int64_t kTransactionTablesVersion = 40600;
inline constexpr int64_t kScriptPositionVersion = 40900;
// Servers from this version on name a live result's database by its handle
// too.
inline constexpr int64_t kResultDatabaseHandleVersion = 42400;
inline constexpr int64_t kPlanVersion = 41100;

class TQueryStatement : public TSafeObject, public TSqlStatementService {
 public:
  // A statement that can only be parsed (no engine database behind it).
  explicit TQueryStatement(TSqlDatabase& database);
  // A statement on an engine database: registers with it and leaves it
  // again when freed.
  explicit TQueryStatement(TDataDirectory& database);
  ~TQueryStatement() override;

  TSqlDatabase& Database() const { return database_; }
  TExpressionParser& Parser() { return parser_; }
  TExpressionVerifier& Verifier() { return verifier_; }
  // The main query; a new one for every Prepare.
  TDataQuery& Query() const { return *query_; }

  // Set before Prepare: a SELECT should return a live result where
  // possible, and at most this many rows (-1: no limit).
  void SetRequestLive(bool value) { requestLive_ = value; }
  void SetMaxRowCount(int32_t value);

  // Parses one statement. line and column: where the text starts in the
  // script it comes from (1 and 1 for a lone statement), so that errors
  // name positions in the script. Raises the engine's error 11949 "SQL
  // parsing error - <message> at line <l>, column <c>" on a syntax error;
  // the statement can then be prepared again or freed. Preparing again
  // starts from a new query.
  void Prepare(std::string_view text, int32_t line, int32_t column);

  // After Prepare: the statement kind (kQuerySelect ...; 0 before) and the
  // parameters in the order of their markers.
  uint8_t Kind() const { return kind_; }
  int32_t ParamCount() const { return IsRemote() ? remoteParamCount_ : static_cast<int32_t>(params_.size()); }
  const std::vector<TExpToken*>& Params() const { return params_; }

  // The statement's text from offset begin to end with every password
  // literal inside masked.
  std::string EchoText(size_t begin, size_t end) const;
  // Records that the text from begin to end holds a password literal.
  void AddSecretSpan(size_t begin, size_t end) { secretSpans_.emplace_back(begin, end); }

  // ---- Execution (src/query_statement.cpp) ----

  // Runs the prepared statement. paramDescriptors[i] and paramData give
  // parameter i: type, subtype, size, scale and offset from the descriptor,
  // the value at that offset after a flag byte (1 value, 0 NULL); a BLOB
  // parameter holds a 32-bit length and a pointer to the bytes after the
  // flag; when paramBlobs is given, a BLOB parameter's bytes are
  // paramBlobs[i] instead and its slot holds only the 32-bit length (the
  // form the data-set components use: bytes beside the block, never an
  // address). cursor receives the result cursor of a SELECT (nil otherwise);
  // planText the plan lines of the runs made with a plan, joined by CR LF:
  // the lines of the last 8 such runs stay, older ones are dropped.
  // The want flags only matter for a remote statement.
  //
  // INSERT ... SELECT, UPDATE and DELETE outside a transaction of the
  // caller run in a transaction of their own on the target table that is
  // committed every CommitInterval rows (COMMIT INTERVAL n, or by default
  // as many rows as fit twice the engine's table data buffer, at most its
  // buffer count) and at the end. A failure or an abort half-way rolls back
  // only the rows since the last of these commits: the earlier batches stay
  // changed, and RowsAffected counts them. Inside the caller's transaction
  // nothing is committed unless COMMIT INTERVAL is given (then the
  // caller's transaction is committed in steps and stays open), and
  // RowsAffected counts every row changed. After START TRANSACTION WITH a
  // list of tables, a data change on a table outside the list runs outside
  // that transaction: it is written at once and ROLLBACK does not undo it.
  void Execute(TDataCursor*& cursor, uint16_t paramCount, const TFieldDesc* const* paramDescriptors,
               const uint8_t* paramData, bool wantPlan, std::string& planText, bool wantProgress = false,
               bool wantDataLost = false, bool wantLog = false,
               std::span<const std::span<const uint8_t>> paramBlobs = {});
  TDataCursor* GetResultCursor() const;
  // Copies the result into a new table of the named database.
  void SaveResult(std::string_view databaseName, std::string_view tableName, bool wantProgress);

  double ExecutionTime() const { return executionTime_; }
  // Rows of a SELECT's result, or rows inserted, updated or deleted. After
  // an INSERT ... SELECT, UPDATE or DELETE that did not run inside a
  // transaction of the caller: the rows committed (see Execute).
  int32_t RowsAffected() const { return rowsAffected_; }
  // The last Execute was stopped by the query-progress callback (the
  // routine answered abort): the result or the changes are incomplete.
  bool Aborted() const { return aborted_; }
  bool ResultIsLive() const { return resultIsLive_; }
  // Why a SELECT prepared with SetRequestLive got a canned result; empty
  // when it is live, when no live result was asked for, and on a remote
  // statement (the server does not say).
  const std::string& CannedResultReason() const { return cannedReason_; }
  bool ResultOnSourceCursor() const { return resultOnSourceCursor_; }
  bool SelectStar() const { return selectStar_; }
  const std::string& TableName() const { return tableName_; }
  bool WantPlan() const { return wantPlan_; }
  std::vector<std::string>& PlanLines() { return planLines_; }

  // Callbacks: a null routine clears the slot.
  void SetQueryProgressCallback(void* context, TQueryProgressRoutine routine);
  void SetProgressCallback(void* context, TProgressRoutine routine);
  void SetSteppedProgressCallback(void* context, TSteppedProgressRoutine routine);
  void SetDataLostCallback(void* context, TDataLostRoutine routine);
  void SetLogCallback(void* context, TLogRoutine routine);
  // A data-lost routine is assigned: only then may a table operation of
  // the statement let records or values go.
  bool HasDataLostCallback() const { return dataLost_.Assigned(); }
  // Gives every assigned callback the new context.
  void SetCallbackThread(void* context);
  void DoQueryProgress(uint16_t percentDone, bool& abort);
  void DoProgress(uint16_t percentDone);
  void DoSteppedProgress(const std::string& step, uint16_t percentDone);
  void DoDataLost(TDataLostCause cause, const std::string& contextInfo, bool& continueOn, bool& stopAsking);
  void DoLog(const std::string& message);

  // The engine database; null for a parse-only statement.
  TDataDirectory* Directory() const { return database_.Directory(); }
  TDataSession& GetSession() const;
  uint16_t GetProgressStep() const;
  // Raises 11950 "SQL execution error - <message>" naming the database.
  [[noreturn]] void RaiseExecutionError(std::string_view message) const;

  // ---- Remote form (src/query_statement_remote.cpp) ----
  // The statement lives on the server of a remote session's database: it
  // is made, prepared, run and freed there; a SELECT's result is a result
  // cursor of the server that the client reads through its own cursor.
  bool IsRemote() const;
  uint32_t RemoteHandle() const { return remoteHandle_; }

  // ---- TSqlStatementService ----
  std::unique_ptr<TSqlQueryService> CreateQuery() override;
  void AddParameter(TExpToken& node) override;

 private:
  // The adapter of a statement made on an engine database.
  std::unique_ptr<TDirectorySqlDatabase> ownDatabase_;
  TSqlDatabase& database_;
  TExpressionParser parser_;
  TExpressionVerifier verifier_;
  std::unique_ptr<TDataQuery> query_;
  std::vector<TExpToken*> params_;
  std::vector<std::pair<size_t, size_t>> secretSpans_;
  bool requestLive_ = false;
  int32_t maxRowCount_ = -1;
  uint8_t kind_ = 0;
  // Prepare ran to its end on an engine database: Execute may run.
  bool prepared_ = false;
  double executionTime_ = 0;
  int32_t rowsAffected_ = 0;
  bool aborted_ = false;
  bool resultIsLive_ = false;
  std::string cannedReason_;
  bool resultOnSourceCursor_ = false;
  bool selectStar_ = false;
  std::string tableName_;
  bool wantPlan_ = false;
  std::vector<std::string> planLines_;
  // Where the plan lines of each kept run begin in planLines_.
  std::vector<size_t> planRunStarts_;
  TCursorCallback<TQueryProgressRoutine> queryProgress_;
  TCursorCallback<TProgressRoutine> progress_;
  TCursorCallback<TSteppedProgressRoutine> steppedProgress_;
  TCursorCallback<TDataLostRoutine> dataLost_;
  TCursorCallback<TLogRoutine> log_;

  // ---- Remote form (src/query_statement_remote.cpp) ----
  void CreateRemote(TDataDirectory& database);
  void FreeRemote() noexcept;
  void PrepareRemote(std::string_view text, int32_t line, int32_t column);
  void ExecuteRemote(TDataCursor*& cursor, uint16_t paramCount, const TFieldDesc* const* paramDescriptors,
                     const uint8_t* paramData, bool wantPlan, std::string& planText, bool wantProgress,
                     bool wantDataLost, bool wantLog, std::span<const std::span<const uint8_t>> paramBlobs);
  void SaveRemoteResult(std::string_view databaseName, std::string_view tableName, bool wantProgress);
  void OpenRemoteResult(TRemoteMessage& reply, int64_t serverVersion);
  void CloseRemoteResult() noexcept;
  bool ServeRemoteCallback(uint16_t kind, TRemoteMessage& callback, TRemoteMessage& answer);
  uint32_t remoteHandle_ = 0;
  int32_t remoteParamCount_ = 0;
  std::unique_ptr<TDataCursor> remoteResult_;
  TDataDirectory* remoteResultDatabase_ = nullptr;
};

}  // namespace korvex
