// The upgrade of tables of the older file versions. The old files are made
// here by a writer of the old layouts of its own (header, field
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
#include "engine/support/bcd.h"
#include "platform/core/byte_codec.h"

namespace korvex {
namespace {

using testing::CodeOf;
using testing::CursorFixture;
using varnis::platform::DecodeFixed16;
using varnis::platform::EncodeFixed16;
using varnis::platform::EncodeFixed32;
using varnis::platform::EncodeFixed64;
using varnis::testing::ReadFileBytes;

using Lines = std::vector<std::string>;

constexpr uint8_t k100 = 0, k108 = 3, k200 = 4, k300 = 5;
constexpr uint32_t kGerman = 1031;

// ---- A writer of the old layouts ----------------------------------------------------------------

struct OldRow {
  uint8_t status;  // 0 in use, 1 deleted
  int32_t recordId;
  int32_t id;  // auto-increment
  std::string name;
  int64_t cents;
  int32_t reserved;  // the field named RecordID
  std::string notes;
  std::string data;
};

std::vector<OldRow> Rows() {
  std::string longNotes;
  while (longNotes.size() < 200) longNotes += "spring tide ";
  longNotes.resize(200);
  return {{0, 1, 10, "delta", 1250, 7, longNotes, "\x01\x02\x03"},
          {0, 2, 11, "Alpha", 375, 8, "short", ""},
          {1, 3, 12, "gone", 1, 9, "", ""},
          {0, 4, 13, "charlie", 10000, 9, "", std::string(90, 'z')}};
}

class OldTableWriter {
 public:
  // A block size that is no multiple of 8 makes the upgrade lay the BLOB
  // values out anew; any other keeps the blocks.
  OldTableWriter(uint8_t version, uint32_t blockSize) : v_(version), blockSize_(blockSize) {}

  void Write(const std::vector<OldRow>& rows) {
    descSize_ = v_ >= k108 ? 768 : 265;
    const size_t blobBytes = v_ >= k200 ? 8 : 4;
    const size_t bcdBytes = v_ >= k300 ? 34 : 8;
    // Old record: 9 head bytes, then the fields with a gap of two bytes
    // after the auto-increment value.
    idAt_ = 9;
    nameAt_ = 15;
    priceAt_ = nameAt_ + 22;
    reservedAt_ = priceAt_ + 1 + bcdBytes;
    notesAt_ = reservedAt_ + 5;
    dataAt_ = notesAt_ + 1 + blobBytes;
    stampAt_ = dataAt_ + 1 + blobBytes;
    dueAt_ = stampAt_ + 9;
    recordSize_ = dueAt_ + 5 + 3;

    // BLOB file first: the records point into it.
    blob_.assign(512, '\0');
    std::vector<std::array<uint32_t, 2>> refs;  // first block per BLOB field
    for (const OldRow& row : rows) refs.push_back({AddBlob(row.notes, Id(refs.size() + 1, 1)),
                                                   AddBlob(row.data, Id(refs.size() + 1, 2))});
    blob_[8] = static_cast<char>(v_);
    Put32(blob_, 13, Link(blockCount_ + 1));

    data_.assign(127, '\0');
    Put32(data_, 0, 7);
    Put32(data_, 4, blockSize_);
    data_[8] = static_cast<char>(v_);
    Put32(data_, 9, 3);  // the deleted record
    Put32(data_, 13, static_cast<uint32_t>(rows.size() + 1));
    Put32(data_, 17, static_cast<uint32_t>(rows.size()));
    Put16(data_, 21, recordSize_);
    Put16(data_, 23, 8);
    Put16(data_, 25, 2);
    EncodeFixed64(Bytes(data_, 27), 0x40E5F8A000000000ULL);
    Text(data_, 35, "Old stock");
    Put16(data_, 103, kGerman & 0xFFFF);
    Put16(data_, 107, 3);
    Put16(data_, 109, 1);
    if (v_ >= k200) Put32(data_, 112, static_cast<uint32_t>(2 * rows.size()));
    const bool oldTexts = v_ < k300;
    Field(1, "ID", kFieldInteger, kSubtypeAutoInc, 0, 0, idAt_, "");
    Field(2, "NAME", kFieldString, 0, 20, 0, nameAt_, "");
    Field(3, "PRICE", kFieldBcd, 0, 0, 2, priceAt_, "");
    Field(4, "RecordID", kFieldInteger, 0, 0, 0, reservedAt_, "");
    Field(5, "NOTES", kFieldBlob, kSubtypeMemo, 0, 0, notesAt_, "");
    Field(6, "DATA", kFieldBlob, 7, 0, 0, dataAt_, "");
    Field(7, "STAMP", kFieldTimestamp, 0, 0, 0, stampAt_, oldTexts ? "NOW" : "CURRENT_TIMESTAMP");
    Field(8, "DUE", kFieldDate, 0, 0, 0, dueAt_, oldTexts ? "05.03.2024" : "2024-03-05");
    for (size_t i = 0; i < rows.size(); ++i) Record(rows[i], refs[i], blobBytes);

    WriteIndex();
  }

  std::string data_, index_, blob_;

 private:
  static uint8_t* Bytes(std::string& s, size_t at) { return reinterpret_cast<uint8_t*>(s.data()) + at; }
  static void Put16(std::string& s, size_t at, uint32_t value) { EncodeFixed16(Bytes(s, at), static_cast<uint16_t>(value)); }
  static void Put32(std::string& s, size_t at, uint32_t value) { EncodeFixed32(Bytes(s, at), value); }
  static void Text(std::string& s, size_t at, const std::string& text) {
    s[at] = static_cast<char>(text.size());
    s.replace(at + 1, text.size(), text);
  }
  static uint32_t Id(size_t record, uint32_t k) { return static_cast<uint32_t>((record - 1) * 2 + k); }

  // A block number as the version links blocks: a byte offset before 3.00.
  uint32_t Link(uint32_t block) const { return v_ < k300 && block != 0 ? 512 + (block - 1) * blockSize_ : block; }

  uint32_t AddBlob(const std::string& value, uint32_t id) {
    if (value.empty()) return 0;
    const uint32_t area = blockSize_ - 18;
    const uint32_t blocks = static_cast<uint32_t>((value.size() + area - 1) / area);
    const uint32_t first = blockCount_ + 1;
    for (uint32_t i = 0; i < blocks; ++i) {
      std::string block(blockSize_, '\0');
      const uint32_t number = first + i;
      Put32(block, 0, i == 0 ? 0 : Link(number - 1));
      Put32(block, 4, i + 1 == blocks ? 0 : Link(number + 1));
      const std::string part = value.substr(i * area, area);
      Put16(block, 8, static_cast<uint32_t>(part.size()));
      if (i == 0) {
        if (v_ >= k200) Put32(block, 10, id);
        Put32(block, 14, static_cast<uint32_t>(value.size()));
      }
      block.replace(18, part.size(), part);
      blob_ += block;
    }
    blockCount_ += blocks;
    return first;
  }

  void Field(int16_t number, const std::string& name, uint8_t type, uint8_t subtype, uint8_t length,
             uint8_t scale, uint16_t offset, const std::string& defaultText) {
    std::string d(descSize_, '\0');
    const bool wide = descSize_ == 768;
    Put16(d, 0, static_cast<uint16_t>(number));
    Text(d, 2, name);
    Text(d, 33, "about " + name);
    d[84] = static_cast<char>(type);
    d[85] = static_cast<char>(subtype);
    d[86] = static_cast<char>(length);
    d[87] = static_cast<char>(scale);
    if (wide) d[89] = static_cast<char>(scale);
    Put16(d, wide ? 90 : 88, offset);
    d[wide ? 92 : 90] = number == 2 ? 1 : 0;
    if (v_ >= k200 && number == 2) d[93] = 2;
    Text(d, wide ? 196 : 194, defaultText);
    data_ += d;
  }

  void Record(const OldRow& row, const std::array<uint32_t, 2>& refs, size_t blobBytes) {
    std::string r(recordSize_, '\0');
    r[0] = static_cast<char>(row.status);
    Put32(r, 5, static_cast<uint32_t>(row.recordId));
    Put32(r, idAt_, static_cast<uint32_t>(row.id));
    r[nameAt_] = 1;
    r.replace(nameAt_ + 1, row.name.size(), row.name);
    r[priceAt_] = 1;
    if (v_ >= k300) {
      CurrencyToBCD(2, Bytes(r, priceAt_ + 1), row.cents * 100);
    } else {
      // The value's digits followed by one digit counting the decimals.
      EncodeFixed64(Bytes(r, priceAt_ + 1), static_cast<uint64_t>(row.cents * 10 + 2));
    }
    r[reservedAt_] = 1;
    Put32(r, reservedAt_ + 1, static_cast<uint32_t>(row.reserved));
    const size_t at[] = {notesAt_, dataAt_};
    for (int k = 0; k < 2; ++k) {
      if (refs[k] == 0) continue;
      r[at[k]] = 1;
      Put32(r, at[k] + 1, Link(refs[k]));
      if (blobBytes == 8) Put32(r, at[k] + 5, Id(static_cast<size_t>(row.recordId), k + 1));
    }
    data_ += r;
  }

  void WriteIndex() {
    const bool wide = v_ >= k108;
    const size_t size = wide ? 4096 : 2560;
    const size_t descSize = wide ? 120 : 76;
    index_.assign(size, '\0');
    Put32(index_, 0, 5);
    index_[8] = static_cast<char>(v_);
    index_[13] = 2;
    struct Def {
      std::string name;
      uint16_t keySize;
      bool descending, caseInsensitive, unique;
      int16_t field;
    };
    const Def defs[] = {{"", 5, false, false, true, 1},
                        {"ByName", 26, false, true, false, 2},
                        {"ByPrice", 13, true, false, false, 3}};
    for (size_t i = 0; i < 3; ++i) {
      const size_t at = 14 + i * descSize;
      const Def& def = defs[i];
      Text(index_, at, def.name);
      if (wide)
        Put16(index_, at + 31, def.keySize);
      else
        index_[at + 31] = static_cast<char>(def.keySize);
      const size_t flags = wide ? 33 : 32;
      index_[at + flags] = def.descending;
      index_[at + flags + 1] = def.caseInsensitive;
      index_[at + flags + 2] = def.unique;
      index_[at + (wide ? 37 : 35)] = 1;
      Put16(index_, at + (wide ? 54 : 36), static_cast<uint16_t>(def.field));
    }
    if (v_ == k300) {
      index_[3891] = 1;
      Put16(index_, 3908, 2);
      WriteTextParams();
    }
  }

  // The text-index parameters of a "3.00" table: 500 stop words, the space
  // characters " " and the include characters "_" as a run of values
  // (i32 count; i32 length and bytes per word and per character set) on
  // parameter pages, a value never crossing a page's end. The chain runs
  // over pages 3 and then 1, so its links must be renumbered.
  void WriteTextParams() {
    std::vector<std::string> values;
    const auto length = [](size_t n) {
      std::string bytes(4, '\0');
      EncodeFixed32(Bytes(bytes, 0), static_cast<uint32_t>(n));
      return bytes;
    };
    values.push_back(length(500));
    for (int i = 0; i < 500; ++i) {
      const std::string word = "word" + std::to_string(1000 + i);
      values.push_back(length(word.size()));
      values.push_back(word);
    }
    for (const std::string set : {" ", "_"}) {
      values.push_back(length(set.size()));
      values.push_back(set);
    }
    constexpr size_t kPage = 4096;
    constexpr size_t kHead = 13;
    std::vector<std::string> pages(1, std::string(kHead, '\0'));
    for (const std::string& value : values) {
      if (pages.back().size() + value.size() > kPage) pages.emplace_back(kHead, '\0');
      pages.back() += value;
    }
    ASSERT_EQ(pages.size(), 2u);
    const uint32_t numbers[] = {3, 1};
    index_.resize(4 * kPage, '\0');
    for (size_t k = 0; k < pages.size(); ++k) {
      std::string page = pages[k];
      page.resize(kPage, '\0');
      page[0] = 4;
      Put32(page, 7, k + 1 < pages.size() ? numbers[k + 1] : 0);
      index_.replace(numbers[k] * kPage, kPage, page);
    }
    Put32(index_, 3950, numbers[0]);
  }

  uint8_t v_;
  uint32_t blockSize_;
  size_t descSize_ = 0;
  uint16_t idAt_ = 0, nameAt_ = 0, priceAt_ = 0, reservedAt_ = 0, notesAt_ = 0, dataAt_ = 0, stampAt_ = 0,
           dueAt_ = 0, recordSize_ = 0;
  uint32_t blockCount_ = 0;
};

// ---- The tests ------------------------------------------------------------------------------------

void OnLog(void* context, const std::string& text) { static_cast<Lines*>(context)->push_back(text); }

class TableUpgrade : public CursorFixture {
 protected:
  TableUpgrade() {
    std::filesystem::create_directories(WorkDir());
    session_->SetPrivateDir(WorkDir());
  }

  std::string WorkDir() const { return dir_.File("work"); }
  bool WorkDirEmpty() const { return std::filesystem::is_empty(WorkDir()); }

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

  Lines Upgrade() {
    Lines lines;
    auto cursor = Cursor(true);
    cursor->SetLogCallback(&lines, OnLog);
    cursor->UpgradeTable(false, false);
    return lines;
  }

  // The files an earlier run left under the upgrade and backup names.
  void RemoveUpgradeFiles() const {
    for (const char* extension : {".dup", ".iup", ".bup", ".dbk", ".ibk", ".bbk"})
      std::filesystem::remove(dir_.File(std::string("old") + extension));
  }

  std::string Bytes(const std::string& extension) const { return ReadFileBytes(dir_.File("old" + extension)); }
  std::string AllFiles() const { return Bytes(".dat") + "|" + Bytes(".idx") + "|" + Bytes(".blb"); }

  // Walks the named index: "name/cents/_RecordID/notes size/data size" a row.
  static Lines Walk(TDataCursor& cursor, const std::string& indexName) {
    cursor.SetIndexName(indexName);
    cursor.SetToBegin();
    std::vector<uint8_t> record(cursor.RecordSize());
    Lines rows;
    const auto at = [&](int field) {
      return DecodeFixed16(cursor.GetFieldDesc(field).Bytes().data() + kFieldDescRecordOffsetOffset);
    };
    while (cursor.GetNextRecord(record.data()) == 0) {
      std::string row = std::string(reinterpret_cast<const char*>(record.data() + at(2) + 1)) + "/" +
                        std::to_string(BCDToCurrency(record.data() + at(3) + 1) / 100) + "/" +
                        std::to_string(varnis::platform::DecodeFixed32(record.data() + at(4) + 1));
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
  const std::string notes = Rows()[0].notes.substr(0, 5);
  const struct {
    uint8_t version;
    uint32_t blockSize;
  } cases[] = {{k100, 100}, {k108, 96}, {k200, 100}, {k300, 96}};
  for (const auto& [version, blockSize] : cases) {
    SCOPED_TRACE(TDataEngine::GetTableVersionText(version));
    const OldTableWriter old = WriteOld(version, blockSize);
    TTableFileHeader described;
    std::string password;
    Cursor(false)->GetDataHeader(described, password);
    EXPECT_EQ(described.Version(), kTableFileVersion);
    EXPECT_EQ(described.GetText(kDataDescriptionOffset, kDataDescriptionMax), "Old stock");
    EXPECT_EQ(described.GetU32(kDataLocaleOffset), kGerman);

    const Lines lines = Upgrade();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front().rfind("Upgrade of table old to version 4.00 started at ", 0), 0u);
    EXPECT_EQ(lines.back().rfind("Upgrade of table old to version 4.00 completed at ", 0), 0u);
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
    EXPECT_EQ(cursor->GetFieldDesc(4).Bytes()[kFieldDescNameOffset + 1], '_');
    EXPECT_EQ(cursor->GetFieldDesc(6).Subtype(), 0);
    const auto text = [&](int field, size_t at) {
      return DecodeShortText(cursor->GetFieldDesc(field).Bytes().data() + at, 100);
    };
    EXPECT_EQ(text(7, kFieldDescDefaultOffset), "CURRENT_TIMESTAMP");
    EXPECT_EQ(text(8, kFieldDescDefaultOffset), "2024-03-05");
    if (version == k300) {
      EXPECT_EQ(cursor->GetStopWords().Count(), 500);
      EXPECT_TRUE(cursor->GetIncludeChars().test('_'));
    }
    const std::string z = "90:zzzzz";
    EXPECT_EQ(Walk(*cursor, ""), (Lines{"delta/1250/7/200:" + notes + "/3:\x01\x02\x03", "Alpha/375/8/5:short/0:",
                                        "charlie/10000/9/0:/" + z}));
    EXPECT_EQ(Walk(*cursor, "ByName"), (Lines{"Alpha/375/8/5:short/0:", "charlie/10000/9/0:/" + z,
                                              "delta/1250/7/200:" + notes + "/3:\x01\x02\x03"}));
    EXPECT_EQ(Walk(*cursor, "ByPrice"), (Lines{"charlie/10000/9/0:/" + z,
                                               "delta/1250/7/200:" + notes + "/3:\x01\x02\x03",
                                               "Alpha/375/8/5:short/0:"}));
    cursor->CloseCursor();

    // A table at the current version is left alone.
    const std::string upgraded = AllFiles();
    EXPECT_EQ(Upgrade(), Lines{"old is already at the highest table version of 4.00, upgrade aborted"});
    EXPECT_EQ(AllFiles(), upgraded);
  }
}

TEST_F(TableUpgrade, AFailureAtAnyStepLeavesTheOldTableToUpgradeAgain) {
  struct Case {
    const char* name;
    UpgradeStep step;
    int fileChange;  // the n-th rename or delete refused
  };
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
  TFileRegistry& files = FileRegistryOf(engine_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const OldTableWriter old = WriteOld(k200);
    const std::string before = AllFiles();
    FailUpgradeAtStepForTests(c.step);
    files.FailNthFileChangeForTests(c.fileChange);
    EXPECT_NE(CodeOf([&] { Upgrade(); }), 0);
    FailUpgradeAtStepForTests(UpgradeStep::kNone);
    files.FailNthFileChangeForTests(0);
    EXPECT_EQ(AllFiles(), before);
    EXPECT_TRUE(WorkDirEmpty());
    const Lines lines = Upgrade();
    EXPECT_EQ(lines.back().rfind("Upgrade of table old to version 4.00 completed at ", 0), 0u);
    auto cursor = Cursor(false);
    cursor->OpenCursor();
    EXPECT_EQ(cursor->GetRecordCount(), 3);
    cursor->CloseCursor();
    RemoveUpgradeFiles();
  }
}

TEST_F(TableUpgrade, TheFilesOfAProcessThatDiedDuringTheRenamesArePutBack) {
  // The renames go index, BLOB, data: each old file steps aside, then its
  // new one moves in. A file of the current version stands for a new one.
  std::string current(512, '\0');
  current[8] = kTableFileVersion;
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> moved;  // from, to
    std::vector<std::string> newFiles;
  };
  const Case cases[] = {{"index aside", {{".idx", ".iup"}}, {}},
                        {"new index in", {{".idx", ".iup"}}, {".idx"}},
                        {"new BLOB in", {{".idx", ".iup"}, {".blb", ".bup"}}, {".idx", ".blb"}},
                        {"data aside", {{".idx", ".iup"}, {".blb", ".bup"}, {".dat", ".dup"}}, {".idx", ".blb"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RemoveUpgradeFiles();
    const OldTableWriter old = WriteOld(k108);
    for (const auto& [from, to] : c.moved) std::filesystem::rename(dir_.File("old" + from), dir_.File("old" + to));
    for (const std::string& extension : c.newFiles) dir_.Write("old" + extension, current);
    Upgrade();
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
  CreatePeople();
  auto open = std::make_unique<TDataCursor>(*database_, false);
  open->SetTableName("people");
  open->OpenCursor();
  EXPECT_EQ(CodeOf([&] { open->UpgradeTable(false, false); }), KORVEX_TABLEOPEN);
  EXPECT_EQ(CodeOf([&] { Cursor(false)->UpgradeTable(false, false); }), KORVEX_NEEDEXCLACCESS);
  auto readOnly = Cursor(true);
  readOnly->Modes.ReadOnly = true;
  EXPECT_EQ(CodeOf([&] { readOnly->UpgradeTable(false, false); }), KORVEX_OSEACCES);
  EXPECT_EQ(AllFiles(), before);
}

TEST_F(TableUpgrade, AnOldTableWithoutIndexFileGetsTheDefaultPrimaryIndex) {
  WriteOld(k200);
  std::filesystem::remove(dir_.File("old.idx"));
  Upgrade();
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
    auto cursor = std::make_unique<TDataCursor>(memory, false);
    cursor->SetTableName("old");
    cursor->Modes.Exclusive = true;
    cursor->UpgradeTable(false, false);
    cursor->Modes.Exclusive = false;
    cursor->OpenCursor();
    EXPECT_EQ(Walk(*cursor, "ByPrice").front(), "charlie/10000/9/0:/90:zzzzz");
  }
  EXPECT_TRUE(FileRegistryOf(engine_).FileExists(memory.Directory() + "old.dup", true));
  EXPECT_TRUE(WorkDirEmpty());
  session_->CloseDirectory(&memory);
}

TEST_F(TableUpgrade, AnEncryptedOldTableIsRefusedAndLeftAsItIs) {
  OldTableWriter writer(k300, 96);
  writer.Write(Rows());
  writer.data_[86] = 1;
  dir_.Write("old.dat", writer.data_);
  dir_.Write("old.idx", writer.index_);
  dir_.Write("old.blb", writer.blob_);
  const std::string before = AllFiles();
  EXPECT_EQ(CodeOf([&] { Upgrade(); }), KORVEX_OLDVERSION);
  TTableFileHeader header;
  std::string password;
  EXPECT_EQ(CodeOf([&] { Cursor(false)->GetDataHeader(header, password); }), KORVEX_OLDVERSION);
  EXPECT_EQ(AllFiles(), before);
  EXPECT_TRUE(WorkDirEmpty());
  // An old table still does not open.
  EXPECT_EQ(CodeOf([&] { Cursor(false)->OpenCursor(); }), KORVEX_OLDVERSION);
}

TEST(OldLiterals, TextsOfTheTablesLocaleBecomeEngineLiterals) {
  TDataEngine engine;
  const TDataFormatSettings german = engine.GetLocaleFormatSettings(kGerman);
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
