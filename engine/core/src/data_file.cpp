/*
 * Manages a table's data file, which holds a fixed header, then the field descriptors, then
 * numbered record slots. Opening reads and checks the header first, because the field count,
 * record size and encryption flag found there govern how the descriptors and the record cache are
 * handled. Records travel through the cache as TRecord buffers, which are plain in memory and
 * enciphered only in the file image. Most changes to the header or descriptors touch memory and
 * set a flag; WriteHeader and WriteFieldDescriptors later bring them to the file. Deleted slots
 * form a chain whose links lie inside the records themselves and whose head is in the header.
 */
#include "engine/core/data_file.h"

#include "engine/core/engine.h"
#include "engine/core/lock_layout.h"
#include "engine/core/table_limits.h"
#include "engine/support/engine_error.h"
#include "engine/support/field_types.h"
#include "engine/support/locale.h"
#include "engine/support/number_helpers.h"
#include "platform/core/byte_codec.h"
#include "platform/core/clock.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace korvex {

using varnis::platform::DecodeFixed16;
using varnis::platform::DecodeFixed32;
using varnis::platform::EncodeFixed16;
using varnis::platform::EncodeFixed32;

// ---- TRecord ----------------------------------------------------------------------

TRecord::TRecord(TDataFile& file) : TBuffer(file), dataFile_(file) {}

// Deciphers in the record's own buffer and leaves the image as it was read. The record then equals
// its file copy, so it is not dirty.
void TRecord::Load(const uint8_t* image) {
  std::memcpy(data_.data(), image, size_);
  if (dataFile_.IsEncrypted()) dataFile_.Owner().DecryptBuffer(data_.data(), size_);
  Dirty = false;
}

// Enciphers the copy in the image, never data_, so the cached record stays readable. Dirty is
// cleared as soon as the image is made; bringing the image to the file is left to the caller.
void TRecord::Store(uint8_t* image) {
  std::memcpy(image, data_.data(), size_);
  if (dataFile_.IsEncrypted()) dataFile_.Owner().EncryptBuffer(image, size_);
  Dirty = false;
}

void TRecord::SetStatus(uint8_t status) {
  data_[kRecordStatusOffset] = status;
  Dirty = true;
}

// Only a deleted record holds a chain link in these bytes. In other records they can hold the
// record's own number (see SetOwnNumber), which must not be followed as a link, hence 0, the value
// that also ends the chain.
int32_t TRecord::GetNextFree() const {
  if (GetStatus() != kRecordDeleted) return 0;
  return static_cast<int32_t>(DecodeFixed32(&data_[kRecordNextFreeOffset]));
}

void TRecord::SetNextFree(int32_t record) {
  EncodeFixed32(&data_[kRecordNextFreeOffset], static_cast<uint32_t>(record));
  Dirty = true;
}

// Uses the same bytes as the free-chain link, so it would destroy the link of a deleted record.
// Unlike the other setters it leaves Dirty alone: the number alone does not mark the record for
// writing.
void TRecord::SetOwnNumber(int32_t record) {
  EncodeFixed32(&data_[kRecordNextFreeOffset], static_cast<uint32_t>(record));
}

int32_t TRecord::GetRecordID() const {
  return static_cast<int32_t>(DecodeFixed32(&data_[kRecordIdOffset]));
}

void TRecord::SetRecordID(int32_t id) {
  EncodeFixed32(&data_[kRecordIdOffset], static_cast<uint32_t>(id));
  Dirty = true;
}

TMD5Digest TRecord::GetRecordHash() const {
  TMD5Digest hash{};
  std::memcpy(hash.data(), &data_[kRecordHashOffset], hash.size());
  return hash;
}

void TRecord::SetRecordHash(const TMD5Digest& hash) {
  std::memcpy(&data_[kRecordHashOffset], hash.data(), hash.size());
  Dirty = true;
}

// ---- TDataFile: life --------------------------------------------------------------

TDataFile::TDataFile(TFileRegistry& files, TableFileOwner& table, TDataEngine& engine)
    : TTableFile(files, table, engine, kDataHeaderChangedOffset) {
  InitSystemDescriptors();
}

TDataFile::~TDataFile() { TDataFile::Close(); }

// Builds descriptors for the two system fields that each record carries but the descriptor area
// does not list. Their numbers, -1 and -2, are also the positions GetFieldDesc accepts for them.
void TDataFile::InitSystemDescriptors() {
  const auto make = [](TFieldDesc& desc, int16_t number, std::string_view name, uint8_t type,
                       uint8_t subtype, uint16_t declared, uint16_t size, uint16_t offset) {
    auto bytes = desc.Bytes();
    EncodeFixed16(&bytes[kFieldDescNumberOffset], static_cast<uint16_t>(number));
    EncodeShortText(&bytes[kFieldDescNameOffset], 60, name);
    desc.SetType(type);
    desc.SetSubtype(subtype);
    desc.SetDeclaredSize(declared);
    desc.SetStorageSize(size);
    EncodeFixed16(&bytes[kFieldDescRecordOffsetOffset], offset);
  };
  make(recordIdDesc_, -1, "RecordID", kFieldInteger, 0, 0, 4, kRecordIdOffset);
  make(recordHashDesc_, -2, "RecordHash", kFieldBytes, 100, 16, 16, kRecordHashOffset);
}

void TDataFile::RaiseCorrupt() { RaiseTableError(KORVEX_FILECORRUPT); }

// What the cache and the descriptor reads rely on: counts and sizes that
// address the file sensibly. Everything else the verification judges.
void TDataFile::CheckOpenedHeader() const {
  const uint16_t fieldCount = GetFieldCount();
  const uint16_t recordSize = RecordSize();
  if (fieldCount == 0 || fieldCount > kMaxFieldCount) RaiseTableError(KORVEX_HEADERCORRUPT);
  // SetFieldDescriptors rounds record sizes up to a multiple of 8, so any other size cannot come
  // from there. A record must at least hold the system part in front of the fields.
  if (recordSize < kRecordFieldsOffset || recordSize % 8 != 0) RaiseTableError(KORVEX_HEADERCORRUPT);
  if (GetBlobFieldCount() > kMaxBlobFieldCount) RaiseTableError(KORVEX_HEADERCORRUPT);
  // The block size matters only when there are BLOB fields; without them its value is not judged.
  if (GetBlobFieldCount() > 0) {
    const uint32_t blockSize = GetBlobBlockSize();
    if (blockSize % 8 != 0 || !IsValidBlobBlockSize(blockSize)) RaiseTableError(KORVEX_HEADERCORRUPT);
  }
}

// The order counts. The header tells the field count and whether a password is needed, the
// password check comes before the enciphered descriptors are read, and the cache is reset last,
// when the record size has been checked.
void TDataFile::Open() {
  TBufferedFile::Open();
  header_.Clear();
  descriptors_.clear();
  ReadHeader();
  CheckHeaderOnOpen();
  CheckOpenedHeader();
  if (IsEncrypted()) Owner().CheckPassword(GetPasswordCheck());
  ReadFieldDescriptors();
  ResetCache();
}

// Descriptors leave memory without being written, so changes to them must have gone through
// WriteFieldDescriptors before.
void TDataFile::Close() {
  FreeFieldDescriptors();
  TBufferedFile::Close();
}

// The new file has no fields yet; SetFieldDescriptors must supply them before the record size
// means anything. The dirty flag makes the next WriteHeader write even without force.
void TDataFile::CreateNew() {
  TBufferedFile::CreateNew();
  header_.InitNew(EngineRef().EngineSignatureDigest());
  descriptors_.clear();
  SetHeaderDirty();
}

// ---- Cache answers ------------------------------------------------------------------

std::unique_ptr<TBuffer> TDataFile::NewBuffer() { return std::make_unique<TRecord>(*this); }

void TDataFile::CheckAppend() { CheckAppendLimit(EngineRef().MaxRecordCount); }

// NextUnit is the number the next appended slot will get, so it moves on by one after each append.
void TDataFile::AfterAppend() {
  header_.SetNextUnit(header_.NextUnit() + 1);
  SetHeaderDirty();
}

// The cache is bounded both by bytes and by number of buffers; the size of the TRecord object is
// passed along with the record's own bytes.
uint32_t TDataFile::MaxBufferCount() {
  return BufferCountForBudget(EngineRef().MaxTableDataBufferSize,
                              EngineRef().MaxTableDataBufferCount,
                              RecordSize(), sizeof(TRecord));
}

// Read-ahead takes at most half of the buffers, but at least one: a limit of 9 gives 4, and a
// limit of 1 gives 1 instead of 0.
uint32_t TDataFile::ReadAheadLimit() { return std::max<uint32_t>(1, BufferLimit() / 2); }

// Header plus descriptor area, so the result shifts with the field count. The terms are widened
// first to keep the arithmetic in 64 bits.
int64_t TDataFile::HeaderSize() {
  return static_cast<int64_t>(kTableFileHeaderSize) +
         static_cast<int64_t>(kFieldDescSize) * GetFieldCount();
}

// The data header is never enciphered.
void TDataFile::ReadHeader() { ReadHeaderImage(false); }

// Returns whether anything was written. The update time is stamped only on a real write, so an
// unforced call on an unchanged header keeps the old time.
bool TDataFile::WriteHeader(bool force) {
  if (!force && !HeaderDirty()) return false;
  header_.SetF64(kDataLastUpdateOffset,
                 varnis::platform::CurrentClock().Now() - kLastUpdateBias);
  WriteHeaderImage(false);
  return true;
}

// Cached records go first, since they belong to slots that are about to vanish. Field descriptors
// and table options stay, and the BLOB stamp is not among the values reset here.
void TDataFile::EmptyFile() {
  FreeBuffers();
  TBufferedFile::EmptyFile();
  header_.SetChangeCounter(0);
  header_.SetFreeChainHead(0);
  header_.SetI32(kDataLastRecordIdOffset, 0);
  header_.SetI32(kDataLastAutoIncOffset, 0);
  header_.SetI32(kDataRecordCountOffset, 0);
  // Record numbers start at 1; 0 is reserved for "no record" in the free chain.
  header_.SetNextUnit(1);
  SetHeaderDirty();
}

// ---- Descriptors ----------------------------------------------------------------------

void TDataFile::SetFieldDescriptors(std::span<const TFieldDesc> descriptors) {
  // The list is emptied before the span is read, so the caller must not pass a view of
  // descriptors_ itself.
  descriptors_.clear();
  if (descriptors.empty() || descriptors.size() > kMaxFieldCount) RaiseTableError(KORVEX_HEADERCORRUPT);
  header_.SetU16(kDataFieldCountOffset, static_cast<uint16_t>(descriptors.size()));
  header_.SetU16(kDataBlobFieldCountOffset, 0);
  SetHeaderDirty();
  uint32_t running = kRecordFieldsOffset;
  uint16_t blobFields = 0;
  for (const TFieldDesc& desc : descriptors) {
    descriptors_.push_back(desc);
    if (desc.Type() == kFieldBlob) {
      if (blobFields == kMaxBlobFieldCount) RaiseTableError(KORVEX_BLOBLIMIT);
      header_.SetU16(kDataBlobFieldCountOffset, ++blobFields);
    }
    // A stored field takes its storage size plus one more byte. Computed fields take no room in
    // the record.
    if (desc.Bytes()[kFieldDescComputedOffset] == 0) running += desc.StorageSize() + 1u;
  }
  // Rounds up to a multiple of 8: 45 becomes 52 / 8 * 8 = 48, and 48 stays 48. The limit is tested
  // on the 32-bit value, before it is narrowed to the header's 16 bits.
  const uint32_t recordSize = (running + 7) / 8 * 8;
  if (recordSize > kMaxRecordSize) RaiseTableError(KORVEX_RECTOOBIG);
  header_.SetU16(kDataRecordSizeOffset, static_cast<uint16_t>(recordSize));
  descriptorsChanged_ = true;
}

void TDataFile::ReadFieldDescriptors() {
  const uint16_t count = GetFieldCount();
  // Checked again here so that the buffer size below is bounded whatever the caller has verified.
  if (count > kMaxFieldCount) RaiseTableError(KORVEX_HEADERCORRUPT);
  std::vector<uint8_t> area(static_cast<size_t>(count) * kFieldDescSize);
  {
    // Seek and read stay under one lock, so the file position cannot be moved between them by
    // another holder of it. Deciphering needs no file access and happens after release.
    EngineFileIOLock io(*this);
    const int64_t at = static_cast<int64_t>(kTableFileHeaderSize);
    if (Seek(0, at) != at) RaiseFileError(KORVEX_READERR);
    Read(area.data(), static_cast<int32_t>(area.size()), false);
  }
  // The area is enciphered as one block by WriteFieldDescriptors, so it must be deciphered whole,
  // not descriptor by descriptor.
  if (IsEncrypted()) Owner().DecryptBuffer(area.data(), area.size());
  descriptors_.clear();
  descriptors_.reserve(count);
  for (uint16_t i = 0; i < count; ++i)
    descriptors_.emplace_back(std::span<const uint8_t, kFieldDescSize>(
        area.data() + static_cast<size_t>(i) * kFieldDescSize, kFieldDescSize));
  descriptorsChanged_ = false;
}

// Writes the whole area even if a single descriptor changed, and returns false when there was
// nothing to write.
bool TDataFile::WriteFieldDescriptors() {
  if (!descriptorsChanged_) return false;
  std::vector<uint8_t> area(descriptors_.size() * kFieldDescSize);
  for (size_t i = 0; i < descriptors_.size(); ++i)
    std::memcpy(area.data() + i * kFieldDescSize, descriptors_[i].Bytes().data(), kFieldDescSize);
  // Works on the assembled copy; the descriptors in memory stay plain.
  if (IsEncrypted()) Owner().EncryptBuffer(area.data(), area.size());
  {
    EngineFileIOLock io(*this);
    const int64_t at = static_cast<int64_t>(kTableFileHeaderSize);
    if (Seek(0, at) != at) RaiseFileError(KORVEX_WRITEERR);
    Write(area.data(), static_cast<int32_t>(area.size()));
  }
  if (Owner().ForceBufferFlush()) TEngineFile::Flush();
  // Cleared only after the write and any flush, so an error raised on the way leaves the change
  // pending for another try.
  descriptorsChanged_ = false;
  return true;
}

void TDataFile::FreeFieldDescriptors() { descriptors_.clear(); }

// Positions count from 1, and -1 and -2 name the system fields; 0 and anything else out of range
// give null. Pointers into the list become invalid when it is rebuilt or freed.
TFieldDesc* TDataFile::GetFieldDesc(int position) {
  if (position == -1) return &recordIdDesc_;
  if (position == -2) return &recordHashDesc_;
  if (position < 1 || static_cast<size_t>(position) > descriptors_.size()) return nullptr;
  return &descriptors_[static_cast<size_t>(position) - 1];
}

namespace {

int16_t FieldNumberOf(const TFieldDesc& desc) {
  return static_cast<int16_t>(DecodeFixed16(&desc.Bytes()[kFieldDescNumberOffset]));
}

std::string FieldNameOf(const TFieldDesc& desc) {
  return DecodeShortText(&desc.Bytes()[kFieldDescNameOffset], 60);
}

// Readers ignore these bytes; look-ups note the position there.
constexpr size_t kFieldDescPositionNoteOffset = 589;

// Does not set descriptorsChanged_: a look-up alone must not cause the descriptors to be written.
void NotePosition(TFieldDesc& desc, size_t position) {
  EncodeFixed16(&desc.Bytes()[kFieldDescPositionNoteOffset], static_cast<uint16_t>(position));
}

}  // namespace

// A field's number is stored in its descriptor and need not equal its position. System fields are
// not found here, as only the table's own list is searched.
TFieldDesc* TDataFile::FindFieldDescByNumber(int16_t number) {
  for (size_t i = 0; i < descriptors_.size(); ++i)
    if (FieldNumberOf(descriptors_[i]) == number) {
      NotePosition(descriptors_[i], i + 1);
      return &descriptors_[i];
    }
  return nullptr;
}

TFieldDesc* TDataFile::FindFieldDescByName(std::string_view name) {
  const int position = FieldPositionByName(name);
  if (position == 0) return nullptr;
  TFieldDesc* desc = GetFieldDesc(position);
  // System fields have negative positions and get no note.
  if (position > 0) NotePosition(*desc, static_cast<size_t>(position));
  return desc;
}

// The table's own fields are searched first, so a field named RecordID would hide the system one.
// 0 means not found, which is why positions start at 1.
int TDataFile::FieldPositionByName(std::string_view name) {
  for (size_t i = 0; i < descriptors_.size(); ++i)
    if (SameTextIgnoringCase(FieldNameOf(descriptors_[i]), name)) return static_cast<int>(i + 1);
  if (SameTextIgnoringCase(name, "RecordID")) return -1;
  if (SameTextIgnoringCase(name, "RecordHash")) return -2;
  return 0;
}

// Copies only what leaves the record layout alone. Type, sizes, record offset and the computed
// flag keep their values, so existing records still match the descriptor. A position outside the
// table's own fields is silently ignored.
void TDataFile::UpdateFieldDesc(int position, const TFieldDesc& source) {
  if (position < 1 || static_cast<size_t>(position) > descriptors_.size()) return;
  auto target = descriptors_[static_cast<size_t>(position) - 1].Bytes();
  const auto from = source.Bytes();
  const auto copy = [&](size_t offset, size_t width) {
    std::memcpy(&target[offset], &from[offset], width);
  };
  copy(kFieldDescNumberOffset, 2);
  // The name allows 60 characters; the short text form takes one byte more.
  copy(kFieldDescNameOffset, 61);
  copy(kFieldDescSubtypeOffset, 1);
  copy(kFieldDescDescriptionOffset, 101);
  copy(kFieldDescRequiredOffset, 1);
  copy(kFieldDescMinimumOffset, 101);
  copy(kFieldDescMaximumOffset, 101);
  copy(kFieldDescDefaultOffset, 101);
  descriptorsChanged_ = true;
}

// ---- Header items -------------------------------------------------------------------------

void TDataFile::SetRecordCount(int32_t count) {
  header_.SetI32(kDataRecordCountOffset, count);
  SetHeaderDirty();
}

void TDataFile::SetLastRecordID(int32_t id) {
  header_.SetI32(kDataLastRecordIdOffset, id);
  SetHeaderDirty();
}

// The header keeps the last ID handed out. The new one is stored before it is returned, so the
// next call continues from it.
int32_t TDataFile::NextRecordID() {
  const int32_t id = IncrementWrapped(GetLastRecordID());
  SetLastRecordID(id);
  return id;
}

void TDataFile::SetLastAutoInc(int32_t value) {
  header_.SetI32(kDataLastAutoIncOffset, value);
  SetHeaderDirty();
}

// Works like NextRecordID, but on the counter for BLOB stamps.
int32_t TDataFile::NextBlobStamp() {
  const int32_t stamp = IncrementWrapped(header_.GetI32(kDataBlobStampOffset));
  header_.SetI32(kDataBlobStampOffset, stamp);
  SetHeaderDirty();
  return stamp;
}

TMD5Digest TDataFile::GetPasswordCheck() const {
  TMD5Digest check{};
  std::memcpy(check.data(), header_.Bytes().data() + kDataPasswordCheckOffset, check.size());
  return check;
}

void TDataFile::SetTableOptions(const TTableOptions& options) {
  // Tested before the first header change, so refused options leave the header untouched. Unlike
  // the check on opening, this one applies even to a table without BLOB fields.
  if (options.BlobBlockSize % 8 != 0 || !IsValidBlobBlockSize(options.BlobBlockSize))
    RaiseTableError(KORVEX_BLOBLIMIT);
  header_.SetU32(kDataLocaleOffset, options.LocaleId);
  header_.SetU16(kDataUserMajorOffset, options.UserMajorVersion);
  header_.SetU16(kDataUserMinorOffset, options.UserMinorVersion);
  header_.SetU8(kDataEncryptedOffset, options.Encrypted ? 1 : 0);
  std::memcpy(header_.Bytes().data() + kDataPasswordCheckOffset, options.PasswordCheck.data(),
              options.PasswordCheck.size());
  header_.SetText(kDataDescriptionOffset, kDataDescriptionMax, options.Description);
  header_.SetU32(kDataIndexPageSizeOffset, options.IndexPageSize);
  header_.SetU32(kDataBlobBlockSizeOffset, options.BlobBlockSize);
  header_.SetI32(kDataLastAutoIncOffset, options.LastAutoInc);
  SetHeaderDirty();
}


// ---- Record slots -------------------------------------------------------------------------

bool TDataFile::TakeRecordSlot(BufferRequester* cursor, int32_t& number, TRecord*& record) {
  TBuffer* unit = nullptr;
  // The link is read through GetNextFree, which gives 0 for a slot not marked deleted, so a stray
  // value in a record in use is not followed.
  const bool taken = TakeFreeUnit(cursor, number, unit, [](const TBuffer& buffer) {
    return static_cast<const TRecord&>(buffer).GetNextFree();
  });
  // The cast holds because NewBuffer makes nothing but TRecord objects for this file.
  record = static_cast<TRecord*>(unit);
  return taken;
}

// Puts the slot at the head of the free chain. A number outside the file raises an error; false
// means the buffer was not obtained and nothing has changed. The record count in the header is not
// adjusted here.
bool TDataFile::FreeRecordSlot(BufferRequester* cursor, int32_t number) {
  const int64_t count = UnitCount();
  if (number < 1 || number > count) RaiseCorrupt();
  TBuffer* buffer = nullptr;
  if (!GetBuffer(cursor, 0, static_cast<uint32_t>(number), false, kNoDirection, buffer))
    return false;
  auto* record = static_cast<TRecord*>(buffer);
  // Must be read before SetFirstFreeRecord changes the head. A next free record equal to NextUnit
  // means the next slot would be appended, so no deleted slot is waiting.
  const bool chainEmpty = NextFreeRecord() == header_.NextUnit();
  record->SetStatus(kRecordDeleted);
  // With head 7, freeing slot 12 makes 12 link to 7 and then makes 12 the head. In an empty chain
  // the link is 0, which marks the end.
  record->SetNextFree(chainEmpty ? 0 : header_.FreeChainHead());
  SetFirstFreeRecord(number);
  // Released only after status and link are set; both setters have marked the record dirty, so the
  // cache knows it has to be written.
  ReleaseBuffer(record);
  return true;
}

// ---- Locks ----------------------------------------------------------------------------------

bool TDataFile::LockRecord(int32_t record) {
  // The byte is derived from the engine and the record number, not from where the record lies in
  // the file.
  return LockRange(true, locklayout::RecordByte(EngineRef(), record));
}

bool TDataFile::UnlockRecord(int32_t record) {
  return LockRange(false, locklayout::RecordByte(EngineRef(), record));
}

// A record's byte lies below its predecessor's: the run's bytes start at the
// last record's.
bool TDataFile::LockRecordRun(int32_t first, int32_t last) {
  // For records 5 to 9 the range starts at the byte of 9 and is 9 - 5 + 1 = 5 bytes long, ending
  // with the byte of 5. The caller must pass first no greater than last.
  return LockBytes(true, {.Offset = locklayout::RecordByte(EngineRef(), last).Offset, .Length = last - first + 1});
}

// Computes the same range as LockRecordRun, so it needs the same first and last as the call that
// took the lock.
bool TDataFile::UnlockRecordRun(int32_t first, int32_t last) {
  return LockBytes(false, {.Offset = locklayout::RecordByte(EngineRef(), last).Offset, .Length = last - first + 1});
}

// Takes the layout's one range for the whole table instead of locking record by record.
bool TDataFile::LockAllRecords() { return LockRange(true, locklayout::TableLockRange(EngineRef())); }

bool TDataFile::UnlockAllRecords() {
  return LockRange(false, locklayout::TableLockRange(EngineRef()));
}

// Semaphores have bytes of their own in the lock layout; UnlockSemaphore must be given the same
// number to address the same byte.
bool TDataFile::LockSemaphore(int32_t semaphore) {
  return LockRange(true, locklayout::SemaphoreByte(EngineRef(), semaphore));
}

bool TDataFile::UnlockSemaphore(int32_t semaphore) {
  return LockRange(false, locklayout::SemaphoreByte(EngineRef(), semaphore));
}

}  // namespace korvex
