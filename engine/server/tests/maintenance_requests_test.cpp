// The main port's table maintenance, stream, index, filter and backup
// requests against the loopback server: each runs on the server's folder
// (a local session sees the result), reports through the callbacks the
// client asked for, and needs its right.
#include "engine/core/data_cursor.h"
#include "engine/core/database.h"
#include "engine/core/request_codes.h"
#include "engine/core/tests/cursor_core_fixture.h"
#include "engine/expr/exp_parser.h"
#include "engine/expr/exp_serialize.h"
#include "engine/server/configuration.h"
#include "engine/server/tests/maintenance_client.h"
#include "engine/server/tests/server_cursor_fixture.h"
#include "engine/support/engine_error.h"
#include "engine/support/field_types.h"
#include "platform/core/byte_codec.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace korvex {
namespace {

using testing::CallbackExchange;
using testing::ExchangeWithCallbacks;
using testing::RawClient;

constexpr size_t kRecordCountItem = 2;  // of the cursor state

class MaintenanceRequests : public testing::ServerCursorFixture {
 protected:
  // A cursor of the client on `table`; 0 when it cannot be opened.
  static uint32_t CursorOn(Remote& r, std::string_view table, bool exclusive, int* code = nullptr) {
    EXPECT_EQ(WithHandle(*r.client, REQUEST_CREATECURSOR, r.database), 0);
    const uint32_t handle = RawClient::DecodeHandle(r.client->LastItems().at(0));
    const int result = WithHandle(*r.client, REQUEST_OPENCURSOR, handle, [&](TRemoteMessage& m) {
      m.WriteShortText(table);
      m.WriteFlag(exclusive);
      m.WriteFlag(false);
    });
    if (code != nullptr) *code = result;
    return result == 0 ? handle : 0;
  }
  // A request on `cursor` of `r`'s client that starts with the position.
  CallbackExchange AtPosition(Remote& r, uint32_t cursor, uint16_t code,
                              const std::function<void(TRemoteMessage&)>& more,
                              const testing::CallbackAnswer& answer = {}) {
    Remote position{.client = nullptr, .database = r.database, .cursor = cursor, .state = states_[cursor]};
    return ExchangeWithCallbacks(*r.client, code, [&](TRemoteMessage& m) {
      m.WriteUInt32(cursor);
      Position(position)(m);
      if (more) more(m);
    }, answer);
  }
  // Keeps the cursor state of a reply that ends with it.
  void Keep(uint32_t cursor, const CallbackExchange& reply, size_t after = 0) {
    ASSERT_GE(reply.items.size(), after + kStateItems);
    states_[cursor].assign(reply.items.end() - static_cast<std::ptrdiff_t>(kStateItems + after),
                           reply.items.end() - static_cast<std::ptrdiff_t>(after));
  }
  int32_t RecordCount(uint32_t cursor) { return Int(states_[cursor].at(kRecordCountItem)); }
  void KeepOpened(Remote& r, uint32_t cursor) {
    const auto& items = r.client->LastItems();
    states_[cursor].assign(items.end() - 1 - kStateItems, items.end() - 1);
  }
  bool LocalExists(std::string_view table) { return local_->TableExists(table, false, false); }
  int32_t LocalCount(std::string_view table) {
    TDataCursor cursor(*local_, false);
    cursor.SetTableName(table);
    cursor.OpenCursor();
    const int32_t count = cursor.GetRecordCount();
    cursor.CloseCursor();
    return count;
  }
  std::string DataFile(std::string_view name) { return dir_.File("data/" + std::string(name)); }
  // A stream image with record headers (no BLOB fields) whose records all
  // become new ones in a change image: number 0, status 2.
  static std::string AppendChanges(std::string image) {
    using varnis::platform::DecodeFixed16;
    const auto* bytes = reinterpret_cast<const uint8_t*>(image.data());
    size_t at = 16 + 8;
    const uint16_t fieldCount = DecodeFixed16(bytes + at);
    at += 2;
    std::vector<uint16_t> sizes;
    for (uint16_t i = 0; i < fieldCount; ++i) {
      sizes.push_back(DecodeFixed16(bytes + at + 1));
      at += 5 + bytes[at + 4];
    }
    while (at < image.size()) {
      std::fill(image.begin() + static_cast<std::ptrdiff_t>(at), image.begin() + static_cast<std::ptrdiff_t>(at + 4), '\0');
      image[at + 24] = 2;
      at += 25;
      for (const uint16_t size : sizes) at += 1 + (bytes[at] != 0 ? size : 0);
    }
    return image;
  }

  std::map<uint32_t, std::vector<std::string>> states_;
};

// Create, alter, verify, optimise, rename and delete a table: the steps
// come out on the server's folder, and the repair's stepped progress and
// log reach the client as notifications before the reply.
TEST_F(MaintenanceRequests, TableOperationsRunOnTheServersFolder) {
  Remote r = OpenRemote("Worker");
  const auto closedCursor = [&] {
    EXPECT_EQ(WithHandle(*r.client, REQUEST_CREATECURSOR, r.database), 0);
    return RawClient::DecodeHandle(r.client->LastItems().at(0));
  };
  const uint32_t c = closedCursor();
  const auto create = [&](bool overwrite) {
    return WithHandle(*r.client, REQUEST_CREATETABLE, c, [&](TRemoteMessage& m) {
      m.WriteShortText("made");
      m.WriteFlag(false);
      testing::WriteStructure(m, *cursor_, false, overwrite, "first");
    });
  };
  ASSERT_EQ(create(false), 0);
  EXPECT_TRUE(LocalExists("made"));
  EXPECT_EQ(create(false), KORVEX_TABLEEXISTS);
  EXPECT_EQ(create(true), 0);
  // The stop words: the engine's own for −1, none for 0, else the given ones.
  for (const int32_t words : {-1, 0, 2}) {
    SCOPED_TRACE(words);
    const std::string name = "words" + std::to_string(words + 1);
    ASSERT_EQ(WithHandle(*r.client, REQUEST_CREATETABLE, c, [&](TRemoteMessage& m) {
                m.WriteShortText(name);
                m.WriteFlag(false);
                testing::WriteStructure(m, *cursor_, false, false, "", words);
              }),
              0);
    TDataCursor local(*local_, false);
    local.SetTableName(name);
    local.OpenCursor();
    local.LoadTextIndexParams();
    if (words < 0)
      EXPECT_GT(local.GetStopWords().Count(), 0);
    else
      EXPECT_EQ(local.GetStopWords().Count(), words);
    local.CloseCursor();
  }

  const CallbackExchange altered = ExchangeWithCallbacks(*r.client, REQUEST_ALTERTABLE, [&](TRemoteMessage& m) {
    m.WriteUInt32(c);
    m.WriteShortText("made");
    testing::WriteStructure(m, *cursor_, true, false, "second");
  });
  ASSERT_EQ(altered.code, 0);
  {
    TDataCursor local(*local_, false);
    local.SetTableName("made");
    EXPECT_EQ(local.GetDescription(), "second");
  }

  const CallbackExchange verified = ExchangeWithCallbacks(*r.client, REQUEST_REPAIRTABLE, [&](TRemoteMessage& m) {
    m.WriteUInt32(c);
    m.WriteShortText("made");
    m.WriteFlag(true);   // verify only
    m.WriteFlag(false);
    m.WriteFlag(true);   // stepped progress
    m.WriteFlag(true);   // log
    m.WriteFlag(false);
  });
  ASSERT_EQ(verified.code, 0);
  EXPECT_EQ(verified.items.at(0), std::string(1, '\1'));  // sound
  EXPECT_GT(verified.Count(kCallbackStepProgress), 0u);
  EXPECT_EQ(verified.callbacks.size(), verified.Count(kCallbackStepProgress) + verified.Count(kCallbackLog));

  EXPECT_EQ(WithHandle(*r.client, REQUEST_OPTIMIZETABLE, c, [](TRemoteMessage& m) {
              m.WriteShortText("made");
              m.WriteShortText("ByName");
              m.WriteFlag(true);
              m.WriteFlag(false);
            }),
            0);
  EXPECT_EQ(WithHandle(*r.client, REQUEST_UPGRADETABLE, c, [](TRemoteMessage& m) {
              m.WriteShortText("made");
              m.WriteFlag(false);
              m.WriteFlag(false);
            }),
            0);
  // A new name is a name, never a path.
  for (const char* path : {"../moved", "sub/moved", "/tmp/moved"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(WithHandle(*r.client, REQUEST_RENAMETABLE, c, [&](TRemoteMessage& m) {
                m.WriteShortText("made");
                m.WriteShortText(path);
              }),
              KORVEX_OSEACCES);
  }
  EXPECT_EQ(WithHandle(*r.client, REQUEST_RENAMETABLE, c, [](TRemoteMessage& m) {
              m.WriteShortText("made");
              m.WriteShortText("moved");
            }),
            0);
  EXPECT_FALSE(LocalExists("made"));
  EXPECT_TRUE(LocalExists("moved"));
  EXPECT_EQ(WithHandle(*r.client, REQUEST_DELETETABLE, c, [](TRemoteMessage& m) { m.WriteShortText("moved"); }), 0);
  EXPECT_FALSE(LocalExists("moved"));
  // The table is open in the local session: the server takes it exclusively.
  EXPECT_EQ(WithHandle(*r.client, REQUEST_DELETETABLE, c, [](TRemoteMessage& m) { m.WriteShortText("people"); }),
            KORVEX_OSEACCES);
  EXPECT_TRUE(LocalExists("people"));
}

// Copy, streams, index adds with a data-lost question, export and import
// of a text file on the server, emptying: the records as a local cursor
// counts them.
TEST_F(MaintenanceRequests, RecordsTravelThroughCopyStreamsIndexesAndTextFiles) {
  Remote r = OpenRemote("Worker");
  states_[r.cursor] = r.state;
  const CallbackExchange copy = ExchangeWithCallbacks(*r.client, REQUEST_COPYTABLE, [&](TRemoteMessage& m) {
    m.WriteUInt32(r.cursor);
    m.WriteShortText("");
    m.WriteShortText("pcopy");
    m.WriteFlag(true);
    m.WriteFlag(true);  // progress
  });
  ASSERT_EQ(copy.code, 0);
  EXPECT_GT(copy.Count(kCallbackProgress), 0u);
  EXPECT_EQ(LocalCount("pcopy"), kPeople);

  const CallbackExchange saved = AtPosition(r, r.cursor, REQUEST_SAVETOSTREAM, [](TRemoteMessage& m) {
    m.WriteUInt8(TDataCursor::kStreamModePlain);
    m.WriteFlag(false);
  });
  ASSERT_EQ(saved.code, 0);
  const std::string image = saved.items.at(1);
  EXPECT_EQ(Int(saved.items.at(0)), static_cast<int32_t>(image.size()));

  const uint32_t x = CursorOn(r, "pcopy", true);
  ASSERT_NE(x, 0u);
  KeepOpened(r, x);
  const auto load = [&](const std::string& bytes, uint32_t length) {
    return AtPosition(r, x, REQUEST_LOADFROMSTREAM, [&](TRemoteMessage& m) {
      m.WriteUInt32(length);
      m.WriteItem(bytes.data(), bytes.size());
      m.WriteUInt8(TDataCursor::kStreamModePlain);
      m.WriteFlag(false);
      m.WriteFlag(false);
    });
  };
  EXPECT_EQ(load(image, static_cast<uint32_t>(image.size()) + 1).code, KORVEX_REMOTEINVREQUEST);
  const CallbackExchange loaded = load(image, static_cast<uint32_t>(image.size()));
  ASSERT_EQ(loaded.code, 0);
  Keep(x, loaded);
  EXPECT_EQ(RecordCount(x), 2 * kPeople);

  // A unique index on ID meets every record twice: the client lets the
  // second ones go, and is asked once per lost record until it stops
  // being asked.
  const TIndexDesc byId = testing::UniqueIdIndex();
  int asked = 0;
  const CallbackExchange indexed = AtPosition(
      r, x, REQUEST_ADDSECONDARYINDEX,
      [&](TRemoteMessage& m) {
        m.WriteItem(byId.Bytes().data(), kIndexDescSize);
        m.WriteFlag(false);
        m.WriteFlag(true);  // data lost
      },
      [&](uint16_t kind, const std::vector<std::string>&, TRemoteMessage& answer) {
        EXPECT_EQ(kind, kCallbackDataLost);
        ++asked;
        answer.WriteFlag(true);
        answer.WriteFlag(asked == 2);
      });
  ASSERT_EQ(indexed.code, 0);
  EXPECT_EQ(asked, 2);
  Keep(x, indexed);
  EXPECT_EQ(RecordCount(x), kPeople);
  const CallbackExchange dropped = AtPosition(r, x, REQUEST_DELETEINDEX, [](TRemoteMessage& m) { m.WriteShortText("ById"); });
  ASSERT_EQ(dropped.code, 0);
  Keep(x, dropped);
  const CallbackExchange droppedAll = AtPosition(r, x, REQUEST_DELETEALLINDEXES, {});
  ASSERT_EQ(droppedAll.code, 0);
  Keep(x, droppedAll);

  // The text file is written and read on the server, in the database's folder.
  const CallbackExchange exported = AtPosition(r, x, REQUEST_EXPORTTABLE, [&](TRemoteMessage& m) {
    testing::WriteTransfer(m, *cursor_, "people.txt");
  });
  ASSERT_EQ(exported.code, 0);
  Keep(x, exported);
  ASSERT_TRUE(std::filesystem::exists(DataFile("people.txt")));
  const CallbackExchange imported = AtPosition(r, x, REQUEST_IMPORTTABLE, [&](TRemoteMessage& m) {
    testing::WriteTransfer(m, *cursor_, "people.txt");
  });
  ASSERT_EQ(imported.code, 0);
  Keep(x, imported);
  EXPECT_EQ(RecordCount(x), 2 * kPeople);

  const CallbackExchange emptied = ExchangeWithCallbacks(*r.client, REQUEST_EMPTYTABLE, [&](TRemoteMessage& m) {
    m.WriteUInt32(x);
  });
  ASSERT_EQ(emptied.code, 0);
  Keep(x, emptied);
  EXPECT_EQ(RecordCount(x), 0);

  // With the unique index back, a second load of the same records meets a
  // key violation: the client is asked, and its "fail" fails the load.
  const CallbackExchange unique = AtPosition(r, x, REQUEST_ADDSECONDARYINDEX, [&](TRemoteMessage& m) {
    m.WriteItem(byId.Bytes().data(), kIndexDescSize);
    m.WriteFlag(false);
    m.WriteFlag(false);
  });
  ASSERT_EQ(unique.code, 0);
  Keep(x, unique);
  // The people as a change image whose every record is a new one (mode 1
  // headers turned into "append": record number 0, status 2).
  const CallbackExchange withHeaders = AtPosition(r, r.cursor, REQUEST_SAVETOSTREAM, [](TRemoteMessage& m) {
    m.WriteUInt8(TDataCursor::kStreamModeWithHeaders);
    m.WriteFlag(false);
  });
  ASSERT_EQ(withHeaders.code, 0);
  const std::string changes = AppendChanges(withHeaders.items.at(1));
  const auto loadChanges = [&] {
    return AtPosition(
        r, x, REQUEST_LOADFROMSTREAM,
        [&](TRemoteMessage& m) {
          m.WriteUInt32(static_cast<uint32_t>(changes.size()));
          m.WriteItem(changes.data(), changes.size());
          m.WriteUInt8(TDataCursor::kStreamModeChanges);
          m.WriteFlag(false);
          m.WriteFlag(true);  // stream-load errors to the client
        },
        [&](uint16_t kind, const std::vector<std::string>& items, TRemoteMessage& answer) {
          EXPECT_EQ(kind, kCallbackStreamLoadError);
          EXPECT_EQ(items.at(0).size(), cursor_->RecordSize());
          answer.WriteUInt8(TDataCursor::kStreamLoadFail);
        });
  };
  const CallbackExchange first = loadChanges();
  ASSERT_EQ(first.code, 0);
  EXPECT_TRUE(first.callbacks.empty());
  Keep(x, first);
  EXPECT_EQ(RecordCount(x), kPeople);
  const CallbackExchange second = loadChanges();
  EXPECT_EQ(second.code, KORVEX_KEYVIOL);
  EXPECT_EQ(second.Count(kCallbackStreamLoadError), 1u);
}

// Copies go only into databases the server serves, where the user may
// create tables.
TEST_F(MaintenanceRequests, CopyNeedsTheCreateRightOnTheDestination) {
  server_->Configuration().AddDatabaseUser("Other", "Worker", kRightRead);
  Remote r = OpenRemote("Worker");
  const auto copyInto = [&](std::string_view database) {
    return WithHandle(*r.client, REQUEST_COPYTABLE, r.cursor, [&](TRemoteMessage& m) {
      m.WriteShortText(database);
      m.WriteShortText("pcopy");
      m.WriteFlag(false);
      m.WriteFlag(false);
    });
  };
  EXPECT_EQ(copyInto("Other"), KORVEX_REMOTENOTAUTH);
  EXPECT_EQ(copyInto("Nowhere"), KORVEX_REMOTENODB);
  EXPECT_EQ(copyInto(dir_.File("data")), KORVEX_REMOTENODB);  // a folder is no database name
  EXPECT_FALSE(LocalExists("pcopy"));
  EXPECT_EQ(copyInto("memory"), 0);
  EXPECT_EQ(copyInto("Data"), 0);
  EXPECT_EQ(LocalCount("pcopy"), kPeople);
}

// A stream of changes modifies and deletes records as well as it appends
// them: a user who may only insert loads plain images, never changes.
TEST_F(MaintenanceRequests, AStreamOfChangesNeedsTheUpdateAndDeleteRights) {
  TConfiguration& config = server_->Configuration();
  ASSERT_TRUE(config.AddUser("Appender", "pw", 5, false, ""));
  ASSERT_TRUE(config.AddDatabaseUser("Data", "Appender", kRightRead | kRightInsert));
  Remote worker = OpenRemote("Worker");
  states_[worker.cursor] = worker.state;
  Remote r = OpenRemote("Appender", "host2");
  states_[r.cursor] = r.state;
  for (const uint8_t mode : {TDataCursor::kStreamModeChanges, TDataCursor::kStreamModePlain}) {
    SCOPED_TRACE(static_cast<int>(mode));
    const CallbackExchange saved = AtPosition(worker, worker.cursor, REQUEST_SAVETOSTREAM, [&](TRemoteMessage& m) {
      m.WriteUInt8(mode);
      m.WriteFlag(false);
    });
    ASSERT_EQ(saved.code, 0);
    const std::string& image = saved.items.at(1);
    const CallbackExchange loaded = AtPosition(r, r.cursor, REQUEST_LOADFROMSTREAM, [&](TRemoteMessage& m) {
      m.WriteUInt32(static_cast<uint32_t>(image.size()));
      m.WriteItem(image.data(), image.size());
      m.WriteUInt8(mode);
      m.WriteFlag(false);
      m.WriteFlag(false);
    });
    EXPECT_EQ(loaded.code, mode == TDataCursor::kStreamModeChanges ? KORVEX_REMOTENOTAUTH : 0);
    if (loaded.code == 0) Keep(r.cursor, loaded);
  }
  // The plain image was appended; the changes never ran.
  EXPECT_EQ(RecordCount(r.cursor), 2 * kPeople);
}

// Callback filters ask the client for each record; expression filters come
// as a compiled tree; both are named by handles that only their cursor
// takes.
TEST_F(MaintenanceRequests, FiltersAreAddedActivatedAndDroppedByHandle) {
  Remote r = OpenRemote("Worker");
  states_[r.cursor] = r.state;
  ASSERT_EQ(WithHandle(*r.client, REQUEST_ADDCALLBACKFILTER, r.cursor, [](TRemoteMessage& m) {
              m.WriteFlag(false);
              m.WriteFlag(false);
            }),
            0);
  const uint32_t callbackFilter = RawClient::DecodeHandle(r.client->LastItems().at(0));
  const auto filterRequest = [&](uint16_t code, uint32_t filter, const testing::CallbackAnswer& answer = {}) {
    return AtPosition(r, r.cursor, code, [&](TRemoteMessage& m) { m.WriteUInt32(filter); }, answer);
  };
  // Even IDs pass. While the server waits for a verdict, the cursor and
  // its database cannot be freed or closed under it, nor the database's
  // transaction ended.
  std::vector<int> nested;
  const CallbackExchange activated =
      filterRequest(REQUEST_ACTIVATEFILTER, callbackFilter,
                    [&](uint16_t kind, const std::vector<std::string>& items, TRemoteMessage& answer) {
                      EXPECT_EQ(kind, kCallbackFilter);
                      if (nested.empty()) {
                        nested.push_back(WithHandle(*r.client, REQUEST_FREECURSOR, r.cursor));
                        nested.push_back(WithHandle(*r.client, REQUEST_CLOSEDATADIR, r.database));
                        nested.push_back(WithHandle(*r.client, REQUEST_EMPTYTABLE, r.cursor));
                        nested.push_back(WithHandle(*r.client, REQUEST_ROLLBACKTRANS, r.database));
                        nested.push_back(WithHandle(*r.client, REQUEST_COMMITTRANS, r.database, [](TRemoteMessage& m) {
                          m.WriteFlag(true);
                          m.WriteFlag(false);
                        }));
                      }
                      const auto* record = reinterpret_cast<const uint8_t*>(items.at(0).data());
                      answer.WriteFlag(testing::PersonId(record) % 2 == 0);
                    });
  ASSERT_EQ(activated.code, 0);
  EXPECT_EQ(nested, std::vector<int>(5, KORVEX_REMOTEINVREQUEST));
  EXPECT_GE(activated.Count(kCallbackFilter), static_cast<size_t>(kPeople));
  Keep(r.cursor, activated);
  EXPECT_EQ(RecordCount(r.cursor), kPeople / 2);

  // The tree of the condition, as a client compiles it.
  TExpressionParser& parser = cursor_->ExpressionParser();
  parser.SetText("ID > 9 AND NOT (NAME IN ('nobody', 'none'))", 1, 1);
  parser.NextToken();
  TExpTree tree = parser.ParseExpression(kFilterParseOptions);
  std::vector<uint8_t> stream;
  SerializeExpression(tree.get(), stream);
  const auto addExpression = [&](const std::vector<uint8_t>& bytes) {
    return WithHandle(*r.client, REQUEST_ADDEXPRFILTER, r.cursor, [&](TRemoteMessage& m) {
      m.WriteUInt32(static_cast<uint32_t>(bytes.size()));
      m.WriteItem(bytes.data(), bytes.size());
      m.WriteFlag(false);
      m.WriteFlag(false);
      m.WriteFlag(false);
    });
  };
  ASSERT_EQ(addExpression(stream), 0);
  const uint32_t expressionFilter = RawClient::DecodeHandle(r.client->LastItems().at(0));
  std::vector<uint8_t> damaged(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(stream.size() / 2));
  EXPECT_EQ(addExpression(damaged), KORVEX_LOADSTREAMERROR);
  // With the callback filter off, the expression filter alone.
  const CallbackExchange off = filterRequest(REQUEST_DEACTIVATEFILTER, callbackFilter);
  ASSERT_EQ(off.code, 0);
  Keep(r.cursor, off);
  const CallbackExchange on = filterRequest(REQUEST_ACTIVATEFILTER, expressionFilter);
  ASSERT_EQ(on.code, 0);
  EXPECT_TRUE(on.callbacks.empty());
  Keep(r.cursor, on, 0);
  EXPECT_EQ(RecordCount(r.cursor), kPeople - 9);

  // Handles of no filter, and of another cursor's filter, name nothing.
  const uint32_t other = CursorOn(r, "people", false);
  ASSERT_NE(other, 0u);
  KeepOpened(r, other);
  EXPECT_EQ(AtPosition(r, other, REQUEST_DROPFILTER, [&](TRemoteMessage& m) { m.WriteUInt32(expressionFilter); }).code,
            KORVEX_REMOTEINVREQUEST);
  EXPECT_EQ(filterRequest(REQUEST_DROPFILTER, 999).code, KORVEX_REMOTEINVREQUEST);
  // Handle 0 drops them all; their handles go with them.
  const CallbackExchange all = filterRequest(REQUEST_DROPFILTER, 0);
  ASSERT_EQ(all.code, 0);
  Keep(r.cursor, all);
  EXPECT_EQ(RecordCount(r.cursor), kPeople);
  EXPECT_EQ(filterRequest(REQUEST_ACTIVATEFILTER, expressionFilter).code, KORVEX_REMOTEINVREQUEST);
}

// A backup into the database's folder, its header, and a restore that
// brings the table back; progress and log come as notifications and, once
// asked for, stay with the database.
TEST_F(MaintenanceRequests, BackupAndRestoreUseTheDatabasesFolder) {
  {
    TDataTable& table = local_->CreateTable("saved", testing::PeopleDefinition(), false);
    local_->CloseTable(table, false, false, false, false);
  }
  Remote r = OpenRemote("Worker");
  const CallbackExchange backup = ExchangeWithCallbacks(*r.client, REQUEST_BACKUP, [&](TRemoteMessage& m) {
    m.WriteUInt32(r.database);
    m.WriteShortText("saved.bkp");
    m.WriteShortText("nightly");
    m.WriteUInt8(6);
    m.WriteUInt32(1);
    m.WriteShortText("saved");
    m.WriteFlag(true);
    m.WriteFlag(true);
  });
  ASSERT_EQ(backup.code, 0);
  EXPECT_EQ(backup.items.at(0), std::string(1, '\1'));
  EXPECT_GT(backup.Count(kCallbackStepProgress), 0u);
  EXPECT_TRUE(std::filesystem::exists(DataFile("saved.bkp")));

  ASSERT_EQ(WithHandle(*r.client, REQUEST_BACKUPINFO, r.database, [](TRemoteMessage& m) { m.WriteShortText("saved.bkp"); }),
            0);
  const auto& info = r.client->LastItems();
  EXPECT_EQ(info.at(0), std::string(1, '\1'));
  EXPECT_EQ(info.at(1), "nightly");
  EXPECT_EQ(Int(info.at(3)), 1);
  EXPECT_EQ(info.at(4), "saved");

  std::filesystem::remove(DataFile("saved" + engine_.TableDataExtension));
  const CallbackExchange restore = ExchangeWithCallbacks(*r.client, REQUEST_RESTORE, [&](TRemoteMessage& m) {
    m.WriteUInt32(r.database);
    m.WriteShortText("saved.bkp");
    m.WriteUInt32(1);
    m.WriteShortText("saved");
    m.WriteFlag(false);
    m.WriteFlag(false);
  });
  ASSERT_EQ(restore.code, 0);
  EXPECT_EQ(restore.items.at(0), std::string(1, '\1'));
  // The backup's wishes stay with the database.
  EXPECT_GT(restore.Count(kCallbackStepProgress), 0u);
  EXPECT_EQ(LocalCount("saved"), 0);
}

// A user who may only read is refused every request that changes a table,
// writes a file or restores, before anything else of the request is read;
// reading requests (stream save, filters) stay open to him.
TEST_F(MaintenanceRequests, ReadOnlyUserIsRefusedEveryWritingRequest) {
  Remote r = OpenRemote("Reader");
  struct Case {
    uint16_t code;
    bool onDatabase;
  };
  const Case cases[] = {
      {REQUEST_CREATETABLE, false},     {REQUEST_ALTERTABLE, false},     {REQUEST_REPAIRTABLE, false},
      {REQUEST_UPGRADETABLE, false},    {REQUEST_EMPTYTABLE, false},     {REQUEST_DELETETABLE, false},
      {REQUEST_RENAMETABLE, false},     {REQUEST_OPTIMIZETABLE, false},  {REQUEST_IMPORTTABLE, false},
      {REQUEST_EXPORTTABLE, false},     {REQUEST_LOADFROMSTREAM, false}, {REQUEST_ADDPRIMARYINDEX, false},
      {REQUEST_ADDSECONDARYINDEX, false}, {REQUEST_DELETEINDEX, false},  {REQUEST_DELETEALLINDEXES, false},
      {REQUEST_BACKUP, true},           {REQUEST_BACKUPINFO, true},      {REQUEST_RESTORE, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(WithHandle(*r.client, c.code, c.onDatabase ? r.database : r.cursor), KORVEX_REMOTENOTAUTH);
    EXPECT_EQ(r.client->LastItems().at(0), "Reader");
    EXPECT_EQ(r.client->LastItems().at(1), "Data");
  }
  // A copy into the user's own database needs the create right there.
  EXPECT_EQ(WithHandle(*r.client, REQUEST_COPYTABLE, r.cursor, [](TRemoteMessage& m) {
              m.WriteShortText("");
              m.WriteShortText("pcopy");
              m.WriteFlag(false);
              m.WriteFlag(false);
            }),
            KORVEX_REMOTENOTAUTH);
  EXPECT_FALSE(LocalExists("pcopy"));
  states_[r.cursor] = r.state;
  EXPECT_EQ(AtPosition(r, r.cursor, REQUEST_SAVETOSTREAM, [](TRemoteMessage& m) {
              m.WriteUInt8(0);
              m.WriteFlag(false);
            }).code,
            0);
  EXPECT_EQ(WithHandle(*r.client, REQUEST_ADDCALLBACKFILTER, r.cursor, [](TRemoteMessage& m) {
              m.WriteFlag(false);
              m.WriteFlag(false);
            }),
            0);
}

// A server procedure gets the client's parameters in the engine's buffer
// and its output goes back as descriptors and value items; only users who
// may run it get that far, and lists that do not hold what they say are
// refused.
TEST_F(MaintenanceRequests, ProceduresRunWithCheckedParameterLists) {
  using varnis::platform::DecodeFixed32;
  using varnis::platform::EncodeFixed32;
  TConfiguration& config = server_->Configuration();
  ASSERT_TRUE(config.AddProcedure("Double", ""));
  ASSERT_TRUE(config.AddProcedureUser("Double", "Worker", kRightExecute));
  TFieldDesc number;
  number.Bytes()[kFieldDescTypeOffset] = kFieldInteger;
  number.SetStorageSize(4);
  TFieldDesc blob;
  blob.Bytes()[kFieldDescTypeOffset] = kFieldBlob;
  blob.SetStorageSize(8);
  // The procedure doubles the number and hands the BLOB back.
  std::string seenBlob;
  engine_.SetOnServerProcedure([&](TClientModeSession&, std::string_view name, const TServerProcedureParams& in) {
    EXPECT_EQ(name, "Double");
    EXPECT_EQ(in.Count, 2);
    const size_t values = 2 * kFieldDescSize + 4;
    const uint32_t n = DecodeFixed32(in.Buffer.data() + values + 1);
    const uint32_t length = DecodeFixed32(in.Buffer.data() + values + 5 + 1);
    seenBlob.assign(reinterpret_cast<const char*>(in.Buffer.data()) + values + 5 + 9, length);
    TServerProcedureResult out;
    out.OutputCount = 1;
    out.Buffer.assign(number.Bytes().begin(), number.Bytes().end());
    uint8_t area[4 + 5] = {5, 0, 0, 0, 1};
    EncodeFixed32(area + 5, 2 * n);
    out.Buffer.insert(out.Buffer.end(), area, area + sizeof area);
    return out;
  });
  const auto call = [&](RawClient& client, std::string_view name, uint16_t count, uint32_t blobLength) {
    return client.Exchange(REQUEST_PROCEDURE, [&](TRemoteMessage& m) {
      m.WriteShortText(name);
      m.WriteUInt16(count);
      m.WriteItem(number.Bytes().data(), kFieldDescSize);
      m.WriteItem(blob.Bytes().data(), kFieldDescSize);
      uint8_t value[5] = {1};
      EncodeFixed32(value + 1, 21);
      m.WriteItem(value, sizeof value);
      uint8_t blobValue[9] = {1};
      EncodeFixed32(blobValue + 1, blobLength);
      m.WriteItem(blobValue, sizeof blobValue);
      m.WriteItem("abc", 3);
    });
  };
  auto worker = LoggedIn("Worker");
  ASSERT_EQ(call(*worker, "Double", 2, 3), 0);
  EXPECT_EQ(seenBlob, "abc");
  const auto& items = worker->LastItems();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(Int(items.at(0)), 1);
  EXPECT_EQ(DecodeFixed32(reinterpret_cast<const uint8_t*>(items.at(2).data()) + 1), 42u);
  EXPECT_EQ(call(*worker, "Double", 2, 4), KORVEX_REMOTEINVREQUEST);     // BLOB shorter than said
  EXPECT_EQ(call(*worker, "Double", 2000, 3), KORVEX_REMOTEINVREQUEST);  // more than a list holds
  EXPECT_EQ(call(*worker, "Unknown", 2, 3), kErrorRemoteNoProc);
  auto reader = LoggedIn("Reader");
  EXPECT_EQ(call(*reader, "Double", 2, 3), kErrorRemoteNoProc);
}

// A client older than the data-lost flag of an index add is never asked:
// the first record the unique index cannot take fails the add, and no
// record is lost.
TEST_F(MaintenanceRequests, OlderClientsAreNeverAskedAboutLostRecords) {
  testing::CopyWithIdTwice(*cursor_, *local_, "pdup");
  RawClient old(engine_, server_->MainListenPort(), settings_.ServerEncryptionPassword);
  ASSERT_EQ(old.Connect(false, "old", 0x5eed, 42400), 0);
  ASSERT_EQ(old.Login("Worker", "pw"), 0);
  Remote r{.client = nullptr, .database = Open(old, "Data"), .cursor = 0, .state = {}};
  ASSERT_EQ(WithHandle(old, REQUEST_CREATECURSOR, r.database), 0);
  const uint32_t x = RawClient::DecodeHandle(old.LastItems().at(0));
  ASSERT_EQ(WithHandle(old, REQUEST_OPENCURSOR, x, [](TRemoteMessage& m) {
              m.WriteShortText("pdup");
              m.WriteFlag(true);
              m.WriteFlag(false);
            }),
            0);
  const auto& opened = old.LastItems();
  states_[x].assign(opened.end() - 1 - kStateItems, opened.end() - 1);
  const TIndexDesc byId = testing::UniqueIdIndex();
  Remote position{.client = nullptr, .database = r.database, .cursor = x, .state = states_[x]};
  const CallbackExchange added = ExchangeWithCallbacks(old, REQUEST_ADDSECONDARYINDEX, [&](TRemoteMessage& m) {
    m.WriteUInt32(x);
    Position(position)(m);
    m.WriteItem(byId.Bytes().data(), kIndexDescSize);
    m.WriteFlag(false);  // progress; no data-lost flag from this client
  });
  EXPECT_EQ(added.code, KORVEX_KEYVIOL);
  EXPECT_TRUE(added.callbacks.empty());
  ASSERT_EQ(WithHandle(old, REQUEST_CLOSECURSOR, x), 0);
  EXPECT_EQ(LocalCount("pdup"), kPeople + 1);
}

}  // namespace
}  // namespace korvex
