// The remote form of a shared table: it opens no file; its file objects
// hold the headers and descriptors of the server's description and the
// counts of the cursor states it reports.
#include "engine/core/data_table.h"
#include "engine/core/database.h"
#include "engine/core/engine.h"
#include "engine/core/remote_message.h"
#include "engine/support/engine_error.h"

#include <span>
#include <vector>

namespace korvex {

namespace {

// Servers from this version on send the table password item (always empty
// from ours; a password never comes back).
constexpr int64_t kTablePasswordVersion = 41600;

// Copies the next item into `into`; it must fill it exactly (11308).
void ReadExactItem(TRemoteMessage& reply, std::span<uint8_t> into) {
  const std::span<const uint8_t> item = reply.ReadItem();
  if (item.size() != into.size()) RaiseError(KORVEX_REMOTEINVREQUEST);
  std::copy(item.begin(), item.end(), into.begin());
}

}  // namespace

bool TDataTable::IsRemote() const { return database_->IsRemote(); }

void TDataTable::OpenRemote(bool uncounted) {
  if (!uncounted) ++openCount_;
  isOpen_ = true;
}

void TDataTable::CloseRemote(bool uncounted) {
  if (!isOpen_) return;
  if (!uncounted) RemoveOpener();
  if (inTransaction_ || openCount_ > 0 || (database_->KeepTablesOpen && !uncounted && !Exclusive)) return;
  tableLocked_ = tableLockDeferred_ = false;
  isOpen_ = false;
}

void TDataTable::ReadRemoteState(TRemoteMessage& reply, int64_t serverVersion) {
  ReadOnly = reply.ReadFlag();
  readOnlyAttribute_ = reply.ReadFlag();
  if (readOnlyAttribute_) ReadOnly = true;
  TTableFileHeader::Image dataHeader{};
  ReadExactItem(reply, dataHeader);
  if (serverVersion >= kTablePasswordVersion) reply.ReadShortText();
  // The field count comes from the header, checked before any descriptor
  // is read by it.
  TTableFileHeader check;
  check.Bytes() = dataHeader;
  const uint16_t fieldCount = check.GetU16(kDataFieldCountOffset);
  if (fieldCount == 0 || fieldCount > kMaxFieldCount) RaiseError(KORVEX_REMOTEINVREQUEST);
  std::vector<TFieldDesc> fields;
  fields.reserve(fieldCount);
  for (uint16_t i = 0; i < fieldCount; ++i) {
    std::array<uint8_t, kFieldDescSize> image{};
    ReadExactItem(reply, image);
    fields.emplace_back(std::span<const uint8_t, kFieldDescSize>(image));
  }
  TTableFileHeader::Image indexHeader{};
  ReadExactItem(reply, indexHeader);
  check.Bytes() = indexHeader;
  const uint8_t indexCount = check.GetU8(kIndexHeaderSecondaryCountOffset);
  if (indexCount > kMaxSecondaryIndexes) RaiseError(KORVEX_REMOTEINVREQUEST);
  std::vector<TIndexDesc> indexes(size_t{indexCount} + 2);
  for (TIndexDesc& index : indexes) ReadExactItem(reply, index.Bytes());
  TTableFileHeader::Image blobHeader{};
  ReadExactItem(reply, blobHeader);
  data_.LoadRemoteImage(dataHeader, std::move(fields));
  index_.LoadRemoteImage(indexHeader, indexes);
  blob_.LoadRemoteHeader(blobHeader);
}

void TDataTable::ReadRemoteTableState(TRemoteMessage& reply) {
  const int32_t physicalCount = reply.ReadInt32();
  const int32_t lastAutoInc = reply.ReadInt32();
  const double lastUpdate = reply.ReadDateTime();
  SetRemoteTableState(physicalCount, lastAutoInc, lastUpdate, reply.ReadInt32());
}

void TDataTable::SetRemoteTableState(int32_t physicalRecordCount, int32_t lastAutoInc, double lastUpdate,
                                     int32_t recordCount) {
  remotePhysicalCount_ = physicalRecordCount;
  data_.LoadRemoteTableState(recordCount, lastAutoInc, lastUpdate);
}

// ---- The file objects' remote images ------------------------------------------------------

void TDataFile::LoadRemoteImage(const TTableFileHeader::Image& header, std::vector<TFieldDesc> descriptors) {
  header_.Bytes() = header;
  CheckOpenedHeader();
  if (descriptors.size() != GetFieldCount()) RaiseTableError(KORVEX_HEADERCORRUPT);
  descriptors_ = std::move(descriptors);
  descriptorsChanged_ = false;
}

void TDataFile::LoadRemoteTableState(int32_t recordCount, int32_t lastAutoInc, double lastUpdate) {
  header_.SetI32(kDataRecordCountOffset, recordCount);
  header_.SetI32(kDataLastAutoIncOffset, lastAutoInc);
  header_.SetF64(kDataLastUpdateOffset, lastUpdate - kLastUpdateBias);
}

void TIndexFile::LoadRemoteImage(const TTableFileHeader::Image& header, const std::vector<TIndexDesc>& descriptors) {
  header_.Bytes() = header;
  if (GetIndexCount() > kMaxSecondaryIndexes || descriptors.size() != size_t{GetIndexCount()} + 2)
    RaiseHeaderCorrupt();
  LoadPageSize();
  ClearIndexDescriptors();
  for (size_t i = 0; i + 1 < descriptors.size(); ++i) descriptors_[i] = descriptors[i];
  descriptors_[kTextIndexNumber] = descriptors.back();
  descriptorsChanged_ = false;
}

}  // namespace korvex
