// The upgrade of tables of the older file versions. The old files are made
// by the writer of the old layouts (old_table_writer.h: header, field
// descriptors, records, index header and descriptors, BLOB blocks), then
// upgraded through a cursor and read back through an ordinary cursor:
// records, memos and BLOBs, the index orders and the converted field
// definitions. The old bytes stay under the upgrade names; a run stopped at
// any step leaves the old table, which upgrades on the next run.
#include "engine/core/tests/cursor_core_fixture.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/engine_file.h"
#include "engine/core/file_registry.h"
#include "engine/core/src/cursor_upgrade_steps.h"
#include "engine/core/tests/old_table_writer.h"
#include "engine/support/bcd.h"
#include "platform/core/byte_codec.h"

namespace korvex {
namespace {

using testing::CodeOf;
using testing::CursorFixture;
using testing::k100;
using testing::k108;
using testing::k200;
using testing::k300;
using testing::kGerman;
using testing::OldTableWriter;
using testing::Rows;
using varnis::platform::DecodeFixed16;
using varnis::testing::ReadFileBytes;

using Lines = std::vector<std::string>;

// ---- The tests ------------------------------------------------------------------------------------

void OnLog(void* context, const std::string& text) { static_cast<Lines*>(context)->push_back(text); }

// The private directory is a folder of its own, so anything an upgrade leaves among its work files
// shows up as a non-empty WorkDir. A test writes old files with WriteOld, runs Upgrade on a fresh
// exclusive cursor and reads the result back through a second, shared cursor.
class TableUpgrade : public CursorFixture {
 protected:
  // The folder is created before the session is pointed at it, and WorkDirEmpty needs it too,
  // because is_empty throws on a path that does not exist.
  TableUpgrade() {
    std::filesystem::create_directories(WorkDir());
    session_->SetPrivateDir(WorkDir());
  }

  std::string WorkDir() const { return dir_.File("work"); }
  bool WorkDirEmpty() const { return std::filesystem::is_empty(WorkDir()); }

  // Replaces old.dat, old.idx and old.blb and hands the writer back, so that a test can compare
  // its bytes with what the upgrade later keeps under .dup, .iup and .bup.
  OldTableWriter WriteOld(uint8_t version, uint32_t blockSize = 100) {
    OldTableWriter writer(version, blockSize);
    writer.Write(Rows());
    dir_.Write("old.dat", writer.data_);
    dir_.Write("old.idx", writer.index_);
    dir_.Write("old.blb", writer.blob_);
    return writer;
  }

  std::unique_ptr<TDataCursor> Cursor(bool exclusive) {
    auto cursor = std::make_unique<TDataCursor>(*database_, false);
    cursor->SetTableName("old");
    cursor->Modes.Exclusive = exclusive;
    return cursor;
  }

  // The cursor holds a raw pointer to lines as its log context. Declaring lines first lets it
  // outlive the cursor. If UpgradeTable raises, the lines gathered so far are lost with the
  // exception.
  Lines Upgrade() {
    Lines lines;
    auto cursor = Cursor(true);
    cursor->SetLogCallback(&lines, OnLog);
    cursor->UpgradeTable(false, false);
    return lines;
  }

  // The files an earlier run left under the upgrade and backup names.
  void RemoveUpgradeFiles() const {
    // Files that are not there are skipped without an error, since remove only returns false for
    // them.
    for (const char* extension : {".dup", ".iup", ".bup", ".dbk", ".ibk", ".bbk"})
      std::filesystem::remove(dir_.File(std::string("old") + extension));
  }

  std::string Bytes(const std::string& extension) const { return ReadFileBytes(dir_.File("old" + extension)); }
  std::string AllFiles() const { return Bytes(".dat") + "|" + Bytes(".idx") + "|" + Bytes(".blb"); }

  // Walks the named index: "name/cents/_RecordID/notes size/data size" a row.
  static Lines Walk(TDataCursor& cursor, const std::string& indexName) {
    // An empty name selects the order that the tests expect to run by _RecordID.
    cursor.SetIndexName(indexName);
    cursor.SetToBegin();
    std::vector<uint8_t> record(cursor.RecordSize());
    Lines rows;
    // Offsets are read from the cursor's own field descriptors instead of being fixed here.
    // Callers add 1 to step over the byte in front of each value.
    const auto at = [&](int field) {
      return DecodeFixed16(cursor.GetFieldDesc(field).Bytes().data() + kFieldDescRecordOffsetOffset);
    };
    // Any result other than 0 ends the walk, an error as well as the end of the table, so a failed
    // read shows up as missing rows in the comparison.
    while (cursor.GetNextRecord(record.data()) == 0) {
      // The name is read up to its terminating zero byte. The currency value counts
      // ten-thousandths, so dividing by 100 gives cents: 12.50 arrives as 125000 and is printed as
      // 1250.
      std::string row = std::string(reinterpret_cast<const char*>(record.data() + at(2) + 1)) + "/" +
                        std::to_string(BCDToCurrency(record.data() + at(3) + 1) / 100) + "/" +
                        std::to_string(varnis::platform::DecodeFixed32(record.data() + at(4) + 1));
      // Each BLOB adds the number of bytes read and its first five characters, so 200 bytes of
      // notes give "200:" and five letters. An empty one is opened and freed like the rest but not
      // read, and gives "0:".
      for (int field : {5, 6}) {
        uint32_t size = 0;
        cursor.OpenBlob(field, record.data(), TDataCursor::kBlobModeRead, false, true, size);
        std::string value(size, '\0');
        uint32_t read = 0;
        if (size > 0)
          cursor.GetBlob(field, record.data(), 0, reinterpret_cast<uint8_t*>(value.data()), size, read, false);
        cursor.FreeBlob(field, record.data(), false);
        row += "/" + std::to_string(read) + ":" + value.substr(0, 5);
      }
      rows.push_back(row);
    }
    return rows;
  }
};

TEST_F(TableUpgrade, EveryOldVersionBecomesTheCurrentOne) {
  // Cut to five characters because Walk prints no more than that of a BLOB.
  const std::string notes = Rows()[0].notes.substr(0, 5);
  const struct {
    uint8_t version;
    uint32_t blockSize;
  } cases[] = {{k100, 100}, {k108, 96}, {k200, 100}, {k300, 96}};
  for (const auto& [version, blockSize] : cases) {
    SCOPED_TRACE(TDataEngine::GetTableVersionText(version));
    // The upgrade files of the previous round are still in the folder here. The comparisons with
    // .dup, .iup and .bup below therefore also show that a new upgrade replaces earlier copies.
    const OldTableWriter old = WriteOld(version, blockSize);
    TTableFileHeader described;
    std::string password;
    // Describing an old table needs neither an upgrade nor exclusive access. The header comes back
    // in the current layout, with the current version number, while the file on disk keeps its old
    // bytes, as the comparison with .dup confirms later.
    Cursor(false)->GetDataHeader(described, password);
    EXPECT_EQ(described.Version(), kTableFileVersion);
    EXPECT_EQ(described.GetText(kDataDescriptionOffset, kDataDescriptionMax), "Old stock");
    EXPECT_EQ(described.GetU32(kDataLocaleOffset), kGerman);

    const Lines lines = Upgrade();
    ASSERT_GE(lines.size(), 2u);
    // rfind with position 0 is a prefix test; the time that ends the line differs from run to run.
    EXPECT_EQ(lines.front().rfind("Upgrade of table old to version 4.00 started at ", 0), 0u);
    EXPECT_EQ(lines.back().rfind("Upgrade of table old to version 4.00 completed at ", 0), 0u);
    // The log counts 4 records, while the upgraded table reports 3 further down. The two figures
    // measure different things and must not be made to agree.
    for (const char* expected :
         {"Field name 'RecordID' is a reserved field name and has been changed to '_RecordID'",
          "Field definitions of old upgraded to latest table version 4.00",
          "4 records of old upgraded to latest table version 4.00",
          "Index definitions of old upgraded to latest table version 4.00",
          "BLOB header of old upgraded to latest table version 4.00",
          "7 BLOB blocks of old upgraded to latest table version 4.00"})
      EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected;

    // The old bytes stay under the upgrade names; no work file is left.
    EXPECT_EQ(Bytes(".dup"), old.data_);
    EXPECT_EQ(Bytes(".iup"), old.index_);
    EXPECT_EQ(Bytes(".bup"), old.blob_);
    EXPECT_TRUE(WorkDirEmpty());

    auto cursor = Cursor(false);
    cursor->OpenCursor();
    EXPECT_EQ(cursor->GetRecordCount(), 3);
    // The name's first character stands one byte after the offset of the name.
    EXPECT_EQ(cursor->GetFieldDesc(4).Bytes()[kFieldDescNameOffset + 1], '_');
    EXPECT_EQ(cursor->GetFieldDesc(6).Subtype(), 0);
    const auto text = [&](int field, size_t at) {
      return DecodeShortText(cursor->GetFieldDesc(field).Bytes().data() + at, 100);
    };
    // Defaults come back as engine literals whatever the locale of the table; the OldLiterals test
    // checks that conversion text by text.
    EXPECT_EQ(text(7, kFieldDescDefaultOffset), "CURRENT_TIMESTAMP");
    EXPECT_EQ(text(8, kFieldDescDefaultOffset), "2024-03-05");
    if (version == k300) {
      EXPECT_EQ(cursor->GetStopWords().Count(), 500);
      EXPECT_TRUE(cursor->GetIncludeChars().test('_'));
    }
    const std::string z = "90:zzzzz";
    // The three walks tell the orders apart: the empty name gives _RecordID 7, 8, 9, ByName gives
    // Alpha, charlie, delta, and ByPrice runs downwards through 10000, 1250 and 375 cents.
    EXPECT_EQ(Walk(*cursor, ""), (Lines{"delta/1250/7/200:" + notes + "/3:\x01\x02\x03", "Alpha/375/8/5:short/0:",
                                        "charlie/10000/9/0:/" + z}));
    EXPECT_EQ(Walk(*cursor, "ByName"), (Lines{"Alpha/375/8/5:short/0:", "charlie/10000/9/0:/" + z,
                                              "delta/1250/7/200:" + notes + "/3:\x01\x02\x03"}));
    EXPECT_EQ(Walk(*cursor, "ByPrice"), (Lines{"charlie/10000/9/0:/" + z,
                                               "delta/1250/7/200:" + notes + "/3:\x01\x02\x03",
                                               "Alpha/375/8/5:short/0:"}));
    // Closed first because the next Upgrade asks for the table exclusively.
    cursor->CloseCursor();

    // A table at the current version is left alone.
    const std::string upgraded = AllFiles();
    // The refusal is a single log line and not an exception, so Upgrade returns normally with
    // neither a started nor a completed line.
    EXPECT_EQ(Upgrade(), Lines{"old is already at the highest table version of 4.00, upgrade aborted"});
    EXPECT_EQ(AllFiles(), upgraded);
  }
}

TEST_F(TableUpgrade, AFailureAtAnyStepLeavesTheOldTableToUpgradeAgain) {
  // A case fails the run in one of two ways: at a named step of the upgrade, or at the n-th rename
  // or delete. kNone and 0 switch the respective hook off.
  struct Case {
    const char* name;
    UpgradeStep step;
    int fileChange;  // the n-th rename or delete refused
  };
  // The six file changes follow the order of the renames, with the data file last. Until the sixth
  // has succeeded, old.dat never holds the new version, so a broken run can still be recognised
  // and undone.
  const Case cases[] = {{"data file", UpgradeStep::kDataWritten, 0},
                        {"index file", UpgradeStep::kIndexWritten, 0},
                        {"BLOB file", UpgradeStep::kBlobWritten, 0},
                        {"before the repair", UpgradeStep::kSwapped, 0},
                        {"index aside", UpgradeStep::kNone, 1},
                        {"new index in", UpgradeStep::kNone, 2},
                        {"BLOB aside", UpgradeStep::kNone, 3},
                        {"new BLOB in", UpgradeStep::kNone, 4},
                        {"data aside", UpgradeStep::kNone, 5},
                        {"new data in", UpgradeStep::kNone, 6}};
  // The file-change hook belongs to this engine's registry, the one its cursors work through,
  // whereas the step hook is a free function tied to no engine.
  TFileRegistry& files = FileRegistryOf(engine_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const OldTableWriter old = WriteOld(k200);
    const std::string before = AllFiles();
    FailUpgradeAtStepForTests(c.step);
    files.FailNthFileChangeForTests(c.fileChange);
    // Any error code will do. A result of 0 would mean that the hook was never reached and the
    // case tested nothing.
    EXPECT_NE(CodeOf([&] { Upgrade(); }), 0);
    // Both hooks go off before the second run, which has to succeed in the same round.
    FailUpgradeAtStepForTests(UpgradeStep::kNone);
    files.FailNthFileChangeForTests(0);
    // By the time the exception reaches the caller, files already renamed are back under their old
    // names, byte for byte.
    EXPECT_EQ(AllFiles(), before);
    EXPECT_TRUE(WorkDirEmpty());
    const Lines lines = Upgrade();
    EXPECT_EQ(lines.back().rfind("Upgrade of table old to version 4.00 completed at ", 0), 0u);
    auto cursor = Cursor(false);
    cursor->OpenCursor();
    EXPECT_EQ(cursor->GetRecordCount(), 3);
    cursor->CloseCursor();
    // Cleared so that the next case cannot depend on copies made in this one.
    RemoveUpgradeFiles();
  }
}

TEST_F(TableUpgrade, TheFilesOfAProcessThatDiedDuringTheRenamesArePutBack) {
  // The renames go index, BLOB, data: each old file steps aside, then its
  // new one moves in. A file of the current version stands for a new one.
  std::string current(512, '\0');
  // Offset 8 holds the version number; the rest of the 512 bytes stays zero, so the file can be
  // recognised as new but not used as a table.
  current[8] = kTableFileVersion;
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> moved;  // from, to
    std::vector<std::string> newFiles;
  };
  // Each case is the folder as a dead process would leave it. In "data aside" there is no old.dat
  // at all: the old bytes lie under .dup, .iup and .bup, and just the index and BLOB names hold
  // new files.
  const Case cases[] = {{"index aside", {{".idx", ".iup"}}, {}},
                        {"new index in", {{".idx", ".iup"}}, {".idx"}},
                        {"new BLOB in", {{".idx", ".iup"}, {".blb", ".bup"}}, {".idx", ".blb"}},
                        {"data aside", {{".idx", ".iup"}, {".blb", ".bup"}, {".dat", ".dup"}}, {".idx", ".blb"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Done at the start because a leftover .iup or .dup would look like part of the interrupted
    // run that this case sets up.
    RemoveUpgradeFiles();
    const OldTableWriter old = WriteOld(k108);
    // The renames must come before the new files are written; the other way round, the new bytes
    // would overwrite the old file and then be moved aside in its place.
    for (const auto& [from, to] : c.moved) std::filesystem::rename(dir_.File("old" + from), dir_.File("old" + to));
    for (const std::string& extension : c.newFiles) dir_.Write("old" + extension, current);
    Upgrade();
    // Had the run taken a new file for an old one, the 512 bytes of current would turn up under
    // .iup or .bup instead of the writer's bytes.
    EXPECT_EQ(Bytes(".dup"), old.data_);
    EXPECT_EQ(Bytes(".iup"), old.index_);
    EXPECT_EQ(Bytes(".bup"), old.blob_);
    auto cursor = Cursor(false);
    cursor->OpenCursor();
    EXPECT_EQ(Walk(*cursor, "ByName").size(), 3u);
    cursor->CloseCursor();
  }
}

TEST_F(TableUpgrade, PreconditionsAreCheckedBeforeAnyFileIsTouched) {
  WriteOld(k300);
  const std::string before = AllFiles();
  // The open-table check needs a table that can be opened, which an old one cannot, so it uses a
  // second table of the current version.
  CreatePeople();
  auto open = std::make_unique<TDataCursor>(*database_, false);
  open->SetTableName("people");
  open->OpenCursor();
  EXPECT_EQ(CodeOf([&] { open->UpgradeTable(false, false); }), KORVEX_TABLEOPEN);
  EXPECT_EQ(CodeOf([&] { Cursor(false)->UpgradeTable(false, false); }), KORVEX_NEEDEXCLACCESS);
  // Exclusive is set here, so the read-only mode is the one thing left to refuse.
  auto readOnly = Cursor(true);
  readOnly->Modes.ReadOnly = true;
  EXPECT_EQ(CodeOf([&] { readOnly->UpgradeTable(false, false); }), KORVEX_OSEACCES);
  EXPECT_EQ(AllFiles(), before);
}

TEST_F(TableUpgrade, AnOldTableWithoutIndexFileGetsTheDefaultPrimaryIndex) {
  WriteOld(k200);
  std::filesystem::remove(dir_.File("old.idx"));
  Upgrade();
  // Without an old index there is nothing to step aside, so no .iup may appear, and the new index
  // holds just the default primary order.
  EXPECT_FALSE(std::filesystem::exists(dir_.File("old.iup")));
  auto cursor = Cursor(false);
  cursor->OpenCursor();
  EXPECT_TRUE(cursor->HasDefaultPrimaryIndex());
  EXPECT_EQ(Walk(*cursor, "").size(), 3u);
}

TEST_F(TableUpgrade, ATableOfTheMemoryDatabaseWorksAmongItsFiles) {
  TDataDirectory& memory = session_->OpenDirectory("Memory", "", true, false, false);
  OldTableWriter writer(k200, 100);
  writer.Write(Rows());
  // The file object ends with each call, but the in-memory file stays in the engine's registry
  // under its full name, where the cursor finds it.
  const auto put = [&](const std::string& name, const std::string& bytes) {
    TEngineFile file(FileRegistryOf(engine_));
    file.SetFileName(memory.Directory() + name);
    file.InMemory = true;
    file.CreateNew();
    file.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  };
  put("old.dat", writer.data_);
  put("old.idx", writer.index_);
  put("old.blb", writer.blob_);
  {
    // The inner scope destroys the cursor before CloseDirectory takes away the database it refers
    // to.
    auto cursor = std::make_unique<TDataCursor>(memory, false);
    cursor->SetTableName("old");
    cursor->Modes.Exclusive = true;
    cursor->UpgradeTable(false, false);
    // UpgradeTable leaves the cursor closed, so the same one can drop exclusive mode and open the
    // upgraded table.
    cursor->Modes.Exclusive = false;
    cursor->OpenCursor();
    EXPECT_EQ(Walk(*cursor, "ByPrice").front(), "charlie/10000/9/0:/90:zzzzz");
  }
  // The old data stays among the in-memory files too, and the private folder on disk ends up
  // empty.
  EXPECT_TRUE(FileRegistryOf(engine_).FileExists(memory.Directory() + "old.dup", true));
  EXPECT_TRUE(WorkDirEmpty());
  session_->CloseDirectory(&memory);
}

TEST_F(TableUpgrade, AnEncryptedOldTableIsRefusedAndLeftAsItIs) {
  OldTableWriter writer(k300, 96);
  writer.Write(Rows());
  // This one byte is the only difference from the k300 table with 96-byte blocks that upgrades in
  // the first test.
  writer.data_[86] = 1;
  dir_.Write("old.dat", writer.data_);
  dir_.Write("old.idx", writer.index_);
  dir_.Write("old.blb", writer.blob_);
  const std::string before = AllFiles();
  EXPECT_EQ(CodeOf([&] { Upgrade(); }), KORVEX_OLDVERSION);
  TTableFileHeader header;
  std::string password;
  // Other old tables can at least be described by GetDataHeader before an upgrade; this one is
  // refused there with the same code.
  EXPECT_EQ(CodeOf([&] { Cursor(false)->GetDataHeader(header, password); }), KORVEX_OLDVERSION);
  EXPECT_EQ(AllFiles(), before);
  EXPECT_TRUE(WorkDirEmpty());
  // An old table still does not open.
  EXPECT_EQ(CodeOf([&] { Cursor(false)->OpenCursor(); }), KORVEX_OLDVERSION);
}

// ConvertOldLiteral is called directly, so no table is needed, just the format settings of the
// locale the text was written in.
TEST(OldLiterals, TextsOfTheTablesLocaleBecomeEngineLiterals) {
  TDataEngine engine;
  const TDataFormatSettings german = engine.GetLocaleFormatSettings(kGerman);
  // The field type decides what a text means. "1,5" becomes "1.5" for a float but stays as it is
  // for an integer, and "NOW" is a keyword for a timestamp but plain text for a string. Keywords
  // match in either case, a time without seconds gains none, and text that cannot be read, such as
  // "soon", is passed through without an error.
  struct {
    const char* text;
    uint8_t type;
    const char* expected;
  } cases[] = {{"DATE", kFieldDate, "CURRENT_DATE"},
               {"05.03.2024", kFieldDate, "2024-03-05"},
               {"1,5", kFieldFloat, "1.5"},
               {"12,25", kFieldBcd, "12.25"},
               {"time", kFieldTime, "CURRENT_TIME"},
               {"14:05:09", kFieldTime, "14:05:09"},
               {"NOW", kFieldTimestamp, "CURRENT_TIMESTAMP"},
               {"DATE", kFieldTimestamp, "CURRENT_DATE"},
               {"TIME", kFieldTimestamp, "CURRENT_TIME"},
               {"05.03.2024 14:05", kFieldTimestamp, "2024-03-05 14:05"},
               {"05.03.2024", kFieldTimestamp, "2024-03-05"},
               {"NOW", kFieldString, "NOW"},
               {"1,5", kFieldInteger, "1,5"},
               {"soon", kFieldDate, "soon"},
               {"", kFieldDate, ""}};
  for (const auto& c : cases)
    EXPECT_EQ(TDataCursor::ConvertOldLiteral(c.text, c.type, german), c.expected) << c.text << " " << int(c.type);
}

}  // namespace
}  // namespace korvex
