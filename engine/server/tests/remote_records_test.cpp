// The remote cursor's record writes, locks, semaphores, flushes and table
// facts against the loopback server, compared with the same operations on
// the local twin; locks held by another remote session of the server.
#include "engine/server/tests/remote_engine_fixture.h"

#include "engine/core/data_file.h"
#include "engine/support/engine_error.h"
#include "platform/core/byte_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace korvex::testing {
namespace {

// The table as a cursor walks it: physical number, id and name per record.
struct Row {
  // Comparing the physical number as well makes the tests notice a record that has the right
  // contents but sits in another slot.
  int32_t physical = 0;
  int32_t id = 0;
  std::string name;
  bool operator==(const Row&) const = default;
};

// Walks the cursor to its end, so a caller that needs a current record has to seek again
// afterwards.
std::vector<Row> Rows(TDataCursor& cursor) {
  std::vector<Row> rows;
  std::vector<uint8_t> record(cursor.RecordSize(), 0);
  cursor.SetToBegin();
  while (cursor.GetNextRecord(record.data()) == TDataCursor::kRecordDelivered)
    rows.push_back({cursor.GetPhysicalRecNo(), PersonId(record.data()), PersonName(record.data())});
  return rows;
}

// Positions on the record with `id` (physical order) and reads it.
std::vector<uint8_t> SeekId(TDataCursor& cursor, int32_t id, bool lock) {
  std::vector<uint8_t> record(cursor.RecordSize(), 0);
  cursor.SetToBegin();
  while (cursor.GetNextRecord(record.data()) == TDataCursor::kRecordDelivered) {
    if (PersonId(record.data()) == id) {
      // The walk reads without a lock; this second read of the same record takes it when asked. A
      // locked read starts an edit, which the caller ends with ModifyRecord or CancelRecord.
      EXPECT_EQ(cursor.GetCurrentRecord(record.data(), lock), TDataCursor::kRecordDelivered);
      return record;
    }
  }
  // The failure does not stop the caller, which goes on with whatever the buffer holds.
  ADD_FAILURE() << "no record " << id;
  return record;
}

// A named operation on a cursor, run on the remote one and the local twin.
template <typename Result>
struct Step {
  const char* name;
  std::function<Result(TDataCursor&)> run;
};

class RemoteRecords : public RemoteEngineFixture {
 protected:
  // A second remote session of the same server user, as another client:
  // it sees the first one's writes at once (strict change detection) and
  // gives up a lock at its first refusal.
  TDataDirectory& SecondClient() {
    TDataSession& other = AnotherWorker();
    other.SetStrictChangeDetection(true);
    other.SetLockRetryCount(1);
    other.SetLockWaitTime(1);
    return other.OpenDirectory("Data", "", false, false, false);
  }
};

TEST_F(RemoteRecords, WritesLeaveTheTableAsTheLocalTwin) {
  Cursors c = OpenBoth("people");
  // The order matters: each step works on the table the former ones left, and the last append
  // needs the slot freed by the delete before it.
  const std::vector<Step<void>> steps = {
      {"append repositioned",
       [](TDataCursor& cursor) {
         std::vector<uint8_t> record = PersonRecord(cursor, 40, "Added");
         cursor.AppendRecord(record.data(), true, true, false, false, false);
         // The buffer names the new record, and the cursor stands on it.
         EXPECT_EQ(TDataCursor::GetRecordNo(record.data()), cursor.GetPhysicalRecNo());
         EXPECT_EQ(PersonId(SeekId(cursor, 40, false).data()), 40);
       }},
      {"append in place",
       [](TDataCursor& cursor) {
         std::vector<uint8_t> record = PersonRecord(cursor, 41, "Kept");
         cursor.AppendRecord(record.data(), false, true, false, false, false);
       }},
      {"edit",
       [](TDataCursor& cursor) {
         // The locked read starts the edit that ModifyRecord posts. Without it the post is
         // refused, as the next test shows.
         std::vector<uint8_t> record = SeekId(cursor, 3, true);
         std::vector<uint8_t> changed = PersonRecord(cursor, 3, "Renamed");
         // PersonRecord builds a new buffer, so these bytes have to come over from the record that
         // was read.
         std::copy_n(record.begin(), 5, changed.begin());  // the record's number
         cursor.ModifyRecord(changed.data(), true, true, false);
       }},
      {"edit cancelled",
       [](TDataCursor& cursor) {
         SeekId(cursor, 4, true);
         cursor.CancelRecord();
       }},
      {"delete",
       [](TDataCursor& cursor) {
         // Read without a lock: the delete goes by the unchanged copy in the buffer.
         std::vector<uint8_t> record = SeekId(cursor, 5, false);
         cursor.DeleteRecord(record.data(), true);
       }},
      {"append into the deleted slot",
       [](TDataCursor& cursor) {
         std::vector<uint8_t> record = PersonRecord(cursor, 42, "Reused");
         cursor.AppendRecord(record.data(), true, true, false, false, false);
       }},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.run(*c.remote);
    step.run(*c.local);
    // Compared after each step, so a difference is reported under the step that caused it.
    EXPECT_EQ(Rows(*c.remote), Rows(*c.local));
    EXPECT_EQ(c.remote->GetRecordCount(), c.local->GetRecordCount());
  }
  // Another cursor of the server sees the writes too.
  Cursors again = OpenBoth("people");
  EXPECT_EQ(Rows(*again.remote), Rows(*again.local));
}

TEST_F(RemoteRecords, RefusedWritesComeWithTheLocalCodes) {
  Cursors c = OpenBoth("people");
  struct Case {
    const char* name;
    uint16_t code;
    std::function<void(TDataCursor&)> run;
  };
  const std::vector<Case> cases = {
      {"delete of a record changed since it was read", KORVEX_KEYORRECDELETED,
       [](TDataCursor& cursor) {
         std::vector<uint8_t> record = SeekId(cursor, 6, false);
         // A single changed hash bit is enough for the copy to no longer match the stored record.
         record[kRecordHashOffset] ^= 0x20;
         cursor.DeleteRecord(record.data(), true);
       }},
      {"delete without a current record", KORVEX_NOCURRREC,
       [](TDataCursor& cursor) {
         std::vector<uint8_t> record = PersonRecord(cursor, 6, "P94");
         // Stands before the first record, so there is no current one to delete.
         cursor.SetToBegin();
         cursor.DeleteRecord(record.data(), true);
       }},
      {"post of an edit never started", KORVEX_KEYORRECDELETED,
       [](TDataCursor& cursor) {
         // No lock is asked for, so no edit is open when the changed buffer is posted.
         std::vector<uint8_t> record = SeekId(cursor, 6, false);
         record[kIdOffset + 1] = 99;
         cursor.ModifyRecord(record.data(), true, true, false);
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const uint16_t local = CodeOf([&] { k.run(*c.local); });
    // The local code is held against the expected one first, then the remote code against the
    // local one, so both sides agreeing on a wrong code still fails.
    EXPECT_EQ(local, k.code);
    EXPECT_EQ(CodeOf([&] { k.run(*c.remote); }), local);
    EXPECT_EQ(Rows(*c.remote), Rows(*c.local));
  }
}

TEST_F(RemoteRecords, AnEditsLockKeepsAnotherClientOutUntilPostOrCancel) {
  TDataDirectory& second = SecondClient();
  Cursors c = OpenBoth("people");
  TDataCursor other(second, false);
  other.SetTableName("people");
  other.OpenCursor();
  struct Case {
    const char* name;
    std::function<void()> end;  // ends the first client's edit
  };
  const std::vector<Case> cases = {
      {"cancel", [&] { c.remote->CancelRecord(); }},
      {"post",
       [&] {
         std::vector<uint8_t> record(c.remote->RecordSize(), 0);
         // The edit's lock is already held from SeekId, so this read asks for none. A failed
         // ASSERT_EQ leaves only this lambda, not the test.
         ASSERT_EQ(c.remote->GetCurrentRecord(record.data(), false), TDataCursor::kRecordDelivered);
         record[kNameOffset + 1] = 'Q';
         c.remote->ModifyRecord(record.data(), true, true, false);
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Opens the first client's edit; its lock on record 7 lasts until k.end().
    SeekId(*c.remote, 7, true);
    EXPECT_EQ(CodeOf([&] { SeekId(other, 7, true); }), KORVEX_RECLOCKFAILED);
    // Another record is free.
    SeekId(other, 8, true);
    // Gives the lock on record 8 back, so none is carried into the next case.
    other.CancelRecord();
    k.end();
    // A lock still held by the first client would raise an error here. The cancel after it frees
    // record 7 for the next case.
    SeekId(other, 7, true);
    other.CancelRecord();
  }
  // The second client reads the name posted by the first one.
  EXPECT_EQ(PersonName(SeekId(other, 7, false).data())[0], 'Q');
}

// Packed values of the people table: each field's has-value byte and value.
std::vector<uint8_t> Packed(int32_t id, const std::string& name) {
  // Byte 0 flags the ID, bytes 1 to 4 hold it, byte 5 flags the name, and the name starts at byte
  // 6: "Block" fills bytes 6 to 10 and the rest stays zero. The name may have at most kNameSize
  // characters, since the copy goes by its length alone.
  std::vector<uint8_t> packed(1 + 4 + 1 + kNameSize, 0);
  packed[0] = 1;
  varnis::platform::EncodeFixed32(packed.data() + 1, static_cast<uint32_t>(id));
  packed[5] = 1;
  std::copy(name.begin(), name.end(), packed.begin() + 6);
  return packed;
}

// What a block write gave back.
struct BlockResult {
  // Holds the buffers handed to the block call as well as its count, so comparing two results also
  // compares what the call wrote into them.
  uint32_t count = 0;
  std::vector<uint8_t> records;
  std::vector<uint8_t> bookmarks;
  bool operator==(const BlockResult&) const = default;
};

TEST_F(RemoteRecords, BlockWritesReportAsTheLocalTwin) {
  Cursors c = OpenBoth("people");
  // The caller's copy and bookmark of the record with `id`.
  const auto copyOf = [](TDataCursor& cursor, int32_t id) {
    BlockResult r;
    r.records = SeekId(cursor, id, false);
    r.bookmarks.assign(cursor.GetBookmarkSize(), 0);
    // SeekId has left the cursor on the record, which is what the bookmark is taken from.
    cursor.GetBookmark(r.bookmarks.data());
    return r;
  };
  const std::vector<Step<BlockResult>> steps = {
      {"add",
       [](TDataCursor& cursor) {
         BlockResult r{0, std::vector<uint8_t>(cursor.RecordSize(), 0),
                       std::vector<uint8_t>(cursor.GetBookmarkSize(), 0)};
         cursor.AddRecordBlock(r.count, Packed(60, "Block"), r.bookmarks.data(), r.records.data());
         return r;
       }},
      {"update",
       [&](TDataCursor& cursor) {
         BlockResult r = copyOf(cursor, 3);
         // The new values replace the ID too: record 3 becomes 33, and is found through its
         // bookmark and copy, not through the ID in the values.
         cursor.UpdateRecordBlock(r.count, Packed(33, "Updated"), r.bookmarks.data(), r.records.data());
         return r;
       }},
      {"update of a record changed since it was read",
       [&](TDataCursor& cursor) {
         BlockResult r = copyOf(cursor, 6);
         r.records[kRecordHashOffset] ^= 1;
         cursor.UpdateRecordBlock(r.count, Packed(66, "Late"), r.bookmarks.data(), r.records.data());
         return r;
       }},
      {"delete of two, one gone meanwhile",
       [&](TDataCursor& cursor) {
         // Both copies are taken while both records still exist, so the one of record 5 is out of
         // date once it is deleted. Record 5 has to be sought last, because the cursor must stand
         // on it for the delete.
         BlockResult four = copyOf(cursor, 4);
         BlockResult five = copyOf(cursor, 5);
         cursor.DeleteRecord(five.records.data(), true);
         BlockResult r;
         r.records = four.records;
         // A block is its records back to back, with the bookmarks in the same order: item 0 is
         // record 4, item 1 the deleted record 5.
         r.records.insert(r.records.end(), five.records.begin(), five.records.end());
         r.bookmarks = four.bookmarks;
         r.bookmarks.insert(r.bookmarks.end(), five.bookmarks.begin(), five.bookmarks.end());
         cursor.DeleteRecordBlock(2, r.count, r.bookmarks.data(), r.records.data());
         return r;
       }},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    const BlockResult remote = step.run(*c.remote);
    const BlockResult local = step.run(*c.local);
    EXPECT_EQ(remote, local);
    EXPECT_EQ(Rows(*c.remote), Rows(*c.local));
  }
}

TEST_F(RemoteRecords, BlockReadsAndRefreshesGiveTheLocalTwinsRecords) {
  struct Read {
    uint16_t result = 0;
    // Goes in as the number of records asked for and comes back as the number delivered.
    uint32_t n = 0;
    std::vector<uint8_t> records;
    std::vector<uint8_t> bookmarks;
    int32_t recNo = 0;
    bool operator==(const Read&) const = default;
  };
  // Bookmark of the record with id 7 on either side (the same bytes).
  std::vector<uint8_t> seven;
  struct ReadStep {
    const char* name;
    uint32_t n;
    std::function<uint16_t(TDataCursor&, Read&)> run;
  };
  // The steps run in this order on one cursor, so "next" and "prior" start from where the step
  // before left it.
  const std::vector<ReadStep> steps = {
      {"first", 3, [](TDataCursor& k, Read& r) { return k.ReadFirstRecordBlock(r.n, r.records.data(), r.bookmarks.data()); }},
      {"next", 3, [](TDataCursor& k, Read& r) { return k.ReadNextRecordBlock(r.n, r.records.data(), r.bookmarks.data()); }},
      {"prior", 2, [](TDataCursor& k, Read& r) { return k.ReadPriorRecordBlock(r.n, r.records.data(), r.bookmarks.data()); }},
      {"last", 4, [](TDataCursor& k, Read& r) { return k.ReadLastRecordBlock(r.n, r.records.data(), r.bookmarks.data()); }},
      {"absolute", 3,
       [](TDataCursor& k, Read& r) { return k.ReadAbsoluteRecordBlock(5, r.n, r.records.data(), r.bookmarks.data()); }},
      {"from a bookmark", 3,
       [&](TDataCursor& k, Read& r) {
         // Captured by reference, because the bookmark is filled in anew for each setup, after
         // this list is built.
         return k.ReadBookmarkRecordBlock(2, seven.data(), true, r.n, r.records.data(), r.bookmarks.data());
       }},
      {"next beyond the end", 40,
       [](TDataCursor& k, Read& r) { return k.ReadNextRecordBlock(r.n, r.records.data(), r.bookmarks.data()); }},
      {"refresh", 0,
       [](TDataCursor& k, Read& r) {
         // Two records read first, then the first one changed meanwhile.
         r.n = 2;
         // The step asks for 0 records, so the loop below hands over empty buffers; room for the
         // two records is made here.
         r.records.assign(2 * k.RecordSize(), 0);
         r.bookmarks.assign(2 * k.GetBookmarkSize(), 0);
         k.ReadFirstRecordBlock(r.n, r.records.data(), r.bookmarks.data());
         // Changes the caller's copy, not the table, so the refresh meets a record that differs
         // from the stored one.
         r.records[kNameOffset + 1] = '#';
         k.RefreshRecordBlock(r.n, r.records.data(), r.bookmarks.data());
         return uint16_t{0};
       }},
  };
  // The table in its primary order, and in the name order within a range
  // of names (IDs 4 to 9).
  const std::function<void(TDataCursor&)> setups[] = {
      [](TDataCursor&) {},
      [](TDataCursor& k) {
        // The index is chosen before the range, since the bounds are names. Names run against the
        // IDs: "P91" belongs to ID 9 and "P96" to ID 4.
        k.SetIndexName("ByName");
        const std::vector<uint8_t> low = PersonRecord(k, 0, "P91");
        const std::vector<uint8_t> high = PersonRecord(k, 0, "P96");
        k.SetRange(false, low.data(), 1, high.data(), 1);
      },
  };
  for (const auto& setup : setups) {
    SCOPED_TRACE(&setup == &setups[0] ? "primary order" : "names in a range");
    // New cursors for each setup, so neither index, range nor position carries over.
    Cursors c = OpenBoth("people");
    setup(*c.remote);
    setup(*c.local);
    // Done after the setup, so the bookmark is taken in the order the steps use. ID 7 has to lie
    // within the range, or the walk would not find it.
    SeekId(*c.local, 7, false);
    seven.assign(c.local->GetBookmarkSize(), 0);
    c.local->GetBookmark(seven.data());
    for (const auto& step : steps) {
      SCOPED_TRACE(step.name);
      Read seen[2];
      TDataCursor* cursors[2] = {c.remote.get(), c.local.get()};
      for (int side = 0; side < 2; ++side) {
        Read& r = seen[side];
        r.n = step.n;
        // The filler makes bytes that a call leaves unwritten on one side only show up as a
        // difference.
        r.records.assign(step.n * cursors[side]->RecordSize(), 0xEE);
        r.bookmarks.assign(step.n * cursors[side]->GetBookmarkSize(), 0xEE);
        r.result = step.run(*cursors[side], r);
        // Cuts the buffers to the records delivered, so the unused room behind them is not
        // compared. If 40 were asked for and 4 came, 4 remain.
        r.records.resize(r.n * cursors[side]->RecordSize());
        r.bookmarks.resize(r.n * cursors[side]->GetBookmarkSize());
        // Also checks that the block read left both cursors at the same logical position.
        r.recNo = cursors[side]->GetRecNo();
      }
      EXPECT_EQ(seen[0], seen[1]);
      // Two empty results would be equal as well, so each step must deliver something.
      EXPECT_GT(seen[0].n, 0u);
    }
  }
}

TEST_F(RemoteRecords, TableLocksAndSemaphoresAreTheServersOwn) {
  TDataDirectory& second = SecondClient();
  Cursors c = OpenBoth("people");
  TDataCursor other(second, false);
  other.SetTableName("people");
  other.OpenCursor();

  c.remote->LockTable();
  EXPECT_EQ(CodeOf([&] { other.LockTable(); }), KORVEX_LOCKED);
  c.remote->UnlockTable();
  // Succeeds only because the first client has let go; a refusal would raise an error and fail the
  // test.
  other.LockTable();
  other.UnlockTable();

  struct Case {
    int32_t number;
    bool first;   // the first client's lock
    bool second;  // then the other client's
  };
  // The valid numbers are checked at their edges: 1024 is accepted, while 0 and 1025 are refused
  // by returning false, not by an error.
  for (const Case& k : {Case{5, true, false}, Case{1024, true, false}, Case{0, false, false}, Case{1025, false, false}}) {
    SCOPED_TRACE(k.number);
    EXPECT_EQ(c.remote->LockSemaphore(k.number), k.first);
    // The local twin is a table of its own, so its lock does not collide with the one just taken
    // through the server.
    EXPECT_EQ(c.local->LockSemaphore(k.number), k.first);
    EXPECT_EQ(other.LockSemaphore(k.number), k.second);
    EXPECT_EQ(c.remote->UnlockSemaphore(k.number), k.first);
    // For 5 this is true, as the first client has released it; for 0 it stays false, as the number
    // is never accepted.
    EXPECT_EQ(other.LockSemaphore(k.number), k.first);
    EXPECT_EQ(other.UnlockSemaphore(k.number), k.first);
    c.local->UnlockSemaphore(k.number);
  }
}

TEST_F(RemoteRecords, FlushesAndTheTableSizeGoToTheServer) {
  Cursors c = OpenBoth("people");
  std::vector<uint8_t> record = PersonRecord(*c.remote, 50, "Flushed");
  c.remote->AppendRecord(record.data(), true, true, false, false, false);
  c.remote->FlushBuffers(true, false, true, true, false);
  c.remote->FlushOSBuffers();
  // Built anew, because the append before it wrote the new record's number into the buffer.
  record = PersonRecord(*c.local, 50, "Flushed");
  c.local->AppendRecord(record.data(), true, true, false, false, false);
  c.local->FlushBuffers(true, false, true, true, false);
  // The same table files on both sides.
  EXPECT_EQ(c.remote->GetTableSize(), c.local->GetTableSize());
  // Rules out that the sizes match only because both are zero.
  EXPECT_GT(c.remote->GetTableSize(), 0u);
}

}  // namespace
}  // namespace korvex::testing
