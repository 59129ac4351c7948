// Reads of TBufferedFile for a caller that walks a run of units once (a
// BLOB chain): cached units are taken where they lie, without a pin each; a
// long run the cache lacks goes from the file straight to the caller and
// is not cached, and only the units the cache holds changed are taken from
// the cache instead.
#include "engine/core/buffered_file.h"

#include "engine/support/engine_error.h"

#include <algorithm>

namespace korvex {

uint32_t TBufferedFile::TouchCachedRun(uint32_t number, uint32_t count, TBuffer** found) {
  // Units read in order and moved to the head one after the other lie in
  // the chain as ..., n + 2, n + 1, n (from the head): the buffer before
  // unit n is most likely unit n + 1, and only a wrong guess costs a lookup.
  TBuffer* guess = nullptr;
  uint32_t hits = 0;
  for (; hits < count; ++hits) {
    TBuffer* b = guess;
    if (b == nullptr || b->Number != number + hits) {
      b = buffers_.Find(number + hits);
      if (b == nullptr) break;
    }
    guess = b->Prev;
    MoveToHead(b);
    for (uint32_t at = 0; at < b->Size(); at += 64) __builtin_prefetch(b->Data() + at);
    found[hits] = b;
  }
  hits_ += hits;
  return hits;
}

bool TBufferedFile::ReadPastCache(BufferRequester* cursor, uint32_t number, uint32_t count,
                                  std::span<const uint8_t>& units) {
  units = {};
  if (number == 0) RaiseCorrupt();
  // As for a miss of GetBuffer: another process's change drops the cache
  // first, and the caller starts again.
  if (cursor != nullptr && !cursor->StrictChangeDetection() && cursor->CheckTableChanged())
    return false;
  const int64_t unitSize = UnitSize();
  if (unitSize <= 0) RaiseCorrupt();
  count = std::clamp<uint32_t>(count, 1, std::max<uint32_t>(1, kMaxReadBytes / static_cast<uint32_t>(unitSize)));
  const int32_t size = static_cast<int32_t>(unitSize * count);
  const int64_t offset = HeaderSize() + static_cast<int64_t>(number - 1) * unitSize;
  if (readImage_.size() < static_cast<size_t>(size)) readImage_.resize(static_cast<size_t>(size));
  int32_t got;
  {
    EngineFileIOLock io(*this);
    if (Seek(0, offset) != offset) RaiseFileError(KORVEX_READERR);
    got = Read(readImage_.data(), size, /*acceptShort=*/true);
  }
  ++misses_;
  ++reads_;
  bytesRead_ += static_cast<uint64_t>(std::max(got, 0));
  const size_t whole = static_cast<size_t>(std::max(got, 0) / unitSize);
  units = std::span<const uint8_t>(readImage_.data(), whole * static_cast<size_t>(unitSize));
  return true;
}

void TBufferedFile::UnwrittenBuffers(uint32_t first, uint32_t count, std::vector<TBuffer*>& found) const {
  found.clear();
  const uint64_t end = static_cast<uint64_t>(first) + count;
  auto mayDiffer = [](const TBuffer* b) { return b->Dirty || b->PinCount > 0; };
  // Every dirty buffer is in the handed-out list: walk whichever is shorter.
  if (handedOut_.size() <= count) {
    for (TBuffer* b : handedOut_)
      if (b->Number >= first && b->Number < end && mayDiffer(b)) found.push_back(b);
    std::sort(found.begin(), found.end(), [](const TBuffer* a, const TBuffer* b) { return a->Number < b->Number; });
    return;
  }
  for (uint64_t number = first; number < end; ++number) {
    TBuffer* b = buffers_.Find(static_cast<uint32_t>(number));
    if (b != nullptr && mayDiffer(b)) found.push_back(b);
  }
}

}  // namespace korvex
