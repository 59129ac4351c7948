// Key ranges for a canned single-table SELECT run again and again (see
// TDataQuery::TryRangeWalk in query.h).
//
// A lookup or a short range through a filter builds the filter's records
// over every record slot of the table on each run: its key stretches, its
// bitmap and the combined bitmap, and the walk then looks through that
// bitmap. Where the order in which the walk meets the rows does not show in
// the result, a range on an index of the condition's column gives the same
// rows, and the condition, tested on each of them, keeps the answer exactly
// the filter's (a range end that the condition excludes, a
// case-insensitive index under a case-sensitive comparison).
#include <algorithm>
#include <vector>

#include "engine/core/data_cursor.h"
#include "engine/core/index_keys.h"
#include "engine/expr/exp_tree.h"
#include "engine/sql/query.h"

namespace korvex {

namespace {

// The AND parts of a condition, left to right.
void CollectAndParts(const TExpToken* node, std::vector<const TExpToken*>& parts) {
  if (node == nullptr) return;
  if (node->Kind == kTokenBinaryOperator && node->Code == kOpAnd && node->Left != nullptr &&
      node->Right != nullptr) {
    CollectAndParts(node->Left, parts);
    CollectAndParts(node->Right, parts);
    return;
  }
  parts.push_back(node);
}

bool IsPlainColumn(const TExpToken* node) {
  return node != nullptr && node->Kind == kTokenColumnName && node->FieldNo > 0 && node->Left == nullptr &&
         node->Right == nullptr && node->Arguments.empty();
}

bool IsValue(const TExpToken* node) {
  return node != nullptr && node->Kind == kTokenConstantValue && node->IsNull == 0 && node->Overflow == 0;
}

// Appends the one key stretch of the active index that `column op
// constant` allows; false when the index does not answer it as one.
bool AddRange(TDataCursor& cursor, uint8_t op, const TExpToken& column, const TExpToken& constant,
              std::vector<TDataCursor::TKeyRange>& ranges) {
  const size_t before = ranges.size();
  return cursor.BuildRangeKeys(op, column, 0, &constant, ranges) && ranges.size() == before + 1 &&
         !ranges.back().empty;
}

// Appends the stretch of the active index that holds every row the part
// accepts (two for BETWEEN, which the part's rows lie in both of); false
// for a part that is not a comparison of the index's first field with a
// value.
bool AddPartRanges(TDataCursor& cursor, const TExpToken& part, std::vector<TDataCursor::TKeyRange>& ranges) {
  // A comparison that ignores case or compares the first characters only
  // is not the one the index keys follow.
  if (part.CaseInsensitive != 0 || part.PrefixLength != 0) return false;
  if (part.Kind == kTokenBinaryOperator && part.Code >= kOpEqual && part.Code <= kOpLessOrEqual &&
      part.Code != kOpNotEqual) {
    return IsPlainColumn(part.Left) && IsValue(part.Right) && AddRange(cursor, part.Code, *part.Left, *part.Right, ranges);
  }
  if (part.Kind == kTokenExtendedBinaryOperator && part.Code == kOpBetween && part.Arguments.size() == 3) {
    const TExpToken* column = part.Arguments[0];
    return IsPlainColumn(column) && IsValue(part.Arguments[1]) && IsValue(part.Arguments[2]) &&
           AddRange(cursor, kOpGreaterOrEqual, *column, *part.Arguments[1], ranges) &&
           AddRange(cursor, kOpLessOrEqual, *column, *part.Arguments[2], ranges);
  }
  return false;
}

}  // namespace

namespace {

// Whether the rows of the canned result stand in the same order however
// the walk meets them: the result keeps the source's RecordIDs (its
// primary index is the default one), or its primary index holds every
// field of the source's unique primary index.
bool ResultOrderIgnoresWalk(const TDataQuery& query, const TSourceTable& table) {
  if (query.ResultCursor == nullptr) return false;
  if (query.ResultCursor->HasDefaultPrimaryIndex()) return true;
  const TIndexDesc& primary = table.Cursor->GetIndexDesc(0);
  if (!primary.Unique() || primary.FieldCount() == 0) return false;
  for (int i = 0; i < primary.FieldCount(); ++i) {
    const bool shown = std::any_of(query.ResultFields.begin(), query.ResultFields.end(), [&](const auto& column) {
      return column->SourceTable == &table && column->Computed == 0 && column->AggregateKind == kAggregateNone &&
             column->SourceFieldNo == primary.FieldNumber(i);
    });
    if (!shown) return false;
  }
  return true;
}

// The index the range goes by: the lowest-numbered one whose first field
// is the column, a case-sensitive one before one that folds case (whose
// range then holds every case of the value); -1 when none.
int IndexForColumn(TDataCursor& cursor, int16_t field) {
  int folded = -1;
  for (int i = 0; i <= cursor.GetSecondaryIndexCount(); ++i) {
    const TIndexDesc& desc = cursor.GetIndexDesc(i);
    if (desc.FieldCount() == 0 || desc.FieldNumber(0) != field) continue;
    if (!desc.CaseInsensitive()) return i;
    if (folded < 0) folded = i;
  }
  return folded;
}

// The keys from the highest start to the lowest end of the stretches
// every part allows on the cursor's active index, both ends included;
// false when a part is not answered as one stretch.
bool ConditionRange(TDataCursor& cursor, const std::vector<const TExpToken*>& parts,
                    std::vector<TDataCursor::TKeyRange>& ranges, const uint8_t*& low, const uint8_t*& high) {
  ranges.clear();
  ranges.reserve(parts.size() + 1);
  for (const TExpToken* part : parts) {
    if (!AddPartRanges(cursor, *part, ranges)) return false;
  }
  if (ranges.empty()) return false;
  const size_t K = cursor.KeyLength();
  low = ranges.front().low.data();
  high = ranges.front().high.data();
  for (const TDataCursor::TKeyRange& range : ranges) {
    if (cursor.CompareKeys(range.low.data(), low, K) > 0) low = range.low.data();
    if (cursor.CompareKeys(range.high.data(), high, K) < 0) high = range.high.data();
  }
  return true;
}

const TExpToken* PartColumn(const TExpToken& part) {
  return part.Kind == kTokenExtendedBinaryOperator ? (part.Arguments.empty() ? nullptr : part.Arguments[0])
                                                   : part.Left;
}

}  // namespace

bool TDataQuery::TryRangeWalk(uint8_t pass, const TExpToken& condition, TSourceTable& table, TExpTree& optimized) {
  // Only the plain rows of a canned result, every one of them: TOP, a row
  // limit, an ORDER BY's ties and grouping would see the order of the walk.
  if (pass != 1 || KeepingConditions == 0 || ResultOnSourceCursor != 0 || OptimizableAggregate != 0 ||
      Distinct != 0 || HasGroupBy != 0 || AggregateOnly != 0 || SelectIdentity != 0 || HasOrderBy != 0 ||
      TopCount != -1 || MaxRowCount >= 0 || RangeWalkCondition != nullptr || optimized == nullptr ||
      table.Cursor == nullptr)
    return false;
  TDataCursor& cursor = *table.Cursor;
  if (!cursor.IsOpen() || cursor.IsRemote() || !ResultOrderIgnoresWalk(*this, table)) return false;
  std::vector<const TExpToken*> parts;
  CollectAndParts(optimized.get(), parts);
  const TExpToken* column = parts.empty() ? nullptr : PartColumn(*parts.front());
  if (column == nullptr || column->Kind != kTokenColumnName || column->FieldNo <= 0) return false;
  for (const TExpToken* part : parts) {
    const TExpToken* other = PartColumn(*part);
    if (other == nullptr || other->Kind != kTokenColumnName || other->FieldNo != column->FieldNo) return false;
  }
  const int index = IndexForColumn(cursor, column->FieldNo);
  if (index < 0) return false;
  // The walk's own order (physical, unless a range of an earlier run
  // changed it) comes back when a run takes no range.
  const int before = RangeWalkTable == &table ? RangeWalkIndex : cursor.ActiveIndex().Number();
  cursor.SetActiveIndex(index);
  std::vector<TDataCursor::TKeyRange> ranges;
  const uint8_t* low = nullptr;
  const uint8_t* high = nullptr;
  if (!ConditionRange(cursor, parts, ranges, low, high)) {
    cursor.SetActiveIndex(before);
    RangeWalkTable = nullptr;
    return false;
  }
  // The range holds its ends: a part that excludes one tests it away.
  const size_t K = cursor.KeyLength();
  RangeWalkLow.assign(low, low + K);
  RangeWalkHigh.assign(high, high + K);
  RangeWalkKey.assign(kKeyBufferSize, 0);
  RangeWalkTable = &table;
  RangeWalkIndex = before;
  RangeWalkCondition = &condition;
  AddCandidateRowCondition(std::move(optimized));
  return true;
}

bool TDataQuery::StartRangeWalk(TSourceTable& table, uint8_t* row) {
  TDataCursor& cursor = *table.Cursor;
  if (cursor.GetRecordCount() == 0) return false;
  // Nearest: the first key at or after the start, else the last key.
  cursor.FindKey(true, RangeWalkLow.data(), 0, true, 0, row);
  return InRangeWalk(table, row);
}

bool TDataQuery::InRangeWalk(const TSourceTable& table, const uint8_t* row) {
  const TDataCursor& cursor = *table.Cursor;
  const size_t K = RangeWalkLow.size();
  cursor.BuildKey(row, RangeWalkKey.data());
  return cursor.CompareKeys(RangeWalkKey.data(), RangeWalkLow.data(), K) >= 0 &&
         cursor.CompareKeys(RangeWalkKey.data(), RangeWalkHigh.data(), K) <= 0;
}

void TDataQuery::DropStaleRangeWalk() {
  if (RangeWalkTable == nullptr || RangeWalkCondition != nullptr) return;
  TSourceTable* table = RangeWalkTable;
  RangeWalkTable = nullptr;
  if (table->Cursor != nullptr && table->Cursor->IsOpen()) table->Cursor->SetActiveIndex(RangeWalkIndex);
}

}  // namespace korvex
