// The open-file registry: one shared file object per file and process.
//
// Two lists, each behind its own lock: disk files and the files of the
// in-memory database. Every open and create of a name goes through here, so
// a name maps to one TBaseFile, whose opens are counted; the registry decides
// when the object (and with it the operating-system handle) goes away.
//
// Keys. A disk file is keyed by its canonical resolved path: the name as an
// absolute path, found case-insensitively inside its folder when the exact
// name does not exist, with links and "." / ".." resolved. Two spellings of
// one file therefore share one object, and two different files (also names
// that differ only in case, when both exist) never do. A memory file is keyed
// by its name with "/" separators, compared without regard to ASCII case.
// Names (the engine's Windows-1252 texts) longer than 255 characters are
// refused, never cut to another name.
//
// Conflicts inside the process are decided here (-11013: the file is open
// and the request would need it alone, or it is open exclusively); conflicts
// with other processes by the operating-system layer's share modes, which
// report a sharing violation (also -11013).
//
// Lifetime. Disk objects exist while at least one handle is open; memory
// objects until deleted or until FreeMemoryFiles (engine Shutdown). A
// temporary file is deleted when its last handle closes. Objects are handed
// out as shared pointers: one that an engine file still holds after the
// registry freed it has been discarded and fails its calls.
//
// Every operation returns a negative engine code on failure and never
// throws, except std::bad_alloc. All may be called from any thread; the two
// list locks are never held together.
#pragma once

#include "engine/core/engine.h"
#include "engine/core/engine_file_base.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace korvex {

// Longest file name the engine keeps (its short texts).
inline constexpr size_t kMaxEngineFileName = 255;

class TFileRegistry : public TOpenFileRegistry {
 public:
  // Stand-alone registry with locks of its own.
  TFileRegistry();
  // Registry of an engine object, guarded by its DiskFilesLock and
  // MemoryFilesLock.
  TFileRegistry(std::recursive_mutex& diskFilesLock, std::recursive_mutex& memoryFilesLock);
  ~TFileRegistry() override;
  TFileRegistry(const TFileRegistry&) = delete;
  TFileRegistry& operator=(const TFileRegistry&) = delete;

  // True when the name's object is in the list.
  bool FindFile(std::string_view name, bool inMemory);
  // Memory: the name is in the list. Disk: in the list, or an ordinary file
  // of that name exists.
  bool FileExists(std::string_view name, bool inMemory);
  // Replaces the list with the names, without folder, of the files that
  // match the mask; without extension unless asked. Memory: the list's
  // names in list order; disk: the folder listing (ordinary files only).
  void GetFileNames(bool inMemory, std::string_view mask, std::vector<std::string>& list,
                    bool withExtension);
  // directory + "/" + the first five digits of the thread id + a counter
  // (0, 1, ...) + extension, for the first counter whose name does not
  // exist. Empty when all 65536 counters are taken. An empty directory gets
  // no delimiter (the name is then relative, never in the root folder).
  std::string GetUniqueFileName(std::string_view directory, std::string_view extension,
                                bool inMemory);

  // Creates the file (always open exclusively). Handle number or negative code.
  int32_t CreateFile(std::string_view name, bool inMemory, bool hidden, bool temporary,
                     std::shared_ptr<TBaseFile>& file);
  // Creates a file that must not exist yet, open for shared use: -11013
  // (in use) when the name is in the list, else the operating system's
  // answer (CreateNewFileHandle). Handle number or negative code.
  int32_t CreateNewFile(std::string_view name, bool inMemory, bool hidden,
                        std::shared_ptr<TBaseFile>& file);
  // Opens the file. readOnly carries the request in and the state obtained
  // out. Handle number or negative code.
  int32_t OpenFile(std::string_view name, bool inMemory, bool hidden, bool temporary,
                   bool exclusive, bool& readOnly, bool& readOnlyAttribute,
                   std::shared_ptr<TBaseFile>& file);
  // 0, or -11010 when the object is not in the list or the handle not open.
  int32_t CloseFile(const TBaseFile* file, bool inMemory, int32_t handle);
  int32_t RenameFile(std::string_view oldName, bool inMemory, std::string_view newName);
  int32_t DeleteFile(std::string_view name, bool inMemory);

  void FreeDiskFiles() override;
  void FreeMemoryFiles() override;

  // Objects in a list (for tests and diagnostics).
  size_t FileCount(bool inMemory);

  // For tests of interrupted file swaps only: the n-th rename or delete
  // from now on (n >= 1) is refused as a file in use (-11013) without
  // touching anything; 0 switches it off. One refusal per call.
  void FailNthFileChangeForTests(int n) { failCountdown_ = n; }

 private:
  using FileList = std::map<std::string, std::shared_ptr<TBaseFile>>;
  struct List {
    std::recursive_mutex* lock;
    FileList files;
  };
  List& ListOf(bool inMemory) { return inMemory ? memory_ : disk_; }
  std::string KeyOf(std::string_view name, bool inMemory) const;
  // The entry holding exactly this object, or end().
  FileList::iterator FindObject(List& list, const TBaseFile* file);

  // The countdown of FailNthFileChangeForTests; true for the change that
  // is to fail.
  bool InjectedChangeFailure();
  std::atomic<int> failCountdown_{0};

  std::recursive_mutex ownDiskLock_;
  std::recursive_mutex ownMemoryLock_;
  List disk_;
  List memory_;
};

// The registry of an engine object, installed on first use.
TFileRegistry& FileRegistryOf(TDataEngine& engine);
// The registry of the process's engine object.
TFileRegistry& EngineFileRegistry();

}  // namespace korvex
