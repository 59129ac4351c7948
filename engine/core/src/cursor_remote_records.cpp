// The remote cursor's record writes, record and table locks, semaphores,
// flushes and the table's size. Each is one request of the server's
// cursor; writes start where the mirror stands and bring the cursor state
// back.
#include "engine/core/data_cursor.h"
#include "engine/core/remote_request.h"
#include "engine/core/request_codes.h"
#include "engine/support/engine_error.h"
#include "engine/support/field_types.h"
#include "platform/core/byte_codec.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace korvex {

namespace {

// A reply item that must fill the caller's buffer exactly. Items are all
// checked before any is copied, so that a damaged reply leaves the
// caller's buffers as they were.
std::span<const uint8_t> ReplyItemOfSize(TRemoteMessage& reply, size_t size) {
  const std::span<const uint8_t> item = reply.ReadItem();
  if (item.size() != size) RaiseError(KORVEX_REMOTEINVREQUEST);
  return item;
}

void CopyItem(std::span<const uint8_t> item, uint8_t* target) {
  if (!item.empty()) std::memcpy(target, item.data(), item.size());
}

// The count a record-block write reports: never more records than it was
// given.
uint32_t ReplyCount(TRemoteMessage& reply, uint32_t most) {
  const uint32_t count = reply.ReadUInt32();
  if (count > most) RaiseError(KORVEX_REMOTEINVREQUEST);
  return count;
}

}  // namespace

void TDataCursor::RemoteAppendRecord(uint8_t* buffer, bool reposition) {
  {
    TRemoteExchange exchange(*this, REQUEST_APPENDRECORD);
    WriteRemotePosition(exchange.Request());
    exchange.Request().WriteItem(buffer, recordSize_);
    exchange.Request().WriteFlag(reposition);
    WriteRemoteBlobChanges(exchange.Request());
    ReadRemoteState(exchange.Send());
  }
  EndRemoteBlobWrite(true);
  std::fill(beforeImage_.begin(), beforeImage_.end(), uint8_t{0});
  // Repositioned, the server's cursor stands on the new record: its
  // number goes into the buffer as a local append puts it there.
  if (reposition) SetRecordNo(buffer, GetPhysicalRecNo());
}

void TDataCursor::RemoteModifyRecord(uint8_t* buffer, bool unlock, bool reposition) {
  {
    TRemoteExchange exchange(*this, REQUEST_MODIFYRECORD);
    WriteRemotePosition(exchange.Request());
    exchange.Request().WriteItem(buffer, recordSize_);
    exchange.Request().WriteFlag(unlock);
    exchange.Request().WriteFlag(reposition);
    WriteRemoteBlobChanges(exchange.Request());
    ReadRemoteState(exchange.Send());
  }
  EndRemoteBlobWrite(true);
  // A failed post leaves the edit open (the server keeps its lock); only
  // a written one ends it.
  std::fill(beforeImage_.begin(), beforeImage_.end(), uint8_t{0});
}

void TDataCursor::RemoteDeleteRecord(uint8_t* buffer, bool reposition) {
  // The caller's last copy of the record, which the server compares with
  // the record as it stands now.
  std::vector<uint8_t> copy(recordSize_, 0);
  const uint8_t* source = buffer != nullptr ? buffer : record_.data();
  std::copy_n(source, std::min<size_t>(buffer != nullptr ? recordSize_ : record_.size(), recordSize_), copy.begin());
  // The delete writes the record's BLOBs: a change of another record's
  // BLOB still open here is refused as a local delete refuses it.
  CheckRemoteBlobRecord(GetPhysicalRecNo());
  TRemoteExchange exchange(*this, REQUEST_DELETERECORD);
  WriteRemotePosition(exchange.Request());
  exchange.Request().WriteItem(copy.data(), copy.size());
  exchange.Request().WriteFlag(reposition);
  ReadRemoteState(exchange.Send());
  EndRemoteBlobWrite(false);
  std::fill(beforeImage_.begin(), beforeImage_.end(), uint8_t{0});
}

void TDataCursor::RemoteCancelRecord() {
  // The server's cursor gives back the edit's lock when it holds one.
  {
    TRemoteExchange exchange(*this, REQUEST_CANCELRECORD);
    exchange.Send();
  }
  std::fill(beforeImage_.begin(), beforeImage_.end(), uint8_t{0});
}

void TDataCursor::RemoteUnlockRecord(int32_t number, bool noRequest) {
  if (noRequest) return;
  TRemoteExchange exchange(*this, REQUEST_UNLOCKRECORD);
  WriteRemotePosition(exchange.Request());
  exchange.Request().WriteInt32(number);
  exchange.Send();
}

void TDataCursor::RemoteLockTable() {
  TRemoteExchange exchange(*this, REQUEST_LOCKTABLE);
  // The lock may have found the table changed: the state shows it.
  ReadRemoteState(exchange.Send());
}

void TDataCursor::RemoteUnlockTable() {
  TRemoteExchange exchange(*this, REQUEST_UNLOCKTABLE);
  exchange.Send();
}

bool TDataCursor::RemoteSemaphore(bool lock, int32_t number) {
  TRemoteExchange exchange(*this, lock ? REQUEST_LOCKSEMAPHORE : REQUEST_UNLOCKSEMAPHORE);
  exchange.Request().WriteInt32(number);
  return exchange.Send().ReadFlag();
}

void TDataCursor::RemoteFlushBuffers(bool force, bool dropCache, bool dataChanged, bool indexChanged,
                                     bool blobChanged) {
  TRemoteExchange exchange(*this, REQUEST_FLUSHBUFFERS);
  for (const bool flag : {force, dropCache, dataChanged, indexChanged, blobChanged}) exchange.Request().WriteFlag(flag);
  exchange.Send();
}

void TDataCursor::RemoteFlushOSBuffers() {
  TRemoteExchange exchange(*this, REQUEST_FLUSHOSBUFFERS);
  exchange.Send();
}

uint64_t TDataCursor::RemoteTableSize() {
  TRemoteExchange exchange(*this, REQUEST_TABLESIZE);
  const int64_t size = exchange.Send().ReadInt64();
  return size < 0 ? 0 : static_cast<uint64_t>(size);
}

// ---- Record blocks ------------------------------------------------------------------------

void TDataCursor::RemoteWriteRecordBlock(uint16_t code, uint32_t& count, std::span<const uint8_t> packedValues,
                                         uint8_t* bookmark, uint8_t* record) {
  CheckPackedValues(packedValues);
  const size_t bookmarkSize = GetBookmarkSize();
  TRemoteExchange exchange(*this, code);
  TRemoteMessage& request = exchange.Request();
  request.WriteItem(record, recordSize_);
  request.WriteItem(bookmark, bookmarkSize);
  // One item per field, as the field's packed value is laid out; a BLOB's
  // data follows its item, whose offset means nothing to the server.
  size_t at = 0;
  for (const TFieldDesc& field : fields_) {
    if (field.Type() == kFieldBlob) {
      const std::span<const uint8_t> data = PackedBlobData(packedValues, at);
      uint8_t value[kPackedBlobItemSize] = {};
      value[0] = packedValues[at];
      varnis::platform::EncodeFixed32(value + kPackedBlobLengthAt, static_cast<uint32_t>(data.size()));
      request.WriteItem(value, sizeof value);
      request.WriteItem(data.data(), data.size());
      at += kPackedBlobItemSize;
    } else {
      const size_t width = size_t{1} + field.StorageSize();
      request.WriteItem(packedValues.data() + at, width);
      at += width;
    }
  }
  TRemoteMessage& reply = exchange.Send();
  RemoteState state = DecodeRemoteState(reply);
  // One record per block write.
  const uint32_t written = ReplyCount(reply, 1);
  const std::span<const uint8_t> recordItem = ReplyItemOfSize(reply, recordSize_);
  const std::span<const uint8_t> bookmarkItem = ReplyItemOfSize(reply, bookmarkSize);
  ApplyRemoteState(std::move(state));
  CopyItem(recordItem, record);
  CopyItem(bookmarkItem, bookmark);
  count = written;
}

void TDataCursor::RemoteDeleteRecordBlock(uint32_t n, uint32_t& deleted, uint8_t* bookmarks, uint8_t* records) {
  TRemoteExchange exchange(*this, REQUEST_DELETERECORDBLOCK);
  exchange.Request().WriteInt32(static_cast<int32_t>(n));
  exchange.Request().WriteItem(records, size_t{n} * recordSize_);
  exchange.Request().WriteItem(bookmarks, size_t{n} * GetBookmarkSize());
  TRemoteMessage& reply = exchange.Send();
  RemoteState state = DecodeRemoteState(reply);
  const uint32_t gone = ReplyCount(reply, n);
  const std::span<const uint8_t> recordItems = ReplyItemOfSize(reply, size_t{n} * recordSize_);
  ApplyRemoteState(std::move(state));
  CopyItem(recordItems, records);
  deleted = gone;
}

uint16_t TDataCursor::RemoteReadRecordBlock(uint16_t code, uint32_t& n, uint8_t* records, uint8_t* bookmarks,
                                            int32_t recordNumber, int32_t offset, const uint8_t* bookmark,
                                            bool restore) {
  const size_t bookmarkSize = GetBookmarkSize();
  TRemoteExchange exchange(*this, code);
  TRemoteMessage& request = exchange.Request();
  if (code == REQUEST_READABSOLUTERECORDBLOCK) request.WriteInt32(recordNumber);
  if (code == REQUEST_READBOOKMARKRECORDBLOCK) {
    request.WriteInt32(offset);
    request.WriteItem(bookmark, bookmarkSize);
    request.WriteFlag(restore);
  }
  request.WriteInt32(static_cast<int32_t>(n));
  TRemoteMessage& reply = exchange.Send();
  const uint16_t result = reply.ReadUInt16();
  RemoteState state = DecodeRemoteState(reply);
  // Never more records than the caller has room for.
  const uint32_t filled = reply.ReadUInt32();
  if (filled > n) RaiseError(KORVEX_REMOTEINVREQUEST);
  const std::span<const uint8_t> recordItems = ReplyItemOfSize(reply, size_t{filled} * recordSize_);
  const std::span<const uint8_t> bookmarkItems = ReplyItemOfSize(reply, size_t{filled} * bookmarkSize);
  ApplyRemoteState(std::move(state));
  CopyItem(recordItems, records);
  CopyItem(bookmarkItems, bookmarks);
  n = filled;
  return result;
}

void TDataCursor::RemoteRefreshRecordBlock(uint32_t n, uint8_t* records, uint8_t* bookmarks) {
  const size_t bookmarkSize = GetBookmarkSize();
  TRemoteExchange exchange(*this, REQUEST_REFRESHRECORDBLOCK);
  exchange.Request().WriteInt32(static_cast<int32_t>(n));
  exchange.Request().WriteItem(records, size_t{n} * recordSize_);
  exchange.Request().WriteItem(bookmarks, size_t{n} * bookmarkSize);
  TRemoteMessage& reply = exchange.Send();
  RemoteState state = DecodeRemoteState(reply);
  const std::span<const uint8_t> recordItems = ReplyItemOfSize(reply, size_t{n} * recordSize_);
  const std::span<const uint8_t> bookmarkItems = ReplyItemOfSize(reply, size_t{n} * bookmarkSize);
  ApplyRemoteState(std::move(state));
  CopyItem(recordItems, records);
  CopyItem(bookmarkItems, bookmarks);
}

}  // namespace korvex
