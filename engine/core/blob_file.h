// The BLOB file of a table: the values of its BLOB fields (BLOB, MEMO,
// GRAPHIC) as chains of fixed-size blocks, read and written through the
// buffer cache (a long run of blocks is read past it: see ReadValue); and
// TBlobBuffer, the in-memory value of one opened BLOB.
//
// Layout (integers little-endian, block numbers from 1, 0 = none):
//   0     the 512-byte header: the common part (table_file_header.h; 25 the
//         first free block, 29 the next block number), 33 the in-memory
//         header-changed flag, the rest zero
//   512   the blocks; block b at 512 + (b - 1) x block size
// A block: previous block (i32, 0 for the first), next block (i32, 0 =
// last), used bytes of the data area (u16), the value's revision stamp (i32,
// first block only), the value's stored size (i32, first block only), then
// the data area of block size - 18 bytes.
//
// A value fills the data areas of its chain in order; the chain may go on
// beyond the value's last byte (blocks of a longer earlier value, reused
// when it grows). Free blocks form a chain through their next item from the
// header's first free block. The block size is the data header's (64..65528,
// a multiple of 8; see table_limits.h). For an encrypted table the header
// and every block are enciphered as one buffer each.
//
// Everything read from the file is checked before it is used: a chain that
// leaves the file or runs back into its own block gives 8963, a stored size
// that the file's blocks cannot hold gives 8963 before anything of that
// size is allocated, a chain that ends early gives 8711.
//
// Ownership and threads: as for the data file (data_file.h).
#pragma once

#include "engine/core/field_descriptors.h"
#include "engine/core/table_file.h"
#include "engine/core/table_file_header.h"
#include "engine/core/table_file_owner.h"
#include "engine/support/safe_object.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace korvex {

class TDataEngine;
class TBlobFile;

inline constexpr size_t kBlobHeaderChangedOffset = 33;  // u8

inline constexpr size_t kBlockPrevOffset = 0;    // i32
inline constexpr size_t kBlockNextOffset = 4;    // i32
inline constexpr size_t kBlockUsedOffset = 8;    // u16
inline constexpr size_t kBlockStampOffset = 10;  // i32
inline constexpr size_t kBlockSizeOffset = 14;   // i32
inline constexpr size_t kBlockHeadSize = 18;

// One cached block: the 18 head bytes beside the data area (the payload).
class TBlock : public TBuffer {
 public:
  explicit TBlock(TBlobFile& file);

  void Assign(const TBuffer& other) override;
  void Clear(int32_t tag) override;
  void Load(const uint8_t* image) override;
  void Store(uint8_t* image) override;

  uint16_t GetUsedBytes() const;
  void SetUsedBytes(uint16_t count);
  int32_t GetBlobSize() const;
  void SetBlobSize(int32_t size);
  int32_t GetStamp() const;
  void SetStamp(int32_t stamp);
  int32_t GetPrevBlock() const;
  void SetPrevBlock(int32_t block);
  int32_t GetNextBlock() const;
  void SetNextBlock(int32_t block);
  // Copies min(length, used bytes) bytes from the data offset; 10029 for a
  // length above the data area or a range that leaves it.
  uint32_t ReadData(uint32_t dataOffset, uint32_t length, uint8_t* destination);
  // Used bytes := offset + length; 10029 as above.
  uint32_t WriteData(uint32_t dataOffset, uint32_t length, const uint8_t* source);

  const std::array<uint8_t, kBlockHeadSize>& Head() const { return head_; }

 private:
  [[noreturn]] void RaiseInvalidLength() const;

  TBlobFile& blobFile_;
  std::array<uint8_t, kBlockHeadSize> head_{};
};

class TBlobFile : public TTableFile {
 public:
  TBlobFile(TFileRegistry& files, TableFileOwner& table, TDataEngine& engine);
  ~TBlobFile() override;

  // The data header's block size; 9498 when IsValidBlobBlockSize refuses it
  // or it is not a multiple of 8. Set before CreateNew and Open.
  void SetBlockSize(uint32_t blockSize);
  uint32_t BlockSize() const { return blockSize_; }

  // Opens, reads and deciphers the header; 12035 / 12036 as for every table
  // file; 9217 for a file shorter than its header.
  void Open() override;
  // A new file: version 6, the engine's signature digest, next block 1,
  // header changed.
  void CreateNew() override;

  std::unique_ptr<TBuffer> NewBuffer() override;
  [[noreturn]] void RaiseCorrupt() override;  // 8963
  // 9479 when one more block would pass the engine's file size limit.
  void CheckAppend() override;
  void AfterAppend() override;
  uint32_t MaxBufferCount() override;
  // Half the cache at most, so that a run read in one go stays cached.
  uint32_t ReadAheadLimit() override { return std::max<uint32_t>(1, BufferLimit() / 2); }
  // The blocks ReadValue still wants (see readRun_), at most the limit.
  uint32_t ReadAheadCount(BufferRequester* cursor, uint8_t direction) override;
  uint16_t UnitSize() override { return static_cast<uint16_t>(blockSize_); }
  uint16_t UnitDataSize() override { return static_cast<uint16_t>(blockSize_ - kBlockHeadSize); }
  int64_t HeaderSize() override { return static_cast<int64_t>(kTableFileHeaderSize); }
  uint8_t LRUSearchDepth() override { return 4; }
  uint8_t ListGrowth() override { return 32; }
  void ReadHeader() override;
  // When forced or changed: change counter + 1, the 512 bytes written
  // (enciphered when the table is encrypted), table changed, flag cleared.
  bool WriteHeader(bool force) override;
  // Truncates after the header: version 6, change counter 0, next block 1,
  // no free block; header changed.
  void EmptyFile() override;
  // 8961 when the first free block is not valid.
  void Verify() override;
  // Block alignment, block count and the free block pointer.
  using TTableFile::Repair;
  bool Repair(const TRepairLog& log, bool verifyOnly) override;

  // ---- Header items -------------------------------------------------------
  // The first free block when not 0, else the next block number.
  int32_t NextFreeBlock() const { return NextFreeUnit(); }
  void SetFirstFreeBlock(int32_t block) { SetFirstFreeUnit(block); }
  int32_t NextBlockNumber() const { return NextUnitNumber(); }
  // True for 0 and for 1..block count.
  bool IsValidBlock(int64_t block);

  // ---- Values -------------------------------------------------------------
  // A block for a value: the free chain's head (the chain moves on to its
  // next item), else a new block at the end; cleared, dirty and pinned.
  // False when the cache found the table changed.
  bool AllocateBlock(BufferRequester* cursor, int32_t& number, TBlock*& block);
  // Writes a value (already compressed when its field asks for it) into the
  // chain that starts at firstBlock, allocating the first block when it is 0
  // and further blocks when the chain is too short; the first block gets
  // the stamp and the size. An empty value allocates nothing. False when the
  // cache found the table changed.
  bool WriteValue(BufferRequester* cursor, int32_t& firstBlock, int32_t stamp,
                  std::span<const uint8_t> value);
  enum class ReadResult { kRead, kStampChanged, kTableChanged };
  // Reads the value of the chain that starts at firstBlock (0: empty). The
  // first block's stamp must equal `stamp`, else kStampChanged (the record
  // was rewritten; the caller re-reads it). Blocks the cache holds are
  // taken from it; a missing run of consecutive blocks longer than
  // PastCacheRun is read straight from the file and not cached, shorter
  // ones are loaded into the cache.
  ReadResult ReadValue(BufferRequester* cursor, int32_t firstBlock, int32_t stamp,
                       std::vector<uint8_t>& value);
  // An eighth of the cache: one value read past it cannot push out most of
  // what the cache holds, and values read in turn that together pass the
  // cache's size do not each miss again.
  uint32_t PastCacheRun() const;

 private:
  // The block's next item checked: 0 or a block of the file, not itself.
  int32_t CheckedNext(const TBlock& block);

  uint32_t blockSize_ = 0;
  // While ReadValue follows a chain whose blocks lie one after the other:
  // the blocks the value still needs, read in one go from the next block
  // on when it is not cached. 1 otherwise.
  uint32_t readRun_ = 1;
  // ReadValue's scratch, kept between reads: the changed cached blocks of a
  // run read past the cache, and one deciphered block image.
  std::vector<TBuffer*> unwritten_;
  std::vector<uint8_t> plainBlock_;
  static constexpr uint32_t kCachedBatch = 16;
  std::array<TBuffer*, kCachedBatch> cachedBatch_{};
};

// The in-memory value of one opened BLOB field, made by a cursor. The
// cursor's rules for opening, sharing and closing it are the cursor's; this
// class keeps the value, its saved copy (for cancelling an edit) and the
// compression step.
class TBlobBuffer : public TSafeObject {
 public:
  TBlobBuffer(TDataEngine& engine, BufferRequester* cursor, const TFieldDesc& field);
  TBlobBuffer(const TBlobBuffer&) = delete;
  TBlobBuffer& operator=(const TBlobBuffer&) = delete;

  // Grows zero-filled or shrinks; a change of size sets Modified.
  void SetSize(size_t size);
  void AddRef() { ++OpenCount; }
  void Release() {
    if (OpenCount > 0) --OpenCount;
  }
  // The saved copy becomes a copy of the value.
  void SaveCopy() { SavedCopy = Data; }
  // With a compression level 1..9 and a non-empty value: the value becomes
  // its compressed form (15001 on failure).
  void Compress();
  // The reverse; 15002 on failure. The result is at most `maxSize` bytes.
  void Decompress(size_t maxSize = SIZE_MAX);

  BufferRequester* Cursor;
  bool Modified = false;
  int32_t Stamp = 0;
  TFieldDesc Field;
  int32_t FirstBlock = 0;
  int32_t RecordNumber = 0;
  std::vector<uint8_t> Data;
  std::vector<uint8_t> SavedCopy;
  uint8_t OpenMode = 0;
  uint8_t Flags = 0;
  uint16_t OpenCount = 0;
  uint32_t RemoteHandle = 0;

 private:
  TDataEngine& engine_;
};

}  // namespace korvex
