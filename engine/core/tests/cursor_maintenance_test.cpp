// Table maintenance through the cursor on real tables: delete and rename of
// closed tables, the file moves of table alteration and the swap of a
// rebuilt table, each also with a file operation refused at every step.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/data_cursor.h"
#include "engine/core/file_registry.h"
#include "engine/core/tests/cursor_core_fixture.h"
#include "engine/support/engine_error.h"
#include "platform/core/byte_codec.h"

namespace korvex {
namespace {

using testing::MakeField;
using testing::RaisedCode;

// The table "items": ID autoinc integer, NAME string(20), NOTES memo; the
// default primary index and "ByName" on NAME.
constexpr int kId = 1;
constexpr int kName = 2;
constexpr int kNotes = 3;

TDataCursor::TTableCreation ItemsCreation() {
  TDataCursor::TTableCreation creation;
  creation.Fields = {MakeField(1, "ID", kFieldInteger, kSubtypeAutoInc, 0, 0, 0),
                     MakeField(2, "NAME", kFieldString, 0, 20, 0, 0),
                     MakeField(3, "NOTES", kFieldBlob, kSubtypeMemo, 0, 0, 0)};
  creation.Indexes[1].SetName("ByName");
  creation.Indexes[1].SetFieldNumber(0, kName);
  creation.SecondaryIndexCount = 1;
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
  friend bool operator==(const Item&, const Item&) = default;
};

std::ostream& operator<<(std::ostream& out, const Item& item) {
  return out << item.recordId << "/" << item.id << "/" << item.name << "/" << item.notes.size();
}

void AppendItem(TDataCursor& cursor, const std::string& name, const std::string& notes) {
  std::vector<uint8_t> record(cursor.RecordSize(), 0);
  cursor.InitRecord(record.data());
  cursor.SetFieldValue(kName, record.data(), reinterpret_cast<const uint8_t*>(name.c_str()), false, false);
  if (!notes.empty()) {
    uint32_t size = 0;
    cursor.OpenBlob(kNotes, record.data(), TDataCursor::kBlobModeWrite, false, true, size);
    cursor.PutBlob(kNotes, record.data(), 0, reinterpret_cast<const uint8_t*>(notes.data()),
                   static_cast<uint32_t>(notes.size()), false);
  }
  cursor.AppendRecord(record.data(), true, true, false, false, false);
}

Item ItemOf(TDataCursor& cursor, std::vector<uint8_t>& record) {
  Item item;
  item.recordId = TDataCursor::GetRecordID(record.data());
  uint8_t value[32] = {};
  bool isNull = false;
  cursor.GetFieldValue(kId, record.data(), value, isNull);
  item.id = isNull ? 0 : static_cast<int32_t>(varnis::platform::DecodeFixed32(value));
  std::memset(value, 0, sizeof value);
  cursor.GetFieldValue(kName, record.data(), value, isNull);
  item.name = reinterpret_cast<const char*>(value);
  cursor.GetFieldValue(kNotes, record.data(), value, isNull);
  if (!isNull) {
    uint32_t size = 0;
    cursor.OpenBlob(kNotes, record.data(), TDataCursor::kBlobModeRead, false, false, size);
    item.notes.assign(size, '\0');
    uint32_t got = 0;
    cursor.GetBlob(kNotes, record.data(), 0, reinterpret_cast<uint8_t*>(item.notes.data()), size, got, false);
    cursor.FreeBlob(kNotes, record.data(), false);
  }
  return item;
}

// Every record the cursor shows, in its order.
std::vector<Item> ReadItems(TDataCursor& cursor) {
  std::vector<Item> items;
  std::vector<uint8_t> record(cursor.RecordSize(), 0);
  cursor.SetToBegin();
  while (cursor.GetNextRecord(record.data()) == 0) items.push_back(ItemOf(cursor, record));
  return items;
}

std::string Notes(int i) { return std::string(static_cast<size_t>(40 + 37 * i), static_cast<char>('a' + i % 26)); }

class MaintenanceFixture : public testing::CursorFixture {
 protected:
  std::unique_ptr<TDataCursor> Closed(std::string_view name = "items", TDataDirectory* database = nullptr) {
    auto cursor = std::make_unique<TDataCursor>(database != nullptr ? *database : *database_, false);
    cursor->SetTableName(name);
    return cursor;
  }
  std::unique_ptr<TDataCursor> Open(std::string_view name = "items", bool exclusive = false) {
    auto cursor = Closed(name);
    cursor->Modes.Exclusive = exclusive;
    cursor->OpenCursor();
    return cursor;
  }
  // The items table with `count` records (names in reverse order of entry).
  void CreateItems(int count, std::string_view name = "items") {
    auto creator = Closed(name);
    creator->Modes.Exclusive = true;
    TDataCursor::TTableCreation creation = ItemsCreation();
    creation.LeaveOpen = true;
    creator->CreateTable(creation);
    for (int i = 1; i <= count; ++i) AppendItem(*creator, "N" + std::to_string(100 - i), Notes(i));
  }
  std::vector<Item> ItemsOf(std::string_view name = "items") {
    auto cursor = Open(name);
    return ReadItems(*cursor);
  }
  bool FileThere(const std::string& name) { return FileRegistryOf(engine_).FileExists(dir_.File(name), false); }
  TFileRegistry& Files() { return FileRegistryOf(engine_); }
};

class CursorDeleteRename : public MaintenanceFixture {};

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
  Closed()->RenameTable("moved");
  for (const char* name : {"items.dat", "items.idx", "items.blb"}) EXPECT_FALSE(FileThere(name)) << name;
  EXPECT_EQ(ItemsOf("moved"), before);

  Closed("moved")->DeleteTable();
  for (const char* name : {"moved.dat", "moved.idx", "moved.blb"}) EXPECT_FALSE(FileThere(name)) << name;
  EXPECT_FALSE(database_->TableExists("moved", false, false));
}

TEST_F(CursorDeleteRename, AnEncryptedTableNeedsItsPassword) {
  auto creator = Closed();
  creator->Modes.Exclusive = true;
  TDataCursor::TTableCreation creation = ItemsCreation();
  creation.Encrypted = true;
  creation.Password = "geheim";
  creator->CreateTable(creation);

  TDataSession& other = engine_.CreateSession();
  TDataDirectory& database = other.OpenDirectory("db2", dir_.path(), true, false, false);
  int asked = 0;
  other.SetOnPassword([&](TDataSession&) { return ++asked < 0; });
  {
    auto cursor = Closed("items", &database);
    EXPECT_EQ(RaisedCode([&] { cursor->RenameTable("other"); }), KORVEX_NOTSUFFTABLERIGHTS);
    EXPECT_EQ(RaisedCode([&] { cursor->DeleteTable(); }), KORVEX_NOTSUFFTABLERIGHTS);
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(FileThere("items.dat"));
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
    for (int step = 1;; ++step) {
      Files().FailNthFileChangeForTests(step);
      const uint16_t code = RaisedCode(c.move);
      Files().FailNthFileChangeForTests(0);
      if (code == 0) break;
      ASSERT_EQ(code, KORVEX_OSEACCES) << c.name << " step " << step;
      for (const std::string& moved : c.movedFiles) EXPECT_FALSE(FileThere(moved)) << c.name << step << moved;
      ASSERT_EQ(ItemsOf(), before) << c.name << " step " << step;
    }
    for (const std::string& moved : c.movedFiles) EXPECT_TRUE(FileThere(moved)) << c.name << moved;
    EXPECT_FALSE(FileThere("items.dat")) << c.name;
    // Back for the next case.
    std::filesystem::rename(dir_.File(c.movedFiles[0]), dir_.File("items.dat"));
    std::filesystem::rename(dir_.File(c.movedFiles[1]), dir_.File("items.idx"));
    std::filesystem::rename(dir_.File(c.movedFiles[2]), dir_.File("items.blb"));
  }
  session_->CloseDirectory(&other);
}

TEST_F(CursorAlteration, IndexFileBackupEmptyAndRestore) {
  CreateItems(5);
  auto cursor = Open("items", true);
  const std::string index = varnis::testing::ReadFileBytes(dir_.File("items.idx"));
  cursor->BackupIndexFile(*database_);
  EXPECT_TRUE(varnis::testing::ReadFileBytes(dir_.File("items.ibk")) == index);
  cursor->EmptyIndexFile();
  EXPECT_LT(varnis::testing::ReadFileBytes(dir_.File("items.idx")).size(), index.size());
  cursor->RestoreIndexFile(*database_, false, true);
  EXPECT_TRUE(varnis::testing::ReadFileBytes(dir_.File("items.idx")) == index);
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
      CreateItems(5, "work");
      const std::vector<Item> fresh = ItemsOf("work");
      Files().FailNthFileChangeForTests(step);
      const uint16_t code = RaisedCode([&] { Closed()->ReplaceTableFiles(*database_, "work", keepBackup); });
      Files().FailNthFileChangeForTests(0);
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
        break;
      }
      ASSERT_EQ(now, old) << "keep " << keepBackup << " step " << step;
      ASSERT_EQ(ItemsOf("work"), fresh) << step;
      Closed("work")->DeleteTable();
    }
    if (keepBackup) {
      // The backups are the old table.
      Closed()->DeleteTable();
      for (const auto& [from, to] : {std::pair{"items.dbk", "items.dat"}, {"items.ibk", "items.idx"},
                                     {"items.bbk", "items.blb"}})
        std::filesystem::rename(dir_.File(from), dir_.File(to));
      EXPECT_EQ(ItemsOf(), old);
    }
    Closed()->DeleteTable();
  }
}

}  // namespace
}  // namespace korvex
