// The engine file layer inside one process: one shared object and one
// descriptor per file, the conflicts between opens, attributes, names and
// the failures that must raise.
#include "engine/core/engine_file.h"

#include "engine/support/engine_error.h"
#include "engine/core/file_registry.h"
#include "engine/core/tests/engine_file_test_util.h"
#include "engine/support/os_system.h"
#include "platform/testing/test_env.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace korvex {
namespace {

using testing::DescriptorsOnFile;
using testing::RaisedCode;
using varnis::testing::ReadFileBytes;
using varnis::testing::TempDir;

// Returns a handle that is named but not yet open. Callers set Exclusive, ReadOnly or Temporary on
// it before Open or CreateNew, since those flags decide how the file is opened.
std::unique_ptr<TEngineFile> FileOn(TFileRegistry& files, const std::string& name,
                                    bool inMemory = false) {
  auto file = std::make_unique<TEngineFile>(files);
  file->SetFileName(name);
  file->InMemory = inMemory;
  return file;
}

void WriteText(TEngineFile& file, const std::string& text) {
  file.Write(text.data(), static_cast<int32_t>(text.size()));
}

// Accepts a short read and cuts the string to what arrived, so a count beyond the end of the file
// is allowed: asking for 20 of 12 bytes gives 12.
std::string ReadText(TEngineFile& file, int32_t count) {
  std::string text(static_cast<size_t>(count), '\0');
  const int32_t got = file.Read(text.data(), count, true);
  text.resize(static_cast<size_t>(got));
  return text;
}

// Members are destroyed in reverse order, so files_ goes before the folder, and the handles, being
// locals of each test, go before both.
class EngineFileTest : public ::testing::Test {
 protected:
  TempDir dir_;
  TFileRegistry files_;
};

TEST_F(EngineFileTest, TwoEngineFilesShareOneObjectAndOneDescriptor) {
  const std::string path = dir_.Write("table.dat", "0123456789");
  auto first = FileOn(files_, path);
  // Another spelling of the same file: other letter case, a detour through "..".
  auto second = FileOn(files_, dir_.path() + "/sub/../TABLE.DAT");
  ::mkdir((dir_.path() + "/sub").c_str(), 0700);
  first->Open();
  second->Open();

  // Sharing happens at the file object; the handles stay distinct, which lets each keep its own
  // position on the one descriptor.
  EXPECT_EQ(first->File(), second->File());
  EXPECT_NE(first->Handle(), second->Handle());
  EXPECT_EQ(DescriptorsOnFile(path), 1);
  EXPECT_EQ(files_.FileCount(false), 1u);

  // Positions belong to the handles.
  first->Seek(2, 0);
  // Seek takes the origin first and the offset second, so Seek(2, 0) put first at the end, byte
  // 10, while second still reads from byte 0 and stops at 4.
  EXPECT_EQ(ReadText(*second, 4), "0123");
  WriteText(*first, "AB");
  // The append through first went to bytes 10 and 11 and did not move second, which goes on at
  // byte 4.
  EXPECT_EQ(ReadText(*second, 3), "456");

  // The shared descriptor must outlive the handle that opened it first; only the last Close may
  // end it and remove the registry entry.
  first->Close();
  EXPECT_EQ(DescriptorsOnFile(path), 1);
  second->Seek(0, 0);
  EXPECT_EQ(ReadText(*second, 20), "0123456789AB");
  second->Close();
  EXPECT_EQ(DescriptorsOnFile(path), 0);
  EXPECT_EQ(files_.FileCount(false), 0u);
}

// Matching without regard to case must not win over an exact name: here both spellings exist on
// disk, so each open has to reach its own file.
TEST_F(EngineFileTest, FilesWhoseNamesDifferOnlyInCaseStaySeparate) {
  const std::string lower = dir_.Write("a.dat", "lower");
  const std::string upper = dir_.Write("A.dat", "UPPER");
  auto a = FileOn(files_, lower);
  auto b = FileOn(files_, upper);
  a->Open();
  b->Open();
  EXPECT_NE(a->File(), b->File());
  EXPECT_EQ(ReadText(*a, 5), "lower");
  EXPECT_EQ(ReadText(*b, 5), "UPPER");
}

// One row of the conflict table: a holder keeps the file open in the given way while a second
// handle on the same registry tries the action.
struct Conflict {
  const char* name;
  bool holderExclusive;  // how the file is held: exclusively, or shared
  bool holderCreated;    // the holder created it (always exclusive)
  // Receives the registry, the held file's name and whether that file lives in memory.
  std::function<void(TFileRegistry&, const std::string&, bool)> action;
  // The code the action raises, or 0 when it must go through.
  uint16_t expected;
};

// The handle is destroyed on return, so a granted open does not outlast the call and cannot block
// the Delete that ends each round.
void OpenWith(TFileRegistry& files, const std::string& name, bool inMemory, bool exclusive) {
  auto file = FileOn(files, name, inMemory);
  file->Exclusive = exclusive;
  file->Open();
}

// Runs each row on disk and in memory, because both kinds of file must follow the same sharing
// rules.
TEST_F(EngineFileTest, ConflictsWithAnOpenFileRaiseInUse) {
  const auto openShared = [](TFileRegistry& f, const std::string& n, bool m) { OpenWith(f, n, m, false); };
  const auto openExclusive = [](TFileRegistry& f, const std::string& n, bool m) { OpenWith(f, n, m, true); };
  const auto create = [](TFileRegistry& f, const std::string& n, bool m) { FileOn(f, n, m)->CreateNew(); };
  const auto rename = [](TFileRegistry& f, const std::string& n, bool m) { FileOn(f, n, m)->Rename(n + ".new"); };
  const auto remove = [](TFileRegistry& f, const std::string& n, bool m) { FileOn(f, n, m)->Delete(); };
  const Conflict cases[] = {
      {"shared then shared", false, false, openShared, 0},
      {"shared then exclusive", false, false, openExclusive, KORVEX_OSEACCES},
      {"exclusive then shared", true, false, openShared, KORVEX_OSEACCES},
      {"created then shared", true, true, openShared, KORVEX_OSEACCES},
      {"shared then create", false, false, create, KORVEX_OSEACCES},
      {"shared then rename", false, false, rename, KORVEX_OSEACCES},
      {"shared then delete", false, false, remove, KORVEX_OSEACCES},
      {"exclusive then delete", true, false, remove, KORVEX_OSEACCES},
  };
  for (bool inMemory : {false, true}) {
    for (const Conflict& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (inMemory ? " (memory)" : " (disk)"));
      const std::string name = dir_.File("held.dat");
      // The seed makes an existing, closed file, so that a holder which only opens has something
      // to open.
      auto seed = FileOn(files_, name, inMemory);
      seed->CreateNew();
      WriteText(*seed, "kept");
      seed->Close();

      auto holder = FileOn(files_, name, inMemory);
      // Must be set before Open, which is when the share mode is claimed.
      holder->Exclusive = c.holderExclusive;
      if (c.holderCreated)
        holder->CreateNew();
      else
        holder->Open();
      // This holder ran CreateNew over the seed, so it writes the text itself instead of relying
      // on the seed's content.
      if (c.holderCreated) WriteText(*holder, "kept");
      EXPECT_EQ(RaisedCode([&] { c.action(files_, name, inMemory); }), c.expected);

      // Refused work leaves the file as it was.
      holder->Seek(0, 0);
      // Asks for 10 bytes though 4 are expected, so that a file that grew would fail the
      // comparison too.
      EXPECT_EQ(ReadText(*holder, 10), "kept");
      holder->Close();
      // Works only after the holder has closed, and clears the name for the next round, which uses
      // it again.
      FileOn(files_, name, inMemory)->Delete();
    }
  }
}

TEST_F(EngineFileTest, MissingFilesRaiseNotFound) {
  auto disk = FileOn(files_, dir_.File("missing.dat"));
  try {
    disk->Open();
    FAIL() << "opened a missing file";
  } catch (const EKORVEXEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), KORVEX_OSENOENT);
    EXPECT_EQ(e.ErrorTableName(), dir_.File("missing.dat"));
  }
  bool readOnly = false, attribute = false;
  std::shared_ptr<TBaseFile> object;
  // The registry itself does not raise: it returns the negated error code, and the engine file
  // above turns a failure into an exception.
  EXPECT_EQ(files_.OpenFile("Memory/none.dat", true, false, false, false, readOnly, attribute, object),
            -static_cast<int32_t>(KORVEX_OSENOENT));
  EXPECT_EQ(object, nullptr);
  // A failed open must leave no entry behind, neither among the disk files nor among the memory
  // files.
  EXPECT_EQ(files_.FileCount(false) + files_.FileCount(true), 0u);
}

TEST_F(EngineFileTest, ReadOnlyAttributeOpensReadOnlyAndRefusesWrites) {
  const std::string path = dir_.Write("ro.dat", "data");
  // Root may write despite these bits, so under root the read-only result has to come from the
  // engine looking at the attribute.
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  auto file = FileOn(files_, path);
  file->Open();
  EXPECT_TRUE(file->ReadOnly);
  EXPECT_TRUE(file->ReadOnlyAttribute);
  EXPECT_EQ(RaisedCode([&] { WriteText(*file, "x"); }), KORVEX_WRITEERR);
  file->Close();
  EXPECT_EQ(ReadFileBytes(path), "data");
}

TEST_F(EngineFileTest, FileThatCannotBeWrittenOpensReadOnlyWithoutAttribute) {
  // A file with a write bit for its group only: it carries no read-only
  // attribute, yet its owner and other users can only read it. Root is not stopped by
  // permission bits, so the opener then runs as "nobody" in a child. The
  // file says it can only be read, so the engine takes its read-only path;
  // its descriptor can neither lock exclusively nor be opened exclusively.
  const std::string path = dir_.Write("theirs.dat", "data");
  ASSERT_EQ(::chmod(path.c_str(), 0464), 0);
  const bool asRoot = ::geteuid() == 0;
  if (asRoot) {
    // Search permission for others lets the unprivileged child pass through both folders to the
    // file without being able to list them.
    ASSERT_EQ(::chmod(varnis::testing::TestRoot().c_str(), 0711), 0);
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0711), 0);
  }
  testing::ChildProcess child([&](const testing::ChildProcess::Channel& channel) {
    // The group goes first: once the user id is dropped, the process may no longer change its
    // group. _exit leaves without running the cleanup inherited from the parent.
    if (asRoot && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    TFileRegistry files;
    auto file = FileOn(files, path);
    char answer = 'f';
    try {
      file->Open();
      if (file->ReadOnly && !file->ReadOnlyAttribute && ReadText(*file, 4) == "data") answer = 'o';
    } catch (...) {
    }
    // Failed expectations in the child would not reach the parent's test result, so each finding
    // travels as one letter, in the order the parent receives them.
    channel.Send(answer);
    channel.Send(file->CanOnlyRead() ? 'c' : 'w');
    // A write lock on a byte range needs a descriptor open for writing, so this must be refused
    // although nobody else holds the range.
    channel.Send(file->LockRange(true, {.Offset = 100, .Length = 10}) ? 'l' : 'n');
    // Closed first, so that the refusal below cannot come from this process's own shared open.
    file->Close();
    auto exclusive = FileOn(files, path);
    exclusive->Exclusive = true;
    const uint16_t code = RaisedCode([&] { exclusive->Open(); });
    // 'r' is the expected refusal, 'x' an open that went through, '?' any other code.
    channel.Send(code == KORVEX_OSEACCES ? 'r' : code == 0 ? 'x' : '?');
  });
  EXPECT_EQ(child.Receive(), 'o');
  EXPECT_EQ(child.Receive(), 'c') << "the file says it can only be read";
  EXPECT_EQ(child.Receive(), 'n') << "exclusive lock through a reading descriptor";
  EXPECT_EQ(child.Receive(), 'r') << "exclusive open";
  EXPECT_EQ(child.Wait(), 0);
}

// Both handles use one descriptor that can write, so the system would let the reader's write pass;
// the refusal has to come from the handle's own ReadOnly flag.
TEST_F(EngineFileTest, ReadOnlyHandleCannotWriteThroughASharedWritableDescriptor) {
  const std::string path = dir_.Write("mixed.dat", "data");
  auto writer = FileOn(files_, path);
  writer->Open();
  auto reader = FileOn(files_, path);
  reader->ReadOnly = true;
  reader->Open();
  EXPECT_TRUE(reader->ReadOnly);
  // Asked for reading only, but this process may write the file.
  EXPECT_FALSE(reader->CanOnlyRead());
  EXPECT_EQ(RaisedCode([&] { WriteText(*reader, "x"); }), KORVEX_WRITEERR);
  EXPECT_EQ(RaisedCode([&] { WriteText(*writer, "DA"); }), 0);
}

// Nothing calls Delete here: closing the last handle must remove both the name and the registry
// entry.
TEST_F(EngineFileTest, TemporaryFileGoesWithItsLastHandle) {
  for (bool inMemory : {false, true}) {
    SCOPED_TRACE(inMemory ? "memory" : "disk");
    const std::string name = dir_.File("work.tmp");
    auto file = FileOn(files_, name, inMemory);
    file->Temporary = true;
    file->CreateNew();
    WriteText(*file, "scratch");
    EXPECT_TRUE(file->Exists());
    file->Close();
    EXPECT_FALSE(files_.FileExists(name, inMemory));
    EXPECT_EQ(files_.FileCount(inMemory), 0u);
  }
}

// A temporary create refuses a name that is taken, even by a symbolic link, whereas a plain
// CreateNew may go over an existing closed file. Following the link would have changed its target.
TEST_F(EngineFileTest, TemporaryCreateNeverWritesThroughAnExistingName) {
  const std::string target = dir_.Write("victim.txt", "precious");
  ASSERT_EQ(::symlink(target.c_str(), dir_.File("planted.tmp").c_str()), 0);
  auto file = FileOn(files_, dir_.File("planted.tmp"));
  file->Temporary = true;
  EXPECT_EQ(RaisedCode([&] { file->CreateNew(); }), KORVEX_OSEACCES);
  EXPECT_EQ(ReadFileBytes(target), "precious");
  EXPECT_EQ(files_.FileCount(false), 0u);
}

TEST_F(EngineFileTest, UniqueFileNameSkipsTakenCounters) {
  // Rebuilds the prefix of unique names: at most five leading digits of the thread id, read as a
  // signed 32-bit number without its sign. Widening before abs matters for the lowest value:
  // -2147483648 becomes 2147483648, giving "21474".
  const std::string digits =
      std::to_string(std::abs(static_cast<int64_t>(static_cast<int32_t>(GetThreadIDValue())))).substr(0, 5);
  dir_.Write(digits + "0.tmp", "");
  dir_.Write(digits + "1.tmp", "");
  EXPECT_EQ(files_.GetUniqueFileName(dir_.path(), ".tmp", false), dir_.path() + "/" + digits + "2.tmp");

  auto memory = FileOn(files_, "Memory/" + digits + "0.tmp", true);
  memory->CreateNew();
  // Memory names are counted apart from those on disk: only counter 0 is taken here, so 1 is free
  // although the folder on disk already has a 1.
  EXPECT_EQ(files_.GetUniqueFileName("Memory", ".tmp", true), "Memory/" + digits + "1.tmp");
}

TEST_F(EngineFileTest, OverlongNameIsRefusedNotCut) {
  // Folder, slash and filler add up to 301 characters whatever the length of the folder's path.
  const std::string name = dir_.path() + "/" + std::string(300 - dir_.path().size(), 'x');
  auto file = FileOn(files_, name);
  EXPECT_NE(RaisedCode([&] { file->CreateNew(); }), 0);
  EXPECT_FALSE(file->IsOpen());
  EXPECT_EQ(files_.FileCount(false), 0u);
  // Looks for the file that cutting the name to 255 characters would have created.
  EXPECT_FALSE(files_.FileExists(name.substr(0, 255), false));
}

// The system's plain rename silently replaces the target, so the engine has to refuse a taken
// name. After the refusal the handle keeps its old name and can still be renamed elsewhere.
TEST_F(EngineFileTest, RenameNeverReplacesAnExistingFile) {
  const std::string from = dir_.Write("from.dat", "from");
  const std::string to = dir_.Write("to.dat", "to");
  auto file = FileOn(files_, from);
  EXPECT_EQ(RaisedCode([&] { file->Rename(to); }), KORVEX_OSEACCES);
  EXPECT_EQ(file->FileName(), from);
  EXPECT_EQ(ReadFileBytes(to), "to");

  file->Rename(dir_.File("moved.dat"));
  EXPECT_EQ(file->FileName(), dir_.File("moved.dat"));
  EXPECT_EQ(ReadFileBytes(dir_.File("moved.dat")), "from");
}

TEST_F(EngineFileTest, ShortTransfersRaiseUnlessAccepted) {
  auto file = FileOn(files_, dir_.File("short.dat"));
  file->CreateNew();
  WriteText(*file, "abc");
  file->Seek(0, 0);
  char buffer[8];
  try {
    // Eight bytes are asked for and three exist. With false as the last argument that raises; with
    // true, as below, the call returns 3.
    file->Read(buffer, 8, false);
    FAIL() << "a short read passed";
  } catch (const EKORVEXEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), KORVEX_READERR);
    EXPECT_EQ(e.ErrorTableName(), dir_.File("short.dat"));
  }
  file->Seek(0, 0);
  EXPECT_EQ(file->Read(buffer, 8, true), 3);
  file->Close();
  // Accepting short reads does not cover a closed handle, which still raises instead of returning
  // 0.
  EXPECT_EQ(RaisedCode([&] { file->Read(buffer, 1, true); }), KORVEX_READERR);
  EXPECT_EQ(RaisedCode([&] { file->Write(buffer, 1); }), KORVEX_WRITEERR);
}

TEST_F(EngineFileTest, SizeLeavesThePositionAlone) {
  auto file = FileOn(files_, dir_.File("size.dat"));
  file->CreateNew();
  WriteText(*file, "0123456789");
  // Origin 0, offset 3: the read after GetSize must start at byte 3 and give "34".
  file->Seek(0, 3);
  EXPECT_EQ(file->GetSize(), 10);
  EXPECT_EQ(ReadText(*file, 2), "34");
  // The read left the position at 5; moving to 4 and writing zero bytes cuts the ten-byte file to
  // four.
  file->Seek(0, 4);
  file->Write(nullptr, 0);  // ends the file here
  EXPECT_EQ(file->GetSize(), 4);
}

TEST_F(EngineFileTest, RangeLockExcludesOtherHandlesOfTheProcess) {
  const std::string path = dir_.Write("locks.dat", "x");
  auto a = FileOn(files_, path);
  auto b = FileOn(files_, path);
  a->Open();
  b->Open();
  // True takes a range and false gives it back. Classic POSIX record locks belong to the process
  // and would not set two of its handles against each other, so the conflict below must be found
  // inside the engine.
  EXPECT_TRUE(a->LockRange(true, {.Offset = 100, .Length = 10}));
  EXPECT_FALSE(b->LockRange(true, {.Offset = 105, .Length = 1}));
  // A range is not granted twice, not even to the handle that already holds it.
  EXPECT_FALSE(a->LockRange(true, {.Offset = 100, .Length = 10}));
  // The first lock covers bytes 100 to 109, so a range starting at 110 only touches it and is
  // free.
  EXPECT_TRUE(b->LockRange(true, {.Offset = 110, .Length = 10}));
  // Giving back a range that was not taken reports false and does not disturb the held one.
  EXPECT_FALSE(a->LockRange(false, {.Offset = 200, .Length = 10}));
  EXPECT_TRUE(a->LockRange(false, {.Offset = 100, .Length = 10}));
  EXPECT_TRUE(b->LockRange(true, {.Offset = 105, .Length = 1}));
}

TEST_F(EngineFileTest, FilesFreedByShutdownFailCleanly) {
  const std::string path = dir_.Write("gone.dat", "data");
  auto file = FileOn(files_, path);
  file->Open();
  // Closes the descriptor while the handle still believes it is open; later calls must notice that
  // the file object is gone.
  files_.FreeDiskFiles();
  EXPECT_EQ(DescriptorsOnFile(path), 0);
  char c;
  EXPECT_EQ(RaisedCode([&] { file->Read(&c, 1, false); }), KORVEX_READERR);
  // Must not raise, and has to reset the handle so that it can be opened again.
  file->Close();
  EXPECT_FALSE(file->IsOpen());
  // The file can be opened anew.
  file->Open();
  EXPECT_EQ(ReadText(*file, 4), "data");
}

TEST_F(EngineFileTest, FileNamesListMemoryFilesByMask) {
  // Each handle ends with its round of the loop, yet the memory files stay listed, as they are not
  // temporary.
  for (const char* name : {"Memory/b.dat", "Memory/A.dat", "Memory/c.idx"}) {
    auto file = FileOn(files_, name, true);
    file->CreateNew();
  }
  std::vector<std::string> names;
  // The mask accepts a backslash and ignores case. The last argument tells whether the names keep
  // their extension.
  files_.GetFileNames(true, "Memory\\*.DAT", names, false);
  EXPECT_EQ(names, (std::vector<std::string>{"A", "b"}));
  files_.GetFileNames(true, "Memory/*", names, true);
  // Exactly three names are expected, so each call replaces what the list held before.
  EXPECT_EQ(names, (std::vector<std::string>{"A.dat", "b.dat", "c.idx"}));

  dir_.Write("t1.dat", "");
  dir_.Write("t2.idx", "");
  files_.GetFileNames(false, dir_.path() + "/*.dat", names, true);
  EXPECT_EQ(names, (std::vector<std::string>{"t1.dat"}));
}

}  // namespace
}  // namespace korvex
