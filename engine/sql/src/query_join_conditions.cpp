// The joins of a source table and what becomes of a join's condition.
//
// A join leads from its source table to its target. Its condition, once
// split, holds the comparisons that link the two tables; what concerns one
// table only goes to the WHERE (inner join) or to the target's TableFilter
// (left outer join), and what refers to too many tables is tested on every
// record of the target (TableFilter).
//
// Applying a join: the condition is rewritten for the target's cursor so
// that every value of another table becomes a constant holding that
// table's value in its current row (the target's columns stay columns),
// and the rewritten tree is put on the target's cursor as a filter, which
// an index answers where the cursor's optimiser can. For every further row
// of the tables before it, the constants are computed again from their
// origins and the filter's records are rebuilt. The constants are
// recomputed here, with the query's column reader; the cursor itself
// could not read another table's row.
//
// LIKE, IN and BETWEEN whose first argument names no column
// ('x' IN (a.c, b.d)): they are conditions like any other. An argument (or
// the whole test) that reads only other tables becomes a constant of their
// current rows; a JOIN clause finds its source table among all the
// arguments, not only in the first.
#include <string>
#include <utility>

#include "engine/core/data_cursor.h"
#include "engine/expr/exp_optimizer.h"
#include "engine/expr/exp_tree.h"
#include "engine/sql/query.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/src/query_expr_nodes.h"
#include "engine/support/text_helpers.h"

namespace korvex {

using namespace query_nodes;

namespace {

constexpr TOptimizeOptions kFilterOptions{.CaseInsensitive = false, .NoPartialCompare = true};

void AndInto(TExpTree& root, TExpTree condition) {
  condition->Parent = nullptr;
  TExpToken* tree = root.release();
  AppendAndCondition(tree, condition.release());
  root.reset(tree);
}

bool ContainsColumnOf(const TExpToken* node, const TSourceTable* table) {
  if (node == nullptr) return false;
  if (node->Kind == kTokenColumnName) return node->Source == table;
  if (ContainsColumnOf(node->Left, table) || ContainsColumnOf(node->Right, table)) return true;
  for (const TExpToken* argument : node->Arguments) {
    if (ContainsColumnOf(argument, table)) return true;
  }
  return false;
}

// A subtree that reads columns, none of them of the table.
bool ReadsOnlyOtherTables(const TExpToken* node, const TSourceTable* table) {
  return ContainsColumnRef(node) && !ContainsColumnOf(node, table);
}

void MirrorComparisons(TExpToken* node) {
  if (node == nullptr) return;
  if (IsUnaryNode(*node)) {
    MirrorComparisons(node->Left);
  } else if (IsComparison(*node)) {
    MirrorComparison(*node);
  } else if (IsBinaryNode(*node)) {
    MirrorComparisons(node->Left);
    MirrorComparisons(node->Right);
  }
}

bool ConditionRefersTo(TExpToken* node, const TSourceTable& table) {
  if (node == nullptr) return false;
  if (IsUnaryNode(*node)) return ConditionRefersTo(node->Left, table);
  if (IsAndOr(*node)) return ConditionRefersTo(node->Left, table) || ConditionRefersTo(node->Right, table);
  if (!IsComparison(*node) || !(ContainsColumnRef(node->Left) || ContainsColumnRef(node->Right))) return false;
  if (TSourceTable* left = TableOf(node->Left)) return left == &table;
  return TableOf(node->Right) == &table;
}

// A copy of the node alone: attributes and value, no operands.
TExpToken* CopyNodeOnly(const TExpToken& node) {
  auto* copy = new TExpToken();
  copy->Assign(node);
  copy->Line = node.Line;
  copy->Column = node.Column;
  copy->Parent = nullptr;
  copy->Left = nullptr;
  copy->Right = nullptr;
  copy->Arguments.clear();
  return copy;
}

void Adopt(TExpToken& parent, TExpToken* child) {
  if (child != nullptr) child->Parent = &parent;
}

}  // namespace

// ---- The joins of a table ---------------------------------------------------------------

TJoin::~TJoin() { DropFilter(); }

void TSourceTable::AddJoin(uint8_t kind, TExpTree condition, TSourceTable& target) {
  for (const auto& join : Joins) {
    if (join->Target != &target) continue;
    if (join->Kind == kind || join->Kind == kJoinCartesian) {
      join->AddCondition(kind, std::move(condition));
      return;
    }
  }
  Joins.push_back(std::make_unique<TJoin>(*this, target, std::move(condition), kind));
}

bool TSourceTable::HasJoin(uint8_t kind, const TSourceTable& target) const {
  for (const auto& join : Joins) {
    if (join->Kind == kind && join->Target == &target) return true;
  }
  return false;
}

void TSourceTable::SetJoinLevels() {
  for (const auto& join : Joins) {
    if (join->Kind == kJoinCartesian) continue;
    join->Target->Level = static_cast<uint16_t>(Level + 1);
    join->Target->SetJoinLevels();
  }
}

void TSourceTable::SplitJoinConditions() {
  for (const auto& join : Joins) {
    if (join->Condition != nullptr) join->SplitCondition();
  }
}

void TSourceTable::VerifyJoinConditions(uint8_t verifyFlag) {
  for (const auto& join : Joins) {
    if (join->Condition != nullptr) Query->VerifyCondition(join->Condition.get(), verifyFlag);
  }
}

int32_t TSourceTable::JoinInsertPosition(const TJoin& join) const {
  int32_t position = 0;
  for (size_t i = 0; i < Joins.size(); ++i) {
    if (join.ReferencesTable(*Joins[i]->Target)) position = static_cast<int32_t>(i) + 1;
  }
  return position;
}

void TSourceTable::AddCondition(TExpTree condition) {
  if (condition != nullptr) AndInto(TableFilter, std::move(condition));
}

// ---- The condition ----------------------------------------------------------------------

void TJoin::AddCondition(uint8_t kind, TExpTree condition) {
  if (condition == nullptr) return;
  Kind = kind;
  AndInto(Condition, std::move(condition));
}

void TJoin::MirrorCondition() { MirrorComparisons(Condition.get()); }

void TJoin::SplitCondition() {
  if (Condition == nullptr) return;
  if (DistributeCondition(Condition.get(), nullptr, false)) static_cast<void>(Condition.release());
}

bool TJoin::DistributeCondition(TExpToken* expr, TExpToken* parent, bool inOr) {
  if (expr == nullptr) return false;
  TDataQuery& query = *Source->Query;
  TExpToken& node = *expr;
  node.Parent = parent;
  auto tooMany = [&] {
    std::string names;
    return query.GetTableReferences(expr, names);
  };
  auto toTarget = [&] {
    Target->AddCondition(TExpTree(expr));
    return true;
  };
  // One table's part: the WHERE for an inner join, the target for a left
  // outer join; inside an OR nothing moves on its own.
  auto singleTable = [&] {
    if (inOr) return false;
    if (Kind == kJoinInner) {
      query.AddWhereCondition(TExpTree(expr));
      return true;
    }
    if (Kind == kJoinLeftOuter) return toTarget();
    return false;
  };

  if (IsUnaryNode(node)) {
    if (node.Code != kOpNot) return false;
    if (tooMany()) return toTarget();
    if (Kind == kJoinInner || Kind == kJoinLeftOuter) return singleTable();
    DistributeCondition(node.Left, expr, inOr);
    return false;
  }
  if (IsAndOr(node)) {
    if (node.Code == kOpOr && tooMany()) return toTarget();
    const bool linking = query.IsTwoTableComparison(node.Left) || query.IsTwoTableComparison(node.Right);
    if (!linking && (Kind == kJoinInner || Kind == kJoinLeftOuter)) return singleTable();
    const bool operandsInOr = node.Code == kOpOr ? true : inOr;
    TExpToken* left = node.Left;
    TExpToken* right = node.Right;
    const bool leftTaken = DistributeCondition(left, expr, operandsInOr);
    const bool rightTaken = DistributeCondition(right, expr, operandsInOr);
    if (leftTaken && rightTaken) {
      FreeNodeOnly(expr);
      return true;
    }
    if (leftTaken) ReplaceByOperand(node, right);
    if (rightTaken) ReplaceByOperand(node, left);
    return false;
  }
  if (IsComparison(node)) {
    const bool leftColumns = ContainsColumnRef(node.Left);
    const bool rightColumns = ContainsColumnRef(node.Right);
    if (leftColumns && rightColumns) return tooMany() && toTarget();
    if (!leftColumns && !rightColumns) return false;
    if (!leftColumns) MirrorComparison(node);
    if (tooMany()) return toTarget();
    return singleTable();
  }
  if (IsArgumentNode(node)) {
    if (tooMany()) return toTarget();
    return singleTable();
  }
  return false;
}

bool TJoin::ReferencesTable(const TSourceTable& table) const {
  if (ConditionRefersTo(Condition.get(), table)) return true;
  for (const auto& join : Target->Joins) {
    if (join->ReferencesTable(table)) return true;
  }
  return false;
}

// ---- The filter on the target --------------------------------------------------------------

TExpTree TJoin::BuildFilterExpression(TExpToken* expr, std::vector<TOrigin>& origins) {
  TDataQuery& query = *Source->Query;
  const TExpEvalEnvironment env = query.EvaluationEnvironment(&TDataQuery::GetSourceColumnValue);
  // The subtree's value in the other tables' current rows, in the type of
  // `typeOf`; recorded with its origin when it reads columns.
  auto fold = [&](TExpToken& subtree, const TExpToken& typeOf) -> TExpToken* {
    TExpTree constant = FoldToConstant(subtree, TFoldTargetType::Of(typeOf), env);
    constant->ValueSource = nullptr;
    if (ContainsColumnRef(&subtree)) origins.push_back({constant.get(), &subtree});
    return constant.release();
  };
  auto optimized = [&](TExpToken& subtree) { return OptimizeExpression(&subtree, env, kFilterOptions); };

  TExpToken& node = *expr;
  if (!ContainsColumnRef(expr)) return optimized(node);
  // What reads only the other tables is one value of their current rows.
  if (!IsAndOr(node) && !IsComparison(node) && ReadsOnlyOtherTables(expr, Target)) {
    return TExpTree(fold(node, node));
  }
  if (IsUnaryNode(node)) {
    TExpTree copy(CopyNodeOnly(node));
    copy->Left = BuildFilterExpression(node.Left, origins).release();
    Adopt(*copy, copy->Left);
    return copy;
  }
  if (IsBinaryNode(node) && !IsComparison(node)) {
    TExpTree copy(CopyNodeOnly(node));
    copy->Left = BuildFilterExpression(node.Left, origins).release();
    Adopt(*copy, copy->Left);
    copy->Right = BuildFilterExpression(node.Right, origins).release();
    Adopt(*copy, copy->Right);
    return copy;
  }
  if (IsComparison(node)) {
    const bool leftColumns = ContainsColumnRef(node.Left);
    const bool rightColumns = ContainsColumnRef(node.Right);
    if (leftColumns && rightColumns) {
      TSourceTable* leftTable = TableOf(node.Left);
      TSourceTable* rightTable = TableOf(node.Right);
      if (leftTable != rightTable) {
        // The target's column on the left, the other table's value a
        // constant on the right.
        const bool targetLeft = leftTable == Target;
        TExpToken& targetSide = targetLeft ? *node.Left : *node.Right;
        TExpToken& otherSide = targetLeft ? *node.Right : *node.Left;
        TExpTree copy(CopyNodeOnly(node));
        const TExpToken* a = node.Left;
        const TExpToken* b = node.Right;
        if (a->Kind == kTokenFunctionName && b->Kind == kTokenFunctionName && a->Code == b->Code &&
            IsCaseFunctionOfColumn(a->Kind, a->Code, a->ArgumentCount(),
                                   a->GetArgument(0) != nullptr ? a->GetArgument(0)->Kind : 0) &&
            IsCaseFunctionOfColumn(b->Kind, b->Code, b->ArgumentCount(),
                                   b->GetArgument(0) != nullptr ? b->GetArgument(0)->Kind : 0))
          copy->CaseInsensitive = 1;
        copy->Left = BuildFilterExpression(&targetSide, origins).release();
        Adopt(*copy, copy->Left);
        copy->Right = fold(otherSide, targetSide);
        Adopt(*copy, copy->Right);
        if (!targetLeft) MirrorCompareOperator(*copy);
        return copy;
      }
      if (leftTable != Target) {
        TExpTree copy(CopyNodeOnly(node));
        copy->Left = fold(*node.Left, *node.Left);
        Adopt(*copy, copy->Left);
        copy->Right = fold(*node.Right, *node.Left);
        Adopt(*copy, copy->Right);
        return copy;
      }
      return optimized(node);
    }
    if (!leftColumns) MirrorComparison(node);
    if (TableOf(node.Left) != Target) {
      TExpTree copy(CopyNodeOnly(node));
      copy->Left = fold(*node.Left, *node.Left);
      Adopt(*copy, copy->Left);
      TExpTree right = FoldToConstant(*node.Right, TFoldTargetType::Of(*node.Left), env);
      right->ValueSource = nullptr;
      copy->Right = right.release();
      Adopt(*copy, copy->Right);
      return copy;
    }
    return optimized(node);
  }
  if (IsArgumentNode(node)) {
    bool mixed = false;
    for (TExpToken* argument : node.Arguments) {
      if (argument != nullptr && ReadsOnlyOtherTables(argument, Target)) mixed = true;
    }
    if (mixed) {
      // The target's columns stay; every argument over other tables
      // becomes a constant of their current rows.
      TExpTree copy(CopyNodeOnly(node));
      for (size_t i = 0; i < node.Arguments.size(); ++i) {
        TExpToken* argument = node.Arguments[i];
        TExpToken* built = nullptr;
        if (argument != nullptr) {
          built = ReadsOnlyOtherTables(argument, Target) ? fold(*argument, *argument)
                                                         : BuildFilterExpression(argument, origins).release();
          Adopt(*copy, built);
        }
        copy->SetArgument(static_cast<int32_t>(i), built);
      }
      return copy;
    }
  }
  return optimized(node);
}

void TJoin::PrepareFilter() {
  if (Condition == nullptr) return;
  TDataQuery& query = *Source->Query;
  TDataCursor& cursor = *Target->Cursor;
  if (Filter != nullptr) {
    const TExpEvalEnvironment env = query.EvaluationEnvironment(&TDataQuery::GetSourceColumnValue);
    for (const TOrigin& origin : FilterOrigins) {
      TExpTree value = FoldToConstant(*origin.Origin, TFoldTargetType::Of(*origin.Constant), env);
      origin.Constant->AssignValue(*value);
    }
    cursor.RefreshFilter(Filter);
    return;
  }
  FilterOrigins.clear();
  TExpTree tree = BuildFilterExpression(Condition.get(), FilterOrigins);
  Filter = cursor.AddFilter(nullptr, {}, tree.release(), true, nullptr, true, query.JoinOptimizeCosts != 0, false,
                            false);
  if (query.WantPlan()) {
    if (ContainsTextSearch(Condition.get())) {
      query.AddPlanLine("NOTE: Optimized TEXTSEARCH() conditions do not use statistics and will show zero (0) for "
                        "any I/O costs");
      query.AddPlanLine("");
    }
    if (ContainsNotOperator(Condition.get())) {
      query.AddPlanLine("NOTE: Using a NOT operator will force an optimized condition to be partially-optimized due "
                        "to the need for an additional record scan to remove deleted records");
      query.AddPlanLine("");
    }
    query.AddPlanLine("The expression:");
    query.AddPlanLine("");
    query.AddPlanLine(ExpressionToText(Condition.get()));
    query.AddPlanLine("");
    const TExpToken* root = Filter->Expression;
    const uint8_t level = root != nullptr ? root->OptimizeLevel : 0;
    std::string line = std::string(Filter->Rewritten ? "has been rewritten and is " : "is ") +
                       std::string(OptimizationLevelName(level));
    if (query.JoinOptimizeCosts != 0) {
      line += " and is estimated to cost " + std::to_string(root != nullptr ? root->EstimatedCost : 0) +
              " bytes per candidate row";
    }
    query.AddPlanLine(line);
    query.AddPlanLine("");
  }
  cursor.ActivateFilter(Filter);
}

void TJoin::ReportTargetCondition() {
  if (Target->TableFilter == nullptr || PlanWritten != 0) return;
  TDataQuery& query = *Source->Query;
  if (query.WantPlan()) {
    query.AddPlanLine("The expression:");
    query.AddPlanLine("");
    query.AddPlanLine(ExpressionToText(Target->TableFilter.get()));
    query.AddPlanLine("");
    query.AddPlanLine("is " + std::string(OptimizationLevelName(0)));
    query.AddPlanLine("");
  }
  PlanWritten = 1;
}

bool TJoin::Evaluate() {
  PrepareFilter();
  ReportTargetCondition();
  return Target->First() || Kind == kJoinLeftOuter;
}

void TJoin::DropFilter() noexcept {
  if (Filter != nullptr && Target != nullptr && Target->Cursor != nullptr && TSafeObject::IsValid(Target->Cursor.get()) &&
      Target->Cursor->IsOpen()) {
    try {
      for (const auto& filter : Target->Cursor->Filters()) {
        if (filter.get() != Filter) continue;
        Target->Cursor->DropFilter(Filter);
        break;
      }
    } catch (...) {
      // Dropping a filter never stops the query from going.
    }
  }
  Filter = nullptr;
  FilterOrigins.clear();
}

}  // namespace korvex
