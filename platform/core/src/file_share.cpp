/*
 * Takes and drops a one-byte lock at a fixed offset through fcntl open-file-description locks;
 * F_OFD_SETLK does not wait, so a conflicting lock makes the call return false.
 */
#include "platform/core/file_share.h"

#include <fcntl.h>

namespace varnis::platform {

namespace {
bool SetShareByte(int fd, short type) {
  struct flock fl{};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = kShareLockOffset;
  fl.l_len = 1;
  fl.l_pid = 0;  // required for OFD locks
  return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}
}  // namespace

bool TryShareLock(int fd, ShareLock mode) {
  return SetShareByte(fd, mode == ShareLock::kExclusive ? F_WRLCK : F_RDLCK);
}

bool ReleaseShareLock(int fd) { return SetShareByte(fd, F_UNLCK); }

}  // namespace varnis::platform
