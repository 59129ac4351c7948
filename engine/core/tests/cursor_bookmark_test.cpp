// Bookmarks: taking, clearing and comparing them, positioning on them (also
// on the bookmark of a record that is gone), positioning on another
// cursor's record, and the server's synchronisation with a client's
// position.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "engine/core/tests/cursor_block_test_table.h"

namespace korvex {
namespace {

using testing::BlockTableTest;

class BookmarkTest : public BlockTableTest {};

TEST_F(BookmarkTest, BookmarksAreTheCurrentKeysInIndexOrder) {
  // No current entry: zeros.
  MakeTable(0);
  std::vector<uint8_t> none(cursor_->GetBookmarkSize(), 0xEE);
  cursor_->GetBookmark(none.data());
  EXPECT_EQ(none, std::vector<uint8_t>(none.size(), 0));

  for (int i = 1; i <= 10; ++i) Add(i);
  EXPECT_EQ(cursor_->GetBookmarkSize(), cursor_->ActiveIndex().KeySize());
  std::vector<uint8_t> seventh(cursor_->GetBookmarkSize()), third(cursor_->GetBookmarkSize());
  ASSERT_TRUE(cursor_->SetToRecNo(7));
  cursor_->GetBookmark(seventh.data());
  EXPECT_EQ(seventh, BookmarkOf(7));
  ASSERT_TRUE(cursor_->SetToRecNo(3));
  cursor_->GetBookmark(third.data());
  EXPECT_EQ(cursor_->CompareBookmarks(third.data(), seventh.data()), -1);
  EXPECT_EQ(cursor_->CompareBookmarks(seventh.data(), third.data()), 1);
  EXPECT_EQ(cursor_->CompareBookmarks(third.data(), BookmarkOf(3).data()), 0);

  cursor_->ClearBookmark(third.data());
  EXPECT_EQ(third, std::vector<uint8_t>(third.size(), 0));
}

TEST_F(BookmarkTest, SetToBookmarkLandsExactlyOrOnTheNextRecord) {
  MakeTable(10);
  cursor_->SetToBegin();
  EXPECT_TRUE(cursor_->SetToBookmark(BookmarkOf(6).data(), false, false));
  EXPECT_EQ(CurrentId(), 6);
  EXPECT_FALSE(cursor_->Bof());
  EXPECT_FALSE(cursor_->Eof());

  // The record of a bookmark is deleted: the next visible record, and not
  // exact.
  const std::vector<uint8_t> gone = BookmarkOf(4);
  Delete(4);
  EXPECT_FALSE(cursor_->SetToBookmark(gone.data(), false, false));
  EXPECT_EQ(CurrentId(), 5);
  EXPECT_TRUE(cursor_->SetToBookmark(gone.data(), true, false));
  EXPECT_EQ(CurrentId(), 5);

  // The last record deleted: the cursor ends at the end.
  const std::vector<uint8_t> last = BookmarkOf(10);
  Delete(10);
  EXPECT_FALSE(cursor_->SetToBookmark(last.data(), false, false));
  EXPECT_TRUE(cursor_->Eof());
  EXPECT_EQ(CurrentId(), 9);

  // keepEnds keeps BOF as it stood when the bookmark is the first record.
  cursor_->SetToBegin();
  EXPECT_TRUE(cursor_->SetToBookmark(BookmarkOf(1).data(), true, false));
  EXPECT_TRUE(cursor_->Bof());
  EXPECT_EQ(CurrentId(), 1);
}

TEST_F(BookmarkTest, SetToCursorTakesTheOtherCursorsRecordOrRaises8710) {
  MakeTable(10);
  other_ = OpenPeople();  // on the primary index (RecordID)
  ASSERT_TRUE(cursor_->SetToRecNo(8));
  other_->SetToCursor(*cursor_);
  EXPECT_EQ(IdOf(other_->CurrentRecord().data()), 8);
  EXPECT_EQ(other_->GetPhysicalRecNo(), NumberOf(8));

  ASSERT_TRUE(other_->SetToRecNo(2));
  cursor_->SetToCursor(*other_);
  EXPECT_EQ(CurrentId(), 2);

  // The other cursor's record is no longer in the table, or outside this
  // cursor's range.
  ASSERT_TRUE(cursor_->SetToRecNo(5));
  Delete(5);
  try {
    other_->SetToCursor(*cursor_);
    ADD_FAILURE() << "no error";
  } catch (const EKORVEXEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), KORVEX_RECNOTFOUND);
    EXPECT_EQ(e.ErrorTableName(), "people");
  }
  const std::vector<uint8_t> from = BookmarkOf(1), to = BookmarkOf(3);
  cursor_->SetRange(true, from.data(), 0, to.data(), 0);
  ASSERT_TRUE(other_->SetToRecNo(7));
  try {
    cursor_->SetToCursor(*other_);
    ADD_FAILURE() << "no error";
  } catch (const EKORVEXEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), KORVEX_RECNOTFOUND);
  }
}

TEST_F(BookmarkTest, SyncPositionReappliesTheClientsPositionOnlyWhenOutOfStep) {
  MakeTable(10);
  ASSERT_TRUE(cursor_->SetToRecNo(3));
  EXPECT_TRUE(cursor_->PositionSynced());
  // In step: the client's position is taken as the cursor's own.
  cursor_->SyncPosition(BookmarkOf(7).data(), false, false);
  EXPECT_EQ(CurrentId(), 3);

  cursor_->SetPositionSynced(false);
  cursor_->SyncPosition(BookmarkOf(7).data(), false, false);
  EXPECT_TRUE(cursor_->PositionSynced());
  EXPECT_EQ(CurrentId(), 7);
  EXPECT_FALSE(cursor_->Bof());

  // The same record, but the client stood at the end after it.
  cursor_->SetPositionSynced(false);
  cursor_->SyncPosition(BookmarkOf(7).data(), false, true);
  EXPECT_EQ(CurrentId(), 7);
  EXPECT_TRUE(cursor_->Eof());

  // A client at the first record with BOF: the flags go along.
  cursor_->SetPositionSynced(false);
  cursor_->SyncPosition(BookmarkOf(1).data(), true, false);
  EXPECT_EQ(CurrentId(), 1);
  EXPECT_TRUE(cursor_->Bof());
  EXPECT_FALSE(cursor_->Eof());

  // The mark is set again also when positioning fails.
  cursor_->SetPositionSynced(false);
  // (The index file loses its pages behind the cache's back.)
  cursor_->ResetTableCaches(true, false, false);
  std::filesystem::resize_file(dir_.File("people.idx"), kIndexFileHeaderSize);
  EXPECT_THROW(cursor_->SyncPosition(BookmarkOf(9).data(), false, false), EKORVEXEngineError);
  EXPECT_TRUE(cursor_->PositionSynced());
}

// Under strict change detection the read bracket holds the table's read
// lock: a SetToCursor that fails gives it back, so another user can write.
TEST_F(BookmarkTest, AFailedSetToCursorEndsItsReadBracket) {
  session_->SetStrictChangeDetection(true);
  MakeTable(5);
  other_ = OpenPeople();
  ASSERT_TRUE(cursor_->SetToRecNo(3));
  Delete(3);
  EXPECT_THROW(other_->SetToCursor(*cursor_), EKORVEXEngineError);

  TDataSession& session = engine_.CreateSession();
  session.SetLockRetryCount(0);
  session.SetLockWaitTime(0);
  auto writer = OpenPeople(&session.OpenDirectory("db", dir_.path(), true, false, false));
  std::vector<uint8_t> record = testing::PersonRecord(*writer, 6, Name(6));
  writer->AppendRecord(record.data(), true, true, false, false, false);
  EXPECT_EQ(writer->GetTableRecordCount(), 5);
}

}  // namespace
}  // namespace korvex
