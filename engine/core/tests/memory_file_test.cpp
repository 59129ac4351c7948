// Files of the in-memory database: blocks and capacity, reads at the end,
// content across opens, and the byte-range lock list.
#include "engine/core/memory_file.h"

#include "engine/core/engine_file.h"
#include "engine/core/file_registry.h"
#include "engine/core/tests/engine_file_test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvex {
namespace {

using testing::RaisedCode;

// All handles of a test share one registry, which is what lets a second handle find content that
// an earlier one wrote.
class MemoryFileTest : public ::testing::Test {
 protected:
  // Gives a handle with a name only; the content exists once the caller uses CreateNew, and
  // existing content is reached with Open.
  std::unique_ptr<TEngineFile> File(const std::string& name) {
    auto file = std::make_unique<TEngineFile>(files_);
    file->SetFileName(name);
    file->InMemory = true;
    return file;
  }
  TFileRegistry files_;
};

TEST_F(MemoryFileTest, WriteAcrossBlocksGrowsCapacityInWholeBlocks) {
  auto file = File("Memory/big.dat");
  file->CreateNew();
  std::vector<uint8_t> bytes(70000);
  // The i / 251 term keeps the blocks from being alike. With i * 7 alone, bytes 0 and 65536 would
  // both be 0; with it, byte 65536 is 261 cut to 8 bits, which is 5.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
  file->Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  auto* memory = dynamic_cast<TMemoryFile*>(file->File());
  ASSERT_NE(memory, nullptr);
  // Two blocks of 65536 bytes, since 70000 bytes do not fit in one. The size stays the number of
  // bytes written.
  EXPECT_EQ(memory->Capacity(), 131072u);
  EXPECT_EQ(file->GetSize(), 70000);

  // A read that crosses the block boundary.
  std::vector<uint8_t> back(1000);
  // Bytes 65000 to 65999: 536 come from the first block and 464 from the second.
  file->Seek(0, 65000);
  EXPECT_EQ(file->Read(back.data(), 1000, false), 1000);
  EXPECT_TRUE(std::equal(back.begin(), back.end(), bytes.begin() + 65000));
}

TEST_F(MemoryFileTest, ReadingAtOrPastTheEndGivesNothing) {
  auto file = File("Memory/small.dat");
  file->CreateNew();
  file->Write("abc", 3);
  char buffer[4];
  for (int64_t position : {3, 4, 100000}) {
    file->Seek(0, position);
    EXPECT_EQ(file->Read(buffer, 4, true), 0) << position;
  }
  file->Seek(0, 1);
  // Two of the three bytes remain after position 1, so the read returns a short count.
  EXPECT_EQ(file->Read(buffer, 4, true), 2);
  EXPECT_EQ(file->Seek(0, -1), -1);  // no position before the start
}

TEST_F(MemoryFileTest, TruncationKeepsTheGapOfALaterWriteZero) {
  auto file = File("Memory/gap.dat");
  file->CreateNew();
  const std::string full(100, 'X');
  file->Write(full.data(), 100);
  file->Seek(0, 10);
  // A write of zero bytes cuts the file at the current position, here from 100 bytes to 10.
  file->Write(nullptr, 0);
  EXPECT_EQ(file->GetSize(), 10);
  file->Seek(0, 50);
  file->Write("Y", 1);
  std::string back(51, '?');
  file->Seek(0, 0);
  ASSERT_EQ(file->Read(back.data(), 51, false), 51);
  // Bytes 10 to 49 must read as zeros; the X bytes that stood there before the cut may not come
  // back.
  EXPECT_EQ(back, std::string(10, 'X') + std::string(40, '\0') + "Y");

  file->Seek(0, 0);
  file->Write(nullptr, 0);
  EXPECT_EQ(dynamic_cast<TMemoryFile*>(file->File())->Capacity(), 0u);
}

TEST_F(MemoryFileTest, ContentOutlivesItsHandlesUntilDeletedOrShutdown) {
  {
    auto file = File("Memory/keep.dat");
    file->CreateNew();
    file->Write("kept", 4);
  }
  // The name finds the same content in other letter case and with a backslash.
  auto again = File("MEMORY\\KEEP.DAT");
  again->Open();
  char buffer[4];
  ASSERT_EQ(again->Read(buffer, 4, false), 4);
  EXPECT_EQ(std::string(buffer, 4), "kept");
  again->Close();

  again->Delete();
  EXPECT_FALSE(again->Exists());
  EXPECT_EQ(RaisedCode([&] { again->Open(); }), KORVEX_OSENOENT);

  auto other = File("Memory/other.dat");
  other->CreateNew();
  other->Close();
  files_.FreeMemoryFiles();
  EXPECT_FALSE(other->Exists());
}

TEST_F(MemoryFileTest, LockListRefusesRangesThatTouchExistingLocks) {
  TMemoryFile file("Memory/locks.dat");
  ASSERT_TRUE(file.LockRange({.Offset = 100, .Length = 10}, LockKind::kExclusive));  // 100 .. 109
  ASSERT_TRUE(file.LockRange({.Offset = 200, .Length = 10}, LockKind::kExclusive));  // 200 .. 209
  struct Case {
    // Length comes before offset here, the reverse of the order in the range passed to LockRange.
    int64_t length, offset;
    bool granted;
  } cases[] = {
      {5, 100, false},   // same start
      {1, 109, false},   // the last byte of the lock before
      {10, 91, false},   // ends on the first byte of the lock after
      {2, 99, false},    // straddles a start
      {500, 0, false},   // covers both
      {90, 110, true},   // exactly between: 110 .. 199
      {1, 210, true},    // right after the second
      {0, 300, false},   // empty range
      {1, -1, false},    // before the start of the file
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.length) + "@" + std::to_string(c.offset));
    const bool granted = file.LockRange({.Offset = c.offset, .Length = c.length}, LockKind::kExclusive);
    EXPECT_EQ(granted, c.granted);
    if (granted) {
      // Released at once, so that each case meets only the two locks taken at the start.
      EXPECT_TRUE(file.UnlockRange({.Offset = c.offset, .Length = c.length}));
    }
  }
  EXPECT_FALSE(file.UnlockRange({.Offset = 101, .Length = 10}));  // no lock starts there
  EXPECT_TRUE(file.UnlockRange({.Offset = 100, .Length = 1}));    // the length is not compared
  // Succeeds only if the unlock above removed the whole lock 100 .. 109, not just its first byte.
  EXPECT_TRUE(file.LockRange({.Offset = 100, .Length = 5}, LockKind::kExclusive));
}

}  // namespace
}  // namespace korvex
