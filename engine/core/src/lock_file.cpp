/*
 * Coordinates the processes that share a database by locking byte ranges of one lock file, which
 * also stores the list of table names. A table's position in that list, counted from 1, is its
 * slot, and the slot selects the ranges that stand for the table. Opening the file loads or writes
 * the first list; table objects then lock through their owner and note in flags_ what they hold. A
 * change counter at the start of the file shows when another process has extended the list, which
 * is read and written only under a lock on the file. If the file cannot be used, lock requests
 * succeed without touching it.
 */
#include "engine/core/lock_file.h"

#include "engine/core/database.h"
#include "engine/core/engine.h"
#include "engine/core/file_registry.h"
#include "engine/core/lock_layout.h"
#include "engine/support/engine_error.h"
#include "engine/support/lock_wait.h"
#include "platform/core/byte_codec.h"

#include <chrono>
#include <climits>
#include <thread>

namespace korvex {

namespace {

using varnis::platform::DecodeFixed32;
using varnis::platform::EncodeFixed32;

// Opening a lock file that exists: attempts, and the pause between them.
constexpr int kOpenAttempts = 11;
// With 11 attempts there are at most 10 pauses, so about one second of pausing in all.
constexpr int kOpenAttemptPauseMs = 100;
// Change counter and list length.
constexpr int64_t kListHeaderSize = 8;

void PauseMs(uint32_t ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

// ---- TDataTableLocks ---------------------------------------------------------------

TDataTableLocks::TDataTableLocks(TDataDirectoryLocks& owner, int32_t slot, std::string tableName)
    : owner_(&owner), slot_(slot), tableName_(std::move(tableName)) {}

void TDataTableLocks::RaiseTableError(uint16_t code) const {
  const std::string database = owner_->GetDisplayName();
  RaiseError(code, {.database = database, .table = tableName_});
}

// Returns true only when this call took the lock. False means that some lock on the table is
// already held, whether read, write or transaction, and nothing was added, so the caller has
// nothing to release.
bool TDataTableLocks::ReadLock() {
  if (flags_ != 0) return false;
  const TDataEngine& engine = owner_->Engine();
  const int32_t retries = engine.TableReadLockRetryCount;
  const uint16_t wait = engine.TableReadLockWaitTime;
  if (slot_ == 0) {
    // No slot yet: hold a lock-file read byte, so that no process can add
    // the slot (and so write the table) while this lock is held.
    uint16_t fileByte = 0;
    const auto fileByteOf = [&engine](uint16_t r) { return locklayout::LockFileReadByte(engine, r); };
    if (!owner_->LockRandomByte(fileByteOf, retries, wait, fileByte)) RaiseTableError(KORVEX_READLOCK);
    try {
      // The list is read again under the byte because another process may have added the table
      // before the byte was taken. If this object is waiting for a slot and its name has appeared,
      // the call sets slot_ on this very object.
      owner_->ReadTableList();
    } catch (...) {
      owner_->Unlock(fileByteOf(fileByte));
      throw;
    }
    if (slot_ == 0) {
      readByte_ = fileByte;
      readThroughLockFile_ = true;
      flags_ |= kReadHeld;
      return true;
    }
    // The slot was added meanwhile: its own byte replaces the file's.
    const int32_t slot = slot_;
    // The table's own byte is locked before the file's byte is released, so there is no moment
    // without a lock. The file's byte is released even when the new lock fails, and the error then
    // leaves flags_ unset.
    const bool locked = owner_->LockRandomByte(
        [&engine, slot](uint16_t r) { return locklayout::TableReadByte(engine, slot, r); }, retries,
        wait, readByte_);
    owner_->Unlock(fileByteOf(fileByte));
    if (!locked) RaiseTableError(KORVEX_READLOCK);
  } else {
    const int32_t slot = slot_;
    if (!owner_->LockRandomByte(
            [&engine, slot](uint16_t r) { return locklayout::TableReadByte(engine, slot, r); },
            retries, wait, readByte_))
      RaiseTableError(KORVEX_READLOCK);
  }
  readThroughLockFile_ = false;
  flags_ |= kReadHeld;
  return true;
}

void TDataTableLocks::ReadUnlock() {
  if ((flags_ & kReadHeld) == 0) return;
  const TDataEngine& engine = owner_->Engine();
  // The slot alone cannot choose the range: a later read of the list may give this table a slot
  // while its lock still rests on the lock file's byte. The flag keeps the kind of range that was
  // really locked.
  const TByteRange range = readThroughLockFile_ ? locklayout::LockFileReadByte(engine, readByte_)
                                                : locklayout::TableReadByte(engine, slot_, readByte_);
  if (!owner_->Unlock(range)) RaiseTableError(KORVEX_READUNLOCK);
  flags_ &= ~kReadHeld;
  readThroughLockFile_ = false;
}

// The result tells whether this call took the transaction byte, not whether it took the write
// lock. It is false when the write lock was already held, when the byte was not asked for, and
// when a transaction already held it. A failure to lock is raised as an error.
bool TDataTableLocks::WriteLock(bool withTransactionByte) {
  if ((flags_ & kWriteHeld) != 0) return false;
  if (slot_ == 0) RaiseTableError(KORVEX_WRITELOCK);  // a read-only database
  const TDataEngine& engine = owner_->Engine();
  const int32_t retries = engine.TableWriteLockRetryCount;
  const uint16_t wait = engine.TableWriteLockWaitTime;
  bool tookTransactionByte = false;
  if (withTransactionByte && (flags_ & kTransactionHeld) == 0) {
    if (!owner_->LockWithRetries(locklayout::TableTransactionByte(engine, slot_),
                                 LockKind::kExclusive, retries, wait))
      RaiseTableError(KORVEX_WRITELOCK);
    flags_ |= kTransactionHeld;
    tookTransactionByte = true;
  }
  if (!owner_->LockWithRetries(locklayout::TableWriteRange(engine, slot_), LockKind::kExclusive,
                               retries, wait)) {
    // Only a byte taken by this call is given back; one held by a running transaction must survive
    // the failed write lock. The flag is cleared only if the unlock succeeds, so that it keeps
    // matching the file.
    if (tookTransactionByte && owner_->Unlock(locklayout::TableTransactionByte(engine, slot_)))
      flags_ &= ~kTransactionHeld;
    RaiseTableError(KORVEX_WRITELOCK);
  }
  flags_ |= kWriteHeld;
  return tookTransactionByte;
}

// Releases in the reverse order of WriteLock, clearing each flag only after its range is unlocked.
// Without a write lock it returns at once and leaves the transaction byte alone, even when asked
// to release it.
void TDataTableLocks::WriteUnlock(bool withTransactionByte) {
  if ((flags_ & kWriteHeld) == 0) return;
  const TDataEngine& engine = owner_->Engine();
  if (!owner_->Unlock(locklayout::TableWriteRange(engine, slot_))) RaiseTableError(KORVEX_WRITEUNLOCK);
  flags_ &= ~kWriteHeld;
  if (withTransactionByte && (flags_ & kTransactionHeld) != 0) {
    if (!owner_->Unlock(locklayout::TableTransactionByte(engine, slot_)))
      RaiseTableError(KORVEX_WRITEUNLOCK);
    flags_ &= ~kTransactionHeld;
  }
}

// Returns false when the byte is already held, which includes the mark that LockTransaction sets
// on the listed tables. A caller that gets false should leave the release to whoever took it.
bool TDataTableLocks::TransLock() {
  if ((flags_ & kTransactionHeld) != 0) return false;
  if (slot_ == 0) RaiseTableError(KORVEX_TRANSLOCK);  // a read-only database
  const TDataEngine& engine = owner_->Engine();
  if (!owner_->LockWithRetries(locklayout::TableTransactionByte(engine, slot_), LockKind::kExclusive,
                               engine.TableTransLockRetryCount, engine.TableTransLockWaitTime))
    RaiseTableError(KORVEX_TRANSLOCK);
  flags_ |= kTransactionHeld;
  return true;
}

void TDataTableLocks::TransUnlock() {
  if ((flags_ & kTransactionHeld) == 0) return;
  if (!owner_->Unlock(locklayout::TableTransactionByte(owner_->Engine(), slot_)))
    RaiseTableError(KORVEX_TRANSUNLOCK);
  flags_ &= ~kTransactionHeld;
}

// ---- TDataDirectoryLocks -----------------------------------------------------------

TDataDirectoryLocks::TDataDirectoryLocks(TDataDirectory& database)
    : database_(&database), file_(FileRegistryOf(database.Engine())) {}

TDataDirectoryLocks::~TDataDirectoryLocks() = default;

TDataEngine& TDataDirectoryLocks::Engine() const { return database_->Engine(); }

std::string TDataDirectoryLocks::GetDisplayName() const { return database_->GetDisplayName(); }

void TDataDirectoryLocks::RaiseDatabaseError(uint16_t code) const {
  const std::string database = GetDisplayName();
  RaiseError(code, {.database = database});
}

// Returns false when the range could not be locked; the callers turn that into their own error
// code. The read-only test comes first, so in that state even an exclusive request succeeds with
// nothing locked.
bool TDataDirectoryLocks::LockWithRetries(TByteRange range, LockKind kind, int32_t retries,
                                          uint16_t waitMs) {
  if (readOnly_) return true;
  // A descriptor that can only read never gets an exclusive lock: asking
  // again would only wait.
  if (canOnlyRead_ && kind == LockKind::kExclusive) return false;
  return LockWithWaits(retries, waitMs, [&] { return file_.LockRange(true, range, kind); });
}

// Takes a shared lock on one randomly chosen byte, which rangeOf maps to a range. randomByte is
// set only when a lock was really taken, and the caller must keep it, since the same byte is
// needed to unlock.
template <typename RangeOf>
bool TDataDirectoryLocks::LockRandomByte(RangeOf rangeOf, int32_t retries, uint16_t waitMs,
                                         uint16_t& randomByte) {
  if (readOnly_) return true;
  return LockWithWaits(retries, waitMs, [&] {
    // The byte is drawn inside the retried step, so a new attempt is not tied to the byte that was
    // just refused.
    const uint16_t r = locklayout::RandomReadByte();
    if (!file_.LockRange(true, rangeOf(r), LockKind::kShared)) return false;
    randomByte = r;
    return true;
  });
}

bool TDataDirectoryLocks::Unlock(TByteRange range) {
  return readOnly_ || file_.LockRange(false, range);
}

// The byte is kept in the single field readByte_, so calls must not be nested: a second lock
// before ReadUnlock would overwrite the number needed to release the first.
void TDataDirectoryLocks::ReadLock() {
  const TDataEngine& engine = Engine();
  if (!LockRandomByte([&engine](uint16_t r) { return locklayout::LockFileReadByte(engine, r); },
                      engine.LockFileLockRetryCount, engine.LockFileLockWaitTime, readByte_))
    RaiseDatabaseError(KORVEX_LOCKREADLOCK);
}

void TDataDirectoryLocks::ReadUnlock() {
  if (!Unlock(locklayout::LockFileReadByte(Engine(), readByte_)))
    RaiseDatabaseError(KORVEX_LOCKREADUNLOCK);
}

void TDataDirectoryLocks::WriteLock() {
  const TDataEngine& engine = Engine();
  if (!LockWithRetries(locklayout::LockFileWriteRange(engine), LockKind::kExclusive,
                       engine.LockFileLockRetryCount, engine.LockFileLockWaitTime))
    RaiseDatabaseError(KORVEX_LOCKWRITELOCK);
}

void TDataDirectoryLocks::WriteUnlock() {
  if (!Unlock(locklayout::LockFileWriteRange(Engine()))) RaiseDatabaseError(KORVEX_LOCKWRITEUNLOCK);
}

// Locks one range for the whole database and then marks the listed tables as holding their
// transaction byte. Their own TransLock then returns false, and WriteLock skips the byte, instead
// of locking inside a range already held.
void TDataDirectoryLocks::LockTransaction() {
  const TDataEngine& engine = Engine();
  if (!LockWithRetries(locklayout::DatabaseTransactionRange(engine), LockKind::kExclusive,
                       engine.TableTransLockRetryCount, engine.TableTransLockWaitTime))
    RaiseDatabaseError(KORVEX_TRANSLOCK);
  for (auto& entry : tableLocks_) entry->flags_ |= TDataTableLocks::kTransactionHeld;
}

void TDataDirectoryLocks::UnlockTransaction() {
  // A failed unlock raises before the loop, so the tables stay marked as held.
  if (!Unlock(locklayout::DatabaseTransactionRange(Engine()))) RaiseDatabaseError(KORVEX_TRANSUNLOCK);
  for (auto& entry : tableLocks_) entry->flags_ &= ~TDataTableLocks::kTransactionHeld;
}

// Works like LockTransaction, but with the write flag. A marked table returns false at once from
// both WriteLock and ReadLock, since ReadLock stops on any flag.
void TDataDirectoryLocks::LockDatabaseWrite() {
  const TDataEngine& engine = Engine();
  if (!LockWithRetries(locklayout::DatabaseWriteRange(engine), LockKind::kExclusive,
                       engine.TableWriteLockRetryCount, engine.TableWriteLockWaitTime))
    RaiseDatabaseError(KORVEX_TRANSLOCK);
  for (auto& entry : tableLocks_) entry->flags_ |= TDataTableLocks::kWriteHeld;
}

void TDataDirectoryLocks::UnlockDatabaseWrite() {
  if (!Unlock(locklayout::DatabaseWriteRange(Engine()))) RaiseDatabaseError(KORVEX_TRANSUNLOCK);
  for (auto& entry : tableLocks_) entry->flags_ &= ~TDataTableLocks::kWriteHeld;
}

// ---- The file and its list ----------------------------------------------------------

void TDataDirectoryLocks::Open() {
  file_.SetFileName(database_->Directory() + Engine().LockFileName);
  file_.InMemory = database_->IsMemory();
  file_.Hidden = true;
  for (int attempt = 1; attempt <= kOpenAttempts; ++attempt) {
    try {
      if (!file_.Exists()) {
        try {
          file_.CreateNewShared();
        } catch (const EKORVEXEngineError&) {
          // Another process made it first, or it cannot be made at all.
          if (!file_.Exists()) break;
        }
      }
      // Reached with a closed file when it existed already or when another process won the race to
      // create it. It is opened shared and writable, because table slots may have to be added.
      if (!file_.IsOpen()) {
        file_.Exclusive = false;
        file_.ReadOnly = false;
        file_.Open();
      }
      if (file_.ReadOnlyAttribute) break;  // nobody can write the database
      canOnlyRead_ = file_.CanOnlyRead();
      LoadFirstList();
      return;
    } catch (const EKORVEXEngineError&) {
      // Each attempt must start from nothing. LoadFirstList may have added entries before its
      // write failed; if they stayed, the next attempt would count them as slots that the file
      // does not hold.
      file_.Close();
      canOnlyRead_ = false;
      tableLocks_.clear();
      changeCounter_ = 0;
      if (!file_.Exists() || attempt == kOpenAttempts) break;
      PauseMs(kOpenAttemptPauseMs);
    }
  }
  // The two states exclude each other. With canOnlyRead_ cleared, GetTableLocks takes its writing
  // branch, where the locks and the file write do nothing and new tables get slots in memory only.
  canOnlyRead_ = false;
  readOnly_ = true;
}

// Tries under the shared lock first, since the list normally exists, and takes the exclusive lock
// only for an empty file.
void TDataDirectoryLocks::LoadFirstList() {
  bool listed = false;
  ReadLock();
  try {
    listed = ReadTableList();
  } catch (...) {
    ReadUnlock();
    throw;
  }
  ReadUnlock();
  if (listed) return;
  // The file is still empty: its maker has not written the first list yet.
  // This process cannot write it; the next attempt will find it written.
  if (canOnlyRead_) RaiseError(KORVEX_READERR, {.table = file_.FileName()});
  WriteLock();
  try {
    // Tested again because another process may have written the list between the release of the
    // read lock and the grant of the write lock.
    if (!ReadTableList()) {
      std::vector<std::string> names;
      database_->GetTableNames(names);
      for (const std::string& name : names) {
        const std::string key = TableKey(name, {});
        if (FindEntry(key) != nullptr) continue;
        // Tables beyond the limit are left out here; asking for one later raises
        // KORVEX_DATABASEFULL in GetTableLocks.
        if (static_cast<int32_t>(tableLocks_.size()) >= locklayout::kMaxTableSlots) break;
        tableLocks_.push_back(std::make_unique<TDataTableLocks>(
            *this, static_cast<int32_t>(tableLocks_.size()) + 1, key));
      }
      // Written even when there are no tables: the 8-byte header alone makes the file non-empty,
      // so later readers accept it as an empty list.
      WriteTableList();
    }
  } catch (...) {
    WriteUnlock();
    throw;
  }
  WriteUnlock();
}

// Brings the entries up to date with the file and returns false only when the file is empty. The
// caller must hold a read or write lock on the lock file, so that no other process rewrites the
// list meanwhile.
bool TDataDirectoryLocks::ReadTableList() {
  if (readOnly_) return true;
  EngineFileIOLock io(file_);
  const int64_t size = file_.GetSize();
  if (size == 0) return false;
  const auto damaged = [this] { RaiseError(KORVEX_READERR, {.table = file_.FileName()}); };
  if (size < kListHeaderSize) damaged();
  uint8_t header[kListHeaderSize];
  file_.Seek(0, 0);
  file_.Read(header, 4, false);
  const auto counter = static_cast<int32_t>(DecodeFixed32(header));
  // An equal counter means that the list has not changed since it was last read or written here,
  // so the names need not be read.
  if (counter == changeCounter_) return true;
  file_.Read(header + 4, 4, false);
  const uint32_t length = DecodeFixed32(header + 4);
  // The stored length includes its own 4 bytes. A list with the single name "abc" takes 1 + 3 = 4
  // bytes, so the length is 8 and the file has 12 bytes: 8 - 4 fits 12 - 8.
  if (length < 4 || length - 4 > static_cast<uint64_t>(size - kListHeaderSize)) damaged();
  std::vector<uint8_t> list(length - 4);
  if (!list.empty()) file_.Read(list.data(), static_cast<int32_t>(list.size()), false);

  std::vector<std::string> names;
  for (size_t pos = 0; pos < list.size();) {
    const size_t nameLength = list[pos++];
    if (nameLength > list.size() - pos) damaged();
    names.emplace_back(reinterpret_cast<const char*>(list.data() + pos), nameLength);
    pos += nameLength;
  }
  if (static_cast<int32_t>(names.size()) > locklayout::kMaxTableSlots) damaged();
  // Names are only ever appended, so known entries keep their slots and just the tail is new. With
  // 2 entries known and 3 names read, the loop runs once, with i = 2 and slot 3.
  for (size_t i = tableLocks_.size(); i < names.size(); ++i) {
    const auto slot = static_cast<int32_t>(i) + 1;
    // A table that waited for its slot takes it now.
    auto waiting = std::find_if(waiting_.begin(), waiting_.end(), [&](const auto& entry) {
      return SameTableKey(entry->TableName(), names[i]);
    });
    if (waiting != waiting_.end()) {
      (*waiting)->slot_ = slot;
      // The object itself moves between the lists, so references handed out by GetTableLocks stay
      // valid.
      tableLocks_.push_back(std::move(*waiting));
      waiting_.erase(waiting);
    } else {
      tableLocks_.push_back(std::make_unique<TDataTableLocks>(*this, slot, names[i]));
    }
  }
  // Stored last: if damage is found earlier, the old counter remains and the next call reads the
  // list again.
  changeCounter_ = counter;
  return true;
}

// Rewrites the whole list from tableLocks_, in slot order. The caller must hold the write lock and
// have read the current list, or slots added by other processes would be lost.
void TDataDirectoryLocks::WriteTableList() {
  if (readOnly_) return;
  EngineFileIOLock io(file_);
  // The counter wraps to 1 and not to 0, because 0 in changeCounter_ means that no list has been
  // read yet.
  const int32_t counter = changeCounter_ == INT_MAX ? 1 : changeCounter_ + 1;
  std::vector<uint8_t> bytes(kListHeaderSize);
  for (const auto& entry : tableLocks_) {
    const std::string& name = entry->TableName();
    // The length takes one byte, so a name must not be longer than 255 bytes.
    bytes.push_back(static_cast<uint8_t>(name.size()));
    bytes.insert(bytes.end(), name.begin(), name.end());
  }
  EncodeFixed32(bytes.data(), static_cast<uint32_t>(counter));
  EncodeFixed32(bytes.data() + 4, static_cast<uint32_t>(bytes.size() - 4));
  file_.Seek(0, 0);
  file_.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  file_.Flush();
  // Kept only after the write and flush succeed, so a failed write does not pass for a list
  // already known.
  changeCounter_ = counter;
}

TDataTableLocks* TDataDirectoryLocks::FindEntry(std::string_view tableName) const {
  for (const auto* list : {&tableLocks_, &waiting_})
    for (const auto& entry : *list)
      if (SameTableKey(entry->TableName(), tableName)) return entry.get();
  return nullptr;
}

// Finds the table's entry or creates it. The reference stays owned by this object's lists. The
// name is cut to the key limit first, so that the search and the stored name use the same text.
TDataTableLocks& TDataDirectoryLocks::GetTableLocks(std::string_view tableName) {
  const std::string key(tableName.substr(0, kMaxTableKeyLength));
  if (canOnlyRead_) {
    ReadLock();
    try {
      ReadTableList();
    } catch (...) {
      ReadUnlock();
      throw;
    }
    ReadUnlock();
    if (TDataTableLocks* entry = FindEntry(key)) return *entry;
    // This process cannot add a slot, so the entry starts with slot 0: it can be read-locked
    // through the lock file, but its write and transaction locks raise errors until a slot appears
    // in the list.
    waiting_.push_back(std::make_unique<TDataTableLocks>(*this, 0, key));
    return *waiting_.back();
  }
  WriteLock();
  TDataTableLocks* entry = nullptr;
  try {
    // Reading under the write lock comes before adding, so the new slot follows the last one any
    // process has added.
    ReadTableList();
    entry = FindEntry(key);
    if (entry == nullptr) {
      if (static_cast<int32_t>(tableLocks_.size()) >= locklayout::kMaxTableSlots)
        RaiseDatabaseError(KORVEX_DATABASEFULL);
      tableLocks_.push_back(std::make_unique<TDataTableLocks>(
          *this, static_cast<int32_t>(tableLocks_.size()) + 1, key));
      try {
        WriteTableList();
      } catch (...) {
        tableLocks_.pop_back();  // the file does not hold it
        throw;
      }
      entry = tableLocks_.back().get();
    }
  } catch (...) {
    WriteUnlock();
    throw;
  }
  WriteUnlock();
  return *entry;
}

}  // namespace korvex
