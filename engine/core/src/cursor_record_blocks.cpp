// Record blocks: many records read, refreshed, added, changed or deleted in
// one request, each slot with its own record buffer and bookmark.
#include <algorithm>
#include <cstring>
#include <exception>

#include "engine/core/data_cursor.h"
#include "engine/core/request_codes.h"
#include "engine/support/engine_error.h"
#include "platform/core/byte_codec.h"

namespace korvex {

using varnis::platform::EncodeFixed32;

// The item's outcome travels inside its own record buffer: the status byte, and the error code,
// widened to 32 bits, in the place of the next-free link. The other bytes stay as they are, so a
// caller that wants an empty item clears the buffer first, as RefreshRecordBlock does for a lost
// bookmark.
void TDataCursor::SetBlockItemStatus(uint8_t* record, uint8_t status, uint16_t code) const {
  record[kRecordStatusOffset] = status;
  EncodeFixed32(record + kRecordNextFreeOffset, code);
}

// ---- Reads ------------------------------------------------------------------------------

uint16_t TDataCursor::ReadForwardBlock(uint32_t firstSlot, uint32_t& n, uint8_t* bookmarks, uint8_t* records) {
  // An empty request, such as n = 0 with firstSlot 1, moves nothing and reports firstSlot - 1,
  // here 0. On return n is the number of the last filled slot.
  if (n < firstSlot) {
    n = firstSlot - 1;
    return 0;
  }
  uint32_t filled = firstSlot - 1;
  uint16_t result = 0;
  for (uint32_t slot = firstSlot; slot <= n; ++slot) {
    // The step comes before the read, so a caller leaves the cursor one record before the first
    // one it wants. At the end of the table no step is made and the check below closes the block.
    if (bof_) {
      MoveToFirst();
    } else if (!eof_) {
      MoveBy(1);
    }
    ReadCurrentRecord(kReadAheadForward);
    if (eof_) {
      // With n = 5 and three records left, slots 1 to 3 are filled, slot 4 is zeroed with a
      // cleared bookmark, slot 5 is not touched, and n becomes 3 with KORVEX_EOF.
      std::memset(BlockRecord(records, slot), 0, RecordSize());
      ClearBookmark(BlockBookmark(bookmarks, slot));
      result = KORVEX_EOF;
      break;
    }
    DeliverCurrent(BlockRecord(records, slot), kRecordDelivered);
    GetBookmark(BlockBookmark(bookmarks, slot));
    filled = slot;
  }
  n = filled;
  return result;
}

uint16_t TDataCursor::ReadBackwardBlock(uint32_t& n, uint8_t* records, bool moveToFront, uint8_t* bookmarks) {
  const size_t recordSize = RecordSize();
  const size_t bookmarkSize = GetBookmarkSize();
  uint32_t filled = 0;
  uint16_t result = 0;
  // Filling from the last slot down leaves the records in the cursor's order although they are
  // read in reverse. The slot is unsigned: the loop ends when it reaches 0, and does not run for n
  // = 0.
  for (uint32_t slot = n; slot >= 1; --slot) {
    if (eof_) {
      MoveToLast();
    } else if (!bof_) {
      MoveBy(-1);
    }
    ReadCurrentRecord(kReadAheadBackward);
    if (bof_) {
      std::memset(BlockRecord(records, slot), 0, recordSize);
      ClearBookmark(BlockBookmark(bookmarks, slot));
      result = KORVEX_BOF;
      break;
    }
    DeliverCurrent(BlockRecord(records, slot), kRecordDelivered);
    GetBookmark(BlockBookmark(bookmarks, slot));
    ++filled;
  }
  // With n = 5 and three records read, they stand in slots 3 to 5 and move to 1 to 3. Source and
  // target share slot 3, hence memmove. Slots 4 and 5 are then cleared; with nothing read the
  // whole block is.
  if (filled < n && moveToFront) {
    const uint32_t from = n - filled + 1;
    std::memmove(records, BlockRecord(records, from), filled * recordSize);
    std::memmove(bookmarks, BlockBookmark(bookmarks, from), filled * bookmarkSize);
    // The slots behind the moved ones hold nothing.
    std::memset(BlockRecord(records, filled + 1), 0, (n - filled) * recordSize);
    std::memset(BlockBookmark(bookmarks, filled + 1), 0, (n - filled) * bookmarkSize);
  }
  n = filled;
  return result;
}

uint16_t TDataCursor::ReadFirstRecordBlock(uint32_t& n, uint8_t* records, uint8_t* bookmarks) {
  if (IsRemote()) return RemoteReadRecordBlock(REQUEST_READFIRSTRECORDBLOCK, n, records, bookmarks);
  ReadScope read(*this);
  // ReadForwardBlock steps before it reads. Left on the first record, the cursor would start the
  // block with the second one.
  MoveToFirst();
  MoveBy(-1);
  return ReadForwardBlock(1, n, bookmarks, records);
}

uint16_t TDataCursor::ReadNextRecordBlock(uint32_t& n, uint8_t* records, uint8_t* bookmarks) {
  if (IsRemote()) return RemoteReadRecordBlock(REQUEST_READNEXTRECORDBLOCK, n, records, bookmarks);
  ReadScope read(*this);
  return ReadForwardBlock(1, n, bookmarks, records);
}

uint16_t TDataCursor::ReadPriorRecordBlock(uint32_t& n, uint8_t* records, uint8_t* bookmarks) {
  if (IsRemote()) return RemoteReadRecordBlock(REQUEST_READPRIORRECORDBLOCK, n, records, bookmarks);
  ReadScope read(*this);
  return ReadBackwardBlock(n, records, true, bookmarks);
}

uint16_t TDataCursor::ReadLastRecordBlock(uint32_t& n, uint8_t* records, uint8_t* bookmarks) {
  if (IsRemote()) return RemoteReadRecordBlock(REQUEST_READLASTRECORDBLOCK, n, records, bookmarks);
  ReadScope read(*this);
  // ReadBackwardBlock steps back before it reads, so the cursor must stand behind the last record
  // for that record to be included.
  MoveToLast();
  MoveBy(1);
  return ReadBackwardBlock(n, records, true, bookmarks);
}

uint16_t TDataCursor::ReadAbsoluteRecordBlock(int32_t recordNumber, uint32_t& n, uint8_t* records,
                                              uint8_t* bookmarks) {
  if (IsRemote()) return RemoteReadRecordBlock(REQUEST_READABSOLUTERECORDBLOCK, n, records, bookmarks, recordNumber);
  ReadScope read(*this);
  // For record 10 the cursor goes to 9, and the first step of ReadForwardBlock brings 10 into slot
  // 1.
  MoveToRecNo(recordNumber - 1);
  ReadCurrentRecord(kReadAheadForward);
  return ReadForwardBlock(1, n, bookmarks, records);
}

uint16_t TDataCursor::ReadBookmarkRecordBlock(int32_t offset, const uint8_t* bookmark, bool restore, uint32_t& n,
                                              uint8_t* records, uint8_t* bookmarks) {
  if (IsRemote())
    return RemoteReadRecordBlock(REQUEST_READBOOKMARKRECORDBLOCK, n, records, bookmarks, 0, offset, bookmark, restore);
  ReadScope read(*this);
  // A bookmark that is not found ends the call with n = 0; the buffers are not touched and there
  // is no position to restore.
  if (!SetToBookmark(bookmark, false, true)) {
    n = 0;
    return KORVEX_EOF;
  }
  uint16_t result = 0;
  try {
    // Offset 0 moves one back, so that the block's first step lands on the bookmarked record
    // itself; offset 1 stays there and the block starts with the record after it.
    MoveBy(offset - 1);
    // ReadForwardBlock makes no step while eof_ is set, so a flag left over from the positioning
    // would end the block at once.
    eof_ = false;
    result = ReadForwardBlock(1, n, bookmarks, records);
  } catch (...) {
    // The position goes back on a failed read too, before the error passes on.
    if (restore) SetToBookmark(bookmark, true, true);
    throw;
  }
  if (restore) SetToBookmark(bookmark, true, true);
  return result;
}

// ---- Refresh ------------------------------------------------------------------------------

void TDataCursor::RefreshRecordBlock(uint32_t n, uint8_t* records, uint8_t* bookmarks) {
  if (IsRemote()) return RemoteRefreshRecordBlock(n, records, bookmarks);
  if (!StrictChangeDetection()) Refresh();
  ReadScope read(*this);
  for (uint32_t slot = 1; slot <= n; ++slot) {
    uint8_t* record = BlockRecord(records, slot);
    uint8_t* bookmark = BlockBookmark(bookmarks, slot);
    // The try block is per slot: a failure marks its own item and the remaining slots are still
    // refreshed.
    try {
      if (SetToBookmark(bookmark, false, true)) {
        DeliverCurrent(record, EndOfTableCode(true));
        record[kRecordStatusOffset] = kBlockItemDone;
        GetBookmark(bookmark);
      } else {
        std::memset(record, 0, RecordSize());
        SetBlockItemStatus(record, kBlockItemNotFound, KORVEX_KEYORRECDELETED);
      }
    } catch (...) {
      SetBlockItemStatus(record, kBlockItemFailed, ErrorCodeOf(std::current_exception()));
    }
  }
}

}  // namespace korvex
