#include "engine/core/blob_file.h"

#include "engine/core/engine.h"
#include "engine/core/table_limits.h"
#include "engine/support/engine_error.h"
#include "platform/core/byte_codec.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <unordered_set>

namespace korvex {

using varnis::platform::DecodeFixed16;
using varnis::platform::DecodeFixed32;
using varnis::platform::EncodeFixed16;
using varnis::platform::EncodeFixed32;

// ---- TBlock ---------------------------------------------------------------------

TBlock::TBlock(TBlobFile& file) : TBuffer(file), blobFile_(file) {}

void TBlock::Assign(const TBuffer& other) {
  TBuffer::Assign(other);
  if (const auto* block = dynamic_cast<const TBlock*>(&other)) head_ = block->head_;
}

void TBlock::Clear(int32_t tag) {
  TBuffer::Clear(tag);
  head_.fill(0);
}

void TBlock::Load(const uint8_t* image) {
  if (blobFile_.Owner().IsEncrypted()) {
    // Head and data area are enciphered as one buffer.
    std::vector<uint8_t> plain(image, image + kBlockHeadSize + size_);
    blobFile_.Owner().DecryptBuffer(plain.data(), plain.size());
    std::memcpy(head_.data(), plain.data(), kBlockHeadSize);
    std::memcpy(data_.data(), plain.data() + kBlockHeadSize, size_);
  } else {
    std::memcpy(head_.data(), image, kBlockHeadSize);
    std::memcpy(data_.data(), image + kBlockHeadSize, size_);
  }
  Dirty = false;
}

void TBlock::Store(uint8_t* image) {
  std::memcpy(image, head_.data(), kBlockHeadSize);
  std::memcpy(image + kBlockHeadSize, data_.data(), size_);
  if (blobFile_.Owner().IsEncrypted())
    blobFile_.Owner().EncryptBuffer(image, kBlockHeadSize + size_);
  Dirty = false;
}

uint16_t TBlock::GetUsedBytes() const { return DecodeFixed16(&head_[kBlockUsedOffset]); }
void TBlock::SetUsedBytes(uint16_t count) {
  EncodeFixed16(&head_[kBlockUsedOffset], count);
  Dirty = true;
}
int32_t TBlock::GetBlobSize() const {
  return static_cast<int32_t>(DecodeFixed32(&head_[kBlockSizeOffset]));
}
void TBlock::SetBlobSize(int32_t size) {
  EncodeFixed32(&head_[kBlockSizeOffset], static_cast<uint32_t>(size));
  Dirty = true;
}
int32_t TBlock::GetStamp() const {
  return static_cast<int32_t>(DecodeFixed32(&head_[kBlockStampOffset]));
}
void TBlock::SetStamp(int32_t stamp) {
  EncodeFixed32(&head_[kBlockStampOffset], static_cast<uint32_t>(stamp));
  Dirty = true;
}
int32_t TBlock::GetPrevBlock() const {
  return static_cast<int32_t>(DecodeFixed32(&head_[kBlockPrevOffset]));
}
void TBlock::SetPrevBlock(int32_t block) {
  EncodeFixed32(&head_[kBlockPrevOffset], static_cast<uint32_t>(block));
  Dirty = true;
}
int32_t TBlock::GetNextBlock() const {
  return static_cast<int32_t>(DecodeFixed32(&head_[kBlockNextOffset]));
}
void TBlock::SetNextBlock(int32_t block) {
  EncodeFixed32(&head_[kBlockNextOffset], static_cast<uint32_t>(block));
  Dirty = true;
}

void TBlock::RaiseInvalidLength() const { blobFile_.RaiseTableError(KORVEX_INVALIDBLOBLEN); }

uint32_t TBlock::ReadData(uint32_t dataOffset, uint32_t length, uint8_t* destination) {
  if (length > size_ || dataOffset > size_ - length) RaiseInvalidLength();
  // The used count comes from the file: never past the data area.
  const uint32_t used = std::min<uint32_t>(GetUsedBytes(), size_);
  const uint32_t available = used > dataOffset ? used - dataOffset : 0;
  const uint32_t count = std::min(length, available);
  std::memcpy(destination, data_.data() + dataOffset, count);
  return count;
}

uint32_t TBlock::WriteData(uint32_t dataOffset, uint32_t length, const uint8_t* source) {
  if (length > size_ || dataOffset > size_ - length) RaiseInvalidLength();
  SetUsedBytes(static_cast<uint16_t>(dataOffset + length));
  std::memcpy(data_.data() + dataOffset, source, length);
  return length;
}

// ---- TBlobFile: life ------------------------------------------------------------------

TBlobFile::TBlobFile(TFileRegistry& files, TableFileOwner& table, TDataEngine& engine)
    : TTableFile(files, table, engine, kBlobHeaderChangedOffset) {}

TBlobFile::~TBlobFile() { TBlobFile::Close(); }

void TBlobFile::SetBlockSize(uint32_t blockSize) {
  if (blockSize % 8 != 0 || !IsValidBlobBlockSize(blockSize)) RaiseTableError(KORVEX_BLOBLIMIT);
  blockSize_ = blockSize;
}

void TBlobFile::Open() {
  SetBlockSize(blockSize_);
  TBufferedFile::Open();
  header_.Clear();
  ReadHeader();
  CheckHeaderOnOpen();
  ResetCache();
}

void TBlobFile::CreateNew() {
  SetBlockSize(blockSize_);
  TBufferedFile::CreateNew();
  header_.InitNew(EngineRef().EngineSignatureDigest());
  SetHeaderDirty();
}

// ---- Cache answers ----------------------------------------------------------------------

std::unique_ptr<TBuffer> TBlobFile::NewBuffer() { return std::make_unique<TBlock>(*this); }

void TBlobFile::RaiseCorrupt() { RaiseTableError(KORVEX_MEMOCORRUPT); }

void TBlobFile::CheckAppend() { CheckAppendLimit(std::numeric_limits<int32_t>::max()); }

void TBlobFile::AfterAppend() {
  header_.SetNextUnit(header_.NextUnit() + 1);
  SetHeaderDirty();
}

uint32_t TBlobFile::ReadAheadCount(BufferRequester* /*cursor*/, uint8_t /*direction*/) {
  return std::max<uint32_t>(1, std::min(readRun_, CachedReadAheadLimit()));
}

uint32_t TBlobFile::MaxBufferCount() {
  return BufferCountForBudget(EngineRef().MaxTableBlobBufferSize,
                              EngineRef().MaxTableBlobBufferCount,
                              UnitDataSize(), sizeof(TBlock));
}

void TBlobFile::ReadHeader() { ReadHeaderImage(Owner().IsEncrypted()); }

bool TBlobFile::WriteHeader(bool force) {
  if (!force && !HeaderDirty()) return false;
  WriteHeaderImage(Owner().IsEncrypted());
  return true;
}

void TBlobFile::EmptyFile() {
  FreeBuffers();
  TBufferedFile::EmptyFile();
  header_.SetVersion(kTableFileVersion);
  header_.SetChangeCounter(0);
  header_.SetNextUnit(1);
  header_.SetFreeChainHead(0);
  SetHeaderDirty();
}

// ---- Header items -------------------------------------------------------------------------

bool TBlobFile::IsValidBlock(int64_t block) { return IsUnitNumberInRange(block, UnitCount()); }

// ---- Verification and repair --------------------------------------------------------------

void TBlobFile::Verify() {
  if (!IsValidBlock(header_.FreeChainHead())) RaiseTableError(KORVEX_HEADERCORRUPT);
}

bool TBlobFile::Repair(const TRepairLog& log, bool verifyOnly) {
  static constexpr std::string_view kFixed = ", error fixed";
  TRepairFindings findings(log, verifyOnly);
  const int64_t blocks = CheckUnitAlignment([&findings] {
    return findings.Report("BLOB blocks not aligned on even block size boundaries", kFixed);
  });
  if (header_.NextUnit() != blocks + 1) {
    if (findings.Report("Physical BLOB block count not correct", kFixed))
      header_.SetNextUnit(static_cast<int32_t>(std::min<int64_t>(blocks + 1, INT32_MAX)));
  }
  if (!IsValidBlock(header_.FreeChainHead())) {
    if (findings.Report("Invalid free BLOB block pointer in header", kFixed))
      header_.SetFreeChainHead(0);
  }
  if (!verifyOnly) {
    header_.SetVersion(kTableFileVersion);
    SetHeaderDirty();
  }
  return findings.Sound();
}

// ---- Values ----------------------------------------------------------------------------------

int32_t TBlobFile::CheckedNext(const TBlock& block) {
  const int32_t next = block.GetNextBlock();
  if (!IsValidBlock(next) || (next != 0 && static_cast<uint32_t>(next) == block.Number))
    RaiseCorrupt();
  return next;
}

bool TBlobFile::AllocateBlock(BufferRequester* cursor, int32_t& number, TBlock*& block) {
  TBuffer* unit = nullptr;
  const bool taken = TakeFreeUnit(cursor, number, unit, [](const TBuffer& buffer) {
    return static_cast<const TBlock&>(buffer).GetNextBlock();
  });
  block = static_cast<TBlock*>(unit);
  return taken;
}

namespace {

// Unpins a block when the scope ends.
class PinnedBlock {
 public:
  explicit PinnedBlock(TBlobFile& file) : file_(file) {}
  ~PinnedBlock() { file_.ReleaseBuffer(block); }
  PinnedBlock(const PinnedBlock&) = delete;
  PinnedBlock& operator=(const PinnedBlock&) = delete;
  void Reset(TBlock* next) {
    file_.ReleaseBuffer(block);
    block = next;
  }
  TBlock* block = nullptr;

 private:
  TBlobFile& file_;
};

// The blocks a chain walk has passed, as runs of consecutive numbers (one
// run for a value written in one go), so that a walk of thousands of blocks
// needs no set of them. The walk is bounded by the value's size, so a block
// met twice may be found at its end.
class ChainRuns {
 public:
  explicit ChainRuns(uint32_t first) { runs_.push_back({first, first}); }
  void Add(uint32_t block) {
    if (block == runs_.back().last + 1)
      runs_.back().last = block;
    else
      runs_.push_back({block, block});
  }
  bool MeetsABlockTwice() {
    std::sort(runs_.begin(), runs_.end(), [](const Run& a, const Run& b) { return a.first < b.first; });
    for (size_t i = 1; i < runs_.size(); ++i)
      if (runs_[i].first <= runs_[i - 1].last) return true;
    return false;
  }

 private:
  struct Run {
    uint32_t first, last;
  };
  std::vector<Run> runs_;
};

}  // namespace

bool TBlobFile::WriteValue(BufferRequester* cursor, int32_t& firstBlock, int32_t stamp,
                           std::span<const uint8_t> value) {
  if (value.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    RaiseTableError(KORVEX_INVALIDBLOBLEN);
  if (!IsValidBlock(firstBlock)) RaiseCorrupt();
  PinnedBlock current(*this);
  TBuffer* buffer = nullptr;
  if (value.empty()) {
    if (firstBlock == 0) return true;
    if (!GetBuffer(cursor, 0, static_cast<uint32_t>(firstBlock), false, kNoDirection, buffer))
      return false;
    current.Reset(static_cast<TBlock*>(buffer));
    current.block->SetBlobSize(0);
    current.block->SetStamp(stamp);
    return true;
  }
  if (firstBlock != 0) {
    if (!GetBuffer(cursor, 0, static_cast<uint32_t>(firstBlock), false, kNoDirection, buffer))
      return false;
    current.Reset(static_cast<TBlock*>(buffer));
  } else {
    int32_t number = 0;
    TBlock* block = nullptr;
    if (!AllocateBlock(cursor, number, block)) return false;
    current.Reset(block);
    firstBlock = number;
  }
  current.block->SetStamp(stamp);
  current.block->SetBlobSize(static_cast<int32_t>(value.size()));
  const size_t area = UnitDataSize();
  size_t written = 0;
  std::unordered_set<uint32_t> visited{current.block->Number};
  while (true) {
    const size_t piece = std::min(area, value.size() - written);
    written += current.block->WriteData(0, static_cast<uint32_t>(piece), value.data() + written);
    if (written == value.size()) break;
    int32_t next = CheckedNext(*current.block);
    if (next != 0 && !visited.insert(static_cast<uint32_t>(next)).second) RaiseCorrupt();
    TBlock* nextBlock = nullptr;
    if (next != 0) {
      if (!GetBuffer(cursor, 0, static_cast<uint32_t>(next), false, kNoDirection, buffer))
        return false;
      nextBlock = static_cast<TBlock*>(buffer);
    } else if (!AllocateBlock(cursor, next, nextBlock)) {
      return false;
    }
    current.block->SetNextBlock(next);
    nextBlock->SetPrevBlock(static_cast<int32_t>(current.block->Number));
    nextBlock->SetStamp(0);
    nextBlock->SetBlobSize(0);
    current.Reset(nextBlock);
    visited.insert(nextBlock->Number);
  }
  if (written < value.size()) RaiseTableError(KORVEX_ENDOFBLOB);
  return true;
}

namespace {

// A block's head items and data area where ReadValue meets them: in a
// cached block or in an image read past the cache.
struct BlockView {
  uint32_t number = 0;
  const uint8_t* head = nullptr;
  const uint8_t* data = nullptr;

  uint32_t Used() const { return DecodeFixed16(head + kBlockUsedOffset); }
  int32_t Next() const { return static_cast<int32_t>(DecodeFixed32(head + kBlockNextOffset)); }
};

BlockView ViewOf(const TBuffer& buffer) {
  const auto& block = static_cast<const TBlock&>(buffer);
  return {block.Number, block.Head().data(), block.Data()};
}

}  // namespace

uint32_t TBlobFile::PastCacheRun() const { return std::max<uint32_t>(1, BufferLimit() / 8); }

TBlobFile::ReadResult TBlobFile::ReadValue(BufferRequester* cursor, int32_t firstBlock,
                                           int32_t stamp, std::vector<uint8_t>& value) {
  value.clear();
  if (firstBlock == 0) return ReadResult::kRead;
  if (!IsValidBlock(firstBlock)) RaiseCorrupt();
  PinnedBlock current(*this);
  TBuffer* buffer = nullptr;
  if (!GetBuffer(cursor, 0, static_cast<uint32_t>(firstBlock), false, kNoDirection, buffer))
    return ReadResult::kTableChanged;
  current.Reset(static_cast<TBlock*>(buffer));
  if (current.block->GetStamp() != stamp) return ReadResult::kStampChanged;
  const int64_t size = current.block->GetBlobSize();
  const size_t area = UnitDataSize();
  // The size comes from the file: no more than the file's blocks can hold,
  // checked before anything of that size is allocated.
  if (size < 0 || size > static_cast<int64_t>(UnitCount()) * static_cast<int64_t>(area))
    RaiseCorrupt();
  const auto wanted = static_cast<size_t>(size);
  // Filled piece by piece, never zeroed first.
  value.reserve(wanted);
  int64_t unitCount = UnitCount();
  ChainRuns visited(current.block->Number);

  // Takes the block's share of the value; the number of the block that
  // follows, or 0 when the value is complete or the block holds less than
  // its share (the walk ends; a value left short raises below).
  uint32_t previous = 0;
  auto take = [&](const BlockView& block) -> uint32_t {
    previous = block.number;
    const size_t piece = std::min(area, wanted - value.size());
    // The used count comes from the file: never past the data area.
    const size_t got = std::min<size_t>(piece, std::min<size_t>(block.Used(), area));
    value.insert(value.end(), block.data, block.data + got);
    if (got != piece || value.size() == wanted) return 0;
    const int32_t next = block.Next();
    if (!IsUnitNumberInRange(next, unitCount) || (next != 0 && static_cast<uint32_t>(next) == block.number))
      RaiseCorrupt();
    if (next != 0) visited.Add(static_cast<uint32_t>(next));
    return static_cast<uint32_t>(next);
  };

  uint32_t next = take(ViewOf(*current.block));
  current.Reset(nullptr);
  while (next != 0) {
    // Blocks the cache holds, several at a time while the chain goes on
    // block after block (a jump mid-way leaves a few others touched).
    const auto remaining = static_cast<uint32_t>((wanted - value.size() + area - 1) / area);
    const uint32_t hits = TouchCachedRun(next, next == previous + 1 ? std::min(remaining, kCachedBatch) : 1,
                                         cachedBatch_.data());
    if (hits > 0) {
      for (uint32_t i = 0; i < hits && next == cachedBatch_[i]->Number; ++i) next = take(ViewOf(*cachedBatch_[i]));
      continue;
    }
    // A chain written in one go lies in consecutive blocks: a miss then
    // reads the rest of the value with one transfer instead of one per
    // block. Only a block that follows its predecessor reads ahead.
    const bool consecutive = next == previous + 1;
    if (consecutive && remaining > PastCacheRun()) {
      // Too long for the cache to keep without pushing out much of what it
      // holds: straight from the file, each block as the cache would give
      // it (a block the cache holds changed wins).
      std::span<const uint8_t> units;
      if (!ReadPastCache(cursor, next, remaining, units)) return ReadResult::kTableChanged;
      const size_t unitSize = UnitSize();
      const auto count = static_cast<uint32_t>(units.size() / unitSize);
      if (count > 0) {
        UnwrittenBuffers(next, count, unwritten_);
        auto changed = unwritten_.begin();
        const uint32_t runFirst = next;
        const bool enciphered = Owner().IsEncrypted();
        while (next != 0 && next - runFirst < count) {
          while (changed != unwritten_.end() && (*changed)->Number < next) ++changed;
          if (changed != unwritten_.end() && (*changed)->Number == next) {
            next = take(ViewOf(**changed));
          } else {
            const uint8_t* image = units.data() + static_cast<size_t>(next - runFirst) * unitSize;
            if (enciphered) {
              // Head and data area are enciphered as one buffer.
              plainBlock_.assign(image, image + unitSize);
              Owner().DecryptBuffer(plainBlock_.data(), plainBlock_.size());
              image = plainBlock_.data();
            }
            next = take({next, image, image + kBlockHeadSize});
          }
          if (next != previous + 1) break;  // the chain leaves the run
        }
        continue;
      }
      // Nothing of the block in the file: the cache's read below decides.
    }
    readRun_ = consecutive ? remaining : 1;
    bool fetched = false;
    try {
      fetched = GetBuffer(cursor, 0, next, consecutive, kForward, buffer);
    } catch (...) {
      readRun_ = 1;
      throw;
    }
    readRun_ = 1;
    if (!fetched) return ReadResult::kTableChanged;
    current.Reset(static_cast<TBlock*>(buffer));
    unitCount = UnitCount();
    next = take(ViewOf(*current.block));
    current.Reset(nullptr);
  }
  if (visited.MeetsABlockTwice()) RaiseCorrupt();
  if (value.size() < wanted) RaiseTableError(KORVEX_ENDOFBLOB);
  return ReadResult::kRead;
}

// ---- TBlobBuffer ---------------------------------------------------------------------------

TBlobBuffer::TBlobBuffer(TDataEngine& engine, BufferRequester* cursor, const TFieldDesc& field)
    : Cursor(cursor), Field(field), engine_(engine) {}

void TBlobBuffer::SetSize(size_t size) {
  if (size == Data.size()) return;
  Modified = true;
  Data.resize(size, 0);
}

void TBlobBuffer::Compress() {
  const uint8_t level = Field.Bytes()[kFieldDescCompressionOffset];
  if (level == 0 || Data.empty()) return;
  Data = engine_.CompressBuffer(Data.data(), Data.size(), level);
}

void TBlobBuffer::Decompress(size_t maxSize) {
  const uint8_t level = Field.Bytes()[kFieldDescCompressionOffset];
  if (level == 0 || Data.empty()) return;
  Data = engine_.DecompressBuffer(Data.data(), Data.size(), maxSize);
}

}  // namespace korvex
