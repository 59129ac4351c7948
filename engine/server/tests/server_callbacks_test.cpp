// Callbacks from a request handler to the client, and the engine sessions
// that server sessions own, on loopback with the engine's remote client and
// the raw-frame client. A test thread adds two requests to the main port:
// one asks every callback the handlers use, one tells the engine session's
// state.
#include "engine/server/connection_threads.h"

#include "engine/core/engine.h"
#include "engine/core/file_registry.h"
#include "engine/core/remote_client.h"
#include "engine/core/request_codes.h"
#include "engine/core/session.h"
#include "engine/server/data_server.h"
#include "engine/server/tests/raw_client.h"
#include "engine/support/engine_error.h"
#include "engine/support/text_helpers.h"
#include "platform/testing/test_env.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace korvex {
namespace {

using testing::ExpectCallback;
using testing::RawClient;
using varnis::testing::TempDir;

constexpr uint16_t kCallbackTestRequest = 60001;
constexpr uint16_t kEngineSessionTestRequest = 60002;

class TestThread final : public TServerThread {
 public:
  using TServerThread::TServerThread;

 protected:
  void ServeSessionRequest(uint16_t code) override {
    if (code == kCallbackTestRequest) return AskEverything();
    if (code == kEngineSessionTestRequest) return DescribeEngineSession();
    TServerThread::ServeSessionRequest(code);
  }

 private:
  // Progress, a step, a log line, a data-lost question, then the engine
  // session's own questions (procedure progress, a password); the reply
  // carries the answers.
  void AskEverything() {
    ReportProgress(40);
    ReportStepProgress("Indexing", 60);
    ReportLog("Table repaired");
    bool proceed = true;
    bool stopAsking = false;
    AskDataLost(3, "orders", proceed, stopAsking);
    bool abort = false;
    EngineSession().DoProcedureProgress("Counting", 70, abort);
    const bool retry = EngineSession().DoPassword();
    BeginReply(0);
    for (const bool flag : {proceed, stopAsking, abort, retry}) reply_.WriteFlag(flag);
  }
  void DescribeEngineSession() {
    const TDataSession& s = EngineSession();
    BeginReply(0);
    reply_.WriteShortText(s.SessionName);
    reply_.WriteShortText(s.PrivateDir());
    reply_.WriteFlag(s.ForceBufferFlush());
    reply_.WriteFlag(s.StrictChangeDetection());
    reply_.WriteUInt8(s.LockRetryCount());
    reply_.WriteUInt16(s.LockWaitTime());
    reply_.WriteUInt8(static_cast<uint8_t>(s.LockProtocol()));
    reply_.WriteUInt16(s.ProgressSteps());
  }
};

class ServerCallbacks : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_.EngineType = TEngineType::etServer;
    log_.Attach(engine_);
    TDataServerOptions options;
    options.InitialAdminPassword = "admin secret";
    options.PasswordHashIterations = 2;
    settings_ = testing::LoopbackServerSettings(dir_.File("dbsrvr"));
    server_ = std::make_unique<TDataServer>(engine_, settings_, options);
    server_->Configuration().AddUser("Worker", "work", 10, false, "");
    server_->SetMainConnectionHandler(
        [this](TServerConnection& connection) { TestThread(*server_, connection).ClientExecute(); });
    server_->StartMainServer();
  }
  void TearDown() override { server_.reset(); }

  std::unique_ptr<RawClient> LoggedIn(std::string_view host = "testhost4711") {
    auto client = std::make_unique<RawClient>(engine_, server_->MainListenPort(),
                                              settings_.ServerEncryptionPassword);
    EXPECT_EQ(client->Connect(true, host), 0);
    EXPECT_EQ(client->Login("Worker", "work"), 0);
    return client;
  }
  void WaitForLog(std::string_view message, size_t count) {
    ASSERT_TRUE(log_.WaitFor(message, count)) << message;
  }

  TDataEngine engine_;
  TDataEngine clientEngine_;
  TempDir dir_;
  TServerSettings settings_;
  std::unique_ptr<TDataServer> server_;
  testing::ServerLogWatcher log_;
};

// The four answer flags of the callback request.
std::vector<bool> AskEverything(TRemoteClient& client,
                                const TRemoteClient::TCallbackHandler& handler) {
  TRemoteRequestLock lock(client);
  client.CheckConnected();
  client.BeginRequest(kCallbackTestRequest);
  client.SendAndReceive(handler);
  client.CheckReply();
  std::vector<bool> flags;
  for (int i = 0; i < 4; ++i) flags.push_back(client.Reply().ReadFlag());
  return flags;
}

TEST_F(ServerCallbacks, TheRemoteClientAnswersThroughItsHooksAndItsCaller) {
  TRemoteClient client(clientEngine_);
  TRemoteSettings s;
  s.Port = server_->MainListenPort();
  s.User = "Worker";
  s.Password = "work";
  s.Encryption = true;
  client.SetSettings(s);
  std::vector<std::string> seen;
  client.SetOnPassword([&] {
    seen.push_back("password");
    return true;
  });
  client.SetOnProcedureProgress([&](const std::string& status, uint16_t percent, bool& abort) {
    seen.push_back(status + " " + std::to_string(percent) + " " + std::to_string(abort));
    abort = true;
  });
  const TRemoteClient::TCallbackHandler handler = [&](uint16_t kind, TRemoteMessage& callback,
                                                      TRemoteMessage& answer) {
    std::string text = std::to_string(kind) + ":";
    if (kind == kCallbackProgress) text += std::to_string(callback.ReadUInt16());
    if (kind == kCallbackStepProgress) {
      text += callback.ReadShortText();
      text += " " + std::to_string(callback.ReadUInt16());
    }
    if (kind == kCallbackLog) text += callback.ReadShortText();
    if (kind != kCallbackDataLost) {
      seen.push_back(text);
      return false;
    }
    text += std::to_string(callback.ReadUInt8());
    text += " " + callback.ReadShortText() + " ";
    text += std::to_string(callback.ReadFlag());
    text += std::to_string(callback.ReadFlag());
    seen.push_back(text);
    answer.WriteFlag(true);
    answer.WriteFlag(true);
    return true;
  };
  const std::vector<std::string> expected = {
      "2:40", "4:Indexing 60", "5:Table repaired", "6:3 orders 10", "Counting 70 0", "password"};
  client.Connect();
  client.Login();
  EXPECT_EQ(AskEverything(client, handler), (std::vector<bool>{true, true, true, true}));
  EXPECT_EQ(seen, expected);

  // Without a handler the questions get the answers of "no answer": no data
  // is lost, the abort flag stays as sent.
  client.SetOnPassword({});
  client.SetOnProcedureProgress({});
  EXPECT_EQ(AskEverything(client, {}), (std::vector<bool>{false, false, false, false}));

  // On a new connection the engine session's questions reach the client
  // through the new connection's thread.
  client.SetOnPassword([&] { return true; });
  client.Disconnect();
  WaitForLog("Connection closed", 1);
  EXPECT_EQ(AskEverything(client, {}), (std::vector<bool>{false, false, false, true}));
  EXPECT_EQ(server_->GetConnectedSessionCount(), 1);
  client.Logout();
}

TEST_F(ServerCallbacks, WhileItWaitsForAnAnswerTheServerServesOtherRequests) {
  auto client = LoggedIn();
  ASSERT_TRUE(client->Send(kCallbackTestRequest));
  EXPECT_EQ(ExpectCallback(*client, kCallbackProgress).size(), 1u);
  EXPECT_EQ(ExpectCallback(*client, kCallbackStepProgress).at(0), "Indexing");
  EXPECT_EQ(ExpectCallback(*client, kCallbackLog).at(0), "Table repaired");
  EXPECT_EQ(ExpectCallback(*client, kCallbackDataLost).at(1), "orders");
  // A ping gets no reply; other requests are served (nested) and answered.
  ASSERT_TRUE(client->Send(REQUEST_PING));
  EXPECT_EQ(client->Exchange(REQUEST_SESSIONPARAMS, [](TRemoteMessage& m) {
    m.WriteFlag(true), m.WriteFlag(true), m.WriteUInt8(4), m.WriteUInt16(250);
    m.WriteUInt8(1), m.WriteUInt16(10);
  }),
            0);
  EXPECT_EQ(client->Exchange(kEngineSessionTestRequest), 0);
  ASSERT_EQ(client->LastItems().size(), 8u);
  EXPECT_EQ(client->LastItems()[4], "\x04");
  ASSERT_TRUE(client->Send(REQUEST_CALLBACKRESPONSE, [](TRemoteMessage& m) {
    m.WriteFlag(true);
    m.WriteFlag(false);
  }));
  EXPECT_EQ(ExpectCallback(*client, kCallbackProcedureProgress).at(0), "Counting");
  ASSERT_TRUE(client->Send(REQUEST_CALLBACKRESPONSE, [](TRemoteMessage& m) { m.WriteFlag(true); }));
  ExpectCallback(*client, kCallbackPassword);
  ASSERT_TRUE(client->Send(REQUEST_CALLBACKRESPONSE, [](TRemoteMessage& m) { m.WriteFlag(false); }));
  TRemoteMessage reply;
  ASSERT_TRUE(client->Receive(reply));
  EXPECT_EQ(reply.Code(), 0);
  EXPECT_EQ(reply.ReadFlag(), true);   // proceed
  EXPECT_EQ(reply.ReadFlag(), false);  // stop asking
  EXPECT_EQ(reply.ReadFlag(), true);   // abort
  EXPECT_EQ(reply.ReadFlag(), false);  // retry
  // Outside a wait an answer is an invalid request.
  EXPECT_EQ(client->Exchange(REQUEST_CALLBACKRESPONSE), KORVEX_REMOTEINVREQUEST);

  // A client that leaves during a question loses its connection; its
  // session stays for a reconnect.
  ASSERT_TRUE(client->Send(kCallbackTestRequest));
  ExpectCallback(*client, kCallbackProgress);
  client->Close();
  WaitForLog("Connection closed", 1);
  EXPECT_EQ(server_->GetSessionCount(), 1);
  EXPECT_EQ(server_->GetConnectedSessionCount(), 0);

  // A logout while a question waits ends the session; the handler finishes
  // with the defaults before the session and its engine session go.
  auto leaving = LoggedIn();
  ASSERT_TRUE(leaving->Send(kCallbackTestRequest));
  for (const uint16_t kind :
       {kCallbackProgress, kCallbackStepProgress, kCallbackLog, kCallbackDataLost})
    ExpectCallback(*leaving, kind);
  ASSERT_TRUE(leaving->Send(REQUEST_LOGOUT));
  EXPECT_TRUE(leaving->Closed());
  WaitForLog("Connection closed", 2);
  EXPECT_EQ(server_->GetSessionCount(), 1);
  EXPECT_EQ(engine_.SessionCount(), 1u);
}

TEST_F(ServerCallbacks, EachServerSessionOwnsAnEngineSessionThatRequest40Sets) {
  auto client = LoggedIn();
  EXPECT_EQ(engine_.SessionCount(), 1u);
  ASSERT_EQ(client->Exchange(kEngineSessionTestRequest), 0);
  ASSERT_EQ(client->LastItems().size(), 8u);
  EXPECT_EQ(client->LastItems()[0],
            "Worker_" + std::to_string(static_cast<int32_t>(client->Handle())));
  EXPECT_EQ(client->LastItems()[1],
            IncludeTrailingDelimiter(server_->Configuration().TempDirectory()));
  EXPECT_EQ(client->LastItems()[4], "\x0f");  // the defaults: 15 retries
  // A lock protocol the engine does not know is refused, nothing is set.
  EXPECT_EQ(client->Exchange(REQUEST_SESSIONPARAMS, [](TRemoteMessage& m) {
    m.WriteFlag(true), m.WriteFlag(true), m.WriteUInt8(4), m.WriteUInt16(250);
    m.WriteUInt8(2), m.WriteUInt16(10);
  }),
            KORVEX_REMOTEINVREQUEST);
  ASSERT_EQ(client->Exchange(kEngineSessionTestRequest), 0);
  EXPECT_EQ(client->LastItems()[2], std::string(1, '\0'));

  // A session without login goes with its connection, and its engine
  // session with it; a dead one goes with the sweep; a logout frees at once.
  {
    RawClient anonymous(engine_, server_->MainListenPort(), settings_.ServerEncryptionPassword);
    ASSERT_EQ(anonymous.Connect(false), 0);
    EXPECT_EQ(engine_.SessionCount(), 2u);
  }
  WaitForLog("Connection closed", 1);
  EXPECT_EQ(engine_.SessionCount(), 1u);
  client->Close();
  WaitForLog("Connection closed", 2);
  EXPECT_EQ(engine_.SessionCount(), 1u);
  TConfigSettings config = server_->Configuration().GetSettings();
  config.MaxDeadSessions = 0;
  ASSERT_TRUE(server_->Configuration().SetSettings(config));
  server_->RemoveDeadSessions();
  EXPECT_EQ(engine_.SessionCount(), 0u);
  auto another = LoggedIn();
  EXPECT_EQ(engine_.SessionCount(), 1u);
  ASSERT_TRUE(another->Send(REQUEST_LOGOUT));
  EXPECT_TRUE(another->Closed());
  WaitForLog("Connection closed", 3);
  EXPECT_EQ(engine_.SessionCount(), 0u);
}

TEST_F(ServerCallbacks, Request41DeletesOnlyTheClientsOwnInMemoryTables) {
  TFileRegistry& files = FileRegistryOf(engine_);
  const auto make = [&](const std::string& name) {
    std::shared_ptr<TBaseFile> file;
    const int32_t handle = files.CreateFile(name, true, false, false, file);
    ASSERT_GE(handle, 0) << name;
    files.CloseFile(file.get(), true, handle);
  };
  // The in-memory folder of a client: its user's and its host text's.
  const std::string own = "6_WORKER_testhost4711/";
  for (const std::string name : {own + "orders.dat", own + "orders.idx", own + "orders.dbk",
                                 own + "notes.txt", std::string("otherhost/orders.dat")})
    make(name);
  const auto deleteTables = [&](RawClient& client) {
    // The folder the request names is not the one emptied.
    return client.Exchange(REQUEST_DELALLMEMTABLES,
                           [](TRemoteMessage& m) { m.WriteShortText("otherhost"); });
  };
  auto wildcard = LoggedIn("*");
  EXPECT_EQ(deleteTables(*wildcard), 0);
  EXPECT_EQ(files.FileCount(true), 5u);
  auto client = LoggedIn();
  EXPECT_EQ(deleteTables(*client), 0);
  EXPECT_FALSE(files.FileExists(own + "orders.dat", true));
  EXPECT_FALSE(files.FileExists(own + "orders.idx", true));
  EXPECT_FALSE(files.FileExists(own + "orders.dbk", true));
  EXPECT_TRUE(files.FileExists(own + "notes.txt", true));
  EXPECT_TRUE(files.FileExists("otherhost/orders.dat", true));
}

}  // namespace
}  // namespace korvex
