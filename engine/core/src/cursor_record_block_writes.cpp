// Record blocks that write: one record added or changed from packed field
// values, and records deleted by their bookmarks, each item reporting its
// own status.
//
// Positioning on a bookmark runs in its own read bracket and each write in
// its own write bracket; no read bracket spans a write. Under strict change
// detection a read bracket holds the table's read lock, which the write
// lock waits for: held across the write it would refuse the write (10227),
// and two users doing so would hold each other off.
#include <algorithm>
#include <cstring>
#include <exception>

#include "engine/core/data_cursor.h"
#include "engine/core/request_codes.h"
#include "engine/support/engine_error.h"
#include "engine/support/field_types.h"
#include "platform/core/byte_codec.h"

namespace korvex {

namespace {

size_t PackedWidth(const TFieldDesc& desc) {
  return desc.Type() == kFieldBlob ? TDataCursor::kPackedBlobItemSize : 1u + desc.StorageSize();
}

}  // namespace

std::span<const uint8_t> TDataCursor::PackedBlobData(std::span<const uint8_t> packedValues, size_t itemAt) {
  if (itemAt > packedValues.size() || packedValues.size() - itemAt < kPackedBlobItemSize) return {};
  const uint8_t* item = packedValues.data() + itemAt;
  const size_t length = varnis::platform::DecodeFixed32(item + kPackedBlobLengthAt);
  const size_t dataAt = varnis::platform::DecodeFixed32(item + kPackedBlobDataAt);
  if (dataAt > packedValues.size() || packedValues.size() - dataAt < length) return {};
  return packedValues.subspan(dataAt, length);
}

void TDataCursor::CheckPackedValues(std::span<const uint8_t> packedValues) const {
  size_t at = 0;
  for (const TFieldDesc& desc : fields_) {
    if (packedValues.size() - std::min(at, packedValues.size()) < PackedWidth(desc))
      RaiseTableError(KORVEX_REMOTEINVREQUEST);
    // A BLOB's data must lie inside the values it came with.
    if (desc.Type() == kFieldBlob && varnis::platform::DecodeFixed32(packedValues.data() + at + kPackedBlobLengthAt) != 0 &&
        PackedBlobData(packedValues, at).empty())
      RaiseTableError(KORVEX_REMOTEINVREQUEST);
    at += PackedWidth(desc);
  }
}

void TDataCursor::SetPackedValues(std::span<const uint8_t> packedValues, uint8_t* record) {
  size_t at = 0;
  for (int position = 1; position <= CursorFieldCount(); ++position) {
    const TFieldDesc& desc = *CursorFieldAt(position);
    const uint8_t* item = packedValues.data() + at;
    if (desc.Type() == kFieldBlob) {
      // The BLOB is always set: opened for writing, cut and given the data.
      const std::span<const uint8_t> data = PackedBlobData(packedValues, at);
      uint32_t size = 0;
      OpenBlob(position, record, kBlobModeWrite, false, false, size);
      TruncateBlob(position, record, 0, false);
      if (!data.empty()) PutBlob(position, record, 0, data.data(), static_cast<uint32_t>(data.size()), false);
    } else {
      SetFieldValue(position, record, item[0] == 1 ? item + 1 : nullptr, false, false);
    }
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
  // The BLOB buffers this item opens go with it, also on failure.
  OpenedBlobsScope blobs(*this);
  try {
    SetPackedValues(packedValues, record);
    AppendRecord(record, true, true, false, false, false);
    FreeRecordBlobs(record);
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
  // The BLOB buffers this item opens go with it, also on failure.
  OpenedBlobsScope blobs(*this);
  try {
    GetCurrentRecord(record, true);
    SetPackedValues(packedValues, record);
    ModifyRecord(record, true, true, false);
    FreeRecordBlobs(record);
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
