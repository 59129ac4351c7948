/*
 * Keeps a table file's header in memory and hands out its units, reusing the free chain before
 * growing the file. The header moves as one block at offset 0, through the owner's cipher when
 * asked, and its change counter lets HeaderChanged notice a newer header. TakeFreeUnit takes the
 * number from NextFreeUnit, fetches the buffer and moves the chain head on; it does not advance
 * NextUnit for an appended unit.
 */
#include "engine/core/table_file.h"

#include "engine/core/engine.h"
#include "engine/support/engine_error.h"

#include <algorithm>
#include <limits>

namespace korvex {

TTableFile::TTableFile(TFileRegistry& files, TableFileOwner& table, TDataEngine& engine,
                       size_t changedFlagOffset)
    : TBufferedFile(files, table),
      owner_(table),
      engine_(engine),
      changedFlagOffset_(changedFlagOffset) {}

std::string TTableFile::GetFileName() const { return owner_.TableName(); }

void TTableFile::RaiseTableError(uint16_t code) const {
  const std::string table = owner_.TableName();
  const std::string database = owner_.DatabaseName();
  RaiseError(code, {.database = database, .table = table});
}

// NextUnit is one past the last unit and numbering starts at 1, so 5 means four units; 1 or less
// gives 0, which keeps the cast from wrapping.
uint32_t TTableFile::UnitCount() {
  const int32_t next = header_.NextUnit();
  return next > 1 ? static_cast<uint32_t>(next - 1) : 0;
}

void TTableFile::MarkHeaderChanged() {
  header_.IncChangeCounter();
  SetHeaderDirty();
  owner_.MarkChanged();
}

bool TTableFile::HeaderChanged() {
  const uint32_t before = header_.ChangeCounter();
  ReadHeader();
  return header_.ChangeCounter() != before;
}

// A head of 0 means an empty chain, and the answer is then the number just past the end.
int32_t TTableFile::NextFreeUnit() const {
  const int32_t head = header_.FreeChainHead();
  return head != 0 ? head : header_.NextUnit();
}

void TTableFile::SetFirstFreeUnit(int32_t unit) {
  header_.SetFreeChainHead(unit);
  SetHeaderDirty();
}

void TTableFile::ReadHeaderImage(bool encrypted) {
  {
    // Seek and read depend on one file position, so they share the lock; the block ends before
    // decryption starts.
    EngineFileIOLock io(*this);
    if (Seek(0, 0) != 0) RaiseFileError(KORVEX_READERR);
    Read(header_.Bytes().data(), static_cast<int32_t>(kTableFileHeaderSize), false);
  }
  if (encrypted) owner_.DecryptBuffer(header_.Bytes().data(), kTableFileHeaderSize);
  // Cleared after decryption, which rewrites the whole image including this byte.
  header_.SetU8(changedFlagOffset_, 0);
}

void TTableFile::WriteHeaderImage(bool encrypted) {
  // Counted up before the copy is taken, so the stored header carries the new value.
  header_.IncChangeCounter();
  // Encryption works on a copy; header_ has to stay readable in memory.
  TTableFileHeader::Image image = header_.Bytes();
  if (encrypted) owner_.EncryptBuffer(image.data(), image.size());
  {
    EngineFileIOLock io(*this);
    if (Seek(0, 0) != 0) RaiseFileError(KORVEX_WRITEERR);
    Write(image.data(), static_cast<int32_t>(image.size()));
  }
  owner_.MarkChanged();
  // Reached only when the write did not raise, so a failed write leaves the flag as it was.
  header_.SetU8(changedFlagOffset_, 0);
}

void TTableFile::CheckHeaderOnOpen() const {
  CheckTableFileHeader(header_, engine_.EngineSignatureDigest(), owner_.TableName(),
                       owner_.DatabaseName());
}

void TTableFile::CheckAppendLimit(int64_t maxCount) {
  // Tests the file as it would be with one more unit: with 9 units, a count of 10 passes a
  // maxCount of 10 and fails one of 9. The int32_t bound leaves room for NextUnit, which is count
  // + 1.
  const int64_t count = static_cast<int64_t>(UnitCount()) + 1;
  const int64_t size = HeaderSize() + count * UnitSize();
  if (count > maxCount || size > engine_.MaxTableFileSize ||
      count >= std::numeric_limits<int32_t>::max())
    RaiseTableError(KORVEX_TABLEFULL);
}

bool TTableFile::TakeFreeUnit(BufferRequester* cursor, int32_t& number, TBuffer*& unit,
                              const std::function<int32_t(const TBuffer&)>& linkOf) {
  unit = nullptr;
  number = NextFreeUnit();
  const int64_t count = UnitCount();
  // A head must name a unit of the file; only an empty chain appends.
  const int64_t last = header_.FreeChainHead() != 0 ? count : count + 1;
  // With 7 units, a chain head may be 1 to 7, while an empty chain must give exactly 8.
  if (number < 1 || number > last) RaiseCorrupt();
  TBuffer* taken = nullptr;
  if (!GetBuffer(cursor, 0, static_cast<uint32_t>(number), false, kNoDirection, taken))
    return false;
  // Only a reused unit holds a link; an appended one has no earlier content to follow.
  if (number <= count) {
    const int32_t next = linkOf(*taken);
    // A unit linking to itself would stay the head and be handed out again.
    if (!IsUnitNumberInRange(next, count) || next == number) {
      ReleaseBuffer(taken);
      RaiseCorrupt();
    }
    SetFirstFreeUnit(next);
  }
  // Clearing must follow linkOf, which reads the link from this same buffer.
  taken->Clear(0);
  taken->Dirty = true;
  unit = taken;
  return true;
}

// Returns the number of whole units. With a 512-byte header, 100-byte units and a size of 1050, 38
// bytes are left over; if reportDefect agrees, the file is cut to 1012, and the result is 5 either
// way.
int64_t TTableFile::CheckUnitAlignment(const std::function<bool()>& reportDefect) {
  const int64_t headerSize = HeaderSize();
  const int64_t unitSize = UnitSize();
  if (unitSize == 0) return 0;
  int64_t fileSize = GetSize();
  if (fileSize > headerSize && (fileSize - headerSize) % unitSize != 0 && reportDefect()) {
    const int64_t cut = fileSize - (fileSize - headerSize) % unitSize;
    {
      EngineFileIOLock io(*this);
      if (Seek(0, cut) != cut) RaiseFileError(KORVEX_WRITEERR);
      Write(nullptr, 0);
    }
    if (owner_.ForceBufferFlush()) TEngineFile::Flush();
    fileSize = GetSize();
  }
  return fileSize > headerSize ? (fileSize - headerSize) / unitSize : 0;
}

}  // namespace korvex
