// Moving the cursor through its active index: single steps along the leaf
// chain, the first and last entry (of the range), moves by n entries and to
// a record number, and the record numbers and counts.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "engine/core/data_cursor.h"
#include "engine/core/data_table.h"
#include "engine/core/src/cursor_internal.h"
#include "engine/support/engine_error.h"

namespace korvex {

namespace {

bool IsLeafType(uint8_t type) { return type == kPageLeaf || type == kPageRootLeaf; }

}  // namespace

// ---- Position -------------------------------------------------------------------------------------

const uint8_t* TDataCursor::SpotKey(const Spot& spot) const { return spot.page->EntryAddress(spot.pos); }

// Every caller is done with the spot once it is taken: its page copy becomes
// the position's (the spot keeps the old one), so a step or a search copies
// a leaf once, not twice.
void TDataCursor::TakePosition(Spot& spot, bool bof, bool eof) {
  if (!spot.page) RaiseCorrupt();
  position_.page.swap(spot.page);
  position_.pos = spot.pos;
  position_.seq = spot.seq;
  bof_ = bof;
  eof_ = eof;
}

void TDataCursor::SetNotFound() {
  position_.page = NewPageCopy();
  position_.pos = 0;
  position_.seq = 0;
  firstRange_ = lastRange_ = 0;
  physicalRecord_ = 0;
  visibleCount_ = 0;
  bof_ = eof_ = true;
}

// Another process (or another cursor of this one, once its change was
// written) changed the table since this cursor last looked.
bool TDataCursor::ChangedSinceSaved() {
  const bool refreshed = table_->CheckTableChanged();
  const uint64_t mark = shared_ != nullptr ? shared_->ChangeMark() : 0;
  return refreshed || Data().ChangeCount() != savedDataCounter_ ||
         Index().ChangeCount() != savedIndexCounter_ || mark != savedChangeMark_;
}

// ---- Steps ------------------------------------------------------------------------------------------

// Loads the neighbour page of the spot's page into the spot. A neighbour
// that is gone (empty, or no longer a leaf of this index) means the tree
// changed under the cursor's copy: start over when the table did change,
// else the index is damaged.
bool TDataCursor::LoadNeighbourLeaf(Spot& spot, int32_t number, bool& restart) {
  PageRef page;
  if (!LoadPage(number, this, page)) {
    restart = true;
    return false;
  }
  if (page->GetEntryCount() == 0 || page->GetPageType() != kPageLeaf || page->KeySize() != index_.KeySize()) {
    page.Release();
    if (!ChangedSinceSaved()) RaiseCorrupt();
    restart = true;
    return false;
  }
  HoldLivePage(spot.page, *page);
  return true;
}

bool TDataCursor::NextLeafPage(Spot& spot, bool& restart) {
  restart = false;
  const int32_t next = spot.page->GetNextPage();
  if (next == 0 || !LoadNeighbourLeaf(spot, next, restart)) return false;
  spot.pos = 1;
  return true;
}

bool TDataCursor::PriorLeafPage(Spot& spot, bool& restart) {
  restart = false;
  const int32_t prev = spot.page->GetPrevPage();
  if (prev == 0 || !LoadNeighbourLeaf(spot, prev, restart)) return false;
  spot.pos = spot.page->GetEntryCount();
  return true;
}

bool TDataCursor::StepNext(Spot& spot, bool& moved, bool& restart) {
  moved = false;
  restart = false;
  if (spot.pos < spot.page->GetEntryCount()) {
    ++spot.pos;
  } else if (!NextLeafPage(spot, restart)) {
    return false;
  }
  if (spot.seq != kUnknownSequence) ++spot.seq;
  moved = true;
  return true;
}

bool TDataCursor::StepPrior(Spot& spot, bool& moved, bool& restart) {
  moved = false;
  restart = false;
  if (spot.pos > 1) {
    --spot.pos;
  } else if (!PriorLeafPage(spot, restart)) {
    return false;
  }
  if (spot.seq != kUnknownSequence) --spot.seq;
  moved = true;
  return true;
}

bool TDataCursor::StepNextInRange(Spot& spot, bool& moved, bool& restart) {
  return StepNext(spot, moved, restart) &&
         CompareKeys(SpotKey(spot), rangeEnd_.data(), index_.KeySize()) <= 0;
}

bool TDataCursor::StepPriorInRange(Spot& spot, bool& moved, bool& restart) {
  return StepPrior(spot, moved, restart) &&
         CompareKeys(SpotKey(spot), rangeStart_.data(), index_.KeySize()) >= 0;
}

// On a filtered cursor a step goes on over the entries whose records are not
// visible.
bool TDataCursor::StepForward(Spot& spot, bool& moved, bool& restart) {
  if (filtered_ && !rangeActive_) return StepToVisibleEntry(spot, true, moved, restart);
  for (;;) {
    const bool stepped = rangeActive_ ? StepNextInRange(spot, moved, restart) : StepNext(spot, moved, restart);
    if (!stepped || !filtered_ || SpotVisible(spot)) return stepped;
  }
}

bool TDataCursor::StepBackward(Spot& spot, bool& moved, bool& restart) {
  if (filtered_ && !rangeActive_) return StepToVisibleEntry(spot, false, moved, restart);
  for (;;) {
    const bool stepped = rangeActive_ ? StepPriorInRange(spot, moved, restart) : StepPrior(spot, moved, restart);
    if (!stepped || !filtered_ || SpotVisible(spot)) return stepped;
  }
}

bool TDataCursor::SpotVisible(const Spot& spot) const {
  if (spot.pos < 1 || spot.pos > spot.page->GetEntryCount()) return false;
  const int32_t number = spot.page->GetEntryPointer(spot.pos);
  return number >= 1 && number <= combined_.Size() && combined_.GetBit(number);
}

// A descent for a range bound ends next to the range when no key of its
// leaf lies on the range's side: one step across puts it on the first
// (last) key of the range, if there is one.
bool TDataCursor::ClampToRange(Spot& spot, bool& inRange, bool& restart) {
  const size_t K = index_.KeySize();
  inRange = false;
  restart = false;
  bool moved = false;
  if (CompareKeys(SpotKey(spot), rangeStart_.data(), K) < 0) {
    if (!StepNext(spot, moved, restart)) return !restart;
  } else if (CompareKeys(SpotKey(spot), rangeEnd_.data(), K) > 0) {
    if (!StepPrior(spot, moved, restart)) return !restart;
  }
  inRange = CompareKeys(SpotKey(spot), rangeStart_.data(), K) >= 0 &&
            CompareKeys(SpotKey(spot), rangeEnd_.data(), K) <= 0;
  return true;
}

// ---- First and last --------------------------------------------------------------------------------

void TDataCursor::MoveToFirst() {
  if (index_.IsPhysicalOrder()) return PhysicalMoveToEdge(false);
  if (KeyListActive()) return KeyListMoveToEdge(false);
  UntilStable([this](bool& restart) { return TryMoveToEdge(false, restart); });
}

void TDataCursor::MoveToLast() {
  if (index_.IsPhysicalOrder()) return PhysicalMoveToEdge(true);
  if (KeyListActive()) return KeyListMoveToEdge(true);
  UntilStable([this](bool& restart) { return TryMoveToEdge(true, restart); });
}

bool TDataCursor::TryMoveToEdge(bool last, bool& restart) {
  restart = false;
  if (GetRecordCount() == 0) {
    SetNotFound();
    return true;
  }
  Spot spot;
  bool found = false;
  if (rangeActive_) {
    bool equal = false;
    if (!Descend(last ? Probe::High : Probe::Low, last ? rangeEnd_.data() : rangeStart_.data(), false, this,
                 spot, equal, found))
      return restart = true, false;
    bool inRange = false;
    if (found && !ClampToRange(spot, inRange, restart)) return false;
    found = found && inRange;
  } else if (!DescendToEdge(last, spot, found)) {
    return restart = true, false;
  }
  if (found && filtered_ && !SpotVisible(spot)) {
    bool moved = false;
    found = last ? StepBackward(spot, moved, restart) : StepForward(spot, moved, restart);
    if (restart) return false;
  }
  if (!found) {
    SetNotFound();
    return true;
  }
  TakePosition(spot, false, false);
  return true;
}

// ---- Moves ------------------------------------------------------------------------------------------

void TDataCursor::MoveBy(int32_t n) {
  if (n == 0) return;
  if (index_.IsPhysicalOrder()) return PhysicalMoveBy(n);
  if (KeyListActive()) return KeyListMoveBy(n);
  for (;;) {
    bool restart = false;
    if (TryMoveBy(n, restart)) return;
    AfterRestart();
    ReSeekCurrentRecord();
  }
}

bool TDataCursor::TryMoveBy(int32_t n, bool& restart) {
  restart = false;
  if (GetRecordCount() == 0) {
    SetNotFound();
    return true;
  }
  // The position's page as it is now in the cache; a page that is gone
  // re-finds the current record.
  const auto number = static_cast<int32_t>(position_.page->Number);
  if (number == 0) {
    SetNotFound();
    return true;
  }
  Spot spot;
  {
    PageRef page;
    if (!LoadPage(number, this, page)) return restart = true, false;
    if (page->GetEntryCount() == 0 || !IsLeafType(page->GetPageType()) ||
        page->KeySize() != index_.KeySize())
      return restart = true, false;
    HoldLivePage(spot.page, *page);
  }
  spot.pos = std::clamp<uint16_t>(position_.pos, 1, spot.page->GetEntryCount());
  spot.seq = position_.seq;

  const bool forward = n > 0;
  const int64_t steps = std::llabs(static_cast<int64_t>(n));
  for (int64_t i = 0; i < steps; ++i) {
    bool moved = false;
    if (forward ? StepForward(spot, moved, restart) : StepBackward(spot, moved, restart)) continue;
    if (restart) return false;
    // No further entry: stay (on a visible one). Stepped outside the range
    // or onto records not visible: step back in.
    if ((moved || (filtered_ && !SpotVisible(spot))) && !(forward ? StepBackward(spot, moved, restart) : StepForward(spot, moved, restart))) {
      if (restart) return false;
      SetNotFound();
      return true;
    }
    TakePosition(spot, !forward, forward);
    return true;
  }
  TakePosition(spot, false, false);
  return true;
}

void TDataCursor::MoveToRecNo(int32_t n) {
  if (index_.IsPhysicalOrder()) return PhysicalMoveToRecNo(n);
  if (KeyListActive()) return KeyListMoveToRecNo(n);
  UntilStable([this, n](bool& restart) { return TryMoveToRecNo(n, restart); });
}

bool TDataCursor::TryMoveToRecNo(int32_t n, bool& restart) {
  restart = false;
  if (GetRecordCount() == 0) {
    SetNotFound();
    return true;
  }
  MoveToFirst();
  if (n < GetRecNo()) {
    bof_ = true;
    eof_ = false;
    return true;
  }
  MoveToLast();
  if (GetRecNo() < n) {
    bof_ = false;
    eof_ = true;
    return true;
  }
  const int64_t wanted = firstRange_ + n - 1;
  Spot spot;
  bool found = false;
  if (!DescendBySequence(wanted, spot, found)) return restart = true, false;
  if (!found) {
    SetNotFound();
    return true;
  }
  if (spot.seq >= wanted && (!filtered_ || SpotVisible(spot))) {
    TakePosition(spot, false, false);
    return true;
  }
  // Counts that do not reach the wanted record: the nearest one after it.
  return TakeNextEntry(spot, restart);
}

void TDataCursor::SetToBegin() {
  if (IsRemote()) return RemoteMoveToEnd(/*end=*/false);
  ReadScope read(*this);
  MoveToFirst();
  ReadCurrentRecord(kReadAheadForward);
  SkipToVisibleRecord(kReadAheadForward);
  MoveBy(-1);
  ReadCurrentRecord(kReadAheadBackward);
  SkipToVisibleRecord(kReadAheadBackward);
}

void TDataCursor::SetToEnd() {
  if (IsRemote()) return RemoteMoveToEnd(/*end=*/true);
  ReadScope read(*this);
  MoveToLast();
  ReadCurrentRecord(kReadAheadBackward);
  SkipToVisibleRecord(kReadAheadBackward);
  MoveBy(1);
  ReadCurrentRecord(kReadAheadForward);
  SkipToVisibleRecord(kReadAheadForward);
}

bool TDataCursor::SetToRecNo(int32_t n) {
  if (IsRemote()) return RemoteSetToRecNo(n);
  ReadScope read(*this);
  MoveToRecNo(n);
  ReadCurrentRecord(kReadAheadForward);
  SkipToVisibleRecord(kReadAheadForward);
  return GetRecNo() == n;
}

void TDataCursor::Reposition() {
  if (index_.IsPhysicalOrder()) {
    position_.seq = 0;
    SnapToVisibleRecord();
  } else {
    ReSeekCurrentRecord();
  }
  ReadCurrentRecord(kReadAheadNone);
  SkipToVisibleRecord(kReadAheadNone);
}

// ---- Record numbers -------------------------------------------------------------------------------------

int32_t TDataCursor::GetRecNo() {
  if (IsRemote()) return remoteRecNo_;
  if (index_.IsPhysicalOrder()) return 0;
  if (GetRecordCount() == 0 || position_.seq == 0 || position_.pos == 0) return 0;
  while (!KnowSequence(position_)) {
    AfterRestart();
    ReSeekCurrentRecord();
    if (position_.pos == 0) return 0;
  }
  return static_cast<int32_t>(position_.seq - firstRange_ + 1);
}

}  // namespace korvex
