/*
 * Keeps one shared file object per open file name, in two separate lists for disk and memory
 * files, each with its own lock. A name is first turned into a key, so that different spellings
 * reach the same object, and the list is then searched and changed under its lock. Creating and
 * opening return a handle or a negative OS error code, and the caller hands the object and handle
 * back to CloseFile. A disk object leaves its list with its last handle, while a memory file that
 * is not temporary stays until it is deleted or the list is freed.
 */
#include "engine/core/file_registry.h"

#include "engine/support/engine_error.h"
#include "engine/core/memory_file.h"
#include "engine/core/src/file_registry_names.h"
#include "engine/support/like_match.h"
#include "engine/support/os_errors.h"
#include "engine/support/os_files.h"
#include "engine/support/os_system.h"

#include <cstdlib>

namespace korvex {

namespace {

// Errors are returned as negated OS codes, so callers can tell them from handles and from 0 by the
// sign alone.
constexpr int32_t kNotFound = -static_cast<int32_t>(KORVEX_OSENOENT);
constexpr int32_t kInUse = -static_cast<int32_t>(KORVEX_OSEACCES);

// A name the engine cannot keep whole is refused, never cut to another name.
bool NameFits(std::string_view name) {
  if (name.size() <= kMaxEngineFileName) return true;
  // Callers return NegativeOSErrorCode() right after a refusal, so the error has to be set here.
  SetLastOSError(oserr::kFilenameTooLong);
  return false;
}

std::shared_ptr<TBaseFile> NewFileObject(std::string_view name, bool inMemory) {
  if (inMemory) return std::make_shared<TMemoryFile>(std::string(name));
  return std::make_shared<TPhysicalFile>(std::string(name));
}

}  // namespace

// Without locks from outside, both lists point at the registry's own mutexes.
TFileRegistry::TFileRegistry() : disk_{&ownDiskLock_, {}}, memory_{&ownMemoryLock_, {}} {}

// The locks are borrowed and must outlive the registry, because the destructor takes them once
// more to free the lists.
TFileRegistry::TFileRegistry(std::recursive_mutex& diskFilesLock,
                             std::recursive_mutex& memoryFilesLock)
    : disk_{&diskFilesLock, {}}, memory_{&memoryFilesLock, {}} {}

TFileRegistry::~TFileRegistry() {
  FreeDiskFiles();
  FreeMemoryFiles();
}

std::string TFileRegistry::KeyOf(std::string_view name, bool inMemory) const {
  return inMemory ? filekeys::MemoryFileKey(name) : filekeys::DiskFileKey(name);
}

// Compares addresses only and never reads through file, so a stale pointer does no harm here. The
// caller must hold the list's lock, also for as long as it uses the iterator.
TFileRegistry::FileList::iterator TFileRegistry::FindObject(List& list, const TBaseFile* file) {
  for (auto it = list.files.begin(); it != list.files.end(); ++it)
    if (it->second.get() == file) return it;
  return list.files.end();
}

bool TFileRegistry::FindFile(std::string_view name, bool inMemory) {
  List& list = ListOf(inMemory);
  const std::string key = KeyOf(name, inMemory);
  std::lock_guard<std::recursive_mutex> guard(*list.lock);
  return list.files.count(key) != 0;
}

bool TFileRegistry::FileExists(std::string_view name, bool inMemory) {
  if (FindFile(name, inMemory)) return true;
  // A memory file exists only as a registry entry, so just disk names are looked up further.
  return !inMemory && FileExistsOnDisk(name);
}

void TFileRegistry::GetFileNames(bool inMemory, std::string_view mask,
                                 std::vector<std::string>& list, bool withExtension) {
  list.clear();
  if (!inMemory) {
    ListDiskFiles(list, mask, withExtension);
    return;
  }
  // Backslashes become slashes in both mask and name, so either separator matches the other. The
  // match covers the name with its folder, but the folder is left out of the result: "Data\A.dat"
  // is listed as "A.dat", or as "A" without extension.
  std::string normalMask(mask);
  for (char& c : normalMask)
    if (c == '\\') c = '/';
  std::lock_guard<std::recursive_mutex> guard(*memory_.lock);
  for (const auto& [key, file] : memory_.files) {
    std::string name = file->FileName();
    for (char& c : name)
      if (c == '\\') c = '/';
    if (!WildcardMatch(name, normalMask, /*sqlMode=*/false, "", /*caseSensitive=*/false)) continue;
    std::string_view shown = filekeys::NameWithoutFolder(name);
    if (!withExtension) shown = filekeys::NameWithoutExtension(shown);
    list.emplace_back(shown);
  }
}

// Builds names from up to five digits of the thread id and a counter. For directory "tmp", thread
// 1234567 and extension ".tmp" the first candidate is "tmp/123450.tmp", the next "tmp/123451.tmp".
// The name is only checked, not reserved. After 65536 taken names the result is empty.
std::string TFileRegistry::GetUniqueFileName(std::string_view directory,
                                             std::string_view extension, bool inMemory) {
  std::string prefix(directory);
  if (!prefix.empty() && prefix.back() != '/' && prefix.back() != '\\') prefix += '/';
  const int32_t threadId = static_cast<int32_t>(GetThreadIDValue());
  // Widened before std::abs, because the smallest 32-bit value has no positive counterpart in 32
  // bits.
  prefix += std::to_string(std::abs(static_cast<int64_t>(threadId))).substr(0, 5);
  for (uint32_t counter = 0; counter <= 0xFFFF; ++counter) {
    std::string name = prefix + std::to_string(counter) + std::string(extension);
    if (!FileExists(name, inMemory)) return name;
  }
  return {};
}

int32_t TFileRegistry::CreateFile(std::string_view name, bool inMemory, bool hidden,
                                  bool temporary, std::shared_ptr<TBaseFile>& file) {
  file.reset();
  if (!NameFits(name)) return NegativeOSErrorCode();
  List& list = ListOf(inMemory);
  const std::string key = KeyOf(name, inMemory);
  std::lock_guard<std::recursive_mutex> guard(*list.lock);
  auto it = list.files.find(key);
  std::shared_ptr<TBaseFile> object;
  if (it != list.files.end()) {
    object = it->second;
    // An entry without open handles, such as a closed memory file, is reused and created anew; one
    // in use is refused before any of its flags change.
    if (object->OpenCount() > 0) return kInUse;
  } else {
    object = NewFileObject(name, inMemory);
  }
  object->Exclusive = true;  // a created file is always open exclusively
  object->Temporary = temporary;
  object->Hidden = hidden;
  const int32_t handle = object->CreateFile();
  if (handle < 0) return handle;  // a new object is simply dropped
  // A new object enters the list only once it has a handle, so a failed creation leaves no entry
  // behind.
  if (it == list.files.end()) list.files.emplace(key, object);
  file = std::move(object);
  return handle;
}

int32_t TFileRegistry::CreateNewFile(std::string_view name, bool inMemory, bool hidden,
                                     std::shared_ptr<TBaseFile>& file) {
  file.reset();
  if (!NameFits(name)) return NegativeOSErrorCode();
  List& list = ListOf(inMemory);
  const std::string key = KeyOf(name, inMemory);
  std::lock_guard<std::recursive_mutex> guard(*list.lock);
  // Unlike CreateFile, this refuses any registered name, even one with no open handles, so an
  // existing memory file is never replaced.
  if (list.files.count(key) != 0) return kInUse;
  std::shared_ptr<TBaseFile> object = NewFileObject(name, inMemory);
  object->Exclusive = false;
  object->Hidden = hidden;
  const int32_t handle = object->CreateNewShared();
  if (handle < 0) return handle;
  list.files.emplace(key, object);
  file = std::move(object);
  return handle;
}

// readOnly carries the request in and the object's state after opening out. On failure both flags
// keep the caller's values and file is null.
int32_t TFileRegistry::OpenFile(std::string_view name, bool inMemory, bool hidden,
                                bool temporary, bool exclusive, bool& readOnly,
                                bool& readOnlyAttribute, std::shared_ptr<TBaseFile>& file) {
  file.reset();
  if (!NameFits(name)) return NegativeOSErrorCode();
  List& list = ListOf(inMemory);
  const std::string key = KeyOf(name, inMemory);
  std::lock_guard<std::recursive_mutex> guard(*list.lock);
  auto it = list.files.find(key);
  std::shared_ptr<TBaseFile> object;
  if (it != list.files.end()) {
    object = it->second;
    // The first opener sets the modes anew. Later ones can only join when both the earlier opening
    // and their own are shared, and they leave Exclusive, Temporary and Hidden as they are.
    if (object->OpenCount() == 0) {
      object->Exclusive = exclusive;
      object->Temporary = temporary;
      object->Hidden = hidden;
    } else if (object->Exclusive || exclusive) {
      return kInUse;
    }
    object->ReadOnly = readOnly;
  } else {
    // There is nothing outside the registry to open a memory file from, so an unknown name is an
    // error. A disk name gets a new object and the open itself shows whether the file is there.
    if (inMemory) return kNotFound;
    object = NewFileObject(name, inMemory);
    object->Exclusive = exclusive;
    object->Temporary = temporary;
    object->Hidden = hidden;
    object->ReadOnly = readOnly;
  }
  const int32_t handle = object->OpenFile();
  if (handle < 0) return handle;
  if (it == list.files.end()) list.files.emplace(key, object);
  readOnly = object->ReadOnly;
  readOnlyAttribute = object->ReadOnlyAttribute;
  file = std::move(object);
  return handle;
}

int32_t TFileRegistry::CloseFile(const TBaseFile* file, bool inMemory, int32_t handle) {
  List& list = ListOf(inMemory);
  std::lock_guard<std::recursive_mutex> guard(*list.lock);
  // The object is looked up by address before it is touched: one that the
  // registry already freed must not be read.
  auto it = FindObject(list, file);
  if (it == list.files.end()) return kNotFound;
  // Holds a reference of its own, so the object survives the erase of its entry below.
  std::shared_ptr<TBaseFile> object = it->second;
  if (!object->IsHandleOpen(handle)) return kNotFound;
  object->CloseFile(handle);
  // The steps below are for the last handle only; earlier closes leave object and entry in place.
  if (object->OpenCount() > 0) return 0;
  if (object->Temporary) {
    object->Delete();  // a file still open in another process stays
    object->Discard();
    list.files.erase(it);
  } else if (!inMemory) {
    // A disk file can be found again by name, so its object goes with the last handle. A memory
    // file keeps its entry, which is what lets it be opened again.
    object->Discard();
    list.files.erase(it);
  }
  return 0;
}

// Counts down once per rename or delete and reports true for the call that takes the counter from
// 1 to 0. Set to 3, it gives false, false, true, and then false until it is set again.
bool TFileRegistry::InjectedChangeFailure() {
  int left = failCountdown_.load();
  // A failed exchange reloads left, so two threads cannot both use up the same count.
  while (left > 0 && !failCountdown_.compare_exchange_weak(left, left - 1)) {
  }
  return left == 1;
}

int32_t TFileRegistry::RenameFile(std::string_view oldName, bool inMemory,
                                  std::string_view newName) {
  if (InjectedChangeFailure()) return kInUse;
  if (!NameFits(oldName) || !NameFits(newName)) return NegativeOSErrorCode();
  List& list = ListOf(inMemory);
  const std::string oldKey = KeyOf(oldName, inMemory);
  const std::string newKey = KeyOf(newName, inMemory);
  std::lock_guard<std::recursive_mutex> guard(*list.lock);
  auto it = list.files.find(oldKey);
  // Another spelling of the same name is a rename of the file itself.
  if (newKey != oldKey && list.files.count(newKey) != 0) return kInUse;
  if (it != list.files.end()) {
    std::shared_ptr<TBaseFile> object = it->second;
    if (object->OpenCount() > 0) return kInUse;
    const int32_t result = object->Rename(std::string(newName));
    if (result < 0) return result;
    // The old entry goes first: when both keys are equal, emplace would find the name taken and
    // the erase would then remove the only entry.
    list.files.erase(it);
    list.files.emplace(newKey, std::move(object));
    return 0;
  }
  if (inMemory) return kNotFound;
  // A disk file with no registry entry is renamed through a temporary object that never enters the
  // list.
  TPhysicalFile shortLived{std::string(oldName)};
  return shortLived.Rename(std::string(newName));
}

int32_t TFileRegistry::DeleteFile(std::string_view name, bool inMemory) {
  if (InjectedChangeFailure()) return kInUse;
  if (!NameFits(name)) return NegativeOSErrorCode();
  List& list = ListOf(inMemory);
  const std::string key = KeyOf(name, inMemory);
  std::lock_guard<std::recursive_mutex> guard(*list.lock);
  auto it = list.files.find(key);
  if (it != list.files.end()) {
    std::shared_ptr<TBaseFile> object = it->second;
    if (object->OpenCount() > 0) return kInUse;
    const int32_t result = object->Delete();
    // A failed delete keeps the entry, so the object stays reachable by name.
    if (result < 0) return result;
    object->Discard();
    list.files.erase(it);
    return 0;
  }
  if (inMemory) return kNotFound;
  TPhysicalFile shortLived{std::string(name)};
  return shortLived.Delete();
}

// Open handles are not asked about. Callers may still hold the shared pointer, but the object is
// discarded and CloseFile no longer finds it.
void TFileRegistry::FreeDiskFiles() {
  std::lock_guard<std::recursive_mutex> guard(*disk_.lock);
  for (auto& [key, file] : disk_.files) file->Discard();
  disk_.files.clear();
}

void TFileRegistry::FreeMemoryFiles() {
  std::lock_guard<std::recursive_mutex> guard(*memory_.lock);
  for (auto& [key, file] : memory_.files) file->Discard();
  memory_.files.clear();
}

size_t TFileRegistry::FileCount(bool inMemory) {
  List& list = ListOf(inMemory);
  std::lock_guard<std::recursive_mutex> guard(*list.lock);
  return list.files.size();
}

}  // namespace korvex
