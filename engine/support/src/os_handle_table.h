// The OS layer's table of open file handles and the byte ranges they lock.
//
// One table per process. It knows every handle the layer opened (file
// identity, whether the handle was asked for read-only, whether its
// descriptor can write) and every byte range locked through those handles,
// keyed by file identity, so that one process's handles exclude each other
// on a file the way other processes are excluded by the kernel. The table's
// mutex is held across each fcntl call, which never waits; so checking the
// table, locking, and recording the range are one step for all threads.
#pragma once

#include <sys/types.h>

#include <compare>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace korvex::ostable {

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  friend auto operator<=>(const FileIdentity&, const FileIdentity&) = default;
};

struct HandleInfo {
  FileIdentity file;
  bool readOnly = false;  // writes through the handle are refused
  bool writable = false;  // the descriptor is open for writing
};

class HandleTable {
 public:
  static HandleTable& Instance();

  void Add(int fd, const HandleInfo& info);
  std::optional<HandleInfo> Find(int fd);
  // Forgets the handle and its ranges (closing the descriptor drops the
  // kernel's locks). False when the handle is unknown.
  bool Remove(int fd);

  // Lock and unlock as the OS layer's LockFileRegion and UnlockFileRegion;
  // the range is already checked. The last error is set on failure.
  bool Lock(int fd, int64_t first, int64_t last, bool shared);
  bool Unlock(int fd, int64_t first, int64_t last);
  // As the layer's LockFileBytes and UnlockFileBytes: one fcntl call each;
  // the table keeps a range per byte, so that each can be given back alone.
  bool LockBytes(int fd, int64_t first, int64_t last);
  bool UnlockTiles(int fd, int64_t first, int64_t last);

 private:
  struct HeldRange {
    int64_t last;
    int owner;  // the handle that locked it
  };
  // Lock and LockBytes: the range as one held range or as one per byte.
  bool LockSpan(int fd, int64_t first, int64_t last, bool shared, bool perByte);
  // Unlock and UnlockTiles: exactly one held range, or held ranges that tile
  // the span.
  bool UnlockSpan(int fd, int64_t first, int64_t last, bool tiles);
  std::mutex mutex_;
  std::unordered_map<int, HandleInfo> handles_;
  // Per file, its locked ranges by first byte. Ranges never overlap.
  std::map<FileIdentity, std::map<int64_t, HeldRange>> ranges_;
};

}  // namespace korvex::ostable
