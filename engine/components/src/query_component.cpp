// The query component: the statement splitter, preparation, the statement
// loop, and the database component's Execute.
#include "engine/components/query_component.h"

#include <cctype>

#include "engine/components/database_component.h"
#include "engine/components/engine_component.h"
#include "engine/components/engine_text.h"
#include "engine/components/src/engine_boundary.h"
#include "engine/sql/query.h"
#include "engine/sql/query_statement.h"
#include "platform/core/database_error.h"

namespace korvex {

using varnis::platform::EAbort;
using varnis::platform::EDatabaseError;
using varnis::platform::TDataSet;
using varnis::platform::TField;

namespace {

// Decides which characters may continue an unquoted parameter name after a colon. Bytes from 0x80
// up count too, so the bytes of a multi-byte letter stay in the name. The cast matters because
// std::isalnum is undefined for a negative char.
bool IsNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '!' || c == '$' || c == '@' ||
         static_cast<unsigned char>(c) >= 0x80;
}

}  // namespace

// Forwards the master's events to the query. It holds a plain reference, so the link must not
// receive events once the query is being torn down.
class TKORVEXQuery::TMasterLink final : public varnis::platform::TDataLink {
 public:
  explicit TMasterLink(TKORVEXQuery& query) : query_(query) {}

 protected:
  void ActiveChanged() override { query_.RefreshFromMaster(); }
  void DataSetScrolled(int) override { query_.RefreshFromMaster(); }
  // A null field means the record as a whole changed. A change to a single field passes that field
  // and does not run the query again.
  void RecordChanged(TField* field) override {
    if (field == nullptr) query_.RefreshFromMaster();
  }

 private:
  TKORVEXQuery& query_;
};

TKORVEXQuery::TKORVEXQuery() : masterLink_(std::make_unique<TMasterLink>(*this)) {}

TKORVEXQuery::~TKORVEXQuery() {
  // The master is let go first, so that no event from it can try to reopen the query while it is
  // closing.
  masterLink_->SetDataSet(nullptr);
  Disconnect();
}

std::string TKORVEXQuery::EngineVersion() const { return std::string(kEngineVersionText); }

// ---- Properties ----------------------------------------------------------------------------

void TKORVEXQuery::SetSQL(std::string_view text) {
  if (text == sql_) return;
  // The open result and the prepared statement belong to the old text, so both go before the text
  // is replaced. Setting an equal text leaves them alone.
  Disconnect();
  sql_ = text;
  ResetSplitter(paramCheck_);
}

void TKORVEXQuery::SetRequestLive(bool on) {
  if (on == requestLive_) return;
  CheckInactive();
  requestLive_ = on;
  // The live request is handed to the statement before it is prepared, so a statement prepared
  // under the old setting cannot be kept.
  UnPrepare();
}

void TKORVEXQuery::SetMaxRowCount(int32_t value) {
  maxRowCount_ = value;
  // Unlike the live request, the limit may change at any time: it is stored for later statements
  // and passed on to one already prepared.
  if (statement_) statement_->SetMaxRowCount(value);
}

void TKORVEXQuery::SetReadOnly(bool on) {
  if (on == readOnly_) return;
  CheckInactive();
  readOnly_ = on;
}

bool TKORVEXQuery::GetCanModify() { return TKORVEXDataSet::GetCanModify() && !readOnly_; }

// Refuses a change only when a live result was asked for and the prepared SELECT did not deliver
// one. Other cases return silently and are left to the inherited methods. The insert, edit and
// delete hooks call this before the inherited step, so a refusal leaves the record state
// untouched.
void TKORVEXQuery::CheckResultTakesChanges() const {
  if (!requestLive_ || !statement_ || statement_->Kind() != kQuerySelect || statement_->ResultIsLive()) return;
  const std::string& reason = statement_->CannedResultReason();
  throw EDatabaseError("The result of the query is not live, so it takes no changes: " +
                       (reason.empty() ? std::string("the server returned a copy of the rows") : reason));
}

void TKORVEXQuery::InternalInitRecord() {
  CheckResultTakesChanges();
  TKORVEXDBDataSet::InternalInitRecord();
}

void TKORVEXQuery::InternalEdit() {
  CheckResultTakesChanges();
  TKORVEXDBDataSet::InternalEdit();
}

void TKORVEXQuery::InternalDelete() {
  CheckResultTakesChanges();
  TKORVEXDBDataSet::InternalDelete();
}

TDataSet* TKORVEXQuery::DataSource() const { return masterLink_->DataSet(); }

void TKORVEXQuery::SetDataSource(TDataSet* master) {
  if (master == this) throw EDatabaseError("Circular data links are not allowed");
  masterLink_->SetDataSet(master);
}

// Runs the detail query again for the master's current record. Closing and opening leads through
// RunStatements, where FillParamsFromMaster reads the new values. A closed query stays closed, and
// a master that has been closed leaves the present result standing.
void TKORVEXQuery::RefreshFromMaster() {
  TDataSet* master = masterLink_->DataSet();
  if (!Active() || master == nullptr || !master->Active()) return;
  DisableControls();
  try {
    Close();
    Open();
  } catch (...) {
    // Each DisableControls needs its EnableControls, also when the reopening fails.
    EnableControls();
    throw;
  }
  EnableControls();
}

// ---- Splitting -----------------------------------------------------------------------------

void TKORVEXQuery::ResetSplitter(bool createParams) {
  position_ = TSplitterPosition{};
  SplitStatement(createParams);
}

// Cuts the next statement out of sql_ from position_ on and leaves it in statementText_, with each
// parameter replaced by a question mark. Returns false when only blanks, comments or a semicolon
// were found. The position before the cut stays in saved_, which lets RunStatements cut the same
// statement again for a retry.
bool TKORVEXQuery::SplitStatement(bool createParams) {
  saved_ = position_;
  TSplitterPosition& p = position_;
  p.StartLine = p.Line;
  // Columns count from 1. In "SELECT 1;", a line feed and "SELECT 2", the semicolon is at offset 8
  // and the line feed at 9. The first cut ends with Position and LineStart both 10, so the second
  // statement starts at column 1 of the next line.
  p.StartColumn = static_cast<int32_t>(p.Position - p.LineStart) + 1;
  const std::string& text = sql_;
  const size_t end = text.size();
  std::string out;
  std::vector<std::string> names;
  bool content = false;

  // Copies one character, counting lines (CR, LF, CR LF).
  auto take = [&] {
    const char c = text[p.Position++];
    out.push_back(c);
    // In a CR LF pair the CR counts the line and the LF does not, as the character before it is a
    // CR. Both move LineStart, so columns restart after the LF.
    if (c == '\r' || (c == '\n' && !(p.Position >= 2 && text[p.Position - 2] == '\r'))) ++p.Line;
    if (c == '\r' || c == '\n') p.LineStart = p.Position;
  };
  // Looking past the end yields a null character, which matches none of the characters compared
  // with it, so the look-ahead needs no bounds checks of its own.
  auto at = [&](size_t i) { return i < end ? text[i] : '\0'; };
  // Blanks and comments from the position on; true when any was copied.
  auto blanksAndComments = [&] {
    bool any = false;
    while (p.Position < end) {
      const char c = text[p.Position];
      if (static_cast<unsigned char>(c) < 33) {
        take();
      } else if (c == '-' && at(p.Position + 1) == '-') {
        while (p.Position < end && text[p.Position] != '\r' && text[p.Position] != '\n') take();
      } else if (c == '/' && at(p.Position + 1) == '*') {
        take();
        take();
        while (p.Position < end && !(text[p.Position] == '*' && at(p.Position + 1) == '/')) take();
        if (p.Position < end) {
          take();
          take();
        }
      } else {
        break;
      }
      any = true;
    }
    return any;
  };
  // Copies a quoted piece whole, so a semicolon or colon inside it neither ends the statement nor
  // starts a parameter. A doubled quote stays inside: 'it''s' is one piece. Brackets know no
  // doubling and end at the first closing one. Without a closing character the piece runs to the
  // end of the text.
  auto quoted = [&](char close) {
    take();
    while (p.Position < end) {
      if (text[p.Position] == close) {
        if (close != ']' && at(p.Position + 1) == close) {
          take();
          take();
          continue;
        }
        take();
        return;
      }
      take();
    }
  };

  while (p.Position < end) {
    // Blanks and comments are copied, not dropped, but do not count as content.
    if (blanksAndComments()) continue;
    const char c = text[p.Position];
    if (c == ';') {
      // The semicolon is skipped and not copied. The blanks and comments behind it go with this
      // statement, so after the last one the position reaches the end of the text and
      // RunStatements sees that nothing follows.
      ++p.Position;
      blanksAndComments();
      break;
    }
    content = true;
    if (c == '\'' || c == '"') {
      quoted(c);
    } else if (c == '[') {
      quoted(']');
    } else if (c == ':') {
      // The colon and the name are left out of the statement text. A name may be plain, in double
      // quotes or in brackets, so :id gives id and :"a""b" gives a"b, with the doubled quote
      // reduced to one.
      ++p.Position;
      std::string name;
      const char first = at(p.Position);
      if (first == '"' || first == '[') {
        const char close = first == '"' ? '"' : ']';
        ++p.Position;
        while (p.Position < end) {
          const char n = text[p.Position];
          if (n == close) {
            if (close == '"' && at(p.Position + 1) == '"') {
              name.push_back('"');
              p.Position += 2;
              continue;
            }
            ++p.Position;
            break;
          }
          name.push_back(n);
          ++p.Position;
        }
      } else {
        while (p.Position < end && IsNameChar(text[p.Position])) name.push_back(text[p.Position++]);
      }
      if (!name.empty()) names.push_back(std::move(name));
      out.push_back('?');
    } else {
      take();
    }
  }
  p.Column = static_cast<int32_t>(p.Position - p.LineStart) + 1;
  statementText_ = std::move(out);

  if (createParams) {
    // The list is built anew in the order of the markers, with one entry for each named marker,
    // and then replaces the old one. Values survive by name, so a script's next statement, or a
    // changed text, keeps those already set.
    TKORVEXParams fresh;
    for (const std::string& name : names) {
      TKORVEXParam& param = fresh.Add(name);
      // When a name occurs again, the lookup finds the earlier entry, and only that one takes over
      // the old value. For :a, :b, :a the list has three entries and the third stays fresh.
      if (fresh.FindParam(name) != &param) continue;
      if (TKORVEXParam* old = params_.FindParam(name)) param.Assign(*old);
    }
    params_.Assign(fresh);
  }
  return content;
}

// ---- Preparation ---------------------------------------------------------------------------

void TKORVEXQuery::Prepare() {
  CheckInactive();
  PrepareStatement();
}

// Prepares statementText_ unless a statement already exists. An existing one is kept without
// comparing texts, so whoever changes the text must call UnPrepare first.
void TKORVEXQuery::PrepareStatement() {
  if (statement_) return;
  bool blank = true;
  for (const char c : statementText_) {
    // Characters up to the space count as blank, the same limit the splitter uses.
    if (static_cast<unsigned char>(c) >= 33) blank = false;
  }
  if (blank) throw EDatabaseError("No SQL statement available");
  // The prepared statement holds the database (usage flag 1) until it is
  // unprepared.
  const bool held = TKORVEXDBDataSet::SetUsageFlag(1, true);
  try {
    auto statement = std::make_unique<TQueryStatement>(EngineDirectory());
    statement->SetRequestLive(requestLive_);
    statement->SetMaxRowCount(maxRowCount_);
    const std::string text = ToEngineText(statementText_, "the SQL text");
    // The start line and column of the cut are passed along with the text, since the engine sees
    // only one statement out of a longer script.
    CallEngine([&] { statement->Prepare(text, position_.StartLine, position_.StartColumn); });
    // The member is set only after preparation succeeded, so a failure leaves no half-prepared
    // statement behind.
    statement_ = std::move(statement);
  } catch (...) {
    // The flag is given back only if this call set it.
    if (!held) TKORVEXDBDataSet::SetUsageFlag(1, false);
    throw;
  }
}

void TKORVEXQuery::UnPrepare() noexcept {
  if (!statement_) return;
  statement_.reset();
  // The result cursor belonged to the statement that has just been freed, so the pointer to it
  // must not remain.
  heldResult_ = nullptr;
  try {
    // The inherited method is called directly, because the override below may itself call
    // UnPrepare.
    TKORVEXDBDataSet::SetUsageFlag(1, false);
  } catch (...) {
    // Handing the database back cannot be refused here.
  }
}

void TKORVEXQuery::Disconnect() {
  CloseQuietly();
  UnPrepare();
}

bool TKORVEXQuery::SetUsageFlag(int flag, bool value) {
  // The statement goes when nothing but itself would hold the database.
  if (!value && flag != 1 && flag >= 0 && flag <= 15) {
    const auto bit = static_cast<uint16_t>(1u << flag);
    // Flag 1 has the bit value 2 and is left out of the count, being the statement's own hold.
    // With flags 0 and 1 set, clearing 0 leaves nothing else and the statement goes. With flag 2
    // set as well, it stays. A flag that was not set changes nothing here.
    if ((UsageFlags() & bit) != 0 && (UsageFlags() & ~bit & ~uint16_t{2}) == 0) UnPrepare();
  }
  return TKORVEXDBDataSet::SetUsageFlag(flag, value);
}

// ---- The statement loop ----------------------------------------------------------------------

void TKORVEXQuery::QueryProgressTrampoline(void* context, uint16_t percentDone, bool& abort) {
  auto& self = *static_cast<TKORVEXQuery*>(context);
  if (self.OnQueryProgress) self.OnQueryProgress(self, percentDone, abort);
}

// Gives each parameter without a value of its own the master's field of the same name. A bound
// parameter keeps its value.
void TKORVEXQuery::FillParamsFromMaster() {
  TDataSet* master = masterLink_->DataSet();
  if (master == nullptr || !master->Active()) return;
  for (int i = 0; i < params_.Count(); ++i) {
    TKORVEXParam& param = params_.Items(i);
    if (param.Bound()) continue;
    param.AssignField(master->FieldByName(param.Name()));
    // Fetched again at the next execution.
    param.SetBound(false);
  }
}

// Prepares and runs the current statement: connects the events that suit its kind, fills the
// parameters, executes and adds up the totals. The result is set only when the run succeeded and
// was not aborted, so the caller must clear an older one itself after an exception.
void TKORVEXQuery::ExecuteCurrent(bool& startedTransaction, TDataCursor*& result) {
  PrepareStatement();
  TQueryStatement& statement = *statement_;
  const uint8_t kind = statement.Kind();
  bool progress = false;
  bool dataLost = false;
  bool log = false;
  switch (kind) {
    case kQuerySelect:
    case kQueryInsert:
    case kQueryUpdate:
    case kQueryDelete:
      if (OnQueryProgress) statement.SetQueryProgressCallback(this, &QueryProgressTrampoline);
      progress = static_cast<bool>(OnQueryProgress);
      if (params_.Count() > 0 && OnGetParams) OnGetParams(*this);
      // The master comes after OnGetParams, so values the handler binds take precedence over the
      // master's fields.
      FillParamsFromMaster();
      break;
    case kQueryAlterTable:
    case kQueryCreateIndex:
      if (kind == kQueryAlterTable && OnAlterProgress)
        statement.SetProgressCallback(this, &ProgressTrampoline<&TKORVEXDataSet::OnAlterProgress>);
      if (kind == kQueryCreateIndex && OnIndexProgress)
        statement.SetProgressCallback(this, &ProgressTrampoline<&TKORVEXDataSet::OnIndexProgress>);
      // Without a handler nothing may be lost.
      if (OnDataLost) statement.SetDataLostCallback(this, &DataLostTrampoline);
      progress = kind == kQueryAlterTable ? static_cast<bool>(OnAlterProgress) : static_cast<bool>(OnIndexProgress);
      dataLost = static_cast<bool>(OnDataLost);
      break;
    case kQueryOptimizeTable:
    case kQueryExportTable:
    case kQueryImportTable: {
      TProgressEvent TKORVEXDataSet::*event = kind == kQueryOptimizeTable ? &TKORVEXDataSet::OnOptimizeProgress
                                              : kind == kQueryExportTable ? &TKORVEXDataSet::OnExportProgress
                                                                          : &TKORVEXDataSet::OnImportProgress;
      progress = static_cast<bool>(this->*event);
      if (progress) {
        statement.SetProgressCallback(this, kind == kQueryOptimizeTable
                                                ? &ProgressTrampoline<&TKORVEXDataSet::OnOptimizeProgress>
                                            : kind == kQueryExportTable
                                                ? &ProgressTrampoline<&TKORVEXDataSet::OnExportProgress>
                                                : &ProgressTrampoline<&TKORVEXDataSet::OnImportProgress>);
      }
      break;
    }
    case kQueryVerifyTable:
      if (OnVerifyProgress)
        statement.SetSteppedProgressCallback(this, &SteppedProgressTrampoline<&TKORVEXDataSet::OnVerifyProgress>);
      if (OnVerifyLog) statement.SetLogCallback(this, &LogTrampoline<&TKORVEXDataSet::OnVerifyLog>);
      progress = static_cast<bool>(OnVerifyProgress);
      log = static_cast<bool>(OnVerifyLog);
      break;
    case kQueryRepairTable:
      if (OnRepairProgress)
        statement.SetSteppedProgressCallback(this, &SteppedProgressTrampoline<&TKORVEXDataSet::OnRepairProgress>);
      if (OnRepairLog) statement.SetLogCallback(this, &LogTrampoline<&TKORVEXDataSet::OnRepairLog>);
      progress = static_cast<bool>(OnRepairProgress);
      log = static_cast<bool>(OnRepairLog);
      break;
    case kQueryUpgradeTable:
      if (OnUpgradeProgress)
        statement.SetSteppedProgressCallback(this, &SteppedProgressTrampoline<&TKORVEXDataSet::OnUpgradeProgress>);
      if (OnUpgradeLog) statement.SetLogCallback(this, &LogTrampoline<&TKORVEXDataSet::OnUpgradeLog>);
      progress = static_cast<bool>(OnUpgradeProgress);
      log = static_cast<bool>(OnUpgradeLog);
      break;
    // The flag belongs to the whole script, not to this statement. RunStatements uses it to decide
    // whether a failing script has a transaction of its own to roll back.
    case kQueryStartTransaction: startedTransaction = true; break;
    case kQueryRollback:
    case kQueryCommit: startedTransaction = false; break;
    default: break;
  }
  // Removes the callbacks however the run ends. The statement can outlive this call, and a later
  // run connects only events that have a handler then, so an old callback would otherwise stay in
  // place.
  struct Disconnect {
    TQueryStatement& statement;
    ~Disconnect() {
      statement.SetQueryProgressCallback(nullptr, nullptr);
      statement.SetProgressCallback(nullptr, nullptr);
      statement.SetSteppedProgressCallback(nullptr, nullptr);
      statement.SetDataLostCallback(nullptr, nullptr);
      statement.SetLogCallback(nullptr, nullptr);
    }
  } disconnect{statement};

  if (BeforeExecute) BeforeExecute(*this);
  planText_.clear();
  // The block is built after BeforeExecute, so that handler can still change parameter values. It
  // must live until Execute returns, as the engine is given pointers into it.
  const TParamBlock block = params_.BuildParamBlock();
  TDataCursor* cursor = nullptr;
  std::string plan;
  try {
    CallEngine([&] {
      statement.Execute(cursor, block.Count(), block.Pointers.data(), block.Values.data(), requestPlan_, plan,
                        progress, dataLost, log, block.BlobSpans);
    });
  } catch (...) {
    // Rows changed before the failure still count. The total runs over the whole script: an INSERT
    // of 3 rows and an UPDATE of 5 give 8.
    rowsAffected_ += statement.RowsAffected();
    throw;
  }
  rowsAffected_ += statement.RowsAffected();
  executionTime_ += statement.ExecutionTime();
  planText_ = plan;
  // A run stopped from OnQueryProgress is no result: a SELECT's rows are
  // only those read so far, and the statements after it must not run.
  if (statement.Aborted()) throw EAbort();
  result = cursor;
}

// Acts only when the script itself started a transaction and the database is still in one, so a
// transaction the application began before the script is left to it.
void TKORVEXQuery::RollBackScriptTransaction(bool startedTransaction) {
  TKORVEXDatabase* database = Database();
  if (startedTransaction && database != nullptr && database->InTransaction()) database->Rollback();
}

// Runs the statements of the text one after another and returns the cursor of the last one, or
// null if it gave none. The first statement has already been cut by ResetSplitter, so the loop
// executes first and splits afterwards.
TDataCursor* TKORVEXQuery::RunStatements() {
  rowsAffected_ = 0;
  executionTime_ = 0;
  if (sql_.empty()) throw EDatabaseError("No SQL statement available");
  const size_t end = sql_.size();
  TAbortAction action = TAbortAction::aaContinue;
  bool script = false;
  bool first = true;
  bool startedTransaction = false;
  TDataCursor* result = nullptr;
  const bool createParams = paramCheck_;
  try {
    while (action != TAbortAction::aaAbort) {
      try {
        ExecuteCurrent(startedTransaction, result);
      } catch (const EAbort&) {
        // The caller's own abort ends the script; it is no error to handle.
        result = nullptr;
        RollBackScriptTransaction(startedTransaction);
        throw;
      } catch (...) {
        result = nullptr;
        const std::exception_ptr error = std::current_exception();
        if (!OnQueryError) {
          RollBackScriptTransaction(startedTransaction);
          throw;
        }
        // The handler chooses how to go on through action. Abort rolls back and ends with EAbort,
        // continue moves on to the next statement, and retry repeats this one.
        OnQueryError(*this, error, action);
        if (action == TAbortAction::aaAbort) {
          RollBackScriptTransaction(startedTransaction);
          throw EAbort();
        }
        // Only the position is put back here. The split further down then cuts the same statement
        // again, and the loop prepares and runs it anew.
        if (action == TAbortAction::aaRetry) position_ = saved_;
      }
      if (first) {
        first = false;
        // Text left after the first statement makes this a script. "SELECT 1;" followed by blanks
        // is not one, as the splitter has already moved to the end.
        if (position_.Position < end) script = true;
      }
      if (AfterExecute) AfterExecute(*this);
      if (position_.Position >= end) break;
      if (!SplitStatement(createParams)) break;
      heldResult_ = nullptr;
      // PrepareStatement keeps any statement it finds, so without this the next round would run
      // the previous statement again. It also frees the previous result.
      UnPrepare();
    }
  } catch (...) {
    if (script) ResetSplitter(createParams);
    throw;
  }
  if (result != nullptr && result->IsReadOnly()) readOnly_ = true;
  // The splitter stands at the script's last statement. Going back to the first makes the next run
  // begin at the start, with the matching parameters.
  if (script) ResetSplitter(createParams);
  return result;
}

// Runs the text and opens the dataset if the last statement was a SELECT with a result. Usage flag
// 0 holds the database meanwhile and stays set while the dataset is open.
void TKORVEXQuery::ExecSQL() {
  CheckInactive();
  SetUsageFlag(0, true);
  try {
    TDataCursor* result = RunStatements();
    if (statement_ && statement_->Kind() == kQuerySelect && result != nullptr) {
      heldResult_ = result;
      // Tells CreateCursor to take heldResult_ instead of running the statements a second time. It
      // must be true only during this Open, hence the reset on both ways out.
      resultFromExecute_ = true;
      try {
        Open();
      } catch (...) {
        resultFromExecute_ = false;
        throw;
      }
      resultFromExecute_ = false;
      return;
    }
  } catch (...) {
    // If the dataset did become active before the error, the flag still belongs to it and is kept.
    if (!Active()) SetUsageFlag(0, false);
    throw;
  }
  // Without an open result the hold ends here. If no other flag is set, SetUsageFlag also drops
  // the statement, even one prepared beforehand through Prepare.
  SetUsageFlag(0, false);
}

std::unique_ptr<TDataCursor> TKORVEXQuery::CreateCursor() {
  // A plain Open runs the whole text here, while an Open from ExecSQL picks up the result already
  // at hand.
  TDataCursor* cursor = resultFromExecute_ ? heldResult_ : RunStatements();
  heldResult_ = nullptr;
  // The statement owns the result cursor; FreeCursor hands it back
  // without freeing it.
  return std::unique_ptr<TDataCursor>(cursor);
}

void TKORVEXQuery::FreeCursor() {
  std::unique_ptr<TDataCursor> cursor = TakeCursor();
  (void)cursor.release();
}

// ---- Transfers on the result -------------------------------------------------------------------

void TKORVEXQuery::ImportTable(const std::string& fileName, char delimiter, bool readHeaders,
                               const std::vector<std::string>& fields, const std::string& dateFormat,
                               const std::string& timeFormat, char decimalSeparator) {
  // The transfers work on the open result's cursor, so the dataset must be active before Cursor()
  // is dereferenced.
  CheckActive();
  ImportFromFile(*Cursor(), fileName, delimiter, readHeaders, fields, dateFormat, timeFormat, decimalSeparator);
}

void TKORVEXQuery::ExportTable(const std::string& fileName, char delimiter, bool writeHeaders,
                               const std::vector<std::string>& fields, const std::string& dateFormat,
                               const std::string& timeFormat, char decimalSeparator) {
  CheckActive();
  ExportToFile(*Cursor(), fileName, delimiter, writeHeaders, fields, dateFormat, timeFormat, decimalSeparator);
}

void TKORVEXQuery::LoadFromStream(const std::vector<uint8_t>& stream) {
  CheckActive();
  LoadCursorFromStream(*Cursor(), stream);
}

void TKORVEXQuery::SaveToStream(std::vector<uint8_t>& stream) {
  CheckActive();
  SaveCursorToStream(*Cursor(), stream);
}

// ---- The database component's Execute --------------------------------------------------------

int TKORVEXDatabase::Execute(std::string_view sql, const TKORVEXParams* params, TKORVEXQuery* query) {
  // Runs the text on this database and returns the rows affected. With a query passed in, a
  // SELECT's result stays open in it. Without one, a temporary query is used and its result goes
  // with it on return, so only the count remains.
  Open();
  std::unique_ptr<TKORVEXQuery> made;
  if (query == nullptr) {
    made = std::make_unique<TKORVEXQuery>();
    query = made.get();
  }
  // ExecSQL refuses an active dataset, so a result left from earlier use is closed first.
  query->Close();
  query->SetSessionName(SessionName());
  query->SetDatabaseName(DatabaseName());
  query->SetSQL(sql);
  // The values come after the text, because SetSQL splits a new text and may rebuild the parameter
  // list.
  if (params != nullptr) query->Params().Assign(*params);
  query->ExecSQL();
  return query->RowsAffected();
}

}  // namespace korvex
