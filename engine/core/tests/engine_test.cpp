// The engine object: defaults, signature digest, lock layout, locales, table
// versions, start and stop, and the process's engine host.

#include "engine/core/engine.h"

#include "engine/support/engine_error.h"
#include "engine/core/engine_services.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvex {
namespace {

// Two digits and the terminator fill the 3-byte buffer. The padding in %02x keeps leading zeros,
// so a 16-byte digest gives 32 characters and can be compared with a literal.
std::string Hex(const TMD5Digest& digest) {
  std::string text;
  char byte[3];
  for (uint8_t b : digest) {
    std::snprintf(byte, sizeof byte, "%02x", b);
    text += byte;
  }
  return text;
}

TEST(EngineObject, FreshEngineHasTheDefaults) {
  TDataEngine engine;
  EXPECT_FALSE(engine.Active());
  EXPECT_FALSE(engine.ServerMode());
  EXPECT_FALSE(engine.LargeFileSupport);
  EXPECT_EQ(engine.LockFileName, "korvex.lck");
  EXPECT_EQ(engine.EngineSignature(), "GVEDKY_AMW");
  EXPECT_FALSE(engine.CreateTempTablesInDatabase);

  // The first field is a reference into the engine, so the table reads the live members and must
  // not outlive the engine. Temporary tables share the extensions of ordinary ones, while backup
  // and upgrade files have their own.
  const struct {
    const std::string& value;
    const char* expected;
  } extensions[] = {
      {engine.TableDataExtension, ".dat"},        {engine.TableIndexExtension, ".idx"},
      {engine.TableBlobExtension, ".blb"},        {engine.TableDataBackupExtension, ".dbk"},
      {engine.TableIndexBackupExtension, ".ibk"}, {engine.TableBlobBackupExtension, ".bbk"},
      {engine.TableDataUpgradeExtension, ".dup"}, {engine.TableIndexUpgradeExtension, ".iup"},
      {engine.TableBlobUpgradeExtension, ".bup"}, {engine.TableDataTempExtension, ".dat"},
      {engine.TableIndexTempExtension, ".idx"},   {engine.TableBlobTempExtension, ".blb"},
  };
  // A failure prints the two differing strings but not the member's name. The values repeat for
  // the temporary extensions, so look at the pairs above.
  for (const auto& e : extensions) EXPECT_EQ(e.value, e.expected);

  EXPECT_EQ(engine.MaxTableDataBufferSize, 32768);
  EXPECT_EQ(engine.MaxTableDataBufferCount, 8192);
  EXPECT_EQ(engine.MaxTableIndexBufferSize, 65536);
  EXPECT_EQ(engine.MaxTableIndexBufferCount, 8192);
  EXPECT_EQ(engine.MaxTableBlobBufferSize, 32768);
  EXPECT_EQ(engine.MaxTableBlobBufferCount, 8192);
  EXPECT_EQ(engine.TableFilterIndexThreshhold, 1);
  EXPECT_EQ(engine.TableReadLockWaitTime, 3);
  EXPECT_EQ(engine.TableReadLockRetryCount, 32768);
  EXPECT_EQ(engine.TableWriteLockWaitTime, 3);
  EXPECT_EQ(engine.TableWriteLockRetryCount, 32768);
  EXPECT_EQ(engine.TableTransLockWaitTime, 3);
  EXPECT_EQ(engine.TableTransLockRetryCount, 32768);
  EXPECT_EQ(engine.TableMaxReadLockCount, 100);
  EXPECT_EQ(engine.Functions().Count(), 0);
}

TEST(EngineObject, SignatureDigestIsMd5OfTheSignatureText) {
  TDataEngine engine;
  // MD5("GVEDKY_AMW"), computed independently.
  EXPECT_EQ(Hex(engine.EngineSignatureDigest()), "7393a8db2d3c30723c40d2814eb591c4");

  engine.SetEngineSignature("abc");
  EXPECT_EQ(engine.EngineSignature(), "abc");
  // The new digest shows that it follows the signature text instead of staying as it was for the
  // default one.
  EXPECT_EQ(Hex(engine.EngineSignatureDigest()), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(EngineObject, StartupLockLayoutInNormalAndLargeFileMode) {
  // Expected layout for one mode. The fields are in the order of the initializers below, which are
  // positional, so a field moved here must be moved in both rows as well.
  struct Row {
    const char* name;
    bool largeFiles;
    int64_t maxTableFileSize, maxRecordCount, lockAreaTop, recordLockTop, lockFileRegionSize,
        transactionLockSize, tableReadRegionSize, tableWriteRegionSize, databaseWriteLockSize,
        recordLockRegionSize, lockFileRegionStart, tableRegionBase, recordLockBase,
        semaphoreCount;
  };
  const Row rows[] = {
      {"normal", false, 4'000'000'000, 200'000'000, 4294967295, 4294967295, 65535, 4096, 65535,
       65535, 268431360, 200'000'000, 4294901760, 4294897664, 4294967295 - 200'000'000, 1024},
      {"large files", true, 128'000'000'000, 1'000'000'000, 9223372036854775807,
       9223372036854775807, 65535, 4096, 65535, 65535, 268431360, 1'000'000'000,
       9223372036854710272, 9223372036854706176, 9223372036854775807 - 1'000'000'000, 1024},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TDataEngine engine;
    // The mode has to be chosen before Startup, because that call computes the layout from it.
    engine.LargeFileSupport = row.largeFiles;
    engine.Startup("korvex.lck", TServerSettings{});
    EXPECT_TRUE(engine.Active());
    EXPECT_EQ(engine.MaxTableFileSize, row.maxTableFileSize);
    EXPECT_EQ(engine.MaxRecordCount, row.maxRecordCount);
    // The top is the largest unsigned 32-bit value in normal mode and the largest signed 64-bit
    // value in large file mode. The positions checked below are counted down from it.
    EXPECT_EQ(engine.LockAreaTop, row.lockAreaTop);
    EXPECT_EQ(engine.RecordLockTop, row.recordLockTop);
    EXPECT_EQ(engine.LockFileRegionSize, row.lockFileRegionSize);
    EXPECT_EQ(engine.TransactionLockSize, row.transactionLockSize);
    EXPECT_EQ(engine.TableReadRegionSize, row.tableReadRegionSize);
    EXPECT_EQ(engine.TableWriteRegionSize, row.tableWriteRegionSize);
    EXPECT_EQ(engine.DatabaseWriteLockSize, row.databaseWriteLockSize);
    EXPECT_EQ(engine.RecordLockRegionSize, row.recordLockRegionSize);
    // The region ends at the top: 4294967295 - 65535 = 4294901760 in normal mode.
    EXPECT_EQ(engine.LockFileRegionStart, row.lockFileRegionStart);
    // This lies one TransactionLockSize below the lock file region: 4294901760 - 4096 =
    // 4294897664. The same subtraction holds for large files.
    EXPECT_EQ(engine.TableRegionBase, row.tableRegionBase);
    // One position is reserved for each possible record, so the base is the top less
    // MaxRecordCount: 4294967295 - 200000000 = 4094967295 in normal mode.
    EXPECT_EQ(engine.RecordLockBase, row.recordLockBase);
    EXPECT_EQ(engine.SemaphoreCount, row.semaphoreCount);
    engine.Shutdown();
    EXPECT_FALSE(engine.Active());
  }
}

TEST(EngineObject, RestartRecomputesFromTheCurrentSettings) {
  TDataEngine engine;
  engine.Startup("first.lck", TServerSettings{});
  EXPECT_EQ(engine.LockFileName, "first.lck");
  EXPECT_EQ(engine.LockAreaTop, 4294967295);
  engine.Shutdown();
  // The setting is changed while the engine is stopped. The second Startup must then replace both
  // the lock file name and the limits left by the first.
  engine.LargeFileSupport = true;
  engine.Startup("second.lck", TServerSettings{});
  EXPECT_EQ(engine.LockFileName, "second.lck");
  EXPECT_EQ(engine.LockAreaTop, 9223372036854775807);
  EXPECT_EQ(engine.MaxRecordCount, 1'000'000'000);
}

TEST(EngineObject, ServerModeIsRefusedWithAnEngineErrorAndStaysInactive) {
  TDataEngine engine;
  // No server factory is set here, and that is what makes the start fail. The next test sets one
  // and the same mode starts.
  engine.EngineType = TEngineType::etServer;
  try {
    engine.Startup("korvex.lck", DefaultServerSettings());
    FAIL() << "server mode started";
  } catch (const EKORVEXEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), KORVEX_REMOTEUNKNOWN);
    EXPECT_NE(std::string(e.what()).find("not available"), std::string::npos) << e.what();
    // The built-in password is a setting; no error text may carry it.
    EXPECT_EQ(std::string(e.what()).find("quintarolle"), std::string::npos);
  }
  EXPECT_FALSE(engine.Active());
  // The limits are still zero, so a refused start leaves no computed layout behind.
  EXPECT_EQ(engine.MaxTableFileSize, 0);
}

// A server that records what the engine asks of it.
class RecordingServer final : public TEngineServer {
 public:
  // The log belongs to the test and is held by reference. It must outlive the server, because the
  // destructor still writes to it.
  explicit RecordingServer(std::vector<std::string>& log) : log_(log) { log_.push_back("create"); }
  ~RecordingServer() override { log_.push_back("destroy"); }
  void StartAdminServer() override {
    // The entry is written before the throw, so a failed attempt to start the listener also
    // appears in the log.
    log_.push_back("admin");
    if (failAdmin) throw std::runtime_error("admin port in use");
  }
  void StartMainServer() override { log_.push_back("main"); }
  bool failAdmin = false;

 private:
  std::vector<std::string>& log_;
};

TEST(EngineObject, ServerModeCreatesTheServerThroughTheFactory) {
  TDataEngine engine;
  engine.EngineType = TEngineType::etServer;
  std::vector<std::string> log;
  std::string seenName;
  // The factory receives the engine that calls it and the settings given to Startup. It hands over
  // ownership of the server, so the engine decides when "destroy" is logged.
  engine.SetServerFactory([&](TDataEngine& owner, const TServerSettings& settings) {
    EXPECT_EQ(&owner, &engine);
    seenName = settings.ServerName;
    return std::make_unique<RecordingServer>(log);
  });
  engine.Startup("korvex.lck", DefaultServerSettings());
  EXPECT_TRUE(engine.Active());
  EXPECT_EQ(seenName, "DBSRVR");
  // Startup only creates the server. The two listeners start through these separate calls, which
  // is why the log shows "create" before "admin" and "main".
  engine.StartAdminServer();
  engine.StartMainServer();
  engine.Shutdown();
  EXPECT_EQ(log, (std::vector<std::string>{"create", "admin", "main", "destroy"}));

  // A factory that raises leaves the engine inactive.
  engine.SetServerFactory([](TDataEngine&, const TServerSettings&) -> std::unique_ptr<TEngineServer> {
    throw std::runtime_error("configuration unreadable");
  });
  // The factory's exception passes through Startup unchanged. The engine was stopped above, so
  // this is a new start and it uses the new factory.
  EXPECT_THROW(engine.Startup("korvex.lck", DefaultServerSettings()), std::runtime_error);
  EXPECT_FALSE(engine.Active());
}

// EngineType is left at its default here, so the server settings passed to Startup have no effect
// and the listener calls must tolerate that there is no server.
TEST(EngineObject, ClientModeStartsNoServerAndListenerCallsDoNothing) {
  TDataEngine engine;
  engine.Startup("korvex.lck", DefaultServerSettings());
  engine.StartAdminServer();
  engine.StartMainServer();
  EXPECT_TRUE(engine.Active());
}

TEST(EngineObject, TableVersionTexts) {
  const struct {
    uint8_t version;
    const char* text;
  } cases[] = {{0, "1.00"}, {1, "1.02"}, {2, "1.04"}, {3, "1.08"}, {4, "2.00"},
               {5, "3.00"}, {6, "4.00"}, {7, ""},     {255, ""}};
  // Versions 0 to 6 are known. 7 is the first unknown one and 255 the largest value of the type;
  // both give an empty text, not an error.
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.version));
    EXPECT_EQ(TDataEngine::GetTableVersionText(c.version), c.text);
    EXPECT_EQ(TDataEngine::IsTableVersionKnown(c.version), c.version <= 6);
  }
}

TEST(EngineLocales, ListStartsWithAnsiStandardAndHasThePhoneBookAfterGerman) {
  TDataEngine engine;
  const TDataLocaleList& locales = engine.Locales();
  // Stop here if the list is too short, since the checks below index into it.
  ASSERT_GE(locales.Count(), 3u);
  EXPECT_EQ(locales.At(0).Name(), "ANSI Standard");
  EXPECT_EQ(locales.At(0).LocaleId(), 0u);
  EXPECT_EQ(locales.At(0).ShortName(), "ANSI");
  // German (Germany) brings the phone-book order with it; the rest is
  // sorted by name.
  bool sawGerman = false, sawPhoneBook = false;
  for (size_t i = 1; i < locales.Count(); ++i) {
    // Entry 0 stands outside the sorted part, so comparing starts with entries 1 and 2. The strict
    // comparison also rules out two locales with the same name.
    if (i > 1) {
      EXPECT_LT(locales.At(i - 1).Name(), locales.At(i).Name());
    }
    if (locales.At(i).LocaleId() == 1031) sawGerman = true;
    // 66567 is 65536 + 1031: the German locale id with a sort order number of 1 in the bits above
    // the low sixteen.
    if (locales.At(i).LocaleId() == 66567) {
      sawPhoneBook = true;
      EXPECT_EQ(locales.At(i).Name(), "German (German Phone Book)");
      EXPECT_EQ(locales.At(i).ShortName(), "DEP");
    }
  }
  EXPECT_TRUE(sawGerman);
  EXPECT_TRUE(sawPhoneBook);
}

TEST(EngineLocales, NamesIdsAndSortTables) {
  TDataEngine engine;
  // Names are matched without regard to case, here in lower case and below in upper case.
  EXPECT_TRUE(engine.IsLocaleNameValid("ansi standard"));
  EXPECT_EQ(engine.LocaleIdFromName("GERMAN (GERMAN PHONE BOOK)"), 66567u);
  EXPECT_FALSE(engine.IsLocaleNameValid("Klingon"));
  // 0 is also the id of ANSI Standard, so this result alone does not tell an unknown name from
  // that locale. IsLocaleNameValid does.
  EXPECT_EQ(engine.LocaleIdFromName("Klingon"), 0u);

  EXPECT_TRUE(engine.IsLocaleIdValid(0));
  EXPECT_TRUE(engine.IsLocaleIdValid(1031));
  EXPECT_FALSE(engine.IsLocaleIdValid(0x0411));

  // 0x0411 was just found invalid, yet asking for its table raises nothing: it gets the plain byte
  // order, the same as locale 0.
  for (uint32_t id : {0u, 0x0411u}) {
    const SortTable& table = engine.GetSortTable(id);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(table[i], i) << "locale " << id;
  }
  // A real collation puts "a" before "B", unlike the byte order.
  const SortTable& german = engine.GetSortTable(1031);
  int posA = -1, posB = -1;
  // The table maps a position to a character, so the place of a character has to be searched for.
  // In byte order 'B' (66) would come before 'a' (97).
  for (int i = 0; i < 256; ++i) {
    if (german[i] == 'a') posA = i;
    if (german[i] == 'B') posB = i;
  }
  EXPECT_LT(posA, posB);
}

TEST(EngineLocales, FormatSettingsPerLocale) {
  TDataEngine engine;
  const struct {
    uint32_t localeId;
    char decimal, thousands, dateSeparator;
    const char *shortDate, *shortTime, *currency, *january;
  } cases[] = {
      {0, '.', ',', '-', "yyyy-mm-dd", "hh:mm", "", "January"},
      {1031, ',', '.', '.', "dd.MM.yyyy", "hh:mm", "\xE2\x82\xAC", "Januar"},
      {66567, ',', '.', '.', "dd.MM.yyyy", "hh:mm", "\xE2\x82\xAC", "Januar"},
      {1033, '.', ',', '/', "M/d/yyyy", "h:mm AMPM", "$", "January"},
      {0x0411, '.', ',', '/', "M/d/yyyy", "hh:mm", "$", "January"},
  };
  // The phone-book locale formats exactly like German. The unlisted 0x0411 gets US-style
  // separators and dates but "hh:mm" for the time, so its formats are neither those of locale 0
  // nor quite those of 1033.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.localeId);
    const TDataFormatSettings settings = engine.GetLocaleFormatSettings(c.localeId);
    EXPECT_EQ(settings.Format.decimalSeparator, c.decimal);
    EXPECT_EQ(settings.Format.thousandSeparator, c.thousands);
    EXPECT_EQ(settings.Format.dateSeparator, c.dateSeparator);
    EXPECT_EQ(settings.Format.shortDateFormat, c.shortDate);
    EXPECT_EQ(settings.Format.shortTimeFormat, c.shortTime);
    EXPECT_EQ(settings.CurrencyString, c.currency);
    EXPECT_EQ(settings.Format.longMonthNames[0], c.january);
  }
  // The neutral formats read and write ISO-like dates, independent of the
  // process-wide settings, which stay German.
  const TDataFormatSettings ansi = engine.GetLocaleFormatSettings(0);
  varnis::platform::TDateTime value{};
  ASSERT_TRUE(varnis::platform::TryStrToDate("2003-07-15", value, ansi.Format));
  // No settings are passed, so this call uses the process-wide ones, while the parsing above used
  // the neutral ones given to it.
  EXPECT_EQ(varnis::platform::FormatDateTime("dd.mm.yyyy", value), "15.07.2003");
  EXPECT_EQ(varnis::platform::DefaultFormatSettings().decimalSeparator, ',');
}

// Records what the engine asks of the registry it owns.
class CountingRegistry : public TOpenFileRegistry {
 public:
  // The counters are owned by the test and must outlive the registry, which the engine keeps once
  // it is installed.
  explicit CountingRegistry(int* freedDisk, int* freedMemory)
      : freedDisk_(freedDisk), freedMemory_(freedMemory) {}
  void FreeDiskFiles() override { ++*freedDisk_; }
  void FreeMemoryFiles() override { ++*freedMemory_; }

 private:
  int* freedDisk_;
  int* freedMemory_;
};

TEST(EngineObject, ShutdownFreesDiskAndMemoryFilesOfTheInstalledRegistry) {
  // The counters are declared before the engine, so they are destroyed after it and the registry's
  // pointers stay valid throughout.
  int freedDisk = 0, freedMemory = 0;
  TDataEngine engine;
  EXPECT_EQ(engine.FileRegistry(), nullptr);
  int made = 0;
  auto factory = [&] {
    ++made;
    return std::make_unique<CountingRegistry>(&freedDisk, &freedMemory);
  };
  TOpenFileRegistry& first = engine.GetOrInstallFileRegistry(factory);
  // A registry is already installed, so the factory is not called again. Both references name the
  // same object and made stays at 1.
  TOpenFileRegistry& second = engine.GetOrInstallFileRegistry(factory);
  EXPECT_EQ(&first, &second);
  EXPECT_EQ(made, 1);

  engine.Startup("korvex.lck", TServerSettings{});
  engine.Shutdown();
  EXPECT_EQ(freedDisk, 1);
  EXPECT_EQ(freedMemory, 1);
}

TEST(EngineHost, OwnsTheProcessEngineWithTheServerDefaults) {
  // The host and its engine are shared by the whole process, so whatever a test changes on them is
  // seen by later tests and has to be put back.
  TEngineHost& host = GetEngineHost();
  EXPECT_EQ(&Engine(), &host.EngineObject());
  EXPECT_EQ(&GetEngineHost(), &host);

  const TServerSettings defaults = DefaultServerSettings();
  EXPECT_EQ(defaults.ServerName, "DBSRVR");
  EXPECT_EQ(defaults.ServerDescription, "KORVEX Database Server");
  EXPECT_EQ(defaults.ServerMainAddress, "127.0.0.1");
  EXPECT_EQ(defaults.ServerMainPort, 12005);
  EXPECT_EQ(defaults.ServerMainThreadCacheSize, 10);
  EXPECT_EQ(defaults.ServerAdminAddress, "127.0.0.1");
  EXPECT_EQ(defaults.ServerAdminPort, 12006);
  EXPECT_EQ(defaults.ServerAdminThreadCacheSize, 1);
  EXPECT_FALSE(defaults.ServerEncryptedOnly);
  EXPECT_EQ(defaults.ServerConfigFileName, "dbsrvr");
  EXPECT_FALSE(defaults.ServerEncryptionPassword.empty());
  // Both passwords have the same default. Comparing them with each other keeps the text itself out
  // of the test.
  EXPECT_EQ(defaults.ServerConfigPassword, defaults.ServerEncryptionPassword);

  // The name is set on the host and reaches the engine only when SetActive(true) starts it.
  host.LockFileName = "other.lck";
  host.SetActive(true);
  EXPECT_TRUE(host.Active());
  EXPECT_EQ(Engine().LockFileName, "other.lck");
  host.SetActive(true);  // no second start
  host.SetActive(false);
  EXPECT_FALSE(Engine().Active());
  // This puts back the lock file name changed above, for the tests that use the same host
  // afterwards.
  host.SetDefaults();
  EXPECT_EQ(host.LockFileName, "korvex.lck");
}

TEST(EngineHost, AListenerThatCannotStartLeavesTheEngineInactive) {
  TEngineHost& host = GetEngineHost();
  std::vector<std::string> log;
  Engine().EngineType = TEngineType::etServer;
  Engine().SetServerFactory([&](TDataEngine&, const TServerSettings&) {
    auto server = std::make_unique<RecordingServer>(log);
    // The flag is set before the server is handed over, so the first attempt to start the admin
    // listener throws.
    server->failAdmin = true;
    return server;
  });
  EXPECT_THROW(host.SetActive(true), std::runtime_error);
  EXPECT_FALSE(host.Active());
  // There is no "main" entry: the start stops at the failed admin listener, and the server already
  // created is destroyed before the exception gets here.
  EXPECT_EQ(log, (std::vector<std::string>{"create", "admin", "destroy"}));
  // The factory refers to this test's log, which is gone once the test ends, so it must not stay
  // in the shared engine. The engine type is put back for the same reason: later starts would
  // otherwise run in server mode.
  Engine().SetServerFactory(nullptr);
  Engine().EngineType = TEngineType::etClient;
}

}  // namespace
}  // namespace korvex
