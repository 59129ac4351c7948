// Whole-tree operations: freeing, copying, comparing, text and locating.

#include "engine/expr/exp_tree.h"

#include <string_view>
#include <vector>

#include "engine/support/field_types.h"

namespace korvex {

namespace {

// ---- Copying ----

// Copies the model's subtree into `copy` (already Assign-ed from the model):
// each operand and argument is replaced by a copy of its own. Links are
// re-pointed one at a time, so at any moment `copy` refers only to nodes it
// owns or to nil, and a failure can free it as a tree.
void CopyChildren(const TExpToken& model, TExpToken& copy);

// Recursion ends at a null model, which gives a null copy. The copy's links are cleared before any
// child is copied, because the catch branch frees the copy as a tree and would otherwise follow
// links into nodes that belong to the model.
TExpToken* CopyExpressionTree(const TExpToken* model) {
  if (model == nullptr) return nullptr;
  TExpToken* copy = new TExpToken();
  copy->Assign(*model);
  // Nothing below the copy is its own yet.
  copy->Left = nullptr;
  copy->Right = nullptr;
  for (auto& argument : copy->Arguments) argument = nullptr;
  try {
    // If a child fails to copy, the nested call has already freed its own part and the link to it
    // here is still null, so the FreeExpression below deletes just the children finished so far.
    CopyChildren(*model, *copy);
  } catch (...) {
    FreeExpression(copy);
    throw;
  }
  return copy;
}

void CopyChildren(const TExpToken& model, TExpToken& copy) {
  copy.Left = CopyExpressionTree(model.Left);
  copy.Right = CopyExpressionTree(model.Right);
  // The list already has the model's length from Assign, so slots are filled by index; a null
  // argument stays null at its place.
  for (size_t i = 0; i < model.Arguments.size(); ++i)
    copy.Arguments[i] = CopyExpressionTree(model.Arguments[i]);
}

// ---- Equality ----

bool ExpressionsEqualRec(const TExpToken* a, const TExpToken* b) {
  // Two missing nodes are equal; a missing node and a present one are not.
  if (a == nullptr || b == nullptr) return a == b;
  if (!ExpressionsEqualRec(a->Left, b->Left)) return false;
  if (!ExpressionsEqualRec(a->Right, b->Right)) return false;
  if (a->Arguments.size() != b->Arguments.size()) return false;
  for (size_t i = 0; i < a->Arguments.size(); ++i)
    if (!ExpressionsEqualRec(a->Arguments[i], b->Arguments[i])) return false;
  // The node's own content is compared last, once both subtrees and all arguments agree. Operands
  // are matched by position and no reordering is tried, so swapping the sides of a commutative
  // operator makes a different tree.
  return a->IsSameAs(*b);
}

// ---- Text ----

std::string_view TrimWord(uint8_t code) {
  switch (code) {
    case kFuncLTrim:
      return "LEADING";
    case kFuncRTrim:
      return "TRAILING";
    default:
      return "BOTH";
  }
}

// The code is turned into an index by subtracting kFuncExtractYear, so the words must stand in the
// numeric order of the extract codes. There is no range check here; AppendFunction tests
// IsExtractCode first.
std::string_view ExtractPartWord(uint8_t code) {
  static constexpr std::string_view kParts[] = {"YEAR",      "MONTH", "WEEK",   "DAY",    "DAYOFWEEK",
                                                "DAYOFYEAR", "HOUR",  "MINUTE", "SECOND", "MSECOND"};
  return kParts[code - kFuncExtractYear];
}

bool IsExtractCode(uint8_t code) { return code >= kFuncExtractYear && code <= kFuncExtractMSecond; }

// Declared ahead because the operator and function writers below call back into it for their
// operands.
void AppendText(const TExpToken* node, std::string& out);

// A missing argument adds nothing to the text, so the callers can name fixed positions without
// checking the count first.
void AppendArgument(const TExpToken& node, size_t i, std::string& out) {
  if (i < node.Arguments.size()) AppendText(node.Arguments[i], out);
}

// Argument 0 is the left operand and the rest form the right side. With the text IN and the
// arguments X, 1 and 2 the result is "X IN (1 , 2)"; with BETWEEN it is "X BETWEEN 1 AND 2".
void AppendExtendedOperator(const TExpToken& node, std::string& out) {
  const size_t count = node.Arguments.size();
  AppendArgument(node, 0, out);
  out += ' ';
  out += node.Text;
  switch (node.Code) {
    case kOpInList:
    case kOpNotInList:
      out += " (";
      AppendArgument(node, 1, out);
      for (size_t i = 2; i < count; ++i) {
        out += " , ";
        AppendArgument(node, i, out);
      }
      out += ')';
      break;
    case kOpBetween:
    case kOpNotBetween:
      out += ' ';
      AppendArgument(node, 1, out);
      for (size_t i = 2; i < count; ++i) {
        out += " AND ";
        AppendArgument(node, i, out);
      }
      break;
    default:  // LIKE, NOT LIKE, IN and NOT IN with a sub-query
      for (size_t i = 1; i < count; ++i) {
        out += ' ';
        AppendArgument(node, i, out);
      }
      break;
  }
}

void AppendFunction(const TExpToken& node, std::string& out) {
  out += node.Text;
  out += '(';
  if (node.Code == kFuncLTrim || node.Code == kFuncRTrim || node.Code == kFuncAllTrim) {
    // Argument 0 goes before the comma and argument 1 after it. Argument 1 is the text being
    // trimmed, the one the verifier takes the result type from.
    out += TrimWord(node.Code);
    out += ' ';
    AppendArgument(node, 0, out);
    out += ',';
    AppendArgument(node, 1, out);
  } else if (node.Code == kFuncCast) {
    AppendArgument(node, 0, out);
    out += ',';
    // The target type is rebuilt from the node's own type fields; the length and scale arguments
    // are not printed themselves.
    out += FieldTypeToSQLName(node.DataType, node.SubType, node.Size, node.Scale);
  } else if (IsExtractCode(node.Code)) {
    // The part to extract lives in the function code, not in an argument, so its word has to be
    // put back in front of the operand.
    out += ExtractPartWord(node.Code);
    out += ',';
    AppendArgument(node, 0, out);
  } else {
    for (size_t i = 0; i < node.Arguments.size(); ++i) {
      if (i > 0) out += ',';
      AppendArgument(node, i, out);
    }
  }
  out += ')';
}

void AppendText(const TExpToken* node, std::string& out) {
  if (node == nullptr) return;
  switch (node->Kind) {
    case kTokenUnaryOperator:
      out += node->Text;
      // A sign's text already holds its operand.
      if (node->Code == kOpNot) {
        out += ' ';
        AppendText(node->Left, out);
      }
      break;
    case kTokenBinaryOperator:
    case kTokenCompareOperator:
      AppendText(node->Left, out);
      out += ' ';
      out += node->Text;
      out += ' ';
      AppendText(node->Right, out);
      break;
    case kTokenExtendedBinaryOperator:
      AppendExtendedOperator(*node, out);
      break;
    case kTokenFunctionName:
      AppendFunction(*node, out);
      break;
    default:
      out += node->Text;
      break;
  }
}

// ---- Locating ----

bool IsLaterThan(const TExpToken& a, const TExpToken& b) {
  if (a.Line != b.Line) return a.Line > b.Line;
  return a.Column > b.Column;
}

}  // namespace

// Takes the pointer by reference and sets it to null, so the caller is not left with a dangling
// root. Children are pushed before their node is deleted, as its links can't be read afterwards.
// Each node must hang in the tree just once, or it would be deleted twice.
void FreeExpression(TExpToken*& root) {
  // An explicit stack instead of recursion: freeing must work for any tree,
  // also a partly built one that never passed a depth check.
  std::vector<TExpToken*> pending;
  if (root != nullptr) pending.push_back(root);
  root = nullptr;
  while (!pending.empty()) {
    TExpToken* node = pending.back();
    pending.pop_back();
    if (node->Left != nullptr) pending.push_back(node->Left);
    if (node->Right != nullptr) pending.push_back(node->Right);
    for (auto& argument : node->Arguments) {
      if (argument != nullptr) pending.push_back(argument);
      argument = nullptr;
    }
    delete node;
  }
}

TExpToken* CopyExpression(const TExpToken* root) { return CopyExpressionTree(root); }

bool ExpressionsEqual(const TExpToken* a, const TExpToken* b) { return ExpressionsEqualRec(a, b); }

std::string ExpressionToText(const TExpToken* root) {
  std::string out;
  AppendText(root, out);
  return out;
}

// Searches depth first, left before right and arguments in list order, so the result is the first
// column in tree order. Constants and other leaves end the search with null, as does an empty
// tree.
TExpToken* FindFirstColumnRef(TExpToken* root) {
  if (root == nullptr) return nullptr;
  switch (root->Kind) {
    case kTokenColumnName:
      return root;
    case kTokenUnaryOperator:
      return FindFirstColumnRef(root->Left);
    case kTokenBinaryOperator:
    case kTokenCompareOperator:
      if (TExpToken* found = FindFirstColumnRef(root->Left)) return found;
      return FindFirstColumnRef(root->Right);
    case kTokenExtendedBinaryOperator:
    case kTokenFunctionName:
      for (TExpToken* argument : root->Arguments)
        if (TExpToken* found = FindFirstColumnRef(argument)) return found;
      return nullptr;
    default:
      return nullptr;
  }
}

// An operator stands for the later of its operands and is itself returned only when it has none.
// If both operands share a position the right one wins, because IsLaterThan is strict.
TExpToken* FindLastPositionedToken(TExpToken* root) {
  if (root == nullptr) return nullptr;
  switch (root->Kind) {
    case kTokenUnaryOperator: {
      TExpToken* found = FindLastPositionedToken(root->Left);
      return found != nullptr ? found : root;
    }
    case kTokenBinaryOperator:
    case kTokenCompareOperator: {
      TExpToken* left = FindLastPositionedToken(root->Left);
      TExpToken* right = FindLastPositionedToken(root->Right);
      if (left == nullptr) return right != nullptr ? right : root;
      if (right == nullptr) return left;
      return IsLaterThan(*left, *right) ? left : right;
    }
    // Extended operators and functions land here with the leaves: they answer with themselves, and
    // their arguments are not searched.
    default:
      return root;
  }
}

}  // namespace korvex
