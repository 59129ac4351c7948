// A client process killed outright (SIGKILL) while the server holds its
// open cursor, or while the server waits for its answer to a callback (a
// filter's verdict, the consent to lose a record): the server goes on
// serving others, keeps the session as a dead one, and the sweep frees it
// with everything it held.
//
// The client is this test program started anew as a peer process whose
// test is KilledClientRole.Run: its first line names the port and its role,
// and it answers "ready" when it is where the test kills it.
#include "engine/core/remote_client.h"
#include "engine/core/tests/database_peer.h"
#include "engine/server/tests/maintenance_client.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace korvex {
namespace {

using testing::RawClient;

// The second process: logs in as the worker, opens a cursor on its table
// and goes as far as its role says, then reports and waits for its
// end (the parent kills it; should the parent go first, its pipe ends).
TEST(KilledClientRole, Run) {
  const char* fds = std::getenv(testing::kPeerEnvironment);
  if (fds == nullptr) GTEST_SKIP() << "runs only as a killed client's process";
  int down = -1, up = -1;
  ASSERT_EQ(std::sscanf(fds, "%d,%d", &down, &up), 2);
  std::string first;
  for (char c; ::read(down, &c, 1) == 1 && c != '\n';) first += c;
  std::istringstream words(first);
  int port = 0;
  std::string role;
  words >> port >> role;
  TDataEngine engine;
  RawClient client(engine, static_cast<uint16_t>(port),
                   testing::LoopbackServerSettings("").ServerEncryptionPassword);
  ASSERT_EQ(client.Connect(false, "killedhost"), 0);
  ASSERT_EQ(client.Login("Worker", "pw"), 0);
  ASSERT_EQ(client.Exchange(REQUEST_OPENDATADIR, [](TRemoteMessage& m) { m.WriteShortText("Data"), m.WriteFlag(false); }),
            0);
  const uint32_t database = RawClient::DecodeHandle(client.LastItems().at(0));
  ASSERT_EQ(client.Exchange(REQUEST_CREATECURSOR, [&](TRemoteMessage& m) { m.WriteUInt32(database); }), 0);
  const uint32_t cursor = RawClient::DecodeHandle(client.LastItems().at(0));
  // The data-lost role works on its own table, exclusively.
  const bool dataLost = role == "datalost";
  ASSERT_EQ(client.Exchange(REQUEST_OPENCURSOR, [&](TRemoteMessage& m) {
    m.WriteUInt32(cursor), m.WriteShortText(dataLost ? "pdup" : "people"), m.WriteFlag(dataLost), m.WriteFlag(false);
  }),
            0);
  // The position the cursor state ends with: bookmark, then both end flags.
  const std::vector<std::string> state = client.LastItems();
  const size_t at = state.size() - 4;
  const auto position = [&](TRemoteMessage& m) {
    m.WriteUInt32(cursor);
    m.WriteItem(state.at(at).data(), state.at(at).size());
    m.WriteFlag(state.at(at + 1) != std::string(1, '\0'));
    m.WriteFlag(state.at(at + 2) != std::string(1, '\0'));
  };
  if (role == "cursor") {
    // A record read, the table locked: the cursor is in the middle of its work.
    ASSERT_EQ(client.Exchange(REQUEST_GETNEXTRECORD, [&](TRemoteMessage& m) { position(m), m.WriteInt32(1); }), 0);
    ASSERT_EQ(client.Exchange(REQUEST_LOCKTABLE, [&](TRemoteMessage& m) { m.WriteUInt32(cursor); }), 0);
  } else if (role == "callback") {
    // The server waits for the verdict on the first record.
    ASSERT_EQ(client.Exchange(REQUEST_ADDCALLBACKFILTER, [&](TRemoteMessage& m) {
      m.WriteUInt32(cursor), m.WriteFlag(false), m.WriteFlag(false);
    }),
              0);
    const uint32_t filter = RawClient::DecodeHandle(client.LastItems().at(0));
    ASSERT_TRUE(client.Send(REQUEST_ACTIVATEFILTER, [&](TRemoteMessage& m) { position(m), m.WriteUInt32(filter); }));
    testing::ExpectCallback(client, kCallbackFilter);
    ASSERT_FALSE(::testing::Test::HasFailure());
  } else {
    // A unique index on ID meets an ID twice: the server waits for the
    // consent to lose the record.
    const TIndexDesc byId = testing::UniqueIdIndex();
    ASSERT_TRUE(client.Send(REQUEST_ADDSECONDARYINDEX, [&](TRemoteMessage& m) {
      position(m), m.WriteItem(byId.Bytes().data(), kIndexDescSize), m.WriteFlag(false), m.WriteFlag(true);
    }));
    testing::ExpectCallback(client, kCallbackDataLost);
    ASSERT_FALSE(::testing::Test::HasFailure());
  }
  const std::string ready = "ready\n";
  ASSERT_EQ(::write(up, ready.data(), ready.size()), static_cast<ssize_t>(ready.size()));
  for (char c; ::read(down, &c, 1) > 0;) {
  }
}

class KilledClient : public testing::ServerCursorFixture {
 protected:
  // An exclusive open of the people table by the local session: 0, or the
  // engine's error.
  int OpenExclusively(std::string_view table) {
    TDataCursor exclusive(*local_, false);
    exclusive.SetTableName(table);
    exclusive.Modes.Exclusive = true;
    try {
      exclusive.OpenCursor();
    } catch (const EKORVEXEngineError& e) {
      return static_cast<int>(e.ErrorCode());
    }
    exclusive.CloseCursor();
    return 0;
  }
};

TEST_F(KilledClient, LeavesAHealthyServerAndADeadSessionThatTheSweepFrees) {
  // The data-lost role's table: the people and one ID twice.
  testing::CopyWithIdTwice(*cursor_, *local_, "pdup");
  // Only the killed clients' sessions hold the tables.
  cursor_->CloseCursor();
  size_t closed = 0;
  for (const std::string role : {"cursor", "callback", "datalost"}) {
    SCOPED_TRACE(role);
    const std::string table = role == "datalost" ? "pdup" : "people";
    {
      testing::ProcessPeer client(0, "KilledClientRole.Run");
      ASSERT_EQ(client.Call(std::to_string(server_->MainListenPort()) + " " + role), "ready");
      ASSERT_NE(OpenExclusively(table), 0);
      client.Kill();
    }
    ASSERT_TRUE(log_.WaitFor("Connection closed", ++closed));
    // The session waits, dead, for a reconnect that never comes; it still
    // holds the table.
    EXPECT_EQ(server_->GetSessionCount(), 1);
    EXPECT_EQ(server_->GetConnectedSessionCount(), 0);
    EXPECT_NE(OpenExclusively(table), 0);

    // Another client is served meanwhile: it reads; the table lock the
    // dead session holds is refused to it until the sweep.
    Remote other = OpenRemote("Worker", "otherhost");
    ASSERT_EQ(other.client->Exchange(REQUEST_SESSIONPARAMS, [](TRemoteMessage& m) {
      m.WriteFlag(false), m.WriteFlag(false), m.WriteUInt8(1), m.WriteUInt16(0), m.WriteUInt8(0), m.WriteUInt16(10);
    }),
              0);
    EXPECT_EQ(WithHandle(*other.client, REQUEST_GETNEXTRECORD, other.cursor,
                         [&](TRemoteMessage& m) { Position(other)(m), m.WriteInt32(1); }),
              0);
    const bool tableLocked = role == "cursor";
    EXPECT_EQ(WithHandle(*other.client, REQUEST_LOCKTABLE, other.cursor), tableLocked ? 10241 : 0);
    if (!tableLocked) {
      EXPECT_EQ(WithHandle(*other.client, REQUEST_UNLOCKTABLE, other.cursor), 0);
    }
    EXPECT_EQ(server_->GetSessionCount(), 2);

    // The sweep frees the dead session, its engine session and the table.
    TConfigSettings config = server_->Configuration().GetSettings();
    config.MaxDeadSessions = 0;
    ASSERT_TRUE(server_->Configuration().SetSettings(config));
    server_->RemoveDeadSessions();
    EXPECT_EQ(server_->GetSessionCount(), 1);
    EXPECT_EQ(engine_.SessionCount(), 2u);  // the other client's and the local one
    EXPECT_EQ(WithHandle(*other.client, REQUEST_LOCKTABLE, other.cursor), 0);
    EXPECT_EQ(WithHandle(*other.client, REQUEST_UNLOCKTABLE, other.cursor), 0);
    ASSERT_TRUE(other.client->Send(REQUEST_LOGOUT));
    EXPECT_TRUE(other.client->Closed());
    ASSERT_TRUE(log_.WaitFor("Connection closed", ++closed));
    EXPECT_EQ(server_->GetSessionCount(), 0);
    EXPECT_EQ(OpenExclusively(table), 0);
  }
  // No consent came: the index was not added and no record was lost.
  TDataCursor dup(*local_, false);
  dup.SetTableName("pdup");
  dup.OpenCursor();
  EXPECT_EQ(dup.GetRecordCount(), kPeople + 1);
  EXPECT_EQ(dup.GetSecondaryIndexCount(), 0);  // copied without its indexes
}

}  // namespace
}  // namespace korvex
