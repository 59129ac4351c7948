// Connections, server sessions and the administrators' login, driven by a
// client that writes the frames by hand on loopback.
#include "engine/server/connection_threads.h"

#include "engine/core/engine.h"
#include "engine/core/engine_services.h"
#include "engine/core/request_codes.h"
#include "engine/server/data_server.h"
#include "engine/server/tests/raw_client.h"
#include "engine/support/engine_error.h"
#include "platform/core/byte_codec.h"
#include "platform/core/clock.h"
#include "platform/testing/test_env.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace korvex {
namespace {

using testing::RawClient;
using varnis::testing::TempDir;

constexpr std::string_view kAdminPassword = "admin secret";

// The tests run against a real server with its own threads. A test sets what it needs in
// settings_, calls Start, and then acts through clients from Main or Admin. The log is the second
// way to observe the server, mostly for what happens after a client has gone.
class ServerConnections : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_.EngineType = TEngineType::etServer;
    engine_.SetOnServerLogEvent([this](const TLogRecordImage& image) {
      {
        // Records arrive from the server's threads while the test reads them, so the list is
        // touched under the lock. The notification comes after the lock is released, so a woken
        // waiter can take it at once.
        std::lock_guard<std::mutex> guard(logLock_);
        records_.push_back(UnpackLogRecord(image));
      }
      logged_.notify_all();
    });
    settings_ = testing::LoopbackServerSettings(dir_.File("dbsrvr"));
    options_.InitialAdminPassword = std::string(kAdminPassword);
    // A small work factor, as the server hashes and checks real passwords in nearly all of these
    // tests.
    options_.PasswordHashIterations = 2;
  }

  // The server logs while it ends: it goes before the log it writes to, and
  // before the fixed clock its threads may still be reading.
  void TearDown() override {
    server_.reset();
    varnis::platform::SetClock(nullptr);
  }

  // Fixes the time for the rest of the test; the clock lives until the
  // server's threads have ended (TearDown).
  varnis::platform::FixedClock& FixClock() {
    // The clock is set for the whole process and by address, so it has to be a member here and not
    // a local variable of the test.
    varnis::platform::SetClock(&clock_);
    return clock_;
  }

  void Start() {
    // Ends the old server first. The assignment below would build the new one while the old one
    // still held its files and ports.
    server_.reset();
    server_ = std::make_unique<TDataServer>(engine_, settings_, options_);
    // The limit of one connection is what LoginRefusals runs into with its second client.
    server_->Configuration().AddUser("Worker", "work", 1, false, "");
    server_->StartAdminServer();
    server_->StartMainServer();
  }
  // Changes a copy of the current settings and sets it as a whole, so the fields a test does not
  // name keep their values. This acts on the running server; what is in settings_ counts only when
  // a server is started.
  void ChangeSettings(const std::function<void(TConfigSettings&)>& change) {
    TConfigSettings settings = server_->Configuration().GetSettings();
    change(settings);
    ASSERT_TRUE(server_->Configuration().SetSettings(settings));
  }
  std::unique_ptr<RawClient> Main(std::string_view source = "127.0.0.1") {
    return std::make_unique<RawClient>(engine_, server_->MainListenPort(),
                                       settings_.ServerEncryptionPassword, source);
  }
  std::unique_ptr<RawClient> Admin() {
    return std::make_unique<RawClient>(engine_, server_->AdminListenPort(),
                                       settings_.ServerEncryptionPassword);
  }

  // The caller must hold logLock_. It cannot be taken here, because WaitForLog calls this while it
  // holds the lock, and a std::mutex must not be locked twice by one thread.
  size_t CountLog(std::string_view message) {
    size_t n = 0;
    for (const TLogRecord& r : records_) n += r.LogMessage == message ? 1 : 0;
    return n;
  }
  // Waits (on the log hook, not the clock) until `message` was logged
  // `count` times.
  void WaitForLog(std::string_view message, size_t count) {
    std::unique_lock<std::mutex> guard(logLock_);
    // The condition is tested before the first wait, so a message logged earlier is not missed.
    // The ten seconds are a limit for a failing test, not a delay. More entries than asked for
    // also satisfy it.
    ASSERT_TRUE(logged_.wait_for(guard, std::chrono::seconds(10),
                                 [&] { return CountLog(message) >= count; }))
        << message;
  }
  // Counts what is there now without waiting. It suits messages that must have been written by the
  // time the client has its reply; for the end of a connection use WaitForLog.
  size_t Logged(std::string_view message) {
    std::lock_guard<std::mutex> guard(logLock_);
    return CountLog(message);
  }

  TDataEngine engine_;
  TempDir dir_;
  TServerSettings settings_;
  TDataServerOptions options_;
  varnis::platform::FixedClock clock_{45000.5};
  std::unique_ptr<TDataServer> server_;
  // These three are declared after server_ and would be destroyed before it, while its threads
  // could still be logging. TearDown therefore ends the server by hand.
  std::mutex logLock_;
  std::condition_variable logged_;
  std::vector<TLogRecord> records_;
};

TEST_F(ServerConnections, AClientConnectsLogsInPingsAndLogsOut) {
  Start();
  auto client = Main();
  ASSERT_EQ(client->Connect(false), 0);
  ASSERT_EQ(client->LastItems().size(), 4u);  // handle, version, value 1, edition
  EXPECT_NE(client->Handle(), 0u);
  EXPECT_EQ(client->LastItems()[3], std::string(kServerEditionText));
  EXPECT_EQ(server_->GetSessionCount(), 1);
  EXPECT_EQ(server_->GetConnectedSessionCount(), 1);

  // A ping is not answered: the next reply is the login's.
  ASSERT_TRUE(client->Send(REQUEST_PING));
  // If the ping had been answered, its reply would be read here and each later exchange would see
  // the reply of the one before.
  EXPECT_EQ(client->Exchange(REQUEST_GETTABLENAMES), KORVEX_REMOTEINVREQUEST);  // not logged in
  EXPECT_EQ(client->Login("Worker", "wrong"), KORVEX_REMOTEINVLOGIN);
  EXPECT_EQ(client->Login("worker", "work"), 0);  // the connection stayed open
  TSessionInfo info;
  // Sessions are numbered from 1, so with a single session both 0 and 2 name nothing. The user
  // name is reported as the client typed it, not as the configuration spells it.
  ASSERT_TRUE(server_->GetSessionInfo(1, info));
  EXPECT_EQ(info.UserName, "worker");
  EXPECT_EQ(info.RemoteAddress, "127.0.0.1");
  EXPECT_FALSE(server_->GetSessionInfo(0, info));
  EXPECT_FALSE(server_->GetSessionInfo(2, info));

  EXPECT_EQ(client->Exchange(REQUEST_OPENDATADIR, [](TRemoteMessage& m) {
    m.WriteShortText("x"), m.WriteFlag(false);
  }),
            KORVEX_REMOTENODB);
  EXPECT_EQ(client->Exchange(REQUEST_CALLBACKRESPONSE), KORVEX_REMOTEINVREQUEST);
  EXPECT_EQ(client->Exchange(REQUEST_SESSIONPARAMS, [](TRemoteMessage& m) {
    m.WriteFlag(false), m.WriteFlag(false), m.WriteUInt8(15), m.WriteUInt16(100);
    m.WriteUInt8(0), m.WriteUInt16(20);
  }),
            0);

  ASSERT_TRUE(client->Send(REQUEST_LOGOUT));
  EXPECT_TRUE(client->Closed());  // no reply, the connection ends
  // The client can see the connection end before the server's thread is done with it. The counts
  // below are reliable only after this entry.
  WaitForLog("Connection closed", 1);
  EXPECT_EQ(server_->GetSessionCount(), 0);
  EXPECT_EQ(Logged("Connection accepted"), 1u);
  EXPECT_EQ(Logged("Invalid login"), 1u);
  EXPECT_EQ(Logged("Login"), 1u);
  EXPECT_EQ(Logged("Logout"), 1u);
}

TEST_F(ServerConnections, EncryptionAndCompressionAsTheClientAsks) {
  Start();
  auto client = Main();
  client->SetLevel(6);
  ASSERT_EQ(client->Connect(true), 0);  // plain exchange, then enciphered
  EXPECT_EQ(client->Login("Admin", kAdminPassword), 0);
  // The reply has to come back through decryption and decompression intact. Its ten items are the
  // eight texts of an error and, for a client whose version is known, the line and the column.
  EXPECT_EQ(client->Exchange(REQUEST_GETTABLENAMES, [](TRemoteMessage& m) { m.WriteUInt32(77); }),
            KORVEX_REMOTEINVREQUEST);
  ASSERT_EQ(client->LastItems().size(), 10u);
}

// One way to be turned away at connect. The settings function may be empty and is then skipped;
// encryptedOnly belongs to the server's start and cannot be changed in a running one.
struct Refusal {
  const char* name;
  std::function<void(TConfigSettings&)> settings;
  bool encryptedOnly;
  int64_t version;
  uint16_t code;
  const char* log;
};

TEST_F(ServerConnections, ConnectRefusalsCloseTheConnection) {
  // The two wrong versions lie on either side of the accepted 42900. With MaxConnections at 0 the
  // very first client is already one too many.
  const std::vector<Refusal> cases = {
      {"3.x client", {}, false, 39900, KORVEX_REMOTEVERSION,
       "Connection rejected, incorrect client version"},
      {"5.x client", {}, false, 50000, KORVEX_REMOTEVERSION,
       "Connection rejected, incorrect client version"},
      {"encrypted only", {}, true, 42900, KORVEX_REMOTEENCRYPTREQ,
       "Connection rejected, encrypted connection required"},
      {"no room", [](TConfigSettings& s) { s.MaxConnections = 0; }, false, 42900,
       KORVEX_REMOTEMAXCONNECT, "Connection rejected, max connections reached"},
      {"blocked", [](TConfigSettings& s) { s.BlockedAddresses = {"127.0.0.*"}; }, false, 42900,
       KORVEX_REMOTEADDRESSBLOCK, "Connection rejected, address is blocked"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    // Has to be set before Start, which hands the settings to the new server.
    settings_.ServerEncryptedOnly = c.encryptedOnly;
    server_.reset();
    // Removed after the old server has ended, so that it cannot write the file again. Without this
    // the limit of 0 from "no room" would still apply in "blocked" and hide the refusal meant
    // there.
    std::filesystem::remove(dir_.File("dbsrvr.scf"));
    Start();
    if (c.settings) ChangeSettings(c.settings);
    auto client = Main();
    EXPECT_EQ(client->Connect(false, "host", 1, c.version), c.code);
    EXPECT_TRUE(client->LastItems().empty());
    EXPECT_TRUE(client->Closed());
    auto again = Main();
    // A reconnect passes no version here, so the version cases get past that check and fail
    // because 12345 names no session. The other refusals come before the session is looked up and
    // keep their code.
    EXPECT_EQ(again->Reconnect(12345, false), c.version == 42900 ? c.code : KORVEX_REMOTECONNECT);
    EXPECT_TRUE(again->Closed());
    // The log is not emptied between the cases, and the two version cases share a text, so the
    // count may be above 1.
    EXPECT_GE(Logged(c.log), 1u);
    server_.reset();
  }
}

TEST_F(ServerConnections, LoginRefusals) {
  Start();
  // Logins denied by the configuration.
  ChangeSettings([](TConfigSettings& s) { s.DenyLogins = true; });
  {
    auto client = Main();
    ASSERT_EQ(client->Connect(false), 0);
    // The right password does not help, and administrators are not exempt on the main port.
    EXPECT_EQ(client->Login("Admin", kAdminPassword), KORVEX_REMOTENOLOGIN);
  }
  ChangeSettings([](TConfigSettings& s) { s.DenyLogins = false; });
  // The user's own limit (1 connection).
  auto first = Main();
  ASSERT_EQ(first->Connect(false), 0);
  ASSERT_EQ(first->Login("Worker", "work"), 0);
  auto second = Main();
  ASSERT_EQ(second->Connect(false), 0);
  EXPECT_EQ(second->Login("Worker", "work"), KORVEX_REMOTEMAXCONNECT);
  // The reply shows that a refused login ends the attempt and not the connection, unlike a refusal
  // at connect.
  EXPECT_EQ(second->Exchange(REQUEST_PING + 1000), KORVEX_REMOTEINVREQUEST);  // still open
  EXPECT_EQ(Logged("Login denied"), 1u);
  EXPECT_EQ(Logged("Connection rejected, max user connections reached"), 1u);
}

TEST_F(ServerConnections, FailedLoginsAreSlowedPerAddressAndUser) {
  Start();
  varnis::platform::FixedClock& clock = FixClock();
  auto client = Main();
  ASSERT_EQ(client->Connect(false), 0);
  // Runs one time more than the free failures. The free ones cost nothing, and the one after them
  // closes the login for this address and user.
  for (uint32_t i = 0; i <= kFreeLoginFailures; ++i)
    EXPECT_EQ(client->Login("Admin", "guess"), KORVEX_REMOTEINVLOGIN);
  // Closed now: even the right password is not checked.
  EXPECT_EQ(client->Login("Admin", kAdminPassword), KORVEX_REMOTEINVLOGIN);
  // The clock stands still, so the full second is left however long the test has taken. The name
  // is looked up without regard to letter case.
  EXPECT_EQ(server_->LoginThrottle().ClosedForSeconds("127.0.0.1", "ADMIN"), 1);
  // Another user from the same address is not affected.
  auto other = Main();
  ASSERT_EQ(other->Connect(false), 0);
  EXPECT_EQ(other->Login("Worker", "work"), 0);
  clock.AdvanceMs(1000);
  // Once the second has passed the password is checked again, and the right one gets in at the
  // first try.
  EXPECT_EQ(client->Login("Admin", kAdminPassword), 0);
  // The guesses were checked and failed in the normal way; the one refusal is the right password
  // sent too early.
  EXPECT_EQ(Logged("Invalid login (too many failed logins, slowed down), 1 refused"), 1u);
}

TEST_F(ServerConnections, RefusalsOfTheThrottleAreLoggedOncePerAddressAndInterval) {
  Start();
  varnis::platform::FixedClock& clock = FixClock();
  auto client = Main();
  ASSERT_EQ(client->Connect(false), 0);
  for (uint32_t i = 0; i <= kFreeLoginFailures; ++i)
    EXPECT_EQ(client->Login("Admin", "guess"), KORVEX_REMOTEINVLOGIN);
  // The first of the 50 refusals is logged at once as "1 refused". The other 49 are counted
  // silently, so somebody guessing quickly cannot flood the log.
  for (int i = 0; i < 50; ++i) ASSERT_EQ(client->Login("Admin", "guess"), KORVEX_REMOTEINVLOGIN);
  EXPECT_EQ(Logged("Invalid login (too many failed logins, slowed down), 1 refused"), 1u);
  // After the interval the next refusal reports the count since the entry.
  clock.AdvanceMs(int64_t{kRefusalReportSeconds} * 1000 + 1000);
  EXPECT_EQ(client->Login("Admin", "guess"), KORVEX_REMOTEINVLOGIN);  // checked, failed
  EXPECT_EQ(client->Login("Admin", "guess"), KORVEX_REMOTEINVLOGIN);  // refused
  // The 49 silent refusals plus the one just made. The login before it is not among them: the
  // waiting time had passed, so it was checked, and its failure closed the login again.
  EXPECT_EQ(Logged("Invalid login (too many failed logins, slowed down), 50 refused"), 1u);
  // The list is read directly here, not through Logged, so the lock has to be taken by hand.
  std::lock_guard<std::mutex> guard(logLock_);
  size_t slowed = 0;
  for (const TLogRecord& r : records_)
    if (r.LogMessage.starts_with("Invalid login (too many failed logins, slowed down)")) ++slowed;
  EXPECT_EQ(slowed, 2u);
}

TEST_F(ServerConnections, RequestsBeforeConnectOrLoginGetTheInvalidRequestReply) {
  Start();
  // Both ports must answer alike before a connect. After it the client is connected but not logged
  // in, and a logout or a question for figures is still refused.
  for (const uint16_t port : {server_->MainListenPort(), server_->AdminListenPort()}) {
    SCOPED_TRACE(port);
    RawClient client(engine_, port, settings_.ServerEncryptionPassword);
    EXPECT_EQ(client.Exchange(REQUEST_GETTABLENAMES), KORVEX_REMOTEINVREQUEST);
    EXPECT_EQ(client.Exchange(REQUEST_LOGIN), KORVEX_REMOTEINVREQUEST);
    ASSERT_EQ(client.Connect(true), 0);  // the connection stayed open
    EXPECT_EQ(client.Exchange(REQUEST_LOGOUT), KORVEX_REMOTEINVREQUEST);
    EXPECT_EQ(client.Exchange(REQUEST_GETMAINTHREADCACHESIZE), KORVEX_REMOTEINVREQUEST);
  }
}

TEST_F(ServerConnections, TheAdministrationPortWantsEncryptedAdministrators) {
  Start();
  {
    auto client = Admin();
    EXPECT_EQ(client->Connect(false), KORVEX_REMOTEENCRYPTREQ);
    EXPECT_TRUE(client->Closed());
  }
  {
    auto client = Admin();
    EXPECT_EQ(client->Connect(true, "host", 1, 39900), KORVEX_REMOTEVERSION);
  }
  auto client = Admin();
  ASSERT_EQ(client->Connect(true), 0);
  // The password is right, so this gets a code of its own, different from a failed login. The
  // connection stays open and the same client can try again.
  EXPECT_EQ(client->Login("Worker", "work"), KORVEX_REMOTENOTADMIN);
  EXPECT_EQ(client->Login("Admin", "wrong"), KORVEX_REMOTEINVLOGIN);
  EXPECT_EQ(client->Login("Admin", kAdminPassword), 0);
  // Administration sessions are kept apart from those of the main port, whose count stays at 0.
  EXPECT_EQ(server_->AdminSessions().Count(), 1);
  EXPECT_EQ(server_->GetSessionCount(), 0);
  EXPECT_EQ(client->Exchange(REQUEST_SESSIONPARAMS), 0);
  EXPECT_EQ(client->Exchange(REQUEST_GETADMINTHREADCACHESIZE), KORVEX_REMOTEINVREQUEST);
  EXPECT_EQ(client->Exchange(REQUEST_CALLBACKRESPONSE), KORVEX_REMOTEINVREQUEST);
  // A dropped administration connection keeps the session for a reconnect.
  const uint32_t handle = client->Handle();
  client->Close();
  // The third closing: the two refused clients above were the first and second. After it the
  // server has surely let go of the connection, and the session waits without one.
  WaitForLog("Admin connection closed", 3);
  auto again = Admin();
  // The refusal must leave the session untouched, as the next client resumes it with the same
  // handle.
  EXPECT_EQ(again->Reconnect(handle, false), KORVEX_REMOTEENCRYPTREQ);
  auto resumed = Admin();
  ASSERT_EQ(resumed->Reconnect(handle, true), 0);
  ASSERT_TRUE(resumed->Send(REQUEST_LOGOUT));
  EXPECT_TRUE(resumed->Closed());
  // The refused reconnect was the fourth closing, this logout is the fifth.
  WaitForLog("Admin connection closed", 5);
  EXPECT_EQ(server_->AdminSessions().Count(), 0);
  // The user without administrator rights and the wrong password are logged under the same text.
  EXPECT_EQ(Logged("Invalid admin login"), 2u);
  EXPECT_EQ(Logged("Admin connection rejected, encrypted connection required"), 1u);
  EXPECT_EQ(Logged("Admin re-connection rejected, encrypted connection required"), 1u);
  EXPECT_EQ(Logged("Admin re-connection accepted"), 1u);
}

TEST_F(ServerConnections, AReconnectResumesOnlyTheSameClientFromTheSameAddress) {
  Start();
  auto client = Main();
  ASSERT_EQ(client->Connect(true), 0);
  ASSERT_EQ(client->Login("Worker", "work"), 0);
  const uint32_t handle = client->Handle();

  // While the old connection is still open, a reconnect takes the session
  // over and the old connection is closed.
  auto second = Main();
  ASSERT_EQ(second->Reconnect(handle, true), 0);
  EXPECT_TRUE(client->Closed());
  // The request is sent without its items, so a server that carries it out fails on reading them.
  // That error proves the login came over with the session; without one the reply would be an
  // invalid request.
  EXPECT_EQ(second->Exchange(REQUEST_SESSIONPARAMS), KORVEX_UNCOMPRESS);  // served: missing items
  second->Close();
  // The first closing is the connection that was taken over, the second is this one. The session
  // itself survives both and is counted as not connected.
  WaitForLog("Connection closed", 2);
  EXPECT_EQ(server_->GetSessionCount(), 1);
  EXPECT_EQ(server_->GetConnectedSessionCount(), 0);

  struct Case {
    const char* name;
    const char* source;
    const char* host;
    uint32_t tag;
    uint32_t handle;
  };
  // Each case keeps what belongs to the session and changes one thing: the address, the host text,
  // the tag, or a single bit of the handle. The reply is the same each time, so it does not tell
  // which part was wrong.
  for (const Case& c : std::vector<Case>{
           {"another address", "127.0.0.2", "testhost4711", 0x5eed, handle},
           {"another host text", "127.0.0.1", "otherhost", 0x5eed, handle},
           {"another client tag", "127.0.0.1", "testhost4711", 0x5eee, handle},
           {"another handle", "127.0.0.1", "testhost4711", 0x5eed, handle ^ 1u},
       }) {
    SCOPED_TRACE(c.name);
    auto other = Main(c.source);
    // Without this check a client that never reached the server could be taken for one that was
    // refused.
    ASSERT_TRUE(other->Connected());
    EXPECT_EQ(other->Reconnect(c.handle, true, c.host, c.tag), KORVEX_REMOTECONNECT);
    EXPECT_TRUE(other->Closed());
  }
  EXPECT_EQ(Logged("Re-connection rejected, session not found"), 4u);

  // The host text compares without regard to case; the session carries on.
  auto back = Main();
  // The four failed attempts have not used up or removed the session.
  ASSERT_EQ(back->Reconnect(handle, true, "TESTHOST4711"), 0);
  EXPECT_EQ(server_->GetConnectedSessionCount(), 1);
  ASSERT_TRUE(back->Send(REQUEST_LOGOUT));
  EXPECT_TRUE(back->Closed());
}

TEST_F(ServerConnections, ADeadSessionIsResumableOnlyWithinTheWindow) {
  Start();
  varnis::platform::FixedClock& clock = FixClock();
  auto client = Main();
  ASSERT_EQ(client->Connect(false), 0);
  ASSERT_EQ(client->Login("Admin", kAdminPassword), 0);
  client->Close();
  // The server must have noticed the end before the clock moves, or the session would count as
  // dead from the later time and still be resumable.
  WaitForLog("Connection closed", 1);
  // Exactly the length of the window is already too late.
  clock.AdvanceMs(int64_t{server_->ResumeWindowSeconds()} * 1000);
  auto late = Main();
  EXPECT_EQ(late->Reconnect(client->Handle(), false), KORVEX_REMOTECONNECT);
}

TEST_F(ServerConnections, ChangingThePasswordNeedsTheUsersOwnSession) {
  Start();
  auto client = Main();
  ASSERT_EQ(client->Connect(false), 0);
  ASSERT_EQ(client->Login("Worker", "work"), 0);
  const auto change = [&](std::string_view user) {
    return client->Exchange(kRequestChangeUserPassword, [&](TRemoteMessage& m) {
      m.WriteShortText(user);
      m.WriteShortText("new work");
    });
  };
  // The session belongs to Worker, so another name is answered as an unknown user, with that name
  // as the first item. The check that follows shows that the old password of Admin still works.
  EXPECT_EQ(change("Admin"), KORVEX_REMOTENOUSER);
  EXPECT_EQ(client->LastItems().at(0), "Admin");
  EXPECT_TRUE(server_->Configuration().CheckLogin("Admin", kAdminPassword));
  // The name may be spelled in another letter case than at the login.
  EXPECT_EQ(change("WORKER"), 0);
  EXPECT_TRUE(server_->Configuration().CheckLogin("Worker", "new work"));
}

// Damaged messages: dropped without a reply when the frame itself is bad,
// answered with an error when the frame is sound but its contents are not.
TEST_F(ServerConnections, DamagedMessagesAreDroppedOrAnswered) {
  Start();
  const TMD5Digest& digest = engine_.EngineSignatureDigest();
  // Builds a frame in the order of the wire: 16 bytes of signature, 4 of total length, 1 of
  // compression, 2 of code and 4 of payload length, which makes 27 bytes before the body. The
  // lengths are written as given, even when they do not fit the body.
  const auto frame = [&](uint32_t total, uint8_t compression, uint16_t code, uint32_t payload,
                         const std::string& body) {
    std::string bytes(reinterpret_cast<const char*>(digest.data()), digest.size());
    varnis::platform::PutFixed32(bytes, total);
    bytes += static_cast<char>(compression);
    varnis::platform::PutFixed16(bytes, code);
    varnis::platform::PutFixed32(bytes, payload);
    bytes += body;
    // Pads with zeros or cuts, so the frame is as long as it says. Cases that want a wrong total
    // change the bytes afterwards.
    bytes.resize(total, '\0');
    return bytes;
  };
  std::string item;  // an item that claims 100 bytes and has 4
  varnis::platform::PutFixed32(item, 100);
  item += "abcd";
  // The items are well formed, each with its length in front: 8, 1 and 300 bytes, 321 in all with
  // the three lengths. The fault lies just in the last text, so the frame is sound and gets an
  // answer.
  std::string longHost;  // a host text of 300 bytes: beyond a short text
  varnis::platform::PutFixed32(longHost, 8);
  longHost += std::string(8, '\0');
  varnis::platform::PutFixed32(longHost, 1);
  longHost += '\0';
  varnis::platform::PutFixed32(longHost, 300);
  longHost += std::string(300, 'h');
  struct Case {
    const char* name;
    std::string bytes;
    int reply;  // -1: dropped
  };
  // The total stands at offset 16, right behind the signature, where replace puts 16, less than
  // the header of 27, or 0x7fffffff. "cut short" announces 64 bytes and sends 40. In the answered
  // cases the total is right, so the server has the whole frame and can reply.
  const std::vector<Case> cases = {
      {"foreign signature", std::string(16, 'x') + frame(32, 0, 0, 0, "").substr(16), -1},
      {"total below the header", frame(32, 0, 0, 0, "").replace(16, 4, "\x10\0\0\0", 4), -1},
      {"total beyond the limit", frame(32, 0, 0, 0, "").replace(16, 4, "\xff\xff\xff\x7f", 4), -1},
      {"cut short", frame(64, 0, 0, 0, "").substr(0, 40), -1},
      {"payload beyond the total", frame(32, 0, 0, 200, ""), KORVEX_UNCOMPRESS},
      {"no compression level", frame(32, 100, 0, 0, ""), KORVEX_UNCOMPRESS},
      {"damaged compressed payload", frame(40, 6, 0, 8, "garbage!"), KORVEX_UNCOMPRESS},
      {"item beyond the payload", frame(40, 0, 0, 8, item), KORVEX_UNCOMPRESS},
      {"host text too long", frame(static_cast<uint32_t>(MessageTotalLength(longHost.size())), 0,
                                   0, static_cast<uint32_t>(longHost.size()), longHost),
       KORVEX_REMOTEINVREQUEST},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = Main();
    ASSERT_TRUE(client->SendBytes(c.bytes));
    // Without the end of sending, the server would go on waiting for the missing 24 bytes of "cut
    // short".
    client->EndSending();  // what was sent is all there is
    if (c.reply < 0) {
      EXPECT_TRUE(client->Closed());
      continue;
    }
    TRemoteMessage reply;
    ASSERT_TRUE(client->Receive(reply));
    EXPECT_EQ(reply.Code(), c.reply);
    // Eight texts; no line and column before the client told its version.
    for (int i = 0; i < 8; ++i) reply.ReadShortText();
    EXPECT_TRUE(reply.AtEnd());
  }
}

TEST_F(ServerConnections, SilentConnectionsAreCappedInNumber) {
  Start();
  // A request before connect is answered and leaves the connection waiting;
  // the answer also tells that the server counted it.
  const auto waitingClient = [&] {
    auto client = Main();
    EXPECT_EQ(client->Exchange(REQUEST_GETTABLENAMES), KORVEX_REMOTEINVREQUEST);
    return client;
  };
  std::vector<std::unique_ptr<RawClient>> silent;
  // Fills the limit exactly. The vector keeps the clients alive, as each place is held only while
  // its connection is open.
  for (int32_t i = 0; i < kMaxWaitingConnections; ++i) silent.push_back(waitingClient());
  // One of them logs in: room for exactly one more.
  ASSERT_EQ(silent.front()->Connect(false), 0);
  // A logged-in connection no longer counts as waiting, which frees one place although the
  // connection stays open.
  ASSERT_EQ(silent.front()->Login("Worker", "work"), 0);
  auto fits = waitingClient();
  auto beyond = Main();
  // Turned away at once, without a request from the client and without a reply.
  EXPECT_TRUE(beyond->Closed());
  EXPECT_EQ(fits->Connect(false), 0);
  EXPECT_EQ(Logged("Connection rejected, too many connections waiting to log in"), 1u);
}

// ---- The registry on its own -----------------------------------------------------

class FakeConnection final : public TSessionConnection {
 public:
  // Counts the calls and closes nothing, so a test can tell whether the registry ended the
  // connection.
  void CloseConnection() override { ++closed; }
  const std::string& RemoteAddress() const override { return address; }
  const std::string& HostText() const override { return host; }
  uint32_t ClientIdentifier() const override { return 7; }
  bool Encrypted() const override { return false; }
  uint32_t ThreadId() const override { return 99; }
  std::string address = "10.0.0.1";
  std::string host = "pc1";
  int closed = 0;
};

struct RegistryLog {
  std::vector<std::pair<uint32_t, std::string>> entries;
  // The function refers to this object, so the log has to be declared before the registry that
  // uses it and so outlive it.
  TSessionRegistry::TLogFunction Function() {
    return [this](TLogKind, TLogCategory, const TBaseSession& s, uint32_t, const std::string& m) {
      entries.emplace_back(s.Handle(), m);
    };
  }
};

std::shared_ptr<TBaseSession> NewAdminSession(uint32_t handle) {
  // The session takes its time from the current clock. A test with a fixed clock must set it
  // before the first Add.
  return std::make_shared<TAdminSession>(handle, varnis::platform::CurrentClock().Now());
}

TEST(SessionRegistry, TheSweepKeepsTheOldestDeadSessions) {
  RegistryLog log;
  TSessionRegistry registry(true, NewAdminSession, log.Function());
  FakeConnection connection;
  std::vector<uint32_t> handles;
  for (int i = 0; i < 6; ++i) {
    const auto session = registry.Add(connection);
    // A session without a user would vanish at its disconnect, and there would be no dead ones to
    // sweep.
    registry.SetUser(*session, "user" + std::to_string(i));
    handles.push_back(session->Handle());
  }
  // Five go dead, the fourth stays connected.
  for (int i : {0, 1, 2, 4, 5}) ASSERT_TRUE(registry.Disconnect(handles[i]));
  EXPECT_EQ(registry.ConnectedCount(), 1);
  EXPECT_EQ(registry.Count(), 6);
  // At most 2 dead sessions may stay, and 0 switches the expiry off. Of the dead ones 0, 1, 2, 4
  // and 5 the two oldest stay, and the connected 3 does not count towards the limit, so three are
  // left.
  registry.RemoveDead(2, 0);
  EXPECT_EQ(registry.Count(), 3);
  EXPECT_TRUE(registry.Contains(handles[0]));
  EXPECT_TRUE(registry.Contains(handles[1]));
  EXPECT_TRUE(registry.Contains(handles[3]));
  ASSERT_EQ(log.entries.size(), 3u);
  for (const auto& [handle, message] : log.entries) {
    EXPECT_EQ(message, "Dead session removed");
    EXPECT_TRUE(handle == handles[2] || handle == handles[4] || handle == handles[5]);
  }
  // No expiry: age alone removes nothing.
  registry.RemoveDead(2, 0);
  EXPECT_EQ(registry.Count(), 3);
}

TEST(SessionRegistry, ExpiredDeadSessionsGoAndUnknownHandlesNameNothing) {
  varnis::platform::FixedClock clock(45000.5);
  // Set before the registry gets its first session, so that the times of the session and of the
  // sweep come from the same clock.
  varnis::platform::SetClock(&clock);
  RegistryLog log;
  TSessionRegistry registry(true, NewAdminSession, log.Function());
  FakeConnection connection;
  const auto session = registry.Add(connection);
  registry.SetUser(*session, "u");
  const uint32_t handle = session->Handle();
  EXPECT_FALSE(registry.Disconnect(handle ^ 0x80000000u));
  EXPECT_FALSE(registry.Remove(handle + 1));
  ASSERT_TRUE(registry.Disconnect(handle));
  EXPECT_EQ(connection.closed, 1);
  // Disconnecting a dead session changes no count.
  ASSERT_TRUE(registry.Disconnect(handle));
  EXPECT_EQ(registry.ConnectedCount(), 0);
  clock.AdvanceMs(60 * 1000);
  // After exactly 60 seconds the session stays; it goes once its age is above the limit, here at
  // 61. The 64 is far from reached, so the age alone decides.
  registry.RemoveDead(64, 60);
  EXPECT_EQ(registry.Count(), 1);
  clock.AdvanceMs(1000);
  registry.RemoveDead(64, 60);
  EXPECT_EQ(registry.Count(), 0);
  // The clock is a local variable and must be taken out before it goes out of scope.
  varnis::platform::SetClock(nullptr);
  // A session nobody logged in to goes with its connection.
  const auto anonymous = registry.Add(connection);
  // Nobody could resume it, so it is removed at once instead of waiting as a dead session.
  ASSERT_TRUE(registry.Disconnect(anonymous->Handle()));
  EXPECT_EQ(registry.Count(), 0);
}

TEST(SessionRegistry, HandlesAreUnpredictable) {
  RegistryLog log;
  TSessionRegistry registry(false, NewAdminSession, log.Function());
  FakeConnection connection;
  std::set<uint32_t> handles;
  uint32_t highBits = 0;
  for (int i = 0; i < 64; ++i) {
    const uint32_t handle = registry.Add(connection)->Handle();
    EXPECT_NE(handle, 0u);
    handles.insert(handle);
    // Collects the upper 16 bits seen in any handle. With random handles a given bit stays 0 in 64
    // of them with a chance of 1 in 2 to the power of 64, while a counter starting low would leave
    // them all at 0.
    highBits |= handle & 0xffff0000u;
  }
  // A set drops duplicates, so 64 entries mean that no handle was given out twice.
  EXPECT_EQ(handles.size(), 64u);
  EXPECT_EQ(highBits, 0xffff0000u);  // not a counter
}

}  // namespace
}  // namespace korvex
