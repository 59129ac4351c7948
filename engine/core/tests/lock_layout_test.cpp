// The byte layout of the locks: what conflicts with what, in normal and in
// large-file mode, and that every range can be locked at all.
#include "engine/core/lock_layout.h"

#include <gtest/gtest.h>

#include <set>

namespace korvex {
namespace {

using namespace locklayout;

// Ranges are half-open, so ranges that only touch do not overlap: offset 0 with length 10 against
// offset 10 with length 5 fails the second test, as 10 < 10 is false.
bool Overlap(TByteRange a, TByteRange b) {
  return a.Offset < b.Offset + b.Length && b.Offset < a.Offset + a.Length;
}

// Equal ends count as inside, so a range lies inside itself.
bool Inside(TByteRange inner, TByteRange outer) {
  return inner.Offset >= outer.Offset && inner.Offset + inner.Length <= outer.Offset + outer.Length;
}

// The highest byte the operating-system layer lets a range reach.
constexpr int64_t kHighestLockableByte = INT64_MAX - 1;

// The parameter is the large-file switch, so each TEST_P runs once per mode on a freshly started
// engine.
class LockLayoutTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    engine_.LargeFileSupport = GetParam();
    engine_.Startup(kDefaultLockFileName, TServerSettings{});
  }
  TDataEngine engine_;
};

TEST_P(LockLayoutTest, LockFileRangesConflictExactlyAsTheProtocolNeeds) {
  const TByteRange write = LockFileWriteRange(engine_);
  // Offset + Length - 1 is the last byte covered, here the one just below LockAreaTop.
  EXPECT_EQ(write.Offset + write.Length - 1, engine_.LockAreaTop - 1);
  EXPECT_LE(write.Offset + write.Length - 1, kHighestLockableByte);
  for (uint16_t r : {kFirstReadByte, uint16_t{777}, kLastReadByte})
    EXPECT_TRUE(Inside(LockFileReadByte(engine_, r), write)) << r;

  const TByteRange transaction = DatabaseTransactionRange(engine_);
  const TByteRange databaseWrite = DatabaseWriteRange(engine_);
  EXPECT_FALSE(Overlap(transaction, write));
  EXPECT_FALSE(Overlap(databaseWrite, transaction));
  // The two ranges meet without a gap: database write ends where transaction begins, and the
  // half-open test above still calls them apart.
  EXPECT_EQ(databaseWrite.Offset + databaseWrite.Length, transaction.Offset);

  for (int32_t slot : {1, 2, 17, kMaxTableSlots - 1, kMaxTableSlots}) {
    SCOPED_TRACE(slot);
    const TByteRange slotWrite = TableWriteRange(engine_, slot);
    // A slot's transaction byte lies in the database-wide range, so an exclusive holder of that
    // range conflicts with a user of any tested slot. The same nesting holds for slot and database
    // writes.
    EXPECT_TRUE(Inside(TableTransactionByte(engine_, slot), transaction));
    EXPECT_TRUE(Inside(slotWrite, databaseWrite));
    EXPECT_TRUE(Inside(TableReadByte(engine_, slot, kFirstReadByte), slotWrite));
    EXPECT_TRUE(Inside(TableReadByte(engine_, slot, kLastReadByte), slotWrite));
    // Neighbouring slots never share a byte.
    if (slot > 1) {
      EXPECT_FALSE(Overlap(slotWrite, TableWriteRange(engine_, slot - 1)));
      EXPECT_NE(TableTransactionByte(engine_, slot), TableTransactionByte(engine_, slot - 1));
    }
  }
  // The slot ranges were shown to lie inside databaseWrite, so its start bounds them all from
  // below.
  EXPECT_GE(databaseWrite.Offset, 0);
}

TEST_P(LockLayoutTest, DataFileRangesCoverEveryRecordAndKeepSemaphoresApart) {
  const TByteRange table = TableLockRange(engine_);
  EXPECT_LE(table.Offset + table.Length - 1, kHighestLockableByte);
  for (int32_t record : {1, 2, engine_.MaxRecordCount})
    EXPECT_TRUE(Inside(RecordByte(engine_, record), table)) << record;
  // Collects offsets, so two semaphores sharing a byte would leave the set smaller than
  // SemaphoreCount.
  std::set<int64_t> semaphoreBytes;
  for (int32_t n = 1; n <= engine_.SemaphoreCount; ++n) {
    const TByteRange semaphore = SemaphoreByte(engine_, n);
    EXPECT_FALSE(Overlap(semaphore, table));
    semaphoreBytes.insert(semaphore.Offset);
  }
  EXPECT_EQ(semaphoreBytes.size(), static_cast<size_t>(engine_.SemaphoreCount));
}

TEST(LockLayout, RandomReadBytesStayInTheirRange) {
  std::set<uint16_t> seen;
  for (int i = 0; i < 2000; ++i) {
    const uint16_t r = RandomReadByte();
    ASSERT_GE(r, kFirstReadByte);
    ASSERT_LE(r, kLastReadByte);
    seen.insert(r);
  }
  EXPECT_GT(seen.size(), 1000u);  // spread, not one fixed byte
}

INSTANTIATE_TEST_SUITE_P(NormalAndLargeFiles, LockLayoutTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Large" : "Normal"; });

}  // namespace
}  // namespace korvex
