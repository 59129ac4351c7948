// Byte-range locks: the table of held ranges in front of the kernel's OFD
// locks, within one process and against a second one.
#include "engine/support/os_errors.h"
#include "engine/support/os_files.h"
#include "engine/support/tests/os_forked_peer.h"
#include "platform/testing/test_env.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace korvex {
namespace {

using korvex::testing::ForkedPeer;
using korvex::testing::PeerChannel;
using varnis::testing::TempDir;

// Each test gets a fresh file, opens one or more handles to it and sets their range locks against
// each other. The rival is either another handle of this process or a forked peer that reports its
// results as one-character messages. A refusal is checked twice: by the returned bool, and by
// GetLastOSError, which has to be read before another OS-layer call can replace it. Where a peer
// holds the lock, the test waits for its first message before probing, so the lock is known to be
// in place.
class FileLocks : public ::testing::Test {
 protected:
  // The file has nine bytes, so ranges such as 100..109 lie past its end; a range lock does not
  // need the bytes to exist.
  void SetUp() override { path_ = dir_.Write("locks.dat", "lock test"); }
  // Opens for reading and writing without asking for exclusive use, so several handles can be open
  // together. Each call gives a separate handle, and ranges belong to the handle that locked them.
  OSFileHandle OpenShared() const { return OpenFileHandle(path_, false, false, false, false); }

  TempDir dir_;
  std::string path_;
};

TEST_F(FileLocks, OverlapFailsThroughSameAndOtherHandleOfProcess) {
  const OSFileHandle a = OpenShared();
  const OSFileHandle b = OpenShared();
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  ASSERT_TRUE(LockFileRegion(a, {.Offset = 100, .Length = 10}));  // bytes 100..109

  struct Case {
    const char* name;
    int64_t offset, length;
    bool free;
  };
  // A range conflicts when it starts before 110 and ends after 100. So 90 with length 11 reaches
  // byte 100 and fails, while 90 with length 10 stops at 99 and passes.
  const Case cases[] = {
      {"same range", 100, 10, false},  {"inside", 104, 2, false},
      {"covering", 50, 100, false},    {"touching first byte", 90, 11, false},
      {"touching last byte", 109, 5, false}, {"just before", 90, 10, true},
      {"just after", 110, 10, true},
  };
  for (const Case& c : cases) {
    for (const OSFileHandle h : {a, b}) {
      SCOPED_TRACE(std::string(c.name) + (h == a ? " (same handle)" : " (other handle)"));
      const bool locked = LockFileRegion(h, {.Offset = c.offset, .Length = c.length});
      EXPECT_EQ(locked, c.free);
      if (locked) {
        // Given back at once, because a range left locked through a would make the same case fail
        // through b.
        EXPECT_TRUE(UnlockFileRegion(h, {.Offset = c.offset, .Length = c.length}));
      } else {
        EXPECT_EQ(GetLastOSError(), oserr::kLockViolation);
      }
    }
  }
  EXPECT_TRUE(CloseFileHandle(a));
  EXPECT_TRUE(CloseFileHandle(b));
}

TEST_F(FileLocks, UnlockNeedsExactlyARangeTheHandleHolds) {
  const OSFileHandle a = OpenShared();
  const OSFileHandle b = OpenShared();
  ASSERT_TRUE(LockFileRegion(a, {.Offset = 1000, .Length = 100}));

  // In order: one byte short, one byte long, a late start with the right end, a range nobody
  // locked, and the right range through the wrong handle.
  const struct {
    OSFileHandle handle;
    int64_t offset, length;
  } wrong[] = {{a, 1000, 99}, {a, 1000, 101}, {a, 1001, 99}, {a, 5000, 1}, {b, 1000, 100}};
  for (const auto& w : wrong) {
    EXPECT_FALSE(UnlockFileRegion(w.handle, {.Offset = w.offset, .Length = w.length}));
    EXPECT_EQ(GetLastOSError(), oserr::kNotLocked);
  }
  // Still held after the failed attempts.
  EXPECT_FALSE(LockFileRegion(b, {.Offset = 1050, .Length = 1}));

  EXPECT_TRUE(UnlockFileRegion(a, {.Offset = 1000, .Length = 100}));
  EXPECT_FALSE(UnlockFileRegion(a, {.Offset = 1000, .Length = 100}));  // not held any more
  // Handle b gets all 100 bytes, so the one matching unlock left no part behind.
  EXPECT_TRUE(LockFileRegion(b, {.Offset = 1000, .Length = 100}));
  CloseFileHandle(a);
  CloseFileHandle(b);
}

TEST_F(FileLocks, ClosingAHandleReleasesItsRangesOnly) {
  const OSFileHandle a = OpenShared();
  const OSFileHandle b = OpenShared();
  ASSERT_TRUE(LockFileRegion(a, {.Offset = 10, .Length = 5}));
  ASSERT_TRUE(LockFileRegion(b, {.Offset = 20, .Length = 5}));
  // Closed without unlocking first. Classic POSIX record locks would drop all the process's locks
  // on the file here, but b must keep 20..24.
  ASSERT_TRUE(CloseFileHandle(a));

  // A fresh handle probes both ranges, since b would be refused its own range as well.
  const OSFileHandle c = OpenShared();
  EXPECT_TRUE(LockFileRegion(c, {.Offset = 10, .Length = 5}));
  EXPECT_FALSE(LockFileRegion(c, {.Offset = 20, .Length = 5}));
  CloseFileHandle(b);
  CloseFileHandle(c);
}

TEST_F(FileLocks, RangesOutsideTheLockableSpaceAreRefused) {
  const OSFileHandle h = OpenShared();
  // An empty length, a negative length and a negative offset come first. In the last three, offset
  // plus length is INT64_MAX + 1, which a plain signed addition cannot hold.
  const struct {
    int64_t offset, length;
  } bad[] = {{0, 0}, {10, -1}, {-1, 2}, {INT64_MAX, 1}, {INT64_MAX - 10, 11}, {1, INT64_MAX}};
  for (const auto& r : bad) {
    EXPECT_FALSE(LockFileRegion(h, {.Offset = r.offset, .Length = r.length})) << r.offset << "+" << r.length;
    EXPECT_EQ(GetLastOSError(), oserr::kInvalidParameter);
  }
  // The highest lockable byte lies just below the reserved share byte, and
  // locking it leaves the handle's share byte alone.
  EXPECT_TRUE(LockFileRegion(h, {.Offset = INT64_MAX - 65535, .Length = 65535}));
  // The last byte of this range is INT64_MAX - 1, from INT64_MAX - 65535 + 65535 - 1.
  EXPECT_TRUE(UnlockFileRegion(h, {.Offset = INT64_MAX - 65535, .Length = 65535}));
  // An exclusive open is still refused after the lock and unlock, so h still counts as a sharing
  // user of the file.
  EXPECT_EQ(OpenFileHandle(path_, false, true, false, false), kInvalidFileHandle);
  EXPECT_EQ(GetLastOSError(), oserr::kSharingViolation);

  // The range itself is valid, so only the handle can be the reason for the refusal.
  EXPECT_FALSE(LockFileRegion(kInvalidFileHandle, {.Offset = 0, .Length = 1}));
  EXPECT_EQ(GetLastOSError(), oserr::kInvalidHandle);
  CloseFileHandle(h);
}

TEST_F(FileLocks, ThreadsRacingForOneRangeGetItOnce) {
  constexpr int kThreads = 8;
  std::vector<OSFileHandle> handles;
  // Opened before any thread starts, so the threads race for the lock alone.
  for (int i = 0; i < kThreads; ++i) handles.push_back(OpenShared());
  std::atomic<int> winners{0};
  std::vector<std::thread> threads;
  // Thread i asks for 100+i..109+i. All eight ranges contain byte 107, so no two can be held
  // together. The index is captured by value because the loop goes on changing it.
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      // Overlapping but different ranges, so only the table can decide.
      if (LockFileRegion(handles[i], {.Offset = 100 + i, .Length = 10})) ++winners;
    });
  for (auto& t : threads) t.join();
  // No thread unlocks and the handles are still open, so the first winner's range blocks the
  // others however late they run.
  EXPECT_EQ(winners, 1);
  for (const OSFileHandle h : handles) EXPECT_TRUE(CloseFileHandle(h));
}

TEST_F(FileLocks, SecondProcessIsExcludedUntilUnlock) {
  ForkedPeer peer([&](const PeerChannel& parent) {
    const OSFileHandle h = OpenShared();
    parent.Send(h >= 0 && LockFileRegion(h, {.Offset = 100, .Length = 10}) ? 'L' : 'F');
    // Anything but 'U', including the '\0' of a closed pipe, ends the peer early.
    if (parent.Receive() != 'U') return;
    parent.Send(UnlockFileRegion(h, {.Offset = 100, .Length = 10}) ? 'u' : 'F');
    // The peer stays alive with its handle open, so the test sees the effect of the unlock and not
    // of a close or an exit.
    parent.Receive();
  });
  ASSERT_EQ(peer.Receive(), 'L');

  const OSFileHandle h = OpenShared();
  ASSERT_GE(h, 0);
  EXPECT_FALSE(LockFileRegion(h, {.Offset = 105, .Length = 1}));
  EXPECT_EQ(GetLastOSError(), oserr::kLockViolation);
  // Covers 95..100 and so meets the peer's range in its first byte only; 110 below is the first
  // free byte after it.
  EXPECT_FALSE(LockFileRegion(h, {.Offset = 95, .Length = 6}));
  EXPECT_TRUE(LockFileRegion(h, {.Offset = 110, .Length = 1}));
  // Held by the other process, not by this one.
  EXPECT_FALSE(UnlockFileRegion(h, {.Offset = 100, .Length = 10}));
  EXPECT_EQ(GetLastOSError(), oserr::kNotLocked);

  peer.Send('U');
  ASSERT_EQ(peer.Receive(), 'u');
  EXPECT_TRUE(LockFileRegion(h, {.Offset = 100, .Length = 10}));
  peer.Send('Q');
  EXPECT_EQ(peer.Wait(), 0);
  CloseFileHandle(h);
}

// Bytes 100..109 locked one by one in one call: each byte is given back
// alone or with neighbours whose locks tile the range; the second process
// sees exactly the bytes still held.
TEST_F(FileLocks, ByteLocksAreGivenBackAloneOrAsTiles) {
  const OSFileHandle h = OpenShared();
  const OSFileHandle other = OpenShared();
  ASSERT_TRUE(LockFileRegion(other, {.Offset = 111, .Length = 1}));
  EXPECT_FALSE(LockFileBytes(h, {.Offset = 105, .Length = 10}));  // reaches the other handle's byte
  EXPECT_EQ(GetLastOSError(), oserr::kLockViolation);
  // This also shows that the refused call kept nothing: had 105..109 stayed locked, these bytes
  // could not be locked again.
  ASSERT_TRUE(LockFileBytes(h, {.Offset = 100, .Length = 10}));
  EXPECT_FALSE(UnlockFileRegion(h, {.Offset = 100, .Length = 10}));  // ten locks, not one

  // The steps build on each other, and a refused one must release nothing. The try at 103..105
  // fails because of 104, yet 103 and 105 must still be held for the later tiles 100..103 and
  // 105..109.
  const struct {
    int64_t offset, length;
    bool given;
  } steps[] = {
      {104, 1, true},    // one byte alone
      {103, 3, false},   // 104 is no longer held
      {99, 3, false},    // 99 was never held
      {108, 4, false},   // 110 is not held, 111 is another handle's
      {100, 4, true},    // 100..103 as tiles
      {105, 5, true},    // 105..109
      {105, 1, false},   // given back already
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.offset);
    EXPECT_EQ(UnlockFileBytes(h, {.Offset = step.offset, .Length = step.length}), step.given);
    if (!step.given) EXPECT_EQ(GetLastOSError(), oserr::kNotLocked);
  }

  ASSERT_TRUE(LockFileBytes(h, {.Offset = 200, .Length = 4}));
  // A lock taken by LockFileBytes is an ordinary one-byte range, so UnlockFileRegion can give it
  // back too.
  ASSERT_TRUE(UnlockFileRegion(h, {.Offset = 201, .Length = 1}));
  ForkedPeer peer([&](const PeerChannel& parent) {
    const OSFileHandle p = OpenShared();
    std::string seen;
    for (int64_t byte = 199; byte <= 204; ++byte) {
      const bool free = LockFileRegion(p, {.Offset = byte, .Length = 1});
      seen += free ? '.' : 'x';
      // Only a byte the probe itself locked is given back.
      if (free) UnlockFileRegion(p, {.Offset = byte, .Length = 1});
    }
    for (const char c : seen) parent.Send(c);
  });
  std::string seen;
  // If the peer ends early, Receive yields '\0', so the comparison fails instead of the loop
  // hanging.
  for (int i = 0; i < 6; ++i) seen += peer.Receive();
  // Bytes 199 to 204 in order: 199 was never locked, 200 is held, 201 was given back, 202 and 203
  // are held, 204 was never locked.
  EXPECT_EQ(seen, ".x.xx.");
  EXPECT_EQ(peer.Wait(), 0);
  // The two neighbours go as tiles and 200 goes alone, because a single range 200..203 would
  // include the freed 201.
  EXPECT_TRUE(UnlockFileBytes(h, {.Offset = 202, .Length = 2}));
  EXPECT_TRUE(UnlockFileBytes(h, {.Offset = 200, .Length = 1}));
  CloseFileHandle(h);
  CloseFileHandle(other);
}

TEST_F(FileLocks, LocksOfAKilledProcessAreReleased) {
  ForkedPeer peer([&](const PeerChannel& parent) {
    const OSFileHandle h = OpenShared();
    parent.Send(h >= 0 && LockFileRegion(h, {.Offset = 0, .Length = 4096}) ? 'L' : 'F');
    parent.Receive();  // holds the lock until killed
  });
  ASSERT_EQ(peer.Receive(), 'L');

  const OSFileHandle h = OpenShared();
  EXPECT_FALSE(LockFileRegion(h, {.Offset = 2048, .Length = 1}));
  // Kill also reaps the peer, so the kernel has closed its descriptors before the next attempt.
  // The peer never unlocks or closes anything itself.
  peer.Kill();
  EXPECT_TRUE(LockFileRegion(h, {.Offset = 2048, .Length = 1}));
  CloseFileHandle(h);
}

TEST_F(FileLocks, SharedLocksOfTwoProcessesCoexistAndExcludeExclusive) {
  ForkedPeer peer([&](const PeerChannel& parent) {
    const OSFileHandle h = OpenShared();
    parent.Send(h >= 0 && LockFileRegion(h, {.Offset = 500, .Length = 1}, LockKind::kShared) ? 'L' : 'F');
    parent.Receive();
  });
  ASSERT_EQ(peer.Receive(), 'L');

  const OSFileHandle h = OpenShared();
  EXPECT_FALSE(LockFileRegion(h, {.Offset = 500, .Length = 1}, LockKind::kExclusive));
  EXPECT_EQ(GetLastOSError(), oserr::kLockViolation);
  // The same handle succeeds once it asks for a shared lock, although the peer still holds the
  // byte.
  EXPECT_TRUE(LockFileRegion(h, {.Offset = 500, .Length = 1}, LockKind::kShared));
  // Within one process a held byte is held, whatever its kind.
  const OSFileHandle other = OpenShared();
  EXPECT_FALSE(LockFileRegion(other, {.Offset = 500, .Length = 1}, LockKind::kShared));
  peer.Send('Q');
  EXPECT_EQ(peer.Wait(), 0);
  CloseFileHandle(other);
  CloseFileHandle(h);
}

}  // namespace
}  // namespace korvex
