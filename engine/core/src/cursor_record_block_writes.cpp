// Record blocks that write: one record added or changed from packed field
// values, and records deleted by their bookmarks, each item reporting its
// own status.
//
// Positioning on a bookmark runs in its own read bracket and each write in
// its own write bracket; no read bracket spans a write. Under strict change
// detection a read bracket holds the table's read lock, which the write
// lock waits for: held across the write it would refuse the write (10227),
// and two users doing so would hold each other off.
#include <cstring>
#include <exception>

#include "engine/core/data_cursor.h"
#include "engine/core/request_codes.h"
#include "engine/support/engine_error.h"
#include "engine/support/field_types.h"

namespace korvex {

namespace {

// Bytes of a field's packed value: the has-value byte and the value; a
// BLOB field's item is the flag byte, the u32 length and 4 bytes that only
// a caller in the same memory could use.
constexpr size_t kPackedBlobSize = 9;

size_t PackedWidth(const TFieldDesc& desc) {
  return desc.Type() == kFieldBlob ? kPackedBlobSize : 1u + desc.StorageSize();
}

}  // namespace

void TDataCursor::CheckPackedValues(std::span<const uint8_t> packedValues) const {
  size_t total = 0;
  for (const TFieldDesc& desc : fields_) total += PackedWidth(desc);
  if (packedValues.size() < total) RaiseTableError(KORVEX_REMOTEINVREQUEST);
}

void TDataCursor::SetPackedValues(std::span<const uint8_t> packedValues, uint8_t* record) {
  size_t at = 0;
  for (int position = 1; position <= CursorFieldCount(); ++position) {
    const TFieldDesc& desc = *CursorFieldAt(position);
    if (desc.Type() == kFieldBlob) {
      // BLOB contents are written through open BLOB buffers, which come
      // with the BLOB access.
      RaiseTableError(KORVEX_INTERNALLIMIT, "BLOB contents cannot be written through a record block yet");
    }
    const uint8_t* item = packedValues.data() + at;
    SetFieldValue(position, record, item[0] == 1 ? item + 1 : nullptr, false, false);
    at += PackedWidth(desc);
  }
}

void TDataCursor::CancelQuietly() noexcept {
  try {
    CancelRecord();
  } catch (...) {
    // The item reports the failure that led here.
  }
}

void TDataCursor::AddRecordBlock(uint32_t& count, std::span<const uint8_t> packedValues, uint8_t* bookmark,
                                 uint8_t* record) {
  if (IsRemote()) return RemoteWriteRecordBlock(REQUEST_ADDRECORDBLOCK, count, packedValues, bookmark, record);
  CheckPackedValues(packedValues);
  count = 0;
  try {
    SetPackedValues(packedValues, record);
    AppendRecord(record, true, true, false, false, false);
    record[kRecordStatusOffset] = kBlockItemDone;
    GetBookmark(bookmark);
    count = 1;
  } catch (...) {
    const uint16_t code = ErrorCodeOf(std::current_exception());
    CancelQuietly();
    SetBlockItemStatus(record, kBlockItemFailed, code);
  }
}

void TDataCursor::UpdateRecordBlock(uint32_t& count, std::span<const uint8_t> packedValues, uint8_t* bookmark,
                                   uint8_t* record) {
  if (IsRemote()) return RemoteWriteRecordBlock(REQUEST_UPDATERECORDBLOCK, count, packedValues, bookmark, record);
  CheckPackedValues(packedValues);
  count = 0;
  if (!SetToBookmark(bookmark, false, false)) {
    std::memset(record, 0, RecordSize());
    SetBlockItemStatus(record, kBlockItemNotFound, KORVEX_KEYORRECDELETED);
    return;
  }
  try {
    GetCurrentRecord(record, true);
    SetPackedValues(packedValues, record);
    ModifyRecord(record, true, true, false);
    record[kRecordStatusOffset] = kBlockItemDone;
    GetBookmark(bookmark);
    count = 1;
  } catch (...) {
    const uint16_t code = ErrorCodeOf(std::current_exception());
    CancelQuietly();
    SetBlockItemStatus(record, kBlockItemFailed, code);
  }
}

void TDataCursor::DeleteRecordBlock(uint32_t n, uint32_t& deleted, uint8_t* bookmarks, uint8_t* records) {
  if (IsRemote()) return RemoteDeleteRecordBlock(n, deleted, bookmarks, records);
  deleted = 0;
  for (uint32_t slot = 1; slot <= n; ++slot) {
    uint8_t* record = BlockRecord(records, slot);
    try {
      if (!SetToBookmark(BlockBookmark(bookmarks, slot), false, false)) {
        std::memset(record, 0, RecordSize());
        SetBlockItemStatus(record, kBlockItemNotFound, KORVEX_KEYORRECDELETED);
        continue;
      }
      DeleteRecord(record, true);
      {
        ReadScope read(*this);
        MoveBy(-1);
      }
      record[kRecordStatusOffset] = kBlockItemNotFound;
      ++deleted;
    } catch (...) {
      SetBlockItemStatus(record, kBlockItemFailed, ErrorCodeOf(std::current_exception()));
    }
  }
}

}  // namespace korvex
