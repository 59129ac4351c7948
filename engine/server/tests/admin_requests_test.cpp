// The administration requests, sent by the engine's remote client logged in
// as an administrator on the administration port of a loopback server: each
// change is found in the configuration file when the reply arrives.
#include "engine/core/remote_client.h"

#include "engine/core/engine.h"
#include "engine/core/request_codes.h"
#include "engine/server/admin_items.h"
#include "engine/server/data_server.h"
#include "engine/server/tests/raw_client.h"
#include "engine/support/engine_error.h"
#include "platform/core/clock.h"
#include "platform/testing/test_env.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace korvex {
namespace {

using varnis::testing::TempDir;
using TItems = std::function<void(TRemoteMessage&)>;

// SetUp gives this to the server as the first administrator password and logs admin_ in with it,
// and the test of the old client logs in with it too, so one constant keeps them in step.
constexpr std::string_view kAdminPassword = "admin secret";

// A request whose items are the given texts.
TItems Texts(std::vector<std::string> texts) {
  // The texts move into the closure, which then owns them. The refusal tables depend on that,
  // because they build their items first and write them into a message later.
  return [texts = std::move(texts)](TRemoteMessage& m) {
    for (const std::string& text : texts) m.WriteShortText(text);
  };
}

// One row of a refusal table. The name is there for the failure message; the error is compared
// with what Refusal returns, so an expected 0 would mean that the request succeeds.
struct RefusalCase {
  const char* name;
  uint16_t code;
  TItems items;
  uint16_t error;
};

class AdminRequests : public ::testing::Test {
 protected:
  // The order matters. The password must be in the options before the server is built, and the
  // administration server must be started before its listening port can be given to the client.
  // The main server stays stopped here, so a test that needs its port first sends
  // REQUEST_STARTSERVER.
  void SetUp() override {
    engine_.EngineType = TEngineType::etServer;
    log_.Attach(engine_);
    settings_ = testing::LoopbackServerSettings(dir_.File("dbsrvr"));
    settings_.ServerName = "Alpha";
    settings_.ServerDescription = "The first server";
    TDataServerOptions options;
    options.InitialAdminPassword = std::string(kAdminPassword);
    // The cost of a password hash grows with its iterations, so two of them keep the login that
    // each test of this fixture makes short.
    options.PasswordHashIterations = 2;
    server_ = std::make_unique<TDataServer>(engine_, settings_, options);
    server_->StartAdminServer();
    admin_ = Client(server_->AdminListenPort(), "Admin", kAdminPassword, true);
  }
  // The clients go before the server they are connected to, then the clock is taken away. clock_
  // is a member of the fixture, so a test that installed it would otherwise leave the platform
  // pointing at a destroyed object. Passing nullptr is also fine when no test installed a clock.
  void TearDown() override {
    admin_.reset();
    worker_.reset();
    server_.reset();
    varnis::platform::SetClock(nullptr);  // after every thread that reads it
  }

  // Returns a client that is already connected and logged in, so its session exists on the server
  // from then on. The encryption password is filled in for every client, and the flag alone
  // decides whether the connection uses it: the administrator passes true, the workers of the main
  // port pass false.
  std::unique_ptr<TRemoteClient> Client(uint16_t port, std::string_view user,
                                        std::string_view password, bool encrypted) {
    auto client = std::make_unique<TRemoteClient>(clientEngine_);
    TRemoteSettings s;
    s.Port = port;
    s.User = user;
    s.Password = password;
    s.Encryption = encrypted;
    s.EncryptionPassword = settings_.ServerEncryptionPassword;
    client->SetSettings(s);
    client->Connect();
    client->Login();
    return client;
  }

  // The reply of a request that succeeded.
  TRemoteMessage& Ask(uint16_t code, const TItems& items = {}) {
    // The lock ends with this method, but the returned reference still points at the reply inside
    // admin_. Read what is needed from one reply before the next Ask, since both go through the
    // same client.
    TRemoteRequestLock lock(*admin_);
    TRemoteMessage& m = admin_->BeginRequest(code);
    // Calling an empty std::function throws std::bad_function_call, so a request without items
    // must skip this step.
    if (items) items(m);
    admin_->SendAndReceive();
    // Refusal depends on this step: an error reply has to leave Ask as an EKORVEXEngineError, or a
    // refused request would look like a success with code 0.
    admin_->CheckReply();
    return admin_->Reply();
  }
  // The error code of a request; 0 when it succeeded.
  uint16_t Refusal(uint16_t code, const TItems& items = {}) {
    // Only the engine's own exception is turned into a code. Anything else passes through and
    // fails the test instead of being taken for a refusal.
    try {
      Ask(code, items);
    } catch (const EKORVEXEngineError& e) {
      return e.ErrorCode();
    }
    return 0;
  }
  // The list is returned by value, so unlike the reference from Ask it stays valid after the next
  // request.
  std::vector<std::string> Names(uint16_t code, const TItems& items = {}) {
    return ReadNameList(Ask(code, items));
  }
  // Every request of the table is refused with its error.
  template <size_t N>
  void ExpectRefusals(const RefusalCase (&cases)[N]) {
    // N is deduced from the array, so a table carries no count that could go stale. EXPECT_EQ lets
    // the remaining rows run after a mismatch, and the row's name tells which one failed.
    for (const RefusalCase& c : cases) EXPECT_EQ(Refusal(c.code, c.items), c.error) << c.name;
  }
  // The configuration as its file holds it now.
  TConfigurationData OnDisk() {
    // A second engine and a fresh configuration object load the file again, so the result shows
    // what was written and not what the server holds in memory. It needs the same configuration
    // password as the server. A load that fails is reported, yet a snapshot is still returned.
    TDataEngine engine;
    TConfiguration config(engine, {}, settings_.ServerConfigPassword);
    config.SetFileName(server_->ConfigFileName());
    EXPECT_EQ(config.Load(), TConfiguration::TLoadResult::kLoaded);
    return config.Snapshot();
  }

  // Members are destroyed in reverse order, so the engines, declared first, outlive the server,
  // the clients and the log watcher attached to engine_.
  TDataEngine engine_;
  // The clients run on an engine of their own; engine_ has the server type and takes the host's
  // hooks.
  TDataEngine clientEngine_;
  TempDir dir_;
  TServerSettings settings_;
  std::unique_ptr<TDataServer> server_;
  std::unique_ptr<TRemoteClient> admin_;
  // Set by the tests that log in on the main port. As a member it is released by TearDown ahead of
  // the server, even when an ASSERT leaves the test early.
  std::unique_ptr<TRemoteClient> worker_;
  testing::ServerLogWatcher log_;
  // A clock that stands still lets a date reply be compared for equality. It has no effect until a
  // test passes it to SetClock.
  varnis::platform::FixedClock clock_{46000.5};
};

// Adding and changing a user take the same items in the same order: name, password, description,
// administrator flag, maximum connections. The arguments are captured by value because the closure
// runs after this function has returned.
TItems UserItems(std::string name, std::string password, std::string description,
                 bool administrator, uint16_t maxConnections) {
  return [=](TRemoteMessage& m) {
    Texts({name, password, description})(m);
    m.WriteFlag(administrator);
    m.WriteUInt16(maxConnections);
  };
}

TEST_F(AdminRequests, Users) {
  Ask(REQUEST_ADDUSER, UserItems("Anna", "pw", "Sales", false, 7));
  TConfigurationData disk = OnDisk();
  // The user was added as "Anna" and is looked up as "anna", so the lookup ignores case. The
  // pointer leads into disk, which is why the snapshot is kept in a variable.
  const TConfigUser* anna = disk.Users.Find("anna");
  ASSERT_NE(anna, nullptr);
  EXPECT_EQ(anna->MaxConnections, 7);
  EXPECT_EQ(anna->Description, "Sales");
  // The administrator account that came with the new server is listed beside the added user.
  EXPECT_EQ(Names(REQUEST_GETUSERNAMES), (std::vector<std::string>{"Admin", "Anna"}));

  // The password never comes back; sending back the empty one keeps it.
  TRemoteMessage& user = Ask(REQUEST_GETUSER, Texts({"ANNA"}));
  // The items come back in the order they were sent, but without the name. AtEnd then shows that
  // nothing follows the maximum connections.
  EXPECT_EQ(user.ReadShortText(), "");
  EXPECT_EQ(user.ReadShortText(), "Sales");
  EXPECT_FALSE(user.ReadFlag());
  EXPECT_EQ(user.ReadUInt16(), 7);
  EXPECT_TRUE(user.AtEnd());
  Ask(REQUEST_MODIFYUSER, UserItems("Anna", "", "Accounts", true, 3));
  disk = OnDisk();
  // Assigning to disk replaced the data that anna pointed into, so the user must be looked up
  // again before the pointer is used.
  anna = disk.Users.Find("Anna");
  ASSERT_NE(anna, nullptr);
  EXPECT_EQ(anna->Description, "Accounts");
  EXPECT_TRUE(anna->Administrator);
  // This asks the server's live configuration, not the file, and uses the password of the first
  // request.
  EXPECT_TRUE(server_->Configuration().CheckLogin("Anna", "pw"));

  // The first row sends an empty name and nothing else, yet gets the error for the name, so the
  // name is judged before the other items are read. The last row writes 256 raw bytes, one more
  // than a short text can hold, and is refused as a malformed request, not as an unknown user.
  const RefusalCase cases[] = {
      {"add without a name", REQUEST_ADDUSER, Texts({""}), KORVEX_REMOTEINVUSER},
      {"add twice", REQUEST_ADDUSER, UserItems("anna", "x", "", false, 1), KORVEX_REMOTEDUPUSER},
      {"change a stranger", REQUEST_MODIFYUSER, UserItems("Bob", "x", "", false, 1),
       KORVEX_REMOTENOUSER},
      {"read a stranger", REQUEST_GETUSER, Texts({"Bob"}), KORVEX_REMOTENOUSER},
      {"delete a stranger", REQUEST_DELETEUSER, Texts({"Bob"}), KORVEX_REMOTENOUSER},
      {"a name beyond 255", REQUEST_DELETEUSER,
       [](TRemoteMessage& m) { m.WriteItem(std::string(256, 'a').data(), 256); },
       KORVEX_REMOTEINVREQUEST},
  };
  ExpectRefusals(cases);

  Ask(REQUEST_DELETEUSER, Texts({"anna"}));
  EXPECT_EQ(OnDisk().Users.Find("Anna"), nullptr);
}

// The client announces version 40800, so its user requests have no item for the maximum
// connections. Adding a user sends four items and the server fills in its default; reading one
// brings three items back.
TEST_F(AdminRequests, UsersOfAClientBefore409CarryNoMaximumConnections) {
  testing::RawClient old(engine_, server_->AdminListenPort(), settings_.ServerEncryptionPassword);
  // RawClient hands back the error code where Ask would throw, so 0 stands for success in each of
  // these steps.
  ASSERT_EQ(old.Connect(true, "oldhost", 1, 40800), 0);
  ASSERT_EQ(old.Login("Admin", kAdminPassword), 0);
  ASSERT_EQ(old.Exchange(REQUEST_ADDUSER,
                         [](TRemoteMessage& m) {
                           Texts({"Old", "pw", "from 4.08"})(m);
                           m.WriteFlag(false);
                         }),
            0);
  // The temporary snapshot lives until the end of the full expression, so the pointer from Find
  // may be used here but must not be kept.
  EXPECT_EQ(OnDisk().Users.Find("Old")->MaxConnections, kAdminDefaultMaxConnections);
  ASSERT_EQ(old.Exchange(REQUEST_GETUSER, Texts({"Old"})), 0);
  // The last item is the administrator flag as a single zero byte. It is built with an explicit
  // length because the literal "\0" would convert to an empty string.
  EXPECT_EQ(old.LastItems(), (std::vector<std::string>{"", "from 4.08", std::string(1, '\0')}));
}

TEST_F(AdminRequests, DatabasesAndTheirUsers) {
  // The test makes neither level of this path itself; the request has to create the folder, which
  // the next check looks for.
  const std::string directory = dir_.File("sales/2027");
  Ask(REQUEST_ADDDB, Texts({"Sales", "Figures", directory}));
  EXPECT_TRUE(std::filesystem::is_directory(directory));
  ASSERT_NE(OnDisk().Databases.Find("Sales"), nullptr);
  Ask(REQUEST_ADDDB, Texts({"Empty", "", ""}));
  // Sales was added first but is listed second, so the names come sorted and not in the order of
  // adding.
  EXPECT_EQ(Names(REQUEST_GETDBNAMES), (std::vector<std::string>{"Empty", "Sales"}));
  TRemoteMessage& db = Ask(REQUEST_GETDB, Texts({"sales"}));
  EXPECT_EQ(db.ReadShortText(), "Figures");
  EXPECT_EQ(db.ReadShortText(), directory);
  Ask(REQUEST_MODIFYDB, Texts({"Sales", "Numbers", directory}));
  EXPECT_EQ(OnDisk().Databases.Find("Sales")->Description, "Numbers");

  // Rights beyond the eleven defined bits are not kept.
  const auto entry = [](std::string pattern, uint32_t rights) {
    // The items of an entry are the database, the pattern and the rights as 32 bits. The lambda
    // fixes the database to Sales, so a row about another database has to write its items by hand.
    return [=](TRemoteMessage& m) {
      Texts({"Sales", pattern})(m);
      m.WriteUInt32(rights);
    };
  };
  Ask(REQUEST_ADDDBUSER, entry("*", 0xFFFFFFFF));
  uint32_t stored = 0;
  ASSERT_TRUE(OnDisk().Databases.Find("Sales")->GetUser("*", stored));
  EXPECT_EQ(stored, kAllDatabaseRights);
  // 0x800 is bit 11, the first one above the eleven bits 0 to 10. It is dropped without an error,
  // and reading the entry gives kRightRead alone.
  Ask(REQUEST_MODIFYDBUSER, entry("*", kRightRead | 0x800));
  EXPECT_EQ(Ask(REQUEST_GETDBUSER, Texts({"Sales", "*"})).ReadUInt32(), kRightRead);
  EXPECT_EQ(Names(REQUEST_GETDBUSERNAMES, Texts({"Sales"})), std::vector<std::string>{"*"});

  // A plain file now stands where the path "a file/sub" needs a folder, so creating that path must
  // fail. The stream is a temporary and closes the file at the end of this statement.
  std::ofstream(dir_.File("a file")) << "x";
  const RefusalCase cases[] = {
      // The reserved names are refused before anything else is read.
      {"add Memory", REQUEST_ADDDB, Texts({"MEMORY"}), KORVEX_REMOTEINVDB},
      {"add Remote_Query", REQUEST_ADDDB, Texts({"remote_query"}), KORVEX_REMOTEINVDB},
      {"add without a name", REQUEST_ADDDB, Texts({""}), KORVEX_REMOTEINVDB},
      {"add twice", REQUEST_ADDDB, Texts({"sales", "", ""}), KORVEX_REMOTEDUPDB},
      {"a folder that cannot be made", REQUEST_ADDDB,
       Texts({"Broken", "", dir_.File("a file/sub")}), KORVEX_REMOTEINVDB},
      {"change a stranger", REQUEST_MODIFYDB, Texts({"Other", "", ""}), KORVEX_REMOTENODB},
      {"change to a folder that cannot be made", REQUEST_MODIFYDB,
       Texts({"Sales", "", dir_.File("a file/sub")}), KORVEX_REMOTEINVDB},
      {"read a stranger", REQUEST_GETDB, Texts({"Other"}), KORVEX_REMOTENODB},
      {"delete a stranger", REQUEST_DELETEDB, Texts({"Other"}), KORVEX_REMOTENODB},
      {"entries of a stranger", REQUEST_GETDBUSERNAMES, Texts({"Other"}), KORVEX_REMOTENODB},
      {"entry without a pattern", REQUEST_ADDDBUSER, Texts({"Sales", ""}),
       KORVEX_REMOTEINVDBUSER},
      {"entry in a stranger", REQUEST_ADDDBUSER,
       [](TRemoteMessage& m) {
         Texts({"Other", "Anna"})(m);
         m.WriteUInt32(1);
       },
       KORVEX_REMOTENODB},
      {"entry twice", REQUEST_ADDDBUSER, entry("*", 1), KORVEX_REMOTEDUPDBUSER},
      {"change a missing entry", REQUEST_MODIFYDBUSER, entry("Bob", 1), KORVEX_REMOTENODBUSER},
      {"read a missing entry", REQUEST_GETDBUSER, Texts({"Sales", "Bob"}), KORVEX_REMOTENODBUSER},
      {"delete a missing entry", REQUEST_DELETEDBUSER, Texts({"Sales", "Bob"}),
       KORVEX_REMOTENODBUSER},
      {"delete an entry of a stranger", REQUEST_DELETEDBUSER, Texts({"Other", "*"}),
       KORVEX_REMOTENODB},
  };
  ExpectRefusals(cases);
  // Empty and Sales are still the only two databases, so the refused "Broken" left no entry in the
  // file although its name was valid.
  EXPECT_EQ(OnDisk().Databases.Count(), 2u);

  Ask(REQUEST_DELETEDBUSER, Texts({"Sales", "*"}));
  EXPECT_TRUE(OnDisk().Databases.Find("Sales")->Users().Count() == 0);
  Ask(REQUEST_DELETEDB, Texts({"Sales"}));
  EXPECT_EQ(OnDisk().Databases.Find("Sales"), nullptr);
}

// Procedures follow the pattern of the databases, but carry a description and no folder, and their
// entries know a single right.
TEST_F(AdminRequests, ProceduresAndTheirUsers) {
  Ask(REQUEST_ADDPROC, Texts({"Cleanup", "Nightly"}));
  ASSERT_NE(OnDisk().Procedures.Find("Cleanup"), nullptr);
  Ask(REQUEST_MODIFYPROC, Texts({"cleanup", "Weekly"}));
  EXPECT_EQ(Ask(REQUEST_GETPROC, Texts({"Cleanup"})).ReadShortText(), "Weekly");
  EXPECT_EQ(Names(REQUEST_GETPROCNAMES), std::vector<std::string>{"Cleanup"});
  const auto entry = [](std::string pattern, uint32_t rights) {
    return [=](TRemoteMessage& m) {
      Texts({"Cleanup", pattern})(m);
      m.WriteUInt32(rights);
    };
  };
  Ask(REQUEST_ADDPROCUSER, entry("Anna", 0xFF));  // only execute is defined
  uint32_t stored = 0;
  ASSERT_TRUE(OnDisk().Procedures.Find("Cleanup")->GetUser("Anna", stored));
  EXPECT_EQ(stored, kRightExecute);
  // Rights of 0 do not remove an entry: it can still be read and stays in the list of names.
  Ask(REQUEST_MODIFYPROCUSER, entry("Anna", 0));
  EXPECT_EQ(Ask(REQUEST_GETPROCUSER, Texts({"Cleanup", "anna"})).ReadUInt32(), 0u);
  EXPECT_EQ(Names(REQUEST_GETPROCUSERNAMES, Texts({"Cleanup"})),
            std::vector<std::string>{"Anna"});

  const RefusalCase cases[] = {
      {"add without a name", REQUEST_ADDPROC, Texts({""}), kErrorRemoteInvProc},
      {"add twice", REQUEST_ADDPROC, Texts({"CLEANUP", ""}), kErrorRemoteDupProc},
      {"change a stranger", REQUEST_MODIFYPROC, Texts({"Other", ""}), kErrorRemoteNoProc},
      {"read a stranger", REQUEST_GETPROC, Texts({"Other"}), kErrorRemoteNoProc},
      {"entry without a pattern", REQUEST_ADDPROCUSER, Texts({"Cleanup", ""}),
       kErrorRemoteInvProcUser},
      {"entry twice", REQUEST_ADDPROCUSER, entry("Anna", 1), kErrorRemoteDupProcUser},
      {"missing entry", REQUEST_GETPROCUSER, Texts({"Cleanup", "Bob"}), kErrorRemoteNoProcUser},
      {"entries of a stranger", REQUEST_GETPROCUSERNAMES, Texts({"Other"}), kErrorRemoteNoProc},
      {"delete an entry of a stranger", REQUEST_DELETEPROCUSER, Texts({"Other", "Anna"}),
       kErrorRemoteNoProc},
  };
  ExpectRefusals(cases);

  Ask(REQUEST_DELETEPROCUSER, Texts({"Cleanup", "Anna"}));
  Ask(REQUEST_DELETEPROC, Texts({"Cleanup"}));
  EXPECT_EQ(OnDisk().Procedures.Count(), 0u);
  // The second deletion finds no such procedure and is refused, so deleting is not silently
  // repeatable.
  EXPECT_EQ(Refusal(REQUEST_DELETEPROC, Texts({"Cleanup"})), kErrorRemoteNoProc);
}

TEST_F(AdminRequests, Events) {
  // LastRun is left at its default here. Days[6] and Months[11] are the last places of their
  // lists, so a list that was cut short or shifted by one would show up in the comparison.
  TConfigEvent event;
  event.Description = "Every Friday";
  event.RunKind = 3;
  event.StartDate = 46000;
  event.EndDate = 47000;
  event.StartTime = 0.25;
  event.EndTime = 0.5;
  event.Interval = 2;
  event.Days[6] = true;
  event.DayCode = 36;
  event.Weekday = 6;
  event.Months[11] = true;
  // WriteEventValues writes everything after the name except the last run, which is why the reply
  // to REQUEST_GETEVENT is read below in two steps: the values, then one more date.
  const auto values = [](std::string name, const TConfigEvent& e) {
    return [=](TRemoteMessage& m) {
      m.WriteShortText(name);
      WriteEventValues(m, e);
    };
  };
  Ask(REQUEST_ADDEVENT, values("Backup", event));
  const TConfigurationData disk = OnDisk();
  const TConfigEvent* stored = disk.Events.Find("Backup");
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(*stored, event);
  EXPECT_EQ(Names(REQUEST_GETEVENTNAMES), std::vector<std::string>{"Backup"});

  // A run completes; a change keeps its last run.
  ASSERT_TRUE(server_->Configuration().SetEventRunning("Backup", true, 46100.3));
  // A run takes three calls in this order: marked running with the time 46100.3, completed, then
  // marked as no longer running.
  ASSERT_TRUE(server_->Configuration().EventCompleted("Backup"));
  ASSERT_TRUE(server_->Configuration().SetEventRunning("Backup", false, 0));
  event.Description = "Every other Friday";
  // The event sent here still has its default LastRun, so the value read back afterwards can only
  // come from the stored event.
  Ask(REQUEST_MODIFYEVENT, values("backup", event));
  TRemoteMessage& reply = Ask(REQUEST_GETEVENT, Texts({"Backup"}));
  TConfigEvent read;
  ReadEventValues(reply, read);
  read.LastRun = reply.ReadDateTime();
  EXPECT_TRUE(reply.AtEnd());
  // The recorded run is day 46100 plus the event's StartTime of 0.25, not the 46100.3 that was
  // passed when the run began.
  event.LastRun = 46100.25;
  EXPECT_EQ(read, event);
  EXPECT_EQ(OnDisk().Events.Find("Backup")->LastRun, 46100.25);

  const RefusalCase cases[] = {
      {"add without a name", REQUEST_ADDEVENT, Texts({""}), kErrorRemoteInvEvent},
      {"add twice", REQUEST_ADDEVENT, values("BACKUP", event), kErrorRemoteDupEvent},
      {"change a stranger", REQUEST_MODIFYEVENT, values("Other", event), kErrorRemoteNoEvent},
      {"read a stranger", REQUEST_GETEVENT, Texts({"Other"}), kErrorRemoteNoEvent},
      {"delete a stranger", REQUEST_DELETEEVENT, Texts({"Other"}), kErrorRemoteNoEvent},
      {"eight day flags", REQUEST_ADDEVENT,
       [](TRemoteMessage& m) {
         // Written by hand, because WriteEventValues would not produce a wrong number of flags.
         // The values before the flags have valid shapes, and the last item then holds eight
         // bytes, one more than the week has days.
         Texts({"Long", ""})(m);
         m.WriteUInt8(0);
         for (int i = 0; i < 4; ++i) m.WriteDateTime(0);
         m.WriteUInt16(0);
         m.WriteItem("\1\1\1\1\1\1\1\1", 8);
       },
       KORVEX_REMOTEINVREQUEST},
  };
  ExpectRefusals(cases);

  Ask(REQUEST_DELETEEVENT, Texts({"Backup"}));
  EXPECT_EQ(OnDisk().Events.Count(), 0u);
}

// The settings are copied into the closure, so the caller may go on changing its own, as the next
// test does with the timeout.
TItems SettingsItems(const TConfigSettings& settings) {
  return [=](TRemoteMessage& m) { WriteSettings(m, settings); };
}

TEST_F(AdminRequests, SettingsRoundTripAndCannotLockEverybodyOut) {
  TConfigSettings wanted{.DenyLogins = true,
                         .MaxConnections = 9,
                         .ConnectionTimeout = 30,
                         .DeadSessionInterval = 0,
                         .DeadSessionExpiry = 600,
                         .MaxDeadSessions = 3,
                         .TempDirectory = dir_.File("temp"),
                         .AuthorizedAddresses = {"10.*", "127.0.0.1"},
                         .BlockedAddresses = {"10.0.0.5"}};
  Ask(REQUEST_MODIFYCONFIG, SettingsItems(wanted));
  // The request sent 30 and the server raised it to 60 instead of refusing it. The other values
  // are expected exactly as sent, the interval of 0 included.
  wanted.ConnectionTimeout = 60;  // the least there is
  EXPECT_EQ(OnDisk().Settings, wanted);
  EXPECT_EQ(ReadSettings(Ask(REQUEST_GETCONFIG)), wanted);

  struct Case {
    const char* name;
    std::function<void(TConfigSettings&)> change;
  };
  const Case cases[] = {
      {"no connections", [](TConfigSettings& s) { s.MaxConnections = 0; }},
      {"nobody authorized", [](TConfigSettings& s) { s.AuthorizedAddresses.clear(); }},
      {"the administrator blocked", [](TConfigSettings& s) { s.BlockedAddresses = {"127.*"}; }},
      {"the administrator not authorized",
       [](TConfigSettings& s) { s.AuthorizedAddresses = {"10.*"}; }},
  };
  for (const Case& c : cases) {
    TConfigSettings refused = wanted;
    c.change(refused);
    EXPECT_EQ(Refusal(REQUEST_MODIFYCONFIG, SettingsItems(refused)), KORVEX_REMOTEINVREQUEST)
        << c.name;
  }
  EXPECT_EQ(OnDisk().Settings, wanted);
}

TEST_F(AdminRequests, TheSweepFollowsTheNewDeadSessionInterval) {
  TConfigSettings settings = server_->Configuration().GetSettings();
  settings.DeadSessionInterval = 1;  // from 30
  settings.MaxDeadSessions = 0;
  Ask(REQUEST_MODIFYCONFIG, SettingsItems(settings));
  ASSERT_TRUE(server_->Configuration().AddUser("Worker", "work", 5, false, ""));
  // The main server must be running before its listening port is asked for in the next step.
  Ask(REQUEST_STARTSERVER);
  worker_ = Client(server_->MainListenPort(), "Worker", "work", false);
  // Disconnecting ends the connection but leaves the session of a logged-in user behind, so the
  // count can reach 0 only after the sweep has removed it.
  ASSERT_TRUE(server_->DisconnectSession(worker_->RemoteSessionId()));
  // Well before the old interval would have run the sweep.
  EXPECT_TRUE(log_.WaitFor("Dead session removed", 1, std::chrono::seconds(10)));
  EXPECT_EQ(server_->GetSessionCount(), 0);
}

TEST_F(AdminRequests, TheLogThroughTheHostsHooks) {
  EXPECT_EQ(Ask(REQUEST_GETLOGCOUNT).ReadInt32(), 0);  // no hook
  TLogRecord record;
  record.LogMessage = "kept by the host";
  engine_.SetOnServerLogCount([] { return 1; });
  // The hook fills the image for record 1 and leaves it untouched for other numbers; the last
  // expectation shows that the client then receives an empty image and no error.
  engine_.SetOnServerLogRecord([&](int32_t number, TLogRecordImage& image) {
    if (number == 1) image = PackLogRecord(record);
  });
  EXPECT_EQ(Ask(REQUEST_GETLOGCOUNT).ReadInt32(), 1);
  const auto read = [&](int32_t number) {
    const auto item = Ask(REQUEST_GETLOGRECORD, [&](TRemoteMessage& m) { m.WriteInt32(number); })
                          .ReadItem();
    TLogRecordImage image{};
    EXPECT_EQ(item.size(), image.size());
    // Copying the smaller of the two sizes means a reply of the wrong length fails the expectation
    // above and does not run past either buffer.
    std::copy_n(item.begin(), std::min(item.size(), image.size()), image.begin());
    return image;
  };
  EXPECT_EQ(UnpackLogRecord(read(1)).LogMessage, "kept by the host");
  EXPECT_EQ(read(2), TLogRecordImage{});
}

TEST_F(AdminRequests, TheServerStartsStopsAndTellsItsFacts) {
  // An uptime of -1 means that the main server is not running, even though the administration
  // server is answering.
  EXPECT_EQ(Ask(REQUEST_GETUPTIME).ReadInt64(), -1);
  Ask(REQUEST_STARTSERVER);
  EXPECT_FALSE(server_->MainStopped());
  EXPECT_GE(Ask(REQUEST_GETUPTIME).ReadInt64(), 0);
  Ask(REQUEST_STARTSERVER);  // running already: nothing changes
  Ask(REQUEST_STOPSERVER);
  EXPECT_TRUE(server_->MainStopped());
  EXPECT_EQ(Ask(REQUEST_GETUPTIME).ReadInt64(), -1);
  // Stopping a stopped server succeeds as well, otherwise Ask would throw here.
  Ask(REQUEST_STOPSERVER);

  EXPECT_EQ(Ask(REQUEST_GETSERVERNAME).ReadShortText(), "Alpha");
  EXPECT_EQ(Ask(REQUEST_GETSERVERDESC).ReadShortText(), "The first server");
  EXPECT_EQ(Ask(REQUEST_GETMAINADDRESS).ReadShortText(), "127.0.0.1");
  EXPECT_EQ(Ask(REQUEST_GETADMINADDRESS).ReadShortText(), "127.0.0.1");
  // These are the ports as configured; the clients of this fixture connect through MainListenPort
  // and AdminListenPort instead.
  EXPECT_EQ(Ask(REQUEST_GETMAINPORT).ReadUInt32(), settings_.ServerMainPort);
  EXPECT_EQ(Ask(REQUEST_GETADMINPORT).ReadUInt32(), settings_.ServerAdminPort);
  EXPECT_EQ(Ask(REQUEST_GETMEMORYUSAGE).ReadDateTime(), 0.0);
  // From here on the server reads a fixed time, so its reply can be held equal to the clock.
  varnis::platform::SetClock(&clock_);
  EXPECT_EQ(Ask(REQUEST_GETDATETIME).ReadDateTime(), clock_.Now());
  EXPECT_GT(Ask(REQUEST_GETUTCDATETIME).ReadDateTime(), 46000.0);
  for (const uint16_t code : {REQUEST_GETMAINTHREADCACHESIZE, REQUEST_GETADMINTHREADCACHESIZE})
    EXPECT_EQ(Refusal(code), KORVEX_REMOTEINVREQUEST);
}

TEST_F(AdminRequests, SessionsOfTheMainPortAreListedDisconnectedAndRemoved) {
  // Atomic, because the hook may run on a server thread while the test reads the count.
  std::atomic<int> logouts{0};
  engine_.SetOnServerLogout([&](const TServerUserData&) { ++logouts; });
  ASSERT_TRUE(server_->Configuration().AddUser("Worker", "work", 5, false, ""));
  Ask(REQUEST_STARTSERVER);
  worker_ = Client(server_->MainListenPort(), "Worker", "work", false);
  const uint32_t handle = worker_->RemoteSessionId();
  // The administrator's own session is not counted, so the worker is the only one.
  EXPECT_EQ(Ask(REQUEST_GETSESSIONS).ReadInt32(), 1);
  EXPECT_EQ(Ask(REQUEST_GETCONNECTEDSESSIONS).ReadInt32(), 1);
  const auto info = [&](int32_t position) -> TRemoteMessage& {
    return Ask(REQUEST_GETSESSIONINFO, [=](TRemoteMessage& m) { m.WriteInt32(position); });
  };
  // The first session's handle, user and connection address.
  const auto first = [&] {
    // Reading stops after the connection address, and the unread rest stays in the reply, where
    // the block after the first call picks it up through admin_->Reply().
    TRemoteMessage& m = info(1);
    EXPECT_TRUE(m.ReadFlag());
    EXPECT_EQ(m.ReadUInt32(), handle);
    // Read in a statement of its own, because two reads inside one comparison could be evaluated
    // in either order.
    const double created = m.ReadDateTime();
    EXPECT_LE(created, m.ReadDateTime());  // the last change
    EXPECT_EQ(m.ReadShortText(), "Worker");
    return m.ReadShortText();
  };
  EXPECT_EQ(first(), "127.0.0.1");
  {
    TRemoteMessage& m = admin_->Reply();
    EXPECT_FALSE(m.ReadFlag());
    EXPECT_EQ(m.ReadShortText(), "127.0.0.1");
  }
  // Positions count from 1 and there is one session, so 0 and 2 lie just outside on either side.
  // The answer is a lone false flag, not an error.
  for (const int32_t position : {0, 2}) {
    TRemoteMessage& m = info(position);
    EXPECT_FALSE(m.ReadFlag());
    EXPECT_TRUE(m.AtEnd());
  }

  // The reply's flag tells whether a session was found and acted on; an unknown handle gives false
  // and no error code.
  const auto act = [&](uint16_t code, uint32_t target) {
    return Ask(code, [=](TRemoteMessage& m) { m.WriteUInt32(target); }).ReadFlag();
  };
  // The administrator's own session is none of the main port's.
  EXPECT_FALSE(act(REQUEST_DISCONNECTSESSION, admin_->RemoteSessionId()));
  EXPECT_FALSE(act(REQUEST_REMOVESESSION, handle + 1));
  // Disconnected, a session nobody logged in to goes.
  TRemoteClient anonymous(clientEngine_);
  // Apart from the port the settings keep their defaults, and Login is not called, so this session
  // has no user.
  TRemoteSettings s;
  s.Port = server_->MainListenPort();
  anonymous.SetSettings(s);
  anonymous.Connect();
  // A session counts from the moment it is connected, before any login.
  EXPECT_EQ(Ask(REQUEST_GETSESSIONS).ReadInt32(), 2);
  EXPECT_TRUE(act(REQUEST_DISCONNECTSESSION, anonymous.RemoteSessionId()));
  EXPECT_EQ(Ask(REQUEST_GETSESSIONS).ReadInt32(), 1);
  // Disconnected, the logged-in session stays for its client.
  EXPECT_TRUE(act(REQUEST_DISCONNECTSESSION, handle));
  EXPECT_EQ(Ask(REQUEST_GETSESSIONS).ReadInt32(), 1);
  EXPECT_EQ(Ask(REQUEST_GETCONNECTEDSESSIONS).ReadInt32(), 0);
  EXPECT_EQ(first(), "");  // no connection now
  EXPECT_EQ(logouts, 1);  // the session nobody logged in to
  // Removed, it is logged out and gone.
  EXPECT_TRUE(act(REQUEST_REMOVESESSION, handle));
  EXPECT_EQ(Ask(REQUEST_GETSESSIONS).ReadInt32(), 0);
  EXPECT_EQ(logouts, 2);
  EXPECT_FALSE(act(REQUEST_REMOVESESSION, handle));
  // With the main server stopped no session counts as connected.
  worker_ = Client(server_->MainListenPort(), "Worker", "work", false);
  Ask(REQUEST_STOPSERVER);
  EXPECT_EQ(Ask(REQUEST_GETCONNECTEDSESSIONS).ReadInt32(), 0);
}

}  // namespace
}  // namespace korvex
