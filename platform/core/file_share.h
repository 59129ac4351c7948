// Share modes between processes, emulated with one reserved lock byte.
//
// Linux has no share modes. A program that wants Windows' "no one else may
// open this file" takes an OFD write lock on one reserved byte of the file; an
// open that allows others takes an OFD read lock on it. A refused lock is a
// sharing violation. OFD locks belong to the open file description: they
// conflict between two opens in one process as between processes, survive
// the close of other descriptors and end when the holder dies.
//
// The reserved byte is the last offset a signed 64-bit file offset can name
// (2^63-1). No lock layout of the engine reaches it: the engine's lock bytes
// end at 2^63-2 in the large-file mode and at 2^32-2 in the normal mode.
//
// The kernel grants write locks only on descriptors open for writing, so an
// exclusive share can be taken only on such a descriptor; on one open for
// reading only, TryShareLock(kExclusive) fails with EBADF.
//
// Calls never wait. Safe from any thread (each call works on its descriptor).
#pragma once

#include <cstdint>

namespace varnis::platform {

inline constexpr int64_t kShareLockOffset = INT64_MAX;

enum class ShareLock { kShared, kExclusive };

// Takes the share byte on an open descriptor. False (errno set) when another
// open holds it in a conflicting way.
bool TryShareLock(int fd, ShareLock mode);

// Gives the share byte up. Closing the last descriptor of the open does too.
bool ReleaseShareLock(int fd);

}  // namespace varnis::platform
