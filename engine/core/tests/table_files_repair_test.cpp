// Verification and repair of the data and BLOB file: each seeded damage of a
// fixture is found with its exact log line, verification alone changes no
// byte, and a repaired file passes the next verification in another process.
#include "engine/core/blob_file.h"
#include "engine/core/data_file.h"

#include "engine/core/tests/engine_file_test_util.h"
#include "engine/core/tests/table_files_fixtures.h"
#include "engine/core/tests/table_files_test_util.h"
#include "platform/testing/test_env.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace korvex {
namespace {

using testing::ChildProcess;
using testing::GoldenTable;
using testing::ParseFixture;
using testing::RaisedCode;
using varnis::testing::ReadFileBytes;
using varnis::testing::TempDir;

using Lines = std::vector<std::string>;

// Picks the pair of fixtures a case starts from: a table without records, or one with two appends,
// a delete and a chained BLOB value.
enum class Base { kEmpty, kAppended };
// Says which of the two files is damaged, and so which object is asked to verify and repair.
enum class Target { kData, kBlob };

// One damage with the outcome expected from Verify, from Repair in both modes, and from the check
// in the second process.
struct RepairCase {
  const char* name;
  Base base;
  Target target;
  std::function<void(std::string&)> damage;
  // The exact lines in their order when Repair only verifies; empty for a sound file.
  Lines verifyLines;
  // Repair mode: each line with its suffix.
  Lines repairLines;
  // Kept apart from the lines because some damage is logged without Verify raising, such as a
  // wrong BLOB field count or block count.
  bool verifyRaises;
  // The repaired file passes the next verification.
  bool repairable;
};

// Writes a length byte and then the characters over what is there. The file keeps its length as
// long as the text fits before its end, and bytes of a longer old text stay behind the new one.
// The text must be shorter than 256 characters.
void PutText(std::string& file, size_t at, std::string_view text) {
  file[at] = static_cast<char>(text.size());
  file.replace(at + 1, text.size(), text);
}

// Derives the usual repair lines from the verification lines, so that a case spells out its repair
// lines just when they differ.
Lines WithSuffix(const Lines& lines, std::string_view suffix) {
  Lines out;
  for (const std::string& line : lines) out.push_back(line + std::string(suffix));
  return out;
}

// Descriptor n starts at 512 + 768 * (n - 1), that is at 512, 1280 and 2048. An offset such as
// 2050 is thus the length byte of the third field's name, and 515 the first character of the first
// one's.
std::vector<RepairCase> Cases() {
  const std::string sixtyA(60, 'A');
  std::vector<RepairCase> cases = {
      {"sound file", Base::kAppended, Target::kData, [](std::string&) {}, {}, {}, false, true},
      {"blank name", Base::kEmpty, Target::kData, [](std::string& f) { f[2050] = 0; },
       {"Invalid field name (blank) for field # 3 in table header"}, {}, true, true},
      {"first character", Base::kEmpty, Target::kData, [](std::string& f) { f[515] = '1'; },
       {"Invalid field name (first character) for field 1D in table header"}, {}, true, true},
      {"name too long", Base::kEmpty, Target::kData,
       [sixtyA](std::string& f) {
         // The length claims 61 characters, but the name item has room for 60 behind its length
         // byte. The log line therefore shows 60.
         f[514] = 61;
         f.replace(515, 60, sixtyA);
       },
       {"Invalid field name (too long) for field " + sixtyA + " in table header"}, {}, true, true},
      {"duplicate name", Base::kEmpty, Target::kData,
       [](std::string& f) {
         // Overwrites the length byte and the four letters of NAME. The explicit 5 keeps the zero
         // bytes, at which a plain literal would end. Names are compared without regard to case,
         // so verification reports both fields, whereas repair renames the first and thereby ends
         // the clash for the second.
         f.replace(1282, 5, std::string("\x02id\0\0", 5));
       },
       {"Invalid field name (duplicate) for field ID in table header",
        "Invalid field name (duplicate) for field id in table header"},
       {"Invalid field name (duplicate) for field ID in table header, error fixed"}, true, true},
      {"unknown type", Base::kEmpty, Target::kData, [](std::string& f) { f[2212] = 0; },
       {"Invalid field data type (Unknown) for field NOTES in table header",
        "Invalid physical record length in table header",
        "Invalid BLOB field count in table header"},
       {"Invalid field data type (Unknown) for field NOTES in table header, error cannot be fixed",
        "Invalid physical record length in table header, error fixed",
        "Invalid BLOB field count in table header, error fixed"},
       true, false},
      {"wide text of 300", Base::kEmpty, Target::kData,
       [](std::string& f) {
         f[1445] = 32;
         // 2c 01 is little-endian for 300. A changed length of NAME also moves the expected offset
         // of NOTES and the record length, which is why one damage gives three lines.
         f[1446] = 0x2c;
         f[1447] = 0x01;
       },
       {"Invalid field length for field NAME in table header (300)",
        "Invalid field offset for field NOTES in table header",
        "Invalid physical record length in table header"},
       {}, true, true},
      {"string of length 0", Base::kEmpty, Target::kData,
       [](std::string& f) { f[1446] = 0; },
       {"Invalid field length for field NAME in table header (0)",
        "Invalid field offset for field NOTES in table header",
        "Invalid physical record length in table header"},
       {"Invalid field length for field NAME in table header (0), error cannot be fixed",
        "Invalid field offset for field NOTES in table header, error fixed",
        "Invalid physical record length in table header, error fixed"},
       true, false},
      {"declared size on an integer", Base::kEmpty, Target::kData,
       [](std::string& f) { f[678] = 7; },
       {"Invalid field length for field ID in table header"}, {}, true, true},
      {"default, minimum and maximum", Base::kEmpty, Target::kData,
       [](std::string& f) {
         // Offsets 378, 176 and 277 within the descriptor are the default, minimum and maximum. ID
         // is an integer field, so none of the three texts is a value for it.
         PutText(f, 512 + 378, "abc");
         PutText(f, 512 + 176, "zz");
         PutText(f, 512 + 277, "yy");
       },
       {"Invalid default value for field ID in table header",
        "Invalid minimum value for field ID in table header",
        "Invalid maximum value for field ID in table header"},
       {}, true, true},
      {"decimals", Base::kEmpty, Target::kData, [](std::string& f) { f[680] = 2; },
       {"Invalid field decimals for field ID in table header"}, {}, true, true},
      {"field offset", Base::kEmpty, Target::kData, [](std::string& f) { f[1452] = 31; },
       {"Invalid field offset for field NAME in table header"}, {}, true, true},
      {"field number", Base::kEmpty, Target::kData, [](std::string& f) { f[1280] = 5; },
       {"Invalid field number for field NAME in table header"}, {}, true, true},
      {"duplicate field number", Base::kEmpty, Target::kData, [](std::string& f) { f[1280] = 1; },
       {"Invalid field number for field NAME in table header"}, {}, true, true},
      {"record size", Base::kEmpty, Target::kData, [](std::string& f) { f[45] = 64; },
       {"Invalid physical record length in table header"}, {}, true, true},
      {"incomplete last record", Base::kAppended, Target::kData,
       [](std::string& f) { f.append("xxxxx"); },
       {"Physical records not aligned on even record size boundaries"}, {}, true, true},
      {"record count", Base::kAppended, Target::kData, [](std::string& f) { f[29] = 9; },
       {"Physical record count not correct"}, {}, true, true},
      {"free record beyond the file", Base::kAppended, Target::kData,
       [](std::string& f) { f[25] = 50; }, {"Invalid next free record pointer"}, {}, true, true},
      {"negative free record", Base::kAppended, Target::kData,
       [](std::string& f) { f[28] = char(0x80); }, {"Invalid next free record pointer"}, {}, true,
       true},
      {"BLOB field count", Base::kEmpty, Target::kData, [](std::string& f) { f[49] = 2; },
       {"Invalid BLOB field count in table header"}, {}, false, true},
      {"incomplete last block and block count", Base::kAppended, Target::kBlob,
       [](std::string& f) {
         // The 100 extra bytes are less than a block of 512, so they form an incomplete fourth
         // block behind the three whole ones.
         f.append(100, 'z');
         f[29] = 1;
       },
       {"BLOB blocks not aligned on even block size boundaries",
        "Physical BLOB block count not correct"},
       {}, false, true},
      {"block count", Base::kAppended, Target::kBlob, [](std::string& f) { f[29] = 9; },
       {"Physical BLOB block count not correct"}, {}, false, true},
      {"free block pointer", Base::kAppended, Target::kBlob, [](std::string& f) { f[25] = 7; },
       {"Invalid free BLOB block pointer in header"}, {}, true, true},
  };
  // The sound case has no verification lines either, so it ends up with no repair lines, as it
  // should.
  for (RepairCase& c : cases)
    if (c.repairLines.empty()) c.repairLines = WithSuffix(c.verifyLines, ", error fixed");
  return cases;
}

// Supplies the steps shared by the cases. WriteFiles takes a folder name relative to the test's
// directory, while FileHashes needs the full path.
class TableFilesRepairTest : public testing::TableFilesTest {
 protected:
  // Writes the case's files into `folder`: the damaged one and the sound
  // other one.
  void WriteFiles(const RepairCase& c, const std::string& folder) {
    std::string data = ParseFixture(c.base == Base::kEmpty ? testing::kEmptyDataFile
                                                           : testing::kTwoAppendsOneDeleteDataFile);
    std::string blob = ParseFixture(c.base == Base::kEmpty ? testing::kEmptyBlobFile
                                                           : testing::kChainedBlobFile);
    // The damage functions write at fixed offsets, so each fits just the file named by the case's
    // target and the fixture named by its base.
    c.damage(c.target == Target::kData ? data : blob);
    dir.Write(folder + "/golden.dat", data);
    dir.Write(folder + "/golden.blb", blob);
  }

  // Appends to the caller's lines without clearing them, so each call needs an empty list. The
  // result is that of Repair: true when it found nothing to report.
  bool RepairOf(GoldenTable& t, const RepairCase& c, bool verifyOnly, Lines& lines) {
    const TRepairLog log = [&lines](std::string_view line) { lines.emplace_back(line); };
    return c.target == Target::kData ? t.data.Repair(log, verifyOnly)
                                     : t.blob.Repair(log, verifyOnly);
  }

  // Joins the digests of both files, so a verification that touches the file it was not asked
  // about is noticed as well.
  std::string FileHashes(const std::string& path) {
    const TMD5Digest a = MD5DigestOfString(ReadFileBytes(path + "/golden.dat"));
    const TMD5Digest b = MD5DigestOfString(ReadFileBytes(path + "/golden.blb"));
    return std::string(a.begin(), a.end()) + std::string(b.begin(), b.end());
  }

};

TEST_F(TableFilesRepairTest, EachSeededDamageIsReportedAndRepaired) {
  const std::vector<RepairCase> cases = Cases();
  for (size_t i = 0; i < cases.size(); ++i) {
    const RepairCase& c = cases[i];
    SCOPED_TRACE(c.name);
    // Each case keeps a folder of its own, named by its index, because the second process finds
    // the repaired tables again by that index.
    const std::string folder = "case" + std::to_string(i);
    const std::string path = dir.File(folder);
    WriteFiles(c, folder);
    const std::string before = FileHashes(path);
    {
      // This scope ends with the table closed, so the hashes taken after it cover whatever
      // verification and closing wrote.
      GoldenTable t(engine, path);
      t.Open();
      const uint16_t verified = RaisedCode([&] {
        if (c.target == Target::kData) {
          t.data.Verify();
        } else {
          t.blob.Verify();
        }
      });
      EXPECT_EQ(verified, c.verifyRaises ? KORVEX_HEADERCORRUPT : 0);
      Lines lines;
      EXPECT_EQ(RepairOf(t, c, true, lines), c.verifyLines.empty());
      EXPECT_EQ(lines, c.verifyLines);
      t.Close();
    }
    EXPECT_EQ(FileHashes(path), before) << "verification changed the files";

    GoldenTable t(engine, path);
    t.Open();
    Lines lines;
    // Repair returns false even if it fixed everything: the result tells whether errors were
    // found, not whether any are left.
    EXPECT_EQ(RepairOf(t, c, false, lines), c.repairLines.empty());
    EXPECT_EQ(lines, c.repairLines);
    if (c.target == Target::kData) {
      // Repair leaves the free list empty, with the pointer equal to the next record number. That
      // holds for the sound case too, although its fixture starts with record 1 on the list.
      EXPECT_EQ(t.data.NextFreeRecord(), t.data.NextRecordNumber());
    }
    // The second process sees nothing but the files on disk, so the repaired headers and
    // descriptors must be written out before it starts.
    t.FlushAll();
    t.Close();
  }

  // A second process opens every repaired table and verifies it: one answer
  // per case, 'o' sound, 'n' still damaged.
  const std::string root = dir.path();
  ChildProcess child([&](const ChildProcess::Channel& channel) {
    TDataEngine own;
    for (size_t i = 0; i < cases.size(); ++i) {
      // Stays 'f' if opening or checking raises. That equals neither of the expected answers, so
      // the case fails whatever it expects.
      char answer = 'f';
      try {
        GoldenTable t(own, root + "/case" + std::to_string(i));
        t.Open();
        Lines lines;
        const TRepairLog log = [&lines](std::string_view line) { lines.emplace_back(line); };
        const bool data = cases[i].target == Target::kData;
        const bool sound = data ? t.data.Repair(log, true) : t.blob.Repair(log, true);
        const uint16_t code = RaisedCode([&] {
          if (data) {
            t.data.Verify();
          } else {
            t.blob.Verify();
          }
        });
        // Sound takes all three: Repair returns true, logs no line, and Verify raises nothing. The
        // last alone would miss damage that is merely logged.
        answer = sound && lines.empty() && code == 0 ? 'o' : 'n';
      } catch (...) {
      }
      // Sent even after an exception, since the parent receives one answer per case in the same
      // order and a missing one would shift those that follow.
      channel.Send(answer);
    }
  });
  for (const RepairCase& c : cases) EXPECT_EQ(child.Receive(), c.repairable ? 'o' : 'n') << c.name;
}

TEST_F(TableFilesRepairTest, RepairedNamesAreUniqueAndPassTheNameRules) {
  // Three fields named alike: each repaired name must differ from all others.
  std::string data = ParseFixture(testing::kEmptyDataFile);
  data.replace(1282, 5, std::string("\x02id\0\0", 5));
  // Six bytes cover the length byte and the five letters of NOTES.
  data.replace(2050, 6, std::string("\x02Id\0\0\0", 6));
  dir.Write("golden.dat", data);
  dir.Write("golden.blb", ParseFixture(testing::kEmptyBlobFile));
  {
    GoldenTable t(engine, dir.path());
    t.Open();
    Lines lines;
    // Fields are handled in order. Once the first two are renamed the third name is unique, so
    // three clashing names give two lines and Id stays as it is.
    t.data.Repair([&lines](std::string_view line) { lines.emplace_back(line); }, false);
    EXPECT_EQ(lines, (Lines{"Invalid field name (duplicate) for field ID in table header, error fixed",
                            "Invalid field name (duplicate) for field id in table header, error fixed"}));
    // A repaired name is the old one behind the field's number between underscores, which keeps
    // the first two apart even though they differ only in case.
    EXPECT_EQ(t.data.FieldPositionByName("_1_ID"), 1);
    EXPECT_EQ(t.data.FieldPositionByName("_2_id"), 2);
    EXPECT_EQ(t.data.FieldPositionByName("Id"), 3);
    t.FlushAll();
    t.Close();
  }
  // Opens the table anew from its files, so the check covers the names as stored and not those
  // held by the repairing object.
  GoldenTable t(engine, dir.path());
  t.Open();
  EXPECT_EQ(RaisedCode([&] { t.data.Verify(); }), 0);
}

}  // namespace
}  // namespace korvex
