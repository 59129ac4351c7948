// The configuration file: hand-written files of every layout, byte-exact
// round trips, and the refusals that keep a damaged or foreign file out.
#include "engine/server/configuration_file.h"

#include "engine/core/engine.h"
#include "engine/server/tests/config_fixture.h"
#include "engine/support/engine_error.h"
#include "platform/core/byte_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvex {
namespace {

using testing::ConfigFixture;
using testing::TypicalConfiguration;

// Derives the key exactly as ConfigFixture::File does, from the raw MD5 digest bytes of the
// password text. The two must stay in step, or the hand-written files from version 40000 on would
// no longer decrypt here.
TCipherContext Cipher(TDataEngine& engine, std::string_view password) {
  const TMD5Digest key = MD5DigestOfString(password);
  return engine.CryptoInit(key.data(), static_cast<int>(key.size()));
}

TConfigurationData Decode(TDataEngine& engine, const std::vector<uint8_t>& file,
                          std::string_view password = "config") {
  // A fresh context is made for each call, and for old files too, although the fixture stores
  // their bodies unencrypted.
  TCipherContext cipher = Cipher(engine, password);
  return DecodeConfigurationFile(file, engine, cipher, "dbsrvr.scf", 1 << 20);
}

// The code and message of the refusal, or 0 and "" when nothing was raised.
std::pair<uint16_t, std::string> Refusal(TDataEngine& engine, const std::vector<uint8_t>& file,
                                         std::string_view password = "config") {
  // Just the engine's own error counts as a refusal. An exception of another type, such as a
  // failed allocation, escapes and fails the test.
  try {
    Decode(engine, file, password);
  } catch (const EKORVEXEngineError& e) {
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and so does not
    // compile in a function that returns one.
    EXPECT_EQ(e.ErrorTableName(), "dbsrvr.scf");
    return {e.ErrorCode(), e.ErrorMessage()};
  }
  // The empty message makes the callers' search for a text fail, so a file that is wrongly
  // accepted does not pass unnoticed.
  return {0, ""};
}

TEST(ConfigurationFile, HandWrittenFilesOfEveryLayoutReadAsTheyWereWritten) {
  struct Case {
    int64_t version;
    const char* name;
  };
  // The versions sit on the edges of the fixture's conditions. 40400 is the last one without
  // procedures, since that test is "above 40400", while 40900, 42200 and 42300 are each the first
  // version with their new field.
  const Case cases[] = {{30000, "3.00: plain and scrambled"},
                        {40000, "4.00: compressed, no procedures"},
                        {40400, "4.04: still no procedures"},
                        {40500, "4.05: procedures without description"},
                        {40900, "4.09: users with max connections"},
                        {42200, "4.22: databases with description"},
                        {42300, "4.23: procedures with description"},
                        {42900, "4.29: the current layout"}};
  TDataEngine engine;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture is kept after its file is built because its Has... answers choose the expected
    // values below.
    const ConfigFixture fixture = TypicalConfiguration(c.version);
    const TConfigurationData data = Decode(engine, fixture.File(engine, "config"));

    const TConfigSettings& s = data.Settings;
    // Addresses keep the order of the file; sorting would put "10.0.0.*" first.
    EXPECT_EQ(s.AuthorizedAddresses, (std::vector<std::string>{"192.168.*", "10.0.0.*"}));
    EXPECT_EQ(s.BlockedAddresses, std::vector<std::string>{"192.168.1.5"});
    EXPECT_TRUE(s.DenyLogins);
    EXPECT_EQ(s.MaxConnections, 7);
    EXPECT_EQ(s.ConnectionTimeout, 120);
    EXPECT_EQ(s.DeadSessionInterval, 45);
    EXPECT_EQ(s.DeadSessionExpiry, 3600);
    EXPECT_EQ(s.MaxDeadSessions, 16);
    EXPECT_EQ(s.TempDirectory, "/srv/korvex/temp");

    // Fatal on a mismatch, because the Find results below are dereferenced unchecked and Find
    // gives null for an unknown name.
    ASSERT_EQ(data.Users.Names(), (std::vector<std::string>{"Admin", "Anna"}));
    const TConfigUser& admin = *data.Users.Find("admin");
    EXPECT_EQ(admin.Title, "Server Administrator");
    EXPECT_TRUE(admin.Administrator);
    EXPECT_EQ(admin.Description, "First administrator");
    // Below 40900 the file holds no such field and the reader must supply 100: version 40500 gives
    // 100, version 40900 gives the stored 9.
    EXPECT_EQ(admin.MaxConnections, fixture.HasUserMaxConnections() ? 9 : 100);
    const TConfigUser& anna = *data.Users.Find("ANNA");
    EXPECT_EQ(anna.Password, "plain-secret");
    EXPECT_FALSE(anna.Administrator);
    EXPECT_EQ(anna.MaxConnections, fixture.HasUserMaxConnections() ? 2 : 100);

    const TConfigDatabase& sales = *data.Databases.Find("sales");
    EXPECT_EQ(sales.Description, fixture.HasDatabaseDescription() ? "Sales figures" : "");
    EXPECT_EQ(sales.Directory, "data/sales");
    EXPECT_EQ(sales.Users().Names(), (std::vector<std::string>{"*", "Anna"}));
    // Old files store the rights in one byte, later ones in four. The old 0xFF must arrive as
    // 0xFF, not widened to the newer 0x7FF.
    EXPECT_EQ(*sales.Users().Find("anna"), fixture.Old() ? 0xFFu : 0x7FFu);

    EXPECT_EQ(data.Procedures.Count(), fixture.HasProcedures() ? 1u : 0u);
    if (fixture.HasProcedures()) {
      const TConfigProcedure& cleanup = *data.Procedures.Find("Cleanup");
      EXPECT_EQ(cleanup.Description, fixture.HasProcedureDescription() ? "Nightly clean-up" : "");
      EXPECT_EQ(*cleanup.Users().Find("Anna"), 1u);
    }

    // The old layout ends after the databases. Version 30000 therefore has neither procedures nor
    // events, while 40000 has one event but still no procedures.
    EXPECT_EQ(data.Events.Count(), fixture.Old() ? 0u : 1u);
    if (!fixture.Old()) {
      const TConfigEvent& nightly = *data.Events.Find("nightly");
      EXPECT_EQ(nightly.Description, "Runs at night");
      EXPECT_EQ(nightly.RunKind, 2);
      // Exact comparison of doubles is right here, as their bits are stored and read back without
      // arithmetic.
      EXPECT_EQ(nightly.StartDate, 45000.0);
      EXPECT_EQ(nightly.EndDate, 46000.0);
      EXPECT_EQ(nightly.StartTime, 0.125);
      EXPECT_EQ(nightly.EndTime, 0.25);
      // The four bytes are 90, 0, 1, 0. Taken as one little-endian number they would give 65626,
      // which is 90 + 65536.
      EXPECT_EQ(nightly.Interval, 90);  // the day flags in the field's upper half do not count
      EXPECT_EQ(nightly.Days, (std::array<bool, 7>{true, false, true, false, true, false, true}));
      EXPECT_EQ(nightly.DayCode, 33);
      EXPECT_EQ(nightly.Weekday, 4);
      EXPECT_TRUE(nightly.Months[0]);
      EXPECT_FALSE(nightly.Months[1]);
      EXPECT_EQ(nightly.LastRun, 45123.5);
      // The fixture writes no such field, so a freshly read event must start as not running.
      EXPECT_FALSE(nightly.Running);
    }
  }
}

TEST(ConfigurationFile, ACurrentFileWrittenAgainIsTheSameByteForByte) {
  TDataEngine engine;
  const std::vector<uint8_t> handWritten = TypicalConfiguration(42900).File(engine, "config");
  TCipherContext cipher = Cipher(engine, "config");
  const TConfigurationData data = Decode(engine, handWritten);
  // Equality needs the same compression level, key and name order as the fixture. The same context
  // also serves the later encodes, so encoding must not depend on earlier use of it.
  EXPECT_EQ(EncodeConfigurationFile(data, engine, cipher), handWritten);

  // An older file is written in the current layout, which then reads back
  // to the same data.
  const TConfigurationData old = Decode(engine, TypicalConfiguration(40400).File(engine, "config"));
  const std::vector<uint8_t> rewritten = EncodeConfigurationFile(old, engine, cipher);
  // The version stands unencrypted in the first eight bytes, so it can be checked without the
  // password.
  EXPECT_EQ(varnis::platform::DecodeFixed64(rewritten.data()), 42900u);
  const TConfigurationData again = Decode(engine, rewritten);
  EXPECT_EQ(again.Settings, old.Settings);
  EXPECT_EQ(again.Users.Names(), old.Users.Names());
  EXPECT_EQ(again.Events.Entries(), old.Events.Entries());
  // Covers what the comparisons above leave out, such as user fields other than the names: a
  // difference in anything the writer stores would change the bytes.
  EXPECT_EQ(EncodeConfigurationFile(again, engine, cipher), rewritten);
}

TEST(ConfigurationFile, AnotherPasswordIsRefused) {
  TDataEngine engine;
  const std::vector<uint8_t> file = TypicalConfiguration(42900).File(engine, "config");
  const auto [code, message] = Refusal(engine, file, "Config");  // letter case counts
  EXPECT_EQ(code, KORVEX_BADSIGNATURE);
  EXPECT_NE(message.find("another password"), std::string::npos) << message;
}

TEST(ConfigurationFile, DamagedFilesAreRefused) {
  TDataEngine engine;
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    const char* message;
  };
  // Wraps a body in a valid version, compression and encryption, so that the damage lies in the
  // fields alone.
  const auto withBody = [&](int64_t version, const std::string& body) {
    ConfigFixture f(version);
    f.Raw(body);
    return f.File(engine, "config");
  };
  std::string typical = TypicalConfiguration(42900).Body();
  std::vector<uint8_t> cutFile = TypicalConfiguration(42900).File(engine, "config");
  // Cut after encryption, which leaves the version intact and damages just the packed body.
  cutFile.resize(cutFile.size() - 3);
  // Built by hand, since the fixture would still compress and encrypt an empty body and append the
  // result.
  std::vector<uint8_t> headerOnly(8);
  varnis::platform::EncodeFixed64(headerOnly.data(), 42900);
  std::string hugeCount;
  // Nothing follows the count of 4294967295. The reader has to run out of bytes at the first
  // pattern rather than trust the count, for instance to reserve memory.
  varnis::platform::PutFixed32(hugeCount, 0xFFFFFFFF);  // authorized patterns
  std::string longText;
  varnis::platform::PutFixed32(longText, 1);
  varnis::platform::PutFixed32(longText, 256);
  // All 256 bytes are present, so the length limit is the sole reason to refuse this text.
  longText += std::string(256, 'x');
  const Case cases[] = {
      {"empty file", {}, "cut short in version"},
      {"an old version and no body", withBody(30000, ""), "cut short in authorized addresses"},
      {"a current version and no body", headerOnly, "does not decrypt and inflate"},
      {"unknown version", withBody(50000, typical), "unknown version 50000"},
      {"negative version", withBody(-1, ""), "unknown version -1"},
      {"cut compressed body", cutFile, "does not decrypt and inflate"},
      {"body cut inside the events", withBody(42900, typical.substr(0, typical.size() - 5)),
       "cut short in event"},
      {"a byte after the last section", withBody(42900, typical + "x"), "bytes after the last section"},
      {"an old file with a byte too many", withBody(30000, TypicalConfiguration(30000).Body() + "x"),
       "bytes after the last section"},
      {"a count far beyond the body", withBody(42900, hugeCount), "cut short in authorized addresses"},
      {"a text above 255 bytes", withBody(42900, longText), "longer than 255"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [code, message] = Refusal(engine, c.file);
    EXPECT_EQ(code, KORVEX_BADSIGNATURE);
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
    EXPECT_NE(message.find("at offset"), std::string::npos) << message;
  }
}

TEST(ConfigurationFile, NamedListsIgnoreCaseAndKeepTheirOrder) {
  TNamedList<int> list;
  EXPECT_TRUE(list.Add("beta", 2));
  EXPECT_TRUE(list.Add("Alpha", 1));
  EXPECT_TRUE(list.Add("*", 0));
  EXPECT_FALSE(list.Add("ALPHA", 9));  // the same name
  // Added as beta, Alpha, *, but listed in sorted order. The byte-exact round trip relies on this,
  // as the fixture writes its names sorted.
  EXPECT_EQ(list.Names(), (std::vector<std::string>{"*", "Alpha", "beta"}));
  EXPECT_EQ(*list.Find("BETA"), 2);
  EXPECT_EQ(list.Find("gamma"), nullptr);
  EXPECT_TRUE(list.Remove("alpha"));
  EXPECT_FALSE(list.Remove("alpha"));
  EXPECT_EQ(list.Names(), (std::vector<std::string>{"*", "beta"}));
}

}  // namespace
}  // namespace korvex
