// Bookmarks of the cursor, positioning on another cursor's record and the
// server's synchronisation with a client's position.
#include <cstring>
#include <optional>

#include "engine/core/data_cursor.h"
#include "engine/support/engine_error.h"
#include "platform/core/byte_codec.h"

namespace korvex {

using varnis::platform::DecodeFixed32;
using varnis::platform::EncodeFixed32;

// The bookmark takes one of three forms: the stored remote key, the encoded record number in
// physical order, or the current index key. Without a current key it is zero-filled, so later byte
// comparisons see defined contents.
void TDataCursor::GetBookmark(uint8_t* bookmark) const {
  if (IsRemote()) return (void)std::memcpy(bookmark, remoteKey_.data(), remoteKey_.size());
  if (index_.IsPhysicalOrder()) {
    EncodeFixed32(bookmark, static_cast<uint32_t>(GetPhysicalRecNo()));
    return;
  }
  if (!GetCurrentKey(bookmark)) ClearBookmark(bookmark);
}

void TDataCursor::ClearBookmark(uint8_t* bookmark) const { std::memset(bookmark, 0, GetBookmarkSize()); }

// Record numbers are decoded and compared as signed values; comparing instead of subtracting
// cannot overflow.
int TDataCursor::CompareBookmarks(const uint8_t* a, const uint8_t* b) const {
  if (!index_.IsPhysicalOrder()) return CompareKeys(a, b, index_.KeySize());
  const auto left = static_cast<int32_t>(DecodeFixed32(a));
  const auto right = static_cast<int32_t>(DecodeFixed32(b));
  return left > right ? 1 : (left < right ? -1 : 0);
}

// With keepEnds a local call returns true wherever it lands; otherwise the result says whether the
// new position's bookmark equals the requested one.
bool TDataCursor::SetToBookmark(const uint8_t* bookmark, bool keepEnds, bool inReadBracket) {
  if (IsRemote()) return RemoteSetToBookmark(bookmark, keepEnds);
  std::optional<ReadScope> read;
  // The optional keeps the bracket open until return; a caller already inside one passes
  // inReadBracket.
  if (!inReadBracket) read.emplace(*this);
  if (index_.IsPhysicalOrder()) {
    const bool bof = bof_, eof = eof_;
    SetToPhysicalRecNo(static_cast<int32_t>(DecodeFixed32(bookmark)));
    ReadCurrentRecord(kReadAheadForward);
    SkipToVisibleRecord(kReadAheadForward);
    // When both flags are set after the skip, they stay, so the saved pair cannot hide that no
    // record was found.
    if (keepEnds && !(bof_ && eof_)) {
      bof_ = bof;
      eof_ = eof;
    }
  } else {
    SearchKey(bookmark, true, keepEnds);
    ReadCurrentRecord(kReadAheadForward);
  }
  if (keepEnds) return true;
  TKeyBuffer now;
  GetBookmark(now.data());
  return std::memcmp(now.data(), bookmark, GetBookmarkSize()) == 0;
}

void TDataCursor::SetToCursor(const TDataCursor& other) {
  if (IsRemote()) return RemoteSetToCursor(other);
  ReadScope read(*this);
  if (index_.IsPhysicalOrder()) {
    const int32_t number = other.GetPhysicalRecNo();
    SetToPhysicalRecNo(number);
    ReadCurrentRecord(kReadAheadForward);
    if (number == 0 || GetPhysicalRecNo() != number) RaiseTableError(KORVEX_RECNOTFOUND);
    return;
  }
  TKeyBuffer key{};
  // The key is built from the other cursor's record for this cursor's index.
  BuildKey(other.CurrentRecord().data(), key.data());
  bool found = SearchKey(key.data(), false, false);
  ReadCurrentRecord(kReadAheadForward);
  found = found && CurrentRecordMatchesKey(key.data(), index_.KeySize());
  // The cursor has already moved when this is raised.
  if (!found) RaiseTableError(KORVEX_RECNOTFOUND);
}

void TDataCursor::SyncPosition(const uint8_t* key, bool bof, bool eof) {
  if (positionSynced_) return;
  positionSynced_ = true;
  // Set before the move, because SetToBookmark with keepEnds saves and restores these flags in
  // physical order: a client's eof survives the repositioning.
  bof_ = bof;
  eof_ = eof;
  TKeyBuffer own;
  GetBookmark(own.data());
  if (std::memcmp(own.data(), key, GetBookmarkSize()) != 0) SetToBookmark(key, true, false);
}

}  // namespace korvex
