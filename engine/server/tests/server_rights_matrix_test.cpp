// Every request that writes, against a user who may only read: refused
// with the rights error before the rest of the request is read (the rows of
// the writing requests carry no further items, so a check that came later
// would answer with a damaged-request error instead), while reading,
// locking and reading SQL stay open to him. One row per request.
#include "engine/server/tests/server_cursor_fixture.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace korvex {
namespace {

using testing::RawClient;

class ServerRightsMatrix : public testing::ServerCursorFixture {
 protected:
  // Prepares and runs `sql` on a new statement of the database; the first
  // code that is not 0. The statement goes with the session.
  static int Sql(RawClient& client, uint32_t database, std::string_view sql, uint32_t* kept = nullptr) {
    if (WithHandle(client, REQUEST_CREATESTMT, database) != 0) return -1;
    const uint32_t statement = RawClient::DecodeHandle(client.LastItems().at(0));
    int code = WithHandle(client, REQUEST_PREPARESTMT, statement, [&](TRemoteMessage& m) {
      m.WriteUInt32(static_cast<uint32_t>(sql.size())), m.WriteItem(sql.data(), sql.size());
      m.WriteFlag(false), m.WriteInt32(-1), m.WriteInt32(1), m.WriteInt32(1);
    });
    if (code == 0) {
      code = WithHandle(client, REQUEST_EXECUTESTMT, statement, [](TRemoteMessage& m) {
        m.WriteUInt16(0), m.WriteFlag(false), m.WriteFlag(false), m.WriteFlag(false), m.WriteFlag(false);
      });
    }
    if (kept != nullptr) *kept = statement;
    return code;
  }
  std::vector<std::string> LocalTables() {
    std::vector<std::string> tables;
    local_->GetTableNames(tables);
    std::sort(tables.begin(), tables.end());
    return tables;
  }
};

TEST_F(ServerRightsMatrix, AReadOnlyUserIsRefusedEveryWriteAndMayStillReadAndLock) {
  // The reader may read "Other" too, but not create tables there.
  ASSERT_TRUE(server_->Configuration().AddDatabaseUser("Other", "Reader", kRightRead));
  // A lock the local session cannot have is refused at once.
  session_->SetLockRetryCount(1);
  session_->SetLockWaitTime(0);
  Remote r = OpenRemote("Reader");
  RawClient& client = *r.client;
  const std::vector<std::string> tablesBefore = LocalTables();
  std::string record(cursor_->RecordSize(), '\0');

  using Items = std::function<void(TRemoteMessage&)>;
  const auto onCursor = [&](uint16_t code, Items items = {}) {
    return [&client, &r, code, items] { return WithHandle(client, code, r.cursor, items); };
  };
  const auto onDatabase = [&](uint16_t code) {
    return [&client, &r, code] { return WithHandle(client, code, r.database); };
  };
  const auto sql = [&](std::string_view text) {
    return [&client, &r, text] { return Sql(client, r.database, text); };
  };
  const auto copyInto = [&](std::string_view database) {
    return onCursor(REQUEST_COPYTABLE, [database](TRemoteMessage& m) {
      m.WriteShortText(database), m.WriteShortText("pcopy"), m.WriteFlag(false), m.WriteFlag(false);
    });
  };
  struct Row {
    const char* what;
    std::function<int()> run;
    int expected;
  };
  constexpr int kRefused = KORVEX_REMOTENOTAUTH;
  const Row rows[] = {
      // Records, singly and in blocks.
      {"append 270", onCursor(REQUEST_APPENDRECORD), kRefused},
      {"modify 280", onCursor(REQUEST_MODIFYRECORD), kRefused},
      {"delete 290", onCursor(REQUEST_DELETERECORD), kRefused},
      {"add block 1340", onCursor(REQUEST_ADDRECORDBLOCK), kRefused},
      {"update block 1350", onCursor(REQUEST_UPDATERECORDBLOCK), kRefused},
      {"delete block 1360", onCursor(REQUEST_DELETERECORDBLOCK), kRefused},
      // BLOB writes outside a record post.
      {"put BLOB 680", onCursor(REQUEST_PUTBLOB), kRefused},
      {"truncate BLOB 690", onCursor(REQUEST_TRUNCATEBLOB), kRefused},
      // Tables, files, streams and indexes.
      {"create 470", onCursor(REQUEST_CREATETABLE), kRefused},
      {"alter 480", onCursor(REQUEST_ALTERTABLE), kRefused},
      {"repair 490", onCursor(REQUEST_REPAIRTABLE), kRefused},
      {"upgrade 500", onCursor(REQUEST_UPGRADETABLE), kRefused},
      {"empty 510", onCursor(REQUEST_EMPTYTABLE), kRefused},
      {"delete table 520", onCursor(REQUEST_DELETETABLE), kRefused},
      {"rename 530", onCursor(REQUEST_RENAMETABLE), kRefused},
      {"optimise 540", onCursor(REQUEST_OPTIMIZETABLE), kRefused},
      {"copy into its own database 550", copyInto(""), kRefused},
      {"copy into another database 550", copyInto("Other"), kRefused},
      {"import 560", onCursor(REQUEST_IMPORTTABLE), kRefused},
      {"export 570", onCursor(REQUEST_EXPORTTABLE), kRefused},
      {"stream load 580", onCursor(REQUEST_LOADFROMSTREAM), kRefused},
      {"primary index 600", onCursor(REQUEST_ADDPRIMARYINDEX), kRefused},
      {"secondary index 610", onCursor(REQUEST_ADDSECONDARYINDEX), kRefused},
      {"delete index 620", onCursor(REQUEST_DELETEINDEX), kRefused},
      {"delete all indexes 630", onCursor(REQUEST_DELETEALLINDEXES), kRefused},
      // Backup and restore of the database.
      {"backup 131", onDatabase(REQUEST_BACKUP), kRefused},
      {"backup info 132", onDatabase(REQUEST_BACKUPINFO), kRefused},
      {"restore 133", onDatabase(REQUEST_RESTORE), kRefused},
      // SQL that writes.
      {"INSERT", sql("INSERT INTO people (ID, NAME) VALUES (99, 'X')"), kRefused},
      {"UPDATE", sql("UPDATE people SET NAME = 'X'"), kRefused},
      {"DELETE", sql("DELETE FROM people"), kRefused},
      {"CREATE TABLE", sql("CREATE TABLE fresh (A INTEGER)"), kRefused},
      {"DROP TABLE", sql("DROP TABLE people"), kRefused},
      {"save result 830",
       [&] {
         uint32_t statement = 0;
         if (Sql(client, r.database, "SELECT NAME FROM people", &statement) != 0) return -1;
         return WithHandle(client, REQUEST_SAVERESULT, statement, [](TRemoteMessage& m) {
           m.WriteShortText("Data"), m.WriteShortText("saved"), m.WriteFlag(false);
         });
       },
       kRefused},
      // Reading and locking stay open.
      {"next record 250",
       [&] {
         const int code = WithHandle(client, REQUEST_GETNEXTRECORD, r.cursor,
                                     [&](TRemoteMessage& m) { Position(r)(m), m.WriteInt32(1); });
         if (code == 0) KeepState(r, 1);
         return code;
       },
       0},
      {"record lock of an edit",
       [&] {
         // The current record is read, then its edit locks it.
         for (const bool edit : {false, true}) {
           const int code = WithHandle(client, REQUEST_GETCURRECORD, r.cursor, [&](TRemoteMessage& m) {
             Position(r)(m), m.WriteItem(record.data(), record.size()), m.WriteFlag(edit);
           });
           if (code != 0 || client.LastItems().size() != 2 + kStateItems) return code != 0 ? code : -1;
           KeepState(r, 1);
           record = client.LastItems().at(1 + kStateItems);
         }
         // Held: a local edit of the same record is refused.
         const int32_t id = testing::PersonId(reinterpret_cast<const uint8_t*>(record.data()));
         std::vector<uint8_t> mine(cursor_->RecordSize());
         cursor_->Refresh();
         cursor_->SetToBegin();
         while (cursor_->GetNextRecord(mine.data()) == 0 && testing::PersonId(mine.data()) != id) {
         }
         EXPECT_EQ(testing::PersonId(mine.data()), id);
         EXPECT_THROW(cursor_->GetCurrentRecord(mine.data(), true), EKORVEXEngineError);
         return WithHandle(client, REQUEST_CANCELRECORD, r.cursor);
       },
       0},
      // A table lock keeps every writer out: a writer's right.
      {"lock table 390", onCursor(REQUEST_LOCKTABLE), kRefused},
      {"unlock table 400", onCursor(REQUEST_UNLOCKTABLE), KORVEX_UNLOCKFAILED},
      {"lock semaphore 420", onCursor(REQUEST_LOCKSEMAPHORE, [](TRemoteMessage& m) { m.WriteInt32(4); }), 0},
      {"unlock semaphore 430", onCursor(REQUEST_UNLOCKSEMAPHORE, [](TRemoteMessage& m) { m.WriteInt32(4); }), 0},
      {"stream save 590",
       onCursor(REQUEST_SAVETOSTREAM, [&](TRemoteMessage& m) { Position(r)(m), m.WriteUInt8(0), m.WriteFlag(false); }),
       0},
      {"callback filter 730", onCursor(REQUEST_ADDCALLBACKFILTER, [](TRemoteMessage& m) { m.WriteFlag(false), m.WriteFlag(false); }),
       0},
      {"SELECT", sql("SELECT COUNT(*) FROM people"), 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const int code = row.run();
    EXPECT_EQ(code, row.expected);
    if (row.expected == kRefused && code == kRefused) {
      // The error names the user and the database it concerns.
      ASSERT_GE(client.LastItems().size(), 2u);
      EXPECT_EQ(client.LastItems().at(0), "Reader");
      EXPECT_EQ(client.LastItems().at(1), std::string_view(row.what).find("another") != std::string_view::npos
                                              ? "Other"
                                              : "Data");
    }
  }

  // Nothing was written: the records, the tables and the folder's files
  // are those of before.
  std::vector<uint8_t> local(cursor_->RecordSize());
  cursor_->Refresh();
  cursor_->SetToBegin();
  int count = 0;
  while (cursor_->GetNextRecord(local.data()) == 0) ++count;
  EXPECT_EQ(count, kPeople);
  EXPECT_EQ(cursor_->GetSecondaryIndexCount(), 1);
  EXPECT_EQ(LocalTables(), tablesBefore);
}

}  // namespace
}  // namespace korvex
