// Running a prepared query: the sub-queries first, then the statement by
// its kind. A SELECT is live (the driving table's own cursor, the WHERE
// conditions installed on it as filters) or canned (the query's result
// table, emptied and filled on every run). The plan sections of the run go
// to the statement's plan lines when it collects a plan.
//
// INSERT, UPDATE and DELETE start here and run in src/query_modify.cpp;
// unlike SELECT, a run they were aborted in answers false as well. The
// definition and maintenance statements run in query_definition.cpp. The
// other kinds not run here yet are refused with 11950 naming the
// statement.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/database.h"
#include "engine/core/session.h"
#include "engine/expr/exp_tree.h"
#include "engine/sql/query.h"
#include "engine/sql/query_statement.h"
#include "engine/support/engine_error.h"
#include "engine/support/field_types.h"
#include "engine/support/literals.h"
#include "engine/support/os_system.h"
#include "engine/support/text_helpers.h"
#include "engine/support/value_convert.h"
#include "platform/core/byte_codec.h"

namespace korvex {

namespace {

constexpr size_t kPlanRuleWidth = 80;
// The value buffer of one source field: the largest stored value (a text
// or bytes field of 512 characters, a BCD) with room to spare.
constexpr size_t kFieldValueBuffer = 1024;

// Cuts trailing spaces, tabs, line breaks and other control characters. The cast to unsigned char
// matters: where char is signed, a byte above 127 of a non-ASCII letter would be negative, compare
// as less than a space and be cut off.
std::string TrimmedRight(std::string_view text) {
  size_t end = text.size();
  while (end > 0 && static_cast<unsigned char>(text[end - 1]) <= ' ') --end;
  return std::string(text.substr(0, end));
}

// The kind is the index into the table, so the order of the names must follow the numbers of the
// kQuery constants. A kind past the table gives "These", which still reads well in the one message
// that uses it: "These statements are not supported yet".
std::string_view KindName(uint8_t kind) {
  static constexpr std::array<std::string_view, 23> kNames = {
      "",           "SELECT",         "INSERT",         "UPDATE",        "DELETE",       "CREATE TABLE",
      "ALTER TABLE", "EMPTY TABLE",   "OPTIMIZE TABLE", "EXPORT TABLE",  "IMPORT TABLE", "VERIFY TABLE",
      "REPAIR TABLE", "UPGRADE TABLE", "DROP TABLE",    "RENAME TABLE",  "CREATE INDEX", "DROP INDEX",
      "START TRANSACTION", "ROLLBACK", "COMMIT",        "BACKUP",        "RESTORE"};
  return kind < kNames.size() ? kNames[kind] : std::string_view("These");
}

// The buffer must have room for four bytes. The cast keeps the bits of a negative number as they
// are.
void WriteInt32(uint8_t* value, int32_t number) {
  varnis::platform::EncodeFixed32(value, static_cast<uint32_t>(number));
}

// ---- Plan sections ----

void AddSection(TDataQuery& query, std::string_view title) {
  query.AddPlanLine(title);
  // The rule is as long as the title: "Result Set Generation" gets 21 dashes.
  query.AddPlanLine(std::string(title.size(), '-'));
  query.AddPlanLine("");
}

// Sub-queries and the parts of a set operation get a dashed block with their own text, the
// top-level query a double-ruled one with the whole statement. Execute writes the header before it
// runs the sub-queries, so their blocks stand inside the outer query's.
void WritePlanHeader(TDataQuery& query) {
  if (query.SubQueryRole != TSubQueryRole::kTopLevel || query.SetOperation != kSetNone) {
    query.AddPlanLine(std::string(kPlanRuleWidth, '-'));
    // The role is asked first, so a query that is both a sub-query and a part of a set operation
    // is titled "Sub-query".
    query.AddPlanLine(query.SubQueryRole != TSubQueryRole::kTopLevel
                          ? std::string("Sub-query")
                          : std::string(SetOperationName(query.SetOperation)) + " query");
    query.AddPlanLine(std::string(kPlanRuleWidth, '-'));
    query.AddPlanLine("");
    query.AddPlanLine(TrimmedRight(query.StatementText()));
    query.AddPlanLine("");
    return;
  }
  TQueryStatement& statement = *query.Statement;
  query.AddPlanLine(std::string(kPlanRuleWidth, '='));
  query.AddPlanLine("SQL statement (Executed with 4.29 Build 1)");
  query.AddPlanLine(std::string(kPlanRuleWidth, '='));
  query.AddPlanLine("");
  query.AddPlanLine(TrimmedRight(statement.EchoText(0, statement.Parser().GetText().size())));
  query.AddPlanLine("");
}

// Tests the same condition as WritePlanHeader, so that each block closes with the rule it opened
// with. The top-level form prints RowsAffected and ExecutionTime, so both must be set before the
// call.
void WritePlanFooter(TDataQuery& query) {
  if (query.SubQueryRole != TSubQueryRole::kTopLevel || query.SetOperation != kSetNone) {
    query.AddPlanLine(std::string(kPlanRuleWidth, '-'));
    query.AddPlanLine("");
    return;
  }
  query.AddPlanLine(std::string(kPlanRuleWidth, '='));
  // The engine's own literal form: a "." whatever the user's settings.
  query.AddPlanLine(">>>>> " + std::to_string(query.RowsAffected) + " rows affected in " +
                    FloatToEngineText(query.ExecutionTime) + " seconds");
  query.AddPlanLine(std::string(kPlanRuleWidth, '='));
}

// The line that names the index delivering the order of the driving table.
std::string IndexOrderLine(const TDataQuery& query) {
  // The first source table is used without a test: callers ask for this line only when a table
  // drives the query and one of its indexes gives the order.
  const TSourceTable& table = *query.FirstSourceTable();
  if (query.SubQueryRole == TSubQueryRole::kInCondition || query.SetOperation != kSetNone)
    return "Result set will be in physical record order for the table " + table.TableName;
  if (query.OrderByIndex == 0)
    return "Result set will be ordered by the primary index for the table " + table.TableName;
  std::string text =
      "Result set will be ordered by the secondary index " + table.Cursor->GetIndexDesc(query.OrderByIndex).Name();
  // The text up to the index name is cut to 110 characters. The 15 of " for the table " bring it
  // to 125 at most, and the table name follows uncut.
  if (text.size() > 110) text.resize(110);
  text += " for the table ";
  if (text.size() > 125) text.resize(125);
  return text + table.TableName;
}

// A live result reads the source table itself, so its order comes from one of that table's indexes
// and there is no temporary index to describe.
void WriteLivePlan(TDataQuery& query) {
  AddSection(query, "Result Set Generation");
  query.AddPlanLine("Result set will be live");
  query.AddPlanLine("");
  query.AddPlanLine("Result set will consist of one or more rows");
  query.AddPlanLine("");
  query.AddPlanLine(IndexOrderLine(query));
  query.AddPlanLine("");
}

std::string ResultFieldName(TDataCursor& result, int field) {
  return DecodeShortText(result.GetFieldDesc(field).Bytes().data() + kFieldDescNameOffset, 60);
}

// Runs before the result table is created and emptied, so it describes the indexes from the
// descriptors the result cursor already holds. The cases are tested in the order in which
// ExecuteSelect picks its generator (aggregate only, grouped, distinct, plain); a change to one
// order needs the same change in the other, or the plan tells of a different run.
void WriteCannedPlan(TDataQuery& query) {
  AddSection(query, "Result Set Generation");
  query.AddPlanLine("Result set will be canned");
  query.AddPlanLine("");
  TDataCursor& result = *query.ResultCursor;
  if (query.AggregateOnly) {
    query.AddPlanLine("Result set will consist of one grouped row");
    query.AddPlanLine("");
  } else if (query.HasGroupBy) {
    query.AddPlanLine("Result set will consist of one or more grouped rows");
    query.AddPlanLine("");
    query.AddPlanLine("Result set will be grouped by the following column(s) using a temporary index:");
    query.AddPlanLine("");
    // The grouping index is the first secondary index of the result. Its descriptor is read only
    // when the cursor has one.
    if (result.GetSecondaryIndexCount() >= 1) {
      const TIndexDesc& group = result.GetIndexDesc(1);
      for (int i = 0; i < group.FieldCount(); ++i) {
        const int16_t field = group.FieldNumber(i);
        if (field > 0) query.AddPlanLine(ResultFieldName(result, field));
      }
    }
    query.AddPlanLine("");
    if (query.HavingGiven && query.HavingExpression != nullptr) {
      query.AddPlanLine("The expression:");
      query.AddPlanLine("");
      query.AddPlanLine(ExpressionToText(query.HavingExpression.get()));
      query.AddPlanLine("");
      query.AddPlanLine("will be applied to each grouped row in the result set after the result set is generated");
      query.AddPlanLine("");
    }
  } else if (query.Distinct) {
    query.AddPlanLine("Result set will consist of one or more distinct rows");
    query.AddPlanLine("");
    query.AddPlanLine(
        "Duplicate result set rows will be removed using a temporary index on all of the result set columns");
    query.AddPlanLine("");
  } else {
    query.AddPlanLine("Result set will consist of one or more rows");
    query.AddPlanLine("");
  }
  // Either an index of the driving table delivers the rows already sorted, or the result sorts
  // them with its own index 0, whose fields are listed below with their directions.
  if (query.HasOrderBy && query.OrderByIndexUsable) {
    query.AddPlanLine(IndexOrderLine(query));
    query.AddPlanLine("");
  } else if (query.HasOrderBy) {
    query.AddPlanLine(query.OrderByNoCase
                          ? "Result set will be ordered by the following column(s) using a case-insensitive "
                            "temporary index:"
                          : "Result set will be ordered by the following column(s) using a case-sensitive "
                            "temporary index:");
    query.AddPlanLine("");
    const TIndexDesc& order = result.GetIndexDesc(0);
    for (int i = 0; i < order.FieldCount(); ++i) {
      const int16_t field = order.FieldNumber(i);
      if (field <= 0) continue;
      query.AddPlanLine(ResultFieldName(result, field) + (order.FieldDescending(i) ? " DESC" : " ASC"));
    }
    query.AddPlanLine("");
  } else if (query.HasGroupBy && !query.AggregateOnly) {
    query.AddPlanLine("Result set will be ordered by the temporary index created for the grouping");
    query.AddPlanLine("");
  }
  if (!query.SetQueries.empty()) {
    query.AddPlanLine("Result set will be merged with another result set by the UNION, INTERSECT, or EXCEPT "
                      "operations, and any distinct merging will use a temporary index");
    query.AddPlanLine("");
  }
}

// ---- The kinds ----

// The first steps of a SELECT run and of INSERT, UPDATE and DELETE.
void StartRun(TDataQuery& query) {
  query.CostAccumulated = 0;
  query.AccumulatedCost = 0;
  // A prepared query can run many times, so the filters and candidate row conditions of the last
  // run go before this one sets up its own. While HasCandidateRowConditions is 0, the row loop
  // leaves those conditions out.
  query.ResetExecutionState();
  query.HasCandidateRowConditions = 0;
  query.CandidateRowConditions.reset();
  // Without parameters the trees keep the binding of the preparation. With them, a parameter may
  // have another type than in the last run, so the types of the conditions are worked out again.
  // The flag 1 lets NULL pass the type check of the WHERE and joined-row conditions, since a
  // parameter may be NULL now.
  if (query.Statement->ParamCount() > 0) {
    // The parameters' new types and values are bound into the trees.
    if (query.HasWhere) query.VerifyWhere(1);
    if (query.HasJoinedRowConditions) query.VerifyJoinedRowConditions(1);
    if (query.MultipleTables) query.VerifyJoinConditions(1);
  }
  query.WriteTablesInvolvedPlan();
  query.RefreshFunctionTables();
}

// Answers false only when a generator was aborted; a live result generates nothing and so answers
// true. Executed and RowsAffected are set in both cases, and after an abort RowsAffected counts
// the rows stored so far.
bool ExecuteSelect(TDataQuery& query) {
  const bool plan = query.WantPlan();
  TDataCursor& result = *query.ResultCursor;
  bool completed = true;
  if (query.ResultOnSourceCursor) {
    if (plan) WriteLivePlan(query);
    if (query.HasWhere) {
      query.WriteWherePlanHeader();
      query.ApplyWhere(0);
    }
    result.SetToBegin();
  } else {
    if (plan) WriteCannedPlan(query);
    query.CreatePendingResultTable();
    // On a second run the table still has the rows, and perhaps filters, of the first. Both must
    // go before a row is added, or old rows would mix with the new.
    if (!result.Filters().empty()) result.DropFilter(nullptr);
    result.EmptyTemporaryTable();
    // The index that is active while the rows are generated depends on the shape of the result. It
    // is only for the filling: the default index takes its place once the rows are complete.
    if (query.Distinct) {
      result.SetIndexName("Distinct");
    } else if (query.HasGroupBy) {
      result.SetIndexName(query.AggregateOnly ? "" : "GroupBy");
    } else if (query.SubQueryRole == TSubQueryRole::kInCondition || query.SetOperation != kSetNone) {
      result.SetActiveIndex(255);
    } else {
      result.SetIndexName("");
    }
    if (query.HasWhere) {
      query.WriteWherePlanHeader();
      query.ApplyWhere(1);
    }
    // When an index of the driving table delivers the ORDER BY, the join order stays as it is:
    // with another table in front, the rows would no longer arrive in that index's order.
    if (query.MultipleTables && !(query.HasOrderBy && query.OrderByIndexUsable)) query.OptimizeJoinOrder();
    if (query.HasWhere) query.ApplyWhere(0);
    query.WriteScanExpressionPlan();
    query.WriteJoinExecutionPlan();
    // AggregateOnly comes before HasGroupBy because both can be set at once, as the choice of
    // index above also shows. Tested the other way round, a query with a single aggregate row
    // would go to the grouped generator.
    if (query.AggregateOnly) {
      completed = query.GenerateAggregateRow();
    } else if (query.HasGroupBy) {
      completed = query.GenerateGroupedRows();
    } else if (query.Distinct) {
      completed = query.GenerateDistinctRows();
    } else if (query.SelectIdentity) {
      completed = query.GenerateIdentityRow();
    } else {
      completed = query.GenerateRows();
    }
    // The parts' own results are complete by now, since Execute ran them before this query.
    query.MergeSetQueries();
    result.Resync();
    // The empty name selects the primary index, which carries the ORDER BY of a sorted result. The
    // cursor is then set before the first row, so the caller reads from the start and in order.
    result.SetIndexName("");
    result.SetToBegin();
  }
  // Counted after the merge, so the rows that a set operation added or removed are taken into
  // account.
  query.RowsAffected = result.GetRecordCount();
  query.Executed = 1;
  return completed;
}

// The state of the transaction is checked before each command, so that a wrong order of commands
// ends in an error that names the database. Execute sends only the three transaction kinds here,
// so the default case is COMMIT.
void ExecuteTransaction(TDataQuery& query) {
  TQueryStatement& statement = *query.Statement;
  TDataDirectory* database = statement.Directory();
  // The next line uses the pointer, so this relies on RaiseExecutionError not returning.
  if (database == nullptr) statement.RaiseExecutionError("The statement has no database");
  const std::string name = database->GetDisplayName();
  switch (query.Kind) {
    case kQueryStartTransaction:
      if (database->InTransaction())
        statement.RaiseExecutionError("Transaction already in progress for " + name + " database");
      database->StartTransaction(false, query.TransactionTables.get());
      break;
    case kQueryRollback:
      if (!database->InTransaction())
        statement.RaiseExecutionError("No transaction in progress for " + name + " database");
      database->Rollback(false);
      break;
    default:
      if (!database->InTransaction())
        statement.RaiseExecutionError("No transaction in progress for " + name + " database");
      database->Commit(query.CommitFlush != 0, true, false);
      break;
  }
}

// Restores the result cursor's keep-RecordIDs flag when a generator ends,
// also on failure.
class TKeepRecordIDs {
 public:
  // With on false the flag is left as it is, not cleared. Its value is noted first in either case,
  // so the destructor can put it back without knowing which case it was.
  TKeepRecordIDs(TDataCursor& cursor, bool on) : cursor_(cursor), before_(cursor.Modes.KeepRecordIDs) {
    if (on) cursor_.Modes.KeepRecordIDs = true;
  }
  ~TKeepRecordIDs() { cursor_.Modes.KeepRecordIDs = before_; }
  TKeepRecordIDs(const TKeepRecordIDs&) = delete;
  TKeepRecordIDs& operator=(const TKeepRecordIDs&) = delete;

 private:
  TDataCursor& cursor_;
  bool before_;
};

// The result cursor's active index, given back on every path.
class TActiveIndexScope {
 public:
  // Must be built before the index is changed, as it notes the number of the index active at that
  // moment.
  explicit TActiveIndexScope(TDataCursor& cursor) : cursor_(cursor), index_(cursor.ActiveIndex().Number()) {}
  ~TActiveIndexScope() {
    // An exception that leaves a destructor ends the program, so a failure to set the index back
    // is dropped here, even when no other error is under way.
    try {
      cursor_.SetActiveIndex(index_);
    } catch (...) {
      // The error that ended the work is the one that counts.
    }
  }
  TActiveIndexScope(const TActiveIndexScope&) = delete;
  TActiveIndexScope& operator=(const TActiveIndexScope&) = delete;

 private:
  TDataCursor& cursor_;
  int index_;
};

}  // namespace

// ---- The run ------------------------------------------------------------------------------

bool TDataQuery::Execute(TDataCursor*& cursor) {
  // The clock starts before the sub-queries run, so the time of the outer query includes theirs.
  const uint32_t start = GetTickCountValue();
  const bool plan = WantPlan();
  if (plan) WritePlanHeader(*this);
  // A data change that a sub-query's abort ends changed no row.
  if (Kind == kQueryInsert || Kind == kQueryUpdate || Kind == kQueryDelete) RowsAffected = 0;
  // Sub-queries and set parts run first because the statement's conditions and the merge read
  // their results. Each of these runs overwrites the caller's cursor. If one is aborted, the whole
  // run answers false at once, before the statement itself starts and without a plan footer.
  for (const auto& subQuery : SubQueries) {
    if (!subQuery->Execute(cursor)) return false;
  }
  for (const auto& part : SetQueries) {
    if (!part->Execute(cursor)) return false;
  }
  // Clears what the sub-queries left in the cursor, so that only a SELECT hands one back; for the
  // other kinds the caller gets null.
  cursor = nullptr;
  bool completed = true;
  switch (Kind) {
    case kQuerySelect:
      StartRun(*this);
      completed = ExecuteSelect(*this);
      cursor = ResultCursor;
      break;
    case kQueryInsert:
    case kQueryUpdate:
    case kQueryDelete:
      StartRun(*this);
      // StartRun binds the parameters into the conditions only; the values to be assigned have
      // trees of their own and are verified again here.
      if (Statement->ParamCount() > 0) VerifyAssignmentValues(1);
      // An INSERT with a sub-query takes its rows from that query's result, which the loop above
      // has filled; one without takes them from its VALUES.
      completed = Kind == kQueryUpdate   ? ExecuteUpdate()
                  : Kind == kQueryDelete ? ExecuteDelete()
                  : SubQueries.empty()   ? ExecuteInsertValues()
                                         : ExecuteInsertSelect();
      break;
    case kQueryStartTransaction:
    case kQueryRollback:
    case kQueryCommit:
      ExecuteTransaction(*this);
      break;
    case kQueryCreateTable:
    case kQueryAlterTable:
    case kQueryEmptyTable:
    case kQueryOptimizeTable:
    case kQueryExportTable:
    case kQueryImportTable:
    case kQueryVerifyTable:
    case kQueryRepairTable:
    case kQueryUpgradeTable:
    case kQueryDropTable:
    case kQueryRenameTable:
    case kQueryCreateIndex:
    case kQueryDropIndex:
      ExecuteDefinition();
      break;
    default:
      // For a kind that has a name but no case here the message reads, for example, "BACKUP
      // statements are not supported yet".
      Statement->RaiseExecutionError(std::string(KindName(Kind)) + " statements are not supported yet");
  }
  const uint32_t end = GetTickCountValue();
  // Ticks are milliseconds: from 1500 to 3250 gives 1.75 seconds. If no tick has passed, or the
  // counter has wrapped round and end is the smaller number, the time is 0.
  ExecutionTime = end > start ? TicksElapsed(start, end) / 1000.0 : 0;
  if (plan) WritePlanFooter(*this);
  return completed;
}

void TDataQuery::WriteScanExpressionPlan() {
  // These are the conditions that ForEachAcceptedRow evaluates on every joined row; without them
  // the section is left out.
  if (!WantPlan() || !HasJoinedRowConditions || JoinedRowConditions == nullptr) return;
  AddSection(*this, "Scan Expression Execution");
  AddPlanLine("The expression:");
  AddPlanLine("");
  AddPlanLine(ExpressionToText(JoinedRowConditions.get()));
  AddPlanLine("");
  AddPlanLine("is UN-OPTIMIZED and will be applied to each candidate row in the result set as the result "
              "set is generated");
  AddPlanLine("");
}

// Puts the joins and tables back to their state before a run: no filters from joins or conditions,
// no table at its end, and the plan of each join marked as not yet written, so a rerun that
// collects a plan describes its joins again.
void TDataQuery::ResetExecutionState() {
  for (const auto& table : SourceTables) {
    for (const auto& join : table->Joins) {
      join->DropFilter();
      join->PlanWritten = 0;
    }
  }
  DropConditionFilters();
  for (const auto& table : SourceTables) table->AtEof = 0;
}

// ---- The row loop -------------------------------------------------------------------------

bool TDataQuery::ForEachAcceptedRow(const std::function<bool()>& onRow, bool resumeAfterRow) {
  // Walks the joined rows and hands each accepted one to onRow, which returns false to end the
  // walk early. That is no abort: the answer is false only when the progress callback asked to
  // stop. Without a source table onRow is not called and only the final progress is reported.
  TSourceTable* driving = FirstSourceTable();
  const int32_t total = driving != nullptr ? driving->Cursor->GetRecordCount() : 0;
  int32_t step = 1;
  uint16_t reported = 0;
  bool abort = false;
  if (driving != nullptr && FirstJoinedRow()) {
    // Progress counts records of the driving table, not joined rows, since only their total is
    // known beforehand. The first record is noted here, so step goes up when the walk leaves a
    // record and stands for the records done: 50 of 200 make 25 percent.
    int32_t lastRecord = driving->Cursor->GetPhysicalRecNo();
    while (!abort) {
      const int32_t record = driving->Cursor->GetPhysicalRecNo();
      if (record != lastRecord) {
        lastRecord = record;
        const double percent = total > 0 ? std::round(static_cast<double>(step) / total * 100.0) : 100.0;
        // Clamped before the cast, because a walk that meets more records than were counted at the
        // start goes above 100, and a double outside the range of uint16_t must not be converted.
        const auto done = static_cast<uint16_t>(std::clamp(percent, 0.0, 65535.0));
        // Reports only after a full progress step: with a step of 10 and 20 last reported, 29 is
        // passed over and 30 is reported.
        if (done >= GetProgressStep() + reported) {
          ReportQueryProgress(done, abort);
          reported = done;
        }
        ++step;
      }
      const bool accepted = !((HasJoinedRowConditions && !MatchesJoinedRowConditions()) ||
                              (HasCandidateRowConditions && !MatchesCandidateRowConditions()));
      bool goOn = true;
      // The progress report above may have set abort; the current row is then not handed on,
      // though its BLOBs are still released.
      const bool kept = accepted && !abort;
      if (kept) goOn = onRow();
      // Done for rejected rows too, as their conditions may have opened BLOBs, and before the walk
      // moves on, because the release needs the record that is still in the buffer.
      ReleaseSourceBlobs();
      if (!goOn || abort) break;
      // Resuming is for callers whose onRow may disturb the position of the walk. A rejected row
      // was not handed to onRow, so the walk simply goes on from it.
      if (!(kept && resumeAfterRow ? ResumeJoinedRow() : NextJoinedRow())) break;
    }
  }
  // Also reached when onRow ended the walk early. The callback can still abort at this last
  // report, and the answer is then false although the rows are done.
  if (!abort && reported != 100) ReportQueryProgress(100, abort);
  return !abort;
}

namespace {

// The rows a result in a temporary order keeps: TOP's count, and the row
// limit too, which then cannot stop the walk (a later row may sort first).
int32_t KeptRowLimit(const TDataQuery& query) {
  // A negative number means no limit. With TOP 10 and a row limit of 5, a sorted result keeps 5;
  // with no TOP it keeps 5 as well. An unsorted result keeps TOP's count here, and RowLimitReached
  // applies the row limit by ending the walk.
  int32_t limit = query.TopCount;
  const bool sorted = query.HasOrderBy && !query.OrderByIndexUsable && query.SetQueries.empty();
  if (sorted && query.MaxRowCount >= 0 && (limit < 0 || query.MaxRowCount < limit)) limit = query.MaxRowCount;
  return limit;
}

}  // namespace

bool TDataQuery::GenerateRows() {
  TDataCursor& result = *ResultCursor;
  TSourceTable* driving = FirstSourceTable();
  // A result row can take over the RecordID of its source only if it comes from exactly one
  // record, so a join cannot keep them.
  const bool keepIds = driving != nullptr && SourceTables.size() == 1 && result.HasDefaultPrimaryIndex();
  TKeepRecordIDs keep(result, keepIds);
  // The driving table is walked in the order of the index, so the rows arrive sorted.
  // RowLimitReached relies on this when it stops the walk at the limit.
  if (HasOrderBy && OrderByIndexUsable && driving != nullptr) driving->Cursor->SetActiveIndex(OrderByIndex);
  std::vector<uint8_t> row(result.RecordSize(), 0);
  std::vector<uint8_t> work(result.RecordSize(), 0);
  // AppendTopRow is needed only where a limit applies to this query's own rows and no source index
  // sorts them. With set parts the limit cannot be applied before the merge, so all rows are
  // stored.
  const bool plainAppend = KeptRowLimit(*this) == -1 || !SetQueries.empty() || (HasOrderBy && OrderByIndexUsable);
  // The BLOBs a row opened for writing are in the table once it is stored.
  const bool blobs = result.GetBlobFieldCount() > 0;
  int32_t count = 0;
  return ForEachAcceptedRow([&] {
    // Tested before the row is written, against the rows already stored: a limit of 0 stores none,
    // and for a limit of 10 the walk fetches an eleventh row before it stops.
    if (RowLimitReached(count)) return false;
    // The buffer is used again for every row. Without a fresh start, a column that
    // WriteSourceColumns skips would keep the value of the row before.
    result.InitRecord(row.data());
    WriteSourceColumns(row.data());
    if (HasComputedColumns) WriteComputedColumns(row.data());
    if (keepIds) TDataCursor::SetRecordID(row.data(), TDataCursor::GetRecordID(driving->RecordBuffer.data()));
    if (plainAppend) {
      result.AppendRecord(row.data(), false, true, true, true, false);
    } else {
      AppendTopRow(row.data(), work.data());
    }
    if (blobs) result.FreeAllBlobs(true);
    // Counts the rows offered, not those kept. The two differ only when AppendTopRow turns rows
    // away or drops them, and in that sorted case RowLimitReached does not use the count.
    ++count;
    return true;
  });
}

// Stores one row whose first column is the session's last autoincrement value. No table is walked,
// so there is nothing to abort.
bool TDataQuery::GenerateIdentityRow() {
  TDataCursor& result = *ResultCursor;
  std::vector<uint8_t> row(result.RecordSize(), 0);
  result.InitRecord(row.data());
  uint8_t value[4];
  WriteInt32(value, Statement->GetSession().LastAutoIncValue);
  result.SetFieldValue(1, row.data(), value, false, false);
  result.AppendRecord(row.data(), false, true, false, false, false);
  return true;
}

bool TDataQuery::RowLimitReached(int32_t count) const {
  // The row limit counts result rows: the walk stops early only where the
  // rows arrive in the result's order.
  if (MaxRowCount >= 0 && count >= MaxRowCount && (!HasOrderBy || OrderByIndexUsable)) return true;
  // TOP can stop the walk only if each accepted row becomes one result row in final order.
  // Grouping, DISTINCT and HAVING change the number of rows, set parts add or remove some later,
  // and a temporary sort may put a later row first.
  return TopCount != -1 && SetQueries.empty() && !HasHaving && !HavingGiven && !HasGroupBy && !Distinct &&
         (!HasOrderBy || OrderByIndexUsable) && count == TopCount;
}

void TDataQuery::AppendTopRow(uint8_t* row, uint8_t* work) {
  TDataCursor& result = *ResultCursor;
  TActiveIndexScope restore(result);
  // Index 0 holds the ORDER BY columns, so both the search and the end of the table below follow
  // the result's order.
  result.SetActiveIndex(0);
  const int32_t limit = KeptRowLimit(*this);
  if (result.GetRecordCount() < limit) {
    result.AppendRecord(row, true, true, true, true, false);
    return;
  }
  // Where the row would stand among the kept rows: it stays only when it
  // sorts before the last of them, which then goes.
  const bool found = result.FindNearest(row, static_cast<int32_t>(OrderByFields.size()));
  // Whether an equal row exists makes no difference; only the position where the search leaves the
  // cursor is used.
  static_cast<void>(found);
  // With a limit of 3 and the kept rows 10, 20, 30 in ascending order, 15 lands on 20 at position
  // 2 and goes on; 35 sorts after all of them and is turned away. With a limit of 0 the table is
  // empty and nothing is stored.
  if (result.GetRecordCount() == 0 || limit < result.GetRecNo() || result.GetRecNo() <= 0) return;
  // The new row goes in before the last one leaves, so the table holds one row above the limit for
  // a moment. In the example 30 is then the last row and is deleted, which leaves 10, 15, 20.
  result.AppendRecord(row, true, true, true, true, false);
  result.SetToEnd();
  // The row to delete is read into the second buffer, so the caller's row is not overwritten.
  if (result.GetPriorRecord(work) == TDataCursor::kRecordDelivered) result.DeleteRecord(work, false);
}

// ---- Result records -----------------------------------------------------------------------

void TDataQuery::WriteSourceColumns(uint8_t* row) {
  TDataCursor& result = *ResultCursor;
  std::array<uint8_t, kFieldValueBuffer> value{};
  for (const auto& owned : ResultFields) {
    const TResultField& column = *owned;
    // These are not plain copies of a source column: WriteComputedColumns fills the computed ones,
    // and a value over aggregates is not known from a single row.
    if (column.Computed || column.OverAggregates) continue;
    const int field = column.ColumnNo;
    if (column.CountAll) {
      // COUNT(*) counts every row.
      WriteInt32(value.data(), 1);
      result.SetFieldValue(field, row, value.data(), false, false);
      continue;
    }
    TSourceTable* table = column.SourceTable;
    // A column whose table has no current record keeps what InitRecord put there.
    if (table == nullptr || table->Cursor == nullptr || table->RecordBuffer.empty()) continue;
    TDataCursor& source = *table->Cursor;
    const TFieldDesc& desc = source.GetTableFieldDesc(column.SourceFieldNo);
    const uint8_t* record = table->RecordBuffer.data();
    bool isNull = true;
    if (column.AggregateKind == kAggregateCount) {
      // A count needs to know NULL or not, never the value (a BLOB stays
      // closed).
      source.ReadFieldValue(desc, record, nullptr, isNull);
      // This row's share of the count: 1 for a value, 0 for NULL.
      WriteInt32(value.data(), isNull ? 0 : 1);
      result.SetFieldValue(field, row, value.data(), false, false);
      continue;
    }
    if (desc.Type() == kFieldBlob || column.ResultType == kFieldBlob || column.AggregateKind != kAggregateNone) {
      // Through a value node: BLOB contents, LIST texts and the first
      // value of an aggregate with its helper columns.
      TExpToken node;
      // The node gets by hand the table, field number and type that binding would give it, so the
      // ordinary column reader can fill it. That reader uses neither of its first two arguments,
      // hence the nulls.
      node.Kind = kTokenColumnName;
      node.Source = table;
      node.FieldNo = column.SourceFieldNo;
      node.DataType = desc.Type();
      node.SubType = desc.Subtype();
      node.Scale = desc.StorageScale();
      GetSourceColumnValue(nullptr, nullptr, node);
      if (desc.Type() == kFieldBlob && node.IsNull == 0 && desc.Subtype() != kSubtypeMemo &&
          column.ResultType != kFieldBlob && node.Size == 0)
        node.IsNull = 1;
      StoreResultValue(column, row, node, true);
      continue;
    }
    source.ReadFieldValue(desc, record, value.data(), isNull);
    if (isNull) {
      result.SetFieldValue(field, row, nullptr, false, false);
      continue;
    }
    const TFieldDesc& target = result.GetFieldDesc(field);
    // Strings may differ in size without a conversion, as their text ends at its zero. For other
    // types the size is part of the format: a 2-byte integer copied into a 4-byte column would
    // bring two stray bytes along.
    if (target.Type() != desc.Type() || target.StorageScale() != desc.StorageScale() ||
        (target.Type() != kFieldString && target.StorageSize() != desc.StorageSize())) {
      // A column widened for the parts of a set operation.
      ValueFit fit = ValueFit::kExact;
      // Converts in place within the buffer. Anything but an exact fit is an error, so a value
      // that would be rounded or cut stops the statement instead of changing without notice.
      if (!ConvertFieldValue(desc.Type(), desc.StorageSize(), desc.StorageScale(), target.Type(),
                             target.StorageSize(), target.StorageScale(), value.data(), value.size(), &fit) ||
          fit != ValueFit::kExact)
        Statement->RaiseExecutionError("The value of the column " + column.ResultName +
                                       " does not fit the type of the result column");
    }
    result.SetFieldValue(field, row, value.data(), false, false);
  }
}

void TDataQuery::ReleaseSourceBlobs() {
  if (!HasBlobResultColumns) return;
  for (const auto& table : SourceTables) {
    // Skips tables without a cursor, a current record or an open BLOB, so a row whose BLOBs were
    // not read costs next to nothing here.
    if (table->Cursor == nullptr || table->RecordBuffer.empty() || table->Cursor->OpenBlobCount() == 0) continue;
    table->Cursor->SyncBlobHandles(table->RecordBuffer.data(), false, true);
    table->Cursor->FreeAllBlobs(true);
  }
}

}  // namespace korvex
