// Replacing a whole file atomically.
//
// The new contents go into a temporary file in the target's own folder
// (created with O_EXCL | O_NOFOLLOW | O_CLOEXEC, so nothing planted under the
// temporary name is ever opened), are flushed to disk and renamed over the
// target. A reader sees the old file or the new one, never a torn one, and a
// failure at any step removes the temporary file and leaves the old file as
// it was. A symbolic link at the target is replaced, not followed.
//
// Never throws. Safe from any thread; two writers of one file race only for
// which complete version ends up last.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace varnis::platform {

// Writes all of `bytes` to a descriptor, resuming after interrupted or short
// writes. False with errno set when a write fails.
bool WriteAllToFd(int fd, std::string_view bytes);

// Writes `bytes` as the new contents of `path`. An existing file keeps its
// permission bits; a new file gets `newFileMode` less the process umask.
// False with errno set on failure.
bool ReplaceFileAtomically(const std::string& path, std::string_view bytes, mode_t newFileMode);

}  // namespace varnis::platform
