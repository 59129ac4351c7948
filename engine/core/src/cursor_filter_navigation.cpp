// Navigation of a filtered cursor beside the index walk: physical record
// order through the set bits of the combined bitmap, and index order along
// the sorted key list of a small visible set. The end of a move is what the
// index walk gives: the same records, record numbers, BOF and EOF.
#include <algorithm>
#include <cstring>

#include "engine/core/data_cursor.h"
#include "engine/core/src/cursor_internal.h"
#include "engine/support/engine_error.h"

namespace korvex {

// ---- Physical record order ---------------------------------------------------------------------

void TDataCursor::PhysicalMoveToEdge(bool last) {
  int32_t number = last ? combined_.Size() + 1 : 0;
  if (GetRecordCount() == 0 || !(last ? combined_.FindPrior(number) : combined_.FindNext(number))) {
    SetNotFound();
    return;
  }
  position_.seq = 0;
  physicalRecord_ = number;
  bof_ = eof_ = false;
}

void TDataCursor::PhysicalMoveBy(int32_t n) {
  if (GetRecordCount() == 0) {
    SetNotFound();
    return;
  }
  int32_t number = std::clamp(physicalRecord_, 0, combined_.Size() + 1);
  const bool found = n > 0 ? combined_.FindNext(number, n) : combined_.FindPrior(number, -n);
  if (found) {
    physicalRecord_ = number;
    bof_ = eof_ = false;
    return;
  }
  // No further record: stay on the last (first) visible one.
  PhysicalMoveToEdge(n > 0);
  if (bof_ && eof_) return;
  bof_ = n < 0;
  eof_ = n > 0;
}

void TDataCursor::PhysicalMoveToRecNo(int32_t n) {
  if (GetRecordCount() == 0) {
    SetNotFound();
    return;
  }
  if (n < 1) {
    PhysicalMoveToEdge(false);
    bof_ = !eof_;
    return;
  }
  int32_t number = 0;
  if (combined_.FindNext(number, n)) {
    position_.seq = 0;
    physicalRecord_ = number;
    bof_ = eof_ = false;
    return;
  }
  PhysicalMoveToEdge(true);
  if (!bof_) eof_ = true;
}

void TDataCursor::SetToPhysicalRecNo(int32_t n) {
  if (n == 0 || !index_.IsPhysicalOrder()) return;
  position_.seq = 0;
  physicalRecord_ = std::clamp(n, 1, std::max(1, GetPhysicalRecordCount()));
  bof_ = eof_ = false;
  SnapToVisibleRecord();
}

void TDataCursor::SnapToVisibleRecord() {
  if (GetRecordCount() == 0) {
    SetNotFound();
    return;
  }
  const int32_t size = combined_.Size();
  const int32_t current = std::clamp(physicalRecord_, 1, std::max(1, size));
  int32_t number = current - 1;
  if (!combined_.FindNext(number)) {
    number = std::min(current, size) + 1;
    if (!combined_.FindPrior(number)) {
      SetNotFound();
      return;
    }
  }
  if (number != physicalRecord_) bof_ = eof_ = false;
  physicalRecord_ = number;
}

int32_t TDataCursor::CountVisibleRun(int32_t maximum, uint8_t direction) const {
  const int32_t size = combined_.Size();
  const int step = direction == kReadAheadBackward ? -1 : 1;
  const auto inside = [size](int32_t j) { return j >= 1 && j <= size; };
  int32_t count = 1;
  int32_t j = physicalRecord_ + step;
  while (count < maximum && inside(j)) {
    while (count < maximum && inside(j) && combined_.GetBit(j)) {
      ++count;
      j += step;
    }
    // Bridge a short gap of records not visible.
    const int32_t gapStart = j;
    while (count < maximum && inside(j) && !combined_.GetBit(j) && std::abs(j - gapStart) <= maximum / 4) j += step;
    if (!inside(j) || !combined_.GetBit(j)) break;
  }
  return count;
}

// ---- The sorted key list -------------------------------------------------------------------------

// Entries of the list that lie on the leaf of the current entry are found
// there, without a descent from the root: the leaf as the cache holds it
// now (a change by another process restarts as a descent would), still
// holding the current entry at its position, so that the sequence number
// moves by the distance within the page. Anything else is left to the
// descent.
bool TDataCursor::PositionOnKeyInCurrentLeaf(const uint8_t* key, bool& restart) {
  restart = false;
  const auto number = static_cast<int32_t>(position_.page->Number);
  const uint16_t at = position_.pos;
  const uint16_t entries = position_.page->GetEntryCount();
  if (number == 0 || at < 1 || at > entries || GetRecordCount() == 0) return false;
  const size_t K = index_.KeySize();
  // A key outside the leaf as the cursor saw it is left to the descent at
  // once: walking a small visible set, the next entry mostly lies on
  // another leaf.
  if (position_.page->KeySize() != K || CompareKeys(key, position_.page->EntryAddress(1), K) < 0 ||
      CompareKeys(key, position_.page->EntryAddress(entries), K) > 0)
    return false;
  PageRef page;
  if (!LoadPage(number, this, page)) {
    restart = true;
    return false;
  }
  const uint8_t type = page->GetPageType();
  if ((type != kPageLeaf && type != kPageRootLeaf) || page->KeySize() != K || at > page->GetEntryCount() ||
      std::memcmp(page->EntryAddress(at), position_.page->EntryAddress(at), K) != 0)
    return false;
  uint16_t found = 0;
  if (!FindInPageExact(*page, key, K, found)) return false;
  const int64_t seq = position_.seq == kUnknownSequence ? kUnknownSequence : position_.seq + found - at;
  position_.page->Assign(*page);
  position_.pos = found;
  position_.seq = seq;
  bof_ = eof_ = false;
  return true;
}

bool TDataCursor::PositionOnListEntry(size_t i) {
  for (;;) {
    if (!KeyListActive() || i >= keyList_.size()) return false;
    bool restart = false;
    if (PositionOnKeyInCurrentLeaf(keyList_[i].data(), restart) ||
        (!restart && PositionOnKey(keyList_[i].data(), restart))) {
      keyListAt_ = i;
      return true;
    }
    if (!restart) return false;
    // The table changed under the list: build it again from the table.
    AfterRestart();
    RebuildFilters();
    if (!KeyListActive()) return false;
    i = std::min(i, keyList_.size() - 1);
  }
}

void TDataCursor::KeyListMoveToEdge(bool last) {
  if (!PositionOnListEntry(last ? keyList_.size() - 1 : 0)) {
    if (!KeyListActive() && GetRecordCount() > 0) {
      // The list went with a rebuild: walk the index.
      UntilStable([this, last](bool& restart) { return TryMoveToEdge(last, restart); });
      return;
    }
    SetNotFound();
    return;
  }
  bof_ = eof_ = false;
}

void TDataCursor::KeyListMoveBy(int32_t n) {
  TKeyBuffer current{};
  if (bof_ && eof_) {
    SetNotFound();
    return;
  }
  if (!GetCurrentKey(current.data())) {
    KeyListMoveToEdge(n < 0);
    return;
  }
  const size_t K = index_.KeySize();
  // The entry the last move stood on, while it is still the current key's
  // place in the list (the first entry not below it); else a search.
  const size_t last = keyListAt_;
  const bool stillThere = last < keyList_.size() && CompareKeys(keyList_[last].data(), current.data(), K) == 0 &&
                          (last == 0 || CompareKeys(keyList_[last - 1].data(), current.data(), K) < 0);
  const size_t at = stillThere ? last : KeyListLowerBound(current.data());
  const bool onEntry =
      stillThere || (at < keyList_.size() && CompareKeys(keyList_[at].data(), current.data(), K) == 0);
  // `at` is the current entry, or the first one after the current key.
  int64_t target = static_cast<int64_t>(at) + n - (n > 0 && !onEntry ? 1 : 0);
  bool bof = false, eof = false;
  const auto count = static_cast<int64_t>(keyList_.size());
  if (target < 0) {
    target = 0;
    bof = true;
  } else if (target >= count) {
    target = count - 1;
    eof = true;
  }
  if (!PositionOnListEntry(static_cast<size_t>(target))) {
    SetNotFound();
    return;
  }
  bof_ = bof;
  eof_ = eof;
}

void TDataCursor::KeyListMoveToRecNo(int32_t n) {
  KeyListMoveToEdge(false);
  if (bof_ && eof_) return;
  if (n < GetRecNo()) {
    bof_ = true;
    return;
  }
  KeyListMoveToEdge(true);
  if (bof_ && eof_) return;
  if (GetRecNo() < n) {
    eof_ = true;
    return;
  }
  // The first entry whose record number is at least n.
  size_t low = 0, high = keyList_.size();
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    if (!PositionOnListEntry(middle)) {
      SetNotFound();
      return;
    }
    if (GetRecNo() < n) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  if (!PositionOnListEntry(std::min(low, keyList_.size() - 1))) {
    SetNotFound();
    return;
  }
  bof_ = eof_ = false;
}

// ---- Skipping records that are not visible ---------------------------------------------------------

void TDataCursor::SkipToVisibleRecord(uint8_t direction) {
  if (!filtered_) return;
  const bool backward = direction == kReadAheadBackward;
  const auto walk = [this](bool back) {
    while (!(back ? bof_ : eof_)) {
      const int32_t number = GetPhysicalRecNo();
      if (number != 0 && CheckRecordVisible(number, record_.data())) return true;
      if (number == 0) return false;
      CombineFilterBitmaps();
      RemoveFilteredKey(record_.data());
      MoveBy(back ? -1 : 1);
      ReadCurrentRecord(back ? kReadAheadBackward : kReadAheadForward);
      if (bof_ && eof_) return false;
    }
    return false;
  };
  if (bof_ && eof_) return;
  if (walk(backward)) return;
  if (!(bof_ && eof_) && walk(!backward)) {
    (backward ? bof_ : eof_) = true;
    return;
  }
  SetNotFound();
  ReadCurrentRecord(kReadAheadNone);
}

// ---- The active index after a write ------------------------------------------------------------------

void TDataCursor::RestoreActiveIndex(int indexNumber) {
  // The write's last key change left it loaded already (or it never moved).
  if (index_.Number() == indexNumber) return;
  if (indexNumber == kNoIndexNumber) {
    index_.Clear();
    return;
  }
  SwitchIndex(indexNumber);
}

}  // namespace korvex
