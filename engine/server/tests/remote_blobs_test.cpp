// BLOBs through the engine's remote cursor against the loopback server,
// each step compared with the same step on the local twin: opening,
// reading, writing, cutting and freeing BLOBs, their posts with append and
// modify, cancels, copies of a record, deletes, and what another remote
// session reads afterwards.
#include "engine/server/tests/remote_engine_fixture.h"
#include "engine/server/tests/remote_memos.h"

#include "engine/core/tests/table_files_test_util.h"
#include "engine/support/engine_error.h"
#include "engine/support/field_types.h"
#include "platform/core/byte_codec.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace korvex::testing {
namespace {

// Scans from the first record in the cursor's current order and leaves the cursor on the match,
// which later steps rely on when they copy or delete the current record. On a match it reads the
// record again through GetCurrentRecord, which is where the lock flag goes in. A missing ID is a
// non-fatal failure: the caller carries on with whatever the last read left in the buffer.
std::vector<uint8_t> SeekId(TDataCursor& cursor, int32_t id, bool lock) {
  std::vector<uint8_t> record(cursor.RecordSize(), 0);
  cursor.SetToBegin();
  while (cursor.GetNextRecord(record.data()) == TDataCursor::kRecordDelivered) {
    if (IdOf(record) == id) {
      EXPECT_EQ(cursor.GetCurrentRecord(record.data(), lock), TDataCursor::kRecordDelivered);
      return record;
    }
  }
  ADD_FAILURE() << "no record " << id;
  return record;
}

void Append(TDataCursor& cursor, std::vector<uint8_t>& record) {
  cursor.AppendRecord(record.data(), true, true, false, false, false);
}
void Post(TDataCursor& cursor, std::vector<uint8_t>& record) { cursor.ModifyRecord(record.data(), true, true, false); }

// The same run is called twice, first with the remote cursor and then with the local one. A step
// must therefore take everything from the cursor it is given and keep nothing between the two
// calls.
struct Step {
  const char* name;
  std::function<void(TDataCursor&)> run;
};

class RemoteBlobs : public RemoteEngineFixture {
 protected:
  // Runs before each test, so each one starts from a memos table made anew on both sides.
  void SetUp() override {
    RemoteEngineFixture::SetUp();
    MakeTableInBoth("memos", MemosDefinition(), FillMemos);
  }

  // Runs each step on the remote cursor and on the local twin; afterwards
  // both read the same rows and hold the same number of open BLOBs.
  void RunSteps(Cursors& c, const std::vector<Step>& steps) {
    // The steps build on each other. The copy step, for one, needs record 10 from the first step,
    // so moving or dropping a step changes what the later ones meet. The expectations are
    // non-fatal, so after a first difference the steps that follow may fail only as a consequence
    // of it.
    for (const Step& step : steps) {
      SCOPED_TRACE(step.name);
      step.run(*c.remote);
      step.run(*c.local);
      EXPECT_EQ(c.remote->OpenBlobCount(), c.local->OpenBlobCount());
      EXPECT_TRUE(Rows(*c.remote) == Rows(*c.local));
    }
  }
};

TEST_F(RemoteBlobs, ReadsAsTheLocalTwin) {
  Cursors c = OpenBoth("memos");
  const std::vector<Row> rows = Rows(*c.remote);
  // A fatal check, because the lines below index the rows. The literal values are checked before
  // the twins are compared, so that two cursors reading the same wrong contents would not pass.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].notes, "memo 1");
  EXPECT_EQ(rows[1].notes, "<null>");
  EXPECT_EQ(rows[2].data, Pattern(kLarge, 3));
  EXPECT_TRUE(rows == Rows(*c.local));
}

TEST_F(RemoteBlobs, WritesLeaveTheTableAsTheLocalTwin) {
  Cursors c = OpenBoth("memos");
  const std::vector<Step> steps = {
      {"append with BLOBs",
       [](TDataCursor& cursor) {
         // Both BLOB fields of record 10 get contents here. The copy step further down counts on
         // exactly these two when it expects two open BLOBs.
         std::vector<uint8_t> record = NewMemo(cursor, 10);
         Put(cursor, record, kNotes, "ten");
         Put(cursor, record, kData, Pattern(kLarge, 10));
         Append(cursor, record);
       }},
      {"append with an emptied BLOB (NULL)",
       [](TDataCursor& cursor) {
         std::vector<uint8_t> record = NewMemo(cursor, 11);
         Put(cursor, record, kNotes, "");
         Append(cursor, record);
       }},
      {"edit posted",
       [](TDataCursor& cursor) {
         std::vector<uint8_t> record = SeekId(cursor, 1, true);
         Put(cursor, record, kNotes, "edited one");
         Post(cursor, record);
       }},
      {"edit cancelled",
       [](TDataCursor& cursor) {
         std::vector<uint8_t> record = SeekId(cursor, 3, true);
         Put(cursor, record, kData, "never");
         // The changed buffer is given up without a post. The comparison after the step shows
         // whether record 3 still has its old data on both sides, and whether both cursors have
         // let the buffer go.
         cursor.CancelRecord();
         cursor.FreeAllBlobs(false);
       }},
      {"cut and grown again by truncation",
       [](TDataCursor& cursor) {
         std::vector<uint8_t> record = SeekId(cursor, 4, true);
         uint32_t size = 0;
         cursor.OpenBlob(kData, record.data(), TDataCursor::kBlobModeWrite, false, true, size);
         // Cuts to 5 bytes and then asks for 9. Bytes 5 to 8 held old contents before the cut, and
         // these must not come back when the BLOB grows again.
         cursor.TruncateBlob(kData, record.data(), 5, false);
         cursor.TruncateBlob(kData, record.data(), 9, false);  // zero-filled
         Post(cursor, record);
       }},
      {"written past its end",
       [](TDataCursor& cursor) {
         std::vector<uint8_t> record = SeekId(cursor, 2, true);
         uint32_t size = 0;
         cursor.OpenBlob(kNotes, record.data(), TDataCursor::kBlobModeWrite, false, true, size);
         // Four bytes at offset 3 end at 7. The second memo starts with NULL notes, so nothing was
         // ever written to bytes 0 to 2, and the comparison with the twin checks what they hold
         // after the post.
         cursor.PutBlob(kNotes, record.data(), 3, reinterpret_cast<const uint8_t*>("tail"), 4, false);
         Post(cursor, record);
       }},
      {"copied for a new record",
       [](TDataCursor& cursor) {
         // Only the position counts here, so the returned record is dropped. CloneCurrentRecord
         // then fills a buffer of its own with the record the cursor stands on and opens both of
         // its BLOBs.
         SeekId(cursor, 10, false);
         std::vector<uint8_t> record(cursor.RecordSize(), 0);
         ASSERT_EQ(cursor.CloneCurrentRecord(record.data()), TDataCursor::kRecordDelivered);
         EXPECT_EQ(cursor.OpenBlobCount(), 2u);
         // The copy still carries ID 10. It gets 12 before the append, so that the two records can
         // be told apart afterwards.
         varnis::platform::EncodeFixed32(record.data() + kIdAt + 1, 12);
         Append(cursor, record);
       }},
      {"deleted, its slot reused",
       [](TDataCursor& cursor) {
         // A delete gives back the auto-free buffers of the cursor too.
         std::vector<uint8_t> unposted = NewMemo(cursor, 99);
         uint32_t size = 0;
         // The fifth argument is true, which makes this an auto-free buffer. The step that keeps a
         // buffer across its post passes false there and has to free it by hand.
         cursor.OpenBlob(kNotes, unposted.data(), TDataCursor::kBlobModeWrite, false, true, size);
         std::vector<uint8_t> record = SeekId(cursor, 3, false);
         cursor.DeleteRecord(record.data(), true);
         // Zero covers the buffer of the unposted record 99 as well, although the delete was for
         // record 3.
         EXPECT_EQ(cursor.OpenBlobCount(), 0u);
         std::vector<uint8_t> reused = NewMemo(cursor, 13);
         Put(cursor, reused, kData, Pattern(1000, 13));
         Append(cursor, reused);
       }},
      {"a buffer kept open across its post",
       [](TDataCursor& cursor) {
         std::vector<uint8_t> record = SeekId(cursor, 1, true);
         uint32_t size = 0;
         cursor.OpenBlob(kNotes, record.data(), TDataCursor::kBlobModeWrite, false, false, size);
         // Writes at the size the open returned, which is right behind the old text. An earlier
         // step posted "edited one", 10 bytes, so the 9 new bytes start at offset 10 and the notes
         // end up 19 bytes long.
         cursor.PutBlob(kNotes, record.data(), size, reinterpret_cast<const uint8_t*>(" and kept"), 9, false);
         Post(cursor, record);
         EXPECT_EQ(cursor.OpenBlobCount(), 1u);
         // Written with its record, it is no change of the next one.
         std::vector<uint8_t> next = NewMemo(cursor, 14);
         Put(cursor, next, kNotes, "fourteen");
         Append(cursor, next);
         // The post did not free this buffer, so it is freed here, through the same record buffer
         // it was opened with. Left open, it would still count in the steps and checks that
         // follow.
         cursor.FreeBlob(kNotes, record.data(), false);
       }},
  };
  RunSteps(c, steps);
  // A cursor of another remote session reads what the first one posted.
  TDataSession& other = clientEngine_.CreateSession();
  // Remote mode and the settings come before Connect, since a session keeps its connection
  // settings while connected. The rows are later compared with the local twin and not with the
  // first remote cursor, so they show what the server stored and not what that cursor still holds.
  other.SetRemote(true);
  other.SetRemoteSettings(remote_->RemoteSettings());
  other.Connect();
  other.Login();
  TDataCursor second(other.OpenDirectory("Data", "", false, false, false), false);
  second.SetTableName("memos");
  second.OpenCursor();
  EXPECT_TRUE(Rows(second) == Rows(*c.local));
}

TEST_F(RemoteBlobs, OpenBuffersBehaveAsTheLocalOnes) {
  Cursors c = OpenBoth("memos");
  // A probe puts all it saw into one string. The test then needs no expected values of its own:
  // the remote string has to equal the local one, whatever the local engine does.
  struct Probe {
    const char* name;
    std::function<std::string(TDataCursor&)> run;
  };
  const std::vector<Probe> probes = {
      {"written while opened for reading",
       [](TDataCursor& cursor) {
         std::vector<uint8_t> record = SeekId(cursor, 1, false);
         uint32_t size = 0;
         cursor.OpenBlob(kNotes, record.data(), TDataCursor::kBlobModeRead, false, false, size);
         cursor.PutBlob(kNotes, record.data(), 0, reinterpret_cast<const uint8_t*>("XX"), 2, false);
         cursor.TruncateBlob(kNotes, record.data(), 1, false);
         // The notes are "memo 1", so the open reports 6. The second size would be 1 if the cut
         // were taken and 6 if it were ignored. The last part is read after the free and shows
         // what the table itself holds.
         uint32_t now = 0;
         cursor.GetBlobSize(kNotes, record.data(), now, false);
         cursor.FreeBlob(kNotes, record.data(), false);
         return std::to_string(size) + "/" + std::to_string(now) + "/" + Read(cursor, record, kNotes);
       }},
      {"read at and past the end",
       [](TDataCursor& cursor) {
         std::vector<uint8_t> record = SeekId(cursor, 4, false);
         uint32_t size = 0;
         cursor.OpenBlob(kData, record.data(), TDataCursor::kBlobModeRead, false, false, size);
         uint8_t bytes[16] = {};
         // Starts at 1 so that a read that finds nothing has to set it to 0 to be seen. The second
         // read asks for 16 bytes with 3 left. The data must hold at least 3 bytes, or the
         // unsigned size - 3 would wrap.
         uint32_t atEnd = 1;
         uint32_t nearEnd = 0;
         cursor.GetBlob(kData, record.data(), size, bytes, 16, atEnd, false);
         cursor.GetBlob(kData, record.data(), size - 3, bytes, 16, nearEnd, false);
         cursor.FreeBlob(kData, record.data(), false);
         return std::to_string(atEnd) + "/" + std::to_string(nearEnd);
       }},
      {"opened twice, freed after the second free",
       [](TDataCursor& cursor) {
         std::vector<uint8_t> record = SeekId(cursor, 1, false);
         uint32_t size = 0;
         cursor.OpenBlob(kNotes, record.data(), TDataCursor::kBlobModeRead, false, false, size);
         cursor.OpenBlob(kNotes, record.data(), TDataCursor::kBlobModeRead, false, false, size);
         // The counts are taken between the calls, so the string shows whether a second open of
         // the same field adds to the count and which of the two frees lowers it.
         const size_t both = cursor.OpenBlobCount();
         cursor.FreeBlob(kNotes, record.data(), false);
         const size_t one = cursor.OpenBlobCount();
         cursor.FreeBlob(kNotes, record.data(), false);
         return std::to_string(both) + "/" + std::to_string(one) + "/" + std::to_string(cursor.OpenBlobCount());
       }},
      {"contents read without opening",
       [](TDataCursor& cursor) {
         std::vector<uint8_t> record = SeekId(cursor, 3, false);
         std::vector<uint8_t> contents;
         cursor.ReadBlobContents(cursor.GetFieldDesc(kData), record.data(), contents);
         return std::string(contents.begin(), contents.end()) + "/" + std::to_string(cursor.OpenBlobCount());
       }},
      {"copy without a buffer keeps no BLOB open",
       [](TDataCursor& cursor) {
         SeekId(cursor, 4, false);
         const uint16_t result = cursor.CloneCurrentRecord(nullptr);
         return std::to_string(result) + "/" + std::to_string(cursor.OpenBlobCount());
       }},
  };
  for (const Probe& probe : probes) {
    SCOPED_TRACE(probe.name);
    EXPECT_EQ(probe.run(*c.remote), probe.run(*c.local));
  }
  // Nothing of the probes stays open on the server either: it still takes
  // a full list of buffers (it refuses the 129th of its own).
  EXPECT_EQ(c.remote->OpenBlobCount(), 0u);
  std::vector<uint8_t> stored = SeekId(*c.remote, 1, false);
  // Each open needs a record buffer of its own, because the handle is kept in the buffer's field.
  // The copies fill the list to its limit, so a single buffer left on the server by the probes
  // would make the last open fail.
  std::vector<std::vector<uint8_t>> copies(TDataCursor::kMaxOpenBlobs, stored);
  uint32_t size = 0;
  for (std::vector<uint8_t>& copy : copies)
    c.remote->OpenBlob(kNotes, copy.data(), TDataCursor::kBlobModeRead, false, false, size);
  c.remote->FreeAllBlobs(true);
}

TEST_F(RemoteBlobs, RefusalsComeWithTheLocalCodes) {
  Cursors c = OpenBoth("memos");
  struct Case {
    const char* name;
    uint16_t code;
    std::function<void(TDataCursor&)> run;
  };
  const std::vector<Case> cases = {
      {"changed BLOBs of two records in one post", KORVEX_MEMOCORRUPT,
       [](TDataCursor& cursor) {
         // Record 1 keeps a changed, unposted BLOB while a second record with its own changed BLOB
         // is appended. The post belongs to one record only, so it is refused.
         std::vector<uint8_t> stored = SeekId(cursor, 1, false);
         Put(cursor, stored, kNotes, "of record 1");
         std::vector<uint8_t> record = NewMemo(cursor, 20);
         Put(cursor, record, kNotes, "of a new record");
         Append(cursor, record);
       }},
      {"a delete while another record's BLOB is changed", KORVEX_MEMOCORRUPT,
       [](TDataCursor& cursor) {
         std::vector<uint8_t> record = NewMemo(cursor, 20);
         Put(cursor, record, kNotes, "of a new record");
         std::vector<uint8_t> stored = SeekId(cursor, 1, false);
         cursor.DeleteRecord(stored.data(), true);
       }},
      {"the 129th open BLOB", KORVEX_OPENBLOBLIMIT,
       [](TDataCursor& cursor) {
         std::vector<uint8_t> stored = SeekId(cursor, 1, false);
         // One copy more than the limit allows. The first 128 opens go through and the last one
         // raises, which leaves a full list behind for the clean-up after the case.
         std::vector<std::vector<uint8_t>> copies(TDataCursor::kMaxOpenBlobs + 1, stored);
         uint32_t size = 0;
         for (std::vector<uint8_t>& copy : copies)
           cursor.OpenBlob(kNotes, copy.data(), TDataCursor::kBlobModeRead, false, false, size);
       }},
      {"a free of a field holding no handle", KORVEX_INVALIDBLOBHANDLE,
       [](TDataCursor& cursor) {
         // The record is read but its BLOB is never opened, so the field holds what the table
         // stores and no handle of an open buffer.
         std::vector<uint8_t> record = SeekId(cursor, 1, false);
         cursor.FreeBlob(kNotes, record.data(), false);
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(CodeOf([&] { k.run(*c.local); }), k.code);
    EXPECT_EQ(CodeOf([&] { k.run(*c.remote); }), k.code);
    // The counts are compared before the clean-up, so a refusal must also leave the same buffers
    // open on both sides. The frees then give the next case an empty list; without them, changed
    // BLOBs of one case could cause the refusal in the next.
    EXPECT_EQ(c.remote->OpenBlobCount(), c.local->OpenBlobCount());
    c.local->FreeAllBlobs(true);
    c.remote->FreeAllBlobs(true);
    EXPECT_TRUE(Rows(*c.remote) == Rows(*c.local));
  }
}

}  // namespace
}  // namespace korvex::testing
