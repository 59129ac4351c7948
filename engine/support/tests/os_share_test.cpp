// Share modes between opens: exclusive opens, creates, deletes and renames
// are refused while the file is open elsewhere, and leave it untouched.
#include "engine/support/os_errors.h"
#include "engine/support/os_files.h"
#include "engine/support/tests/os_forked_peer.h"
#include "platform/testing/test_env.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

namespace korvex {
namespace {

using korvex::testing::ForkedPeer;
using korvex::testing::PeerChannel;
using varnis::testing::ReadFileBytes;
using varnis::testing::TempDir;

// Each sharing test lets a peer process or a handle of this process hold the file, checks that
// conflicting operations fail, then ends the hold and shows that an operation refused before now
// works. The peer reports 'O' once its open has succeeded, and the test must wait for that before
// trying anything. The last two tests need no holder: they check the error codes for missing files
// and for files without write permission. Error codes are read right after the call they belong
// to, since the last error is shared state.
constexpr char kContent[] = "table content that must survive";

class FileSharing : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.Write("shared.dat", kContent);
    // Only a path is formed here; nothing exists under this name until a rename succeeds.
    newName_ = dir_.File("moved.dat");
  }

  // Every change that needs the file to itself fails with a sharing
  // violation, and the file stays where and as it was.
  void ExpectChangesRefused() const {
    // The attempts are kept as callables so that each runs inside the loop, between clearing the
    // error and checking the file.
    const struct {
      const char* what;
      std::function<bool()> attempt;
    } changes[] = {
        {"exclusive open", [&] { return OpenFileHandle(path_, false, true, false, false) >= 0; }},
        {"exclusive read-only open",
         [&] { return OpenFileHandle(path_, true, true, false, false) >= 0; }},
        {"create", [&] { return CreateFileHandle(path_, false, false) >= 0; }},
        {"delete", [&] { return DeleteDiskFile(path_); }},
        {"rename", [&] { return RenameDiskFile(path_, newName_); }},
    };
    for (const auto& change : changes) {
      SCOPED_TRACE(change.what);
      // Cleared so that the sharing violation of the previous attempt cannot pass for this one's.
      SetLastOSError(oserr::kSuccess);
      EXPECT_FALSE(change.attempt());
      EXPECT_EQ(GetLastOSError(), oserr::kSharingViolation);
      EXPECT_EQ(OSErrorToEngineError(), KORVEX_OSEACCES);
      // Catches a create that empties the file before it is refused, as well as a delete or rename
      // that took effect despite reporting failure.
      EXPECT_EQ(ReadFileBytes(path_), kContent);
      EXPECT_FALSE(FileExistsOnDisk(newName_));
    }
  }

  TempDir dir_;
  std::string path_;
  std::string newName_;
};

TEST_F(FileSharing, ChangesAreRefusedWhileAnotherProcessHasTheFileOpen) {
  ForkedPeer peer([&](const PeerChannel& parent) {
    // The peer opens for reading only and without exclusive use, so even the mildest holder must
    // block the changes.
    const OSFileHandle h = OpenFileHandle(path_, true, false, false, false);
    parent.Send(h >= 0 ? 'O' : 'F');
    parent.Receive();
  });
  ASSERT_EQ(peer.Receive(), 'O');

  ExpectChangesRefused();
  // Sharing opens still work beside it.
  const OSFileHandle h = OpenFileHandle(path_, false, false, false, false);
  EXPECT_GE(h, 0);
  EXPECT_TRUE(CloseFileHandle(h));

  peer.Send('Q');
  // Waiting reaps the peer, so its open is certainly gone before the rename.
  ASSERT_EQ(peer.Wait(), 0);
  // Once the other process is gone the file is free again.
  EXPECT_TRUE(RenameDiskFile(path_, newName_));
  EXPECT_TRUE(DeleteDiskFile(newName_));
  EXPECT_FALSE(FileExistsOnDisk(newName_));
}

TEST_F(FileSharing, AnExclusiveOpenInAnotherProcessRefusesEveryOpen) {
  ForkedPeer peer([&](const PeerChannel& parent) {
    const OSFileHandle h = OpenFileHandle(path_, false, true, false, false);
    parent.Send(h >= 0 ? 'O' : 'F');
    parent.Receive();
  });
  ASSERT_EQ(peer.Receive(), 'O');

  // A reader must be refused just like a writer, because the exclusive holder shares with nobody.
  for (const bool readOnly : {false, true}) {
    EXPECT_EQ(OpenFileHandle(path_, readOnly, false, false, false), kInvalidFileHandle);
    EXPECT_EQ(GetLastOSError(), oserr::kSharingViolation);
  }
  // The content check inside still passes, so ReadFileBytes is not bound by the share modes.
  ExpectChangesRefused();
  peer.Kill();
  // The peer was killed without closing its handle, so the exclusive hold must vanish with the
  // process.
  const OSFileHandle h = OpenFileHandle(path_, false, true, false, false);
  EXPECT_GE(h, 0);
  CloseFileHandle(h);
}

TEST_F(FileSharing, TwoHandlesOfOneProcessExcludeEachOther) {
  const OSFileHandle shared = OpenFileHandle(path_, false, false, false, false);
  ASSERT_GE(shared, 0);
  ExpectChangesRefused();
  // Must succeed, or the exclusive open below would be refused because of this handle.
  ASSERT_TRUE(CloseFileHandle(shared));

  const OSFileHandle exclusive = OpenFileHandle(path_, false, true, false, false);
  ASSERT_GE(exclusive, 0);
  EXPECT_EQ(OpenFileHandle(path_, true, false, false, false), kInvalidFileHandle);
  EXPECT_EQ(GetLastOSError(), oserr::kSharingViolation);
  ASSERT_TRUE(CloseFileHandle(exclusive));
  // With both handles closed, nothing in the process may still count as a user of the file.
  EXPECT_TRUE(DeleteDiskFile(path_));
}

TEST_F(FileSharing, CreateEmptiesAFileNoOneHasOpen) {
  const OSFileHandle h = CreateFileHandle(path_, false, false);
  ASSERT_GE(h, 0);
  // The old content is gone as soon as the create returns, before anything is written.
  EXPECT_EQ(ReadFileBytes(path_), "");
  // A created file is held exclusively.
  EXPECT_EQ(OpenFileHandle(path_, true, false, false, false), kInvalidFileHandle);
  EXPECT_EQ(GetLastOSError(), oserr::kSharingViolation);
  CloseFileHandle(h);
}

TEST(FileOpenErrors, MissingFilesGiveNotFound) {
  TempDir dir;
  // A missing file in an existing folder and a missing folder must look the same to the engine.
  const struct {
    const char* name;
    std::string path;
  } missing[] = {{"missing file", dir.File("missing.dat")},
                 {"missing folder", dir.File("nowhere/missing.dat")}};
  for (const auto& m : missing) {
    SCOPED_TRACE(m.name);
    for (const bool readOnly : {false, true}) {
      SetLastOSError(oserr::kSuccess);
      EXPECT_EQ(OpenFileHandle(m.path, readOnly, false, false, false), kInvalidFileHandle);
      EXPECT_EQ(OSErrorToEngineError(), KORVEX_OSENOENT);
    }
    SetLastOSError(oserr::kSuccess);
    // The state has three values: -1 for no such file, 0 for writable and 1 for read-only.
    EXPECT_EQ(FileReadOnlyState(m.path), -1);
    EXPECT_EQ(GetLastOSError(), oserr::kFileNotFound);
    EXPECT_FALSE(DeleteDiskFile(m.path));
    EXPECT_EQ(OSErrorToEngineError(), KORVEX_OSENOENT);
    EXPECT_FALSE(RenameDiskFile(m.path, dir.File("other.dat")));
    EXPECT_EQ(OSErrorToEngineError(), KORVEX_OSENOENT);
  }
}

TEST(FileOpenErrors, ReadOnlyStateProtectsAgainstDeleteAndCreate) {
  TempDir dir;
  const std::string path = dir.Write("frozen.dat", kContent);
  ASSERT_EQ(FileReadOnlyState(path), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  EXPECT_EQ(FileReadOnlyState(path), 1);

  // POSIX lets a file be removed according to its folder's permissions, whatever its own bits say,
  // so this refusal has to come from the OS layer's own check.
  EXPECT_FALSE(DeleteDiskFile(path));
  EXPECT_EQ(GetLastOSError(), oserr::kAccessDenied);
  EXPECT_EQ(CreateFileHandle(path, false, false), kInvalidFileHandle);
  EXPECT_EQ(GetLastOSError(), oserr::kAccessDenied);
  // The refused create must not have emptied the file.
  EXPECT_EQ(ReadFileBytes(path), kContent);

  const OSFileHandle h = OpenFileHandle(path, true, false, false, false);
  ASSERT_GE(h, 0);
  char buf[5] = {};
  EXPECT_EQ(ReadFileHandle(h, buf, 5), 5);
  // The handle was opened for reading only. A plain write on such a descriptor fails with EBADF,
  // yet callers must see access denied.
  EXPECT_EQ(WriteFileHandle(h, "x", 1), -1);
  EXPECT_EQ(GetLastOSError(), oserr::kAccessDenied);
  CloseFileHandle(h);
  EXPECT_EQ(ReadFileBytes(path), kContent);
}

}  // namespace
}  // namespace korvex
