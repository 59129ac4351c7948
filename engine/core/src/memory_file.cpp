/*
 * Holds a file's content in memory as equal, separately allocated blocks, so growing never moves
 * bytes already stored. CopyIn adds blocks when a write passes the current size and CopyOut reads
 * them back, both splitting a transfer at block borders. RequestCapacity, CopyIn, CopyOut and
 * Truncated take no lock themselves, unlike Capacity and CreateFile.
 */
#include "engine/core/memory_file.h"

#include "engine/support/os_errors.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace korvex {

TMemoryFile::~TMemoryFile() = default;

uint32_t TMemoryFile::Capacity() {
  std::lock_guard<std::recursive_mutex> io(ioSection_);
  return capacity_;
}

// A positive size can only add blocks; zero or less frees them all.
void TMemoryFile::RequestCapacity(int64_t bytes) {
  if (bytes <= 0) {
    blocks_.clear();
    capacity_ = 0;
    return;
  }
  // Rounds up: one byte more than a full block asks for two blocks.
  const int64_t wanted = (bytes + kMemoryFileBlockSize - 1) / kMemoryFileBlockSize;
  while (static_cast<int64_t>(blocks_.size()) < wanted) {
    blocks_.push_back(std::make_unique<uint8_t[]>(kMemoryFileBlockSize));  // zero-filled
    // Raised after each push, so capacity_ still matches blocks_ if a later allocation throws.
    capacity_ += kMemoryFileBlockSize;
  }
}

int32_t TMemoryFile::CreateFile() {
  std::lock_guard<std::recursive_mutex> io(ioSection_);
  RequestCapacity(0);
  return TBaseFile::CreateFile();
}

// Does no bounds check: the whole range must lie within allocated blocks.
void TMemoryFile::CopyOut(int64_t position, void* buffer, int32_t count) {
  auto* out = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    const size_t block = static_cast<size_t>(position / kMemoryFileBlockSize);
    const uint32_t inBlock = static_cast<uint32_t>(position % kMemoryFileBlockSize);
    const int32_t part = static_cast<int32_t>(
        std::min<int64_t>(count, kMemoryFileBlockSize - inBlock));
    std::memcpy(out, blocks_[block].get() + inBlock, static_cast<size_t>(part));
    out += part;
    position += part;
    count -= part;
  }
}

bool TMemoryFile::CopyIn(int64_t position, const void* buffer, int32_t count) {
  const int64_t end = position + count;
  if (end > kMaxMemoryFileSize) {
    SetLastOSError(oserr::kDiskFull);
    return false;
  }
  if (end > size_) {
    try {
      RequestCapacity(end);
    } catch (const std::bad_alloc&) {
      // Blocks added before the failure stay allocated, but no byte has been copied yet.
      SetLastOSError(oserr::kNotEnoughMemory);
      return false;
    }
  }
  const auto* in = static_cast<const uint8_t*>(buffer);
  while (count > 0) {
    const size_t block = static_cast<size_t>(position / kMemoryFileBlockSize);
    const uint32_t inBlock = static_cast<uint32_t>(position % kMemoryFileBlockSize);
    const int32_t part = static_cast<int32_t>(
        std::min<int64_t>(count, kMemoryFileBlockSize - inBlock));
    std::memcpy(blocks_[block].get() + inBlock, in, static_cast<size_t>(part));
    in += part;
    position += part;
    count -= part;
  }
  return true;
}

void TMemoryFile::Truncated(int64_t newSize) {
  if (newSize <= 0) {
    RequestCapacity(0);
    return;
  }
  RequestCapacity(newSize);
  // The cut-off bytes stay allocated; zero them so that a later write past
  // the new end cannot bring old content back into the gap.
  for (int64_t pos = newSize; pos < capacity_;) {
    // With three blocks and newSize ten bytes into the second, the first pass clears the rest of
    // that block and the next pass the whole third.
    const size_t block = static_cast<size_t>(pos / kMemoryFileBlockSize);
    const uint32_t inBlock = static_cast<uint32_t>(pos % kMemoryFileBlockSize);
    std::memset(blocks_[block].get() + inBlock, 0, kMemoryFileBlockSize - inBlock);
    pos += kMemoryFileBlockSize - inBlock;
  }
}

}  // namespace korvex
