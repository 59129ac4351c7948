// The main port's cursor requests: making, opening and freeing cursors,
// moving them and reading records singly and in blocks. A cursor is named
// by its handle in the session's cursor table; the client's position
// items put the server's cursor where the client's mirror stands first.
#include "engine/core/blob_file.h"
#include "engine/core/data_cursor.h"
#include "engine/core/data_table.h"
#include "engine/core/engine_services.h"
#include "engine/core/database.h"
#include "engine/core/request_codes.h"
#include "engine/core/session.h"
#include "engine/server/configuration.h"
#include "engine/server/configuration_file.h"
#include "engine/server/connection_threads.h"
#include "engine/server/data_server.h"
#include "engine/support/engine_error.h"
#include "engine/support/locale_string_list.h"
#include "engine/support/safe_object.h"
#include "engine/support/text_helpers.h"
#include "platform/core/byte_codec.h"

#include <memory>
#include <string>
#include <vector>

namespace korvex {

namespace {

// Clients from this version on get the table password item.
constexpr int64_t kTablePasswordVersion = 41600;
// The record and bookmark bytes one request may ask the server to hold:
// a larger count is refused before anything is sized by it.
constexpr size_t kMaxBlockBytes = size_t{16} << 20;
// The most fields a key names.
constexpr int64_t kMaxKeyFields = 128;

bool HasRight(uint32_t rights, uint32_t right) { return (rights & right) != 0; }

// The requests on an open cursor.
bool IsCursorRequest(uint16_t code) {
  switch (code) {
    case REQUEST_SETINDEXNAME:
    case REQUEST_SETTOBEGIN:
    case REQUEST_SETTOEND:
    case REQUEST_SETTORECNO:
    case REQUEST_SETTOCURSOR:
    case REQUEST_GETCURRECORD:
    case REQUEST_GETNEXTRECORD:
    case REQUEST_GETPRIORRECORD:
    case REQUEST_REFRESH:
    case REQUEST_SETTOBOOKMARK:
    case REQUEST_FIND:
    case REQUEST_LOCATE:
    case REQUEST_SETRANGE:
    case REQUEST_RESETRANGE:
    case REQUEST_READNEXTRECORDBLOCK:
    case REQUEST_READPRIORRECORDBLOCK:
    case REQUEST_READFIRSTRECORDBLOCK:
    case REQUEST_READLASTRECORDBLOCK:
    case REQUEST_READABSOLUTERECORDBLOCK:
    case REQUEST_READBOOKMARKRECORDBLOCK:
    case REQUEST_REFRESHRECORDBLOCK:
    case REQUEST_TEXTINDEXPARAMS:
      return true;
    default:
      return false;
  }
}

// A key image of the cursor's active index; an empty item (allowed only
// where `mayBeMissing`) gives none.
std::vector<uint8_t> KeyImage(std::span<const uint8_t> item, const TDataCursor& cursor, bool mayBeMissing) {
  if (item.empty() && mayBeMissing) return {};
  if (item.size() != cursor.KeyLength()) RaiseError(KORVEX_REMOTEINVREQUEST);
  return std::vector<uint8_t>(item.begin(), item.end());
}

// A field count of a key: at most the fields an index can hold.
int32_t KeyFieldCount(int64_t count) {
  if (count < 0 || count > kMaxKeyFields) RaiseError(KORVEX_REMOTEINVREQUEST);
  return static_cast<int32_t>(count);
}

}  // namespace

uint32_t TServerThread::CheckedCount(int32_t count, const TDataCursor& cursor) {
  const size_t perRecord = size_t{cursor.RecordSize()} + cursor.GetBookmarkSize();
  if (count < 0 || static_cast<size_t>(count) > kMaxBlockBytes / (perRecord == 0 ? 1 : perRecord))
    RaiseError(KORVEX_REMOTEINVREQUEST);
  return static_cast<uint32_t>(count);
}

TDataCursor& TServerThread::RequestCursor(uint32_t right) { return *RequestCursorOf(right).first; }

void TServerThread::FreeCursorsOf(uint32_t databaseHandle) {
  auto& session = static_cast<TServerSession&>(*serving_);
  // Freed with their handles, so that no handle outlives its cursor.
  // A statement's result goes with its handle; the statement frees it.
  for (const TServerCursor& entry : session.Cursors.TakeIf(
           [&](const TServerCursor& c) { return c.DatabaseHandle == databaseHandle; }))
    if (entry.StatementHandle == 0 && TSafeObject::IsValid(static_cast<const TSafeObject*>(entry.Cursor)))
      delete entry.Cursor;
}

void TServerThread::ReadPosition(TDataCursor& cursor) {
  const std::span<const uint8_t> bookmark = request_.ReadItem();
  const bool bof = request_.ReadFlag();
  const bool eof = request_.ReadFlag();
  if (bookmark.size() != cursor.GetBookmarkSize()) RaiseError(KORVEX_REMOTEINVREQUEST);
  cursor.SyncPosition(bookmark.data(), bof, eof);
}

void TServerThread::WriteCursorState(TDataCursor& cursor) {
  reply_.WriteInt32(cursor.GetRecNo());
  reply_.WriteInt32(cursor.GetPhysicalRecNo());
  reply_.WriteInt32(cursor.GetRecordCount());
  reply_.WriteInt32(cursor.GetPhysicalRecordCount());
  reply_.WriteInt32(cursor.GetLastAutoInc());
  reply_.WriteDateTime(cursor.GetLastUpdated());
  reply_.WriteInt32(cursor.GetTableRecordCount());
  std::vector<uint8_t> bookmark(cursor.GetBookmarkSize());
  cursor.GetBookmark(bookmark.data());
  reply_.WriteItem(bookmark.data(), bookmark.size());
  reply_.WriteFlag(cursor.Bof());
  reply_.WriteFlag(cursor.Eof());
}

std::string TServerThread::TablePasswordForReply(const std::string& password) const {
  // A table's password goes back only where nobody can read it on the way:
  // on an enciphered connection whose key is not the one every installation
  // shares. Elsewhere the reply carries an empty text, and the engine asks
  // for a missing password again.
  const bool privateKey =
      server_.Settings().ServerEncryptionPassword != DefaultServerSettings().ServerEncryptionPassword;
  return encrypted_ && privateKey ? password : std::string();
}

bool TServerThread::IsFirstClientCursorOn(const TDataCursor& cursor) {
  // The client shares one description among its cursors on a table of a
  // database, so only its own cursors count here: not the cursors a
  // statement keeps on its source tables, nor the reference a live result
  // adds to its table.
  auto& session = static_cast<TServerSession&>(*serving_);
  bool first = true;
  session.Cursors.ForEach([&](uint32_t, const TServerCursor& entry) {
    const TDataCursor* other = entry.Cursor;
    if (other == &cursor || !TSafeObject::IsValid(static_cast<const TSafeObject*>(other)) || !other->IsOpen())
      return;
    if (&other->Table() == &cursor.Table()) first = false;
  });
  return first;
}

void TServerThread::WriteTableDescription(TDataCursor& cursor, bool mayWrite) {
  TTableFileHeader header;
  std::string password;
  cursor.GetDataHeader(header, password);
  reply_.WriteFlag(!mayWrite || cursor.ReadOnlyByTable());
  reply_.WriteFlag(false);  // the server's tables are on media that lock
  reply_.WriteItem(header.Bytes().data(), header.Bytes().size());
  if (clientVersion_ >= kTablePasswordVersion) reply_.WriteShortText(TablePasswordForReply(password));
  // The table's own fields: a live SQL result shows its own columns.
  const uint16_t fieldCount = header.GetU16(kDataFieldCountOffset);
  for (int number = 1; number <= fieldCount; ++number) {
    const TFieldDesc& field = cursor.GetTableFieldDesc(number);
    reply_.WriteItem(field.Bytes().data(), field.Bytes().size());
  }
  const TTableFileHeader::Image indexHeader = cursor.GetIndexHeader();
  reply_.WriteItem(indexHeader.data(), indexHeader.size());
  for (int i = 0; i <= cursor.GetSecondaryIndexCount(); ++i) {
    const TIndexDesc::Image& image = cursor.GetIndexDesc(i).Bytes();
    reply_.WriteItem(image.data(), image.size());
  }
  const TIndexDesc::Image& text = cursor.GetIndexDesc(31).Bytes();
  reply_.WriteItem(text.data(), text.size());
  const TTableFileHeader::Image blobHeader = cursor.Table().BlobFile().CopyHeader();
  reply_.WriteItem(blobHeader.data(), blobHeader.size());
}

void TServerThread::OpenCursor() {
  auto& session = static_cast<TServerSession&>(*serving_);
  const uint32_t handle = request_.ReadUInt32();
  TServerCursor& entry = session.Cursors.Get(handle);
  // A statement's result is open already, on the statement's table.
  if (entry.StatementHandle != 0 || !TSafeObject::IsValid(static_cast<const TSafeObject*>(entry.Cursor)))
    RaiseError(KORVEX_REMOTEINVREQUEST);
  TDataCursor& cursor = *entry.Cursor;
  const TServerDatabase& database = session.Databases.Get(entry.DatabaseHandle);
  // The read right before anything else.
  if (!HasRight(database.Rights, kRightRead))
    RaiseError(KORVEX_REMOTENOTAUTH, {.user = GetUserName(), .database = database.Name});
  const std::string tableName = request_.ReadShortText();
  const bool exclusive = request_.ReadFlag();
  const bool readOnly = request_.ReadFlag();
  // An exclusive open keeps every other writer out.
  if (exclusive && !HasRight(database.Rights, kWritingRights))
    RaiseError(KORVEX_REMOTENOTAUTH, {.user = GetUserName(), .database = database.Name});
  cursor.SetTableName(tableName);
  cursor.Modes.Exclusive = exclusive;
  cursor.Modes.ReadOnly = readOnly;
  cursor.OpenCursor();
  BeginReply(0);
  if (IsFirstClientCursorOn(cursor))
    WriteTableDescription(cursor, HasRight(database.Rights, kWritingRights));
  WriteCursorState(cursor);
  reply_.WriteUInt8(static_cast<uint8_t>(cursor.ActiveIndex().Number()));
}

bool TServerThread::ServeCursorRequest(uint16_t code) {
  auto& session = static_cast<TServerSession&>(*serving_);
  switch (code) {
    case REQUEST_CREATECURSOR: {
      const uint32_t databaseHandle = request_.ReadUInt32();
      TServerDatabase& database = session.Databases.Get(databaseHandle);
      auto cursor = std::make_unique<TDataCursor>(*database.Database, false);
      const uint32_t handle = session.Cursors.Add({.Cursor = cursor.get(), .DatabaseHandle = databaseHandle});
      cursor.release();  // the database owns it now
      BeginReply(0);
      reply_.WriteUInt32(handle);
      return true;
    }
    case REQUEST_OPENCURSOR:
      OpenCursor();
      return true;
    case REQUEST_CLOSECURSOR: {
      TDataCursor& cursor = RequestCursor();
      // A statement's result stays open while the statement lives.
      bool statementResult = false;
      session.Cursors.ForEach([&](uint32_t, const TServerCursor& entry) {
        statementResult = statementResult || (entry.Cursor == &cursor && entry.StatementHandle != 0);
      });
      if (statementResult) RaiseError(KORVEX_REMOTEINVREQUEST);
      cursor.CloseCursor();
      BeginReply(0);
      return true;
    }
    case REQUEST_FREECURSOR: {
      const uint32_t handle = request_.ReadUInt32();
      CheckCursorNotBusy(handle);
      // A statement's result lives as long as the statement.
      if (session.Cursors.Get(handle).StatementHandle != 0) RaiseError(KORVEX_REMOTEINVREQUEST);
      const TServerCursor entry = session.Cursors.Take(handle);
      if (TSafeObject::IsValid(static_cast<const TSafeObject*>(entry.Cursor))) delete entry.Cursor;
      BeginReply(0);
      return true;
    }
    default:
      break;
  }
  if (!IsCursorRequest(code)) return false;
  TDataCursor& cursor = RequestCursor();
  // Only an open cursor moves and reads.
  if (!cursor.IsOpen()) RaiseError(KORVEX_REMOTEINVREQUEST);
  switch (code) {
    case REQUEST_SETINDEXNAME: {
      ReadPosition(cursor);
      cursor.SetIndexName(request_.ReadShortText());
      break;
    }
    case REQUEST_SETTOBEGIN:
      cursor.SetToBegin();
      break;
    case REQUEST_SETTOEND:
      cursor.SetToEnd();
      break;
    case REQUEST_SETTORECNO:
      cursor.SetToRecNo(request_.ReadInt32());
      break;
    case REQUEST_GETCURRECORD: {
      ReadPosition(cursor);
      const std::span<const uint8_t> image = request_.ReadItem();
      if (image.size() != cursor.RecordSize()) RaiseError(KORVEX_REMOTEINVREQUEST);
      const bool lock = request_.ReadFlag();
      std::vector<uint8_t> record(image.begin(), image.end());
      const uint16_t result = cursor.GetCurrentRecord(record.data(), lock);
      BeginReply(0);
      reply_.WriteUInt16(result);
      WriteCursorState(cursor);
      reply_.WriteItem(record.data(), record.size());
      return true;
    }
    case REQUEST_GETNEXTRECORD:
    case REQUEST_GETPRIORRECORD:
      ReadRecords(cursor, code);
      return true;
    case REQUEST_REFRESH:
      ReadPosition(cursor);
      cursor.Refresh();
      break;
    case REQUEST_SETTOBOOKMARK: {
      const std::span<const uint8_t> bookmark = request_.ReadItem();
      if (bookmark.size() != cursor.GetBookmarkSize()) RaiseError(KORVEX_REMOTEINVREQUEST);
      const std::vector<uint8_t> copy(bookmark.begin(), bookmark.end());
      const bool keepEnds = request_.ReadFlag();
      // A client holds no read bracket of the server's: the cursor always
      // opens its own, whatever the second flag says.
      request_.ReadFlag();
      const bool found = cursor.SetToBookmark(copy.data(), keepEnds, /*inReadBracket=*/false);
      BeginReply(0);
      reply_.WriteFlag(found);
      WriteCursorState(cursor);
      return true;
    }
    case REQUEST_RESETRANGE:
      ReadPosition(cursor);
      cursor.ResetRange();
      break;
    case REQUEST_TEXTINDEXPARAMS: {
      cursor.LoadTextIndexParams();
      const TLocaleStringList& stopWords = cursor.GetStopWords();
      BeginReply(0);
      reply_.WriteInt32(stopWords.Count());
      for (int i = 0; i < stopWords.Count(); ++i) reply_.WriteShortText(stopWords[i]);
      reply_.WriteShortText(CharSetToString(cursor.GetSpaceChars()));
      reply_.WriteShortText(CharSetToString(cursor.GetIncludeChars()));
      return true;
    }
    case REQUEST_SETTOCURSOR: {
      ReadPosition(cursor);
      TDataCursor& other = RequestCursor();
      // Only an open cursor of the same table: its position is a key of
      // that table's index.
      if (!other.IsOpen() || &other.Table() != &cursor.Table()) RaiseError(KORVEX_REMOTEINVREQUEST);
      ReadPosition(other);
      cursor.SetToCursor(other);
      break;
    }
    case REQUEST_FIND: {
      ReadPosition(cursor);
      const std::vector<uint8_t> key = KeyImage(request_.ReadItem(), cursor, false);
      const uint32_t partialLength = request_.ReadUInt32();
      if (partialLength > 0xFFFF) RaiseError(KORVEX_REMOTEINVREQUEST);
      const bool nearest = request_.ReadFlag();
      const int32_t fieldCount = KeyFieldCount(request_.ReadUInt16());
      const bool wantRecord = request_.ReadFlag();
      std::vector<uint8_t> record(cursor.RecordSize());
      const bool found = cursor.FindKey(true, key.data(), fieldCount, nearest,
                                        static_cast<uint16_t>(partialLength), record.data());
      BeginReply(0);
      reply_.WriteFlag(found);
      WriteCursorState(cursor);
      if (wantRecord) reply_.WriteItem(record.data(), record.size());
      return true;
    }
    case REQUEST_LOCATE: {
      ReadPosition(cursor);
      const uint16_t fieldCount = request_.ReadUInt16();
      const std::span<const uint8_t> numberItem = request_.ReadItem();
      const std::span<const uint8_t> values = request_.ReadItem();
      if (fieldCount < 1 || fieldCount > TDataCursor::kMaxLocateFields || numberItem.size() != 2 * size_t{TDataCursor::kMaxLocateFields} ||
          values.size() != cursor.RecordSize())
        RaiseError(KORVEX_REMOTEINVREQUEST);
      std::vector<int16_t> numbers(fieldCount);
      for (size_t i = 0; i < numbers.size(); ++i)
        numbers[i] = static_cast<int16_t>(varnis::platform::DecodeFixed16(numberItem.data() + 2 * i));
      const std::vector<uint8_t> image(values.begin(), values.end());
      const bool caseInsensitive = request_.ReadFlag();
      const uint16_t partialLength = request_.ReadUInt16();
      const bool wantRecord = request_.ReadFlag();
      std::vector<uint8_t> record(cursor.RecordSize());
      const bool found = cursor.Locate(fieldCount, numbers.data(), image.data(), caseInsensitive, partialLength,
                                       record.data());
      BeginReply(0);
      reply_.WriteFlag(found);
      WriteCursorState(cursor);
      if (wantRecord) reply_.WriteItem(record.data(), record.size());
      return true;
    }
    case REQUEST_SETRANGE: {
      ReadPosition(cursor);
      const std::vector<uint8_t> start = KeyImage(request_.ReadItem(), cursor, true);
      const int32_t startCount = KeyFieldCount(request_.ReadInt32());
      const std::vector<uint8_t> end = KeyImage(request_.ReadItem(), cursor, true);
      const int32_t endCount = KeyFieldCount(request_.ReadInt32());
      cursor.SetRange(true, start.empty() ? nullptr : start.data(), startCount,
                      end.empty() ? nullptr : end.data(), endCount);
      break;
    }
    case REQUEST_REFRESHRECORDBLOCK: {
      const uint32_t n = CheckedCount(request_.ReadInt32(), cursor);
      const std::span<const uint8_t> recordItem = request_.ReadItem();
      const std::span<const uint8_t> bookmarkItem = request_.ReadItem();
      // The items hold exactly the count's records and bookmarks.
      if (recordItem.size() != size_t{n} * cursor.RecordSize() ||
          bookmarkItem.size() != size_t{n} * cursor.GetBookmarkSize())
        RaiseError(KORVEX_REMOTEINVREQUEST);
      std::vector<uint8_t> records(recordItem.begin(), recordItem.end());
      std::vector<uint8_t> bookmarks(bookmarkItem.begin(), bookmarkItem.end());
      cursor.RefreshRecordBlock(n, records.data(), bookmarks.data());
      BeginReply(0);
      WriteCursorState(cursor);
      reply_.WriteItem(records.data(), records.size());
      reply_.WriteItem(bookmarks.data(), bookmarks.size());
      return true;
    }
    default:
      ReadRecordBlock(cursor, code);
      return true;
  }
  BeginReply(0);
  WriteCursorState(cursor);
  return true;
}

void TServerThread::ReadRecords(TDataCursor& cursor, uint16_t code) {
  ReadPosition(cursor);
  const uint32_t count = CheckedCount(request_.ReadInt32(), cursor);
  // Read ahead, the cursor stands beyond the record the client shows: the
  // client's next position is taken again (SyncPosition).
  if (count > 1) cursor.SetPositionSynced(false);
  BeginReply(0);
  std::vector<uint8_t> record(cursor.RecordSize());
  // A group: its result, a whole cursor state and the record, each item with
  // its length. The walk stops before a group the reply could not carry:
  // the client takes the groups it got and asks again from where it stands.
  const size_t groupBytes = size_t{96} + cursor.GetBookmarkSize() + cursor.RecordSize();
  for (uint32_t i = 0; i < count; ++i) {
    if (i > 0 && MessageTotalLength(reply_.PayloadLength() + groupBytes) > reply_.MaxSize()) break;
    const uint16_t result = code == REQUEST_GETNEXTRECORD ? cursor.GetNextRecord(record.data())
                                                          : cursor.GetPriorRecord(record.data());
    reply_.WriteUInt16(result);
    WriteCursorState(cursor);
    reply_.WriteItem(record.data(), record.size());
    if (result != 0) break;
  }
}

void TServerThread::ReadRecordBlock(TDataCursor& cursor, uint16_t code) {
  int32_t recordNumber = 0;
  int32_t offset = 0;
  std::vector<uint8_t> bookmark;
  bool restore = false;
  if (code == REQUEST_READABSOLUTERECORDBLOCK) recordNumber = request_.ReadInt32();
  if (code == REQUEST_READBOOKMARKRECORDBLOCK) {
    offset = request_.ReadInt32();
    const std::span<const uint8_t> item = request_.ReadItem();
    if (item.size() != cursor.GetBookmarkSize()) RaiseError(KORVEX_REMOTEINVREQUEST);
    bookmark.assign(item.begin(), item.end());
    restore = request_.ReadFlag();
  }
  uint32_t n = CheckedCount(request_.ReadInt32(), cursor);
  std::vector<uint8_t> records(size_t{n} * cursor.RecordSize());
  std::vector<uint8_t> bookmarks(size_t{n} * cursor.GetBookmarkSize());
  uint16_t result = 0;
  switch (code) {
    case REQUEST_READNEXTRECORDBLOCK:
      result = cursor.ReadNextRecordBlock(n, records.data(), bookmarks.data());
      break;
    case REQUEST_READPRIORRECORDBLOCK:
      result = cursor.ReadPriorRecordBlock(n, records.data(), bookmarks.data());
      break;
    case REQUEST_READFIRSTRECORDBLOCK:
      result = cursor.ReadFirstRecordBlock(n, records.data(), bookmarks.data());
      break;
    case REQUEST_READLASTRECORDBLOCK:
      result = cursor.ReadLastRecordBlock(n, records.data(), bookmarks.data());
      break;
    case REQUEST_READABSOLUTERECORDBLOCK:
      result = cursor.ReadAbsoluteRecordBlock(recordNumber, n, records.data(), bookmarks.data());
      break;
    case REQUEST_READBOOKMARKRECORDBLOCK:
      result = cursor.ReadBookmarkRecordBlock(offset, bookmark.data(), restore, n, records.data(),
                                              bookmarks.data());
      break;
    default:
      RaiseError(KORVEX_REMOTEINVREQUEST);
  }
  BeginReply(0);
  reply_.WriteUInt16(result);
  WriteCursorState(cursor);
  reply_.WriteUInt32(n);
  reply_.WriteItem(records.data(), size_t{n} * cursor.RecordSize());
  reply_.WriteItem(bookmarks.data(), size_t{n} * cursor.GetBookmarkSize());
}

}  // namespace korvex
