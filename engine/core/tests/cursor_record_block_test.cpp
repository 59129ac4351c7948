// Record blocks: reads from the first, next, prior, last, an absolute
// record and a bookmark, with the ends of the table reached inside a block;
// refreshing a block whose records changed or went; and the written blocks
// with their per-slot statuses.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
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
  std::memset(block.Record(2), 0, cursor_->RecordSize());

  cursor_->RefreshRecordBlock(5, block.records.data(), block.bookmarks.data());
  EXPECT_EQ(Ids(block, 5), (std::vector<int32_t>{1, 222, 0, 4, 5}));
  for (uint32_t slot : {1u, 2u, 4u, 5u}) EXPECT_EQ(block.Record(slot)[0], TDataCursor::kBlockItemDone) << slot;
  EXPECT_EQ(block.Record(3)[0], TDataCursor::kBlockItemNotFound);
  EXPECT_EQ(DecodeFixed32(block.Record(3) + 1), KORVEX_KEYORRECDELETED);
  EXPECT_EQ(IdOf(block.Record(3)), 0);
  EXPECT_EQ(0, std::memcmp(block.Bookmark(2), BookmarkOf(2).data(), cursor_->GetBookmarkSize()));
}

// ---- Written blocks -------------------------------------------------------------------------

// Under lazy and strict change detection (whose read brackets hold the
// table's read lock).
class WrittenBlockTest : public RecordBlockTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override { session_->SetStrictChangeDetection(GetParam()); }
  // Packed values of the people table: ID, then NAME (nullopt: NULL).
  static std::vector<uint8_t> Packed(std::optional<int32_t> id, std::optional<std::string> name) {
    std::vector<uint8_t> packed(1 + 4 + 1 + testing::kNameSize, 0);
    if (id) {
      packed[0] = 1;
      varnis::platform::EncodeFixed32(packed.data() + 1, static_cast<uint32_t>(*id));
    }
    if (name) {
      packed[5] = 1;
      std::memcpy(packed.data() + 6, name->data(), name->size());
    }
    return packed;
  }
  // A cursor of another session of this process on the people table.
  std::unique_ptr<TDataCursor> OtherUsersCursor() {
    TDataSession& session = engine_.CreateSession();
    session.SetLockRetryCount(2);
    session.SetLockWaitTime(0);
    session.SetStrictChangeDetection(GetParam());
    auto cursor = OpenPeople(&session.OpenDirectory("db", dir_.path(), true, false, false));
    cursor->SelectIndex(kByName);
    return cursor;
  }
  uint8_t Status(const uint8_t* record) { return record[kRecordStatusOffset]; }
  uint32_t Code(const uint8_t* record) { return DecodeFixed32(record + kRecordNextFreeOffset); }
  // The IDs of the table in name order.
  std::vector<int32_t> TableIds() {
    Block block = NewBlock(40);
    uint32_t n = 40;
    cursor_->ReadFirstRecordBlock(n, block.records.data(), block.bookmarks.data());
    return Ids(block, n);
  }
};

TEST_P(WrittenBlockTest, AddBlocksAppendOneRecordOrReportWhyNot) {
  MakeTable(3);
  std::vector<uint8_t> record(cursor_->RecordSize(), 0), bookmark(cursor_->GetBookmarkSize(), 0);
  uint32_t count = 7;
  cursor_->AddRecordBlock(count, Packed(4, Name(4)), bookmark.data(), record.data());
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(Status(record.data()), TDataCursor::kBlockItemDone);
  EXPECT_EQ(IdOf(record.data()), 4);
  EXPECT_EQ(bookmark, BookmarkOf(4));
  EXPECT_EQ(CurrentId(), 4);  // the cursor stands on the new record
  // A NULL value and a name that fills the whole field.
  std::fill(record.begin(), record.end(), uint8_t{0});
  cursor_->AddRecordBlock(count, Packed(std::nullopt, "N05"), bookmark.data(), record.data());
  EXPECT_EQ(count, 1u);
  bool isNull = false;
  cursor_->GetFieldValue(1, cursor_->CurrentRecord().data(), nullptr, isNull);
  EXPECT_TRUE(isNull);
  EXPECT_EQ(TableIds(), (std::vector<int32_t>{1, 2, 3, 4, 0}));

  // A read-only cursor refuses: status 2 with the code, nothing added.
  auto reader = std::make_unique<TDataCursor>(*database_, false);
  reader->SetTableName("people");
  reader->Modes.ReadOnly = true;
  reader->OpenCursor();
  std::fill(record.begin(), record.end(), uint8_t{0});
  reader->AddRecordBlock(count, Packed(6, Name(6)), bookmark.data(), record.data());
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(Status(record.data()), TDataCursor::kBlockItemFailed);
  EXPECT_EQ(Code(record.data()), KORVEX_OSEACCES);
  EXPECT_EQ(cursor_->GetTableRecordCount(), 5);

  // Values shorter than the fields are no request at all.
  std::vector<uint8_t> shortValues = Packed(7, Name(7));
  shortValues.pop_back();
  EXPECT_THROW(cursor_->AddRecordBlock(count, shortValues, bookmark.data(), record.data()), EKORVEXEngineError);
  EXPECT_EQ(cursor_->GetTableRecordCount(), 5);
}

TEST_P(WrittenBlockTest, UpdateBlocksChangeTheRecordAsReadOrReportWhyNot) {
  MakeTable(5);
  Block block = NewBlock(5);
  uint32_t n = 5, count = 0;
  ASSERT_EQ(cursor_->ReadFirstRecordBlock(n, block.records.data(), block.bookmarks.data()), 0);

  // Record 3 gets another name, and with it another bookmark.
  cursor_->UpdateRecordBlock(count, Packed(33, "N07"), block.Bookmark(3), block.Record(3));
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(Status(block.Record(3)), TDataCursor::kBlockItemDone);
  std::vector<uint8_t> renamed = testing::PersonRecord(*cursor_, 33, "N07");
  TDataCursor::SetRecordID(renamed.data(), 3);
  std::vector<uint8_t> key(kKeyBufferSize, 0);
  cursor_->BuildKey(renamed.data(), key.data());
  EXPECT_EQ(0, std::memcmp(block.Bookmark(3), key.data(), cursor_->GetBookmarkSize()));
  EXPECT_EQ(TableIds(), (std::vector<int32_t>{1, 2, 4, 5, 33}));

  // Another user changed record 2 since the block was read: the edit
  // fails with 8708 at its start, holds no lock, and the other user's
  // change stays.
  auto other = OtherUsersCursor();
  ChangeId(2, 22, other.get());
  cursor_->UpdateRecordBlock(count, Packed(99, Name(2)), block.Bookmark(2), block.Record(2));
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(Status(block.Record(2)), TDataCursor::kBlockItemFailed);
  EXPECT_EQ(Code(block.Record(2)), KORVEX_KEYORRECDELETED);
  EXPECT_FALSE(cursor_->Table().IsRecordLocked(NumberOf(2)));
  ASSERT_TRUE(other->SetToBookmark(BookmarkOf(2).data(), false, false));
  std::vector<uint8_t> current(other->RecordSize());
  other->GetCurrentRecord(current.data(), false);
  EXPECT_EQ(other->GetCurrentRecord(current.data(), true), 0);  // the other user can edit it at once
  EXPECT_EQ(IdOf(current.data()), 22);
  other->CancelRecord();

  // Record 4 is gone: status 1, 8708, the record zero.
  Delete(4);
  cursor_->UpdateRecordBlock(count, Packed(44, Name(4)), block.Bookmark(4), block.Record(4));
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(Status(block.Record(4)), TDataCursor::kBlockItemNotFound);
  EXPECT_EQ(Code(block.Record(4)), KORVEX_KEYORRECDELETED);
  EXPECT_EQ(IdOf(block.Record(4)), 0);
  EXPECT_EQ(TableIds(), (std::vector<int32_t>{1, 22, 5, 33}));

  // A write that fails after the edit started (a read-only cursor) cancels
  // the edit: the record lock goes.
  auto reader = std::make_unique<TDataCursor>(*database_, false);
  reader->SetTableName("people");
  reader->Modes.ReadOnly = true;
  reader->OpenCursor();
  reader->SelectIndex(kByName);
  cursor_->RefreshRecordBlock(1, block.Record(1), block.Bookmark(1));
  reader->UpdateRecordBlock(count, Packed(11, Name(1)), block.Bookmark(1), block.Record(1));
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(Status(block.Record(1)), TDataCursor::kBlockItemFailed);
  EXPECT_EQ(Code(block.Record(1)), KORVEX_OSEACCES);
  EXPECT_FALSE(reader->Table().IsRecordLocked(NumberOf(1)));
  EXPECT_EQ(TableIds(), (std::vector<int32_t>{1, 22, 5, 33}));
}

TEST_P(WrittenBlockTest, DeleteBlocksReportEachSlot) {
  MakeTable(8);
  Block block = NewBlock(5);
  uint32_t n = 5, deleted = 99;
  ASSERT_EQ(cursor_->ReadFirstRecordBlock(n, block.records.data(), block.bookmarks.data()), 0);
  auto other = OtherUsersCursor();
  ChangeId(2, 22, other.get());  // changed by another user since read
  Delete(4);                     // gone

  cursor_->DeleteRecordBlock(5, deleted, block.bookmarks.data(), block.records.data());
  EXPECT_EQ(deleted, 3u);
  struct Expected {
    uint8_t status;
    uint32_t code;  // 0: not looked at
  };
  const Expected expected[] = {{TDataCursor::kBlockItemNotFound, 0},
                               {TDataCursor::kBlockItemFailed, KORVEX_KEYORRECDELETED},
                               {TDataCursor::kBlockItemNotFound, 0},
                               {TDataCursor::kBlockItemNotFound, KORVEX_KEYORRECDELETED},
                               {TDataCursor::kBlockItemNotFound, 0}};
  for (uint32_t slot = 1; slot <= 5; ++slot) {
    SCOPED_TRACE(slot);
    EXPECT_EQ(Status(block.Record(slot)), expected[slot - 1].status);
    if (expected[slot - 1].code != 0) EXPECT_EQ(Code(block.Record(slot)), expected[slot - 1].code);
  }
  EXPECT_EQ(IdOf(block.Record(4)), 0);
  EXPECT_EQ(TableIds(), (std::vector<int32_t>{22, 6, 7, 8}));
  EXPECT_EQ(cursor_->GetTableRecordCount(), 4);
}

INSTANTIATE_TEST_SUITE_P(LazyAndStrict, WrittenBlockTest, ::testing::Bool());

}  // namespace
}  // namespace korvex
