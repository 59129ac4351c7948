// End to end through the engine's remote session: the loopback server of
// ServerDataFixture, a remote TDataSession of its own client engine logged
// in as "Worker" (all rights on "Data"), and a local database on a second
// folder that holds the same tables, made by the same steps. A test runs an
// operation on a remote cursor and on a local one and compares the results.
//
//   RemoteEngineFixture::Cursors c = OpenBoth("people");
//   c.remote->SetToBegin(); c.local->SetToBegin();  ... compare
//
// Tables made by MakeTableInBoth are written into both folders by a local
// session of the server's engine (the server's database "Data" is the
// folder "data"); the people table is there from the start: kPeople
// records appended in an order its name index does not keep.
#pragma once

#include "engine/core/data_cursor.h"
#include "engine/core/data_table.h"
#include "engine/core/database.h"
#include "engine/core/session.h"
#include "engine/core/tests/cursor_core_fixture.h"
#include "engine/server/tests/server_data_fixture.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace korvex::testing {

class RemoteEngineFixture : public ServerDataFixture {
 protected:
  static constexpr int kPeople = 12;

  void SetUp() override {
    ServerDataFixture::SetUp();
    // The local twin of "data": the same empty table files.
    dir_.Write("local/alpha" + engine_.TableDataExtension, "");
    dir_.Write("local/beta" + engine_.TableDataExtension, "");
    maker_ = &engine_.CreateSession();
    local_ = &maker_->OpenDirectory("local", dir_.File("local"), true, false, false);
    MakeTableInBoth("people", PeopleDefinition(), [](TDataCursor& cursor) {
      for (int i = 1; i <= kPeople; ++i) {
        const int id = (i * 5) % kPeople + 1;
        std::vector<uint8_t> record = PersonRecord(cursor, id, "P" + std::to_string(100 - id));
        cursor.AppendRecord(record.data(), true, true, false, false, false);
      }
    });
    remote_ = &clientEngine_.CreateSession();
    remote_->SetRemote(true);
    TRemoteSettings s;
    s.Port = server_->MainListenPort();
    s.User = "Worker";
    s.Password = "pw";
    s.EncryptionPassword = settings_.ServerEncryptionPassword;
    remote_->SetRemoteSettings(s);
    remote_->Connect();
    remote_->Login();
    server_db_ = &remote_->OpenDirectory("Data", "", false, false, false);
  }
  void TearDown() override {
    clientEngine_.FreeSessions();  // its cursors and databases go first
    engine_.FreeSession(maker_);
    ServerDataFixture::TearDown();
  }

  // Makes the table in "data" and "local" alike and fills each through a
  // local cursor with `fill`.
  void MakeTableInBoth(std::string_view name, const TTableDefinition& definition,
                       const std::function<void(TDataCursor&)>& fill) {
    TDataDirectory* data = &maker_->OpenDirectory("data", dir_.File("data"), true, false, false);
    for (TDataDirectory* database : {data, local_}) {
      TDataTable& table = database->CreateTable(name, definition, false);
      database->CloseTable(table, false, false, false, false);
      TDataCursor cursor(*database, false);
      cursor.SetTableName(name);
      cursor.OpenCursor();
      if (fill) fill(cursor);
    }
    maker_->CloseDirectory(data);
  }

  // A closed cursor on the server's "Data" and one on the local twin.
  struct Cursors {
    std::unique_ptr<TDataCursor> remote;
    std::unique_ptr<TDataCursor> local;
  };
  Cursors MakeBoth(std::string_view table) {
    Cursors c{std::make_unique<TDataCursor>(*server_db_, false), std::make_unique<TDataCursor>(*local_, false)};
    c.remote->SetTableName(table);
    c.local->SetTableName(table);
    return c;
  }
  Cursors OpenBoth(std::string_view table) {
    Cursors c = MakeBoth(table);
    c.remote->OpenCursor();
    c.local->OpenCursor();
    return c;
  }

  // The IDs of the people a cursor shows, first to last.
 public:
  static std::vector<int32_t> VisibleIds(TDataCursor& cursor) {
    std::vector<int32_t> ids;
    std::vector<uint8_t> record(cursor.RecordSize(), 0);
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) ids.push_back(PersonId(record.data()));
    return ids;
  }

 protected:
  // Another remote session of "Worker" (or `user`), logged in, as another
  // client; on `port` when given (a stand-in between client and server).
  TDataSession& AnotherWorker(uint16_t port = 0, std::string_view user = "Worker") {
    TDataSession& other = clientEngine_.CreateSession();
    other.SetRemote(true);
    TRemoteSettings s;
    s.Port = port != 0 ? port : server_->MainListenPort();
    s.User = std::string(user);
    s.Password = "pw";
    s.EncryptionPassword = settings_.ServerEncryptionPassword;
    other.SetRemoteSettings(s);
    other.Connect();
    other.Login();
    return other;
  }

  // A table of two fields, ID (integer) and NAME (20 characters), with the
  // secondary index "ByName" on NAME.
  static TDataCursor::TTableCreation TwoFieldCreation(std::string_view description) {
    TDataCursor::TTableCreation creation;
    creation.Fields.push_back(MakeField(1, "ID", kFieldInteger, 0, 0, 0, 0));
    creation.Fields.push_back(MakeField(2, "NAME", kFieldString, 0, 20, 0, 0));
    TIndexDesc& byName = creation.Indexes[1];
    byName.SetName("ByName");
    byName.SetFieldCount(1);
    byName.SetFieldNumber(0, 2);
    creation.SecondaryIndexCount = 1;
    creation.IndexPageSize = 1024;
    creation.BlobBlockSize = 512;
    creation.Description = std::string(description);
    return creation;
  }

  // The people table's structure as `open` has it, its NAME field cut to
  // `size` characters.
  static TDataCursor::TTableAlteration PeopleNamesCutTo(TDataCursor& open, uint16_t size) {
    TDataCursor::TTableAlteration alteration;
    alteration.LocaleId = open.GetLocaleID();
    alteration.IndexPageSize = open.GetIndexPageSize();
    alteration.BlobBlockSize = open.GetBlobBlockSize();
    alteration.Fields = open.FieldDescs();
    alteration.SecondaryIndexCount = open.GetSecondaryIndexCount();
    for (int i = 0; i <= alteration.SecondaryIndexCount; ++i)
      alteration.Indexes[static_cast<size_t>(i)] = open.GetIndexDesc(i);
    alteration.Indexes[kTextIndexNumber] = open.GetIndexDesc(kTextIndexNumber);
    alteration.Fields[1].SetDeclaredSize(size);
    return alteration;
  }

  TDataEngine clientEngine_;
  TDataSession* remote_ = nullptr;     // logged in as "Worker"
  TDataDirectory* server_db_ = nullptr;  // the server's "Data"
  TDataSession* maker_ = nullptr;      // a local session of the server's engine
  TDataDirectory* local_ = nullptr;    // the local twin of "Data"
};

}  // namespace korvex::testing
