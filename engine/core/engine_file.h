// TEngineFile: a named file as the engine sees it.
//
// The table files, the lock file, backups, the server's configuration and
// the upgrade work files all go through this class. It keeps the name, the
// in-memory flag and the open request, and its handle on the shared file
// object that the open-file registry (file_registry.h) hands out; every
// failure raises an EKORVEXEngineError whose table text is GetFileName
// (11010 not found, 11013 in use, the operating-system codes 11010..11047,
// 9217 read error, 9218 write error).
//
// Owner: whoever creates it; destroying an open engine file closes it. The
// registry it uses must outlive it. One engine file is used by one thread at
// a time; several engine files on one file may be used from different
// threads, and LockIO / UnlockIO (or EngineFileIOLock) make a seek followed
// by a transfer one step against the other handles of the file.
#pragma once

#include "engine/core/engine_file_base.h"
#include "engine/core/file_registry.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace korvex {

class TEngineFile {
 public:
  explicit TEngineFile(TFileRegistry& files);
  virtual ~TEngineFile();
  TEngineFile(const TEngineFile&) = delete;
  TEngineFile& operator=(const TEngineFile&) = delete;

  // The name used in error messages; the table files give their table's name.
  virtual std::string GetFileName() const;
  // Raises 11010 when the file does not exist, else the registry's code.
  virtual void Open();
  // Closes the handle; never raises.
  virtual void Close();
  virtual void CreateNew();
  // Creates the file for shared use only when no file of its name exists:
  // of several processes racing to create it, one succeeds and the others
  // get an error (then the file exists, and they open it).
  void CreateNewShared();
  virtual void Delete();
  // Stores the new name once the file was renamed.
  virtual void Rename(const std::string& newName);
  // Raises 9217 when no file is open or, unless acceptShort, when fewer
  // bytes than asked arrive. Returns the count read.
  virtual int32_t Read(void* buffer, int32_t count, bool acceptShort);
  // Raises 9218 when no file is open or fewer bytes are written. A count of
  // 0 ends the file at the current position.
  virtual void Write(const void* buffer, int32_t count);
  // The operating system's flush; its result is not used.
  virtual void Flush();

  // Origin 0 begin, 1 current, 2 end. The new position (-1 when no file is
  // open or the position would lie before the start).
  int64_t Seek(int origin, int64_t offset);
  // The size; the position is kept.
  int64_t GetSize();
  bool Exists();
  // Locks or unlocks a byte range; true on success. Read-type lock bytes
  // (shared by readers) are locked with LockKind::kShared; the kind does not
  // matter for an unlock. An exclusive lock is refused on a file this
  // process may only read (see CanOnlyRead).
  bool LockRange(bool lock, TByteRange range, LockKind kind = LockKind::kExclusive);
  // Exclusive one-byte locks over a range in one step: every byte its own
  // lock; given back by the byte or as tiles of a range.
  bool LockBytes(bool lock, TByteRange range);
  // While open: this process may only read the file, so it takes the
  // engine's read-only path (no writes, no locks that only guard writes).
  bool CanOnlyRead();
  // Enter and leave the shared file's IOSection; nothing when not open.
  void LockIO();
  void UnlockIO();

  // ---- Name and open request ----------------------------------------------
  const std::string& FileName() const { return fileName_; }
  void SetFileName(std::string name) { fileName_ = std::move(name); }
  bool InMemory = false;
  bool Exclusive = false;
  // The request; after opening, the state actually obtained.
  bool ReadOnly = false;
  // After opening: the file carries the read-only attribute.
  bool ReadOnlyAttribute = false;
  bool Temporary = false;
  bool Hidden = false;

  // ---- State ------------------------------------------------------------------
  bool IsOpen() const { return isOpen_; }
  int32_t Handle() const { return handle_; }
  TBaseFile* File() const { return file_.get(); }
  TFileRegistry& Files() const { return files_; }

 protected:
  // Raises `code` with this file's name as table text.
  [[noreturn]] void RaiseFileError(uint16_t code) const;

 private:
  // Takes the handle of a file just created (raising the registry's code
  // when it is negative).
  void TakeCreated(int32_t handle, std::shared_ptr<TBaseFile> file);

  TFileRegistry& files_;
  std::shared_ptr<TBaseFile> file_;  // while open
  std::string fileName_;
  int32_t handle_ = 0;
  bool isOpen_ = false;
  // The file whose IOSection LockIO entered, so that UnlockIO leaves the
  // same one even when the file was closed in between.
  std::vector<std::shared_ptr<TBaseFile>> ioLocked_;
};

// Holds an engine file's IOSection for a scope.
class EngineFileIOLock {
 public:
  explicit EngineFileIOLock(TEngineFile& file) : file_(file) { file_.LockIO(); }
  ~EngineFileIOLock() { file_.UnlockIO(); }
  EngineFileIOLock(const EngineFileIOLock&) = delete;
  EngineFileIOLock& operator=(const EngineFileIOLock&) = delete;

 private:
  TEngineFile& file_;
};

}  // namespace korvex
