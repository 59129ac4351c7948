// The main port's BLOB requests: opening a field's BLOB into a buffer of
// the server's cursor, reading, writing, cutting and sizing it, freeing one
// buffer or all; the copy of the current record with its BLOBs; and the
// changed BLOBs that travel with an append or change.
//
// A client names a buffer by the value the engine wrote into the BLOB field
// of its record image (a negated handle). The engine looks it up in the
// cursor's own handle table, whose cursor the session's table gave: a
// handle is never taken as an address, and one that names no open buffer of
// that cursor is refused. Lengths and offsets are checked against the
// message and capped at what one reply can carry before anything is sized
// by them. Writing into an open BLOB outside a record write needs the
// update right, checked before any other item is read.
#include "engine/core/data_cursor.h"
#include "engine/core/remote_message.h"
#include "engine/core/request_codes.h"
#include "engine/server/configuration_file.h"
#include "engine/server/connection_threads.h"
#include "engine/support/engine_error.h"
#include "engine/support/field_types.h"
#include "platform/core/byte_codec.h"

#include <algorithm>
#include <span>
#include <vector>

namespace korvex {

namespace {

// Items of a BLOB reply besides the contents: the record image and the
// length, each with its length word, and the padding of a message.
constexpr size_t kBlobReplyItems = 3;
constexpr size_t kMessagePadding = 7;

bool IsBlobRequest(uint16_t code) {
  switch (code) {
    case REQUEST_CLONECURRECORD:
    case REQUEST_OPENBLOB:
    case REQUEST_FREEBLOB:
    case REQUEST_FREEALLBLOBS:
    case REQUEST_GETBLOB:
    case REQUEST_PUTBLOB:
    case REQUEST_TRUNCATEBLOB:
    case REQUEST_GETBLOBSIZE:
      return true;
    default:
      return false;
  }
}

// The largest BLOB the server holds for a client: one that a reply with
// the record image can still carry whole.
uint64_t MaxBlobSize(const TRemoteMessage& reply, const TDataCursor& cursor) {
  const uint64_t room = kMessageHeaderSize + kMessagePadding + kBlobReplyItems * kMessageItemLengthSize +
                        cursor.RecordSize() + sizeof(uint32_t);
  return reply.MaxSize() > room ? reply.MaxSize() - room : 0;
}

void CheckBlobSize(uint64_t size, const TRemoteMessage& reply, const TDataCursor& cursor) {
  if (size > MaxBlobSize(reply, cursor)) RaiseError(KORVEX_REMOTEINVREQUEST);
}

bool IsNull(const TFieldDesc& field, const std::vector<uint8_t>& record) {
  const uint16_t offset = varnis::platform::DecodeFixed16(&field.Bytes()[kFieldDescRecordOffsetOffset]);
  return offset >= record.size() || record[offset] == 0;
}

}  // namespace

bool TServerThread::ServeBlobRequest(uint16_t code) {
  if (!IsBlobRequest(code)) return false;
  const bool writes = code == REQUEST_PUTBLOB || code == REQUEST_TRUNCATEBLOB;
  TDataCursor& cursor = RequestCursor(writes ? kRightUpdate : 0);
  if (!cursor.IsOpen()) RaiseError(KORVEX_REMOTEINVREQUEST);
  if (code == REQUEST_CLONECURRECORD) {
    CloneRecord(cursor);
    return true;
  }
  if (code == REQUEST_FREEALLBLOBS) {
    cursor.FreeAllBlobs(request_.ReadFlag());
    BeginReply(0);
    return true;
  }
  if (code == REQUEST_OPENBLOB) {
    OpenBlob(cursor);
    return true;
  }
  // A field of the cursor and the record image whose field holds the
  // buffer's handle.
  const uint32_t field = request_.ReadUInt32();
  if (field > UINT16_MAX) RaiseError(KORVEX_REMOTEINVREQUEST);
  const std::span<const uint8_t> image = request_.ReadItem();
  if (image.size() != cursor.RecordSize()) RaiseError(KORVEX_REMOTEINVREQUEST);
  std::vector<uint8_t> record(image.begin(), image.end());
  const int number = static_cast<int>(field);
  switch (code) {
    case REQUEST_FREEBLOB:
      // The flag the client sends after the table-field flag is not read.
      cursor.FreeBlob(number, record.data(), request_.ReadFlag());
      BeginReply(0);
      return true;
    case REQUEST_GETBLOB: {
      const uint32_t offset = request_.ReadUInt32();
      const uint32_t length = request_.ReadUInt32();
      const bool tableField = request_.ReadFlag();
      // Sized by what the BLOB holds from the offset, never by the length
      // asked for.
      uint32_t size = 0;
      cursor.GetBlobSize(number, record.data(), size, tableField);
      std::vector<uint8_t> bytes(offset < size ? std::min(length, size - offset) : 0);
      uint32_t read = 0;
      cursor.GetBlob(number, record.data(), offset, bytes.data(), static_cast<uint32_t>(bytes.size()), read,
                     tableField);
      BeginReply(0);
      reply_.WriteUInt32(read);
      reply_.WriteItem(bytes.data(), read);
      return true;
    }
    case REQUEST_PUTBLOB: {
      const uint32_t offset = request_.ReadUInt32();
      const uint32_t length = request_.ReadUInt32();
      const std::span<const uint8_t> bytes = request_.ReadItem();
      const bool tableField = request_.ReadFlag();
      if (bytes.size() != length) RaiseError(KORVEX_REMOTEINVREQUEST);
      CheckBlobSize(uint64_t{offset} + length, reply_, cursor);
      cursor.PutBlob(number, record.data(), offset, bytes.data(), length, tableField);
      break;
    }
    case REQUEST_TRUNCATEBLOB: {
      const uint32_t size = request_.ReadUInt32();
      const bool tableField = request_.ReadFlag();
      CheckBlobSize(size, reply_, cursor);
      cursor.TruncateBlob(number, record.data(), size, tableField);
      break;
    }
    default: {  // the BLOB's length
      const bool tableField = request_.ReadFlag();
      uint32_t size = 0;
      cursor.GetBlobSize(number, record.data(), size, tableField);
      BeginReply(0);
      reply_.WriteUInt32(size);
      return true;
    }
  }
  BeginReply(0);
  reply_.WriteItem(record.data(), record.size());
  return true;
}

void TServerThread::OpenBlob(TDataCursor& cursor) {
  const uint32_t field = request_.ReadUInt32();
  if (field > UINT16_MAX) RaiseError(KORVEX_REMOTEINVREQUEST);
  const std::span<const uint8_t> image = request_.ReadItem();
  if (image.size() != cursor.RecordSize()) RaiseError(KORVEX_REMOTEINVREQUEST);
  std::vector<uint8_t> record(image.begin(), image.end());
  const uint8_t mode = request_.ReadUInt8();
  const bool tableField = request_.ReadFlag();
  // The client's auto-free flag is not read: a buffer the client opened
  // stays until the client frees it.
  if (mode < TDataCursor::kBlobModeRead || mode > TDataCursor::kBlobModeSnapshot)
    RaiseError(KORVEX_REMOTEINVREQUEST);
  const int number = static_cast<int>(field);
  uint32_t size = 0;
  cursor.OpenBlob(number, record.data(), mode, tableField, false, size);
  try {
    // A BLOB too large for the reply is given back rather than left open
    // under a handle the client never learns.
    CheckBlobSize(size, reply_, cursor);
    std::vector<uint8_t> bytes(size);
    uint32_t read = 0;
    cursor.GetBlob(number, record.data(), 0, bytes.data(), size, read, tableField);
    BeginReply(0);
    reply_.WriteItem(record.data(), record.size());
    reply_.WriteUInt32(read);
    if (read > 0) reply_.WriteItem(bytes.data(), read);
  } catch (...) {
    cursor.FreeBlob(number, record.data(), tableField);
    throw;
  }
}

void TServerThread::CloneRecord(TDataCursor& cursor) {
  ReadPosition(cursor);
  std::vector<uint8_t> record(cursor.RecordSize());
  const uint16_t result = cursor.CloneCurrentRecord(record.data());
  try {
    BeginReply(0);
    reply_.WriteUInt16(result);
    WriteCursorState(cursor);
    reply_.WriteItem(record.data(), record.size());
    // The copy's BLOBs in field order, as the client takes them up: each
    // non-NULL BLOB field of the copy holds the handle of a write buffer
    // the copy opened.
    const std::vector<TFieldDesc>& fields = cursor.FieldDescs();
    for (size_t i = 0; result == 0 && i < fields.size(); ++i) {
      if (fields[i].Type() != kFieldBlob || IsNull(fields[i], record)) continue;
      const int number = static_cast<int>(i + 1);
      uint32_t size = 0;
      cursor.GetBlobSize(number, record.data(), size, false);
      std::vector<uint8_t> bytes(size);
      uint32_t read = 0;
      cursor.GetBlob(number, record.data(), 0, bytes.data(), size, read, false);
      reply_.WriteUInt32(read);
      if (read > 0) reply_.WriteItem(bytes.data(), read);
    }
  } catch (...) {
    // The copy's buffers go with a reply that cannot be sent.
    cursor.FreeRecordBlobs(record.data());
    throw;
  }
}

void TServerThread::ApplyBlobBuffers(TDataCursor& cursor, uint8_t* record) {
  // More changes than the cursor has open buffers name buffers it does not
  // hold; the count is refused before anything is read by it.
  const uint32_t count = request_.ReadUInt32();
  if (count > cursor.OpenBlobCount()) RaiseError(KORVEX_REMOTEINVREQUEST);
  std::vector<TDataCursor::TBlobChange> changes(count);
  for (TDataCursor::TBlobChange& change : changes) {
    change.Reference = request_.ReadInt32();
    change.AutoFree = request_.ReadUInt32() != 0;
    const int32_t length = request_.ReadInt32();
    if (length < 0) RaiseError(KORVEX_REMOTEINVREQUEST);
    if (length > 0) {
      change.Contents = request_.ReadItem();
      if (change.Contents.size() != static_cast<size_t>(length)) RaiseError(KORVEX_REMOTEINVREQUEST);
      CheckBlobSize(change.Contents.size(), reply_, cursor);
    }
  }
  // All or nothing: one handle that names no write buffer of the cursor
  // leaves every buffer as it was.
  if (!cursor.TakeBlobChanges(changes, record)) RaiseError(KORVEX_REMOTEINVREQUEST);
}

}  // namespace korvex
