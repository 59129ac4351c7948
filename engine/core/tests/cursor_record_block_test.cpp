// Record blocks: reads from the first, next, prior, last, an absolute
// record and a bookmark, with the ends of the table reached inside a block;
// refreshing a block whose records changed or went; and the written blocks
// with their per-slot statuses.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/core/tests/cursor_block_test_table.h"
#include "platform/core/byte_codec.h"

namespace korvex {
namespace {

using testing::BlockTableTest;
using varnis::platform::DecodeFixed32;

class RecordBlockTest : public BlockTableTest {
 protected:
  // The slots' bookmarks are the keys of their records.
  void ExpectBookmarks(Block& block, uint32_t n) {
    for (uint32_t slot = 1; slot <= n; ++slot) {
      const std::vector<uint8_t> expected = BookmarkOf(IdOf(block.Record(slot)));
      EXPECT_EQ(0, std::memcmp(block.Bookmark(slot), expected.data(), expected.size())) << "slot " << slot;
    }
  }
};

TEST_F(RecordBlockTest, AFirstBlockLargerThanTheTableEndsWithEofAndAZeroSlot) {
  MakeTable(20);
  Block block = NewBlock(50);
  uint32_t n = 50;
  EXPECT_EQ(cursor_->ReadFirstRecordBlock(n, block.records.data(), block.bookmarks.data()), KORVEX_EOF);
  EXPECT_EQ(n, 20u);
  EXPECT_EQ(Ids(block, 20), Range(1, 20));
  ExpectBookmarks(block, 20);
  EXPECT_TRUE(block.RecordZero(21));
  EXPECT_TRUE(block.BookmarkZero(21));
  EXPECT_EQ(block.Record(22)[0], 0xAB);  // nothing written after the end
  // Each slot holds the whole record as stored, with its own number.
  EXPECT_EQ(DecodeFixed32(block.Record(1) + kRecordNextFreeOffset), static_cast<uint32_t>(NumberOf(1)));
  EXPECT_TRUE(cursor_->Eof());
}

TEST_F(RecordBlockTest, ForwardBlocksFollowEachOther) {
  MakeTable(20);
  Block block = NewBlock(8);
  struct Step {
    uint16_t result;
    std::vector<int32_t> ids;
  };
  uint32_t n = 8;
  ASSERT_EQ(cursor_->ReadFirstRecordBlock(n, block.records.data(), block.bookmarks.data()), 0);
  EXPECT_EQ(Ids(block, n), Range(1, 8));
  for (const Step& step : {Step{0, Range(9, 16)}, Step{KORVEX_EOF, Range(17, 20)}, Step{KORVEX_EOF, {}}}) {
    n = 8;
    EXPECT_EQ(cursor_->ReadNextRecordBlock(n, block.records.data(), block.bookmarks.data()), step.result);
    EXPECT_EQ(Ids(block, n), step.ids);
  }
  // A block of no slots reads nothing.
  n = 0;
  cursor_->SetToBegin();
  EXPECT_EQ(cursor_->ReadNextRecordBlock(n, block.records.data(), block.bookmarks.data()), 0);
  EXPECT_EQ(n, 0u);
  EXPECT_TRUE(cursor_->Bof());
}

TEST_F(RecordBlockTest, BackwardBlocksComeInAscendingOrder) {
  MakeTable(20);
  struct Case {
    const char* name;
    int startRecord;  // 0: read the last block
    uint32_t slots;
    uint16_t result;
    std::vector<int32_t> ids;
  };
  const Case cases[] = {
      {"prior block of 10 from the fourth record", 4, 10, KORVEX_BOF, Range(1, 3)},
      {"prior block of 3 from the tenth record", 10, 3, 0, Range(7, 9)},
      {"prior block from the first record", 1, 5, KORVEX_BOF, {}},
      {"last block of 5", 0, 5, 0, Range(16, 20)},
      {"last block of 30", 0, 30, KORVEX_BOF, Range(1, 20)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Block block = NewBlock(c.slots);
    uint32_t n = c.slots;
    uint16_t result = 0;
    if (c.startRecord == 0) {
      result = cursor_->ReadLastRecordBlock(n, block.records.data(), block.bookmarks.data());
    } else {
      ASSERT_TRUE(cursor_->SetToRecNo(c.startRecord));
      result = cursor_->ReadPriorRecordBlock(n, block.records.data(), block.bookmarks.data());
    }
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(Ids(block, n), c.ids);
    ExpectBookmarks(block, n);
    for (uint32_t slot = n + 1; slot <= c.slots; ++slot) EXPECT_TRUE(block.RecordZero(slot)) << slot;
  }
}

TEST_F(RecordBlockTest, AbsoluteAndBookmarkBlocks) {
  MakeTable(20);
  Block block = NewBlock(3);
  uint32_t n = 3;
  EXPECT_EQ(cursor_->ReadAbsoluteRecordBlock(5, n, block.records.data(), block.bookmarks.data()), 0);
  EXPECT_EQ(Ids(block, n), Range(5, 7));
  n = 3;
  EXPECT_EQ(cursor_->ReadAbsoluteRecordBlock(1, n, block.records.data(), block.bookmarks.data()), 0);
  EXPECT_EQ(Ids(block, n), Range(1, 3));
  n = 3;
  EXPECT_EQ(cursor_->ReadAbsoluteRecordBlock(19, n, block.records.data(), block.bookmarks.data()), KORVEX_EOF);
  EXPECT_EQ(Ids(block, n), Range(19, 20));

  struct Case {
    const char* name;
    int32_t offset;
    int bookmarkId;
    bool restore;
    uint16_t result;
    std::vector<int32_t> ids;
  };
  const Case cases[] = {
      {"offset 0 starts at the bookmark", 0, 5, false, 0, Range(5, 7)},
      {"offset 1 starts after it", 1, 5, true, 0, Range(6, 8)},
      {"offset 0 at the first record", 0, 1, true, 0, Range(1, 3)},
      {"offset 4 runs into the end", 4, 15, false, KORVEX_EOF, Range(19, 20)},
      {"offset past the end", 40, 15, true, KORVEX_EOF, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(cursor_->SetToRecNo(10));
    n = 3;
    EXPECT_EQ(cursor_->ReadBookmarkRecordBlock(c.offset, BookmarkOf(c.bookmarkId).data(), c.restore, n,
                                               block.records.data(), block.bookmarks.data()),
              c.result);
    EXPECT_EQ(Ids(block, n), c.ids);
    if (c.restore) {
      EXPECT_EQ(CurrentId(), c.bookmarkId);
    }
  }

  // The bookmark's record is gone: nothing.
  const std::vector<uint8_t> gone = BookmarkOf(8);
  Delete(8);
  n = 3;
  EXPECT_EQ(cursor_->ReadBookmarkRecordBlock(0, gone.data(), true, n, block.records.data(), block.bookmarks.data()),
            KORVEX_EOF);
  EXPECT_EQ(n, 0u);
}

TEST_F(RecordBlockTest, RefreshRereadsEachSlotByItsBookmark) {
  MakeTable(10);
  Block block = NewBlock(5);
  uint32_t n = 5;
  ASSERT_EQ(cursor_->ReadFirstRecordBlock(n, block.records.data(), block.bookmarks.data()), 0);

  // Record 2 changes its ID (no key field), record 3 goes.
  ChangeId(2, 222);
  Delete(3);
  std::memset(block.Record(2), 0, cursor_->RecordBufferSize());

  cursor_->RefreshRecordBlock(5, block.records.data(), block.bookmarks.data());
  EXPECT_EQ(Ids(block, 5), (std::vector<int32_t>{1, 222, 0, 4, 5}));
  for (uint32_t slot : {1u, 2u, 4u, 5u}) EXPECT_EQ(block.Record(slot)[0], TDataCursor::kBlockItemDone) << slot;
  EXPECT_EQ(block.Record(3)[0], TDataCursor::kBlockItemNotFound);
  EXPECT_EQ(DecodeFixed32(block.Record(3) + 1), KORVEX_KEYORRECDELETED);
  EXPECT_EQ(IdOf(block.Record(3)), 0);
  EXPECT_EQ(0, std::memcmp(block.Bookmark(2), BookmarkOf(2).data(), cursor_->GetBookmarkSize()));
}

}  // namespace
}  // namespace korvex
