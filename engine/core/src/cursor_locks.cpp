// The cursor's change detection, read and write brackets, locks and
// flushes over its shared table.
//
// Every path that fails after a lock or bracket was taken here gives that
// lock back before the error passes on: a failed resynchronisation after a
// record or table lock releases the lock it just took, and a failed start
// of a bracket leaves the bracket's lock free.
#include "engine/core/data_cursor.h"
#include "engine/core/data_table.h"
#include "engine/core/lock_file.h"
#include "engine/core/session.h"
#include "engine/support/engine_error.h"

namespace korvex {

// ---- Change detection --------------------------------------------------------------------

void TDataCursor::SaveChangeCounters() {
  savedDataCounter_ = Data().ChangeCount();
  savedIndexCounter_ = Index().ChangeCount();
  savedBlobCounter_ = shared_ != nullptr ? shared_->BlobChangeCount() : 0;
  savedChangeMark_ = shared_ != nullptr ? shared_->ChangeMark() : 0;
}

bool TDataCursor::TableChanged() const {
  if (table_ == nullptr || Modes.Exclusive || readOnlyByTable_) return false;
  const uint32_t blob = shared_ != nullptr ? shared_->BlobChangeCount() : 0;
  const uint64_t mark = shared_ != nullptr ? shared_->ChangeMark() : 0;
  return Data().ChangeCount() != savedDataCounter_ || Index().ChangeCount() != savedIndexCounter_ ||
         blob != savedBlobCounter_ || mark != savedChangeMark_;
}

void TDataCursor::Resynchronise() {
  SaveChangeCounters();
  RebuildFilters();
  Reposition();
}

void TDataCursor::CheckForChanges() {
  if (!Modes.SuppressChangeCheck && TableChanged()) Resynchronise();
}

void TDataCursor::ResyncIfChanged() { CheckForChanges(); }

void TDataCursor::BeginRead() {
  if (shared_ == nullptr) {
    // A bare table has no lock file: strict detection looks at the files.
    if (table_->StrictChangeDetection()) table_->CheckTableChanged();
    CheckForChanges();
    return;
  }
  RequireLocal();
  if (GetSession().StrictChangeDetection()) {
    BeginStrictRead();
  } else {
    ResyncIfChanged();
  }
}

void TDataCursor::BeginStrictRead() {
  if (NeedsNoLocks()) return;
  RequireLocal();
  // A callback filter's answers may change without any table change:
  // such cursors resynchronise here too (with the filters).
  ResyncInBracket(shared_->ReadLockTable() || HasActiveCallbackFilter(), &TDataCursor::EndReadQuietly);
}

void TDataCursor::ResyncInBracket(bool changed, void (TDataCursor::*endBracket)() noexcept) {
  try {
    if (changed || TableChanged()) Resynchronise();
  } catch (...) {
    (this->*endBracket)();
    throw;
  }
}

void TDataCursor::EndRead() {
  if (NeedsNoLocks()) return;
  shared_->ReadUnlockTable();
}

void TDataCursor::EndReadQuietly() noexcept {
  try {
    EndRead();
  } catch (...) {
    // Closing the files gives the lock back at the latest.
  }
}

bool TDataCursor::TakeReadLock() {
  if (NeedsNoLocks()) return false;
  RequireLocal();
  return shared_->ReadLockTable();
}

void TDataCursor::BeginWrite() {
  if (NeedsNoLocks()) return;
  RequireLocal();
  ResyncInBracket(shared_->WriteLockTable(), &TDataCursor::EndWriteQuietly);
}

void TDataCursor::EndWrite() {
  if (NeedsNoLocks()) return;
  shared_->WriteUnlockTable();
}

void TDataCursor::EndWriteQuietly() noexcept {
  try {
    EndWrite();
  } catch (...) {
  }
}

// ---- Record and table locks --------------------------------------------------------------

void TDataCursor::ResyncAfterLock(bool refreshed) {
  if (refreshed || TableChanged()) Resynchronise();
}

void TDataCursor::LockRecord(int32_t number) {
  if (NeedsNoLocks()) return;
  // The server has no request that only locks a record: its cursor locks
  // one when an edit starts (GetCurrentRecord with lock). A lock noted only
  // here would hold nothing, so none is pretended.
  if (IsRemote()) RaiseTableError(KORVEX_REMOTEUNKNOWN, "A remote cursor locks a record by starting its edit");
  if (number == 0) number = GetPhysicalRecNo();
  // Without strict detection the table lock takes the table read lock
  // and keeps it; it is given back here unless a bracket already held it.
  const TDataTableLocks* entry = shared_->LockEntry();
  const bool readHeld = entry != nullptr && (entry->Flags() & TDataTableLocks::kReadHeld) != 0;
  const bool refreshed = shared_->LockRecord(number);
  try {
    ResyncAfterLock(refreshed);
  } catch (...) {
    try {
      shared_->UnlockRecord(number);
    } catch (...) {
    }
    if (!readHeld) EndReadQuietly();
    throw;
  }
  if (!readHeld) EndRead();
}

void TDataCursor::UnlockRecord(int32_t number, bool noRequest) {
  if (IsRemote()) return RemoteUnlockRecord(number, noRequest);
  if (NeedsNoLocks()) return;
  shared_->UnlockRecord(number);
}

void TDataCursor::LockTable() {
  if (IsRemote()) return RemoteLockTable();
  if (NeedsNoLocks()) return;
  const bool refreshed = shared_->LockTable();
  try {
    ResyncAfterLock(refreshed);
  } catch (...) {
    try {
      shared_->UnlockTable();
    } catch (...) {
    }
    throw;
  }
}

void TDataCursor::UnlockTable() {
  if (IsRemote()) return RemoteUnlockTable();
  if (NeedsNoLocks()) return;
  shared_->UnlockTable();
}

bool TDataCursor::LockSemaphore(int32_t number) {
  if (IsRemote()) return RemoteSemaphore(true, number);
  return shared_ != nullptr && shared_->LockSemaphore(number);
}

bool TDataCursor::UnlockSemaphore(int32_t number) {
  if (IsRemote()) return RemoteSemaphore(false, number);
  return shared_ != nullptr && shared_->UnlockSemaphore(number);
}

// ---- Flushing ---------------------------------------------------------------------------------

void TDataCursor::FlushBuffers(bool force, bool dropCache, bool dataChanged, bool indexChanged,
                               bool blobChanged) {
  if (IsRemote()) return RemoteFlushBuffers(force, dropCache, dataChanged, indexChanged, blobChanged);
  if (shared_ == nullptr) return;
  // An exclusive table's changes reach the disk when it closes, forced or
  // not: until then only the changed headers are marked.
  if (shared_->Exclusive || (Modes.Exclusive && !force)) {
    if (!shared_->ReadOnly) shared_->MarkHeadersChanged(dataChanged, indexChanged, blobChanged);
  } else {
    shared_->WriteChanges(dropCache, dataChanged, false, blobChanged, indexChanged);
  }
  SaveChangeCounters();
}

void TDataCursor::FlushOSBuffers() {
  if (IsRemote()) return RemoteFlushOSBuffers();
  if (shared_ != nullptr && !shared_->Exclusive) shared_->FlushFiles();
}

void TDataCursor::ResetTableCaches(bool drop, bool rereadHeaders, bool rereadIndexDescriptors) {
  RequireLocal();
  if (shared_ != nullptr) shared_->DiscardChanges(drop, rereadHeaders, rereadIndexDescriptors);
}

}  // namespace korvex
