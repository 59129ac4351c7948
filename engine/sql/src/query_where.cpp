// The WHERE conditions of a run and the filters of IN (SELECT ...).
//
// Every single-table part of the WHERE tree reaches ApplyTableCondition,
// which either installs it as a filter on its table's cursor (an index
// answers it where the cursor's optimiser can) or keeps it as a
// candidate-row condition that the walk tests on every combined row.
//
// A filter tree names columns by the table's field numbers. A cursor whose
// field list is the table's own reads them by the same numbers; a live
// result's cursor carries its own field list, so there a condition is
// tested through a filter routine that reads the table record by the
// tree's numbers (RoutineConditions). Its level is then "UN-OPTIMIZED".
//
// A prepared single-table SELECT run again (no plan) keeps the filters of
// its WHERE conditions on the cursor: a condition whose optimised tree has
// the shape of a kept filter's gives that tree its new constants, the
// index analysis runs on it again, and once all conditions are through the
// cursor builds the records of its filters from the table anew. Building
// and analysing a new filter for every run cost most of a point lookup.
//
// IN (SELECT ...): the sub-query has run before its outer query. For every
// outer row the evaluator asks the sub-query to restrict its result cursor
// to the rows equal to the tested value (ApplySubQueryFilter) and reads the
// record count. The filter is built at the first outer row of a run; for
// every further row its constant takes the tested value of the new row and
// the filter's records are rebuilt.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/wide_text_values.h"
#include "engine/expr/exp_optimizer.h"
#include "engine/expr/exp_tree.h"
#include "engine/sql/query.h"
#include "engine/sql/query_statement.h"
#include "engine/support/engine_error.h"
#include "engine/support/field_types.h"
#include "engine/support/text_helpers.h"
#include "platform/core/byte_codec.h"

namespace korvex {

namespace {

constexpr TOptimizeOptions kSqlOptimizeOptions{.CaseInsensitive = false, .NoPartialCompare = true};

uint16_t RecordOffset(const TFieldDesc& desc) {
  return varnis::platform::DecodeFixed16(desc.Bytes().data() + kFieldDescRecordOffsetOffset);
}

// Whether the cursor reads every column of the tree by its table field
// number: its field list is the table's own at those numbers.
bool ReadsTableNumbers(TDataCursor& cursor, const TExpToken* node) {
  if (node == nullptr) return true;
  if (node->Kind == kTokenColumnName && node->FieldNo > 0) {
    if (node->FieldNo > cursor.GetFieldCount()) return false;
    const TFieldDesc& shown = cursor.GetFieldDesc(node->FieldNo);
    const TFieldDesc& stored = cursor.GetTableFieldDesc(node->FieldNo);
    if (shown.Bytes()[kFieldDescComputedOffset] != 0 || RecordOffset(shown) != RecordOffset(stored) ||
        shown.Type() != stored.Type() || shown.StorageSize() != stored.StorageSize())
      return false;
  }
  if (!ReadsTableNumbers(cursor, node->Left) || !ReadsTableNumbers(cursor, node->Right)) return false;
  for (const TExpToken* argument : node->Arguments) {
    if (!ReadsTableNumbers(cursor, argument)) return false;
  }
  return true;
}

// The column reader of a routine condition: the table field of the node's
// number in the record the filter tests (context: the cursor).
void ReadTableRecordColumn(void* context, const void* record, TExpToken& column) {
  auto& cursor = *static_cast<TDataCursor*>(context);
  column.IsNull = 1;
  if (record == nullptr) return;
  TDataQuery::ReadColumnValue(cursor, cursor.GetTableFieldDesc(column.FieldNo), static_cast<const uint8_t*>(record),
                              column);
}

bool TestRoutineCondition(void* data, uint16_t /*recordSize*/, const uint8_t* record, int32_t /*number*/) {
  auto& condition = *static_cast<TDataQuery::TRoutineCondition*>(data);
  TExpEvalEnvironment env =
      condition.Query->EvaluationEnvironment(&ReadTableRecordColumn, record, condition.Cursor);
  EvaluateExpression(*condition.Tree, env);
  return condition.Tree->IsNull == 0 && TDataQuery::BooleanResult(*condition.Tree);
}

// Puts the tree on the cursor as a filter (estimating its cost), as an
// expression filter where the cursor reads the tree's column numbers, else
// through a filter routine. Not activated.
TFilter* AddConditionFilter(TDataQuery& query, TDataCursor& cursor, TExpTree tree, bool dependent) {
  if (ReadsTableNumbers(cursor, tree.get()))
    return cursor.AddFilter(nullptr, {}, tree.release(), true, nullptr, dependent, true, false, false);
  auto condition = std::make_unique<TDataQuery::TRoutineCondition>();
  condition->Query = &query;
  condition->Cursor = &cursor;
  condition->Tree = std::move(tree);
  TFilter* filter =
      cursor.AddFilter(condition.get(), {}, nullptr, false, &TestRoutineCondition, dependent, true, false, false);
  condition->Filter = filter;
  query.RoutineConditions.push_back(std::move(condition));
  return filter;
}

// The level, count and cost a filter reports: those of its tree's root; a
// routine filter is tested on every record.
struct TFilterFigures {
  uint8_t Level = 0;
  bool Rewritten = false;
  int64_t Rows = 0;
  int64_t Cost = 0;
};

TFilterFigures FiguresOf(const TFilter& filter, TDataCursor& cursor) {
  TFilterFigures figures;
  figures.Rewritten = filter.Rewritten;
  if (filter.Expression != nullptr) {
    figures.Level = filter.Expression->OptimizeLevel;
    figures.Rows = filter.Expression->EstimatedRows;
    figures.Cost = filter.Expression->EstimatedCost;
  } else {
    figures.Rows = cursor.GetTableRecordCount();
    figures.Cost = figures.Rows * cursor.GetPhysicalRecordSize();
  }
  return figures;
}

std::string TableWords(const TSourceTable& table) {
  return "the " + table.TableName + " table (" + table.CorrelationName + ")";
}

void AddExpressionParagraphStart(TDataQuery& query, const TExpToken& expression) {
  query.AddPlanLine("The expression:");
  query.AddPlanLine("");
  query.AddPlanLine(ExpressionToText(&expression));
  query.AddPlanLine("");
}

// ---- Filters kept from run to run ----

constexpr uint8_t kKeptUnused = 0;
constexpr uint8_t kKeptInstalled = 1;
constexpr uint8_t kKeptReused = 2;

// A plain single-table SELECT run without a plan may keep its WHERE
// filters for the next run.
bool MayKeepConditions(const TDataQuery& query) {
  return query.Kind == kQuerySelect && query.HasWhere != 0 && query.MultipleTables == 0 &&
         query.SourceTables.size() == 1 && query.SubQueries.empty() && query.SetQueries.empty() &&
         query.SubQueryRole == TSubQueryRole::kTopLevel && query.SetOperation == kSetNone && !query.WantPlan();
}

bool StillInstalled(const TDataQuery::TKeptCondition& kept) {
  TDataCursor* cursor = kept.Table != nullptr ? kept.Table->Cursor.get() : nullptr;
  if (cursor == nullptr || !cursor->IsOpen()) return false;
  return std::any_of(cursor->Filters().begin(), cursor->Filters().end(),
                     [&](const auto& filter) { return filter.get() == kept.Filter; });
}

// The constants of a tree, operands before arguments, depth first.
void CollectConstants(TExpToken* node, std::vector<TExpToken*>& constants) {
  if (node == nullptr) return;
  if (node->Kind == kTokenConstantValue) constants.push_back(node);
  CollectConstants(node->Left, constants);
  CollectConstants(node->Right, constants);
  for (TExpToken* argument : node->Arguments) CollectConstants(argument, constants);
}

// Whether two optimised trees differ at most in their constants' values:
// the same nodes, columns and types, and constants of the same type, NULL
// state and overflow mark.
bool SameShape(const TExpToken* a, const TExpToken* b) {
  if (a == nullptr || b == nullptr) return a == b;
  if (a->Kind != b->Kind || a->Code != b->Code || a->DataType != b->DataType || a->SubType != b->SubType ||
      a->Scale != b->Scale || a->FieldNo != b->FieldNo || a->Source != b->Source ||
      a->PrefixLength != b->PrefixLength || a->CaseInsensitive != b->CaseInsensitive ||
      a->Arguments.size() != b->Arguments.size())
    return false;
  if (a->Kind == kTokenConstantValue) {
    if (a->IsNull != b->IsNull || a->Overflow != b->Overflow) return false;
  } else if (a->Name != b->Name || a->TableName != b->TableName || a->Text != b->Text) {
    return false;
  }
  if (!SameShape(a->Left, b->Left) || !SameShape(a->Right, b->Right)) return false;
  for (size_t i = 0; i < a->Arguments.size(); ++i) {
    if (!SameShape(a->Arguments[i], b->Arguments[i])) return false;
  }
  return true;
}

}  // namespace

// ---- The WHERE clause ---------------------------------------------------------------------

void TDataQuery::WriteWherePlanHeader() {
  if (!WantPlan()) return;
  AddPlanLine("WHERE Clause Execution");
  AddPlanLine("----------------------");
  AddPlanLine("");
  if (ContainsTextSearch(WhereExpression.get())) {
    AddPlanLine("NOTE: Optimized TEXTSEARCH() conditions do not use statistics and will show zero (0) for any I/O "
                "costs");
    AddPlanLine("");
  }
  if (ContainsNotOperator(WhereExpression.get())) {
    AddPlanLine("NOTE: Using a NOT operator will force an optimized condition to be partially-optimized due to the "
                "need for an additional record scan to remove deleted records");
    AddPlanLine("");
  }
}

void TDataQuery::ApplyWhere(uint8_t pass) {
  if (WhereExpression != nullptr) DistributeWhereConditions(pass, WhereExpression.get());
  // Pass 0 is the last of a run.
  if (pass == 0) DropStaleRangeWalk();
  if (pass == 0 && KeepingConditions != 0) FinishKeptConditions();
}

void TDataQuery::ApplyTableCondition(uint8_t pass, TExpToken& condition, TSourceTable& table) {
  TDataCursor& cursor = *table.Cursor;
  auto optimizedCopy = [&] {
    return OptimizeExpression(&condition, EvaluationEnvironment(&TDataQuery::GetSourceColumnValue),
                              kSqlOptimizeOptions);
  };
  // The filter's cost counts, paragraph (a), and its records are chosen.
  auto activate = [&](TFilter* filter, const TFilterFigures& figures) {
    AccumulatedCost += figures.Cost;
    CostAccumulated = 1;
    if (WantPlan()) {
      AddExpressionParagraphStart(*this, condition);
      AddPlanLine(std::string(figures.Rewritten ? "has been rewritten and is " : "is ") +
                  std::string(OptimizationLevelName(figures.Level)) + ", covers " + std::to_string(figures.Rows) +
                  " rows or index keys, costs " + std::to_string(figures.Cost) + " bytes, and will be applied to " +
                  TableWords(table) + " before any joins");
      AddPlanLine("");
    }
    cursor.ActivateFilter(filter);
  };
  auto install = [&](TExpTree tree) {
    TKeptCondition kept;
    if (KeepingConditions != 0) {
      kept.Model.reset(CopyExpression(tree.get()));
      CollectConstants(tree.get(), kept.Constants);
    }
    TFilter* filter = AddConditionFilter(*this, cursor, std::move(tree), false);
    activate(filter, FiguresOf(*filter, cursor));
    if (KeepingConditions != 0 && filter->Expression != nullptr) {
      kept.Table = &table;
      kept.Pass = pass;
      kept.Condition = &condition;
      kept.Filter = filter;
      kept.Used = kKeptInstalled;
      KeptConditions.push_back(std::move(kept));
    }
  };
  auto candidateRow = [&](TExpTree tree, bool outerJoinTarget) {
    AddCandidateRowCondition(std::move(tree));
    if (!WantPlan()) return;
    AddExpressionParagraphStart(*this, condition);
    if (outerJoinTarget) {
      AddPlanLine("will be applied to each candidate row in the result set as the result set is generated due to " +
                  TableWords(table) + " being the target of an OUTER join");
    } else {
      AddPlanLine("is " + std::string(OptimizationLevelName(0)) + " and will be applied to each candidate row in " +
                  TableWords(table) + " as the result set is generated");
    }
    AddPlanLine("");
  };

  if (KeepingConditions != 0 && pass == 0) {
    // A condition put on the cursor by the first pass has nothing left to
    // do in the second.
    if (RangeWalkCondition == &condition) return;
    for (const TKeptCondition& kept : KeptConditions) {
      if (kept.Used != kKeptUnused && kept.Pass == 1 && kept.Condition == &condition) return;
    }
  }
  TExpTree copy = optimizedCopy();
  if (TryRangeWalk(pass, condition, table, copy)) return;
  // No filter is built inside a range of an earlier run.
  DropStaleRangeWalk();
  if (KeepingConditions != 0 && ReuseKeptCondition(pass, table, condition, *copy)) return;
  if (ResultOnSourceCursor != 0) {
    install(std::move(copy));
    return;
  }
  if (OptimizableAggregate != 0) {
    if (pass == 1) install(std::move(copy));
    return;
  }
  const uint8_t level = ReadsTableNumbers(cursor, copy.get()) ? cursor.OptimizeFilter(*copy, false) : 0;
  // A table reached (directly or through inner joins) by a left outer join
  // shows NULL rows that a filter on its cursor could not judge.
  const bool outerJoinTarget = MultipleTables != 0 && IsJoinedThroughKind(kJoinLeftOuter, &table);
  if (level > 0) {
    if (pass != 1) return;
    if (MultipleTables != 0 && outerJoinTarget) {
      candidateRow(std::move(copy), true);
    } else {
      install(std::move(copy));
    }
    return;
  }
  if (pass == 1) return;
  if (MultipleTables == 0) {
    candidateRow(std::move(copy), false);
    return;
  }
  if (outerJoinTarget) {
    candidateRow(std::move(copy), true);
    return;
  }
  TFilter* filter = AddConditionFilter(*this, cursor, std::move(copy), false);
  const TFilterFigures figures = FiguresOf(*filter, cursor);
  if (CostAccumulated != 0 && figures.Cost > AccumulatedCost) {
    cursor.DropFilter(filter);
    candidateRow(optimizedCopy(), false);
    return;
  }
  activate(filter, figures);
}

void TDataQuery::DropConditionFilters() {
  KeepingConditions = 0;
  // A range this run does not set again goes before the walk (or at once
  // when this run keeps nothing).
  RangeWalkCondition = nullptr;
  if (!MayKeepConditions(*this)) DropStaleRangeWalk();
  if (MayKeepConditions(*this)) {
    // The kept filters stay (their records are rebuilt once the run's
    // conditions have refreshed them); every other filter goes.
    std::erase_if(KeptConditions, [](const TKeptCondition& kept) { return !StillInstalled(kept); });
    for (const auto& table : SourceTables) {
      if (table->Cursor == nullptr || !table->Cursor->IsOpen()) continue;
      std::vector<TFilter*> others;
      for (const auto& filter : table->Cursor->Filters()) {
        const bool kept = std::any_of(KeptConditions.begin(), KeptConditions.end(),
                                      [&](const TKeptCondition& k) { return k.Filter == filter.get(); });
        if (!kept) others.push_back(filter.get());
      }
      for (TFilter* filter : others) table->Cursor->DropFilter(filter);
    }
    for (TKeptCondition& kept : KeptConditions) kept.Used = kKeptUnused;
    KeepingConditions = 1;
    RoutineConditions.clear();
    return;
  }
  KeptConditions.clear();
  for (const auto& table : SourceTables) {
    // Dropping recombines the cursor's records even when there is nothing
    // to drop.
    if (table->Cursor != nullptr && table->Cursor->IsOpen() && !table->Cursor->Filters().empty())
      table->Cursor->DropFilter(nullptr);
  }
  if (SubQueryFilter != nullptr && ResultCursor != nullptr && ResultCursor->IsOpen()) {
    // The filter may have gone with the result's own filters already.
    for (const auto& filter : ResultCursor->Filters()) {
      if (filter.get() == SubQueryFilter) {
        ResultCursor->DropFilter(SubQueryFilter);
        break;
      }
    }
  }
  SubQueryFilter = nullptr;
  SubQueryConstant = nullptr;
  RoutineConditions.clear();
}

bool TDataQuery::ReuseKeptCondition(uint8_t pass, TSourceTable& table, const TExpToken& condition,
                                     const TExpToken& optimized) {
  for (TKeptCondition& kept : KeptConditions) {
    if (kept.Used != kKeptUnused || kept.Table != &table || kept.Pass != pass || !SameShape(kept.Model.get(), &optimized))
      continue;
    std::vector<TExpToken*> values;
    CollectConstants(const_cast<TExpToken*>(&optimized), values);
    if (values.size() != kept.Constants.size()) return false;
    for (size_t i = 0; i < values.size(); ++i) kept.Constants[i]->AssignValue(*values[i]);
    // New values may change what an index answers (a case function's
    // text, a key out of range): the analysis runs again. A condition that
    // would now go record by record is left to the usual way.
    TDataCursor& cursor = *table.Cursor;
    TFilter& filter = *kept.Filter;
    const uint8_t level = cursor.OptimizeFilter(*filter.Expression, false);
    if (level == 0 && ResultOnSourceCursor == 0 && OptimizableAggregate == 0) return false;
    filter.OptimizeLevel = level;
    AccumulatedCost += FiguresOf(filter, cursor).Cost;
    CostAccumulated = 1;
    kept.Used = kKeptReused;
    kept.Condition = &condition;
    return true;
  }
  return false;
}

void TDataQuery::FinishKeptConditions() {
  KeepingConditions = 0;
  std::vector<TDataCursor*> rebuild;
  for (const TKeptCondition& kept : KeptConditions) {
    TDataCursor* cursor = kept.Table->Cursor.get();
    if (kept.Used == kKeptUnused) {
      if (StillInstalled(kept)) cursor->DropFilter(kept.Filter);
    } else if (kept.Used == kKeptReused && std::find(rebuild.begin(), rebuild.end(), cursor) == rebuild.end()) {
      rebuild.push_back(cursor);
    }
  }
  std::erase_if(KeptConditions, [](const TKeptCondition& kept) { return kept.Used == kKeptUnused; });
  // Every filter of the cursor is this run's: its records come from the
  // table as it is now, other processes' changes included.
  for (TDataCursor* cursor : rebuild) cursor->ActivateFilter(nullptr);
}

// ---- IN (SELECT ...) ----------------------------------------------------------------------

namespace {

[[noreturn]] void RaiseNoSubQueryResult(const TDataQuery& query) {
  query.Statement->RaiseExecutionError("The sub-query has not been executed");
}

// The column of the sub-query's result that the filter compares: the
// first column of its result cursor.
void BindToFirstResultColumn(TExpToken& column, TDataQuery& subQuery) {
  TDataCursor& cursor = *subQuery.ResultCursor;
  const TResultField& result = *subQuery.ResultFields.front();
  if (subQuery.ResultIsLive != 0) {
    // A live result's cursor shows its own field list; the column keeps
    // the table's number, which the filter routine reads.
    column.FieldNo = result.SourceFieldNo;
  } else {
    const TFieldDesc& desc = cursor.GetFieldDesc(1);
    column.FieldNo = 1;
    SetColumnNodeType(column, desc);
  }
  column.Source = nullptr;
  column.ValueSource = nullptr;
}

}  // namespace

TExpTree TDataQuery::RewriteSubQueryCondition(TExpToken& condition) {
  TExpToken* tested = condition.GetArgument(0);
  TExpToken* reference = condition.GetArgument(1);
  if (tested == nullptr || reference == nullptr) Statement->RaiseExecutionError("Internal error: IN sub-query");
  TExpTree column(CopyExpression(reference));
  BindToFirstResultColumn(*column, *this);
  TDataQuery& outer = ParentQuery != nullptr ? *ParentQuery : *this;
  TExpTree constant = FoldToConstant(*tested, TFoldTargetType::Of(*column),
                                     outer.EvaluationEnvironment(&TDataQuery::GetSourceColumnValue));
  // Every outer row gives the constant its value again (ApplySubQueryFilter).
  constant->ValueSource = nullptr;
  SubQueryConstant = constant.get();
  TExpTree comparison(new TExpToken());
  comparison->Kind = kTokenCompareOperator;
  comparison->Code = kOpEqual;
  comparison->Text = "=";
  comparison->Query = condition.Query;
  comparison->Line = condition.Line;
  comparison->Column = condition.Column;
  comparison->DataType = kFieldBoolean;
  comparison->SetDataSize(2);
  comparison->Left = column.release();
  comparison->Right = constant.release();
  comparison->Left->Parent = comparison.get();
  comparison->Right->Parent = comparison.get();
  return comparison;
}

void TDataQuery::ApplySubQueryFilter(TExpToken& inNode) {
  if (Executed == 0 || ResultCursor == nullptr || ResultFields.empty()) RaiseNoSubQueryResult(*this);
  TDataCursor& cursor = *ResultCursor;
  if (SubQueryFilter != nullptr && SubQueryConstant != nullptr) {
    TExpToken* tested = inNode.GetArgument(0);
    TDataQuery& outer = ParentQuery != nullptr ? *ParentQuery : *this;
    TExpTree value = FoldToConstant(*tested, TFoldTargetType::Of(*SubQueryConstant),
                                    outer.EvaluationEnvironment(&TDataQuery::GetSourceColumnValue));
    SubQueryConstant->AssignValue(*value);
    cursor.RefreshFilter(SubQueryFilter);
    return;
  }
  TExpTree rewritten = RewriteSubQueryCondition(inNode);
  SubQueryFilter = AddConditionFilter(*this, cursor, std::move(rewritten), true);
  TDataQuery& outer = ParentQuery != nullptr ? *ParentQuery : *this;
  if (outer.WantPlan()) {
    const TFilterFigures figures = FiguresOf(*SubQueryFilter, cursor);
    outer.AddPlanLine("Sub-Query Execution");
    outer.AddPlanLine("-------------------");
    outer.AddPlanLine("");
    AddExpressionParagraphStart(outer, inNode);
    outer.AddPlanLine(std::string(figures.Rewritten ? "has been rewritten and is " : "is ") +
                      std::string(OptimizationLevelName(figures.Level)) + " and is estimated to cost " +
                      std::to_string(figures.Cost) + " bytes per candidate row");
    outer.AddPlanLine("");
  }
  cursor.ActivateFilter(SubQueryFilter);
}

uint32_t TDataQuery::ResultRecordCount() {
  if (Executed == 0 || ResultCursor == nullptr) RaiseNoSubQueryResult(*this);
  const int32_t count = ResultCursor->GetRecordCount();
  return count > 0 ? static_cast<uint32_t>(count) : 0;
}

}  // namespace korvex
