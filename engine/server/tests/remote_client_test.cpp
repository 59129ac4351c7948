// The engine's remote client against the loopback server, against a server
// that answers with damaged replies, and under load.
#include "engine/core/remote_client.h"

#include "engine/core/engine.h"
#include "engine/core/engine_services.h"
#include "engine/core/request_codes.h"
#include "engine/core/session.h"
#include "engine/server/data_server.h"
#include "engine/server/tests/raw_client.h"
#include "engine/support/engine_error.h"
#include "engine/support/os_sockets.h"
#include "platform/testing/test_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvex {
namespace {

using varnis::testing::TempDir;

// Runs a real server on the loopback address with one ordinary user, for tests that log in for
// real. Server and clients use separate engines within the one process. Tests that need replies
// the real server would not give talk to a ScriptedServer instead.
class RemoteClient : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_.EngineType = TEngineType::etServer;
    // Attached before the server exists, so no message is missed. WaitForLog counts from here on,
    // which is why loops over two connections wait for one message in the first round and two in
    // the second.
    log_.Attach(engine_);
    const TServerSettings settings = testing::LoopbackServerSettings(dir_.File("dbsrvr"));
    TDataServerOptions options;
    options.InitialAdminPassword = "admin secret";
    options.PasswordHashIterations = 2;
    server_ = std::make_unique<TDataServer>(engine_, settings, options);
    server_->Configuration().AddUser("Worker", "work", 100, false, "");
    // Takes the current settings, changes one and writes all of them back before the server
    // starts. The limit of 100 has to stay above the 32 clients that the load test connects at
    // once.
    TConfigSettings config = server_->Configuration().GetSettings();
    config.MaxConnections = 100;
    server_->Configuration().SetSettings(config);
    server_->StartMainServer();
  }
  // Members are destroyed in reverse order, so without this the log watcher would go before the
  // server that still reports to it. The load test has already reset the pointer itself, and a
  // second reset does nothing.
  void TearDown() override { server_.reset(); }

  TRemoteSettings Settings() {
    TRemoteSettings s;
    s.Port = server_->MainListenPort();
    s.User = "Worker";
    s.Password = "work";
    return s;
  }
  // The one session of the server is the worker's, encrypted as asked.
  void ExpectLoggedInSession(bool encrypted) {
    TSessionInfo info;
    ASSERT_TRUE(server_->GetSessionInfo(1, info));
    EXPECT_EQ(info.Encrypted, encrypted);
    EXPECT_EQ(info.UserName, "Worker");
  }
  void WaitForLog(std::string_view message, size_t count) {
    ASSERT_TRUE(log_.WaitFor(message, count)) << message;
  }
  // Gives 0 when the action raises no engine error, so one comparison covers both success and
  // refusal. Exceptions of other types pass through and fail the test.
  static uint16_t CodeOf(const std::function<void()>& action) {
    try {
      action();
    } catch (const EKORVEXEngineError& e) {
      return e.ErrorCode();
    }
    return 0;
  }

  TDataEngine engine_;
  TDataEngine clientEngine_;
  TempDir dir_;
  std::unique_ptr<TDataServer> server_;
  testing::ServerLogWatcher log_;
};

TEST_F(RemoteClient, ConnectsLogsInWorksAndLogsOut) {
  for (const bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted);
    TRemoteClient client(clientEngine_);
    TRemoteSettings s = Settings();
    s.Encryption = encrypted;
    s.Compression = 6;
    client.SetSettings(s);
    client.Connect();
    EXPECT_NE(client.RemoteSessionId(), 0u);
    EXPECT_EQ(client.ServerVersion(), 42900);
    client.Login();
    EXPECT_TRUE(client.LoggedIn());
    ExpectLoggedInSession(encrypted);
    client.SendSessionParams(true, false, 15, 100, 1, 20);
    {
      // A ping gets no reply: the next exchange reads its own.
      TRemoteRequestLock lock(client);
      client.BeginRequest(REQUEST_PING);
    }
    // A server error comes back as the engine error, with the server named.
    {
      TRemoteRequestLock lock(client);
      client.BeginRequest(REQUEST_CALLBACKRESPONSE);  // no callback waits for it
      // A reply that carries an error code does not raise here. It is CheckReply that turns the
      // code into an exception, so only that call stands inside the try block.
      client.SendAndReceive();
      try {
        client.CheckReply();
        ADD_FAILURE();
      } catch (const EKORVEXEngineError& e) {
        EXPECT_EQ(e.ErrorCode(), KORVEX_REMOTEINVREQUEST);
        EXPECT_EQ(e.ErrorServer(), "127.0.0.1");
      }
      EXPECT_TRUE(client.Reply().AtEnd());  // nothing of it stays readable
    }
    client.Logout();
    EXPECT_FALSE(client.Connected());
    // Logout returns on the client's side while the server may still be ending the connection on
    // its own thread. The session count is checked only after the server has logged the close.
    WaitForLog("Connection closed", encrypted ? 2 : 1);
    EXPECT_EQ(server_->GetSessionCount(), 0);
  }
}

TEST_F(RemoteClient, LoginGetsThreeTries) {
  {
    TRemoteClient client(clientEngine_);
    TRemoteSettings s = Settings();
    s.Password = "wrong";
    client.SetSettings(s);
    int asked = 0;
    client.SetOnRemoteLogin([&](std::string& user, std::string& password) {
      EXPECT_TRUE(user.empty() && password.empty());
      user = "Worker";
      // The stored password "wrong" uses up the first try. The hook's first answer is wrong too,
      // and its second, "work", is the third and last try, so the hook is asked exactly twice.
      password = ++asked == 2 ? "work" : "still wrong";
      return true;
    });
    client.Connect();
    client.Login();
    EXPECT_EQ(asked, 2);
    client.Logout();
  }
  TRemoteClient client(clientEngine_);
  TRemoteSettings s = Settings();
  s.Password = "wrong";
  client.SetSettings(s);
  client.SetOnRemoteLogin([](std::string& user, std::string& password) {
    user = "Worker";
    password = "wrong again";
    return true;
  });
  client.Connect();
  EXPECT_EQ(CodeOf([&] { client.Login(); }), KORVEX_REMOTEINVLOGIN);
  // The last failed try also ends the connection, so the client cannot go on asking on the old
  // one.
  EXPECT_FALSE(client.Connected());
  // Without credentials and without a hook: refused at once.
  TRemoteClient bare(clientEngine_);
  s.User.clear();
  bare.SetSettings(s);
  bare.Connect();
  EXPECT_EQ(CodeOf([&] { bare.Login(); }), KORVEX_REMOTEINVLOGIN);
}

TEST_F(RemoteClient, AfterACutOnlyRequestsThatChangeNothingAreSentAgain) {
  TRemoteClient client(clientEngine_);
  TRemoteSettings s = Settings();
  s.Encryption = true;
  client.SetSettings(s);
  int asked = 0;
  // Counts the question and agrees to it, since the counter is at least 1 after the increment.
  client.SetOnRemoteReconnect([&](bool& proceed, bool&) { proceed = ++asked > 0; });
  client.Connect();
  client.Login();
  const auto cut = [&] {
    // Reads the session ID at the moment of the call, so the second cut hits the session the
    // client has then, whatever the reconnect did to its ID.
    ASSERT_TRUE(server_->Sessions().Disconnect(client.RemoteSessionId()));  // closes the socket
  };
  cut();
  client.SendSessionParams(false, false, 15, 100, 0, 20);  // resent after one reconnect
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(server_->GetConnectedSessionCount(), 1);

  cut();
  // A password change alters the server, and the client cannot know whether it was carried out
  // before the cut. It reconnects, which is the second question to the hook, but reports the loss
  // and does not send the request again.
  EXPECT_EQ(CodeOf([&] {
              TRemoteRequestLock lock(client);
              TRemoteMessage& m = client.BeginRequest(kRequestChangeUserPassword);
              m.WriteShortText("Worker");
              m.WriteShortText("changed");
              client.SendAndReceive();
            }),
            KORVEX_REMOTECOMMLOST);
  // The old password still works, which proves that the request was not quietly repeated on the
  // new connection.
  EXPECT_TRUE(server_->Configuration().CheckLogin("Worker", "work"));
  EXPECT_EQ(asked, 2);
  // The session carries on on the new connection.
  client.SendSessionParams(false, false, 15, 100, 0, 20);
  client.Logout();
}

TEST_F(RemoteClient, ARemoteSessionConnectsLogsInPingsAndLogsOut) {
  for (const bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted);
    TDataSession session(clientEngine_);
    session.SetRemote(true);
    TRemoteSettings s = Settings();
    s.Compression = 6;
    session.SetRemoteSettings(s);
    // Comes after SetRemoteSettings, which hands over a whole set of settings including an
    // encryption flag and would replace one set earlier.
    session.SetRemoteEncryption(encrypted);
    std::vector<TTraceEventKind> traced;
    session.SetOnRemoteTrace([&](const TTraceRecord& r) { traced.push_back(r.EventKind); });
    session.SetRemoteTrace(true);
    session.Connect();
    // Tracing ends before the login, so the three records are the connect, the request sent and
    // the reply received. The login's own exchange must add none.
    session.SetRemoteTrace(false);
    session.Login();
    EXPECT_EQ(traced.size(), 3u);  // the connect and its exchange
    EXPECT_TRUE(session.LoggedIn());
    ExpectLoggedInSession(encrypted);
    // Settings of the connection stay as they are while connected.
    session.SetRemoteEncryption(!encrypted);
    EXPECT_EQ(session.RemoteSettings().Encryption, encrypted);
    session.SetRemote(false);
    EXPECT_TRUE(session.Remote());

    session.Ping();
    EXPECT_EQ(session.RemoteClient()->PingsSent(), 1u);
    // A changed parameter goes to the server; the ping's missing reply does
    // not confuse the exchange.
    session.SetLockRetryCount(3);
    session.SetLockRetryCount(3);
    session.SetRemotePing(true);
    session.SetRemotePingInterval(30);
    // The server keeps the session's passwords.
    EXPECT_EQ(CodeOf([&] { session.AddPassword("table secret"); }), 0);
    // Databases are the server's: it names the ones it does not know.
    EXPECT_EQ(CodeOf([&] { session.OpenDirectory("Work", "", false, false, false); }),
              KORVEX_REMOTENODB);
    // The password added above went to the server, so the client's own list stays empty.
    EXPECT_TRUE(session.Passwords().empty());

    session.Logout();
    EXPECT_FALSE(session.Connected());
    EXPECT_FALSE(session.LoggedIn());
    WaitForLog("Connection closed", encrypted ? 2 : 1);
    EXPECT_EQ(server_->GetSessionCount(), 0);
  }
}

TEST_F(RemoteClient, ARemoteSessionGivesUpAfterThreeWrongPasswords) {
  struct Case {
    const char* name;
    std::vector<std::string> answers;  // what OnRemoteLogin gives, in turn
    uint16_t code;
    std::string encryptionPassword = {};  // the login block's key
  };
  const std::vector<Case> cases = {
      {"third answer right", {"wrong", "work"}, 0},
      {"three wrong", {"wrong", "wrong", "wrong"}, KORVEX_REMOTEINVLOGIN},
      {"hook declines", {}, KORVEX_REMOTEINVLOGIN},
      {"another key than the server's", {"work", "work"}, KORVEX_REMOTEINVLOGIN, "not the server's"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TDataSession session(clientEngine_);
    TRemoteSettings s = Settings();
    s.Password = "bad";
    session.SetRemoteSettings(s);
    session.SetRemoteEncryptionPassword(c.encryptionPassword);
    session.SetRemote(true);
    size_t asked = 0;
    session.SetOnRemoteLogin([&](std::string& user, std::string& password) {
      // Out of answers, the hook declines and the login ends there. With no answers at all this
      // happens at the first question, so the counter stays at 0.
      if (asked == c.answers.size()) return false;
      user = "Worker";
      password = c.answers[asked++];
      return true;
    });
    session.Connect();
    EXPECT_EQ(CodeOf([&] { session.Login(); }), c.code);
    // The first try uses the stored password "bad" without asking, which leaves one question fewer
    // than there are tries. With three wrong answers prepared, only two are used: min(3, 3 - 1) =
    // 2.
    EXPECT_EQ(asked, std::min<size_t>(c.answers.size(), kMaxLoginTries - 1));
    EXPECT_EQ(session.LoggedIn(), c.code == 0);
    EXPECT_EQ(session.Connected(), c.code == 0);
    // Also called after a refused login, when the session is no longer connected. It has to do no
    // harm then.
    session.Logout();
  }
  // Refused logins close their connection as well, so every case adds one message.
  WaitForLog("Connection closed", cases.size());
  EXPECT_EQ(server_->GetSessionCount(), 0);
}

// A server that answers every request after the connect with what a test
// gives it, so the client meets callbacks and damaged replies.
class ScriptedServer {
 public:
  using TAnswer = std::function<void(TRemoteMessage& request, TMessageTransport& transport)>;
  ScriptedServer(TDataEngine& engine, TAnswer answer) : engine_(engine), answer_(std::move(answer)) {
    // Port 0 lets the system pick a free one. The socket listens before the thread starts, so
    // Port() is valid once the constructor returns, and a client that connects early waits in the
    // queue until the thread accepts it.
    listening_ = OpenListeningSocket("127.0.0.1", 0);
    thread_ = std::thread([this] { Run(); });
  }
  ~ScriptedServer() {
    // The signal wakes the thread from its wait, and the join makes sure it has left before the
    // socket is closed. The join also ends the use of the answer function, which refers to
    // variables of the test.
    stop_.Raise();
    thread_.join();
    CloseSocket(listening_);
  }
  uint16_t Port() const { return SocketLocalPort(listening_); }
  TDataEngine& engine() { return engine_; }
  void Reply(TMessageTransport& transport, uint16_t code,
             const std::function<void(TRemoteMessage&)>& items = {}) {
    // Builds a complete message with the given code, uncompressed, and sends it at once. Without
    // an items function the message carries the code alone. A script may call this several times
    // for one request.
    TRemoteMessage reply;
    reply.Begin(code);
    if (items) items(reply);
    reply.Finish(engine_, engine_.EngineSignatureDigest(), 0, 42900, nullptr);
    SendMessage(transport, reply, 10000);
  }

 private:
  // Serves a single connection and ends when receiving stops, either because the client has gone
  // or because the stop signal was raised. A client that reconnects finds nobody accepting, so
  // tests that lose the connection decline the reconnect.
  void Run() {
    if (WaitSocketReadable(listening_, -1, stop_) != TSocketWait::kReady) return;
    std::string address;
    const OSSocket socket = AcceptSocketConnection(listening_, address);
    TSocketTransport transport(socket, stop_);
    TRemoteMessage request;
    while (ReceiveMessage(transport, request, engine_.EngineSignatureDigest(), 10000) ==
           TReceiveResult::kReceived) {
      request.Decode(engine_, nullptr);
      // Connecting is answered here with fixed values, so a script sees only the requests that
      // follow. The items have to be written in the order in which the client reads them.
      if (request.Code() == REQUEST_CONNECTPARAMS)
        Reply(transport, 0, [](TRemoteMessage& m) {
          m.WriteUInt32(77);
          m.WriteVersion(42900);
          m.WriteInt32(1);
          m.WriteShortText("edition");
        });
      else
        answer_(request, transport);
    }
    CloseSocket(socket);
  }

  TDataEngine& engine_;
  TAnswer answer_;
  OSSocket listening_;
  TStopSignal stop_;
  std::thread thread_;
};

TEST_F(RemoteClient, CallbacksAreAnswered) {
  std::vector<int> answers;
  // The script has to reply through the server it belongs to, but the lambda exists before the
  // server does. The pointer is filled right after construction, before a client connects and the
  // script can run.
  ScriptedServer* self = nullptr;
  ScriptedServer fake(clientEngine_, [&](TRemoteMessage& request, TMessageTransport& transport) {
    if (request.Code() == REQUEST_CALLBACKRESPONSE) {
      answers.push_back(request.ReadFlag());
      // The reply proper is held back until the second callback answer has arrived. That answer is
      // recorded before the reply goes out, so the test can read the list without a lock once it
      // has the reply.
      if (answers.size() == 2) self->Reply(transport, 0, [](TRemoteMessage& m) { m.WriteUInt32(5); });
      return;
    }
    self->Reply(transport, KORVEX_REMOTECALLBACK, [](TRemoteMessage& m) { m.WriteUInt16(4); });
    self->Reply(transport, KORVEX_REMOTECALLBACK, [](TRemoteMessage& m) { m.WriteUInt16(0); });
    self->Reply(transport, KORVEX_REMOTECALLBACK, [](TRemoteMessage& m) {
      m.WriteUInt16(7);
      m.WriteShortText("step");
      m.WriteUInt16(50);
      m.WriteFlag(false);
    });
  });
  self = &fake;
  TRemoteClient client(clientEngine_);
  TRemoteSettings s;
  s.Port = fake.Port();
  client.SetSettings(s);
  client.SetOnPassword([] { return true; });
  std::string status;
  client.SetOnProcedureProgress([&](const std::string& text, uint16_t percent, bool& abort) {
    status = text + std::to_string(percent);
    abort = true;
  });
  client.Connect();
  TRemoteRequestLock lock(client);
  client.BeginRequest(REQUEST_GETTABLENAMES);
  client.SendAndReceive();
  client.CheckReply();
  EXPECT_EQ(client.Reply().ReadUInt32(), 5u);
  // Three callbacks go out in a row but only two answers are expected. The flags match the
  // password hook's true and the abort that the progress hook asks for.
  EXPECT_EQ(answers, (std::vector<int>{1, 1}));
  EXPECT_EQ(status, "step50");
}

// The time-out: without a hook the connection counts as lost (here the
// reconnect is declined); a hook that stays waits again, here until the
// reply has gone out; one that declines ends the operation silently. A
// time-out of 0 makes every wait that finds nothing a time-out.
TEST_F(RemoteClient, ATimeOutAsksTheHook) {
  enum class THook { kNone, kStays, kDeclines };
  for (const THook hook : {THook::kNone, THook::kStays, THook::kDeclines}) {
    SCOPED_TRACE(static_cast<int>(hook));
    // The script on the server's thread and the time-out hook on the test's thread share these.
    // They are declared before the server, so its destructor joins the thread before they are
    // destroyed.
    std::mutex lock;
    std::condition_variable changed;
    bool release = false;
    bool sent = false;
    ScriptedServer* self = nullptr;
    ScriptedServer fake(clientEngine_, [&](TRemoteMessage&, TMessageTransport& transport) {
      std::unique_lock<std::mutex> guard(lock);
      // Holds the reply back until a hook or the end of the round releases it. The limit of ten
      // seconds keeps a failing test from hanging.
      if (!changed.wait_for(guard, std::chrono::seconds(10), [&] { return release; })) return;
      self->Reply(transport, 0, [](TRemoteMessage& m) { m.WriteUInt32(9); });
      sent = true;
      changed.notify_all();
    });
    self = &fake;
    TRemoteClient client(clientEngine_);
    TRemoteSettings s;
    s.Port = fake.Port();
    s.TimeoutSeconds = 0;
    client.SetSettings(s);
    int timeouts = 0;
    int reconnects = 0;
    TRemoteHooks hooks;
    // With a time-out of 0 the client may time out several times while it waits for the connect
    // reply, so this hook stays each time. It is replaced by the hook under test only after
    // Connect has returned.
    hooks.Timeout = [](bool& stay) { stay = true; };  // while connecting
    hooks.Reconnect = [&](bool& proceed, bool&) {
      ++reconnects;
      proceed = false;
    };
    client.SetHooks(hooks);
    client.Connect();
    hooks.Timeout = nullptr;
    if (hook == THook::kStays)
      hooks.Timeout = [&](bool& stay) {
        ++timeouts;
        std::unique_lock<std::mutex> guard(lock);
        release = true;
        changed.notify_all();
        // Waits until the reply is on its way, so the client's next wait has something to find.
        // wait_for gives up the mutex while it sleeps, and without that the script could not take
        // it to send.
        changed.wait_for(guard, std::chrono::seconds(10), [&] { return sent; });
        stay = true;
      };
    if (hook == THook::kDeclines)
      hooks.Timeout = [&](bool& stay) {
        ++timeouts;
        stay = false;
      };
    client.SetHooks(hooks);
    std::string outcome;
    try {
      TRemoteRequestLock guard(client);
      client.BeginRequest(REQUEST_ADDPASSWORD).WriteShortText("x");
      client.SendAndReceive();
      outcome = std::to_string(client.Reply().ReadUInt32());
    } catch (const ERemoteAborted&) {
      outcome = "aborted";
    }
    EXPECT_EQ(outcome, hook == THook::kStays ? "9" : "aborted");
    // With a time-out of 0 the number of time-outs depends on timing, so only "some" or "none" can
    // be checked. The reconnect question is different: it comes exactly once, and only without a
    // time-out hook.
    EXPECT_EQ(timeouts > 0, hook != THook::kNone);
    EXPECT_EQ(reconnects, hook == THook::kNone ? 1 : 0);
    EXPECT_EQ(client.Connected(), hook == THook::kStays);
    client.Disconnect();
    {
      std::lock_guard<std::mutex> guard(lock);
      // In the rounds where no hook released the script, it is still waiting. Setting the flag
      // lets the server's destructor join the thread at once and not after the ten seconds.
      release = true;
    }
    changed.notify_all();
  }
}

// Progress of big messages in steps, and the trace of every exchange.
TEST_F(RemoteClient, ProgressAndTraceFollowTheExchange) {
  for (const uint16_t step : {uint16_t{5}, uint16_t{50}}) {
    SCOPED_TRACE(step);
    ScriptedServer* self = nullptr;
    ScriptedServer fake(clientEngine_, [&](TRemoteMessage& request, TMessageTransport& transport) {
      // The client expects no reply to a ping. An answer would stay in the stream and be taken for
      // the reply to something else.
      if (request.Code() == REQUEST_PING) return;
      self->Reply(transport, 0, [](TRemoteMessage& m) { m.WriteLongText(std::string(200000, 'r')); });
    });
    self = &fake;
    TRemoteClient client(clientEngine_);
    TRemoteSettings s;
    s.Port = fake.Port();
    s.Trace = true;
    client.SetSettings(s);
    client.SetProgressStep(step);
    using TReports = std::vector<std::pair<uint32_t, uint16_t>>;
    TReports sending;
    TReports receiving;
    std::vector<TTraceRecord> trace;
    TRemoteHooks hooks;
    hooks.SendProgress = [&](uint32_t bytes, uint16_t percent) { sending.emplace_back(bytes, percent); };
    hooks.ReceiveProgress = [&](uint32_t bytes, uint16_t percent) {
      receiving.emplace_back(bytes, percent);
    };
    hooks.Trace = [&](const TTraceRecord& record) { trace.push_back(record); };
    client.SetHooks(hooks);
    client.Connect();
    // Connecting has an exchange of its own, whose reports may already be in the lists. They are
    // emptied so that front and back belong to the big exchange alone.
    sending.clear();
    receiving.clear();
    uint32_t requestSize = 0;
    uint32_t replySize = 0;
    {
      TRemoteRequestLock lock(client);
      client.BeginRequest(REQUEST_ADDPASSWORD).WriteLongText(std::string(300000, 's'));
      client.SendAndReceive();
      // The expected size is that of a message with one item, the text and its length field. This
      // holds because neither the script nor this client compresses.
      replySize = static_cast<uint32_t>(MessageTotalLength(200000 + kMessageItemLengthSize));
      requestSize = static_cast<uint32_t>(MessageTotalLength(300000 + kMessageItemLengthSize));
    }
    for (const auto& [reports, total] : {std::pair{&sending, requestSize}, {&receiving, replySize}}) {
      ASSERT_GE(reports->size(), 2u);
      EXPECT_EQ(reports->front(), (std::pair<uint32_t, uint16_t>{0, 0}));
      EXPECT_EQ(reports->back(), (std::pair<uint32_t, uint16_t>{total, 100}));
      // Each report between the first and the last has to be at least one step above the one
      // before. The last is left out because it always says 100, however close the one before
      // came. With a step of 50, the reports 0, 60, 100 would pass.
      for (size_t i = 1; i + 1 < reports->size(); ++i)
        EXPECT_GE((*reports)[i].second, (*reports)[i - 1].second + step);
      if (step == 5) {
        EXPECT_GE(reports->size(), 5u);
      }
    }
    // A ping reports no progress, but is traced.
    const size_t sendReports = sending.size();
    client.PingNow();
    EXPECT_EQ(sending.size(), sendReports);
    // Disconnecting before the trace is read adds the final record that the list below expects.
    client.Disconnect();

    std::vector<TTraceEventKind> kinds;
    for (const TTraceRecord& r : trace) kinds.push_back(r.EventKind);
    using K = TTraceEventKind;
    // Seven records: the connect, two for its exchange, two for the big request, one for the ping,
    // which has no reply, and the disconnect. The indexes used below follow from this order: 3 and
    // 4 are the big request and its reply, and 5 is the ping.
    EXPECT_EQ(kinds, (std::vector<K>{K::teConnect, K::teRequestSent, K::teReplyReceived,
                                     K::teRequestSent, K::teReplyReceived, K::teRequestSent,
                                     K::teDisconnect}));
    ASSERT_EQ(trace.size(), 7u);
    EXPECT_EQ(trace[3].RequestCode, REQUEST_ADDPASSWORD);
    EXPECT_EQ(trace[3].RequestName, GetRequestName(REQUEST_ADDPASSWORD));
    EXPECT_EQ(trace[3].RequestSize, requestSize);
    EXPECT_EQ(trace[3].ReplyCode, 0);
    EXPECT_EQ(trace[4].ReplySize, replySize);
    EXPECT_EQ(trace[4].RequestSize, 0u);
    EXPECT_EQ(trace[5].RequestCode, REQUEST_PING);
    EXPECT_EQ(trace[0].Port, fake.Port());
    EXPECT_EQ(trace[0].Address, "127.0.0.1");
  }
}

TEST_F(RemoteClient, AServiceStandsForThePort) {
  struct Case {
    const char* service;
    uint16_t code;
  };
  // A port number written as text is a valid service. The string has to outlive the loop, because
  // the case keeps only a pointer to its characters.
  const std::string port = std::to_string(server_->MainListenPort());
  for (const Case& c : {Case{port.c_str(), 0}, Case{"korvex-no-such-service", KORVEX_REMOTECONNECT}}) {
    SCOPED_TRACE(c.service);
    TRemoteClient client(clientEngine_);
    TRemoteSettings s = Settings();
    s.Port = 1;  // not asked when a service is given
    s.Service = c.service;
    client.SetSettings(s);
    EXPECT_EQ(CodeOf([&] { client.Connect(); }), c.code);
    EXPECT_EQ(client.Connected(), c.code == 0);
  }
}

TEST_F(RemoteClient, ARemoteSessionSendsItsRequestsAndAnswersThePasswordCallback) {
  std::vector<uint16_t> codes;
  std::vector<std::string> texts;
  ScriptedServer* self = nullptr;
  ScriptedServer fake(clientEngine_, [&](TRemoteMessage& request, TMessageTransport& transport) {
    codes.push_back(request.Code());
    // Answers the request with a callback only and returns. The client's response then comes in as
    // a request of its own and gets the plain reply at the end of the script, which is what
    // completes AddPassword.
    if (request.Code() == REQUEST_ADDPASSWORD) {
      texts.push_back(request.ReadShortText());
      self->Reply(transport, KORVEX_REMOTECALLBACK, [](TRemoteMessage& m) { m.WriteUInt16(0); });
      return;
    }
    if (request.Code() == REQUEST_DELPASSWORD) texts.push_back(request.ReadShortText());
    if (request.Code() == REQUEST_SESSIONPARAMS) {
      // Items can only be read in the order they were written. The two flags are skipped to reach
      // the lock retry count, the value the test is after.
      request.ReadFlag();
      request.ReadFlag();
      texts.push_back(std::to_string(request.ReadUInt8()));
    }
    self->Reply(transport, 0);
  });
  self = &fake;
  TDataSession session(clientEngine_);
  TRemoteSettings s;
  s.Port = fake.Port();
  s.Compression = 1;
  s.User = "Worker";
  s.Password = "work";
  session.SetRemoteSettings(s);
  session.SetRemote(true);
  int asked = 0;
  session.SetOnPassword([&](TDataSession& asking) {
    EXPECT_EQ(&asking, &session);
    return ++asked > 0;
  });
  session.SetLockRetryCount(4);  // not logged in: nothing sent
  session.Connect();
  session.Login();
  session.SetLockRetryCount(3);
  session.SetLockRetryCount(3);  // unchanged: nothing sent
  session.AddPassword("table secret");
  session.RemovePassword("table secret");
  session.RemoveAllPasswords();
  EXPECT_EQ(asked, 1);
  // The connect is missing because the fake server answers it without the script. One entry for
  // the session parameters shows that neither the count set before the login nor the repeated one
  // was sent separately.
  EXPECT_EQ(codes, (std::vector<uint16_t>{REQUEST_LOGIN, REQUEST_SESSIONPARAMS, REQUEST_ADDPASSWORD,
                                          REQUEST_CALLBACKRESPONSE, REQUEST_DELPASSWORD,
                                          REQUEST_DELALLPASSWORDS}));
  EXPECT_EQ(texts, (std::vector<std::string>{"3", "table secret", "table secret"}));
  EXPECT_TRUE(session.Passwords().empty() && session.RemovedPasswords().empty());
}

TEST_F(RemoteClient, DamagedRepliesRaiseEngineErrors) {
  struct Case {
    const char* name;
    std::function<void(ScriptedServer&, TMessageTransport&)> answer;
    uint16_t code;
  };
  const std::vector<Case> cases = {
      {"error items cut short",
       [](ScriptedServer& s, TMessageTransport& t) {
         // The reply announces a key violation but carries only one of the items that go with such
         // an error. Reading the rest runs past the end, so the client reports the damaged message
         // and not the key violation.
         s.Reply(t, KORVEX_KEYVIOL, [](TRemoteMessage& m) { m.WriteShortText("user"); });
       },
       KORVEX_UNCOMPRESS},
      {"foreign signature",
       [](ScriptedServer&, TMessageTransport& t) {
         // Forty bytes that are no message at all, sent past the message layer. The client cannot
         // tell where a next message would start, so it treats the connection as lost.
         const std::string junk(40, 'j');
         t.Send(junk.data(), junk.size());
       },
       KORVEX_REMOTECOMMLOST},
      {"damaged compressed payload",
       [](ScriptedServer& s, TMessageTransport& t) {
         TRemoteMessage reply;
         reply.Begin(0);
         reply.WriteLongText(std::string(2000, 'a'));
         reply.Finish(s.engine(), s.engine().EngineSignatureDigest(), 6, 42900, nullptr);
         auto frame = std::vector<uint8_t>(reply.Frame().begin(), reply.Frame().end());
         // Leaves the first 30 bytes as they are and damages what follows. The message is still
         // accepted as one, and the error arises only when its contents are unpacked.
         for (size_t i = 30; i < frame.size(); ++i) frame[i] ^= 0x5a;
         t.Send(frame.data(), frame.size());
       },
       KORVEX_UNCOMPRESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer* self = nullptr;
    ScriptedServer fake(clientEngine_, [&](TRemoteMessage&, TMessageTransport& t) { c.answer(*self, t); });
    self = &fake;
    TRemoteClient client(clientEngine_);
    TRemoteSettings s;
    s.Port = fake.Port();
    client.SetSettings(s);
    // After a loss the client would ask whether to connect again. Declining ends the request with
    // ERemoteAborted, which the handler below turns into a code that the table can list.
    client.SetOnRemoteReconnect([](bool& proceed, bool& stopAsking) {
      proceed = false;
      stopAsking = true;
    });
    client.Connect();
    uint16_t code = 0;
    try {
      TRemoteRequestLock lock(client);
      client.BeginRequest(REQUEST_GETTABLENAMES);
      client.SendAndReceive();
      client.CheckReply();
    } catch (const EKORVEXEngineError& e) {
      code = e.ErrorCode();
    } catch (const ERemoteAborted&) {
      code = KORVEX_REMOTECOMMLOST;  // declined reconnect after the loss
    }
    EXPECT_EQ(code, c.code);
  }
}

TEST_F(RemoteClient, ManyClientsManyRequests) {
  constexpr int kClients = 32;
  constexpr int kRequests = 500;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int i = 0; i < kClients; ++i)
    threads.emplace_back([&, i] {
      try {
        TRemoteClient client(clientEngine_);
        TRemoteSettings s = Settings();
        // Encryption alternates and compression runs through 0, 1 and 2, so any six clients in a
        // row cover every combination, and all of them are in use at the same time.
        s.Encryption = i % 2 == 0;
        s.Compression = static_cast<uint8_t>(i % 3);
        client.SetSettings(s);
        client.Connect();
        client.Login();
        for (int r = 0; r < kRequests; ++r)
          client.SendSessionParams(false, false, 15, static_cast<uint16_t>(r), 0, 20);
        client.Logout();
      } catch (...) {
        // An exception that left the thread function would end the whole process, so each failure
        // is only counted here and checked after the joins. The counter is atomic because all
        // threads share it.
        ++failures;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  // One closing message per client has to be in the log before the counts mean anything, since the
  // server ends the connections on its own threads.
  WaitForLog("Connection closed", kClients);
  EXPECT_EQ(server_->GetSessionCount(), 0);
  EXPECT_EQ(server_->GetConnectedSessionCount(), 0);
  server_.reset();  // joins every connection thread
}

}  // namespace
}  // namespace korvex
