// The preparation of a parsed query: its sub-queries and set-operation
// parts first (the deepest first), then the query by its kind.
//
// A SELECT opens its tables, binds and types its expressions and decides
// whether its result is live (the table's own cursor) or canned (a result
// table of its own). Built here: SELECT over one or several tables (the
// join graph of src/query_join_graph.cpp), INSERT, UPDATE and DELETE
// (src/query_prepare_modify.cpp) and the transaction statements, which
// need no preparation; the definition and maintenance statements are
// prepared in query_prepare_definition.cpp. The other kinds are refused
// when they are executed.
//
// A sub-query cannot refer to a column of its outer query (it runs before
// any outer row exists): the outer query's tables are opened before its
// sub-queries are prepared, so that the column binding recognises such a
// column, qualified or not, and refuses it with 11949.
#include <string>

#include "engine/core/data_table.h"
#include "engine/expr/exp_tree.h"
#include "engine/sql/query.h"
#include "engine/sql/query_statement.h"

namespace korvex {

namespace {

bool SourceTablesOpen(const TDataQuery& query) {
  for (const auto& table : query.SourceTables) {
    if (table->Cursor == nullptr || !table->Cursor->IsOpen()) return false;
  }
  return true;
}

void OpenSourceTablesOnce(TDataQuery& query) {
  if (!query.SourceTables.empty() && SourceTablesOpen(query)) return;
  query.OpenSourceTables();
}

// A canned result is ordered by its own index: the ORDER BY items and the
// RecordID after them. An ORDER BY it cannot hold is refused, never cut.
void RefuseLongResultOrder(TDataQuery& query) {
  constexpr size_t kRoom = kMaxIndexKeyFields - 1;
  if (!query.HasOrderBy || query.OrderByFields.size() <= kRoom) return;
  const TExpToken* at = query.OrderByFields[kRoom]->Expression.get();
  query.Statement->Verifier().RaiseErrorAt(at != nullptr ? at->Line : 0, at != nullptr ? at->Column : 0,
                                           "Maximum number of ORDER BY columns (" + std::to_string(kRoom) +
                                               ") exceeded");
}

}  // namespace

void TDataQuery::PrepareStatement() {
  if (Kind >= kQueryCreateTable && Kind <= kQueryDropIndex) return PrepareDefinition();
  // Only what this engine runs is prepared; Execute refuses the rest.
  const bool changesData = Kind == kQueryInsert || Kind == kQueryUpdate || Kind == kQueryDelete;
  if (Kind != kQuerySelect && !changesData) return;
  // The target of a data change opens writable before the sub-queries that
  // may read it.
  if (changesData || !SubQueries.empty()) OpenSourceTablesOnce(*this);
  for (const auto& subQuery : SubQueries) subQuery->PrepareStatement();
  for (const auto& part : SetQueries) part->PrepareStatement();
  switch (Kind) {
    case kQueryInsert: PrepareInsert(); break;
    case kQueryUpdate: PrepareUpdate(); break;
    case kQueryDelete: PrepareDelete(); break;
    default: PrepareSelect(); break;
  }
}

void TDataQuery::PrepareSelect() {
  if (SelectIdentity) {
    CreateResultCursor();
    CreateResultTable();
    return;
  }
  if (Distinct && HasGroupBy) Distinct = 0;
  OpenSourceTablesOnce(*this);
  VerifySelectList();
  if (!HasGroupBy) {
    if (HavingGiven) {
      TExpToken* at = FindLastPositionedToken(HavingExpression.get());
      Statement->Verifier().RaiseErrorAt(at != nullptr ? at->Line : 0, at != nullptr ? at->Column : 0,
                                         "A GROUP BY clause must exist in order to use the HAVING clause");
    }
    AggregateOnly = IsAggregateOnly() ? 1 : 0;
    if (AggregateOnly) HasGroupBy = 1;
    OptimizableAggregate = CanOptimizeAggregate() ? 1 : 0;
  }
  if (HasOrderBy) VerifyOrderBy();
  MatchOrderByIndex();

  const std::string_view canned = CannedResultReason();
  if (canned.empty()) {
    ResultIsLive = 1;
    ResultOnSourceCursor = 1;
    if (HasWhere) {
      VerifyWhere(1);
      ExtractJoinConditions();
    }
    TSourceTable& first = *FirstSourceTable();
    if (SubQueryRole == TSubQueryRole::kTopLevel && SetOperation == kSetNone) {
      // The table's cursor now carries a result set: the table counts it
      // as one of its cursors, and closing the cursor gives the count back.
      first.Cursor->Modes.ResultCursor = true;
      first.Cursor->Table().AddCursorRef();
    }
    OpenFunctionTables();
    DefineLiveResultFields();
    ResultCursor = first.Cursor.get();
    const bool physical = SubQueryRole == TSubQueryRole::kInCondition || SetOperation != kSetNone;
    ResultCursor->SetActiveIndex(physical ? 255 : OrderByIndex);
    return;
  }

  ResultIsLive = 0;
  CannedReason = RequestLive ? std::string(canned) : std::string();
  ResultOnSourceCursor = 0;
  AllocateSourceRecordBuffers();
  ChainSourceTables();
  ApplyJoinClauses(1);
  ReverseRightOuterJoins();
  if (TopCount == -1) {
    OrderByIndexUsable = 0;
  } else {
    MatchOrderByIndex();
  }
  RefuseLongResultOrder(*this);
  if (HasWhere) {
    VerifyWhere(1);
    ExtractJoinConditions();
  }
  if (HasHaving) {
    VerifyHaving(false);
    BindHavingAggregates();
    VerifyHaving(true);
  }
  SortSourceTablesByLevel();
  RenumberSourceTables();
  RemoveRedundantJoins();
  if (HasGroupBy && !AggregateOnly) {
    VerifyGroupBy();
  } else if (Distinct) {
    VerifyDistinct();
  }
  if (HasJoinedRowConditions) VerifyJoinedRowConditions(1);
  if (MultipleTables) {
    VerifyJoinConditions(1);
    SplitJoinConditions();
    if (HasWhere) ExtractJoinConditions();
  }
  CreateResultCursor();
  CreateResultTable();
  OpenFunctionTables();
}

}  // namespace korvex
