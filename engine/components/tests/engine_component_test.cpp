/*
 * Checks the engine component as the configuration front of the process-wide engine that Engine()
 * returns. Values set on the component are clamped, completed or refused and then show up in the
 * engine, with texts converted from UTF-8 to Windows-1252 on the way. Most properties can be
 * changed only while the engine is inactive. Handlers assigned to the component are bound as
 * engine hooks, with texts converted in both directions. The engine outlives the component, so the
 * tests also look at what remains after the component is destroyed. One component may exist at a
 * time, which is why each test creates its own and lets it go at the end.
 */
#include "engine/components/engine_component.h"

#include "engine/components/tests/component_test_util.h"
#include "engine/core/engine_services.h"
#include "engine/support/engine_error.h"
#include "engine/support/md5.h"
#include "platform/core/database_error.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace korvex {
namespace {

using varnis::platform::EDatabaseError;

constexpr const char* kActiveRefusal = "Cannot perform this operation when the engine is active";

using testing_util::MessageOf;

TEST(EngineComponent, HasTheDefaults) {
  TKORVEXEngine engine;
  // Addresses and passwords are compared with what the server layer reports instead of being
  // repeated as literals, so the two places cannot drift apart unnoticed.
  const TServerSettings server = DefaultServerSettings();
  EXPECT_FALSE(engine.Active());
  EXPECT_EQ(engine.EngineVersion(), "4.29 Build 1");
  EXPECT_EQ(engine.EngineType(), TEngineType::etClient);
  EXPECT_EQ(engine.EngineSignature(), "GVEDKY_AMW");
  EXPECT_FALSE(engine.LargeFileSupport());
  EXPECT_TRUE(engine.FilterRecordCounts());
  EXPECT_EQ(engine.LockFileName(), "korvex.lck");
  EXPECT_EQ(engine.MaxTableDataBufferSize(), 32768);
  EXPECT_EQ(engine.MaxTableDataBufferCount(), 8192);
  EXPECT_EQ(engine.MaxTableIndexBufferSize(), 65536);
  EXPECT_EQ(engine.MaxTableIndexBufferCount(), 8192);
  EXPECT_EQ(engine.MaxTableBlobBufferSize(), 32768);
  EXPECT_EQ(engine.MaxTableBlobBufferCount(), 8192);
  // The order is data, index, blob, for the tables themselves, then backup, upgrade and temporary
  // files. The expected list below must keep it. The temporary files have the same three
  // extensions as the tables.
  const std::vector<std::string> extensions = {
      engine.TableDataExtension(),        engine.TableIndexExtension(),
      engine.TableBlobExtension(),        engine.TableDataBackupExtension(),
      engine.TableIndexBackupExtension(), engine.TableBlobBackupExtension(),
      engine.TableDataUpgradeExtension(), engine.TableIndexUpgradeExtension(),
      engine.TableBlobUpgradeExtension(), engine.TableDataTempExtension(),
      engine.TableIndexTempExtension(),   engine.TableBlobTempExtension()};
  EXPECT_EQ(extensions, (std::vector<std::string>{".dat", ".idx", ".blb", ".dbk", ".ibk", ".bbk",
                                                  ".dup", ".iup", ".bup", ".dat", ".idx", ".blb"}));
  EXPECT_FALSE(engine.CreateTempTablesInDatabase());
  EXPECT_EQ(engine.TableFilterIndexThreshhold(), 1);
  EXPECT_EQ(engine.TableReadLockWaitTime(), 3);
  // 32768 is one more than a signed 16-bit integer can hold, so narrowing the retry counts to that
  // type would show here.
  EXPECT_EQ(engine.TableReadLockRetryCount(), 32768);
  EXPECT_EQ(engine.TableWriteLockWaitTime(), 3);
  EXPECT_EQ(engine.TableWriteLockRetryCount(), 32768);
  EXPECT_EQ(engine.TableTransLockWaitTime(), 3);
  EXPECT_EQ(engine.TableTransLockRetryCount(), 32768);
  EXPECT_EQ(engine.TableMaxReadLockCount(), 100);
  EXPECT_EQ(engine.ServerName(), "DBSRVR");
  EXPECT_EQ(engine.ServerDescription(), "KORVEX Database Server");
  // The addresses are the server layer's defaults, kept in one place.
  EXPECT_EQ(engine.ServerMainAddress(), server.ServerMainAddress);
  EXPECT_EQ(engine.ServerAdminAddress(), server.ServerAdminAddress);
  EXPECT_EQ(engine.ServerMainPort(), 12005);
  EXPECT_EQ(engine.ServerMainThreadCacheSize(), 10);
  EXPECT_EQ(engine.ServerAdminPort(), 12006);
  EXPECT_EQ(engine.ServerAdminThreadCacheSize(), 1);
  EXPECT_FALSE(engine.ServerEncryptedOnly());
  EXPECT_EQ(engine.ServerConfigFileName(), "dbsrvr.scf");
  // One default password for both, the engine's built-in one.
  EXPECT_EQ(engine.ServerEncryptionPassword(), server.ServerEncryptionPassword);
  EXPECT_EQ(engine.ServerConfigPassword(), server.ServerEncryptionPassword);
  EXPECT_FALSE(engine.ServerEncryptionPassword().empty());
}

TEST(EngineComponent, ClampsAndIgnoresAsItsTableSays) {
  TKORVEXEngine engine;
  // The setter and getter of a row work on the one engine of this test, so values carry over from
  // row to row.
  struct Case {
    const char* name;
    std::function<void(int32_t)> set;
    std::function<int32_t()> get;
    int32_t given, stored;
  };
  // Too small a buffer value is raised to the minimum, so a data count of 15 becomes 16, while one
  // above it is stored as given, as the blob count of 33 shows. The threshold and the read lock
  // count are not clamped: a value out of range leaves the old one. The row for threshold 150
  // expects the default 1 and must therefore come before the row that stores 100. The casts lose
  // nothing, since 150 fits in uint8_t.
  const std::vector<Case> cases = {
      {"data size", [&](int32_t v) { engine.SetMaxTableDataBufferSize(v); },
       [&] { return engine.MaxTableDataBufferSize(); }, 1000, 8192},
      {"data count", [&](int32_t v) { engine.SetMaxTableDataBufferCount(v); },
       [&] { return engine.MaxTableDataBufferCount(); }, 15, 16},
      {"index size", [&](int32_t v) { engine.SetMaxTableIndexBufferSize(v); },
       [&] { return engine.MaxTableIndexBufferSize(); }, 1000, 32768},
      {"index count", [&](int32_t v) { engine.SetMaxTableIndexBufferCount(v); },
       [&] { return engine.MaxTableIndexBufferCount(); }, -5, 8},
      {"blob size", [&](int32_t v) { engine.SetMaxTableBlobBufferSize(v); },
       [&] { return engine.MaxTableBlobBufferSize(); }, 0, 8192},
      {"blob count", [&](int32_t v) { engine.SetMaxTableBlobBufferCount(v); },
       [&] { return engine.MaxTableBlobBufferCount(); }, 31, 32},
      {"blob count above the minimum", [&](int32_t v) { engine.SetMaxTableBlobBufferCount(v); },
       [&] { return engine.MaxTableBlobBufferCount(); }, 33, 33},
      {"threshold 150 keeps the old value",
       [&](int32_t v) { engine.SetTableFilterIndexThreshhold(static_cast<uint8_t>(v)); },
       [&] { return engine.TableFilterIndexThreshhold(); }, 150, 1},
      {"threshold 100",
       [&](int32_t v) { engine.SetTableFilterIndexThreshhold(static_cast<uint8_t>(v)); },
       [&] { return engine.TableFilterIndexThreshhold(); }, 100, 100},
      {"read lock count 0 keeps the old value",
       [&](int32_t v) { engine.SetTableMaxReadLockCount(static_cast<uint16_t>(v)); },
       [&] { return engine.TableMaxReadLockCount(); }, 0, 100},
  };
  for (const auto& c : cases) {
    c.set(c.given);
    EXPECT_EQ(c.get(), c.stored) << c.name;
  }
  // What was stored is what the engine works with.
  EXPECT_EQ(Engine().MaxTableIndexBufferSize, 32768);
  // The blob count was set three times, to 0... no
  EXPECT_EQ(Engine().MaxTableBlobBufferCount, 33);
  EXPECT_EQ(Engine().TableFilterIndexThreshhold, 100);

  // A missing dot is added, so "daten" is stored as ".daten"; a text that already starts with one,
  // like ".tmb", is kept as it is.
  engine.SetTableDataExtension("daten");
  EXPECT_EQ(engine.TableDataExtension(), ".daten");
  EXPECT_EQ(Engine().TableDataExtension, ".daten");
  engine.SetTableBlobTempExtension(".tmb");
  EXPECT_EQ(engine.TableBlobTempExtension(), ".tmb");
  // An empty text and a lone dot are both refused, since neither leaves anything after the dot,
  // and the old extension stays in force.
  EXPECT_EQ(MessageOf([&] { engine.SetTableIndexExtension(""); }),
            "The text of TableIndexExtension is no file extension");
  EXPECT_EQ(MessageOf([&] { engine.SetTableIndexExtension("."); }),
            "The text of TableIndexExtension is no file extension");
  EXPECT_EQ(engine.TableIndexExtension(), ".idx");
}

TEST(EngineComponent, RefusesChangesWhileActiveAndLeavesTheValues) {
  TKORVEXEngine engine;
  int startups = 0, shutdowns = 0;
  engine.SetOnStartup([&](TKORVEXEngine&) { ++startups; });
  engine.SetOnShutdown([&](TKORVEXEngine&) { ++shutdowns; });
  // Set before activation, because the same setter is refused afterwards. The running engine must
  // then show this name.
  engine.SetLockFileName("other.lck");
  engine.SetActive(true);
  engine.SetActive(true);  // already active: OnStartup is raised once
  EXPECT_EQ(startups, 1);
  EXPECT_TRUE(Engine().Active());
  EXPECT_EQ(Engine().LockFileName, "other.lck");

  struct Case {
    const char* name;
    std::function<void()> change;
  };
  // The index buffer size of 1 would be raised to 32768, which still differs from the current
  // 65536, so it counts as a change and is refused. Handlers are refused even when an empty one is
  // assigned where none was set, and SetDefaults is refused as a whole.
  const std::vector<Case> refused = {
      {"EngineType", [&] { engine.SetEngineType(TEngineType::etServer); }},
      {"EngineSignature", [&] { engine.SetEngineSignature("OTHER"); }},
      {"LargeFileSupport", [&] { engine.SetLargeFileSupport(true); }},
      {"LockFileName", [&] { engine.SetLockFileName("x.lck"); }},
      {"MaxTableDataBufferSize", [&] { engine.SetMaxTableDataBufferSize(65536); }},
      {"MaxTableIndexBufferSize below the minimum", [&] { engine.SetMaxTableIndexBufferSize(1); }},
      {"TableDataExtension", [&] { engine.SetTableDataExtension(".neu"); }},
      {"CreateTempTablesInDatabase", [&] { engine.SetCreateTempTablesInDatabase(true); }},
      {"TableFilterIndexThreshhold", [&] { engine.SetTableFilterIndexThreshhold(50); }},
      {"TableWriteLockRetryCount", [&] { engine.SetTableWriteLockRetryCount(7); }},
      {"TableMaxReadLockCount", [&] { engine.SetTableMaxReadLockCount(5); }},
      {"ServerName", [&] { engine.SetServerName("ANDERS"); }},
      {"ServerMainPort", [&] { engine.SetServerMainPort(1); }},
      {"ServerConfigPassword", [&] { engine.SetServerConfigPassword("neu"); }},
      {"OnCompress", [&] { engine.SetOnCompress({}); }},
      {"OnServerLogin", [&] { engine.SetOnServerLogin({}); }},
      {"SetDefaults", [&] { engine.SetDefaults(); }},
  };
  for (const auto& c : refused) EXPECT_EQ(MessageOf(c.change), kActiveRefusal) << c.name;
  EXPECT_EQ(engine.EngineType(), TEngineType::etClient);
  // The refused calls must have left both sides alone, so the component's value and the engine's
  // own copy are checked.
  EXPECT_EQ(engine.MaxTableDataBufferSize(), 32768);
  EXPECT_EQ(engine.TableDataExtension(), ".dat");
  EXPECT_EQ(engine.ServerMainPort(), 12005);
  EXPECT_EQ(Engine().MaxTableDataBufferSize, 32768);

  // The value a property already has is no change, whatever the state.
  const std::vector<Case> unchanged = {
      {"EngineSignature", [&] { engine.SetEngineSignature("GVEDKY_AMW"); }},
      {"LockFileName", [&] { engine.SetLockFileName("other.lck"); }},
      {"MaxTableIndexBufferSize clamped to its value",
       [&] { engine.SetMaxTableIndexBufferSize(65536); }},
      {"TableDataExtension without its dot", [&] { engine.SetTableDataExtension("dat"); }},
      {"threshold above 100", [&] { engine.SetTableFilterIndexThreshhold(150); }},
      {"ServerMainPort", [&] { engine.SetServerMainPort(12005); }},
      {"FilterRecordCounts changes at any time", [&] { engine.SetFilterRecordCounts(false); }},
  };
  // The comparison uses the value after clamping and completion: "dat" becomes ".dat", which is
  // already stored. A threshold of 150 is ignored before the active state matters. MessageOf
  // returns "(no error)" when nothing was thrown.
  for (const auto& c : unchanged) EXPECT_EQ(MessageOf(c.change), "(no error)") << c.name;
  // FilterRecordCounts is the exception in the list: it really changed while the engine was
  // active.
  EXPECT_FALSE(engine.FilterRecordCounts());

  engine.SetActive(false);
  EXPECT_EQ(shutdowns, 1);
  // The same call with the same value was refused above; once the engine is stopped it reaches the
  // engine.
  engine.SetMaxTableDataBufferSize(65536);
  EXPECT_EQ(Engine().MaxTableDataBufferSize, 65536);
}

TEST(EngineComponent, IsTheOneComponentOfTheProcess) {
  // Holds only while no component exists, so a component left over from another test in the
  // process would break it.
  EXPECT_THROW(GetEngineComponent(), EDatabaseError);
  {
    TKORVEXEngine engine;
    EXPECT_EQ(&GetEngineComponent(), &engine);
    EXPECT_EQ(MessageOf([] { TKORVEXEngine second; }), "An engine component already exists");
    // The constructor that threw must not have replaced or cleared the registration of the first
    // component.
    EXPECT_EQ(&GetEngineComponent(), &engine);
    engine.SetServerName("Zweiter");
    // Left active on purpose of the scope's end: no
    engine.SetActive(true);
  }
  // Destroying it stopped the engine; a new one starts from the defaults.
  EXPECT_FALSE(Engine().Active());
  TKORVEXEngine engine;
  // The engine object is the same as before, so the name "Zweiter" must have been replaced by the
  // default when the new component was set up.
  EXPECT_EQ(engine.ServerName(), "DBSRVR");
}

TEST(EngineComponent, HandsTextsToTheEngineInItsCodePageAndRefusesWhatItCannotHold) {
  TKORVEXEngine engine;
  engine.SetEngineSignature("K\xC3\xB6rvex");
  // The component takes UTF-8 and the engine holds Windows-1252: ö arrives as the two bytes C3 B6
  // and is stored as the single byte F6.
  EXPECT_EQ(Engine().EngineSignature(), "K\xF6rvex");
  // The digest is taken over the converted bytes. Hashing the UTF-8 form would give another value
  // for any signature with characters outside ASCII.
  EXPECT_EQ(Engine().EngineSignatureDigest(), MD5DigestOfString("K\xF6rvex"));

  // The bytes E2 98 83 are U+2603 in UTF-8. The text is refused as a whole instead of having the
  // character replaced.
  EXPECT_EQ(MessageOf([&] { engine.SetServerName("\xE2\x98\x83"); }),
            "The text of ServerName holds the character U+2603, which Windows-1252 cannot hold");
  // 256 is one more than the longest text accepted.
  EXPECT_EQ(MessageOf([&] { engine.SetLockFileName(std::string(256, 'x')); }),
            "The text of LockFileName is longer than 255 characters");
  // A password is not named in any error, not even by one character.
  const std::string refused = MessageOf([&] { engine.SetServerConfigPassword("gl\xE2\x98\x83"); });
  EXPECT_EQ(refused,
            "The text of ServerConfigPassword holds a character that Windows-1252 cannot hold");
  EXPECT_EQ(refused.find("gl"), std::string::npos);
  // Conversion and length are checked before anything is stored, so the defaults are still in
  // place.
  EXPECT_EQ(engine.ServerName(), "DBSRVR");
  EXPECT_EQ(engine.LockFileName(), "korvex.lck");
}

TEST(EngineComponent, AFailedStartLeavesTheEngineInactiveAndReportsInUtf8) {
  TKORVEXEngine engine;
  engine.SetEngineType(TEngineType::etServer);
  // The literal is split because a hex escape takes in every hex digit that follows: joined, \xBC
  // and the d would be read as one escape. The same split appears elsewhere in this file before an
  // e or an f.
  engine.SetServerMainAddress(
      "zentrale-s\xC3\xBC"
      "d");
  int startups = 0;
  engine.SetOnStartup([&](TKORVEXEngine&) { ++startups; });
  try {
    engine.SetActive(true);  // this engine has no database server to start
    FAIL() << "started";
  } catch (const EKORVEXEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), KORVEX_REMOTEUNKNOWN);
    EXPECT_EQ(e.ErrorServer(),
              "zentrale-s\xC3\xBC"
              "d");
    // The server name is looked for inside its quotes and in UTF-8, which shows that the engine's
    // text was converted back before it reached the caller.
    EXPECT_NE(std::string(e.what()).find("'zentrale-s\xC3\xBC"
                                         "d'"),
              std::string::npos)
        << e.what();
  }
  // OnStartup is raised before the start can fail, so a count of 1 does not mean that the engine
  // is running.
  EXPECT_EQ(startups, 1);
  EXPECT_FALSE(engine.Active());
  engine.SetEngineType(TEngineType::etClient);  // still changeable: the engine is inactive
}

TEST(EngineComponent, EventsReplaceTheEngineHooksWhileAssigned) {
  TKORVEXEngine engine;
  std::vector<std::string> calls;
  // The handler returns the input plus one extra byte, so its output can be told from a real
  // compression by length alone.
  engine.SetOnCompress([&](TKORVEXEngine& sender, const uint8_t* input, size_t length,
                           uint8_t level, std::vector<uint8_t>& output) {
    EXPECT_EQ(&sender, &engine);
    calls.push_back("compress " + std::to_string(length) + " at " + std::to_string(level));
    output.assign(input, input + length);
    output.push_back('!');
  });
  // One byte per character in Windows-1252, so the length is 10. In UTF-8 it would be 11, and the
  // recorded call would read differently.
  const std::string plain = "Gef\xE4hrdung";
  EXPECT_EQ(Engine().CompressBuffer(plain.data(), plain.size(), 6).size(), plain.size() + 1);
  engine.SetOnCompress({});
  const auto zlib = Engine().CompressBuffer(plain.data(), plain.size(), 6);
  // 0x78 is the usual first byte of a zlib stream with a 32K window.
  EXPECT_EQ(zlib[0], 0x78);  // the built-in zlib stream again
  // A single entry shows that the second compression did not go through the handler that had been
  // removed.
  EXPECT_EQ(calls, (std::vector<std::string>{"compress 10 at 6"}));

  // Full-text filters see UTF-8 and hand Windows-1252 back to the engine.
  engine.SetOnTextIndexFilter(
      [&](TKORVEXEngine&, const std::string& table, const std::string& field, std::string& text) {
        calls.push_back(table + "." + field + ": " + text);
        text +=
            " \xE2\x80\x93 gepr\xC3\xBC"
            "ft";
      });
  std::string text =
      "Stra\xDF"
      "e";
  // The hook is called as the engine would call it, with Windows-1252 bytes, and text is both
  // input and output. The handler sees DF as C3 9F; the dash and ü it appends come back as 96 and
  // FC.
  Engine().OnTextIndexFilter()("Geb\xE4ude",
                               "Stra\xDF"
                               "e",
                               text);
  EXPECT_EQ(calls.back(),
            "Geb\xC3\xA4ude.Stra\xC3\x9F"
            "e: Stra\xC3\x9F"
            "e");
  EXPECT_EQ(text,
            "Stra\xDF"
            "e \x96 gepr\xFC"
            "ft");
  engine.SetOnTextIndexFilter([](TKORVEXEngine&, const std::string&, const std::string&,
                                 std::string& t) { t = "\xE2\x98\x83"; });
  // A handler's result that Windows-1252 cannot hold raises an error instead of reaching the
  // engine with a substitute character.
  EXPECT_THROW(Engine().OnTextIndexFilter()("T", "F", text), EDatabaseError);

  // The server's events reach their handlers in server mode.
  engine.SetEngineType(TEngineType::etServer);
  engine.SetOnServerConnect(
      [&](TKORVEXEngine&, bool encrypted, const std::string& address, TServerUserData& userData) {
        calls.push_back(std::string(encrypted ? "encrypted " : "plain ") + address);
        // Whatever the handler stores here is what DoServerConnect returns. The pointer carries no
        // type, so the reader must cast to the type stored, int in this case.
        userData = std::make_shared<int>(42);
      });
  engine.SetOnServerLogCount([](TKORVEXEngine&, int32_t& count) { count = 7; });
  engine.SetOnServerScheduledEvent([&](TKORVEXEngine&, const std::string& name, bool& completed) {
    calls.push_back("event " + name);
    completed = true;
  });
  // The byte B9 in the address has to reach the handler as C2 B9, so this event is converted like
  // the text filters.
  const TServerUserData userData = Engine().DoServerConnect(true, "10.0.0.\xB9");
  ASSERT_NE(userData, nullptr);
  EXPECT_EQ(*static_cast<int*>(userData.get()), 42);
  EXPECT_EQ(calls.back(), "encrypted 10.0.0.\xC2\xB9");
  EXPECT_EQ(Engine().DoServerLogCount(), 7);
  bool completed = false;
  Engine().DoServerScheduledEvent("Sicherung \xFC", completed);
  EXPECT_TRUE(completed);
  EXPECT_EQ(calls.back(), "event Sicherung \xC3\xBC");

  // SetDefaults clears every hook, OnStartup and OnShutdown excepted.
  int startups = 0;
  engine.SetOnStartup([&](TKORVEXEngine&) { ++startups; });
  engine.SetDefaults();
  EXPECT_EQ(engine.EngineType(), TEngineType::etClient);
  // SetDefaults switched the type back to client, and the server events are reached in server
  // mode, so the mode is set again. The count is then 0 instead of 7 because the handler is gone.
  engine.SetEngineType(TEngineType::etServer);
  EXPECT_EQ(Engine().DoServerLogCount(), 0);
  EXPECT_FALSE(Engine().OnTextIndexFilter());
  // Activation in server mode fails in this process, as the test of a failed start shows, so the
  // type must be client again before SetActive.
  engine.SetEngineType(TEngineType::etClient);
  engine.SetActive(true);
  EXPECT_EQ(startups, 1);
}

// The engine outlives the component, and the handlers receive the component by reference. A hook
// left bound after destruction would work on an object that no longer exists.
TEST(EngineComponent, DestroyingItUnbindsItsHooks) {
  {
    TKORVEXEngine engine;
    engine.SetOnTextIndexTokenFilter([](TKORVEXEngine&, const std::string&, const std::string&,
                                        const std::string&, bool& include) { include = false; });
    EXPECT_TRUE(Engine().OnTextIndexTokenFilter());
  }
  EXPECT_FALSE(Engine().OnTextIndexTokenFilter());
}

}  // namespace
}  // namespace korvex
