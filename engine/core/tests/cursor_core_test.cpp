// The cursor as an object of its database: creation and registration,
// names, opening and closing through the shared table, the guards, the
// callbacks and the small services.
#include "engine/core/tests/cursor_core_fixture.h"

#include <filesystem>
#include <fstream>

namespace korvex {
namespace {

using testing::AppendPerson;
using testing::CursorFixture;
using testing::RaisedCode;

// Adds nothing to the shared fixture, so each test that needs the people table calls CreatePeople
// itself, and a cursor counts in the database's CursorCount from its making to its destruction,
// open or not.
class CursorCore : public CursorFixture {};

// SetTableName drops the folder, with either kind of slash, and a .dat ending in any letter case.
// It keeps the case of the name itself, keeps other endings such as .txt, and cuts the rest to 60
// characters: the last case goes in with 64 and loses "g123".
TEST_F(CursorCore, NamesAreBareKeysAndFixedWhileOpen) {
  struct Case {
    const char* given;
    const char* stored;
  } const cases[] = {
      {"people", "people"},
      {"/some/folder/people.dat", "people"},
      {"C:\\data\\People.DAT", "People"},
      {"people.txt", "people.txt"},
      {"a123456789b123456789c123456789d123456789e123456789f123456789g123", "a123456789b123456789c123456789d123456789e123456789f123456789"},
  };
  TDataCursor cursor(*database_, false);
  // One cursor can take all the names in turn because it has not been opened yet. The display name
  // is checked too, as it follows the table name until it is set by itself.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    cursor.SetTableName(c.given);
    EXPECT_EQ(cursor.TableName(), c.stored);
    EXPECT_EQ(cursor.GetDisplayName(), c.stored);
  }
  // A display name goes through the same stripping as a table name.
  cursor.SetDisplayName("/x/Shown.dat");
  EXPECT_EQ(cursor.GetDisplayName(), "Shown");

  CreatePeople();
  cursor.SetTableName("people");
  cursor.OpenCursor();
  // The refusal must come before the name changes: an open cursor whose name no longer matched its
  // table would be the result otherwise.
  EXPECT_EQ(RaisedCode([&] { cursor.SetTableName("other"); }), KORVEX_TABLEOPEN);
  EXPECT_EQ(cursor.TableName(), "people");
  EXPECT_EQ(RaisedCode([&] { cursor.CheckClosed(); }), KORVEX_TABLEOPEN);
  cursor.CloseCursor();
  cursor.SetTableName("other");
  EXPECT_EQ(cursor.TableName(), "other");
}

TEST_F(CursorCore, OpenShares_CloseReleases_DestroyUnregisters) {
  CreatePeople();
  auto first = OpenPeople();
  auto second = OpenPeople();
  EXPECT_EQ(database_->CursorCount(), 2u);
  ASSERT_TRUE(first->IsOpen());
  // Compared by address: both cursors must work on one table object, whose open count then tells
  // when the last of them lets go.
  EXPECT_EQ(&first->Table(), &second->Table());
  EXPECT_EQ(first->Table().OpenCount(), 2);
  EXPECT_EQ(first->FieldCount(), 2);
  EXPECT_EQ(first->RecordSize(), first->Table().DataFile().RecordSize());
  // Both ends hold at once because the table has no records yet.
  EXPECT_TRUE(first->Bof() && first->Eof());

  // Field origins: table.field, the number, the database folder.
  const TFieldDesc& name = first->FieldDescs()[1];
  EXPECT_EQ(DecodeShortText(&name.Bytes()[kFieldDescOriginOffset], 100), "people.NAME");
  // The list is indexed from 0 but fields are numbered from 1, so the entry at index 1 carries the
  // origin number 2.
  EXPECT_EQ(varnis::platform::DecodeFixed16(&name.Bytes()[kFieldDescOriginNumberOffset]), 2);
  EXPECT_EQ(DecodeShortText(&name.Bytes()[kFieldDescOriginDatabaseOffset], 100), database_->Directory());

  first->CloseCursor();
  first->CloseCursor();  // nothing when closed
  EXPECT_FALSE(first->IsOpen());
  // The count went from 2 to 1 although the first cursor was closed twice. A second close that
  // counted again would have taken the table away from the other cursor.
  EXPECT_EQ(second->Table().OpenCount(), 1);
  second.reset();
  // The first cursor is closed but still registered; only its destruction takes it off the
  // database's list.
  EXPECT_EQ(database_->CursorCount(), 1u);
  EXPECT_EQ(database_->FindTable("people"), nullptr);  // the last close freed it
  first.reset();
  EXPECT_EQ(database_->CursorCount(), 0u);
}

TEST_F(CursorCore, AFailedOpenLeavesTheCursorClosedAndTheTableFree) {
  TDataCursor cursor(*database_, false);
  cursor.SetTableName("missing");
  // RaisedCode gives 0 when nothing is raised, so this asks for some error without fixing which
  // one.
  EXPECT_NE(RaisedCode([&] { cursor.OpenCursor(); }), 0);
  EXPECT_FALSE(cursor.IsOpen());
  EXPECT_EQ(database_->FindTable("missing"), nullptr);

  // An exclusive open of a table another cursor has open: refused, and
  // the other cursor's table stays as it was.
  CreatePeople();
  auto open = OpenPeople();
  TDataCursor exclusive(*database_, false);
  exclusive.SetTableName("people");
  exclusive.Modes.Exclusive = true;
  EXPECT_EQ(RaisedCode([&] { exclusive.OpenCursor(); }), KORVEX_OSEACCES);
  EXPECT_FALSE(exclusive.IsOpen());
  // Still 1: the refused open must not leave its own count behind, or the table would outlive its
  // last real user.
  EXPECT_EQ(open->Table().OpenCount(), 1);
}

TEST_F(CursorCore, GuardsRefuseWithTheirCodes) {
  CreatePeople();
  auto shared = OpenPeople();
  auto exclusive = std::make_unique<TDataCursor>(*database_, false);
  EXPECT_EQ(RaisedCode([&] { shared->CheckExclusive(); }), KORVEX_NEEDEXCLACCESS);
  EXPECT_EQ(RaisedCode([&] { shared->CheckWritable(); }), 0);
  // The mode is changed on a cursor that is already open, which shows that CheckWritable looks at
  // it on each call and not just at the open.
  shared->Modes.ReadOnly = true;
  EXPECT_EQ(RaisedCode([&] { shared->CheckWritable(); }), KORVEX_OSEACCES);
  // The shared cursor has to go first, since an exclusive open is refused while another cursor has
  // the table open.
  shared.reset();
  auto alone = OpenPeople(nullptr, true);
  EXPECT_EQ(RaisedCode([&] { alone->CheckExclusive(); }), 0);
  EXPECT_TRUE(alone->NeedsNoLocks());

  // A pending transaction is committed before a table operation.
  alone.reset();
  auto cursor = OpenPeople();
  database_->StartTransaction(false, nullptr);
  AppendPerson(*cursor, 1, "Ann");
  cursor->CommitPendingTransaction();
  EXPECT_FALSE(database_->InTransaction());
  // The same call on the same cursor now has to do nothing; the flag alone makes the difference.
  cursor->Modes.ResultCursor = true;
  database_->StartTransaction(false, nullptr);
  cursor->CommitPendingTransaction();
  EXPECT_TRUE(database_->InTransaction());  // a result cursor leaves it
  // The cursor left this transaction pending, so the test ends it itself before the cursor and the
  // fixture go.
  database_->Rollback();
}

TEST_F(CursorCore, ATableWhoseIndexFileIsMissingOpensWithTheDefaultPrimaryIndexRebuilt) {
  CreatePeople();
  {
    // The inner block closes the only cursor, which frees the shared table. The open after the
    // removal therefore has to go to the files and cannot use an index still in memory.
    auto cursor = OpenPeople();
    for (int i = 1; i <= 30; ++i) AppendPerson(*cursor, i, "P" + std::to_string(i));
  }
  std::filesystem::remove(dir_.path() + "/people.idx");
  auto cursor = OpenPeople();
  TIndexFile& index = cursor->Table().IndexFile();
  EXPECT_EQ(index.GetIndexCount(), 0);  // no secondary index any more
  EXPECT_TRUE(index.HasDefaultPrimary());
  EXPECT_EQ(cursor->GetRecordCount(), 30);
  std::vector<uint8_t> record(cursor->RecordSize());
  // The ids come back in ascending order under the rebuilt index, and the EOF after the thirtieth
  // shows that no record was entered twice.
  for (int i = 1; i <= 30; ++i) {
    ASSERT_EQ(cursor->GetNextRecord(record.data()), 0);
    EXPECT_EQ(testing::PersonId(record.data()), i);
  }
  EXPECT_EQ(cursor->GetNextRecord(record.data()), KORVEX_EOF);
  EXPECT_TRUE(std::filesystem::exists(dir_.path() + "/people.idx"));
}

TEST_F(CursorCore, ARebuildThatFailsLeavesNoHalfIndexAndIsDoneAgainAtTheNextOpen) {
  CreatePeople();
  {
    auto cursor = OpenPeople();
    for (int i = 1; i <= 40; ++i) AppendPerson(*cursor, i, "P" + std::to_string(i));
  }
  // The last records cannot be read: the rebuild fails on them.
  const std::string data = dir_.path() + "/people.dat";
  const auto size = std::filesystem::file_size(data);
  // The tail is saved before the file is cut, so that the very same bytes can be put back for the
  // second open.
  const std::string tail = varnis::testing::ReadFileBytes(data).substr(size - 100);
  std::filesystem::resize_file(data, size - 100);
  std::filesystem::remove(dir_.path() + "/people.idx");
  {
    TDataCursor cursor(*database_, false);
    cursor.SetTableName("people");
    EXPECT_NE(RaisedCode([&] { cursor.OpenCursor(); }), 0);
    EXPECT_FALSE(cursor.IsOpen());
  }
  EXPECT_EQ(database_->FindTable("people"), nullptr);
  // The index file holds its header alone: no page of a half-built tree.
  EXPECT_EQ(std::filesystem::file_size(dir_.path() + "/people.idx"), static_cast<uintmax_t>(kIndexFileHeaderSize));

  {
    std::ofstream out(data, std::ios::app | std::ios::binary);
    out << tail;
  }
  // The index file exists this time but holds no tree, and the open must still rebuild it instead
  // of taking it for an empty index.
  auto cursor = OpenPeople();
  EXPECT_EQ(cursor->GetRecordCount(), 40);
  std::vector<uint8_t> record(cursor->RecordSize());
  // Counts the records and is also the id expected next: the first must be 1, the second 2. The
  // check for 40 after the loop catches a walk that stops early.
  int count = 0;
  while (cursor->GetNextRecord(record.data()) == 0) EXPECT_EQ(testing::PersonId(record.data()), ++count);
  EXPECT_EQ(count, 40);
}

TEST_F(CursorCore, AnExclusiveCursorsChangesReachTheDiskAtClose) {
  CreatePeople();
  // Reads the record count from the file's own header, past the cursor's buffers, so it shows what
  // has been written and not what the cursor believes.
  const auto countOnDisk = [this] {
    const std::string bytes = varnis::testing::ReadFileBytes(dir_.path() + "/people.dat");
    return varnis::platform::DecodeFixed32(reinterpret_cast<const uint8_t*>(bytes.data()) + kDataRecordCountOffset);
  };
  auto cursor = OpenPeople(nullptr, true);
  AppendPerson(*cursor, 1, "Ann");
  cursor->FlushBuffers(true, false, true, true, false);
  cursor->FlushOSBuffers();
  // Neither flush call brings the new record's count to the file for an exclusive cursor; the
  // close does.
  EXPECT_EQ(countOnDisk(), 0u);
  cursor->CloseCursor();
  EXPECT_EQ(countOnDisk(), 1u);

  cursor = OpenPeople();
  AppendPerson(*cursor, 2, "Bob");  // a shared cursor writes at once
  EXPECT_EQ(countOnDisk(), 2u);
}

TEST_F(CursorCore, ReadsThatMissTheCacheInsideATransactionKeepItsChanges) {
  CreatePeople();
  {
    auto cursor = OpenPeople();
    for (int i = 1; i <= 300; ++i) AppendPerson(*cursor, i, "P" + std::to_string(i));
  }
  auto cursor = OpenPeople();  // a new shared table: nothing cached
  database_->StartTransaction(false, nullptr);
  // This change is held by the open transaction while the walk below loads the 300 older records
  // from the file. A total of 300 instead of 301 would mean that loading them pushed the new one
  // out.
  AppendPerson(*cursor, 301, "New");
  std::vector<uint8_t> record(cursor->RecordSize());
  cursor->SetToBegin();
  int count = 0;
  while (cursor->GetNextRecord(record.data()) == 0) ++count;
  EXPECT_EQ(count, 301);
  database_->Commit(false, true);
  // Reset before the next open, because the right side of the assignment runs first: the new
  // cursor would otherwise share the table still in memory and prove nothing about the files.
  cursor.reset();
  cursor = OpenPeople();
  EXPECT_EQ(cursor->GetRecordCount(), 301);
}

// ---- Callbacks ---------------------------------------------------------------------------

struct Calls {
  std::vector<std::string> seen;
};

TEST_F(CursorCore, CallbacksReachTheirContextAndNothingHappensUnassigned) {
  TDataCursor cursor(*database_, false);
  // The start values are the opposite of what the callback sets later, so both an unwanted change
  // here and a lost answer there would show.
  bool continueOn = true, stopAsking = false;
  cursor.DoDataLost(TDataLostCause::dlKeyViolation, "x", continueOn, stopAsking);
  EXPECT_TRUE(continueOn);
  EXPECT_FALSE(stopAsking);
  cursor.DoProgress(5);
  cursor.DoLog("nobody listens");

  Calls calls, moved;
  // The routines capture nothing and reach their data only through the context pointer, which must
  // outlive its use by the cursor.
  cursor.SetProgressCallback(&calls, [](void* c, int32_t p) {
    static_cast<Calls*>(c)->seen.push_back("progress " + std::to_string(p));
  });
  cursor.SetLogCallback(&calls, [](void* c, const std::string& t) { static_cast<Calls*>(c)->seen.push_back(t); });
  cursor.SetDataLostCallback(&calls, [](void* c, TDataLostCause cause, const std::string& t, bool& go, bool& stop) {
    static_cast<Calls*>(c)->seen.push_back("lost " + std::to_string(int(cause)) + " " + t);
    go = false;
    stop = true;
  });
  cursor.SetSteppedProgressCallback(&calls, [](void* c, const std::string& step, int32_t p) {
    static_cast<Calls*>(c)->seen.push_back(step + " " + std::to_string(p));
  });
  cursor.DoProgress(40);
  cursor.DoLog("logged");
  cursor.DoSteppedProgress("Step", 7);
  cursor.DoDataLost(TDataLostCause::dlFieldConversion, "ctx", continueOn, stopAsking);
  EXPECT_FALSE(continueOn);
  EXPECT_TRUE(stopAsking);
  EXPECT_EQ(calls.seen, (std::vector<std::string>{"progress 40", "logged", "Step 7", "lost 4 ctx"}));

  // Swaps the context of the routines already assigned and keeps the routines. One assigned
  // afterwards brings its own context, as the stream-load routine below does with calls.
  cursor.SetCallbackThread(&moved);
  cursor.DoProgress(1);
  cursor.DoLog("after");
  EXPECT_EQ(moved.seen, (std::vector<std::string>{"progress 1", "after"}));

  // The stream-load error: the answer starts at 0 and stays so when the
  // routine leaves it.
  uint8_t answer = 9;
  cursor.AskStreamLoadError(3, nullptr, answer, false, 1, nullptr, nullptr);
  EXPECT_EQ(answer, 0);
  cursor.SetStreamLoadErrorCallback(&calls, [](void* c, int32_t n, uint16_t, const uint8_t*, uint8_t*,
                                               const std::exception*, uint8_t kind, bool retried, uint8_t&) {
    static_cast<Calls*>(c)->seen.push_back("load " + std::to_string(n) + " " + std::to_string(kind) +
                                           (retried ? " again" : ""));
  });
  answer = 9;
  cursor.AskStreamLoadError(12, nullptr, answer, true, 2, nullptr, nullptr);
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(calls.seen.back(), "load 12 2 again");
}

// The count is the part of the size not yet covered, divided by 494 and rounded up, but at least
// 1. So 495 bytes take 2 blocks, 1482 bytes with 494 covered take 988 / 494 = 2, and 10 bytes with
// 20 covered still take 1.
TEST_F(CursorCore, BlobBlocksForASizeRoundUpByTheBlocksDataPart) {
  CreatePeople();
  auto cursor = OpenPeople();
  const int64_t part = cursor->GetBlobBlockDataSize();  // 512 - 18
  ASSERT_EQ(part, 494);
  struct Case {
    int64_t size, covered;
    int32_t blocks;
  } const cases[] = {
      {0, 0, 1}, {10, 10, 1}, {10, 20, 1}, {part, 0, 1}, {part + 1, 0, 2}, {3 * part, 0, 3}, {3 * part, part, 2},
  };
  for (const Case& c : cases)
    EXPECT_EQ(cursor->BlocksForBlobSize(c.size, c.covered), c.blocks) << c.size << " " << c.covered;
  EXPECT_EQ(cursor->GetBlobReadAheadCount(10), 1);
  EXPECT_GT(cursor->GetTableSize(), 0u);
  EXPECT_EQ(cursor->GetTableSize(), cursor->GetDataFileSize() + cursor->GetIndexFileSize());
}

}  // namespace
}  // namespace korvex
