// The server as a hostile or careless client finds it from outside: every
// request code on both ports, connections that never finish connecting,
// frames that announce more than they bring, and sessions whose clients are
// gone.
#include "engine/core/request_codes.h"
#include "engine/server/port_requests.h"
#include "engine/server/tests/server_cursor_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace korvex {
namespace {

using testing::RawClient;
using testing::ServerLogWatcher;

class ProbedServer : public testing::ServerCursorFixture {
 protected:
  // Long enough for the slowest sweep below; the tests of the deadline
  // itself shorten it.
  void AdjustOptions(TDataServerOptions& options) override {
    options.LoginDeadlineSeconds = loginDeadlineSeconds_;
  }
  uint32_t loginDeadlineSeconds_ = 120;

  // Runs `sql` on the open database: the first code that is not 0. With
  // `kept`, the statement stays and its handle goes there.
  static int RunSql(RawClient& client, uint32_t database, std::string_view sql,
                    uint32_t* kept = nullptr) {
    int code = WithHandle(client, REQUEST_CREATESTMT, database);
    if (code != 0) return code;
    const uint32_t statement = RawClient::DecodeHandle(client.LastItems().at(0));
    code = WithHandle(client, REQUEST_PREPARESTMT, statement, [&](TRemoteMessage& m) {
      m.WriteUInt32(static_cast<uint32_t>(sql.size()));
      m.WriteItem(sql.data(), sql.size());
      m.WriteFlag(false);
      m.WriteInt32(-1);
      m.WriteInt32(1);
      m.WriteInt32(1);
    });
    if (code == 0)
      code = WithHandle(client, REQUEST_EXECUTESTMT, statement, [](TRemoteMessage& m) {
        m.WriteUInt16(0);  // no parameters
        for (int flag = 0; flag < 4; ++flag) m.WriteFlag(false);
      });
    if (kept != nullptr)
      *kept = statement;
    else
      WithHandle(client, REQUEST_FREESTMT, statement);
    return code;
  }

  // Sends every request code (but those that end the connection or stop the
  // server) with the items `items` writes, a batch at a time, and checks
  // that each code the port does not serve is answered with 11308 and that
  // every request but a ping gets a reply.
  static void SendEveryCode(RawClient& client, bool (*serves)(uint16_t),
                            const std::function<void(TRemoteMessage&)>& items,
                            const std::string& label) {
    constexpr uint32_t kBatch = 1024;
    std::vector<uint16_t> sent;
    TRemoteMessage reply;
    for (uint32_t code = 0; code <= 0xFFFF; ++code) {
      // The handshakes (answered plain) are not asked again; the logout and
      // the stop would end what is probed.
      if (code != REQUEST_CONNECTPARAMS && code != REQUEST_RECONNECT && code != REQUEST_LOGOUT &&
          code != REQUEST_STOPSERVER) {
        ASSERT_TRUE(client.Send(static_cast<uint16_t>(code), items)) << label << " code " << code;
        if (code != REQUEST_PING) sent.push_back(static_cast<uint16_t>(code));
      }
      if (sent.size() < kBatch && code != 0xFFFF) continue;
      for (const uint16_t expected : sent) {
        ASSERT_TRUE(client.Receive(reply)) << label << ": no reply to code " << expected;
        if (!serves(expected))
          ASSERT_EQ(reply.Code(), KORVEX_REMOTEINVREQUEST) << label << " code " << expected;
      }
      sent.clear();
    }
  }
};

TEST_F(ProbedServer, EveryPortServesExactlyItsListedCodes) {
  struct Case {
    uint16_t code;
    bool main;
    bool admin;
  };
  const Case cases[] = {
      {0, true, true},        {1, true, true},        {30, true, true},
      {41, true, false},      {460, false, false},    {770, false, false},
      {780, false, false},    {840, true, false},     {850, false, true},
      {990, true, true},      {1171, false, false},   {1181, false, false},
      {1251, true, false},    {1270, true, false},    {1271, false, false},
      {1319, false, false},   {1320, true, false},    {1360, true, false},
      {1361, false, false},   {60001, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MainPortServes(c.code), c.main) << c.code;
    EXPECT_EQ(AdminPortServes(c.code), c.admin) << c.code;
  }
}

TEST_F(ProbedServer, EveryCodeOnBothPortsLoggedInAndNotLeavesTheServerUp) {
  server_->StartAdminServer();
  Remote worker = OpenRemote("Worker");
  // Items that name the open cursor where a handler reads a handle first.
  const uint32_t cursor = worker.cursor;
  const auto items = [cursor](TRemoteMessage& m) {
    m.WriteUInt32(cursor);
    m.WriteInt32(1);
    m.WriteInt32(0);
  };
  RawClient mainGuest(engine_, server_->MainListenPort(), settings_.ServerEncryptionPassword);
  ASSERT_EQ(mainGuest.Connect(false, "guest"), 0);
  RawClient admin(engine_, server_->AdminListenPort(), settings_.ServerEncryptionPassword);
  ASSERT_EQ(admin.Connect(true), 0);
  ASSERT_EQ(admin.Login("Admin", "admin secret"), 0);
  RawClient adminGuest(engine_, server_->AdminListenPort(), settings_.ServerEncryptionPassword);
  ASSERT_EQ(adminGuest.Connect(true), 0);
  const auto adminItems = [](TRemoteMessage& m) {
    m.WriteUInt32(0);
    m.WriteInt32(1);
    m.WriteInt32(0);
  };
  // The four at once, each on a connection of its own.
  std::vector<std::thread> sweeps;
  sweeps.emplace_back([&] { SendEveryCode(*worker.client, &MainPortServes, items, "main, logged in"); });
  sweeps.emplace_back([&] { SendEveryCode(mainGuest, &MainPortServes, items, "main, not logged in"); });
  sweeps.emplace_back([&] { SendEveryCode(admin, &AdminPortServes, adminItems, "admin, logged in"); });
  sweeps.emplace_back([&] { SendEveryCode(adminGuest, &AdminPortServes, adminItems, "admin, not logged in"); });
  for (std::thread& sweep : sweeps) sweep.join();

  // The server is up, every connection still served.
  EXPECT_EQ(worker.client->Exchange(REQUEST_GETSERVERNAME), 0);
  EXPECT_EQ(mainGuest.Exchange(REQUEST_GETSERVERNAME), KORVEX_REMOTEINVREQUEST);
  EXPECT_EQ(admin.Exchange(REQUEST_GETSERVERNAME), 0);
}

// ---- Connections that never log in ----------------------------------------------

class ConnectionsThatNeverLogIn : public ProbedServer {
 protected:
  ConnectionsThatNeverLogIn() { loginDeadlineSeconds_ = 1; }
  void SetMaxConnections(uint16_t count) {
    TConfigSettings s = server_->Configuration().GetSettings();
    s.MaxConnections = count;
    ASSERT_TRUE(server_->Configuration().SetSettings(s));
  }
  // Keeps `send` going every 100 ms (paced by waits on the socket, which
  // end early when the server closes it) until the server closes the
  // connection; the seconds that took, or a large value after 10 s.
  static double SecondsUntilClosed(OSSocket socket, const std::function<bool()>& send) {
    const auto start = std::chrono::steady_clock::now();
    const auto elapsed = [&] {
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    TStopSignal stop;
    while (elapsed() < 10) {
      if (!send()) return elapsed();
      if (WaitSocketReadable(socket, 100, stop) == TSocketWait::kReady) {
        char byte;
        if (ReceiveSocketBytes(socket, &byte, 1) <= 0) return elapsed();
      }
    }
    return 1e9;
  }
};

TEST_F(ConnectionsThatNeverLogIn, AMessageTricklingInEndsAtTheDeadline) {
  RawClient client(engine_, server_->MainListenPort(), settings_.ServerEncryptionPassword);
  // A frame start that announces 4 KiB, then one byte at a time.
  const TMD5Digest& digest = engine_.EngineSignatureDigest();
  std::string frame(reinterpret_cast<const char*>(digest.data()), digest.size());
  frame += std::string("\x00\x10\x00\x00", 4);
  ASSERT_TRUE(client.SendBytes(frame));
  const double seconds =
      SecondsUntilClosed(client.Socket(), [&] { return client.SendBytes(std::string(1, 'x')); });
  EXPECT_LT(seconds, 4.0);
}

TEST_F(ConnectionsThatNeverLogIn, PingsDoNotKeepAConnectedSessionPastTheDeadline) {
  SetMaxConnections(1);
  RawClient idle(engine_, server_->MainListenPort(), settings_.ServerEncryptionPassword);
  ASSERT_EQ(idle.Connect(false, "idle"), 0);
  // The only place is taken meanwhile.
  RawClient early(engine_, server_->MainListenPort(), settings_.ServerEncryptionPassword);
  EXPECT_EQ(early.Connect(false, "early"), KORVEX_REMOTEMAXCONNECT);
  const double seconds =
      SecondsUntilClosed(idle.Socket(), [&] { return idle.Send(REQUEST_PING); });
  EXPECT_LT(seconds, 4.0);
  auto worker = LoggedIn("Worker");
  EXPECT_EQ(worker->Exchange(REQUEST_GETSERVERNAME), 0);
}

class AFullAdministrationPort : public ProbedServer {};

TEST_F(AFullAdministrationPort, StillLetsAnAdministratorLogIn) {
  server_->StartAdminServer();
  // Connections that never log in, each counted (its request answered).
  std::vector<std::unique_ptr<RawClient>> silent;
  for (size_t i = 0; i < kMaxWaitingConnections; ++i) {
    silent.push_back(std::make_unique<RawClient>(engine_, server_->AdminListenPort(),
                                                 settings_.ServerEncryptionPassword));
    ASSERT_EQ(silent.back()->Exchange(REQUEST_GETSERVERNAME), KORVEX_REMOTEINVREQUEST);
  }
  RawClient admin(engine_, server_->AdminListenPort(), settings_.ServerEncryptionPassword);
  ASSERT_EQ(admin.Connect(true), 0);
  ASSERT_EQ(admin.Login("Admin", "admin secret"), 0);
  EXPECT_EQ(admin.Exchange(REQUEST_GETSERVERNAME), 0);
  // The one that waited longest made room.
  EXPECT_TRUE(silent.front()->Closed());
  EXPECT_TRUE(log_.WaitFor("Admin connection waiting longest to log in closed for a new one", 1));
}

// ---- Memory for messages --------------------------------------------------------

class MessageMemory : public ProbedServer {
 protected:
  static constexpr size_t kBudget = size_t{4} << 20;
  void AdjustOptions(TDataServerOptions& options) override {
    ProbedServer::AdjustOptions(options);
    options.MaxMessageMemory = kBudget;
  }
  // The first 20 bytes of a frame of `total` bytes.
  std::string FrameStart(uint32_t total) {
    const TMD5Digest& digest = engine_.EngineSignatureDigest();
    std::string start(reinterpret_cast<const char*>(digest.data()), digest.size());
    for (int i = 0; i < 4; ++i) start.push_back(static_cast<char>((total >> (8 * i)) & 0xFF));
    return start;
  }
};

TEST_F(MessageMemory, BeforeTheLoginOnlySmallRequestsAreTaken) {
  // A frame that announces more than a login needs ends the connection.
  RawClient announcing(engine_, server_->MainListenPort(), settings_.ServerEncryptionPassword);
  ASSERT_TRUE(announcing.SendBytes(FrameStart(64 * 1024)));
  EXPECT_TRUE(announcing.Closed());
  // A small compressed connect that would inflate to a megabyte is refused.
  RawClient inflating(engine_, server_->MainListenPort(), settings_.ServerEncryptionPassword);
  inflating.SetLevel(9);
  const std::string zeros(size_t{1} << 20, '\0');
  const int code = inflating.Exchange(REQUEST_CONNECTPARAMS, [&](TRemoteMessage& m) {
    m.WriteVersion(kRemoteEngineVersion);
    m.WriteFlag(false);
    m.WriteShortText("bomb");
    m.WriteUInt32(1);
    m.WriteItem(zeros.data(), zeros.size());
  });
  EXPECT_NE(code, 0);
  // An ordinary client still connects and logs in.
  auto worker = LoggedIn("Worker");
  EXPECT_EQ(worker->Exchange(REQUEST_GETSERVERNAME), 0);
}

TEST_F(MessageMemory, AnnouncedBytesTakeNoMemoryAndTheBudgetBoundsAll) {
  // Sixteen logged-in clients announce 60 MiB each and send a kilobyte.
  server_->Configuration().AddUser("Many", "pw", 100, false, "");
  std::vector<std::unique_ptr<RawClient>> announcing;
  for (int i = 0; i < 16; ++i) {
    announcing.push_back(LoggedIn("Many", "host" + std::to_string(i)));
    ASSERT_TRUE(announcing.back()->SendBytes(FrameStart(60u << 20) + std::string(1024, 'x')));
  }
  // Nothing like their announcements is held, and others are served.
  EXPECT_LT(server_->MessageMemory().InUse(), kBudget);
  auto worker = LoggedIn("Many", "served");
  EXPECT_EQ(worker->Exchange(REQUEST_GETSERVERNAME), 0);
  // A request that does bring more than the budget ends its connection,
  // with a log line; the server goes on.
  const std::string big(kBudget, 'b');
  worker->Send(REQUEST_GETSERVERNAME, [&](TRemoteMessage& m) { m.WriteItem(big.data(), big.size()); });
  EXPECT_TRUE(worker->Closed());
  EXPECT_TRUE(log_.WaitFor("Connection closed, the server's memory for messages is exhausted", 1));
  auto after = LoggedIn("Many", "after");
  EXPECT_EQ(after->Exchange(REQUEST_GETSERVERNAME), 0);
}

// ---- Rights that keep other writers waiting --------------------------------------

TEST_F(ProbedServer, OnlyAWritingRightLocksTablesOpensExclusivelyOrStartsTransactions) {
  cursor_->CloseCursor();  // the table is the clients' alone
  const auto noTables = [](TRemoteMessage& m) { m.WriteUInt32(0); };
  const auto exclusiveOpen = [](TRemoteMessage& m) {
    m.WriteShortText("people");
    m.WriteFlag(true);
    m.WriteFlag(false);
  };
  struct Case {
    const char* user;
    int expected;
  };
  for (const Case c : {Case{"Reader", KORVEX_REMOTENOTAUTH}, Case{"Worker", 0}}) {
    SCOPED_TRACE(c.user);
    Remote r = OpenRemote(c.user);
    EXPECT_EQ(WithHandle(*r.client, REQUEST_LOCKTABLE, r.cursor), c.expected);
    if (c.expected == 0) EXPECT_EQ(WithHandle(*r.client, REQUEST_UNLOCKTABLE, r.cursor), 0);
    EXPECT_EQ(WithHandle(*r.client, REQUEST_CLOSECURSOR, r.cursor), 0);
    EXPECT_EQ(WithHandle(*r.client, REQUEST_OPENCURSOR, r.cursor, exclusiveOpen), c.expected);
    if (c.expected == 0) EXPECT_EQ(WithHandle(*r.client, REQUEST_CLOSECURSOR, r.cursor), 0);
    EXPECT_EQ(WithHandle(*r.client, REQUEST_STARTTRANS, r.database, noTables), c.expected);
    if (c.expected == 0) EXPECT_EQ(WithHandle(*r.client, REQUEST_ROLLBACKTRANS, r.database), 0);
    EXPECT_EQ(RunSql(*r.client, r.database, "START TRANSACTION"), c.expected);
  }
}

// ---- In-memory tables ------------------------------------------------------------

TEST_F(ProbedServer, InMemoryTablesArePrivateToUserAndHostText) {
  auto worker = LoggedIn("Worker", "shared-host");
  const uint32_t workerMemory = Open(*worker, "Memory");
  ASSERT_EQ(RunSql(*worker, workerMemory, "CREATE TABLE scratch (A INTEGER)"), 0);
  const auto tables = [](RawClient& client, uint32_t database) {
    EXPECT_EQ(WithHandle(client, REQUEST_GETTABLENAMES, database), 0);
    return Names(client);
  };
  ASSERT_EQ(tables(*worker, workerMemory), std::vector<std::string>{"scratch"});
  // Another user who sends the same host text has a folder of its own and
  // cannot empty the worker's.
  auto reader = LoggedIn("Reader", "shared-host");
  const uint32_t readerMemory = Open(*reader, "memory");
  EXPECT_TRUE(tables(*reader, readerMemory).empty());
  EXPECT_NE(RunSql(*reader, readerMemory, "DROP TABLE scratch"), 0);
  EXPECT_EQ(reader->Exchange(REQUEST_DELALLMEMTABLES,
                             [](TRemoteMessage& m) { m.WriteShortText("shared-host"); }),
            0);
  EXPECT_EQ(tables(*worker, workerMemory), std::vector<std::string>{"scratch"});
  // Host texts with delimiters lead nowhere else.
  auto climber = LoggedIn("Reader", "../6_WORKER_shared-host");
  EXPECT_TRUE(tables(*climber, Open(*climber, "Memory")).empty());
}

// ---- Databases that SQL names -----------------------------------------------------

TEST_F(ProbedServer, SqlReachesTheConfiguredDatabasesTheUserMayRead) {
  struct Case {
    const char* user;
    const char* sql;
    int expected;
  };
  const Case cases[] = {
      {"Worker", "SELECT * FROM \"Data\\people\"", 0},
      {"Worker", "SELECT * FROM \"data\\people\"", 0},
      {"Worker", "SELECT * FROM \"Nowhere\\people\"", KORVEX_REMOTENODB},
      {"Worker", "SELECT * FROM \"Other\\people\"", KORVEX_REMOTENODB},   // no entry
      {"Stranger", "SELECT * FROM \"Other\\people\"", KORVEX_REMOTENODB}, // no read right
      {"Reader", "SELECT * FROM \"Data\\people\"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + ": " + c.sql);
    auto client = LoggedIn(c.user, std::string("sql-") + c.user);
    EXPECT_EQ(RunSql(*client, Open(*client, "Memory"), c.sql), c.expected);
  }
}

TEST_F(ProbedServer, AResultIsSavedIntoAConfiguredDatabaseByItsRights) {
  for (const auto& [user, expected] :
       {std::pair<const char*, int>{"Worker", 0}, {"Reader", KORVEX_REMOTENOTAUTH}}) {
    SCOPED_TRACE(user);
    auto client = LoggedIn(user, std::string("save-") + user);
    uint32_t statement = 0;
    ASSERT_EQ(RunSql(*client, Open(*client, "Memory"),
                     "SELECT COUNT(*) AS N FROM \"Data\\people\"", &statement),
              0);
    EXPECT_EQ(WithHandle(*client, REQUEST_SAVERESULT, statement,
                         [](TRemoteMessage& m) {
                           m.WriteShortText("Data");
                           m.WriteShortText("counted");
                           m.WriteFlag(false);
                         }),
              expected);
  }
  auto worker = LoggedIn("Worker", "check");
  const uint32_t data = Open(*worker, "Data");
  EXPECT_EQ(WithHandle(*worker, REQUEST_TABLEEXISTS, data,
                       [](TRemoteMessage& m) { m.WriteShortText("counted"); }),
            0);
  EXPECT_EQ(worker->LastItems().at(0), std::string(1, '\1'));
}

// ---- Folders -------------------------------------------------------------------

TEST_F(ProbedServer, AMissingTemporaryFolderIsMadeForNewSessionsNotFailedOn) {
  TConfigSettings settings = server_->Configuration().GetSettings();
  settings.TempDirectory = dir_.File("gone/temp");
  ASSERT_TRUE(server_->Configuration().SetSettings(settings));
  auto worker = LoggedIn("Worker", "after-change");
  EXPECT_EQ(RunSql(*worker, Open(*worker, "Data"), "SELECT COUNT(*) AS N FROM people"), 0);
}

TEST_F(ProbedServer, TheStartNamesTheFoldersThatAreMissing) {
  bool failed = false;
  ASSERT_TRUE(server_->Configuration().AddDatabase("Lost", "", dir_.File("lost"), failed));
  std::filesystem::remove(dir_.File("lost"));
  server_.reset();
  ServerLogWatcher log;
  log.Attach(engine_);
  TDataServerOptions options;
  options.PasswordHashIterations = 2;
  server_ = std::make_unique<TDataServer>(engine_, settings_, options);
  // Written while the server was made.
  size_t named = 0;
  for (const std::string& message : log.Messages())
    if (message.starts_with("The folder ") && message.ends_with("lost of the database Lost does not exist"))
      ++named;
  EXPECT_EQ(named, 1u);
}

// ---- Sessions whose clients are gone -------------------------------------------

class DeadSessions : public ProbedServer {
 protected:
  // The sweep the test runs gives up the work of every dead session.
  void AdjustOptions(TDataServerOptions& options) override {
    ProbedServer::AdjustOptions(options);
    options.DeadSessionReleaseSeconds = 0;
  }
};

TEST_F(DeadSessions, GiveUpTheirTransactionsAndLocksButStayResumable) {
  Remote killed = OpenRemote("Worker", "killed");
  ASSERT_EQ(WithHandle(*killed.client, REQUEST_STARTTRANS, killed.database,
                       [](TRemoteMessage& m) { m.WriteUInt32(0); }),
            0);
  ASSERT_EQ(WithHandle(*killed.client, REQUEST_LOCKTABLE, killed.cursor), 0);
  const uint32_t session = killed.client->Handle();
  killed.client->Close();
  ASSERT_TRUE(log_.WaitFor("Connection closed", 1));

  server_->RemoveDeadSessions();
  EXPECT_EQ(server_->GetSessionCount(), 1);  // still there to be resumed
  // Another writer locks the table.
  Remote other = OpenRemote("Worker", "other");
  EXPECT_EQ(WithHandle(*other.client, REQUEST_LOCKTABLE, other.cursor), 0);
  EXPECT_EQ(WithHandle(*other.client, REQUEST_UNLOCKTABLE, other.cursor), 0);

  // The client comes back and learns that its transaction is gone: its
  // requests on the database are refused, a commit too, until it has ended
  // the transaction.
  RawClient back(engine_, server_->MainListenPort(), settings_.ServerEncryptionPassword);
  ASSERT_EQ(back.Reconnect(session, false, "killed"), 0);
  EXPECT_EQ(WithHandle(back, REQUEST_SETTOBEGIN, killed.cursor), KORVEX_REMOTEUNKNOWN);
  EXPECT_EQ(WithHandle(back, REQUEST_COMMITTRANS, killed.database,
                       [](TRemoteMessage& m) { m.WriteFlag(true), m.WriteFlag(false); }),
            KORVEX_REMOTEUNKNOWN);
  EXPECT_NE(back.LastItems().at(5).find("rolled back"), std::string::npos);
  EXPECT_EQ(WithHandle(back, REQUEST_SETTOBEGIN, killed.cursor), 0);
}

}  // namespace
}  // namespace korvex
