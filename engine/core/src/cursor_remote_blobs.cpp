// The remote cursor's BLOBs. A BLOB opened on a remote cursor is opened on
// the server's cursor too (request 640): the server's buffer (its twin)
// holds the contents there, and the reply brings them whole into a buffer
// of this cursor. Reading, writing and cutting work on the client's copy;
// the changed copies travel with the next append or modify of their
// record, and freeing a buffer frees its twin (650, all of them 660). The
// copy of the current record for a new one (240) opens its BLOBs on the
// server and brings their contents in the same reply.
//
// The client's record buffers hold the client's own handles (as for a local
// cursor); a twin is named by the reference the server wrote into its field
// of the record image, kept in the buffer, and put into an image only on
// its way to the server. Every reply item is checked before use: record
// images must have the record size, a twin's reference must be a handle
// (negative), and a length must equal its contents item.
#include "engine/core/blob_file.h"
#include "engine/core/data_cursor.h"
#include "engine/core/data_file.h"
#include "engine/core/remote_request.h"
#include "engine/core/request_codes.h"
#include "engine/core/src/cursor_record_fields.h"
#include "engine/support/engine_error.h"
#include "engine/support/field_types.h"
#include "platform/core/byte_codec.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace korvex {

namespace {

using varnis::platform::DecodeFixed32;
using varnis::platform::EncodeFixed32;

// The reference and the stamp words of a BLOB field in a record image.
int32_t WordAt(const uint8_t* record, const TFieldDesc& desc, size_t word) {
  return static_cast<int32_t>(DecodeFixed32(record + recordfields::Offset(desc) + 1 + 4 * word));
}

// A record image of a reply: exactly the record size.
std::span<const uint8_t> ReadRecordImage(TRemoteMessage& reply, size_t recordSize) {
  const std::span<const uint8_t> image = reply.ReadItem();
  if (image.size() != recordSize) RaiseError(KORVEX_REMOTEINVREQUEST);
  return image;
}

// The twin's reference in a field of a reply's record image: a handle.
int32_t TwinReference(std::span<const uint8_t> image, const TFieldDesc& desc) {
  const int32_t reference = WordAt(image.data(), desc, 0);
  if (reference >= 0) RaiseError(KORVEX_REMOTEINVREQUEST);
  return reference;
}

// A BLOB's length and, when above 0, its contents item of that length.
std::span<const uint8_t> ReadReplyContents(TRemoteMessage& reply) {
  const uint32_t length = reply.ReadUInt32();
  if (length == 0) return {};
  const std::span<const uint8_t> contents = reply.ReadItem();
  if (contents.size() != length) RaiseError(KORVEX_REMOTEINVREQUEST);
  return contents;
}

// One BLOB of a copy (240): its field position, twin, stamp and contents.
struct ClonedBlob {
  int position;
  int32_t twin;
  int32_t stamp;
  std::vector<uint8_t> contents;
};

}  // namespace

void TDataCursor::AdoptRemoteBlob(const TFieldDesc& desc, uint8_t* record, uint8_t mode, bool autoFree,
                                  int32_t serverReference, int32_t stamp, std::span<const uint8_t> contents,
                                  bool modified, uint32_t& size) {
  auto buffer = std::make_unique<TBlobBuffer>(Data().EngineRef(), this, desc);
  buffer->FirstBlock = std::max(WordAt(record, desc, 0), 0);
  buffer->RecordNumber = GetRecordNo(record);
  buffer->OpenMode = mode;
  buffer->Stamp = stamp;
  buffer->RemoteHandle = static_cast<uint32_t>(serverReference);
  buffer->Data.assign(contents.begin(), contents.end());
  buffer->Modified = modified;
  EncodeFixed32(record + recordfields::Offset(desc) + 5, static_cast<uint32_t>(stamp));
  size = EnterOpenBlob(std::move(buffer), desc, record, autoFree);
}

void TDataCursor::RemoteOpenBlob(const TFieldDesc& desc, int field, uint8_t* record, uint8_t mode,
                                 bool isTableField, bool autoFree, uint32_t& size) {
  if (ShareOpenBlob(desc, record, mode, autoFree, size)) return;
  if (OpenBlobCount() >= kMaxOpenBlobs) RaiseTableError(KORVEX_OPENBLOBLIMIT);
  TRemoteExchange exchange(*this, REQUEST_OPENBLOB);
  TRemoteMessage& request = exchange.Request();
  request.WriteUInt16(static_cast<uint16_t>(field));
  request.WriteItem(record, recordSize_);
  request.WriteUInt8(mode);
  request.WriteFlag(isTableField);
  request.WriteFlag(autoFree);
  TRemoteMessage& reply = exchange.Send();
  const std::span<const uint8_t> image = ReadRecordImage(reply, recordSize_);
  const int32_t twin = TwinReference(image, desc);
  const std::span<const uint8_t> contents = ReadReplyContents(reply);
  // The stamp as the server found it: the record may have been rewritten
  // since this image was read, and the server took its current chain.
  AdoptRemoteBlob(desc, record, mode, autoFree, twin, WordAt(image.data(), desc, 1), contents, false, size);
}

void TDataCursor::RemoteFreeBlob(const TFieldDesc& desc, int field, const uint8_t* record,
                                 uint32_t serverReference, bool isTableField, bool flag) {
  // The image as the server knows it: the field names the twin.
  std::vector<uint8_t> image(record, record + recordSize_);
  EncodeFixed32(image.data() + recordfields::Offset(desc) + 1, serverReference);
  TRemoteExchange exchange(*this, REQUEST_FREEBLOB);
  TRemoteMessage& request = exchange.Request();
  request.WriteUInt16(static_cast<uint16_t>(field));
  request.WriteItem(image.data(), image.size());
  request.WriteFlag(isTableField);
  request.WriteFlag(flag);
  exchange.Send();
}

void TDataCursor::RemoteFreeAllBlobs(bool all) {
  TRemoteExchange exchange(*this, REQUEST_FREEALLBLOBS);
  exchange.Request().WriteFlag(all);
  exchange.Send();
}

void TDataCursor::RemoteReadBlobContents(const TFieldDesc& desc, const uint8_t* record,
                                         std::vector<uint8_t>& contents) {
  // Opened for reading on a copy of the record by its table field number,
  // taken, and freed again: the caller's record stays as it is.
  int number = 1;
  const int count = Data().GetFieldCount();
  while (number <= count && recordfields::Offset(*Data().GetFieldDesc(number)) != recordfields::Offset(desc)) ++number;
  if (number > count) RaiseTableError(KORVEX_INVALIDBLOBHANDLE);
  std::vector<uint8_t> copy(record, record + recordSize_);
  uint32_t size = 0;
  OpenBlob(number, copy.data(), kBlobModeRead, true, false, size);
  uint32_t read = 0;
  contents.resize(size);
  try {
    GetBlob(number, copy.data(), 0, contents.data(), size, read, true);
  } catch (...) {
    FreeBlob(number, copy.data(), true);
    throw;
  }
  FreeBlob(number, copy.data(), true);
}

uint16_t TDataCursor::RemoteCloneCurrentRecord(uint8_t* buffer) {
  std::vector<uint8_t> copy;
  std::vector<ClonedBlob> blobs;
  uint16_t result = 0;
  {
    TRemoteExchange exchange(*this, REQUEST_CLONECURRECORD);
    WriteRemotePosition(exchange.Request());
    TRemoteMessage& reply = exchange.Send();
    result = reply.ReadUInt16();
    ReadRemoteState(reply);
    const std::span<const uint8_t> image = ReadRecordImage(reply, recordSize_);
    copy.assign(image.begin(), image.end());
    // The copy's BLOBs follow in field order, one per BLOB field the copy
    // holds a value of; the server opened each as an auto-free write
    // buffer.
    for (int position = 1; result == kRecordDelivered && position <= CursorFieldCount(); ++position) {
      const TFieldDesc& desc = *CursorFieldAt(position);
      if (desc.Type() != kFieldBlob || copy[recordfields::Offset(desc)] == 0) continue;
      const int32_t twin = TwinReference(copy, desc);
      const std::span<const uint8_t> contents = ReadReplyContents(reply);
      blobs.push_back({position, twin, WordAt(copy.data(), desc, 1), {contents.begin(), contents.end()}});
    }
  }
  if (result != kRecordDelivered) return result;
  if (OpenBlobCount() + blobs.size() > kMaxOpenBlobs) RaiseTableError(KORVEX_OPENBLOBLIMIT);
  // Without a buffer of the caller the copy's twins are given back at once.
  uint8_t* target = buffer != nullptr ? buffer : copy.data();
  if (buffer != nullptr) std::memcpy(buffer, copy.data(), recordSize_);
  for (const ClonedBlob& blob : blobs) {
    const TFieldDesc& desc = *CursorFieldAt(blob.position);
    // Filled on the server, so changed as far as the record is concerned:
    // written with it.
    uint32_t size = 0;
    AdoptRemoteBlob(desc, target, kBlobModeWrite, true, blob.twin, blob.stamp, blob.contents, true, size);
  }
  if (buffer == nullptr)
    for (const ClonedBlob& blob : blobs) FreeBlob(blob.position, copy.data(), false);
  return kRecordDelivered;
}

void TDataCursor::CheckRemoteBlobRecord(std::optional<int32_t> number) {
  for (const uint16_t slot : openBlobs_) {
    const TBlobBuffer& buffer = *blobSlots_[slot].buffer;
    if (buffer.OpenMode == kBlobModeSnapshot || !buffer.Modified) continue;
    if (!number) number = buffer.RecordNumber;
    if (*number != buffer.RecordNumber) RaiseTableError(KORVEX_MEMOCORRUPT);
  }
}

void TDataCursor::WriteRemoteBlobChanges(TRemoteMessage& request) {
  CheckRemoteBlobRecord({});
  std::vector<const BlobSlot*> changed;
  for (const uint16_t slot : openBlobs_) {
    const TBlobBuffer& buffer = *blobSlots_[slot].buffer;
    if (buffer.OpenMode != kBlobModeSnapshot && buffer.Modified) changed.push_back(&blobSlots_[slot]);
  }
  request.WriteUInt32(static_cast<uint32_t>(changed.size()));
  for (const BlobSlot* entry : changed) {
    const TBlobBuffer& buffer = *entry->buffer;
    request.WriteInt32(static_cast<int32_t>(buffer.RemoteHandle));
    request.WriteUInt8(entry->autoFree ? 1 : 0);
    request.WriteInt32(static_cast<int32_t>(buffer.Data.size()));
    if (!buffer.Data.empty()) request.WriteItem(buffer.Data.data(), buffer.Data.size());
  }
}

void TDataCursor::EndRemoteBlobWrite(bool wrote) {
  if (wrote) {
    for (const uint16_t slot : openBlobs_) {
      TBlobBuffer& buffer = *blobSlots_[slot].buffer;
      if (buffer.OpenMode != kBlobModeSnapshot) buffer.Modified = false;
    }
  }
  FreeAllBlobs(false, /*noRequest=*/true);
}

}  // namespace korvex
