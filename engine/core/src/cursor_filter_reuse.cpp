// A filter's records kept while it is inactive: a filter that is switched
// off and on again (a search repeated with the same condition, a prepared
// statement run again) takes the records it had when it was switched off,
// instead of building its bitmap and sorted key list again, as long as
// nothing they depend on has changed in between.
//
// What they depend on, and how each is watched:
//   - the table's records: the cursor's filter generation moves with every
//     event that changes an active filter's records (its own writes, a
//     rebuild after another user's change came to light, a record the walk
//     found changed); the table's change counters and record slots, read
//     live, catch what changes the table without this cursor (a rollback
//     that restores the counters included, since it restores them to other
//     values than the ones written in the transaction);
//   - another process's writes: the activation's read bracket looks for
//     them (strict detection) or, without strict detection, the table's
//     header is read once more before anything kept is taken;
//   - the range and the active index: changing them rebuilds the filters
//     (a new generation);
//   - the expression: only a filter whose records follow from the table's
//     records and its constants keeps them (no callback, no function but
//     TEXTSEARCH, no computed fields, not tested only on what earlier
//     filters let through); the constants it was built with are compared
//     byte for byte, since a statement assigns new values to them.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/core/cursor_filter.h"
#include "engine/core/data_cursor.h"
#include "engine/core/data_table.h"
#include "engine/core/session.h"
#include "engine/expr/exp_token.h"
#include "engine/support/text_helpers.h"
#include "platform/core/byte_codec.h"

namespace korvex {

namespace {

// Every node is an operator, a column of the record or a constant (or the
// text index's TEXTSEARCH, which reads the table's own words).
bool DependsOnRecordsOnly(const TExpToken* node) {
  if (node == nullptr) return true;
  switch (node->Kind) {
    case kTokenColumnName:
    case kTokenConstantValue:
      return true;
    case kTokenUnaryOperator:
    case kTokenBinaryOperator:
    case kTokenCompareOperator:
    case kTokenExtendedBinaryOperator:
      break;
    case kTokenFunctionName:
      if (!IsTextSearchFunction(node->Kind, node->Code)) return false;
      break;
    default:
      return false;
  }
  if (!DependsOnRecordsOnly(node->Left) || !DependsOnRecordsOnly(node->Right)) return false;
  for (const TExpToken* argument : node->Arguments)
    if (!DependsOnRecordsOnly(argument)) return false;
  return true;
}

// The constants of the tree in the order of a walk: NULL flag, type, size
// and the value's bytes of each.
void AppendConstants(const TExpToken* node, std::vector<uint8_t>& out) {
  if (node == nullptr) return;
  if (node->Kind == kTokenConstantValue) {
    const size_t at = out.size();
    out.resize(at + 6);
    out[at] = node->IsNull;
    out[at + 1] = node->DataType;
    varnis::platform::EncodeFixed32(out.data() + at + 2, static_cast<uint32_t>(node->Size));
    const size_t bytes = std::min(node->Value.size(), static_cast<size_t>(std::max(node->Size, 0)));
    out.insert(out.end(), node->Value.begin(), node->Value.begin() + static_cast<std::ptrdiff_t>(bytes));
  }
  AppendConstants(node->Left, out);
  AppendConstants(node->Right, out);
  for (const TExpToken* argument : node->Arguments) AppendConstants(argument, out);
}

}  // namespace

bool TDataCursor::FilterKeepable(const TFilter& filter) const {
  if (filter.IsCallback || filter.Expression == nullptr || HasComputedFields()) return false;
  if (filter.Dependent && filter.OptimizeLevel < kFullyOptimized) return false;
  return DependsOnRecordsOnly(filter.Expression);
}

void TDataCursor::NoteFilterBuilt(TFilter& filter) {
  filter.BuiltConstants.clear();
  if (FilterKeepable(filter)) AppendConstants(filter.Expression, filter.BuiltConstants);
}

void TDataCursor::KeepFilterRecords(TFilter* filter) {
  if (filter != nullptr && FindFilter(filter) == filters_.size()) return;
  int active = 0;
  for (const auto& f : filters_) active += f->Active ? 1 : 0;
  const uint32_t blob = shared_ != nullptr ? shared_->BlobChangeCount() : 0;
  for (auto& f : filters_) {
    if (!f->Active || (filter != nullptr && f.get() != filter)) continue;
    TFilter::TKept& kept = f->Kept;
    kept = TFilter::TKept{};
    if (!f->Whole || !FilterKeepable(*f) || table_ == nullptr) continue;
    kept.generation = filterGeneration_;
    kept.dataCounter = Data().ChangeCount();
    kept.indexCounter = Index().ChangeCount();
    kept.blobCounter = blob;
    kept.slotCount = GetPhysicalRecordCount();
    // The key list is this filter's alone only while no other filter and
    // no range take part in the visible set.
    if (active == 1 && !rangeActive_ && HasFilteredKeyList()) {
      kept.keys = std::move(keyList_);
      kept.keysIndex = keyListIndex_;
      keyList_.clear();
      keyListIndex_ = -1;
    }
  }
}

bool TDataCursor::TakeKeptFilterRecords(TFilter& filter) {
  TFilter::TKept& kept = filter.Kept;
  if (kept.generation == 0) return false;
  // Without strict detection the bracket has not asked whether another
  // process wrote: ask now, and build everything again if it did.
  if (shared_ != nullptr && !Modes.Exclusive && !readOnlyByTable_ && !GetSession().StrictChangeDetection() &&
      ChangedSinceSaved()) {
    SaveChangeCounters();
    RebuildFilters();  // every active filter, this one included
    kept = TFilter::TKept{};
    return true;
  }
  std::vector<uint8_t> constants;
  AppendConstants(filter.Expression, constants);
  const uint32_t blob = shared_ != nullptr ? shared_->BlobChangeCount() : 0;
  const bool stands = filter.Whole && FilterKeepable(filter) && kept.generation == filterGeneration_ &&
                      kept.dataCounter == Data().ChangeCount() && kept.indexCounter == Index().ChangeCount() &&
                      kept.blobCounter == blob && kept.slotCount == GetPhysicalRecordCount() &&
                      filter.Bitmap.Size() == kept.slotCount && constants == filter.BuiltConstants;
  if (!stands) {
    kept = TFilter::TKept{};
    return false;
  }
  keptKeysFrom_ = kept.keysIndex >= 0 ? &filter : nullptr;
  kept.generation = 0;
  return true;
}

bool TDataCursor::TakeKeptKeyList(TFilter& filter) {
  TFilter::TKept& kept = filter.Kept;
  const bool fits = FindFilter(&filter) < filters_.size() && filter.Active && kept.keysIndex == index_.Number() &&
                    kept.keys.size() == static_cast<size_t>(visibleCount_) && !rangeActive_ &&
                    std::count_if(filters_.begin(), filters_.end(), [](const auto& f) { return f->Active; }) == 1;
  if (fits) {
    keyList_ = std::move(kept.keys);
    keyListIndex_ = kept.keysIndex;
  }
  kept.keys.clear();
  kept.keysIndex = -1;
  return fits;
}

}  // namespace korvex
