// The join order of a run: the walk reads every row of the driving table
// and reaches the others through their joins, so a driving table with
// fewer visible rows (counted through the WHERE filters already installed)
// means fewer refreshes of the join filters. OptimizeJoinOrder tries to
// make such a table the driving table by turning the inner-join chain
// around, and keeps the change only when the join conditions stay as
// optimisable as they were and each still refers only to its target and
// the tables on the walk's path to it (its source and the tables above).
// At most as many attempts as there are tables; a table tried and given
// back is not tried again in the same run.
#include <algorithm>
#include <string>

#include "engine/core/data_cursor.h"
#include "engine/sql/query.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/src/query_expr_nodes.h"
#include "engine/support/text_helpers.h"

namespace korvex {

namespace {

using namespace query_nodes;

constexpr std::string_view kCrLf = "\r\n";

int32_t VisibleRows(const TSourceTable& table) { return table.Cursor->GetRecordCount(); }

std::string TableWords(const TSourceTable& table) {
  return table.TableName + " table (" + table.CorrelationName + ")";
}

// The best table to drive the walk: the candidate with the fewest visible
// rows, the earlier on equal counts; nil when there is none.
TSourceTable* BestCandidate(const TDataQuery& query) {
  const TSourceTable* first = query.FirstSourceTable();
  const bool dataChange = query.Kind == kQueryUpdate || query.Kind == kQueryDelete;
  TSourceTable* best = nullptr;
  int32_t bestRows = 0;
  for (const auto& owned : query.SourceTables) {
    TSourceTable& table = *owned;
    if (dataChange && (&table == first || query.FindJoinRoot(table) == first)) continue;
    if (!query.HasInnerJoinParent(table)) continue;
    if (query.IsJoinedThroughKind(kJoinLeftOuter, query.FindJoinParent(kJoinInner, table))) continue;
    const auto& tried = query.TriedDrivingTables;
    if (std::find(tried.begin(), tried.end(), &table) != tried.end()) continue;
    const int32_t rows = VisibleRows(table);
    if (best == nullptr || rows < bestRows) {
      best = &table;
      bestRows = rows;
    }
  }
  return best;
}

// The table the walk reaches the table from, through a join of any kind;
// nil for the driving table and for a table nothing joins to.
TSourceTable* WalkParent(const TDataQuery& query, const TSourceTable& table) {
  for (uint8_t kind : {kJoinInner, kJoinLeftOuter, kJoinRightOuter, kJoinCartesian}) {
    if (TSourceTable* parent = query.FindJoinParent(kind, table)) return parent;
  }
  return nullptr;
}

// True when the table is the source or one of the tables above it. Only
// those stay on their current row while the target steps, so only those
// may feed the target's join filter.
bool OnPathTo(const TDataQuery& query, const TSourceTable& table, const TSourceTable& source) {
  const TSourceTable* at = &source;
  // Never longer than the list of tables, whatever the graph.
  for (size_t steps = 0; at != nullptr && steps <= query.SourceTables.size(); ++steps) {
    if (at == &table) return true;
    at = WalkParent(query, *at);
  }
  return false;
}

// True when every table of the query that the join condition reads, other
// than the target, is on the path to the join's source. A condition that
// reads a table beside the source (reached through another branch) would
// keep a filter built from that table's earlier row.
bool ReadsOnlyJoinPath(const TDataQuery& query, const TExpToken* expr, const TSourceTable& source,
                       const TSourceTable& target) {
  if (expr == nullptr) return true;
  const TExpToken& node = *expr;
  if (node.Kind == kTokenColumnName) {
    const auto* table = dynamic_cast<const TSourceTable*>(node.Source);
    // Columns of other queries are judged by the level check.
    if (table == nullptr || table->Query != &query || table == &target) return true;
    return OnPathTo(query, *table, source);
  }
  if (IsUnaryNode(node)) return ReadsOnlyJoinPath(query, node.Left, source, target);
  if (IsBinaryNode(node))
    return ReadsOnlyJoinPath(query, node.Left, source, target) && ReadsOnlyJoinPath(query, node.Right, source, target);
  if (IsArgumentNode(node)) {
    return std::all_of(node.Arguments.begin(), node.Arguments.end(),
                       [&](const TExpToken* argument) { return ReadsOnlyJoinPath(query, argument, source, target); });
  }
  return true;
}

}  // namespace

bool TDataQuery::HasBetterDrivingTable() {
  if (NoJoinOptimize != 0) return false;
  for (const auto& table : SourceTables) {
    if (table->TableFilter != nullptr) return false;
  }
  TSourceTable* first = FirstSourceTable();
  TSourceTable* candidate = BestCandidate(*this);
  return candidate != nullptr && candidate != first && VisibleRows(*candidate) < VisibleRows(*first);
}

TSourceTable* TDataQuery::ChooseDrivingTable() {
  TSourceTable* previous = FirstSourceTable();
  TSourceTable* candidate = BestCandidate(*this);
  if (candidate != nullptr && candidate != previous && VisibleRows(*candidate) < VisibleRows(*previous)) {
    ReverseJoin(kJoinInner, *candidate);
    RenumberSourceTables();
  }
  return previous;
}

void TDataQuery::MakeDrivingTable(TSourceTable& table) {
  ReverseJoin(kJoinInner, table);
  RenumberSourceTables();
}

bool TDataQuery::JoinLevelsValid() {
  for (const auto& table : SourceTables) {
    for (const auto& join : table->Joins) {
      if (join->Condition == nullptr) continue;
      if (!ColumnsWithinLevel(join->Condition.get(), join->Target->Level)) return false;
      if (!ReadsOnlyJoinPath(*this, join->Condition.get(), *table, *join->Target)) return false;
    }
  }
  return true;
}

uint8_t TDataQuery::EstimateJoinOptimization() {
  uint8_t level = 2;
  for (const auto& table : SourceTables) {
    for (const auto& join : table->Joins) {
      if (join->Condition == nullptr) continue;
      std::vector<TJoin::TOrigin> origins;
      TExpTree rewritten = join->BuildFilterExpression(join->Condition.get(), origins);
      join->OptimizeLevel = join->Target->Cursor->OptimizeFilter(*rewritten, false);
      level = TDataCursor::CombineAndOptimizeLevels(level, join->OptimizeLevel);
    }
  }
  return level;
}

std::string TDataQuery::DescribeJoins() const {
  std::string text;
  if (const TSourceTable* driving = FirstSourceTable()) text = "The driver table is the " + TableWords(*driving);
  for (const auto& source : SourceTables) {
    for (const auto& join : source->Joins) {
      const TSourceTable& target = *join->Target;
      text += std::string(kCrLf) + std::string(kCrLf);
      text += "The " + TableWords(*source) + " is joined to the " + TableWords(target);
      const bool hasCondition = join->Condition != nullptr;
      const bool hasFilter = target.TableFilter != nullptr;
      if (join->Kind == kJoinCartesian) {
        text += " with a " + std::string(JoinKindName(kJoinCartesian));
        continue;
      }
      text += " with the " + std::string(JoinKindName(join->Kind)) + " expression:" + std::string(kCrLf) +
              std::string(kCrLf);
      if (hasCondition) text += ExpressionToText(join->Condition.get());
      if (hasCondition && hasFilter) text += " AND ";
      if (hasFilter) text += ExpressionToText(target.TableFilter.get());
    }
  }
  return text;
}

void TDataQuery::OptimizeJoinOrder() {
  const bool plan = WantPlan();
  const uint8_t before = EstimateJoinOptimization();
  if (plan) {
    AddPlanLine("Join Ordering");
    AddPlanLine("-------------");
    AddPlanLine("");
    AddPlanLine(DescribeJoins());
    AddPlanLine("");
    if (NoJoinOptimize == 0) {
      AddPlanLine("Optimizer will attempt to re-order the joins to a more optimal order");
      AddPlanLine("Use the NOJOINOPTIMIZE clause at the end of the SQL statement to force the optimizer to leave "
                  "the joins in their declared order");
      AddPlanLine("");
    }
  }
  bool attempted = false;
  bool improved = false;
  TriedDrivingTables.clear();
  for (size_t attempt = 0; attempt < SourceTables.size() && !improved; ++attempt) {
    if (!HasBetterDrivingTable()) continue;
    attempted = true;
    TSourceTable* previous = ChooseDrivingTable();
    TriedDrivingTables.push_back(FirstSourceTable());
    const uint8_t after = EstimateJoinOptimization();
    if ((before == 2 && after < 2) || (before == 1 && after == 0)) {
      MakeDrivingTable(*previous);
      continue;
    }
    if (JoinLevelsValid()) {
      improved = true;
    } else {
      MakeDrivingTable(*previous);
    }
  }
  TriedDrivingTables.clear();
  if (!plan) return;
  if (attempted && improved) {
    AddPlanLine("Optimized Join Ordering");
    AddPlanLine("-----------------------");
    AddPlanLine("");
    AddPlanLine(DescribeJoins());
    AddPlanLine("");
  } else if (!attempted && NoJoinOptimize != 0) {
    AddPlanLine("The joins have not been attempted to be optimized due to the inclusion of the NOJOINOPTIMIZE "
                "clause");
    AddPlanLine("");
  } else {
    AddPlanLine("The joins are already in optimal order and cannot be optimized any further");
    AddPlanLine("");
  }
}

void TDataQuery::WriteJoinExecutionPlan() {
  if (!WantPlan() || MultipleTables == 0) return;
  AddPlanLine("Join Execution");
  AddPlanLine("--------------");
  AddPlanLine("");
  if (JoinOptimizeCosts != 0) {
    AddPlanLine("Costs ARE being taken into account when executing this join");
    AddPlanLine("Remove the JOINOPTIMIZECOSTS clause at the end of the SQL statement to force the optimizer to stop "
                "considering costs when optimizing this join");
  } else {
    AddPlanLine("Costs ARE NOT being taken into account when executing this join");
    AddPlanLine("Use the JOINOPTIMIZECOSTS clause at the end of the SQL statement to force the optimizer to consider "
                "costs when optimizing this join");
  }
  AddPlanLine("");
}

}  // namespace korvex
