// The join graph of a statement over several tables: which table is
// reached from which, by which kind of join and under which condition.
//
// The preparation first chains the tables in FROM order with cartesian
// joins, then takes the JOIN ... ON clauses (a clause joins the table from
// the table its condition links to it), turns every RIGHT OUTER JOIN around
// into a LEFT OUTER JOIN from the other side, and takes the comparisons
// between two tables out of the WHERE clause as inner joins (the WHERE
// analysis, src/query_table_refs.cpp). The tables are then sorted into join
// order: each table comes after the table its join starts at, and its
// Level is its position. The walk (src/query_source_tables.cpp) follows the
// joins from the first table, the driving table.
//
// Turning a join around (ReverseJoin) also turns around the chain above it,
// mirrors the comparisons of the conditions and moves the tables in the
// list so that the table comes before the one it was reached from. The
// join ordering (src/query_join_order.cpp) uses it to make a table the
// driving table.
#include <algorithm>
#include <string>
#include <utility>

#include "engine/expr/exp_optimizer.h"
#include "engine/expr/exp_tree.h"
#include "engine/sql/query.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/src/query_expr_nodes.h"

namespace korvex {

using namespace query_nodes;

namespace {

constexpr std::string_view kJoinGraphError = "Internal error: join optimization error";

}  // namespace

// ---- Building the graph -------------------------------------------------------------------

void TDataQuery::ChainSourceTables() {
  for (size_t i = 0; i + 1 < SourceTables.size(); ++i)
    SourceTables[i]->AddJoin(kJoinCartesian, nullptr, *SourceTables[i + 1]);
}

void TDataQuery::ApplyJoinClauses(uint8_t verifyFlag) {
  TExpressionVerifier& verifier = Statement->Verifier();
  for (const auto& clause : JoinExpressions) {
    TSourceTable& joined = *clause->JoinedTable;
    TExpToken* condition = clause->Condition.get();
    if (condition == nullptr) continue;
    VerifyCondition(condition, verifyFlag);
    TSourceTable* source = FindJoinSource(condition, joined);
    if (source == nullptr)
      verifier.RaiseErrorAt(joined.Line, joined.Column,
                            "JOIN clause expression for table " + joined.CorrelationName + " is invalid");
    if (source->Level >= joined.Level || !ColumnsWithinLevel(condition, joined.Level))
      verifier.RaiseErrorAt(source->Line, source->Column,
                            "Table correlation name " + source->CorrelationName + " in JOIN clause expression is invalid");
    source->AddJoin(clause->Kind, std::move(clause->Condition), joined);
  }
}

void TDataQuery::ReverseRightOuterJoins() {
  // Every pass turns one right outer join around; a pass that finds one
  // and changes nothing would repeat for ever.
  size_t joins = 0;
  for (const auto& table : SourceTables) joins += table->Joins.size();
  for (size_t pass = 0;; ++pass) {
    TSourceTable* found = nullptr;
    for (const auto& table : SourceTables) {
      if (IsJoinedThroughKind(kJoinRightOuter, table.get())) {
        found = table.get();
        break;
      }
    }
    if (found == nullptr) return;
    if (pass > joins) Statement->RaiseExecutionError(std::string(kJoinGraphError));
    // Turned around, the join would reach the target of UPDATE and DELETE
    // (the first table) from the other side: the message names that table.
    TSourceTable* root = FindJoinRoot(*found);
    if ((Kind == kQueryUpdate || Kind == kQueryDelete) && root == FirstSourceTable())
      Statement->Verifier().RaiseErrorAt(root->Line, root->Column,
                                         root->TableName + " table cannot be the target of a RIGHT OUTER JOIN");
    ReverseJoin(kJoinRightOuter, *found);
    RenumberSourceTables();
  }
}

void TDataQuery::SortSourceTablesByLevel() {
  std::stable_sort(SourceTables.begin(), SourceTables.end(),
                   [](const auto& a, const auto& b) { return CompareByLevel(*a, *b) < 0; });
}

void TDataQuery::RenumberSourceTables() {
  for (size_t i = 0; i < SourceTables.size(); ++i) SourceTables[i]->Level = static_cast<uint16_t>(i + 1);
}

void TDataQuery::RemoveRedundantJoins() {
  for (const auto& table : SourceTables) {
    auto& joins = table->Joins;
    for (size_t i = joins.size(); i-- > 0;) {
      TJoin& join = *joins[i];
      const bool elsewhere = IsJoinTargetElsewhere(join, *join.Target);
      if (elsewhere && join.Kind != kJoinCartesian) {
        const std::string message = "Table correlation name " + join.Target->CorrelationName +
                                    " is the target of multiple join conditions in the WHERE or JOIN clause";
        if (join.Condition != nullptr) Statement->Verifier().RaiseErrorAtToken(*join.Condition, message);
        Statement->Verifier().RaiseErrorAt(join.Target->Line, join.Target->Column, message);
      }
      if ((elsewhere && join.Kind == kJoinCartesian) || (join.Kind == kJoinCartesian && join.Target->Level == 1))
        joins.erase(joins.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
}

void TDataQuery::VerifyJoinConditions(uint8_t verifyFlag) {
  for (const auto& table : SourceTables) table->VerifyJoinConditions(verifyFlag);
}

void TDataQuery::SplitJoinConditions() {
  for (const auto& table : SourceTables) table->SplitJoinConditions();
}

// ---- Graph queries -------------------------------------------------------------------------

TSourceTable* TDataQuery::FindJoinParent(uint8_t kind, const TSourceTable& table) const {
  for (const auto& source : SourceTables) {
    for (const auto& join : source->Joins) {
      if (join->Kind == kind && join->Target == &table) return source.get();
    }
  }
  return nullptr;
}

bool TDataQuery::HasInnerJoinParent(const TSourceTable& table) const {
  return FindJoinParent(kJoinInner, table) != nullptr;
}

bool TDataQuery::IsJoinedThroughKind(uint8_t kind, const TSourceTable* table) const {
  // A walk up the inner joins; never longer than the list of tables.
  for (size_t steps = 0; table != nullptr && steps <= SourceTables.size(); ++steps) {
    if (FindJoinParent(kind, *table) != nullptr) return true;
    table = FindJoinParent(kJoinInner, *table);
  }
  return false;
}

TSourceTable* TDataQuery::FindJoinRoot(TSourceTable& table) const {
  TSourceTable* at = &table;
  for (size_t steps = 0; steps <= SourceTables.size(); ++steps) {
    TSourceTable* parent = FindJoinParent(kJoinInner, *at);
    if (parent == nullptr) parent = FindJoinParent(kJoinLeftOuter, *at);
    if (parent == nullptr) parent = FindJoinParent(kJoinRightOuter, *at);
    if (parent == nullptr) return at;
    at = parent;
  }
  Statement->RaiseExecutionError(std::string(kJoinGraphError));
}

bool TDataQuery::JoinReaches(const TSourceTable& from, const TSourceTable& to) const {
  for (const auto& join : from.Joins) {
    if (join->Kind == kJoinCartesian) continue;
    if (join->Target == &to || JoinReaches(*join->Target, to)) return true;
  }
  return false;
}

bool TDataQuery::IsJoinTargetElsewhere(const TJoin& join, const TSourceTable& table) const {
  for (const auto& source : SourceTables) {
    for (const auto& other : source->Joins) {
      if (other.get() != &join && other->Target == &table && other->Kind != kJoinCartesian) return true;
    }
  }
  return false;
}

// ---- Turning joins around ------------------------------------------------------------------

void TDataQuery::ReverseJoin(uint8_t kind, TSourceTable& table) {
  uint8_t foundKind = kind;
  TSourceTable* parent = FindJoinParent(kind, table);
  if (parent == nullptr && kind == kJoinRightOuter) {
    foundKind = kJoinInner;
    parent = FindJoinParent(kJoinInner, table);
  }
  if (parent == nullptr) {
    foundKind = kJoinCartesian;
    parent = FindJoinParent(kJoinCartesian, table);
  }
  if (parent == nullptr) return;
  // The chain above is turned around from the top.
  ReverseJoin(kind, *parent);

  auto& joins = parent->Joins;
  auto at = std::find_if(joins.begin(), joins.end(),
                         [&](const auto& join) { return join->Target == &table && join->Kind == foundKind; });
  if (at == joins.end())
    at = std::find_if(joins.begin(), joins.end(), [&](const auto& join) { return join->Target == &table; });
  if (at == joins.end()) Statement->RaiseExecutionError(std::string(kJoinGraphError));
  const size_t before = joins.size();
  std::unique_ptr<TJoin> join = std::move(*at);
  joins.erase(at);

  join->Source = &table;
  join->Target = parent;
  join->MirrorCondition();
  const int32_t position = table.JoinInsertPosition(*join);
  if (join->Kind == kJoinRightOuter) join->Kind = kJoinLeftOuter;
  table.Joins.insert(table.Joins.begin() + position, std::move(join));

  MoveSourceTable(*parent, table, before > 1);
  if (before >= 2) {
    std::vector<TSourceTable*> others;
    for (const auto& own : table.Joins) {
      if (own->Target != parent) others.push_back(own->Target);
    }
    for (TSourceTable* other : others) MoveSourceTable(*parent, *other, true);
  }
}

void TDataQuery::MoveSourceTable(TSourceTable& a, TSourceTable& b, bool move) {
  auto indexOf = [&](const TSourceTable& table) {
    return std::find_if(SourceTables.begin(), SourceTables.end(),
                        [&](const auto& entry) { return entry.get() == &table; });
  };
  auto atA = indexOf(a);
  auto atB = indexOf(b);
  if (atA == SourceTables.end() || atB == SourceTables.end())
    Statement->RaiseExecutionError(std::string(kJoinGraphError));
  if (!move) {
    std::iter_swap(atA, atB);
    return;
  }
  std::unique_ptr<TSourceTable> taken = std::move(*atB);
  SourceTables.erase(atB);
  SourceTables.insert(indexOf(a), std::move(taken));
}

// ---- Conditions of JOIN clauses ------------------------------------------------------------

TSourceTable* TDataQuery::FindJoinSource(TExpToken* condition, TSourceTable& target) {
  if (condition == nullptr) return nullptr;
  TExpToken& node = *condition;
  auto other = [&](TSourceTable* table) { return table != nullptr && table != &target ? table : nullptr; };
  if (IsAndOr(node)) {
    TSourceTable* left = FindJoinSource(node.Left, target);
    TSourceTable* right = FindJoinSource(node.Right, target);
    if (left != nullptr && right != nullptr) return left->Level > right->Level ? left : right;
    return left != nullptr ? left : right;
  }
  if (IsComparison(node)) {
    const bool leftColumns = ContainsColumnRef(node.Left);
    const bool rightColumns = ContainsColumnRef(node.Right);
    if (leftColumns && rightColumns) {
      TSourceTable* left = TableOf(node.Left);
      TSourceTable* right = TableOf(node.Right);
      if (other(left) != nullptr) return left;
      if (other(right) == nullptr) return nullptr;
      // The other table's column goes to the left.
      if (left == &target) MirrorComparison(node);
      return right;
    }
    if (leftColumns || rightColumns) return other(TableOf(leftColumns ? node.Left : node.Right));
    return nullptr;
  }
  if (IsUnaryNode(node)) return FindJoinSource(node.Left, target);
  if (IsArgumentNode(node)) {
    // Every argument counts, also when the first names no column.
    for (TExpToken* argument : node.Arguments) {
      if (TSourceTable* table = other(TableOf(argument))) return table;
    }
  }
  return nullptr;
}

bool TDataQuery::ColumnsWithinLevel(TExpToken* expr, uint16_t level) {
  if (expr == nullptr) return true;
  TExpToken& node = *expr;
  switch (node.Kind) {
    case kTokenConstantValue:
      return true;
    case kTokenColumnName: {
      auto* owner = dynamic_cast<TDataQuery*>(node.Query);
      if (owner != nullptr && owner != this && owner->SubQueryRole == TSubQueryRole::kInCondition &&
          owner->ResultIsLive == 0)
        return true;
      auto* table = dynamic_cast<TSourceTable*>(node.Source);
      if (table == nullptr || table->Query != this) {
        int16_t number = 0;
        table = FindColumnTable(node.TableName, node.Name, number, false);
        if (table == nullptr) return false;
        node.Source = table;
        node.TableName = table->CorrelationName;
        node.FieldNo = number;
      }
      return table->Level <= level;
    }
    default:
      break;
  }
  if (IsUnaryNode(node)) return ColumnsWithinLevel(node.Left, level);
  if (IsBinaryNode(node)) return ColumnsWithinLevel(node.Left, level) && ColumnsWithinLevel(node.Right, level);
  if (IsArgumentNode(node)) {
    return std::all_of(node.Arguments.begin(), node.Arguments.end(),
                       [&](TExpToken* argument) { return ColumnsWithinLevel(argument, level); });
  }
  return false;
}

// ---- Backward walks --------------------------------------------------------------------------

void TDataQuery::RefuseBackwardJoinWalk() const {
  if (SourceTables.size() < 2) return;
  Statement->RaiseExecutionError("Reading backwards over joined tables is not supported: a backward walk "
                                 "reads one table only");
}

}  // namespace korvex
