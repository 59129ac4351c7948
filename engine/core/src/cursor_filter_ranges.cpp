// Index ranges of filter conditions and the records they give: the key
// stretches a condition selects, their key counts and records, the
// evaluation of the remaining conditions record by record, and the walk
// that combines them into a filter's records.
//
// The ranges follow the record-by-record rules of the evaluator exactly,
// so that a filter answers the same whether an index serves it or not:
//   - comparisons never yield NULL: NULL = NULL (and >=, <= of two NULLs)
//     holds, a NULL against a value holds only for <>;
//   - texts are ordered with a NULL text read as the empty text, so
//     Name < 'B' takes the NULL texts and Name >= NULL every text; a bare
//     (untyped) NULL with > or < holds for no record;
//   - = and <> of a text compare the NULL flags first: Name = '' holds for
//     no record and Name <> 'x' for the NULL texts too.
#include <algorithm>
#include <cstring>

#include "engine/core/data_cursor.h"
#include "engine/core/engine.h"
#include "engine/expr/exp_optimizer.h"
#include "engine/support/field_types.h"
#include "engine/support/locale.h"

namespace korvex {

namespace {

bool IsComparisonCode(uint8_t code) { return code >= kOpEqual && code <= kOpLessOrEqual; }

// How one side of a value interval ends.
enum class End : uint8_t { kOpen, kIncluded, kExcluded };

}  // namespace

// ---- Range keys ----------------------------------------------------------------------------

bool TDataCursor::BuildRangeKeys(uint8_t op, const TExpToken& column, int32_t prefix, const TExpToken* constant,
                                 std::vector<TKeyRange>& ranges) {
  if (index_.IsPhysicalOrder() || index_.IsTextIndex() || index_.FieldCount() == 0) return false;
  if (!IsComparisonCode(op)) return false;
  const TIndexKeyField& field = index_.Field(0);
  if (field.Number != column.FieldNo || field.Segment.wideText) return false;
  const bool text = field.Segment.type == kFieldString;
  const bool descending = field.Segment.descending;
  const size_t fieldEnd = size_t{field.SegmentSize} + 1;
  if (prefix < 0 || (prefix > 0 && (!text || (op != kOpEqual && op != kOpNotEqual)))) return false;
  // A prefix under a locale is compared by weights, which no key stretch
  // follows exactly.
  if (prefix > 0 && index_.LocaleId() != kAnsiLocaleId) return false;
  // Nor does a case-insensitive text index under a locale: its upper-cased
  // texts compare with their case, and 'STRASSE' is not 'STRAßE', while
  // 'Strasse' and 'Straße' are equal when case is ignored.
  if (text && index_.CaseInsensitive() && index_.LocaleId() != kAnsiLocaleId) return false;
  if (field.Segment.type == kFieldBoolean && op != kOpEqual && op != kOpNotEqual) return false;

  const bool isNull = constant == nullptr || constant->IsNull != 0;
  bool emptyText = false;
  // Keys are K bytes long: only those bytes of the work buffers are zeroed
  // and read (a whole key buffer is some 4 KiB, three of them per call).
  const size_t K = index_.KeySize();
  TKeyBuffer value;
  std::memset(value.data(), 0, K);
  if (!isNull) {
    if (constant->Overflow != 0) return false;
    std::vector<uint8_t> stored(static_cast<size_t>(std::max(field.Segment.storageSize, 1)), 0);
    if (text) {
      if (constant->DataType != kFieldString) return false;
      const auto* chars = reinterpret_cast<const char*>(constant->Value.data());
      const size_t length = strnlen(chars, constant->Value.size());
      if (length + 1 > stored.size()) return false;
      std::memcpy(stored.data(), chars, length);
      emptyText = length == 0;
      if (prefix > 0 && static_cast<size_t>(prefix) > length) prefix = static_cast<int32_t>(length);
    } else {
      if (constant->DataType != field.Segment.type || constant->Value.size() < stored.size()) return false;
      std::memcpy(stored.data(), constant->Value.data(), stored.size());
    }
    value[field.KeyOffset] = 1;
    EncodeKeySegment(field.Segment, stored.data(), value.data() + field.KeyOffset + 1, index_.CaseInsensitive(),
                     index_.LocaleId());
  }

  // The ranges' buffers start zeroed, so copying the first K bytes gives
  // the whole buffer: no key buffer is copied whole.
  TKeyBuffer nullKey, valueKey;
  std::memset(nullKey.data(), 0, K);
  std::memset(valueKey.data(), 0, K);
  nullKey[field.KeyOffset] = 0;
  valueKey[field.KeyOffset] = 1;
  // `out` (zeroed) := `from` (nullptr: every byte zero), filled from `at`.
  const auto fillInto = [this, K](TKeyBuffer& out, const TKeyBuffer* from, size_t at, bool high) {
    if (from != nullptr) std::memcpy(out.data(), from->data(), K);
    high ? FillKeyHigh(out.data(), at) : FillKeyLow(out.data(), at);
  };
  const auto add = [&ranges, &fillInto](const TKeyBuffer* low, size_t lowAt, bool lowExclusive,
                                        const TKeyBuffer* high, size_t highAt, bool highExclusive) {
    TKeyRange& range = ranges.emplace_back();
    fillInto(range.low, low, lowAt, false);
    fillInto(range.high, high, highAt, true);
    range.lowExclusive = lowExclusive;
    range.highExclusive = highExclusive;
  };
  const auto everyKey = [&] { add(nullptr, 0, false, nullptr, 0, false); };
  const auto nullKeys = [&] { add(&nullKey, 1, false, &nullKey, 1, false); };
  const auto valueKeys = [&] { add(&valueKey, 1, false, &valueKey, 1, false); };

  // NULL constants, and the empty text where a text is ordered.
  const bool ordering = op != kOpEqual && op != kOpNotEqual;
  if (isNull || (text && ordering && emptyText)) {
    const bool typedText = !isNull || constant->DataType == kFieldString;
    if (op == kOpEqual) {
      nullKeys();
    } else if (op == kOpNotEqual) {
      valueKeys();
    } else if (!text) {
      // Two NULLs are equal, a NULL and a value unordered.
      if (op == kOpGreaterOrEqual || op == kOpLessOrEqual) nullKeys();
    } else if (op == kOpGreaterOrEqual) {
      everyKey();  // every text >= ''
    } else if (op == kOpLessOrEqual) {
      nullKeys();  // only '' <= ''
    } else if (op == kOpGreater && typedText) {
      valueKeys();  // every text but ''
    }
    return true;
  }

  // The keys whose first field is the value: from its lowest to its
  // highest completion (the prefix: its first characters).
  const size_t valueFrom = prefix > 0 ? size_t{1} + static_cast<size_t>(prefix) : fieldEnd;
  if (op == kOpEqual) {
    add(&value, valueFrom, false, &value, valueFrom, false);
    return true;
  }
  if (op == kOpNotEqual) {
    // Everything else, the NULL keys included (a NULL differs from a value).
    TKeyRange& below = ranges.emplace_back();
    fillInto(below.low, nullptr, 0, false);
    fillInto(below.high, &value, valueFrom, false);
    below.highExclusive = true;
    TKeyRange& above = ranges.emplace_back();
    fillInto(above.low, &value, valueFrom, true);
    above.lowExclusive = true;
    fillInto(above.high, nullptr, 0, true);
    return true;
  }
  End lower = End::kOpen, upper = End::kOpen;
  if (op == kOpGreater) lower = End::kExcluded;
  if (op == kOpGreaterOrEqual) lower = End::kIncluded;
  if (op == kOpLess) upper = End::kExcluded;
  if (op == kOpLessOrEqual) upper = End::kIncluded;
  // In index order a descending field runs from the upper end of the
  // values to the lower, its NULL keys last.
  const End first = descending ? upper : lower;
  const End last = descending ? lower : upper;
  TKeyRange& range = ranges.emplace_back();
  // Open: every value key from that side; included: the value's own
  // completion on that side; excluded: its completion on the other side.
  if (first == End::kOpen) {
    fillInto(range.low, &valueKey, 1, false);
  } else {
    fillInto(range.low, &value, valueFrom, first == End::kExcluded);
  }
  range.lowExclusive = first == End::kExcluded;
  if (last == End::kOpen) {
    fillInto(range.high, &valueKey, 1, true);
  } else {
    fillInto(range.high, &value, valueFrom, last == End::kIncluded);
  }
  range.highExclusive = last == End::kExcluded;
  // A text below a value takes the NULL texts (read as '').
  if (text && lower == End::kOpen) {
    TKeyBuffer& open = descending ? range.high : range.low;
    std::memset(open.data(), 0, K);
    fillInto(open, nullptr, 0, descending);
  }
  return true;
}

// ---- Counting and scanning -----------------------------------------------------------------

int64_t TDataCursor::EstimateRangeCount(uint8_t op, const TExpToken& column, int32_t prefix,
                                        const TExpToken* constant) {
  std::vector<TKeyRange> ranges;
  if (!BuildRangeKeys(op, column, prefix, constant, ranges)) return 0;
  int64_t count = 0;
  for (const TKeyRange& range : ranges) count += CountKeysInRange(range);
  return count;
}

int64_t TDataCursor::CountKeysInRange(const uint8_t* low, const uint8_t* high) {
  TKeyRange range;
  std::memcpy(range.low.data(), low, index_.KeySize());
  std::memcpy(range.high.data(), high, index_.KeySize());
  return CountKeysInRange(range);
}

int64_t TDataCursor::CountKeysInRange(const TKeyRange& range) {
  if (range.empty) return 0;
  ReadScope read(*this);
  for (;;) {
    int64_t first = 0, last = 0;
    bool restart = false;
    if (TryKeyOrdinals(range.low.data(), range.lowExclusive, range.high.data(), range.highExclusive, first, last,
                       restart)) {
      return first > 0 && last >= first ? last - first + 1 : 0;
    }
    // The table changed: the count starts over; the cursor's own state
    // follows at its next bracket, which sees the new counters.
  }
}

TDataCursor::TKeyRange TDataCursor::IntersectRanges(const TKeyRange& a, const TKeyRange& b) const {
  const size_t K = index_.KeySize();
  TKeyRange joint;
  joint.empty = a.empty || b.empty;
  // The higher of the low ends and the lower of the high ends; on equal
  // keys the exclusive end is the narrower.
  const int lows = CompareKeys(a.low.data(), b.low.data(), K);
  const TKeyRange& lowFrom = lows > 0 || (lows == 0 && a.lowExclusive) ? a : b;
  joint.low = lowFrom.low;
  joint.lowExclusive = lowFrom.lowExclusive;
  const int highs = CompareKeys(a.high.data(), b.high.data(), K);
  const TKeyRange& highFrom = highs < 0 || (highs == 0 && a.highExclusive) ? a : b;
  joint.high = highFrom.high;
  joint.highExclusive = highFrom.highExclusive;
  return joint;
}

void TDataCursor::RecordSlotsBitmap(TRecordsBitmap& bitmap) const {
  const int32_t slots = GetPhysicalRecordCount();
  bitmap.SetSize(0);
  bitmap.SetBufferSize((slots + 7) / 8 + 4);
  bitmap.SetSize(slots);
}

void TDataCursor::ScanRangeToBitmap(const uint8_t* low, const uint8_t* high, TRecordsBitmap& bitmap) {
  TKeyRange range;
  std::memcpy(range.low.data(), low, index_.KeySize());
  std::memcpy(range.high.data(), high, index_.KeySize());
  ScanRangeToBitmap(range, bitmap);
}

void TDataCursor::ScanRangeToBitmap(const TKeyRange& range, TRecordsBitmap& bitmap, const KeyFilter& keep) {
  RecordSlotsBitmap(bitmap);
  if (range.empty || CompareKeys(range.low.data(), range.high.data(), index_.KeySize()) > 0) return;
  ReadScope read(*this);
  for (;;) {
    bool restart = false;
    if (TryScanRange(range, bitmap, keep, restart)) return;
    RecordSlotsBitmap(bitmap);  // start over on the changed table
  }
}

bool TDataCursor::TryScanRange(const TKeyRange& range, TRecordsBitmap& bitmap, const KeyFilter& keep,
                               bool& restart) {
  const size_t K = index_.KeySize();
  Spot spot;
  bool equal = false, found = false, moved = false;
  if (!Descend(Probe::Low, range.low.data(), false, this, spot, equal, found)) return restart = true, false;
  if (!found) return true;
  // The leaf's entry at or above the low end, or its last one below it.
  const int toLow = CompareKeys(SpotKey(spot), range.low.data(), K);
  if (toLow < 0 || (toLow == 0 && range.lowExclusive)) {
    if (!StepNext(spot, moved, restart)) return !restart;
  }
  for (;;) {
    const int toHigh = CompareKeys(SpotKey(spot), range.high.data(), K);
    if (toHigh > 0 || (toHigh == 0 && range.highExclusive)) return true;
    const int32_t record = spot.page->GetEntryPointer(spot.pos);
    if (record >= 1 && record <= bitmap.Size() && (!keep || keep(SpotKey(spot)))) bitmap.SetBit(record);
    if (!StepNext(spot, moved, restart)) return !restart;
  }
}

// ---- Record by record ------------------------------------------------------------------------

namespace {

// Records read between two releases of the table read lock.
int32_t ReadLockPortion(const TDataEngine& engine, int32_t candidates) {
  const int32_t limit = std::max<int32_t>(1, engine.TableMaxReadLockCount);
  return std::max<int32_t>(1, candidates / limit);
}

}  // namespace

void TDataCursor::EvaluateFilterOverBitmap(TRecordsBitmap& bitmap, TExpToken* tree, TFilterCallback callback,
                                           void* callbackData, uint8_t mode) {
  const bool restricted = mode == kRestrictedEvaluation;
  if (!restricted) bitmap.SetAll();
  const int32_t candidates = restricted ? bitmap.GetCount() : bitmap.Size();
  const int32_t step = ReadLockPortion(Data().EngineRef(), candidates);
  std::vector<uint8_t> record;
  ReadScope read(*this);
  int32_t sinceRelease = 0;
  int32_t number = 0;
  try {
    while (bitmap.FindNext(number)) {
      try {
        ReadRecord(number, record, true);
      } catch (const EKORVEXEngineError&) {
        ReadRecord(number, record, true);  // one more try
      }
      if (GetRecordStatus(record.data()) != kRecordInUse) {
        bitmap.ClearBit(number);
      } else {
        // A record another user changed or deleted meanwhile fails.
        if (HasComputedFields()) CalcComputedFields(record.data());
        EvaluateFilterRecord(record.data(), number, callback, callbackData, tree, bitmap);
      }
      if (++sinceRelease >= step) {
        // Other processes may write between the portions.
        sinceRelease = 0;
        EndRead();
        BeginRead();
      }
    }
  } catch (...) {
    // No candidate that was not tested passes.
    int32_t rest = number > 0 ? number - 1 : 0;
    while (bitmap.FindNext(rest)) bitmap.ClearBit(rest);
    throw;
  }
}

void TDataCursor::RemoveDeletedFromBitmap(TRecordsBitmap& bitmap) {
  const int32_t step = ReadLockPortion(Data().EngineRef(), bitmap.GetCount());
  std::vector<uint8_t> record;
  ReadScope read(*this);
  int32_t sinceRelease = 0;
  int32_t number = 0;
  while (bitmap.FindNext(number)) {
    try {
      ReadRecord(number, record, false);
    } catch (const EKORVEXEngineError&) {
      ReadRecord(number, record, false);
    }
    if (GetRecordStatus(record.data()) != kRecordInUse) bitmap.ClearBit(number);
    if (++sinceRelease >= step) {
      sinceRelease = 0;
      EndRead();
      BeginRead();
    }
  }
}

// ---- A condition's records ---------------------------------------------------------------------

bool TDataCursor::ConditionToBitmap(TExpToken& node, TRecordsBitmap& bitmap) {
  if (node.OptimizeLevel == kNotOptimized) return false;
  if (TextSearchColumn(node) != nullptr) return TextSearchToBitmap(node, bitmap);
  TRecordsBitmap result;
  {
    ActiveIndexKeeper keep(index_);
    const TExpToken* column = SelectConditionIndex(node);
    if (column == nullptr) return false;
    const bool extended = node.Kind == kTokenExtendedBinaryOperator;
    // The union of the ranges of one operator over the constants from
    // argument `first` to `last` (the right operand of a comparison). Each
    // constant's few ranges are built and scanned straight into `into`, so
    // a long IN list holds no more than one constant's key buffers at a
    // time; a table changed under the scan starts the whole union over.
    const auto collect = [&](uint8_t op, int32_t first, int32_t last, TRecordsBitmap& into) {
      const int32_t prefix = node.Kind == kTokenCompareOperator ? node.PrefixLength : 0;
      std::vector<TKeyRange> ranges;
      ReadScope read(*this);
      for (;;) {
        RecordSlotsBitmap(into);
        bool restart = false;
        for (int32_t i = first; i <= last && !restart; ++i) {
          const TExpToken* constant = extended ? node.GetArgument(i) : node.Right;
          ranges.clear();
          if (!BuildRangeKeys(op, *column, prefix, constant, ranges)) return false;
          for (const TKeyRange& range : ranges) {
            if (range.empty || CompareKeys(range.low.data(), range.high.data(), index_.KeySize()) > 0) continue;
            if (!TryScanRange(range, into, {}, restart)) break;
          }
        }
        if (!restart) return true;
      }
    };
    bool negated = false;
    if (!extended) {
      if (!collect(node.Code, 0, 0, result)) return false;
    } else if (node.Code == kOpInList || node.Code == kOpNotInList) {
      if (!collect(kOpEqual, 1, node.ArgumentCount() - 1, result)) return false;
      negated = node.Code == kOpNotInList;
    } else if (node.Code == kOpBetween || node.Code == kOpNotBetween) {
      // One stretch from the low value to the high one where both ends
      // make a single stretch each, rather than two half-open scans.
      if (!JointRangeToBitmap(*column, kOpGreaterOrEqual, node.GetArgument(1), kOpLessOrEqual, node.GetArgument(2),
                              result)) {
        TRecordsBitmap high;
        if (!collect(kOpGreaterOrEqual, 1, 1, result) || !collect(kOpLessOrEqual, 2, 2, high)) return false;
        result.AndWith(high);
      }
      negated = node.Code == kOpNotBetween;
    } else {
      return false;
    }
    if (negated) {
      // The other live records: every key of the index names one.
      TKeyRange every;
      SetLowestKey(every.low.data());
      SetHighestKey(every.high.data());
      TRecordsBitmap live;
      ScanRangeToBitmap(every, live);
      result.Invert();
      result.AndWith(live);
    }
  }
  // Only the candidates that pass.
  NarrowBitmap(bitmap, result);
  return true;
}

bool TDataCursor::JointRangeToBitmap(const TExpToken& column, uint8_t firstOp, const TExpToken* first,
                                     uint8_t secondOp, const TExpToken* second, TRecordsBitmap& result) {
  std::vector<TKeyRange> a, b;
  if (!BuildRangeKeys(firstOp, column, 0, first, a) || !BuildRangeKeys(secondOp, column, 0, second, b)) return false;
  if (a.size() > 1 || b.size() > 1) return false;
  RecordSlotsBitmap(result);
  if (a.empty() || b.empty()) return true;
  ScanRangeToBitmap(IntersectRanges(a.front(), b.front()), result);
  return true;
}

bool TDataCursor::RangePairToBitmap(TExpToken& first, TExpToken& second, TRecordsBitmap& bitmap) {
  const auto ordering = [](const TExpToken& node) {
    return node.Kind == kTokenBinaryOperator && node.OptimizeLevel == kFullyOptimized &&
           (node.Code == kOpGreater || node.Code == kOpLess || node.Code == kOpGreaterOrEqual ||
            node.Code == kOpLessOrEqual) &&
           node.Left != nullptr && node.Right != nullptr;
  };
  if (!ordering(first) || !ordering(second)) return false;
  TRecordsBitmap result;
  {
    ActiveIndexKeeper keep(index_);
    const TExpToken* secondColumn = SelectConditionIndex(second);
    if (secondColumn == nullptr) return false;
    const int secondIndex = index_.Number();
    const TExpToken* column = SelectConditionIndex(first);
    if (column == nullptr || column->FieldNo != secondColumn->FieldNo || index_.Number() != secondIndex) return false;
    if (!JointRangeToBitmap(*column, first.Code, first.Right, second.Code, second.Right, result)) return false;
  }
  NarrowBitmap(bitmap, result);
  return true;
}

void TDataCursor::NarrowBitmap(TRecordsBitmap& bitmap, const TRecordsBitmap& records) {
  if (records.Size() == bitmap.Size()) {
    bitmap.AndWith(records);
    return;
  }
  // Bitmaps of other sizes meet only in their common record numbers.
  TRecordsBitmap common;
  common.Assign(records);
  common.SetBufferSize((bitmap.Size() + 7) / 8 + 4);
  common.SetSize(bitmap.Size());
  bitmap.AndWith(common);
}

}  // namespace korvex
