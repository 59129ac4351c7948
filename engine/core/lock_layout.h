// Where every byte-range lock of the engine lies.
//
// Locks between processes are byte-range locks far beyond the end of their
// file; nothing is ever written there. Two files carry them:
//
// The lock file of a database (lock_file.h). With T = LockAreaTop,
// S = LockFileRegionStart (T - 65535) and B = TableRegionBase (S - 4096):
//
//   lock-file read lock      1 byte   S + r - 1, r random in 1..65534 (shared)
//   lock-file write lock     65535    S .. T - 1
//   database transaction     4096     B .. S - 1
//   table transaction, slot s 1 byte  S - s
//   table read, slot s       1 byte   B - s x 65535 + r - 1, r in 1..65534 (shared)
//   table write, slot s      65535    B - s x 65535 ..
//   database write           4096 x 65535 bytes below B (slots 1..4096)
//
// A table's data file (record locks, the table lock and semaphores), with
// R = RecordLockTop and M = MaxRecordCount (RecordLockBase = R - M):
//
//   record n (from 1)        1 byte   R - n
//   table lock               M bytes  R - M .. R - 1 (every record byte)
//   semaphore n (1..1024)    1 byte   R - M - n
//
// The values come from the engine object after Startup. Every range lies
// inside what the operating-system layer can lock (below its share byte).
// Pure functions of the engine's settings; safe from any thread.
#pragma once

#include "engine/core/engine.h"
#include "engine/support/os_files.h"

#include <cstdint>

namespace korvex::locklayout {

// The random part of a read lock lies in 1..65534.
inline constexpr uint16_t kFirstReadByte = 1;
inline constexpr uint16_t kLastReadByte = 65534;
// The most table slots a lock file holds: the database's table limit.
inline constexpr int32_t kMaxTableSlots = 4096;

TByteRange LockFileReadByte(const TDataEngine& engine, uint16_t randomByte);
TByteRange LockFileWriteRange(const TDataEngine& engine);
TByteRange DatabaseTransactionRange(const TDataEngine& engine);
TByteRange DatabaseWriteRange(const TDataEngine& engine);
TByteRange TableTransactionByte(const TDataEngine& engine, int32_t slot);
TByteRange TableReadByte(const TDataEngine& engine, int32_t slot, uint16_t randomByte);
TByteRange TableWriteRange(const TDataEngine& engine, int32_t slot);

TByteRange RecordByte(const TDataEngine& engine, int32_t record);
TByteRange TableLockRange(const TDataEngine& engine);
TByteRange SemaphoreByte(const TDataEngine& engine, int32_t semaphore);

// A fresh random part of a read lock, 1..65534 (a draw of 0 counts as 1).
uint16_t RandomReadByte();

}  // namespace korvex::locklayout
