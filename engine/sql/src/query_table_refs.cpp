// Which tables an expression refers to, and what becomes of the parts of a
// WHERE clause by the tables they name: conditions over one table stay in
// WhereExpression and reach their table's condition routine at execution;
// conditions over several tables that cannot join two tables are tested on
// every combined row (JoinedRowConditions).
//
// Table references of an expression are correlation names: one name, two
// names joined by ";" (a comparison between two tables' columns), or
// nothing (constants only). An expression "refers to too many tables" when
// its parts cannot be brought under such a form.
#include <algorithm>
#include <string>
#include <utility>

#include "engine/expr/exp_optimizer.h"
#include "engine/expr/exp_tree.h"
#include "engine/sql/query.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/src/query_expr_nodes.h"
#include "engine/support/locale.h"
#include "engine/support/text_helpers.h"

namespace korvex {

using namespace query_nodes;

namespace {

bool IsSubQueryTest(const TExpToken& node) {
  return node.Kind == kTokenExtendedBinaryOperator &&
         (node.Code == kOpInSubQuery || node.Code == kOpNotInSubQuery);
}

// The names of a reference text: one, or several joined by ";".
TSourceAliasStringList SortedNames(std::string_view text) {
  TSourceAliasStringList list;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(';', start);
    list.Items.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  list.Sort();
  return list;
}

bool ContainsEveryName(const TSourceAliasStringList& list, const TSourceAliasStringList& names) {
  int32_t index = 0;
  return std::all_of(names.Items.begin(), names.Items.end(),
                     [&](const std::string& name) { return list.Find(name, index); });
}

}  // namespace

// ---- Node edits shared with the join code ----------------------------------------------

namespace query_nodes {

TSourceTable* TableOf(TExpToken* subtree) {
  TExpToken* column = FindFirstColumnRef(subtree);
  return column != nullptr ? dynamic_cast<TSourceTable*>(column->Source) : nullptr;
}

void ReplaceByOperand(TExpToken& node, TExpToken* child) {
  TExpToken* parent = node.Parent;
  node.Assign(*child);
  node.Parent = parent;
  node.Line = child->Line;
  node.Column = child->Column;
  node.ValueSource = child->ValueSource;
  if (node.Left != nullptr) node.Left->Parent = &node;
  if (node.Right != nullptr) node.Right->Parent = &node;
  for (TExpToken* argument : node.Arguments) {
    if (argument != nullptr) argument->Parent = &node;
  }
  // The operands now belong to `node`; only the child's own node goes.
  child->Left = nullptr;
  child->Right = nullptr;
  child->Arguments.clear();
  delete child;
}

void FreeNodeOnly(TExpToken* node) {
  node->Left = nullptr;
  node->Right = nullptr;
  node->Arguments.clear();
  delete node;
}

}  // namespace query_nodes

// ---- Lookups ------------------------------------------------------------------------------

TSourceTable* TDataQuery::FindSourceTable(std::string_view name) const {
  if (name.empty()) return FirstSourceTable();
  for (const auto& table : SourceTables) {
    if (SameTextIgnoringCase(table->CorrelationName, name)) return table.get();
  }
  return nullptr;
}

// ---- Table references ---------------------------------------------------------------------

bool TDataQuery::MergeTableReferences(std::string_view a, std::string_view b, std::string& result) {
  if (a.empty() || b.empty()) {
    result = std::string(a.empty() ? b : a);
    return false;
  }
  if (a.find(';') == std::string_view::npos && b.find(';') == std::string_view::npos) {
    if (SameTextIgnoringCase(a, b)) {
      result = std::string(a);
      return false;
    }
    result = std::string(a) + ";" + std::string(b);
    return true;
  }
  const TSourceAliasStringList first = SortedNames(a);
  const TSourceAliasStringList second = SortedNames(b);
  if (first.Items.size() >= second.Items.size() && ContainsEveryName(first, second)) {
    result = std::string(a);
    return false;
  }
  if (second.Items.size() > first.Items.size() && ContainsEveryName(second, first)) {
    result = std::string(b);
    return false;
  }
  result.clear();
  return true;
}

bool TDataQuery::GetTableReferences(TExpToken* expr, std::string& names) {
  names.clear();
  if (expr == nullptr) return false;
  TExpToken& node = *expr;
  if (node.Kind == kTokenColumnName) {
    // The result column of a canned IN sub-query belongs to no table here.
    auto* owner = dynamic_cast<TDataQuery*>(node.Query);
    if (owner != nullptr && owner != this && owner->SubQueryRole == TSubQueryRole::kInCondition &&
        owner->ResultIsLive == 0)
      return false;
    auto* bound = dynamic_cast<TSourceTable*>(node.Source);
    if (bound != nullptr && bound->Query == this) {
      names = bound->CorrelationName;
      return false;
    }
    if (node.TableName.empty()) RefuseAmbiguousColumn(node);
    int16_t number = 0;
    TSourceTable* table = FindColumnTable(node.TableName, node.Name, number, false);
    if (table != nullptr) {
      node.Source = table;
      node.TableName = table->CorrelationName;
      node.FieldNo = number;
      names = table->CorrelationName;
    }
    return false;
  }
  if (IsUnaryNode(node)) return GetTableReferences(node.Left, names);
  if (IsBinaryNode(node)) {
    std::string left;
    std::string right;
    if (GetTableReferences(node.Left, left) || GetTableReferences(node.Right, right)) return true;
    const bool tooMany = MergeTableReferences(left, right, names);
    // A comparison between two tables' columns is a join's form: it keeps
    // both names and counts as one reference.
    return tooMany && !HasColumnsOnBothSides(node);
  }
  if (IsArgumentNode(node)) {
    if (IsSubQueryTest(node)) return true;
    for (TExpToken* argument : node.Arguments) {
      std::string text;
      if (GetTableReferences(argument, text)) return true;
      std::string merged;
      const bool tooMany = MergeTableReferences(names, text, merged);
      names = std::move(merged);
      if (tooMany) return true;
    }
  }
  return false;
}

bool TDataQuery::IsTwoTableComparison(TExpToken* expr) {
  if (expr == nullptr) return false;
  TExpToken& node = *expr;
  if (IsUnaryNode(node)) return IsTwoTableComparison(node.Left);
  if (IsBinaryNode(node) && (node.Code == kOpAnd || node.Code == kOpOr))
    return IsTwoTableComparison(node.Left) || IsTwoTableComparison(node.Right);
  if (!HasColumnsOnBothSides(node)) return false;
  std::string left;
  std::string right;
  GetTableReferences(node.Left, left);
  GetTableReferences(node.Right, right);
  std::string merged;
  return MergeTableReferences(left, right, merged);
}

// ---- Condition sets -----------------------------------------------------------------------

namespace {

void AppendCondition(TExpTree& root, TExpTree condition, uint8_t& flag) {
  if (condition == nullptr) return;
  condition->Parent = nullptr;
  TExpToken* tree = root.release();
  AppendAndCondition(tree, condition.release());
  root.reset(tree);
  flag = 1;
}

}  // namespace

void TDataQuery::AddWhereCondition(TExpTree condition) {
  AppendCondition(WhereExpression, std::move(condition), HasWhere);
}

void TDataQuery::AddJoinedRowCondition(TExpTree condition) {
  AppendCondition(JoinedRowConditions, std::move(condition), HasJoinedRowConditions);
}

void TDataQuery::AddCandidateRowCondition(TExpTree condition) {
  AppendCondition(CandidateRowConditions, std::move(condition), HasCandidateRowConditions);
}

// ---- The WHERE analysis -------------------------------------------------------------------

namespace {

// The walk of ExtractJoinConditions. Each step answers whether the node
// was taken out of its place (moved to another condition set or freed); the
// parent then closes the gap.
class TJoinConditionExtraction {
 public:
  explicit TJoinConditionExtraction(TDataQuery& query) : query_(query) {}

  bool Extract(TExpToken* node) {
    if (node == nullptr) return false;
    if (IsUnaryNode(*node)) {
      if (node->Code != kOpNot) return false;
      if (RefersToTooMany(*node) || query_.IsTwoTableComparison(node->Left)) return MoveToJoinedRows(node);
      Extract(node->Left);
      return false;
    }
    if (IsBinaryNode(*node) && node->Code == kOpOr) {
      if (RefersToTooMany(*node) || query_.IsTwoTableComparison(node->Left) ||
          query_.IsTwoTableComparison(node->Right))
        return MoveToJoinedRows(node);
      return ExtractBothSides(node);
    }
    if (IsBinaryNode(*node) && node->Code == kOpAnd) return ExtractBothSides(node);
    if (HasColumnsOnBothSides(*node)) return ExtractComparison(node);
    if (IsComparison(*node)) {
      if (!ContainsColumnRef(node->Left) && ContainsColumnRef(node->Right)) MirrorComparison(*node);
      return RefersToTooMany(*node) && MoveToJoinedRows(node);
    }
    if (IsArgumentNode(*node)) return RefersToTooMany(*node) && MoveToJoinedRows(node);
    return false;
  }

 private:
  bool RefersToTooMany(TExpToken& node) {
    std::string names;
    return query_.GetTableReferences(&node, names);
  }

  bool MoveToJoinedRows(TExpToken* node) {
    query_.AddJoinedRowCondition(TExpTree(node));
    return true;
  }

  bool ExtractBothSides(TExpToken* node) {
    TExpToken* left = node->Left;
    TExpToken* right = node->Right;
    const bool leftTaken = Extract(left);
    const bool rightTaken = Extract(right);
    if (leftTaken && rightTaken) {
      FreeNodeOnly(node);
      return true;
    }
    if (leftTaken) ReplaceByOperand(*node, right);
    if (rightTaken) ReplaceByOperand(*node, left);
    return false;
  }

  bool ExtractComparison(TExpToken* node) {
    if (RefersToTooMany(*node)) return MoveToJoinedRows(node);
    std::string leftNames;
    std::string rightNames;
    query_.GetTableReferences(node->Left, leftNames);
    query_.GetTableReferences(node->Right, rightNames);
    // A condition on one table stays where it is; so does one whose columns
    // are unknown yet (the verification reports them).
    if (leftNames.empty() || rightNames.empty() || SameTextIgnoringCase(leftNames, rightNames)) return false;
    TSourceTable* a = query_.FindSourceTable(leftNames);
    TSourceTable* b = query_.FindSourceTable(rightNames);
    if (a == nullptr || b == nullptr)
      query_.Statement->Verifier().RaiseErrorAtToken(
          *node, "Internal error: cannot validate table correlation names involved in join");
    // The lower-level table stands on the left.
    auto swapSides = [&] {
      MirrorComparison(*node);
      std::swap(a, b);
    };
    if (b->Level < a->Level) swapSides();
    if (!a->HasJoin(kJoinInner, *b)) {
      if (a->HasJoin(kJoinLeftOuter, *b) || b->HasJoin(kJoinLeftOuter, *a)) return MoveToJoinedRows(node);
      if (b->HasJoin(kJoinInner, *a)) {
        swapSides();
      } else if (query_.HasInnerJoinParent(*b)) {
        if (query_.JoinReaches(*a, *b) || query_.HasInnerJoinParent(*a)) return MoveToJoinedRows(node);
        const bool dataChange = query_.Kind == kQueryUpdate || query_.Kind == kQueryDelete;
        if (dataChange && a->Level == 1) {
          // The target of UPDATE and DELETE stays the driving table.
          query_.ReverseJoin(kJoinInner, *b);
          query_.RenumberSourceTables();
        } else {
          // The join starts at the old B, which now comes right before A.
          swapSides();
          b->Level = static_cast<uint16_t>(a->Level + 1);
          b->SetJoinLevels();
        }
      }
    }
    // a.x = b.y + 1: the join's filter could not take the computed side.
    if (node->Right != nullptr && node->Right->Kind != kTokenConstantValue && ContainsConstant(node->Right))
      return MoveToJoinedRows(node);
    a->AddJoin(kJoinInner, TExpTree(node), *b);
    query_.MultipleTables = 1;
    return true;
  }

  TDataQuery& query_;
};

}  // namespace

void TDataQuery::ExtractJoinConditions() {
  TExpToken* root = WhereExpression.get();
  if (root == nullptr) return;
  if (TJoinConditionExtraction(*this).Extract(root)) {
    // The whole tree went elsewhere.
    static_cast<void>(WhereExpression.release());
    HasWhere = 0;
  }
}

void TDataQuery::DistributeWhereConditions(uint8_t pass, TExpToken* expr) {
  if (expr == nullptr) return;
  TExpToken& node = *expr;
  const bool operatorNode = IsUnaryNode(node) || IsBinaryNode(node);
  const bool conditionNode = node.Kind == kTokenExtendedBinaryOperator;
  if (!operatorNode && !conditionNode) return;
  std::string names;
  if (GetTableReferences(expr, names)) {
    if (conditionNode) Statement->RaiseExecutionError("Internal error: table filter error");
    DistributeWhereConditions(pass, node.Left);
    if (!IsUnaryNode(node)) DistributeWhereConditions(pass, node.Right);
    return;
  }
  TSourceTable* table = FindSourceTable(names);
  if (table == nullptr)
    Statement->RaiseExecutionError("Internal error: table correlation name " + names +
                                   " referenced in WHERE clause is not defined in the FROM clause");
  ApplyTableCondition(pass, node, *table);
}

}  // namespace korvex
