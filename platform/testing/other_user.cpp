/*
 * Gives the calling process another uid while it keeps one file capability, in the order the
 * kernel's rules demand.
 */
#include "platform/testing/other_user.h"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace varnis::testing {

bool CanBecomeOtherUser() { return geteuid() == 0; }

bool BecomeOtherUserKeepingFileAccess(uid_t uid) {
  if (prctl(PR_SET_KEEPCAPS, 1) != 0) return false;
  // The group goes first: leaving uid 0 clears the effective capabilities, after which setresgid
  // would be refused.
  if (setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0) return false;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  // KEEPCAPS preserved only the permitted set, so the effective bit is raised again here.
  data[0].effective |= 1u << CAP_DAC_OVERRIDE;
  return syscall(SYS_capset, &header, data) == 0;
}

}  // namespace varnis::testing
