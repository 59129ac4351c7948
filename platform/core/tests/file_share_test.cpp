/*
 * Checks that share locks taken through separate opens of one file exclude each other, both inside
 * a process and between processes. Shared locks live side by side; an exclusive one needs the file
 * to itself.
 */
#include "platform/core/file_share.h"
#include "platform/testing/test_env.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace varnis::platform {
namespace {

TEST(FileShare, TwoOpensInOneProcessExcludeEachOther) {
  testing::TempDir dir;
  const std::string path = dir.Write("f.dat", "x");
  const int a = open(path.c_str(), O_RDWR | O_CLOEXEC);
  const int b = open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  ASSERT_TRUE(TryShareLock(a, ShareLock::kShared));
  EXPECT_TRUE(TryShareLock(b, ShareLock::kShared));
  // b already holds a shared lock and asks for more; the shared lock of a stands in the way.
  EXPECT_FALSE(TryShareLock(b, ShareLock::kExclusive));
  ASSERT_TRUE(ReleaseShareLock(b));
  ASSERT_TRUE(ReleaseShareLock(a));
  EXPECT_TRUE(TryShareLock(b, ShareLock::kExclusive));
  EXPECT_FALSE(TryShareLock(a, ShareLock::kShared));
  close(a);
  close(b);
}

TEST(FileShare, AnotherProcessSeesTheExclusiveOpen) {
  testing::TempDir dir;
  const std::string path = dir.Write("f.dat", "x");
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_TRUE(TryShareLock(fd, ShareLock::kExclusive));
  const pid_t child = fork();
  if (child == 0) {
    const int other = open(path.c_str(), O_RDWR | O_CLOEXEC);
    // Exit code 0 means the lock was refused, as expected. _exit skips the exit handlers and the
    // buffered output the child inherited from the test process.
    _exit(TryShareLock(other, ShareLock::kShared) ? 1 : 0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(fd);
}

}  // namespace
}  // namespace varnis::platform
