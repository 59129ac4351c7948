// Table files made of fixed-size units, read and written through a cache.
//
// A table's data, index and BLOB files are a header followed by units
// (records, index pages, BLOB blocks); unit n (from 1) lies at HeaderSize +
// (n - 1) x UnitSize. TBufferedFile reads and writes the units through a
// per-file cache of TBuffer objects:
// - a most-recently-used chain (LRUHead .. LRUTail) for choosing victims,
// - a hash table by unit number for lookup (unit_map.h; Flush sorts the changed units to
//   write runs of neighbouring units in one write),
// - read-ahead of several units in one read (of 1 MiB at most),
// - deferred writes: a changed unit stays dirty until Flush,
// - the list of buffers handed out (GetBuffer, CachedBuffer) since they were
//   last found clean: only those can have been changed, so Flush looks at
//   them and not at the whole cache (a write that flushes each record would
//   otherwise cost time in proportion to the cache),
// - pinning: a unit a caller is using is neither a victim nor written by a
//   partial flush.
// The table file classes supply the unit kind, sizes, header handling and
// limits through the abstract operations.
//
// The cache holds at most BufferLimit buffers (set from MaxBufferCount by
// ResetCache). Outside a transaction a full cache writes its dirty buffers
// when no clean unpinned one is left, and also when its least recently used
// half is dirty. When every buffer is dirty or pinned it grows by ListGrowth
// instead of waiting; inside a transaction nothing is written to make room,
// so a transaction keeps all its changed units in memory, and TrimCache
// brings the cache back to the budget later.
//
// Ownership: the shared open table (BufferedFileOwner) owns its three files;
// each file owns its buffers. A buffer handed out by GetBuffer stays owned
// by the file and valid while it is pinned; the caller unpins it
// (ReleaseBuffer) when done.
//
// Threads: the cache belongs to the table and is used by every cursor of the
// process on it; callers serialise through the table-level locking. The
// file's IOSection makes each seek-then-transfer one step.
#pragma once

#include "engine/core/engine_file.h"
#include "engine/core/unit_map.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace korvex {

class TBufferedFile;

// What a table file needs from the shared open table that owns it.
class BufferedFileOwner {
 public:
  virtual ~BufferedFileOwner() = default;
  virtual bool InTransaction() const = 0;
  // The table was written since it was opened (units appended in the cache
  // may then be missing from the file).
  virtual bool WrittenSinceOpen() const = 0;
  virtual void MarkWritten() = 0;
  // The session's ForceBufferFlush.
  virtual bool ForceBufferFlush() const = 0;
  // Named in the context of the files' errors.
  virtual std::string TableName() const = 0;
  virtual std::string DatabaseName() const = 0;
};

// What the cache needs from the cursor on whose behalf it reads.
class BufferRequester {
 public:
  virtual ~BufferRequester() = default;
  // The session's StrictChangeDetection: the table was validated when the
  // operation began, so a miss need not check again.
  virtual bool StrictChangeDetection() const = 0;
  // Re-validates the table under its read lock; when another process
  // changed it, drops the cached units of the table's files, re-reads their
  // headers and returns true.
  virtual bool CheckTableChanged() = 0;
};

// One cached unit.
class TBuffer {
 public:
  // Sizes the payload to the file's UnitDataSize, zero-filled.
  explicit TBuffer(TBufferedFile& file);
  virtual ~TBuffer();
  TBuffer(const TBuffer&) = delete;
  TBuffer& operator=(const TBuffer&) = delete;

  // Copies Dirty, Number and the common part of the payload.
  virtual void Assign(const TBuffer& other);
  // Copies Size payload bytes in and marks the buffer dirty.
  virtual void SetData(const void* source);
  virtual void GetData(void* destination) const;
  // Zero-fills and clears Dirty; the tag tells subclasses what the unit
  // becomes (for index pages the index number).
  virtual void Clear(int32_t tag);
  // From / into the unit's image in the file (UnitSize bytes; Store writes
  // every one of them); both clear Dirty. Subclasses keep a unit header beside the payload and decrypt or
  // encrypt here.
  virtual void Load(const uint8_t* image);
  virtual void Store(uint8_t* image);
  virtual bool SameAs(const TBuffer& other) const;
  virtual bool SameData(const void* source) const;

  void Pin() { ++PinCount; }
  void Unpin() {
    if (PinCount > 0) --PinCount;
  }

  uint8_t* Data() { return data_.data(); }
  const uint8_t* Data() const { return data_.data(); }
  uint32_t Capacity() const { return static_cast<uint32_t>(data_.size()); }
  uint32_t Size() const { return size_; }

  TBufferedFile& File;
  bool Dirty = false;
  uint16_t PinCount = 0;
  uint32_t Number = 0;  // 1-based unit number
  // Chain neighbours towards the least / most recently used end.
  TBuffer* Next = nullptr;
  TBuffer* Prev = nullptr;
  // In the file's run of dirty buffers at the tail of the chain.
  bool InDirtyRun = false;
  // The place in the file's list of handed-out buffers, or kNotHandedOut.
  static constexpr uint32_t kNotHandedOut = UINT32_MAX;
  uint32_t HandedOutSlot = kNotHandedOut;

 protected:
  std::vector<uint8_t> data_;
  uint32_t size_;
};

class TBufferedFile : public TEngineFile {
 public:
  TBufferedFile(TFileRegistry& files, BufferedFileOwner& table);
  // Closes the file, dropping the cache without writing.
  ~TBufferedFile() override;

  // Opens only when not already open.
  void Open() override;
  // When open: frees every cached buffer without writing, then closes.
  void Close() override;
  // Starts with an empty cache.
  void CreateNew() override;

  // ---- Supplied by the table file classes -----------------------------------
  virtual std::unique_ptr<TBuffer> NewBuffer() = 0;
  // Raises the file kind's corruption error with table and database name.
  [[noreturn]] virtual void RaiseCorrupt() = 0;
  // Raises 9479 when one more unit would pass the file's limits.
  virtual void CheckAppend() = 0;
  // Counts the new unit in the header and marks the header changed.
  virtual void AfterAppend() = 0;
  virtual uint32_t MaxBufferCount() = 0;
  virtual uint32_t ReadAheadLimit() = 0;
  virtual uint16_t UnitSize() = 0;
  virtual uint16_t UnitDataSize() = 0;
  virtual int64_t HeaderSize() = 0;
  virtual uint32_t UnitCount() = 0;
  virtual uint32_t ChangeCount() = 0;
  virtual uint8_t LRUSearchDepth() = 0;
  virtual uint8_t ListGrowth() = 0;
  // How many units to read in one go; 1 unless a subclass reads ahead.
  virtual uint32_t ReadAheadCount(BufferRequester* cursor, uint8_t direction);
  // Zeroes the statistics (except BytesRead), sets the buffer limit from
  // MaxBufferCount and the read-ahead limit from ReadAheadLimit.
  virtual void ResetCache();
  virtual void ReadHeader() = 0;
  virtual bool WriteHeader(bool force) = 0;
  virtual void MarkHeaderChanged() = 0;
  // Ends the file after its header.
  virtual void EmptyFile();
  virtual void Verify() = 0;
  virtual void Repair() = 0;
  virtual bool HeaderChanged() = 0;

  // ---- The cache ------------------------------------------------------------------
  // Read-ahead directions.
  static constexpr uint8_t kNoDirection = 0;
  static constexpr uint8_t kForward = 1;
  static constexpr uint8_t kBackward = 2;

  // The pinned buffer of the unit; UnitCount + 1 appends a new zeroed unit.
  // False, with no buffer, only when the table changed since the cache was
  // filled: the caller starts its operation again. A null cursor never
  // re-validates. Raises the corruption error for unit 0 and for a unit
  // that cannot be produced, 9217 for a read that comes up short.
  bool GetBuffer(BufferRequester* cursor, int32_t tag, uint32_t number, bool readAheadAllowed,
                 uint8_t direction, TBuffer*& buffer);
  // Writes the dirty buffers (pinned ones are left out with skipPinned, and
  // raise the corruption error without it); true when anything was written.
  bool Flush(bool skipPinned);
  using TEngineFile::Flush;
  // Drops every cached buffer without writing.
  void FreeBuffers();
  // Drops buffers until at most MaxBufferCount remain (writing when needed).
  void TrimCache();
  int64_t FileEnd();
  // Unpins the buffer; null does nothing.
  void ReleaseBuffer(TBuffer* buffer);

  // ---- Inspection -------------------------------------------------------------
  BufferedFileOwner& Table() const { return table_; }
  uint32_t BufferLimit() const { return bufferLimit_; }
  size_t BufferCount() const { return buffers_.size(); }
  // The cached buffer of a unit, or null. The caller may change it (mark it
  // dirty) as it would one from GetBuffer, so it is noted as handed out.
  TBuffer* CachedBuffer(uint32_t number) const;
  // The buffers that may be dirty: every dirty buffer is among them.
  size_t HandedOutCount() const { return handedOut_.size(); }
  TBuffer* LRUHead() const { return lruHead_; }
  TBuffer* LRUTail() const { return lruTail_; }
  uint32_t CachedReadAheadLimit() const { return readAheadLimit_; }
  uint32_t Hits() const { return hits_; }
  uint32_t Misses() const { return misses_; }
  uint32_t Reads() const { return reads_; }
  uint64_t BytesRead() const { return bytesRead_; }
  uint32_t Writes() const { return writes_; }

  // Moves whenever a clean buffer of the file may come to hold other bytes
  // while staying clean: a flush (a changed buffer turns clean), a read into
  // a buffer, a buffer reused or dropped. Any other change of a buffer
  // leaves it dirty (else the change would never be written). So a buffer
  // that is clean now and was clean when the epoch had the same value holds
  // the same bytes as then: a copy taken then need not be taken again.
  // Never goes back (statistics resets leave it alone).
  uint64_t ContentEpoch() const { return contentEpoch_; }
  // ---- Reads that leave the cache as it is ----------------------------------
  // For a long run of units read once (a large BLOB value): loading it would
  // push out much of the cache for units that are not read again soon.
  //
  // Bytes read in one transfer at most, here and by GetBuffer's read-ahead:
  // longer runs gain nothing over several reads of this size, and the file
  // keeps its read buffer of this size between reads.
  static constexpr uint32_t kMaxReadBytes = 1024 * 1024;
  // The cached buffers of units number, number + 1, ... (`count` at most)
  // up to the first that is not cached, into `found`; how many. Each moves
  // to the head of the chain and counts as a hit, but is neither pinned nor
  // noted as handed out: the caller only reads them, and only until its
  // next call into the file.
  uint32_t TouchCachedRun(uint32_t number, uint32_t count, TBuffer** found);
  // Up to `count` units from `number` on (at most kMaxReadBytes), read
  // straight from the file as stored, without caching them: `units` holds
  // the whole units the file had, valid until the next read of the file.
  // False, with nothing read, when the table changed since the cache was
  // filled (as for GetBuffer).
  bool ReadPastCache(BufferRequester* cursor, uint32_t number, uint32_t count,
                     std::span<const uint8_t>& units);
  // The cached buffers of units first .. first + count - 1 that may differ
  // from the file: dirty ones, and pinned ones (their holder may be changing
  // them). A clean, unpinned buffer holds what the file holds. Sorted by
  // number.
  void UnwrittenBuffers(uint32_t first, uint32_t count, std::vector<TBuffer*>& found) const;

  // The buffer limit of a byte budget: budget / (unit payload + one buffer
  // object), or the count setting for units without payload; at most the
  // count setting, at least 1.
  static uint32_t BufferCountForBudget(int64_t byteBudget, int64_t countSetting,
                                       uint16_t unitDataSize, size_t bufferObjectSize);

 private:
  // A buffer for a unit: a new one while below the limit, else a victim, else
  // a new one beyond a limit raised by ListGrowth. It is at LRUHead, not yet
  // in the numbered map; the caller inserts it or unlinks it.
  std::unique_ptr<TBuffer> ObtainBuffer(int32_t tag, uint32_t number);
  std::unique_ptr<TBuffer> FreshBuffer(int32_t tag, uint32_t number);
  // The least recently used buffer that is neither dirty nor pinned, or null.
  TBuffer* FindVictim();
  void ForgetDirtyRun();
  void InsertBuffer(std::unique_ptr<TBuffer> buffer);
  // Takes the buffer out of the numbered map; the corruption error when absent.
  std::unique_ptr<TBuffer> TakeFromList(TBuffer* buffer);
  TBuffer* ReadUnits(int32_t tag, uint32_t number, uint32_t count, uint8_t direction);
  bool InReadWindow(uint32_t number);

  // Notes a buffer a caller gets hold of; Flush drops the clean, unpinned
  // ones from the list again.
  void NoteHandedOut(TBuffer* buffer) const;
  void ForgetHandedOut(TBuffer* buffer) const;
  friend class TBuffer;

  void PutAtHead(TBuffer* buffer);
  void MoveToHead(TBuffer* buffer);
  void Unlink(TBuffer* buffer);

  BufferedFileOwner& table_;
  // Buffers handed out and possibly changed (each knows its slot). Declared
  // before buffers_, so that it outlives the buffers that leave it.
  mutable std::vector<TBuffer*> handedOut_;
  // All cached buffers by Number; the chain links the same objects.
  TUnitMap<TBuffer> buffers_;
  uint32_t bufferLimit_ = 1;
  TBuffer* lruHead_ = nullptr;
  TBuffer* lruTail_ = nullptr;
  // The start of a run of dirty buffers that ends at lruTail_ (null when
  // none is known) and its length, so that victim searches need not walk it
  // again; only a flush makes buffers of the run clean.
  TBuffer* dirtyTail_ = nullptr;
  uint32_t dirtyRunLength_ = 0;
  // The read in progress (0 bytes when none); Flush leaves its units alone.
  int32_t readSize_ = 0;
  int64_t readOffset_ = 0;
  // The bytes of the last read (ReadUnits).
  std::vector<uint8_t> readImage_;
  // Kept between flushes (a flush runs for every record written outside a
  // transaction): the changed buffers and the image of one run of them.
  std::vector<TBuffer*> flushList_;
  std::vector<uint8_t> writeImage_;

  uint32_t hits_ = 0;
  uint32_t misses_ = 0;
  uint32_t reads_ = 0;
  uint64_t bytesRead_ = 0;
  uint32_t writes_ = 0;
  uint32_t readAheadLimit_ = 1;
  uint64_t contentEpoch_ = 1;
};

}  // namespace korvex
