#include "engine/support/os_files.h"

#include "engine/support/os_errors.h"
#include "engine/support/src/os_handle_table.h"
#include "engine/support/src/os_paths.h"
#include "platform/core/atomic_file.h"
#include "platform/core/file_share.h"
#include "platform/core/shell_folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace korvex {

namespace {

using ostable::FileIdentity;
using ostable::HandleInfo;
using ostable::HandleTable;
using varnis::platform::kShareLockOffset;
using varnis::platform::ShareLock;

constexpr mode_t kAnyWriteBit = S_IWUSR | S_IWGRP | S_IWOTH;

// O_NONBLOCK keeps an open of a FIFO planted under a file name from hanging;
// it is cleared again once the file is known to be ordinary.
int OpenRaw(const std::string& path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

void CloseKeepingError(int fd) {
  const int err = errno;
  ::close(fd);
  errno = err;
}

bool IsPermissionError(int err) {
  return err == EACCES || err == EPERM || err == EROFS || err == ETXTBSY;
}

// Handles 0..2 would read as "not open" to callers that keep 0 for none, and
// would be mistaken for the standard streams; move the descriptor above them.
int KeepAboveStandardStreams(int fd) {
  if (fd > 2) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  CloseKeepingError(fd);
  return moved;
}

// The result of an open, moved above the standard streams; -1 with the last
// error set when either the open or the move failed.
int AcceptOpened(int fd) {
  if (fd >= 0) fd = KeepAboveStandardStreams(fd);
  if (fd < 0) SetLastOSErrorFromErrno(errno);
  return fd;
}

// Only ordinary files are engine files: folders, devices and pipes are
// refused as Windows refuses to open a folder as a file.
bool CheckOrdinaryFile(int fd, struct stat& st) {
  if (::fstat(fd, &st) != 0) {
    SetLastOSErrorFromErrno(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    SetLastOSError(oserr::kAccessDenied);
    return false;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return true;
}

bool TakeShareByte(int fd, bool exclusive) {
  const ShareLock mode = exclusive ? ShareLock::kExclusive : ShareLock::kShared;
  if (varnis::platform::TryShareLock(fd, mode)) return true;
  if (errno == EAGAIN || errno == EACCES)
    SetLastOSError(oserr::kSharingViolation);
  else
    SetLastOSErrorFromErrno(errno);
  return false;
}

// The last step of every open and create: the descriptor becomes a handle.
OSFileHandle Register(int fd, const struct stat& st, bool readOnly, bool writable) {
  HandleTable::Instance().Add(fd, HandleInfo{FileIdentity{st.st_dev, st.st_ino}, readOnly, writable});
  return fd;
}

// Holds a file's share byte for writing while it is deleted or renamed, so
// that neither happens to a file that is open anywhere.
class ChangeGuard {
 public:
  ChangeGuard() = default;
  ChangeGuard(const ChangeGuard&) = delete;
  ChangeGuard& operator=(const ChangeGuard&) = delete;
  ~ChangeGuard() {
    if (fd_ >= 0) ::close(fd_);
  }

  // False, with the last error set, when the file is open elsewhere.
  bool Take(const std::string& path) {
    fd_ = OpenRaw(path, O_RDWR | O_NOFOLLOW);
    if (fd_ >= 0) {
      if (varnis::platform::TryShareLock(fd_, ShareLock::kExclusive)) return true;
      if (errno == EAGAIN || errno == EACCES) {
        SetLastOSError(oserr::kSharingViolation);
        return false;
      }
      SetLastOSErrorFromErrno(errno);
      return false;
    }
    if (!IsPermissionError(errno)) {
      SetLastOSErrorFromErrno(errno);
      return false;
    }
    // A file this user may not write (but whose folder it may change) can
    // only be asked whether an open holds its share byte. The answer may be
    // out of date by the time the name changes; a writable file never is.
    fd_ = OpenRaw(path, O_RDONLY | O_NOFOLLOW);
    if (fd_ < 0) return true;  // nothing can be asked; the folder decides
    struct flock fl{};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = kShareLockOffset;
    fl.l_len = 1;
    fl.l_pid = 0;
    if (::fcntl(fd_, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK) {
      SetLastOSError(oserr::kSharingViolation);
      return false;
    }
    return true;
  }

 private:
  int fd_ = -1;
};

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The handle's entry, or none with kInvalidHandle as the last error.
std::optional<HandleInfo> KnownHandle(OSFileHandle handle) {
  auto info = handle >= 0 ? HandleTable::Instance().Find(handle) : std::nullopt;
  if (!info) SetLastOSError(oserr::kInvalidHandle);
  return info;
}

// A range the lock table accepts: at least one byte, inside 0 .. 2^63-2.
bool CheckRange(int64_t offset, int64_t length) {
  if (offset < 0 || length <= 0 || length > kShareLockOffset - offset) {
    SetLastOSError(oserr::kInvalidParameter);
    return false;
  }
  return true;
}

// The folder part of a path ("." for a bare name).
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// rename(2) cannot move a file to another file system. The file is copied
// to the new name instead (created new, so nothing there is overwritten),
// the copy and its folder are flushed to disk, and only then is the old
// name removed. A failure before the unlink removes the copy and leaves the
// old file as it was; the old file counts as moved only once it is gone.
bool MoveAcrossFileSystems(const std::string& oldPath, const struct stat& oldSt,
                           const std::string& newPath) {
  const int source = OpenRaw(oldPath, O_RDONLY | O_NOFOLLOW);
  if (source < 0) {
    SetLastOSErrorFromErrno(errno);
    return false;
  }
  const int target = OpenRaw(newPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, oldSt.st_mode & 07777);
  if (target < 0) {
    SetLastOSErrorFromErrno(errno);
    ::close(source);
    return false;
  }
  int failure = 0;  // errno of the first step that failed
  std::vector<char> chunk(size_t{1} << 16);
  for (;;) {
    const ssize_t got = ::read(source, chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) failure = errno;
    if (got <= 0) break;
    if (!varnis::platform::WriteAllToFd(target, std::string_view(chunk.data(), static_cast<size_t>(got)))) {
      failure = errno;
      break;
    }
  }
  if (failure == 0 && ::fsync(target) != 0) failure = errno;
  ::close(source);
  if (::close(target) != 0 && failure == 0 && errno != EINTR) failure = errno;
  if (failure == 0) {
    const int folder = OpenRaw(FolderOf(newPath), O_RDONLY | O_DIRECTORY);
    if (folder >= 0) {
      if (::fsync(folder) != 0 && errno != EINVAL) failure = errno;
      ::close(folder);
    }
  }
  if (failure == 0 && ::unlink(oldPath.c_str()) != 0) failure = errno;
  if (failure == 0) return true;
  ::unlink(newPath.c_str());
  SetLastOSErrorFromErrno(failure);
  return false;
}

}  // namespace

OSFileHandle OpenFileHandle(std::string_view fileName, bool readOnly, bool exclusive,
                            bool /*temporary*/, bool /*hidden*/) {
  const auto native = ospath::ToNative(fileName);
  if (!native) return kInvalidFileHandle;
  const std::string path = ospath::ResolveExistingName(*native);

  // A read-only handle is opened read-write where the file allows it: only
  // then can it carry exclusive locks and exclusive use. Writes through it
  // are refused below.
  bool writable = true;
  int fd = OpenRaw(path, O_RDWR);
  if (fd < 0 && readOnly && (IsPermissionError(errno) || errno == EISDIR)) {
    writable = false;
    fd = OpenRaw(path, O_RDONLY);
  }
  fd = AcceptOpened(fd);
  if (fd < 0) return kInvalidFileHandle;
  struct stat st;
  if (!CheckOrdinaryFile(fd, st)) {
    ::close(fd);
    return kInvalidFileHandle;
  }
  // Exclusive use needs the share byte for writing, which the kernel grants
  // only on a writable descriptor. Held for reading instead it would let
  // others open the file beside us, so the open is refused.
  if (exclusive && !writable) {
    ::close(fd);
    SetLastOSError(oserr::kSharingViolation);
    return kInvalidFileHandle;
  }
  if (!TakeShareByte(fd, exclusive)) {
    ::close(fd);
    return kInvalidFileHandle;
  }
  return Register(fd, st, readOnly, writable);
}

OSFileHandle CreateFileHandle(std::string_view fileName, bool temporary, bool /*hidden*/) {
  const auto native = ospath::ToNative(fileName);
  if (!native) return kInvalidFileHandle;
  // A temporary file is always new: an existing name, or a link planted
  // under it, must not be written through.
  const std::string path = temporary ? *native : ospath::ResolveExistingName(*native);
  struct stat before;
  const bool existed = !temporary && ::stat(path.c_str(), &before) == 0;
  const int flags = O_RDWR | O_CREAT | (temporary ? O_EXCL | O_NOFOLLOW : 0);
  const int fd = AcceptOpened(OpenRaw(path, flags, 0666));
  if (fd < 0) return kInvalidFileHandle;
  struct stat st;
  if (!CheckOrdinaryFile(fd, st)) {
    ::close(fd);
    return kInvalidFileHandle;
  }
  // A file in the read-only state is not replaced, even by a user whom the
  // permission bits would not stop.
  if (existed && (st.st_mode & kAnyWriteBit) == 0) {
    ::close(fd);
    SetLastOSError(oserr::kAccessDenied);
    return kInvalidFileHandle;
  }
  // The content goes only once no one else has the file open.
  if (!TakeShareByte(fd, /*exclusive=*/true)) {
    ::close(fd);
    return kInvalidFileHandle;
  }
  if (::ftruncate(fd, 0) != 0) {
    SetLastOSErrorFromErrno(errno);
    ::close(fd);
    return kInvalidFileHandle;
  }
  return Register(fd, st, /*readOnly=*/false, /*writable=*/true);
}

OSFileHandle CreateNewFileHandle(std::string_view fileName, bool /*hidden*/) {
  const auto native = ospath::ToNative(fileName);
  if (!native) return kInvalidFileHandle;
  // Another spelling of the name already there counts as the same file.
  if (ospath::ResolveExistingName(*native) != *native) {
    SetLastOSError(oserr::kAlreadyExists);
    return kInvalidFileHandle;
  }
  const int fd = AcceptOpened(OpenRaw(*native, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0666));
  if (fd < 0) return kInvalidFileHandle;
  struct stat st;
  if (!CheckOrdinaryFile(fd, st) || !TakeShareByte(fd, /*exclusive=*/false)) {
    ::close(fd);
    return kInvalidFileHandle;
  }
  return Register(fd, st, /*readOnly=*/false, /*writable=*/true);
}

bool CloseFileHandle(OSFileHandle handle) {
  // Only handles of this layer are closed: a stray number must not close a
  // descriptor that some other part of the program owns.
  if (handle < 0 || !HandleTable::Instance().Remove(handle)) {
    SetLastOSError(oserr::kInvalidHandle);
    return false;
  }
  if (::close(handle) != 0 && errno != EINTR) {
    SetLastOSErrorFromErrno(errno);
    return false;
  }
  return true;
}

bool DeleteDiskFile(std::string_view fileName) {
  const auto native = ospath::ToNative(fileName);
  if (!native) return false;
  const std::string path = ospath::ResolveExistingName(*native);
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    SetLastOSErrorFromErrno(errno);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    SetLastOSError(oserr::kAccessDenied);
    return false;
  }
  ChangeGuard guard;
  if (S_ISREG(st.st_mode)) {
    if ((st.st_mode & kAnyWriteBit) == 0) {
      SetLastOSError(oserr::kAccessDenied);
      return false;
    }
    if (!guard.Take(path)) return false;
  }
  if (::unlink(path.c_str()) != 0) {
    SetLastOSErrorFromErrno(errno);
    return false;
  }
  return true;
}

bool RenameDiskFile(std::string_view oldName, std::string_view newName) {
  const auto oldNative = ospath::ToNative(oldName);
  if (!oldNative) return false;
  const auto newPath = ospath::ToNative(newName);
  if (!newPath) return false;
  const std::string oldPath = ospath::ResolveExistingName(*oldNative);
  struct stat oldSt;
  if (::lstat(oldPath.c_str(), &oldSt) != 0) {
    SetLastOSErrorFromErrno(errno);
    return false;
  }
  // The new name must be free, also up to letter case; renaming a file to
  // another spelling of its own name is allowed.
  const std::string existing = ospath::ResolveExistingName(*newPath);
  struct stat newSt;
  if (::lstat(existing.c_str(), &newSt) == 0 && !(existing != *newPath && SameFile(oldSt, newSt))) {
    SetLastOSError(oserr::kAlreadyExists);
    return false;
  }
  ChangeGuard guard;
  if (S_ISREG(oldSt.st_mode) && !guard.Take(oldPath)) return false;
  if (::renameat2(AT_FDCWD, oldPath.c_str(), AT_FDCWD, newPath->c_str(), RENAME_NOREPLACE) == 0)
    return true;
  if (errno == EXDEV && S_ISREG(oldSt.st_mode)) return MoveAcrossFileSystems(oldPath, oldSt, *newPath);
  if (errno != EINVAL && errno != ENOSYS) {
    SetLastOSErrorFromErrno(errno);
    return false;
  }
  // File systems without RENAME_NOREPLACE: the name was found free above.
  if (::rename(oldPath.c_str(), newPath->c_str()) == 0) return true;
  if (errno == EXDEV && S_ISREG(oldSt.st_mode)) return MoveAcrossFileSystems(oldPath, oldSt, *newPath);
  SetLastOSErrorFromErrno(errno);
  return false;
}

namespace {

// A lock call's handle and range, checked; the last error says what is wrong.
bool CheckLockCall(OSFileHandle handle, TByteRange range) {
  if (!CheckRange(range.Offset, range.Length)) return false;
  if (handle >= 0) return true;
  SetLastOSError(oserr::kInvalidHandle);
  return false;
}

}  // namespace

bool LockFileRegion(OSFileHandle handle, TByteRange range, LockKind kind) {
  return CheckLockCall(handle, range) &&
         HandleTable::Instance().Lock(handle, range.Offset, range.Offset + range.Length - 1,
                                      kind == LockKind::kShared);
}

bool UnlockFileRegion(OSFileHandle handle, TByteRange range) {
  return CheckLockCall(handle, range) &&
         HandleTable::Instance().Unlock(handle, range.Offset, range.Offset + range.Length - 1);
}

bool LockFileBytes(OSFileHandle handle, TByteRange range) {
  return CheckLockCall(handle, range) &&
         HandleTable::Instance().LockBytes(handle, range.Offset, range.Offset + range.Length - 1);
}

bool UnlockFileBytes(OSFileHandle handle, TByteRange range) {
  return CheckLockCall(handle, range) &&
         HandleTable::Instance().UnlockTiles(handle, range.Offset, range.Offset + range.Length - 1);
}

bool FileHandleCanOnlyRead(OSFileHandle handle) {
  const auto info = KnownHandle(handle);
  return info && !info->writable;
}

int64_t SeekFileHandle(OSFileHandle handle, int origin, int64_t distance) {
  if (!KnownHandle(handle)) return -1;
  static constexpr int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  if (origin < 0 || origin > 2) {
    SetLastOSError(oserr::kInvalidParameter);
    return -1;
  }
  const off_t pos = ::lseek(handle, distance, kWhence[origin]);
  if (pos < 0) SetLastOSErrorFromErrno(errno);
  return pos;
}

namespace {

// The transfer loops of the reads and writes: at the handle's position when
// `offset` is kAtPosition (the position moves on), else at `offset`.
constexpr int64_t kAtPosition = -1;

int32_t ReadLoop(OSFileHandle handle, int64_t offset, void* buffer, int32_t count) {
  if (!KnownHandle(handle)) return -1;
  if (count < 0 || (count > 0 && !buffer)) {
    SetLastOSError(oserr::kInvalidParameter);
    return -1;
  }
  auto* out = static_cast<char*>(buffer);
  int32_t done = 0;
  while (done < count) {
    const size_t wanted = static_cast<size_t>(count - done);
    const ssize_t n = offset == kAtPosition ? ::read(handle, out + done, wanted)
                                            : ::pread(handle, out + done, wanted, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      SetLastOSErrorFromErrno(errno);
      return -1;
    }
    if (n == 0) break;  // end of file
    done += static_cast<int32_t>(n);
  }
  return done;
}

int32_t WriteLoop(OSFileHandle handle, int64_t offset, const void* buffer, int32_t count) {
  const auto info = KnownHandle(handle);
  if (!info) return -1;
  if (info->readOnly) {
    SetLastOSError(oserr::kAccessDenied);
    return -1;
  }
  if (count < 0 || (count > 0 && !buffer)) {
    SetLastOSError(oserr::kInvalidParameter);
    return -1;
  }
  const auto* in = static_cast<const char*>(buffer);
  int32_t done = 0;
  while (done < count) {
    const size_t wanted = static_cast<size_t>(count - done);
    const ssize_t n = offset == kAtPosition ? ::write(handle, in + done, wanted)
                                            : ::pwrite(handle, in + done, wanted, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      SetLastOSErrorFromErrno(errno);
      return -1;
    }
    done += static_cast<int32_t>(n);
  }
  return done;
}

bool ValidOffset(int64_t offset) {
  if (offset >= 0) return true;
  SetLastOSError(oserr::kInvalidParameter);
  return false;
}

}  // namespace

int32_t ReadFileHandle(OSFileHandle handle, void* buffer, int32_t count) {
  return ReadLoop(handle, kAtPosition, buffer, count);
}

int32_t WriteFileHandle(OSFileHandle handle, const void* buffer, int32_t count) {
  return WriteLoop(handle, kAtPosition, buffer, count);
}

int32_t ReadFileHandleAt(OSFileHandle handle, int64_t offset, void* buffer, int32_t count) {
  return ValidOffset(offset) ? ReadLoop(handle, offset, buffer, count) : -1;
}

int32_t WriteFileHandleAt(OSFileHandle handle, int64_t offset, const void* buffer, int32_t count) {
  return ValidOffset(offset) ? WriteLoop(handle, offset, buffer, count) : -1;
}

bool TruncateFileHandle(OSFileHandle handle) {
  const auto info = KnownHandle(handle);
  if (!info) return false;
  if (info->readOnly) {
    SetLastOSError(oserr::kAccessDenied);
    return false;
  }
  const off_t pos = ::lseek(handle, 0, SEEK_CUR);
  if (pos < 0 || ::ftruncate(handle, pos) != 0) {
    SetLastOSErrorFromErrno(errno);
    return false;
  }
  return true;
}

bool FlushFileHandle(OSFileHandle handle) {
  if (!KnownHandle(handle)) return false;
  if (::fsync(handle) != 0) {
    SetLastOSErrorFromErrno(errno);
    return false;
  }
  return true;
}

int8_t FileReadOnlyState(std::string_view fileName) {
  const auto native = ospath::ToNative(fileName);
  struct stat st;
  const std::string path = native ? ospath::ResolveExistingName(*native) : std::string();
  if (!native || ::stat(path.c_str(), &st) != 0) {
    SetLastOSError(oserr::kFileNotFound);
    return -1;
  }
  if ((st.st_mode & kAnyWriteBit) == 0) return 1;
  struct statvfs fs;
  return ::statvfs(path.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY) != 0 ? 1 : 0;
}

int32_t GetFileDosDateTime(std::string_view fileName) {
  const auto native = ospath::ToNative(fileName);
  if (!native) return -1;
  struct stat st;
  if (::stat(ospath::ResolveExistingName(*native).c_str(), &st) != 0) {
    SetLastOSErrorFromErrno(errno);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    SetLastOSError(oserr::kFileNotFound);
    return -1;
  }
  struct tm local{};
  const time_t mtime = st.st_mtime;
  if (!::localtime_r(&mtime, &local)) {
    SetLastOSErrorFromErrno(errno);
    return -1;
  }
  const int year = local.tm_year + 1900;
  if (year < 1980 || year > 2107) {
    SetLastOSError(oserr::kInvalidParameter);
    return -1;
  }
  const uint32_t date = (static_cast<uint32_t>(year - 1980) << 9) |
                        (static_cast<uint32_t>(local.tm_mon + 1) << 5) |
                        static_cast<uint32_t>(local.tm_mday);
  const uint32_t time = (static_cast<uint32_t>(local.tm_hour) << 11) |
                        (static_cast<uint32_t>(local.tm_min) << 5) |
                        static_cast<uint32_t>(std::min(local.tm_sec, 59) / 2);
  return static_cast<int32_t>((date << 16) | time);
}

bool FileExistsOnDisk(std::string_view fileName) {
  const auto native = ospath::ToNative(fileName);
  if (!native) return false;
  struct stat st;
  if (::stat(ospath::ResolveExistingName(*native).c_str(), &st) != 0) {
    SetLastOSErrorFromErrno(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    SetLastOSError(oserr::kFileNotFound);
    return false;
  }
  return true;
}

void ListDiskFiles(std::vector<std::string>& list, std::string_view mask, bool withExtension) {
  list.clear();
  const auto engineMask = ospath::NormaliseEngineName(mask);
  if (!engineMask) return;
  const auto slash = engineMask->rfind('/');
  const std::string folder =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : engineMask->substr(0, slash));
  const std::string pattern = slash == std::string::npos ? *engineMask : engineMask->substr(slash + 1);
  const auto nativeFolder = ospath::ToNative(folder);
  if (!nativeFolder) return;

  const std::string folderPath = ospath::ResolveExistingName(*nativeFolder);
  DIR* dir = ::opendir(folderPath.c_str());
  if (!dir) {
    SetLastOSErrorFromErrno(errno);
    return;
  }
  const int dirFd = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view nativeName(entry->d_name);
    if (nativeName.empty() || nativeName.front() == '.') continue;  // hidden, "." and ".."
    const auto name = ospath::ToEngineText(nativeName);
    if (!name || !ospath::WildcardMatch(*name, pattern)) continue;
    struct stat st;
    if (::fstatat(dirFd, entry->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
    list.push_back(withExtension ? *name : ospath::StripExtension(*name));
  }
  ::closedir(dir);
  std::sort(list.begin(), list.end());
}

bool DirectoryExistsOnDisk(std::string_view folderName) {
  const auto native = ospath::ToNative(folderName);
  if (!native) return false;
  struct stat st;
  if (::stat(ospath::ResolveExistingName(*native).c_str(), &st) != 0) {
    SetLastOSErrorFromErrno(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    SetLastOSError(oserr::kPathNotFound);
    return false;
  }
  return true;
}

bool ForceDirectoriesOnDisk(std::string_view folderName, uint32_t mode) {
  const auto native = ospath::ToNative(folderName);
  if (!native) return false;
  if (native->empty()) {
    SetLastOSError(oserr::kPathNotFound);
    return false;
  }
  // Each prefix that ends before a "/" is a folder on the way; the whole
  // name is the last one.
  for (size_t end = 1; end <= native->size(); ++end) {
    if (end < native->size() && (*native)[end] != '/') continue;
    const std::string prefix = native->substr(0, end);
    if (::mkdir(prefix.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
      SetLastOSErrorFromErrno(errno);
      return false;
    }
  }
  struct stat st;
  if (::stat(native->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    SetLastOSError(oserr::kPathNotFound);
    return false;
  }
  return true;
}

bool ReadWholeDiskFile(std::string_view fileName, size_t maxSize, std::vector<uint8_t>& bytes) {
  bytes.clear();
  const OSFileHandle handle = OpenFileHandle(fileName, true, false, false, false);
  if (handle == kInvalidFileHandle) return false;
  bool ok = false;
  const int64_t size = SeekFileHandle(handle, 2, 0);
  if (size >= 0 && static_cast<uint64_t>(size) > maxSize) {
    SetLastOSError(oserr::kAccessDenied);
  } else if (size >= 0 && SeekFileHandle(handle, 0, 0) == 0) {
    bytes.resize(static_cast<size_t>(size));
    size_t done = 0;
    ok = true;
    while (done < bytes.size()) {
      const size_t piece = std::min<size_t>(bytes.size() - done, 1u << 30);
      const int32_t n = ReadFileHandle(handle, bytes.data() + done, static_cast<int32_t>(piece));
      if (n <= 0) {
        ok = false;
        break;
      }
      done += static_cast<size_t>(n);
    }
  }
  CloseFileHandle(handle);
  if (!ok) bytes.clear();
  return ok;
}

bool ReplaceDiskFileAtomically(std::string_view fileName, const void* data, size_t size,
                               uint32_t newFileMode) {
  const auto native = ospath::ToNative(fileName);
  if (!native) return false;
  const std::string_view contents(static_cast<const char*>(data), size);
  if (!varnis::platform::ReplaceFileAtomically(ospath::ResolveExistingName(*native), contents,
                                               static_cast<mode_t>(newFileMode))) {
    SetLastOSErrorFromErrno(errno);
    return false;
  }
  return true;
}

bool CreateEmptyDiskFile(std::string_view fileName, uint32_t mode) {
  const auto native = ospath::ToNative(fileName);
  if (!native) return false;
  const int fd = OpenRaw(ospath::ResolveExistingName(*native), O_WRONLY | O_CREAT | O_NOFOLLOW,
                         static_cast<mode_t>(mode & 0777));
  if (fd < 0) {
    SetLastOSErrorFromErrno(errno);
    return false;
  }
  const bool made = ::fchmod(fd, static_cast<mode_t>(mode & 0777)) == 0 && ::ftruncate(fd, 0) == 0;
  if (!made) SetLastOSErrorFromErrno(errno);
  ::close(fd);
  return made;
}

bool CopyDiskFileMode(std::string_view fromFile, std::string_view toFile) {
  const auto from = ospath::ToNative(fromFile);
  const auto to = ospath::ToNative(toFile);
  if (!from || !to) return false;
  struct stat st;
  if (::stat(ospath::ResolveExistingName(*from).c_str(), &st) != 0 ||
      ::chmod(ospath::ResolveExistingName(*to).c_str(), st.st_mode & 07777) != 0) {
    SetLastOSErrorFromErrno(errno);
    return false;
  }
  return true;
}

std::string GetCurrentDirText() {
  char* cwd = ::getcwd(nullptr, 0);
  if (!cwd) {
    SetLastOSErrorFromErrno(errno);
    return {};
  }
  const std::string native(cwd);
  std::free(cwd);
  return ospath::CutToShortText(ospath::ToEngineText(native).value_or(std::string()));
}

std::string GetTempDirText() {
  const std::string native = varnis::platform::PrivateTempFolder() + "/";
  return ospath::CutToShortText(ospath::ToEngineText(native).value_or(std::string()));
}

std::string PathDelimiterText() { return "/"; }
std::string AltPathDelimiterText() { return "\\"; }
std::string DriveDelimiterText() { return ":"; }
std::string ExtensionDelimiterText() { return "."; }

}  // namespace korvex
