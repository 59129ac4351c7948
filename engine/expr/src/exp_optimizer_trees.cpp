// Tree predicates and small rewrites that the index optimizers use.

#include <memory>

#include "engine/expr/exp_optimizer.h"
#include "engine/support/field_types.h"

namespace korvex {

namespace {

// Which links a predicate walks.
enum class Walk : uint8_t {
  kFull,            // unary Left; binary and compare Left, Right; arguments of 4 and 8
  // A NOT or a minus is itself still tested; what it is applied to is skipped.
  kNotIntoUnary,    // as kFull, but never below a unary node
  kNotIntoCompare,  // as kFull, but never into compare nodes
  // As kFull, but the arguments of aggregate functions are skipped, while those of other functions
  // are walked.
  kNotIntoAggregates,
};

// True when `found` holds for a node of the tree, walking as `walk` says.
template <typename Found>
bool Contains(const TExpToken* node, Walk walk, const Found& found) {
  if (node == nullptr) return false;
  // The node is tested before the walk restricts anything, so a search for aggregates or NOT can
  // still find the very node whose operands it would not enter.
  if (found(*node)) return true;
  switch (node->Kind) {
    case kTokenUnaryOperator:
      return walk != Walk::kNotIntoUnary && Contains(node->Left, walk, found);
    case kTokenCompareOperator:
      if (walk == Walk::kNotIntoCompare) return false;
      [[fallthrough]];
    case kTokenBinaryOperator:
      return Contains(node->Left, walk, found) || Contains(node->Right, walk, found);
    case kTokenFunctionName:
      if (walk == Walk::kNotIntoAggregates && IsAggregateFunctionCode(node->Code)) return false;
      [[fallthrough]];
    case kTokenExtendedBinaryOperator:
      for (const TExpToken* argument : node->Arguments)
        if (Contains(argument, walk, found)) return true;
      return false;
    default:
      return false;
  }
}

// The slot of a's parent that holds a; nil when there is none.
TExpToken** SlotInParent(TExpToken& node) {
  // The search compares addresses, so it depends on Parent being current: a link to a node that
  // does not hold this one gives nil, just as a root does.
  TExpToken* parent = node.Parent;
  if (parent == nullptr) return nullptr;
  if (parent->Left == &node) return &parent->Left;
  if (parent->Right == &node) return &parent->Right;
  for (TExpToken*& argument : parent->Arguments)
    if (argument == &node) return &argument;
  return nullptr;
}

}  // namespace

bool IsAggregateFunctionCode(uint8_t code) {
  // The range test relies on the codes from kFuncSum to kFuncStdDev being contiguous; kFuncList
  // lies apart and is tested by itself.
  return (code >= kFuncSum && code <= kFuncStdDev) || code == kFuncList;
}

bool ContainsColumnRef(const TExpToken* node) {
  return Contains(node, Walk::kFull, [](const TExpToken& n) { return n.Kind == kTokenColumnName; });
}

// SUM(A) gives false, SUM(A) + B gives true because of B.
bool ContainsColumnOutsideAggregate(const TExpToken* node) {
  return Contains(node, Walk::kNotIntoAggregates,
                  [](const TExpToken& n) { return n.Kind == kTokenColumnName; });
}

bool ContainsConstant(const TExpToken* node) {
  return Contains(node, Walk::kFull, [](const TExpToken& n) { return n.Kind == kTokenConstantValue; });
}

bool ContainsNotOperator(const TExpToken* node) {
  return Contains(node, Walk::kNotIntoUnary, [](const TExpToken& n) {
    return n.Kind == kTokenUnaryOperator && n.Code == kOpNot;
  });
}

bool ContainsTextSearch(const TExpToken* node) {
  return Contains(node, Walk::kFull, [](const TExpToken& n) {
    return n.Kind == kTokenFunctionName && n.Code == kFuncTextSearch;
  });
}

// In a comparison such as SUM(A) > 5 the aggregate is found while the node is a binary operator,
// but not once it is a compare node.
bool ContainsAggregate(const TExpToken* node) {
  return Contains(node, Walk::kNotIntoCompare, [](const TExpToken& n) {
    return n.Kind == kTokenFunctionName && IsAggregateFunctionCode(n.Code);
  });
}

void MirrorCompareOperator(TExpToken& node) {
  // The text follows the code: query plans print it.
  switch (node.Code) {
    case kOpGreater: node.Code = kOpLess; node.Text = "<"; break;
    case kOpLess: node.Code = kOpGreater; node.Text = ">"; break;
    case kOpGreaterOrEqual: node.Code = kOpLessOrEqual; node.Text = "<="; break;
    case kOpLessOrEqual: node.Code = kOpGreaterOrEqual; node.Text = ">="; break;
    // Equal and not equal read the same from both sides, so they keep code and text.
    default: break;
  }
}

// Both operands keep the same parent, so their Parent links need no change.
TExpToken& SwapOperands(TExpToken& node) {
  std::swap(node.Left, node.Right);
  return node;
}

// Code and operands must change together to keep the meaning: A < 5 becomes 5 > A.
void MirrorComparison(TExpToken& node) {
  MirrorCompareOperator(node);
  SwapOperands(node);
}

void ExchangeSubtrees(TExpToken& a, TExpToken& b) {
  if (&a == &b) return;
  // Both slots are looked up before either is written. With siblings, a write in between would
  // leave one node in two slots, and the second lookup could return the wrong one.
  TExpToken** slotA = SlotInParent(a);
  TExpToken** slotB = SlotInParent(b);
  // A root has no slot to exchange, so the trees stay as they are.
  if (slotA == nullptr || slotB == nullptr) return;
  *slotA = &b;
  *slotB = &a;
  std::swap(a.Parent, b.Parent);
}

// Takes over `condition`. Repeated calls nest to the left: A, B, C become (A AND B) AND C.
void AppendAndCondition(TExpToken*& root, TExpToken* condition) {
  if (root == nullptr) {
    root = condition;
    return;
  }
  if (condition == nullptr) return;
  std::unique_ptr<TExpToken> node;
  try {
    node = std::make_unique<TExpToken>();
  } catch (...) {
    // The condition already belongs to this function, so it is released here; `root` is still
    // unchanged.
    FreeExpression(condition);
    throw;
  }
  node->Kind = kTokenBinaryOperator;
  node->Code = kOpAnd;
  node->Text = "AND";
  node->DataType = kFieldBoolean;
  node->SetDataSize(2);
  node->Left = root;
  node->Right = condition;
  // Read before the next line overwrites it, so the new node takes the old root's place under its
  // parent.
  node->Parent = root->Parent;
  root->Parent = node.get();
  condition->Parent = node.get();
  root = node.release();
}

}  // namespace korvex
