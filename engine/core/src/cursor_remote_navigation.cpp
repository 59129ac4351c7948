// The remote cursor's navigation and reading: moves, record reads with the
// read-ahead of kept replies, bookmarks, key searches and ranges, the
// active index and the text-index parameters. Each is one request; its
// reply ends with the cursor state, which the mirror takes over.
#include "engine/core/data_cursor.h"
#include "engine/core/data_table.h"
#include "engine/core/database.h"
#include "engine/core/remote_request.h"
#include "engine/core/request_codes.h"
#include "engine/support/engine_error.h"
#include "engine/support/text_helpers.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace korvex {

namespace {

// Requests that leave a kept read-ahead reply in force.
bool KeepsReadAhead(uint16_t code) {
  switch (code) {
    case 310: case 320:                                // flushes
    case 400: case 410: case 420: case 430: case 440:  // data header, unlocks, semaphores
    case 640: case 650: case 660: case 670: case 680: case 690: case 700:  // BLOBs
    case 710:                                          // text-index parameters
    case 720: case 730:                                // filter additions
    case 780:                                          // callback answers
      return true;
    default:
      return false;
  }
}

// The longest stop word or character set text the server sends.
constexpr size_t kParamTextMax = 65536;

}  // namespace

void TDataCursor::NoteRemoteRequest(uint16_t code) {
  if (KeepsReadAhead(code)) return;
  lastRemoteCode_ = code;
  keptRecords_.clear();
}

bool TDataCursor::NeedRemoteRequest(uint16_t code) const { return keptRecords_.empty() || lastRemoteCode_ != code; }

void TDataCursor::RemoteMoveTo(uint16_t code, const std::function<void(TRemoteMessage&)>& more) {
  TRemoteExchange exchange(*this, code);
  if (more) more(exchange.Request());
  ReadRemoteState(exchange.Send());
}

void TDataCursor::RemotePositionedRequest(uint16_t code, const std::function<void(TRemoteMessage&)>& more) {
  RemoteMoveTo(code, [this, &more](TRemoteMessage& request) {
    WriteRemotePosition(request);
    if (more) more(request);
  });
}

bool TDataCursor::RemoteSetToRecNo(int32_t n) {
  RemoteMoveTo(REQUEST_SETTORECNO, [n](TRemoteMessage& request) { request.WriteInt32(n); });
  // As a local cursor answers: whether the record number was reached.
  return remoteRecNo_ == n;
}

// ---- Records ------------------------------------------------------------------------------

uint16_t TDataCursor::DeliverRemoteRecord(uint16_t result, std::span<const uint8_t> record, uint8_t* buffer) {
  if (record.size() != recordSize_) RaiseError(KORVEX_REMOTEINVREQUEST);
  record_.assign(record.begin(), record.end());
  if (buffer != nullptr) {
    if (result == kRecordDelivered)
      std::memcpy(buffer, record.data(), record.size());
    else
      ClearRecordBuffer(buffer);
  }
  return result;
}

void TDataCursor::RemoteMoveToEnd(bool end) { RemoteMoveTo(end ? REQUEST_SETTOEND : REQUEST_SETTOBEGIN); }

uint16_t TDataCursor::RemoteStepRecord(bool forward, uint8_t* buffer) {
  const uint16_t code = forward ? REQUEST_GETNEXTRECORD : REQUEST_GETPRIORRECORD;
  if (NeedRemoteRequest(code)) {
    TRemoteExchange exchange(*this, code);
    WriteRemotePosition(exchange.Request());
    exchange.Request().WriteInt32(readAheadCount_);
    TRemoteMessage& reply = exchange.Send();
    // The server stops after the first group that is not a record. The
    // groups are kept only once the whole reply has been read: a damaged
    // group leaves nothing of the reply to be served later.
    decltype(keptRecords_) groups;
    while (!reply.AtEnd() && groups.size() < static_cast<size_t>(readAheadCount_)) {
      RemoteRecordGroup group;
      group.Result = reply.ReadUInt16();
      group.State = DecodeRemoteState(reply);
      const std::span<const uint8_t> record = reply.ReadItem();
      if (record.size() != recordSize_) RaiseError(KORVEX_REMOTEINVREQUEST);
      group.Record.assign(record.begin(), record.end());
      groups.push_back(std::move(group));
    }
    if (groups.empty()) RaiseError(KORVEX_UNCOMPRESS);
    keptRecords_ = std::move(groups);
  }
  RemoteRecordGroup group = std::move(keptRecords_.front());
  keptRecords_.pop_front();
  // Nothing is read beyond a group that ended the walk.
  if (group.Result != kRecordDelivered) keptRecords_.clear();
  ApplyRemoteState(std::move(group.State));
  return DeliverRemoteRecord(group.Result, group.Record, buffer);
}

uint16_t TDataCursor::RemoteGetCurrentRecord(uint8_t* buffer, bool lock) {
  TRemoteExchange exchange(*this, REQUEST_GETCURRECORD);
  WriteRemotePosition(exchange.Request());
  // The caller's copy, whose hash the server compares when an edit starts.
  std::vector<uint8_t> copy(recordSize_, 0);
  if (buffer != nullptr)
    std::memcpy(copy.data(), buffer, recordSize_);
  else
    std::copy_n(record_.begin(), std::min<size_t>(record_.size(), recordSize_), copy.begin());
  exchange.Request().WriteItem(copy.data(), copy.size());
  exchange.Request().WriteFlag(lock);
  // Locking, the read takes the edit's lock: asked again after a lost
  // reply, the server would refuse the lock its cursor already holds.
  if (lock) exchange.Client().MarkRequestChanges();
  TRemoteMessage& reply = exchange.Send();
  const uint16_t result = reply.ReadUInt16();
  RemoteState state = DecodeRemoteState(reply);
  const std::span<const uint8_t> record = reply.ReadItem();
  // A damaged record changes nothing of the cursor.
  if (record.size() != recordSize_) RaiseError(KORVEX_REMOTEINVREQUEST);
  ApplyRemoteState(std::move(state));
  const uint16_t delivered = DeliverRemoteRecord(result, record, buffer);
  // The server holds the edit's lock; here the before-image of the edit.
  if (lock && result == kRecordDelivered) beforeImage_ = record_;
  return delivered;
}

// ---- Bookmarks ----------------------------------------------------------------------------

bool TDataCursor::RemoteSetToBookmark(const uint8_t* bookmark, bool keepEnds) {
  TRemoteExchange exchange(*this, REQUEST_SETTOBOOKMARK);
  exchange.Request().WriteItem(bookmark, GetBookmarkSize());
  exchange.Request().WriteFlag(keepEnds);
  exchange.Request().WriteFlag(false);  // the server's cursor takes its own read access
  TRemoteMessage& reply = exchange.Send();
  const bool found = reply.ReadFlag();
  ReadRemoteState(reply);
  return found;
}

void TDataCursor::RemoteSetToCursor(const TDataCursor& other) {
  // Only another remote cursor of the same session names a server cursor.
  if (!other.IsRemote() || &other.GetSession() != &GetSession() || !other.IsOpen())
    RaiseTableError(KORVEX_RECNOTFOUND);
  RemotePositionedRequest(REQUEST_SETTOCURSOR, [&other](TRemoteMessage& request) {
    request.WriteUInt32(other.RemoteHandle());
    other.WriteRemotePosition(request);
  });
}

// ---- Active index -------------------------------------------------------------------------

void TDataCursor::RemoteSelectIndex(int number) {
  // The server has no request for physical order.
  if (number < 0 || number > Index().GetIndexCount())
    RaiseTableError(KORVEX_REMOTEUNKNOWN, "A remote cursor cannot change to physical record order");
  const std::string name = Index().GetIndexDesc(number).Name();
  TRemoteExchange exchange(*this, REQUEST_SETINDEXNAME);
  // The position is the one in the old order, as the server's cursor has it.
  WriteRemotePosition(exchange.Request());
  exchange.Request().WriteShortText(name);
  TRemoteMessage& reply = exchange.Send();
  RemoteState state = DecodeRemoteState(reply);
  ClearRangeState();
  SelectIndexOrOrder(number);
  ApplyRemoteState(std::move(state));
}

// ---- Keys and ranges ----------------------------------------------------------------------

bool TDataCursor::RemoteFindKey(bool keyIsImage, const uint8_t* keyOrRecord, int32_t fieldCount, bool nearest,
                                uint16_t partialLength, uint8_t* outRecord) {
  TKeyBuffer key{};
  const size_t K = index_.KeySize();
  if (keyIsImage)
    std::memcpy(key.data(), keyOrRecord, K);
  else
    BuildKey(keyOrRecord, key.data());
  TRemoteExchange exchange(*this, REQUEST_FIND);
  WriteRemotePosition(exchange.Request());
  exchange.Request().WriteItem(key.data(), K);
  exchange.Request().WriteUInt32(partialLength);
  exchange.Request().WriteFlag(nearest);
  exchange.Request().WriteUInt16(static_cast<uint16_t>(std::clamp<int32_t>(fieldCount, 0, 0xFFFF)));
  exchange.Request().WriteFlag(outRecord != nullptr);
  // A nearest search delivers the record it ends on, found or not.
  return ReadRemoteSearchReply(exchange.Send(), outRecord, true);
}

bool TDataCursor::ReadRemoteSearchReply(TRemoteMessage& reply, uint8_t* outRecord, bool deliverMissing) {
  const bool found = reply.ReadFlag();
  RemoteState state = DecodeRemoteState(reply);
  std::span<const uint8_t> record;
  if (outRecord != nullptr) {
    record = reply.ReadItem();
    if (record.size() != recordSize_) RaiseError(KORVEX_REMOTEINVREQUEST);
  }
  ApplyRemoteState(std::move(state));
  if (outRecord != nullptr && (found || deliverMissing)) DeliverRemoteRecord(kRecordDelivered, record, outRecord);
  return found;
}

void TDataCursor::RemoteSetRange(bool keysAreImages, const uint8_t* start, int32_t startFieldCount,
                                 const uint8_t* end, int32_t endFieldCount) {
  const size_t K = index_.KeySize();
  const auto writeKey = [&](TRemoteMessage& request, const uint8_t* source, int32_t count) {
    if (source == nullptr) {
      request.WriteItem(nullptr, 0);  // no bound on this side
    } else if (keysAreImages) {
      request.WriteItem(source, K);
    } else {
      TKeyBuffer key{};
      BuildKey(source, key.data());
      request.WriteItem(key.data(), K);
    }
    request.WriteInt32(count);
  };
  RemotePositionedRequest(REQUEST_SETRANGE, [&](TRemoteMessage& request) {
    writeKey(request, start, startFieldCount);
    writeKey(request, end, endFieldCount);
  });
  rangeActive_ = true;
}

void TDataCursor::RemoteResetRange() {
  RemotePositionedRequest(REQUEST_RESETRANGE);
  ClearRangeState();
}

// ---- Text-index parameters ----------------------------------------------------------------

void TDataCursor::LoadRemoteTextIndexParams() {
  TRemoteExchange exchange(*this, REQUEST_TEXTINDEXPARAMS);
  TRemoteMessage& reply = exchange.Send();
  // The count is not trusted for any allocation: each word is an item.
  // Nothing is taken over before the whole reply has been read.
  const int32_t count = reply.ReadInt32();
  std::vector<std::string> words;
  for (int32_t i = 0; i < count; ++i) words.push_back(reply.ReadShortText());
  auto spaces = StringToCharSet(reply.ReadLongText(kParamTextMax));
  auto includes = StringToCharSet(reply.ReadLongText(kParamTextMax));
  stopWords_.Clear();
  stopWords_.SetLocaleID(localeId_);
  for (std::string& word : words) stopWords_.Add(std::move(word));
  spaceChars_ = std::move(spaces);
  includeChars_ = std::move(includes);
  paramsLoaded_ = true;
  paramsDirty_ = false;
}

}  // namespace korvex
