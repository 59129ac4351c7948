/*
 * Keeps the state of one file that several openers share: a handle has its own position and
 * read-only flag, while name, size and byte locks are common. Read, Write and Seek do the position
 * arithmetic and leave the bytes to CopyOut, CopyIn and Truncated, which store nothing at this
 * level. The recursive ioSection_ guards handles and size; range locks sit in a map from first to
 * last byte under a mutex of their own.
 */
#include "engine/core/engine_file_base.h"

#include "engine/support/engine_error.h"
#include "engine/support/lock_wait.h"
#include "engine/support/os_errors.h"

#include <algorithm>
#include <limits>

namespace korvex {

// Failures travel as negative numbers so that they share one result with handles, which are
// positive: OS error 5 returns -5, and the opener negates it again.
int32_t NegativeOSErrorCode() {
  const uint32_t code = LastOSError();
  // A failure whose reason got lost must still read as a failure.
  if (code == 0) {
    SetPendingOSError(KORVEX_OSUNKNOWN);
    return -static_cast<int32_t>(KORVEX_OSUNKNOWN);
  }
  return -static_cast<int32_t>(code);
}

TBaseFile::TBaseFile(std::string fileName) : fileName_(std::move(fileName)) {
  handles_.reserve(64);
}

TBaseFile::~TBaseFile() = default;

// The caller must hold ioSection_, and the pointer is good only until handles_ changes, since
// adding or erasing an entry may move the others.
TBaseFile::HandleEntry* TBaseFile::FindHandle(int32_t handle) {
  for (HandleEntry& entry : handles_)
    if (entry.handle == handle) return &entry;
  return nullptr;
}

// The new entry starts at position 0 and copies ReadOnly as it stands now, so callers settle that
// flag first.
int32_t TBaseFile::AddHandle() {
  // Numbers are never reused during the object's life, so a closed handle
  // can never reach another opener's position.
  handles_.push_back(HandleEntry{++lastHandle_, 0, ReadOnly});
  return lastHandle_;
}

int16_t TBaseFile::OpenCount() {
  std::lock_guard<std::recursive_mutex> io(ioSection_);
  return static_cast<int16_t>(handles_.size());
}

bool TBaseFile::IsHandleOpen(int32_t handle) {
  std::lock_guard<std::recursive_mutex> io(ioSection_);
  return FindHandle(handle) != nullptr;
}

bool TBaseFile::CanOnlyRead() { return false; }

bool TBaseFile::IsHandleReadOnly(int32_t handle) {
  std::lock_guard<std::recursive_mutex> io(ioSection_);
  const HandleEntry* entry = FindHandle(handle);
  return entry != nullptr && entry->readOnly;
}

int64_t TBaseFile::GetSize() {
  std::lock_guard<std::recursive_mutex> io(ioSection_);
  return size_;
}

int32_t TBaseFile::CreateFile() {
  std::lock_guard<std::recursive_mutex> io(ioSection_);
  ReadOnly = false;
  ReadOnlyAttribute = false;
  size_ = 0;
  return AddHandle();
}

int32_t TBaseFile::OpenFile() {
  std::lock_guard<std::recursive_mutex> io(ioSection_);
  return AddHandle();
}

void TBaseFile::CloseFile(int32_t handle) {
  std::lock_guard<std::recursive_mutex> io(ioSection_);
  std::erase_if(handles_, [handle](const HandleEntry& e) { return e.handle == handle; });
}

int32_t TBaseFile::Rename(const std::string& newName) {
  std::lock_guard<std::recursive_mutex> io(ioSection_);
  fileName_ = newName;
  return 0;
}

int32_t TBaseFile::Delete() { return 0; }

bool TBaseFile::Flush(int32_t /*handle*/) { return true; }

// Read and Write call these with ioSection_ held and the position already checked. A false from
// CopyIn makes Write return 0 with size and position unchanged.
void TBaseFile::CopyOut(int64_t /*position*/, void* /*buffer*/, int32_t /*count*/) {}
bool TBaseFile::CopyIn(int64_t /*position*/, const void* /*buffer*/, int32_t /*count*/) {
  return true;
}
void TBaseFile::Truncated(int64_t /*newSize*/) {}

int32_t TBaseFile::Read(int32_t handle, void* buffer, int32_t count) {
  std::lock_guard<std::recursive_mutex> io(ioSection_);
  HandleEntry* entry = FindHandle(handle);
  if (entry == nullptr || count <= 0 || entry->position < 0 || entry->position >= size_) return 0;
  // Cuts the transfer at the end of the file: size 100, position 90 and count 20 move 10 bytes,
  // and the next read returns 0.
  const int32_t moved = static_cast<int32_t>(std::min<int64_t>(count, size_ - entry->position));
  CopyOut(entry->position, buffer, moved);
  entry->position += moved;
  return moved;
}

int32_t TBaseFile::Write(int32_t handle, const void* buffer, int32_t count) {
  std::lock_guard<std::recursive_mutex> io(ioSection_);
  HandleEntry* entry = FindHandle(handle);
  if (entry == nullptr || count < 0 || entry->position < 0 ||
      entry->position > std::numeric_limits<int64_t>::max() - count)
    return 0;
  if (entry->readOnly) {
    SetLastOSError(oserr::kAccessDenied);
    return 0;
  }
  // A write of no bytes sets the size to this handle's position, which is how a file gets cut.
  if (count == 0) {
    size_ = entry->position;
    Truncated(size_);
    return 0;
  }
  if (!CopyIn(entry->position, buffer, count)) return 0;
  // Must come before the position moves. With size 100, 10 bytes at 40 leave the size alone, while
  // 10 bytes at 95 raise it to 105.
  size_ = std::max(size_, entry->position + count);
  entry->position += count;
  return count;
}

int64_t TBaseFile::Seek(int32_t handle, int origin, int64_t offset) {
  std::lock_guard<std::recursive_mutex> io(ioSection_);
  HandleEntry* entry = FindHandle(handle);
  if (entry == nullptr) return 0;
  int64_t base = 0;
  if (origin == 1)
    base = entry->position;
  else if (origin == 2)
    base = size_;
  // Refuses a target below 0 or beyond the int64_t range and leaves the position alone: from the
  // end of a 100-byte file, -30 gives 70 and -101 gives -1. A target past the end is allowed.
  if (offset > 0 ? base > std::numeric_limits<int64_t>::max() - offset : base + offset < 0)
    return -1;
  entry->position = base + offset;
  return entry->position;
}

int32_t TBaseFile::CreateNewShared() { return CreateFile(); }

bool TBaseFile::LockRange(TByteRange range, LockKind /*kind*/) { return LockSpan(range, false); }

bool TBaseFile::LockBytes(TByteRange range) { return LockSpan(range, true); }

bool TBaseFile::LockSpan(TByteRange range, bool perByte) {
  const int64_t offset = range.Offset;
  const int64_t length = range.Length;
  // An empty or negative range could never be unlocked by its start again.
  if (length <= 0 || offset < 0 || length - 1 > std::numeric_limits<int64_t>::max() - offset)
    return false;
  const int64_t last = offset + length - 1;
  std::lock_guard<std::mutex> guard(rangeLockSection_);
  // Held ranges never overlap, so two neighbours decide: the first one starting at or after
  // offset, and the one before it. For 10 to 14, a held 8 to 12 conflicts because its end 12
  // reaches 10.
  auto next = rangeLocks_.lower_bound(offset);
  // Same start or inside, or a range before that reaches in: a holder of
  // this process, which wakes us when it lets go.
  if ((next != rangeLocks_.end() && next->first <= last) ||
      (next != rangeLocks_.begin() && std::prev(next)->second >= offset)) {
    NoteLockConflict(true);
    return false;
  }
  if (!perByte) {
    rangeLocks_.emplace_hint(next, offset, last);
    return true;
  }
  // One entry per byte, so 10 to 14 becomes five entries and UnlockBytes can later release just
  // some of them.
  for (int64_t byte = offset; byte <= last; ++byte) rangeLocks_.emplace_hint(next, byte, byte);
  return true;
}

bool TBaseFile::UnlockRange(TByteRange range) {
  std::lock_guard<std::mutex> guard(rangeLockSection_);
  // Only the start identifies the lock; the length passed in is not compared.
  if (rangeLocks_.erase(range.Offset) != 1) return false;
  NoteLockReleased();
  return true;
}

bool TBaseFile::UnlockBytes(TByteRange range) {
  if (range.Length <= 0 || range.Offset < 0 || range.Length - 1 > std::numeric_limits<int64_t>::max() - range.Offset)
    return false;
  const int64_t last = range.Offset + range.Length - 1;
  std::lock_guard<std::mutex> guard(rangeLockSection_);
  const auto begin = rangeLocks_.find(range.Offset);
  auto end = begin;
  // Entries must cover the span without a gap and without reaching past its end; otherwise nothing
  // is erased. For single bytes 10 to 12, expected runs 10, 11, 12 and stops at 13, with end one
  // past the last match.
  for (int64_t expected = range.Offset; expected <= last; ++end) {
    if (end == rangeLocks_.end() || end->first != expected || end->second > last) return false;
    expected = end->second + 1;
  }
  rangeLocks_.erase(begin, end);
  NoteLockReleased();
  return true;
}

void TBaseFile::Discard() {
  {
    std::lock_guard<std::recursive_mutex> io(ioSection_);
    handles_.clear();
    size_ = 0;
    Truncated(0);
  }
  // Locks go after the IO section is left, so the two mutexes are not held together here, and
  // waiters are told only once the map is empty.
  std::lock_guard<std::mutex> guard(rangeLockSection_);
  rangeLocks_.clear();
  NoteLockReleased();
}

}  // namespace korvex
