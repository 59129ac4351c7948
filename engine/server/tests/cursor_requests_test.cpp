// The main port's cursor requests against the loopback server: a client's
// cursor on a server table reads what a local cursor on the same table
// reads, and cursor handles and the counts a client sends are checked.
#include "engine/core/data_cursor.h"
#include "engine/core/request_codes.h"
#include "engine/core/tests/cursor_core_fixture.h"
#include "engine/server/tests/server_cursor_fixture.h"
#include "engine/support/engine_error.h"
#include "engine/support/locale_string_list.h"
#include "engine/support/text_helpers.h"
#include "platform/core/byte_codec.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace korvex {
namespace {

using testing::RawClient;

// Moves a raw client's cursor and the fixture's local cursor through the same steps and compares
// reply items with local results. The client carries its own position: the state kept from one
// reply is written into later requests that take a position, so it must be kept after a move
// before such a request follows. In a reply the state starts at item 0, or at item 1 when a result
// or flag leads it. Further tests drop a client with its cursor open, send bad counts, sizes and
// handles, and lower the message limit until a read-ahead takes several replies.
class CursorRequests : public testing::ServerCursorFixture {};

// The two cursors run in lockstep, so a step added on one side needs its twin on the other before
// the next comparison.
TEST_F(CursorRequests, ReadsEqualThoseOfALocalCursor) {
  Remote r = OpenRemote("Reader");
  // The first cursor on the table got the table description: the two
  // flags, the headers and the field and index descriptors.
  const size_t described = r.client->LastItems().size();
  EXPECT_EQ(r.client->LastItems().at(0), std::string(1, '\1'));  // the reader may not write
  EXPECT_EQ(r.client->LastItems().at(2).size(), 512u);
  // OpenRemote has already filled the state, so the count can be read before the first KeepState
  // here.
  EXPECT_EQ(Int(r.state.at(2)), kPeople);  // record count
  // The position goes into the message ahead of the name. The local cursor gets no matching call
  // here, so the comparisons below rely on the order the fixture left it in. The name is sent in
  // lower case here and as ByName in the next test; both must be accepted.
  ASSERT_EQ(WithHandle(*r.client, REQUEST_SETINDEXNAME, r.cursor,
                       [&](TRemoteMessage& m) { Position(r)(m), m.WriteShortText("byname"); }),
            0);
  KeepState(r, 0);

  // Blocks: first, next up to the end, last, prior, from a record number.
  struct Block {
    // Request code, which also picks the local call in the switch below.
    uint16_t code;
    int32_t count;
    // Sent for the absolute read and ignored for the other codes.
    int32_t recordNumber;
  };
  // The order matters: a next or prior block starts where the block before it left both cursors.
  // The last entry asks for zero records and must still bring a reply with all its items, the
  // record and bookmark images being empty.
  const Block blocks[] = {
      {REQUEST_READFIRSTRECORDBLOCK, 5, 0}, {REQUEST_READNEXTRECORDBLOCK, 100, 0},
      {REQUEST_READLASTRECORDBLOCK, 4, 0},  {REQUEST_READPRIORRECORDBLOCK, 3, 0},
      {REQUEST_READABSOLUTERECORDBLOCK, 6, 9}, {REQUEST_READNEXTRECORDBLOCK, 0, 0},
  };
  for (const Block& b : blocks) {
    SCOPED_TRACE(b.code);
    // Block requests carry no position. For the absolute read the record number comes before the
    // count, so 9 is written first and then 6.
    ASSERT_EQ(WithHandle(*r.client, b.code, r.cursor,
                         [&](TRemoteMessage& m) {
                           if (b.code == REQUEST_READABSOLUTERECORDBLOCK) m.WriteInt32(b.recordNumber);
                           m.WriteInt32(b.count);
                         }),
              0);
    // The buffers are sized for the count asked, before the local read, because n is compared
    // afterwards with the count in the reply.
    uint32_t n = static_cast<uint32_t>(b.count);
    std::vector<uint8_t> records(n * cursor_->RecordSize());
    std::vector<uint8_t> bookmarks(n * cursor_->GetBookmarkSize());
    uint16_t result = 0;
    switch (b.code) {
      case REQUEST_READFIRSTRECORDBLOCK:
        result = cursor_->ReadFirstRecordBlock(n, records.data(), bookmarks.data());
        break;
      case REQUEST_READNEXTRECORDBLOCK:
        result = cursor_->ReadNextRecordBlock(n, records.data(), bookmarks.data());
        break;
      case REQUEST_READLASTRECORDBLOCK:
        result = cursor_->ReadLastRecordBlock(n, records.data(), bookmarks.data());
        break;
      case REQUEST_READPRIORRECORDBLOCK:
        result = cursor_->ReadPriorRecordBlock(n, records.data(), bookmarks.data());
        break;
      // Takes the absolute read. Any other code added to the table without a case of its own would
      // land here too and be compared with the wrong local call.
      default:
        result = cursor_->ReadAbsoluteRecordBlock(b.recordNumber, n, records.data(), bookmarks.data());
    }
    const auto& items = r.client->LastItems();
    // One result, the state, then count, records and bookmarks. With ten state items that makes
    // 14, and the count sits at item 11.
    ASSERT_EQ(items.size(), 1 + kStateItems + 3);
    // The local result is 16 bits wide, so the low half of the decoded item is compared.
    EXPECT_EQ(Int(items[0]) & 0xFFFF, result);
    EXPECT_EQ(static_cast<uint32_t>(Int(items[11])), n);
    // The image must be exactly as long as the n records read; padding up to the count asked would
    // fail here.
    EXPECT_EQ(items[12], Bytes(records.data(), n * cursor_->RecordSize()));
    EXPECT_EQ(items[13], Bytes(bookmarks.data(), n * cursor_->GetBookmarkSize()));
    KeepState(r, 1);
  }

  // Singly: to a record number, then five forward from near the end: the
  // records up to the end, then one answer with the end-of-table result.
  ASSERT_EQ(WithHandle(*r.client, REQUEST_SETTORECNO, r.cursor, [](TRemoteMessage& m) { m.WriteInt32(10); }), 0);
  KeepState(r, 0);
  ASSERT_TRUE(cursor_->SetToRecNo(10));
  ASSERT_EQ(WithHandle(*r.client, REQUEST_GETNEXTRECORD, r.cursor,
                       [&](TRemoteMessage& m) { Position(r)(m), m.WriteInt32(5); }),
            0);
  // Length of one answer in a multi-record reply: result, ten state items and the record, 12 in
  // all. Answer i starts at item 12 * i, its state one item later, and its record is its last
  // item.
  const size_t triple = 2 + kStateItems;
  // Five were asked for and three answers come: two records and the end. The server stops there
  // and does not repeat the end result for the remaining two.
  ASSERT_EQ(r.client->LastItems().size(), 3 * triple);
  std::vector<uint8_t> record(cursor_->RecordSize());
  for (size_t i = 0; i < 3; ++i) {
    const uint16_t result = cursor_->GetNextRecord(record.data());
    EXPECT_EQ(Int(r.client->LastItems()[i * triple]) & 0xFFFF, result);
    // The record number is the first item of the state, hence one past the result.
    EXPECT_EQ(Int(r.client->LastItems()[i * triple + 1]), cursor_->GetRecNo());
    // At the end there is no record to compare, so the image is checked for result 0 alone.
    if (result == 0) EXPECT_EQ(r.client->LastItems()[i * triple + triple - 1], Bytes(record.data(), record.size()));
  }
  // 8706 is the end-of-table result; the third answer starts at item 24.
  EXPECT_EQ(Int(r.client->LastItems()[2 * triple]) & 0xFFFF, 8706);

  // Backwards from the end, and a refresh where the cursor stands.
  ASSERT_EQ(WithHandle(*r.client, REQUEST_SETTOEND, r.cursor), 0);
  KeepState(r, 0);
  EXPECT_EQ(r.state.at(9), std::string(1, '\1'));  // at the end
  // The local cursor is set to the end as well before the two steps back are compared.
  cursor_->SetToEnd();
  ASSERT_EQ(WithHandle(*r.client, REQUEST_GETPRIORRECORD, r.cursor,
                       [&](TRemoteMessage& m) { Position(r)(m), m.WriteInt32(2); }),
            0);
  ASSERT_EQ(r.client->LastItems().size(), 2 * triple);
  for (size_t i = 0; i < 2; ++i) {
    ASSERT_EQ(cursor_->GetPriorRecord(record.data()), 0);
    EXPECT_EQ(r.client->LastItems()[i * triple + triple - 1], Bytes(record.data(), record.size()));
  }
  // Keeps the state of the second answer, at item 12 + 1 = 13. Taking the first one's would leave
  // the client a record behind the local cursor, and the refresh below would report another record
  // number.
  KeepState(r, triple + 1);
  ASSERT_EQ(WithHandle(*r.client, REQUEST_REFRESH, r.cursor, Position(r)), 0);
  // A refresh answers with the state first and no result before it, so the record number is at
  // item 0.
  EXPECT_EQ(Int(r.client->LastItems().at(0)), cursor_->GetRecNo());

  // Begin carries no position and still answers a whole state; the
  // current record after one step equals the local one.
  ASSERT_EQ(WithHandle(*r.client, REQUEST_SETTOBEGIN, r.cursor), 0);
  ASSERT_EQ(r.client->LastItems().size(), kStateItems);
  KeepState(r, 0);
  ASSERT_EQ(WithHandle(*r.client, REQUEST_GETNEXTRECORD, r.cursor,
                       [&](TRemoteMessage& m) { Position(r)(m), m.WriteInt32(1); }),
            0);
  KeepState(r, 1);
  // A full-size record image has to go along, as a short one is refused. The buffer still holds
  // the record last read backwards, so handing the image back unchanged would not pass for the
  // first record.
  ASSERT_EQ(WithHandle(*r.client, REQUEST_GETCURRECORD, r.cursor,
                       [&](TRemoteMessage& m) {
                         Position(r)(m);
                         m.WriteItem(record.data(), record.size());
                         m.WriteFlag(false);
                       }),
            0);
  // The local cursor catches up here with the two remote moves above: to the beginning, then one
  // step forward.
  cursor_->SetToBegin();
  ASSERT_EQ(cursor_->GetNextRecord(record.data()), 0);
  EXPECT_EQ(r.client->LastItems().back(), Bytes(record.data(), record.size()));

  // A second cursor on the table gets no table description.
  ASSERT_EQ(WithHandle(*r.client, REQUEST_CREATECURSOR, r.database), 0);
  // The connection moves to the second cursor's Remote, so requests must go through second.client
  // from here on. The database handle is a separate member and stays readable after the move.
  Remote second{.client = std::move(r.client), .database = r.database};
  second.cursor = RawClient::DecodeHandle(second.client->LastItems().at(0));
  ASSERT_EQ(OpenCursor(second), 0);
  // The state and the index number, 11 items, against 22 for the first cursor.
  EXPECT_EQ(second.client->LastItems().size(), kStateItems + 1);
  // Flags, data header, password, two fields, index header, two indexes,
  // the text index, BLOB header; then the state and the index number.
  EXPECT_EQ(described, 11 + kStateItems + 1);
}

TEST_F(CursorRequests, FindRangesBookmarksAndRefreshEqualALocalCursor) {
  Remote r = OpenRemote("Worker");
  ASSERT_EQ(WithHandle(*r.client, REQUEST_SETINDEXNAME, r.cursor,
                       [&](TRemoteMessage& m) { Position(r)(m), m.WriteShortText("ByName"); }),
            0);
  KeepState(r, 0);
  // Builds a search key from a person record with id 0 and the given name. The buffer has the full
  // key length of the local cursor's index, since the server refuses a shorter key.
  const auto keyOf = [&](const std::string& name) {
    std::vector<uint8_t> key(cursor_->KeyLength());
    cursor_->BuildKey(testing::PersonRecord(*cursor_, 0, name).data(), key.data());
    return key;
  };
  std::vector<uint8_t> record(cursor_->RecordSize());
  // Finds by the name field: a hit, a miss, the nearest after a miss.
  struct Find {
    const char* name;
    bool nearest;
  };
  // No outcome is written down for the three finds; the local cursor's answer is the reference.
  // P955 is sent twice so that the nearest flag alone differs.
  for (const Find& f : {Find{"P95", false}, Find{"P955", false}, Find{"P955", true}}) {
    SCOPED_TRACE(f.name);
    const std::vector<uint8_t> key = keyOf(f.name);
    // After the key the message holds 0, nearest, 1, true, while the local call takes true, key,
    // 1, nearest, 0. Keep the two orders apart when changing either.
    ASSERT_EQ(WithHandle(*r.client, REQUEST_FIND, r.cursor,
                         [&](TRemoteMessage& m) {
                           Position(r)(m);
                           m.WriteItem(key.data(), key.size());
                           m.WriteUInt32(0);
                           m.WriteFlag(f.nearest);
                           m.WriteUInt16(1);
                           m.WriteFlag(true);
                         }),
              0);
    const bool found = cursor_->FindKey(true, key.data(), 1, f.nearest, 0, record.data());
    const auto& items = r.client->LastItems();
    // A miss answers in the same shape as a hit: flag, whole state and a record image, 12 items.
    ASSERT_EQ(items.size(), 2 + kStateItems);
    EXPECT_EQ(items[0] != std::string(1, '\0'), found);
    EXPECT_EQ(Int(items[1]), cursor_->GetRecNo());
    EXPECT_EQ(items.back(), Bytes(record.data(), record.size()));
    // The next find starts from where this one left the cursor, also after a miss.
    KeepState(r, 1);
  }

  // A range of names, read as a block, then gone again.
  const std::vector<uint8_t> from = keyOf("P90"), to = keyOf("P95");
  ASSERT_EQ(WithHandle(*r.client, REQUEST_SETRANGE, r.cursor,
                       [&](TRemoteMessage& m) {
                         Position(r)(m);
                         // Each key is followed by the 1 that the local call takes right after
                         // that key.
                         m.WriteItem(from.data(), from.size()), m.WriteInt32(1);
                         m.WriteItem(to.data(), to.size()), m.WriteInt32(1);
                       }),
            0);
  cursor_->SetRange(true, from.data(), 1, to.data(), 1);
  EXPECT_EQ(Int(r.client->LastItems().at(2)), cursor_->GetRecordCount());
  // Shows that the range really narrows the table. Without this check the counts would also agree
  // if both sides ignored it.
  EXPECT_LT(cursor_->GetRecordCount(), kPeople);
  KeepState(r, 0);
  ASSERT_EQ(WithHandle(*r.client, REQUEST_RESETRANGE, r.cursor, Position(r)), 0);
  cursor_->ResetRange();
  // The full count must be back, otherwise the blocks below would be read inside the old range.
  EXPECT_EQ(Int(r.client->LastItems().at(2)), kPeople);
  KeepState(r, 0);

  // A block relative to a bookmark, then the same records read again.
  ASSERT_EQ(WithHandle(*r.client, REQUEST_SETTORECNO, r.cursor, [](TRemoteMessage& m) { m.WriteInt32(4); }), 0);
  KeepState(r, 0);
  // A bookmark from the server is handed to the local cursor byte for byte, so both must use the
  // same format.
  const std::string bookmark = r.state.at(kBookmarkItem);
  ASSERT_EQ(WithHandle(*r.client, REQUEST_READBOOKMARKRECORDBLOCK, r.cursor,
                       [&](TRemoteMessage& m) {
                         m.WriteInt32(2);
                         m.WriteItem(bookmark.data(), bookmark.size());
                         m.WriteFlag(true);
                         m.WriteInt32(3);
                       }),
            0);
  uint32_t n = 3;
  std::vector<uint8_t> records(n * cursor_->RecordSize()), bookmarks(n * cursor_->GetBookmarkSize());
  EXPECT_EQ(Int(r.client->LastItems().at(0)) & 0xFFFF,
            cursor_->ReadBookmarkRecordBlock(2, reinterpret_cast<const uint8_t*>(bookmark.data()), true, n,
                                             records.data(), bookmarks.data()));
  // The comparisons below use the whole buffers, sized for three records, so fewer records must
  // stop the test here.
  ASSERT_EQ(n, 3u);
  // Copies, because the next request replaces the reply's items while these images are sent back
  // and compared once more.
  const std::string blockRecords = r.client->LastItems().at(12), blockBookmarks = r.client->LastItems().at(13);
  EXPECT_EQ(blockRecords, Bytes(records.data(), records.size()));
  EXPECT_EQ(blockBookmarks, Bytes(bookmarks.data(), bookmarks.size()));
  EXPECT_EQ(r.client->LastItems().at(1 + kBookmarkItem), bookmark);  // back at the bookmark
  // The count must match the size of both images. The reply is the state followed by the records,
  // hence item kStateItems, and with no change in between the images come back equal.
  ASSERT_EQ(WithHandle(*r.client, REQUEST_REFRESHRECORDBLOCK, r.cursor,
                       [&](TRemoteMessage& m) {
                         m.WriteInt32(3);
                         m.WriteItem(blockRecords.data(), blockRecords.size());
                         m.WriteItem(blockBookmarks.data(), blockBookmarks.size());
                       }),
            0);
  EXPECT_EQ(r.client->LastItems().at(kStateItems), blockRecords);

  // Back to the bookmark (the second flag claims a read bracket the client
  // cannot hold; the server reads under its own).
  ASSERT_EQ(WithHandle(*r.client, REQUEST_SETTOBOOKMARK, r.cursor,
                       [&](TRemoteMessage& m) {
                         m.WriteItem(bookmark.data(), bookmark.size());
                         m.WriteFlag(false), m.WriteFlag(true);
                       }),
            0);
  // The first item tells whether the bookmark was reached; the state follows from item 1.
  EXPECT_EQ(r.client->LastItems().at(0), std::string(1, '\1'));
  EXPECT_TRUE(cursor_->SetToBookmark(reinterpret_cast<const uint8_t*>(bookmark.data()), false, false));
  EXPECT_EQ(Int(r.client->LastItems().at(1)), cursor_->GetRecNo());
  EXPECT_EQ(r.client->LastItems().at(1 + kBookmarkItem), bookmark);

  // The text-index parameters of the table.
  ASSERT_EQ(WithHandle(*r.client, REQUEST_TEXTINDEXPARAMS, r.cursor), 0);
  const TLocaleStringList& stopWords = cursor_->GetStopWords();
  // The reply starts with the number of stop words as a four-byte item, then one item per word,
  // then the two character sets. With 5 words that makes 8 items, and comparing whole vectors
  // checks the number of items as well.
  std::vector<std::string> expected{std::string(4, '\0')};
  varnis::platform::EncodeFixed32(reinterpret_cast<uint8_t*>(expected[0].data()),
                                  static_cast<uint32_t>(stopWords.Count()));
  for (int i = 0; i < stopWords.Count(); ++i) expected.push_back(stopWords[i]);
  expected.push_back(CharSetToString(cursor_->GetSpaceChars()));
  expected.push_back(CharSetToString(cursor_->GetIncludeChars()));
  EXPECT_EQ(r.client->LastItems(), expected);
  // With an empty list the comparison above would say nothing about the words.
  EXPECT_GT(stopWords.Count(), 0);

  // A second cursor goes to the first one's record.
  ASSERT_EQ(WithHandle(*r.client, REQUEST_SETTORECNO, r.cursor, [](TRemoteMessage& m) { m.WriteInt32(7); }), 0);
  KeepState(r, 0);
  Remote second{.client = std::move(r.client), .database = r.database};
  ASSERT_EQ(WithHandle(*second.client, REQUEST_CREATECURSOR, second.database), 0);
  second.cursor = RawClient::DecodeHandle(second.client->LastItems().at(0));
  ASSERT_EQ(OpenCursor(second), 0);
  // Puts the second cursor on the index the first one uses, so both stand in the same order.
  ASSERT_EQ(WithHandle(*second.client, REQUEST_SETINDEXNAME, second.cursor,
                       [&](TRemoteMessage& m) { Position(second)(m), m.WriteShortText("ByName"); }),
            0);
  KeepState(second, 0);
  // The message holds the moving cursor's position, then the target's handle and the target's
  // position. The server learns from the client where the first cursor stands.
  ASSERT_EQ(WithHandle(*second.client, REQUEST_SETTOCURSOR, second.cursor,
                       [&](TRemoteMessage& m) {
                         Position(second)(m);
                         m.WriteUInt32(r.cursor);
                         Position(r)(m);
                       }),
            0);
  // r.state still holds what was kept at record 7; moving the client out of r left it untouched.
  EXPECT_EQ(second.client->LastItems().at(0), r.state.at(0));
  EXPECT_EQ(second.client->LastItems().at(kBookmarkItem), r.state.at(kBookmarkItem));
}

TEST_F(CursorRequests, AClientGoneMidCursorLeavesTheServerHealthy) {
  Remote gone = OpenRemote("Worker");
  // Returns a writer for a lone count. It copies n, because the writer outlives this call.
  const auto count = [](int32_t n) { return [n](TRemoteMessage& m) { m.WriteInt32(n); }; };
  ASSERT_EQ(WithHandle(*gone.client, REQUEST_READFIRSTRECORDBLOCK, gone.cursor, count(3)), 0);
  // The handle has to be read before the reset destroys the client.
  const uint32_t session = gone.client->Handle();
  gone.client.reset();  // the connection drops with the cursor open
  // True means the session was still listed after the connection dropped, so this call is what
  // removes it.
  ASSERT_TRUE(server_->RemoveSession(session));  // the sweep frees its cursors
  Remote fresh = OpenRemote("Worker", "host2");
  // One more than the table holds, so the reply has to carry the end result together with all
  // kPeople records.
  ASSERT_EQ(WithHandle(*fresh.client, REQUEST_READFIRSTRECORDBLOCK, fresh.cursor, count(kPeople + 1)), 0);
  EXPECT_EQ(Int(fresh.client->LastItems().at(0)) & 0xFFFF, 8706);
  EXPECT_EQ(Int(fresh.client->LastItems().at(11)), kPeople);
  uint32_t n = kPeople;
  std::vector<uint8_t> records(n * cursor_->RecordSize()), bookmarks(n * cursor_->GetBookmarkSize());
  // The local cursor must still read the whole table after the dropped session is removed.
  cursor_->ReadFirstRecordBlock(n, records.data(), bookmarks.data());
  EXPECT_EQ(n, static_cast<uint32_t>(kPeople));
}

TEST_F(CursorRequests, HandlesAndCountsFromTheClientAreChecked) {
  Remote r = OpenRemote("Worker");
  const auto count = [](int32_t n) { return [n](TRemoteMessage& m) { m.WriteInt32(n); }; };
  struct Case {
    // Label shown in the trace when a case fails.
    const char* what;
    uint16_t code;
    // Writes the request's items after the handle.
    std::function<void(TRemoteMessage&)> items;
  };
  const std::string shortBookmark(3, 'x');
  // A locate on field 1 with the given field count and item sizes.
  const auto locate = [&](uint16_t fields, size_t numberBytes, size_t recordBytes) {
    return [&, fields, numberBytes, recordBytes](TRemoteMessage& m) {
      std::vector<uint8_t> numbers(numberBytes, 0), record(recordBytes, 0);
      // Needs a field list of at least one byte; the shortest used here is 254.
      numbers[0] = 1;
      Position(r)(m), m.WriteUInt16(fields), m.WriteItem(numbers.data(), numbers.size());
      m.WriteItem(record.data(), record.size()), m.WriteFlag(false), m.WriteUInt16(0), m.WriteFlag(true);
    };
  };
  // The locate cases each spoil one value and keep the rest valid: 256 bytes of field list,
  // whatever the field count, and a full record image. That way a refusal points to one check. The
  // count 0x7FFFFFFF multiplied by the record size goes beyond 32 bits, and -1 read as unsigned
  // becomes 0xFFFFFFFF, so counts must be checked before any buffer is sized.
  const Case refused[] = {
      {"huge block", REQUEST_READFIRSTRECORDBLOCK, count(0x7FFFFFFF)},
      {"negative block", REQUEST_READNEXTRECORDBLOCK, count(-1)},
      {"huge multi-read", REQUEST_GETNEXTRECORD,
       [&](TRemoteMessage& m) { Position(r)(m), m.WriteInt32(0x7FFFFFFF); }},
      {"short bookmark", REQUEST_REFRESH,
       [&](TRemoteMessage& m) {
         // Stands where the other refreshes write Position(r): a three-byte bookmark and two
         // flags.
         m.WriteItem(shortBookmark.data(), shortBookmark.size());
         m.WriteFlag(false), m.WriteFlag(false);
       }},
      {"short key", REQUEST_FIND,
       [&](TRemoteMessage& m) {
         Position(r)(m), m.WriteItem("ab", 2), m.WriteUInt32(0), m.WriteFlag(false);
         m.WriteUInt16(1), m.WriteFlag(false);
       }},
      {"locate on no field", REQUEST_LOCATE, locate(0, 256, cursor_->RecordSize())},
      {"locate on 129 fields", REQUEST_LOCATE, locate(129, 256, cursor_->RecordSize())},
      {"locate with a short field list", REQUEST_LOCATE, locate(1, 254, cursor_->RecordSize())},
      {"locate with a short record image", REQUEST_LOCATE, locate(1, 256, cursor_->RecordSize() - 1)},
      {"block larger than its items", REQUEST_REFRESHRECORDBLOCK,
       [&](TRemoteMessage& m) { m.WriteInt32(2), m.WriteItem("", 0), m.WriteItem("", 0); }},
      {"short record image", REQUEST_GETCURRECORD,
       [&](TRemoteMessage& m) { Position(r)(m), m.WriteItem("ab", 2), m.WriteFlag(false); }},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    // All cases share one session and one open cursor, so a refusal must not upset the requests
    // after it.
    EXPECT_EQ(WithHandle(*r.client, c.code, r.cursor, c.items), KORVEX_REMOTEINVREQUEST);
  }
  // The session goes on.
  ASSERT_EQ(WithHandle(*r.client, REQUEST_READFIRSTRECORDBLOCK, r.cursor, count(2)), 0);
  // A cursor that is not open neither moves nor reads.
  ASSERT_EQ(WithHandle(*r.client, REQUEST_CREATECURSOR, r.database), 0);
  // This cursor was created and never opened; its handle is valid but has no table behind it.
  const uint32_t closed = RawClient::DecodeHandle(r.client->LastItems().at(0));
  EXPECT_EQ(WithHandle(*r.client, REQUEST_SETTOBEGIN, closed), KORVEX_REMOTEINVREQUEST);
  EXPECT_EQ(WithHandle(*r.client, REQUEST_READFIRSTRECORDBLOCK, closed, count(2)), KORVEX_REMOTEINVREQUEST);

  // A closed cursor stays allocated and opens again.
  ASSERT_EQ(WithHandle(*r.client, REQUEST_CLOSECURSOR, r.cursor), 0);
  EXPECT_EQ(WithHandle(*r.client, REQUEST_SETTOBEGIN, r.cursor), KORVEX_REMOTEINVREQUEST);
  // The same handle is opened again, with no new create request in between.
  ASSERT_EQ(OpenCursor(r), 0);
  EXPECT_EQ(WithHandle(*r.client, REQUEST_SETTOBEGIN, r.cursor), 0);

  // Handles: another session's, a freed one, one whose database closed.
  Remote other = OpenRemote("Worker", "host2");
  // Two sessions may hand out equal handle numbers. If they do, r.cursor would name the other
  // session's own cursor and the request would rightly succeed, so 4711 is sent instead.
  EXPECT_EQ(WithHandle(*other.client, REQUEST_SETTOBEGIN, r.cursor == other.cursor ? 4711 : r.cursor),
            KORVEX_REMOTEINVREQUEST);
  EXPECT_EQ(WithHandle(*r.client, REQUEST_SETTOBEGIN, 0), KORVEX_REMOTEINVREQUEST);
  EXPECT_EQ(WithHandle(*r.client, REQUEST_FREECURSOR, r.cursor), 0);
  EXPECT_EQ(WithHandle(*r.client, REQUEST_SETTOBEGIN, r.cursor), KORVEX_REMOTEINVREQUEST);
  // Freeing twice is refused like any other unknown handle.
  EXPECT_EQ(WithHandle(*r.client, REQUEST_FREECURSOR, r.cursor), KORVEX_REMOTEINVREQUEST);
  // The other session's cursor is unaffected by the frees in the first one.
  EXPECT_EQ(WithHandle(*other.client, REQUEST_SETTOBEGIN, other.cursor), 0);
  // The cursors of a database handle go with it, also while another
  // handle keeps the database open.
  const uint32_t again = Open(*other.client, "Data");
  ASSERT_EQ(WithHandle(*other.client, REQUEST_CREATECURSOR, again), 0);
  const uint32_t kept = RawClient::DecodeHandle(other.client->LastItems().at(0));
  EXPECT_EQ(WithHandle(*other.client, REQUEST_CLOSEDATADIR, other.database), 0);
  EXPECT_EQ(WithHandle(*other.client, REQUEST_SETTOBEGIN, other.cursor), KORVEX_REMOTEINVREQUEST);
  // Freeing succeeds, so closing the first database handle took away that handle's cursor and left
  // this one.
  EXPECT_EQ(WithHandle(*other.client, REQUEST_FREECURSOR, kept), 0);
  other.database = again;
  EXPECT_EQ(WithHandle(*other.client, REQUEST_CLOSEDATADIR, other.database), 0);
  EXPECT_EQ(WithHandle(*other.client, REQUEST_SETTOBEGIN, other.cursor), KORVEX_REMOTEINVREQUEST);
  // A closed database handle is refused for new cursors too.
  EXPECT_EQ(WithHandle(*other.client, REQUEST_CREATECURSOR, other.database), KORVEX_REMOTEINVREQUEST);
}

// A server whose messages hold a few records' worth.
class SmallMessageCursorRequests : public CursorRequests {
 protected:
  // 6144 bytes, which must stay below what all records of the test below need and above the size
  // of one answer.
  static constexpr uint32_t kMessageLimit = 6 * 1024;
  // Changes the message limit and leaves the other options as they were passed in.
  void AdjustOptions(TDataServerOptions& options) override { options.MaxMessageSize = kMessageLimit; }
};

TEST_F(SmallMessageCursorRequests, AReadAheadLargerThanAReplyStopsAtTheLastGroupThatFits) {
  // More records than one reply carries.
  const int total = kPeople + 100;
  // The ids continue after the fixture's people, and the rows go in through the local cursor
  // before the client opens the table.
  for (int id = kPeople + 1; id <= total; ++id) {
    std::vector<uint8_t> person = testing::PersonRecord(*cursor_, id, "Q" + std::to_string(id));
    cursor_->AppendRecord(person.data(), true, true, false, false, false);
  }
  Remote r = OpenRemote("Reader");
  const size_t triple = 2 + kStateItems;
  std::vector<uint8_t> record(cursor_->RecordSize());
  // No index is set for the remote cursor in this test, so the local cursor is brought to the same
  // order before reads are compared.
  cursor_->SetIndexName("");
  cursor_->SetToBegin();
  // Asked for every record at once: fewer come, each one whole, and the
  // next request from the last one's position goes on without a gap.
  int seen = 0;
  // Every reply must bring at least one answer, so as many requests as there are records are
  // enough. The bound ends the loop even if the server makes no progress.
  for (int request = 0; request < total && seen < total; ++request) {
    ASSERT_EQ(WithHandle(*r.client, REQUEST_GETNEXTRECORD, r.cursor,
                         [&](TRemoteMessage& m) { Position(r)(m), m.WriteInt32(total); }),
              0);
    const auto& items = r.client->LastItems();
    // A remainder would mean an answer was cut in the middle.
    ASSERT_EQ(items.size() % triple, 0u);
    const size_t groups = items.size() / triple;
    ASSERT_GE(groups, 1u);
    // If the first reply held everything, the limit would not have been reached and the test would
    // prove nothing.
    if (request == 0) EXPECT_LT(groups, static_cast<size_t>(total));
    // The check on seen leaves out an end-of-table answer that may follow the last record.
    for (size_t g = 0; g < groups && seen < total; ++g) {
      ASSERT_EQ(cursor_->GetNextRecord(record.data()), 0);
      EXPECT_EQ(Int(items[g * triple]) & 0xFFFF, 0);
      EXPECT_EQ(items[g * triple + triple - 1], Bytes(record.data(), record.size())) << seen;
      ++seen;
    }
    // Goes on from the last answer received, not from the number asked for. With 4 answers of 12
    // items its state starts at item 3 * 12 + 1 = 37.
    KeepState(r, (groups - 1) * triple + 1);
  }
  EXPECT_EQ(seen, total);
}

}  // namespace
}  // namespace korvex
