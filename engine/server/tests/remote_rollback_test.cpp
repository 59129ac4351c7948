// A remote database's transaction ends on the client only once the server
// has rolled it back: a rollback that does not reach the server leaves both
// in the transaction, and the next rollback ends it on both.
#include "engine/server/tests/remote_engine_fixture.h"

#include "engine/core/remote_client.h"
#include "engine/core/remote_request.h"
#include "engine/support/engine_error.h"

#include <gtest/gtest.h>

#include <vector>

namespace korvex::testing {
namespace {

using RemoteRollback = RemoteEngineFixture;

TEST_F(RemoteRollback, EndsOnTheClientOnlyWhenTheServerRolledBack) {
  Cursors c = OpenBoth("people");
  server_db_->StartTransaction(false, nullptr);
  std::vector<uint8_t> record = PersonRecord(*c.remote, 50, "Uncommitted");
  c.remote->AppendRecord(record.data(), true, true, false, false, false);
  ASSERT_EQ(c.remote->GetRecordCount(), kPeople + 1);
  // The connection goes; the client reconnects to its session, but a
  // request that changes something is never sent twice.
  ASSERT_TRUE(server_->Sessions().Disconnect(RemoteClientOf(*remote_).RemoteSessionId()));
  EXPECT_EQ(CodeOf([&] { server_db_->Rollback(); }), KORVEX_REMOTECOMMLOST);
  // The server's session still holds the transaction, and so does the
  // client's database: the next rollback reaches the server.
  EXPECT_TRUE(server_db_->InTransaction());
  server_db_->Rollback();
  EXPECT_FALSE(server_db_->InTransaction());
  c.remote->Refresh();
  EXPECT_EQ(c.remote->GetRecordCount(), kPeople);
  // A new transaction starts and ends as usual.
  server_db_->StartTransaction(false, nullptr);
  server_db_->Rollback();
  EXPECT_FALSE(server_db_->InTransaction());
}

}  // namespace
}  // namespace korvex::testing
