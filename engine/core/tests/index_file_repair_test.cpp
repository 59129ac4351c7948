// Verification and repair of the index file: each damage of the header and
// the descriptors is found with its exact log line, in verify-only mode
// without changing a byte, and repaired so that the file, emptied of its
// pages as the table-level repair does, opens and verifies in a second
// process.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/core/index_file.h"
#include "engine/core/tests/engine_file_test_util.h"
#include "engine/core/tests/index_file_test_table.h"
#include "engine/support/md5.h"
#include "platform/testing/test_env.h"

namespace korvex {
namespace {

using testing::ChildProcess;
using testing::FakeIndexTable;
using testing::RaisedCode;
using testing::StartedEngine;
using varnis::testing::ReadFileBytes;
using varnis::testing::TempDir;

// A verify-only run logs the bare message; a repair run logs the same message with one of these
// suffixes, which tells whether the value was corrected, a key field was dropped or the whole
// index was dropped. The expected lines are compared as whole strings, so wording and blanks
// matter.
const std::string kFixed = ", error fixed";
const std::string kFieldRemoved = ", error fixed and field removed from index";
const std::string kIndexRemoved = ", error fixed and index removed";

// The key size is taken as given, not computed from the fields. The callers pass the sum for the
// test table: field 2 takes 22 bytes and field 1 takes 5, and an index that is not unique adds 4
// for the RecordID, so ByName has 22 + 4 = 26 and ById 5 + 4 = 9.
TIndexDesc Secondary(std::string_view name, std::vector<int16_t> fields, int keySize) {
  TIndexDesc desc;
  desc.SetName(name);
  desc.SetFieldCount(static_cast<uint8_t>(fields.size()));
  for (size_t i = 0; i < fields.size(); ++i) desc.SetFieldNumber(static_cast<int>(i), fields[i]);
  desc.SetKeySize(static_cast<uint16_t>(keySize));
  return desc;
}

// Overwrites the whole list of field numbers, with 0 past the end of `fields`, so nothing of the
// earlier definition stays behind. The count is the length of the list, zeros included: {2, 0, 1}
// gives a count of 3. The stored key size is left alone, and a case that needs another one sets it
// itself.
void SetFields(TIndexDesc& desc, std::vector<int16_t> fields) {
  for (int i = 0; i < kMaxIndexKeyFields; ++i)
    desc.SetFieldNumber(i, i < static_cast<int>(fields.size()) ? fields[static_cast<size_t>(i)] : 0);
  desc.SetFieldCount(static_cast<uint8_t>(fields.size()));
}

// Looks at all the slots whatever the field count says and skips zeros, so {2, 0, 1} and {2, 1}
// give the same result. A case that cares about the count has to check FieldCount() separately.
std::vector<int16_t> FieldsOf(const TIndexDesc& desc) {
  std::vector<int16_t> fields;
  for (int i = 0; i < kMaxIndexKeyFields; ++i)
    if (desc.FieldNumber(i) != 0) fields.push_back(desc.FieldNumber(i));
  return fields;
}

// Each case damages a new table with the secondary indexes ByName (field 2)
// and ById (field 1), which page size 1024 and fields 1 INTEGER, 2
// VARCHAR(20), 3 MEMO describe.
struct RepairCase {
  // Shown by SCOPED_TRACE when an expectation of the case fails.
  const char* name;
  // Runs on the opened, sound file; the test then writes header and descriptors back, which puts
  // the damage on disk.
  std::function<void(TIndexFile&)> damage;
  // Whether Verify() raises KORVEX_HEADERCORRUPT. It can be false although the log has a line: a
  // wrong stored key size, for instance, is reported and corrected by Repair() but accepted by
  // Verify().
  bool verifyRaises;
  // The lines in their exact order. An empty list also means that the verify-only Repair() has to
  // return true.
  std::vector<std::string> verifyOnlyLog;
  // Can be shorter than the verify-only log, because a correction made for one finding can remove
  // the cause of a later one.
  std::vector<std::string> repairLog;
  // Holds after the repair, and in the file reopened afterwards.
  std::function<bool(const TIndexFile&)> repaired;
};

// For cases whose descriptors need no check of their own. The second process still runs Verify()
// on them, so a pointer left wrong is noticed there.
bool Always(const TIndexFile&) { return true; }

// The position in this list is also the message to the second process, sent as the letter 'A' +
// position. 'q' ends that process and is 'A' + 48, so the scheme has room for 48 cases; beyond
// that the letters need another encoding.
const std::vector<RepairCase>& RepairCases() {
  // Static so that the lambdas below, which capture nothing, can use it, and so that it lives as
  // long as the cases do.
  static const std::string longName(60, 'L');
  static const std::vector<RepairCase> cases = {
      {"sound file", [](TIndexFile&) {}, false, {}, {}, Always},
      {"free page pointer beyond the file",
       [](TIndexFile& f) { f.SetFirstFreePage(5); },
       true,
       {"Invalid free index page pointer"},
       {"Invalid free index page pointer" + kFixed},
       Always},
      {"secondary name starting with a digit",
       [](TIndexFile& f) { f.GetIndexDesc(1).SetName("1stName"); },
       true,
       {"Invalid index name for index 1stName"},
       {"Invalid index name for index 1stName" + kFixed},
       [](const TIndexFile& f) { return f.GetIndexDesc(1).Name() == "_1stName"; }},
      {"empty secondary name",
       [](TIndexFile& f) { f.GetIndexDesc(2).SetName(""); },
       true,
       {"Invalid index name for index "},
       {"Invalid index name for index " + kFixed},
       [](const TIndexFile& f) { return f.GetIndexDesc(2).Name() == "_"; }},
      {"secondary name longer than 60",
       [](TIndexFile& f) {
         // SetName stores a name of 60 characters with its length in byte 0. Overwriting that byte
         // with 61 makes the name claim one byte more than was stored, while the logged name still
         // has 60 characters.
         f.GetIndexDesc(1).SetName(longName);
         f.GetIndexDesc(1).Bytes()[0] = 61;
       },
       true,
       {"Invalid index name (too long) for index " + longName},
       {"Invalid index name (too long) for index " + longName + kFixed},
       [](const TIndexFile& f) { return f.GetIndexDesc(1).NameLength() == 60; }},
      {"two secondary names equal but for case and blanks",
       [](TIndexFile& f) { f.GetIndexDesc(2).SetName(" byname "); },
       true,
       {"Duplicate index name for index ByName", "Duplicate index name for index  byname "},
       {"Duplicate index name for index ByName" + kFixed},
       [](const TIndexFile& f) {
         // Prefixing slot 1 with an underscore ends the clash, so slot 2 is no longer a duplicate
         // when its turn comes and keeps its name, blanks included. Verify-only changes nothing
         // and therefore reports both indexes.
         return f.GetIndexDesc(1).Name() == "_ByName" && f.GetIndexDesc(2).Name() == " byname ";
       }},
      {"primary index with a name",
       [](TIndexFile& f) { f.GetIndexDesc(0).SetName("Prim"); },
       true,
       {"Invalid primary index definition"},
       {"Invalid primary index definition" + kFixed},
       [](const TIndexFile& f) { return f.GetIndexDesc(0).Name().empty(); }},
      // Left not unique, its stored key size lacks the RecordID's 4 bytes.
      {"primary index not unique",
       [](TIndexFile& f) { f.GetIndexDesc(0).SetUnique(false); },
       true,
       {"Invalid primary index definition", "Invalid key size of 5 for index "},
       {"Invalid primary index definition" + kFixed},
       [](const TIndexFile& f) { return f.GetIndexDesc(0).Unique(); }},
      {"primary index without a key field",
       [](TIndexFile& f) { SetFields(f.GetIndexDesc(0), {}); },
       true,
       {"Invalid primary index definition", "Invalid key size of 0 for index "},
       {"Invalid primary index definition" + kFixed},
       [](const TIndexFile& f) { return f.GetIndexDesc(0).Bytes() == TIndexDesc::DefaultPrimary().Bytes(); }},
      {"a 0 between key fields",
       [](TIndexFile& f) {
         // The stored key size is set to the right sum for the two real fields, 22 + 5 + 4 = 31.
         // That leaves the 0 and the count of 3 as the findings and keeps a key size line out of
         // the log.
         SetFields(f.GetIndexDesc(1), {2, 0, 1});
         f.GetIndexDesc(1).SetKeySize(22 + 5 + 4);
       },
       true,
       {"Invalid field number 0 in index ByName", "Invalid key field count of 3 for index ByName"},
       {"Invalid field number 0 in index ByName" + kFieldRemoved,
        "Invalid key field count of 3 for index ByName" + kFixed},
       [](const TIndexFile& f) {
         // Dropping the 0 must keep the order of the remaining fields, 2 before 1, and bring the
         // count down from 3 to 2.
         return FieldsOf(f.GetIndexDesc(1)) == std::vector<int16_t>{2, 1} &&
                f.GetIndexDesc(1).FieldCount() == 2;
       }},
      {"a field number no field has",
       [](TIndexFile& f) {
         // The key size of 26 stays as it was and fits field 2 alone, so once field 9 is
         // disregarded no key size line is due.
         SetFields(f.GetIndexDesc(1), {2, 9});
       },
       true,
       {"Invalid field number 9 in index ByName", "Invalid key field count of 2 for index ByName"},
       {"Invalid field number 9 in index ByName" + kFieldRemoved,
        "Invalid key field count of 2 for index ByName" + kFixed},
       [](const TIndexFile& f) { return FieldsOf(f.GetIndexDesc(1)) == std::vector<int16_t>{2}; }},
      {"a BLOB key field",
       [](TIndexFile& f) {
         // Field 3 exists but is a MEMO, which cannot be a key field. It is treated like an
         // unknown number, and the 26 bytes again fit the field that remains.
         SetFields(f.GetIndexDesc(1), {2, 3});
       },
       true,
       {"Invalid field number 3 in index ByName", "Invalid key field count of 2 for index ByName"},
       {"Invalid field number 3 in index ByName" + kFieldRemoved,
        "Invalid key field count of 2 for index ByName" + kFixed},
       [](const TIndexFile& f) { return FieldsOf(f.GetIndexDesc(1)) == std::vector<int16_t>{2}; }},
      {"key above a third of the page",
       [](TIndexFile& f) { SetFields(f.GetIndexDesc(2), std::vector<int16_t>(16, 2)); },
       true,
       {"Invalid key size of 352 for index ById"},
       {"Invalid key size of 352 for index ById" + kIndexRemoved},
       [](const TIndexFile& f) { return f.GetIndexCount() == 1 && f.GetIndexDesc(1).Name() == "ByName"; }},
      {"index without any usable field",
       [](TIndexFile& f) { SetFields(f.GetIndexDesc(1), {9}); },
       true,
       {"Invalid field number 9 in index ByName", "Invalid key size of 0 for index ByName",
        "Invalid key field count of 1 for index ByName"},
       {"Invalid field number 9 in index ByName" + kFieldRemoved,
        "Invalid key size of 0 for index ByName" + kIndexRemoved,
        "Invalid key field count of 1 for index ByName" + kFixed},
       [](const TIndexFile& f) { return f.GetIndexCount() == 1 && f.GetIndexDesc(1).Name() == "ById"; }},
      {"stored key size wrong",
       [](TIndexFile& f) { f.GetIndexDesc(1).SetKeySize(99); },
       false,
       {"Invalid key size of 99 for index ByName"},
       {"Invalid key size of 99 for index ByName" + kFixed},
       [](const TIndexFile& f) { return f.GetIndexDesc(1).KeySize() == 26; }},
      {"primary's stored key size wrong",
       [](TIndexFile& f) { f.GetIndexDesc(0).SetKeySize(6); },
       false,
       {"Invalid key size of 6 for index "},
       {"Invalid key size of 6 for index " + kFixed},
       [](const TIndexFile& f) { return f.GetIndexDesc(0).KeySize() == 5; }},
      {"root page beyond the file",
       [](TIndexFile& f) { f.SetRootPage(1, 7); },
       true,
       {"Invalid root page pointer for index ByName"},
       {"Invalid root page pointer for index ByName" + kFixed},
       Always},
      {"parameter page beyond the file",
       [](TIndexFile& f) { f.SetDataRootPage(kTextIndexNumber, 3); },
       true,
       {"Invalid data root page pointer for index Sys Text"},
       {"Invalid data root page pointer for index Sys Text" + kFixed},
       Always},
      {"text index renamed",
       [](TIndexFile& f) { f.GetIndexDesc(kTextIndexNumber).SetName("Sys Text2"); },
       true,
       {"Invalid index definition for index Sys Text2"},
       {"Invalid index definition for index Sys Text2" + kFixed},
       [](const TIndexFile& f) { return f.GetIndexDesc(kTextIndexNumber).Name() == "Sys Text"; }},
      {"text index compressed otherwise and keeping statistics",
       [](TIndexFile& f) {
         // Two settings deviate, yet one line is expected: the text index definition is judged as
         // a whole, and its repair restores both settings.
         f.GetIndexDesc(kTextIndexNumber).SetCompression(kCompressDuplicates);
         f.GetIndexDesc(kTextIndexNumber).SetNoKeyStatistics(false);
       },
       true,
       {"Invalid index definition for index Sys Text"},
       {"Invalid index definition for index Sys Text" + kFixed},
       [](const TIndexFile& f) {
         // The key size was not damaged; it is checked to see that restoring the definition leaves
         // it at 68.
         const TIndexDesc& text = f.GetIndexDesc(kTextIndexNumber);
         return text.Compression() == kCompressFull && text.NoKeyStatistics() && text.KeySize() == 68;
       }},
      {"text index key field count",
       [](TIndexFile& f) { f.GetIndexDesc(kTextIndexNumber).SetFieldCount(2); },
       false,
       {"Invalid key field count of 2 for index Sys Text"},
       {"Invalid key field count of 2 for index Sys Text" + kFixed},
       [](const TIndexFile& f) { return f.GetIndexDesc(kTextIndexNumber).FieldCount() == 0; }},
      {"text index on an INTEGER field",
       [](TIndexFile& f) {
         // The MEMO field 3 is legitimate for a text index and must survive, while the INTEGER
         // field goes. SetFields also stores a count of 2, which causes the second line, as a text
         // index keeps its count at 0.
         SetFields(f.GetIndexDesc(kTextIndexNumber), {3, 1});
       },
       true,
       {"Invalid field number 1 in index Sys Text", "Invalid key field count of 2 for index Sys Text"},
       {"Invalid field number 1 in index Sys Text" + kFieldRemoved,
        "Invalid key field count of 2 for index Sys Text" + kFixed},
       [](const TIndexFile& f) {
         return FieldsOf(f.GetIndexDesc(kTextIndexNumber)) == std::vector<int16_t>{3};
       }},
  };
  return cases;
}

// The tests reach the file through short-lived TIndexFile objects, so each stage is written,
// closed and read again from disk instead of being carried over in memory. `table_` is built from
// the engine in `started_` and has to be declared after it.
class IndexFileRepairTest : public ::testing::Test {
 protected:
  std::string Path() const { return dir_.File("customer.idx"); }

  // Runs again for every case and so has to replace whatever the previous case left under the same
  // name. The order of the AddIndex calls gives ByName number 1 and ById number 2, which the cases
  // rely on.
  void CreateTable() {
    TIndexFile file(files_, table_, started_.engine);
    file.SetFileName(Path());
    file.CreateNew();
    file.SetPrimaryIndex(TIndexDesc::DefaultPrimary());
    file.AddIndex(Secondary("ByName", {2}, 26));
    file.AddIndex(Secondary("ById", {1}, 9));
    file.SetIndexDescriptor(kTextIndexNumber, TIndexDesc::DefaultTextIndex());
    file.WriteHeader(true);
    file.WriteIndexDescriptors(true);
  }

  void Open(TIndexFile& file) {
    file.SetFileName(Path());
    file.Open();
  }

  // Passing false writes header and descriptors only if they count as changed. This is what lets
  // the test find out whether a verify-only run has marked anything for writing.
  static void FlushTable(TIndexFile& file) {
    file.Flush(false);
    file.WriteHeader(false);
    file.WriteIndexDescriptors(false);
  }

  // Covers the whole file, so a change of a single byte, the change counter included, shows.
  TMD5Digest FileDigest() const { return MD5DigestOfString(ReadFileBytes(Path())); }

  TempDir dir_;
  StartedEngine started_;
  TFileRegistry files_;
  FakeIndexTable table_{started_.engine};
};

// Per case: damage a new file, check that Verify() and a verify-only run find the damage and leave
// the file alone, repair it, then let the second process judge the file from disk.
TEST_F(IndexFileRepairTest, EachDamageIsFoundWithItsLogLineAndRepaired) {
  // The second process opens each repaired file and verifies it.
  ChildProcess child([&](const ChildProcess::Channel& channel) {
    for (char c; (c = channel.Receive()) != '\0' && c != 'q';) {
      const RepairCase& rc = RepairCases()[static_cast<size_t>(c - 'A')];
      // Stays false if opening or verifying raises, so an exception reaches the parent as the
      // answer 'f' instead of leaving it without one.
      bool sound = false;
      {  // closed before the answer, so the parent may replace the file
        TFileRegistry files;
        FakeIndexTable table(started_.engine);
        TIndexFile file(files, table, started_.engine);
        try {
          Open(file);
          file.Verify();
          sound = rc.repaired(file);
        } catch (...) {
        }
      }
      channel.Send(sound ? 'o' : 'f');
    }
  });

  for (size_t i = 0; i < RepairCases().size(); ++i) {
    const RepairCase& rc = RepairCases()[i];
    SCOPED_TRACE(rc.name);
    CreateTable();
    {
      TIndexFile file(files_, table_, started_.engine);
      Open(file);
      rc.damage(file);
      // Written with true, so the damage reaches the disk whether or not the damaging call marked
      // the header or descriptors as changed.
      file.WriteHeader(true);
      file.WriteIndexDescriptors(true);
    }
    // Taken after the block has closed the file and before the runs that must not alter it.
    const TMD5Digest damaged = FileDigest();
    std::vector<std::string> log;
    const TRepairLog collect = [&](std::string_view message) { log.emplace_back(message); };
    {
      TIndexFile file(files_, table_, started_.engine);
      Open(file);
      // RaisedCode gives 0 when nothing was raised.
      EXPECT_EQ(RaisedCode([&] { file.Verify(); }), rc.verifyRaises ? KORVEX_HEADERCORRUPT : 0);
      EXPECT_EQ(file.Repair(collect, /*verifyOnly=*/true), rc.verifyOnlyLog.empty());
      EXPECT_EQ(log, rc.verifyOnlyLog);
      FlushTable(file);
    }
    EXPECT_EQ(FileDigest(), damaged) << "verify-only changed the file";

    log.clear();
    {
      TIndexFile file(files_, table_, started_.engine);
      Open(file);
      const bool sound = file.Repair(collect, /*verifyOnly=*/false);
      EXPECT_EQ(sound, rc.repairLog.empty());
      EXPECT_EQ(log, rc.repairLog);
      EXPECT_TRUE(rc.repaired(file));
      // Expected for the sound file too: a repair run marks header and descriptors for writing
      // even when it had nothing to log.
      EXPECT_TRUE(file.IsHeaderChanged());
      EXPECT_TRUE(file.DescriptorsChanged());
      // The table-level repair rebuilds the indexes of a file that was not
      // sound from an emptied file.
      if (!sound) file.EmptyFile();
      FlushTable(file);
    }
    // The answer is awaited before the next round, because that round replaces the file the second
    // process is reading.
    child.Send(static_cast<char>('A' + i));
    EXPECT_EQ(child.Receive(), 'o');
  }
  child.Send('q');
  EXPECT_EQ(child.Wait(), 0);
}

// Repair logs bad page pointers as fixed but leaves their values in place; it is EmptyFile() that
// resets them. Code that repairs without emptying would still have a file that fails Verify().
TEST_F(IndexFileRepairTest, PointersReportedAsFixedWaitForTheFileToBeEmptied) {
  CreateTable();
  {
    TIndexFile file(files_, table_, started_.engine);
    Open(file);
    file.SetFirstFreePage(5);
    file.SetRootPage(2, -1);
    FlushTable(file);
  }
  TIndexFile file(files_, table_, started_.engine);
  Open(file);
  // Passes an empty log callback: the result must still tell that the file was not sound.
  EXPECT_FALSE(file.Repair(TRepairLog{}, false));
  EXPECT_EQ(file.GetFirstFreePage(), 5);
  EXPECT_EQ(file.GetRootPage(2), -1);
  EXPECT_EQ(RaisedCode([&] { file.Verify(); }), KORVEX_HEADERCORRUPT);
  // The chain starts at page 5 but the file has no pages, so following the pointer has to raise
  // instead of handing out a page.
  EXPECT_EQ(RaisedCode([&] { file.NextFreePage(); }), KORVEX_INDEXCORRUPT);
  file.EmptyFile();
  EXPECT_EQ(file.GetFirstFreePage(), 0);
  EXPECT_EQ(file.GetRootPage(2), 0);
  EXPECT_EQ(RaisedCode([&] { file.Verify(); }), 0);
}

// The name with one underscore is already taken by slot 3, so Twin has to go on to "__Twin". The
// second index, twin, then has no duplicate left and is not logged.
TEST_F(IndexFileRepairTest, RenamedIndexesNeverCollide) {
  CreateTable();
  {
    TIndexFile file(files_, table_, started_.engine);
    Open(file);
    // SetName on the descriptor bypasses the duplicate check of AddIndex, which would refuse the
    // second of these names.
    file.GetIndexDesc(1).SetName("Twin");
    file.GetIndexDesc(2).SetName("twin");
    file.AddIndex(Secondary("_Twin", {1}, 9));
    FlushTable(file);
  }
  TIndexFile file(files_, table_, started_.engine);
  Open(file);
  std::vector<std::string> log;
  EXPECT_FALSE(file.Repair([&](std::string_view m) { log.emplace_back(m); }, false));
  EXPECT_EQ(log, std::vector<std::string>{"Duplicate index name for index Twin" + kFixed});
  EXPECT_EQ(file.GetIndexDesc(1).Name(), "__Twin");
  EXPECT_EQ(RaisedCode([&] { file.Verify(); }), 0);
}

}  // namespace
}  // namespace korvex
