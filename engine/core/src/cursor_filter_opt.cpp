// The filter optimiser: which conditions of a filter tree an index of the
// table answers, what they are estimated to cover and cost, and the order
// of the conditions of an AND chain.
#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "engine/core/data_cursor.h"
#include "engine/core/data_table.h"
#include "engine/expr/exp_optimizer.h"
#include "engine/support/field_types.h"
#include "engine/support/locale.h"
#include "engine/support/text_helpers.h"

namespace korvex {

namespace {

// Holds only while the comparison operator codes stay contiguous, with kOpEqual lowest and
// kOpLessOrEqual highest; a code placed between them counts as a comparison too.
bool IsComparisonCode(uint8_t code) { return code >= kOpEqual && code <= kOpLessOrEqual; }

bool IsAndNode(const TExpToken* node) {
  return node != nullptr && node->Kind == kTokenBinaryOperator && node->Code == kOpAnd;
}

bool IsConstant(const TExpToken* node) { return node != nullptr && node->Kind == kTokenConstantValue; }

// Row estimates are summed in 64 bits but stored in 32, so a sum that is too large saturates at
// the int32 maximum instead of wrapping to a negative count.
int32_t ClampRows(int64_t rows) {
  return static_cast<int32_t>(std::clamp<int64_t>(rows, 0, std::numeric_limits<int32_t>::max()));
}

void SetEstimate(TExpToken& node, int64_t rows, int64_t cost) {
  node.EstimatedRows = ClampRows(rows);
  node.EstimatedCost = cost;
}

// Of two conditions of an AND chain, the one to evaluate first: x unless y
// is cheaper (and not less optimised than an optimised x) or, without
// costs, better optimised.
TExpToken* BetterCondition(TExpToken* x, TExpToken* y, bool estimate) {
  if (x == nullptr) return y;
  if (y == nullptr) return x;
  // With x at cost 100 and level 2, a y at cost 40 wins if its level is 1 or 2, but not at level
  // 0: a cheap record-by-record test does not displace a condition an index answers. Equal costs
  // fall through to the comparison of levels.
  if (estimate && x->EstimatedCost != y->EstimatedCost) {
    const bool yCheaper = y->EstimatedCost < x->EstimatedCost;
    return yCheaper && (y->OptimizeLevel != 0 || x->OptimizeLevel == 0) ? y : x;
  }
  // Equal levels keep x, so conditions that rank the same stay in the order they had.
  const bool yBetter = (x->OptimizeLevel == 0 && y->OptimizeLevel != 0) ||
                       (x->OptimizeLevel == 1 && y->OptimizeLevel == 2);
  return yBetter ? y : x;
}

// The best leaf of the AND chain below `node`; parent links and chain depths
// are set on the way down.
TExpToken* BestLeafOfChain(TExpToken* node, bool estimate) {
  // Anything but an AND is a leaf here, an OR subtree included, so its inside is not searched. A
  // null child comes back as null and loses in BetterCondition.
  if (!IsAndNode(node)) return node;
  for (TExpToken* child : {node->Left, node->Right}) {
    if (child == nullptr) continue;
    child->Parent = node;
    // Depths build on the parent's, so the caller must have set the depth of `node` before the
    // descent.
    child->ChainDepth = node->ChainDepth + 1;
  }
  return BetterCondition(BestLeafOfChain(node->Left, estimate), BestLeafOfChain(node->Right, estimate),
                         estimate);
}

}  // namespace

// ---- Levels ----------------------------------------------------------------------------------

uint8_t TDataCursor::CombineAndOptimizeLevels(uint8_t a, uint8_t b) {
  // One optimised side is enough for an AND to gain, because its bitmap leaves fewer records to
  // test for the other side. Fully with not optimised gives partly.
  if (a == kFullyOptimized && b == kFullyOptimized) return kFullyOptimized;
  return a != kNotOptimized || b != kNotOptimized ? kPartlyOptimized : kNotOptimized;
}

uint8_t TDataCursor::CombineOrOptimizeLevels(uint8_t a, uint8_t b) {
  // An OR needs both sides optimised: a side without an index has to be tested over the records
  // anyway. Fully with not optimised gives not optimised here, where the AND gives partly.
  if (a == kFullyOptimized && b == kFullyOptimized) return kFullyOptimized;
  return a != kNotOptimized && b != kNotOptimized ? kPartlyOptimized : kNotOptimized;
}

int32_t TDataCursor::GetPhysicalRecordCount() const {
  if (IsRemote()) return Shared().RemotePhysicalRecordCount();
  return static_cast<int32_t>(Data().UnitCount());
}

int32_t TDataCursor::GetIndexPageCount() const { return static_cast<int32_t>(Index().PageCount()); }

int32_t TDataCursor::GetBlobBlockCount() const {
  // Checked first so that the blob file is not touched for a table without blob fields or a cursor
  // without a shared table.
  if (shared_ == nullptr || !shared_->HasBlobFields()) return 0;
  return static_cast<int32_t>(shared_->BlobFile().UnitCount());
}

int64_t TDataCursor::IndexCost(int64_t count) const {
  // Uses the key size of the active index, so the index of the condition must be selected before
  // the call. For 1000 keys of 20 bytes the result is 20000 + 8000 = 28000 uncompressed and 26000
  // compressed.
  const int64_t bytes = count * index_.KeySize();
  // Compressed pages hold more keys each: less overhead per key read.
  return bytes + (index_.Compression() != kCompressNone ? bytes * 3 / 10 : bytes * 4 / 10);
}

// ---- Index choice --------------------------------------------------------------------------

bool TDataCursor::SelectIndexForField(int16_t field, bool caseInsensitive, bool anyCase) {
  if (field == 0) return false;
  int best = -1;
  uint16_t bestSize = 0;
  const int last = GetSecondaryIndexCount();
  // The bound is inclusive because the secondary indexes are counted without number 0, which is a
  // candidate as well.
  for (int i = 0; i <= last; ++i) {
    const TIndexDesc& desc = GetIndexDesc(i);
    if (desc.FieldCount() == 0 || desc.MarkedForRemoval() || desc.FieldNumber(0) != field) continue;
    const TFieldDesc* fieldDesc = Data().GetFieldDesc(field);
    const bool text = fieldDesc != nullptr && fieldDesc->Type() == kFieldString;
    // Case matters only for string fields; for other types an index of either kind will do.
    if (!anyCase && text && desc.CaseInsensitive() != caseInsensitive) continue;
    // The smallest key wins, as IndexCost grows with key size; on a tie the lower index number
    // stays.
    if (best < 0 || desc.KeySize() < bestSize) {
      best = i;
      bestSize = desc.KeySize();
    }
  }
  if (best < 0) return false;
  // The chosen index stays active after the return: the range building and the estimates that
  // follow read it through index_.
  SwitchIndex(best);
  return true;
}

const TExpToken* TDataCursor::ConditionColumn(const TExpToken& node, const TExpToken* operand,
                                              bool& caseFunction) const {
  caseFunction = false;
  if (operand == nullptr) return nullptr;
  if (operand->Kind == kTokenColumnName) return operand;
  const TExpToken* argument = operand->GetArgument(0);
  // A case function around the column is accepted only on a node marked case-insensitive. The
  // caller then gets the inner column and must ask for a case-insensitive index.
  if (node.CaseInsensitive != 0 && argument != nullptr &&
      IsCaseFunctionOfColumn(operand->Kind, operand->Code, operand->ArgumentCount(), argument->Kind)) {
    caseFunction = true;
    return argument;
  }
  return nullptr;
}

// Returns the column if one index answers the whole condition, else null. Only the left operand,
// or the first argument of a list or BETWEEN, is considered as the column. The active index may
// have changed even when the result is null.
const TExpToken* TDataCursor::SelectConditionIndex(const TExpToken& node) {
  const bool extended = node.Kind == kTokenExtendedBinaryOperator;
  const TExpToken* operand = extended ? node.GetArgument(0) : node.Left;
  bool caseFunction = false;
  const TExpToken* column = ConditionColumn(node, operand, caseFunction);
  if (column == nullptr) return nullptr;
  std::vector<const TExpToken*> constants;
  if (extended) {
    for (int32_t i = 1; i < node.ArgumentCount(); ++i) constants.push_back(node.GetArgument(i));
    // An empty list has nothing to look up, and BETWEEN needs exactly its two bounds, which
    // OptimizeListOrBetween reads as arguments 1 and 2.
    if (constants.empty() || ((node.Code == kOpBetween || node.Code == kOpNotBetween) && constants.size() != 2))
      return nullptr;
  } else {
    constants.push_back(node.Right);
  }
  if (!std::all_of(constants.begin(), constants.end(), IsConstant)) return nullptr;
  // A case function needs a case-insensitive index; a compare node takes
  // its own case option, the other conditions a case-sensitive index.
  const bool caseInsensitive = caseFunction || (node.Kind == kTokenCompareOperator && node.CaseInsensitive != 0);
  if (!SelectIndexForField(column->FieldNo, caseInsensitive, false)) return nullptr;
  // UPPER(x) = 'abc' holds for no record; the index holds 'ABC' for it.
  if (caseFunction && node.Kind != kTokenCompareOperator) {
    const TExpToken* function = extended ? node.GetArgument(0) : node.Left;
    for (const TExpToken* constant : constants) {
      if (constant->IsNull || constant->DataType != kFieldString) continue;
      // The value is a byte buffer: the text ends at the first zero byte, or at the end of the
      // buffer if there is none.
      const std::string text(reinterpret_cast<const char*>(constant->Value.data()),
                             strnlen(reinterpret_cast<const char*>(constant->Value.data()), constant->Value.size()));
      std::string mapped = text;
      for (char& c : mapped) {
        c = static_cast<char>(function->Code == kFuncUpper ? UpperCaseChar(static_cast<unsigned char>(c))
                                                           : LowerCaseChar(static_cast<unsigned char>(c)));
      }
      // One constant that the function would change rules out the index for the whole condition:
      // UPPER(x) IN ('ABC', 'abc') is refused because of 'abc', while 'ABC' and '123' alone pass.
      if (mapped != text) return nullptr;
    }
  }
  // Only what the ranges answer exactly counts as answered.
  std::vector<TKeyRange> ranges;
  const int32_t prefix = node.Kind == kTokenCompareOperator ? node.PrefixLength : 0;
  // List and BETWEEN constants are each probed as an equality. The ranges themselves are thrown
  // away; only whether they can be built matters here.
  const uint8_t op = extended ? kOpEqual : node.Code;
  for (const TExpToken* constant : constants) {
    ranges.clear();
    if (!BuildRangeKeys(op, *column, prefix, constant, ranges)) return nullptr;
  }
  return column;
}

// ---- The optimiser -------------------------------------------------------------------------

uint8_t TDataCursor::OptimizeFilter(TExpToken& node, bool estimate) {
  // Rows times record size is the cost of reading the whole table, the estimate a node keeps
  // unless an index gives it a better one.
  const int64_t n = GetPhysicalRecordCount();
  const int64_t r = GetPhysicalRecordSize();
  if (!ContainsColumnRef(&node)) {
    node.OptimizeLevel = kFullyOptimized;
    if (estimate) SetEstimate(node, n, n * r);
    return node.OptimizeLevel;
  }
  // Taken before the switch below, since selecting an index for a condition changes the active
  // one.
  ActiveIndexKeeper keep(index_);
  if (estimate) SetEstimate(node, n, n * r);
  // The branches below only raise the level, so a mark from an earlier analysis must be reset
  // first.
  node.OptimizeLevel = kNotOptimized;
  switch (node.Kind) {
    case kTokenUnaryOperator: {
      if (node.Left == nullptr) break;
      const uint8_t level = OptimizeFilter(*node.Left, estimate);
      if (node.Code == kOpNot) {
        // NOT is at most partly optimised, and its estimate adds reading the operand's rows: 100
        // rows at cost 2800 with 200-byte records give 2800 + 20000 = 22800.
        node.OptimizeLevel = level != kNotOptimized ? kPartlyOptimized : kNotOptimized;
        if (estimate && node.OptimizeLevel == kPartlyOptimized) {
          SetEstimate(node, node.Left->EstimatedRows, node.Left->EstimatedCost + node.Left->EstimatedRows * r);
        }
      } else if (node.Code == kOpNegate || node.Code == kOpUnaryPlus) {
        node.OptimizeLevel = level;
        if (estimate) SetEstimate(node, node.Left->EstimatedRows, node.Left->EstimatedCost);
      }
      break;
    }
    case kTokenBinaryOperator:
      if (IsComparisonCode(node.Code)) {
        OptimizeComparison(node, estimate);
      } else if ((node.Code == kOpAnd || node.Code == kOpOr) && node.Left != nullptr && node.Right != nullptr) {
        // Both children are analysed first, because the combining step reads their levels and
        // estimates.
        OptimizeFilter(*node.Left, estimate);
        OptimizeFilter(*node.Right, estimate);
        node.Code == kOpAnd ? CombineAnd(node, estimate) : CombineOr(node, estimate);
      }
      break;
    case kTokenCompareOperator:
      if (node.Code == kOpEqual || node.Code == kOpNotEqual) OptimizeComparison(node, estimate);
      break;
    case kTokenExtendedBinaryOperator:
      // LIKE and NOT LIKE are not in this list and so stay not optimised.
      if (node.Code == kOpInList || node.Code == kOpNotInList || node.Code == kOpBetween ||
          node.Code == kOpNotBetween) {
        OptimizeListOrBetween(node, estimate);
      }
      break;
    case kTokenFunctionName:
      OptimizeTextSearch(node, estimate);
      break;
    default:
      break;
  }
  return node.OptimizeLevel;
}

void TDataCursor::CombineAnd(TExpToken& node, bool estimate) {
  TExpToken& left = *node.Left;
  TExpToken& right = *node.Right;
  if (estimate) {
    const int64_t r = GetPhysicalRecordSize();
    // The side whose rows cost less to read than the other side's index
    // makes that side a per-record test on its rows.
    const auto demote = [r](TExpToken& side, const TExpToken& cheaper) {
      // With level 0 the walk tests this side record by record and does not descend into it,
      // whatever marks its children carry.
      side.OptimizeLevel = kNotOptimized;
      SetEstimate(side, cheaper.EstimatedRows, int64_t{cheaper.EstimatedRows} * r);
    };
    // Taken before a demotion can make the costs equal. With 200-byte records, a left side of 10
    // rows at cost 2000 demotes a right side of cost 28000 to 2000; the total is then 4000, not
    // 2000.
    const bool equalCosts = left.EstimatedCost == right.EstimatedCost;
    if (right.EstimatedCost > left.EstimatedCost) {
      if (int64_t{left.EstimatedRows} * r < right.EstimatedCost) demote(right, left);
    } else if (left.EstimatedCost > right.EstimatedCost) {
      if (int64_t{right.EstimatedRows} * r < left.EstimatedCost) demote(left, right);
    }
    SetEstimate(node, std::min(left.EstimatedRows, right.EstimatedRows),
                equalCosts ? left.EstimatedCost : left.EstimatedCost + right.EstimatedCost);
  }
  // Must follow the demotion: a demoted side turns a fully optimised AND into a partly optimised
  // one.
  node.OptimizeLevel = CombineAndOptimizeLevels(left.OptimizeLevel, right.OptimizeLevel);
}

void TDataCursor::CombineOr(TExpToken& node, bool estimate) {
  const TExpToken& left = *node.Left;
  const TExpToken& right = *node.Right;
  node.OptimizeLevel = CombineOrOptimizeLevels(left.OptimizeLevel, right.OptimizeLevel);
  // If either side is not optimised, the node keeps the whole-table estimate OptimizeFilter gave
  // it. Otherwise the rows are added, so records matching both sides count twice.
  if (estimate && node.OptimizeLevel != kNotOptimized) {
    SetEstimate(node, int64_t{left.EstimatedRows} + right.EstimatedRows, left.EstimatedCost + right.EstimatedCost);
  }
}

uint8_t TDataCursor::OptimizeComparison(TExpToken& node, bool estimate) {
  // The text index is tried first; if it answers, no ordinary index is looked for.
  if (OptimizeTextSearch(node, estimate)) return node.OptimizeLevel;
  const TExpToken* column = SelectConditionIndex(node);
  if (column == nullptr) return node.OptimizeLevel;
  const bool compare = node.Kind == kTokenCompareOperator;
  node.OptimizeLevel = compare && node.Code == kOpNotEqual && node.PrefixLength > 0 ? kPartlyOptimized
                                                                                       : kFullyOptimized;
  if (estimate) {
    const int64_t count = index_.NoKeyStatistics()
                              ? 0
                              : EstimateRangeCount(node.Code, *column, compare ? node.PrefixLength : 0, node.Right);
    int64_t cost = IndexCost(count);
    // A partly optimised comparison also pays for reading its records: 50 keys of 20 bytes,
    // uncompressed, cost 1400, and 200-byte records add 10000.
    if (node.OptimizeLevel == kPartlyOptimized) cost += count * GetPhysicalRecordSize();
    SetEstimate(node, count, cost);
  }
  return node.OptimizeLevel;
}

uint8_t TDataCursor::OptimizeListOrBetween(TExpToken& node, bool estimate) {
  const TExpToken* column = SelectConditionIndex(node);
  if (column == nullptr) return node.OptimizeLevel;
  node.OptimizeLevel = kFullyOptimized;
  if (!estimate) return node.OptimizeLevel;
  int64_t count = 0;
  if (!index_.NoKeyStatistics()) {
    if (node.Code == kOpBetween || node.Code == kOpNotBetween) {
      // Each bound is estimated as an open range, and the smaller count is taken: 300 rows from
      // the lower bound up and 500 up to the upper bound give 300.
      count = std::min(EstimateRangeCount(kOpGreaterOrEqual, *column, 0, node.GetArgument(1)),
                       EstimateRangeCount(kOpLessOrEqual, *column, 0, node.GetArgument(2)));
    } else {
      const uint8_t op = node.Code == kOpInList ? kOpEqual : kOpNotEqual;
      for (int32_t i = 1; i < node.ArgumentCount(); ++i) count += EstimateRangeCount(op, *column, 0, node.GetArgument(i));
    }
  }
  SetEstimate(node, count, IndexCost(count));
  return node.OptimizeLevel;
}

// ---- AND chains ------------------------------------------------------------------------------

bool TDataCursor::ReorderAndConditions(TExpToken& node, bool estimate) {
  // Moves the best condition of the chain to the left, where the walk evaluates it first and
  // narrows the bitmap for the rest. Reads the levels and costs OptimizeFilter sets, so it belongs
  // after the analysis. Returns whether anything moved.
  node.ChainDepth = 1;
  if (!IsAndNode(&node) || node.Left == nullptr || node.Right == nullptr) return false;
  for (TExpToken* child : {node.Left, node.Right}) {
    child->Parent = &node;
    child->ChainDepth = node.ChainDepth + 1;
  }
  TExpToken* bestLeft = BestLeafOfChain(node.Left, estimate);
  TExpToken* bestRight = BestLeafOfChain(node.Right, estimate);
  bool changed = false;
  if (BetterCondition(bestLeft, bestRight, estimate) == bestLeft) {
    // In (A AND B) AND C with B best, B has depth 3 and C depth 2: the exchange gives (A AND C)
    // AND B, and the swap gives B AND (A AND C).
    if (bestLeft->ChainDepth > bestRight->ChainDepth) {
      ExchangeSubtrees(*bestLeft, *bestRight);
      SwapOperands(node);
      changed = true;
    }
  } else {
    changed = true;
    // A best leaf deep on the right changes places with the shallower left one: C AND (A AND B)
    // becomes B AND (A AND C). At equal or smaller depth, swapping the two sides is enough.
    if (bestRight->ChainDepth > bestLeft->ChainDepth) {
      ExchangeSubtrees(*bestLeft, *bestRight);
    } else {
      SwapOperands(node);
    }
  }
  // Each side is then ordered as a chain of its own, with depths counted from 1 again. Both calls
  // are made before the results are combined, since a short-circuiting || would skip the right
  // side.
  const bool leftChanged = ReorderAndConditions(*node.Left, estimate);
  const bool rightChanged = ReorderAndConditions(*node.Right, estimate);
  return changed || leftChanged || rightChanged;
}

}  // namespace korvex
