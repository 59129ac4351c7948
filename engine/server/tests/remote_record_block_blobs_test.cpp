// Record-block adds and updates of a table with BLOB fields, on a remote
// cursor against the loopback server and on the local twin: the packed
// values carry the BLOBs' data, the records read back with it, no buffer
// stays open, and both tables verify.
#include "engine/server/tests/remote_engine_fixture.h"
#include "engine/server/tests/remote_memos.h"

#include "engine/support/engine_error.h"
#include "engine/support/field_types.h"
#include "platform/core/byte_codec.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace korvex::testing {
namespace {

using varnis::platform::EncodeFixed32;

// Packed values of the memos table: the ID (nullopt: NULL), then a BLOB
// item per BLOB field, their data after the items.
std::vector<uint8_t> Packed(std::optional<int32_t> id, const std::string& notes, const std::string& data) {
  // The fixed part is the ID's has-value byte, its four value bytes and one item for each of the
  // two BLOB fields. BLOB data starts right after it: for "abc" and "de" the first offset is
  // kItems, the second kItems + 3, and the whole is kItems + 5 bytes long.
  constexpr size_t kItems = 1 + 4 + 2 * TDataCursor::kPackedBlobItemSize;
  std::vector<uint8_t> packed(kItems, 0);
  // A NULL ID keeps its five bytes at zero, so the items after it stay at the same place.
  if (id) {
    packed[0] = 1;
    EncodeFixed32(packed.data() + 1, static_cast<uint32_t>(*id));
  }
  // Kept as an index, not a pointer, because the inserts below can move the vector's storage.
  size_t item = 5;
  for (const std::string* contents : {&notes, &data}) {
    // Set for empty contents too: an empty BLOB goes out as a present item of length 0.
    packed[item] = 1;
    EncodeFixed32(packed.data() + item + TDataCursor::kPackedBlobLengthAt, static_cast<uint32_t>(contents->size()));
    // The current size is the offset at which this BLOB's bytes will land, so it must be taken
    // before the insert.
    EncodeFixed32(packed.data() + item + TDataCursor::kPackedBlobDataAt, static_cast<uint32_t>(packed.size()));
    packed.insert(packed.end(), contents->begin(), contents->end());
    item += TDataCursor::kPackedBlobItemSize;
  }
  return packed;
}

// Count, status and, for a failed item, the error code.
struct BlockResult {
  uint32_t count = 0;
  uint32_t status = 0;
  uint32_t code = 0;
  bool operator==(const BlockResult&) const = default;
};

class RemoteRecordBlockBlobs : public RemoteEngineFixture {
 protected:
  void SetUp() override {
    RemoteEngineFixture::SetUp();
    // Both tests count on what FillMemos puts in: four records, with IDs 1, 3 and 4 among them.
    MakeTableInBoth("memos", MemosDefinition(), FillMemos);
  }
};

// The caller's copy and bookmark of the record with `id`.
void CopyOf(TDataCursor& cursor, int32_t id, std::vector<uint8_t>& record, std::vector<uint8_t>& bookmark) {
  // Sizes both vectors itself, so callers may pass empty ones.
  record.assign(cursor.RecordSize(), 0);
  bookmark.assign(cursor.GetBookmarkSize(), 0);
  cursor.SetToBegin();
  while (cursor.GetNextRecord(record.data()) == TDataCursor::kRecordDelivered) {
    if (IdOf(record) == id) {
      // The bookmark is that of the current record, so it is taken while the walk still stands on
      // the match.
      cursor.GetBookmark(bookmark.data());
      return;
    }
  }
  ADD_FAILURE() << "no record " << id;
}

// A block call leaves its outcome at the start of the caller's record buffer: the status in byte 0
// and, unless the item is done, the error code in the four bytes after it. For a done item those
// bytes are no code, so 0 is reported.
BlockResult ResultOf(uint32_t count, const std::vector<uint8_t>& record) {
  const uint32_t status = record[0];
  return {count, status, status == TDataCursor::kBlockItemDone ? 0 : varnis::platform::DecodeFixed32(record.data() + 1)};
}

TEST_F(RemoteRecordBlockBlobs, AddsAndUpdatesCarryTheBlobsAsTheLocalTwin) {
  Cursors c = OpenBoth("memos");
  struct Case {
    const char* name;
    std::function<BlockResult(TDataCursor&)> run;
    BlockResult expected;
  };
  // The cases share one pair of tables and build on each other; the row checks after the loop
  // expect the sum of them all.
  const std::vector<Case> cases = {
      {"add with a memo and 64 KiB of data",
       [](TDataCursor& cursor) {
         std::vector<uint8_t> record(cursor.RecordSize(), 0), bookmark(cursor.GetBookmarkSize(), 0);
         uint32_t count = 0;
         cursor.AddRecordBlock(count, Packed(20, "twenty", Pattern(kLarge, 20)), bookmark.data(), record.data());
         return ResultOf(count, record);
       },
       {1, TDataCursor::kBlockItemDone, 0}},
      {"add with empty BLOBs (NULL) and a NULL ID",
       [](TDataCursor& cursor) {
         std::vector<uint8_t> record(cursor.RecordSize(), 0), bookmark(cursor.GetBookmarkSize(), 0);
         uint32_t count = 0;
         cursor.AddRecordBlock(count, Packed(std::nullopt, "", ""), bookmark.data(), record.data());
         return ResultOf(count, record);
       },
       {1, TDataCursor::kBlockItemDone, 0}},
      {"update replaces both BLOBs",
       [](TDataCursor& cursor) {
         std::vector<uint8_t> record, bookmark;
         // Copy and bookmark come from the cursor that is then updated, so each side works with
         // its own.
         CopyOf(cursor, 3, record, bookmark);
         uint32_t count = 0;
         cursor.UpdateRecordBlock(count, Packed(3, "three again", "short"), bookmark.data(), record.data());
         return ResultOf(count, record);
       },
       {1, TDataCursor::kBlockItemDone, 0}},
      {"update empties a memo",
       [](TDataCursor& cursor) {
         std::vector<uint8_t> record, bookmark;
         CopyOf(cursor, 1, record, bookmark);
         uint32_t count = 0;
         cursor.UpdateRecordBlock(count, Packed(1, "", Pattern(900, 1)), bookmark.data(), record.data());
         return ResultOf(count, record);
       },
       {1, TDataCursor::kBlockItemDone, 0}},
      {"update of a record changed since it was read",
       [](TDataCursor& cursor) {
         std::vector<uint8_t> record, bookmark;
         CopyOf(cursor, 4, record, bookmark);
         // One flipped bit in the copy's hash makes it differ from the stored record, as if
         // another user had changed that record. The item must fail without being counted, and
         // "memo 4" below shows that nothing was written.
         record[kRecordHashOffset] ^= 1;
         uint32_t count = 0;
         cursor.UpdateRecordBlock(count, Packed(4, "late", "late"), bookmark.data(), record.data());
         return ResultOf(count, record);
       },
       {0, TDataCursor::kBlockItemFailed, KORVEX_KEYORRECDELETED}},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.name);
    EXPECT_EQ(one.run(*c.local), one.expected);
    EXPECT_EQ(one.run(*c.remote), one.expected);
    // Every buffer the item opened is gone, on the client and the server.
    EXPECT_EQ(c.local->OpenBlobCount(), 0u);
    EXPECT_EQ(c.remote->OpenBlobCount(), 0u);
    EXPECT_TRUE(Rows(*c.remote) == Rows(*c.local));
  }
  const std::vector<Row> rows = Rows(*c.local);
  // Four initial records and two added ones. The assertion stops the test before the indexing
  // below could run past the end.
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0], (Row{1, "<null>", Pattern(900, 1)}));
  EXPECT_EQ(rows[2], (Row{3, "three again", "short"}));
  EXPECT_EQ(rows[3].notes, "memo 4");
  EXPECT_EQ(rows[4], (Row{20, "twenty", Pattern(kLarge, 20)}));
  // The NULL ID reads back as 0, and the two empty BLOBs as NULL.
  EXPECT_EQ(rows[5], (Row{0, "<null>", "<null>"}));

  // Both tables verify sound.
  for (TDataCursor* cursor : {c.local.get(), c.remote.get()}) {
    // Comes after the row checks, because it closes the cursors they read through.
    cursor->CloseCursor();
    cursor->Modes.Exclusive = true;
    EXPECT_TRUE(cursor->RepairTable(true, false, false, false, false));
  }
}

// The packed values are kItems + 5 bytes long and the memo's offset becomes kItems + 4. The offset
// itself still lies inside, but the memo's three bytes would end two past the end, so offset and
// length have to be checked together.
TEST_F(RemoteRecordBlockBlobs, BlobDataOutsideThePackedValuesIsRefused) {
  Cursors c = OpenBoth("memos");
  std::vector<uint8_t> packed = Packed(30, "abc", "de");
  // The memo's data said to lie past the end.
  EncodeFixed32(packed.data() + 5 + TDataCursor::kPackedBlobDataAt, static_cast<uint32_t>(packed.size() - 1));
  std::vector<uint8_t> record(c.local->RecordSize(), 0), bookmark(c.local->GetBookmarkSize(), 0);
  uint32_t count = 0;
  // Malformed values make the whole call fail with an error, unlike a failed item, which is
  // reported in the record buffer.
  EXPECT_EQ(CodeOf([&] { c.local->AddRecordBlock(count, packed, bookmark.data(), record.data()); }),
            KORVEX_REMOTEINVREQUEST);
  EXPECT_EQ(CodeOf([&] { c.remote->AddRecordBlock(count, packed, bookmark.data(), record.data()); }),
            KORVEX_REMOTEINVREQUEST);
  // Neither side may have added a record before refusing.
  EXPECT_EQ(c.local->GetRecordCount(), 4);
  EXPECT_EQ(c.remote->GetRecordCount(), 4);
}

}  // namespace
}  // namespace korvex::testing
