// The cursor's thin layer over record slots, index pages and the bytes of
// a record buffer. Callers hold the table's write lock for every change;
// the slots and pages are taken without asking about foreign changes (the
// write lock has already resynchronised).
#include <algorithm>
#include <cstring>

#include "engine/core/data_cursor.h"
#include "engine/support/engine_error.h"
#include "platform/core/byte_codec.h"

namespace korvex {

using varnis::platform::DecodeFixed32;
using varnis::platform::EncodeFixed32;

// ---- Record slots ---------------------------------------------------------------------------

TRecord* TDataCursor::AllocRecordSlot(int32_t& number) {
  TRecord* record = nullptr;
  Data().TakeRecordSlot(nullptr, number, record);
  // Stamps the slot's own number into the record before the caller sees it. The pointer comes back
  // still held, to be handed back through ReleaseRecord.
  record->SetOwnNumber(number);
  return record;
}

// Slots are numbered from 1. Normally the data file itself takes the slot back; for a cached copy
// only the record's status changes, so the slot is not offered for reuse.
void TDataCursor::FreeRecordSlot(int32_t number) {
  if (!Modes.CachedCopy) {
    Data().FreeRecordSlot(nullptr, number);
    return;
  }
  // A cached copy keeps its freed slots out of the free list.
  if (number < 1 || static_cast<uint32_t>(number) > Data().UnitCount()) RaiseTableError(KORVEX_FILECORRUPT);
  TBuffer* buffer = nullptr;
  Data().GetBuffer(nullptr, 0, static_cast<uint32_t>(number), false, TBufferedFile::kNoDirection, buffer);
  auto* record = static_cast<TRecord*>(buffer);
  record->SetStatus(kRecordDeleted);
  Data().ReleaseBuffer(record);
}

void TDataCursor::ReleaseRecord(TRecord* record) { Data().ReleaseBuffer(record); }

void TDataCursor::ReadRecord(int32_t number, std::vector<uint8_t>& buffer, bool ownNumber) {
  TDataFile& data = Data();
  // The sign is tested first because a negative number cast to unsigned would turn into a huge
  // one.
  if (number < 1 || static_cast<uint32_t>(number) > data.UnitCount()) RaiseTableError(KORVEX_FILECORRUPT);
  TBuffer* unit = nullptr;
  data.GetBuffer(nullptr, 0, static_cast<uint32_t>(number), false, TBufferedFile::kNoDirection, unit);
  // Sized for the larger of the two record sizes and zeroed first, so bytes the unit does not
  // supply read as zero. With recordSize_ 120 and a file record size and unit of 100 bytes, 100
  // are copied and the last 20 stay 0.
  buffer.assign(std::max<size_t>(recordSize_, data.RecordSize()), 0);
  std::memcpy(buffer.data(), unit->Data(), std::min<size_t>(data.RecordSize(), unit->Size()));
  data.ReleaseBuffer(unit);
  // The number goes into the caller's copy, not the cached unit. It shares its four bytes with the
  // next-free link, so a record that is not in use keeps what was stored there.
  if (ownNumber && !Modes.CachedCopy && buffer[kRecordStatusOffset] == kRecordInUse)
    SetRecordNo(buffer.data(), number);
}

// ---- Index pages --------------------------------------------------------------------------

TPage* TDataCursor::AllocIndexPage() {
  TPage* page = nullptr;
  Index().AllocatePage(nullptr, index_.Number(), page);
  return page;
}

TPage* TDataCursor::AllocTextParamPage() {
  TPage* page = nullptr;
  Index().AllocatePage(nullptr, kTextIndexNumber, page);
  return page;
}

// Gives the page back to the index file, whereas ReleaseIndexPage only ends the hold on its
// buffer.
void TDataCursor::FreeIndexPage(TPage& page) { Index().FreePage(page); }

void TDataCursor::ReleaseIndexPage(TPage* page) { Index().ReleaseBuffer(page); }

TPage* TDataCursor::ReadIndexPage(int32_t number) {
  if (number <= 0 || !Index().IsValidPage(number)) RaiseCorrupt();
  TBuffer* buffer = nullptr;
  // In physical order the cursor has no index of its own to name, so kNoIndexNumber is passed
  // instead.
  Index().GetBuffer(nullptr, index_.IsPhysicalOrder() ? kNoIndexNumber : index_.Number(),
                    static_cast<uint32_t>(number), false, TBufferedFile::kNoDirection, buffer);
  return static_cast<TPage*>(buffer);
}

int32_t TDataCursor::GetRootPage() const { return Index().GetRootPage(index_.Number()); }
void TDataCursor::SetRootPage(int32_t page) { Index().SetRootPage(index_.Number(), page); }
// Kept in the data root entry of the text index, apart from its tree root. Zero means no parameter
// chain is stored, and the loader then uses the defaults.
int32_t TDataCursor::GetTextParamPage() const { return Index().GetDataRootPage(kTextIndexNumber); }
void TDataCursor::SetTextParamPage(int32_t page) { Index().SetDataRootPage(kTextIndexNumber, page); }
int32_t TDataCursor::GetFreeIndexPage() const { return Index().GetFirstFreePage(); }
void TDataCursor::SetFreeIndexPage(int32_t page) { Index().SetFirstFreePage(page); }

void TDataCursor::PushPath() {
  // Tested before the increment, so depth_ cannot pass kMaxTreeDepth; a descent through pages
  // linked in a loop ends as a corruption error.
  if (depth_ >= kMaxTreeDepth) RaiseCorrupt();
  ++depth_;
}

// ---- Record bytes -----------------------------------------------------------------------------

int32_t TDataCursor::GetRecordNo(const uint8_t* record) {
  return static_cast<int32_t>(DecodeFixed32(record + kRecordNextFreeOffset));
}

void TDataCursor::SetRecordNo(uint8_t* record, int32_t number) {
  EncodeFixed32(record + kRecordNextFreeOffset, static_cast<uint32_t>(number));
}

int32_t TDataCursor::GetRecordID(const uint8_t* record) {
  return static_cast<int32_t>(DecodeFixed32(record + kRecordIdOffset));
}

void TDataCursor::SetRecordID(uint8_t* record, int32_t id) {
  EncodeFixed32(record + kRecordIdOffset, static_cast<uint32_t>(id));
}

TMD5Digest TDataCursor::GetRecordHash(const uint8_t* record) {
  TMD5Digest hash{};
  std::memcpy(hash.data(), record + kRecordHashOffset, hash.size());
  return hash;
}

void TDataCursor::SetRecordHash(uint8_t* record, const TMD5Digest& hash) {
  std::memcpy(record + kRecordHashOffset, hash.data(), hash.size());
}

}  // namespace korvex
