// Processes of another user for tests of the checks that keep them out.
//
// Only root can start them: a forked child switches to the other user and
// raises CAP_DAC_OVERRIDE again, so it still reaches private folders and
// sockets as the parent did, and what is left to refuse it is the check of
// the peer's user id.
#pragma once

#include <sys/types.h>

namespace varnis::testing {

// The user id the tests switch to ("nobody").
inline constexpr uid_t kOtherUser = 65534;

// Whether this process may start processes of another user.
bool CanBecomeOtherUser();

// In a forked child: becomes `uid` (user and group) and keeps reaching files
// as before. False when that failed.
bool BecomeOtherUserKeepingFileAccess(uid_t uid);

}  // namespace varnis::testing
