// The filter object: its bitmap built from the candidates the cursor gives
// it, by the walk over the expression (bitmap logic for the nodes the index
// analysis marked, record-by-record tests for the rest), and its upkeep for
// single records.
#include "engine/core/cursor_filter.h"

#include "engine/core/data_cursor.h"
#include "engine/expr/exp_evaluator.h"
#include "engine/expr/exp_optimizer.h"
#include "engine/expr/exp_tree.h"
#include "engine/support/engine_error.h"

namespace korvex {

TFilter::TFilter(TDataCursor& cursor, TFilterCallback callback, void* callbackData, bool dependent,
                 bool ownsExpression, TExpToken* expression, std::string text)
    : Cursor(cursor), Dependent(dependent) {
  if (callback != nullptr) {
    IsCallback = true;
    Callback = callback;
    CallbackData = callbackData;
    if (ownsExpression) FreeExpression(expression);
    return;
  }
  OwnsExpression = ownsExpression;
  Expression = expression;
  Text = std::move(text);
  // The index analysis marks the nodes it answers; the root's mark is the
  // filter's level (0 until the analysis has run over the tree).
  OptimizeLevel = expression != nullptr ? expression->OptimizeLevel : 0;
}

TFilter::~TFilter() {
  if (OwnsExpression) FreeExpression(Expression);
  Expression = nullptr;
  Active = false;
  OptimizeLevel = 0;
}

void TFilter::BuildBitmap() {
  Whole = false;
  if (IsCallback || Expression == nullptr) {
    OptimizeLevel = 0;
    EvaluateToBitmap(Bitmap, nullptr);
  } else {
    OptimizeToBitmap(Bitmap, *Expression, 0);
  }
  Whole = true;
}

bool TFilter::RecordModified(int32_t number, const uint8_t* record, int32_t slots) {
  // A test that raises leaves the record's bit cleared: no longer whole.
  const bool whole = Whole;
  Whole = false;
  Bitmap.SetSize(slots);
  Bitmap.SetBit(number);
  const bool passes = Cursor.EvaluateFilterRecord(record, number, Callback, CallbackData, Expression, Bitmap);
  Whole = whole;
  return passes;
}

void TFilter::RecordDeleted(int32_t number) {
  if (number >= 1 && number <= Bitmap.Size()) Bitmap.ClearBit(number);
}

namespace {

void RefreshNode(TExpToken* node, const TExpEvalEnvironment& env) {
  if (node == nullptr) return;
  switch (node->Kind) {
    case kTokenUnaryOperator:
      RefreshNode(node->Left, env);
      return;
    case kTokenBinaryOperator:
    case kTokenCompareOperator:
      RefreshNode(node->Left, env);
      RefreshNode(node->Right, env);
      return;
    case kTokenExtendedBinaryOperator:
    case kTokenFunctionName:
      for (TExpToken* argument : node->Arguments) RefreshNode(argument, env);
      return;
    case kTokenConstantValue: {
      if (node->ValueSource == nullptr) return;
      TExpTree value = FoldToConstant(*node->ValueSource, TFoldTargetType::Of(*node), env);
      // Assign takes the links of its model too: the node keeps its own.
      TExpToken* parent = node->Parent;
      TExpToken* source = node->ValueSource;
      node->Assign(*value);
      node->Parent = parent;
      node->ValueSource = source;
      node->Left = node->Right = nullptr;
      node->Arguments.clear();
      return;
    }
    default:
      return;
  }
}

}  // namespace

void TFilter::RefreshConstants() {
  if (Expression == nullptr) return;
  RefreshNode(Expression, Cursor.ExpressionEnvironment(nullptr, KORVEX_INVALIDFILTER));
}

// ---- The walk -----------------------------------------------------------------------------

void TFilter::OptimizeToBitmap(TRecordsBitmap& bitmap, TExpToken& node, uint8_t parent) {
  if (bitmap.Size() == 0) return;
  if (!ContainsColumnRef(&node)) {
    EvaluateExpression(node, Cursor.ExpressionEnvironment(nullptr, KORVEX_INVALIDFILTER));
    const bool passes = node.IsNull == 0 && !node.Value.empty() && node.Value[0] != 0;
    if (!passes) {
      bitmap.ClearAll();
    } else if (parent != kOpAnd) {
      bitmap.SetAll();
      RemoveDeleted(bitmap);
    }
    return;
  }
  if (node.OptimizeLevel == 0) {
    EvaluateToBitmap(bitmap, &node);
    return;
  }
  TRecordsBitmap work;
  switch (node.Kind) {
    case kTokenUnaryOperator:
      if (node.Left == nullptr) break;
      work.Assign(bitmap);
      OptimizeToBitmap(work, *node.Left, node.Code);
      bitmap.Assign(work);
      if (node.Code == kOpNot) {
        bitmap.Invert();
        RemoveDeleted(bitmap);
      }
      return;
    case kTokenBinaryOperator:
      if (node.Code == kOpAnd && node.Left != nullptr && node.Right != nullptr) {
        // Two ends of one range on one index: a single scan.
        if (Cursor.RangePairToBitmap(*node.Left, *node.Right, bitmap)) return;
        work.Assign(bitmap);
        OptimizeToBitmap(work, *node.Left, kOpAnd);
        work.AndWith(bitmap);
        TRecordsBitmap right;
        right.Assign(work);
        OptimizeToBitmap(right, *node.Right, kOpAnd);
        right.AndWith(work);
        bitmap.Assign(right);
        return;
      }
      if (node.Code == kOpOr && node.Left != nullptr && node.Right != nullptr) {
        work.Assign(bitmap);
        OptimizeToBitmap(work, *node.Left, kOpOr);
        TRecordsBitmap right;
        right.SetSize(bitmap.Size());
        right.SetAll();
        OptimizeToBitmap(right, *node.Right, kOpOr);
        work.OrWith(right);
        bitmap.Assign(work);
        return;
      }
      break;
    case kTokenExtendedBinaryOperator:
      if (node.Code == kOpLike || node.Code == kOpNotLike) break;
      IndexToBitmap(bitmap, node);
      return;
    default:
      break;
  }
  if (node.Kind == kTokenBinaryOperator || node.Kind == kTokenCompareOperator || node.Kind == kTokenFunctionName) {
    IndexToBitmap(bitmap, node);
    return;
  }
  EvaluateToBitmap(bitmap, &node);
}

// A comparison, compare operator, IN, NOT IN, BETWEEN or NOT BETWEEN node
// the analysis marked is answered from its index ranges, a TEXTSEARCH
// comparison from the text index; whatever no index answers exactly is
// tested record by record, which gives the same records.
void TFilter::IndexToBitmap(TRecordsBitmap& bitmap, TExpToken& node) {
  if (!Cursor.ConditionToBitmap(node, bitmap)) EvaluateToBitmap(bitmap, &node);
}

void TFilter::EvaluateToBitmap(TRecordsBitmap& bitmap, TExpToken* node) {
  Cursor.EvaluateFilterOverBitmap(bitmap, node, node == nullptr ? Callback : nullptr, CallbackData,
                                  TDataCursor::kRestrictedEvaluation);
}

void TFilter::RemoveDeleted(TRecordsBitmap& bitmap) { Cursor.RemoveDeletedFromBitmap(bitmap); }

}  // namespace korvex
