/*
 * Gives one opener its view of a file: the name, the opening flags, and the handle and shared file
 * object that the registry hands back. Open and the two creates fill these in, Close gives the
 * handle back, and transfers in between pass the handle so that the shared object finds this
 * opener's position. A negative registry result is a negated error code, so -2 is raised as code 2
 * with the file name attached; range locks report failure as false instead.
 */
#include "engine/core/engine_file.h"

#include "engine/support/engine_error.h"

namespace korvex {

TEngineFile::TEngineFile(TFileRegistry& files) : files_(files) {}

TEngineFile::~TEngineFile() {
  // Close is virtual, but a subclass has closed itself in its own destructor;
  // here only the base part remains.
  TEngineFile::Close();
  // LockIO calls still without their UnlockIO are undone here. The list holds shared pointers, so
  // a file object outlives the Close above and its lock can still be left.
  for (auto& file : ioLocked_)
    if (file) file->LeaveIO();
}

std::string TEngineFile::GetFileName() const { return fileName_; }

void TEngineFile::RaiseFileError(uint16_t code) const {
  const std::string name = GetFileName();
  RaiseError(code, {.table = name});
}

void TEngineFile::Open() {
  if (!Exists()) RaiseFileError(KORVEX_OSENOENT);
  ReadOnlyAttribute = false;
  bool readOnly = ReadOnly;
  bool readOnlyAttribute = false;
  std::shared_ptr<TBaseFile> file;
  // The registry answers into locals, so a failed open leaves ReadOnly, file_ and handle_ as they
  // were.
  const int32_t handle = files_.OpenFile(fileName_, InMemory, Hidden, Temporary, Exclusive,
                                         readOnly, readOnlyAttribute, file);
  if (handle < 0) RaiseFileError(static_cast<uint16_t>(-handle));
  ReadOnly = readOnly;
  ReadOnlyAttribute = readOnlyAttribute;
  file_ = std::move(file);
  handle_ = handle;
  isOpen_ = true;
}

void TEngineFile::TakeCreated(int32_t handle, std::shared_ptr<TBaseFile> file) {
  if (handle < 0) RaiseFileError(static_cast<uint16_t>(-handle));
  ReadOnly = false;
  ReadOnlyAttribute = false;
  file_ = std::move(file);
  handle_ = handle;
  isOpen_ = true;
}

void TEngineFile::CreateNew() {
  std::shared_ptr<TBaseFile> file;
  const int32_t handle = files_.CreateFile(fileName_, InMemory, Hidden, Temporary, file);
  TakeCreated(handle, std::move(file));
}

void TEngineFile::CreateNewShared() {
  std::shared_ptr<TBaseFile> file;
  const int32_t handle = files_.CreateNewFile(fileName_, InMemory, Hidden, file);
  TakeCreated(handle, std::move(file));
}

void TEngineFile::Close() {
  if (handle_ > 0 && file_) files_.CloseFile(file_.get(), InMemory, handle_);
  file_.reset();
  handle_ = 0;
  isOpen_ = false;
}

void TEngineFile::Delete() {
  const int32_t result = files_.DeleteFile(fileName_, InMemory);
  if (result < 0) RaiseFileError(static_cast<uint16_t>(-result));
}

void TEngineFile::Rename(const std::string& newName) {
  const int32_t result = files_.RenameFile(fileName_, InMemory, newName);
  if (result < 0) RaiseFileError(static_cast<uint16_t>(-result));
  // The name follows only a successful rename, so after a failure later calls still use the old
  // one.
  fileName_ = newName;
}

int32_t TEngineFile::Read(void* buffer, int32_t count, bool acceptShort) {
  if (!file_) RaiseFileError(KORVEX_READERR);
  const int32_t moved = file_->Read(handle_, buffer, count);
  // If 40 of 100 wanted bytes arrive, acceptShort returns 40; without it the short read is raised.
  if (moved < 0 || (moved < count && !acceptShort)) RaiseFileError(KORVEX_READERR);
  return moved;
}

void TEngineFile::Write(const void* buffer, int32_t count) {
  if (!file_) RaiseFileError(KORVEX_WRITEERR);
  const int32_t moved = file_->Write(handle_, buffer, count);
  if (moved < count || moved < 0) RaiseFileError(KORVEX_WRITEERR);
}

void TEngineFile::Flush() {
  if (file_) file_->Flush(handle_);
}

int64_t TEngineFile::Seek(int origin, int64_t offset) {
  if (!file_) return -1;
  return file_->Seek(handle_, origin, offset);
}

int64_t TEngineFile::GetSize() {
  if (!file_) return -1;
  // The size is found by seeking, so the lock is held until the position is back: at 100 in a
  // 5000-byte file the seeks give 100, then 5000, then return to 100.
  EngineFileIOLock io(*this);
  const int64_t position = file_->Seek(handle_, 1, 0);
  const int64_t end = file_->Seek(handle_, 2, 0);
  file_->Seek(handle_, 0, position);  // also when the seek to the end failed
  return end;
}

bool TEngineFile::Exists() { return files_.FileExists(fileName_, InMemory); }

bool TEngineFile::LockRange(bool lock, TByteRange range, LockKind kind) {
  if (!file_) return false;
  return lock ? file_->LockRange(range, kind) : file_->UnlockRange(range);
}

bool TEngineFile::LockBytes(bool lock, TByteRange range) {
  if (!file_) return false;
  return lock ? file_->LockBytes(range) : file_->UnlockBytes(range);
}

bool TEngineFile::CanOnlyRead() { return file_ && file_->CanOnlyRead(); }

void TEngineFile::LockIO() {
  if (file_) file_->EnterIO();
  // A null file is listed too, so an UnlockIO undoes its own LockIO even if Open or Close changed
  // file_ in between.
  ioLocked_.push_back(file_);
}

void TEngineFile::UnlockIO() {
  if (ioLocked_.empty()) return;
  std::shared_ptr<TBaseFile> file = std::move(ioLocked_.back());
  ioLocked_.pop_back();
  if (file) file->LeaveIO();
}

}  // namespace korvex
