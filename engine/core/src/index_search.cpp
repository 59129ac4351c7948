// Finding keys in the active index's tree: the page probes, the counted
// descents, key searches and lookups, and the cursor's range.
#include <algorithm>
#include <cstring>

#include "engine/core/data_cursor.h"
#include "engine/core/src/cursor_internal.h"
#include "engine/support/engine_error.h"

namespace korvex {

namespace {

bool IsLeafType(uint8_t type) { return type == kPageLeaf || type == kPageRootLeaf; }

}  // namespace

// ---- Probes ------------------------------------------------------------------------------------

int TDataCursor::Compare(const TPage& page, uint16_t position, const uint8_t* key, size_t length) const {
  return CompareKeys(page.EntryAddress(position), key, length);
}

namespace {

// The entries of a non-empty page as one array, its bounds checked once
// (EntryAddress of the last entry), so that a binary search's probes go
// straight to their keys.
struct PageEntries {
  explicit PageEntries(const TPage& page, uint16_t count)
      : first(page.EntryAddress(1)), width(page.EntryWidth()) {
    page.EntryAddress(count);
  }
  const uint8_t* Key(uint16_t position) const { return first + (size_t{position} - 1) * width; }
  const uint8_t* first;
  size_t width;
};

}  // namespace

// The last entry below the key; 0 when no entry is below it.
uint16_t TDataCursor::FindInsertPosition(const TPage& page, const uint8_t* key) const {
  const uint16_t count = page.GetEntryCount();
  if (count == 0) RaiseCorrupt();
  const size_t K = index_.KeySize();
  const PageEntries entries(page, count);
  uint16_t lo = 1, hi = count, result = 0;
  while (lo <= hi) {
    const auto mid = static_cast<uint16_t>(lo + (hi - lo) / 2);
    if (index_.CompareKeys(entries.Key(mid), key, K) < 0) {
      result = mid;
      lo = static_cast<uint16_t>(mid + 1);
    } else {
      hi = static_cast<uint16_t>(mid - 1);
    }
  }
  return result;
}

// The last entry at or below the key over `length` bytes (1 when every
// entry is above it); a hit when that entry of a leaf equals the key.
bool TDataCursor::FindInPageExact(const TPage& page, const uint8_t* key, size_t length,
                                  uint16_t& position) const {
  const uint16_t count = page.GetEntryCount();
  if (count == 0) RaiseCorrupt();
  const PageEntries entries(page, count);
  uint16_t lo = 1, hi = count, result = 0;
  while (lo <= hi) {
    const auto mid = static_cast<uint16_t>(lo + (hi - lo) / 2);
    if (index_.CompareKeys(entries.Key(mid), key, length) <= 0) {
      result = mid;
      lo = static_cast<uint16_t>(mid + 1);
    } else {
      hi = static_cast<uint16_t>(mid - 1);
    }
  }
  position = std::max<uint16_t>(result, 1);
  return result > 0 && IsLeafType(page.GetPageType()) && index_.CompareKeys(entries.Key(result), key, length) == 0;
}

// Branch: the last entry at or below the key (the first when all are
// above). Leaf: the first entry at or above it (the last when all are
// below).
uint16_t TDataCursor::FindLowInPage(const TPage& page, const uint8_t* key) const {
  if (!IsLeafType(page.GetPageType())) return FindHighInPage(page, key);
  const uint16_t below = FindInsertPosition(page, key);
  return std::min<uint16_t>(static_cast<uint16_t>(below + 1), page.GetEntryCount());
}

// The last entry at or below the key (the first when all are above).
uint16_t TDataCursor::FindHighInPage(const TPage& page, const uint8_t* key) const {
  uint16_t position = 0;
  FindInPageExact(page, key, index_.KeySize(), position);
  return position;
}

// A linear scan from the first entry that never passes the last entry at
// or below the range end. Branch: stops at the last entry at or below the
// key, or at an equal one. Leaf: an equal entry is a hit; the first entry
// above the key stops the scan on itself (nearest) or on the one before.
bool TDataCursor::ScanPageInRange(const TPage& page, const uint8_t* key, bool nearest,
                                  uint16_t& position) const {
  const uint16_t count = page.GetEntryCount();
  if (count == 0) RaiseCorrupt();
  const size_t K = index_.KeySize();
  const bool leaf = IsLeafType(page.GetPageType());
  for (uint16_t i = 1; i <= count; ++i) {
    const int toKey = Compare(page, i, key, K);
    if (toKey == 0) {
      position = i;
      return leaf;
    }
    const bool pastEnd = Compare(page, i, rangeEnd_.data(), K) > 0;
    if (toKey > 0 || pastEnd) {
      position = (leaf && nearest && !pastEnd) ? i : std::max<uint16_t>(static_cast<uint16_t>(i - 1), 1);
      return false;
    }
  }
  position = count;
  return false;
}

uint16_t TDataCursor::ProbePage(const TPage& page, Probe probe, const uint8_t* key, bool nearest,
                                bool& equal) const {
  const size_t K = index_.KeySize();
  uint16_t position = 0;
  equal = false;
  switch (probe) {
    case Probe::Exact:
      equal = FindInPageExact(page, key, K, position);
      return position;
    case Probe::Low:
      position = FindLowInPage(page, key);
      break;
    case Probe::High:
      position = FindHighInPage(page, key);
      break;
    case Probe::Nearest:
      position = nearest ? FindLowInPage(page, key) : FindHighInPage(page, key);
      break;
    case Probe::Range:
      equal = ScanPageInRange(page, key, nearest, position);
      return position;
    case Probe::First:
      return 1;
    case Probe::Last:
      return page.GetEntryCount();
  }
  equal = IsLeafType(page.GetPageType()) && Compare(page, position, key, K) == 0;
  return position;
}

// ---- Descents ------------------------------------------------------------------------------------

bool TDataCursor::Descend(Probe probe, const uint8_t* key, bool nearest, BufferRequester* requester,
                          Spot& spot, bool& equal, bool& found) {
  found = false;
  equal = false;
  PageRef page;
  if (!LoadRootPage(requester, page)) return false;
  if (!page) return true;
  const bool counted = !index_.NoKeyStatistics();
  int64_t sequence = 1;
  int64_t pageKeys = -1;  // the keys below the page, from its parent's entry (unknown at the root)
  for (int depth = 1;; ++depth) {
    const uint16_t position = ProbePage(*page, probe, key, nearest, equal);
    if (IsLeafType(page->GetPageType())) {
      sequence += position - 1;
      HoldLivePage(spot.page, *page);
      spot.pos = position;
      // Without counts only the very first entry's number is known.
      spot.seq = counted || probe == Probe::First ? sequence : kUnknownSequence;
      found = true;
      return true;
    }
    if (counted) {
      sequence += page->KeyCountBefore(position, pageKeys);
      pageKeys = page->GetEntryKeyCount(position);
    }
    if (depth >= kMaxTreeDepth) RaiseCorrupt();
    if (!LoadPage(page->GetEntryPointer(position), requester, page)) return false;
    CheckPageAtDepth(*page, depth + 1);
  }
}

bool TDataCursor::DescendToEdge(bool last, Spot& spot, bool& found) {
  bool equal = false;
  return Descend(last ? Probe::Last : Probe::First, nullptr, false, this, spot, equal, found);
}

// The entry whose sequence number is `sequence` (the nearest one when the
// index holds fewer): through the branch counts, or along the leaves when
// the index keeps no statistics.
bool TDataCursor::DescendBySequence(int64_t sequence, Spot& spot, bool& found) {
  found = false;
  if (index_.NoKeyStatistics()) {
    if (!DescendToEdge(false, spot, found)) return false;
    if (!found) return true;
    int64_t first = 1;  // sequence number of the page's first entry
    while (first + spot.page->GetEntryCount() <= sequence && spot.page->GetNextPage() != 0) {
      const int64_t entries = spot.page->GetEntryCount();
      spot.pos = static_cast<uint16_t>(entries);
      bool restart = false;
      if (!NextLeafPage(spot, restart)) {
        if (restart) return false;
        break;
      }
      first += entries;
    }
    spot.pos = static_cast<uint16_t>(std::clamp<int64_t>(sequence - first + 1, 1, spot.page->GetEntryCount()));
    spot.seq = first + spot.pos - 1;
    return true;
  }
  PageRef page;
  if (!LoadRootPage(this, page)) return false;
  if (!page) return true;
  int64_t base = 1;  // sequence number of the first key below the page
  for (int depth = 1;; ++depth) {
    const uint16_t count = page->GetEntryCount();
    if (IsLeafType(page->GetPageType())) {
      const auto position = static_cast<uint16_t>(std::clamp<int64_t>(sequence - base + 1, 1, count));
      HoldLivePage(spot.page, *page);
      spot.pos = position;
      spot.seq = base + position - 1;
      found = true;
      return true;
    }
    uint16_t entry = 1;
    while (entry < count && base + page->GetEntryKeyCount(entry) <= sequence) {
      base += page->GetEntryKeyCount(entry);
      ++entry;
    }
    if (depth >= kMaxTreeDepth) RaiseCorrupt();
    if (!LoadPage(page->GetEntryPointer(entry), this, page)) return false;
    CheckPageAtDepth(*page, depth + 1);
  }
}

// Sequence number of a leaf entry of an index without statistics: its
// position plus the entries of every leaf before its page.
bool TDataCursor::CountSequence(Spot& spot) {
  int64_t sequence = spot.pos;
  int32_t prev = spot.page->GetPrevPage();
  PageRef page;
  for (int64_t guard = 0; prev != 0; ++guard) {
    if (guard > int64_t{INT32_MAX}) RaiseCorrupt();
    if (!LoadPage(prev, this, page)) return false;
    if (!IsLeafType(page->GetPageType()) || page->GetEntryCount() == 0) RaiseCorrupt();
    sequence += page->GetEntryCount();
    prev = page->GetPrevPage();
  }
  spot.seq = sequence;
  return true;
}

bool TDataCursor::KnowSequence(Spot& spot) {
  return spot.seq != kUnknownSequence || CountSequence(spot);
}

// ---- Search ------------------------------------------------------------------------------------------

bool TDataCursor::SearchKey(const uint8_t* key, bool nearest, bool keepEnds) {
  const bool wasBof = bof_, wasEof = eof_;
  bool found = false, took = false;
  UntilStable([&](bool& restart) { return TrySearchKey(key, nearest, found, took, restart); });
  if (keepEnds && took) {
    if (wasBof) {
      MoveBy(-1);
      if (!bof_) MoveBy(1);
    } else {
      bof_ = false;
    }
    if (wasEof) {
      MoveBy(1);
      if (!eof_) MoveBy(-1);
    } else {
      eof_ = false;
    }
  }
  return found;
}

bool TDataCursor::TrySearchKey(const uint8_t* key, bool nearest, bool& found, bool& took,
                               bool& restart) {
  found = false;
  took = false;
  restart = false;
  if (GetRecordCount() == 0) {
    SetNotFound();
    return true;
  }
  const size_t K = index_.KeySize();
  if (rangeActive_) {
    if (CompareKeys(key, rangeStart_.data(), K) < 0) {
      MoveToFirst();
      took = true;
      return true;
    }
    if (CompareKeys(key, rangeEnd_.data(), K) > 0) {
      MoveToLast();
      took = true;
      return true;
    }
  }
  Spot spot;
  bool equal = false, exists = false;
  if (!Descend(rangeActive_ ? Probe::Range : Probe::Nearest, key, nearest, this, spot, equal, exists)) {
    restart = true;
    return false;
  }
  took = true;
  if (!exists) {
    SetNotFound();
    return true;
  }
  // A caller's search on a filtered cursor counts only an entry whose record
  // is shown; the cursor's own re-seeks land on the entry itself.
  const bool shown = !filtered_ || !searchShownOnly_ || SpotVisible(spot);
  if (equal && shown) {
    found = true;
    TakePosition(spot, false, false);
    return true;
  }
  if (!nearest) {
    took = false;  // no hit: the position stays
    return true;
  }
  if (shown && CompareKeys(SpotKey(spot), key, K) >= 0) {
    TakePosition(spot, false, false);
    return true;
  }
  // The entry found is below the key or not shown: the nearest one is the
  // next shown.
  return TakeNextEntry(spot, restart);
}

bool TDataCursor::TakeNextEntry(Spot& spot, bool& restart) {
  Spot next;
  CopySpot(spot, next);
  bool moved = false;
  if (StepForward(next, moved, restart)) {
    TakePosition(next, false, false);
    return true;
  }
  if (restart) return false;
  if (!moved && (!filtered_ || !searchShownOnly_ || SpotVisible(spot))) {
    TakePosition(spot, false, true);  // nothing follows: stay, at the end
    return true;
  }
  // Stepped past the range end, or the entry is not shown: back onto the
  // last entry shown (of the range).
  if (StepBackward(next, moved, restart)) {
    TakePosition(next, false, true);
    return true;
  }
  if (restart) return false;
  SetNotFound();
  return true;
}

void TDataCursor::ReSeekCurrentRecord() {
  const bool wasBof = bof_, wasEof = eof_;
  TKeyBuffer key;  // BuildKey writes all K bytes that are read
  BuildKey(record_.data(), key.data());
  SearchKey(key.data(), true, true);
  // A cursor that stood before the first record (after the last) stays
  // there, also when records now come before (after) the one it stood on:
  // its next step delivers them rather than passing over them and that
  // record. (Both set is no position at all.)
  if (wasBof == wasEof) return;
  if (wasBof && !bof_) {
    MoveToFirst();
    MoveBy(-1);
  } else if (wasEof && !eof_) {
    MoveToLast();
    MoveBy(1);
  }
}

bool TDataCursor::PositionOnKey(const uint8_t* key, bool& restart) {
  restart = false;
  if (GetRecordCount() == 0) {
    SetNotFound();
    return false;
  }
  Spot spot;
  bool equal = false, exists = false;
  if (!Descend(Probe::Nearest, key, false, this, spot, equal, exists)) {
    restart = true;
    return false;
  }
  if (!exists) {
    SetNotFound();
    return false;
  }
  if (!equal) return false;
  TakePosition(spot, false, false);
  return true;
}

bool TDataCursor::SeekExactKey(const uint8_t* key) {
  PageRef page;
  LoadRootPage(nullptr, page);
  if (!page) {
    SetNotFound();
    return false;
  }
  // A non-unique index is searched on its fields, without the RecordID.
  const size_t length = index_.Unique() ? index_.KeySize() : index_.KeySize() - kRecordIdKeySize;
  for (int depth = 1;; ++depth) {
    uint16_t position = 0;
    const bool hit = FindInPageExact(*page, key, length, position);
    if (IsLeafType(page->GetPageType())) {
      if (!hit) return false;
      const int64_t sequence = position_.seq;
      HoldLivePage(position_.page, *page);
      position_.pos = position;
      position_.seq = sequence;
      bof_ = eof_ = false;
      return true;
    }
    if (depth >= kMaxTreeDepth) RaiseCorrupt();
    LoadPage(page->GetEntryPointer(position), nullptr, page);
    CheckPageAtDepth(*page, depth + 1);
  }
}

// ---- Lookups ----------------------------------------------------------------------------------------

namespace {

// A caller's search on a filtered cursor, for as long as it runs: its hit
// and its nearest entry must be shown.
class ShownOnlySearch {
 public:
  explicit ShownOnlySearch(bool& flag) : flag_(flag) { flag_ = true; }
  ~ShownOnlySearch() { flag_ = false; }
  ShownOnlySearch(const ShownOnlySearch&) = delete;
  ShownOnlySearch& operator=(const ShownOnlySearch&) = delete;

 private:
  bool& flag_;
};

}  // namespace

size_t TDataCursor::PrepareSearchKey(uint8_t* key, int32_t fieldCount, uint16_t partialLength) const {
  if (index_.IsTextIndex()) return 0;
  const int fields = index_.FieldCount();
  const bool partial = (fieldCount > 0 && fieldCount < fields) || !index_.Unique() ||
                       (fieldCount == 0 && partialLength > 0);
  if (!partial) return 0;
  if (!index_.Unique() && fieldCount == 0 && partialLength == 0) fieldCount = fields;
  const size_t length = index_.PartialKeyLength(fieldCount, partialLength);
  FillKeyLow(key, length);
  return length;
}

bool TDataCursor::FindKey(bool keyIsImage, const uint8_t* keyOrRecord, int32_t fieldCount, bool nearest,
                          uint16_t partialLength, uint8_t* outRecord) {
  if (keyOrRecord == nullptr || index_.IsPhysicalOrder()) return false;
  if (IsRemote()) return RemoteFindKey(keyIsImage, keyOrRecord, fieldCount, nearest, partialLength, outRecord);
  ReadScope read(*this);
  const size_t K = index_.KeySize();
  // Only the first K bytes of a key buffer are ever read: neither buffer is
  // cleared as a whole (4 KiB each, once per lookup).
  TKeyBuffer key;
  if (keyIsImage) {
    std::memcpy(key.data(), keyOrRecord, K);
  } else {
    BuildKey(keyOrRecord, key.data());
  }
  const size_t length = PrepareSearchKey(key.data(), fieldCount, partialLength);
  bool found;
  const ShownOnlySearch shownOnly(searchShownOnly_);
  if (length > 0) {
    SearchKey(key.data(), true, false);
    TKeyBuffer current;
    found = GetRecordCount() > 0 && GetCurrentKey(current.data()) &&
            CompareKeys(current.data(), key.data(), length) == 0;
  } else {
    found = SearchKey(key.data(), nearest, false);
  }
  ReadCurrentRecord(kReadAheadForward);
  SkipToVisibleRecord(kReadAheadForward);
  if (eof_) {
    MoveToLast();
    ReadCurrentRecord(kReadAheadBackward);
    SkipToVisibleRecord(kReadAheadBackward);
  }
  if (found && !nearest) found = CurrentRecordMatchesKey(key.data(), length > 0 ? length : K);
  if (outRecord != nullptr) std::memcpy(outRecord, record_.data(), record_.size());
  return found;
}

bool TDataCursor::FindRecordKey(const uint8_t* record, uint8_t* outRecord) {
  RequireLocal();  // no remote form: the server's cursor searches by FindKey
  TKeyBuffer key{};
  BuildKey(record, key.data());
  if (!SeekExactKey(key.data())) return false;
  ReadCurrentRecord(kReadAheadNone);
  if (outRecord != nullptr) std::memcpy(outRecord, record_.data(), record_.size());
  return true;
}

bool TDataCursor::FindNearest(const uint8_t* record, int32_t fieldCount) {
  RequireLocal();  // no remote form: the server's cursor searches by FindKey
  TKeyBuffer key{};
  BuildKey(record, key.data());
  bool result;
  const ShownOnlySearch shownOnly(searchShownOnly_);
  if (fieldCount > 0 && fieldCount < index_.FieldCount()) {
    const size_t length = index_.PartialKeyLength(fieldCount, 0);
    FillKeyLow(key.data(), length);
    SearchKey(key.data(), true, false);
    TKeyBuffer current{};
    result = GetRecordCount() > 0 && GetCurrentKey(current.data()) &&
             CompareKeys(current.data(), key.data(), length) <= 0;
  } else {
    result = SearchKey(key.data(), true, false);
  }
  if (eof_) MoveToLast();
  ReadCurrentRecord(kReadAheadNone);
  return result;
}

// ---- Range ------------------------------------------------------------------------------------------

void TDataCursor::MakeRangeKey(bool isImage, const uint8_t* source, int32_t fieldCount, bool high,
                               TKeyBuffer& key) const {
  // Range keys are read over K bytes only; the rest stays as it is.
  std::fill_n(key.begin(), index_.KeySize(), uint8_t{0});
  if (source == nullptr) {
    // An open side reaches the first (last) key of the index, whatever the
    // direction of its fields.
    high ? FillKeyHigh(key.data(), 0) : FillKeyLow(key.data(), 0);
    return;
  }
  if (isImage) {
    std::memcpy(key.data(), source, index_.KeySize());
  } else {
    BuildKey(source, key.data());
  }
  const int fields = index_.FieldCount();
  if ((fieldCount > 0 && fieldCount < fields) || !index_.Unique()) {
    if (fieldCount <= 0 || fieldCount > fields) fieldCount = fields;
    const size_t length = index_.PartialKeyLength(fieldCount, 0);
    high ? FillKeyHigh(key.data(), length) : FillKeyLow(key.data(), length);
  }
}

void TDataCursor::SetRange(bool keysAreImages, const uint8_t* start, int32_t startFieldCount,
                           const uint8_t* end, int32_t endFieldCount) {
  if (index_.IsPhysicalOrder()) return;
  if (IsRemote()) return RemoteSetRange(keysAreImages, start, startFieldCount, end, endFieldCount);
  ReadScope read(*this);
  MakeRangeKey(keysAreImages, start, startFieldCount, false, rangeStart_);
  MakeRangeKey(keysAreImages, end, endFieldCount, true, rangeEnd_);
  rangeActive_ = true;
  RebuildFilters();
  Reposition();
}

void TDataCursor::ResetRange() {
  if (IsRemote()) return RemoteResetRange();
  ReadScope read(*this);
  rangeActive_ = false;
  rangeStart_.fill(0);
  rangeEnd_.fill(0);
  RebuildFilters();
  Reposition();
}

void TDataCursor::ComputeRangeBounds() {
  for (;;) {
    bool restart = false;
    if (TryComputeRangeBounds(restart)) return;
    SaveChangeCounters();
  }
}

bool TDataCursor::TryComputeRangeBounds(bool& restart) {
  restart = false;
  // A filtered cursor counts its record numbers from the index's start.
  if (index_.IsPhysicalOrder() || !rangeActive_ || filtered_) {
    firstRange_ = 1;
    lastRange_ = GetTableRecordCount();
    return true;
  }
  int64_t first = 0, last = 0;
  if (!TryKeyOrdinals(rangeStart_.data(), false, rangeEnd_.data(), false, first, last, restart)) return false;
  firstRange_ = first;
  lastRange_ = last;
  return true;
}

bool TDataCursor::TryKeyOrdinals(const uint8_t* low, bool lowExclusive, const uint8_t* high, bool highExclusive,
                                 int64_t& first, int64_t& last, bool& restart) {
  restart = false;
  first = last = 0;
  const size_t K = index_.KeySize();
  if (CompareKeys(low, high, K) > 0) return true;
  Spot spot;
  bool equal = false, found = false, moved = false;
  // First: the first key at or after the low end (after it when excluded).
  if (!Descend(Probe::Low, low, false, this, spot, equal, found)) return restart = true, false;
  if (found) {
    bool inRange = true;
    if (CompareKeys(SpotKey(spot), low, K) < 0) {
      // Every key of that leaf is below the start: the next leaf's first.
      inRange = StepNext(spot, moved, restart) && CompareKeys(SpotKey(spot), low, K) >= 0;
      if (restart) return false;
    }
    if (inRange && lowExclusive && CompareKeys(SpotKey(spot), low, K) == 0) {
      inRange = StepNext(spot, moved, restart);
      if (restart) return false;
    }
    if (inRange) {
      if (!KnowSequence(spot)) return restart = true, false;
      first = spot.seq;
    }
  }
  // Last: the last key at or before the high end (before it when excluded).
  if (!Descend(Probe::High, high, false, this, spot, equal, found)) return restart = true, false;
  if (found) {
    bool inRange = true;
    if (CompareKeys(SpotKey(spot), high, K) > 0) {
      inRange = StepPrior(spot, moved, restart) && CompareKeys(SpotKey(spot), high, K) <= 0;
      if (restart) return false;
    }
    if (inRange && highExclusive && CompareKeys(SpotKey(spot), high, K) == 0) {
      inRange = StepPrior(spot, moved, restart);
      if (restart) return false;
    }
    if (inRange) {
      if (!KnowSequence(spot)) return restart = true, false;
      last = spot.seq;
    }
  }
  return true;
}

}  // namespace korvex
