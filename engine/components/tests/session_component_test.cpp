/*
 * Exercises sessions from both sides: a test sets values on the component, activates it, and then
 * reads the engine session behind it to see what arrived. Activation creates that engine session
 * and closing removes it, so references to it hold only in between. Some settings are refused
 * while a session is active, others pass through at once. The remote tests talk over loopback to a
 * small server on its own thread, whose notes may be read only after the client has closed. The
 * fixture's engine supplies the default session, and the password dialog is shared by all
 * sessions.
 */
#include "engine/components/session_component.h"
#include "engine/support/os_files.h"
#include "engine/support/text_helpers.h"

#include "engine/components/database_component.h"
#include "engine/components/engine_component.h"
#include "engine/components/tests/component_test_util.h"
#include "engine/core/engine.h"
#include "engine/core/engine_services.h"
#include "engine/core/remote_message.h"
#include "engine/core/request_codes.h"
#include "engine/support/os_sockets.h"
#include "engine/support/engine_error.h"
#include "platform/core/database_error.h"
#include "platform/testing/test_env.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace korvex {
namespace {

using varnis::platform::EDatabaseError;

using testing_util::MessageOf;

class SessionComponent : public testing::Test {
 protected:
  // The dialog is not tied to one session, and a test's dialog captures its local variables by
  // reference, so it must not outlive the test.
  void TearDown() override { SetPasswordDialog({}); }

  varnis::testing::TempDir folder_;
  TKORVEXEngine engine_;
};

TEST_F(SessionComponent, TheDefaultSessionStartsTheEngineAndTakesItsSettings) {
  TKORVEXSession& session = GetDefaultSession();
  EXPECT_EQ(session.SessionName(), "Default");
  EXPECT_TRUE(session.IsDefaultSession());
  // Both the empty name and "DEFAULT" find the session, so the lookup ignores case.
  EXPECT_EQ(engine_.FindSession(""), &session);
  EXPECT_EQ(engine_.FindSession("DEFAULT"), &session);

  // The program's settings, a folder written on Windows among them.
  const std::string privateDir = folder_.path() + "\\privat";
  session.SetPrivateDir(privateDir);
  // The component turns the backslash into a slash but adds none at the end; the engine session,
  // checked below, gets the folder with a trailing slash.
  EXPECT_EQ(session.PrivateDir(), folder_.path() + "/privat");
  session.SetLockRetryCount(3);
  session.SetLockProtocol(TLockProtocol::lpOptimistic);
  // Passwords are kept by the engine session, which does not exist before activation. The other
  // settings above are stored and handed over when it starts.
  EXPECT_EQ(MessageOf([&] { session.AddPassword("geheim"); }),
            "Cannot perform this operation on an inactive session");

  session.SetActive(true);
  EXPECT_TRUE(engine_.Active());
  ASSERT_NE(session.EngineSession(), nullptr);
  TDataSession& engineSession = *session.EngineSession();
  EXPECT_EQ(engineSession.PrivateDir(), folder_.path() + "/privat/");
  EXPECT_EQ(engineSession.LockRetryCount(), 3);
  EXPECT_EQ(engineSession.LockProtocol(), TLockProtocol::lpOptimistic);
  EXPECT_TRUE(engineSession.ClientMode());
  // rfind with position 0 is a prefix test: the engine's name is the component's name, an
  // underscore and a further part.
  EXPECT_EQ(engineSession.SessionName.rfind("Default_", 0), 0u) << engineSession.SessionName;

  session.AddPassword("Schl\xC3\xBCssel");  // UTF-8 in, Windows-1252 in the engine
  session.AddPassword("zweites");
  // The engine holds the single byte FC where the caller passed the UTF-8 pair C3 BC.
  EXPECT_TRUE(engineSession.PasswordExists("Schl\xFCssel"));
  session.RemovePassword("zweites");
  EXPECT_FALSE(engineSession.PasswordExists("zweites"));
  session.RemoveAllPasswords();
  EXPECT_FALSE(engineSession.PasswordExists("Schl\xFCssel"));
  // These three bytes are valid UTF-8 for U+2603, which has no place in Windows-1252. The call
  // raises an error instead of storing a replacement character.
  EXPECT_EQ(MessageOf([&] { session.AddPassword("\xE2\x98\x83"); }),
            "The text of the password holds a character that Windows-1252 cannot hold");

  // Stopping the engine closes every session.
  engine_.SetActive(false);
  // The engineSession reference must not be used from here on.
  EXPECT_FALSE(session.Active());
}

TEST_F(SessionComponent, EnforcesItsStateRules) {
  TKORVEXSession session("Zweite");
  session.SetActive(true);
  EXPECT_TRUE(GetDefaultSession().Active());  // opened first, implicitly
  TDataSession& engineSession = *session.EngineSession();

  struct Case {
    const char* name;
    std::function<void()> change;
  };
  // Each setter gets a value other than the present one, since setting the same value is accepted
  // even on an active session.
  const std::vector<Case> onlyWhileInactive = {
      {"SessionName", [&] { session.SetSessionName("Dritte"); }},
      {"AutoSessionName", [&] { session.SetAutoSessionName(true); }},
      {"SessionType", [&] { session.SetSessionType(TSessionType::stRemote); }},
      {"RemoteEncryption", [&] { session.SetRemoteEncryption(true); }},
      {"RemoteEncryptionPassword", [&] { session.SetRemoteEncryptionPassword("x"); }},
      {"RemoteHost", [&] { session.SetRemoteHost("server"); }},
      {"RemoteAddress", [&] { session.SetRemoteAddress("10.0.0.1"); }},
      {"RemotePort", [&] { session.SetRemotePort(1); }},
      {"RemoteService", [&] { session.SetRemoteService("korvex"); }},
      {"RemoteUser", [&] { session.SetRemoteUser("admin"); }},
      {"RemotePassword", [&] { session.SetRemotePassword("x"); }},
  };
  for (const auto& c : onlyWhileInactive)
    EXPECT_EQ(MessageOf(c.change), "Cannot perform this operation on an active session") << c.name;
  // A refused call leaves the old value in place, here the name and the port.
  EXPECT_EQ(session.SessionName(), "Zweite");
  EXPECT_EQ(session.RemotePort(), 12005);

  // The same value is no change, and the rest passes on at once.
  const std::vector<Case> allowed = {
      {"SessionName unchanged", [&] { session.SetSessionName("Zweite"); }},
      {"RemoteAddress unchanged", [&] { session.SetRemoteAddress("127.0.0.1"); }},
      {"LockRetryCount", [&] { session.SetLockRetryCount(2); }},
      {"LockWaitTime", [&] { session.SetLockWaitTime(7); }},
      {"ProgressSteps", [&] { session.SetProgressSteps(50); }},
      {"ProgressSteps above 100", [&] { session.SetProgressSteps(101); }},
      {"StrictChangeDetection", [&] { session.SetStrictChangeDetection(true); }},
      {"ForceBufferFlush", [&] { session.SetForceBufferFlush(true); }},
      {"PrivateDir", [&] { session.SetPrivateDir(folder_.path()); }},
      {"RemoteTimeout", [&] { session.SetRemoteTimeout(10); }},
      {"RemotePingInterval", [&] { session.SetRemotePingInterval(0); }},
      {"KeepConnections", [&] { session.SetKeepConnections(false); }},
  };
  // The calls run in list order, which matters for ProgressSteps: 50 is taken, then 101 raises no
  // error and changes nothing, so 50 is what remains below.
  for (const auto& c : allowed) EXPECT_EQ(MessageOf(c.change), "(no error)") << c.name;
  EXPECT_EQ(engineSession.LockRetryCount(), 2);
  EXPECT_EQ(engineSession.LockWaitTime(), 7);
  EXPECT_EQ(engineSession.ProgressSteps(), 50);
  EXPECT_EQ(session.ProgressSteps(), 50);
  EXPECT_TRUE(engineSession.StrictChangeDetection());
  EXPECT_TRUE(engineSession.ForceBufferFlush());
  EXPECT_EQ(engineSession.PrivateDir(), folder_.path() + "/");
  // Empty: the private temporary folder, never the process's current one.
  session.SetPrivateDir("");
  EXPECT_EQ(engineSession.GetPrivateDir(), IncludeTrailingDelimiter(GetTempDirText()));
  // Values that are too small are replaced without an error: the timeout of 10 reads back as 60,
  // the ping interval of 0 as 30.
  EXPECT_EQ(session.RemoteTimeout(), 60);
  EXPECT_EQ(session.RemotePingInterval(), 30);

  session.SetActive(false);
  // Closing drops the engine session, so the engineSession reference is dead from here. The
  // default session, opened along with this one, stays open.
  EXPECT_EQ(session.EngineSession(), nullptr);
  EXPECT_TRUE(GetDefaultSession().Active());
}

TEST_F(SessionComponent, NamesAreRequiredUniqueAndMadeAutomatically) {
  TKORVEXSession unnamed;
  EXPECT_EQ(MessageOf([&] { unnamed.SetActive(true); }), "Session name is missing");
  EXPECT_FALSE(unnamed.Active());
  // Names are compared without regard to case, while the message repeats the caller's spelling.
  EXPECT_EQ(MessageOf([&] { unnamed.SetSessionName("default"); }),
            "Session name 'default' already exists");
  EXPECT_EQ(MessageOf([] { GetEngineComponent().GetSession("Keine"); }),
            "Session name 'Keine' is not valid");

  TKORVEXSession first, second;
  first.SetName("Session1");
  first.SetAutoSessionName(true);
  second.SetName("Session1");
  second.SetAutoSessionName(true);
  // An automatic name is the component's name, an underscore and a number. The number is what
  // keeps two components with the same name apart.
  EXPECT_EQ(first.SessionName(), "Session1_1");
  EXPECT_EQ(second.SessionName(), "Session1_2");
  EXPECT_EQ(MessageOf([&] { first.SetSessionName("Anders"); }),
            "Cannot perform this operation on the active auto-session");
  second.SetName("Modul");
  // Renaming the component rebuilds the session name but keeps its number.
  EXPECT_EQ(second.SessionName(), "Modul_2");
  first.SetAutoSessionName(false);  // its number is free again
  TKORVEXSession third;
  third.SetName("Drei");
  third.SetAutoSessionName(true);
  // Numbers are handed out across all component names: "Drei" gets the freed 1 while "Modul" still
  // holds 2.
  EXPECT_EQ(third.SessionName(), "Drei_1");

  // Two components never give the engine the same session name.
  second.SetActive(true);
  third.SetActive(true);
  EXPECT_NE(second.EngineSession()->SessionName, third.EngineSession()->SessionName);
}

// A loopback port nothing listens on: one the system just handed out and
// took back.
uint16_t ClosedLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port in the zeroed address is 0, which lets the system choose one; getsockname then reads
  // the choice back.
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  // The socket was never put into listening state, so once it is closed a connection to the port
  // is refused.
  close(fd);
  return ntohs(address.sin_port);
}

TEST_F(SessionComponent, RemoteSessionsActivateOnlyConnectedToTheirServer) {
  TKORVEXSession remote("Fern");
  EXPECT_EQ(remote.RemoteEncryptionPassword(), DefaultServerSettings().ServerEncryptionPassword);
  EXPECT_EQ(remote.RemoteAddress(), "127.0.0.1");
  EXPECT_EQ(remote.RemotePort(), 12005);
  EXPECT_EQ(remote.RemoteTimeout(), 300);
  remote.SetSessionType(TSessionType::stRemote);

  engine_.SetEngineType(TEngineType::etServer);
  // This refusal comes from the engine type alone; the closed port is set only afterwards.
  EXPECT_EQ(MessageOf([&] { remote.SetActive(true); }),
            "Cannot activate a remote session with the server engine");
  engine_.SetEngineType(TEngineType::etClient);

  int shutdowns = 0;
  remote.SetRemotePort(ClosedLoopbackPort());
  remote.SetOnShutdown([&](TKORVEXSession&) { ++shutdowns; });
  try {
    remote.SetActive(true);
    // FAIL returns from the test, so the checks after the catch run only when activation raised
    // the engine error.
    FAIL() << "a remote session activated without its server";
  } catch (const EKORVEXEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), KORVEX_REMOTECONNECT);
  }
  EXPECT_FALSE(remote.Active());
  // The failed activation is undone by an ordinary close, which fires the shutdown event exactly
  // once.
  EXPECT_EQ(shutdowns, 1);  // closed again
}

// A server that answers connect, login and every other request with
// success and notes the codes it got, until its client goes.
class NotingServer {
 public:
  // The socket listens before the constructor returns, so a client may connect at once, even if
  // the thread has not reached accept4 yet. The system queues the connection until then.
  NotingServer() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 1);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last, because Serve uses the listener right away.
    thread_ = std::thread([this] { Serve(); });
  }
  ~NotingServer() {
    // Codes may have joined the thread already, and joining twice throws. The join ends only after
    // a client has connected and gone, so a server needs a client, and that client must be closed
    // or destroyed first.
    if (thread_.joinable()) thread_.join();
    close(listener_);
  }
  uint16_t Port() const { return port_; }
  // The codes, once the client has gone.
  std::vector<uint16_t> Codes() {
    // The join is also what makes codes_ readable without a lock. It may be called once per
    // server, after the session is closed; with the session still open it would wait for the
    // client to go.
    thread_.join();
    return codes_;
  }

 private:
  void Serve() {
    // One connection is accepted in the server's lifetime.
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    // The server has an engine object of its own for encoding messages and for the signature
    // digest; it shares nothing with the fixture's engine.
    TDataEngine engine;
    TStopSignal stop;
    TSocketTransport transport(fd, stop);
    for (;;) {
      TRemoteMessage request;
      // The client's leaving ends the loop here, as does any other result than a received message.
      if (ReceiveMessage(transport, request, engine.EngineSignatureDigest(), 10000) !=
          TReceiveResult::kReceived)
        break;
      request.Decode(engine, nullptr);
      // Noted before the branch below, so that pings and the logout are in the list too.
      codes_.push_back(request.Code());
      // Neither gets a reply. After a logout the loop simply waits again, and that wait ends when
      // the client closes the connection.
      if (request.Code() == REQUEST_PING || request.Code() == REQUEST_LOGOUT) continue;
      TRemoteMessage reply;
      reply.Begin(0);
      // Only this reply carries a body. The client reads the values in the order they are written,
      // so the order must not change.
      if (request.Code() == REQUEST_CONNECTPARAMS) {
        reply.WriteUInt32(7);
        reply.WriteVersion(kRemoteEngineVersion);
        reply.WriteInt32(1);
        reply.WriteShortText("KORVEX Server  ");
      }
      reply.Finish(engine, engine.EngineSignatureDigest(), 0, kRemoteEngineVersion, nullptr);
      if (!SendMessage(transport, reply, 10000)) break;
    }
    close(fd);
  }

  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::vector<uint16_t> codes_;
};

// Activates the session as a remote one of the server.
void ActivateAt(TKORVEXSession& remote, const NotingServer& server) {
  // Everything is set before activation, because an active session refuses changes to its type,
  // port, user and password.
  remote.SetSessionType(TSessionType::stRemote);
  remote.SetRemotePort(server.Port());
  remote.SetRemoteUser("Worker");
  remote.SetRemotePassword("pw");
  remote.SetActive(true);
}

TEST_F(SessionComponent, ARemoteSessionLogsOutWhenItCloses) {
  // Declared before the session, so the session is destroyed first and the server's destructor
  // does not wait for a client that is still connected.
  NotingServer server;
  TKORVEXSession remote("Abmelden");
  ActivateAt(remote, server);
  // Must come before Codes, which waits for the connection to end.
  remote.SetActive(false);
  const std::vector<uint16_t> codes = server.Codes();
  // ASSERT, since front and back on an empty vector are undefined.
  ASSERT_FALSE(codes.empty());
  // Only the first and last codes are pinned; what the client sends between them, such as the
  // login, is left open.
  EXPECT_EQ(codes.front(), REQUEST_CONNECTPARAMS);
  EXPECT_EQ(codes.back(), REQUEST_LOGOUT);
}

// Ping, its interval and tracing reach the engine session of an active
// remote session at once.
TEST_F(SessionComponent, PingAndTraceReachAnActiveRemoteSession) {
  NotingServer server;
  TKORVEXSession remote("Pingend");
  ActivateAt(remote, server);
  TDataSession& engineSession = *remote.EngineSession();
  EXPECT_FALSE(engineSession.RemoteSettings().Ping);
  remote.SetRemotePing(true);
  // 45 arrives unchanged, unlike the 0 in EnforcesItsStateRules, which falls back to 30.
  remote.SetRemotePingInterval(45);
  remote.SetRemoteTrace(true);
  EXPECT_TRUE(engineSession.RemoteSettings().Ping);
  EXPECT_EQ(engineSession.RemoteSettings().PingIntervalSeconds, 45);
  EXPECT_TRUE(engineSession.RemoteSettings().Trace);
  remote.SetRemotePing(false);
  remote.SetRemoteTrace(false);
  EXPECT_FALSE(engineSession.RemoteSettings().Ping);
  EXPECT_FALSE(engineSession.RemoteSettings().Trace);
  remote.SetActive(false);
  // Pings may or may not have been sent by now, so only the last code is checked.
  EXPECT_EQ(server.Codes().back(), REQUEST_LOGOUT);
}

TEST_F(SessionComponent, AsksForPasswordsThroughItsEventOrTheProgramsDialog) {
  TKORVEXSession session("Fragend");
  int dialogs = 0;
  SetPasswordDialog([&](TKORVEXSession& asking) {
    ++dialogs;
    EXPECT_EQ(&asking, &session);
    return true;
  });
  // With no event handler set, the question goes to the program's dialog, and the dialog's answer
  // becomes the result. This works on an inactive session too.
  EXPECT_TRUE(session.PasswordNeeded());
  EXPECT_EQ(dialogs, 1);

  // A handler takes the place of the dialog, so the dialog count stays at 1 from here on. It calls
  // AddPassword, which needs an active session, hence the activation before the engine asks.
  session.SetOnPassword([](TKORVEXSession& s, bool& continueOpening) {
    s.AddPassword("geheim");
    continueOpening = true;
  });
  session.SetActive(true);
  // The engine asks the component through the hook the session bound.
  EXPECT_TRUE(session.EngineSession()->DoPassword());
  EXPECT_TRUE(session.EngineSession()->PasswordExists("geheim"));
  EXPECT_EQ(dialogs, 1);
  session.SetActive(false);

  // A server engine without a handler answers false and shows nothing.
  session.SetOnPassword({});
  engine_.SetActive(false);
  engine_.SetEngineType(TEngineType::etServer);
  EXPECT_FALSE(session.PasswordNeeded());
  // The dialog is still installed, so the unchanged count shows that a server engine passes it
  // over.
  EXPECT_EQ(dialogs, 1);
}

}  // namespace
}  // namespace korvex
