// The data and BLOB file byte for byte against fixtures written by hand from
// the format tables (never produced by the writer under test), plain and
// encrypted, and the open errors each damaged header gives.
#include "engine/core/blob_file.h"
#include "engine/core/data_file.h"

#include "engine/core/tests/engine_file_test_util.h"
#include "engine/core/tests/table_files_fixtures.h"
#include "engine/core/tests/table_files_test_util.h"
#include "engine/support/blowfish.h"
#include "platform/testing/test_env.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvex {
namespace {

using testing::BlobDiff;
using testing::DataDiff;
using testing::kChainedBlobFile;
using testing::kEmptyBlobFile;
using testing::kEmptyDataFile;
using testing::kRecordSize;
using testing::kTwoAppendsOneDeleteDataFile;
using testing::MemoValue;
using testing::TwoAppendsOneDelete;
using testing::DataFileOffsetName;
using testing::FixedClockScope;
using testing::GoldenTable;
using testing::HexDiff;
using testing::ParseFixture;
using testing::RaisedCode;
using varnis::testing::ReadFileBytes;
using varnis::testing::TempDir;

using TableFilesGoldenTest = testing::TableFilesTest;

// Checks the parser and the diff helpers first, since the byte comparisons in the tests below can
// be no better than these two.
TEST_F(TableFilesGoldenTest, FixturesParseToTheirSizes) {
  // A 512-byte header and three field descriptors of 768 bytes give 2816 bytes, with no record
  // after them.
  EXPECT_EQ(ParseFixture(kEmptyDataFile).size(), 512u + 3 * 768);
  EXPECT_EQ(ParseFixture(kEmptyBlobFile).size(), 512u);
  const std::string chained = ParseFixture(kChainedBlobFile);
  // Block 2 starts at 1024 and its 18-byte block header puts its data at 1042. Block 1 holds 512 -
  // 18 = 494 value bytes, so this is value byte 499, and 499 modulo 256 is 243. The cast keeps a
  // signed char from turning that negative.
  EXPECT_EQ(static_cast<uint8_t>(chained[1042 + 5]), (494 + 5) % 256);
  // The diff names the field of the first differing byte.
  std::string damaged = ParseFixture(kEmptyDataFile);
  // Descriptor 2 starts at 512 + 768 = 1280 and the declared size lies 166 bytes into it, hence
  // 1446. The fixture holds 10 there.
  damaged[1446] = 11;
  EXPECT_EQ(DataDiff(damaged, ParseFixture(kEmptyDataFile)),
            "offset 1446 (descriptor 2 declared size): expected 0a, got 0b");
  // The 100 shared bytes agree, so the diff falls through to its length report; 2048 is the header
  // and three blocks of 512.
  EXPECT_EQ(BlobDiff(chained.substr(0, 100), chained), "length 100, expected 2048");
}

// The data header carries a last update time, so equality with a fixed fixture rests on the fixed
// clock that the test class installs. The inner scope closes the table before the bytes are read
// back.
TEST_F(TableFilesGoldenTest, NewTableIsByteForByteTheFixture) {
  {
    GoldenTable t(engine, dir.path());
    t.Create();
    t.Close();
  }
  EXPECT_EQ(DataDiff(ReadFileBytes(dir.File("golden.dat")), ParseFixture(kEmptyDataFile)), "");
  EXPECT_EQ(BlobDiff(ReadFileBytes(dir.File("golden.blb")), ParseFixture(kEmptyBlobFile)), "");
}

TEST_F(TableFilesGoldenTest, AppendsDeleteAndChainedBlobAreByteForByteTheFixtures) {
  {
    GoldenTable t(engine, dir.path());
    t.Create();
    TwoAppendsOneDelete(t);
    t.Close();
  }
  EXPECT_EQ(DataDiff(ReadFileBytes(dir.File("golden.dat")),
                     ParseFixture(kTwoAppendsOneDeleteDataFile)),
            "");
  EXPECT_EQ(BlobDiff(ReadFileBytes(dir.File("golden.blb")), ParseFixture(kChainedBlobFile)), "");

  // Another process reads the fixture files back.
  EXPECT_TRUE(testing::InSecondProcess(dir.path(), [](GoldenTable& t) {
    // The field offsets step by storage size plus one: 25 + 1 + 4 = 30, 30 + 1 + 11 = 42. NOTES at
    // 42 therefore has its 8 stored bytes at 43, the first block number and then the stamp at 47.
    // Both are copied out before the buffer is released.
    TBuffer* buffer = nullptr;
    t.data.GetBuffer(nullptr, 0, 2, false, TBufferedFile::kNoDirection, buffer);
    const int32_t first = static_cast<int32_t>(varnis::platform::DecodeFixed32(buffer->Data() + 43));
    const int32_t stamp = static_cast<int32_t>(varnis::platform::DecodeFixed32(buffer->Data() + 47));
    t.data.ReleaseBuffer(buffer);
    std::vector<uint8_t> value;
    // Of two appended records one is deleted, so one is counted and record 1 heads the free list.
    // The last read passes a stamp one too high and must be told the value changed instead of
    // getting the bytes.
    return t.data.GetRecordCount() == 1 && t.data.NextFreeRecord() == 1 &&
           t.blob.ReadValue(nullptr, first, stamp, value) == TBlobFile::ReadResult::kRead &&
           value == MemoValue() &&
           t.blob.ReadValue(nullptr, first, stamp + 1, value) == TBlobFile::ReadResult::kStampChanged;
  }));
}

// Decrypting the written files with Blowfish keyed by the password's MD5
// digest gives the plain fixture bytes; only the encrypted flag and the
// password check value differ in the plain data header.
TEST_F(TableFilesGoldenTest, EncryptedFilesDecryptToThePlainFixtures) {
  const std::string password = "s3cret!";
  {
    GoldenTable t(engine, dir.path());
    t.Create(password);
    TwoAppendsOneDelete(t);
    t.Close();
  }
  const TMD5Digest key = MD5DigestOfString(password);
  TBlowfishContext cipher;
  BlowfishInit(cipher, key.data(), key.size());
  // Deciphers in place, so each range may be passed once only, and a check on the enciphered bytes
  // has to come before it.
  const auto decrypt = [&](std::string& bytes, size_t from, size_t count) {
    BlowfishDecryptBuffer(cipher, bytes.data() + from, count);
  };

  std::string data = ReadFileBytes(dir.File("golden.dat"));
  std::string expected = ParseFixture(kTwoAppendsOneDeleteDataFile);
  ASSERT_EQ(data.size(), expected.size());
  EXPECT_EQ(data[172], 1);
  // The check value is the key digest enciphered under itself. Working on a copy leaves the key as
  // it was.
  TMD5Digest check = key;
  BlowfishEncryptBuffer(cipher, check.data(), check.size());
  EXPECT_EQ(data.substr(173, 16), std::string(check.begin(), check.end()));
  EXPECT_NE(data.substr(512, 768), expected.substr(512, 768));  // really enciphered
  // The data header is not enciphered. Its flag at 172 and the 16 check bytes at 173 to 188 are
  // patched into the expected bytes, so any other header difference still shows up in the diff.
  expected[172] = 1;
  std::copy(check.begin(), check.end(), expected.begin() + 173);
  // The three descriptors are one enciphered run from 512 to 2815, while each record is a run of
  // its own, starting at 2816.
  decrypt(data, 512, 3 * 768);
  for (size_t record = 0; record < 2; ++record) decrypt(data, 2816 + record * kRecordSize, kRecordSize);
  EXPECT_EQ(DataDiff(data, expected), "");

  std::string blob = ReadFileBytes(dir.File("golden.blb"));
  ASSERT_EQ(blob.size(), 2048u);
  // Unlike the data file, the BLOB file has its header enciphered too: unit 0 is the header, units
  // 1 to 3 are the blocks.
  for (size_t unit = 0; unit < 4; ++unit) decrypt(blob, unit * 512, 512);
  EXPECT_EQ(BlobDiff(blob, ParseFixture(kChainedBlobFile)), "");
}

// One damage to a fixture and the error code that opening it must raise; 0 means the table opens.
struct OpenCase {
  const char* name;
  std::function<void(std::string&)> damage;
  uint16_t expected;
};

TEST_F(TableFilesGoldenTest, EveryOpenErrorComesFromADamagedFixture) {
  const std::string plain = ParseFixture(kTwoAppendsOneDeleteDataFile);
  // Header numbers are little-endian. Field count bytes 01 04 at 47 read as 0x0401 = 1025, and 00
  // 00 01 at 51 reads as 65536. A length of 2000 ends inside descriptor 2, which spans 1280 to
  // 2047.
  const OpenCase cases[] = {
      {"the fixture itself", [](std::string&) {}, 0},
      {"version 5", [](std::string& f) { f[8] = 5; }, KORVEX_OLDVERSION},
      {"version 0", [](std::string& f) { f[8] = 0; }, KORVEX_OLDVERSION},
      {"version 7", [](std::string& f) { f[8] = 7; }, KORVEX_BADSIGNATURE},
      {"version 255", [](std::string& f) { f[8] = char(255); }, KORVEX_BADSIGNATURE},
      {"foreign signature", [](std::string& f) { f[9] ^= 1; }, KORVEX_BADSIGNATURE},
      {"field count 1025", [](std::string& f) { f[47] = 0x01; f[48] = 0x04; }, KORVEX_HEADERCORRUPT},
      {"field count 0", [](std::string& f) { f[47] = 0; }, KORVEX_HEADERCORRUPT},
      {"record size 0", [](std::string& f) { f[45] = 0; }, KORVEX_HEADERCORRUPT},
      {"record size not a multiple of 8", [](std::string& f) { f[45] = 57; }, KORVEX_HEADERCORRUPT},
      {"129 BLOB fields", [](std::string& f) { f[49] = char(129); }, KORVEX_HEADERCORRUPT},
      {"BLOB block size 65536", [](std::string& f) { f[51] = 0; f[52] = 0; f[53] = 1; }, KORVEX_HEADERCORRUPT},
      {"BLOB block size 60", [](std::string& f) { f[51] = 60; f[52] = 0; }, KORVEX_HEADERCORRUPT},
      {"encrypted without a password", [](std::string& f) { f[172] = 1; }, KORVEX_NOTSUFFTABLERIGHTS},
      {"descriptors cut short", [](std::string& f) { f.resize(2000); }, KORVEX_READERR},
      {"header cut short", [](std::string& f) { f.resize(100); }, KORVEX_READERR},
  };
  for (const OpenCase& c : cases) {
    std::string bytes = plain;
    c.damage(bytes);
    dir.Write("golden.dat", bytes);
    dir.Write("golden.blb", ParseFixture(kChainedBlobFile));
    GoldenTable t(engine, dir.path());
    EXPECT_EQ(RaisedCode([&] { t.Open(); }), c.expected) << c.name;
    // RaisedCode hands back just the code, so the table is opened a second time to look at the
    // table name in the exception.
    if (c.expected != 0) {
      try {
        GoldenTable again(engine, dir.path());
        again.Open();
      } catch (const EKORVEXEngineError& e) {
        EXPECT_EQ(e.ErrorTableName(), "golden") << c.name;
      }
    }
  }
  // The BLOB file's own header checks.
  const OpenCase blobCases[] = {
      {"BLOB version 5", [](std::string& f) { f[8] = 5; }, KORVEX_OLDVERSION},
      {"BLOB version 7", [](std::string& f) { f[8] = 7; }, KORVEX_BADSIGNATURE},
      {"BLOB foreign signature", [](std::string& f) { f[24] ^= 0x80; }, KORVEX_BADSIGNATURE},
  };
  for (const OpenCase& c : blobCases) {
    std::string bytes = ParseFixture(kChainedBlobFile);
    c.damage(bytes);
    dir.Write("golden.dat", plain);
    dir.Write("golden.blb", bytes);
    GoldenTable t(engine, dir.path());
    EXPECT_EQ(RaisedCode([&] { t.Open(); }), c.expected) << c.name;
  }
}

TEST_F(TableFilesGoldenTest, DefaultSignatureOpensUnderAnyEngineSignatureOwnOnlyUnderItsOwn) {
  dir.Write("golden.dat", ParseFixture(kEmptyDataFile));
  dir.Write("golden.blb", ParseFixture(kEmptyBlobFile));
  TDataEngine other;
  other.SetEngineSignature("OTHER_SIGN");
  {
    GoldenTable t(other, dir.path());
    EXPECT_EQ(RaisedCode([&] { t.Open(); }), 0);
  }
  {
    TempDir own;
    GoldenTable t(other, own.path());
    t.Create();
    t.Close();
    GoldenTable underOther(other, own.path());
    EXPECT_EQ(RaisedCode([&] { underOther.Open(); }), 0);
    // Opens the data file alone, which shows that its own signature check refuses the table before
    // the BLOB file is involved.
    GoldenTable underDefault(engine, own.path());
    EXPECT_EQ(RaisedCode([&] { underDefault.data.Open(); }), KORVEX_BADSIGNATURE);
  }
}

TEST_F(TableFilesGoldenTest, EncryptedTableOpensOnlyWithItsPassword) {
  {
    GoldenTable t(engine, dir.path());
    t.Create("Kz9#open-sesame");
    TwoAppendsOneDelete(t);
    t.Close();
  }
  {
    GoldenTable t(engine, dir.path());
    EXPECT_EQ(RaisedCode([&] { t.Open(); }), KORVEX_NOTSUFFTABLERIGHTS);
  }
  {
    GoldenTable t(engine, dir.path());
    // With false the password is merely known to the owner. Opening has to match its check value
    // against the header, and here none matches.
    t.owner.AddPassword("Qx7#not-it", false);
    try {
      t.Open();
      FAIL() << "opened with the wrong password";
    } catch (const EKORVEXEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), KORVEX_NOTSUFFTABLERIGHTS);
      // The message names the table, never a password.
      EXPECT_EQ(std::string(e.what()).find("Qx7#not-it"), std::string::npos);
      EXPECT_EQ(std::string(e.what()).find("Kz9#open-sesame"), std::string::npos);
    }
  }
  GoldenTable t(engine, dir.path());
  // The wrong password comes first, so the search must go on past it and select the second for
  // deciphering.
  t.owner.AddPassword("Qx7#not-it", false);
  t.owner.AddPassword("Kz9#open-sesame", false);
  t.Open();
  std::vector<uint8_t> value;
  EXPECT_EQ(t.blob.ReadValue(nullptr, 1, 1, value), TBlobFile::ReadResult::kRead);
  EXPECT_EQ(value, MemoValue());
  EXPECT_EQ(t.data.GetDescription(), "Test");
}

TEST_F(TableFilesGoldenTest, StructureLimitsAtTheBoundary) {
  GoldenTable t(engine, dir.path());
  t.data.CreateNew();
  // Each BLOB field takes 9 record bytes, 8 stored and one more, starting at 25. Even 129 of them
  // end at 1186, so the record size limit cannot be what refuses them.
  const auto blobs = [](size_t count) {
    std::vector<TFieldDesc> fields;
    for (size_t i = 0; i < count; ++i)
      fields.push_back(testing::MakeField(static_cast<int16_t>(i + 1), "B" + std::to_string(i),
                                          kFieldBlob, 0, 0, 8, static_cast<uint16_t>(25 + 9 * i)));
    return fields;
  };
  EXPECT_EQ(RaisedCode([&] { t.data.SetFieldDescriptors(blobs(128)); }), 0);
  EXPECT_EQ(t.data.GetBlobFieldCount(), 128);
  EXPECT_EQ(RaisedCode([&] { t.data.SetFieldDescriptors(blobs(129)); }), KORVEX_BLOBLIMIT);
  const auto bytesField = [](uint16_t size) {
    return std::vector<TFieldDesc>{testing::MakeField(1, "B", kFieldBytes, 0, size, size, 25)};
  };
  // 25 + 1 + 65502 = 65528, a multiple of 8. One byte more rounds up to 65536, which no longer
  // fits the header's two-byte record size.
  EXPECT_EQ(RaisedCode([&] { t.data.SetFieldDescriptors(bytesField(65502)); }), 0);
  EXPECT_EQ(t.data.RecordSize(), 65528);
  EXPECT_EQ(RaisedCode([&] { t.data.SetFieldDescriptors(bytesField(65503)); }), KORVEX_RECTOOBIG);
  // 64 and 65528 are the accepted ends. 56 is a multiple of 8 but too small, 65536 is too large,
  // and 100 is in range but no multiple of 8.
  const std::pair<uint32_t, uint16_t> blockSizes[] = {
      {64, 0}, {65528, 0}, {56, KORVEX_BLOBLIMIT}, {65536, KORVEX_BLOBLIMIT}, {100, KORVEX_BLOBLIMIT}};
  for (const auto& [size, code] : blockSizes) {
    testing::FakeTableOwner owner(engine);
    TTableOptions options;
    options.BlobBlockSize = size;
    EXPECT_EQ(RaisedCode([&] { t.data.SetTableOptions(options); }), code) << size;
    // Both setters must agree on the limits, since the block size of the data header is handed on
    // to the BLOB file.
    EXPECT_EQ(RaisedCode([&] { t.blob.SetBlockSize(size); }), code) << size;
  }
}

}  // namespace
}  // namespace korvex
