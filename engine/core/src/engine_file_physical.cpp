/*
 * Puts one OS file handle behind the shared file object: the first opener opens it, later openers
 * share it, and the last close releases it. Positions stay in the base class's handle entries and
 * are passed with each transfer, so openers do not disturb one another through the descriptor's
 * own position. The methods hold ioSection_, which is recursive because they call each other and
 * the base. Opens and creates return negated OS errors, transfers return -1, and locks return
 * false.
 */
#include "engine/core/engine_file_base.h"

#include "engine/support/os_errors.h"

namespace korvex {

TPhysicalFile::~TPhysicalFile() { CloseOSHandle(); }

// The handle still belongs to this object and is closed with the last CloseFile, so a caller must
// not close it.
OSFileHandle TPhysicalFile::OSHandle() {
  std::lock_guard<std::recursive_mutex> io(ioSection_);
  return osHandle_;
}

void TPhysicalFile::CloseOSHandle() {
  std::lock_guard<std::recursive_mutex> io(ioSection_);
  if (osHandle_ != kInvalidFileHandle) CloseFileHandle(osHandle_);
  // Marking the handle invalid makes a further call, such as the destructor's, close nothing.
  osHandle_ = kInvalidFileHandle;
}

int32_t TPhysicalFile::OpenFile() {
  std::lock_guard<std::recursive_mutex> io(ioSection_);
  // Only the first opener touches the disk; the file's read-only state is looked up here and not
  // again for later handles.
  if (handles_.empty()) {
    CloseOSHandle();  // left over from a failed create; nothing may leak
    ReadOnlyAttribute = false;
    const int8_t state = FileReadOnlyState(fileName_);
    if (state < 0) return NegativeOSErrorCode();
    if (state == 1) ReadOnly = ReadOnlyAttribute = true;
    OSFileHandle handle = OpenFileHandle(fileName_, ReadOnly, Exclusive, Temporary, Hidden);
    if (handle == kInvalidFileHandle) {
      // A read-only attempt has nothing weaker to fall back to, so its error is returned at once,
      // before another OS call can replace it.
      if (ReadOnly) return NegativeOSErrorCode();
      // A file this process may read but not write opens read-only.
      handle = OpenFileHandle(fileName_, true, Exclusive, Temporary, Hidden);
      if (handle == kInvalidFileHandle) return NegativeOSErrorCode();
      ReadOnly = true;
    }
    osHandle_ = handle;
    // Remembers what the descriptor itself can do, apart from ReadOnly, which a later opener may
    // set differently.
    osReadOnly_ = ReadOnly;
  } else if (osReadOnly_) {
    // A further handle shares the descriptor: it can write no more than
    // the descriptor can, whatever it asked for.
    ReadOnly = true;
  }
  // Comes last because the new handle entry copies ReadOnly, which the steps above may have
  // changed.
  return TBaseFile::OpenFile();
}

int32_t TPhysicalFile::CreateFile() {
  std::lock_guard<std::recursive_mutex> io(ioSection_);
  CloseOSHandle();
  const OSFileHandle handle = CreateFileHandle(fileName_, Temporary, Hidden);
  if (handle == kInvalidFileHandle) return NegativeOSErrorCode();
  osHandle_ = handle;
  osReadOnly_ = false;
  return TBaseFile::CreateFile();
}

int32_t TPhysicalFile::CreateNewShared() {
  std::lock_guard<std::recursive_mutex> io(ioSection_);
  CloseOSHandle();
  const OSFileHandle handle = CreateNewFileHandle(fileName_, Hidden);
  if (handle == kInvalidFileHandle) return NegativeOSErrorCode();
  osHandle_ = handle;
  osReadOnly_ = false;
  // Calls the base's CreateFile directly. The base's CreateNewShared would come back to this
  // class's CreateFile, which closes the handle just made and creates the file again.
  return TBaseFile::CreateFile();
}

void TPhysicalFile::CloseFile(int32_t handle) {
  std::lock_guard<std::recursive_mutex> io(ioSection_);
  TBaseFile::CloseFile(handle);
  // The entry has to be gone before this test, or the last closer would still be counted and the
  // descriptor would stay open.
  if (handles_.empty()) CloseOSHandle();
}

int32_t TPhysicalFile::Rename(const std::string& newName) {
  std::lock_guard<std::recursive_mutex> io(ioSection_);
  if (!RenameDiskFile(fileName_, newName)) return NegativeOSErrorCode();
  // Changed only after the disk rename worked, so the name keeps matching the file.
  fileName_ = newName;
  return 0;
}

int32_t TPhysicalFile::Delete() {
  std::lock_guard<std::recursive_mutex> io(ioSection_);
  if (!DeleteDiskFile(fileName_)) return NegativeOSErrorCode();
  return 0;
}

int64_t TPhysicalFile::GetSize() {
  std::lock_guard<std::recursive_mutex> io(ioSection_);
  if (osHandle_ == kInvalidFileHandle) {
    SetLastOSError(oserr::kInvalidHandle);
    return -1;
  }
  // Moves only the shared descriptor position, which transfers do not use.
  return SeekFileHandle(osHandle_, 2, 0);
}

int32_t TPhysicalFile::Read(int32_t handle, void* buffer, int32_t count) {
  std::lock_guard<std::recursive_mutex> io(ioSection_);
  HandleEntry* entry = FindHandle(handle);
  if (entry == nullptr || osHandle_ == kInvalidFileHandle) {
    SetLastOSError(oserr::kInvalidHandle);
    return -1;
  }
  const int32_t moved = ReadFileHandleAt(osHandle_, entry->position, buffer, count);
  // A failed or empty read leaves the position where it was, so the caller can repeat it.
  if (moved > 0) entry->position += moved;
  return moved;
}

int32_t TPhysicalFile::Write(int32_t handle, const void* buffer, int32_t count) {
  std::lock_guard<std::recursive_mutex> io(ioSection_);
  HandleEntry* entry = FindHandle(handle);
  if (entry == nullptr || osHandle_ == kInvalidFileHandle) {
    SetLastOSError(oserr::kInvalidHandle);
    return -1;
  }
  if (entry->readOnly) {
    SetLastOSError(oserr::kAccessDenied);
    return -1;
  }
  if (count == 0) {
    // Truncation takes no position of its own, so the descriptor is moved to the handle's position
    // first: at 4096 the file ends after 4096 bytes.
    if (SeekFileHandle(osHandle_, 0, entry->position) < 0) return -1;
    return TruncateFileHandle(osHandle_) ? 0 : -1;
  }
  // One call per transfer: every write of a record or page goes through here.
  const int32_t moved = WriteFileHandleAt(osHandle_, entry->position, buffer, count);
  if (moved > 0) entry->position += moved;
  return moved;
}

bool TPhysicalFile::Flush(int32_t /*handle*/) {
  std::lock_guard<std::recursive_mutex> io(ioSection_);
  return osHandle_ != kInvalidFileHandle && FlushFileHandle(osHandle_);
}

int64_t TPhysicalFile::Seek(int32_t handle, int origin, int64_t offset) {
  std::lock_guard<std::recursive_mutex> io(ioSection_);
  // Seeks from the start or the current position need only the entry. A seek from the end needs
  // the real size, which the OS knows and size_ does not.
  if (origin != 2) return TBaseFile::Seek(handle, origin, offset);
  HandleEntry* entry = FindHandle(handle);
  if (entry == nullptr || osHandle_ == kInvalidFileHandle) return 0;
  const int64_t position = SeekFileHandle(osHandle_, 2, offset);
  if (position < 0) return -1;
  entry->position = position;
  return position;
}

// This and the three lock methods below go to the OS through the shared descriptor and bypass the
// base's rangeLocks_ map; without an open descriptor they return false.
bool TPhysicalFile::LockRange(TByteRange range, LockKind kind) {
  std::lock_guard<std::recursive_mutex> io(ioSection_);
  return osHandle_ != kInvalidFileHandle && LockFileRegion(osHandle_, range, kind);
}

bool TPhysicalFile::UnlockRange(TByteRange range) {
  std::lock_guard<std::recursive_mutex> io(ioSection_);
  return osHandle_ != kInvalidFileHandle && UnlockFileRegion(osHandle_, range);
}

bool TPhysicalFile::LockBytes(TByteRange range) {
  std::lock_guard<std::recursive_mutex> io(ioSection_);
  return osHandle_ != kInvalidFileHandle && LockFileBytes(osHandle_, range);
}

bool TPhysicalFile::UnlockBytes(TByteRange range) {
  std::lock_guard<std::recursive_mutex> io(ioSection_);
  return osHandle_ != kInvalidFileHandle && UnlockFileBytes(osHandle_, range);
}

bool TPhysicalFile::CanOnlyRead() {
  std::lock_guard<std::recursive_mutex> io(ioSection_);
  return osHandle_ != kInvalidFileHandle && FileHandleCanOnlyRead(osHandle_);
}

void TPhysicalFile::Discard() {
  std::lock_guard<std::recursive_mutex> io(ioSection_);
  // Handles still held by openers become unknown, so their next read or write fails with
  // kInvalidHandle.
  handles_.clear();
  CloseOSHandle();
}

}  // namespace korvex
