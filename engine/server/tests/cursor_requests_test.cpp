// The main port's cursor requests against the loopback server: a client's
// cursor on a server table reads what a local cursor on the same table
// reads, and cursor handles and the counts a client sends are checked.
#include "engine/core/data_cursor.h"
#include "engine/core/request_codes.h"
#include "engine/core/tests/cursor_core_fixture.h"
#include "engine/server/tests/server_data_fixture.h"
#include "engine/support/engine_error.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace korvex {
namespace {

using testing::RawClient;

constexpr int kPeople = 12;
constexpr size_t kStateItems = 10;
constexpr size_t kBookmarkItem = 7;  // of the cursor state

class CursorRequests : public testing::ServerDataFixture {
 protected:
  void SetUp() override {
    ServerDataFixture::SetUp();
    // The same table, made and read by a local session on the folder.
    session_ = &engine_.CreateSession();
    local_ = &session_->OpenDirectory("local", dir_.File("data"), true, false, false);
    TDataTable& table = local_->CreateTable("people", testing::PeopleDefinition(), false);
    local_->CloseTable(table, false, false, false, false);
    cursor_ = std::make_unique<TDataCursor>(*local_, false);
    cursor_->SetTableName("people");
    cursor_->OpenCursor();
    // Appended in an order the name index does not keep.
    for (int i = 1; i <= kPeople; ++i) {
      const int id = (i * 5) % kPeople + 1;
      std::vector<uint8_t> record = testing::PersonRecord(*cursor_, id, "P" + std::to_string(100 - id));
      cursor_->AppendRecord(record.data(), true, true, false, false, false);
    }
    cursor_->SetIndexName("ByName");
  }
  void TearDown() override {
    cursor_.reset();
    engine_.FreeSession(session_);
    ServerDataFixture::TearDown();
  }

  // A client of `user` with an open cursor on the people table of "Data".
  struct Remote {
    std::unique_ptr<RawClient> client;
    uint32_t database = 0;
    uint32_t cursor = 0;
    std::vector<std::string> state;  // the last cursor state
  };
  Remote OpenRemote(std::string_view user, std::string_view host = "host1") {
    Remote r{.client = LoggedIn(user, host)};
    r.database = Open(*r.client, "Data");
    EXPECT_EQ(WithHandle(*r.client, REQUEST_CREATECURSOR, r.database), 0);
    r.cursor = RawClient::DecodeHandle(r.client->LastItems().at(0));
    EXPECT_EQ(OpenCursor(r), 0);
    return r;
  }
  static int OpenCursor(Remote& r) {
    const int code = WithHandle(*r.client, REQUEST_OPENCURSOR, r.cursor, [](TRemoteMessage& m) {
      m.WriteShortText("people");
      m.WriteFlag(false);
      m.WriteFlag(false);
    });
    if (code == 0) KeepState(r, r.client->LastItems().size() - 1 - kStateItems);
    return code;
  }
  static void KeepState(Remote& r, size_t from) {
    const auto& items = r.client->LastItems();
    r.state.assign(items.begin() + static_cast<std::ptrdiff_t>(from),
                   items.begin() + static_cast<std::ptrdiff_t>(from + kStateItems));
  }
  // Writes the client's position: the state's bookmark and end flags.
  static auto Position(const Remote& r) {
    return [&r](TRemoteMessage& m) {
      const std::string& bookmark = r.state.at(kBookmarkItem);
      m.WriteItem(bookmark.data(), bookmark.size());
      m.WriteFlag(r.state.at(8) != std::string(1, '\0'));
      m.WriteFlag(r.state.at(9) != std::string(1, '\0'));
    };
  }
  static std::string Bytes(const uint8_t* data, size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
  }
  static int32_t Int(const std::string& item) { return static_cast<int32_t>(RawClient::DecodeHandle(item)); }

  TDataSession* session_ = nullptr;
  TDataDirectory* local_ = nullptr;
  std::unique_ptr<TDataCursor> cursor_;
};

TEST_F(CursorRequests, ReadsEqualThoseOfALocalCursor) {
  Remote r = OpenRemote("Reader");
  // The first cursor on the table got the table description: the two
  // flags, the headers and the field and index descriptors.
  const size_t described = r.client->LastItems().size();
  EXPECT_EQ(r.client->LastItems().at(0), std::string(1, '\1'));  // the reader may not write
  EXPECT_EQ(r.client->LastItems().at(2).size(), 512u);
  EXPECT_EQ(Int(r.state.at(2)), kPeople);  // record count
  ASSERT_EQ(WithHandle(*r.client, REQUEST_SETINDEXNAME, r.cursor,
                       [&](TRemoteMessage& m) { Position(r)(m), m.WriteShortText("byname"); }),
            0);
  KeepState(r, 0);

  // Blocks: first, next up to the end, last, prior, from a record number.
  struct Block {
    uint16_t code;
    int32_t count;
    int32_t recordNumber;
  };
  const Block blocks[] = {
      {REQUEST_READFIRSTRECORDBLOCK, 5, 0}, {REQUEST_READNEXTRECORDBLOCK, 100, 0},
      {REQUEST_READLASTRECORDBLOCK, 4, 0},  {REQUEST_READPRIORRECORDBLOCK, 3, 0},
      {REQUEST_READABSOLUTERECORDBLOCK, 6, 9}, {REQUEST_READNEXTRECORDBLOCK, 0, 0},
  };
  for (const Block& b : blocks) {
    SCOPED_TRACE(b.code);
    ASSERT_EQ(WithHandle(*r.client, b.code, r.cursor,
                         [&](TRemoteMessage& m) {
                           if (b.code == REQUEST_READABSOLUTERECORDBLOCK) m.WriteInt32(b.recordNumber);
                           m.WriteInt32(b.count);
                         }),
              0);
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
      default:
        result = cursor_->ReadAbsoluteRecordBlock(b.recordNumber, n, records.data(), bookmarks.data());
    }
    const auto& items = r.client->LastItems();
    ASSERT_EQ(items.size(), 1 + kStateItems + 3);
    EXPECT_EQ(Int(items[0]) & 0xFFFF, result);
    EXPECT_EQ(static_cast<uint32_t>(Int(items[11])), n);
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
  const size_t triple = 2 + kStateItems;
  ASSERT_EQ(r.client->LastItems().size(), 3 * triple);
  std::vector<uint8_t> record(cursor_->RecordSize());
  for (size_t i = 0; i < 3; ++i) {
    const uint16_t result = cursor_->GetNextRecord(record.data());
    EXPECT_EQ(Int(r.client->LastItems()[i * triple]) & 0xFFFF, result);
    EXPECT_EQ(Int(r.client->LastItems()[i * triple + 1]), cursor_->GetRecNo());
    if (result == 0) EXPECT_EQ(r.client->LastItems()[i * triple + triple - 1], Bytes(record.data(), record.size()));
  }
  EXPECT_EQ(Int(r.client->LastItems()[2 * triple]) & 0xFFFF, 8706);

  // Begin carries no position and still answers a whole state; the
  // current record after one step equals the local one.
  ASSERT_EQ(WithHandle(*r.client, REQUEST_SETTOBEGIN, r.cursor), 0);
  ASSERT_EQ(r.client->LastItems().size(), kStateItems);
  KeepState(r, 0);
  ASSERT_EQ(WithHandle(*r.client, REQUEST_GETNEXTRECORD, r.cursor,
                       [&](TRemoteMessage& m) { Position(r)(m), m.WriteInt32(1); }),
            0);
  KeepState(r, 1);
  ASSERT_EQ(WithHandle(*r.client, REQUEST_GETCURRECORD, r.cursor,
                       [&](TRemoteMessage& m) {
                         Position(r)(m);
                         m.WriteItem(record.data(), record.size());
                         m.WriteFlag(false);
                       }),
            0);
  cursor_->SetToBegin();
  ASSERT_EQ(cursor_->GetNextRecord(record.data()), 0);
  EXPECT_EQ(r.client->LastItems().back(), Bytes(record.data(), record.size()));

  // A second cursor on the table gets no table description.
  ASSERT_EQ(WithHandle(*r.client, REQUEST_CREATECURSOR, r.database), 0);
  Remote second{.client = std::move(r.client), .database = r.database};
  second.cursor = RawClient::DecodeHandle(second.client->LastItems().at(0));
  ASSERT_EQ(OpenCursor(second), 0);
  EXPECT_EQ(second.client->LastItems().size(), kStateItems + 1);
  EXPECT_GT(described, kStateItems + 1 + 8);
}

TEST_F(CursorRequests, HandlesAndCountsFromTheClientAreChecked) {
  Remote r = OpenRemote("Worker");
  const auto count = [](int32_t n) { return [n](TRemoteMessage& m) { m.WriteInt32(n); }; };
  struct Case {
    const char* what;
    uint16_t code;
    std::function<void(TRemoteMessage&)> items;
  };
  const std::string shortBookmark(3, 'x');
  const Case refused[] = {
      {"huge block", REQUEST_READFIRSTRECORDBLOCK, count(0x7FFFFFFF)},
      {"negative block", REQUEST_READNEXTRECORDBLOCK, count(-1)},
      {"huge multi-read", REQUEST_GETNEXTRECORD,
       [&](TRemoteMessage& m) { Position(r)(m), m.WriteInt32(0x7FFFFFFF); }},
      {"short bookmark", REQUEST_REFRESH,
       [&](TRemoteMessage& m) {
         m.WriteItem(shortBookmark.data(), shortBookmark.size());
         m.WriteFlag(false), m.WriteFlag(false);
       }},
      {"short record image", REQUEST_GETCURRECORD,
       [&](TRemoteMessage& m) { Position(r)(m), m.WriteItem("ab", 2), m.WriteFlag(false); }},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(WithHandle(*r.client, c.code, r.cursor, c.items), KORVEX_REMOTEINVREQUEST);
  }
  // The session goes on.
  ASSERT_EQ(WithHandle(*r.client, REQUEST_READFIRSTRECORDBLOCK, r.cursor, count(2)), 0);

  // Handles: another session's, a freed one, one whose database closed.
  Remote other = OpenRemote("Worker", "host2");
  EXPECT_EQ(WithHandle(*other.client, REQUEST_SETTOBEGIN, r.cursor == other.cursor ? 4711 : r.cursor),
            KORVEX_REMOTEINVREQUEST);
  EXPECT_EQ(WithHandle(*r.client, REQUEST_SETTOBEGIN, 0), KORVEX_REMOTEINVREQUEST);
  EXPECT_EQ(WithHandle(*r.client, REQUEST_FREECURSOR, r.cursor), 0);
  EXPECT_EQ(WithHandle(*r.client, REQUEST_SETTOBEGIN, r.cursor), KORVEX_REMOTEINVREQUEST);
  EXPECT_EQ(WithHandle(*r.client, REQUEST_FREECURSOR, r.cursor), KORVEX_REMOTEINVREQUEST);
  EXPECT_EQ(WithHandle(*other.client, REQUEST_SETTOBEGIN, other.cursor), 0);
  EXPECT_EQ(WithHandle(*other.client, REQUEST_CLOSEDATADIR, other.database), 0);
  EXPECT_EQ(WithHandle(*other.client, REQUEST_SETTOBEGIN, other.cursor), KORVEX_REMOTEINVREQUEST);
  EXPECT_EQ(WithHandle(*other.client, REQUEST_CREATECURSOR, other.database), KORVEX_REMOTEINVREQUEST);
}

}  // namespace
}  // namespace korvex
