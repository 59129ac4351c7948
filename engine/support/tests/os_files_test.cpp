// File handles, names and folder queries of the OS layer.
#include "engine/support/os_errors.h"
#include "engine/support/os_files.h"
#include "engine/support/tests/os_forked_peer.h"
#include "platform/testing/test_env.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

namespace korvex {
namespace {

using korvex::testing::ForkedPeer;
using korvex::testing::PeerChannel;
using varnis::testing::ReadFileBytes;
using varnis::testing::TempDir;

TEST(FileHandles, WriteSeekReadTruncateFlush) {
  TempDir dir;
  const std::string path = dir.File("data.dat");
  const OSFileHandle h = CreateFileHandle(path, false, false);
  ASSERT_GE(h, 0);
  EXPECT_EQ(WriteFileHandle(h, "0123456789", 10), 10);
  // The second argument is the origin: 0 for the start, 1 for the current position, 2 for the end.
  // The result is the new position counted from the start.
  EXPECT_EQ(SeekFileHandle(h, 0, 3), 3);
  char buf[16] = {};
  EXPECT_EQ(ReadFileHandle(h, buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "3456");
  // Four bytes read from position 3 leave the position at 7, and two back from there is 5.
  EXPECT_EQ(SeekFileHandle(h, 1, -2), 5);
  EXPECT_EQ(ReadFileHandle(h, buf, 16), 5);  // short only at the end of the file
  EXPECT_EQ(ReadFileHandle(h, buf, 16), 0);
  // At an offset, in one call: the position stays at the end.
  EXPECT_EQ(WriteFileHandleAt(h, 5, "ab", 2), 2);
  // The file now holds 01234ab789, so only six bytes follow offset 4 although 16 are asked for.
  EXPECT_EQ(ReadFileHandleAt(h, 4, buf, 16), 6);
  EXPECT_EQ(std::string(buf, 6), "4ab789");
  EXPECT_EQ(ReadFileHandle(h, buf, 16), 0);
  EXPECT_EQ(ReadFileHandleAt(h, -1, buf, 1), -1);
  EXPECT_EQ(GetLastOSError(), oserr::kInvalidParameter);
  EXPECT_EQ(WriteFileHandleAt(h, -1, "x", 1), -1);
  EXPECT_EQ(GetLastOSError(), oserr::kInvalidParameter);
  // Still 10: the write at offset 5 replaced bytes inside the file and did not lengthen it.
  EXPECT_EQ(SeekFileHandle(h, 2, 0), 10);
  EXPECT_EQ(SeekFileHandle(h, 0, 6), 6);
  // Truncation cuts at the current position, so the seek to 6 has to come first. It leaves 01234a.
  EXPECT_TRUE(TruncateFileHandle(h));
  EXPECT_TRUE(FlushFileHandle(h));
  EXPECT_EQ(SeekFileHandle(h, 2, 0), 6);
  // There is no origin 3. Like a position before the start, it gives -1, which can never be a real
  // position.
  EXPECT_EQ(SeekFileHandle(h, 3, 0), -1);
  EXPECT_EQ(GetLastOSError(), oserr::kInvalidParameter);
  EXPECT_EQ(SeekFileHandle(h, 0, -1), -1);
  EXPECT_TRUE(CloseFileHandle(h));
  EXPECT_EQ(ReadFileBytes(path), "01234a");
}

TEST(FileHandles, OnlyHandlesOfTheLayerAreAccepted) {
  // A closed handle, and a descriptor the layer did not open, are refused,
  // so a stray number never reaches someone else's descriptor.
  TempDir dir;
  const OSFileHandle h = CreateFileHandle(dir.File("a.dat"), false, false);
  ASSERT_TRUE(CloseFileHandle(h));
  // Standard output is normally an open descriptor that the system itself would accept, so the
  // refusal has to come from the layer knowing which handles it opened.
  for (const OSFileHandle stray : {h, kInvalidFileHandle, STDOUT_FILENO}) {
    SCOPED_TRACE(stray);
    char c = 'x';
    EXPECT_EQ(WriteFileHandle(stray, &c, 1), -1);
    EXPECT_EQ(GetLastOSError(), oserr::kInvalidHandle);
    EXPECT_EQ(OSErrorToEngineError(), KORVEX_OSEBADF);
    EXPECT_EQ(ReadFileHandle(stray, &c, 1), -1);
    EXPECT_EQ(WriteFileHandleAt(stray, 0, &c, 1), -1);
    EXPECT_EQ(ReadFileHandleAt(stray, 0, &c, 1), -1);
    EXPECT_FALSE(CloseFileHandle(stray));
  }
}

TEST(FileHandles, HandlesNeverTakeTheStandardStreamNumbers) {
  TempDir dir;
  const std::string path = dir.Write("a.dat", "x");
  // Runs in a forked process, so closing standard input does not disturb the test program.
  ForkedPeer peer([&](const PeerChannel& parent) {
    ::close(STDIN_FILENO);
    // The system hands out the lowest free descriptor, so with standard input closed a plain open
    // would return 0. The handle must still lie above 2.
    const OSFileHandle a = OpenFileHandle(path, true, false, false, false);
    // The answer travels back as one byte, because a failed expectation in the child would not be
    // counted in the parent's test run.
    parent.Send(a > STDERR_FILENO ? 'Y' : 'N');
  });
  EXPECT_EQ(peer.Receive(), 'Y');
}

TEST(FileHandles, FoldersAreNotFiles) {
  TempDir dir;
  const std::string folder = dir.File("sub");
  std::filesystem::create_directory(folder);
  // Both modes are tried because the system refuses to open a folder for writing but allows it for
  // reading; the read-only case needs a check of its own.
  for (const bool readOnly : {false, true}) {
    EXPECT_EQ(OpenFileHandle(folder, readOnly, false, false, false), kInvalidFileHandle);
    EXPECT_EQ(GetLastOSError(), oserr::kAccessDenied);
  }
  EXPECT_FALSE(FileExistsOnDisk(folder));
  // A folder gets the same -1 as a missing file.
  EXPECT_EQ(GetFileDosDateTime(folder), -1);
  EXPECT_EQ(FileReadOnlyState(folder), 0);
  EXPECT_FALSE(DeleteDiskFile(folder));
  EXPECT_TRUE(std::filesystem::is_directory(folder));
}

TEST(FileHandles, TemporaryFilesAreOnlyCreatedNew) {
  TempDir dir;
  const std::string existing = dir.Write("old.tmp", "keep");
  const std::string target = dir.Write("target.dat", "keep");
  const std::string link = dir.File("link.tmp");
  // A create that followed this link would empty target.dat, so the link itself has to count as an
  // existing name.
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);

  for (const std::string& name : {existing, link}) {
    // The second argument asks for a temporary file. Such a create fails on an existing name and
    // does not truncate it.
    EXPECT_EQ(CreateFileHandle(name, true, false), kInvalidFileHandle);
    EXPECT_EQ(GetLastOSError(), oserr::kAlreadyExists);
  }
  EXPECT_EQ(ReadFileBytes(existing), "keep");
  EXPECT_EQ(ReadFileBytes(target), "keep");

  const OSFileHandle h = CreateFileHandle(dir.File("new.tmp"), true, true);
  EXPECT_GE(h, 0);
  CloseFileHandle(h);
}

TEST(FileHandles, CreateNewRefusesEveryExistingNameAndStaysShared) {
  TempDir dir;
  const std::string existing = dir.Write("korvex.lck", "keep");
  const std::string target = dir.Write("target.dat", "keep");
  const std::string link = dir.File("planted.lck");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  // The upper-case spelling has no entry of its own on a case-sensitive file system, yet it must
  // clash with korvex.lck because names are matched without regard to case.
  for (const std::string& name : {existing, dir.File("KORVEX.LCK"), link}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(CreateNewFileHandle(name, true), kInvalidFileHandle);
    EXPECT_EQ(GetLastOSError(), oserr::kAlreadyExists);
  }
  EXPECT_EQ(ReadFileBytes(existing), "keep");
  EXPECT_EQ(ReadFileBytes(target), "keep");

  const std::string fresh = dir.File("fresh.lck");
  const OSFileHandle h = CreateNewFileHandle(fresh, true);
  ASSERT_GE(h, 0);
  // Shared: a second shared open succeeds at once, an exclusive one does not.
  const OSFileHandle second = OpenFileHandle(fresh, false, false, false, false);
  EXPECT_GE(second, 0);
  // The third argument asks for exclusive use, which cannot be granted while h and second are
  // open.
  EXPECT_EQ(OpenFileHandle(fresh, false, true, false, false), kInvalidFileHandle);
  EXPECT_EQ(GetLastOSError(), oserr::kSharingViolation);
  CloseFileHandle(second);
  CloseFileHandle(h);
}

TEST(FileHandles, ProcessesRacingToCreateNewGetItOnce) {
  TempDir dir;
  const std::string name = dir.File("race.lck");
  constexpr int kPeers = 6;
  std::vector<std::unique_ptr<ForkedPeer>> peers;
  for (int i = 0; i < kPeers; ++i)
    peers.push_back(std::make_unique<ForkedPeer>([&](const PeerChannel& parent) {
      // Each peer blocks here until the parent has forked them all, so the creates run as close
      // together as possible.
      parent.Receive();  // start together
      const OSFileHandle h = CreateNewFileHandle(name, false);
      // W means created, E means the name already existed, F is any other error. An F counts for
      // neither total, so it makes the check on existed fail.
      parent.Send(h >= 0 ? 'W' : (GetLastOSError() == oserr::kAlreadyExists ? 'E' : 'F'));
      // Keeps the process, and the winner's handle, alive until the parent has collected every
      // answer.
      parent.Receive();
    }));
  for (auto& peer : peers) peer->Send('g');
  int winners = 0, existed = 0;
  for (auto& peer : peers) {
    const char answer = peer->Receive();
    winners += answer == 'W';
    existed += answer == 'E';
  }
  // Every peer holds the pipes of the peers forked before it: release them
  // all before any is waited for.
  for (auto& peer : peers) peer->Send('q');
  EXPECT_EQ(winners, 1);
  EXPECT_EQ(existed, kPeers - 1);
}

TEST(FileNames, EngineNamesReachTheFileSystem) {
  TempDir dir;
  dir.Write("Tables/gk900001.dat", "gk");
  // Windows-1252 "Straße" is stored as UTF-8 on disk.
  dir.Write("Tables/stra\xC3\x9F" "e.dat", "ss");

  // The literals with \xDF are split because the e that follows is a hex digit and would otherwise
  // be read as part of the escape.
  const struct {
    const char* why;
    std::string name;
    const char* content;
  } found[] = {
      {"backslash separators", dir.path() + "\\Tables\\gk900001.dat", "gk"},
      {"other letter case", dir.File("Tables/GK900001.DAT"), "gk"},
      {"code page", dir.File("Tables/stra\xDF" "e.dat"), "ss"},
  };
  for (const auto& f : found) {
    SCOPED_TRACE(f.why);
    EXPECT_TRUE(FileExistsOnDisk(f.name));
    const OSFileHandle h = OpenFileHandle(f.name, true, false, false, false);
    ASSERT_GE(h, 0);
    char buf[2] = {};
    // The first two bytes tell the files apart, so a name that resolved to the wrong file would be
    // noticed.
    EXPECT_EQ(ReadFileHandle(h, buf, 2), 2);
    EXPECT_EQ(std::string(buf, 2), f.content);
    CloseFileHandle(h);
  }
}

// A drive letter is refused with or without a backslash after the colon, and a server name gets a
// different error from a drive.
TEST(FileNames, DriveAndServerNamesNameNothing) {
  const struct {
    const char* name;
    uint32_t error;
    uint16_t engineCode;
  } cases[] = {{"C:\\DATA\\gk900001.dat", oserr::kInvalidDrive, KORVEX_OSENODEV},
               {"d:table.dat", oserr::kInvalidDrive, KORVEX_OSENODEV},
               {"\\\\server\\share\\table.dat", oserr::kPathNotFound, KORVEX_OSENOENT}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(OpenFileHandle(c.name, false, false, false, false), kInvalidFileHandle);
    EXPECT_EQ(GetLastOSError(), c.error);
    EXPECT_EQ(OSErrorToEngineError(), c.engineCode);
    // On Linux these texts are also legal file names, so creating must fail as well, or a file
    // called d:table.dat would appear in the current folder.
    EXPECT_EQ(CreateFileHandle(c.name, false, false), kInvalidFileHandle);
    EXPECT_FALSE(FileExistsOnDisk(c.name));
  }
}

// A folder on another file system than the test folder, when the machine
// has one (/dev/shm is a tmpfs on most systems); removed with the object.
class OtherFileSystemDir {
 public:
  explicit OtherFileSystemDir(const std::string& besides) {
    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/dev/shm/korvex-move-XXXXXX";
    struct stat here{}, there{};
    // If either call fails, path_ stays empty and Available() returns false. The stat comes first,
    // so nothing is created when it fails.
    if (::stat(besides.c_str(), &here) != 0 || ::mkdtemp(pattern) == nullptr) return;
    path_ = pattern;
    // Equal device numbers mean both folders are on one file system, where a move would be a plain
    // rename; the folder is then removed and counts as unavailable.
    if (::stat(path_.c_str(), &there) != 0 || there.st_dev == here.st_dev) Remove();
  }
  ~OtherFileSystemDir() { Remove(); }
  bool Available() const { return !path_.empty(); }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  void Remove() {
    if (!path_.empty()) std::filesystem::remove_all(path_);
    // An empty path_ marks the folder as gone, so the destructor's call after an early Remove()
    // does nothing.
    path_.clear();
  }
  std::string path_;
};

TEST(FileNames, RenameAcrossFileSystemsCopiesThenUnlinks) {
  TempDir dir;
  OtherFileSystemDir other(dir.path());
  if (!other.Available()) GTEST_SKIP() << "no second file system to move to";
  const std::string contents(200000, 'x');  // more than one copy chunk
  const std::string a = dir.Write("a.dat", contents);
  // Sets a known mode, so the check after the move shows that the copy took over the permissions
  // along with the contents.
  ASSERT_EQ(::chmod(a.c_str(), 0640), 0);

  // The system's rename cannot cross file systems and fails with EXDEV, so the contents have to be
  // copied and the old name removed afterwards.
  ASSERT_TRUE(RenameDiskFile(a, other.File("a.dat")));
  EXPECT_FALSE(FileExistsOnDisk(a));
  EXPECT_EQ(ReadFileBytes(other.File("a.dat")), contents);
  struct stat st{};
  ASSERT_EQ(::stat(other.File("a.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // And back; an existing name on the other side is never replaced, and a
  // file open elsewhere is not moved: both leave everything as it was.
  ASSERT_TRUE(RenameDiskFile(other.File("a.dat"), dir.File("b.dat")));
  EXPECT_EQ(ReadFileBytes(dir.File("b.dat")), contents);
  const std::string taken = dir.Write("c.dat", "C");
  // The temporary stream is destroyed at the end of the statement, which writes the text out and
  // closes the file before the move is tried.
  std::ofstream(other.File("c.dat")) << "other";
  EXPECT_FALSE(RenameDiskFile(taken, other.File("c.dat")));
  EXPECT_EQ(GetLastOSError(), oserr::kAlreadyExists);
  EXPECT_EQ(ReadFileBytes(taken), "C");
  EXPECT_EQ(ReadFileBytes(other.File("c.dat")), "other");
  // A handle held by this same process is enough to count as open elsewhere.
  const OSFileHandle open = OpenFileHandle(taken, false, false, false, false);
  ASSERT_NE(open, kInvalidFileHandle);
  EXPECT_FALSE(RenameDiskFile(taken, other.File("d.dat")));
  EXPECT_EQ(GetLastOSError(), oserr::kSharingViolation);
  // A refused move must not leave a partial copy under the new name.
  EXPECT_FALSE(FileExistsOnDisk(other.File("d.dat")));
  CloseFileHandle(open);
}

TEST(FileNames, RenameNeverReplacesAnotherFile) {
  TempDir dir;
  const std::string a = dir.Write("a.dat", "A");
  const std::string b = dir.Write("b.dat", "B");
  EXPECT_FALSE(RenameDiskFile(a, b));
  EXPECT_EQ(GetLastOSError(), oserr::kAlreadyExists);
  // To a case-sensitive file system B.DAT would be a free name, so a plain rename would succeed
  // and leave two files that the engine cannot tell apart.
  EXPECT_FALSE(RenameDiskFile(a, dir.File("B.DAT")));  // b.dat by another spelling
  EXPECT_EQ(GetLastOSError(), oserr::kAlreadyExists);
  EXPECT_EQ(ReadFileBytes(a), "A");
  EXPECT_EQ(ReadFileBytes(b), "B");

  // A new spelling of the file's own name is a rename, not a clash.
  EXPECT_TRUE(RenameDiskFile(a, dir.File("A.DAT")));
  EXPECT_EQ(ReadFileBytes(dir.File("A.DAT")), "A");
  EXPECT_TRUE(RenameDiskFile(dir.File("A.DAT"), dir.File("c.dat")));
  EXPECT_EQ(ReadFileBytes(dir.File("c.dat")), "A");
}

TEST(FileNames, ListDiskFilesMatchesMasksAndSkipsTheRest) {
  TempDir dir;
  dir.Write("gk900001.dat", "");
  dir.Write("GK900002.DAT", "");
  dir.Write("gk900001.idx", "");
  dir.Write("readme", "");
  // Names starting with a dot are left out of every list below, even for *.*, and so is the folder
  // whose name matches *.dat.
  dir.Write(".hidden.dat", "");
  dir.Write("stra\xC3\x9F" "e.dat", "");
  dir.Write("\xE2\x82\xAC" "uro.dat", "");  // the euro sign is in the code page
  dir.Write("\xE2\x98\x83" ".dat", "");     // a snowman is not
  std::filesystem::create_directory(dir.File("folder.dat"));

  // The lists are compared in order, which is that of unsigned bytes: G comes before g, and 0x80
  // after all the letters. As under DOS, *.* also matches readme, which has no dot. Names come
  // back in the code page, so the euro sign is the single byte 0x80.
  const struct {
    const char* mask;
    bool withExtension;
    std::vector<std::string> expected;
  } cases[] = {
      {"*.dat", true, {"GK900002.DAT", "gk900001.dat", "stra\xDF" "e.dat", "\x80" "uro.dat"}},
      {"gk*.dat", false, {"GK900002", "gk900001"}},
      {"gk90000?.*", true, {"GK900002.DAT", "gk900001.dat", "gk900001.idx"}},
      {"*.*", true,
       {"GK900002.DAT", "gk900001.dat", "gk900001.idx", "readme", "stra\xDF" "e.dat",
        "\x80" "uro.dat"}},
      {"none*", true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mask);
    // The old entry must disappear in every case, including the mask that matches nothing.
    std::vector<std::string> list = {"stale entry"};
    ListDiskFiles(list, dir.path() + "\\" + c.mask, c.withExtension);
    EXPECT_EQ(list, c.expected);
  }
}

TEST(FileTimes, DosDateTimeAndExistence) {
  TempDir dir;
  const std::string path = dir.Write("stamp.dat", "x");
  std::tm when{};
  when.tm_year = 2021 - 1900;
  when.tm_mon = 5;  // June
  when.tm_mday = 14;
  when.tm_hour = 13;
  when.tm_min = 45;
  when.tm_sec = 31;
  // -1 lets mktime work out whether daylight saving time applies, so the local hour stays 13 in
  // any time zone.
  when.tm_isdst = -1;
  const time_t t = std::mktime(&when);
  const struct timeval times[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(::utimes(path.c_str(), times), 0);
  const uint32_t dateTime = static_cast<uint32_t>(GetFileDosDateTime(path));
  // The high word is the date: years since 1980 (2021 gives 41) from bit 9, the month from bit 5,
  // then the day.
  EXPECT_EQ(dateTime >> 16, (41u << 9) | (6u << 5) | 14u);
  // The low word is the time: hours from bit 11, minutes from bit 5, then seconds in steps of two,
  // so 31 is stored as 15 and reads back as 30.
  EXPECT_EQ(dateTime & 0xFFFF, (13u << 11) | (45u << 5) | 15u);

  // Before 1980 there is no DOS time, but the file exists all the same.
  const struct timeval epoch[2] = {{0, 0}, {0, 0}};
  ASSERT_EQ(::utimes(path.c_str(), epoch), 0);
  // A time that is too early and a missing file both give -1, so only FileExistsOnDisk can tell
  // them apart.
  EXPECT_EQ(GetFileDosDateTime(path), -1);
  EXPECT_TRUE(FileExistsOnDisk(path));

  EXPECT_EQ(GetFileDosDateTime(dir.File("missing.dat")), -1);
  EXPECT_FALSE(FileExistsOnDisk(dir.File("missing.dat")));
}

TEST(FolderTexts, CurrentAndTemporaryFolders) {
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  // The engine's text is cut to 255 characters, so a longer working folder is compared by its
  // beginning only.
  EXPECT_EQ(GetCurrentDirText(), std::string(cwd).substr(0, 255));
  const std::string temp = GetTempDirText();
  ASSERT_FALSE(temp.empty());
  // The closing slash lets a file name be appended directly.
  EXPECT_EQ(temp.back(), '/');
  struct stat st;
  ASSERT_EQ(::stat(temp.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // No permission bits for group or others: the temporary folder belongs to its owner alone.
  EXPECT_EQ(st.st_mode & 077, 0u);
  EXPECT_EQ(PathDelimiterText() + AltPathDelimiterText() + DriveDelimiterText() +
                ExtensionDelimiterText(),
            "/\\:.");
}

TEST(Folders, ForceDirectoriesCreatesEveryMissingLevel) {
  TempDir dir;
  const std::string deep = dir.File("a/b/c");
  EXPECT_FALSE(DirectoryExistsOnDisk(deep));
  ASSERT_TRUE(ForceDirectoriesOnDisk(deep, 0700));
  EXPECT_TRUE(DirectoryExistsOnDisk(deep));
  EXPECT_TRUE(ForceDirectoriesOnDisk(deep, 0700));  // existing: still true
  struct stat st;
  ASSERT_EQ(stat(deep.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A file in the way is no folder.
  dir.Write("file", "x");
  // A regular file stands where a folder level is needed, so nothing can be created below it.
  EXPECT_FALSE(ForceDirectoriesOnDisk(dir.File("file/sub"), 0700));
  EXPECT_FALSE(DirectoryExistsOnDisk(dir.File("file")));
  // Drive names are refused here as well; no folder with that literal name is made.
  EXPECT_FALSE(ForceDirectoriesOnDisk("C:\\data", 0700));
}

TEST(WholeFiles, ReadRefusesFilesAboveTheLimitAndReplaceIsAtomic) {
  TempDir dir;
  const std::string path = dir.File("whole.bin");
  const std::string contents = "0123456789";
  ASSERT_TRUE(ReplaceDiskFileAtomically(path, contents.data(), contents.size(), 0600));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::vector<uint8_t> bytes;
  // The limit is inclusive: ten bytes pass with a limit of 10 and are refused with 9.
  ASSERT_TRUE(ReadWholeDiskFile(path, 10, bytes));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), contents);
  EXPECT_FALSE(ReadWholeDiskFile(path, 9, bytes));
  // A refusal also empties the buffer, so the ten bytes of the previous read cannot be mistaken
  // for the result.
  EXPECT_TRUE(bytes.empty());
  EXPECT_FALSE(ReadWholeDiskFile(dir.File("missing.bin"), 10, bytes));

  // The mode argument counts only when the file is created. Here the name exists with 0600, so
  // 0644 has no effect.
  ASSERT_TRUE(ReplaceDiskFileAtomically(path, "new", 3, 0644));
  EXPECT_EQ(ReadFileBytes(path), "new");
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // an existing file keeps its mode
}

}  // namespace
}  // namespace korvex
