// The lock file of a database: table slots and the locks between processes.
//
// Several processes, on one machine or on several sharing a folder, may use
// one database at once. They agree through one file in the database folder
// (the engine's LockFileName, "korvex.lck"; an in-memory file for "Memory")
// and byte-range locks on it (lock_layout.h). The file gives every table a
// slot number, and the slot selects the bytes of that table's read, write
// and transaction locks. Nothing is written where the locks lie.
//
// File format, little-endian:
//   0  4      change counter, signed; +1 at every write, MaxInt wraps to 1
//   4  4      L = 4 + the byte count of the name list
//   8  L - 4  per slot, in slot order: a length byte and the table key
// Slots are 1-based positions in the list. They are only ever appended: a
// name keeps its slot for the life of the file, also after its table went.
// A slot is sought under the lock-file write lock after reading the list
// again, so every process gives a table the same slot.
//
// Creation is race-free: the file is made only when no file of the name
// exists (O_CREAT | O_EXCL), open for shared use, and the first list is
// written by whichever process first holds the lock-file write lock and
// finds the file still empty. Processes that start together therefore all
// open one file with one list; none of them becomes read-only by losing the
// race.
//
// Read-only. A lock file that carries the read-only attribute (no write bit
// for anyone, or a read-only mount: nobody can write the database) or that
// cannot be created makes the database read-only, and every lock of it then
// succeeds at once without locking. A lock file that only this process may
// not write (opened for reading only) makes the database read-only for this
// process, but others may still write: read-type locks (the lock-file read
// lock and table read locks) are then still taken, as shared locks, which a
// read-only descriptor can carry. A table that has no slot yet, which such a
// process cannot add, is read-locked through the lock-file read lock: while
// it is held, no other process can add the slot and so none can write the
// table. Write-type locks are never asked for on a read-only database;
// should one be, it fails at once instead of being retried.
//
// Retries: the lock-file read and write locks try 32769 times, 3 ms apart
// (the engine's LockFileLock* values); the table and database locks follow
// the engine's six table lock settings.
// Counters count past every setting, so the limit always ends a loop.
//
// Error codes: 10221/10222 lock-file read lock and unlock, 10223/10224
// lock-file write lock and unlock, 10225/10226 table read, 10227/10228 table
// write, 10229/10230 table and database transaction locks and the database
// write lock; 9480 when the 4097th slot is asked for. A table write lock
// that cannot take its slot's transaction byte raises 10227: the caller asked
// for the write lock, and the message names the table.
//
// Ownership: the database owns its TDataDirectoryLocks, which owns one
// TDataTableLocks per slot (and per table still waiting for one). Threads:
// used by the database's session thread; file reads and writes hold the
// shared file's I/O section.
#pragma once

#include "engine/core/engine_file.h"
#include "engine/support/os_files.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace korvex {

class TDataDirectory;
class TDataDirectoryLocks;
class TDataEngine;

// The locks this process holds for one table slot.
class TDataTableLocks {
 public:
  static constexpr uint8_t kReadHeld = 1;
  static constexpr uint8_t kWriteHeld = 2;
  static constexpr uint8_t kTransactionHeld = 4;

  TDataTableLocks(TDataDirectoryLocks& owner, int32_t slot, std::string tableName);
  TDataTableLocks(const TDataTableLocks&) = delete;
  TDataTableLocks& operator=(const TDataTableLocks&) = delete;

  TDataDirectoryLocks& Owner() const { return *owner_; }
  // From 1; 0 while the table waits for a slot (read-only access only).
  int32_t Slot() const { return slot_; }
  const std::string& TableName() const { return tableName_; }
  uint8_t Flags() const { return flags_; }

  // False, doing nothing, when any lock of the slot is held; else takes the
  // table read lock and answers true. 10225 when it cannot be taken.
  bool ReadLock();
  // Releases the read lock when held (10226 when the unlock fails).
  void ReadUnlock();
  // False, doing nothing, when the write lock is held. With
  // withTransactionByte and the transaction byte not yet held, takes that
  // byte first and answers true; then the write region. A failure gives back
  // the byte taken here and raises 10227.
  bool WriteLock(bool withTransactionByte);
  // Releases the write region, and with withTransactionByte the transaction
  // byte too, when held (10228 when an unlock fails).
  void WriteUnlock(bool withTransactionByte);
  // False when the transaction byte is held; else takes it (10229) and
  // answers true.
  bool TransLock();
  void TransUnlock();  // 10230
  // The database transaction lock covers the slot's transaction byte: the
  // slot counts it as held (a full transaction's tables).
  void MarkTransactionHeld() { flags_ |= kTransactionHeld; }

 private:
  friend class TDataDirectoryLocks;
  [[noreturn]] void RaiseTableError(uint16_t code) const;

  TDataDirectoryLocks* owner_;
  int32_t slot_;
  std::string tableName_;
  uint8_t flags_ = 0;
  uint16_t readByte_ = 0;
  // The read lock is held as a lock-file read byte (a table without a slot).
  bool readThroughLockFile_ = false;
};

class TDataDirectoryLocks {
 public:
  explicit TDataDirectoryLocks(TDataDirectory& database);
  ~TDataDirectoryLocks();
  TDataDirectoryLocks(const TDataDirectoryLocks&) = delete;
  TDataDirectoryLocks& operator=(const TDataDirectoryLocks&) = delete;

  // Creates or opens the lock file and reads its list; sets ReadOnly when it
  // cannot be used. Never raises.
  void Open();

  // No lock is ever taken: every lock succeeds at once.
  bool ReadOnly() const { return readOnly_; }
  // The file could be opened for reading only: read-type locks only.
  bool CanOnlyRead() const { return canOnlyRead_; }

  // The slot of the table, adding one for a new name. 9480 when 4096 slots
  // are taken. On a file this process can only read, a name without a slot
  // gets an entry with slot 0 (see above).
  TDataTableLocks& GetTableLocks(std::string_view tableName);

  void ReadLock();     // 10221
  void ReadUnlock();   // 10222
  void WriteLock();    // 10223
  void WriteUnlock();  // 10224
  // The database transaction lock; sets / clears the transaction bit of
  // every slot (10229 / 10230).
  void LockTransaction();
  void UnlockTransaction();
  // The database write lock; sets / clears the write bit of every slot
  // (10229 / 10230).
  void LockDatabaseWrite();
  void UnlockDatabaseWrite();

  std::string GetDisplayName() const;
  TDataDirectory& Database() const { return *database_; }
  TDataEngine& Engine() const;
  // The counter of the list last read or written.
  int32_t ChangeCounter() const { return changeCounter_; }
  // The slots known to this process, in slot order.
  const std::vector<std::unique_ptr<TDataTableLocks>>& TableLocks() const { return tableLocks_; }
  TEngineFile& File() { return file_; }

 private:
  friend class TDataTableLocks;

  // One attempt and up to `retries` more, `waitMs` apart. Write-type locks
  // on a file that can only be read fail at once.
  bool LockWithRetries(TByteRange range, LockKind kind, int32_t retries, uint16_t waitMs);
  // A random read byte below `base`'s rule; the chosen byte in `randomByte`.
  template <typename RangeOf>
  bool LockRandomByte(RangeOf rangeOf, int32_t retries, uint16_t waitMs, uint16_t& randomByte);
  bool Unlock(TByteRange range);
  [[noreturn]] void RaiseDatabaseError(uint16_t code) const;

  // Reads the name list when it changed. False when the file holds no list
  // yet (it was just made); a damaged list raises 9217.
  bool ReadTableList();
  void WriteTableList();
  // Reads the list, or writes the first one when the file is still empty.
  void LoadFirstList();
  TDataTableLocks* FindEntry(std::string_view tableName) const;

  TDataDirectory* database_;
  TEngineFile file_;
  int32_t changeCounter_ = 0;
  uint16_t readByte_ = 0;
  std::vector<std::unique_ptr<TDataTableLocks>> tableLocks_;
  // Tables waiting for a slot (read-only access only).
  std::vector<std::unique_ptr<TDataTableLocks>> waiting_;
  bool readOnly_ = false;
  bool canOnlyRead_ = false;
};

}  // namespace korvex
