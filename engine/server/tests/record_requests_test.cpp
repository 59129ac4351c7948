// The main port's record, lock and table-fact requests against the
// loopback server: writes made through the server are seen by a local
// cursor on the same table, each write needs its right, and the images,
// counts and values a client sends are checked before use.
#include "engine/core/data_cursor.h"
#include "engine/core/request_codes.h"
#include "engine/core/tests/cursor_core_fixture.h"
#include "engine/server/tests/server_cursor_fixture.h"
#include "engine/support/engine_error.h"
#include "platform/core/byte_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace korvex {
namespace {

using testing::RawClient;

class RecordRequests : public testing::ServerCursorFixture {
 protected:
  // The names of the table's records, read by the local cursor (refreshed
  // first: a cursor takes in other sessions' changes at a refresh).
  std::vector<std::string> LocalNames() {
    std::vector<std::string> names;
    std::vector<uint8_t> record(cursor_->RecordSize());
    cursor_->Refresh();
    cursor_->SetToBegin();
    while (cursor_->GetNextRecord(record.data()) == 0) names.push_back(testing::PersonName(record.data()));
    return names;
  }
  bool LocalHas(const std::string& name) {
    const std::vector<std::string> names = LocalNames();
    return std::find(names.begin(), names.end(), name) != names.end();
  }
  // The field-values block of a person: the ID and NAME value items.
  static std::function<void(TRemoteMessage&)> Values(int32_t id, const std::string& name) {
    return [id, name](TRemoteMessage& m) {
      uint8_t idItem[5] = {1};
      varnis::platform::EncodeFixed32(idItem + 1, static_cast<uint32_t>(id));
      m.WriteItem(idItem, sizeof idItem);
      std::string nameItem(1 + testing::kNameSize, '\0');
      nameItem[0] = 1;
      nameItem.replace(1, name.size(), name);
      m.WriteItem(nameItem.data(), nameItem.size());
    };
  }
  // The current record of the remote cursor; with `lock` an edit starts
  // from that copy.
  std::string CurrentRecord(Remote& r, bool lock) {
    std::string record(cursor_->RecordSize(), '\0');
    for (const bool edit : {false, true}) {
      if (edit && !lock) break;
      const int code = WithHandle(*r.client, REQUEST_GETCURRECORD, r.cursor, [&](TRemoteMessage& m) {
        Position(r)(m), Item(m, record), m.WriteFlag(edit);
      });
      EXPECT_EQ(code, 0);
      if (code != 0 || r.client->LastItems().size() != 2 + kStateItems) return {};
      KeepState(r, 1);
      record = r.client->LastItems().at(1 + kStateItems);
    }
    return record;
  }
  // One record forward on the remote cursor.
  static bool StepForward(Remote& r) {
    if (WithHandle(*r.client, REQUEST_GETNEXTRECORD, r.cursor,
                   [&](TRemoteMessage& m) { Position(r)(m), m.WriteInt32(1); }) != 0)
      return false;
    KeepState(r, 1);
    return true;
  }
  static void SetName(std::string& record, const std::string& name) {
    std::fill_n(record.begin() + testing::kNameOffset + 1, testing::kNameSize - 1, '\0');
    record.replace(testing::kNameOffset + 1, name.size(), name);
  }
  static void Item(TRemoteMessage& m, const std::string& bytes) { m.WriteItem(bytes.data(), bytes.size()); }
};

TEST_F(RecordRequests, WritesThroughTheServerAreSeenByALocalCursor) {
  Remote r = OpenRemote("Worker");
  const std::vector<uint8_t> person = testing::PersonRecord(*cursor_, 50, "Appended");
  const std::string image(person.begin(), person.end());

  // Single records: append, change, delete.
  ASSERT_EQ(WithHandle(*r.client, REQUEST_APPENDRECORD, r.cursor,
                       [&](TRemoteMessage& m) {
                         Position(r)(m), Item(m, image), m.WriteFlag(true), m.WriteUInt32(0);
                       }),
            0);
  KeepState(r, 0);
  EXPECT_EQ(Int(r.state.at(2)), kPeople + 1);
  EXPECT_TRUE(LocalHas("Appended"));

  std::string record = CurrentRecord(r, true);
  ASSERT_EQ(record.size(), cursor_->RecordSize());
  EXPECT_EQ(testing::PersonName(reinterpret_cast<const uint8_t*>(record.data())), "Appended");
  SetName(record, "Changed");
  ASSERT_EQ(WithHandle(*r.client, REQUEST_MODIFYRECORD, r.cursor,
                       [&](TRemoteMessage& m) {
                         Position(r)(m), Item(m, record), m.WriteFlag(true), m.WriteFlag(true), m.WriteUInt32(0);
                       }),
            0);
  KeepState(r, 0);
  EXPECT_TRUE(LocalHas("Changed"));
  EXPECT_FALSE(LocalHas("Appended"));

  record = CurrentRecord(r, false);
  ASSERT_EQ(record.size(), cursor_->RecordSize());
  ASSERT_EQ(WithHandle(*r.client, REQUEST_DELETERECORD, r.cursor,
                       [&](TRemoteMessage& m) { Position(r)(m), Item(m, record), m.WriteFlag(true); }),
            0);
  EXPECT_EQ(Int(r.client->LastItems().at(2)), kPeople);
  EXPECT_FALSE(LocalHas("Changed"));

  // Record blocks: add, change and delete one record by its bookmark.
  const std::string empty(cursor_->RecordSize(), '\0');
  // Bookmarks are as long as the remote cursor's index makes them.
  const std::string noBookmark(r.state.at(kBookmarkItem).size(), '\0');
  ASSERT_EQ(WithHandle(*r.client, REQUEST_ADDRECORDBLOCK, r.cursor,
                       [&](TRemoteMessage& m) { Item(m, empty), Item(m, noBookmark), Values(60, "Block")(m); }),
            0);
  ASSERT_EQ(r.client->LastItems().size(), kStateItems + 3);
  EXPECT_EQ(Int(r.client->LastItems()[kStateItems]), 1);
  std::string bookmark = r.client->LastItems()[kStateItems + 2];
  EXPECT_TRUE(LocalHas("Block"));
  // The client's copy of a record is the one it read.
  KeepState(r, 0);
  record = CurrentRecord(r, false);
  ASSERT_EQ(record.size(), cursor_->RecordSize());

  ASSERT_EQ(WithHandle(*r.client, REQUEST_UPDATERECORDBLOCK, r.cursor,
                       [&](TRemoteMessage& m) { Item(m, record), Item(m, bookmark), Values(60, "Block two")(m); }),
            0);
  EXPECT_EQ(Int(r.client->LastItems()[kStateItems]), 1);
  bookmark = r.client->LastItems()[kStateItems + 2];
  KeepState(r, 0);
  record = CurrentRecord(r, false);
  ASSERT_EQ(record.size(), cursor_->RecordSize());
  EXPECT_TRUE(LocalHas("Block two"));
  EXPECT_FALSE(LocalHas("Block"));

  ASSERT_EQ(WithHandle(*r.client, REQUEST_DELETERECORDBLOCK, r.cursor,
                       [&](TRemoteMessage& m) { m.WriteInt32(1), Item(m, record), Item(m, bookmark); }),
            0);
  EXPECT_EQ(Int(r.client->LastItems()[kStateItems]), 1);
  EXPECT_FALSE(LocalHas("Block two"));
  EXPECT_EQ(LocalNames().size(), static_cast<size_t>(kPeople));
}

TEST_F(RecordRequests, AnEditOverAnotherUsersChangeIsRefused) {
  Remote r = OpenRemote("Worker");
  ASSERT_TRUE(StepForward(r));
  std::string record = CurrentRecord(r, false);
  ASSERT_EQ(record.size(), cursor_->RecordSize());
  const int32_t id = testing::PersonId(reinterpret_cast<const uint8_t*>(record.data()));

  // Meanwhile a local session changes the same record.
  std::vector<uint8_t> local(cursor_->RecordSize());
  cursor_->Refresh();
  cursor_->SetToBegin();
  while (cursor_->GetNextRecord(local.data()) == 0 && testing::PersonId(local.data()) != id) {
  }
  ASSERT_EQ(testing::PersonId(local.data()), id);
  cursor_->GetCurrentRecord(local.data(), true);
  std::memcpy(local.data() + testing::kNameOffset + 1, "Local", 6);
  cursor_->ModifyRecord(local.data(), true, true, false);

  // The client's edit starts from its stale copy: refused, and the
  // cursor still serves.
  EXPECT_EQ(WithHandle(*r.client, REQUEST_GETCURRECORD, r.cursor,
                       [&](TRemoteMessage& m) { Position(r)(m), Item(m, record), m.WriteFlag(true); }),
            8708);
  EXPECT_EQ(WithHandle(*r.client, REQUEST_CANCELRECORD, r.cursor), 0);
  EXPECT_TRUE(LocalHas("Local"));
  // Its fresh copy may be edited and changed.
  record = CurrentRecord(r, true);
  ASSERT_EQ(record.size(), cursor_->RecordSize());
  SetName(record, "Remote");
  EXPECT_EQ(WithHandle(*r.client, REQUEST_MODIFYRECORD, r.cursor,
                       [&](TRemoteMessage& m) {
                         Position(r)(m), Item(m, record), m.WriteFlag(true), m.WriteFlag(true), m.WriteUInt32(0);
                       }),
            0);
  EXPECT_TRUE(LocalHas("Remote"));
  EXPECT_FALSE(LocalHas("Local"));
}

TEST_F(RecordRequests, ARecordLockHeldThroughTheServerIsGivenBackByNumber) {
  Remote r = OpenRemote("Worker");
  ASSERT_TRUE(StepForward(r));
  ASSERT_EQ(CurrentRecord(r, true).size(), cursor_->RecordSize());  // the edit locks the record
  const int32_t number = Int(r.state.at(1));
  std::vector<uint8_t> local(cursor_->RecordSize());
  // A local edit of the record: the lock error, or 0.
  auto localEdit = [&] {
    cursor_->Refresh();
    cursor_->SetToBegin();
    while (cursor_->GetNextRecord(local.data()) == 0 && cursor_->GetPhysicalRecNo() != number) {
    }
    try {
      cursor_->GetCurrentRecord(local.data(), true);
    } catch (const EKORVEXEngineError& e) {
      return static_cast<int>(e.ErrorCode());
    }
    cursor_->CancelRecord();
    return 0;
  };
  EXPECT_EQ(localEdit(), 10258);
  ASSERT_EQ(WithHandle(*r.client, REQUEST_UNLOCKRECORD, r.cursor,
                       [&](TRemoteMessage& m) { Position(r)(m), m.WriteInt32(number); }),
            0);
  EXPECT_EQ(localEdit(), 0);
}

TEST_F(RecordRequests, AReaderIsRefusedEveryWriteAndMayStillReadAndLock) {
  Remote r = OpenRemote("Reader");
  const std::string record(cursor_->RecordSize(), '\0');
  const std::string bookmark(r.state.at(kBookmarkItem).size(), '\0');
  struct Case {
    uint16_t code;
    int expected;
    std::function<void(TRemoteMessage&)> items;
  };
  const Case cases[] = {
      {REQUEST_APPENDRECORD, KORVEX_REMOTENOTAUTH,
       [&](TRemoteMessage& m) { Position(r)(m), Item(m, record), m.WriteFlag(true), m.WriteUInt32(0); }},
      {REQUEST_MODIFYRECORD, KORVEX_REMOTENOTAUTH,
       [&](TRemoteMessage& m) {
         Position(r)(m), Item(m, record), m.WriteFlag(true), m.WriteFlag(true), m.WriteUInt32(0);
       }},
      {REQUEST_DELETERECORD, KORVEX_REMOTENOTAUTH,
       [&](TRemoteMessage& m) { Position(r)(m), Item(m, record), m.WriteFlag(true); }},
      {REQUEST_ADDRECORDBLOCK, KORVEX_REMOTENOTAUTH,
       [&](TRemoteMessage& m) { Item(m, record), Item(m, bookmark), Values(70, "No")(m); }},
      {REQUEST_UPDATERECORDBLOCK, KORVEX_REMOTENOTAUTH,
       [&](TRemoteMessage& m) { Item(m, record), Item(m, bookmark), Values(70, "No")(m); }},
      {REQUEST_DELETERECORDBLOCK, KORVEX_REMOTENOTAUTH,
       [&](TRemoteMessage& m) { m.WriteInt32(1), Item(m, record), Item(m, bookmark); }},
      // A table lock keeps every writer out: a writer's right. (Nothing to
      // unlock then.)
      {REQUEST_LOCKTABLE, KORVEX_REMOTENOTAUTH, {}},
      {REQUEST_UNLOCKTABLE, KORVEX_UNLOCKFAILED, {}},
      // Reading, record locks, semaphores and the table's facts stay open to
      // a reader.
      {REQUEST_GETNEXTRECORD, 0, [&](TRemoteMessage& m) { Position(r)(m), m.WriteInt32(1); }},
      {REQUEST_LOCKSEMAPHORE, 0, [](TRemoteMessage& m) { m.WriteInt32(7); }},
      {REQUEST_UNLOCKSEMAPHORE, 0, [](TRemoteMessage& m) { m.WriteInt32(7); }},
      {REQUEST_TABLESIZE, 0, {}},
      {REQUEST_FLUSHOSBUFFERS, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(WithHandle(*r.client, c.code, r.cursor, c.items), c.expected);
  }
  EXPECT_EQ(LocalNames().size(), static_cast<size_t>(kPeople));

  // The facts' replies: the semaphore was taken and given back, the size
  // counts the files, the table exists by its name.
  ASSERT_EQ(WithHandle(*r.client, REQUEST_LOCKSEMAPHORE, r.cursor, [](TRemoteMessage& m) { m.WriteInt32(3); }), 0);
  EXPECT_EQ(r.client->LastItems().at(0), std::string(1, '\1'));
  ASSERT_EQ(WithHandle(*r.client, REQUEST_TABLESIZE, r.cursor), 0);
  EXPECT_EQ(varnis::platform::DecodeFixed64(reinterpret_cast<const uint8_t*>(r.client->LastItems().at(0).data())),
            cursor_->GetTableSize());
  for (const auto& [name, exists] : {std::pair{"People", true}, std::pair{"missing", false}}) {
    ASSERT_EQ(WithHandle(*r.client, REQUEST_TABLEEXISTS, r.database, [&](TRemoteMessage& m) { m.WriteShortText(name); }),
              0);
    EXPECT_EQ(r.client->LastItems().at(0), std::string(1, exists ? '\1' : '\0')) << name;
  }
  // The data header of a closed cursor's table, its password kept back.
  ASSERT_EQ(WithHandle(*r.client, REQUEST_CREATECURSOR, r.database), 0);
  const uint32_t closed = RawClient::DecodeHandle(r.client->LastItems().at(0));
  ASSERT_EQ(WithHandle(*r.client, REQUEST_GETDATAHEADER, closed, [](TRemoteMessage& m) { m.WriteShortText("people"); }),
            0);
  ASSERT_EQ(r.client->LastItems().size(), 2u);
  EXPECT_EQ(r.client->LastItems()[0].size(), 512u);
  EXPECT_EQ(r.client->LastItems()[1], "");
}

TEST_F(RecordRequests, HostileImagesCountsAndValuesAreRefused) {
  Remote r = OpenRemote("Worker");
  const std::string record(cursor_->RecordSize(), '\0');
  const std::string bookmark(r.state.at(kBookmarkItem).size(), '\0');
  const std::string shortRecord(cursor_->RecordSize() - 1, '\0');
  struct Case {
    const char* what;
    uint16_t code;
    std::function<void(TRemoteMessage&)> items;
  };
  const Case cases[] = {
      {"short image", REQUEST_APPENDRECORD,
       [&](TRemoteMessage& m) { Position(r)(m), Item(m, shortRecord), m.WriteFlag(true), m.WriteUInt32(0); }},
      {"a BLOB buffer never opened", REQUEST_APPENDRECORD,
       [&](TRemoteMessage& m) { Position(r)(m), Item(m, record), m.WriteFlag(true), m.WriteUInt32(1); }},
      {"count above the images", REQUEST_DELETERECORDBLOCK,
       [&](TRemoteMessage& m) { m.WriteInt32(2), Item(m, record), Item(m, bookmark); }},
      {"negative count", REQUEST_DELETERECORDBLOCK,
       [&](TRemoteMessage& m) { m.WriteInt32(-1), Item(m, ""), Item(m, ""); }},
      {"huge count", REQUEST_DELETERECORDBLOCK,
       [&](TRemoteMessage& m) { m.WriteInt32(0x7FFFFFFF), Item(m, ""), Item(m, ""); }},
      {"short value item", REQUEST_ADDRECORDBLOCK,
       [&](TRemoteMessage& m) {
         Item(m, record), Item(m, bookmark), m.WriteItem("\1\2", 2), Item(m, std::string(22, '\0'));
       }},
      {"short bookmark", REQUEST_UPDATERECORDBLOCK,
       [&](TRemoteMessage& m) { Item(m, record), Item(m, "x"), Values(1, "x")(m); }},
      {"unknown cursor", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.code == 0) {
      EXPECT_EQ(WithHandle(*r.client, REQUEST_LOCKTABLE, r.cursor + 100), KORVEX_REMOTEINVREQUEST);
      continue;
    }
    EXPECT_EQ(WithHandle(*r.client, c.code, r.cursor, c.items), KORVEX_REMOTEINVREQUEST);
  }
  // Nothing was written and the session still serves.
  EXPECT_EQ(LocalNames().size(), static_cast<size_t>(kPeople));
  EXPECT_EQ(WithHandle(*r.client, REQUEST_LOCKTABLE, r.cursor), 0);
}

// The password of an encrypted table in the replies that describe it: the
// data header of a closed cursor and the description at a cursor's open.
class TablePasswordReplies : public RecordRequests {
 protected:
  void MakeVault() {
    TTableDefinition definition = testing::PeopleDefinition();
    definition.Password = "geheim";
    local_->CloseTable(local_->CreateTable("vault", definition, false), false, false, false, false);
  }
  // {data header reply, open description} as a Worker sees them.
  std::pair<std::string, std::string> PasswordsSeen(bool encrypt) {
    RawClient client(engine_, server_->MainListenPort(), settings_.ServerEncryptionPassword);
    EXPECT_EQ(client.Connect(encrypt, "host1"), 0);
    EXPECT_EQ(client.Login("Worker", "pw"), 0);
    EXPECT_EQ(client.Exchange(REQUEST_ADDPASSWORD, [](TRemoteMessage& m) { m.WriteShortText("geheim"); }), 0);
    const uint32_t database = Open(client, "Data");
    std::pair<std::string, std::string> seen;
    for (const bool open : {false, true}) {
      EXPECT_EQ(WithHandle(client, REQUEST_CREATECURSOR, database), 0);
      const uint32_t cursor = RawClient::DecodeHandle(client.LastItems().at(0));
      const int code = open ? WithHandle(client, REQUEST_OPENCURSOR, cursor,
                                         [](TRemoteMessage& m) {
                                           m.WriteShortText("vault");
                                           m.WriteFlag(false);
                                           m.WriteFlag(false);
                                         })
                            : WithHandle(client, REQUEST_GETDATAHEADER, cursor,
                                         [](TRemoteMessage& m) { m.WriteShortText("vault"); });
      EXPECT_EQ(code, 0);
      if (code != 0) return {};
      // Open: two flags and the header come first; the data header reply
      // holds the header alone before it.
      (open ? seen.second : seen.first) = client.LastItems().at(open ? 3 : 1);
    }
    return seen;
  }
};

class TablePasswordRepliesUnderOwnKey : public TablePasswordReplies {
 protected:
  void AdjustSettings(TServerSettings& settings) override {
    settings.ServerEncryptionPassword = "this installation's own key";
  }
};

TEST_F(TablePasswordReplies, StayEmptyUnderTheSharedKeyEvenEnciphered) {
  MakeVault();
  for (const bool encrypt : {false, true})
    EXPECT_EQ(PasswordsSeen(encrypt), std::make_pair(std::string(), std::string())) << encrypt;
}

TEST_F(TablePasswordRepliesUnderOwnKey, CarryThePasswordOnlyOnAnEncipheredConnection) {
  MakeVault();
  EXPECT_EQ(PasswordsSeen(false), std::make_pair(std::string(), std::string()));
  EXPECT_EQ(PasswordsSeen(true), std::make_pair(std::string("geheim"), std::string("geheim")));
}

}  // namespace
}  // namespace korvex
