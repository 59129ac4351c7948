// Files a process may only read: their descriptors are open for reading only
// and the kernel grants only read locks on them, so an exclusive lock or an
// exclusive open through them must be refused, never taken as a shared one
// that a second reader would get as well. Two real processes of an
// unprivileged user show it.
#include "engine/support/os_errors.h"
#include "engine/support/os_files.h"
#include "engine/support/tests/os_forked_peer.h"
#include "platform/testing/test_env.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace korvex {
namespace {

using korvex::testing::ForkedPeer;
using korvex::testing::PeerChannel;
using varnis::testing::TempDir;

constexpr uid_t kNobody = 65534;

// What a step in a peer came to: done, refused with the expected code, or
// anything else (the code is then wrong).
constexpr char kDone = 'y';
constexpr char kRefused = 'r';
constexpr char kWrong = '?';

char Outcome(bool done, uint32_t expectedCode) {
  if (done) return kDone;
  return GetLastOSError() == expectedCode ? kRefused : kWrong;
}

// The peers run as "nobody" when the tests run as root, whom permission
// bits do not stop; otherwise the file's bits alone keep them from writing.
bool BecomeUnprivileged() {
  if (::geteuid() != 0) return true;
  return ::setgroups(0, nullptr) == 0 && ::setresgid(kNobody, kNobody, kNobody) == 0 &&
         ::setresuid(kNobody, kNobody, kNobody) == 0;
}

class ReadOnlyDescriptors : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.Write("readable.dat", "readers only");
    ASSERT_EQ(::chmod(path_.c_str(), 0444), 0);
    if (::geteuid() == 0) {
      // The unprivileged peers must reach the file.
      for (const std::string& folder : {varnis::testing::TestRoot(),
                                        varnis::testing::TestRoot() + "/tmp", dir_.path()}) {
        ASSERT_EQ(::chmod(folder.c_str(), 0711), 0) << folder;
      }
    }
  }

  TempDir dir_;
  std::string path_;
};

TEST_F(ReadOnlyDescriptors, ExclusiveLocksAreRefusedAndSharedLocksStayShared) {
  // Each peer opens the file for reading, asks for the same range
  // exclusively, then takes it shared.
  auto reader = [&](const PeerChannel& parent) {
    if (!BecomeUnprivileged()) return parent.Send('u');
    if (parent.Receive() != 'g') return;
    const OSFileHandle h = OpenFileHandle(path_, true, false, false, false);
    if (h < 0) return parent.Send('o');
    parent.Send(FileHandleCanOnlyRead(h) ? 'c' : 'w');
    parent.Send(Outcome(LockFileRegion(h, {.Offset = 100, .Length = 10}, LockKind::kExclusive), oserr::kLockViolation));
    parent.Send(Outcome(LockFileRegion(h, {.Offset = 100, .Length = 10}, LockKind::kShared), oserr::kLockViolation));
    parent.Receive();  // holds its locks until told to go
  };
  ForkedPeer first(reader);
  ForkedPeer second(reader);

  const char* steps[] = {"opened by a reader only", "exclusive lock", "shared lock"};
  const char expected[] = {'c', kRefused, kDone};
  for (ForkedPeer* peer : {&first, &second}) {
    SCOPED_TRACE(peer == &first ? "first reader" : "second reader");
    peer->Send('g');
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(peer->Receive(), expected[i]) << steps[i];
  }

  // The readers' locks are real: a writer cannot lock the range exclusively.
  // (The peers keep their descriptors; the bits only stopped their opens.)
  ASSERT_EQ(::chmod(path_.c_str(), 0644), 0);
  const OSFileHandle writer = OpenFileHandle(path_, false, false, false, false);
  ASSERT_GE(writer, 0);
  EXPECT_FALSE(FileHandleCanOnlyRead(writer));
  EXPECT_FALSE(LockFileRegion(writer, {.Offset = 105, .Length = 1}, LockKind::kExclusive));
  EXPECT_EQ(GetLastOSError(), oserr::kLockViolation);
  first.Send('q');
  second.Send('q');
  EXPECT_EQ(first.Wait(), 0);
  EXPECT_EQ(second.Wait(), 0);
  EXPECT_TRUE(LockFileRegion(writer, {.Offset = 100, .Length = 10}, LockKind::kExclusive));
  EXPECT_TRUE(CloseFileHandle(writer));
}

TEST_F(ReadOnlyDescriptors, ExclusiveOpenIsRefusedAndSharedOpensGoOn) {
  // The first reader asks for the file to itself, then opens it shared; the
  // second reader then opens it shared too, and cannot have it to itself.
  auto reader = [&](const PeerChannel& parent) {
    if (!BecomeUnprivileged()) return parent.Send('u');
    if (parent.Receive() != 'g') return;
    const OSFileHandle exclusive = OpenFileHandle(path_, true, true, false, false);
    parent.Send(Outcome(exclusive >= 0, oserr::kSharingViolation));
    const OSFileHandle shared = OpenFileHandle(path_, true, false, false, false);
    parent.Send(Outcome(shared >= 0, oserr::kSharingViolation));
    parent.Receive();
  };
  ForkedPeer first(reader);
  ForkedPeer second(reader);
  for (ForkedPeer* peer : {&first, &second}) {
    SCOPED_TRACE(peer == &first ? "first reader" : "second reader");
    peer->Send('g');
    EXPECT_EQ(peer->Receive(), kRefused) << "exclusive open";
    EXPECT_EQ(peer->Receive(), kDone) << "shared open";
  }
  // The readers' shared opens keep a writer from having the file to itself.
  ASSERT_EQ(::chmod(path_.c_str(), 0644), 0);
  EXPECT_EQ(OpenFileHandle(path_, false, true, false, false), kInvalidFileHandle);
  EXPECT_EQ(GetLastOSError(), oserr::kSharingViolation);
  first.Send('q');
  second.Send('q');
  EXPECT_EQ(first.Wait(), 0);
  EXPECT_EQ(second.Wait(), 0);
  const OSFileHandle writer = OpenFileHandle(path_, false, true, false, false);
  EXPECT_GE(writer, 0);
  EXPECT_TRUE(CloseFileHandle(writer));
}

}  // namespace
}  // namespace korvex
