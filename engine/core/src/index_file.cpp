// TIndexFile: header, descriptors, index definitions and page allocation.
#include "engine/core/index_file.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/core/engine.h"
#include "engine/core/src/index_names.h"
#include "engine/support/engine_error.h"
#include "engine/support/field_types.h"
#include "engine/support/text_helpers.h"
#include "platform/core/byte_codec.h"

namespace korvex {

using varnis::platform::DecodeFixed16;
using varnis::platform::EncodeFixed16;

namespace {

// Slot 31 lies at this offset of the descriptor area.
constexpr size_t kTextIndexDescOffset = size_t{kTextIndexNumber} * kIndexDescSize;

// The system field descriptors' names for errors.
std::string FieldNameOf(const TFieldDesc& desc) {
  return DecodeShortText(desc.Bytes().data() + kFieldDescNameOffset, 60);
}

// Copies the defining items of an index (name, key size, flags,
// compression, key fields) from `source` into `target`.
void CopyDefinition(const TIndexDesc& source, TIndexDesc& target) {
  // Other bytes of the target stay as they are, so a caller that reuses a slot has to clear them
  // itself.
  target.SetName(source.Name());
  target.SetKeySize(source.KeySize());
  target.SetDescending(source.Descending());
  target.SetCaseInsensitive(source.CaseInsensitive());
  target.SetUnique(source.Unique());
  target.SetCompression(source.Compression());
  target.SetNoKeyStatistics(source.NoKeyStatistics());
  target.SetFieldCount(source.FieldCount());
  // Copies every key field place, not just the first FieldCount ones, so no old field number
  // survives behind the new ones.
  for (int i = 0; i < kMaxIndexKeyFields; ++i) {
    target.SetFieldNumber(i, source.FieldNumber(i));
    target.SetFieldDescending(i, source.FieldDescending(i));
  }
}

}  // namespace

// ---- TIndexDesc ----------------------------------------------------------------------

TIndexDesc::TIndexDesc(const uint8_t* image) { std::memcpy(bytes_.data(), image, kIndexDescSize); }

std::string TIndexDesc::Name() const {
  return DecodeShortText(bytes_.data() + kIndexDescNameOffset, kMaxIndexNameLength);
}

void TIndexDesc::SetName(std::string_view name) {
  // An empty view may carry no address at all; the encoder copies from it.
  if (name.empty()) name = std::string_view("");
  EncodeShortText(bytes_.data() + kIndexDescNameOffset, kMaxIndexNameLength, name);
}

uint16_t TIndexDesc::KeySize() const { return DecodeFixed16(bytes_.data() + kIndexDescKeySizeOffset); }

void TIndexDesc::SetKeySize(uint16_t size) { EncodeFixed16(bytes_.data() + kIndexDescKeySizeOffset, size); }

bool TIndexDesc::FieldDescending(int position) const {
  return bytes_[kIndexDescFieldDescOffset + static_cast<size_t>(position)] != 0;
}

void TIndexDesc::SetFieldDescending(int position, bool on) {
  bytes_[kIndexDescFieldDescOffset + static_cast<size_t>(position)] = on ? 1 : 0;
}

int16_t TIndexDesc::FieldNumber(int position) const {
  // The two stored bytes are unsigned; the cast brings negative numbers back, so 0xFFFF reads as
  // -1.
  return static_cast<int16_t>(
      DecodeFixed16(bytes_.data() + kIndexDescFieldNumbersOffset + 2 * static_cast<size_t>(position)));
}

void TIndexDesc::SetFieldNumber(int position, int16_t number) {
  EncodeFixed16(bytes_.data() + kIndexDescFieldNumbersOffset + 2 * static_cast<size_t>(position),
                static_cast<uint16_t>(number));
}

// A unique index over the record id alone. HasDefaultPrimary recognises it by the number in its
// first field place.
TIndexDesc TIndexDesc::DefaultPrimary() {
  TIndexDesc desc;
  desc.SetKeySize(5);
  desc.SetUnique(true);
  desc.SetFieldCount(1);
  desc.SetFieldNumber(0, kRecordIdFieldNumber);
  return desc;
}

// Sets the name, key size, compression and statistics flag that Verify demands of the text index
// slot. It names no key fields yet.
TIndexDesc TIndexDesc::DefaultTextIndex() {
  TIndexDesc desc;
  desc.SetName(kTextIndexName);
  desc.SetKeySize(kTextIndexKeySizeValue);
  desc.SetCompression(kCompressFull);
  desc.SetNoKeyStatistics(true);
  return desc;
}

// ---- TIndexFile: life ------------------------------------------------------------------

TIndexFile::TIndexFile(TFileRegistry& files, IndexFileOwner& table, TDataEngine& engine)
    : TBufferedFile(files, table), owner_(table), engine_(engine) {}

// Virtual dispatch does not reach derived classes during destruction; the qualified name says
// plainly which Close runs.
TIndexFile::~TIndexFile() { TIndexFile::Close(); }

std::string TIndexFile::GetFileName() const { return owner_.TableName(); }

void TIndexFile::RaiseHeaderCorrupt() const {
  const std::string table = owner_.TableName();
  const std::string database = owner_.DatabaseName();
  RaiseError(KORVEX_HEADERCORRUPT, {.database = database, .table = table});
}

void TIndexFile::RaiseCorrupt() { RaisePageCorrupt(); }

void TIndexFile::RaisePageCorrupt() const {
  const std::string table = owner_.TableName();
  const std::string database = owner_.DatabaseName();
  RaiseError(KORVEX_INDEXCORRUPT, {.database = database, .table = table});
}

void TIndexFile::RaiseIndexError(uint16_t code, std::string_view index, std::string_view field) const {
  const std::string table = owner_.TableName();
  const std::string database = owner_.DatabaseName();
  RaiseError(code, {.database = database, .table = table, .field = field, .index = index});
}

// The page size comes from the owning table, not from this file's header. It is checked before it
// is stored because the unit size, the file size check and the buffer budget are all computed from
// it.
void TIndexFile::LoadPageSize() {
  const uint32_t size = owner_.IndexPageSize();
  if (size < kMinIndexPageSize || size > kMaxIndexPageSize) RaiseHeaderCorrupt();
  pageSize_ = size;
}

// The order matters: the header is read and checked first, because its index count decides how
// many descriptors ReadIndexDescriptors loads.
void TIndexFile::Open() {
  TBufferedFile::Open();
  header_.Clear();
  ClearIndexDescriptors();
  ReadHeader();
  CheckTableFileHeader(header_, engine_.EngineSignatureDigest(), owner_.TableName(), owner_.DatabaseName());
  // Pages are numbered from 1, so even a file without pages has a next number of 1.
  if (GetIndexCount() > kMaxSecondaryIndexes || header_.NextUnit() < 1) RaiseHeaderCorrupt();
  LoadPageSize();
  ReadIndexDescriptors();
  ResetCache();
}

// The descriptors are cleared without being written, so changed ones must have gone through
// WriteIndexDescriptors before this call.
void TIndexFile::Close() {
  ClearIndexDescriptors();
  TBufferedFile::Close();
}

// The page size is checked first, so a bad one is reported before any file is created. The header
// is only marked as changed here; WriteHeader stores it.
void TIndexFile::CreateNew() {
  LoadPageSize();
  TBufferedFile::CreateNew();
  header_.InitNew(engine_.EngineSignatureDigest());
  ClearIndexDescriptors();
  SetHeaderChanged();
}

std::unique_ptr<TBuffer> TIndexFile::NewBuffer() { return std::make_unique<TPage>(*this); }

uint16_t TIndexFile::UnitDataSize() {
  return static_cast<uint16_t>(pageSize_ > kPageHeaderSize ? pageSize_ - kPageHeaderSize : 0);
}

// The header keeps the number the next appended page will get. A value of 6 therefore means that
// pages 1 to 5 exist.
uint32_t TIndexFile::PageCount() const {
  const int32_t next = header_.NextUnit();
  return next >= 1 ? static_cast<uint32_t>(next - 1) : 0;
}

// The value 0, meaning no page, has to pass as well: AllocatePage checks the end of the free chain
// with this, and an index without pages has a root page of 0.
bool TIndexFile::IsValidPage(int64_t page) const { return IsUnitNumberInRange(page, PageCount()); }

// The size is computed in 64 bits so that it cannot wrap. The second test keeps AfterAppend from
// counting past the largest 32-bit number.
void TIndexFile::CheckAppend() {
  const int64_t fileSize = kIndexFileHeaderSize + int64_t{PageCount()} * pageSize_;
  if (fileSize > engine_.MaxTableFileSize || header_.NextUnit() == INT32_MAX) {
    const std::string table = owner_.TableName();
    const std::string database = owner_.DatabaseName();
    RaiseError(KORVEX_TABLEFULL, {.database = database, .table = table});
  }
}

// Raising the next number also raises PageCount, which is what makes the new page's number valid
// for IsValidPage.
void TIndexFile::AfterAppend() {
  header_.SetNextUnit(header_.NextUnit() + 1);
  SetHeaderChanged();
}

uint32_t TIndexFile::MaxBufferCount() {
  return BufferCountForBudget(engine_.MaxTableIndexBufferSize, engine_.MaxTableIndexBufferCount,
                              UnitDataSize(), sizeof(TPage));
}

// ---- Header ----------------------------------------------------------------------------

void TIndexFile::ReadHeader() {
  TTableFileHeader::Image image{};
  {
    // The lock spans both seek and read, since the read starts wherever the seek left the file
    // position. Decryption needs no file access and follows after it.
    EngineFileIOLock io(*this);
    if (Seek(0, 0) != 0) RaiseFileError(KORVEX_READERR);
    Read(image.data(), static_cast<int32_t>(image.size()), /*acceptShort=*/false);
  }
  if (owner_.IsEncrypted()) owner_.DecryptBuffer(image.data(), image.size());
  header_.Bytes() = image;
  // The changed flag is part of the header image, and WriteHeader copies the image before clearing
  // the flag. A header read from disk can thus carry it set, although memory and file now agree.
  header_.SetU8(kIndexHeaderChangedOffset, 0);
}

bool TIndexFile::WriteHeader(bool force) {
  if (!force && !IsHeaderChanged()) return false;
  // Raised before the image is copied, so the file receives the new counter and RefreshHeader can
  // notice the write.
  header_.IncChangeCounter();
  TTableFileHeader::Image image = header_.Bytes();
  // Only the copy is encrypted; header_ stays readable in memory.
  if (owner_.IsEncrypted()) owner_.EncryptBuffer(image.data(), image.size());
  {
    EngineFileIOLock io(*this);
    if (Seek(0, 0) != 0) RaiseFileError(KORVEX_WRITEERR);
    Write(image.data(), static_cast<int32_t>(image.size()));
  }
  owner_.MarkChanged();
  // Cleared after the write, so a write that throws leaves the header marked as changed.
  header_.SetU8(kIndexHeaderChangedOffset, 0);
  return true;
}

// The counter rises here and again in WriteHeader. That does no harm, because RefreshHeader looks
// only for a difference, not for a step of one.
void TIndexFile::MarkHeaderChanged() {
  header_.IncChangeCounter();
  SetHeaderChanged();
  owner_.MarkChanged();
}

// Returns whether the change counter differs from the one held before. The header in memory is
// replaced, so unsaved changes to it are lost, and the descriptors are not read again here.
bool TIndexFile::RefreshHeader() {
  const uint32_t before = header_.ChangeCounter();
  ReadHeader();
  // Another process wrote this header; it is used as it is only when sound.
  if (GetIndexCount() > kMaxSecondaryIndexes || header_.NextUnit() < 1) RaiseHeaderCorrupt();
  return header_.ChangeCounter() != before;
}

void TIndexFile::EmptyFile() {
  FreeBuffers();
  TBufferedFile::EmptyFile();
  header_.SetVersion(kTableFileVersion);
  header_.SetChangeCounter(0);
  header_.SetNextUnit(1);
  header_.SetFreeChainHead(0);
  // Clears the page pointers of all slots, the text index included. The index count and the
  // descriptors are not touched here, so the definitions remain for a rebuild.
  for (int i = 0; i < kIndexSlotCount; ++i) {
    header_.SetI32(kIndexHeaderRootPagesOffset + 4 * static_cast<size_t>(i), 0);
    header_.SetI32(kIndexHeaderParamPagesOffset + 4 * static_cast<size_t>(i), 0);
  }
  SetHeaderChanged();
}

void TIndexFile::SetIndexCount(uint8_t count) {
  header_.SetU8(kIndexHeaderSecondaryCountOffset, count);
  SetHeaderChanged();
}

// The page pointer accessors compute a byte offset from the slot number, so a number out of range
// would reach into other header fields. It is reported as a corrupt index.
void TIndexFile::CheckSlot(int indexNumber) const {
  if (indexNumber < 0 || indexNumber >= kIndexSlotCount) RaisePageCorrupt();
}

int32_t TIndexFile::GetRootPage(int indexNumber) const {
  CheckSlot(indexNumber);
  return header_.GetI32(kIndexHeaderRootPagesOffset + 4 * static_cast<size_t>(indexNumber));
}

void TIndexFile::SetRootPage(int indexNumber, int32_t page) {
  CheckSlot(indexNumber);
  header_.SetI32(kIndexHeaderRootPagesOffset + 4 * static_cast<size_t>(indexNumber), page);
  SetHeaderChanged();
}

// Data root pages have their own array in the header, laid out like the root pages with four bytes
// per slot: slot 3 lies 12 bytes in.
int32_t TIndexFile::GetDataRootPage(int indexNumber) const {
  CheckSlot(indexNumber);
  return header_.GetI32(kIndexHeaderParamPagesOffset + 4 * static_cast<size_t>(indexNumber));
}

void TIndexFile::SetDataRootPage(int indexNumber, int32_t page) {
  CheckSlot(indexNumber);
  header_.SetI32(kIndexHeaderParamPagesOffset + 4 * static_cast<size_t>(indexNumber), page);
  SetHeaderChanged();
}

void TIndexFile::SetFirstFreePage(int32_t page) {
  header_.SetFreeChainHead(page);
  SetHeaderChanged();
}

// Gives the head of the free chain, or the number just past the last page when the chain is empty.
// With 5 pages and no free one the result is 6, which means the file has to grow.
int32_t TIndexFile::NextFreePage() const {
  const int32_t head = header_.FreeChainHead();
  if (head == 0) return header_.NextUnit();
  if (!IsValidPage(head)) RaisePageCorrupt();
  return head;
}

// ---- Descriptors --------------------------------------------------------------------------

void TIndexFile::ClearIndexDescriptors() {
  for (TIndexDesc& desc : descriptors_) desc.Clear();
}

TIndexDesc& TIndexFile::GetIndexDesc(int indexNumber) {
  CheckSlot(indexNumber);
  return descriptors_[static_cast<size_t>(indexNumber)];
}

const TIndexDesc& TIndexFile::GetIndexDesc(int indexNumber) const {
  CheckSlot(indexNumber);
  return descriptors_[static_cast<size_t>(indexNumber)];
}

void TIndexFile::ReadIndexDescriptors() {
  std::vector<uint8_t> area(static_cast<size_t>(kIndexDescAreaSize));
  {
    EngineFileIOLock io(*this);
    if (Seek(0, kIndexDescAreaOffset) != kIndexDescAreaOffset) RaiseFileError(KORVEX_READERR);
    Read(area.data(), static_cast<int32_t>(area.size()), /*acceptShort=*/false);
  }
  if (owner_.IsEncrypted()) owner_.DecryptBuffer(area.data(), area.size());
  ClearIndexDescriptors();
  // Slot 0 is the primary index, so the loop runs up to and including the count: with 2 secondary
  // indexes it loads slots 0, 1 and 2. Slots after those stay cleared, whatever the file holds
  // there, and the text index comes from its fixed slot.
  const int count = std::min<int>(GetIndexCount(), kMaxSecondaryIndexes);
  for (int i = 0; i <= count; ++i)
    descriptors_[static_cast<size_t>(i)] = TIndexDesc(area.data() + static_cast<size_t>(i) * kIndexDescSize);
  descriptors_[kTextIndexNumber] = TIndexDesc(area.data() + kTextIndexDescOffset);
  descriptorsChanged_ = false;
}

bool TIndexFile::WriteIndexDescriptors(bool force) {
  if (!force && !descriptorsChanged_) return false;
  // Starting from zeros means that unused slots are written empty. The count comes from the
  // header, so it must be up to date before this call.
  std::vector<uint8_t> area(static_cast<size_t>(kIndexDescAreaSize), 0);
  const auto put = [&](int slot, size_t offset) {
    TIndexDesc desc = descriptors_[static_cast<size_t>(slot)];
    desc.SetMarkedForRemoval(false);  // a mark lives in memory only
    std::memcpy(area.data() + offset, desc.Bytes().data(), kIndexDescSize);
  };
  const int count = std::min<int>(GetIndexCount(), kMaxSecondaryIndexes);
  for (int i = 0; i <= count; ++i) put(i, static_cast<size_t>(i) * kIndexDescSize);
  put(kTextIndexNumber, kTextIndexDescOffset);
  if (owner_.IsEncrypted()) owner_.EncryptBuffer(area.data(), area.size());
  {
    EngineFileIOLock io(*this);
    if (Seek(0, kIndexDescAreaOffset) != kIndexDescAreaOffset) RaiseFileError(KORVEX_WRITEERR);
    Write(area.data(), static_cast<int32_t>(area.size()));
  }
  // The qualified call runs TEngineFile's own Flush, not an override of it.
  if (owner_.ForceBufferFlush()) TEngineFile::Flush();
  descriptorsChanged_ = false;
  return true;
}

// ---- Index definitions ----------------------------------------------------------------------

bool TIndexFile::HasDefaultPrimary() const {
  return descriptors_[kPrimaryIndexNumber].FieldNumber(0) == kRecordIdFieldNumber;
}

// Refuses BLOB key fields only. Empty places, numbers below zero and numbers the table does not
// know pass here.
void TIndexFile::CheckKeyFields(const TIndexDesc& definition, std::string_view indexName) const {
  const int count = std::min<int>(definition.FieldCount(), kMaxIndexKeyFields);
  for (int i = 0; i < count; ++i) {
    const int16_t number = definition.FieldNumber(i);
    if (number <= 0) continue;
    const TFieldDesc* field = owner_.FieldDescByNumber(number);
    if (field != nullptr && field->Type() == kFieldBlob)
      RaiseIndexError(KORVEX_SEARCHCOLREQD, indexName, FieldNameOf(*field));
  }
}

void TIndexFile::SetPrimaryIndex(const TIndexDesc& definition) {
  // A primary index may be set only while the slot is empty or holds the default one; replacing a
  // defined one needs RemoveIndex first.
  if (descriptors_[kPrimaryIndexNumber].FieldNumber(0) != 0 && !HasDefaultPrimary())
    RaiseIndexError(KORVEX_PRIMARYKEYREDEFINE, {});
  if (definition.FieldCount() > kMaxIndexKeyFields) RaiseIndexError(KORVEX_INDEXLIMIT, {});
  CheckKeyFields(definition, "Primary");
  TIndexDesc desc;
  CopyDefinition(definition, desc);
  // A primary index has no name and is unique whatever the definition says; Verify rejects a file
  // where this does not hold.
  desc.SetName({});
  desc.SetUnique(true);
  // Stored only after all checks, so a refused definition leaves the old index in place. The root
  // pages of 0 below mean that the new index has no pages yet.
  descriptors_[kPrimaryIndexNumber] = desc;
  SetRootPage(kPrimaryIndexNumber, 0);
  SetDataRootPage(kPrimaryIndexNumber, 0);
  descriptorsChanged_ = true;
}

void TIndexFile::AddIndex(const TIndexDesc& definition) {
  const std::string name = definition.Name();
  const int count = GetIndexCount();
  if (count >= kMaxSecondaryIndexes || definition.FieldCount() > kMaxIndexKeyFields)
    RaiseIndexError(KORVEX_INDEXLIMIT, name);
  // Must come before the next check, which reads the first character.
  if (name.empty()) RaiseIndexError(KORVEX_INDEXNAMEREQUIRED, name);
  if (!IsIdentStartChar(name[0])) RaiseIndexError(KORVEX_INVALIDINDEXNAME, name);
  // Names are compared trimmed and without regard to case, so a name that differs only in outer
  // blanks counts as a duplicate.
  const std::string trimmed = TrimName(name);
  for (int i = 1; i <= count; ++i)
    if (SameTextIgnoringCase(TrimName(descriptors_[static_cast<size_t>(i)].Name()), trimmed))
      RaiseIndexError(KORVEX_INDEXEXISTS, name);
  CheckKeyFields(definition, name);
  // Slot 0 belongs to the primary index, so with 2 secondary indexes the new one takes slot 3 and
  // the slot number is also the new count.
  const int slot = count + 1;
  CopyDefinition(definition, descriptors_[static_cast<size_t>(slot)]);
  SetRootPage(slot, 0);
  SetDataRootPage(slot, 0);
  SetIndexCount(static_cast<uint8_t>(slot));
  descriptorsChanged_ = true;
}

// Replaces the definition in a slot without the name and key field checks of AddIndex, so the
// caller must pass a sound one.
void TIndexFile::SetIndexDescriptor(int indexNumber, const TIndexDesc& definition) {
  TIndexDesc& desc = GetIndexDesc(indexNumber);
  CopyDefinition(definition, desc);
  auto& bytes = desc.Bytes();
  bytes[516] = 0;
  // Cleared after the copy so that nothing the slot held here before remains. Byte 517 is left out
  // and keeps its value.
  std::fill(bytes.begin() + 518, bytes.end(), uint8_t{0});
  SetRootPage(indexNumber, 0);
  descriptorsChanged_ = true;
}

// Key size, flags, compression, field count and root pages stay, so the existing pages remain in
// use. The new field numbers must therefore yield the same keys as before.
void TIndexFile::SetIndexNameAndFields(int indexNumber, const TIndexDesc& definition) {
  TIndexDesc& desc = GetIndexDesc(indexNumber);
  desc.SetName(definition.Name());
  for (int i = 0; i < kMaxIndexKeyFields; ++i) {
    desc.SetFieldNumber(i, definition.FieldNumber(i));
    desc.SetFieldDescending(i, definition.FieldDescending(i));
  }
  descriptorsChanged_ = true;
}

// With `remove` set, a secondary index disappears and later ones move down. Otherwise the slot's
// root page is reset and its definition kept, except that a defined primary index falls back to
// the default and a default one stays as it is. Pages are not put on the free chain here, so a
// caller that wants them reused must free them while the root page is still known.
void TIndexFile::RemoveIndex(int indexNumber, bool remove) {
  CheckSlot(indexNumber);
  const int count = GetIndexCount();
  if (remove && indexNumber >= 1 && indexNumber <= kMaxSecondaryIndexes) {
    // Removing a slot that holds no index would drop the last real one.
    if (indexNumber > count) RaiseCorrupt();
    // Goes upwards so that each slot is copied before it is overwritten. Removing index 2 of 4
    // moves 3 to 2 and 4 to 3, so slot numbers held elsewhere change; Repair removes from the
    // highest slot down for that reason.
    for (int i = indexNumber; i < kMaxSecondaryIndexes; ++i) {
      descriptors_[static_cast<size_t>(i)] = descriptors_[static_cast<size_t>(i) + 1];
      SetRootPage(i, GetRootPage(i + 1));
      SetDataRootPage(i, GetDataRootPage(i + 1));
    }
    descriptors_[kMaxSecondaryIndexes].Clear();
    SetRootPage(kMaxSecondaryIndexes, 0);
    SetDataRootPage(kMaxSecondaryIndexes, 0);
    SetIndexCount(static_cast<uint8_t>(count - 1));
  } else if (indexNumber >= 1 || !HasDefaultPrimary()) {
    SetRootPage(indexNumber, 0);
    if (indexNumber == kPrimaryIndexNumber) descriptors_[kPrimaryIndexNumber] = TIndexDesc::DefaultPrimary();
  }
  SetHeaderChanged();
  descriptorsChanged_ = true;
}

bool TIndexFile::IndexNameExists(std::string_view name) const {
  const int count = std::min<int>(GetIndexCount(), kMaxSecondaryIndexes);
  // Starts at the primary index, whose name is empty, so an empty name is found as well. Names are
  // not trimmed here, unlike in AddIndex, and the text index is not searched.
  for (int i = 0; i <= count; ++i)
    if (SameTextIgnoringCase(descriptors_[static_cast<size_t>(i)].Name(), name)) return true;
  return false;
}

// ---- Page allocation ----------------------------------------------------------------------------

bool TIndexFile::AllocatePage(BufferRequester* cursor, int32_t indexNumber, TPage*& page) {
  // Takes the first page of the free chain or, when the chain is empty, a new one past the end.
  // `page` stays null unless the call succeeds.
  page = nullptr;
  const int32_t number = NextFreePage();
  const bool fromChain = header_.FreeChainHead() != 0;
  TBuffer* buffer = nullptr;
  if (!GetBuffer(cursor, indexNumber, static_cast<uint32_t>(number), false, kNoDirection, buffer))
    return false;
  auto* taken = static_cast<TPage*>(buffer);
  // A free page's next pointer names the following free page and must be read before Clear wipes
  // it. A newly appended page has no such link, so the chain stays empty.
  const int32_t next = fromChain ? taken->GetNextPage() : 0;
  // A chain that points back at the page or out of the file would hand out
  // a page in use.
  if (next == number || !IsValidPage(next)) {
    // Given back before the error is raised, so the buffer does not stay held.
    ReleaseBuffer(buffer);
    RaiseCorrupt();
  }
  // If the head was page 7 and its next pointer 4, page 4 is now the head.
  SetFirstFreePage(next);
  taken->Clear(indexNumber);
  taken->Dirty = true;
  page = taken;
  return true;
}

void TIndexFile::FreePage(TPage& page) {
  const int32_t number = static_cast<int32_t>(page.Number);
  if (number == header_.FreeChainHead()) RaiseCorrupt();  // freed twice
  // With an empty chain NextFreePage returns the number after the last page, which a valid head
  // can never equal. A damaged head raises an error here, before the page is changed.
  const bool chainEmpty = static_cast<uint32_t>(NextFreePage()) == PageCount() + 1;
  page.SetNextPage(chainEmpty ? 0 : header_.FreeChainHead());
  page.SetEntryCount(0);
  // Comes last because the link above needs the old head. The page freed last is thus the first to
  // be handed out again.
  SetFirstFreePage(number);
}

}  // namespace korvex
