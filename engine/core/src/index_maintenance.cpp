// Keeping the active index's tree in step with the records: inserting and
// deleting keys, splitting pages that overflow, merging or sharing branch
// pages that underflow, growing and collapsing the root, and the tree
// checks of the table verification.
//
// Every page a change touches is loaded through ChangePage, which keeps its
// before-image in the cursor's journal, so that a change that fails
// part-way is put back (cursor_internal.h).
#include <algorithm>
#include <cstring>

#include "engine/core/data_cursor.h"
#include "engine/core/src/cursor_internal.h"
#include "engine/support/engine_error.h"

namespace korvex {

namespace {

bool IsBranchType(uint8_t type) { return type == kPageRootBranch || type == kPageBranch; }
bool IsLeafType(uint8_t type) { return type == kPageLeaf || type == kPageRootLeaf; }

// Moves `count` decoded entries starting at `fromPosition` of `from` into
// `to` before its 0-based `toIndex`, in order. Both pages belong to one
// index; counts, pointers, D and T travel with the entries (the caller
// re-encodes compressed leaves afterwards).
void MoveEntries(TPage& from, uint16_t fromPosition, uint16_t count, TPage& to, uint16_t toIndex) {
  if (count == 0) return;
  const size_t width = from.EntryWidth();
  const uint16_t fromCount = from.GetEntryCount();
  const uint16_t toCount = to.GetEntryCount();
  if (width != to.EntryWidth() || fromPosition < 1 || fromPosition + count - 1 > fromCount ||
      toIndex > toCount)
    from.File.RaiseCorrupt();
  uint8_t* source = from.Data() + (size_t{fromPosition} - 1) * width;
  std::vector<uint8_t> block(source, source + size_t{count} * width);
  std::memmove(source, source + size_t{count} * width,
               (size_t{fromCount} - (fromPosition - 1u) - count) * width);
  from.SetEntryCount(static_cast<uint16_t>(fromCount - count));
  to.SetEntryCount(static_cast<uint16_t>(toCount + count));
  uint8_t* target = to.Data() + size_t{toIndex} * width;
  std::memmove(target + size_t{count} * width, target, (size_t{toCount} - toIndex) * width);
  std::memcpy(target, block.data(), block.size());
}

// Counts every entry's D and T afresh against its predecessor in this page
// (the first entry's against none, so it is stored whole) and the encoded
// size from them. Entries that moved between pages keep counts made
// against their old neighbours; a page with such counts would decode to
// other keys.
void ReencodeEntries(TPage& page) {
  const uint8_t mode = page.CompressionMode();
  if (IsLeafType(page.GetPageType()) && mode != kCompressNone) {
    for (uint16_t i = 1; i <= page.GetEntryCount(); ++i) {
      const uint8_t dup = mode == kCompressTrailing ? 0 : page.CalcDupCount(static_cast<uint16_t>(i - 1), i);
      page.SetDupCount(i, dup);
      page.SetTrailCount(i, mode == kCompressDuplicates
                                ? 0
                                : page.CalcTrailCount(i, mode == kCompressFull ? dup : 0));
    }
  }
  page.RecountUsedBytes();
}

int32_t CountOf(const TPage& page) { return static_cast<int32_t>(page.KeyCount()); }

}  // namespace

// ---- Journal -----------------------------------------------------------------------------

TDataCursor::ChangeJournal::ChangeJournal(TDataCursor& cursor)
    : cursor_(cursor),
      images_(cursor.journalRoom_.images),
      appended_(cursor.journalRoom_.appended),
      raised_(cursor.journalRoom_.raisedCounts) {
  if (cursor_.journal_ != nullptr) return;
  installed_ = true;
  cursor_.journal_ = this;
  images_.clear();
  appended_.clear();
  raised_.clear();
  rootBefore_ = cursor_.Index().GetRootPage(cursor_.index_.Number());
  freeBefore_ = cursor_.Index().GetFirstFreePage();
}

TDataCursor::ChangeJournal::~ChangeJournal() {
  if (!installed_) return;
  cursor_.journal_ = nullptr;
  images_.clear();  // the copies go back to the cursor's pool
  appended_.clear();
  raised_.clear();
}

bool TDataCursor::ChangeJournal::Known(uint32_t number) const {
  for (const auto& image : images_)
    if (image->Number == number) return true;
  return std::find(appended_.begin(), appended_.end(), static_cast<int32_t>(number)) != appended_.end();
}

void TDataCursor::ChangeJournal::Touch(const TPage& page) {
  if (Known(page.Number)) return;
  PageCopy image = cursor_.CopyOfPage(page);
  // Counts this change raised on the page come off the image, which is
  // then the page as it was; they need no undo of their own any more.
  std::erase_if(raised_, [&](const std::pair<uint32_t, uint16_t>& raised) {
    if (raised.first != page.Number) return false;
    image->DecEntryKeyCount(raised.second);
    return true;
  });
  images_.push_back(std::move(image));
}

void TDataCursor::ChangeJournal::NoteAppended(int32_t number) { appended_.push_back(number); }

void TDataCursor::ChangeJournal::NoteCountRaised(const TPage& page, uint16_t slot) {
  // An image (or a page appended by this change) puts back everything.
  if (Known(page.Number)) return;
  raised_.emplace_back(page.Number, slot);
}

void TDataCursor::ChangeJournal::Rollback() noexcept {
  if (!installed_) return;  // the outer change puts everything back
  TIndexFile& file = cursor_.Index();
  const int tag = cursor_.index_.Number();
  // Puts the before-image into the live page, marked dirty: a flush during
  // the change may have written the changed page.
  const auto restore = [](TBuffer& live, const TBuffer& image) {
    live.Assign(image);
    live.Dirty = true;
  };
  const auto lower = [](TBuffer& live, uint16_t slot) {
    auto& page = static_cast<TPage&>(live);
    page.DecEntryKeyCount(slot);
    page.Dirty = true;
  };
  const auto free = [&](TBuffer& live) {
    auto& page = static_cast<TPage&>(live);
    page.Clear(tag);
    page.SetPageType(kPageLeaf);
    file.FreePage(page);
    page.Dirty = true;
  };
  try {
    if (file.GetRootPage(tag) != rootBefore_) file.SetRootPage(tag, rootBefore_);
    if (file.GetFirstFreePage() != freeBefore_) file.SetFirstFreePage(freeBefore_);
    // First every page still in the cache, without reading: until they are
    // back, a flush to make room would write changed (perhaps overfull)
    // pages.
    std::vector<const TBuffer*> evicted;
    for (const auto& image : images_) {
      if (TBuffer* live = file.CachedBuffer(image->Number)) {
        restore(*live, *image);
      } else {
        evicted.push_back(image.get());
      }
    }
    // Counts raised on pages without an image go down again, last first.
    std::vector<std::pair<uint32_t, uint16_t>> raisedEvicted;
    for (auto it = raised_.rbegin(); it != raised_.rend(); ++it) {
      if (TBuffer* live = file.CachedBuffer(it->first)) {
        lower(*live, it->second);
      } else {
        raisedEvicted.push_back(*it);
      }
    }
    std::vector<int32_t> appendedEvicted;
    for (const int32_t number : appended_) {
      if (TBuffer* live = file.CachedBuffer(static_cast<uint32_t>(number))) {
        free(*live);  // appended pages stay in the file, as free pages
      } else {
        appendedEvicted.push_back(number);
      }
    }
    // Then the pages the change wrote and dropped: read back, put back.
    for (const TBuffer* image : evicted) {
      TBuffer* live = nullptr;
      file.GetBuffer(nullptr, tag, image->Number, false, TBufferedFile::kNoDirection, live);
      restore(*live, *image);
      file.ReleaseBuffer(live);
    }
    for (const auto& [number, slot] : raisedEvicted) {
      TBuffer* live = nullptr;
      file.GetBuffer(nullptr, tag, number, false, TBufferedFile::kNoDirection, live);
      lower(*live, slot);
      file.ReleaseBuffer(live);
    }
    for (const int32_t number : appendedEvicted) {
      TBuffer* live = nullptr;
      file.GetBuffer(nullptr, tag, static_cast<uint32_t>(number), false, TBufferedFile::kNoDirection, live);
      free(*live);
      file.ReleaseBuffer(live);
    }
  } catch (...) {
    // A page could not even be read back: drop every cached page and the
    // header's unwritten changes rather than let a half-changed page reach
    // the file.
    try {
      file.FreeBuffers();
      file.ReadHeader();
    } catch (...) {
    }
  }
  images_.clear();
  appended_.clear();
  raised_.clear();
}

// ---- Pages of a change --------------------------------------------------------------------

void TDataCursor::ChangePage(int32_t number, PageRef& page) {
  LoadPage(number, nullptr, page);
  journal_->Touch(*page);
}

void TDataCursor::AllocatePage(PageRef& page) {
  TIndexFile& file = Index();
  const uint32_t pagesBefore = file.PageCount();
  const int32_t next = file.NextFreePage();
  if (next > 0 && static_cast<uint32_t>(next) <= pagesBefore) {
    PageRef free;
    LoadPage(next, nullptr, free);
    journal_->Touch(*free);
  }
  TPage* taken = nullptr;
  file.AllocatePage(nullptr, index_.Number(), taken);
  page.Set(file, taken);
  if (taken->Number > pagesBefore) journal_->NoteAppended(static_cast<int32_t>(taken->Number));
}

void TDataCursor::FreePage(TPage& page) {
  page.SetPrevPage(0);
  Index().FreePage(page);
}

void TDataCursor::UnlinkAndFree(PageRef& page) {
  const int32_t prev = page->GetPrevPage();
  const int32_t next = page->GetNextPage();
  if (next != 0) {
    PageRef neighbour;
    ChangePage(next, neighbour);
    neighbour->SetPrevPage(prev);
  }
  if (prev != 0) {
    PageRef neighbour;
    ChangePage(prev, neighbour);
    neighbour->SetNextPage(next);
  }
  page->SetNextPage(0);
  FreePage(*page);
  page.Release();
}

// ---- Insert ---------------------------------------------------------------------------------

void TDataCursor::InsertKey(const uint8_t* key, int32_t recordNumber) {
  if (index_.IsPhysicalOrder()) RaiseCorrupt();
  ChangeJournal journal(*this);
  try {
    InsertKeyIntoTree(key, recordNumber);
  } catch (...) {
    journal.Rollback();
    throw;
  }
}

void TDataCursor::InsertKeyIntoTree(const uint8_t* key, int32_t recordNumber) {
  PageRef page;
  const int32_t root = Index().GetRootPage(index_.Number());
  if (root == 0) {
    AllocatePage(page);
    page->SetPageType(kPageRootLeaf);
    const uint16_t position = page->InsertEntry(key, 0);
    page->SetEntryPointer(position, recordNumber);
    page->UpdateCompression(position, true);
    Index().SetRootPage(index_.Number(), static_cast<int32_t>(page->Number));
    return;
  }
  depth_ = 1;
  pathPage_.fill(0);
  pathSlot_.fill(0);
  int32_t number = root;
  for (;;) {
    // Only the leaf takes its image here: a branch page on the way changes
    // in one key count, which the journal notes; should the insert split
    // below it, ChangePage takes its image then.
    LoadPage(number, nullptr, page);
    CheckPageAtDepth(*page, depth_);
    const uint16_t position = FindInsertPosition(*page, key);
    pathPage_[depth_] = number;
    if (IsLeafType(page->GetPageType())) {
      journal_->Touch(*page);
      pathSlot_[depth_] = position;
      break;
    }
    // A key below every entry goes into the first child.
    const uint16_t entry = std::max<uint16_t>(position, 1);
    pathSlot_[depth_] = entry;
    page->IncEntryKeyCount(entry);
    journal_->NoteCountRaised(*page, entry);
    number = page->GetEntryPointer(entry);
    if (++depth_ > kMaxTreeDepth) RaiseCorrupt();
  }
  InsertIntoPage(page, key, 0, recordNumber);
}

void TDataCursor::InsertIntoPage(PageRef& page, const uint8_t* key, int32_t count, int32_t pointer) {
  const int level = depth_;
  const uint16_t position = page->InsertEntry(key, pathSlot_[level]);
  pathSlot_[level] = position;
  page->SetEntryPointer(position, pointer);
  page->SetEntryKeyCount(position, count);  // branch pages with statistics only
  page->UpdateCompression(position, true);
  if (position == 1) UpdateParentKeys(level, key);
  if (!page->IsOverfull()) return;

  const uint8_t type = page->GetPageType();
  if ((type == kPageRootBranch || type == kPageRootLeaf) && level != 1)
    RaiseError(KORVEX_TABLEFULL, {.database = GetDatabaseName(), .table = GetDisplayName()});
  PageRef added;
  AllocatePage(added);
  SplitPage(*page, *added);

  if (type == kPageRootBranch || type == kPageRootLeaf) {
    PageRef root;
    AllocatePage(root);
    root->SetPageType(kPageRootBranch);
    const uint16_t first = root->InsertEntry(page->EntryAddress(1), 0);
    root->SetEntryPointer(first, static_cast<int32_t>(page->Number));
    root->SetEntryKeyCount(first, CountOf(*page));
    const uint16_t second = root->InsertEntry(added->EntryAddress(1), 1);
    root->SetEntryPointer(second, static_cast<int32_t>(added->Number));
    root->SetEntryKeyCount(second, CountOf(*added));
    root->RecountUsedBytes();
    Index().SetRootPage(index_.Number(), static_cast<int32_t>(root->Number));
    pathSlot_[level] = 2;
    return;
  }

  if (level < 2 || pathPage_[level - 1] == 0) RaiseCorrupt();
  PageRef parent;
  ChangePage(pathPage_[level - 1], parent);
  parent->SetEntryKeyCount(pathSlot_[level - 1], CountOf(*page));
  TKeyBuffer firstKey;
  std::memcpy(firstKey.data(), added->EntryAddress(1), index_.KeySize());
  const int32_t addedCount = CountOf(*added);
  const auto addedNumber = static_cast<int32_t>(added->Number);
  page.Release();
  added.Release();
  depth_ = level - 1;
  InsertIntoPage(parent, firstKey.data(), addedCount, addedNumber);
  depth_ = level;
}

void TDataCursor::UpdateParentKeys(int level, const uint8_t* key) {
  for (int l = level; l > 1 && pathSlot_[l] == 1; --l) {
    PageRef parent;
    ChangePage(pathPage_[l - 1], parent);
    parent->ReplaceKey(key, std::max<uint16_t>(pathSlot_[l - 1], 1));
  }
}

void TDataCursor::SplitPage(TPage& oldPage, TPage& newPage) {
  const uint16_t n = oldPage.GetEntryCount();
  const uint16_t moving = n / 2;
  const uint8_t type = IsBranchType(oldPage.GetPageType()) ? kPageBranch : kPageLeaf;
  MoveEntries(oldPage, static_cast<uint16_t>(n - moving + 1), moving, newPage, 0);
  oldPage.SetPageType(type);
  newPage.SetPageType(type);

  const int32_t next = oldPage.GetNextPage();
  if (next != 0) {
    PageRef neighbour;
    ChangePage(next, neighbour);
    neighbour->SetPrevPage(static_cast<int32_t>(newPage.Number));
  }
  newPage.SetNextPage(next);
  newPage.SetPrevPage(static_cast<int32_t>(oldPage.Number));
  oldPage.SetNextPage(static_cast<int32_t>(newPage.Number));

  ReencodeEntries(oldPage);
  ReencodeEntries(newPage);
  if (type != kPageLeaf || oldPage.CompressionMode() == kCompressNone) return;
  // Compressed leaves split by count may still hold more encoded bytes on
  // one side than fit: move entries across until both fit.
  if (oldPage.IsOverfull()) {
    while (oldPage.IsOverfull() && oldPage.GetEntryCount() > 1) {
      MoveEntries(oldPage, oldPage.GetEntryCount(), 1, newPage, 0);
      ReencodeEntries(oldPage);
      ReencodeEntries(newPage);
    }
  } else {
    while (newPage.IsOverfull() && newPage.GetEntryCount() > 1) {
      MoveEntries(newPage, 1, 1, oldPage, oldPage.GetEntryCount());
      ReencodeEntries(oldPage);
      ReencodeEntries(newPage);
    }
  }
  if (oldPage.IsOverfull() || newPage.IsOverfull()) RaiseCorrupt();
}

// ---- Delete -----------------------------------------------------------------------------------

void TDataCursor::DeleteKey(const uint8_t* key) {
  if (index_.IsPhysicalOrder()) RaiseCorrupt();
  ChangeJournal journal(*this);
  try {
    if (!TreeContainsKey(key)) RaiseCorrupt();
    RemoveKeyFromTree(key);
  } catch (...) {
    journal.Rollback();
    throw;
  }
}

void TDataCursor::ReplaceKey(const uint8_t* oldKey, const uint8_t* newKey, int32_t recordNumber) {
  if (index_.IsPhysicalOrder()) RaiseCorrupt();
  ChangeJournal journal(*this);
  try {
    if (!TreeContainsKey(oldKey)) RaiseCorrupt();
    RemoveKeyFromTree(oldKey);
    InsertKeyIntoTree(newKey, recordNumber);
  } catch (...) {
    journal.Rollback();
    throw;
  }
}

void TDataCursor::RemoveKeyFromTree(const uint8_t* key) {
  const int32_t root = Index().GetRootPage(index_.Number());
  if (root == 0) RaiseCorrupt();
  depth_ = 1;
  pathPage_.fill(0);
  pathSlot_.fill(0);
  PageRef page;
  int32_t number = root;
  for (;;) {
    ChangePage(number, page);
    CheckPageAtDepth(*page, depth_);
    uint16_t position = 0;
    const bool hit = FindInPageExact(*page, key, index_.KeySize(), position);
    pathPage_[depth_] = number;
    pathSlot_[depth_] = position;
    if (IsLeafType(page->GetPageType())) {
      if (!hit) RaiseCorrupt();
      break;
    }
    page->DecEntryKeyCount(position);
    number = page->GetEntryPointer(position);
    if (++depth_ > kMaxTreeDepth) RaiseCorrupt();
  }
  RemoveFromPage(page);
}

void TDataCursor::RemoveFromPage(PageRef& page) {
  const int level = depth_;
  const uint16_t slot = pathSlot_[level];
  page->UpdateCompression(slot, false);
  const uint16_t after = page->DeleteEntry(slot);
  pathSlot_[level] = after;
  const uint16_t count = page->GetEntryCount();
  if (count > 0) {
    // A removed first key is replaced upwards by the new first key.
    TKeyBuffer first;
    std::memcpy(first.data(), page->EntryAddress(after), index_.KeySize());
    UpdateParentKeys(level, first.data());
  }

  if (IsBranchType(page->GetPageType())) {
    if (count >= page->Capacity() / 2) return;
    if (level > 1) {
      RebalanceBranch(page, level);
    } else if (count == 1) {
      CollapseRoot(page);
    }
    return;
  }

  // Leaves stay as long as they hold an entry.
  if (count > 0) return;
  if (level > 1) {
    PageRef parent;
    ChangePage(pathPage_[level - 1], parent);
    UnlinkAndFree(page);
    depth_ = level - 1;
    RemoveFromPage(parent);
    depth_ = level;
    return;
  }
  page->SetNextPage(0);
  FreePage(*page);
  page.Release();
  Index().SetRootPage(index_.Number(), 0);
}

void TDataCursor::RebalanceBranch(PageRef& page, int level) {
  PageRef parent;
  ChangePage(pathPage_[level - 1], parent);
  depth_ = level - 1;
  const uint16_t d = pathSlot_[level - 1];
  const uint16_t parentCount = parent->GetEntryCount();
  const uint32_t capacity = page->Capacity();
  const uint16_t count = page->GetEntryCount();

  if (d > 1) {
    // The left sibling under the same parent.
    const int32_t leftNumber = parent->GetEntryPointer(static_cast<uint16_t>(d - 1));
    if (page->GetPrevPage() != leftNumber) RaiseCorrupt();
    PageRef left;
    ChangePage(leftNumber, left);
    const uint16_t leftCount = left->GetEntryCount();
    if (uint32_t{count} + leftCount < capacity) {
      MoveEntries(*page, 1, count, *left, leftCount);
      const int32_t next = page->GetNextPage();
      left->SetNextPage(next);
      if (next != 0) {
        PageRef neighbour;
        ChangePage(next, neighbour);
        neighbour->SetPrevPage(leftNumber);
      }
      page->SetNextPage(0);
      FreePage(*page);
      page.Release();
      parent->SetEntryKeyCount(static_cast<uint16_t>(d - 1), CountOf(*left));
      left.Release();
      RemoveFromPage(parent);
    } else {
      const uint32_t total = uint32_t{count} + leftCount;
      const auto leftKeeps = static_cast<uint16_t>(total - total / 2);
      MoveEntries(*left, static_cast<uint16_t>(leftKeeps + 1), static_cast<uint16_t>(leftCount - leftKeeps),
                  *page, 0);
      parent->ReplaceKey(page->EntryAddress(1), d);
      parent->SetEntryKeyCount(static_cast<uint16_t>(d - 1), CountOf(*left));
      parent->SetEntryKeyCount(d, CountOf(*page));
    }
  } else if (d < parentCount) {
    const int32_t rightNumber = parent->GetEntryPointer(static_cast<uint16_t>(d + 1));
    if (page->GetNextPage() != rightNumber) RaiseCorrupt();
    PageRef right;
    ChangePage(rightNumber, right);
    const uint16_t rightCount = right->GetEntryCount();
    if (uint32_t{count} + rightCount < capacity) {
      MoveEntries(*page, 1, count, *right, 0);
      const int32_t prev = page->GetPrevPage();
      right->SetPrevPage(prev);
      if (prev != 0) {
        PageRef neighbour;
        ChangePage(prev, neighbour);
        neighbour->SetNextPage(rightNumber);
      }
      page->SetNextPage(0);
      FreePage(*page);
      page.Release();
      parent->ReplaceKey(right->EntryAddress(1), static_cast<uint16_t>(d + 1));
      parent->SetEntryKeyCount(static_cast<uint16_t>(d + 1), CountOf(*right));
      right.Release();
      RemoveFromPage(parent);
    } else {
      const uint32_t total = uint32_t{count} + rightCount;
      const auto pageKeeps = static_cast<uint16_t>(total / 2);
      MoveEntries(*right, 1, static_cast<uint16_t>(pageKeeps - count), *page, count);
      parent->SetEntryKeyCount(d, CountOf(*page));
      parent->ReplaceKey(right->EntryAddress(1), static_cast<uint16_t>(d + 1));
      parent->SetEntryKeyCount(static_cast<uint16_t>(d + 1), CountOf(*right));
    }
  } else if (count == 0) {
    // The parent's only entry (pages of at most three entries): no sibling
    // shares this parent; an emptied page goes, and its entry with it.
    UnlinkAndFree(page);
    RemoveFromPage(parent);
  }
  depth_ = level;
}

void TDataCursor::CollapseRoot(PageRef& root) {
  const int32_t childNumber = root->GetEntryPointer(1);
  PageRef child;
  ChangePage(childNumber, child);
  child->SetPageType(IsLeafType(child->GetPageType()) ? kPageRootLeaf : kPageRootBranch);
  child->SetPrevPage(0);
  child->SetNextPage(0);
  Index().SetRootPage(index_.Number(), childNumber);
  root->SetNextPage(0);
  FreePage(*root);
  root.Release();
}

// ---- Existence and checks ------------------------------------------------------------------------

bool TDataCursor::KeyExists(const uint8_t* key) { return TreeContainsKey(key); }

bool TDataCursor::TreeContainsKey(const uint8_t* key) {
  PageRef page;
  LoadRootPage(nullptr, page);
  for (int depth = 1; page; ++depth) {
    uint16_t position = 0;
    const bool hit = FindInPageExact(*page, key, index_.KeySize(), position);
    if (IsLeafType(page->GetPageType())) return hit;
    if (depth >= kMaxTreeDepth) RaiseCorrupt();
    LoadPage(page->GetEntryPointer(position), nullptr, page);
    CheckPageAtDepth(*page, depth + 1);
  }
  return false;
}

bool TDataCursor::KeyEntryPointsTo(const uint8_t* key, int32_t recordNumber) {
  const size_t K = index_.KeySize();
  PageRef page;
  LoadRootPage(nullptr, page);
  for (int depth = 1; page; ++depth) {
    uint16_t position = 0;
    const bool hit = FindInPageExact(*page, key, K, position);
    if (IsLeafType(page->GetPageType())) return hit && page->GetEntryPointer(position) == recordNumber;
    if (depth >= kMaxTreeDepth) return false;
    TKeyBuffer entryKey;
    std::memcpy(entryKey.data(), page->EntryAddress(position), K);
    LoadPage(page->GetEntryPointer(position), nullptr, page);
    CheckPageAtDepth(*page, depth + 1);
    if (CompareKeys(entryKey.data(), page->EntryAddress(1), K) != 0) return false;
  }
  return false;
}

// Beyond the checks of VerifySubtree, the pages of each level of the tree
// below `page` (a root) are linked as a walk through the level reads them:
// each page's previous and next page are its neighbours on the level, the
// first has no previous page and the last no next one.
bool TDataCursor::VerifyIndexSubtree(int32_t page, const uint8_t* firstKey, int64_t count) {
  if (!VerifySubtree(page, firstKey, count, 1)) return false;
  std::vector<int32_t> level{page};
  for (int depth = 1; !level.empty(); ++depth) {
    if (depth > kMaxTreeDepth) return false;
    std::vector<int32_t> below;
    for (size_t i = 0; i < level.size(); ++i) {
      PageRef current;
      LoadPage(level[i], nullptr, current);
      if (current->GetPrevPage() != (i == 0 ? 0 : level[i - 1]) ||
          current->GetNextPage() != (i + 1 < level.size() ? level[i + 1] : 0))
        return false;
      if (IsBranchType(current->GetPageType()))
        for (uint16_t entry = 1; entry <= current->GetEntryCount(); ++entry)
          below.push_back(current->GetEntryPointer(entry));
    }
    level = std::move(below);
  }
  return true;
}

bool TDataCursor::VerifySubtree(int32_t number, const uint8_t* firstKey, int64_t count, int depth) {
  if (depth > kMaxTreeDepth) return false;
  const size_t K = index_.KeySize();
  PageRef page;
  try {
    LoadPage(number, nullptr, page);
  } catch (const EKORVEXEngineError&) {
    return false;
  }
  const uint16_t entries = page->GetEntryCount();
  if (entries == 0 || page->KeySize() != K) return false;
  if (firstKey != nullptr && CompareKeys(firstKey, page->EntryAddress(1), K) != 0) return false;
  int64_t sum = 0;
  if (IsLeafType(page->GetPageType())) {
    const uint32_t slots = Data().UnitCount();
    for (uint16_t i = 1; i <= entries; ++i) {
      const int32_t record = page->GetEntryPointer(i);
      if (record <= 0 || static_cast<uint32_t>(record) > slots) return false;
    }
    sum = entries;
  } else if (IsBranchType(page->GetPageType())) {
    // The entries are copied out: the recursion may evict this page.
    std::vector<uint8_t> entryKeys(size_t{entries} * K);
    std::vector<int32_t> children(entries), counts(entries);
    for (uint16_t i = 1; i <= entries; ++i) {
      std::memcpy(entryKeys.data() + (i - 1u) * K, page->EntryAddress(i), K);
      children[i - 1u] = page->GetEntryPointer(i);
      counts[i - 1u] = page->GetEntryKeyCount(i);
    }
    page.Release();
    for (uint16_t i = 0; i < entries; ++i) {
      if (!VerifySubtree(children[i], entryKeys.data() + size_t{i} * K,
                         index_.NoKeyStatistics() ? -1 : counts[i], depth + 1))
        return false;
      sum += counts[i];
    }
  } else {
    return false;
  }
  return count < 0 || index_.NoKeyStatistics() || sum == count;
}

void TDataCursor::FreePageTree(int32_t page) {
  ChangeJournal journal(*this);
  try {
    FreeSubtree(page, 1);
  } catch (...) {
    journal.Rollback();
    throw;
  }
}

void TDataCursor::FreeSubtree(int32_t number, int depth) {
  if (depth > kMaxTreeDepth) RaiseCorrupt();
  PageRef page;
  ChangePage(number, page);
  if (IsBranchType(page->GetPageType())) {
    std::vector<int32_t> children;
    for (uint16_t i = 1; i <= page->GetEntryCount(); ++i) children.push_back(page->GetEntryPointer(i));
    page.Release();
    for (const int32_t child : children) FreeSubtree(child, depth + 1);
    ChangePage(number, page);
  }
  page->SetNextPage(0);
  FreePage(*page);
}

bool TDataCursor::CollectKeysToBitmap(TPage& page, TRecordsBitmap& bitmap, bool& restart,
                                      uint16_t& position, const uint8_t* highKey) {
  restart = false;
  const size_t K = index_.KeySize();
  for (;;) {
    for (; position >= 1 && position <= page.GetEntryCount(); ++position) {
      if (CompareKeys(page.EntryAddress(position), highKey, K) > 0) return true;
      bitmap.SetBit(page.GetEntryPointer(position));
    }
    const int32_t next = page.GetNextPage();
    if (next == 0) return true;
    PageRef loaded;
    if (!LoadPage(next, this, loaded)) {
      restart = true;
      return false;
    }
    page.Assign(*loaded);
    position = 1;
  }
}

}  // namespace korvex
