// The cursor's filters: the list and its order, activation with the
// building of the bitmaps, their combination with the range into the
// visible records, the sorted key list of a small visible set, and the
// upkeep after the cursor's own writes.
#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/core/cursor_filter.h"
#include "engine/core/data_cursor.h"
#include "engine/core/database.h"
#include "engine/core/engine.h"
#include "engine/core/request_codes.h"
#include "engine/expr/exp_evaluator.h"
#include "engine/expr/exp_optimizer.h"
#include "engine/support/engine_error.h"
#include "engine/support/os_system.h"

namespace korvex {

namespace {

// Relies on the comparison codes lying side by side from kOpEqual to kOpLessOrEqual; a code placed
// between them counts as a comparison too.
bool IsComparisonCode(uint8_t code) { return code >= kOpEqual && code <= kOpLessOrEqual; }

// A comparison at the root (below a chain of unary operators) whose column
// stands on the right is turned round: 5 < QTY becomes QTY > 5.
void MirrorRootComparison(TExpToken* node) {
  while (node != nullptr && node->Kind == kTokenUnaryOperator) node = node->Left;
  // A root that is AND, OR or any other operator stays as it is, so comparisons below an AND are
  // not turned here.
  if (node == nullptr || node->Kind != kTokenBinaryOperator || !IsComparisonCode(node->Code)) return;
  // A comparison with columns on both sides, such as A < B, keeps its order.
  if (!ContainsColumnRef(node->Left) && ContainsColumnRef(node->Right)) MirrorComparison(*node);
}

}  // namespace

// ---- The list ------------------------------------------------------------------------------

TExpTree TDataCursor::CompileFilterText(std::string_view text, bool caseInsensitive, bool noPartialCompare) {
  TExpressionParser& parser = ExpressionParser();
  parser.SetText(text, 1, 1);
  // ParseExpression starts from the current token, so the first one is fetched beforehand.
  parser.NextToken();
  TExpTree parsed = parser.ParseExpression(kFilterParseOptions);
  // A complete expression followed by more text, as in QTY > 5 6, is an error and not cut off
  // silently.
  if (!parser.IsTokenKind(kScanEndOfText)) parser.RaiseExpected("end of the filter expression");
  // The tree is verified before its DataType is read below, so that errors in columns or operands
  // are raised ahead of the check for a boolean result.
  ExpressionVerifier().Verify(parsed.get(), MakeConditions::kNo, AllowNull::kYes);
  if (parsed->DataType != kFieldBoolean)
    RaiseError(KORVEX_INVALIDFILTER, {.database = GetDatabaseName(),
                                      .table = GetDisplayName(),
                                      .message = "filter expression must be a boolean expression",
                                      .line = 1,
                                      .column = 1});
  MirrorRootComparison(parsed.get());
  return OptimizeExpression(parsed.get(), ExpressionEnvironment(nullptr, KORVEX_INVALIDFILTER),
                            {.CaseInsensitive = caseInsensitive, .NoPartialCompare = noPartialCompare});
}

// Takes the condition from the text, else from the tree, else from the callback, and puts the
// filter in the list without building a bitmap; that is left to ActivateFilter. With
// ownsExpression the tree belongs to this method from the call on, whatever the outcome: it is
// freed at the limit or when a text replaces it, and otherwise passes to the filter. The caller
// must not free it after an error either.
TFilter* TDataCursor::AddFilter(void* callbackData, std::string_view text, TExpToken* tree, bool ownsExpression,
                                TFilterCallback callback, bool dependent, bool estimateCosts, bool caseInsensitive,
                                bool noPartialCompare) {
  if (IsRemote())
    return RemoteAddFilter(callbackData, text, tree, ownsExpression, callback, dependent, estimateCosts,
                           caseInsensitive, noPartialCompare);
  if (filters_.size() >= kMaxFilters) {
    // The error below leaves the method before any holder has taken the tree, so an owned one is
    // freed here.
    if (ownsExpression) FreeExpression(tree);
    RaiseTableError(KORVEX_INTERNALLIMIT);
  }
  TExpTree expression;
  if (!text.empty()) {
    if (ownsExpression) FreeExpression(tree);
    // The compiled tree replaces the caller's and belongs to the filter, whatever the caller
    // passed in.
    ownsExpression = true;
    // If the compilation throws, the list is unchanged and an owned tree is already freed.
    expression = CompileFilterText(text, caseInsensitive, noPartialCompare);
  } else if (tree != nullptr) {
    // Held here, an owned tree is freed if the index analysis throws. A tree that stays with the
    // caller is just pointed to and must outlive the filter.
    if (ownsExpression) expression.reset(tree);
  } else if (callback == nullptr) {
    RaiseError(KORVEX_INVALIDFILTER, {.database = GetDatabaseName(),
                                      .table = GetDisplayName(),
                                      .message = "invalid filter specified",
                                      .line = 1,
                                      .column = 1});
  }
  TExpToken* root = expression ? expression.get() : tree;
  // The index analysis marks what the indexes answer and puts the best
  // condition of each AND chain first.
  bool rewritten = false;
  // A callback cannot be analysed, so its filter gets no index marks.
  if (callback == nullptr && root != nullptr) {
    OptimizeFilter(*root, estimateCosts);
    rewritten = ReorderAndConditions(*root, estimateCosts);
    // The marks were made for the old order of the conditions; after a reordering the analysis
    // runs again on the tree as it now stands.
    if (rewritten) OptimizeFilter(*root, estimateCosts);
  }
  auto filter = std::make_unique<TFilter>(*this, callback, callbackData, dependent, ownsExpression,
                                          callback != nullptr ? nullptr : root, std::string(text));
  filter->Rewritten = rewritten;
  expression.release();  // the filter owns it now (or freed it)
  // Independent filters go before the first dependent one.
  auto at = filters_.end();
  // Filters I1, I2, D1 and a new independent I3 give I1, I2, I3, D1. A dependent filter starts
  // from the bitmaps before it, so the independent ones have to come first.
  if (!dependent) at = std::find_if(filters_.begin(), filters_.end(), [](const auto& f) { return f->Dependent; });
  // The plain pointer is taken before the move empties the unique_ptr. It stays valid as the list
  // grows, because the list holds pointers and not the filters themselves.
  TFilter* added = filter.get();
  filters_.insert(at, std::move(filter));
  return added;
}

// Returns the size of the list when the filter is not in it, which is also the answer for nullptr.
// Callers compare with filters_.size() before they use the position.
size_t TDataCursor::FindFilter(const TFilter* filter) const {
  for (size_t i = 0; i < filters_.size(); ++i)
    if (filters_[i].get() == filter) return i;
  return filters_.size();
}

// Has to follow every change of the list, of an Active flag or of the order. Physical order counts
// as filtered even without filters, because its live records are then kept in combined_ by
// CombineFilterBitmaps.
void TDataCursor::UpdateFilteredState() {
  filtered_ = index_.IsPhysicalOrder() ||
              std::any_of(filters_.begin(), filters_.end(), [](const auto& f) { return f->Active; });
  if (!filtered_) {
    // The key list belongs to a filtered set; -1 marks that no index has a list.
    keyList_.clear();
    keyListIndex_ = -1;
  }
}

bool TDataCursor::HasActiveCallbackFilter() const {
  return std::any_of(filters_.begin(), filters_.end(), [](const auto& f) { return f->Active && f->IsCallback; });
}

// A null filter stands for all of them, and the result is then the size of the list, so
// RebuildDependentFilters called with it has nothing to do. An unknown filter changes no flag and
// raises the error at the end.
size_t TDataCursor::SetFilterActive(TFilter* filter, bool active) {
  RequireLocal();
  const size_t at = FindFilter(filter);
  for (size_t i = 0; i < filters_.size(); ++i)
    if (filter == nullptr || i == at) filters_[i]->Active = active;
  UpdateFilteredState();
  if (filter != nullptr && at == filters_.size()) RaiseTableError(KORVEX_NOSUCHFILTER);
  return at;
}

void TDataCursor::ActivateFilter(TFilter* filter) {
  if (IsRemote()) return RemoteFilterRequest(REQUEST_ACTIVATEFILTER, filter);
  // Activating an active filter builds it again from the table.
  const bool wasActive = filter != nullptr && FindFilter(filter) < filters_.size() && filter->Active;
  // The flag is set before the build, since BuildFilterBitmap returns at once for an inactive
  // filter.
  SetFilterActive(filter, true);
  ApplyFilterChange([this, filter, wasActive] {
    const uint32_t start = GetTickCountValue();
    try {
      if (filter == nullptr) {
        BuildAllFilterBitmaps();
      } else if (wasActive || !TakeKeptFilterRecords(*filter)) {
        PrepareFilterBuild();
        BuildFilterBitmap(*filter);
      }
    } catch (...) {
      // ApplyFilterChange does not get past a build that throws, so the combination and the key
      // list are brought into line with the bitmaps here before the error goes on.
      lastFilterTime_ = 0;
      CombineFilterBitmaps();
      BuildFilteredKeyList();
      throw;
    }
    const uint32_t end = GetTickCountValue();
    // From ticks to seconds: 1500 to 4000 gives 2.5. When the counter has wrapped round, end lies
    // below start and the time is 0 instead of a huge unsigned difference.
    lastFilterTime_ = end > start ? (end - start) / 1000.0 : 0;
  });
}

void TDataCursor::DeactivateFilter(TFilter* filter) {
  if (IsRemote()) return RemoteFilterRequest(REQUEST_DEACTIVATEFILTER, filter);
  // Comes before the flag is cleared, while the filter still counts as active; ActivateFilter may
  // take these records back later.
  KeepFilterRecords(filter);
  const size_t at = SetFilterActive(filter, false);
  // Filters before this position did not use its bitmap, so the rebuilding starts there.
  ApplyFilterChange([this, at] { RebuildDependentFilters(at); });
}

// A dependent filter was tested only on the records that passed the filters
// before it: once one of those no longer takes part, it is tested again.
void TDataCursor::RebuildDependentFilters(size_t from) {
  // The preparation may walk the index for the range, so it is done once and just when some filter
  // needs it.
  bool prepared = false;
  // Goes up the list, so a rebuilt filter finds the bitmaps before it already renewed.
  for (size_t i = from; i < filters_.size(); ++i) {
    TFilter& later = *filters_[i];
    // At level 2 and above BuildFilterBitmap does not narrow a filter by those before it, so its
    // bitmap does not hang on them.
    if (!later.Active || !later.Dependent || later.OptimizeLevel >= 2) continue;
    if (!prepared) PrepareFilterBuild();
    prepared = true;
    BuildFilterBitmap(later);
  }
}

void TDataCursor::DropFilter(TFilter* filter, bool localOnly) {
  if (IsRemote()) return RemoteDropFilter(filter, localOnly);
  // The position is taken before the erase, which destroys the filter. Afterwards it names the
  // filter that came next, and the dependent ones are rebuilt from there.
  const size_t at = FindFilter(filter);
  const bool missing = filter != nullptr && at == filters_.size();
  if (filter == nullptr) {
    filters_.clear();
  } else if (!missing) {
    filters_.erase(filters_.begin() + static_cast<std::ptrdiff_t>(at));
  }
  UpdateFilteredState();
  if (missing) RaiseTableError(KORVEX_NOSUCHFILTER);
  ApplyFilterChange([this, at] { RebuildDependentFilters(at); });
}

// Unlike DropFilter with nullptr, this resets the list and the filtered state without combining
// again or repositioning the cursor.
void TDataCursor::DropAllFilters() {
  if (IsRemote()) return RemoteDropFilter(nullptr, /*localOnly=*/true);
  filters_.clear();
  UpdateFilteredState();
}

void TDataCursor::RefreshFilter(TFilter* filter) {
  RequireLocal();
  // A null pointer is not found either and raises the same error.
  if (FindFilter(filter) == filters_.size()) RaiseTableError(KORVEX_NOSUCHFILTER);
  ApplyFilterChange([this, filter] {
    // The constants are renewed before the build, which tests the records against them. For an
    // inactive filter this is all that happens, as BuildFilterBitmap leaves it alone.
    filter->RefreshConstants();
    PrepareFilterBuild();
    BuildFilterBitmap(*filter);
  });
}

// The frame of every local filter change, in a fixed order within one read scope: the bounds
// first, because the range bitmap uses them; then the bitmaps, their combination, and the key
// list, which needs the visible count; last the cursor's position in the new set. If the build
// throws, the later steps do not run.
void TDataCursor::ApplyFilterChange(const std::function<void()>& build) {
  ReadScope read(*this);
  ComputeRangeBounds();
  if (build) build();
  CombineFilterBitmaps();
  BuildFilteredKeyList();
  Reposition();
}

// ---- Building --------------------------------------------------------------------------------

void TDataCursor::PrepareFilterBuild() {
  const int32_t slots = GetPhysicalRecordCount();
  combined_.SetSize(slots);
  // The range bitmap is made before any filter, since a filter's candidates start as a copy of it.
  if (rangeActive_) BuildRangeBitmap();
}

void TDataCursor::BuildRangeBitmap() {
  const int32_t slots = GetPhysicalRecordCount();
  rangeBitmap_.SetSize(slots);
  rangeBitmap_.ClearAll();
  // Physical order has no keys to walk and an empty table no records; the bitmap stays all clear.
  if (index_.IsPhysicalOrder() || slots == 0) return;
  // Walk the keys from the range's start to its end.
  UntilStable([this](bool& restart) {
    // An attempt that was broken off may have left bits, so another one begins with an empty
    // bitmap.
    rangeBitmap_.ClearAll();
    Spot spot;
    bool equal = false, found = false;
    // The comma expression sets restart and then returns false.
    if (!Descend(Probe::Low, rangeStart_.data(), false, this, spot, equal, found)) return restart = true, false;
    // With no starting place in the tree the bitmap stays empty and the walk is finished.
    if (!found) return true;
    uint16_t position = spot.pos;
    if (!CollectKeysToBitmap(*spot.page, rangeBitmap_, restart, position, rangeEnd_.data())) return false;
    return true;
  });
  // The descent's leaf may hold keys below the start.
  int32_t number = 0;
  std::vector<uint8_t>& record = filterRecord_;
  while (rangeBitmap_.FindNext(number)) {
    // The walk collects more than the range. With a start of 10 and a leaf holding 7, 9, 10 and
    // 12, the records of 7 and 9 have bits too and lose them here, as do records no longer in use.
    ReadRecord(number, record, true);
    if (GetRecordStatus(record.data()) != kRecordInUse || !KeyInRange(record.data())) rangeBitmap_.ClearBit(number);
  }
}

// Both ends belong to the range: with bounds 10 and 20 the keys 10 and 20 pass and 21 does not.
// The bounds must be current, which is why ComputeRangeBounds runs ahead of its callers.
bool TDataCursor::KeyInRange(const uint8_t* record) const {
  TKeyBuffer key{};
  BuildKey(record, key.data());
  const size_t K = index_.KeySize();
  return CompareKeys(key.data(), rangeStart_.data(), K) >= 0 && CompareKeys(key.data(), rangeEnd_.data(), K) <= 0;
}

// Sets the bits of all candidates and lets the filter's own build work from them. A test in
// EvaluateFilterRecord clears bits but sets none, so a record missing among the candidates cannot
// come back.
void TDataCursor::BuildFilterBitmap(TFilter& filter) {
  const int32_t slots = GetPhysicalRecordCount();
  if (!filter.Active || slots == 0) return;
  combined_.SetSize(slots);
  bool restricted = false;
  if (rangeActive_) {
    // Records outside the range need no test; the filter starts with those inside it.
    filter.Bitmap.Assign(rangeBitmap_);
    restricted = true;
  } else {
    filter.Bitmap.SetSize(slots);
    filter.Bitmap.SetAll();
  }
  // With a range of records 1 to 4 and a filter before it that passes 2, 4 and 6, a dependent
  // filter starts with 2 and 4.
  if (filter.Dependent && filter.OptimizeLevel < 2) {
    for (const auto& before : filters_) {
      // The filters from this one on have no part in its candidates.
      if (before.get() == &filter) break;
      if (!before->Active) continue;
      if (restricted) {
        filter.Bitmap.AndWith(before->Bitmap);
      } else {
        // Without a range the first bitmap is copied over the full set; the following ones are
        // combined with it by AND.
        filter.Bitmap.Assign(before->Bitmap);
        restricted = true;
      }
    }
  }
  // The bits may have come from another filter's bitmap, so the size is brought to the current
  // slot count before the build.
  filter.Bitmap.SetSize(slots);
  filter.BuildBitmap();
  NoteFilterBuilt(filter);
}

void TDataCursor::BuildAllFilterBitmaps() {
  liveSetKnown_ = false;
  if (!filtered_ || GetPhysicalRecordCount() == 0) return;
  PrepareFilterBuild();
  // List order matters: a dependent filter reads the bitmaps built before it in this loop.
  for (auto& filter : filters_)
    if (filter->Active) BuildFilterBitmap(*filter);
}

void TDataCursor::CombineFilterBitmaps() {
  if (!filtered_) return;
  const int32_t slots = GetPhysicalRecordCount();
  combined_.SetSize(slots);
  if (slots == 0) {
    visibleCount_ = 0;
    return;
  }
  // Tells whether combined_ holds a part of the new result yet. The first bitmap must be assigned,
  // because an AND with the previous combination would keep records out that are visible now.
  bool any = false;
  if (rangeActive_) {
    rangeBitmap_.SetSize(slots);
    combined_.Assign(rangeBitmap_);
    any = true;
  }
  for (const auto& filter : filters_) {
    if (!filter->Active) continue;
    // The table may have gained slots since this bitmap was built, so it is brought to the common
    // size first.
    filter->Bitmap.SetSize(slots);
    if (any) {
      combined_.AndWith(filter->Bitmap);
    } else {
      combined_.Assign(filter->Bitmap);
      any = true;
    }
  }
  if (!any) {
    // Physical order without filters: every live record. Once found, the
    // set follows the cursor's own writes (UpdateFilterBitsForRecord,
    // ClearFilterBitsForRecord), also while filters come and go, until a
    // rebuild (another user's change, another order) makes it unknown.
    if (!liveSetKnown_ || liveSet_.Size() != slots) {
      liveSet_.SetSize(slots);
      liveSet_.SetAll();
      // As many records as slots: every slot holds one, none is read.
      int32_t number = GetTableRecordCount() == slots ? slots : 0;
      while (liveSet_.FindNext(number)) {
        ReadRecord(number, filterRecord_, false);
        // A bit cleared here stays cleared for later calls, since liveSetKnown_ spares the reading
        // until something makes the set unknown.
        if (GetRecordStatus(filterRecord_.data()) != kRecordInUse) liveSet_.ClearBit(number);
      }
      liveSetKnown_ = true;
    }
    combined_.Assign(liveSet_);
    visibleCount_ = GetTableRecordCount();
    return;
  }
  visibleCount_ = combined_.GetCount();
  // With a range the count of bits is capped by the table's own record count: 12 bits in a table
  // of 10 records give 10.
  if (rangeActive_) visibleCount_ = std::min(visibleCount_, GetTableRecordCount());
}

void TDataCursor::BuildFilteredKeyList() {
  keyList_.clear();
  keyListIndex_ = -1;
  // Taken and cleared in one step, so that even an early return below leaves no pointer to a
  // filter that may be dropped later.
  TFilter* const kept = std::exchange(keptKeysFrom_, nullptr);
  const int32_t slots = GetPhysicalRecordCount();
  // The list serves an index order that is narrowed by filters alone; a range, physical order or
  // an empty result does without it.
  if (!filtered_ || slots == 0 || index_.IsPhysicalOrder() || rangeActive_ || visibleCount_ == 0) return;
  TDataEngine& engine = directory_ != nullptr ? directory_->Engine() : Data().EngineRef();
  // The share of visible records in percent: 50 of 1000 slots is 5. Above the engine's threshold
  // no list is made.
  if (static_cast<double>(visibleCount_) / slots * 100.0 > engine.TableFilterIndexThreshhold) return;
  if (kept != nullptr && TakeKeptKeyList(*kept)) return;
  const size_t K = index_.KeySize();
  keyList_.reserve(static_cast<size_t>(visibleCount_));
  // One key buffer for all records: only its first K bytes are used.
  TKeyBuffer full{};
  int32_t number = 0;
  while (combined_.FindNext(number)) {
    ReadRecord(number, filterRecord_, true);
    // Cleared for each record, so that nothing of the preceding key stays behind where the new one
    // fills fewer bytes.
    std::fill_n(full.begin(), K, uint8_t{0});
    BuildKey(filterRecord_.data(), full.data());
    keyList_.emplace_back(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(K));
  }
  // The bitmap yields the records by number; the sort puts their keys in the order of the index,
  // as the binary search in KeyListLowerBound requires.
  std::sort(keyList_.begin(), keyList_.end(),
            [this, K](const auto& a, const auto& b) { return CompareKeys(a.data(), b.data(), K) < 0; });
  // Set last: if reading a record throws, the index stays -1 and the upkeep methods leave the
  // half-made list alone.
  keyListIndex_ = index_.Number();
}

// With the keys 10, 20, 20, 30 the answer for 20 is 1, for 25 it is 3 and for 40 it is 4, the size
// of the list. Callers test for the end before they compare the entry.
size_t TDataCursor::KeyListLowerBound(const uint8_t* key) const {
  const size_t K = index_.KeySize();
  const auto at = std::lower_bound(keyList_.begin(), keyList_.end(), key, [this, K](const auto& entry, const uint8_t* k) {
    return CompareKeys(entry.data(), k, K) < 0;
  });
  return static_cast<size_t>(at - keyList_.begin());
}

// ---- Evaluation --------------------------------------------------------------------------------

bool TDataCursor::EvaluateFilterRecord(const uint8_t* record, int32_t number, TFilterCallback callback,
                                       void* callbackData, TExpToken* tree, TRecordsBitmap& bitmap) {
  bool passes = false;
  try {
    if (callback != nullptr) {
      passes = callback(callbackData, RecordSize(), record, number);
    } else if (tree != nullptr) {
      EvaluateExpression(*tree, ExpressionEnvironment(record, KORVEX_INVALIDFILTER));
      // A NULL result does not pass, the same as false; otherwise the first byte of the value
      // decides.
      passes = tree->IsNull == 0 && !tree->Value.empty() && tree->Value[0] != 0;
    } else {
      passes = true;
    }
  } catch (const EKORVEXEngineError& error) {
    // A record that was deleted meanwhile just fails the test and the build goes on. Any other
    // error clears the bit before it leaves, so no untested record stays visible.
    if (error.ErrorCode() != KORVEX_KEYORRECDELETED) {
      bitmap.ClearBit(number);
      throw;
    }
    passes = false;
  } catch (...) {
    bitmap.ClearBit(number);
    throw;
  }
  if (!passes) bitmap.ClearBit(number);
  return passes;
}

// ---- Upkeep ----------------------------------------------------------------------------------------

void TDataCursor::RebuildFilters() {
  NoteFilterInputsChanged();
  // Stands before the filtered test, so that the live records are read again even if physical
  // order is chosen later.
  liveSetKnown_ = false;
  // The bounds are needed without filters too: CheckRecordVisible tests the range by them.
  ComputeRangeBounds();
  if (!filtered_) return;
  std::exception_ptr failure;
  try {
    BuildAllFilterBitmaps();
  } catch (...) {
    failure = std::current_exception();
  }
  // A failed build left only tested records set: the combination follows
  // before the error passes on.
  CombineFilterBitmaps();
  BuildFilteredKeyList();
  if (failure) std::rethrow_exception(failure);
}

// Called after the cursor's own insert or modify; without an old image no old key is looked for.
void TDataCursor::RecordChanged(int32_t number, const uint8_t* newRecord, const uint8_t* oldRecord) {
  NoteFilterInputsChanged();
  ComputeRangeBounds();
  if (!filtered_) return;
  std::exception_ptr failure;
  try {
    UpdateFilterBitsForRecord(number, newRecord);
  } catch (...) {
    failure = std::current_exception();
  }
  // The bits stand (a failed test cleared its record's): the combination
  // and the key list follow them before the error passes on.
  CombineFilterBitmaps();
  // Comes after the combination, because it reads the record's bit in combined_ to decide whether
  // the new key goes in.
  UpdateFilteredKeyList(number, newRecord, oldRecord);
  if (failure) std::rethrow_exception(failure);
}

void TDataCursor::RecordDeleted(int32_t number, const uint8_t* record) {
  NoteFilterInputsChanged();
  ComputeRangeBounds();
  if (!filtered_) return;
  // The bits go first and the combination follows from them; the key is then found by the deleted
  // record's image.
  ClearFilterBitsForRecord(number);
  CombineFilterBitmaps();
  RemoveFilteredKey(record);
}

// Runs the test on a copy of the record, since the computed fields are written into the image and
// the given record must stay unchanged.
template <typename Test>
void TDataCursor::WithFilterImage(const uint8_t* record, Test&& test) {
  // A test that starts while another one runs (a filter callback that moves
  // this cursor) gets a copy of its own.
  std::vector<uint8_t> own;
  std::vector<uint8_t>& image = filterImageBusy_ ? own : filterImage_;
  const bool outer = !filterImageBusy_;
  image.assign(record, record + RecordSize());
  filterImageBusy_ = true;
  // Frees the shared image even when the test throws. An inner call leaves the flag alone, because
  // the outer test is still using the buffer.
  struct Release {
    bool& busy;
    bool outer;
    ~Release() {
      if (outer) busy = false;
    }
  } release{filterImageBusy_, outer};
  // Filters may refer to computed fields, so these are filled in before the test.
  if (HasComputedFields()) CalcComputedFields(image.data());
  test(image.data());
}

void TDataCursor::UpdateFilterBitsForRecord(int32_t number, const uint8_t* record) {
  const int32_t slots = GetPhysicalRecordCount();
  combined_.SetSize(slots);
  // An unknown live set is not touched; it is read in full when it is next needed.
  if (liveSetKnown_) {
    liveSet_.SetSize(slots);
    liveSet_.SetBit(number);
  }
  if (rangeActive_ && !index_.IsPhysicalOrder()) {
    rangeBitmap_.SetSize(slots);
    // A changed key can move the record into the range or out of it, so the bit is written either
    // way.
    KeyInRange(record) ? rangeBitmap_.SetBit(number) : rangeBitmap_.ClearBit(number);
  }
  WithFilterImage(record, [&](const uint8_t* image) {
    for (auto& filter : filters_)
      if (filter->Active) filter->RecordModified(number, image, slots);
  });
}

void TDataCursor::UpdateFilteredKeyList(int32_t number, const uint8_t* newRecord, const uint8_t* oldRecord) {
  // A list made for another index holds other keys and must not be mixed with keys of this one.
  if (keyList_.empty() || keyListIndex_ != index_.Number()) return;
  const size_t K = index_.KeySize();
  TKeyBuffer key{};
  if (oldRecord != nullptr) {
    BuildKey(oldRecord, key.data());
    const size_t at = KeyListLowerBound(key.data());
    // The old key may be missing, as when the record was not visible before. Among equal keys the
    // first goes, and it does not matter which.
    if (at < keyList_.size() && CompareKeys(keyList_[at].data(), key.data(), K) == 0)
      keyList_.erase(keyList_.begin() + static_cast<std::ptrdiff_t>(at));
  }
  // The size is checked before the bit is read. If a visible record's key goes from 20 to 35 in
  // the list 10, 20, 30, the erase leaves 10, 30 and the insert at position 2 gives 10, 30, 35.
  if (GetPhysicalRecordCount() > 0 && visibleCount_ > 0 && number <= combined_.Size() && combined_.GetBit(number)) {
    // The buffer still holds the old key.
    key.fill(0);
    BuildKey(newRecord, key.data());
    const size_t at = KeyListLowerBound(key.data());
    keyList_.insert(keyList_.begin() + static_cast<std::ptrdiff_t>(at), std::vector<uint8_t>(key.data(), key.data() + K));
  }
}

void TDataCursor::ClearFilterBitsForRecord(int32_t number) {
  if (liveSetKnown_ && number <= liveSet_.Size()) liveSet_.ClearBit(number);
  if (rangeActive_ && number <= rangeBitmap_.Size()) rangeBitmap_.ClearBit(number);
  for (auto& filter : filters_)
    if (filter->Active) filter->RecordDeleted(number);
  if (visibleCount_ > 0) --visibleCount_;
}

// The record must be the image from before the deletion, since its key is built from it. If the
// key is not in the list, nothing is removed.
void TDataCursor::RemoveFilteredKey(const uint8_t* record) {
  if (keyList_.empty() || keyListIndex_ != index_.Number()) return;
  TKeyBuffer key{};
  BuildKey(record, key.data());
  const size_t at = KeyListLowerBound(key.data());
  if (at < keyList_.size() && CompareKeys(keyList_[at].data(), key.data(), index_.KeySize()) == 0)
    keyList_.erase(keyList_.begin() + static_cast<std::ptrdiff_t>(at));
}

// Tests a record as it has just been read and corrects its bits in the range and filter bitmaps,
// so that changes made since the build come to light.
bool TDataCursor::CheckRecordVisible(int32_t number, const uint8_t* record) {
  const int32_t slots = GetPhysicalRecordCount();
  if (slots == 0) return false;
  if (index_.IsPhysicalOrder() && !filtered_) return true;
  // A slot no longer in use loses its bit in every active bitmap, in the combination and in the
  // live set, and the cursor does not stop on it.
  if (GetRecordStatus(record) != kRecordInUse) {
    if (filtered_ && number >= 1 && number <= slots) {
      NoteFilterInputsChanged();
      if (rangeActive_ && number <= rangeBitmap_.Size()) rangeBitmap_.ClearBit(number);
      for (auto& filter : filters_)
        if (filter->Active) filter->RecordDeleted(number);
      if (number <= combined_.Size()) combined_.ClearBit(number);
      if (liveSetKnown_ && number <= liveSet_.Size()) liveSet_.ClearBit(number);
    }
    return false;
  }
  // Without filters the range alone decides, and there are no filter bitmaps to correct.
  if (!filtered_) return !rangeActive_ || KeyInRange(record);
  bool visible = true;
  if (rangeActive_ && !index_.IsPhysicalOrder()) {
    rangeBitmap_.SetSize(slots);
    visible = KeyInRange(record);
    visible ? rangeBitmap_.SetBit(number) : rangeBitmap_.ClearBit(number);
  }
  WithFilterImage(record, [&](const uint8_t* image) {
    for (auto& filter : filters_) {
      if (!filter->Active) continue;
      // Read before RecordModified, which brings the bit up to date; a bitmap shorter than the
      // record's number counts as not passing.
      const bool before = number <= filter->Bitmap.Size() && filter->Bitmap.GetBit(number);
      const bool passes = filter->RecordModified(number, image, slots);
      // The record changed since the bitmap was made: so may others.
      if (passes != before) NoteFilterInputsChanged();
      // The test above runs even if an earlier filter has refused the record, so all active
      // filters get their bits corrected.
      visible = visible && passes;
    }
  });
  return visible;
}

}  // namespace korvex
