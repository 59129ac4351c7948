/*
 * Computes, from positions and sizes held in the engine, the byte range that stands for each kind
 * of lock. Nothing is locked here; callers get an offset and a length. Read locks take a single
 * byte chosen by a number such as RandomReadByte draws, while write locks span a whole region.
 */
#include "engine/core/lock_layout.h"

#include <random>

namespace korvex::locklayout {

TByteRange LockFileReadByte(const TDataEngine& engine, uint16_t randomByte) {
  // Counts from 1: randomByte 1 gives the region's first byte.
  return {.Offset = engine.LockFileRegionStart + randomByte - 1, .Length = 1};
}

TByteRange LockFileWriteRange(const TDataEngine& engine) {
  return {.Offset = engine.LockFileRegionStart, .Length = engine.LockFileRegionSize};
}

TByteRange DatabaseTransactionRange(const TDataEngine& engine) {
  return {.Offset = engine.TableRegionBase, .Length = engine.TransactionLockSize};
}

TByteRange DatabaseWriteRange(const TDataEngine& engine) {
  return {.Offset = engine.TableRegionBase - engine.DatabaseWriteLockSize,
          .Length = engine.DatabaseWriteLockSize};
}

TByteRange TableTransactionByte(const TDataEngine& engine, int32_t slot) {
  return {.Offset = engine.LockFileRegionStart - slot, .Length = 1};
}

TByteRange TableReadByte(const TDataEngine& engine, int32_t slot, uint16_t randomByte) {
  return {.Offset = engine.TableRegionBase - slot * engine.TableReadRegionSize + randomByte - 1,
          .Length = 1};
}

TByteRange TableWriteRange(const TDataEngine& engine, int32_t slot) {
  // Slot n's range ends where slot n-1's begins, so neighbouring slots never overlap.
  return {.Offset = engine.TableRegionBase - slot * engine.TableWriteRegionSize,
          .Length = engine.TableWriteRegionSize};
}

TByteRange RecordByte(const TDataEngine& engine, int32_t record) {
  return {.Offset = engine.RecordLockTop - record, .Length = 1};
}

TByteRange TableLockRange(const TDataEngine& engine) {
  return {.Offset = engine.RecordLockBase, .Length = engine.RecordLockRegionSize};
}

TByteRange SemaphoreByte(const TDataEngine& engine, int32_t semaphore) {
  return {.Offset = engine.RecordLockBase - semaphore, .Length = 1};
}

uint16_t RandomReadByte() {
  // Each thread seeds its own generator on first use, so no lock is needed.
  thread_local std::minstd_rand generator{std::random_device{}()};
  // Both ends can be drawn; anything below kFirstReadByte is then raised to it.
  std::uniform_int_distribution<int> draw(0, kLastReadByte);
  const int r = draw(generator);
  return static_cast<uint16_t>(r < kFirstReadByte ? kFirstReadByte : r);
}

}  // namespace korvex::locklayout
