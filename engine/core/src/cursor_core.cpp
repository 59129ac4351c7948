// The cursor's state: active index, position, record buffer, page loads and
// change detection.
#include <algorithm>
#include <cstring>

#include "engine/core/data_cursor.h"
#include "engine/core/src/cursor_internal.h"
#include "engine/support/engine_error.h"
#include "platform/core/byte_codec.h"

namespace korvex {

// Keeps the state a cursor stands on: the active index, a private copy of the page it is
// positioned in, and the record buffer. LoadPage and LoadRootPage get index pages from the index
// file's buffers, and what a position must keep is copied into pages drawn from a pool that takes
// them back when they are dropped. The record number comes from the current page entry, or from
// physicalRecord_ in physical order; ReadCurrentRecord turns it into record bytes and then fills
// the computed fields. SelectIndex gives position_ a blank page, which GetCurrentKey and
// GetPhysicalRecNo read without a null test.
void TDataCursor::RaiseCorrupt() const {
  const std::string database = GetDatabaseName();
  const std::string table = GetDisplayName();
  RaiseError(KORVEX_INDEXCORRUPT, {.database = database, .table = table});
}

void TDataCursor::RaiseKeyViolation() const {
  const std::string database = GetDatabaseName();
  const std::string table = GetDisplayName();
  RaiseError(KORVEX_KEYVIOL, {.database = database, .table = table, .index = index_.DisplayName()});
}

// Deleter of PageCopy: a dropped page goes back to the pool while fewer than 32 are kept there,
// otherwise, or without a pool, it is freed. The pool must therefore outlive the copies handed out
// from it.
void TDataCursor::ReturnToPool::operator()(TPage* page) const {
  constexpr size_t kKeptPages = 32;
  if (pool != nullptr && pool->pages.size() < kKeptPages) {
    pool->pages.emplace_back(page);
  } else {
    delete page;
  }
}

// A page taken from the pool still holds the bytes of its last use, so the caller has to clear or
// overwrite it before reading. NewPageCopy clears it, HoldLivePage copies over it.
TDataCursor::PageCopy TDataCursor::PooledPage() const {
  PageCopy page(nullptr, ReturnToPool(&pool_));
  if (pool_.pages.empty()) {
    std::unique_ptr<TBuffer> buffer = Index().NewBuffer();
    // The downcast relies on the index file making its buffers as TPage objects.
    page.reset(static_cast<TPage*>(buffer.release()));
  } else {
    page.reset(pool_.pages.back().release());
    pool_.pages.pop_back();
  }
  return page;
}

TDataCursor::PageCopy TDataCursor::NewPageCopy() const {
  PageCopy page = PooledPage();
  page->Clear(index_.Number());
  return page;
}

TDataCursor::PageCopy TDataCursor::CopyOfPage(const TPage& source) const {
  // The copy sets everything the page shows: the used data, header and
  // parameters; clearing first would only fill the page with zeros again.
  PageCopy page;
  HoldLivePage(page, source);
  return page;
}

// Makes `into` hold the same bytes as the live page at the least cost: it keeps a copy that
// already matches, then looks for a match in the pool, and copies only when both fail. `into` may
// be null on entry and holds a page afterwards.
void TDataCursor::HoldLivePage(PageCopy& into, const TPage& live) const {
  if (into && into->HoldsImageOf(live)) return;
  // The pool keeps the copies the last walks dropped (the position a step
  // left, the leaf of a descent before): one of them may still hold the
  // live page's bytes.
  for (size_t i = pool_.pages.size(); i-- > 0;) {
    if (!pool_.pages[i]->HoldsImageOf(live)) continue;
    PageCopy found(pool_.pages[i].release(), ReturnToPool(&pool_));
    // The slot has to go at once, because release() left a null pointer in it that a later walk or
    // PooledPage would use.
    pool_.pages.erase(pool_.pages.begin() + static_cast<std::ptrdiff_t>(i));
    // After the swap `found` owns the page `into` held before, and its deleter puts that one back
    // into the pool on return.
    into.swap(found);
    return;
  }
  if (!into) into = PooledPage();
  into->CopyLivePage(live);
}

// Copies a position with its page, so that the two spots can move independently afterwards. `from`
// must have a page; a page already held by `to` is overwritten in place instead of being replaced.
void TDataCursor::CopySpot(const Spot& from, Spot& to) const {
  if (!to.page) {
    to.page = CopyOfPage(*from.page);
  } else {
    to.page->Assign(*from.page);
  }
  to.pos = from.pos;
  to.seq = from.seq;
}

// ---- Active index -------------------------------------------------------------------

void TDataCursor::SwitchIndex(int indexNumber) {
  if (indexNumber < 0 || indexNumber >= kIndexSlotCount) RaiseCorrupt();
  TDataFile& data = Data();
  // The names for the error are made only when it is raised: a write
  // switches indexes several times per record.
  if (!index_.TryLoad(indexNumber, Index().GetIndexDesc(indexNumber),
                      [&data](int16_t number) -> const TFieldDesc* { return data.FindFieldDescByNumber(number); },
                      data.GetLocaleID()))
    RaiseCorrupt();
}

void TDataCursor::SelectIndex(int indexNumber) {
  // The switch comes first because NewPageCopy below stamps the page with the number of the active
  // index.
  SwitchIndex(indexNumber);
  // Range keys and position were built for the former index's key layout and mean nothing under
  // the new one. Position 0 lies before the first entry, as entries count from 1.
  rangeActive_ = false;
  rangeStart_.fill(0);
  rangeEnd_.fill(0);
  position_.page = NewPageCopy();
  position_.pos = 0;
  position_.seq = 0;
  depth_ = 0;
}

bool TDataCursor::IsIndexUnique(int indexNumber) const {
  return Index().GetIndexDesc(indexNumber).Unique();
}

// Compares field by field from the front. With prefixAllowed a wanted list of (3, 5) fits an index
// on (3, 5, 8), but not one on (5, 3); without it the field counts must be equal.
bool TDataCursor::IndexMatchesFields(const TIndexDesc& wanted, const TIndexDesc& index, bool strictDescending,
                                     bool prefixAllowed) const {
  const int count = wanted.FieldCount();
  if (count == 0 || count > index.FieldCount() || (!prefixAllowed && count != index.FieldCount())) return false;
  if (strictDescending && wanted.Descending() != index.Descending()) return false;
  bool anyText = false;
  for (int i = 0; i < count; ++i) {
    const int16_t number = wanted.FieldNumber(i);
    if (number != index.FieldNumber(i)) return false;
    if (strictDescending && wanted.FieldDescending(i) != index.FieldDescending(i)) return false;
    const TFieldDesc* field = number > 0 ? Data().FindFieldDescByNumber(number) : nullptr;
    anyText = anyText || (field != nullptr && field->Type() == kFieldString);
  }
  // Case sensitivity can only change the order of texts, so it is compared only when one of the
  // wanted fields is a string.
  return !anyText || wanted.CaseInsensitive() == index.CaseInsensitive();
}

bool TDataCursor::FindMatchingIndex(int fieldCount, const int16_t* fieldNumbers, int& indexNumber,
                                    bool strictDescending, bool caseInsensitive) const {
  if (fieldCount < 1 || fieldCount > kMaxIndexKeyFields) return false;
  TIndexDesc wanted;
  wanted.SetFieldCount(static_cast<uint8_t>(fieldCount));
  for (int i = 0; i < fieldCount; ++i) wanted.SetFieldNumber(i, fieldNumbers[i]);
  wanted.SetCaseInsensitive(caseInsensitive);
  // The upper bound is inclusive: index 0 is tried as well as numbers 1 to the index count. The
  // lowest matching number wins, and indexNumber stays untouched when none fits.
  for (int i = 0; i <= Index().GetIndexCount(); ++i) {
    if (IndexMatchesFields(wanted, Index().GetIndexDesc(i), strictDescending, true)) {
      indexNumber = i;
      return true;
    }
  }
  return false;
}

// Builds the key from the record buffer, not from the page entry, so the buffer must hold the
// current record. A length shorter than the whole key compares only its front part.
bool TDataCursor::CurrentRecordMatchesKey(const uint8_t* key, size_t length) const {
  TKeyBuffer current;
  BuildKey(record_.data(), current.data());
  return CompareKeys(key, current.data(), length) == 0;
}

// `key` needs room for the active index's whole key size. Returns false, writing nothing, when the
// position is on no entry.
bool TDataCursor::GetCurrentKey(uint8_t* key) const {
  const TPage& page = *position_.page;
  if (position_.pos < 1 || position_.pos > page.GetEntryCount()) return false;
  std::memcpy(key, page.EntryAddress(position_.pos), index_.KeySize());
  return true;
}

int32_t TDataCursor::CurrentPageNumber() const { return static_cast<int32_t>(position_.page->Number); }

// ---- Page loads ---------------------------------------------------------------------------

bool TDataCursor::LoadPage(int32_t number, BufferRequester* requester, PageRef& page) {
  page.Release();
  if (number <= 0 || !Index().IsValidPage(number)) RaiseCorrupt();
  TBuffer* buffer = nullptr;
  if (!Index().GetBuffer(requester, index_.Number(), static_cast<uint32_t>(number), false,
                         TBufferedFile::kNoDirection, buffer))
    return false;
  page.Set(Index(), static_cast<TPage*>(buffer));
  return true;
}

bool TDataCursor::LoadRootPage(BufferRequester* requester, PageRef& page) {
  page.Release();
  const int32_t root = Index().GetRootPage(index_.Number());
  // An index without a root has no entries: the answer is true with `page` empty, so callers have
  // to test `page` before using it.
  if (root == 0) return true;
  if (!LoadPage(root, requester, page)) return false;
  CheckPageAtDepth(*page, 1);
  return true;
}

// A page met at a depth of the descent: the root is of type 0 or 3, the
// pages below of type 1 or 2, and no page of the tree is empty or of
// another index's key size.
void TDataCursor::CheckPageAtDepth(const TPage& page, int depth) const {
  const uint8_t type = page.GetPageType();
  const bool typeFits = depth == 1 ? (type == kPageRootBranch || type == kPageRootLeaf)
                                   : (type == kPageBranch || type == kPageLeaf);
  if (!typeFits || page.GetEntryCount() == 0 || page.KeySize() != index_.KeySize()) RaiseCorrupt();
}

// ---- Change detection -----------------------------------------------------------------------

bool TDataCursor::CheckTableChanged() { return table_->CheckTableChanged(); }

// The counters are saved before the bounds are computed, so a change that comes in between still
// shows at the next comparison.
void TDataCursor::AfterRestart() {
  SaveChangeCounters();
  ComputeRangeBounds();
}

// ---- Record buffer ------------------------------------------------------------------------

void TDataCursor::ReadCurrentRecord(uint8_t readAhead) {
  const int32_t number = GetPhysicalRecNo();
  if (number == 0) {
    std::fill(record_.begin(), record_.end(), uint8_t{0});
  } else if (!ReadRecordInto(number, this, readAhead)) {
    // A table changed meanwhile: read once more, then without asking again.
    const int32_t again = GetPhysicalRecNo();
    if (again == 0) {
      std::fill(record_.begin(), record_.end(), uint8_t{0});
    } else {
      ReadRecordInto(again, nullptr, kReadAheadNone);
    }
  }
  // Runs on the zeroed buffer too, so computed fields have a value even without a current record.
  CalcComputedFields(record_.data());
}

bool TDataCursor::ReadRecordInto(int32_t number, BufferRequester* requester, uint8_t readAhead) {
  TDataFile& data = Data();
  // An entry naming a record beyond the file would append one when read.
  if (number < 1 || static_cast<uint32_t>(number) > data.UnitCount()) RaiseCorrupt();
  TBuffer* buffer = nullptr;
  if (!data.GetBuffer(requester, 0, static_cast<uint32_t>(number), readAhead != kReadAheadNone,
                      readAhead, buffer))
    return false;
  // Sized for the computed fields behind the stored record.
  record_.assign(std::max<size_t>(recordSize_, data.RecordSize()), 0);
  std::memcpy(record_.data(), buffer->Data(), std::min<size_t>(data.RecordSize(), buffer->Size()));
  data.ReleaseBuffer(buffer);
  // A record in use carries its own number, in the buffer only, in the place that otherwise links
  // free records.
  if (record_[kRecordStatusOffset] == kRecordInUse)
    varnis::platform::EncodeFixed32(record_.data() + kRecordNextFreeOffset, static_cast<uint32_t>(number));
  return true;
}

// ---- Answers ------------------------------------------------------------------------------------

int32_t TDataCursor::GetPhysicalRecNo() const {
  if (IsRemote()) return physicalRecord_;
  if (GetRecordCount() == 0) return 0;
  if (index_.IsPhysicalOrder()) return physicalRecord_;
  const TPage& page = *position_.page;
  if (position_.pos < 1 || position_.pos > page.GetEntryCount()) return 0;
  return page.GetEntryPointer(position_.pos);
}

// The sources are tried in order: the remote count, the filter's count, then the range bounds.
// Both bounds belong to the range, so 5 to 9 gives 5 records, and a bound of 0 or less means an
// empty one.
int32_t TDataCursor::GetRecordCount() const {
  if (IsRemote()) return static_cast<int32_t>(remoteVisibleCount_);
  if (filtered_) return visibleCount_;
  if (firstRange_ <= 0 || lastRange_ <= 0 || lastRange_ < firstRange_) return 0;
  return static_cast<int32_t>(lastRange_ - firstRange_ + 1);
}

int32_t TDataCursor::GetTableRecordCount() const { return Data().GetRecordCount(); }

void TDataCursor::SetTableRecordCount(int32_t count) { Data().SetRecordCount(count); }
void TDataCursor::IncTableRecordCount() { Data().IncRecordCount(); }
void TDataCursor::DecTableRecordCount() { Data().DecRecordCount(); }

uint16_t TDataCursor::GetBookmarkSize() const {
  return index_.IsPhysicalOrder() ? static_cast<uint16_t>(kRecordIdKeySize) : index_.KeySize();
}

int32_t TDataCursor::GetReadAheadCount(int32_t maximum, uint8_t direction) const {
  if (index_.IsPhysicalOrder()) return direction == kReadAheadNone ? 1 : CountVisibleRun(maximum, direction);
  if (direction == kReadAheadNone || position_.pos == 0) return 1;
  return CountConsecutiveRecords(*position_.page, maximum, position_.pos, direction);
}

// Counts how many neighbouring entries name records that also lie next to each other in the file.
// Entries 7, 8, 9, 12 read forward from position 1 give 3; backward the record numbers have to
// fall by one at each step. The run ends at the page's edge or at `maximum`.
int32_t TDataCursor::CountConsecutiveRecords(const TPage& page, int32_t maximum, uint16_t position,
                                             uint8_t direction) const {
  const uint16_t count = page.GetEntryCount();
  if (position < 1 || position > count || maximum < 1) return 0;
  const int step = direction == kReadAheadBackward ? -1 : 1;
  int32_t run = 1;
  int32_t record = page.GetEntryPointer(position);
  for (int p = position + step; p >= 1 && p <= count && run < maximum; p += step) {
    const int32_t next = page.GetEntryPointer(static_cast<uint16_t>(p));
    if (next != record + step) break;
    record = next;
    ++run;
  }
  return run;
}

}  // namespace korvex
