// The server object: creation that refuses what is unsafe, the listeners on
// ephemeral loopback ports, the log records, the refusal of requests that
// no handler serves, and a destruction that joins every thread.
#include "engine/server/data_server.h"

#include "engine/core/engine.h"
#include "engine/core/engine_services.h"
#include "engine/core/request_codes.h"
#include "engine/server/log_record.h"
#include "engine/server/tests/raw_client.h"
#include "engine/support/engine_error.h"
#include "engine/support/os_sockets.h"
#include "engine/support/os_system.h"
#include "platform/core/byte_codec.h"
#include "platform/core/clock.h"
#include "platform/testing/test_env.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace korvex {
namespace {

using varnis::testing::ReadFileBytes;
using varnis::testing::TempDir;

// Runs a TDataServer inside the test process, with a real engine and real loopback sockets, and
// checks what its callers, its clients and the log get to see. The fixture keeps the engine, the
// settings and the options, and a test changes these before Make() builds a server from them. Log
// images handed to the engine's hook are unpacked into a list guarded by a mutex, so that records
// may arrive on another thread than the one reading them. Client gives the tests a bare connection
// for probing the listeners. One test needs no server and checks the packed form of a log record.
class DataServer : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_.EngineType = TEngineType::etServer;
    // Set before any server exists, so that messages logged during a refused creation are caught
    // too; there is no server object to ask afterwards.
    engine_.SetOnServerLogEvent([this](const TLogRecordImage& image) {
      std::lock_guard<std::mutex> guard(logLock_);
      records_.push_back(UnpackLogRecord(image));
    });
    // Keeps the configuration inside the test's own folder. The name carries no extension, and the
    // server adds it, which is why the tests look for dbsrvr.scf.
    settings_ = testing::LoopbackServerSettings(dir_.File("dbsrvr"));
    options_.InitialAdminPassword = "admin secret";
    options_.PasswordHashIterations = 2;
  }

  // The caller owns the server. Tests hold it in a local variable or drop it at once, so it is
  // gone before the engine it refers to.
  std::unique_ptr<TDataServer> Make() {
    return std::make_unique<TDataServer>(engine_, settings_, options_);
  }

  // Returns a copy made under the lock, so the caller can go through it while more records arrive.
  // A caller that takes back() of it needs at least one record.
  std::vector<std::string> Messages() {
    std::lock_guard<std::mutex> guard(logLock_);
    std::vector<std::string> messages;
    for (const TLogRecord& r : records_) messages.push_back(r.LogMessage);
    return messages;
  }

  // The code raised by creating a server, 0 when it was created.
  uint16_t CreationRefusal() {
    try {
      // The result is not kept, so a server that could be created is destroyed at once and leaves
      // its configuration file behind. Tests use this to prepare a later start.
      Make();
    } catch (const EKORVEXEngineError& e) {
      return e.ErrorCode();
    }
    return 0;
  }

  TDataEngine engine_;
  TempDir dir_;
  TServerSettings settings_;
  TDataServerOptions options_;
  std::mutex logLock_;
  std::vector<TLogRecord> records_;
};

// A client connection that sends one message and reads one.
class Client {
 public:
  Client(uint16_t port) : socket_(ConnectSocket("127.0.0.1", port)), transport_(socket_, stop_) {}
  ~Client() {
    if (socket_ != kInvalidSocket) CloseSocket(socket_);
  }
  bool Connected() const { return socket_ != kInvalidSocket; }
  void Send(TDataEngine& engine, uint16_t code) {
    TRemoteMessage request;
    request.Begin(code);
    request.WriteVersion(42900);
    request.Finish(engine, engine.EngineSignatureDigest(), 0, 42900, nullptr);
    ASSERT_TRUE(SendMessage(transport_, request, 10000));
  }
  void SendBytes(const std::string& bytes) {
    ASSERT_EQ(SendSocketBytes(socket_, bytes.data(), bytes.size()),
              static_cast<int64_t>(bytes.size()));
  }
  // The reply, or false when the server closed the connection instead.
  bool Receive(TDataEngine& engine, TRemoteMessage& reply) {
    if (ReceiveMessage(transport_, reply, engine.EngineSignatureDigest(), 10000) !=
        TReceiveResult::kReceived)
      return false;
    reply.Decode(engine, nullptr);
    return true;
  }
  // True once the server has closed the connection (an orderly end, or a
  // reset when it left bytes unread).
  bool Closed() {
    // A closed connection also makes the socket readable, and the read then gives 0 or an error
    // instead of a byte. If the server sends data, or nothing happens for 10 seconds, the answer
    // is false.
    char byte;
    return WaitSocketReadable(socket_, 10000, stop_) == TSocketWait::kReady &&
           ReceiveSocketBytes(socket_, &byte, 1) <= 0;
  }

 private:
  // The order of these members matters: transport_ is built from socket_ and stop_, and members
  // are constructed in the order of their declaration, so it has to come last.
  OSSocket socket_;
  TStopSignal stop_;
  TSocketTransport transport_;
};

TEST_F(DataServer, ListenersStartAndStopOnEphemeralLoopbackPorts) {
  auto server = Make();
  EXPECT_TRUE(server->MainStopped());
  // -1 stands for "not running", so that it differs from the 0 of a server started within the
  // current second.
  EXPECT_EQ(server->GetUptime(), -1);
  server->StartAdminServer();
  server->StartMainServer();
  server->StartMainServer();  // running already: nothing
  // Both ports are copied now, because MainListenPort() gives 0 once the server has stopped and
  // the later connection attempts need the old numbers.
  const uint16_t mainPort = server->MainListenPort();
  const uint16_t adminPort = server->AdminListenPort();
  EXPECT_NE(mainPort, 0);
  EXPECT_NE(adminPort, 0);
  EXPECT_NE(mainPort, adminPort);
  EXPECT_FALSE(server->MainStopped());
  EXPECT_TRUE(Client(mainPort).Connected());
  EXPECT_TRUE(Client(adminPort).Connected());

  server->StopMainServer();
  server->StopMainServer();  // stopped already: nothing
  EXPECT_TRUE(server->MainStopped());
  EXPECT_EQ(server->MainListenPort(), 0);
  EXPECT_FALSE(Client(mainPort).Connected());
  // The two listeners are independent: stopping the main one leaves administration reachable.
  EXPECT_TRUE(Client(adminPort).Connected());
  // The admin server was not stopped by hand, so the destruction has to do it and log it; that is
  // the fourth record below.
  server.reset();
  EXPECT_FALSE(Client(adminPort).Connected());

  std::lock_guard<std::mutex> guard(logLock_);
  std::vector<TLogRecord> startStop;
  for (const TLogRecord& r : records_)
    if (r.LogCategory == TLogCategory::lcServerStart || r.LogCategory == TLogCategory::lcServerStop)
      startStop.push_back(r);
  // Two starts and two stops. The repeated StartMainServer() and StopMainServer() calls must add
  // no record, or the count would be higher.
  ASSERT_EQ(startStop.size(), 4u);
  // The messages give the configured port, 0, and not the one the system picked.
  EXPECT_EQ(startStop[0].LogMessage, "Starting admin server on address 127.0.0.1 and port 0");
  EXPECT_EQ(startStop[1].LogMessage, "Starting server on address 127.0.0.1 and port 0");
  EXPECT_EQ(startStop[2].LogMessage, "Stopping server on address 127.0.0.1 and port 0");
  EXPECT_EQ(startStop[3].LogMessage, "Stopping admin server on address 127.0.0.1 and port 0");
  EXPECT_EQ(startStop[0].LogCategory, TLogCategory::lcServerStart);
  EXPECT_EQ(startStop[2].LogCategory, TLogCategory::lcServerStop);
  // Starting and stopping belong to no client request, so thread, session and remote address stay
  // empty in these records.
  for (const TLogRecord& r : startStop) {
    EXPECT_EQ(r.LogKind, TLogKind::lkInformation);
    EXPECT_EQ(r.LogServerVersion, 42900);
    EXPECT_EQ(r.LogThreadID, 0u);
    EXPECT_EQ(r.LogSessionHandle, 0u);
    EXPECT_EQ(r.LogRemoteAddress, "");
  }
}

TEST_F(DataServer, AnAddressInUseIsLoggedAndRaised) {
  auto first = Make();
  first->StartMainServer();
  // The second server asks for the port the first one really got. Creating it still succeeds,
  // since an address is bound only at the start, and that is where the collision shows.
  settings_.ServerMainPort = first->MainListenPort();
  auto second = Make();
  EXPECT_THROW(second->StartMainServer(), EKORVEXEngineError);
  EXPECT_TRUE(second->MainStopped());
  const std::vector<std::string> messages = Messages();
  // rfind with position 0 can match only at the beginning, so a result of 0 means that the message
  // starts with this text.
  EXPECT_EQ(messages.back().rfind("Internal error starting server [", 0), 0u) << messages.back();
  EXPECT_NE(messages.back().find("Address already in use"), std::string::npos);
}

TEST_F(DataServer, UptimeCountsFromTheStartAndStopsWithTheServer) {
  varnis::platform::FixedClock clock(45000.5);
  // The clock is replaced for the whole process, which makes the uptime exact: advancing it by
  // 90,000 ms has to give 90 seconds.
  varnis::platform::SetClock(&clock);
  auto server = Make();
  server->StartMainServer();
  EXPECT_EQ(server->GetUptime(), 0);
  clock.AdvanceMs(90'000);
  EXPECT_EQ(server->GetUptime(), 90);
  server->StopMainServer();
  EXPECT_EQ(server->GetUptime(), -1);
  // The server goes first and the clock is put back after it. The replacement is a local variable,
  // so nothing may still point to it when the test returns.
  server.reset();
  varnis::platform::SetClock(nullptr);
}

TEST_F(DataServer, TheConfigurationFileNameGetsItsExtension) {
  // The names below are relative, so the files land in the working directory. That directory
  // belongs to the whole process and has to be restored for the tests that follow.
  const std::string previous = std::filesystem::current_path();
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  struct Case {
    const char* given;
    const char* file;
  };
  // An empty name becomes the default one, and the extension is added only where it is missing:
  // "server1" and "server1.scf" name the same file, so the third case opens what the second one
  // wrote.
  for (const Case c : {Case{"", "dbsrvr.scf"}, Case{"server1", "server1.scf"},
                       Case{"server1.scf", "server1.scf"}}) {
    SCOPED_TRACE(c.given);
    settings_.ServerConfigFileName = c.given;
    EXPECT_EQ(Make()->ConfigFileName(), c.file);
    EXPECT_TRUE(std::filesystem::exists(dir_.File(c.file)));  // written at the first start
  }
  ASSERT_EQ(chdir(previous.c_str()), 0);
}

TEST_F(DataServer, AFirstStartNeedsTheAdministratorPassword) {
  options_.InitialAdminPassword.clear();
  EXPECT_EQ(CreationRefusal(), KORVEX_INVALIDPASSWORD);
  // A refused first start must leave no file, or the next attempt would count as a later start and
  // no longer ask for the password.
  EXPECT_FALSE(std::filesystem::exists(dir_.File("dbsrvr.scf")));
  EXPECT_NE(Messages().back().find("no administrator password"), std::string::npos);

  options_.InitialAdminPassword = "admin secret";
  EXPECT_EQ(CreationRefusal(), 0);
  ASSERT_TRUE(std::filesystem::exists(dir_.File("dbsrvr.scf")));
  // Later starts read the file and need no password.
  options_.InitialAdminPassword.clear();
  auto server = Make();
  // The options hold no password by now, so this login can succeed only through what the file
  // kept.
  EXPECT_TRUE(server->Configuration().CheckLogin("Admin", "admin secret"));
}

TEST_F(DataServer, TheBuiltInConfigurationPasswordStaysOnLoopback) {
  struct Case {
    const char* mainAddress;
    const char* adminAddress;
    std::string password;
    uint16_t refusal;
  };
  const std::string builtIn = DefaultServerSettings().ServerConfigPassword;
  // One address beyond loopback is enough for a refusal, whether it is the main or the admin one.
  // An empty address means every interface, so it counts as beyond loopback. Creation opens no
  // listener, so the machine need not own 192.168.1.5.
  const Case cases[] = {
      {"127.0.0.1", "127.0.0.1", builtIn, 0},
      {"127.0.0.1", "127.0.0.1", "", 0},  // empty means the built-in one
      {"", "127.0.0.1", builtIn, KORVEX_INVALIDPASSWORD},
      {"127.0.0.1", "0.0.0.0", "", KORVEX_INVALIDPASSWORD},
      {"192.168.1.5", "127.0.0.1", builtIn, KORVEX_INVALIDPASSWORD},
      {"", "", "a password of our own", 0},
  };
  // The message key, for the cases beyond loopback that are let through.
  settings_.ServerEncryptionPassword = "a message key of our own";
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(index);
    settings_.ServerMainAddress = c.mainAddress;
    settings_.ServerAdminAddress = c.adminAddress;
    settings_.ServerConfigPassword = c.password;
    // A new file for each case: one left by an earlier case under another password would be
    // refused as unreadable, which would hide the rule being tested.
    settings_.ServerConfigFileName = dir_.File("config" + std::to_string(index++));
    EXPECT_EQ(CreationRefusal(), c.refusal);
  }
  // Nor may the built-in message key, under which the logins travel.
  settings_.ServerEncryptionPassword = DefaultServerSettings().ServerEncryptionPassword;
  // The last case left both addresses empty and a configuration password of its own in the
  // settings, so the message key is the only remaining ground for refusal.
  settings_.ServerConfigFileName = dir_.File("config" + std::to_string(index++));
  EXPECT_EQ(CreationRefusal(), KORVEX_INVALIDPASSWORD);
}

TEST_F(DataServer, AnUnreadableConfigurationStopsTheCreation) {
  Make();  // writes the file
  const std::string bytes = ReadFileBytes(dir_.File("dbsrvr.scf"));
  settings_.ServerConfigPassword = "another one";
  EXPECT_EQ(CreationRefusal(), KORVEX_BADSIGNATURE);
  EXPECT_EQ(Messages().back().rfind("Configuration file corrupted or invalid, server not started", 0),
            0u);
  // The file must come through the failed attempt byte for byte, so that the right password still
  // opens it.
  EXPECT_EQ(ReadFileBytes(dir_.File("dbsrvr.scf")), bytes);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("dbsrvr.scb")));
}

TEST_F(DataServer, DestructionEndsConnectionsThatWaitForever) {
  auto server = Make();
  std::mutex lock;
  std::condition_variable changed;
  int waiting = 0;
  int ended = 0;
  server->SetMainConnectionHandler([&](TServerConnection& connection) {
    {
      std::lock_guard<std::mutex> guard(lock);
      // Counted before the endless wait begins, so the test can tell when both handlers have been
      // entered.
      ++waiting;
    }
    changed.notify_all();
    // Waits without a limit: only the stop signal ends it.
    EXPECT_EQ(connection.Transport().WaitReadable(-1), TSocketWait::kStopped);
    std::lock_guard<std::mutex> guard(lock);
    ++ended;
  });
  server->StartMainServer();
  Client first(server->MainListenPort());
  Client second(server->MainListenPort());
  {
    std::unique_lock<std::mutex> guard(lock);
    // Without this wait the server could be destroyed before it had handed over both connections.
    // The predicate also covers notifications that came before the test began to wait.
    changed.wait(guard, [&] { return waiting == 2; });
  }
  // Both clients are still open here, so the handlers are ended by the stop signal and not by a
  // peer that went away. The threads have been joined when this returns, which is why ended can be
  // read without the lock.
  server.reset();
  EXPECT_EQ(ended, 2);
}

TEST_F(DataServer, AnIdleThreadServesTheNextConnection) {
  settings_.ServerMainThreadCacheSize = 1;
  auto server = Make();
  std::mutex lock;
  std::set<uint32_t> threads;
  server->SetMainConnectionHandler([&](TServerConnection&) {
    std::lock_guard<std::mutex> guard(lock);
    threads.insert(GetThreadIDValue());
  });
  server->StartMainServer();
  for (int i = 0; i < 3; ++i) {
    Client client(server->MainListenPort());
    // Waiting for the close keeps the connections one after another. If the next one came while
    // the handler was still busy, a second thread could be needed and the count of one would not
    // hold.
    EXPECT_TRUE(client.Closed());  // the handler returned and the thread went idle
  }
  server.reset();
  EXPECT_EQ(threads.size(), 1u);
}

TEST_F(DataServer, TheLogEntryPointFillsTheRecord) {
  auto server = Make();
  // Drops whatever the creation logged, so that the single record below is the one from Log().
  records_.clear();
  server->Log(TLogKind::lkError, TLogCategory::lcInvalidLogin, 17, 4242, REQUEST_LOGIN,
              std::string(40, 'u'), true, "192.168.1.5", 41100, std::string(255, 'm'), 45000.25);
  ASSERT_EQ(records_.size(), 1u);
  const TLogRecord& r = records_[0];
  EXPECT_EQ(r.LogDateTime, 45000.25);
  EXPECT_EQ(r.LogKind, TLogKind::lkError);
  EXPECT_EQ(r.LogCategory, TLogCategory::lcInvalidLogin);
  EXPECT_EQ(r.LogMessage, std::string(255, 'm'));  // carried whole
  EXPECT_EQ(r.LogServerVersion, 42900);
  EXPECT_EQ(r.LogClientVersion, 41100);
  EXPECT_EQ(r.LogRemoteAddress, "192.168.1.5");
  EXPECT_TRUE(r.LogEncrypted);
  EXPECT_EQ(r.LogUserName, std::string(30, 'u'));  // the first 30
  EXPECT_EQ(r.LogRequestCode, REQUEST_LOGIN);
  EXPECT_EQ(r.LogRequestName, "REQUEST_LOGIN");
  EXPECT_EQ(r.LogThreadID, 4242u);
  EXPECT_EQ(r.LogSessionHandle, 17u);

  // Count and records come from the engine's hooks; without one, zeros.
  EXPECT_EQ(server->GetLogCount(), 0);
  EXPECT_EQ(server->GetLogRecord(0), TLogRecordImage{});
  engine_.SetOnServerLogCount([] { return 7; });
  // The hook writes the number it was asked for into the first byte, so reading back 5 proves both
  // that the number is passed on and that the image is returned.
  engine_.SetOnServerLogRecord([](int32_t number, TLogRecordImage& image) {
    image[0] = static_cast<uint8_t>(number);
  });
  EXPECT_EQ(server->GetLogCount(), 7);
  EXPECT_EQ(server->GetLogRecord(5)[0], 5);
}

TEST(LogRecord, PacksTo416BytesAtItsOffsets) {
  TLogRecord record;
  record.LogDateTime = 1.5;  // 0x3FF8000000000000
  record.LogKind = TLogKind::lkWarning;
  record.LogCategory = TLogCategory::lcClientVersion;
  record.LogMessage = "msg";
  record.LogServerVersion = 42900;
  record.LogClientVersion = 41000;
  record.LogRemoteAddress = std::string(70, 'a');
  record.LogEncrypted = true;
  record.LogUserName = "Anna";
  record.LogRequestCode = 1080;
  record.LogRequestName = "REQUEST_GETLOGRECORD";
  record.LogThreadID = 0x01020304;
  record.LogSessionHandle = 0x0A0B0C0D;
  const TLogRecordImage image = PackLogRecord(record);
  ASSERT_EQ(image.size(), 416u);
  using varnis::platform::DecodeFixed16;
  using varnis::platform::DecodeFixed32;
  using varnis::platform::DecodeFixed64;
  // A text field is a length byte followed by its full room. The message has its length at 10 and
  // 255 characters from 11 on, so the next field starts at 266; the address has its length at 282
  // and 60 characters up to 342, so the flag sits at 343.
  EXPECT_EQ(DecodeFixed64(image.data() + 0), 0x3FF8000000000000u);
  EXPECT_EQ(image[8], 1);
  EXPECT_EQ(image[9], 17);
  EXPECT_EQ(image[10], 3);
  EXPECT_EQ(std::string(image.begin() + 11, image.begin() + 14), "msg");
  EXPECT_EQ(image[14], 0);
  EXPECT_EQ(DecodeFixed64(image.data() + 266), 42900u);
  EXPECT_EQ(DecodeFixed64(image.data() + 274), 41000u);
  EXPECT_EQ(image[282], 60);  // cut to 60 characters
  EXPECT_EQ(image[282 + 60], 'a');
  EXPECT_EQ(image[343], 1);
  EXPECT_EQ(image[344], 4);
  EXPECT_EQ(std::string(image.begin() + 345, image.begin() + 349), "Anna");
  EXPECT_EQ(DecodeFixed16(image.data() + 375), 1080);
  EXPECT_EQ(image[377], 20);
  EXPECT_EQ(std::string(image.begin() + 378, image.begin() + 398), "REQUEST_GETLOGRECORD");
  EXPECT_EQ(DecodeFixed32(image.data() + 408), 0x01020304u);
  EXPECT_EQ(DecodeFixed32(image.data() + 412), 0x0A0B0C0Du);

  const TLogRecord back = UnpackLogRecord(image);
  EXPECT_EQ(back.LogRemoteAddress, std::string(60, 'a'));
  EXPECT_EQ(back.LogUserName, "Anna");
  EXPECT_EQ(back.LogSessionHandle, 0x0A0B0C0Du);
  // A length byte beyond its field is taken as the field's capacity.
  TLogRecordImage damaged = image;
  // Byte 344 is the length of the user name, which has room for 30. Taken literally, 200
  // characters from 345 on would run past the end of the 416 bytes.
  damaged[344] = 200;
  EXPECT_EQ(UnpackLogRecord(damaged).LogUserName.size(), 30u);
}

TEST_F(DataServer, TheEngineCreatesAndDestroysTheServer) {
  TDataServer* created = nullptr;
  // The callback only borrows the server to the test. It runs during Startup(), which is why the
  // pointer is still null here and checked after that call.
  InstallDatabaseServer(engine_, options_, [&](TDataServer& server) { created = &server; });
  engine_.Startup("korvex.lck", settings_);
  ASSERT_NE(created, nullptr);
  engine_.StartAdminServer();
  engine_.StartMainServer();
  // The port is copied while the server exists; after Shutdown() the pointer must not be used any
  // more.
  const uint16_t port = created->MainListenPort();
  EXPECT_TRUE(Client(port).Connected());
  engine_.Shutdown();
  EXPECT_FALSE(Client(port).Connected());
  EXPECT_FALSE(engine_.Active());
}

}  // namespace
}  // namespace korvex
