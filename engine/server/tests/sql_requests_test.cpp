// The main port's SQL statement requests against the loopback server: a
// statement's result is read back through the cursor requests and equals
// what a local cursor sees, parameter values and transactions work through
// the server, every SQL write needs its right, and the counts, sizes and
// handles a client sends are checked before use.
#include "engine/core/field_descriptors.h"
#include "engine/core/remote_client.h"
#include "engine/core/request_codes.h"
#include "engine/core/tests/cursor_core_fixture.h"
#include "engine/server/tests/server_cursor_fixture.h"
#include "engine/support/engine_error.h"
#include "engine/support/field_types.h"
#include "platform/core/byte_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace korvex {
namespace {

using testing::ExpectCallback;
using testing::RawClient;
using TItems = std::function<void(TRemoteMessage&)>;

// What the prepare reply of a SELECT says about its result.
struct TPrepared {
  uint8_t kind = 0;
  bool live = false;
  bool selectStar = false;
  int32_t params = 0;
  uint32_t rights = 0;
  uint32_t cursor = 0;
  bool tableDescription = false;
  std::vector<TFieldDesc> fields;  // of the table description
};

// One parameter: its descriptor and its value item (and BLOB bytes).
struct TParam {
  TFieldDesc desc;
  std::string value;
  std::string blob;
  bool isBlob = false;
};

TParam IntegerParam(int32_t value) {
  TParam p;
  p.desc.SetType(kFieldInteger);
  p.desc.SetStorageSize(4);
  p.value.assign(5, '\1');
  varnis::platform::EncodeFixed32(reinterpret_cast<uint8_t*>(p.value.data()) + 1, static_cast<uint32_t>(value));
  return p;
}

TParam StringParam(const std::string& text) {
  TParam p;
  p.desc.SetType(kFieldString);
  p.desc.SetStorageSize(21);
  p.value.assign(22, '\0');
  p.value[0] = 1;
  p.value.replace(1, text.size(), text);
  return p;
}

void WriteParams(TRemoteMessage& m, const std::vector<TParam>& params) {
  m.WriteUInt16(static_cast<uint16_t>(params.size()));
  for (const TParam& p : params) m.WriteItem(p.desc.Bytes().data(), p.desc.Bytes().size());
  for (const TParam& p : params) {
    m.WriteItem(p.value.data(), p.value.size());
    if (p.isBlob) m.WriteItem(p.blob.data(), p.blob.size());
  }
}

std::string FieldName(const TFieldDesc& desc) {
  const uint8_t* name = desc.Bytes().data() + kFieldDescNameOffset;
  return std::string(reinterpret_cast<const char*>(name + 1), name[0]);
}

class SqlRequests : public testing::ServerCursorFixture {
 protected:
  struct TClient {
    std::unique_ptr<RawClient> client;
    uint32_t database = 0;
  };
  TClient Client(std::string_view user) {
    TClient c{.client = LoggedIn(user)};
    c.database = Open(*c.client, "Data");
    return c;
  }
  static uint32_t CreateStatement(TClient& c) {
    EXPECT_EQ(WithHandle(*c.client, REQUEST_CREATESTMT, c.database), 0);
    return RawClient::DecodeHandle(c.client->LastItems().at(0));
  }
  static int Prepare(TClient& c, uint32_t statement, std::string_view sql, bool live = false) {
    return WithHandle(*c.client, REQUEST_PREPARESTMT, statement, [&](TRemoteMessage& m) {
      m.WriteUInt32(static_cast<uint32_t>(sql.size()));
      m.WriteItem(sql.data(), sql.size());
      m.WriteFlag(live);
      m.WriteInt32(-1);
      m.WriteInt32(1);
      m.WriteInt32(1);
    });
  }
  static TItems RunItems(const std::vector<TParam>& params, bool plan = false, bool progress = false) {
    return [params, plan, progress](TRemoteMessage& m) {
      WriteParams(m, params);
      m.WriteFlag(plan);
      m.WriteFlag(progress);
      m.WriteFlag(false);
      m.WriteFlag(false);
    };
  }
  static int Execute(TClient& c, uint32_t statement, const std::vector<TParam>& params = {}) {
    return WithHandle(*c.client, REQUEST_EXECUTESTMT, statement, RunItems(params));
  }
  // Prepares and runs; the first code that is not 0.
  static int Run(TClient& c, std::string_view sql, const std::vector<TParam>& params = {}) {
    const uint32_t statement = CreateStatement(c);
    int code = Prepare(c, statement, sql);
    if (code == 0) code = Execute(c, statement, params);
    WithHandle(*c.client, REQUEST_FREESTMT, statement);
    return code;
  }
  // The facts of the last prepare reply of a SELECT.
  static TPrepared Prepared(const RawClient& client) {
    const auto& items = client.LastItems();
    TPrepared p;
    p.kind = static_cast<uint8_t>(items.at(0).at(0));
    p.live = items.at(1) != std::string(1, '\0');
    p.selectStar = items.at(3) != std::string(1, '\0');
    p.params = Int(items.at(4));
    p.rights = RawClient::DecodeHandle(items.at(5));
    size_t at = p.live ? 8 : 6;  // live: the database's name and handle first
    p.cursor = RawClient::DecodeHandle(items.at(at));
    at += 6;
    // A table description starts with two flags, a cursor state with a
    // 4-byte record number.
    p.tableDescription = items.at(at).size() == 1;
    if (p.tableDescription) {
      for (at += 4; items.at(at).size() == kFieldDescSize; ++at) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(items[at].data());
        p.fields.emplace_back(std::span<const uint8_t, kFieldDescSize>(bytes, kFieldDescSize));
      }
    }
    return p;
  }
  // The values of the named string field of every record of the result,
  // read as one block from the first.
  static std::vector<std::string> ReadStrings(TClient& c, const TPrepared& result, const std::string& field) {
    const auto named = std::find_if(result.fields.begin(), result.fields.end(),
                                    [&](const TFieldDesc& d) { return FieldName(d) == field; });
    const uint16_t offset =
        named != result.fields.end()
            ? varnis::platform::DecodeFixed16(named->Bytes().data() + kFieldDescRecordOffsetOffset)
            : testing::kNameOffset;
    EXPECT_EQ(WithHandle(*c.client, REQUEST_READFIRSTRECORDBLOCK, result.cursor,
                         [](TRemoteMessage& m) { m.WriteInt32(100); }),
              0);
    const auto& items = c.client->LastItems();
    std::vector<std::string> values;
    if (items.size() != kStateItems + 4) return values;
    const uint32_t count = RawClient::DecodeHandle(items[kStateItems + 1]);
    const std::string& records = items[kStateItems + 2];
    if (count == 0) return values;
    const size_t size = records.size() / count;
    for (uint32_t i = 0; i < count; ++i) values.emplace_back(records.data() + i * size + offset + 1);
    return values;
  }
  // The names of the table's records with an ID above `id`, in name order,
  // read by the local cursor.
  std::vector<std::string> LocalNamesAbove(int32_t id) {
    std::vector<std::string> names;
    std::vector<uint8_t> record(cursor_->RecordSize());
    cursor_->Refresh();
    cursor_->SetToBegin();
    while (cursor_->GetNextRecord(record.data()) == 0)
      if (testing::PersonId(record.data()) > id) names.push_back(testing::PersonName(record.data()));
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(SqlRequests, ASelectsResultIsReadThroughItsCursorAndFollowsEachRun) {
  TClient c = Client("Worker");
  const uint32_t statement = CreateStatement(c);
  ASSERT_EQ(Prepare(c, statement, "SELECT ID, NAME FROM people WHERE ID > ? ORDER BY NAME DESC"), 0);
  const TPrepared result = Prepared(*c.client);
  EXPECT_EQ(result.kind, 1);
  EXPECT_FALSE(result.live);
  EXPECT_EQ(result.params, 1);
  EXPECT_EQ(result.rights, kAllDatabaseRights);
  EXPECT_TRUE(result.tableDescription);

  // Each run fills the same result cursor anew.
  for (const int32_t above : {6, 0, 11}) {
    SCOPED_TRACE(above);
    ASSERT_EQ(Execute(c, statement, {IntegerParam(above)}), 0);
    const std::vector<std::string> expected = LocalNamesAbove(above);
    EXPECT_EQ(Int(c.client->LastItems().at(1)), static_cast<int32_t>(expected.size()));
    std::vector<std::string> names = ReadStrings(c, result, "NAME");
    std::reverse(names.begin(), names.end());
    EXPECT_EQ(names, expected);
  }

  // The plan comes when asked for, before the result's state.
  ASSERT_EQ(WithHandle(*c.client, REQUEST_EXECUTESTMT, statement, RunItems({IntegerParam(6)}, /*plan=*/true)), 0);
  const auto& planned = c.client->LastItems();
  ASSERT_EQ(planned.size(), 4 + kStateItems);
  EXPECT_EQ(RawClient::DecodeHandle(planned.at(2)), planned.at(3).size());
  EXPECT_NE(planned.at(3).find("people"), std::string::npos);

  // The statement owns its result: the client cannot free, close or reopen it,
  // and once the statement goes its handle names nothing.
  EXPECT_EQ(WithHandle(*c.client, REQUEST_FREECURSOR, result.cursor), KORVEX_REMOTEINVREQUEST);
  EXPECT_EQ(WithHandle(*c.client, REQUEST_CLOSECURSOR, result.cursor), KORVEX_REMOTEINVREQUEST);
  EXPECT_EQ(WithHandle(*c.client, REQUEST_OPENCURSOR, result.cursor,
                       [](TRemoteMessage& m) { m.WriteShortText("people"), m.WriteFlag(false), m.WriteFlag(false); }),
            KORVEX_REMOTEINVREQUEST);
  ASSERT_EQ(WithHandle(*c.client, REQUEST_FREESTMT, statement), 0);
  EXPECT_EQ(WithHandle(*c.client, REQUEST_SETTOBEGIN, result.cursor), KORVEX_REMOTEINVREQUEST);
  EXPECT_EQ(WithHandle(*c.client, REQUEST_FREESTMT, statement), KORVEX_REMOTEINVREQUEST);
}

TEST_F(SqlRequests, ALiveResultIsACursorOnTheTableThatTheUsersRightsGovern) {
  for (const char* user : {"Worker", "Reader"}) {
    SCOPED_TRACE(user);
    TClient c = Client(user);
    const uint32_t statement = CreateStatement(c);
    ASSERT_EQ(Prepare(c, statement, "SELECT * FROM people", /*live=*/true), 0);
    const TPrepared result = Prepared(*c.client);
    ASSERT_TRUE(result.live);
    EXPECT_TRUE(result.selectStar);
    EXPECT_EQ(c.client->LastItems().at(6), "Data");
    EXPECT_EQ(RawClient::DecodeHandle(c.client->LastItems().at(7)), c.database);
    EXPECT_EQ(result.rights, std::string_view(user) == "Worker" ? kAllDatabaseRights : kRightRead);
    // The first cursor on the table in the session's database brings the
    // table's description.
    EXPECT_TRUE(result.tableDescription);
    ASSERT_EQ(Execute(c, statement), 0);
    EXPECT_EQ(ReadStrings(c, result, "NAME").size(), static_cast<size_t>(kPeople));

    // A delete through the result cursor needs the delete right, checked
    // before its other items are read.
    const int code = WithHandle(*c.client, REQUEST_DELETERECORD, result.cursor);
    EXPECT_EQ(code == KORVEX_REMOTENOTAUTH, std::string_view(user) == "Reader") << code;
  }

  // A second live result on the open table comes without the table's
  // description; with columns of its own it brings their definitions, a
  // computed one with its expression.
  TClient c = Client("Worker");
  const uint32_t first = CreateStatement(c);
  ASSERT_EQ(Prepare(c, first, "SELECT * FROM people", true), 0);
  const uint32_t second = CreateStatement(c);
  ASSERT_EQ(Prepare(c, second, "SELECT NAME, ID * 2 AS TWICE FROM people", true), 0);
  const TPrepared result = Prepared(*c.client);
  ASSERT_TRUE(result.live);
  EXPECT_FALSE(result.tableDescription);
  const auto& items = c.client->LastItems();
  size_t at = 14 + kStateItems + 1;
  ASSERT_GT(items.size(), at);
  const uint16_t fields = static_cast<uint16_t>(RawClient::DecodeHandle(items[at++]));
  std::vector<std::string> names;
  size_t expressions = 0;
  for (uint16_t i = 0; i < fields && at < items.size(); ++i) {
    ASSERT_EQ(items[at].size(), kFieldDescSize);
    const TFieldDesc desc(std::span<const uint8_t, kFieldDescSize>(
        reinterpret_cast<const uint8_t*>(items[at].data()), kFieldDescSize));
    names.push_back(FieldName(desc));
    ++at;
    if (desc.Bytes()[kFieldDescComputedOffset] == 0) continue;
    ASSERT_LT(at + 1, items.size());
    EXPECT_EQ(RawClient::DecodeHandle(items[at]), items[at + 1].size());
    EXPECT_GT(items[at + 1].size(), 0u);
    at += 2;
    ++expressions;
  }
  EXPECT_EQ(at, items.size());
  EXPECT_EQ(std::count(names.begin(), names.end(), "TWICE"), 1);
  EXPECT_EQ(expressions, 1u);
}

TEST_F(SqlRequests, AResultIsSavedAsATableWhereTheUserMayCreateOne) {
  TClient c = Client("Worker");
  const uint32_t statement = CreateStatement(c);
  ASSERT_EQ(Prepare(c, statement, "SELECT NAME FROM people WHERE ID > 6 ORDER BY NAME"), 0);
  ASSERT_EQ(Execute(c, statement), 0);
  auto save = [&](const char* database) {
    return WithHandle(*c.client, REQUEST_SAVERESULT, statement, [&](TRemoteMessage& m) {
      m.WriteShortText(database), m.WriteShortText("saved"), m.WriteFlag(false);
    });
  };
  // A database the client has not opened grants nothing.
  EXPECT_EQ(save("Other"), KORVEX_REMOTENOTAUTH);
  // No name: the statement's own database; saving again replaces the table.
  for (const char* database : {"", "Data"}) {
    SCOPED_TRACE(database);
    ASSERT_EQ(save(database), 0);
    TDataCursor saved(*local_, false);
    saved.SetTableName("saved");
    saved.OpenCursor();
    EXPECT_EQ(saved.GetRecordCount(), static_cast<int32_t>(LocalNamesAbove(6).size()));
    saved.CloseCursor();
  }
}

TEST_F(SqlRequests, UpdatesAndTransactionsThroughSqlReachTheTable) {
  TClient c = Client("Worker");
  const uint32_t start = CreateStatement(c);
  ASSERT_EQ(Prepare(c, start, "START TRANSACTION"), 0);
  ASSERT_EQ(Execute(c, start), 0);
  // The tables the transaction covers come back (here: all, none open).
  EXPECT_EQ(Int(c.client->LastItems().at(2)), static_cast<int32_t>(c.client->LastItems().size()) - 3);
  EXPECT_EQ(Run(c, "UPDATE people SET NAME = ? WHERE ID <= ?", {StringParam("Rolled"), IntegerParam(3)}), 0);
  EXPECT_EQ(Run(c, "ROLLBACK"), 0);
  const std::vector<std::string> before = LocalNamesAbove(0);
  EXPECT_EQ(before.size(), static_cast<size_t>(kPeople));
  EXPECT_EQ(std::count(before.begin(), before.end(), "Rolled"), 0);

  const uint32_t update = CreateStatement(c);
  ASSERT_EQ(Prepare(c, update, "UPDATE people SET NAME = ? WHERE ID <= ?"), 0);
  EXPECT_EQ(Execute(c, update, {StringParam("Kept"), IntegerParam(3)}), 0);
  EXPECT_EQ(Int(c.client->LastItems().at(1)), 3);  // rows affected
  ASSERT_EQ(Execute(c, start), 0);
  EXPECT_EQ(Run(c, "INSERT INTO people (ID, NAME) VALUES (?, ?)", {IntegerParam(90), StringParam("New")}), 0);
  EXPECT_EQ(Run(c, "DELETE FROM people WHERE ID = 12"), 0);
  EXPECT_EQ(Run(c, "COMMIT"), 0);
  const std::vector<std::string> names = LocalNamesAbove(0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "Kept"), 3);
  EXPECT_EQ(std::count(names.begin(), names.end(), "New"), 1);
  EXPECT_EQ(names.size(), static_cast<size_t>(kPeople));
}

TEST_F(SqlRequests, AReadOnlyUserIsRefusedEverySqlWrite) {
  TClient reader = Client("Reader");
  const std::vector<std::string> writes = {
      "INSERT INTO people (ID, NAME) VALUES (99, 'X')",
      "UPDATE people SET NAME = 'X'",
      "DELETE FROM people",
      "CREATE TABLE fresh (A INTEGER)",
      "ALTER TABLE people ADD COLUMN EXTRA INTEGER",
      "EMPTY TABLE people",
      "OPTIMIZE TABLE people",
      "REPAIR TABLE people",
      "VERIFY TABLE people",
      "UPGRADE TABLE people",
      "DROP TABLE people",
      "RENAME TABLE people TO persons",
      "CREATE INDEX ById ON people (ID)",
      "DROP INDEX people.ByName",
      "SELECT * INTO copied FROM people",
      "IMPORT TABLE people FROM \"people.txt\"",
      // An export writes a file into the database's folder.
      "EXPORT TABLE people TO \"people.txt\"",
  };
  for (const std::string& sql : writes) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(Run(reader, sql), KORVEX_REMOTENOTAUTH);
  }
  // Saving a result makes a table: the create right.
  const uint32_t statement = CreateStatement(reader);
  ASSERT_EQ(Prepare(reader, statement, "SELECT NAME FROM people ORDER BY NAME"), 0);
  ASSERT_EQ(Execute(reader, statement), 0);
  EXPECT_EQ(WithHandle(*reader.client, REQUEST_SAVERESULT, statement,
                       [](TRemoteMessage& m) { m.WriteShortText("Data"), m.WriteShortText("saved"), m.WriteFlag(false); }),
            KORVEX_REMOTENOTAUTH);
  // Nothing changed; reading still works.
  EXPECT_EQ(LocalNamesAbove(0).size(), static_cast<size_t>(kPeople));
  EXPECT_EQ(Run(reader, "SELECT COUNT(*) FROM people"), 0);
  std::vector<std::string> tables;
  local_->GetTableNames(tables);
  std::sort(tables.begin(), tables.end());
  EXPECT_EQ(tables, (std::vector<std::string>{"alpha", "beta", "people"}));
}

TEST_F(SqlRequests, SqlNamingAnotherDatabaseHasTheRightsTheClientOpenedItWith) {
  // "Other" holds the same tables; the worker may only read them.
  ASSERT_TRUE(server_->Configuration().AddDatabaseUser("Other", "Worker", kRightRead));
  TClient c = Client("Worker");
  ASSERT_NE(Open(*c.client, "Other"), 0u);
  struct Case {
    const char* sql;
    int code;
  };
  const Case cases[] = {
      {"SELECT NAME FROM \"Other\\people\" ORDER BY NAME", 0},
      {"INSERT INTO \"Other\\people\" (ID, NAME) VALUES (99, 'X')", KORVEX_REMOTENOTAUTH},
      {"UPDATE \"Other\\people\" SET NAME = 'X'", KORVEX_REMOTENOTAUTH},
      {"DELETE FROM \"Other\\people\"", KORVEX_REMOTENOTAUTH},
      {"INSERT INTO people (ID, NAME) SELECT ID + 100, NAME FROM \"Other\\people\" WHERE ID = 1", 0},
      // A database the server does not know is not reached.
      {"SELECT NAME FROM \"Closed\\people\"", KORVEX_REMOTENODB},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.sql);
    EXPECT_EQ(Run(c, test.sql), test.code);
  }
  EXPECT_EQ(LocalNamesAbove(100).size(), 1u);

  // Rights are fixed when a database is opened: a right taken away holds
  // from the next open on.
  ASSERT_TRUE(server_->Configuration().ModifyDatabaseUser("Data", "Worker", kRightRead));
  EXPECT_EQ(Run(c, "DELETE FROM people WHERE ID > 100"), 0);
  TClient reopened = Client("Worker");
  EXPECT_EQ(Run(reopened, "DELETE FROM people WHERE ID > 100"), KORVEX_REMOTENOTAUTH);
}

// Text files of the server that SQL reads and writes follow the rule of the
// import and export requests: relative names inside the database's folder.
TEST_F(SqlRequests, ImportAndExportTakeOnlyNamesInsideTheDatabasesFolder) {
  namespace fs = std::filesystem;
  TClient c = Client("Worker");
  fs::create_directories(dir_.File("outside"));
  std::ofstream(dir_.File("outside/in.txt")) << "1,\"Planted\"\n";
  const std::string refused[] = {dir_.File("outside/abs.txt"), dir_.File("data/abs.txt"), "../outside/up.txt",
                                 "sub/../up.txt", "people" + engine_.TableDataExtension};
  for (const std::string& name : refused) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Run(c, "EXPORT TABLE people TO \"" + name + "\""), KORVEX_OSEACCES);
  }
  EXPECT_EQ(Run(c, "IMPORT TABLE people FROM \"../outside/in.txt\""), KORVEX_OSEACCES);
  EXPECT_EQ(Run(c, "IMPORT TABLE people FROM \"" + dir_.File("outside/in.txt") + "\""), KORVEX_OSEACCES);
  // Nothing was made or read outside; a name inside is taken.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.File("outside")), fs::directory_iterator()), 1);
  EXPECT_EQ(LocalNamesAbove(0).size(), static_cast<size_t>(kPeople));
  EXPECT_EQ(Run(c, "EXPORT TABLE people TO \"sql.txt\""), 0);
  EXPECT_TRUE(fs::exists(dir_.File("data/sql.txt")));
}

TEST_F(SqlRequests, HostileCountsSizesAndHandlesAreRefused) {
  TClient c = Client("Worker");
  const uint32_t statement = CreateStatement(c);
  ASSERT_EQ(Prepare(c, statement, "SELECT NAME FROM people WHERE ID > ?"), 0);

  TParam hugeString = StringParam("x");
  hugeString.desc.SetStorageSize(60000);
  TParam shortValue = IntegerParam(1);
  shortValue.value.resize(3);
  TParam blob;
  blob.desc.SetType(kFieldBlob);
  blob.isBlob = true;
  blob.value = std::string("\1\x10\0\0\0", 5);  // says 16 bytes
  blob.blob = "only eight";
  TParam longString = StringParam("x");
  longString.desc.SetStorageSize(300);
  longString.value.resize(301);
  struct Case {
    const char* name;
    TItems items;
  };
  const Case cases[] = {
      {"too many parameters", [](TRemoteMessage& m) { m.WriteUInt16(1024); }},
      {"fewer descriptors than counted",
       [](TRemoteMessage& m) {
         m.WriteUInt16(2);
         const TParam p = IntegerParam(1);
         m.WriteItem(p.desc.Bytes().data(), p.desc.Bytes().size());
       }},
      {"a short descriptor",
       [](TRemoteMessage& m) {
         m.WriteUInt16(1);
         m.WriteItem("\3\0\0\0", 4);
       }},
      {"a value larger than its type", RunItems({hugeString})},
      {"a value shorter than its descriptor", RunItems({shortValue})},
      {"BLOB bytes other than its length", RunItems({blob})},
      {"values beyond 64 KiB", RunItems(std::vector<TParam>(250, longString))},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const int code = WithHandle(*c.client, REQUEST_EXECUTESTMT, statement, test.items);
    EXPECT_TRUE(code == KORVEX_REMOTEINVREQUEST || code == 15002) << code;
  }
  // The text's length must match its item.
  EXPECT_EQ(WithHandle(*c.client, REQUEST_PREPARESTMT, statement,
                       [](TRemoteMessage& m) {
                         m.WriteUInt32(1000), m.WriteItem("SELECT 1", 8), m.WriteFlag(false), m.WriteInt32(-1);
                         m.WriteInt32(1), m.WriteInt32(1);
                       }),
            KORVEX_REMOTEINVREQUEST);
  // Handles the session never gave out.
  for (const uint16_t code : {REQUEST_PREPARESTMT, REQUEST_EXECUTESTMT, REQUEST_FREESTMT, REQUEST_SAVERESULT})
    EXPECT_EQ(WithHandle(*c.client, code, statement + 1000), KORVEX_REMOTEINVREQUEST) << code;
  EXPECT_EQ(WithHandle(*c.client, REQUEST_CREATESTMT, c.database + 1000), KORVEX_REMOTEINVREQUEST);

  // A syntax error names its place and is logged with the statement's
  // text, never with a password in it; the statement and the session
  // serve on.
  EXPECT_EQ(Prepare(c, statement, "SELEC NAME FROM people"), KORVEX_SQLPARSE);
  EXPECT_EQ(Prepare(c, statement, "CREATE TABLE locked (A INTEGER) ENCRYPTED WITH 'topsecret' JUNK"), KORVEX_SQLPARSE);
  const std::vector<std::string> logged = log_.Messages();
  EXPECT_EQ(std::count_if(logged.begin(), logged.end(),
                          [](const std::string& m) {
                            return m.find("Additional info [CREATE TABLE locked (A INTEGER) ENCRYPTED") != std::string::npos;
                          }),
            1);
  for (const std::string& message : logged) EXPECT_EQ(message.find("topsecret"), std::string::npos) << message;
  ASSERT_EQ(Prepare(c, statement, "SELECT NAME FROM people WHERE ID > ?"), 0);
  EXPECT_EQ(Execute(c, statement, {IntegerParam(6)}), 0);
  EXPECT_EQ(Int(c.client->LastItems().at(1)), static_cast<int32_t>(LocalNamesAbove(6).size()));
}

TEST_F(SqlRequests, AnUpdateReportsItsProgressAndStopsWhenTheClientSaysSo) {
  TClient c = Client("Worker");
  const uint32_t statement = CreateStatement(c);
  ASSERT_EQ(Prepare(c, statement, "UPDATE people SET NAME = 'Seen'"), 0);
  const uint32_t rollback = CreateStatement(c);
  ASSERT_EQ(Prepare(c, rollback, "ROLLBACK"), 0);
  ASSERT_TRUE(c.client->Send(REQUEST_EXECUTESTMT, [&](TRemoteMessage& m) {
    m.WriteUInt32(statement);
    RunItems({}, false, /*progress=*/true)(m);
  }));
  EXPECT_EQ(ExpectCallback(*c.client, kCallbackQueryProgress).size(), 2u);
  // While the statement waits for the answer it cannot be freed, nor its
  // database closed or its transaction ended under it.
  EXPECT_EQ(WithHandle(*c.client, REQUEST_FREESTMT, statement), KORVEX_REMOTEINVREQUEST);
  EXPECT_EQ(WithHandle(*c.client, REQUEST_CLOSEDATADIR, c.database), KORVEX_REMOTEINVREQUEST);
  EXPECT_EQ(WithHandle(*c.client, REQUEST_ROLLBACKTRANS, c.database), KORVEX_REMOTEINVREQUEST);
  EXPECT_EQ(Execute(c, rollback), KORVEX_REMOTEINVREQUEST);
  ASSERT_TRUE(c.client->Send(REQUEST_CALLBACKRESPONSE, [](TRemoteMessage& m) { m.WriteFlag(true); }));
  TRemoteMessage reply;
  ASSERT_TRUE(c.client->Receive(reply));
  ASSERT_EQ(reply.Code(), 0);
  reply.ReadDateTime();
  const int32_t changed = reply.ReadInt32();
  const std::vector<std::string> names = LocalNamesAbove(0);
  EXPECT_LT(changed, kPeople);
  EXPECT_EQ(std::count(names.begin(), names.end(), "Seen"), changed);
  EXPECT_EQ(WithHandle(*c.client, REQUEST_ROLLBACKTRANS, c.database), 0);
  // Closing the database frees its statements.
  EXPECT_EQ(WithHandle(*c.client, REQUEST_CLOSEDATADIR, c.database), 0);
  EXPECT_EQ(WithHandle(*c.client, REQUEST_FREESTMT, statement), KORVEX_REMOTEINVREQUEST);
}

TEST_F(SqlRequests, AClientThatLeavesDuringACallbackLeavesTheServerHealthy) {
  {
    TClient leaving = Client("Worker");
    const uint32_t select = CreateStatement(leaving);
    ASSERT_EQ(Prepare(leaving, select, "SELECT NAME FROM people ORDER BY NAME"), 0);
    ASSERT_EQ(Execute(leaving, select), 0);
    const uint32_t statement = CreateStatement(leaving);
    ASSERT_EQ(Prepare(leaving, statement, "UPDATE people SET NAME = 'Gone'"), 0);
    ASSERT_TRUE(leaving.client->Send(REQUEST_EXECUTESTMT, [&](TRemoteMessage& m) {
      m.WriteUInt32(statement);
      RunItems({}, false, /*progress=*/true)(m);
    }));
    ExpectCallback(*leaving.client, kCallbackQueryProgress);
    leaving.client->Close();
  }
  ASSERT_TRUE(log_.WaitFor("Connection closed", 1));
  // Without an answer the run went on; the session with its statements
  // and their results waits as a dead session until the sweep frees it.
  const std::vector<std::string> names = LocalNamesAbove(0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "Gone"), kPeople);
  EXPECT_EQ(server_->GetSessionCount(), 1);
  TConfigSettings config = server_->Configuration().GetSettings();
  config.MaxDeadSessions = 0;
  ASSERT_TRUE(server_->Configuration().SetSettings(config));
  server_->RemoveDeadSessions();
  EXPECT_EQ(server_->GetSessionCount(), 0);

  TClient next = Client("Worker");
  EXPECT_EQ(Run(next, "UPDATE people SET NAME = 'Back' WHERE ID = 1"), 0);
}

TEST_F(SqlRequests, AnOlderClientExchangesTheItemsOfItsVersion) {
  // A 4.03 client sends no script position and no plan flag, and gets no
  // parameter count.
  auto client = std::make_unique<RawClient>(engine_, server_->MainListenPort(), settings_.ServerEncryptionPassword);
  ASSERT_EQ(client->Connect(false, "old", 0x5eed, 40300), 0);
  ASSERT_EQ(client->Login("Worker", "pw"), 0);
  TClient c{.client = std::move(client)};
  c.database = Open(*c.client, "Data");
  const uint32_t statement = CreateStatement(c);
  const std::string sql = "DELETE FROM people WHERE ID = ?";
  ASSERT_EQ(WithHandle(*c.client, REQUEST_PREPARESTMT, statement,
                       [&](TRemoteMessage& m) {
                         m.WriteUInt32(static_cast<uint32_t>(sql.size())), m.WriteItem(sql.data(), sql.size());
                         m.WriteFlag(false), m.WriteInt32(-1);
                       }),
            0);
  EXPECT_EQ(c.client->LastItems(), (std::vector<std::string>{std::string(1, '\4'), std::string(1, '\0'),
                                                             std::string(1, '\0'), std::string(1, '\0'), "people"}));
  ASSERT_EQ(WithHandle(*c.client, REQUEST_EXECUTESTMT, statement,
                       [](TRemoteMessage& m) {
                         WriteParams(m, {IntegerParam(12)});
                         m.WriteFlag(false), m.WriteFlag(false), m.WriteFlag(false);
                       }),
            0);
  ASSERT_EQ(c.client->LastItems().size(), 2u);
  EXPECT_EQ(Int(c.client->LastItems()[1]), 1);
  EXPECT_EQ(LocalNamesAbove(11).size(), 0u);
}

TEST_F(SqlRequests, EachKindOfStatementReportsThroughTheCallbacksItWasAskedFor) {
  TClient c = Client("Worker");
  ASSERT_EQ(Run(c, "CREATE TABLE scratch (A INTEGER, B VARCHAR(10))"), 0);
  ASSERT_EQ(Run(c, "INSERT INTO scratch (A, B) VALUES (1, 'one')"), 0);
  struct Case {
    const char* sql;
    bool progress;
    bool log;
    bool dataLost;
    std::vector<uint16_t> kinds;  // in order: each seen at least once, no other
    bool succeeds;                // also the answer to a data-lost question
  };
  const Case cases[] = {
      {"UPDATE scratch SET A = A + 1", true, false, false, {kCallbackQueryProgress}, true},
      {"UPDATE scratch SET A = A + 1", false, false, false, {}, true},
      {"OPTIMIZE TABLE scratch", true, false, false, {kCallbackProgress}, true},
      {"ALTER TABLE scratch ADD COLUMN C INTEGER", true, false, false, {kCallbackProgress}, true},
      {"VERIFY TABLE scratch", true, true, false, {kCallbackStepProgress, kCallbackLog}, true},
      {"VERIFY TABLE scratch", false, false, false, {}, true},
      // Values that would be cut go only with the client's consent.
      {"ALTER TABLE scratch REDEFINE B VARCHAR(2)", false, false, false, {}, false},
      {"ALTER TABLE scratch REDEFINE B VARCHAR(2)", false, false, true, {kCallbackDataLost}, false},
      {"ALTER TABLE scratch REDEFINE B VARCHAR(2)", false, false, true, {kCallbackDataLost}, true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.sql);
    const uint32_t statement = CreateStatement(c);
    ASSERT_EQ(Prepare(c, statement, test.sql), 0);
    ASSERT_TRUE(c.client->Send(REQUEST_EXECUTESTMT, [&](TRemoteMessage& m) {
      m.WriteUInt32(statement);
      WriteParams(m, {});
      m.WriteFlag(false), m.WriteFlag(test.progress), m.WriteFlag(test.dataLost), m.WriteFlag(test.log);
    }));
    std::vector<uint16_t> kinds;
    TRemoteMessage reply;
    while (c.client->Receive(reply) && reply.Code() == KORVEX_REMOTECALLBACK) {
      const uint16_t kind = reply.ReadUInt16();
      if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) kinds.push_back(kind);
      // The question of kind 3 waits for its answer: go on.
      if (kind == kCallbackQueryProgress)
        ASSERT_TRUE(c.client->Send(REQUEST_CALLBACKRESPONSE, [](TRemoteMessage& m) { m.WriteFlag(false); }));
      if (kind == kCallbackDataLost) {
        ASSERT_TRUE(c.client->Send(REQUEST_CALLBACKRESPONSE, [&](TRemoteMessage& m) {
          m.WriteFlag(test.succeeds), m.WriteFlag(false);
        }));
      }
    }
    EXPECT_EQ(reply.Code() == 0, test.succeeds) << reply.Code();
    std::sort(kinds.begin(), kinds.end());
    EXPECT_EQ(kinds, test.kinds);
    EXPECT_EQ(WithHandle(*c.client, REQUEST_FREESTMT, statement), 0);
  }
}

}  // namespace
}  // namespace korvex
