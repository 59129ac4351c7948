// The common header of the table files: its items at their offsets, the open
// checks with their codes, and the repair messages within 255 characters.
#include "engine/core/table_file_header.h"

#include "engine/core/engine.h"
#include "engine/core/tests/engine_file_test_util.h"
#include "engine/support/engine_error.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvex {
namespace {

using testing::RaisedCode;

// Pins the byte layout of the table file header, the order of its open checks' outcomes, and the
// wording of repair findings. The numbers here are file offsets, so a change that moves an item
// breaks existing files as well as these tests. Items are written through the setters and read
// back as raw bytes, which catches an error made alike in setter and getter.
TEST(TableFileHeaderTest, CommonItemsSitAtTheirOffsetsLittleEndian) {
  TTableFileHeader header;
  header.InitNew(MD5DigestOfString("GVEDKY_AMW"));
  // Four different bytes show the order: the low byte 0x01 lands at offset 0 and the high byte
  // 0x04 at offset 3.
  header.SetChangeCounter(0x04030201);
  header.SetFreeChainHead(7);
  // As a signed 32-bit value, -2 is stored as FE FF FF FF in bytes 29 to 32.
  header.SetNextUnit(-2);
  const auto& b = header.Bytes();
  EXPECT_EQ(b[0], 0x01);
  EXPECT_EQ(b[3], 0x04);
  EXPECT_EQ(b[8], 6);
  const TMD5Digest digest = MD5DigestOfString("GVEDKY_AMW");
  EXPECT_TRUE(std::equal(digest.begin(), digest.end(), b.begin() + 9));
  EXPECT_EQ(b[25], 7);
  EXPECT_EQ(b[29], 0xFE);
  EXPECT_EQ(b[32], 0xFF);
  EXPECT_EQ(header.NextUnit(), -2);
  // The counter wraps from its highest value to 0 instead of failing.
  header.SetChangeCounter(0xFFFFFFFF);
  header.IncChangeCounter();
  EXPECT_EQ(header.ChangeCounter(), 0u);
}

TEST(TableFileHeaderTest, TextsAreLengthPrefixedZeroPaddedAndBoundedOnRead) {
  TTableFileHeader header;
  // The filler makes untouched bytes visible. The length sits at 71 and the text area runs from 72
  // to 171, so 75 to 171 must be zeroed and 172 must keep 0xAA.
  header.Bytes().fill(0xAA);
  header.SetText(71, 100, "abc");
  EXPECT_EQ(header.GetU8(71), 3);
  EXPECT_EQ(header.GetText(71, 100), "abc");
  EXPECT_EQ(header.GetU8(75), 0);
  EXPECT_EQ(header.GetU8(171), 0);
  EXPECT_EQ(header.GetU8(172), 0xAA);
  header.SetU8(71, 250);  // a damaged length byte
  EXPECT_EQ(header.GetText(71, 100).size(), 100u);
}

TEST(TableFileHeaderTest, OpenChecksGiveTheirCodes) {
  const TMD5Digest standard = MD5DigestOfString("GVEDKY_AMW");
  const TMD5Digest own = MD5DigestOfString("OWN_SIGNATURE");
  // Here written is the signature in the file and engine the one the engine runs with. A file
  // passes with version 6 and either the engine's signature or the default one.
  struct Case {
    const char* name;
    uint8_t version;
    TMD5Digest written;
    TMD5Digest engine;
    uint16_t expected;
  } cases[] = {
      {"current", 6, standard, standard, 0},
      {"older format", 5, standard, standard, KORVEX_OLDVERSION},
      {"oldest format", 0, standard, standard, KORVEX_OLDVERSION},
      {"newer format", 7, standard, standard, KORVEX_BADSIGNATURE},
      {"unknown format", 255, standard, standard, KORVEX_BADSIGNATURE},
      {"default signature under another engine signature", 6, standard, own, 0},
      {"own signature under the same", 6, own, own, 0},
      {"own signature under the default", 6, own, standard, KORVEX_BADSIGNATURE},
  };
  for (const Case& c : cases) {
    TTableFileHeader header;
    header.InitNew(c.written);
    // Must follow InitNew, which writes version 6 itself.
    header.SetVersion(c.version);
    EXPECT_EQ(RaisedCode([&] { CheckTableFileHeader(header, c.engine, "t", "db"); }), c.expected)
        << c.name;
  }
  TTableFileHeader header;
  header.SetVersion(5);
  try {
    CheckTableFileHeader(header, standard, "customer", "sales");
    FAIL();
  } catch (const EKORVEXEngineError& e) {
    EXPECT_EQ(e.ErrorTableName(), "customer");
    EXPECT_EQ(e.ErrorDatabaseName(), "sales");
  }
}

TEST(TableFileHeaderTest, FindingsAreLoggedWithSuffixOnlyWhenRepairingAndCutTo255) {
  std::vector<std::string> lines;
  const TRepairLog log = [&](std::string_view m) { lines.emplace_back(m); };
  {
    // With true the findings are only reported: Report answers false, telling the caller not to
    // repair, and the suffix is left out.
    TRepairFindings verify(log, true);
    EXPECT_TRUE(verify.Sound());
    EXPECT_FALSE(verify.Report("Invalid field name (too long) for field ", "NAME",
                               " in table header", ", error fixed"));
    EXPECT_FALSE(verify.Sound());
  }
  TRepairFindings repair(log, false);
  EXPECT_TRUE(repair.Report("Physical record count not correct", ", error fixed"));
  const std::string longName(400, 'X');
  // The fixed parts take 40, 16 and 13 characters, leaving room for 186 of the 400 X's. The name
  // is what gets shortened, so the ending survives.
  repair.Report("Invalid field name (too long) for field ", longName, " in table header",
                ", error fixed");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Invalid field name (too long) for field NAME in table header");
  EXPECT_EQ(lines[1], "Physical record count not correct, error fixed");
  EXPECT_EQ(lines[2].size(), 255u);
  EXPECT_TRUE(lines[2].ends_with("X in table header, error fixed"));
  // An empty log takes the findings silently.
  TRepairFindings silent(TRepairLog{}, false);
  EXPECT_TRUE(silent.Report("x", ""));
}

}  // namespace
}  // namespace korvex
