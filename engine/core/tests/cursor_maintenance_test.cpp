// Table maintenance through the cursor on real tables: delete and rename of
// closed tables, the file moves of table alteration and the swap of a
// rebuilt table, each also with a file operation refused at every step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/data_cursor.h"
#include "engine/core/file_registry.h"
#include "engine/core/tests/cursor_core_fixture.h"
#include "engine/expr/exp_parser.h"
#include "engine/support/engine_error.h"
#include "platform/core/byte_codec.h"
#include "platform/testing/test_env.h"

namespace korvex {
namespace {

using testing::MakeField;
using testing::RaisedCode;

// The table "items": ID autoinc integer, NAME string(20), NOTES memo; the
// default primary index and "ByName" on NAME.
constexpr int kId = 1;
// Field numbers count from 1, while FieldDescs() is indexed from 0: field 4 of a copied table is
// FieldDescs()[3].
constexpr int kName = 2;
constexpr int kNotes = 3;

// Index slot 0 is left as TTableCreation has it, which gives the primary index on the RecordID
// that the copy test finds there. The text index over NAME has its own slot, so
// SecondaryIndexCount stays 1 for ByName alone.
TDataCursor::TTableCreation ItemsCreation() {
  TDataCursor::TTableCreation creation;
  creation.Fields = {MakeField(1, "ID", kFieldInteger, kSubtypeAutoInc, 0, 0, 0),
                     MakeField(2, "NAME", kFieldString, 0, 20, 0, 0),
                     MakeField(3, "NOTES", kFieldBlob, kSubtypeMemo, 0, 0, 0)};
  creation.Indexes[1].SetName("ByName");
  creation.Indexes[1].SetFieldNumber(0, kName);
  creation.SecondaryIndexCount = 1;
  creation.Indexes[kTextIndexNumber] = TIndexDesc::DefaultTextIndex();
  creation.Indexes[kTextIndexNumber].SetFieldCount(1);
  creation.Indexes[kTextIndexNumber].SetFieldNumber(0, kName);
  // The shortest note CreateItems writes has 77 bytes, so with 64-byte blocks each of its notes
  // needs more than one block.
  creation.BlobBlockSize = 64;
  creation.IndexPageSize = 1024;
  return creation;
}

// One record as the tests compare them.
struct Item {
  int32_t recordId = 0;
  int32_t id = 0;
  std::string name;
  std::string notes;
  // All four members count: a lost memo, a changed RecordID or a renumbered ID each makes two
  // items differ.
  friend bool operator==(const Item&, const Item&) = default;
};

// Prints the length of the notes in place of their text, so two items that differ only in the
// content of their notes look alike in a failure message.
std::ostream& operator<<(std::ostream& out, const Item& item) {
  return out << item.recordId << "/" << item.id << "/" << item.name << "/" << item.notes.size();
}

// ID is not set here: the auto-increment field gets its value on append. Empty notes leave the
// memo null, which ItemOf reads back as an empty string.
void AppendItem(TDataCursor& cursor, const std::string& name, const std::string& notes) {
  std::vector<uint8_t> record(cursor.RecordSize(), 0);
  cursor.InitRecord(record.data());
  cursor.SetFieldValue(kName, record.data(), reinterpret_cast<const uint8_t*>(name.c_str()), false, false);
  if (!notes.empty()) {
    uint32_t size = 0;
    // The blob is opened and filled through the record buffer before the append, so the new record
    // already carries its memo.
    cursor.OpenBlob(kNotes, record.data(), TDataCursor::kBlobModeWrite, false, true, size);
    cursor.PutBlob(kNotes, record.data(), 0, reinterpret_cast<const uint8_t*>(notes.data()),
                   static_cast<uint32_t>(notes.size()), false);
  }
  cursor.AppendRecord(record.data(), true, true, false, false, false);
}

// The buffer must hold a record this cursor has just delivered, since the memo is opened through
// it.
Item ItemOf(TDataCursor& cursor, std::vector<uint8_t>& record) {
  Item item;
  item.recordId = TDataCursor::GetRecordID(record.data());
  uint8_t value[32] = {};
  bool isNull = false;
  cursor.GetFieldValue(kId, record.data(), value, isNull);
  item.id = isNull ? 0 : static_cast<int32_t>(varnis::platform::DecodeFixed32(value));
  // Clears the ID's bytes before the name is read. The name has at most 20 characters in a buffer
  // of 32, so a zero always ends the C string below.
  std::memset(value, 0, sizeof value);
  cursor.GetFieldValue(kName, record.data(), value, isNull);
  item.name = reinterpret_cast<const char*>(value);
  // Just the null flag matters here; the memo's content comes through the blob calls.
  cursor.GetFieldValue(kNotes, record.data(), value, isNull);
  if (!isNull) {
    uint32_t size = 0;
    // Opening the blob yields its size, which the string must have before GetBlob writes into it.
    // FreeBlob then ends what OpenBlob began, so that a walk over many records keeps no memo open.
    cursor.OpenBlob(kNotes, record.data(), TDataCursor::kBlobModeRead, false, false, size);
    item.notes.assign(size, '\0');
    uint32_t got = 0;
    cursor.GetBlob(kNotes, record.data(), 0, reinterpret_cast<uint8_t*>(item.notes.data()), size, got, false);
    cursor.FreeBlob(kNotes, record.data(), false);
  }
  return item;
}

// The items sorted by RecordID, as two tables of the same records compare.
std::vector<Item> ByRecordId(std::vector<Item> items) {
  // RecordIDs are unique within a table, so the sorted order does not depend on the order the
  // items came in.
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.recordId < b.recordId; });
  return items;
}

// Every record the cursor shows, in its order.
std::vector<Item> ReadItems(TDataCursor& cursor) {
  // The walk moves the cursor: it starts at the beginning wherever the cursor stood and leaves it
  // past the last record. An active filter or index decides what is seen and in which order.
  std::vector<Item> items;
  std::vector<uint8_t> record(cursor.RecordSize(), 0);
  cursor.SetToBegin();
  while (cursor.GetNextRecord(record.data()) == 0) items.push_back(ItemOf(cursor, record));
  return items;
}

// Length and letter both follow from i: Notes(1) is 77 times 'b', Notes(12) is 484 times 'm'. For
// a table filled by CreateItems a test can thus rebuild the expected notes from the ID alone.
std::string Notes(int i) { return std::string(static_cast<size_t>(40 + 37 * i), static_cast<char>('a' + i % 26)); }

// Closed() makes a cursor that merely knows its table, as delete, rename and optimise need it;
// Open() builds on it. Helpers that open a table for themselves let go of it when they return, so
// the next operation does not meet their cursor as another holder.
class MaintenanceFixture : public testing::CursorFixture {
 protected:
  std::unique_ptr<TDataCursor> Closed(std::string_view name = "items", TDataDirectory* database = nullptr) {
    auto cursor = std::make_unique<TDataCursor>(database != nullptr ? *database : *database_, false);
    cursor->SetTableName(name);
    return cursor;
  }
  std::unique_ptr<TDataCursor> Open(std::string_view name = "items", bool exclusive = false) {
    auto cursor = Closed(name);
    // The mode has to be set before OpenCursor, which opens the table by it.
    cursor->Modes.Exclusive = exclusive;
    cursor->OpenCursor();
    return cursor;
  }
  // The items table with `count` records (names in reverse order of entry).
  void CreateItems(int count, std::string_view name = "items") {
    auto creator = Closed(name);
    creator->Modes.Exclusive = true;
    TDataCursor::TTableCreation creation = ItemsCreation();
    // The table stays open after its creation, so the same cursor can append the records without
    // opening it again.
    creation.LeaveOpen = true;
    creator->CreateTable(creation);
    for (int i = 1; i <= count; ++i) AppendItem(*creator, "N" + std::to_string(100 - i), Notes(i));
  }
  // Opens a shared cursor of its own. After a refused file operation this also proves that the
  // table can be opened at all, and the open may finish a swap that was left half done.
  std::vector<Item> ItemsOf(std::string_view name = "items") {
    auto cursor = Open(name);
    return ReadItems(*cursor);
  }
  bool FileThere(const std::string& name) { return FileRegistryOf(engine_).FileExists(dir_.File(name), false); }
  TFileRegistry& Files() { return FileRegistryOf(engine_); }
};

class CursorDeleteRename : public MaintenanceFixture {};

// Three guards with three codes: the cursor itself is open, another cursor holds the table, or
// there is no such table. The records are compared afterwards to show that no refused call touched
// the files.
TEST_F(CursorDeleteRename, GuardsComeBeforeAnyFileChanges) {
  CreateItems(3);
  const std::vector<Item> before = ItemsOf();
  auto open = Open();
  struct {
    const char* name;
    std::function<void(TDataCursor&)> operation;
  } operations[] = {
      {"delete", [](TDataCursor& c) { c.DeleteTable(); }},
      {"rename", [](TDataCursor& c) { c.RenameTable("other"); }},
  };
  for (const auto& op : operations) {
    EXPECT_EQ(RaisedCode([&] { op.operation(*open); }), KORVEX_TABLEOPEN) << op.name;
    // Another cursor holds the table open.
    EXPECT_EQ(RaisedCode([&] { op.operation(*Closed()); }), KORVEX_OSEACCES) << op.name;
    EXPECT_EQ(RaisedCode([&] { op.operation(*Closed("missing")); }), KORVEX_OSENOENT) << op.name;
  }
  open.reset();
  EXPECT_EQ(ItemsOf(), before);
  EXPECT_FALSE(FileThere("other.dat"));
}

TEST_F(CursorDeleteRename, DeleteRemovesAllThreeFilesAndRenameMovesThem) {
  CreateItems(4);
  const std::vector<Item> before = ItemsOf();
  // The temporary cursor is gone at the end of the statement, so nothing holds the table when its
  // files are looked at.
  Closed()->RenameTable("moved");
  for (const char* name : {"items.dat", "items.idx", "items.blb"}) EXPECT_FALSE(FileThere(name)) << name;
  EXPECT_EQ(ItemsOf("moved"), before);

  Closed("moved")->DeleteTable();
  for (const char* name : {"moved.dat", "moved.idx", "moved.blb"}) EXPECT_FALSE(FileThere(name)) << name;
  EXPECT_FALSE(database_->TableExists("moved", false, false));
}

// Works through a second session that was never given the password. Both operations must be
// refused until AddPassword supplies it.
TEST_F(CursorDeleteRename, AnEncryptedTableNeedsItsPassword) {
  auto creator = Closed();
  creator->Modes.Exclusive = true;
  TDataCursor::TTableCreation creation = ItemsCreation();
  creation.Encrypted = true;
  creation.Password = "geheim";
  creator->CreateTable(creation);

  TDataSession& other = engine_.CreateSession();
  // The same folder as the first session's database, so both sessions mean the same files.
  TDataDirectory& database = other.OpenDirectory("db2", dir_.path(), true, false, false);
  int asked = 0;
  // The handler counts the request and declines it: asked becomes 1, then 2, and neither is below
  // 0.
  other.SetOnPassword([&](TDataSession&) { return ++asked < 0; });
  {
    auto cursor = Closed("items", &database);
    EXPECT_EQ(RaisedCode([&] { cursor->RenameTable("other"); }), KORVEX_NOTSUFFTABLERIGHTS);
    EXPECT_EQ(RaisedCode([&] { cursor->DeleteTable(); }), KORVEX_NOTSUFFTABLERIGHTS);
    // One question for each refused operation: declining the first does not keep the second from
    // asking again.
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(FileThere("items.dat"));
    // The same cursor succeeds once the session knows the password, so the earlier refusals left
    // it usable.
    other.AddPassword("geheim");
    cursor->DeleteTable();
    EXPECT_FALSE(FileThere("items.dat"));
  }
  other.CloseDirectory(&database);
  engine_.FreeSession(&other);
}

class CursorAlteration : public MaintenanceFixture {};

// A move of the three files that is refused at its n-th file operation
// leaves every file under its old name; a later try goes through.
TEST_F(CursorAlteration, FileMovesMoveAllFilesOrNone) {
  CreateItems(3);
  const std::vector<Item> before = ItemsOf();
  std::filesystem::create_directory(dir_.File("sub"));
  TDataDirectory& other = session_->OpenDirectory("db2", dir_.File("sub"), true, false, false);
  struct {
    const char* name;
    std::function<void()> move;
    std::vector<std::string> movedFiles;
  } cases[] = {
      {"to backup", [&] { Closed()->RenameToBackup(); }, {"items.dbk", "items.ibk", "items.bbk"}},
      {"to another database", [&] { Closed()->MoveTableFiles(other, "there"); },
       {"sub/there.dat", "sub/there.idx", "sub/there.blb"}},
  };
  for (auto& c : cases) {
    // The loop has no upper bound: it ends when step exceeds the number of file operations the
    // move makes, because then nothing is refused and the code is 0.
    for (int step = 1;; ++step) {
      Files().FailNthFileChangeForTests(step);
      const uint16_t code = RaisedCode(c.move);
      // Zero disarms the refusal. Without it the file operations of the checks below could be the
      // ones refused.
      Files().FailNthFileChangeForTests(0);
      if (code == 0) break;
      ASSERT_EQ(code, KORVEX_OSEACCES) << c.name << " step " << step;
      for (const std::string& moved : c.movedFiles) EXPECT_FALSE(FileThere(moved)) << c.name << step << moved;
      // An assertion that stops the test, since each further step starts from the files this one
      // left behind.
      ASSERT_EQ(ItemsOf(), before) << c.name << " step " << step;
    }
    for (const std::string& moved : c.movedFiles) EXPECT_TRUE(FileThere(moved)) << c.name << moved;
    EXPECT_FALSE(FileThere("items.dat")) << c.name;
    // Back for the next case.
    std::filesystem::rename(dir_.File(c.movedFiles[0]), dir_.File("items.dat"));
    // Relies on movedFiles being listed in the order data, index, blobs.
    std::filesystem::rename(dir_.File(c.movedFiles[1]), dir_.File("items.idx"));
    std::filesystem::rename(dir_.File(c.movedFiles[2]), dir_.File("items.blb"));
  }
  session_->CloseDirectory(&other);
}

TEST_F(CursorAlteration, IndexFileBackupEmptyAndRestore) {
  CreateItems(5);
  auto cursor = Open("items", true);
  // The bytes are taken before the backup, as the yardstick for both the backup file and the
  // restored index.
  const std::string index = varnis::testing::ReadFileBytes(dir_.File("items.idx"));
  cursor->BackupIndexFile(*database_);
  EXPECT_TRUE(varnis::testing::ReadFileBytes(dir_.File("items.ibk")) == index);
  cursor->EmptyIndexFile();
  // Emptying must shrink the file; otherwise the comparison after the restore would prove nothing.
  EXPECT_LT(varnis::testing::ReadFileBytes(dir_.File("items.idx")).size(), index.size());
  cursor->RestoreIndexFile(*database_, false, true);
  EXPECT_TRUE(varnis::testing::ReadFileBytes(dir_.File("items.idx")) == index);
  // The restore uses up the backup: with these arguments no .ibk file remains.
  EXPECT_FALSE(FileThere("items.ibk"));
}

// The swap of a rebuilt table, refused at each of its file operations in
// turn: afterwards the table opens with the old or the new records, never
// without, and the working table is either still there or in place.
TEST_F(CursorAlteration, ASwapRefusedAtAnyStepLeavesTheOldOrTheNewTable) {
  for (const bool keepBackup : {false, true}) {
    CreateItems(3);
    const std::vector<Item> old = ItemsOf();
    for (int step = 1;; ++step) {
      // The working table is built anew for each step, since the previous round deleted it after
      // its check.
      CreateItems(5, "work");
      const std::vector<Item> fresh = ItemsOf("work");
      Files().FailNthFileChangeForTests(step);
      const uint16_t code = RaisedCode([&] { Closed()->ReplaceTableFiles(*database_, "work", keepBackup); });
      Files().FailNthFileChangeForTests(0);
      // Reading opens the table, so this line fails the test if a refused swap left it unusable.
      // It comes before the code is looked at because both outcomes need the records.
      const std::vector<Item> now = ItemsOf();
      if (code == 0) {
        EXPECT_EQ(now, fresh);
        EXPECT_EQ(FileThere("items.dbk"), keepBackup);
        break;
      }
      ASSERT_EQ(code, KORVEX_OSEACCES) << step;
      if (now == fresh) {
        // Refused only when the backups were to go.
        EXPECT_FALSE(keepBackup) << step;
        // The old records are gone now, so a further step would have nothing to compare with.
        break;
      }
      ASSERT_EQ(now, old) << "keep " << keepBackup << " step " << step;
      // With the old table still in place, the working table must be complete as well: nothing of
      // the rebuilt data may be lost.
      ASSERT_EQ(ItemsOf("work"), fresh) << step;
      Closed("work")->DeleteTable();
    }
    if (keepBackup) {
      // The backups are the old table.
      Closed()->DeleteTable();
      // The new table was deleted just before, so the backups move to free names.
      for (const auto& [from, to] : {std::pair{"items.dbk", "items.dat"}, {"items.ibk", "items.idx"},
                                     {"items.bbk", "items.blb"}})
        std::filesystem::rename(dir_.File(from), dir_.File(to));
      EXPECT_EQ(ItemsOf(), old);
    }
    // The second round creates "items" again and must not find the table of the first.
    Closed()->DeleteTable();
  }
}

// Deletes the records of the cursor's table whose ID the predicate picks.
void DeleteItems(TDataCursor& cursor, const std::function<bool(int32_t id)>& pick) {
  std::vector<uint8_t> record(cursor.RecordSize(), 0);
  // The walk continues with GetNextRecord straight after a delete, so it relies on the cursor
  // going on to the deleted record's successor without skipping one.
  cursor.SetToBegin();
  while (cursor.GetNextRecord(record.data()) == 0) {
    if (pick(ItemOf(cursor, record).id)) cursor.DeleteRecord(record.data(), true);
  }
}

void NoteProgress(void* context, int32_t percent) { static_cast<std::vector<int32_t>*>(context)->push_back(percent); }

class CursorOptimize : public MaintenanceFixture {
 protected:
  // Twelve items; those with IDs divisible by three deleted (the last one
  // among them, so that the last auto-increment value lies above every ID).
  void CreateWithGaps() {
    CreateItems(12);
    auto cursor = Open();
    // IDs 3, 6, 9 and 12 go and eight records stay. The highest ID left is 11 while the last
    // auto-increment value is 12.
    DeleteItems(*cursor, [](int32_t id) { return id % 3 == 0; });
  }
  // OptimizeTable wants a cursor that is closed but set to exclusive access; GuardsComeFirst shows
  // the code raised when either is missing.
  std::unique_ptr<TDataCursor> Optimizer() {
    auto cursor = Closed();
    cursor->Modes.Exclusive = true;
    return cursor;
  }
  // Counts the slots of deleted records too: 12 after CreateWithGaps, although eight records are
  // visible.
  int32_t PhysicalSlots() { return Open()->GetPhysicalRecordCount(); }
};

TEST_F(CursorOptimize, GuardsComeFirst) {
  CreateItems(2);
  // Opened exclusively, so that being open is the sole reason for the refusal.
  auto open = Open("items", true);
  EXPECT_EQ(RaisedCode([&] { open->OptimizeTable("", false, false); }), KORVEX_TABLEOPEN);
  open.reset();
  auto shared = Closed();
  EXPECT_EQ(RaisedCode([&] { shared->OptimizeTable("", false, false); }), KORVEX_NEEDEXCLACCESS);
  auto readOnly = Optimizer();
  // Exclusive access alone is not enough: a read-only cursor may not rewrite the table.
  readOnly->Modes.ReadOnly = true;
  EXPECT_EQ(RaisedCode([&] { readOnly->OptimizeTable("", false, false); }), KORVEX_OSEACCES);
  EXPECT_EQ(RaisedCode([&] { Optimizer()->OptimizeTable("NoSuchIndex", false, false); }), KORVEX_INVALIDINDEXNAME);
  EXPECT_EQ(ItemsOf().size(), 2u);
}

TEST_F(CursorOptimize, RewritesInIndexOrderWithoutDeletedRecordsKeepingIdsBlobsAndCounters) {
  for (const bool noBackup : {false, true}) {
    CreateWithGaps();
    // Optimising changes the physical order but keeps the RecordIDs, so they serve as the common
    // order for before and after.
    const std::vector<Item> before = ByRecordId(ItemsOf());
    ASSERT_EQ(before.size(), 8u);
    int32_t lastAutoInc = 0, lastRecordId = 0;
    {
      auto cursor = Open();
      lastAutoInc = cursor->GetLastAutoInc();
      lastRecordId = cursor->GetLastRecordID();
    }
    ASSERT_EQ(lastAutoInc, 12);
    ASSERT_EQ(PhysicalSlots(), 12);

    auto optimizer = Optimizer();
    // 100 comes when the new table is in place.
    struct Seen {
      std::vector<int32_t> percents;
      std::vector<std::string> tablesAt100;
      TDataDirectory* database;
    } seen{{}, {}, database_};
    std::vector<int32_t>& progress = seen.percents;
    // The lambda captures nothing and reaches its state through the context pointer, so seen must
    // live until OptimizeTable returns.
    optimizer->SetProgressCallback(&seen, [](void* context, int32_t percent) {
      auto& s = *static_cast<Seen*>(context);
      s.percents.push_back(percent);
      if (percent == 100) s.database->GetTableNames(s.tablesAt100);
    });
    EXPECT_EQ(optimizer->OptimizeTable("ByName", noBackup, true), 8);
    EXPECT_FALSE(optimizer->IsOpen());

    EXPECT_EQ(ByRecordId(ItemsOf()), before);
    auto cursor = Open();
    EXPECT_EQ(cursor->GetPhysicalRecordCount(), 8);
    // Both counters must be carried over, not worked out from the records: the highest remaining
    // ID is 11, yet the last value stays 12.
    EXPECT_EQ(cursor->GetLastAutoInc(), lastAutoInc);
    EXPECT_EQ(cursor->GetLastRecordID(), lastRecordId);
    // The slots follow the names now.
    cursor->SetActiveIndex(kNoIndexNumber);
    const std::vector<Item> physical = ReadItems(*cursor);
    // Entry order was N99 down to N89; after the rewrite by ByName the slots run from N89 up to
    // N99. All names have two digits, so comparing text equals comparing numbers.
    EXPECT_TRUE(std::is_sorted(physical.begin(), physical.end(),
                               [](const Item& a, const Item& b) { return a.name < b.name; }));
    // A new record continues the counters.
    AppendItem(*cursor, "new", "");
    // 12 + 1. A counter rebuilt from the highest remaining ID would give 12 again.
    EXPECT_EQ(cursor->GetLastAutoInc(), 13);
    cursor.reset();

    for (const char* backup : {"items.dbk", "items.ibk", "items.bbk"}) {
      EXPECT_EQ(FileThere(backup), !noBackup);
      // Removed so that the round without backups does not find those of the first. Removing a
      // file that is not there is no error.
      std::filesystem::remove(dir_.File(backup));
    }
    // Reported in the session's steps (20 steps: every 5 %), 100 last.
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100);
    EXPECT_EQ(seen.tablesAt100, std::vector<std::string>{"items"});
    for (size_t i = 1; i < progress.size(); ++i) EXPECT_GE(progress[i] - progress[i - 1], 5) << i;
    Closed()->DeleteTable();
  }
}

TEST_F(CursorOptimize, WithoutBackupTheBackupsOfAnEarlierRunStay) {
  CreateWithGaps();
  ASSERT_EQ(Optimizer()->OptimizeTable("", /*noBackup=*/false, false), 8);
  std::map<std::string, std::string> backups;
  for (const char* backup : {"items.dbk", "items.ibk", "items.bbk"})
    backups[backup] = varnis::testing::ReadFileBytes(dir_.File(backup));
  // The temporary cursor lives to the end of this statement and is then closed, which frees the
  // table for the exclusive optimise on the next line.
  DeleteItems(*Open(), [](int32_t id) { return id == 1; });
  ASSERT_EQ(Optimizer()->OptimizeTable("", /*noBackup=*/true, false), 7);
  for (const auto& [backup, bytes] : backups)
    EXPECT_TRUE(varnis::testing::ReadFileBytes(dir_.File(backup)) == bytes) << backup;
  std::vector<std::string> tables;
  database_->GetTableNames(tables);
  // Backup files must not be listed as tables.
  EXPECT_EQ(tables, std::vector<std::string>{"items"});
}

// Every file operation of an optimise refused in turn: each time the table
// opens with all its records (old or new files), no working table stays,
// and the cursor and the table end closed.
TEST_F(CursorOptimize, AFailureAtAnyStepLeavesALoadableTableWithAllRecords) {
  for (const bool noBackup : {false, true}) {
    CreateWithGaps();
    const std::vector<Item> before = ByRecordId(ItemsOf());
    int failures = 0;
    // Steps 1 to 6 are refused and raise; step 7 is the first that returns 0 and ends the loop.
    for (int step = 1;; ++step) {
      auto optimizer = Optimizer();
      Files().FailNthFileChangeForTests(step);
      const uint16_t code = RaisedCode([&] { optimizer->OptimizeTable("ByName", noBackup, false); });
      Files().FailNthFileChangeForTests(0);
      EXPECT_FALSE(optimizer->IsOpen()) << step;
      // The exception must not leave the table open, or the next run could not get it exclusively.
      for (const auto& table : database_->Tables()) EXPECT_EQ(table->OpenCount(), 0) << step;
      // This open comes before the folder is listed, because it may still finish the swap and so
      // change which files exist.
      ASSERT_EQ(ByRecordId(ItemsOf()), before) << "no backup " << noBackup << " step " << step;
      std::vector<std::string> tables;
      database_->GetTableNames(tables);
      // Old files that could not be deleted stay under their own name.
      if (!(noBackup && code != 0)) EXPECT_EQ(tables, std::vector<std::string>{"items"}) << step;
      // Each run starts with the table's files only, so that the steps do
      // not shift.
      for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
        if (entry.path().stem() != "items" || entry.path().extension().string().back() == 'k')
          std::filesystem::remove(entry.path());
      // Placed after the clean-up, so the backups of the successful run are gone too before the
      // next round.
      if (code == 0) break;
      ASSERT_EQ(code, KORVEX_OSEACCES) << step;
      ++failures;
    }
    // Three renames away and three in. A delete of an old file that fails
    // once the new table stands is left to the next open, which finishes
    // the swap (ItemsOf above).
    EXPECT_EQ(failures, 6);
    Closed()->DeleteTable();
  }
}

TEST_F(CursorOptimize, ATableUnderTheWorkingTablesNameIsLeftAlone) {
  CreateItems(3);
  // Asks for the working table's name in advance, so that a table with records can occupy it
  // before the optimise starts.
  const std::string taken = TableKey(database_->GetTempTableName(), engine_.TableDataExtension);
  CreateItems(2, taken);
  EXPECT_EQ(Optimizer()->OptimizeTable("", true, false), 3);
  // Two records as before: the optimise neither overwrote the table under that name nor deleted it
  // afterwards.
  EXPECT_EQ(ItemsOf(taken).size(), 2u);
  EXPECT_EQ(ItemsOf().size(), 3u);
}

// An encrypted table stays encrypted with its password; a table of the
// in-memory database is rebuilt among the in-memory files.
TEST_F(CursorOptimize, EncryptedAndInMemoryTables) {
  TDataDirectory& memory = session_->OpenDirectory("Memory", "", false, false, false);
  struct {
    const char* name;
    TDataDirectory* database;
    std::string password;
  } cases[] = {{"on disk, encrypted", database_, "geheim"}, {"in memory", &memory, ""}};
  for (const auto& c : cases) {
    auto creator = Closed("items", c.database);
    creator->Modes.Exclusive = true;
    TDataCursor::TTableCreation creation = ItemsCreation();
    // The password doubles as the switch: an empty one means a table without encryption.
    creation.Encrypted = !c.password.empty();
    creation.Password = c.password;
    creation.LeaveOpen = true;
    creator->CreateTable(creation);
    for (int i = 1; i <= 5; ++i) AppendItem(*creator, "N" + std::to_string(10 - i), Notes(i));
    const std::vector<Item> before = ByRecordId(ReadItems(*creator));
    // The creating cursor still holds the table exclusively and has to let go before the optimiser
    // can open it.
    creator->CloseCursor();

    auto optimizer = Closed("items", c.database);
    optimizer->Modes.Exclusive = true;
    EXPECT_EQ(optimizer->OptimizeTable("", true, false), 5) << c.name;
    auto cursor = Closed("items", c.database);
    cursor->OpenCursor();
    EXPECT_EQ(ByRecordId(ReadItems(*cursor)), before) << c.name;
    EXPECT_EQ(cursor->Table().IsEncrypted(), !c.password.empty()) << c.name;
    std::vector<std::string> tables;
    c.database->GetTableNames(tables);
    EXPECT_EQ(tables, std::vector<std::string>{"items"}) << c.name;
  }
  session_->CloseDirectory(&memory);
}

class CursorCopy : public MaintenanceFixture {};

TEST_F(CursorCopy, WhatTheCursorShowsWithAndWithoutIndexes) {
  CreateItems(10);
  std::filesystem::create_directory(dir_.File("sub"));
  auto cursor = Open();
  // Of the names N99 to N90 the filter keeps N99 to N95, that is IDs 1 to 5.
  TFilter* filter = cursor->AddFilter(nullptr, "NAME >= 'N95'", nullptr, false, nullptr, false, false, false, false);
  cursor->ActivateFilter(filter);
  const std::vector<Item> shown = ByRecordId(ReadItems(*cursor));
  ASSERT_EQ(shown.size(), 5u);
  const size_t databases = session_->Directories().size();
  struct {
    const char* database;
    bool copyIndexes;
  } cases[] = {{"", true}, {"", false}, {"Memory", true}};
  for (const auto& c : cases) {
    // The second case copies to the same name in the same database as the first, so it also
    // replaces an existing table.
    cursor->CopyTable(c.database, "copy", false, c.copyIndexes);
    // A database the copy opens for itself must be closed again, here the in-memory one.
    EXPECT_EQ(session_->Directories().size(), databases) << c.database;
    const bool own = std::string_view(c.database).empty();
    // Opened again after the copy closed it: the in-memory tables outlast the directory that made
    // them.
    TDataDirectory& target = own ? *database_ : session_->OpenDirectory(c.database, "", false, false, false);
    {
      auto copy = Closed("copy", &target);
      copy->OpenCursor();
      EXPECT_EQ(ByRecordId(ReadItems(*copy)), shown) << c.database;
      // The counter comes from the source: 10, although the highest ID copied is 5.
      EXPECT_EQ(copy->GetLastAutoInc(), 10);
      EXPECT_EQ(copy->GetSecondaryIndexCount(), c.copyIndexes ? 1 : 0);
      // The primary index on the RecordID is there even when no indexes are copied.
      EXPECT_EQ(copy->GetIndexDesc(0).FieldNumber(0), kRecordIdFieldNumber);
      EXPECT_EQ(copy->GetIndexDesc(kTextIndexNumber).FieldCount(), c.copyIndexes ? 1 : 0);
      if (c.copyIndexes) EXPECT_EQ(copy->GetIndexDesc(1).Name(), "ByName");
    }
    if (!own) session_->CloseDirectory(&target);
  }
  // The source cursor is still open on its filtered records.
  EXPECT_EQ(ReadItems(*cursor).size(), 5u);
  // Into a folder given by its path, replacing a table of that name there.
  cursor->CopyTable(dir_.File("sub") + "\\", "copy", false, true);
  // Without the trailing backslash the path means the same folder, so this call meets the copy
  // just made and replaces it.
  cursor->CopyTable(dir_.File("sub"), "copy", false, true);
  TDataDirectory& sub = session_->OpenDirectory("sub", dir_.File("sub"), false, false, false);
  {
    auto copy = Closed("copy", &sub);
    copy->OpenCursor();
    EXPECT_EQ(ByRecordId(ReadItems(*copy)), shown);
  }
  session_->CloseDirectory(&sub);
}

TEST_F(CursorCopy, AFailedCopyReleasesWhatItOpened) {
  CreateItems(3);
  CreateItems(1, "copy");
  auto cursor = Open();
  // The target's table is open elsewhere: the copy may not replace it.
  {
    auto holder = Open("copy");
    EXPECT_EQ(RaisedCode([&] { cursor->CopyTable("", "copy", false, true); }), KORVEX_OSEACCES);
  }
  // One reference is left, the fixture's own: the failed copy gave back the one it took on the
  // target database.
  EXPECT_EQ(database_->RefCount(), 1);
  // The folder "none" was never created, so the copy fails before any table is touched.
  EXPECT_EQ(RaisedCode([&] { cursor->CopyTable(dir_.File("none"), "copy", false, true); }), KORVEX_REMOTEINVDB);
  EXPECT_EQ(session_->Directories().size(), 1u);
  EXPECT_TRUE(cursor->IsOpen());
  EXPECT_EQ(ReadItems(*cursor).size(), 3u);
  // The refused copy must leave the target's one record in place.
  EXPECT_EQ(ItemsOf("copy").size(), 1u);
}

TEST_F(CursorCopy, HiddenColumnsStayBehindAndComputedFieldsBecomeStored) {
  CreateItems(4);
  auto cursor = Open();
  // Parses and verifies an expression against this cursor's fields. NextToken must load the first
  // token before ParseExpression runs, and Verify must pass over the tree before it is handed on
  // as a computed field.
  const auto verified = [&](std::string_view text) {
    TExpressionParser& parser = cursor->ExpressionParser();
    parser.SetText(text, 1, 1);
    parser.NextToken();
    TExpTree tree = parser.ParseExpression(kFilterParseOptions);
    cursor->ExpressionVerifier().Verify(tree.get(), MakeConditions::kNo, AllowNull::kYes);
    return tree;
  };
  TFieldDesc label = MakeField(0, "LABEL", kFieldString, 0, 30, 31, 0);
  TFieldDesc work = MakeField(0, "WORK", kFieldInteger, 0, 0, 4, 0);
  // The flag byte in the descriptor is what hides WORK; LABEL stays visible, so the copy must hold
  // one and leave out the other.
  work.Bytes()[kFieldDescHiddenOffset] = 1;
  std::vector<TExpTree> trees;
  trees.push_back(verified("LOWER(NAME)"));
  trees.push_back(verified("ID * 2"));
  // The trees match the descriptors by position, LOWER(NAME) for LABEL and ID * 2 for WORK, and
  // the cursor takes ownership of them.
  cursor->AddComputedFields({label, work}, std::move(trees));
  cursor->CopyTable("", "copy", false, true);

  auto copy = Open("copy");
  // Three stored fields plus LABEL; a fifth would mean that WORK was copied.
  ASSERT_EQ(copy->FieldCount(), 4);
  const TFieldDesc& stored = copy->FieldDescs()[3];
  EXPECT_EQ(stored.Bytes()[kFieldDescComputedOffset], 0);
  EXPECT_FALSE(copy->HasComputedFields());
  std::vector<uint8_t> record(copy->RecordSize(), 0);
  copy->SetToBegin();
  int seen = 0;
  while (copy->GetNextRecord(record.data()) == 0) {
    const Item item = ItemOf(*copy, record);
    uint8_t value[32] = {};
    // Starts as true, so a call that left the flag untouched would fail the check below.
    bool isNull = true;
    copy->GetFieldValue(4, record.data(), value, isNull);
    std::string lower = item.name;
    // The cast to unsigned char is needed because tolower is undefined for negative values.
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_FALSE(isNull);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(value)), lower);
    EXPECT_EQ(item.notes, Notes(item.id));
    ++seen;
  }
  // Guards against an empty copy, for which the loop would check nothing.
  EXPECT_EQ(seen, 4);
}

class CursorEmpty : public MaintenanceFixture {};

TEST_F(CursorEmpty, RemovesEveryRecordAndKeepsTheTextIndexParameters) {
  CreateItems(6);
  {
    auto cursor = Open("items", true);
    TLocaleStringList stopWords;
    stopWords.Add("FOX");
    CharSet spaces;
    spaces.set(static_cast<unsigned char>('#'));
    // The include characters are passed back as they were, so the call changes just the stop words
    // and the space characters.
    cursor->SetTextIndexParams(stopWords, spaces, cursor->GetIncludeChars());
  }
  auto shared = Open();
  EXPECT_EQ(RaisedCode([&] { shared->EmptyTable(); }), KORVEX_NEEDEXCLACCESS);
  shared.reset();

  auto cursor = Open("items", true);
  // Unlike an optimise, emptying works on an open cursor and leaves it open: the same cursor reads
  // and appends right afterwards.
  cursor->EmptyTable();
  EXPECT_EQ(cursor->GetRecordCount(), 0);
  EXPECT_TRUE(cursor->Bof() && cursor->Eof());
  EXPECT_TRUE(ReadItems(*cursor).empty());
  AppendItem(*cursor, "again", Notes(1));
  cursor.reset();

  // A new cursor, so the stop words and space characters must come from the table's files and not
  // from the state of the old cursor.
  auto reopened = Open();
  ASSERT_EQ(reopened->GetStopWords().Count(), 1);
  EXPECT_EQ(reopened->GetStopWords()[0], "FOX");
  EXPECT_TRUE(reopened->GetSpaceChars().test(static_cast<unsigned char>('#')));
  const std::vector<Item> items = ReadItems(*reopened);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].notes, Notes(1));
  // One slot, not seven: emptying gave up the six old slots instead of marking their records as
  // deleted.
  EXPECT_EQ(reopened->GetPhysicalRecordCount(), 1);
}

}  // namespace
}  // namespace korvex
