// The main port's requests that change records (singly and in blocks),
// lock tables, records and semaphores, and report facts about a table.
// Each request that writes checks the user's right on the cursor's database
// before it reads any other item; record images, counts and value blocks
// are checked against the cursor before they are used.
#include "engine/core/data_cursor.h"
#include "engine/core/data_table.h"
#include "engine/core/database.h"
#include "engine/core/request_codes.h"
#include "engine/server/configuration_file.h"
#include "engine/server/connection_threads.h"
#include "engine/support/engine_error.h"
#include "engine/support/field_types.h"
#include "platform/core/byte_codec.h"

#include <string>
#include <utility>
#include <vector>

namespace korvex {

namespace {

// The right each writing request needs; 0 for the others.
uint32_t RightOf(uint16_t code) {
  switch (code) {
    case REQUEST_APPENDRECORD:
    case REQUEST_ADDRECORDBLOCK:
      return kRightInsert;
    case REQUEST_MODIFYRECORD:
    case REQUEST_UPDATERECORDBLOCK:
      return kRightUpdate;
    case REQUEST_DELETERECORD:
    case REQUEST_DELETERECORDBLOCK:
      return kRightDelete;
    case REQUEST_LOCKTABLE:
      // Locking a table changes no record itself, yet it is asked for with the writing rights
      // rather than with 0 like the other locking requests.
      return kWritingRights;
    default:
      return 0;
  }
}

// Keeps ServeRecordRequest from touching the request of a code it does not serve. A code added
// here also needs its own case in that method's switch, or it would be answered with the table's
// size.
bool IsRecordRequest(uint16_t code) {
  switch (code) {
    case REQUEST_APPENDRECORD:
    case REQUEST_MODIFYRECORD:
    case REQUEST_DELETERECORD:
    case REQUEST_CANCELRECORD:
    case REQUEST_FLUSHBUFFERS:
    case REQUEST_FLUSHOSBUFFERS:
    case REQUEST_LOCKTABLE:
    case REQUEST_UNLOCKTABLE:
    case REQUEST_UNLOCKRECORD:
    case REQUEST_LOCKSEMAPHORE:
    case REQUEST_UNLOCKSEMAPHORE:
    case REQUEST_TABLESIZE:
    case REQUEST_ADDRECORDBLOCK:
    case REQUEST_UPDATERECORDBLOCK:
    case REQUEST_DELETERECORDBLOCK:
      return true;
    default:
      return false;
  }
}

// A copy of a record image item of exactly the cursor's record size.
std::vector<uint8_t> RecordImage(std::span<const uint8_t> item, const TDataCursor& cursor) {
  // The engine calls get only a bare pointer to the image, so its length has to be settled here.
  // The copy gives them bytes they may change, since the item itself is read-only.
  if (item.size() != cursor.RecordSize()) RaiseError(KORVEX_REMOTEINVREQUEST);
  return std::vector<uint8_t>(item.begin(), item.end());
}

}  // namespace

// Returns false, with nothing read from the request, when the code belongs to another group; true
// means a reply was built. The first two requests stand apart because they do not need an open
// cursor: one asks the database, the other insists on a closed cursor. In all cases BeginReply(0)
// comes after the engine call, so a call that throws never reaches the success reply.
bool TServerThread::ServeRecordRequest(uint16_t code) {
  if (code == REQUEST_TABLEEXISTS) {
    TServerDatabase& database = RequestDatabase();
    const std::string name = request_.ReadShortText();
    const bool exists = database.Database->TableExists(name, false, false);
    BeginReply(0);
    reply_.WriteFlag(exists);
    return true;
  }
  if (code == REQUEST_GETDATAHEADER) {
    TDataCursor& cursor = RequestCursor();
    // Names the table of a closed cursor only.
    if (cursor.IsOpen()) RaiseError(KORVEX_REMOTEINVREQUEST);
    cursor.SetTableName(request_.ReadShortText());
    TTableFileHeader header;
    std::string password;
    cursor.GetDataHeader(header, password);
    BeginReply(0);
    reply_.WriteItem(header.Bytes().data(), header.Bytes().size());
    reply_.WriteShortText(TablePasswordForReply(password));
    return true;
  }
  if (!IsRecordRequest(code)) return false;
  // The right is handed over together with the cursor lookup, so it is settled before the items
  // that follow are read; 0 goes along for requests that do not write.
  TDataCursor& cursor = RequestCursor(RightOf(code));
  if (!cursor.IsOpen()) RaiseError(KORVEX_REMOTEINVREQUEST);
  switch (code) {
    case REQUEST_APPENDRECORD:
    case REQUEST_MODIFYRECORD:
    case REQUEST_DELETERECORD:
      WriteRecord(cursor, code);
      return true;
    case REQUEST_ADDRECORDBLOCK:
    case REQUEST_UPDATERECORDBLOCK:
    case REQUEST_DELETERECORDBLOCK:
      WriteRecordBlock(cursor, code);
      return true;
    case REQUEST_CANCELRECORD:
      cursor.CancelRecord();
      break;
    case REQUEST_FLUSHBUFFERS: {
      bool flags[5];
      // The flags are read into an array first because C++ does not fix the order in which call
      // arguments are evaluated; reading them inside the call could mix them up.
      for (bool& flag : flags) flag = request_.ReadFlag();
      cursor.FlushBuffers(flags[0], flags[1], flags[2], flags[3], flags[4]);
      break;
    }
    case REQUEST_FLUSHOSBUFFERS:
      cursor.FlushOSBuffers();
      break;
    case REQUEST_LOCKTABLE:
      cursor.LockTable();
      BeginReply(0);
      WriteCursorState(cursor);
      return true;
    case REQUEST_UNLOCKTABLE:
      cursor.UnlockTable();
      break;
    case REQUEST_UNLOCKRECORD:
      // The position precedes the record number in the request, so it has to be read first.
      ReadPosition(cursor);
      cursor.UnlockRecord(request_.ReadInt32());
      break;
    case REQUEST_LOCKSEMAPHORE:
    case REQUEST_UNLOCKSEMAPHORE: {
      const int32_t number = request_.ReadInt32();
      const bool done = code == REQUEST_LOCKSEMAPHORE ? cursor.LockSemaphore(number) : cursor.UnlockSemaphore(number);
      BeginReply(0);
      reply_.WriteFlag(done);
      return true;
    }
    // Only REQUEST_TABLESIZE gets here, as IsRecordRequest lets through no other code without a
    // case above.
    default: {  // the table's size
      const uint64_t size = cursor.GetTableSize();
      BeginReply(0);
      reply_.WriteInt64(static_cast<int64_t>(size));
      return true;
    }
  }
  // Shared by the cases that break: their reply is the bare success code with no items.
  BeginReply(0);
  return true;
}

// Handles append, modify and delete, which share one request layout: position, record image, one
// flag, and for modify a second flag. The reply carries the cursor's state after the change.
void TServerThread::WriteRecord(TDataCursor& cursor, uint16_t code) {
  ReadPosition(cursor);
  std::vector<uint8_t> record = RecordImage(request_.ReadItem(), cursor);
  const bool first = request_.ReadFlag();
  // The && keeps the second flag from being read for append and delete, whose requests are not
  // expected to hold one.
  const bool second = code == REQUEST_MODIFYRECORD && request_.ReadFlag();
  // Must come before the append or modify call, which takes the record as this step leaves it. A
  // delete stores no new values and skips it.
  if (code != REQUEST_DELETERECORD) ApplyBlobBuffers(cursor, record.data());
  switch (code) {
    case REQUEST_APPENDRECORD:
      cursor.AppendRecord(record.data(), first, true, false, false, false);
      break;
    case REQUEST_MODIFYRECORD:
      cursor.ModifyRecord(record.data(), first, second, false);
      break;
    default:
      cursor.DeleteRecord(record.data(), first);
      break;
  }
  BeginReply(0);
  WriteCursorState(cursor);
}

// Packs the request's values for one record into a single buffer: first an item per field in the
// cursor's field order, then the data of the BLOBs. The BLOB items cannot get their offsets until
// all items are in, so the loop notes their places and a second pass fills them in.
std::vector<uint8_t> TServerThread::ReadFieldValues(const TDataCursor& cursor) {
  std::vector<uint8_t> values;
  // Where each BLOB's item lies in `values`, with its data.
  std::vector<std::pair<size_t, std::span<const uint8_t>>> blobs;
  for (const TFieldDesc& field : cursor.FieldDescs()) {
    const bool blob = field.Type() == kFieldBlob;
    // An ordinary value is one byte longer than its storage size, so a field that stores 4 bytes
    // needs an item of 5.
    const size_t width = blob ? TDataCursor::kPackedBlobItemSize : size_t{1} + field.StorageSize();
    const std::span<const uint8_t> item = request_.ReadItem();
    // Each value item fills its field's place exactly.
    if (item.size() != width) RaiseError(KORVEX_REMOTEINVREQUEST);
    if (blob) {
      // The BLOB's bytes follow as one more item of the length the value
      // gives.
      const std::span<const uint8_t> data = request_.ReadItem();
      if (data.size() != varnis::platform::DecodeFixed32(item.data() + TDataCursor::kPackedBlobLengthAt)) RaiseError(KORVEX_REMOTEINVREQUEST);
      // The place is kept as an index, not a pointer, because `values` may move in memory as it
      // grows.
      blobs.emplace_back(values.size(), data);
    }
    values.insert(values.end(), item.begin(), item.end());
  }
  // The data goes after the items, each item given its offset.
  for (const auto& [itemAt, data] : blobs) {
    // The offset counts from the start of `values` and is taken just before the data is appended.
    // If the items fill 30 bytes and two BLOBs hold 10 and 4 bytes, they get offsets 30 and 40 and
    // the buffer ends at 44.
    varnis::platform::EncodeFixed32(values.data() + itemAt + TDataCursor::kPackedBlobDataAt, static_cast<uint32_t>(values.size()));
    values.insert(values.end(), data.begin(), data.end());
  }
  return values;
}

// Delete takes a count with that many records and bookmarks, while add and update take one record
// image, one bookmark and the packed field values. Both paths copy the items into vectors, since
// the cursor gets writable pointers and the buffers are sent back after the call.
void TServerThread::WriteRecordBlock(TDataCursor& cursor, uint16_t code) {
  const size_t recordSize = cursor.RecordSize();
  const size_t bookmarkSize = cursor.GetBookmarkSize();
  if (code == REQUEST_DELETERECORDBLOCK) {
    const uint32_t n = CheckedCount(request_.ReadInt32(), cursor);
    const std::span<const uint8_t> recordItem = request_.ReadItem();
    const std::span<const uint8_t> bookmarkItem = request_.ReadItem();
    // The items hold exactly the count's records and bookmarks.
    if (recordItem.size() != n * recordSize || bookmarkItem.size() != n * bookmarkSize)
      RaiseError(KORVEX_REMOTEINVREQUEST);
    std::vector<uint8_t> records(recordItem.begin(), recordItem.end());
    std::vector<uint8_t> bookmarks(bookmarkItem.begin(), bookmarkItem.end());
    uint32_t deleted = 0;
    cursor.DeleteRecordBlock(n, deleted, bookmarks.data(), records.data());
    BeginReply(0);
    WriteCursorState(cursor);
    // The number comes from the cursor's call and not from the client's count, while the records
    // item keeps the full size that was sent in.
    reply_.WriteUInt32(deleted);
    reply_.WriteItem(records.data(), records.size());
    return;
  }
  std::vector<uint8_t> record = RecordImage(request_.ReadItem(), cursor);
  const std::span<const uint8_t> bookmarkItem = request_.ReadItem();
  if (bookmarkItem.size() != bookmarkSize) RaiseError(KORVEX_REMOTEINVREQUEST);
  std::vector<uint8_t> bookmark(bookmarkItem.begin(), bookmarkItem.end());
  const std::vector<uint8_t> values = ReadFieldValues(cursor);
  // The client sends no count here; it starts at 0 and is reported as the cursor's call leaves it.
  uint32_t count = 0;
  if (code == REQUEST_ADDRECORDBLOCK)
    cursor.AddRecordBlock(count, values, bookmark.data(), record.data());
  else
    cursor.UpdateRecordBlock(count, values, bookmark.data(), record.data());
  BeginReply(0);
  WriteCursorState(cursor);
  reply_.WriteUInt32(count);
  reply_.WriteItem(record.data(), record.size());
  reply_.WriteItem(bookmark.data(), bookmark.size());
}

}  // namespace korvex
