// The shared file objects behind every engine file handle.
//
// A TBaseFile stands for one file of the process, however many engine
// handles use it: the open-file registry (file_registry.h) makes sure a file
// maps to one object, creates it on the first open or create and frees it
// when the registry says so. Each open gives out a handle number (1, 2, ...,
// never reused during the object's life) with its own position; transfers
// and seeks name the handle. TPhysicalFile puts the object on one
// operating-system file handle (engine/support/os_files.h), so a process
// holds one descriptor per file; TMemoryFile (memory_file.h) keeps the bytes
// in memory for the "Memory" database.
//
// Positions are kept per handle for disk files too: every transfer seeks the
// one descriptor to the handle's position and transfers under IOSection, so
// a seek and a transfer of one handle can never be torn apart by another
// handle's transfer. Callers that need several calls to act as one step
// (seek, then read) still hold the section through EnterIO/LeaveIO
// (TEngineFile::LockIO).
//
// Each handle remembers the read-only state it obtained; writes through a
// read-only handle are refused even when another handle of the same object
// writes (the descriptor is shared).
//
// Byte-range locks belong to the file, not to a handle: a range that is
// locked cannot be locked again, neither through another handle of this
// process nor from another process. Disk files use the operating-system
// locks of their one descriptor; memory files keep a sorted list.
//
// Failures are values, never exceptions: open and create return a negative
// engine code (-11010 .. -11047, the calling thread's operating-system error,
// which stays pending for the next raise), transfers return -1 (disk) or a
// short count. The registry owns the objects (std::shared_ptr, so an engine
// file that still holds one after Shutdown fails cleanly instead of touching
// freed memory). All operations may be called from any thread; IOSection and
// RangeLockSection guard the object's state.
#pragma once

#include "engine/support/os_files.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace korvex {

class TBaseFile {
 public:
  explicit TBaseFile(std::string fileName);
  virtual ~TBaseFile();
  TBaseFile(const TBaseFile&) = delete;
  TBaseFile& operator=(const TBaseFile&) = delete;

  virtual int64_t GetSize();
  // A new empty file, opened; the handle number or a negative engine code.
  virtual int32_t CreateFile();
  // A file that must not exist yet, created and opened for shared use (see
  // CreateNewFileHandle in os_files.h); the handle number or a negative
  // engine code. Memory files: as CreateFile (the registry has checked that
  // the name is free).
  virtual int32_t CreateNewShared();
  // A further handle on the file; the handle number or a negative engine code.
  virtual int32_t OpenFile();
  // Closing a handle that is not open does nothing.
  virtual void CloseFile(int32_t handle);
  // 0 or a negative engine code.
  virtual int32_t Rename(const std::string& newName);
  virtual int32_t Delete();
  // Bytes moved: fewer than asked at the end of the file; 0 for a handle
  // that is not open (memory) or -1 on failure (disk). A write of 0 bytes
  // ends the file at the handle's position.
  virtual int32_t Read(int32_t handle, void* buffer, int32_t count);
  virtual int32_t Write(int32_t handle, const void* buffer, int32_t count);
  virtual bool Flush(int32_t handle);
  // Origin 0 begin, 1 current, 2 end. The new position; 0 for a handle that
  // is not open, -1 when the result would lie before the start (the
  // position then stays).
  virtual int64_t Seek(int32_t handle, int origin, int64_t offset);
  // A shared lock (read-type lock bytes) is compatible with shared locks of
  // other processes; inside this process every two overlapping ranges
  // conflict, whatever their kind. Memory files know only this process, so
  // they ignore the kind.
  virtual bool LockRange(TByteRange range, LockKind kind);
  virtual bool UnlockRange(TByteRange range);
  // Many one-byte exclusive locks in one step: LockBytes takes every byte of
  // the range as a lock of its own (all or none); UnlockBytes gives back
  // locks that tile the range exactly (else nothing and false).
  virtual bool LockBytes(TByteRange range);
  virtual bool UnlockBytes(TByteRange range);
  // Drops every handle and lock and releases the file's operating-system
  // handle or memory; later calls through old handles fail. The registry
  // calls it when it frees the object while engine files may still hold it.
  virtual void Discard();

  void EnterIO() { ioSection_.lock(); }
  void LeaveIO() { ioSection_.unlock(); }

  // The name the file was opened or created by (renamed: the new name); the
  // operating-system calls use it.
  const std::string& FileName() const { return fileName_; }
  int16_t OpenCount();
  bool IsHandleOpen(int32_t handle);
  // The read-only state the handle obtained.
  bool IsHandleReadOnly(int32_t handle);
  // True while the file is open and this process may only read it: then no
  // exclusive lock can be taken on it (FileHandleCanOnlyRead in os_files.h)
  // and the engine's read-only path applies to it. Memory files: never.
  virtual bool CanOnlyRead();

  // The open request, set by the registry before it calls CreateFile or
  // OpenFile; ReadOnly and ReadOnlyAttribute hold the state obtained after.
  bool Exclusive = false;
  bool ReadOnly = false;
  bool ReadOnlyAttribute = false;
  // The registry deletes a temporary file when its last handle closes.
  bool Temporary = false;
  bool Hidden = false;

 protected:
  struct HandleEntry {
    int32_t handle;
    int64_t position;
    bool readOnly;
  };
  // Under IOSection.
  HandleEntry* FindHandle(int32_t handle);
  int32_t AddHandle();
  // The bytes of a memory file; the base class has none. Called under
  // IOSection with a range the base checked.
  virtual void CopyOut(int64_t position, void* buffer, int32_t count);
  virtual bool CopyIn(int64_t position, const void* buffer, int32_t count);
  virtual void Truncated(int64_t newSize);

  std::recursive_mutex ioSection_;
  // Guarded by ioSection_.
  std::string fileName_;
  int64_t size_ = 0;  // memory files; disk files ask the operating system
  std::vector<HandleEntry> handles_;
  int32_t lastHandle_ = 0;

 private:
  std::mutex rangeLockSection_;
  // First byte -> last byte; ranges never overlap. Memory files only.
  std::map<int64_t, int64_t> rangeLocks_;
  // LockRange and LockBytes: the range as one lock or as one per byte.
  bool LockSpan(TByteRange range, bool perByte);
};

// A file on disk, opened once per process.
class TPhysicalFile : public TBaseFile {
 public:
  using TBaseFile::TBaseFile;
  ~TPhysicalFile() override;

  int64_t GetSize() override;
  int32_t CreateFile() override;
  int32_t CreateNewShared() override;
  int32_t OpenFile() override;
  void CloseFile(int32_t handle) override;
  int32_t Rename(const std::string& newName) override;
  int32_t Delete() override;
  int32_t Read(int32_t handle, void* buffer, int32_t count) override;
  int32_t Write(int32_t handle, const void* buffer, int32_t count) override;
  bool Flush(int32_t handle) override;
  int64_t Seek(int32_t handle, int origin, int64_t offset) override;
  bool LockRange(TByteRange range, LockKind kind) override;
  bool UnlockRange(TByteRange range) override;
  bool LockBytes(TByteRange range) override;
  bool UnlockBytes(TByteRange range) override;
  void Discard() override;
  bool CanOnlyRead() override;

  // The operating-system handle; kInvalidFileHandle while no handle is open.
  OSFileHandle OSHandle();

 private:
  void CloseOSHandle();

  OSFileHandle osHandle_ = kInvalidFileHandle;  // guarded by ioSection_
  bool osReadOnly_ = false;                     // the handle refuses writes
};

// The negative engine code of the calling thread's last operating-system
// error (kept pending for the next raise); never 0.
int32_t NegativeOSErrorCode();

}  // namespace korvex
