// BLOB access through the cursor: the handle table of open BLOB buffers,
// opening, sharing, reading, writing and freeing them, and the BLOB steps
// of the record writes.
//
// A BLOB field's value in a record buffer is a NULL byte, a 32-bit
// reference and a 32-bit revision stamp. The reference is 0 (no chain), the
// first block of the chain, or, while the BLOB is open, the negated handle
// of its buffer. A handle is (generation << 8) | (slot + 1): the slot of the
// handle table and a generation drawn from one counter of the process each
// time a slot is filled. A handle that outlived its buffer, or came from
// another cursor, finds a slot whose generation differs (or none) and is
// refused; nothing is ever looked up by address.
//
// The buffer keeps the plain contents at all times. Compressing for the
// file happens in a separate buffer, so an open buffer reads the same
// after its record was written as before.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/core/blob_file.h"
#include "engine/core/data_cursor.h"
#include "engine/core/data_table.h"
#include "engine/core/engine.h"
#include "engine/core/lock_file.h"
#include "engine/core/src/cursor_record_fields.h"
#include "engine/support/engine_error.h"
#include "engine/support/field_types.h"
#include "platform/core/byte_codec.h"

namespace korvex {

namespace {

using varnis::platform::DecodeFixed32;
using varnis::platform::EncodeFixed32;

constexpr uint32_t kSlotBits = 8;
constexpr uint32_t kSlotMask = (1u << kSlotBits) - 1;
// Generations stay below 2^23, so a handle stays a positive 31-bit number.
constexpr uint32_t kGenerationLimit = 1u << 23;

uint32_t DrawGeneration() {
  static std::atomic<uint32_t> next{1};
  uint32_t generation = next.fetch_add(1, std::memory_order_relaxed) % kGenerationLimit;
  if (generation == 0) generation = next.fetch_add(1, std::memory_order_relaxed) % kGenerationLimit;
  return generation == 0 ? 1 : generation;
}

uint16_t At(const TFieldDesc& desc) { return recordfields::Offset(desc); }
int32_t ReferenceIn(const uint8_t* record, const TFieldDesc& desc) {
  return static_cast<int32_t>(DecodeFixed32(record + At(desc) + 1));
}
void SetReference(uint8_t* record, const TFieldDesc& desc, int32_t reference) {
  EncodeFixed32(record + At(desc) + 1, static_cast<uint32_t>(reference));
}
int32_t StampIn(const uint8_t* record, const TFieldDesc& desc) {
  return static_cast<int32_t>(DecodeFixed32(record + At(desc) + 5));
}
void SetStamp(uint8_t* record, const TFieldDesc& desc, int32_t stamp) {
  EncodeFixed32(record + At(desc) + 5, static_cast<uint32_t>(stamp));
}
// The bytes of a BLOB field in a record: NULL byte, reference, stamp.
constexpr size_t kBlobFieldBytes = 9;

}  // namespace

// ---- Handle table ---------------------------------------------------------------------------

bool TDataCursor::HasBlobFile() const { return shared_ != nullptr && shared_->HasBlobFields(); }

const TFieldDesc& TDataCursor::BlobFieldDesc(int field, bool isTableField) {
  const TFieldDesc& desc = isTableField ? GetTableFieldDesc(field) : GetFieldDesc(field);
  if (desc.Type() != kFieldBlob) RaiseTableError(KORVEX_INVALIDBLOBHANDLE);
  return desc;
}

int32_t TDataCursor::HandleOf(uint16_t slot) const {
  return static_cast<int32_t>((blobSlots_[slot].generation << kSlotBits) | (slot + 1u));
}

TBlobBuffer* TDataCursor::FindOpenBlob(int32_t reference, uint16_t* slot) const {
  if (reference >= 0) return nullptr;
  const uint32_t handle = static_cast<uint32_t>(-static_cast<int64_t>(reference));
  const uint32_t index = handle & kSlotMask;
  if (index == 0 || index > blobSlots_.size()) return nullptr;
  const BlobSlot& entry = blobSlots_[index - 1];
  if (entry.buffer == nullptr || entry.generation != (handle >> kSlotBits)) return nullptr;
  if (slot != nullptr) *slot = static_cast<uint16_t>(index - 1);
  return entry.buffer.get();
}

TBlobBuffer& TDataCursor::ResolveBlobHandle(const TFieldDesc& desc, const uint8_t* record, uint16_t* slot) {
  TBlobBuffer* buffer = FindOpenBlob(ReferenceIn(record, desc), slot);
  // A handle of this cursor in the wrong field names another value.
  if (buffer == nullptr || At(buffer->Field) != At(desc)) RaiseTableError(KORVEX_INVALIDBLOBHANDLE);
  return *buffer;
}

void TDataCursor::WriteBlobHandle(const TFieldDesc& desc, uint8_t* record, uint16_t slot) {
  uint8_t value[4];
  EncodeFixed32(value, static_cast<uint32_t>(-HandleOf(slot)));
  const bool empty = blobSlots_[slot].buffer->Data.empty();
  WriteFieldValue(desc, record, value, true, empty);
}

void TDataCursor::ReleaseBlobSlot(uint16_t slot) {
  blobSlots_[slot].buffer.reset();
  blobSlots_[slot].autoFree = false;
  openBlobs_.erase(std::remove(openBlobs_.begin(), openBlobs_.end(), slot), openBlobs_.end());
}

bool TDataCursor::IsTextIndexField(const TFieldDesc& desc) const {
  return table_ != nullptr && IsTextIndexField(static_cast<int16_t>(FieldNumberOf(desc)));
}

// ---- Chains ----------------------------------------------------------------------------------

bool TDataCursor::ReadBlobData(TBlobBuffer& buffer) {
  buffer.Data.clear();
  if (buffer.FirstBlock != 0) {
    const TBlobFile::ReadResult result =
        shared_->BlobFile().ReadValue(this, buffer.FirstBlock, buffer.Stamp, buffer.Data);
    if (result != TBlobFile::ReadResult::kRead) {
      // Another user may have written the table: the read lock re-reads
      // the headers and drops the cached units when it did (nothing to do
      // while this cursor holds a lock of the table already).
      const TDataTableLocks* entry = shared_->LockEntry();
      if (!NeedsNoLocks() && entry != nullptr && entry->Flags() == 0) {
        TakeReadLock();
        EndRead();
      }
      buffer.Data.clear();
      return false;
    }
  }
  buffer.Modified = false;
  buffer.Decompress();
  return true;
}

void TDataCursor::LoadBlobBuffer(TBlobBuffer& buffer, uint8_t* record, const TFieldDesc& desc) {
  if (ReadBlobData(buffer)) return;
  // The record was rewritten since the caller read it: the stored record,
  // when it is still the same one, gives the current chain.
  const int32_t number = buffer.RecordNumber;
  if (number >= 1 && static_cast<uint32_t>(number) <= Data().UnitCount()) {
    std::vector<uint8_t> stored;
    ReadRecord(number, stored, true);
    if (GetRecordStatus(stored.data()) != kRecordDeleted && GetRecordID(stored.data()) == GetRecordID(record)) {
      buffer.FirstBlock = ReferenceIn(stored.data(), desc);
      buffer.Stamp = StampIn(stored.data(), desc);
      SetReference(record, desc, buffer.FirstBlock);
      SetStamp(record, desc, buffer.Stamp);
      record[At(desc)] = stored[At(desc)];
      if (stored[At(desc)] == 0) {
        buffer.Data.clear();
        return;
      }
      if (ReadBlobData(buffer)) return;
      RaiseTableError(KORVEX_MEMOCORRUPT);
    }
  }
  RaiseTableError(KORVEX_KEYORRECDELETED);
}

void TDataCursor::WriteBlobData(TBlobBuffer& buffer) {
  // The buffer keeps the plain contents; the file gets the compressed form.
  const uint8_t level = buffer.Field.Bytes()[kFieldDescCompressionOffset];
  std::vector<uint8_t> packed;
  std::span<const uint8_t> value(buffer.Data);
  if (level != 0 && !buffer.Data.empty()) {
    packed = Data().EngineRef().CompressBuffer(buffer.Data.data(), buffer.Data.size(), level);
    value = packed;
  }
  int32_t first = buffer.FirstBlock;
  // Under the write lock the cache never reports a change of the table.
  if (!shared_->BlobFile().WriteValue(this, first, buffer.Stamp, value)) RaiseTableError(KORVEX_MEMOCORRUPT);
  buffer.FirstBlock = first;
  buffer.Modified = false;
}

void TDataCursor::EmptyBlobData(TBlobBuffer& buffer) {
  int32_t first = buffer.FirstBlock;
  if (!shared_->BlobFile().WriteValue(this, first, buffer.Stamp, {})) RaiseTableError(KORVEX_MEMOCORRUPT);
  buffer.Modified = false;
}

// ---- Opening and freeing --------------------------------------------------------------------

void TDataCursor::OpenBlob(int field, uint8_t* record, uint8_t mode, bool isTableField, bool autoFree,
                           uint32_t& size, bool noRequest) {
  const TFieldDesc& desc = BlobFieldDesc(field, isTableField);
  // A remote open always asks the server: its contents come with the reply.
  if (IsRemote() && !noRequest) return RemoteOpenBlob(desc, field, record, mode, isTableField, autoFree, size);
  RequireLocal();
  ReadScope read(*this);
  OpenBlobUnbracketed(desc, record, mode, autoFree, size);
}

bool TDataCursor::ShareOpenBlob(const TFieldDesc& desc, uint8_t* record, uint8_t mode, bool autoFree,
                                uint32_t& size) {
  size = 0;
  const int32_t reference = ReferenceIn(record, desc);
  if (reference >= 0) return false;
  uint16_t slot = 0;
  TBlobBuffer* open = FindOpenBlob(reference, &slot);
  if (open == nullptr || At(open->Field) != At(desc)) RaiseTableError(KORVEX_INVALIDBLOBOFFSET);
  if (mode == kBlobModeWrite && blobSlots_[slot].autoFree && !autoFree) {
    blobSlots_[slot].autoFree = false;  // the caller takes it over
  } else {
    open->AddRef();
  }
  size = static_cast<uint32_t>(open->Data.size());
  return true;
}

void TDataCursor::OpenBlobUnbracketed(const TFieldDesc& desc, uint8_t* record, uint8_t mode, bool autoFree,
                                      uint32_t& size) {
  size = 0;
  if (!HasBlobFile()) RaiseTableError(KORVEX_INVALIDBLOBHANDLE);
  if (ShareOpenBlob(desc, record, mode, autoFree, size)) return;
  const int32_t reference = ReferenceIn(record, desc);
  if (openBlobs_.size() >= kMaxOpenBlobs) RaiseTableError(KORVEX_OPENBLOBLIMIT);

  auto buffer = std::make_unique<TBlobBuffer>(Data().EngineRef(), this, desc);
  buffer->FirstBlock = reference;
  buffer->RecordNumber = GetRecordNo(record);
  buffer->OpenMode = mode;
  buffer->Stamp = StampIn(record, desc);
  // A NULL field has no contents, whatever chain its slot keeps.
  if (record[At(desc)] != 0) LoadBlobBuffer(*buffer, record, desc);
  if (mode != kBlobModeSnapshot && IsTextIndexField(desc)) buffer->SaveCopy();
  size = EnterOpenBlob(std::move(buffer), desc, record, autoFree);
}

uint32_t TDataCursor::EnterOpenBlob(std::unique_ptr<TBlobBuffer> buffer, const TFieldDesc& desc, uint8_t* record,
                                    bool autoFree) {
  const int32_t reference = ReferenceIn(record, desc);
  buffer->AddRef();
  uint16_t slot = 0;
  while (slot < blobSlots_.size() && blobSlots_[slot].buffer != nullptr) ++slot;
  if (slot == blobSlots_.size()) blobSlots_.emplace_back();
  blobSlots_[slot].buffer = std::move(buffer);
  blobSlots_[slot].generation = DrawGeneration();
  blobSlots_[slot].autoFree = autoFree;
  openBlobs_.push_back(slot);
  const auto size = static_cast<uint32_t>(blobSlots_[slot].buffer->Data.size());
  try {
    WriteBlobHandle(desc, record, slot);
  } catch (...) {
    SetReference(record, desc, reference);
    ReleaseBlobSlot(slot);
    throw;
  }
  return size;
}

void TDataCursor::FreeBlob(int field, uint8_t* record, bool isTableField, bool flag) {
  const TFieldDesc& desc = BlobFieldDesc(field, isTableField);
  uint16_t slot = 0;
  TBlobBuffer& buffer = ResolveBlobHandle(desc, record, &slot);
  buffer.Release();
  if (buffer.OpenCount > 0) return;
  const uint32_t serverReference = buffer.RemoteHandle;
  // The chain and the stamp of its value as last read or written, so that
  // the record buffer matches the stored record after a write.
  SetReference(record, desc, buffer.FirstBlock);
  SetStamp(record, desc, buffer.Stamp);
  ReleaseBlobSlot(slot);
  // The server's twin goes too; the client's buffer is gone either way.
  if (IsRemote()) RemoteFreeBlob(desc, field, record, serverReference, isTableField, flag);
}

void TDataCursor::ReleaseRecordBlobRefs(uint8_t* record, bool isTableField) {
  // A remote cursor has no table of its own: its fields are the cursor's.
  const int count = isTableField ? Data().GetFieldCount() : CursorFieldCount();
  for (int position = 1; position <= count; ++position) {
    const TFieldDesc& desc =
        isTableField ? *Data().GetFieldDesc(static_cast<uint16_t>(position)) : *CursorFieldAt(position);
    if (desc.Type() != kFieldBlob) continue;
    uint16_t slot = 0;
    TBlobBuffer* buffer = FindOpenBlob(ReferenceIn(record, desc), &slot);
    if (buffer == nullptr) continue;
    buffer->Release();
    if (buffer->OpenCount > 0) continue;
    SetReference(record, desc, buffer->FirstBlock);
    SetStamp(record, desc, buffer->Stamp);
    ReleaseBlobSlot(slot);
  }
}

void TDataCursor::FreeRecordBlobs(uint8_t* record) {
  for (int position = 1; position <= CursorFieldCount(); ++position) {
    const TFieldDesc& desc = *CursorFieldAt(position);
    if (desc.Type() != kFieldBlob || record[At(desc)] == 0) continue;
    uint16_t slot = 0;
    TBlobBuffer* buffer = FindOpenBlob(ReferenceIn(record, desc), &slot);
    if (buffer == nullptr) continue;
    if (!buffer->Modified || blobSlots_[slot].autoFree) FreeBlob(position, record, false);
  }
}

void TDataCursor::FreeAllBlobs(bool all, bool noRequest) {
  for (size_t i = openBlobs_.size(); i-- > 0;) {
    const uint16_t slot = openBlobs_[i];
    if (all || blobSlots_[slot].autoFree) ReleaseBlobSlot(slot);
  }
  if (IsRemote() && !noRequest) RemoteFreeAllBlobs(all);
}

void TDataCursor::OpenRecordBlobs(uint8_t* record, bool isTableField) {
  RequireLocal();
  const int count = isTableField ? Data().GetFieldCount() : CursorFieldCount();
  for (int position = 1; position <= count; ++position) {
    const TFieldDesc& desc = isTableField ? *Data().GetFieldDesc(position) : *CursorFieldAt(position);
    if (desc.Type() != kFieldBlob) continue;
    uint32_t size = 0;
    OpenBlobUnbracketed(desc, record, kBlobModeSnapshot, false, size);
  }
}

// ---- Contents -------------------------------------------------------------------------------

void TDataCursor::GetBlob(int field, const uint8_t* record, uint32_t offset, uint8_t* destination,
                          uint32_t count, uint32_t& bytesRead, bool isTableField) {
  const TBlobBuffer& buffer = ResolveBlobHandle(BlobFieldDesc(field, isTableField), record);
  const uint64_t size = buffer.Data.size();
  bytesRead = offset >= size ? 0 : static_cast<uint32_t>(std::min<uint64_t>(count, size - offset));
  if (bytesRead > 0) std::memcpy(destination, buffer.Data.data() + offset, bytesRead);
}

void TDataCursor::PutBlob(int field, uint8_t* record, uint32_t offset, const uint8_t* source, uint32_t count,
                          bool isTableField) {
  const TFieldDesc& desc = BlobFieldDesc(field, isTableField);
  uint16_t slot = 0;
  TBlobBuffer& buffer = ResolveBlobHandle(desc, record, &slot);
  if (buffer.OpenMode != kBlobModeWrite) return;
  const uint64_t end = static_cast<uint64_t>(offset) + count;
  if (end > static_cast<uint64_t>(INT32_MAX)) RaiseTableError(KORVEX_INVALIDBLOBLEN);
  buffer.Modified = true;
  if (end > buffer.Data.size()) buffer.SetSize(static_cast<size_t>(end));
  if (count > 0) std::memcpy(buffer.Data.data() + offset, source, count);
  WriteBlobHandle(desc, record, slot);
}

void TDataCursor::TruncateBlob(int field, uint8_t* record, uint32_t newSize, bool isTableField) {
  const TFieldDesc& desc = BlobFieldDesc(field, isTableField);
  uint16_t slot = 0;
  TBlobBuffer& buffer = ResolveBlobHandle(desc, record, &slot);
  if (buffer.OpenMode != kBlobModeWrite) return;
  if (newSize > static_cast<uint32_t>(INT32_MAX)) RaiseTableError(KORVEX_INVALIDBLOBLEN);
  buffer.Modified = true;
  buffer.SetSize(newSize);
  WriteBlobHandle(desc, record, slot);
}

void TDataCursor::GetBlobSize(int field, const uint8_t* record, uint32_t& size, bool isTableField) {
  size = static_cast<uint32_t>(ResolveBlobHandle(BlobFieldDesc(field, isTableField), record).Data.size());
}

void TDataCursor::ReadBlobContents(const TFieldDesc& desc, const uint8_t* record, std::vector<uint8_t>& contents) {
  contents.clear();
  if (record[At(desc)] == 0) return;
  const int32_t reference = ReferenceIn(record, desc);
  if (reference < 0) {
    contents = ResolveBlobHandle(desc, record).Data;
    return;
  }
  if (IsRemote()) return RemoteReadBlobContents(desc, record, contents);
  if (!HasBlobFile()) RaiseTableError(KORVEX_INVALIDBLOBHANDLE);
  // A buffer of its own, never registered: the record stays as it is.
  std::vector<uint8_t> copy(record, record + RecordSize());
  TBlobBuffer buffer(Data().EngineRef(), this, desc);
  buffer.FirstBlock = reference;
  buffer.RecordNumber = GetRecordNo(record);
  buffer.Stamp = StampIn(record, desc);
  LoadBlobBuffer(buffer, copy.data(), desc);
  contents = std::move(buffer.Data);
}

bool TDataCursor::TakeBlobChanges(std::span<const TBlobChange> changes, uint8_t* record) {
  std::vector<uint16_t> slots;
  slots.reserve(changes.size());
  for (const TBlobChange& change : changes) {
    uint16_t slot = 0;
    const TBlobBuffer* buffer = FindOpenBlob(change.Reference, &slot);
    if (buffer == nullptr || buffer->OpenMode != kBlobModeWrite) return false;
    slots.push_back(slot);
  }
  for (size_t i = 0; i < changes.size(); ++i) {
    BlobSlot& entry = blobSlots_[slots[i]];
    entry.buffer->Data.assign(changes[i].Contents.begin(), changes[i].Contents.end());
    entry.buffer->Modified = true;
    entry.autoFree = changes[i].AutoFree;
    WriteBlobHandle(entry.buffer->Field, record, slots[i]);
  }
  return true;
}

// ---- Steps of the record writes ---------------------------------------------------------------

bool TDataCursor::BlobOfWrite(const TBlobBuffer& buffer) const {
  return buffer.OpenMode != kBlobModeSnapshot && buffer.RecordNumber == blobWriteNumber_;
}

void TDataCursor::CopyBlobReferences(const uint8_t* from, uint8_t* to, bool isTableField) {
  // A remote cursor has no table of its own: its fields are the cursor's.
  const int count = isTableField ? Data().GetFieldCount() : CursorFieldCount();
  for (int position = 1; position <= count; ++position) {
    const TFieldDesc& desc =
        isTableField ? *Data().GetFieldDesc(static_cast<uint16_t>(position)) : *CursorFieldAt(position);
    if (desc.Type() != kFieldBlob) continue;
    std::memcpy(to + At(desc) + 1, from + At(desc) + 1, 8);
  }
}

void TDataCursor::SyncBlobHandles(uint8_t* record, bool fill, bool isTableField) {
  (void)isTableField;
  for (const uint16_t slot : openBlobs_) {
    TBlobBuffer& buffer = *blobSlots_[slot].buffer;
    if (!BlobOfWrite(buffer)) continue;
    if (!fill) {
      SetReference(record, buffer.Field, buffer.FirstBlock);
      continue;
    }
    const int32_t chain = ReferenceIn(record, buffer.Field);
    if (chain < 0) RaiseTableError(KORVEX_MEMOCORRUPT);
    if (buffer.FirstBlock != chain) {
      // A buffer that came with another record's chain: its contents go
      // into this record's own chain.
      buffer.FirstBlock = chain;
      buffer.Modified = true;
    }
  }
}

void TDataCursor::AssignBlobStamps(uint8_t* record, bool isTableField) {
  (void)isTableField;
  for (const uint16_t slot : openBlobs_) {
    TBlobBuffer& buffer = *blobSlots_[slot].buffer;
    if (!BlobOfWrite(buffer) || !buffer.Modified) continue;
    buffer.Stamp = Data().NextBlobStamp();
    SetStamp(record, buffer.Field, buffer.Stamp);
  }
}

bool TDataCursor::WriteModifiedBlobs() {
  bool written = false;
  for (const uint16_t slot : openBlobs_) {
    TBlobBuffer& buffer = *blobSlots_[slot].buffer;
    if (buffer.OpenMode == kBlobModeSnapshot || !buffer.Modified) continue;
    if (!BlobOfWrite(buffer)) RaiseTableError(KORVEX_MEMOCORRUPT);
  }
  for (const uint16_t slot : openBlobs_) {
    TBlobBuffer& buffer = *blobSlots_[slot].buffer;
    if (!BlobOfWrite(buffer) || !buffer.Modified) continue;
    if (buffer.Data.empty()) {
      EmptyBlobData(buffer);
    } else {
      WriteBlobData(buffer);
    }
    written = true;
  }
  return written;
}

void TDataCursor::TruncateRecordBlobs(uint8_t* record) {
  for (uint16_t position = 1; position <= Data().GetFieldCount(); ++position) {
    const TFieldDesc& desc = *Data().GetFieldDesc(position);
    if (desc.Type() != kFieldBlob) continue;
    uint32_t size = 0;
    OpenBlobUnbracketed(desc, record, kBlobModeWrite, true, size);
    TruncateBlob(position, record, 0, true);
  }
}

bool TDataCursor::StoreRecordBlobs(int32_t number, uint8_t* stored, bool fill) {
  if (fill) SyncBlobHandles(stored, true, true);
  // The values about to be overwritten, kept for a failure of the write.
  for (const uint16_t slot : openBlobs_) {
    const TBlobBuffer& buffer = *blobSlots_[slot].buffer;
    if (!BlobOfWrite(buffer) || !buffer.Modified || buffer.FirstBlock <= 0) continue;
    BlobUndo undo{buffer.FirstBlock, StampIn(stored, buffer.Field), {}};
    if (shared_->BlobFile().ReadValue(this, undo.firstBlock, undo.stamp, undo.stored) ==
        TBlobFile::ReadResult::kRead)
      blobUndo_.push_back(std::move(undo));
  }
  AssignBlobStamps(stored, true);
  const bool written = WriteModifiedBlobs();
  SyncBlobHandles(stored, false, true);
  TBuffer* unit = nullptr;
  Data().GetBuffer(nullptr, 0, static_cast<uint32_t>(number), false, TBufferedFile::kNoDirection, unit);
  auto* record = static_cast<TRecord*>(unit);
  std::vector<uint8_t> image(record->Data(), record->Data() + Data().RecordSize());
  for (uint16_t position = 1; position <= Data().GetFieldCount(); ++position) {
    const TFieldDesc& desc = *Data().GetFieldDesc(position);
    if (desc.Type() == kFieldBlob) std::memcpy(image.data() + At(desc), stored + At(desc), kBlobFieldBytes);
  }
  record->SetData(image.data());
  record->Dirty = true;
  Data().ReleaseBuffer(record);
  return written;
}

void TDataCursor::UndoBlobWrites() {
  // Last first: the earliest image of a chain is the one that stays.
  for (auto undo = blobUndo_.rbegin(); undo != blobUndo_.rend(); ++undo) {
    int32_t first = undo->firstBlock;
    shared_->BlobFile().WriteValue(nullptr, first, undo->stamp, undo->stored);
  }
  blobUndo_.clear();
}

void TDataCursor::RearmWriteBlobs() noexcept {
  for (const uint16_t slot : openBlobs_) {
    TBlobBuffer& buffer = *blobSlots_[slot].buffer;
    if (BlobOfWrite(buffer)) buffer.Modified = true;
  }
}

void TDataCursor::FreeBlobsOpenedAfter(size_t count) noexcept {
  while (openBlobs_.size() > count) ReleaseBlobSlot(openBlobs_.back());
}

}  // namespace korvex
