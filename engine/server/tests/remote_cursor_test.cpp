// The engine's remote database and cursor against the loopback server,
// compared with the same operations on a local database of the same tables.
#include "engine/server/tests/remote_engine_fixture.h"

#include "engine/core/request_codes.h"
#include "engine/support/engine_error.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace korvex::testing {
namespace {

using RemoteDatabase = RemoteEngineFixture;
using RemoteCursor = RemoteEngineFixture;

std::vector<std::string> SortedTableNames(const TDataDirectory& database) {
  std::vector<std::string> names;
  database.GetTableNames(names);
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(RemoteDatabase, ListsAndFindsTablesAsTheLocalTwin) {
  EXPECT_TRUE(server_db_->IsRemote());
  EXPECT_NE(server_db_->Handle(), 0u);
  EXPECT_FALSE(server_db_->ReadOnly());
  const std::vector<std::string> names = SortedTableNames(*server_db_);
  EXPECT_EQ(names, SortedTableNames(*local_));
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "beta", "people"}));
  for (const char* name : {"people", "alpha", "missing", "people.dat", "peo"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(server_db_->TableExists(name, false, false), local_->TableExists(name, false, false));
    EXPECT_FALSE(server_db_->TableExists(name, /*openOnly=*/true, false));
  }
}

TEST_F(RemoteDatabase, OneServerOpenStandsForEveryReference) {
  TDataDirectory& again = remote_->OpenDirectory(" data ", "", false, false, false);
  EXPECT_EQ(&again, server_db_);
  EXPECT_EQ(server_db_->RefCount(), 2);
  remote_->CloseDirectory(&again);
  // Still open on the server: its handle still serves.
  EXPECT_EQ(SortedTableNames(*server_db_).size(), 3u);
  const uint32_t handle = server_db_->Handle();
  remote_->CloseDirectory(server_db_);
  EXPECT_TRUE(remote_->Directories().empty());
  // Opened anew, the server gives a new handle: the old one was closed.
  server_db_ = &remote_->OpenDirectory("Data", "", false, false, false);
  EXPECT_NE(server_db_->Handle(), handle);
}

TEST_F(RemoteDatabase, RefusalsComeWithTheServersCode) {
  EXPECT_EQ(CodeOf([&] { remote_->OpenDirectory("Nowhere", "", false, false, false); }), KORVEX_REMOTENODB);
  EXPECT_EQ(remote_->Directories().size(), 1u);
  // A database made by name only has no server handle: its requests fail
  // on the server, never elsewhere.
  TDataDirectory& named = remote_->OpenDirectory("Memory", "", false, /*nameOnly=*/true, false);
  EXPECT_EQ(named.Handle(), 0u);
  EXPECT_EQ(CodeOf([&] { SortedTableNames(named); }), KORVEX_REMOTEINVREQUEST);
  // Opened for real, the same object gets its handle.
  EXPECT_EQ(&remote_->OpenDirectory("memory", "", false, false, false), &named);
  EXPECT_NE(named.Handle(), 0u);
}

TEST_F(RemoteDatabase, TransactionsStartAndEndOnTheServer) {
  const std::vector<std::string> tables = {"people"};
  struct Case {
    const char* name;
    const std::vector<std::string>* tables;
    bool commit;
  };
  for (const Case& c : {Case{"full commit", nullptr, true}, Case{"full rollback", nullptr, false},
                        Case{"restricted commit", &tables, true}, Case{"restricted rollback", &tables, false}}) {
    SCOPED_TRACE(c.name);
    server_db_->StartTransaction(false, c.tables);
    EXPECT_TRUE(server_db_->InTransaction());
    EXPECT_EQ(server_db_->Restricted(), c.tables != nullptr);
    if (c.commit)
      server_db_->Commit(false, true);
    else
      server_db_->Rollback();
    EXPECT_FALSE(server_db_->InTransaction());
  }
  // The server's transaction really ended: a second start is not refused,
  // and a commit that would keep it running ends it here as there.
  server_db_->StartTransaction(false, nullptr);
  server_db_->Commit(false, /*endTransaction=*/false);
  EXPECT_FALSE(server_db_->InTransaction());
  server_db_->StartTransaction(false, nullptr);
  server_db_->Rollback();
}

TEST_F(RemoteCursor, OpensWithTheServersDescriptionAndPosition) {
  Cursors c = OpenBoth("people");
  TDataCursor& remote = *c.remote;
  TDataCursor& local = *c.local;
  EXPECT_TRUE(remote.IsRemote());
  EXPECT_NE(remote.RemoteHandle(), 0u);
  EXPECT_TRUE(remote.IsOpen());
  EXPECT_FALSE(remote.ReadOnlyByTable());
  EXPECT_EQ(remote.RecordSize(), local.RecordSize());
  ASSERT_EQ(remote.FieldDescs().size(), local.FieldDescs().size());
  for (size_t i = 0; i < local.FieldDescs().size(); ++i) {
    const TFieldDesc& r = remote.FieldDescs()[i];
    const TFieldDesc& l = local.FieldDescs()[i];
    EXPECT_EQ(r.Type(), l.Type());
    EXPECT_EQ(r.StorageSize(), l.StorageSize());
    EXPECT_TRUE(std::equal(r.Bytes().begin(), r.Bytes().begin() + kFieldDescOriginOffset, l.Bytes().begin()));
  }
  EXPECT_EQ(remote.ActiveIndex().Number(), local.ActiveIndex().Number());
  EXPECT_EQ(remote.KeyLength(), local.KeyLength());
  EXPECT_EQ(remote.GetBookmarkSize(), local.GetBookmarkSize());
  EXPECT_EQ(remote.GetSecondaryIndexCount(), local.GetSecondaryIndexCount());
  EXPECT_EQ(remote.GetIndexDesc(1).Bytes(), local.GetIndexDesc(1).Bytes());
  EXPECT_EQ(remote.Bof(), local.Bof());
  EXPECT_EQ(remote.Eof(), local.Eof());
  EXPECT_EQ(static_cast<int32_t>(remote.RemoteVisibleCount()), local.GetRecordCount());
  EXPECT_EQ(remote.Table().DataFile().GetRecordCount(), kPeople);
  EXPECT_EQ(remote.Table().RemotePhysicalRecordCount(), local.GetPhysicalRecordCount());
  // A refresh asks the server again and finds the same.
  remote.Refresh();
  EXPECT_EQ(static_cast<int32_t>(remote.RemoteVisibleCount()), kPeople);
}

TEST_F(RemoteCursor, ASecondCursorSharesTheTableAndItsDescription) {
  Cursors first = OpenBoth("people");
  Cursors second = OpenBoth("people");
  EXPECT_EQ(&first.remote->Table(), &second.remote->Table());
  EXPECT_EQ(first.remote->Table().OpenCount(), 2);
  EXPECT_NE(first.remote->RemoteHandle(), second.remote->RemoteHandle());
  EXPECT_EQ(second.remote->RecordSize(), second.local->RecordSize());
  // Closing one leaves the other working on the shared table.
  first.remote->CloseCursor();
  EXPECT_EQ(second.remote->Table().OpenCount(), 1);
  second.remote->Refresh();
  EXPECT_EQ(second.remote->RemoteVisibleCount(), static_cast<uint32_t>(kPeople));
  // Reopened, the first cursor is the table's second again: no new
  // description comes, and it still opens whole.
  first.remote->OpenCursor();
  EXPECT_EQ(first.remote->RecordSize(), first.local->RecordSize());
}

TEST_F(RemoteCursor, OpenFailuresAreTheLocalOnesAndLeaveTheCursorClosed) {
  Cursors c = MakeBoth("missing");
  const uint16_t localCode = CodeOf([&] { c.local->OpenCursor(); });
  EXPECT_NE(localCode, 0);
  EXPECT_EQ(CodeOf([&] { c.remote->OpenCursor(); }), localCode);
  EXPECT_FALSE(c.remote->IsOpen());
  EXPECT_TRUE(server_db_->Tables().empty() || server_db_->Tables().front()->OpenCount() == 0);
  // The same cursor opens the right table afterwards.
  c.remote->SetTableName("people");
  c.remote->OpenCursor();
  EXPECT_TRUE(c.remote->IsOpen());
}

TEST_F(RemoteCursor, AReadOnlyUserSeesAReadOnlyTable) {
  TDataSession& reader = clientEngine_.CreateSession();
  reader.SetRemote(true);
  TRemoteSettings s = remote_->RemoteSettings();
  s.User = "Reader";
  reader.SetRemoteSettings(s);
  reader.Connect();
  reader.Login();
  TDataCursor cursor(reader.OpenDirectory("Data", "", false, false, false), false);
  cursor.SetTableName("people");
  cursor.OpenCursor();
  EXPECT_TRUE(cursor.ReadOnlyByTable());
  EXPECT_TRUE(cursor.IsReadOnly());
}

TEST_F(RemoteCursor, ClosingAndFreeingNeedNoConnection) {
  Cursors c = OpenBoth("people");
  remote_->Disconnect();
  c.remote->CloseCursor();
  EXPECT_FALSE(c.remote->IsOpen());
  c.remote.reset();
  // The next request reconnects to the same server session, whose
  // database handle still serves.
  EXPECT_EQ(SortedTableNames(*server_db_).size(), 3u);
}

}  // namespace
}  // namespace korvex::testing
