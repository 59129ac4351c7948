// The unit cache of the buffered table files: appends, victims, growth in
// transactions, runs of writes, read-ahead, change detection and failures.
#include "engine/core/buffered_file.h"

#include "engine/support/engine_error.h"
#include "engine/core/file_registry.h"
#include "engine/core/tests/buffered_file_test_unit_file.h"
#include "engine/core/tests/engine_file_test_util.h"
#include "platform/core/byte_codec.h"
#include "platform/testing/test_env.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace korvex {
namespace {

using testing::FakeCursor;
using testing::FakeTable;
using testing::RaisedCode;
using testing::UnitFile;
using varnis::testing::ReadFileBytes;
using varnis::testing::TempDir;

constexpr uint16_t kUnit = 8;

std::string UnitImage(uint32_t number, char fill = 0) {
  std::string image(kUnit, fill);
  if (fill == 0)
    for (size_t i = 0; i < kUnit; ++i) image[i] = static_cast<char>(number * 31 + i);
  return image;
}

std::string BufferText(const TBuffer& buffer) {
  return std::string(reinterpret_cast<const char*>(buffer.Data()), buffer.Size());
}

class BufferCacheTest : public ::testing::Test {
 protected:
  // A file of `units` units (UnitImage) whose header claims `claimed` units.
  void MakeFile(uint32_t units, uint32_t maxBuffers, uint32_t claimed = 0, bool exclusive = false,
                bool readOnly = false) {
    std::string bytes(UnitFile::kHeaderSize, '\0');
    varnis::platform::EncodeFixed32(reinterpret_cast<uint8_t*>(bytes.data()), claimed ? claimed : units);
    for (uint32_t n = 1; n <= units; ++n) bytes += UnitImage(n);
    path_ = dir_.Write("units.dat", bytes);
    file_ = std::make_unique<UnitFile>(files_, table_, kUnit, maxBuffers);
    file_->SetFileName(path_);
    file_->Exclusive = exclusive;
    file_->ReadOnly = readOnly;
    file_->Open();
    file_->ReadHeader();
    file_->ResetCache();
    cursor_ = std::make_unique<FakeCursor>(*file_);
  }

  TBuffer* Get(uint32_t number, uint8_t direction = TBufferedFile::kNoDirection) {
    TBuffer* buffer = nullptr;
    EXPECT_TRUE(file_->GetBuffer(cursor_.get(), -1, number, direction != 0, direction, buffer));
    return buffer;
  }
  void Change(uint32_t number, char fill) {
    TBuffer* buffer = Get(number);
    buffer->SetData(UnitImage(number, fill).data());
    file_->ReleaseBuffer(buffer);
  }
  std::string UnitOnDisk(uint32_t number) {
    return ReadFileBytes(path_).substr(UnitFile::kHeaderSize + (number - 1) * kUnit, kUnit);
  }
  void OverwriteOnDisk(uint32_t number, char fill) {
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
    const std::string image = UnitImage(number, fill);
    ASSERT_EQ(::pwrite(fd, image.data(), kUnit, UnitFile::kHeaderSize + (number - 1) * kUnit), kUnit);
    ::close(fd);
  }

  TempDir dir_;
  TFileRegistry files_;
  FakeTable table_;
  std::string path_;
  std::unique_ptr<UnitFile> file_;
  std::unique_ptr<FakeCursor> cursor_;
};

TEST_F(BufferCacheTest, AppendGivesAZeroedPinnedUnitWithoutReading) {
  MakeFile(3, 8);
  TBuffer* appended = Get(4);
  ASSERT_NE(appended, nullptr);
  EXPECT_EQ(appended->Number, 4u);
  EXPECT_EQ(appended->PinCount, 1);
  EXPECT_TRUE(appended->Dirty);  // counted in the header, so it must be written
  EXPECT_EQ(BufferText(*appended), std::string(kUnit, '\0'));
  EXPECT_EQ(file_->Reads(), 0u);
  EXPECT_EQ(file_->Hits(), 1u);
  EXPECT_EQ(file_->UnitCount(), 4u);
  EXPECT_EQ(file_->FileEnd(), UnitFile::kHeaderSize + 4 * kUnit);

  TBuffer* none = nullptr;
  try {
    file_->GetBuffer(cursor_.get(), -1, 0, false, 0, none);
    FAIL() << "unit 0 was served";
  } catch (const EKORVEXEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), KORVEX_FILECORRUPT);
    EXPECT_EQ(e.ErrorTableName(), "units");
    EXPECT_EQ(e.ErrorDatabaseName(), "testdb");
  }
}

TEST_F(BufferCacheTest, AppendPastTheLimitChangesNothing) {
  MakeFile(3, 8);
  file_->maxUnits = 3;
  TBuffer* buffer = nullptr;
  EXPECT_EQ(RaisedCode([&] { file_->GetBuffer(cursor_.get(), -1, 4, false, 0, buffer); }),
            KORVEX_TABLEFULL);
  EXPECT_EQ(file_->UnitCount(), 3u);
  EXPECT_EQ(file_->BufferCount(), 0u);
}

TEST_F(BufferCacheTest, LeastRecentlyUsedUnitIsTheVictim) {
  MakeFile(5, 2);
  for (uint32_t n : {1u, 2u, 3u}) {
    TBuffer* buffer = Get(n);
    EXPECT_EQ(BufferText(*buffer), UnitImage(n));
    file_->ReleaseBuffer(buffer);
  }
  EXPECT_EQ(file_->CachedBuffer(1), nullptr);
  EXPECT_NE(file_->CachedBuffer(2), nullptr);
  EXPECT_NE(file_->CachedBuffer(3), nullptr);
  EXPECT_EQ(file_->LRUHead()->Number, 3u);
  EXPECT_EQ(file_->LRUTail()->Number, 2u);
  EXPECT_EQ(file_->Misses(), 3u);
}

TEST_F(BufferCacheTest, TransactionGrowsTheCacheInsteadOfWriting) {
  MakeFile(5, 2);
  table_.inTransaction = true;
  Change(1, 'a');
  Change(2, 'b');
  Change(3, 'c');
  EXPECT_EQ(file_->BufferLimit(), 2u + 4u);
  EXPECT_EQ(file_->BufferCount(), 3u);
  EXPECT_EQ(file_->Writes(), 0u);
  EXPECT_EQ(UnitOnDisk(1), UnitImage(1));

  // Commit: everything written, the cache back within its budget.
  table_.inTransaction = false;
  EXPECT_TRUE(file_->Flush(false));
  file_->TrimCache();
  EXPECT_EQ(file_->BufferCount(), 2u);
  EXPECT_EQ(file_->BufferLimit(), 2u);
  EXPECT_EQ(UnitOnDisk(1), UnitImage(1, 'a'));
  EXPECT_EQ(UnitOnDisk(3), UnitImage(3, 'c'));
  EXPECT_EQ(file_->Writes(), 1u);  // units 1..3 are one run
}

TEST_F(BufferCacheTest, OutsideATransactionAFullCacheWritesToMakeRoom) {
  MakeFile(5, 2);
  Change(1, 'a');
  Change(2, 'b');
  Change(3, 'c');
  EXPECT_EQ(file_->BufferLimit(), 2u);
  EXPECT_EQ(UnitOnDisk(1), UnitImage(1, 'a'));
  EXPECT_EQ(UnitOnDisk(2), UnitImage(2, 'b'));
}

// A few dirty units at the tail are passed over and wait for a later flush;
// once the least recently used half of the cache is dirty it is written
// and the tail is the victim again. A transaction writes nothing.
TEST_F(BufferCacheTest, DirtyTailIsWrittenOnceItIsHalfTheCache) {
  MakeFile(9, 4);
  const auto chain = [&] {
    std::vector<uint32_t> numbers;
    for (const TBuffer* b = file_->LRUHead(); b != nullptr; b = b->Next) numbers.push_back(b->Number);
    return numbers;
  };
  Change(1, 'a');
  for (uint32_t n : {2u, 3u, 4u, 5u}) file_->ReleaseBuffer(Get(n));
  EXPECT_EQ(chain(), (std::vector<uint32_t>{5, 4, 3, 1}));
  Change(1, 'A');  // a hit takes it out of the dirty run
  file_->ReleaseBuffer(Get(6));
  EXPECT_EQ(chain(), (std::vector<uint32_t>{6, 1, 5, 4}));
  EXPECT_EQ(file_->Writes(), 0u);

  Change(5, 'e');
  Change(4, 'd');
  file_->ReleaseBuffer(Get(7));  // passes 1
  EXPECT_EQ(chain(), (std::vector<uint32_t>{7, 4, 5, 1}));
  EXPECT_EQ(file_->Writes(), 0u);
  file_->ReleaseBuffer(Get(8));  // passes 5 and 4 too: more than half the cache
  EXPECT_EQ(chain(), (std::vector<uint32_t>{8, 7, 4, 5}));
  EXPECT_EQ(file_->Writes(), 2u);  // 1, then 4 and 5
  EXPECT_EQ(UnitOnDisk(1), UnitImage(1, 'A'));
  EXPECT_EQ(UnitOnDisk(4), UnitImage(4, 'd'));

  table_.inTransaction = true;
  for (uint32_t n : {4u, 5u, 7u, 8u, 2u}) Change(n, 'x');
  EXPECT_EQ(file_->BufferCount(), 5u);
  EXPECT_EQ(file_->Writes(), 2u);
}

TEST_F(BufferCacheTest, FlushWritesEachRunOfNeighboursOnce) {
  MakeFile(10, 16);
  for (uint32_t n : {9u, 3u, 5u, 4u}) Change(n, static_cast<char>('0' + n));
  Change(7, '7');
  TBuffer* pinned = Get(7);  // dirty and pinned: left for later
  EXPECT_TRUE(file_->Flush(true));
  EXPECT_EQ(file_->Writes(), 2u);
  for (uint32_t n = 1; n <= 10; ++n) {
    SCOPED_TRACE(n);
    const bool changed = n == 3 || n == 4 || n == 5 || n == 9;
    EXPECT_EQ(UnitOnDisk(n), changed ? UnitImage(n, static_cast<char>('0' + n)) : UnitImage(n));
  }
  EXPECT_TRUE(pinned->Dirty);
  EXPECT_EQ(RaisedCode([&] { file_->Flush(false); }), KORVEX_FILECORRUPT);
  file_->ReleaseBuffer(pinned);
  EXPECT_TRUE(file_->Flush(false));
  EXPECT_FALSE(file_->Flush(false));
  EXPECT_EQ(UnitOnDisk(7), UnitImage(7, '7'));
}

// Flush looks only at the buffers handed out since they were last clean:
// those read ahead are not among them, and buffers turn up there however a
// caller got hold of them (a pinned one stays, since it may still change).
TEST_F(BufferCacheTest, FlushFindsEveryChangeAmongTheBuffersHandedOut) {
  MakeFile(10, 16);
  file_->readAhead = 8;
  file_->ReleaseBuffer(Get(1, TBufferedFile::kForward));
  EXPECT_EQ(file_->BufferCount(), 8u);
  EXPECT_EQ(file_->HandedOutCount(), 1u);
  Change(3, 'c');
  TBuffer* pinned = Get(4);
  EXPECT_TRUE(file_->Flush(true));
  EXPECT_EQ(file_->HandedOutCount(), 1u);
  pinned->SetData(UnitImage(4, 'p').data());
  file_->ReleaseBuffer(pinned);
  file_->CachedBuffer(6)->SetData(UnitImage(6, 'u').data());  // as a failed change's undo does
  EXPECT_TRUE(file_->Flush(false));
  EXPECT_EQ(file_->HandedOutCount(), 0u);
  EXPECT_FALSE(file_->Flush(false));
  EXPECT_EQ(UnitOnDisk(3), UnitImage(3, 'c'));
  EXPECT_EQ(UnitOnDisk(4), UnitImage(4, 'p'));
  EXPECT_EQ(UnitOnDisk(6), UnitImage(6, 'u'));
}

TEST_F(BufferCacheTest, ReadAheadRefreshesOnlyCleanUnpinnedUnits) {
  MakeFile(12, 32);
  file_->ReleaseBuffer(Get(4));       // clean
  Change(5, 'd');                     // dirty
  TBuffer* pinned = Get(6);           // pinned
  for (uint32_t n : {4u, 5u, 6u}) OverwriteOnDisk(n, 'Z');
  file_->readAhead = 8;

  TBuffer* wanted = Get(2, TBufferedFile::kForward);
  EXPECT_EQ(wanted->Number, 2u);
  EXPECT_EQ(file_->LRUHead(), wanted);
  EXPECT_EQ(file_->Reads(), 4u);  // 4, 5 and 6 alone, then 2..9 in one read
  for (uint32_t n = 2; n <= 9; ++n) EXPECT_NE(file_->CachedBuffer(n), nullptr) << n;
  EXPECT_EQ(file_->CachedBuffer(10), nullptr);
  EXPECT_EQ(BufferText(*file_->CachedBuffer(4)), UnitImage(4, 'Z'));
  EXPECT_EQ(BufferText(*file_->CachedBuffer(5)), UnitImage(5, 'd'));
  EXPECT_TRUE(file_->CachedBuffer(5)->Dirty);
  EXPECT_EQ(BufferText(*pinned), UnitImage(6));
  file_->ReleaseBuffer(pinned);
}

TEST_F(BufferCacheTest, ReadAheadStaysInsideTheFile) {
  MakeFile(10, 32);
  file_->readAhead = 8;
  file_->ReleaseBuffer(Get(4, TBufferedFile::kBackward));  // only units 1..4 precede it
  EXPECT_EQ(file_->BufferCount(), 4u);
  EXPECT_NE(file_->CachedBuffer(1), nullptr);
  EXPECT_EQ(file_->LRUHead()->Number, 4u);
  file_->FreeBuffers();
  file_->ReleaseBuffer(Get(9, TBufferedFile::kBackward));  // at most the units from 9 on
  EXPECT_EQ(file_->BufferCount(), 2u);
  EXPECT_NE(file_->CachedBuffer(8), nullptr);
  file_->FreeBuffers();
  file_->ReleaseBuffer(Get(7, TBufferedFile::kForward));   // 7..10, not past the last unit
  EXPECT_EQ(file_->BufferCount(), 4u);
  EXPECT_EQ(file_->BytesRead(), (4u + 2u + 4u) * kUnit);
}

TEST_F(BufferCacheTest, ChangeByAnotherProcessRestartsTheOperation) {
  MakeFile(5, 8);
  file_->ReleaseBuffer(Get(1));
  file_->ReleaseBuffer(Get(2));
  cursor_->changedElsewhere = true;
  const int checksBefore = cursor_->checks;

  // A hit needs no check.
  file_->ReleaseBuffer(Get(1));
  EXPECT_EQ(cursor_->checks, checksBefore);

  TBuffer* buffer = reinterpret_cast<TBuffer*>(1);
  EXPECT_FALSE(file_->GetBuffer(cursor_.get(), -1, 3, false, 0, buffer));
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(file_->BufferCount(), 0u);
  EXPECT_EQ(file_->LRUHead(), nullptr);

  // Under strict change detection the operation already checked.
  cursor_->strict = true;
  cursor_->changedElsewhere = true;
  file_->ReleaseBuffer(Get(3));
  EXPECT_EQ(cursor_->checks, checksBefore + 1);
}

TEST_F(BufferCacheTest, ShortReadIsAcceptedOnlyWhereAppendsMayBeCacheOnly) {
  MakeFile(3, 8, /*claimed=*/5);
  // Header says 5 units, the file holds 3, and nothing was written here.
  file_->readAhead = 4;
  TBuffer* buffer = nullptr;
  EXPECT_EQ(RaisedCode([&] { file_->GetBuffer(cursor_.get(), -1, 2, true, 1, buffer); }), KORVEX_READERR);
  EXPECT_EQ(file_->BufferCount(), 0u);

  table_.written = true;  // written, but shared and outside a transaction
  EXPECT_EQ(RaisedCode([&] { file_->GetBuffer(cursor_.get(), -1, 2, true, 1, buffer); }), KORVEX_READERR);

  table_.inTransaction = true;
  ASSERT_TRUE(file_->GetBuffer(cursor_.get(), -1, 2, true, 1, buffer));
  EXPECT_EQ(BufferText(*buffer), UnitImage(2));
  EXPECT_EQ(file_->BufferCount(), 2u);  // units 2 and 3; 4 and 5 are not in the file
  // A unit that is neither in the file nor cached cannot be produced.
  EXPECT_EQ(RaisedCode([&] { file_->GetBuffer(cursor_.get(), -1, 5, false, 0, buffer); }),
            KORVEX_FILECORRUPT);
}

TEST_F(BufferCacheTest, FailedWriteLeavesTheUnitsChanged) {
  MakeFile(4, 8, 0, false, /*readOnly=*/true);
  Change(2, 'x');
  Change(3, 'y');
  EXPECT_EQ(RaisedCode([&] { file_->Flush(true); }), KORVEX_WRITEERR);
  EXPECT_TRUE(file_->CachedBuffer(2)->Dirty);
  EXPECT_TRUE(file_->CachedBuffer(3)->Dirty);
  EXPECT_EQ(UnitOnDisk(2), UnitImage(2));
}

TEST_F(BufferCacheTest, EmptyFileKeepsOnlyTheHeader) {
  MakeFile(4, 8);
  table_.forceFlush = true;
  file_->EmptyFile();
  EXPECT_EQ(ReadFileBytes(path_).size(), static_cast<size_t>(UnitFile::kHeaderSize));
  EXPECT_TRUE(table_.written);
}

TEST(BufferBudgetTest, BudgetGivesTheBufferLimit) {
  struct Case {
    int64_t budget, count;
    uint16_t unitDataSize;
    size_t objectSize;
    uint32_t expected;
  } cases[] = {
      {32768, 8192, 100, 28, 256},  // 32768 / 128
      {32768, 100, 100, 28, 100},   // capped by the count setting
      {32768, 8192, 60000, 64, 1},  // a unit larger than the budget still gets one
      {32768, 77, 0, 64, 77},       // no payload: the count setting
      {0, 0, 10, 10, 1},            // nothing configured: at least one
  };
  for (const Case& c : cases)
    EXPECT_EQ(TBufferedFile::BufferCountForBudget(c.budget, c.count, c.unitDataSize, c.objectSize),
              c.expected);
}

}  // namespace
}  // namespace korvex
