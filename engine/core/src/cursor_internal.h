// Private helpers of the cursor's index code: a pinned page of the cache
// that unpins itself, and the journal that puts a failed tree change back.
#pragma once

#include <memory>
#include <vector>

#include "engine/core/data_cursor.h"

namespace korvex {

// A page pinned in the index file's cache, released when the holder goes
// (also when an error passes through).
class TDataCursor::PageRef {
 public:
  PageRef() = default;
  ~PageRef() { Release(); }
  PageRef(const PageRef&) = delete;
  PageRef& operator=(const PageRef&) = delete;

  void Set(TIndexFile& file, TPage* page) {
    Release();
    file_ = &file;
    page_ = page;
  }
  void Release() {
    if (page_ != nullptr) file_->ReleaseBuffer(page_);
    page_ = nullptr;
  }
  TPage* get() const { return page_; }
  TPage* operator->() const { return page_; }
  TPage& operator*() const { return *page_; }
  explicit operator bool() const { return page_ != nullptr; }

 private:
  TIndexFile* file_ = nullptr;
  TPage* page_ = nullptr;
};

// The before-images of one tree change: every page as it was before the
// change first touched it, the index's root page and the free-page chain's
// head, and the pages the change appended to the file. Rollback puts them
// back into the cache (marked dirty, so a later flush writes the old state
// over anything a flush wrote in between) and turns appended pages into
// free pages. A journal is installed in the cursor for the change's
// duration; a nested change (a replace's delete and insert) uses the outer
// journal.
//
// A branch page that an insert passes on its way down changes only in the
// key count of the entry it follows; copying the whole page for that (on
// every level, for every index of every record written) would cost more
// than the insert itself. Such a page is noted with the entry
// (NoteCountRaised) instead: rollback lowers the count again, and when the
// change touches the page after all, its image is taken with the count
// lowered, so that it is the page as it was before the change.
class TDataCursor::ChangeJournal {
 public:
  explicit ChangeJournal(TDataCursor& cursor);
  ~ChangeJournal();
  ChangeJournal(const ChangeJournal&) = delete;
  ChangeJournal& operator=(const ChangeJournal&) = delete;

  // Keeps the page's before-image the first time the change touches it.
  void Touch(const TPage& page);
  void NoteAppended(int32_t number);
  // The key count of the branch page's entry at `slot` has just been
  // raised by one (nothing else of the page changed so far).
  void NoteCountRaised(const TPage& page, uint16_t slot);
  // Puts everything back; never raises. When even that fails, the index
  // file's cache is dropped and its header read again, so that no
  // half-changed page can be written.
  void Rollback() noexcept;

 private:
  bool Known(uint32_t number) const;

  TDataCursor& cursor_;
  bool installed_ = false;
  int32_t rootBefore_ = 0;
  int32_t freeBefore_ = 0;
  // The cursor's room (JournalRoom); only the installed journal uses it.
  std::vector<PageCopy>& images_;
  std::vector<int32_t>& appended_;
  // Raised key counts (page, entry) of pages without an image, in the
  // order raised.
  std::vector<std::pair<uint32_t, uint16_t>>& raised_;
};

}  // namespace korvex
