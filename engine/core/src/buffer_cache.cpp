// The unit cache of TBufferedFile: lookup, victims, read-ahead and flushing.
//
// Invariants kept by every operation (and checked by the tests):
// - buffers_ maps each Number to its buffer, and the chain
//   from lruHead_ through Next links exactly the same buffers (Prev mirrors
//   it);
// - a buffer is in both or, for the moment between ObtainBuffer and its
//   insertion, only at the head of the chain;
// - a dirty buffer is never freed without being written, except by
//   FreeBuffers (drop the cache) and Close;
// - every dirty buffer is in handedOut_ (buffers turn dirty only in the hands
//   of a caller of GetBuffer or CachedBuffer, or in GetBuffer's append), and
//   each buffer in it knows its slot.
#include "engine/core/buffered_file.h"

#include "engine/support/engine_error.h"

#include <algorithm>
#include <limits>

namespace korvex {

namespace {

// Bytes of neighbouring units written in one call at most. Longer runs gain
// nothing over several writes of this size, and the run's image is made in
// memory first (a flush of a whole cache would double its size for a while).
constexpr int64_t kMaxRunBytes = 1024 * 1024;

// Clears the read window and its buffer however the read ends.
class ReadWindow {
 public:
  ReadWindow(int32_t& size, int64_t& offset, int32_t newSize, int64_t newOffset)
      : size_(size), offset_(offset) {
    size_ = newSize;
    offset_ = newOffset;
  }
  ~ReadWindow() {
    size_ = 0;
    offset_ = 0;
  }
  ReadWindow(const ReadWindow&) = delete;
  ReadWindow& operator=(const ReadWindow&) = delete;

 private:
  int32_t& size_;
  int64_t& offset_;
};

}  // namespace

// ---- Chain -------------------------------------------------------------------------

void TBufferedFile::PutAtHead(TBuffer* buffer) {
  buffer->Prev = nullptr;
  buffer->Next = lruHead_;
  if (lruHead_ != nullptr) lruHead_->Prev = buffer;
  lruHead_ = buffer;
  if (lruTail_ == nullptr) lruTail_ = buffer;
}

void TBufferedFile::Unlink(TBuffer* buffer) {
  if (buffer->InDirtyRun) {
    if (buffer == dirtyTail_) dirtyTail_ = buffer->Next;
    buffer->InDirtyRun = false;
    --dirtyRunLength_;
  }
  if (buffer->Prev != nullptr)
    buffer->Prev->Next = buffer->Next;
  else if (lruHead_ == buffer)
    lruHead_ = buffer->Next;
  if (buffer->Next != nullptr)
    buffer->Next->Prev = buffer->Prev;
  else if (lruTail_ == buffer)
    lruTail_ = buffer->Prev;
  buffer->Next = buffer->Prev = nullptr;
}

void TBufferedFile::MoveToHead(TBuffer* buffer) {
  if (lruHead_ == buffer) return;
  Unlink(buffer);
  PutAtHead(buffer);
}

// ---- Numbered map ----------------------------------------------------------------------

TBuffer* TBufferedFile::CachedBuffer(uint32_t number) const {
  TBuffer* buffer = buffers_.Find(number);
  if (buffer != nullptr) NoteHandedOut(buffer);
  return buffer;
}

// ---- Handed-out list -----------------------------------------------------------------

void TBufferedFile::NoteHandedOut(TBuffer* buffer) const {
  if (buffer->HandedOutSlot != TBuffer::kNotHandedOut) return;
  buffer->HandedOutSlot = static_cast<uint32_t>(handedOut_.size());
  handedOut_.push_back(buffer);
}

void TBufferedFile::ForgetHandedOut(TBuffer* buffer) const {
  const uint32_t slot = buffer->HandedOutSlot;
  buffer->HandedOutSlot = TBuffer::kNotHandedOut;
  if (slot >= handedOut_.size() || handedOut_[slot] != buffer) return;
  TBuffer* last = handedOut_.back();
  handedOut_.pop_back();
  if (last == buffer) return;
  handedOut_[slot] = last;
  last->HandedOutSlot = slot;
}

void TBufferedFile::InsertBuffer(std::unique_ptr<TBuffer> buffer) {
  if (!buffers_.Insert(buffer->Number, buffer)) {
    Unlink(buffer.get());
    RaiseCorrupt();  // a unit cached twice
  }
}

std::unique_ptr<TBuffer> TBufferedFile::TakeFromList(TBuffer* buffer) {
  if (buffers_.Find(buffer->Number) != buffer) RaiseCorrupt();
  return buffers_.Take(buffer->Number);
}

// ---- Obtaining buffers -------------------------------------------------------------------

TBuffer* TBufferedFile::FindVictim() {
  // The dirty run at the tail is known from earlier walks and skipped; the
  // dirty buffers this walk passes next to it join it.
  bool extendsRun = true;
  for (TBuffer* b = dirtyTail_ != nullptr ? dirtyTail_->Prev : lruTail_; b != nullptr; b = b->Prev) {
    if (!b->Dirty && b->PinCount == 0) return b;
    if (extendsRun && b->Dirty) {
      dirtyTail_ = b;
      b->InDirtyRun = true;
      ++dirtyRunLength_;
    } else {
      extendsRun = false;
    }
  }
  return nullptr;
}

std::unique_ptr<TBuffer> TBufferedFile::FreshBuffer(int32_t tag, uint32_t number) {
  std::unique_ptr<TBuffer> buffer = NewBuffer();
  buffer->Clear(tag);
  buffer->Number = number;
  PutAtHead(buffer.get());
  return buffer;
}

std::unique_ptr<TBuffer> TBufferedFile::ObtainBuffer(int32_t tag, uint32_t number) {
  if (buffers_.size() < bufferLimit_) return FreshBuffer(tag, number);
  TBuffer* victim = FindVictim();
  // Writing also when the least recently used half of the cache is dirty
  // keeps it from shrinking to the few clean buffers left for reads.
  if ((victim == nullptr || dirtyRunLength_ >= std::max<uint32_t>(1, bufferLimit_ / 2)) &&
      !table_.InTransaction() && Flush(true))
    victim = FindVictim();
  if (victim == nullptr) {
    // Every buffer is dirty or pinned (or a transaction holds its changes):
    // grow rather than write or wait.
    bufferLimit_ += std::max<uint32_t>(1, ListGrowth());
    return FreshBuffer(tag, number);
  }
  std::unique_ptr<TBuffer> owned = TakeFromList(victim);
  ++contentEpoch_;
  MoveToHead(victim);
  victim->Clear(tag);
  victim->Number = number;
  return owned;
}

// ---- Reading ---------------------------------------------------------------------------

bool TBufferedFile::GetBuffer(BufferRequester* cursor, int32_t tag, uint32_t number,
                              bool readAheadAllowed, uint8_t direction, TBuffer*& buffer) {
  buffer = nullptr;
  if (number == 0) RaiseCorrupt();
  const uint32_t unitCount = UnitCount();

  if (static_cast<uint64_t>(number) == static_cast<uint64_t>(unitCount) + 1) {
    CheckAppend();
    std::unique_ptr<TBuffer> owned = ObtainBuffer(tag, number);
    TBuffer* appended = owned.get();
    InsertBuffer(std::move(owned));
    // Counted in the header from now on, so it must reach the file even when
    // the caller leaves it as it is; a clean zero unit could be dropped as a
    // victim and then be missing from the file.
    appended->Dirty = true;
    appended->Pin();
    NoteHandedOut(appended);
    ++hits_;
    AfterAppend();
    buffer = appended;
    return true;
  }

  TBuffer* found = nullptr;
  TBuffer* candidate = lruHead_;
  for (uint32_t i = 0; i < LRUSearchDepth() && candidate != nullptr; ++i, candidate = candidate->Next) {
    if (candidate->Number == number) {
      found = candidate;
      break;
    }
  }
  if (found == nullptr) found = CachedBuffer(number);
  if (found != nullptr) {
    MoveToHead(found);
    ++hits_;
  } else {
    if (cursor != nullptr && !cursor->StrictChangeDetection() && cursor->CheckTableChanged())
      return false;
    uint32_t count = 1;
    if (readAheadAllowed && direction != kNoDirection) {
      count = ReadAheadCount(cursor, direction);
      if (number <= unitCount) count = std::min(count, unitCount - number + 1);
      if (direction == kBackward) count = std::min(count, number);  // never before unit 1
      count = std::min<uint32_t>(count, kMaxReadBytes / std::max<uint16_t>(1, UnitSize()));
      count = std::max<uint32_t>(count, 1);
    }
    found = ReadUnits(tag, number, count, direction);
  }
  if (found == nullptr || found->Number != number) RaiseCorrupt();
  found->Pin();
  NoteHandedOut(found);
  buffer = found;
  return true;
}

bool TBufferedFile::InReadWindow(uint32_t number) {
  if (readSize_ <= 0) return false;
  const int64_t offset = HeaderSize() + static_cast<int64_t>(number - 1) * UnitSize();
  return offset >= readOffset_ && offset < readOffset_ + readSize_;
}

TBuffer* TBufferedFile::ReadUnits(int32_t tag, uint32_t number, uint32_t count, uint8_t direction) {
  ++misses_;
  ++contentEpoch_;  // clean cached units of the run are loaded again
  const int64_t unitSize = UnitSize();
  if (unitSize <= 0) RaiseCorrupt();
  const int32_t size = static_cast<int32_t>(unitSize * count);
  const int64_t offset = direction == kBackward
                             ? HeaderSize() + static_cast<int64_t>(number) * unitSize - size
                             : HeaderSize() + static_cast<int64_t>(number - 1) * unitSize;
  ReadWindow window(readSize_, readOffset_, size, offset);
  // Kept between reads: a run of many units is not allocated and zeroed
  // each time. Units past a short read are not taken from it.
  std::vector<uint8_t>& data = readImage_;
  if (data.size() < static_cast<size_t>(size)) data.resize(static_cast<size_t>(size));

  int32_t got;
  {
    EngineFileIOLock io(*this);
    if (Seek(0, offset) != offset) RaiseFileError(KORVEX_READERR);
    got = Read(data.data(), size, /*acceptShort=*/true);
  }
  // Units appended since the table was opened may exist only in the cache,
  // but only where no other process can have written the file meanwhile.
  if (got < size && !(table_.WrittenSinceOpen() && (Exclusive || table_.InTransaction())))
    RaiseFileError(KORVEX_READERR);
  ++reads_;
  bytesRead_ += static_cast<uint64_t>(got);

  const uint32_t units = static_cast<uint32_t>(got / unitSize);
  const uint32_t first = direction == kBackward ? number - count + 1 : number;
  TBuffer* last = nullptr;
  auto take = [&](uint32_t i) {
    const uint32_t unit = first + i;
    const uint8_t* image = data.data() + static_cast<size_t>(i) * static_cast<size_t>(unitSize);
    if (TBuffer* cached = CachedBuffer(unit)) {
      if (!cached->Dirty && cached->PinCount == 0) cached->Load(image);
      last = cached;
      return;
    }
    std::unique_ptr<TBuffer> owned = ObtainBuffer(tag, unit);
    TBuffer* loaded = owned.get();
    try {
      loaded->Load(image);
      InsertBuffer(std::move(owned));
    } catch (...) {
      // Not cached rather than cached with the wrong content.
      if (owned) Unlink(loaded);
      throw;
    }
    last = loaded;
  };
  // The wanted unit is taken last, so that it ends up at the head.
  if (direction == kBackward) {
    for (uint32_t i = 0; i < units; ++i) take(i);
  } else {
    for (uint32_t i = units; i-- > 0;) take(i);
  }
  return last;
}

// ---- Writing ---------------------------------------------------------------------------

bool TBufferedFile::Flush(bool skipPinned) {
  // Only handed-out buffers can be dirty; the clean, unpinned ones among
  // them leave the list (a flush that raises leaves the rest in it).
  std::vector<TBuffer*>& flushList = flushList_;
  flushList.clear();
  for (size_t i = 0; i < handedOut_.size();) {
    TBuffer* b = handedOut_[i];
    if (!b->Dirty) {
      if (b->PinCount == 0) {
        ForgetHandedOut(b);  // the last one takes slot i
        continue;
      }
    } else if (b->PinCount > 0) {
      if (!skipPinned) RaiseCorrupt();
    } else if (!InReadWindow(b->Number)) {
      flushList.push_back(b);
    }
    ++i;
  }
  if (flushList.empty()) return false;
  // Written buffers turn clean, so the dirty run at the tail is gone.
  ForgetDirtyRun();
  ++contentEpoch_;
  std::sort(flushList.begin(), flushList.end(), [](const TBuffer* a, const TBuffer* b) { return a->Number < b->Number; });

  const int64_t unitSize = UnitSize();
  const int64_t headerSize = HeaderSize();
  std::vector<uint8_t>& run = writeImage_;
  for (size_t i = 0; i < flushList.size();) {
    size_t j = i;
    while (j + 1 < flushList.size() && flushList[j + 1]->Number == flushList[j]->Number + 1 &&
           static_cast<int64_t>(j + 2 - i) * unitSize <= kMaxRunBytes)
      ++j;
    const int32_t bytes = static_cast<int32_t>(static_cast<int64_t>(j - i + 1) * unitSize);
    // Every Store fills its unit's whole image, so the run is not zeroed
    // first (at a commit the runs add up to every changed unit).
    if (run.size() < static_cast<size_t>(bytes)) run.resize(static_cast<size_t>(bytes));
    for (size_t k = i; k <= j; ++k)
      flushList[k]->Store(run.data() + (k - i) * static_cast<size_t>(unitSize));
    try {
      EngineFileIOLock io(*this);
      const int64_t offset = headerSize + static_cast<int64_t>(flushList[i]->Number - 1) * unitSize;
      if (Seek(0, offset) != offset) RaiseFileError(KORVEX_WRITEERR);
      Write(run.data(), bytes);
    } catch (...) {
      // Not written, so still changed: a later flush must try again.
      for (size_t k = i; k <= j; ++k) flushList[k]->Dirty = true;
      throw;
    }
    table_.MarkWritten();
    ++writes_;
    i = j + 1;
  }
  // Written and unpinned, so clean: no longer handed out.
  for (TBuffer* b : flushList)
    if (!b->Dirty && b->PinCount == 0) ForgetHandedOut(b);
  flushList.clear();
  return true;
}

void TBufferedFile::ForgetDirtyRun() {
  for (TBuffer* b = dirtyTail_; b != nullptr; b = b->Next) b->InDirtyRun = false;
  dirtyTail_ = nullptr;
  dirtyRunLength_ = 0;
}

void TBufferedFile::FreeBuffers() {
  for (TBuffer* b : handedOut_) b->HandedOutSlot = TBuffer::kNotHandedOut;
  handedOut_.clear();
  lruHead_ = lruTail_ = dirtyTail_ = nullptr;
  dirtyRunLength_ = 0;
  buffers_.Clear();
  ++contentEpoch_;
}

void TBufferedFile::TrimCache() {
  const uint32_t limit = MaxBufferCount();
  while (buffers_.size() > limit) {
    TBuffer* victim = FindVictim();
    if (victim == nullptr && Flush(true)) victim = FindVictim();
    if (victim == nullptr) break;
    std::unique_ptr<TBuffer> owned = TakeFromList(victim);
    Unlink(victim);
    ++contentEpoch_;
  }
  bufferLimit_ = std::max<uint32_t>({static_cast<uint32_t>(buffers_.size()), limit, 1});
}

}  // namespace korvex
