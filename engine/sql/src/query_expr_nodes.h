// Small predicates and edits on expression nodes that the WHERE analysis
// and the join code share.
#pragma once

#include "engine/expr/exp_optimizer.h"
#include "engine/expr/exp_token.h"
#include "engine/expr/exp_tree.h"

namespace korvex {

class TSourceTable;

namespace query_nodes {

inline bool IsUnaryNode(const TExpToken& node) { return node.Kind == kTokenUnaryOperator; }

inline bool IsBinaryNode(const TExpToken& node) {
  return node.Kind == kTokenBinaryOperator || node.Kind == kTokenCompareOperator;
}

inline bool IsAndOr(const TExpToken& node) {
  return IsBinaryNode(node) && (node.Code == kOpAnd || node.Code == kOpOr);
}

// LIKE, IN, BETWEEN (and their NOT forms) and function calls: nodes whose
// operands are arguments.
inline bool IsArgumentNode(const TExpToken& node) {
  return node.Kind == kTokenExtendedBinaryOperator || node.Kind == kTokenFunctionName;
}

inline bool IsComparison(const TExpToken& node) {
  return IsBinaryNode(node) && node.Code >= kOpEqual && node.Code <= kOpLessOrEqual;
}

inline bool HasColumnsOnBothSides(const TExpToken& node) {
  return IsComparison(node) && ContainsColumnRef(node.Left) && ContainsColumnRef(node.Right);
}

// The source table of the subtree's first column; nil when it has none or
// the column is not bound to a source table.
TSourceTable* TableOf(TExpToken* subtree);

// Puts `child`, an operand of `node`, in node's place: the child's node is
// copied into `node` (which keeps its parent) and freed; the child's
// operands become node's.
void ReplaceByOperand(TExpToken& node, TExpToken* child);

// Frees the node alone; its operands were taken elsewhere.
void FreeNodeOnly(TExpToken* node);

}  // namespace query_nodes

}  // namespace korvex
