#include "engine/support/src/os_handle_table.h"

#include "engine/support/lock_wait.h"
#include "engine/support/os_errors.h"

#include <fcntl.h>

#include <cerrno>
#include <iterator>

namespace korvex::ostable {

namespace {

bool SetOfdLock(int fd, short type, int64_t first, int64_t last) {
  struct flock fl{};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = first;
  fl.l_len = last - first + 1;
  fl.l_pid = 0;  // required for OFD locks
  return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

}  // namespace

HandleTable& HandleTable::Instance() {
  static HandleTable* table = new HandleTable;  // never destroyed: handles may outlive statics
  return *table;
}

void HandleTable::Add(int fd, const HandleInfo& info) {
  std::lock_guard lock(mutex_);
  handles_[fd] = info;
}

std::optional<HandleInfo> HandleTable::Find(int fd) {
  std::lock_guard lock(mutex_);
  const auto it = handles_.find(fd);
  if (it == handles_.end()) return std::nullopt;
  return it->second;
}

bool HandleTable::Remove(int fd) {
  std::lock_guard lock(mutex_);
  const auto it = handles_.find(fd);
  if (it == handles_.end()) return false;
  const auto fileIt = ranges_.find(it->second.file);
  if (fileIt != ranges_.end()) {
    auto& held = fileIt->second;
    for (auto r = held.begin(); r != held.end();)
      r = r->second.owner == fd ? held.erase(r) : std::next(r);
    if (held.empty()) ranges_.erase(fileIt);
  }
  handles_.erase(it);
  NoteLockReleased();
  return true;
}

bool HandleTable::Lock(int fd, int64_t first, int64_t last, bool shared) {
  return LockSpan(fd, first, last, shared, false);
}

bool HandleTable::LockBytes(int fd, int64_t first, int64_t last) { return LockSpan(fd, first, last, false, true); }

bool HandleTable::LockSpan(int fd, int64_t first, int64_t last, bool shared, bool perByte) {
  std::lock_guard lock(mutex_);
  const auto it = handles_.find(fd);
  if (it == handles_.end()) {
    SetLastOSError(oserr::kInvalidHandle);
    return false;
  }
  // The kernel grants only read locks on a descriptor open for reading. An
  // exclusive lock cannot be honoured there: taking a read lock instead would
  // let a second reader take the "exclusive" range as well.
  if (!shared && !it->second.writable) {
    SetLastOSError(oserr::kLockViolation);
    return false;
  }
  auto& held = ranges_[it->second.file];
  // Ranges are disjoint, so only the one that starts last at or before our
  // end can reach into us.
  auto next = held.upper_bound(last);
  if (next != held.begin() && std::prev(next)->second.last >= first) {
    NoteLockConflict(true);
    SetLastOSError(oserr::kLockViolation);
    return false;
  }
  const short type = shared ? F_RDLCK : F_WRLCK;
  if (!SetOfdLock(fd, type, first, last)) {
    const int err = errno;
    if (held.empty()) ranges_.erase(it->second.file);
    NoteLockConflict(false);
    if (err == EAGAIN || err == EACCES)
      SetLastOSError(oserr::kLockViolation);
    else
      SetLastOSErrorFromErrno(err);
    return false;
  }
  if (!perByte) {
    held.emplace_hint(next, first, HeldRange{last, fd});
    return true;
  }
  for (int64_t byte = first; byte <= last; ++byte) held.emplace_hint(next, byte, HeldRange{byte, fd});
  return true;
}

bool HandleTable::Unlock(int fd, int64_t first, int64_t last) { return UnlockSpan(fd, first, last, false); }

bool HandleTable::UnlockTiles(int fd, int64_t first, int64_t last) { return UnlockSpan(fd, first, last, true); }

bool HandleTable::UnlockSpan(int fd, int64_t first, int64_t last, bool tiles) {
  std::lock_guard lock(mutex_);
  const auto it = handles_.find(fd);
  if (it == handles_.end()) {
    SetLastOSError(oserr::kInvalidHandle);
    return false;
  }
  const auto fileIt = ranges_.find(it->second.file);
  if (fileIt == ranges_.end()) {
    SetLastOSError(oserr::kNotLocked);
    return false;
  }
  auto& held = fileIt->second;
  // One range of the handle from `first` to `last`; as tiles, several that
  // follow each other.
  const auto begin = held.find(first);
  auto end = begin;
  for (int64_t expected = first; expected <= last; ++end) {
    if (end == held.end() || end->first != expected || end->second.owner != fd || end->second.last > last ||
        (!tiles && end->second.last != last)) {
      SetLastOSError(oserr::kNotLocked);
      return false;
    }
    expected = end->second.last + 1;
  }
  if (!SetOfdLock(fd, F_UNLCK, first, last)) {
    SetLastOSErrorFromErrno(errno);
    return false;
  }
  held.erase(begin, end);
  if (held.empty()) ranges_.erase(fileIt);
  NoteLockReleased();
  return true;
}

}  // namespace korvex::ostable
