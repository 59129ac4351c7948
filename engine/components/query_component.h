// TKORVEXQuery: runs SQL text on one database and shows the result of a
// SELECT as an open data set.
//
// The text may be a script of statements separated by ";". The query
// splits it (a ";" inside quotes, square brackets or comments does not
// split), turns each ":name" marker (a plain name, a name in double quotes
// or in square brackets) into "?" and a parameter of that name, prepares
// each statement through the SQL engine's statement object with its line
// and column in the whole script (so errors name script positions),
// executes it with Params, and adds up RowsAffected and ExecutionTime.
// After a script Params shows the first statement's parameters again.
//
// ExecSQL runs the text; when the statement run last is a SELECT the query
// opens on its result. Opening (SetActive, Open) runs the text too and
// needs a result ("Error creating table handle" otherwise). An empty text
// raises "No SQL statement available".
//
// Errors: a failing statement goes to OnQueryError when it is assigned,
// whose action continues with the next statement, retries the failed one
// or aborts (silently: EAbort). Without a handler the error passes on. In
// both the abort and the unhandled case, a transaction the script started
// (START TRANSACTION) and did not end is rolled back first.
//
// Progress: OnQueryProgress during SELECT, INSERT, UPDATE and DELETE (its
// Abort stops the statement); the table-maintenance statements raise the
// maintenance events of the data set (ALTER TABLE: OnAlterProgress and
// OnDataLost, and so on). Without OnDataLost an alteration loses no record.
//
// Threads: used by the thread of its session.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/components/params.h"
#include "engine/components/table_component.h"

namespace korvex {

class TQueryStatement;

enum class TAbortAction : uint8_t { aaContinue, aaRetry, aaAbort };

class TKORVEXQuery : public TKORVEXDBDataSet {
 public:
  using TQueryNotifyEvent = std::function<void(TKORVEXQuery& sender)>;
  using TAbortProgressEvent = std::function<void(TKORVEXQuery& sender, uint16_t percentDone, bool& abort)>;
  using TAbortErrorEvent =
      std::function<void(TKORVEXQuery& sender, const std::exception_ptr& error, TAbortAction& action)>;

  TKORVEXQuery();
  ~TKORVEXQuery() override;

  // A changed text closes and unprepares the query and makes Params anew
  // from the first statement's markers (when ParamCheck).
  const std::string& SQL() const { return sql_; }
  void SetSQL(std::string_view text);
  TKORVEXParams& Params() { return params_; }
  // Copies the values of the parameters of the same name.
  void SetParams(const TKORVEXParams& params) { params_.AssignValues(params); }
  bool ParamCheck() const { return paramCheck_; }
  void SetParamCheck(bool on) { paramCheck_ = on; }
  bool RequestLive() const { return requestLive_; }
  void SetRequestLive(bool on);
  // -1: no limit.
  int32_t MaxRowCount() const { return maxRowCount_; }
  void SetMaxRowCount(int32_t value);
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool on);
  // A master whose fields feed the unbound parameters; refreshing the
  // master's record runs the query again.
  varnis::platform::TDataSet* DataSource() const;
  void SetDataSource(varnis::platform::TDataSet* master);
  bool RequestPlan() const { return requestPlan_; }
  void SetRequestPlan(bool on) { requestPlan_ = on; }
  const std::string& PlanText() const { return planText_; }
  int32_t RowsAffected() const { return rowsAffected_; }
  double ExecutionTime() const { return executionTime_; }
  std::string EngineVersion() const;
  // The current statement as prepared (markers as "?").
  const std::string& StatementText() const { return statementText_; }

  // Only while closed.
  void ExecSQL();
  bool Prepared() const { return statement_ != nullptr; }
  void Prepare();
  void UnPrepare() noexcept;
  void Disconnect() override;
  bool SetUsageFlag(int flag, bool value) override;

  // On the open result.
  void ImportTable(const std::string& fileName, char delimiter, bool readHeaders,
                   const std::vector<std::string>& fields, const std::string& dateFormat,
                   const std::string& timeFormat, char decimalSeparator) override;
  void ExportTable(const std::string& fileName, char delimiter, bool writeHeaders,
                   const std::vector<std::string>& fields, const std::string& dateFormat,
                   const std::string& timeFormat, char decimalSeparator) override;
  void LoadFromStream(const std::vector<uint8_t>& stream) override;
  void SaveToStream(std::vector<uint8_t>& stream) override;

  TAbortProgressEvent OnQueryProgress;
  TQueryNotifyEvent OnGetParams;
  TQueryNotifyEvent BeforeExecute;
  TQueryNotifyEvent AfterExecute;
  TAbortErrorEvent OnQueryError;

  // The master's record changed: run again.
  void RefreshFromMaster();

 protected:
  std::unique_ptr<TDataCursor> CreateCursor() override;
  void FreeCursor() override;
  bool GetCanModify() override;
  // A result asked for live that came back canned refuses every change.
  void InternalInitRecord() override;
  void InternalEdit() override;
  void InternalDelete() override;

 private:
  class TMasterLink;
  // Raises the refusal of changes to a canned result asked for live: the
  // changes would land only in the temporary result.
  void CheckResultTakesChanges() const;
  struct TSplitterPosition {
    size_t Position = 0;
    int32_t Line = 1;
    int32_t Column = 1;
    int32_t StartLine = 1;
    int32_t StartColumn = 1;
    size_t LineStart = 0;
  };
  // The next statement from the splitter position into statementText_;
  // false when it holds nothing but blanks and comments.
  bool SplitStatement(bool createParams);
  void ResetSplitter(bool createParams);
  void PrepareStatement();
  TDataCursor* RunStatements();
  void ExecuteCurrent(bool& startedTransaction, TDataCursor*& result);
  void FillParamsFromMaster();
  void RollBackScriptTransaction(bool startedTransaction);
  static void QueryProgressTrampoline(void* context, uint16_t percentDone, bool& abort);

  std::string sql_;
  TKORVEXParams params_;
  bool paramCheck_ = true;
  bool requestLive_ = false;
  int32_t maxRowCount_ = -1;
  bool readOnly_ = false;
  bool requestPlan_ = false;
  std::string planText_;
  int32_t rowsAffected_ = 0;
  double executionTime_ = 0;
  std::unique_ptr<TQueryStatement> statement_;
  std::string statementText_;
  TSplitterPosition position_;
  TSplitterPosition saved_;
  bool resultFromExecute_ = false;
  TDataCursor* heldResult_ = nullptr;
  std::unique_ptr<TMasterLink> masterLink_;
};

}  // namespace korvex
