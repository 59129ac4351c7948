// The main port's database requests against the loopback server: opening
// configured databases by name with the user's rights, handles that belong
// to one session, transactions, and the user's view of the configuration.
#include "engine/core/engine.h"
#include "engine/core/request_codes.h"
#include "engine/server/admin_items.h"
#include "engine/server/configuration.h"
#include "engine/server/configuration_file.h"
#include "engine/server/data_server.h"
#include "engine/server/tests/raw_client.h"
#include "engine/server/tests/server_data_fixture.h"
#include "engine/support/engine_error.h"
#include "platform/testing/test_env.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace korvex {
namespace {

using testing::RawClient;

class DatabaseRequests : public testing::ServerDataFixture {
 protected:
  void AdjustSettings(TServerSettings& settings) override { settings.ServerDescription = "The test server"; }
};

TEST_F(DatabaseRequests, HandlesNameOpenDatabasesOfTheirSessionOnly) {
  auto client = LoggedIn("Worker");
  int code = -1;
  const uint32_t memory = Open(*client, "memory", &code);
  ASSERT_EQ(code, 0);
  EXPECT_EQ(client->LastItems().at(1), std::string(1, '\0'));  // not read-only
  const uint32_t again = Open(*client, "Memory");
  EXPECT_NE(again, memory);  // one handle per reference
  ASSERT_EQ(WithHandle(*client, REQUEST_GETTABLENAMES, memory), 0);
  EXPECT_TRUE(Names(*client).empty());
  EXPECT_EQ(WithHandle(*client, REQUEST_CLOSEDATADIR, memory), 0);
  // The closed handle names nothing any more; the other reference stays.
  EXPECT_EQ(WithHandle(*client, REQUEST_GETTABLENAMES, memory), KORVEX_REMOTEINVREQUEST);
  EXPECT_EQ(WithHandle(*client, REQUEST_CLOSEDATADIR, memory), KORVEX_REMOTEINVREQUEST);
  EXPECT_EQ(WithHandle(*client, REQUEST_GETTABLENAMES, again), 0);
  EXPECT_EQ(WithHandle(*client, REQUEST_GETTABLENAMES, 0), KORVEX_REMOTEINVREQUEST);
  // A handle of one session is nothing in another.
  auto other = LoggedIn("Worker", "host2");
  EXPECT_EQ(WithHandle(*other, REQUEST_GETTABLENAMES, again), KORVEX_REMOTEINVREQUEST);
  EXPECT_EQ(WithHandle(*other, REQUEST_CLOSEDATADIR, again), KORVEX_REMOTEINVREQUEST);
  EXPECT_EQ(WithHandle(*client, REQUEST_CLOSEDATADIR, again), 0);
  const uint32_t data = Open(*client, "Data");
  ASSERT_EQ(WithHandle(*client, REQUEST_GETTABLENAMES, data), 0);
  EXPECT_EQ(Names(*client), (std::vector<std::string>{"alpha", "beta"}));
}

TEST_F(DatabaseRequests, OnlyConfiguredDatabasesTheUserMayRead) {
  struct Case {
    const char* user;
    const char* database;
    int code;
  };
  const Case cases[] = {
      {"Worker", "data", 0},  // names compare without case
      {"Reader", "Data", 0},
      {"Admin", "Other", 0},  // administrators read every database
      {"Stranger", "Other", KORVEX_REMOTENODB},  // configured, but no read right
      {"Stranger", "Data", KORVEX_REMOTENODB},   // no entry for the user
      {"Worker", "Missing", KORVEX_REMOTENODB},
      // A folder of the server is no database name.
      {"Worker", "/tmp", KORVEX_REMOTENODB},
      {"Admin", "../data", KORVEX_REMOTENODB},
      {"Stranger", "memory", 0},  // every client has its own in-memory database
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + " " + c.database);
    auto client = LoggedIn(c.user);
    int code = -1;
    Open(*client, c.database, &code);
    EXPECT_EQ(code, c.code);
    if (c.code != 0) {
      ASSERT_GE(client->LastItems().size(), 2u);
      EXPECT_EQ(client->LastItems()[1], c.database);  // the database text
    }
  }
}

TEST_F(DatabaseRequests, TransactionsStartCommitAndRollBack) {
  auto client = LoggedIn("Worker");
  const uint32_t data = Open(*client, "Data");
  const auto noTables = [](TRemoteMessage& m) { m.WriteUInt32(0); };
  const auto commit = [](TRemoteMessage& m) { m.WriteFlag(true), m.WriteFlag(false); };
  EXPECT_EQ(WithHandle(*client, REQUEST_STARTTRANS, data, noTables), 0);
  EXPECT_EQ(WithHandle(*client, REQUEST_COMMITTRANS, data, commit), 0);
  EXPECT_EQ(WithHandle(*client, REQUEST_STARTTRANS, data, noTables), 0);
  EXPECT_EQ(WithHandle(*client, REQUEST_ROLLBACKTRANS, data), 0);
  // A count the message does not hold is refused before any start, and the
  // session goes on.
  EXPECT_EQ(WithHandle(*client, REQUEST_STARTTRANS, data,
                       [](TRemoteMessage& m) { m.WriteUInt32(60000), m.WriteShortText("alpha"); }),
            KORVEX_UNCOMPRESS);
  EXPECT_EQ(WithHandle(*client, REQUEST_STARTTRANS, data, noTables), 0);
  EXPECT_EQ(WithHandle(*client, REQUEST_ROLLBACKTRANS, data), 0);
  EXPECT_EQ(WithHandle(*client, REQUEST_STARTTRANS, 4711, noTables), KORVEX_REMOTEINVREQUEST);
}

TEST_F(DatabaseRequests, TableListsLongerThanAnyDatabaseHasAreRefusedBeforeTheirNames) {
  // Each name of a list is an item of the message, but an empty item is
  // only its length: 65536 of them fit a small message.
  auto client = LoggedIn("Worker");
  const uint32_t data = Open(*client, "Data");
  const auto names = [](uint32_t count) {
    return [count](TRemoteMessage& m) {
      m.WriteUInt32(count);
      for (uint32_t i = 0; i < count; ++i) m.WriteShortText("");
    };
  };
  struct Case {
    const char* what;
    uint16_t code;
    std::function<void(TRemoteMessage&)> before;  // the items ahead of the list
    std::function<void(TRemoteMessage&)> after;
  };
  const auto flags = [](TRemoteMessage& m) { m.WriteFlag(false), m.WriteFlag(false); };
  const Case cases[] = {
      {"start transaction 110", REQUEST_STARTTRANS, [](TRemoteMessage&) {}, [](TRemoteMessage&) {}},
      {"backup 131", REQUEST_BACKUP,
       [](TRemoteMessage& m) { m.WriteShortText("lists.bkp"), m.WriteShortText(""), m.WriteUInt8(0); }, flags},
      {"restore 133", REQUEST_RESTORE, [](TRemoteMessage& m) { m.WriteShortText("lists.bkp"); }, flags},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(WithHandle(*client, c.code, data,
                         [&](TRemoteMessage& m) { c.before(m), names(kMaxNameListCount + 1)(m), c.after(m); }),
              KORVEX_REMOTEINVREQUEST);
  }
  // Nothing was started or written; the session serves on.
  EXPECT_FALSE(std::filesystem::exists(dir_.File("data/lists.bkp")));
  EXPECT_EQ(WithHandle(*client, REQUEST_STARTTRANS, data, names(0)), 0);
  EXPECT_EQ(WithHandle(*client, REQUEST_ROLLBACKTRANS, data), 0);
}

TEST_F(DatabaseRequests, TheUsersViewOfTheConfiguration) {
  auto reader = LoggedIn("Reader");
  ASSERT_EQ(reader->Exchange(REQUEST_GETDBNAMES), 0);
  EXPECT_EQ(Names(*reader), std::vector<std::string>{"Data"});
  auto stranger = LoggedIn("Stranger");
  ASSERT_EQ(stranger->Exchange(REQUEST_GETDBNAMES), 0);
  EXPECT_TRUE(Names(*stranger).empty());
  auto admin = LoggedIn("Admin");
  ASSERT_EQ(admin->Exchange(REQUEST_GETDBNAMES), 0);
  EXPECT_EQ(Names(*admin), (std::vector<std::string>{"Data", "Other"}));

  struct Case {
    const char* database;
    const char* user;
    int code;
    uint32_t rights;
  };
  const Case cases[] = {
      {"Data", "reader", 0, kRightRead},
      {"Data", "Worker", KORVEX_REMOTENODBUSER, 0},  // another user's rights
      {"Missing", "Reader", KORVEX_REMOTENODB, 0},
      {"Other", "Reader", KORVEX_REMOTENODBUSER, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.database) + " " + c.user);
    const int code = reader->Exchange(REQUEST_GETDBUSER, [&](TRemoteMessage& m) {
      m.WriteShortText(c.database);
      m.WriteShortText(c.user);
    });
    EXPECT_EQ(code, c.code);
    if (code == 0) EXPECT_EQ(RawClient::DecodeHandle(reader->LastItems().at(0)), c.rights);
  }
  // Procedures: only those the user may run, every one for administrators.
  TConfiguration& config = server_->Configuration();
  ASSERT_TRUE(config.AddProcedure("Daily", ""));
  ASSERT_TRUE(config.AddProcedure("Nightly", ""));
  ASSERT_TRUE(config.AddProcedureUser("Daily", "Reader", kRightExecute));
  ASSERT_EQ(reader->Exchange(REQUEST_GETPROCNAMES), 0);
  EXPECT_EQ(Names(*reader), std::vector<std::string>{"Daily"});
  ASSERT_EQ(admin->Exchange(REQUEST_GETPROCNAMES), 0);
  EXPECT_EQ(Names(*admin), (std::vector<std::string>{"Daily", "Nightly"}));

  ASSERT_EQ(reader->Exchange(REQUEST_GETSERVERNAME), 0);
  EXPECT_EQ(reader->LastItems().at(0), settings_.ServerName);
  ASSERT_EQ(reader->Exchange(REQUEST_GETSERVERDESC), 0);
  EXPECT_EQ(reader->LastItems().at(0), "The test server");
  for (const uint16_t clock : {REQUEST_GETDATETIME, REQUEST_GETUTCDATETIME}) {
    ASSERT_EQ(reader->Exchange(clock), 0);
    EXPECT_EQ(reader->LastItems().at(0).size(), 8u);
  }
  for (const uint16_t code : {REQUEST_ADDPASSWORD, REQUEST_DELPASSWORD})
    EXPECT_EQ(reader->Exchange(code, [](TRemoteMessage& m) { m.WriteShortText("k"); }), 0);
  EXPECT_EQ(reader->Exchange(REQUEST_DELALLPASSWORDS), 0);
}

}  // namespace
}  // namespace korvex
